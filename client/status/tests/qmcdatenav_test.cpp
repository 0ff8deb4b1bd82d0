// The month calendar: the grid of each month, month stepping with its
// signals, the pop-ups, and day selection by click, Ctrl, Shift, weekday
// column and week row.  The widget is shown (offscreen) so that its paint
// event builds the cells.
#include "client/status/qmcdatenav.h"

#include <QMenu>
#include <QSignalSpy>
#include <QTest>

// Clicks into a shown QmcDateNav and checks its date, its selection and how often it signals. The
// shown date and the selected days are separate states: a plain click on a day of the shown month
// moves only the selection, while stepping a month moves both. Clicks are aimed at the rectangles
// of the painted cells, so init() shows and repaints the widget before a test runs. Spies are
// usually created after the setup steps, so that the counts cover just the action under test.
class QmcDateNavTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void leadingDays_data();
    void leadingDays();
    void stepping_data();
    void stepping();
    void backFromJanuary();
    void monthPopup();
    void goToToday();
    void invalidDateRefused();
    void ctrlAndShiftSelections();
    void otherMonthClicks();
    void weekdayColumnAndWeekRow();
    void sizeFollowsFont();

  private:
    void click(int cell, Qt::KeyboardModifiers keys = Qt::NoModifier)
    {
        // Sends a real mouse event to the middle of the cell, so the widget's own hit test is part
        // of what is checked. The cell must be an index into the grid; cellIndexOfDate() supplies
        // it.
        QTest::mouseClick(m_nav, Qt::LeftButton, keys, m_nav->cells()[cell]->rect.center());
    }
    QmcDateNav *m_nav = nullptr;
};

void QmcDateNavTest::init()
{
    // The starting point for the expected values below: the last day of a long month, and the
    // first month of a year.
    m_nav = new QmcDateNav(QDate(2026, 1, 31));
    m_nav->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_nav));
    // repaint() paints at once, where update() would only queue it, so the cells exist when init()
    // returns.
    m_nav->repaint();
}

void QmcDateNavTest::cleanup()
{
    delete m_nav;
    m_nav = nullptr;
}

void QmcDateNavTest::leadingDays_data()
{
    // The two numbers count the days of the previous month shown before the 1st, for weeks from
    // Sunday and from Monday. They lie between 4 and 10: where the plain offset is under 4, a
    // whole week is added. Wednesday is 3 days after Sunday and gets 3 + 7 = 10, Thursday is 4
    // days after and stays at 4.
    QTest::addColumn<QDate>("first");
    QTest::addColumn<int>("fromSunday");
    QTest::addColumn<int>("fromMonday");
    // 2026: March starts on a Sunday, April on a Wednesday, January on a
    // Thursday, May on a Friday, June on a Monday, September on a Tuesday,
    // August on a Saturday.
    QTest::newRow("Sunday") << QDate(2026, 3, 1) << 7 << 6;
    QTest::newRow("Monday") << QDate(2026, 6, 1) << 8 << 7;
    QTest::newRow("Tuesday") << QDate(2026, 9, 1) << 9 << 8;
    QTest::newRow("Wednesday") << QDate(2026, 4, 1) << 10 << 9;
    QTest::newRow("Thursday") << QDate(2026, 1, 1) << 4 << 10;
    QTest::newRow("Friday") << QDate(2026, 5, 1) << 5 << 4;
    QTest::newRow("Saturday") << QDate(2026, 8, 1) << 6 << 5;
}

