/*
 * Draws a month calendar into a pixmap and turns mouse presses into date selections. A new shown
 * date or frame setting marks the pixmap dirty; the next paint then rebuilds it together with the
 * cells and the rectangles that mousePressEvent tests. The selection lives only in the cells and
 * is painted over the pixmap, so changing it needs an update() but no rebuild. m_date stays the
 * shown date while the selection moves, so date() and selectedDates() can differ. Before the first
 * paint there are no cells and the selection is empty.
 */
#include "client/status/qmcdatenav.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

namespace
{
// Shared by all calendars and not owned: nothing here deletes the lists. Both pointers go back to
// null whenever a calendar is constructed or destroyed, so a list has to be installed after that.
QList<QDate> *boldDates = nullptr;
QList<QDate> *italicDates = nullptr;

const char *const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
const char *const kDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

QString monthName(int month)
{
    return QmcDateNav::tr(kMonths[(month + 11) % 12]);
}

// Clamps the day to the length of the target month, so day 31 moved into April becomes 30. Three
// months back from February gives 2 - 3 = -1, which becomes month 11 of the year before.
QDate addMonths(const QDate &date, int months, int day)
{
    int month = date.month() + months;
    int year = date.year();
    while (month > 12) {
        month -= 12;
        ++year;
    }
    while (month <= 0) {
        month += 12;
        --year;
    }
    const int last = QDate(year, month, 1).daysInMonth();
    return QDate(year, month, std::min(day, last));
}
} // namespace

QmcDateNav::QmcDateNav(QWidget *parent, const char *name, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    init(QDate::currentDate());
}

QmcDateNav::QmcDateNav(const QDate &date, QWidget *parent, const char *name, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    init(date.isValid() ? date : QDate::currentDate());
}

void QmcDateNav::init(const QDate &date)
{
    m_date = date;
    m_monthPopup = new QMenu(this);
    m_monthPopup->setObjectName(QStringLiteral("sevenMonthPopup"));
    m_todayPopup = new QMenu(this);
    m_todayPopup->setObjectName(QStringLiteral("rbPopup"));
    connect(m_monthPopup, &QMenu::triggered, this,
            [this](QAction *a) { monthMenuClicked(a->data().toInt()); });
    connect(m_todayPopup, &QMenu::triggered, this, [this](QAction *a) { rbMenuClicked(a->data().toInt()); });
    boldDates = nullptr;
    italicDates = nullptr;
    // Without tracking, move events arrive only while a button is held, and the cursor could not
    // change on a plain hover.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The pixmap and the cells have no parent and are deleted by hand; the two menus go with the
// widget as its children.
QmcDateNav::~QmcDateNav()
{
    delete m_buffer;
    qDeleteAll(m_cells);
    boldDates = nullptr;
    italicDates = nullptr;
}

bool QmcDateNav::setDate(const QDate &date)
{
    if (!date.isValid())
        return false;
    showDate(date);
    return true;
}

void QmcDateNav::showDate(const QDate &date)
{
    const int oldYear = m_date.year();
    m_date = date;
    m_dirty = true;
    // On a visible widget repaint() runs paintEvent at once, so receivers of dateChanged() already
    // find the new date in selectedDates(). On a hidden one nothing is painted and they still see
    // the old cells.
    repaint();
    emit dateChanged();
    if (date.year() != oldYear)
        emit yearChanged(date.year());
}

QList<QDate> QmcDateNav::selectedDates() const
{
    QList<QDate> dates;
    for (const QmcDate *cell : m_cells)
        if (cell->selected)
            dates.append(cell->date);
    return dates;
}

void QmcDateNav::setWeekStartsMonday(bool monday)
{
    m_monday = monday;
}

void QmcDateNav::setFrameShown(bool shown)
{
    if (shown == m_frame)
        return;
    m_frame = shown;
    m_dirty = true;
    updateGeometry();
}

void QmcDateNav::setMutedSelection(bool muted)
{
    m_muted = muted;
    // Selected cells are drawn on each paint and not into the buffer, so no rebuild is needed.
    update();
}

// drawCell reads the list while the buffer is built, so a changed list shows on unselected days
// only after a rebuild, for instance through forceUpdate().
void QmcDateNav::setBoldDates(QList<QDate> *dates)
{
    boldDates = dates;
}
void QmcDateNav::clearBoldDates()
{
    boldDates = nullptr;
}
void QmcDateNav::setItalicDates(QList<QDate> *dates)
{
    italicDates = dates;
}
void QmcDateNav::clearItalicDates()
{
    italicDates = nullptr;
}

int QmcDateNav::cellIndexOfDate(const QDate &date) const
{
    for (int i = 0; i < m_cells.size(); ++i)
        if (m_cells[i]->date == date)
            return i;
    return -1;
}

int QmcDateNav::cellIndexOfRect(const QRect &rect) const
{
    for (int i = 0; i < m_cells.size(); ++i)
        if (m_cells[i]->rect == rect)
            return i;
    return -1;
}

// The numbers mirror the layout in redrawBuffer and must change with it. Across, 54 is the left
// margin of 6, seven paddings of 6 and six gaps of 1; down, 51 is the 15 above the cells plus 6
// for each of the six rows.
QSize QmcDateNav::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    const int two = 2 * f();
    const int width = std::max(7 * fm.horizontalAdvance(QStringLiteral("00")) + 54 + two,
                               fm.horizontalAdvance(tr("SEPTEMBER")) +
                                   fm.horizontalAdvance(QStringLiteral(" 0000")) + 18 + two);
    return QSize(width, 8 * fm.height() + 51 + two);
}

