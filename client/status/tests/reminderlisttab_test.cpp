// The reminder list tab mirroring a reminder manager fed by a stand-in of
// the server's reminder methods: line texts and icons, the actions for
// each kind of reminder, selection across refreshes (the user's choice kept
// by its reminder and number), deleting and dialling, pastes handed on,
// the column layout and the widths the user gave kept through a restart.
#include "client/contacts/contactsobjects.h"
#include "client/contacts/remindermanager.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtaction.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/tests/headerdrag.h"
#include "client/status/reminderlisttab.h"
#include "notes_standin.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

namespace
{
// The clock in init() returns this moment, and at() counts from it, so whether a reminder is due
// does not depend on when the test runs.
const QDateTime kNow(QDate(2026, 12, 12), QTime(10, 0));

// Negative minutes give a time in the past. at(60) is "2026-12-12T11:00:00" and at(-1) is
// "2026-12-12T09:59:00".
QString at(int minutesFromNow)
{
    return kNow.addSecs(minutesFromNow * 60).toString(Qt::ISODate);
}
} // namespace

class ReminderListTabTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void linesShowReminders();
    void actionsPerReminder_data();
    void actionsPerReminder();
    void numberLineDialsAndStaples();
    void twoSelectedDeleteBoth();
    void doubleClicks();
    void selectionAcrossRefresh_data();
    void selectionAcrossRefresh();
    void chosenNumberOutlivesRefresh_data();
    void chosenNumberOutlivesRefresh();
    void pasteGoesToTheNumber();
    void emptyListDisablesAllButCreate();
    void headerLayoutKept();
    void givenWidthsSurviveRestart();
    void textsReadWhole();

  private:
    void refresh();
    // The cast holds for top-level rows only; the number lines below them are reached through
    // child() as plain tree items. A row beyond the end gives a null pointer.
    ReminderListItem *line(int row) const
    {
        return static_cast<ReminderListItem *>(m_tab->list()->topLevelItem(row));
    }
    ReminderListItem *lineOf(int id) const;

    QvxtSettingsManager *m_settings = nullptr;
    NotesStandin *m_standin = nullptr;
    ReminderManager *m_manager = nullptr;
    ReminderListTab *m_tab = nullptr;
};

void ReminderListTabTest::init()
{
    GlobalObjects::setClock([] { return kNow; });
    m_settings = new QvxtSettingsManager(false);
    GlobalObjects::settingsManager = m_settings;
    m_standin = new NotesStandin;
    // The settings are pointed at m_standin before the manager exists, so the manager's requests
    // go there from the start.
    m_standin->useFor(*m_settings);
    m_manager = new ReminderManager;
    ContactsObjects::reminderManager = m_manager;
    m_tab = new ReminderListTab(nullptr, "reminders");
    // This connection is what fills the list: the tests call refresh(), the manager emits update,
    // and the tab rebuilds its lines from it.
    connect(m_manager, &ReminderManager::update, m_tab, &ReminderListTab::update);
}

void ReminderListTabTest::cleanup()
{
    // The tab goes first, because its destructor writes the header layout to the settings and so
    // needs the settings manager alive. The manager goes before m_standin, which answers its
    // requests.
    delete m_tab;
    ContactsObjects::reminderManager = nullptr;
    delete m_manager;
    GlobalObjects::settingsManager = nullptr;
    delete m_settings;
    delete m_standin;
    GlobalObjects::setClock(nullptr);
}

void ReminderListTabTest::refresh()
{
    // The spy is set up before the request, so that a quick answer is not missed. The tab was
    // connected earlier and its slot runs first, so its lines are current when the wait ends.
    QSignalSpy updates(m_manager, &ReminderManager::update);
    m_manager->updateReminderObjectArray();
    // On a timeout QVERIFY leaves only this helper; the failure is recorded, but the calling test
    // goes on with the old lines.
    QVERIFY(updates.wait(5000));
}

