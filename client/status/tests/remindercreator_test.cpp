// The reminder dialog at fixed clocks: the quick buttons, the hour and
// minute pop-ups, the contact row, the calendar in step with the date
// field, and the move inside the screen when the search opens.
#include "client/contacts/contactsobjects.h"
#include "client/contacts/qvxtcontactquerylist.h"
#include "client/contacts/reminderobject.h"
#include "client/contacts/tests/message_answer.h"
#include "client/contacts/whoissearchdialog.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtaction.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/status/qmcdatenav.h"
#include "client/status/remindercreator.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QTimeEdit>

#include <algorithm>

namespace
{
// The due dates and year limits expected below are worked out from this day; its year 2026 gives
// the date field its usual range from 1 January 2025 to 31 December 2036.
const QDate kToday(2026, 12, 12);

// The order of the addComm calls matters: 0301 goes in first, so firstComm() returns it, and a
// chosen search result must put 0301 and not 0302 into the reminder.
ContactObject twoNumbers()
{
    ContactObject c(false, QStringLiteral("devezer"));
    c.id = QStringLiteral("7");
    c.name = QStringLiteral("Miller");
    c.firstname = QStringLiteral("Ann");
    c.addComm(QStringLiteral("0301"), true, QStringLiteral("fon"), QStringLiteral("business"), QString(), 0,
              0);
    c.addComm(QStringLiteral("0302"), true, QStringLiteral("mobile"), QStringLiteral("private"), QString(), 0,
              0);
    return c;
}
} // namespace

class ReminderCreatorTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void quickButtons_data();
    void quickButtons();
    void hourThenMinute();
    void contactRowAndClear();
    void searchResultGivesFirstNumber();
    void calendarAndDateFieldInStep();
    void dateFieldYearsAroundToday_data();
    void dateFieldYearsAroundToday();
    void userAndComment();
    void choosingMovesInsideScreen();
    void okAsksBeforeTextTheServerCannotKeep_data();
    void okAsksBeforeTextTheServerCannotKeep();

  private:
    // Only the stored moment changes. The clock installed in init() reads it on each call, so a
    // test can move the time without installing a new clock.
    void clockAt(const QTime &t) { m_now = QDateTime(kToday, t); }
    QvxtSettingsManager *m_settings = nullptr;
    QDateTime m_now;
};

void ReminderCreatorTest::init()
{
    // The lambda reads m_now when it is called, so it can be installed before clockAt() gives
    // m_now a valid value. It captures this, which is why cleanup() has to take it out again.
    GlobalObjects::setClock([this] { return m_now; });
    // QTest runs init() before each data row as well, so each row gets a manager of its own. The
    // fixture owns it; the global pointer only borrows it.
    m_settings = new QvxtSettingsManager(false);
    GlobalObjects::settingsManager = m_settings;
    clockAt(QTime(14, 7, 35));
}

void ReminderCreatorTest::cleanup()
{
    // The global pointer is cleared before the delete, so that it does not point at a destroyed
    // manager in between.
    GlobalObjects::settingsManager = nullptr;
    delete m_settings;
    GlobalObjects::setClock(nullptr);
}