QSize QmcDateNav::sizeHint() const
{
    return minimumSizeHint();
}

void QmcDateNav::forceUpdate()
{
    m_dirty = true;
    update();
}

// Entries 1 to 3 go back three to one months and 5 to 7 go forward one to three; entry 4 is the
// shown month and does nothing.
void QmcDateNav::monthMenuClicked(int id)
{
    if (id >= 1 && id <= 3)
        stepMonth(id - 4);
    else if (id >= 5 && id <= 7)
        stepMonth(id - 4);
}

void QmcDateNav::rbMenuClicked(int id)
{
    if (id == 1)
        showDate(QDate::currentDate());
}

// Keeps the day of the month when exactly one day is selected and falls back to the 1st otherwise:
// 31 January alone, stepped by one, gives the last day of February, while a selected week gives 1
// February.
void QmcDateNav::stepMonth(int months)
{
    const QList<QDate> selected = selectedDates();
    const int day = selected.size() == 1 ? selected.first().day() : 1;
    showDate(addMonths(m_date, months, day));
}

void QmcDateNav::fillMonthPopup()
{
    m_monthPopup->clear();
    for (int id = 1; id <= 7; ++id) {
        const QDate d = addMonths(m_date, id - 4, 1);
        QAction *item = m_monthPopup->addAction(monthName(d.month()) + u' ' + QString::number(d.year()));
        item->setData(id);
    }
    m_monthPopup->setFixedWidth(m_titleRect.width());
}

// The narrow margin left of the first column, where a press selects a week. Without cells the
// rectangle is empty and contains no point.
QRect QmcDateNav::weekStrip() const
{
    if (m_cells.isEmpty())
        return QRect();
    const QRect first = m_cells.first()->rect;
    const QRect last = m_cells.last()->rect;
    return QRect(QPoint(f(), first.top()), QPoint(first.left() - 1, last.bottom()));
}

