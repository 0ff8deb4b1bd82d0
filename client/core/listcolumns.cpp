#include "client/core/listcolumns.h"

#include "client/core/globalobjects.h"
#include "client/core/headerstate.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QHeaderView>
#include <QHelpEvent>
#include <QList>
#include <QMouseEvent>
#include <QStyle>
#include <QTextStream>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>
#include <utility>
#include <vector>

namespace
{

// What one column asks for: its heading whole, its widest text whole.
struct ColumnWant {
    int logical;
    int heading;
    int content;
};

// The widest common cut that lets the columns share the room: each column
// is as wide as its text up to the cut, never below its heading.  The
// caller has checked that the headings fit.
int commonCut(const std::vector<ColumnWant> &columns, int room)
{
    const auto total = [&columns](int cut) {
        int sum = 0;
        for (const ColumnWant &c : columns)
            sum += std::max(c.heading, std::min(c.content, cut));
        return sum;
    };
    int low = 0;
    int high = 0;
    for (const ColumnWant &c : columns)
        high = std::max(high, c.content);
    while (low < high) {
        const int cut = low + (high - low + 1) / 2;
        if (total(cut) <= room)
            low = cut;
        else
            high = cut - 1;
    }
    return low;
}

class ColumnFitter : public QObject
{
  public:
    ColumnFitter(QTreeView *view, int maximum)
        : QObject(view), m_view(view), m_viewport(view->viewport()), m_headerBar(view->header()->viewport()),
          m_maximum(maximum)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &ColumnFitter::fit);
        QAbstractItemModel *model = view->model();
        const auto later = [this] { m_timer.start(0); };
        connect(model, &QAbstractItemModel::rowsInserted, this, later);
        connect(model, &QAbstractItemModel::rowsRemoved, this, later);
        connect(model, &QAbstractItemModel::columnsInserted, this, later);
        connect(model, &QAbstractItemModel::dataChanged, this, later);
        connect(model, &QAbstractItemModel::modelReset, this, later);
        connect(model, &QAbstractItemModel::layoutChanged, this, later);
        connect(model, &QAbstractItemModel::headerDataChanged, this, later);
        QHeaderView *header = view->header();
        connect(header, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
            if (!m_fitting && logical == m_handle) {
                m_given.insert(logical, size);
                m_givenChanged = true;
            }
        });
        m_saveTimer.setSingleShot(true);
        connect(&m_saveTimer, &QTimer::timeout, this, [this] {
            if (m_save)
                m_save(columnLayout(m_view));
        });
        m_viewport->installEventFilter(this);
        m_headerBar->installEventFilter(this);
        fit();
    }

    const QHash<int, int> &given() const { return m_given; }

    void saveOnChange(std::function<void(const QString &)> save)
    {
        m_save = std::move(save);
        QHeaderView *header = m_view->header();
        const auto later = [this] { m_saveTimer.start(0); };
        connect(header, &QHeaderView::sectionMoved, this, later);
        connect(header, &QHeaderView::sortIndicatorChanged, this, later);
    }

    // Widths read back from a saved layout are the user's as well.
    void give(const QHash<int, int> &widths)
    {
        m_given = widths;
        m_timer.start(0);
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Compared with the pointers kept: the view's children still send
        // events while the view itself is being destroyed.
        if (watched == m_headerBar) {
            watchHeaderMouse(event);
            return false;
        }
        if (watched != m_viewport)
            return false;
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            m_timer.start(0);
        if (event->type() != QEvent::ToolTip)
            return false;
        const auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = m_view->indexAt(help->pos());
        if (!index.isValid() || !index.data(Qt::ToolTipRole).toString().isEmpty())
            return false;
        const QString text = index.data(Qt::DisplayRole).toString();
        const QRect cell = m_view->visualRect(index);
        if (text.isEmpty() || m_view->sizeHintForIndex(index).width() <= cell.width())
            return false;
        QToolTip::showText(help->globalPos(), text, m_view->viewport(), cell);
        return true;
    }

  private:
    // A press on a section's edge starts the user's own resize of that
    // section (a double click there fits it to its texts); the width it
    // ends with is the user's.  No fit runs while the button is held.
    void watchHeaderMouse(QEvent *event)
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() != Qt::LeftButton)
                break;
            m_pressed = true;
            m_handle = handleAt(mouse->position().toPoint().x());
            break;
        }
        case QEvent::MouseButtonRelease:
            m_pressed = false;
            m_handle = -1;
            m_timer.start(0);
            // The width the user gave is saved once he lets go.
            if (std::exchange(m_givenChanged, false))
                m_saveTimer.start(0);
            break;
        default:
            break;
        }
    }

    // The section whose right edge is within the grip margin of x, as the
    // header itself decides which section a press resizes.
    static int lastShown(const QHeaderView *header)
    {
        for (int visual = header->count() - 1; visual >= 0; --visual)
            if (!header->isSectionHidden(header->logicalIndex(visual)))
                return header->logicalIndex(visual);
        return -1;
    }

    int handleAt(int x) const
    {
        const QHeaderView *header = m_view->header();
        const int visual = header->visualIndexAt(x);
        if (visual == -1)
            return -1;
        const int logical = header->logicalIndex(visual);
        const int start = header->sectionViewportPosition(logical);
        const int grip = header->style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, header);
        bool atStart = x < start + grip;
        bool atEnd = x > start + header->sectionSize(logical) - grip;
        if (header->isRightToLeft())
            std::swap(atStart, atEnd);
        if (atEnd)
            return logical;
        if (!atStart)
            return -1;
        for (int v = visual - 1; v >= 0; --v)
            if (!header->isSectionHidden(header->logicalIndex(v)))
                return header->logicalIndex(v);
        return -1;
    }

    void fit()
    {
        // A release the header never saw (a window popped up) ends the
        // press as well.
        if (m_pressed && (QGuiApplication::mouseButtons() & Qt::LeftButton))
            return;
        m_pressed = false;
        m_handle = -1;
        QHeaderView *header = m_view->header();
        // The tree's own measure (through the base, where it is public)
        // counts the indentation of the first column.
        const auto *measure = static_cast<const QAbstractItemView *>(m_view);
        std::vector<ColumnWant> columns;
        int room = m_view->viewport()->width();
        int headings = 0;
        // In the order shown, so that the last column fitted is the last
        // one in sight.
        for (int visual = 0; visual < header->count(); ++visual) {
            const int logical = header->logicalIndex(visual);
            if (header->isSectionHidden(logical))
                continue;
            if (const auto given = m_given.constFind(logical); given != m_given.constEnd()) {
                room -= *given;
                continue;
            }
            const int heading = std::max(header->sectionSizeHint(logical), header->minimumSectionSize());
            columns.push_back({logical, heading, std::max(heading, measure->sizeHintForColumn(logical))});
            headings += heading;
        }
        const bool shown = m_view->isVisible();
        const bool share = shown && headings <= room;
        const int cut = share ? commonCut(columns, room) : m_maximum;
        std::vector<int> widths;
        int spare = room;
        for (const ColumnWant &c : columns) {
            widths.push_back(std::max(c.heading, std::min(c.content, cut)));
            spare -= widths.back();
        }
        // The header stretches its last section over what the columns
        // leave; where the user gave that one its width, the last fitted
        // column takes the rest instead.
        if (share && spare > 0 && !columns.empty() && m_given.contains(lastShown(header)))
            widths.back() += spare;
        m_fitting = true;
        if (shown)
            for (auto given = m_given.constBegin(); given != m_given.constEnd(); ++given)
                if (header->sectionSize(given.key()) != given.value())
                    header->resizeSection(given.key(), given.value());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const int size = header->sectionSize(columns[i].logical);
            if (shown ? size != widths[i] : size < widths[i])
                header->resizeSection(columns[i].logical, widths[i]);
        }
        m_fitting = false;
    }

    QTreeView *m_view;
    QObject *m_viewport;
    QObject *m_headerBar;
    int m_maximum;
    QTimer m_timer;
    QHash<int, int> m_given; // section -> the width the user gave it
    int m_handle = -1;       // the section a press on the header may resize
    bool m_pressed = false;
    bool m_fitting = false;
    bool m_givenChanged = false; // the press in hand gave a width
    QTimer m_saveTimer;
    std::function<void(const QString &)> m_save;
};

