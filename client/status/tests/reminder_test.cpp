// Reminders: the SOAP struct both ways, and the manager against a stand-in
// of the server's reminder methods at a fixed clock (today 10:00).
#include "client/contacts/remindermanager.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "notes_standin.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace
{
const QDate kToday(2026, 12, 12);

QString at(int dayOffset, int hour, int minute = 0)
{
    // Counts days from kToday and gives local time without a zone: at(0, 9) is 2026-12-12T09:00:00
    // and at(-1, 15) is yesterday at 15:00.
    return QDateTime(kToday.addDays(dayOffset), QTime(hour, minute)).toString(Qt::ISODate);
}
} // namespace

class ReminderTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void readingCompletesTheContact_data();
    void readingCompletesTheContact();
    void writingSendsOwnUserAndOrder();
    void dueCountAndAcknowledgement();
    void storeAndDeleteReload();
    void replyMatchesItsOwnRequest();
    void emptyOrFaultyReplies();

  private:
    bool waitForUpdate(ReminderManager &m);
    QvxtSettingsManager *m_settings = nullptr;
    NotesStandin *m_standin = nullptr;
    QDateTime m_now;
};

void ReminderTest::init()
{
    m_now = QDateTime(kToday, QTime(10, 0));
    // The lambda reads m_now at each call, so a test moves time on by assigning to it.
    GlobalObjects::setClock([this] { return m_now; });
    m_settings = new QvxtSettingsManager(false);
    GlobalObjects::settingsManager = m_settings;
    m_standin = new NotesStandin;
    m_standin->useFor(*m_settings);
}

void ReminderTest::cleanup()
{
    // The global pointer is cleared before the settings it points to are deleted.
    GlobalObjects::settingsManager = nullptr;
    delete m_settings;
    delete m_standin;
    GlobalObjects::setClock(nullptr);
}

bool ReminderTest::waitForUpdate(ReminderManager &m)
{
    // The spy listens before the request is sent, so the reply cannot be missed. The result is
    // false if no update() arrives within five seconds.
    QSignalSpy updates(&m, &ReminderManager::update);
    m.updateReminderObjectArray();
    return updates.wait(5000);
}

void ReminderTest::readingCompletesTheContact_data()
{
    // A leading # marks an internal number. The comms column is the expected count of numbers in
    // the contact: the reminder's own number if there is no stored contact, none if that is empty
    // too, or the two numbers sent with a stored contact.
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("contactId");
    QTest::addColumn<bool>("internal");
    QTest::addColumn<bool>("known");
    QTest::addColumn<int>("comms");
    QTest::addColumn<QString>("contactName");

    QTest::newRow("internal number, no contact") << "#21"
                                                 << "" << true << true << 1 << "";
    QTest::newRow("external number unknown") << "0301234"
                                             << "" << false << false << 1 << "";
    QTest::newRow("no number, no contact") << ""
                                           << "" << false << false << 0 << "";
    QTest::newRow("stored contact kept as sent") << "0301234"
                                                 << "7" << false << true << 2 << "Miller";
}

void ReminderTest::readingCompletesTheContact()
{
    QFETCH(QString, number);
    QFETCH(QString, contactId);
    QFETCH(bool, internal);
    QFETCH(bool, known);
    QFETCH(int, comms);
    QFETCH(QString, contactName);

    // The same two contact numbers are in the row each time, but they count only when a contact id
    // comes with them. For contact 7 the result is 2 and not 3, so the reminder's own number is
    // not added.
    m_standin->rows = {{5, "call back", number, at(0, 9), "bert", contactId, contactName, {"0301", "0302"}}};
    ReminderManager manager;
    QVERIFY(waitForUpdate(manager));
    const ReminderObjectArray list = manager.reminders();
    QCOMPARE(list.size(), 1);
    // Refers into the local list, which therefore has to stay in scope for the checks below.
    const ReminderObject &r = list.first();
    QCOMPARE(r.reminder_id, 5);
    QCOMPARE(r.comment, QStringLiteral("call back"));
    QCOMPARE(r.created_by, QStringLiteral("bert"));
    QCOMPARE(r.due_on, QDateTime(kToday, QTime(9, 0)));
    QCOMPARE(r.contact.isInternal(), internal);
    QCOMPARE(r.contact.isKnown(), known);
    QCOMPARE(r.contact.commCount(), comms);
    QCOMPARE(r.contact.source, QStringLiteral("devezer"));
    if (internal) {
        // Named by the extension's label (its number until the PBX names it).
        QCOMPARE(r.contact.name, GlobalObjects::extensionLabel(number, false));
        // Rules out that the comparison above passes with two empty names.
        QVERIFY(!r.contact.name.isEmpty());
    }
    if (contactId.isEmpty()) {
        // Without a stored contact the manager builds one from the number alone and gives it the
        // id -1.
        QCOMPARE(r.contact.id, QStringLiteral("-1"));
        if (comms == 1) {
            QCOMPARE(r.contact.firstComm().number, number);
            QCOMPARE(r.contact.firstComm().type, QStringLiteral("fon"));
            QCOMPARE(r.contact.firstComm().kind, QStringLiteral("business"));
        }
    } else {
        QCOMPARE(r.contact.id, contactId);
        QCOMPARE(r.contact.name, contactName);
    }
}