void ReminderCreatorTest::quickButtons_data()
{
    QTest::addColumn<QTime>("clock");
    QTest::addColumn<QTime>("shown");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QDateTime>("due");
    // A time far from the clock's 14:07 shows which of the two a button starts from: half an hour
    // after 08:00 would be 08:30, while the expected result is 14:37.
    const QTime anyShown(8, 0);
    // 14:07:35 plus 30 minutes is 14:37:35, but the due time expected is 14:37:00, so the seconds
    // of the clock have to be dropped.
    QTest::newRow("half an hour at 14:07:35")
        << QTime(14, 7, 35) << anyShown << QStringList{"set_half_an_hour"}
        << QDateTime(kToday, QTime(14, 37));
    QTest::newRow("one hour") << QTime(14, 7, 35) << anyShown << QStringList{"set_one_hour"}
                              << QDateTime(kToday, QTime(15, 7));
    QTest::newRow("two hours") << QTime(14, 7, 35) << anyShown << QStringList{"set_two_hours"}
                               << QDateTime(kToday, QTime(16, 7));
    // The time of day comes from the clock too: the shown 08:00 gives way to 14:07, and only the
    // day moves on by one.
    QTest::newRow("tomorrow") << QTime(14, 7, 35) << anyShown << QStringList{"set_tomorrow"}
                              << QDateTime(kToday.addDays(1), QTime(14, 7));
    // set_tomorrow goes first so that set_today has something to take back: the date goes to the
    // 13th and returns to the 12th.
    QTest::newRow("today") << QTime(14, 7, 35) << anyShown << QStringList{"set_tomorrow", "set_today"}
                           << QDateTime(kToday, QTime(14, 7));
    // 23:40 plus 30 minutes passes midnight, so the date has to move to the 13th along with the
    // time 00:10.
    QTest::newRow("half an hour at 23:40") << QTime(23, 40) << anyShown << QStringList{"set_half_an_hour"}
                                           << QDateTime(kToday.addDays(1), QTime(0, 10));
    // This button adds to the time shown and not to the clock: 10:50 becomes 11:05, although the
    // clock says 14:07.
    QTest::newRow("plus 15 from 10:50")
        << QTime(14, 7, 35) << QTime(10, 50) << QStringList{"add_fifteen_minutes"}
        << QDateTime(kToday, QTime(11, 5));
    // The second click starts from the result of the first: 10:50, then 11:05, then 11:20.
    QTest::newRow("plus 15 twice") << QTime(14, 7, 35) << QTime(10, 50)
                                   << QStringList{"add_fifteen_minutes", "add_fifteen_minutes"}
                                   << QDateTime(kToday, QTime(11, 20));
    QTest::newRow("plus 15 from 23:50")
        << QTime(14, 7, 35) << QTime(23, 50) << QStringList{"add_fifteen_minutes"}
        << QDateTime(kToday.addDays(1), QTime(0, 5));
}

void ReminderCreatorTest::quickButtons()
{
    QFETCH(QTime, clock);
    QFETCH(QTime, shown);
    QFETCH(QStringList, buttons);
    QFETCH(QDateTime, due);
    // The clock is set before the dialog is built, so that the constructor and the button clicks
    // see the same time.
    clockAt(clock);
    ReminderObject reminder(QStringLiteral("call"), QStringLiteral("anna"), QDateTime(kToday, shown),
                            QStringLiteral("0301"));
    ReminderCreator dialog(&reminder);
    QCOMPARE(dialog.timeEdit()->time(), shown);
    // The temporary byte array lives until the end of the whole statement, so the pointer from
    // constData() is still valid while quickButton() looks up the name.
    for (const QString &b : buttons)
        dialog.quickButton(b.toLatin1().constData())->click();
    // Nobody has pressed ok yet: the dialog writes each change straight into the reminder it was
    // given. The time field, the date field and the calendar must then agree with it.
    QCOMPARE(reminder.due_on, due);
    QCOMPARE(dialog.dateEdit()->date(), due.date());
    QCOMPARE(dialog.timeEdit()->time(), due.time());
    QCOMPARE(dialog.calendar()->date(), due.date());
}

// Choosing an hour also sets the minutes to zero, so 14:37 becomes 09:00. Choosing a minute keeps
// the hour, so 09:00 becomes 09:45. That is why the hour has to be picked first.
void ReminderCreatorTest::hourThenMinute()
{
    ReminderObject reminder(QStringLiteral("call"), QStringLiteral("anna"), QDateTime(kToday, QTime(14, 37)),
                            QString());
    ReminderCreator dialog(&reminder);
    QCOMPARE(dialog.hourPopup()->actions().size(), 24);
    QCOMPARE(dialog.minutePopup()->actions().size(), 4);
    // The position in the pop-up equals the hour, as the list has 24 entries starting at 0; entry
    // 9 is nine o'clock.
    dialog.hourPopup()->actions().at(9)->trigger();
    QCOMPARE(reminder.due_on, QDateTime(kToday, QTime(9, 0)));
    dialog.minutePopup()->actions().at(3)->trigger();
    QCOMPARE(reminder.due_on, QDateTime(kToday, QTime(9, 45)));
}