void QmcDateNavTest::leadingDays()
{
    QFETCH(QDate, first);
    QFETCH(int, fromSunday);
    QFETCH(int, fromMonday);
    for (bool monday : {false, true}) {
        QmcDateNav nav(first);
        nav.setWeekStartsMonday(monday);
        nav.show();
        QVERIFY(QTest::qWaitForWindowExposed(&nav));
        nav.repaint();
        // For April 2026 with weeks from Sunday the lead is 10: the first of the 42 cells is 22
        // March and the last, 41 - 10 = 31 days after the 1st, is 2 May.
        const int lead = monday ? fromMonday : fromSunday;
        QCOMPARE(nav.cells().size(), 42);
        QCOMPARE(nav.cellIndexOfDate(first), lead);
        QCOMPARE(nav.cells().first()->date, first.addDays(-lead));
        // QDate counts weekdays from 1 for Monday to 7 for Sunday.
        QCOMPARE(nav.cells().first()->date.dayOfWeek(), monday ? 1 : 7);
        QCOMPARE(nav.cells().last()->date, first.addDays(41 - lead));
        QVERIFY(nav.cells().last()->date.month() != first.month());
        QCOMPARE(nav.selectedDates(), QList<QDate>{first});
        // Cells run row by row, seven to a row.
        QCOMPARE(nav.cells()[7]->rect.left(), nav.cells()[0]->rect.left());
        QVERIFY(nav.cells()[7]->rect.top() > nav.cells()[0]->rect.bottom());
        QCOMPARE(nav.cellIndexOfRect(nav.cells()[12]->rect), 12);
    }
}

void QmcDateNavTest::stepping_data()
{
    // Stepping keeps the day and cuts it to the length of the new month, so 31 January becomes 28
    // February, or 29 in a leap year. With several days selected there is no single day to keep,
    // and it goes to the 1st.
    QTest::addColumn<QDate>("from");
    QTest::addColumn<bool>("several");
    QTest::addColumn<QDate>("to");
    QTest::newRow("31 Jan to 28 Feb") << QDate(2026, 1, 31) << false << QDate(2026, 2, 28);
    QTest::newRow("31 Jan to 29 Feb leap") << QDate(2028, 1, 31) << false << QDate(2028, 2, 29);
    QTest::newRow("31 Mar to 30 Apr") << QDate(2026, 3, 31) << false << QDate(2026, 4, 30);
    QTest::newRow("several selected to the 1st") << QDate(2026, 3, 17) << true << QDate(2026, 4, 1);
    QTest::newRow("December to January") << QDate(2026, 12, 5) << false << QDate(2027, 1, 5);
}

void QmcDateNavTest::stepping()
{
    QFETCH(QDate, from);
    QFETCH(bool, several);
    QFETCH(QDate, to);
    QVERIFY(m_nav->setDate(from));
    // Adds the next day to the selection before the spies exist, so its signal is not counted.
    if (several)
        click(m_nav->cellIndexOfDate(from.addDays(1)), Qt::ControlModifier);
    QSignalSpy dates(m_nav, &QmcDateNav::dateChanged);
    QSignalSpy years(m_nav, &QmcDateNav::yearChanged);
    QTest::mouseClick(m_nav, Qt::LeftButton, Qt::NoModifier, m_nav->rightArrowRect().center());
    QCOMPARE(m_nav->date(), to);
    QCOMPARE(m_nav->selectedDates(), QList<QDate>{to});
    QCOMPARE(dates.size(), 1);
    // yearChanged comes only when the step crosses the turn of the year, as from December 2026 to
    // January 2027.
    QCOMPARE(years.size(), to.year() != from.year() ? 1 : 0);
}

void QmcDateNavTest::backFromJanuary()
{
    QStringList order;
    // Both handlers write into one list, which shows the order of the two signals: by the time the
    // year is announced, the date has been too.
    connect(m_nav, &QmcDateNav::dateChanged, this, [&] { order << "date"; });
    connect(m_nav, &QmcDateNav::yearChanged, this, [&](int y) { order << QString::number(y); });
    QTest::mouseClick(m_nav, Qt::LeftButton, Qt::NoModifier, m_nav->leftArrowRect().center());
    QCOMPARE(m_nav->date(), QDate(2025, 12, 31));
    QCOMPARE(order, (QStringList{"date", "2025"}));
}