// Finds a line by its reminder id, since its row changes with the due times. A refresh makes the
// lines anew, so a pointer from before it must be looked up again. Callers use the result
// unchecked, so the id has to be in the list.
ReminderListItem *ReminderListTabTest::lineOf(int id) const
{
    for (int i = 0; i < m_tab->list()->topLevelItemCount(); ++i)
        if (line(i)->reminder.reminder_id == id)
            return line(i);
    return nullptr;
}

void ReminderListTabTest::linesShowReminders()
{
    // The rows are not in order of due time, so that the order in the list shows the tab's own
    // sorting. Fields left out at the end of a row keep their defaults.
    m_standin->rows = {{1, "call back\n\nabout the offer", "0301", at(60), "bert"},
                       {2, "one line", "", at(-1)},
                       {3, "", "0302", at(-120), "anna", "7", "Miller", {"0301", "0302"}}};
    refresh();
    QCOMPARE(m_tab->list()->topLevelItemCount(), 3);
    // Sorted by due time, earliest first.
    QCOMPARE(line(0)->reminder.reminder_id, 3);
    QCOMPARE(line(1)->reminder.reminder_id, 2);
    QCOMPARE(line(2)->reminder.reminder_id, 1);
    // Only the first line of the comment is shown, and the dots say that more follow; a comment of
    // one line gets no dots.
    QCOMPARE(lineOf(1)->text(0), QStringLiteral("call back..."));
    QCOMPARE(lineOf(2)->text(0), QStringLiteral("one line"));
    QCOMPARE(lineOf(3)->text(0), QString());
    // Due one minute ago and two hours ago: "0051"; in an hour: "0050".
    QCOMPARE(lineOf(2)->data(0, Qt::UserRole).toString(), QStringLiteral("0051"));
    QVERIFY(lineOf(2)->due);
    QCOMPARE(lineOf(1)->data(0, Qt::UserRole).toString(), QStringLiteral("0050"));
    QVERIFY(!lineOf(1)->due);
    QCOMPARE(lineOf(1)->text(1), QStringLiteral("0301"));
    // A stored contact shows its name in place of the number; with no first name the trailing
    // blank remains.
    QCOMPARE(lineOf(3)->text(1), QStringLiteral("Miller "));
    QCOMPARE(lineOf(1)->text(2), QStringLiteral("bert"));
    QCOMPARE(lineOf(1)->text(3), GlobalObjects::dateText(kNow.addSecs(3600)));
    QCOMPARE(lineOf(3)->childCount(), 2);
    QCOMPARE(lineOf(3)->child(1)->text(0), QStringLiteral("0302"));
    // An unknown number still gets a line of its own below the reminder, so that it can be
    // dialled. Without a number there is no such line.
    QCOMPARE(lineOf(1)->childCount(), 1);
    QCOMPARE(lineOf(2)->childCount(), 0);
}

void ReminderListTabTest::actionsPerReminder_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("contactId");
    QTest::addColumn<bool>("contactEnabled");
    QTest::addColumn<QString>("contactText");
    QTest::addColumn<bool>("noteEnabled");
    QTest::addColumn<QString>("signal");
    // A number from outside without a contact offers to create one, but a note needs a stored
    // contact, so that action is off.
    QTest::newRow("unknown external number") << "0301234"
                                             << "" << true << "create_contact" << false << "createContact";
    QTest::newRow("stored contact") << "0301"
                                    << "7" << true << "edit_contact" << true << "editContact";
    // An internal number offers neither a new contact nor a note. The empty text in the row is not
    // compared, because the text is checked only for an enabled action.
    QTest::newRow("internal #21") << "#21"
                                  << "" << false << "" << false << "";
    QTest::newRow("no number, no contact") << ""
                                           << "" << false << "" << false << "";
}

