// The main window's notes and reminders: the notes window's lifetime, the
// reminder dialog's results handed to the reminder manager, and the notice
// of due reminders; against a stand-in of the server's methods.
#include "client/contacts/contactsobjects.h"
#include "client/contacts/remindermanager.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtaction.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"
#include "client/jxclient/clientwidget.h"
#include "client/status/noteeditor.h"
#include "client/status/notemanager.h"
#include "client/status/reminderlisttab.h"
#include "client/status/statusobjects.h"
#include "client/status/tests/notes_standin.h"
#include "client/telephony/callmanager.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/telephonyobjects.h"

#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

namespace
{
// The odd 35 seconds are there to be dropped: createReminderStoresOnAccept() expects a due time of
// 14:07:00. Rows dated before 14:07:35 on this day count as due, later ones do not.
const QDateTime kNow(QDate(2026, 12, 12), QTime(14, 7, 35));
int dialogRuns = 0;
bool acceptDialog = true;

// Stands in for the modal dialog: the user changes the comment and answers.
bool answerDialog(ReminderObject &reminder, QWidget *)
{
    ++dialogRuns;
    // The comment is changed even when the answer is no, so the cancelled case shows that an
    // edited reminder is still not stored.
    reminder.comment += QStringLiteral(" (edited)");
    return acceptDialog;
}

// Builds a contact with two numbers, so a test can tell which one a new reminder takes.
ContactObject contact(const QString &id, bool internal = false)
{
    ContactObject c(false, QStringLiteral("devezer"));
    c.id = id;
    c.name = QStringLiteral("Miller");
    c.internal = internal ? 1 : 0;
    c.addComm(QStringLiteral("0301"), true, QStringLiteral("fon"), QStringLiteral("business"), QString(), 0,
              0);
    c.addComm(QStringLiteral("0302"), true, QStringLiteral("fon"), QStringLiteral("business"), QString(), 0,
              0);
    return c;
}
} // namespace

class NotesWiringTest : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void noteWindowLifetime();
    void createReminderStoresOnAccept_data();
    void createReminderStoresOnAccept();
    void editReminderCopiesBack();
    void dueNotice();

  private:
    QTemporaryDir m_home;
    QvxtSettingsManager *m_settings = nullptr;
    NotesStandin *m_standin = nullptr;
    ConnectionManager *m_connections = nullptr;
    CallManager *m_calls = nullptr;
    ReminderManager *m_reminders = nullptr;
    NoteManager *m_notes = nullptr;
    ClientWidget *m_window = nullptr;
};

void NotesWiringTest::initTestCase()
{
    // Runs once before the first init(), so the settings manager is created with HOME already
    // pointing at the temporary directory.
    qputenv("HOME", m_home.path().toUtf8());
}

void NotesWiringTest::init()
{
    GlobalObjects::setClock([] { return kNow; });
    m_settings = createSettingsManager();
    GlobalObjects::settingsManager = m_settings;
    m_standin = new NotesStandin;
    // Done before the first manager is constructed, on the same settings object that was just
    // published in GlobalObjects.
    m_standin->useFor(*m_settings);
    m_connections = new ConnectionManager;
    TelephonyObjects::connectionManager = m_connections;
    m_calls = new CallManager;
    TelephonyObjects::callManager = m_calls;
    m_reminders = new ReminderManager;
    ContactsObjects::reminderManager = m_reminders;
    m_notes = new NoteManager;
    StatusObjects::noteManager = m_notes;
    // Comes last, when every manager it may look up is already published in its global pointer.
    m_window = new ClientWidget;
    // The runner is static and outlives the window, so cleanup() has to reset it. Without it a
    // test would stop at a modal dialog nobody answers.
    ClientWidget::setReminderDialogRunner(answerDialog);
    dialogRuns = 0;
    acceptDialog = true;
}