void QmcDateNav::redrawBuffer()
{
    delete m_buffer;
    m_buffer = new QPixmap(size());
    const QPalette &pal = palette();
    const int fr = f();
    const int w = width();
    const int h = height();
    QPainter p(m_buffer);
    p.setFont(font());
    const QFontMetrics fm = p.fontMetrics();
    const int fh = fm.height();

    p.fillRect(rect(), pal.color(QPalette::Base));
    if (m_frame) {
        p.setPen(pal.color(QPalette::Dark));
        p.drawLine(0, 0, w - 2, 0);
        p.drawLine(0, 0, 0, h - 2);
    }
    // Title: measure, draw the band, draw the text over it.
    const QString title = monthName(m_date.month()) + u' ' + QString::number(m_date.year());
    const QRect titleArea(10, 3, w, h);
    const QRect b = fm.boundingRect(titleArea, Qt::AlignHCenter | Qt::AlignTop, title);
    p.fillRect(QRect(fr, fr, w - 2 * fr, b.bottom() + 3 - fr), pal.color(QPalette::Window));
    p.setPen(pal.color(QPalette::Dark));
    p.drawLine(fr, b.bottom() + 3, w - fr - 1, b.bottom() + 3);
    if (m_frame)
        p.drawLine(w - fr - 1, b.bottom() + 3, w - fr - 1, fr);
    p.setPen(pal.color(QPalette::Text));
    p.drawText(titleArea, Qt::AlignHCenter | Qt::AlignTop, title);

    // Arrows.
    const int m = (b.bottom() + 2 - fr) / 2;
    const int x = 4 + fr;
    const int xr = w - 6 - fr;
    p.setBrush(pal.color(QPalette::Text));
    p.drawPolygon(QPolygon({QPoint(x + 1, m + 1), QPoint(x + 5, m - 3), QPoint(x + 5, m + 5)}));
    p.drawPolygon(QPolygon({QPoint(xr - 1, m + 1), QPoint(xr - 5, m - 3), QPoint(xr - 5, m + 5)}));
    p.setBrush(Qt::NoBrush);
    m_leftRect = QRect(QPoint(x, m - 4), QPoint(x + 6, m + 6));
    m_rightRect = QRect(QPoint(xr - 5, m - 4), QPoint(xr + 1, m + 6));
    m_titleRect = QRect(QPoint(x + 7, b.top()), QPoint(xr - 6, b.bottom()));

    // Weekday initials.
    const int cw = fm.horizontalAdvance(QStringLiteral("00")) + 6;
    const int x0 = (w - 7 * cw) / 2;
    int dx = x0;
    QRect shownOrder[7];
    for (int col = 0; col < 7; ++col) {
        // m_dayRects is indexed by weekday with Sunday as 0, whatever the column order. With
        // Monday first, column 0 holds day 1 and column 6 holds (6 + 1) % 7 = 0.
        const int day = m_monday ? (col + 1) % 7 : col;
        const QRect r(dx, b.bottom() + 4, cw, fh);
        m_dayRects[day] = r;
        shownOrder[col] = r;
        p.setPen(pal.color(QPalette::Text));
        p.drawText(r, Qt::AlignHCenter | Qt::AlignTop, tr(kDays[day]).left(1));
        dx = r.right() + 1;
    }
    p.setPen(pal.color(QPalette::Mid));
    const int lineY = b.bottom() + 4 + fm.height() + 1;
    p.drawLine(x0, lineY, x0 + 7 * cw, lineY);
    m_dayArea = QRect(shownOrder[0].topLeft(), QPoint(shownOrder[6].right(), shownOrder[0].bottom()));

    // Day cells.
    qDeleteAll(m_cells);
    m_cells.clear();
    const QDate first(m_date.year(), m_date.month(), 1);
    // dayOfWeek() runs from Monday 1 to Sunday 7; with Sunday first, a 7 therefore means no
    // leading days.
    int lead = first.dayOfWeek() - (m_monday ? 1 : 0);
    if (lead == 7)
        lead = 0;
    // Fewer than four leading days get a whole extra row, so lead ends between 4 and 10 and days
    // of both neighbouring months are in view. With Monday first, a month of 31 days starting on
    // Wednesday has lead 2, raised to 9, which leaves 42 - 9 - 31 = 2 days after it.
    if (lead < 4)
        lead += 7;
    const QDate today = QDate::currentDate();
    QDate d = first.addDays(-lead);
    const int y0 = 2 * fh + 15 + fr;
    for (int i = 0; i < 42; ++i, d = d.addDays(1)) {
        auto *cell = new QmcDate;
        const int row = i / 7;
        const int col = i % 7;
        const int cx = 6 + fr + col * (cw + 1);
        cell->rect = QRect(cx, y0 + row * (fh + 6), cw, fh + 6);
        cell->date = d;
        cell->selected = d == m_date;
        cell->today = d == today;
        m_cells.append(cell);
        // Drawn unselected even when the cell is selected; paintEvent lays the highlight over it.
        drawCell(p, *cell, false);
    }
}

