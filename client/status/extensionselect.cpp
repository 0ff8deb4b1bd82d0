/*
 * Builds lists of extensions: a check list whose rows are reordered by dragging, and a combo box
 * for the own extension. Both draw on GlobalObjects::extensionInfos(); the combo box always tests
 * the phone right, the check list only when it is restricted. In the check list the rows
 * themselves are the working state: update() reads the setting and fill() rebuilds them, dragging
 * and the buttons change them, and apply() turns them back into a stored list. The combo box keeps
 * a map from entry index to number that must be rebuilt together with its entries, because
 * entrySelected() looks up the user's choice there.
 */
#include "client/status/extensionselect.h"

#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/info_extension.h"
#include "client/core/jxsock_session.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"

#include <QApplication>
#include <QDebug>
#include <QDrag>
#include <QDragMoveEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

// Without a session the rights are empty, so no number passes; the right "*" passes every number.
bool mayUseExtension(const QString &number)
{
    const QStringList rights = GlobalObjects::session ? GlobalObjects::session->phoneRights() : QStringList();
    return rights.contains(number) || rights.contains(QLatin1String("*"));
}

namespace
{

// One shared bit is enough, and type 0 passes whatever the mask. Type 0x80, for example, passes
// kStatusTypeMask (low byte 0x9f) but not kClientTypeMask (low byte 0x1f).
bool typePasses(int type, int mask)
{
    return type == 0 || (type & mask) != 0;
}

} // namespace

// -------------------------------------------------------------- the rows

MyExtListViewItem::MyExtListViewItem(const QString &rowKey, const QString &text, const QPixmap &picture)
    : key(rowKey)
{
    Qt::ItemFlags flags =
        Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    // A marker gets neither the checkable flag nor a check state, so it shows no box, and code
    // that gathers rows has to ask isMarker() as well.
    if (isMarker()) {
        setText(0, QStringLiteral("----------"));
    } else {
        flags |= Qt::ItemIsUserCheckable;
        setText(0, text);
        setIcon(0, QIcon(picture));
        setCheckState(0, Qt::Unchecked);
    }
    setFlags(flags);
}

// -------------------------------------------------------- MyExtListView

MyExtListView::MyExtListView(QWidget *parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

MyExtListViewItem *MyExtListView::selectedRow() const
{
    const QList<QTreeWidgetItem *> selected = selectedItems();
    return selected.isEmpty() ? nullptr : static_cast<MyExtListViewItem *>(selected.first());
}

// Adds the scroll offsets, so that a press and a later drop stay comparable when the list scrolls
// in between: viewport y 30 in a list scrolled by 200 gives 230.
QPoint MyExtListView::contentsPos(const QPointF &viewportPos) const
{
    return viewportPos.toPoint() + QPoint(horizontalOffset(), verticalOffset());
}

Qt::DropAction MyExtListView::execDrag(QDrag *drag)
{
    return drag->exec(Qt::MoveAction);
}

void MyExtListView::mousePressEvent(QMouseEvent *event)
{
    m_pressPosition = contentsPos(event->position());
    m_pressed = true;
    QTreeWidget::mousePressEvent(event);
}

void MyExtListView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed) {
        QTreeWidget::mouseMoveEvent(event);
        return;
    }
    // Up to the drag distance the move is swallowed; the base class does not see it and so cannot
    // start a drag or change the selection itself.
    if ((contentsPos(event->position()) - m_pressPosition).manhattanLength() <=
        QApplication::startDragDistance())
        return;
    // Cleared before the drag runs, because the drag takes over the mouse and the release may not
    // reach mouseReleaseEvent().
    m_pressed = false;
    // The press goes back to viewport coordinates with the present offsets, which finds the row
    // that was pressed, not the one now under the pointer.
    QTreeWidgetItem *item = itemAt(m_pressPosition - QPoint(horizontalOffset(), verticalOffset()));
    if (!item)
        return;
    m_dragged = item;
    auto *drag = new QDrag(this);
    // dropEvent() finds the row through m_dragged and does not read this text, but QDrag needs
    // mime data to start. The drag takes ownership of it.
    auto *data = new QMimeData;
    data->setText(static_cast<MyExtListViewItem *>(item)->key);
    drag->setMimeData(data);
    execDrag(drag);
    // Only a drag started here moves a row, and only while it runs.
    m_dragged = nullptr;
}

void MyExtListView::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressed = false;
    QTreeWidget::mouseReleaseEvent(event);
}

void MyExtListView::dragEnterEvent(QDragEnterEvent *event)
{
    event->acceptProposedAction();
}

void MyExtListView::dragMoveEvent(QDragMoveEvent *event)
{
    QTreeWidgetItem *item = itemAt(event->position().toPoint());
    if (!item) {
        event->ignore();
        return;
    }
    // Marks the row under the pointer as the target. This also selects it, so the wrap state
    // follows the pointer during the drag.
    setCurrentItem(item);
    event->accept();
    event->acceptProposedAction();
}