void QmcDateNavTest::monthPopup()
{
    m_nav->fillMonthPopup();
    QStringList items;
    for (QAction *a : m_nav->monthPopup()->actions())
        items << a->text();
    QCOMPARE(items, (QStringList{"October 2025", "November 2025", "December 2025", "January 2026",
                                 "February 2026", "March 2026", "April 2026"}));
    QCOMPARE(m_nav->monthPopup()->objectName(), QStringLiteral("sevenMonthPopup"));
    QSignalSpy dates(m_nav, &QmcDateNav::dateChanged);
    // Entry 3 is the month already shown, with three months on either side; choosing it neither
    // signals nor moves the date.
    m_nav->monthPopup()->actions().at(3)->trigger();
    QCOMPARE(dates.size(), 0);
    QCOMPARE(m_nav->date(), QDate(2026, 1, 31));
    m_nav->monthPopup()->actions().at(0)->trigger();
    QCOMPARE(m_nav->date(), QDate(2025, 10, 31));
    // The menu has to be filled again to centre on the new month. Around October 2025 its last
    // entry, 6, is January 2026; both months have 31 days, so the day comes back unchanged.
    m_nav->fillMonthPopup();
    m_nav->monthPopup()->actions().at(6)->trigger();
    QCOMPARE(m_nav->date(), QDate(2026, 1, 31));
}

void QmcDateNavTest::goToToday()
{
    const QDate today = QDate::currentDate();
    m_nav->setDate(today);
    QSignalSpy dates(m_nav, &QmcDateNav::dateChanged);
    QSignalSpy years(m_nav, &QmcDateNav::yearChanged);
    m_nav->rbMenuClicked(1);
    // Going to today signals the date even if today is already shown, but the year only if it
    // differs.
    QCOMPARE(dates.size(), 1);
    QCOMPARE(years.size(), 0);
    // Two years back is in another year on whatever day the test runs. The spies are emptied
    // afterwards so that this setup step does not count.
    m_nav->setDate(today.addYears(-2));
    dates.clear();
    years.clear();
    m_nav->rbMenuClicked(1);
    QCOMPARE(m_nav->date(), today);
    QCOMPARE(dates.size(), 1);
    QCOMPARE(years.size(), 1);
    QCOMPARE(years.first().at(0).toInt(), today.year());
    // Another menu number does nothing, so the count stays at 1.
    m_nav->rbMenuClicked(2);
    QCOMPARE(dates.size(), 1);
}

void QmcDateNavTest::invalidDateRefused()
{
    QSignalSpy dates(m_nav, &QmcDateNav::dateChanged);
    QVERIFY(!m_nav->setDate(QDate(2026, 2, 30)));
    QVERIFY(!m_nav->setDate(QDate()));
    QCOMPARE(dates.size(), 0);
    QCOMPARE(m_nav->date(), QDate(2026, 1, 31));
    // A constructor cannot refuse as setDate() does with false, so for month 13 it falls back to
    // the current date.
    QmcDateNav fallback(QDate(2026, 13, 1));
    QCOMPARE(fallback.date(), QDate::currentDate());
}

void QmcDateNavTest::ctrlAndShiftSelections()
{
    const int only = m_nav->cellIndexOfDate(QDate(2026, 1, 31));
    QSignalSpy dates(m_nav, &QmcDateNav::dateChanged);
    click(only, Qt::ControlModifier); // the only selected day stays
    QCOMPARE(m_nav->selectedDates(), QList<QDate>{QDate(2026, 1, 31)});
    const int tenth = m_nav->cellIndexOfDate(QDate(2026, 1, 10));
    click(tenth, Qt::ControlModifier);
    // The list is in date order, not in the order of the clicks.
    QCOMPARE(m_nav->selectedDates(), (QList<QDate>{QDate(2026, 1, 10), QDate(2026, 1, 31)}));
    QCOMPARE(dates.size(), 2);

    // Shift: from the first selected day (the 10th) to the clicked one.
    click(m_nav->cellIndexOfDate(QDate(2026, 1, 13)), Qt::ShiftModifier);
    QCOMPARE(m_nav->selectedDates().size(), 4);
    QCOMPARE(m_nav->selectedDates().first(), QDate(2026, 1, 10));
    QCOMPARE(m_nav->selectedDates().last(), QDate(2026, 1, 13));
    click(m_nav->cellIndexOfDate(QDate(2026, 1, 5)), Qt::ShiftModifier);
    // The range is measured from the earliest selected day, still the 10th after the first Shift
    // click, so a click on the 5th gives 5 to 10 January, six days. The Shift clicks replace the
    // selection and send no dateChanged.
    QCOMPARE(m_nav->selectedDates().size(), 6);
    QCOMPARE(m_nav->selectedDates().first(), QDate(2026, 1, 5));
    QCOMPARE(dates.size(), 2);

    // A plain click selects that day alone; the shown date stays.
    click(m_nav->cellIndexOfDate(QDate(2026, 1, 20)));
    QCOMPARE(m_nav->selectedDates(), QList<QDate>{QDate(2026, 1, 20)});
    QCOMPARE(m_nav->date(), QDate(2026, 1, 31));
    QCOMPARE(dates.size(), 3);
}