void ReminderCreatorTest::contactRowAndClear()
{
    const ContactObject c = twoNumbers();
    ReminderObject reminder(QStringLiteral("call"), QStringLiteral("anna"), m_now, c.firstComm().number, c);
    ReminderCreator dialog(&reminder);
    // The blank at the end belongs to the name text as the contact gives it, so the comparison has
    // to include it.
    QCOMPARE(dialog.contactLabel()->text(), QStringLiteral("Ann Miller "));
    QCOMPARE(reminder.number, QStringLiteral("0301"));
    // The dialog is not shown here, so isVisible() would be false for its children in any case;
    // isHidden() tells whether the button itself was hidden.
    QVERIFY(!dialog.clearButton()->isHidden());
    QCOMPARE(dialog.clearButton()->text(), QStringLiteral("x"));
    dialog.clearButton()->click();
    QCOMPARE(reminder.number, QString());
    QVERIFY(!reminder.contact.isKnown());
    // An empty contact carries the id "-1", not an empty string, so clearing has to put back a
    // whole empty contact.
    QCOMPARE(reminder.contact.id, QStringLiteral("-1"));
    QCOMPARE(dialog.contactLabel()->text(), QStringLiteral("unknown"));
    QVERIFY(dialog.clearButton()->isHidden());

    // An unknown number: the label names the number.
    ReminderObject bare(QStringLiteral("call"), QStringLiteral("anna"), m_now, QStringLiteral("0309"),
                        ContactsObjects::emptyContact());
    ReminderCreator second(&bare);
    QCOMPARE(second.contactLabel()->text(), QStringLiteral("unknown 0309"));
    // Plain text keeps the label from reading markup in a name or number.
    QCOMPARE(second.contactLabel()->textFormat(), Qt::PlainText);
    QVERIFY(!second.clearButton()->isHidden());
}

void ReminderCreatorTest::searchResultGivesFirstNumber()
{
    ReminderObject reminder(QStringLiteral("call"), QStringLiteral("anna"), m_now, QString(),
                            ContactsObjects::emptyContact());
    ReminderCreator dialog(&reminder);
    // The signal is emitted by hand, so no search has to run. The 1 does not pick a number of the
    // contact: the reminder gets 0301, which is at index 0.
    emit dialog.resultList()->entry_selected(twoNumbers(), 1);
    QCOMPARE(reminder.contact.id, QStringLiteral("7"));
    QCOMPARE(reminder.number, QStringLiteral("0301"));
    QCOMPARE(dialog.contactLabel()->text(), QStringLiteral("Ann Miller "));
    // A new search drops the chosen contact; the number stays.
    emit dialog.resultList()->new_content();
    QCOMPARE(reminder.contact.id, QStringLiteral("-1"));
    QCOMPARE(reminder.number, QStringLiteral("0301"));
}

void ReminderCreatorTest::calendarAndDateFieldInStep()
{
    ReminderObject reminder(QStringLiteral("call"), QStringLiteral("anna"), QDateTime(kToday, QTime(9, 30)),
                            QString());
    ReminderCreator dialog(&reminder);
    QVERIFY(dialog.calendar()->weekStartsMonday());
    QCOMPARE(dialog.calendar()->date(), kToday);
    // A change in the field must reach both the calendar and the reminder, across the turn of the
    // year, and leave the time 09:30 alone.
    dialog.dateEdit()->setDate(QDate(2027, 1, 4));
    QCOMPARE(dialog.calendar()->date(), QDate(2027, 1, 4));
    QCOMPARE(reminder.due_on, QDateTime(QDate(2027, 1, 4), QTime(9, 30)));

    // A click on a day of the calendar fills the date field.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QmcDateNav *calendar = dialog.calendar();
    // repaint() draws at once, while update() would wait for the event loop; the cell rectangles
    // are read right after it.
    calendar->repaint();
    const int cell = calendar->cellIndexOfDate(QDate(2027, 1, 20));
    // The index is used in cells() below, so a date without a cell has to end the test here.
    QVERIFY(cell >= 0);
    QTest::mouseClick(calendar, Qt::LeftButton, Qt::NoModifier, calendar->cells()[cell]->rect.center());
    QCOMPARE(dialog.dateEdit()->date(), QDate(2027, 1, 20));
    QCOMPARE(reminder.due_on, QDateTime(QDate(2027, 1, 20), QTime(9, 30)));
}