void MyExtListView::dropEvent(QDropEvent *event)
{
    const QPoint dropPosition = contentsPos(event->position());
    qCDebug(lcClient).noquote()
        << QStringLiteral("Item Pos %1 %2").arg(m_pressPosition.y()).arg(dropPosition.y());
    if (QTreeWidgetItem *target = itemAt(event->position().toPoint())) {
        if (event->dropAction() == Qt::MoveAction) {
            moveDraggedItem(target, dropPosition.y());
            event->acceptProposedAction();
        }
        event->accept();
    }
}

void MyExtListView::moveDraggedItem(QTreeWidgetItem *target, int dropY)
{
    if (!m_dragged || m_dragged == target || dropY == m_pressPosition.y())
        return;
    // Both rows are looked up before anything is taken out: takeTopLevelItem() gives up ownership,
    // and returning after it would lose the row.
    const int from = indexOfTopLevelItem(m_dragged);
    if (from < 0 || indexOfTopLevelItem(target) < 0)
        return;
    takeTopLevelItem(from);
    // The target's index is read after the removal, which may have shifted it. In A B C D,
    // dragging A down onto C finds C at 1 and inserts at 2, giving B C A D; dragging D up onto B
    // inserts at 1, giving A D B C.
    const int at = indexOfTopLevelItem(target);
    insertTopLevelItem(dropY < m_pressPosition.y() ? at : at + 1, m_dragged);
    setCurrentItem(m_dragged);
}

// ------------------------------------------------------- ExtensionSelect

ExtensionSelect::ExtensionSelect(QWidget *parent, const QString &group, const QString &key,
                                 const QString &columnLabel, bool restricted, int typeMask)
    : QWidget(parent), m_typeMask(typeMask), m_group(group), m_key(key), m_restricted(restricted)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    m_list = new MyExtListView(this);
    m_list->setSortingEnabled(false);
    m_list->setHeaderLabels({columnLabel});
    layout->addWidget(m_list);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this,
            [this] { setCurrentItem(m_list->selectedRow()); });

    auto *buttons = new QHBoxLayout;
    auto *all = new QPushButton(tr("select_all"), this);
    auto *none = new QPushButton(tr("select_none"), this);
    connect(all, &QPushButton::clicked, this, &ExtensionSelect::selectAll);
    connect(none, &QPushButton::clicked, this, &ExtensionSelect::selectNone);
    buttons->addWidget(all);
    buttons->addWidget(none);
    layout->addLayout(buttons);

    updateWrapState();
    // This is the class's own slot, which hides QWidget::update(): it refills the rows instead of
    // repainting.
    update();
    if (GlobalObjects::objectCache)
        connect(GlobalObjects::objectCache, &QvxtObjectCache::update, this, &ExtensionSelect::update);
}

// Works in two passes, stored elements first and the remaining extensions after them. With "12",
// "*", "10" stored and 10, 11, 12 known and allowed, the rows are 12 checked, a marker, 10
// checked, 11 unchecked.
void ExtensionSelect::fill(const QStringList &stored)
{
    m_list->clear();
    QList<ExtensionInfo> infos = GlobalObjects::extensionInfos();
    auto addRow = [this](ExtensionInfo &info, bool checked) {
        auto *row = new MyExtListViewItem(info.number(), info.label(true), info.pixmap(16));
        row->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        m_list->addTopLevelItem(row);
    };
    for (const QString &element : stored) {
        if (element == QLatin1String("*")) {
            m_list->addTopLevelItem(new MyExtListViewItem(element, QString(), QPixmap()));
            continue;
        }
        // The type mask is not applied here, so a stored extension stays listed whatever its type.
        // A number without a matching info, or barred by the right, gets no row.
        for (ExtensionInfo &info : infos)
            if (info.number() == element && (!m_restricted || mayUseExtension(info.number())))
                addRow(info, true);
    }
    for (ExtensionInfo &info : infos) {
        if (m_restricted && !mayUseExtension(info.number()))
            continue;
        // Stored numbers were handled above; without this test they would appear a second time,
        // unchecked.
        if (!typePasses(info.type, m_typeMask) || stored.contains(info.number()))
            continue;
        addRow(info, false);
    }
}

QStringList ExtensionSelect::chosenExtensions() const
{
    QStringList chosen;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        MyExtListViewItem *row = m_list->row(i);
        if (row->isMarker() || row->checkState(0) == Qt::Checked)
            chosen.append(row->key);
    }
    return chosen;
}

void ExtensionSelect::apply()
{
    if (GlobalObjects::settingsManager)
        GlobalObjects::settingsManager->writeListEntry(m_group, m_key, chosenExtensions());
}