void NotesWiringTest::cleanup()
{
    // The window goes first, while the managers it works with still exist. After that the order of
    // init() is reversed, and each global pointer is cleared before its object is deleted, so no
    // destructor finds a dangling one.
    delete m_window;
    ClientWidget::setReminderDialogRunner(nullptr);
    StatusObjects::noteManager = nullptr;
    delete m_notes;
    ContactsObjects::reminderManager = nullptr;
    delete m_reminders;
    TelephonyObjects::callManager = nullptr;
    delete m_calls;
    TelephonyObjects::connectionManager = nullptr;
    delete m_connections;
    GlobalObjects::settingsManager = nullptr;
    delete m_settings;
    delete m_standin;
    GlobalObjects::setClock(nullptr);
}

void NotesWiringTest::noteWindowLifetime()
{
    // A request is handled on the next event-loop turn.  No window for an
    // internal contact.
    ContactObject internal = contact("-1", true);
    m_window->openNoteEdit(internal, 0);
    // The absence of a window has no signal to wait for, so a fixed time gives the event loop its
    // turn.
    QTest::qWait(50);
    QVERIFY(!m_window->noteEditor());

    ContactObject miller = contact("7");
    // The spy is created before the request, so the reply cannot slip past it.
    QSignalSpy notes(m_notes, &NoteManager::sendNoteObject);
    m_window->openNoteEdit(miller, 0);
    QTRY_VERIFY(m_window->noteEditor());
    // A QPointer turns null when the window is deleted, which is how the deferred deletion is
    // observed below.
    QPointer<NoteEditor> first = m_window->noteEditor();
    QVERIFY(notes.wait(5000));
    QCOMPARE(first->pages().size(), 1);
    // A second request goes to the same window.
    m_window->openNoteEdit(miller, 0);
    QTest::qWait(50);
    QCOMPARE(m_window->noteEditor(), first.data());

    // Closing the window disposes of it after its close handling.
    QVERIFY(first->close());
    // The window forgets the editor at once, while the object itself lives until the event loop
    // deletes it. That is why the next check polls and this one does not.
    QVERIFY(!m_window->noteEditor());
    QTRY_VERIFY(!first);
    m_window->openNoteEdit(miller, 0);
    QTRY_VERIFY(m_window->noteEditor());
    // The new window loads its notes afresh; waiting here also keeps the reply from arriving
    // during cleanup().
    QVERIFY(notes.wait(5000));
}

void NotesWiringTest::createReminderStoresOnAccept_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("accepted") << true;
    QTest::newRow("cancelled") << false;
}

void NotesWiringTest::createReminderStoresOnAccept()
{
    QFETCH(bool, accept);
    acceptDialog = accept;
    // Drops whatever was requested while the window was set up, so that requests.first() below is
    // the put.
    m_standin->requests.clear();
    QSignalSpy updates(m_reminders, &ReminderManager::update);
    emit m_window->reminderTab()->createReminder(contact("7"));
    // Checked without waiting: the dialog runs inside the emit.
    QCOMPARE(dialogRuns, 1);
    if (!accept) {
        QTest::qWait(200);
        QCOMPARE(m_standin->count("contactPutReminder"), 0);
        return;
    }
    QVERIFY(updates.wait(5000));
    const NoteRequest &put = m_standin->requests.first();
    QCOMPARE(put.method, QStringLiteral("contactPutReminder"));
    // A reminder not yet stored carries the id -1; editReminderCopiesBack() shows an existing one
    // keeping its own.
    QCOMPARE(put.values.value("reminder.reminder_id"), QStringLiteral("-1"));
    // The contact has 0301 and 0302; the first one is taken.
    QCOMPARE(put.values.value("reminder.number"), QStringLiteral("0301"));
    QCOMPARE(put.values.value("reminder.id"), QStringLiteral("7"));
    QCOMPARE(put.values.value("reminder.user"), QStringLiteral("anna"));
    QCOMPARE(put.values.value("reminder.comment"), QStringLiteral("call (edited)"));
    // The clock says 14:07:35, and the seconds are cut off rather than rounded up to 14:08.
    QCOMPARE(put.values.value("reminder.due_on"), QStringLiteral("2026-12-12T14:07:00"));
    // The tab mirrors the stored reminder.
    QTRY_COMPARE(m_window->reminderTab()->list()->topLevelItemCount(), 1);
}