void ReminderListTabTest::actionsPerReminder()
{
    QFETCH(QString, number);
    QFETCH(QString, contactId);
    QFETCH(bool, contactEnabled);
    QFETCH(QString, contactText);
    QFETCH(bool, noteEnabled);
    QFETCH(QString, signal);
    m_standin->rows = {{1, "x", number, at(30), "anna", contactId, "Miller", {"0301"}}};
    refresh();
    // The test selects nothing itself: the refresh alone has to make the only line current and
    // selected.
    QCOMPARE(m_tab->selection().currentItem, line(0));
    QCOMPARE(m_tab->selection().selectedCount, 1);
    QCOMPARE(m_tab->contactAction()->isEnabled(), contactEnabled);
    if (contactEnabled)
        QCOMPARE(m_tab->contactAction()->text(), contactText);
    QCOMPARE(m_tab->noteAction()->isEnabled(), noteEnabled);
    QVERIFY(m_tab->editAction()->isEnabled());
    QVERIFY(m_tab->deleteAction()->isEnabled());
    QVERIFY(!m_tab->dialAction()->isEnabled()); // a reminder line, no number
    // The context menu offers the same, enabled alike.
    const QList<QAction *> items = m_tab->contextMenuItems();
    // The positions below are fixed, separators included: 3 and 6 are separators, 7 is the note
    // and 8 the contact. A new menu entry would shift them.
    QCOMPARE(items.size(), 9);
    QCOMPARE(items[8]->isEnabled(), contactEnabled);
    QCOMPARE(items[7]->isEnabled(), noteEnabled);
    QVERIFY(items[3]->isSeparator());
    QVERIFY(items[6]->isSeparator());

    // createContact has several overloads, so qOverload has to name the one to watch.
    QSignalSpy create(m_tab, qOverload<ContactObject &, int>(&ReminderListTab::createContact));
    QSignalSpy edit(m_tab, &ReminderListTab::editContact);
    QSignalSpy note(m_tab, &ReminderListTab::newNoteEdit);
    // click() does nothing on a disabled button, so the counts below also show that a disabled
    // action sends no signal.
    m_tab->contactAction()->toolButton()->click();
    m_tab->noteAction()->toolButton()->click();
    QCOMPARE(create.size(), signal == "createContact" ? 1 : 0);
    QCOMPARE(edit.size(), signal == "editContact" ? 1 : 0);
    QCOMPARE(note.size(), noteEnabled ? 1 : 0);
    if (signal == "editContact")
        QCOMPARE(edit.first().at(0).value<ContactObject>().id, QStringLiteral("7"));
}

void ReminderListTabTest::numberLineDialsAndStaples()
{
    m_standin->rows = {{1, "x", "0301", at(30), "anna", "7", "Miller", {"0301", "0302"}}};
    refresh();
    QTreeWidgetItem *number = line(0)->child(1);
    m_tab->list()->setCurrentItem(number);
    // A number line counts as the current child, while its reminder stays the current item, so the
    // actions for the reminder still know their target.
    QCOMPARE(m_tab->selection().currentChild, number);
    QCOMPARE(m_tab->selection().currentItem, line(0));
    QVERIFY(m_tab->dialAction()->isEnabled());
    QVERIFY(m_tab->stapleAction()->isEnabled());
    QCOMPARE(m_tab->dialAction()->text(), QStringLiteral("0302"));

    QSignalSpy dial(m_tab, qOverload<const ContactObject &, int>(&ReminderListTab::dial));
    m_tab->stapleAction()->toolButton()->click();
    QCOMPARE(dial.size(), 1);
    // Stapling uses the same signal as dialling, but sends -2 where dialling sends the index of
    // the number, 0 or higher.
    QCOMPARE(dial.first().at(1).toInt(), -2);
    // After stapling both actions stay off until the selection changes, so a second click cannot
    // send the number again.
    QVERIFY(!m_tab->dialAction()->isEnabled());
    QVERIFY(!m_tab->stapleAction()->isEnabled());
    QVERIFY(!m_tab->dialAction()->toolButton()->isEnabled());
    // Re-evaluated on the next selection change.
    m_tab->list()->setCurrentItem(line(0)->child(0));
    QVERIFY(m_tab->dialAction()->isEnabled());
    m_tab->dial();
    QCOMPARE(dial.size(), 2);
    QCOMPARE(dial.last().at(1).toInt(), 0);
    QCOMPARE(dial.last().at(0).value<ContactObject>().id, QStringLiteral("7"));
    // Collapsing the reminder drops the current number.
    m_tab->list()->setCurrentItem(line(0)->child(0));
    // Collapsing acts only on an open line, so the line is opened first.
    line(0)->setExpanded(true);
    line(0)->setExpanded(false);
    QCOMPARE(m_tab->selection().currentChild, nullptr);
    QVERIFY(!m_tab->dialAction()->isEnabled());
}