void ReminderTest::writingSendsOwnUserAndOrder()
{
    ReminderManager manager;
    ReminderObject r(QStringLiteral("ring"), QStringLiteral("bert"), QDateTime(kToday, QTime(14, 30)),
                     QStringLiteral("0301"));
    // A foreign name set on purpose: what is sent must carry the own user, anna, instead.
    r.created_by = QStringLiteral("someone else");
    QSignalSpy updates(&manager, &ReminderManager::update);
    manager.putReminder(r);
    QVERIFY(updates.wait(5000));
    // The store is the first request; the update() waited for above comes from the list reload
    // that follows it.
    const NoteRequest &put = m_standin->requests.first();
    QCOMPARE(put.method, QStringLiteral("contactPutReminder"));
    QCOMPARE(put.params, (QStringList{"sid", "reminder"}));
    // Comparing lists also fixes the order in which the members are written, not only their
    // presence.
    QCOMPARE(put.reminderMembers,
             (QStringList{"reminder_id", "created_by", "user", "id", "number", "due_on", "comment"}));
    // A new reminder has no id yet and is sent with -1.
    QCOMPARE(put.values.value("reminder.reminder_id"), QStringLiteral("-1"));
    QCOMPARE(put.values.value("reminder.created_by"), QStringLiteral("anna"));
    QCOMPARE(put.values.value("reminder.user"), QStringLiteral("bert"));
    QCOMPARE(put.values.value("reminder.id"), QStringLiteral("-1"));
    QCOMPARE(put.values.value("reminder.due_on"), QStringLiteral("2026-12-12T14:30:00"));
}

void ReminderTest::dueCountAndAcknowledgement()
{
    m_standin->rows = {{1, "yesterday", "0301", at(-1, 15)},
                       {2, "today", "0302", at(0, 9)},
                       {3, "tomorrow", "0303", at(1, 9)},
                       {4, "no time", "0304", ""}};
    ReminderManager manager;
    QSignalSpy due(&manager, &ReminderManager::remindersDue);
    QVERIFY(waitForUpdate(manager));
    QCOMPARE(due.size(), 1);
    // At 10:00 the entries from yesterday and from 9:00 today are due; tomorrow's and the one
    // without a time are not, which gives 2. takeFirst() removes the signal, so the next check
    // reads that of the next reload.
    QCOMPARE(due.takeFirst().at(0).toInt(), 2);
    QCOMPARE(manager.latestDue(), QDateTime(kToday, QTime(9, 0)));

    // Still counted until acknowledged.
    QVERIFY(waitForUpdate(manager));
    QCOMPARE(due.takeFirst().at(0).toInt(), 2);

    manager.acknowledgeDue();
    QVERIFY(waitForUpdate(manager));
    // The signal comes even when nothing is due, with 0, so that a listener can take back an
    // earlier count.
    QCOMPARE(due.takeFirst().at(0).toInt(), 0);

    // A reminder due before the acknowledged moment is listed, never due.
    m_standin->rows.append({5, "late entry", "0305", at(0, 8)});
    QVERIFY(waitForUpdate(manager));
    QCOMPARE(manager.reminders().size(), 5);
    QCOMPARE(due.takeFirst().at(0).toInt(), 0);

    // Tomorrow's falls due.
    m_now = QDateTime(kToday.addDays(1), QTime(9, 30));
    QVERIFY(waitForUpdate(manager));
    // At 9:30 the next day the 9:00 entry has come due. The earlier ones stay acknowledged, so the
    // count is 1 and not 4.
    QCOMPARE(due.takeFirst().at(0).toInt(), 1);
}