void ExtensionSelect::setAllOn(bool on)
{
    // Markers are left out because a check state would give them a check box.
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (!m_list->row(i)->isMarker())
            m_list->row(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
}

void ExtensionSelect::selectAll()
{
    setAllOn(true);
}

void ExtensionSelect::selectNone()
{
    setAllOn(false);
}

void ExtensionSelect::update()
{
    const QStringList stored = GlobalObjects::settingsManager
                                   ? GlobalObjects::settingsManager->readListEntry(m_group, m_key)
                                   : QStringList();
    fill(stored);
}

// The item only tells that something is selected; the state is read from the list. Null leaves
// m_wrapSelected as it was, so code that empties the selection must call updateWrapState() itself.
void ExtensionSelect::setCurrentItem(QTreeWidgetItem *item)
{
    if (item)
        updateWrapState();
}

void ExtensionSelect::updateWrapState()
{
    MyExtListViewItem *row = m_list->selectedRow();
    m_wrapSelected = row && row->isMarker();
    emit wrapChanged(m_wrapSelected);
}

void ExtensionSelect::insertLineWrap()
{
    MyExtListViewItem *selected = m_list->selectedRow();
    // On a selected marker the call works as a toggle and removes it. Deleting the item also takes
    // it out of the tree.
    if (m_wrapSelected && selected) {
        m_list->clearSelection();
        delete selected;
        // Removing the current row makes the view select a neighbour, so the selection is cleared
        // once more before the state is reported.
        m_list->clearSelection();
        updateWrapState();
        return;
    }
    // The selection stays where it is: moving it down a row is no change.
    const QSignalBlocker quiet(m_list);
    auto *marker = new MyExtListViewItem(QStringLiteral("*"), QString(), QPixmap());
    // The marker goes in above the selected row: with row 2 selected it takes index 2 and that row
    // moves to 3. Without a selection it goes to the top.
    const int at = selected ? m_list->indexOfTopLevelItem(selected) : 0;
    m_list->insertTopLevelItem(at > 0 ? at : 0, marker);
}

// -------------------------------------------------- ExtensionClientSelect

ExtensionClientSelect::ExtensionClientSelect(QWidget *parent) : QComboBox(parent)
{
    // activated comes only from a user's choice, not from setCurrentIndex(), so filling the box
    // does not set the own extension.
    connect(this, &QComboBox::activated, this, &ExtensionClientSelect::entrySelected);
}

void ExtensionClientSelect::settingsChanged(const QStringList &groups)
{
    if (groups.contains(QLatin1String("preferences")))
        fill(false);
}

void ExtensionClientSelect::fillList()
{
    fill(true);
}

void ExtensionClientSelect::fill(bool fallback)
{
    QvxtSettingsManager *settings = GlobalObjects::settingsManager;
    const int current =
        settings ? settings->readNumEntry(QStringLiteral("preferences"), QStringLiteral("client"), 0) : 0;
    const QStringList locked = settingList(settings, "system", "locked_numbers");
    qCDebug(lcClient).noquote()
        << QStringLiteral("extension_client_select: fillingList curClient %1").arg(current);
    QList<ExtensionInfo> infos = GlobalObjects::extensionInfos();
    // Until a list names extensions the box shows the stored one alone: the
    // entries it showed may be another server's (a restart keeps its list).
    if (!InformationActionGetExtensionInfo(GlobalObjects::objectCache, QString()).known()) {
        clear();
        m_entries.clear();
        if (current > 0) {
            addItem(QString::number(current));
            m_entries.insert(0, current);
            setCurrentIndex(0);
        }
        return;
    }
    clear();
    m_entries.clear();
    int selected = -1;
    int fallbackNumber = 0;
    QStringList offered;
    for (ExtensionInfo &info : infos) {
        const QString number = info.number();
        if (!mayUseExtension(number) || locked.contains(number) || !typePasses(info.type, kClientTypeMask))
            continue;
        bool ok = false;
        // A number that is not decimal or does not fit an int is kept as 0.
        int value = number.toInt(&ok, 10);
        if (!ok)
            value = 0;
        // The count before adding is the new entry's index, which keeps the keys of m_entries in
        // step with the box.
        const int index = count();
        addItem(info.label(true));
        m_entries.insert(index, value);
        offered.append(number);
        if (index == 0)
            fallbackNumber = value;
        if (value == current)
            selected = index;
    }
    qDebug().noquote() << QStringLiteral("extension_client_select: offering %1").arg(offered.join(u' '));
    // With 12 stored and only 10 and 11 offered, a fill with fallback selects 10 and stores it; a
    // fill without leaves 12 stored and selects nothing.
    if (fallback && selected == -1 && count() > 0) {
        setCurrentIndex(0);
        qCDebug(lcClient).noquote()
            << QStringLiteral("extension_client_select: selecting fallback %1").arg(fallbackNumber);
        if (settings)
            settings->writeNumEntry(QStringLiteral("preferences"), QStringLiteral("client"), fallbackNumber);
        return;
    }
    // Needed for -1 too: the box makes its first added entry current by itself, and this takes
    // that back.
    setCurrentIndex(selected);
}

void ExtensionClientSelect::entrySelected(int index)
{
    if (m_entries.contains(index))
        GlobalObjects::setOwnExtension(QString::number(m_entries.value(index)));
}