void ReminderListTabTest::twoSelectedDeleteBoth()
{
    m_standin->rows = {{1, "a", "0301", at(10)}, {2, "b", "0302", at(20)}, {3, "c", "0303", at(30)}};
    refresh();
    // The refresh selected the newest line; the user picks two others.
    QCOMPARE(m_tab->selection().currentItem->reminder.reminder_id, 3);
    m_tab->list()->clearSelection();
    line(0)->setSelected(true);
    line(1)->setSelected(true);
    QCOMPARE(m_tab->selection().selectedCount, 2);
    // Each of these actions needs a single target, so two selected lines switch them off; deleting
    // alone works on several.
    QVERIFY(!m_tab->editAction()->isEnabled());
    QVERIFY(!m_tab->dialAction()->isEnabled());
    QVERIFY(!m_tab->stapleAction()->isEnabled());
    QVERIFY(!m_tab->noteAction()->isEnabled());
    QVERIFY(!m_tab->contactAction()->isEnabled());
    QVERIFY(m_tab->deleteAction()->isEnabled());
    // Requests from the refresh are dropped, so that the loop below sees only what the click
    // sends.
    m_standin->requests.clear();
    m_tab->deleteAction()->toolButton()->click();
    // The requests and the refresh after them run through the event loop, so both checks have to
    // wait.
    QTRY_COMPARE(m_standin->count("contactDeleteFromReminderList"), 2);
    QTRY_COMPARE(m_tab->list()->topLevelItemCount(), 1);
    QCOMPARE(line(0)->reminder.reminder_id, 3);
    QStringList ids;
    for (const NoteRequest &r : m_standin->requests)
        if (r.method == "contactDeleteFromReminderList")
            ids << r.values.value("reminder_id");
    // The order in which the two deletes are sent does not matter, so the ids are sorted before
    // they are compared.
    ids.sort();
    QCOMPARE(ids, (QStringList{"1", "2"}));
}

void ReminderListTabTest::doubleClicks()
{
    m_standin->rows = {{1, "x", "0301", at(30), "anna", "7", "Miller", {"0301", "0302"}}};
    refresh();
    QSignalSpy edit(m_tab, qOverload<ReminderObject &>(&ReminderListTab::editReminder));
    QSignalSpy dial(m_tab, qOverload<const ContactObject &, int>(&ReminderListTab::dial));
    // Only the signal is sent, with no mouse event, so the tree's own opening of a line on a
    // double click plays no part in the result.
    emit m_tab->list()->itemDoubleClicked(line(0), 0);
    QCOMPARE(edit.size(), 1);
    QCOMPARE(dial.size(), 0);
    QVERIFY(line(0)->isExpanded());
    // The number is made current first, as the press of a real double click would do.
    m_tab->list()->setCurrentItem(line(0)->child(1));
    emit m_tab->list()->itemDoubleClicked(line(0)->child(1), 0);
    QCOMPARE(dial.size(), 1);
    // The index 1 stands for 0302, the second number line of the reminder.
    QCOMPARE(dial.first().at(1).toInt(), 1);
    QCOMPARE(edit.size(), 1);
}

void ReminderListTabTest::selectionAcrossRefresh_data()
{
    QTest::addColumn<int>("selectedId");
    QTest::addColumn<QList<int>>("removed");
    QTest::addColumn<bool>("added");
    QTest::addColumn<int>("expected");
    QTest::newRow("nothing changes") << 2 << QList<int>{} << false << 2;
    // The line after the deleted one takes over: 2 goes, so 3 is selected.
    QTest::newRow("selected one deleted") << 2 << QList<int>{2} << false << 3;
    // No line follows 4, so the selection goes round to the first one, 1.
    QTest::newRow("selected last deleted") << 4 << QList<int>{4} << false << 1;
    // The selection moves although its own reminder is still there: 3 goes, and the line after it,
    // 4, is selected.
    QTest::newRow("other one deleted") << 1 << QList<int>{3} << false << 4;
    QTest::newRow("new reminder arrives") << 1 << QList<int>{} << true << 100;
}