void QmcDateNavTest::otherMonthClicks()
{
    const int december = m_nav->cellIndexOfDate(QDate(2025, 12, 30));
    // January's grid begins with days of December; the check makes sure the index is usable before
    // it is clicked.
    QVERIFY(december >= 0);
    click(december, Qt::ControlModifier);
    QCOMPARE(m_nav->date(), QDate(2026, 1, 31));
    QCOMPARE(m_nav->selectedDates(), (QList<QDate>{QDate(2025, 12, 30), QDate(2026, 1, 31)}));
    QSignalSpy years(m_nav, &QmcDateNav::yearChanged);
    // Without Ctrl, a day of a neighbouring month becomes the shown date as well, here with a
    // change of year.
    click(m_nav->cellIndexOfDate(QDate(2025, 12, 29)));
    QCOMPARE(m_nav->date(), QDate(2025, 12, 29));
    QCOMPARE(m_nav->selectedDates(), QList<QDate>{QDate(2025, 12, 29)});
    QCOMPARE(years.size(), 1);
}

void QmcDateNavTest::weekdayColumnAndWeekRow()
{
    QSignalSpy dates(m_nav, &QmcDateNav::dateChanged);
    // Tuesday's column: six Tuesdays.
    QTest::mouseClick(m_nav, Qt::LeftButton, Qt::NoModifier, m_nav->weekdayRect(2).center());
    QList<QDate> selected = m_nav->selectedDates();
    // A full column has 42 / 7 = 6 days, including those of the neighbouring months. It replaces
    // the earlier selection, as 31 January is a Saturday.
    QCOMPARE(selected.size(), 6);
    for (const QDate &d : selected)
        QCOMPARE(d.dayOfWeek(), 2);
    QCOMPARE(dates.size(), 1);
    // A week row from the strip left of the grid, added with Ctrl.
    const QRect row = m_nav->cells()[14]->rect;
    // Two pixels left of the first cell of the third row, at its middle height.
    QTest::mouseClick(m_nav, Qt::LeftButton, Qt::ControlModifier, QPoint(row.left() - 2, row.center().y()));
    selected = m_nav->selectedDates();
    // 6 Tuesdays and 7 days of the week share one day, which counts once: 6 + 7 - 1 = 12.
    QCOMPARE(selected.size(), 12);
    for (int i = 14; i < 21; ++i)
        QVERIFY(selected.contains(m_nav->cells()[i]->date));
    QCOMPARE(dates.size(), 2);
}

void QmcDateNavTest::sizeFollowsFont()
{
    const QFontMetrics fm(m_nav->font());
    // The wider of two needs decides: seven columns of two digits, or the month title with its
    // year. The separate 2 in width and height belongs to the frame and goes away with
    // setFrameShown(false).
    const int width = std::max(7 * fm.horizontalAdvance("00") + 54 + 2,
                               fm.horizontalAdvance("SEPTEMBER") + fm.horizontalAdvance(" 0000") + 18 + 2);
    QCOMPARE(m_nav->sizeHint(), QSize(width, 8 * fm.height() + 51 + 2));
    m_nav->setFrameShown(false);
    QCOMPARE(m_nav->sizeHint(), QSize(width - 2, 8 * fm.height() + 51));
    QCOMPARE(m_nav->focusPolicy(), Qt::NoFocus);
}

QTEST_MAIN(QmcDateNavTest)
#include "qmcdatenav_test.moc"