void ReminderCreatorTest::dateFieldYearsAroundToday_data()
{
    QTest::addColumn<QDateTime>("due");
    QTest::addColumn<QDate>("shown");
    QTest::addColumn<QDate>("first");
    QTest::addColumn<QDate>("last");
    // With no due date the field shows today, and the range runs from the start of the year before
    // to the end of the tenth year after: 2026 gives 2025 and 2036.
    QTest::newRow("no due date yet") << QDateTime() << kToday << QDate(2025, 1, 1) << QDate(2036, 12, 31);
    QTest::newRow("due next week") << QDateTime(kToday.addDays(7), QTime(9, 0)) << kToday.addDays(7)
                                   << QDate(2025, 1, 1) << QDate(2036, 12, 31);
    // An old reminder keeps its date: the range takes it in.
    QTest::newRow("due long ago") << QDateTime(QDate(2019, 3, 4), QTime(9, 0)) << QDate(2019, 3, 4)
                                  << QDate(2019, 3, 4) << QDate(2036, 12, 31);
    // Only the upper end moves, and only as far as the due date itself: the last day is 6 May
    // 2041, not the end of that year.
    QTest::newRow("due far ahead") << QDateTime(QDate(2041, 5, 6), QTime(9, 0)) << QDate(2041, 5, 6)
                                   << QDate(2025, 1, 1) << QDate(2041, 5, 6);
}

// The date field's years step around today, not from the toolkit's first
// year, and a due date the reminder has is shown and kept as it is.
void ReminderCreatorTest::dateFieldYearsAroundToday()
{
    QFETCH(QDateTime, due);
    QFETCH(QDate, shown);
    QFETCH(QDate, first);
    QFETCH(QDate, last);
    ReminderObject reminder(QStringLiteral("call"), QStringLiteral("anna"), due, QString());
    ReminderCreator dialog(&reminder);
    QCOMPARE(dialog.dateEdit()->date(), shown);
    QCOMPARE(dialog.dateEdit()->minimumDate(), first);
    QCOMPARE(dialog.dateEdit()->maximumDate(), last);
    // Opening the dialog must not write the shown date back. With no due date the field shows
    // today, yet due_on stays invalid.
    QCOMPARE(reminder.due_on, due);
    // The year field steps down from the shown year, one year at a time.
    dialog.dateEdit()->setCurrentSection(QDateTimeEdit::YearSection);
    dialog.dateEdit()->stepBy(-1);
    // The minimum stops the step: 2026 goes to 2025 and 2041 to 2040, but the reminder from 2019
    // stays in 2019, its first allowed year.
    QCOMPARE(dialog.dateEdit()->date().year(), std::max(shown.year() - 1, first.year()));
}

void ReminderCreatorTest::userAndComment()
{
    ReminderObject reminder(QStringLiteral("call"), QStringLiteral("bert"), m_now, QString());
    ReminderCreator dialog(&reminder);
    QCOMPARE(dialog.userList()->currentText(), QStringLiteral("bert"));
    QCOMPARE(dialog.commentEdit()->toPlainText(), QStringLiteral("call"));
    // The tags have to come back as typed characters, which shows that the comment is read as
    // plain text.
    dialog.commentEdit()->setPlainText(QStringLiteral("call\nabout <b>it</b>"));
    QCOMPARE(reminder.comment, QStringLiteral("call\nabout <b>it</b>"));
    // The combo box sends textActivated only for a choice by the user, not for a change made in
    // code, so the test emits it itself.
    emit dialog.userList()->textActivated(QStringLiteral("carl"));
    QCOMPARE(reminder.user, QStringLiteral("carl"));
}