void ReminderListTabTest::selectionAcrossRefresh()
{
    QFETCH(int, selectedId);
    QFETCH(QList<int>, removed);
    QFETCH(bool, added);
    QFETCH(int, expected);
    m_standin->rows = {
        {1, "a", "01", at(10)}, {2, "b", "02", at(20)}, {3, "c", "03", at(30)}, {4, "d", "04", at(40)}};
    refresh();
    m_tab->list()->clearSelection();
    lineOf(selectedId)->setSelected(true);
    // Selected and current are two separate states in the tree; both are set, as a click by the
    // user would do.
    m_tab->list()->setCurrentItem(lineOf(selectedId));
    m_standin->rows.erase(
        std::remove_if(m_standin->rows.begin(), m_standin->rows.end(),
                       [&](const ReminderRow &r) { return removed.contains(r.reminder_id); }),
        m_standin->rows.end());
    // Due in 25 minutes, the new reminder lands between 2 and 3, so it cannot be found by looking
    // at the first or last row.
    if (added)
        m_standin->rows.append({100, "new", "05", at(25)});
    refresh();
    // The next line reads through this pointer, so a lost selection has to end the test here.
    QVERIFY(m_tab->selection().currentItem);
    QCOMPARE(m_tab->selection().currentItem->reminder.reminder_id, expected);
    QCOMPARE(m_tab->list()->selectedItems().size(), 1);
    QCOMPARE(m_tab->list()->selectedItems().first(), m_tab->selection().currentItem);
}

// The number the user chose (a click, or the keys) stays chosen while a
// reminder arrives and the lines are made anew, and Return dials it.
void ReminderListTabTest::chosenNumberOutlivesRefresh_data()
{
    QTest::addColumn<bool>("click");
    QTest::newRow("a click on the number") << true;
    QTest::newRow("Home, Right, Down, Down") << false;
}

void ReminderListTabTest::chosenNumberOutlivesRefresh()
{
    QFETCH(bool, click);
    m_standin->rows = {{1, "x", "0301", at(30), "anna", "7", "Miller", {"0301", "0302"}}};
    refresh();
    m_tab->show();
    m_tab->activateWindow();
    // Key presses need the active window and the focus, so the test waits for the window before it
    // gives the list the focus.
    QVERIFY(QTest::qWaitForWindowActive(m_tab));
    QTreeWidget *list = m_tab->list();
    list->setFocus();
    if (click) {
        // A number below a closed reminder has no rectangle to click on, so the line is opened
        // first.
        line(0)->setExpanded(true);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(line(0)->child(1)).center());
    } else {
        // Home goes to the reminder, Right opens it, the first Down reaches 0301 and the second
        // 0302, the same line that the click chooses.
        for (Qt::Key key : {Qt::Key_Home, Qt::Key_Right, Qt::Key_Down, Qt::Key_Down})
            QTest::keyClick(list, key);
    }
    QCOMPARE(m_tab->selection().currentChild, line(0)->child(1));
    // A reminder due earlier arrives: it takes the first place.
    m_standin->rows.append({100, "new", "05", at(5)});
    refresh();
    QCOMPARE(line(0)->reminder.reminder_id, 100);
    ReminderListItem *chosen = lineOf(1);
    QVERIFY(m_tab->selection().currentChild);
    // A new reminder would otherwise take the selection; a number chosen by the user goes before
    // that rule.
    QCOMPARE(m_tab->selection().currentChild, chosen->child(1));
    QCOMPARE(list->currentItem(), chosen->child(1));
    QCOMPARE(list->selectedItems(), QList<QTreeWidgetItem *>{chosen->child(1)});
    QSignalSpy dial(m_tab, qOverload<const ContactObject &, int>(&ReminderListTab::dial));
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(dial.size(), 1);
    // The signal carries the contact and an index, so the number is looked up in that contact.
    // This also shows that the index fits the lines made anew.
    QCOMPARE(dial[0][0].value<ContactObject>().getComm(dial[0][1].toInt()).number, QStringLiteral("0302"));
}