ColumnFitter *fitterOf(QTreeView *view)
{
    for (QObject *child : view->children())
        if (auto *fitter = dynamic_cast<ColumnFitter *>(child))
            return fitter;
    return nullptr;
}

// The sections listed after a header state: a count, then that many
// distinct logical indices.  False when the list is missing or does not
// fit the header.
bool readGivenSections(QTextStream &stream, int count, QList<int> *sections)
{
    const auto next = [&stream](int *number) {
        QString word;
        stream >> word;
        bool ok = false;
        *number = word.toInt(&ok);
        return ok;
    };
    int listed = 0;
    if (!next(&listed) || listed < 0 || listed > count)
        return false;
    for (int i = 0; i < listed; ++i) {
        int logical = 0;
        if (!next(&logical) || logical < 0 || logical >= count || sections->contains(logical))
            return false;
        sections->append(logical);
    }
    return true;
}

} // namespace

void keepColumnsFitted(QTreeView *view, int maximum)
{
    new ColumnFitter(view, maximum);
}

QString columnLayout(QTreeView *view)
{
    QHeaderView *header = view->header();
    QString state;
    QTextStream stream(&state);
    saveHeaderState(stream, header);
    stream.flush();
    // Without a fit every width is the user's or the program's, as in a
    // bare state.
    const ColumnFitter *fitter = fitterOf(view);
    if (!fitter)
        return state;
    // A given width as the user gave it, where the header stretches it.
    QStringList numbers = state.simplified().split(u' ');
    QList<int> given = fitter->given().keys();
    std::sort(given.begin(), given.end());
    for (int logical : given)
        numbers[3 + 2 * logical] = QString::number(fitter->given().value(logical));
    numbers << QString::number(given.size());
    for (int logical : given)
        numbers << QString::number(logical);
    return numbers.join(u' ') + u' ';
}