void ReminderCreatorTest::choosingMovesInsideScreen()
{
    ReminderObject reminder(QStringLiteral("call"), QStringLiteral("anna"), m_now, QString());
    ReminderCreator dialog(&reminder);
    QVERIFY(dialog.searchDialog()->isHidden());
    QVERIFY(dialog.resultList()->isHidden());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QRect desk = dialog.screen()->geometry();
    // Half of the dialog's width and height now lies beyond the lower right corner of the screen,
    // so opening the search has to move it back.
    dialog.move(desk.right() - dialog.width() / 2, desk.bottom() - dialog.height() / 2);
    dialog.chooseAction()->pushButton()->click();
    QVERIFY(dialog.chooseAction()->isOn());
    QVERIFY(!dialog.searchDialog()->isHidden());
    QVERIFY(!dialog.resultList()->isHidden());
    const QRect g = dialog.frameGeometry();
    // The frame must end 80 pixels before the screen edge: on a screen 1920 wide starting at 0, at
    // 1840. Adding x and width avoids QRect::right(), which is one less.
    QCOMPARE(g.x() + g.width(), desk.x() + desk.width() - 80);
    QCOMPARE(g.y() + g.height(), desk.y() + desk.height() - 80);
    // The action is a toggle: the second click closes both search parts again.
    dialog.chooseAction()->pushButton()->click();
    QVERIFY(dialog.searchDialog()->isHidden());
    QVERIFY(dialog.resultList()->isHidden());
}

void ReminderCreatorTest::okAsksBeforeTextTheServerCannotKeep_data()
{
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("answer"); // "" when no question comes
    QTest::addColumn<bool>("accepted");
    // The literal is split because a hex escape takes in all hex digits that follow: unsplit, the
    // c of the next letters would join \xbc. The pound sign is part of Latin-1, so no question is
    // expected.
    QTest::newRow("Latin-1 only") << QString::fromUtf8("R\xc3\xbc"
                                                       "ckruf, 5 \xc2\xa3")
                                  << "" << true;
    // The euro sign has no place in Latin-1, while the u with dots has one, so the euro alone
    // brings up the question.
    QTest::newRow("euro, back to editing") << QString::fromUtf8("5 \xe2\x82\xac zur\xc3\xbc"
                                                                "ck")
                                           << "edit_again" << false;
    QTest::newRow("euro, stored anyway") << QString::fromUtf8("5 \xe2\x82\xac zur\xc3\xbc"
                                                              "ck")
                                         << "store_anyway" << true;
}

void ReminderCreatorTest::okAsksBeforeTextTheServerCannotKeep()
{
    QFETCH(QString, comment);
    QFETCH(QString, answer);
    QFETCH(bool, accepted);
    ReminderObject reminder(QStringLiteral("call"), QStringLiteral("anna"), m_now, QString());
    ReminderCreator dialog(&reminder);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.commentEdit()->setPlainText(comment);
    // The answer has to be ready before ok is clicked, because the question comes up and is
    // answered within that click.
    MessageAnswer box("lost_characters", answer);
    QSignalSpy done(&dialog, &QDialog::finished);
    for (QPushButton *b : dialog.findChildren<QPushButton *>())
        if (b->text() == QLatin1String("ok"))
            b->click();
    QCOMPARE(box.answered(), !answer.isEmpty());
    // The question has to name the character that would be lost, so that the user can find it.
    if (box.answered())
        QVERIFY2(box.text().contains(QString::fromUtf8("\xe2\x82\xac")), qPrintable(box.text()));
    QCOMPARE(done.size(), accepted ? 1 : 0);
    QCOMPARE(dialog.isVisible(), !accepted);
    if (accepted)
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The comment stays whole in the reminder whatever the answer was; storing anyway does not
    // strip the euro sign here.
    QCOMPARE(reminder.comment, comment);
}

QTEST_MAIN(ReminderCreatorTest)
#include "remindercreator_test.moc"