// A paste on the list is a number for the lookup field, as typed digits
// are; the chosen line stays.
void ReminderListTabTest::pasteGoesToTheNumber()
{
    m_standin->rows = {{1, "a", "0301", at(10)}, {2, "b", "0302", at(20)}};
    refresh();
    m_tab->show();
    m_tab->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_tab));
    QTreeWidget *list = m_tab->list();
    list->setFocus();
    // The refresh has selected the last line, so Home moves the choice to the first; the check at
    // the end can then tell a kept choice from the usual one.
    QTest::keyClick(list, Qt::Key_Home);
    QSignalSpy typed(m_tab, &ReminderListTab::typed);
    QApplication::clipboard()->setText(QStringLiteral("0309977"));
    QTest::keyClick(list, Qt::Key_V, Qt::ControlModifier);
    // The tab in front and the line end behind are to be cut off, while the blank inside the
    // number stays.
    QApplication::clipboard()->setText(QStringLiteral("\t030 99\r\n"));
    QTest::keyClick(list, Qt::Key_Insert, Qt::ShiftModifier);
    // Both ways to paste, Ctrl+V and Shift+Insert, have to send the signal once each.
    QCOMPARE(typed.size(), 2);
    QCOMPARE(typed[0][0].toString(), QStringLiteral("0309977"));
    QCOMPARE(typed[1][0].toString(), QStringLiteral("030 99"));
    QCOMPARE(m_tab->selection().currentItem, line(0));
}

void ReminderListTabTest::emptyListDisablesAllButCreate()
{
    m_standin->rows = {{1, "a", "0301", at(10)}};
    // The list is filled first, so that there is a current reminder which the empty refresh has to
    // let go.
    refresh();
    m_standin->rows.clear();
    refresh();
    QCOMPARE(m_tab->list()->topLevelItemCount(), 0);
    QCOMPARE(m_tab->selection().currentItem, nullptr);
    QVERIFY(m_tab->createAction()->isEnabled());
    for (QvxtAction *a : {m_tab->editAction(), m_tab->deleteAction(), m_tab->dialAction(),
                          m_tab->stapleAction(), m_tab->noteAction(), m_tab->contactAction()})
        QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
    QSignalSpy create(m_tab, &ReminderListTab::createReminder);
    m_tab->createAction()->activate();
    QCOMPARE(create.size(), 1);
    // With no current reminder the new one starts with an empty contact.
    QVERIFY(!create.first().at(0).value<ContactObject>().isKnown());
    // Nothing current: the slots that need one do nothing.
    QSignalSpy edit(m_tab, qOverload<ReminderObject &>(&ReminderListTab::editReminder));
    m_tab->editReminder();
    m_tab->newNote();
    m_tab->createContact();
    QCOMPARE(edit.size(), 0);
}

void ReminderListTabTest::headerLayoutKept()
{
    m_tab->list()->sortByColumn(2, Qt::DescendingOrder);
    // The layout is written when the tab is destroyed, so the entry can be read only after this.
    delete m_tab;
    const QString stored = m_settings->readEntry("window", "eventlist_header");
    // The entry begins with the sort column 2 and then 1, the value of Qt::DescendingOrder.
    QVERIFY(stored.startsWith(QStringLiteral("2 1 ")));
    // The member takes the new tab, so that cleanup() deletes this one and not the old one a
    // second time.
    m_tab = new ReminderListTab(nullptr, "reminders");
    QCOMPARE(m_tab->list()->sortColumn(), 2);
}