void ReminderTest::storeAndDeleteReload()
{
    m_standin->rows = {{1, "a", "0301", at(1, 9)}, {2, "b", "0302", at(1, 10)}};
    ReminderManager manager;
    QVERIFY(waitForUpdate(manager));
    QSignalSpy updates(&manager, &ReminderManager::update);
    manager.deleteReminder(1);
    // The kind is set as soon as the request goes out, before any reply.
    QCOMPARE(manager.requestKind(), int(ReminderManager::Delete));
    // update() comes from the reload that the reply to the deletion starts, so after this wait the
    // list no longer has entry 1.
    QVERIFY(updates.wait(5000));
    QCOMPARE(manager.reminders().size(), 1);
    QCOMPARE(manager.reminders().first().reminder_id, 2);
    const QStringList methods = [&] {
        QStringList m;
        for (const NoteRequest &r : m_standin->requests)
            m << r.method;
        return m;
    }();
    QCOMPARE(methods, (QStringList{"contactGetReminderList", "contactDeleteFromReminderList",
                                   "contactGetReminderList"}));
    QCOMPARE(m_standin->requests[1].values.value("reminder_id"), QStringLiteral("1"));
    // Every reply restarts the 30 s refresh.
    QVERIFY(manager.refreshTimer()->isActive());
    QCOMPARE(manager.refreshTimer()->interval(), 30000);
    // More than 29 of the 30 seconds left means that the timer was started again by the latest
    // reply, not left running from an earlier one.
    QVERIFY(manager.refreshTimer()->remainingTime() > 29000);
}

void ReminderTest::replyMatchesItsOwnRequest()
{
    // A timer reload sent while a store is under way: the store's reply
    // still starts a reload, the list's reply still updates the list.
    m_standin->rows = {{1, "a", "0301", at(1, 9)}};
    ReminderManager manager;
    QSignalSpy updates(&manager, &ReminderManager::update);
    // Replies are held back so that two requests are open at the same time.
    m_standin->holding = true;
    manager.putReminder(ReminderObject(QStringLiteral("new"), QStringLiteral("anna"),
                                       QDateTime(kToday, QTime(12, 0)), QStringLiteral("0309")));
    manager.updateReminderObjectArray();
    QTRY_COMPARE(m_standin->requests.size(), 2);
    // This tells only of the request sent last. The reply to the store comes in while it already
    // says List, so a reply has to be matched to its own request and not to this value.
    QCOMPARE(manager.requestKind(), int(ReminderManager::List));
    m_standin->release();
    // One list request is the reload sent by hand, the other the one started by the reply to the
    // store; each leads to an update().
    QTRY_COMPARE(m_standin->count("contactGetReminderList"), 2);
    QTRY_COMPARE(updates.size(), 2);
    QCOMPARE(manager.reminders().size(), 2);
}

void ReminderTest::emptyOrFaultyReplies()
{
    m_standin->rows = {{1, "a", "0301", at(-1, 9)}};
    ReminderManager manager;
    QVERIFY(waitForUpdate(manager));
    QCOMPARE(manager.reminders().size(), 1);

    // A fault changes nothing and says nothing.
    m_standin->failing = true;
    QSignalSpy updates(&manager, &ReminderManager::update);
    QSignalSpy due(&manager, &ReminderManager::remindersDue);
    manager.updateReminderObjectArray();
    QTRY_COMPARE(m_standin->requests.size(), 2);
    // A signal that must not come cannot be waited for, so the faulty reply gets 200 ms to be
    // handled before the counts are checked.
    QTest::qWait(200);
    QCOMPARE(updates.size(), 0);
    QCOMPARE(due.size(), 0);
    QCOMPARE(manager.reminders().size(), 1);
    manager.putReminder(ReminderObject());
    QTRY_COMPARE(m_standin->requests.size(), 3);
    QTest::qWait(200);
    QCOMPARE(m_standin->requests.size(), 3); // no reload after a failed store

    // An empty array empties the list, then update() and remindersDue(0).
    m_standin->failing = false;
    m_standin->rows.clear();
    // Both signals are recorded in one list to show their order: a listener to remindersDue()
    // finds the list already updated.
    QStringList order;
    connect(&manager, &ReminderManager::update, this, [&] { order << "update"; });
    connect(&manager, &ReminderManager::remindersDue, this,
            [&](int n) { order << QStringLiteral("due %1").arg(n); });
    QVERIFY(waitForUpdate(manager));
    QCOMPARE(manager.reminders().size(), 0);
    QCOMPARE(order, (QStringList{"update", "due 0"}));
}

QTEST_MAIN(ReminderTest)
#include "reminder_test.moc"