void QmcDateNav::drawTodayFrame(QPainter &p, const QmcDate &cell)
{
    p.setPen(QColor(255, 0, 0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(cell.rect.adjusted(0, 0, -1, -1));
}

void QmcDateNav::drawCell(QPainter &p, const QmcDate &cell, bool selected)
{
    const QPalette &pal = palette();
    const bool shownMonth = cell.date.month() == m_date.month() && cell.date.year() == m_date.year();
    if (selected)
        p.fillRect(cell.rect, pal.color(m_muted ? QPalette::Window : QPalette::Highlight));
    QFont font = this->font();
    font.setBold(boldDates && boldDates->contains(cell.date));
    font.setItalic(italicDates && italicDates->contains(cell.date));
    p.setFont(font);
    p.setPen(selected     ? pal.color(QPalette::HighlightedText)
             : shownMonth ? pal.color(QPalette::Text)
                          : pal.color(QPalette::Mid));
    p.drawText(cell.rect, Qt::AlignCenter, QString::number(cell.date.day()));
    p.setFont(this->font());
    // Frames a selected today even among the days of a neighbouring month, a case that
    // paintEvent's own step leaves out.
    if (cell.today && selected)
        drawTodayFrame(p, cell);
}

void QmcDateNav::paintEvent(QPaintEvent *)
{
    // A resize rebuilds too, and like any rebuild it narrows the selection to the shown date.
    if (m_dirty || !m_buffer || m_buffer->size() != size())
        redrawBuffer();
    m_dirty = false;
    QPainter p(this);
    p.drawPixmap(0, 0, *m_buffer);
    for (const QmcDate *cell : std::as_const(m_cells))
        if (cell->selected)
            drawCell(p, *cell, true);
    // Comes after the highlights so that they cannot cover the frame. Comparing the month is
    // enough: in the same month of another year no cell has its today flag set.
    if (m_date.month() == QDate::currentDate().month()) {
        for (const QmcDate *cell : std::as_const(m_cells)) {
            if (cell->today) {
                drawTodayFrame(p, *cell);
                break;
            }
        }
    }
}

void QmcDateNav::clearSelection()
{
    for (QmcDate *cell : std::as_const(m_cells))
        cell->selected = false;
}

// Toggles a cell for a Ctrl press. The count includes the cell itself, so a count of 1 means it is
// the last selected one, and it stays selected.
void QmcDateNav::selectCell(QmcDate *cell)
{
    if (!cell->selected) {
        cell->selected = true;
        return;
    }
    int count = 0;
    for (const QmcDate *c : std::as_const(m_cells))
        count += c->selected ? 1 : 0;
    if (count > 1)
        cell->selected = false;
}

void QmcDateNav::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        m_todayPopup->clear();
        m_todayPopup->addAction(tr("Go to today"))->setData(1);
        m_todayPopup->popup(event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const Qt::KeyboardModifiers keys =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool onlyCtrl = keys == Qt::ControlModifier;
    const bool onlyShift = keys == Qt::ShiftModifier;
    if (m_titleRect.contains(pos)) {
        fillMonthPopup();
        const QList<QAction *> items = m_monthPopup->actions();
        // Index 4 is the entry with id 5, the month after the shown one; the menu is placed so
        // that this entry lies at the given point.
        m_monthPopup->popup(mapToGlobal(QPoint(m_titleRect.left(), m_titleRect.bottom() + 4)),
                            items.value(4));
        return;
    }
    if (m_leftRect.contains(pos))
        stepMonth(-1);
    else if (m_rightRect.contains(pos))
        stepMonth(1);

    if (m_dayArea.contains(pos)) {
        int day = -1;
        for (int i = 0; i < 7; ++i)
            if (m_dayRects[i].contains(pos))
                day = i;
        if (day < 0)
            return;
        if (!onlyCtrl)
            clearSelection();
        // Takes the whole column, days of neighbouring months included; Sunday's 7 becomes 0 to
        // match the index of m_dayRects.
        for (QmcDate *cell : std::as_const(m_cells))
            if (cell->date.dayOfWeek() % 7 == day)
                cell->selected = true;
        update();
        emit dateChanged();
        return;
    }
    if (weekStrip().contains(pos)) {
        if (!onlyCtrl)
            clearSelection();
        for (int i = 0; i < m_cells.size(); ++i) {
            const QRect r = m_cells[i]->rect;
            if (pos.y() >= r.top() && pos.y() <= r.bottom()) {
                // i - i % 7 is the first cell of the row: a hit on cell 7 selects cells 7 to 13.
                for (int k = i - i % 7; k < i - i % 7 + 7; ++k)
                    m_cells[k]->selected = true;
                break;
            }
        }
        update();
        emit dateChanged();
        return;
    }
    for (int i = 0; i < m_cells.size(); ++i) {
        QmcDate *cell = m_cells[i];
        if (!cell->rect.contains(pos))
            continue;
        // A day of a neighbouring month switches to that month unless Ctrl or Shift is the only
        // modifier. Both together count as neither here, while on a day of the shown month Ctrl
        // wins.
        const bool otherMonth = cell->date.month() != m_date.month() || cell->date.year() != m_date.year();
        if (otherMonth && !onlyCtrl && !onlyShift) {
            setDate(cell->date);
        } else if (keys & Qt::ControlModifier) {
            selectCell(cell);
            update();
            emit dateChanged();
        } else if (keys & Qt::ShiftModifier) {
            // The range starts from the first selected cell in date order, not from the last one
            // pressed. With cells 10 to 14 selected, Shift on 12 leaves 10 to 12, and Shift on 5
            // gives 5 to 10.
            int anchor = i;
            for (int k = 0; k < m_cells.size(); ++k) {
                if (m_cells[k]->selected) {
                    anchor = k;
                    break;
                }
            }
            clearSelection();
            for (int k = std::min(anchor, i); k <= std::max(anchor, i); ++k)
                m_cells[k]->selected = true;
            update();
        } else {
            clearSelection();
            cell->selected = true;
            update();
            emit dateChanged();
        }
        return;
    }
}

void QmcDateNav::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (m_dayArea.contains(pos) || weekStrip().contains(pos))
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}