// The user narrows the reminder text and widens the contact, quits and
// starts again: both come back, the fit sizes only the others.
void ReminderListTabTest::givenWidthsSurviveRestart()
{
    m_standin->rows = {{1, "Rueckruf wegen der Verlaengerung des Wartungsvertrags", "0301", at(60), "bert"}};
    // Both starts go through the same steps and window size, so the widths before and after can be
    // compared directly.
    const auto start = [this] {
        refresh();
        QVERIFY(showFitted(m_tab, 900, 500));
    };
    start();
    QHeaderView *header = m_tab->list()->header();
    // The expected widths are taken before the drags: column 0 loses 60 pixels and column 1 gains
    // 90, and moving the first edge must not change the second width.
    const int text = header->sectionSize(0) - 60;
    const int contact = header->sectionSize(1) + 90;
    dragSectionEdge(header, 0, -60);
    dragSectionEdge(header, 1, 90);
    settleFits();
    QCOMPARE(header->sectionSize(0), text);
    QCOMPARE(header->sectionSize(1), contact);

    // The settings manager stays, so a new tab on it stands for the next start of the program.
    delete m_tab;
    m_tab = new ReminderListTab(nullptr, "reminders");
    // The old connection ended with the old tab; without a new one the refresh would leave this
    // tab empty.
    connect(m_manager, &ReminderManager::update, m_tab, &ReminderListTab::update);
    start();
    // The former header was destroyed with its tab, so the pointer has to be fetched again.
    header = m_tab->list()->header();
    QCOMPARE(header->sectionSize(0), text);
    QCOMPARE(header->sectionSize(1), contact);
    QCOMPARE(headingsCut(header, {0, 1}), QString());
    // The columns fill the view exactly, so those the user did not touch take up what the two
    // given widths leave over.
    QCOMPARE(header->length(), m_tab->list()->viewport()->width());
}

// A long reminder text is read whole: in its column where the window has
// room for it, else as the tip of the cut text; the lines behind "..." are
// read in the tip.
void ReminderListTabTest::textsReadWhole()
{
    const QString longLine = QStringLiteral("Rueckruf wegen der Verlaengerung des Wartungsvertrags fuer die "
                                            "Telefonanlage in der Zweigstelle Wuppertal-Elberfeld");
    m_standin->rows = {{1, longLine, "0301", at(60), "bert"},
                       {2, "call back\n\nabout the offer\nbefore Friday", "0302", at(90), "anna"}};
    refresh();
    QTreeWidget *list = m_tab->list();
    // An earlier tip is hidden first, so that its text is not taken for the answer. The event goes
    // straight to the viewport with a point inside the first column; an empty string means that no
    // tip came up.
    const auto tipOf = [list](ReminderListItem *item) {
        QToolTip::hideText();
        const QPoint at = list->visualItemRect(item).topLeft() + QPoint(30, 4);
        QHelpEvent tip(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &tip);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // A cell is whole when its width reaches the width its contents ask for; a smaller one is cut.
    const auto whole = [list](ReminderListItem *item) {
        const QModelIndex cell = list->model()->index(list->indexOfTopLevelItem(item), 0);
        return list->visualRect(cell).width() >= list->sizeHintForIndex(cell).width();
    };
    ReminderListItem *single = lineOf(1);
    ReminderListItem *several = lineOf(2);
    QCOMPARE(several->text(0), QStringLiteral("call back..."));

    m_tab->resize(1600, 500);
    m_tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_tab));
    // The columns may be fitted only after the window has its new size, so the check is repeated
    // until it holds.
    QTRY_VERIFY(whole(single));
    // The tip is asked for although the cell has room, since the dots hide further lines at any
    // width. The empty line of the comment is left out of the tip.
    QCOMPARE(tipOf(several), QStringLiteral("call back\nabout the offer\nbefore Friday"));

    // At 600 pixels the long line no longer fits, so its tip has to give the full text.
    m_tab->resize(600, 500);
    QTRY_VERIFY(!whole(single));
    QTRY_COMPARE(tipOf(single), longLine);
    QCOMPARE(tipOf(several), QStringLiteral("call back\nabout the offer\nbefore Friday"));
    // A tip is a window of its own, so it is closed here and does not stay open after the test.
    QToolTip::hideText();
}

QTEST_MAIN(ReminderListTabTest)
#include "reminderlisttab_test.moc"