void saveColumnLayoutOnChange(QTreeView *view, std::function<void(const QString &)> save)
{
    if (ColumnFitter *fitter = fitterOf(view))
        fitter->saveOnChange(std::move(save));
}

void keepColumnLayout(QTreeView *view, const char *key)
{
    if (!GlobalObjects::settingsManager)
        return;
    restoreColumnLayout(view, settingText(GlobalObjects::settingsManager, "window", key));
    saveColumnLayoutOnChange(view, [name = QString::fromLatin1(key)](const QString &layout) {
        if (GlobalObjects::settingsManager)
            GlobalObjects::settingsManager->writeEntry(QStringLiteral("window"), name, layout);
    });
}

void restoreColumnLayout(QTreeView *view, const QString &text)
{
    QString copy = text;
    QTextStream stream(&copy, QIODevice::ReadOnly);
    QHeaderView *header = view->header();
    restoreHeaderState(stream, header);
    if (stream.status() != QTextStream::Ok)
        return;
    QList<int> given;
    if (!readGivenSections(stream, header->count(), &given)) {
        given.clear();
        for (int logical = 0; logical < header->count(); ++logical)
            given << logical;
    }
    // The widths as stored: a hidden view's header may already have
    // stretched its last section.
    const QStringList numbers = text.simplified().split(u' ');
    QHash<int, int> widths;
    for (int logical : given)
        widths.insert(logical, numbers[3 + 2 * logical].toInt());
    if (ColumnFitter *fitter = fitterOf(view))
        fitter->give(widths);
}