void NotesWiringTest::editReminderCopiesBack()
{
    // Due at 15:00, after the test clock, so this row is listed without being due.
    m_standin->rows = {{5, "call", "0301", "2026-12-12T15:00:00"}};
    QSignalSpy updates(m_reminders, &ReminderManager::update);
    m_reminders->updateReminderObjectArray();
    QVERIFY(updates.wait(5000));
    QTRY_COMPARE(m_window->reminderTab()->list()->topLevelItemCount(), 1);
    m_window->reminderTab()->editAction()->activate();
    QCOMPARE(dialogRuns, 1);
    // wait() needs a new emission, so the update from the first load does not satisfy it.
    QVERIFY(updates.wait(5000));
    QCOMPARE(m_standin->count("contactPutReminder"), 1);
    // Still one row with id 5: the edit replaced the reminder instead of adding a second one.
    QCOMPARE(m_standin->rows.size(), 1);
    QCOMPARE(m_standin->rows.first().reminder_id, 5);
    QCOMPARE(m_standin->rows.first().comment, QStringLiteral("call (edited)"));
}

void NotesWiringTest::dueNotice()
{
    // Both times lie before 14:07:35, so two reminders are due and the plural text is expected.
    m_standin->rows = {{1, "a", "0301", "2026-12-12T09:00:00"}, {2, "b", "0302", "2026-12-12T10:00:00"}};
    QSignalSpy due(m_reminders, &ReminderManager::remindersDue);
    m_reminders->updateReminderObjectArray();
    QVERIFY(due.wait(5000));
    QCOMPARE(m_window->oldReminderMessage(),
             QStringLiteral("<font color=#ef483f><b>more_old_reminder</b></font><br>click_to_display"));
    // Called directly with a count of 1 to get the singular text without changing the rows.
    m_window->showOldReminderMessageWindow(1);
    QCOMPARE(m_window->oldReminderMessage(),
             QStringLiteral("<font color=#ef483f><b>single_old_reminder</b></font><br>click_to_display_one"));

    // A click shows the reminder tab and acknowledges.
    m_window->markOldReminder();
    QCOMPARE(m_window->oldReminderMessage(), QString());
    QCOMPARE(m_window->tabWidget()->currentWidget(), static_cast<QWidget *>(m_window->reminderTab()));
    // The latest due time among the reported reminders is remembered: 10:00, not 09:00.
    QCOMPARE(m_reminders->acknowledgedDue(), QDateTime(QDate(2026, 12, 12), QTime(10, 0)));
    m_reminders->updateReminderObjectArray();
    QVERIFY(due.wait(5000));
    // The same rows come back, but neither is later than the acknowledged 10:00, so the signal
    // carries 0.
    QCOMPARE(due.last().at(0).toInt(), 0);
    QCOMPARE(m_window->oldReminderMessage(), QString());

    // Closing the notice acknowledges too.
    m_standin->rows.append({3, "c", "0303", "2026-12-12T11:00:00"});
    GlobalObjects::setClock([] { return kNow.addSecs(3600); });
    m_reminders->updateReminderObjectArray();
    QVERIFY(due.wait(5000));
    // Three rows are past by now, but just the one at 11:00 lies after the acknowledged 10:00.
    QCOMPARE(due.last().at(0).toInt(), 1);
    m_window->hideOldReminderMessageWindow();
    QCOMPARE(m_reminders->acknowledgedDue(), QDateTime(QDate(2026, 12, 12), QTime(11, 0)));
    QCOMPARE(m_window->oldReminderMessage(), QString());
}

QTEST_MAIN(NotesWiringTest)
#include "notes_wiring_test.moc"
