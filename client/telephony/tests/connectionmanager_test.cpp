// The connection manager against a stand-in CTI server: the commands it
// sends for call control, follow-up actions, locked numbers, the redial
// list, staple dialling and automatic redial (timers driven by hand, time
// limits on a test clock), and the session's retries and password prompt.
#include "client/core/cfgmanager.h"
#include "client/core/globalobjects.h"
#include "client/core/jxsock_cfg.h"
#include "client/core/jxsock_listener.h"
#include "client/core/qvxterrorlog.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/tests/callfixture.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace
{
qint64 g_now = 1000000;

using callfixture::contact;
using callfixture::rec;
} // namespace

class ManagerTest : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pickUpWaitsForOffHook();
    void pendingActionExpiresOnMonotonicClock();
    void hangUpRejectsOrSwitches();
    void lockedNumberRefused();
    void tooLongNumberNotDialledCut();
    void repeatList();
    void dialLockAndClientNumbers();
    void failedCallHandledOnce();
    void stapleRun();
    void stapleFailureActedOnOnce_data();
    void stapleFailureActedOnOnce();
    void automaticRedial();
    void webCommunicationSchemes();
    void durationCounter();
    void retriesAndPasswordPrompt();
    void refusedPasswordIsNotRetried();
    void passingFailureRetried_data();
    void passingFailureRetried();

  private:
    // Logs the manager's listener in to the stand-in; returns its server end.
    QTcpSocket *loginListener();
    // The raw_out lines sent since the last call, as "o1 o2".
    QStringList sent();

    QTcpServer *m_server = nullptr;
    QvxtSettingsManager *m_settings = nullptr;
    CfgManager *m_cfg = nullptr;
    ConnectionManager *m_cm = nullptr;
    QTcpSocket *m_peer = nullptr;
};

void ManagerTest::initTestCase()
{
    ConnectionManager::setMonotonicClock([] { return g_now; });
}

void ManagerTest::init()
{
    m_server = new QTcpServer(this);
    QVERIFY(m_server->listen(QHostAddress::LocalHost));
    m_settings = new QvxtSettingsManager(false);
    m_cfg = new CfgManager;
    GlobalObjects::settingsManager = m_settings;
    GlobalObjects::cfgManager = m_cfg;
    lineAccessPrefix = "0";
    m_cm = new ConnectionManager;
    m_cm->settings_changed({"preferences", "system"});
    m_peer = loginListener();
    QVERIFY(m_peer);
}

void ManagerTest::cleanup()
{
    delete m_cm;
    GlobalObjects::settingsManager = nullptr;
    GlobalObjects::cfgManager = nullptr;
    delete m_cfg;
    delete m_settings;
    delete m_server;
    m_peer = nullptr;
}

QTcpSocket *ManagerTest::loginListener()
{
    QSignalSpy ok(m_cm->listener(), &jxsock_connection::jxsock_login_ok);
    m_cm->listener()->connect_to_jxsock("127.0.0.1", m_server->serverPort(), "cti", "u", "p");
    if (!QTest::qWaitFor([&] { return m_server->hasPendingConnections(); }, 5000))
        return nullptr;
    QTcpSocket *peer = m_server->nextPendingConnection();
    (void)QTest::qWaitFor([&] { return peer->canReadLine(); }, 3000); // the login line
    peer->readLine();
    peer->write("ok id=\"jxsock\" version=\"3.3.20\" apps=\"|set|\" user=\"u\" oem=\"x\" \n");
    if (!QTest::qWaitFor([&] { return ok.count() == 1; }, 3000))
        return nullptr;
    sent(); // the update requests
    return peer;
}

QStringList ManagerTest::sent()
{
    QStringList lines;
    QTest::qWait(50);
    while (m_peer && (m_peer->canReadLine() || m_peer->waitForReadyRead(50))) {
        while (m_peer->canReadLine()) {
            ParamstrParser p;
            p.parse(QString::fromLatin1(m_peer->readLine()).trimmed());
            if (p.command() == "raw_out")
                lines << p.value("o1") + " " + p.value("o2");
        }
    }
    return lines;
}

void ManagerTest::pickUpWaitsForOffHook()
{
    // A call from outside rings at 22.
    m_cm->new_list_received({rec(1, "22", "0301234", 40, 2)});
    QVERIFY(m_cm->pickUp(40));
    QCOMPARE(sent(), QStringList({"11 2101001"}));
    QCOMPARE(m_cm->pendingActionCount(), 1);
    // A list without the own telephone off hook sends nothing.
    m_cm->new_list_received({rec(1, "22", "0301234", 40, 2)});
    QCOMPARE(sent(), QStringList());
    m_cm->new_list_received({rec(1, "22", "0301234", 40, 2), rec(2, "11", "", 0, 7, false, true)});
    QCOMPARE(sent(), QStringList({"11 2108422"}));
    QCOMPARE(m_cm->pendingActionCount(), 0);
    // Own ringing call: answer at once, no follow-up.
    m_cm->new_list_received({rec(3, "11", "0301234", 41, 2)});
    QVERIFY(m_cm->pickUp(41));
    QCOMPARE(sent(), QStringList({"11 2104001"}));
    QCOMPARE(m_cm->pendingActionCount(), 0);
}

void ManagerTest::pendingActionExpiresOnMonotonicClock()
{
    m_cm->new_list_received({rec(1, "22", "0301234", 40, 2)});
    m_cm->pickUp(40);
    sent();
    // A second action waits behind the first even when its rule holds.
    m_cm->addPendingAction(PendingAction(20, PendingAction::RetrieveParked));
    QCOMPARE(m_cm->pendingActionCount(), 2);
    QCOMPARE(sent(), QStringList());
    g_now += 10000; // the deadline is reached: dropped without effect
    m_cm->new_list_received({rec(1, "22", "0301234", 40, 2), rec(2, "11", "", 0, 7, false, true)});
    QCOMPARE(m_cm->pendingActionCount(), 1);
    m_cm->new_list_received({});
    QCOMPARE(sent(), QStringList({"11 2104400"}));
    QCOMPARE(m_cm->pendingActionCount(), 0);
}

void ManagerTest::hangUpRejectsOrSwitches()
{
    m_cm->new_list_received({rec(1, "11", "0301234", 5, 2)});
    m_cm->hangUp(5);
    QCOMPARE(sent(), QStringList({"11 2105021"}));
    m_cm->new_list_received({rec(1, "11", "0301234", 5, 4), rec(2, "11", "040", 6, 1)});
    m_cm->hangUp(5);
    QCOMPARE(sent(), QStringList({"11 210645", "11 2105016"}));
    m_cm->sendDtmf('*');
    QCOMPARE(sent(), QStringList({"11 2206004*"}));
    // Park needs flexible numbering, whatever the list holds.
    m_cm->new_list_received({rec(2, "11", "040", 6, 1)});
    QVERIFY(!m_cm->canPark());
    m_cfg->reader()->setNamedValue("fnp", "1");
    QVERIFY(m_cm->canPark());
}

void ManagerTest::lockedNumberRefused()
{
    m_settings->writeEntry("system", "locked_numbers", "1234|999");
    m_cm->settings_changed({"system"});
    QSignalSpy locked(m_cm, &ConnectionManager::number_locked);
    m_cm->dial("11", contact("A", {"1234"}), 0);
    QCOMPARE(sent(), QStringList());
    QCOMPARE(locked.count(), 1);
    QCOMPARE(locked.first().at(0).toString(), QString("1234"));
    m_cm->dial("11", contact("B", {"12345"}), 0);
    QCOMPARE(sent(), QStringList({"11 1012345"}));
}

// The server keeps 31 characters of a command's operand: a dial whose
// operand ("1", the line-access "0", the number) is longer would reach the
// PBX cut to another number.  It is not sent, and the status bar says so;
// a staple run goes on with the contact's next number.
void ManagerTest::tooLongNumberNotDialledCut()
{
    QvxtErrorLog log;
    GlobalObjects::errorLog = &log;
    const auto guard = qScopeGuard([] { GlobalObjects::errorLog = nullptr; });
    QSignalSpy said(&log, &QvxtErrorLog::newError);
    const auto number = [](int digits) {
        return QString("0301234567890123456789").repeated(10).left(digits);
    };
    // "1", the line-access "0" and 30 or 200 digits: more than 31.
    for (int digits : {30, 200}) {
        m_cm->dial("11", contact("L", {number(digits)}), 0);
        QCOMPARE(sent(), QStringList());
        QCOMPARE(said.count(), 1);
        QCOMPARE(said.takeFirst().at(0).toString(), QString("number_too_long"));
        // Nothing went out: the dial is not held up, nor kept for a redial.
        QVERIFY(!m_cm->isDialLocked());
        QVERIFY(std::none_of(m_cm->repeatList().begin(), m_cm->repeatList().end(), [&](const RepeatEntry &e) {
            return e.contact.getComm(e.ci).number == number(digits);
        }));
    }
    // 29 digits make 31: sent whole.
    m_cm->dial("11", contact("L", {number(29)}), 0);
    QCOMPARE(sent(), QStringList({"11 10" + number(29)}));
    QCOMPARE(said.count(), 0);
    ContactObject co = contact("S", {QString(40, u'4'), "040"}, 1, 0);
    m_cm->dial("11", co, -2);
    QCOMPARE(sent(), QStringList({"11 10040"}));
    QCOMPARE(said.count(), 1);
}

void ManagerTest::repeatList()
{
    QSignalSpy updates(m_cm, &ConnectionManager::repeatListUpdate);
    const ContactObject a = contact("A", {"030"});
    m_cm->addToRepeatList(a, 0);
    m_cm->addToRepeatList(a, 0);
    QCOMPARE(m_cm->repeatList().size(), 1);
    QCOMPARE(updates.count(), 1);
    m_cm->addToRepeatList(contact("B", {"040"}), 0);
    m_cm->addToRepeatList(a, 0);
    // A number dialled again moves to the top: the menu lists it once.
    auto names = [this] {
        QStringList out;
        for (const RepeatEntry &e : m_cm->repeatList())
            out << e.contact.name + u':' + e.contact.getComm(e.ci).number;
        return out;
    };
    QCOMPARE(names(), QStringList({"A:030", "B:040"}));
    QCOMPARE(updates.count(), 3);
    // The same number written otherwise, dialled as typed: one entry, the newest.
    m_cm->addToRepeatList(contact("Anna", {"030 1234"}), 0);
    m_cm->addToRepeatList(contact("", {"0301234"}), 0);
    QCOMPARE(names(), QStringList({":0301234", "A:030", "B:040"}));
    for (int i = 0; i < 7; ++i)
        m_cm->addToRepeatList(contact(QString("C%1").arg(i), {QString("05%1").arg(i)}), 0);
    QCOMPARE(m_cm->repeatList().size(), 9);
    QCOMPARE(m_cm->repeatList().first().contact.name, QString("C6"));
    QCOMPARE(m_cm->repeatList().last().contact.name, QString("A")); // B was dropped
    // Through dial: each dial command adds its entry.
    m_cm->stapleStop();
    m_cm->dial("11", contact("D", {"060"}), 0);
    QCOMPARE(m_cm->repeatList().first().contact.name, QString("D"));

    // Typed numbers: one nameless contact each, told apart by the number,
    // and each entry dials its own number again.
    QVERIFY(QMetaObject::invokeMethod(m_cm, "stop_lock_timer"));
    m_cm->dial("11", contact("", {"0301"}), 0);
    QVERIFY(QMetaObject::invokeMethod(m_cm, "stop_lock_timer"));
    m_cm->dial("11", contact("", {"0302"}), 0);
    QVERIFY(QMetaObject::invokeMethod(m_cm, "stop_lock_timer"));
    m_cm->dial("11", contact("", {"0302"}), 0);
    QCOMPARE(m_cm->repeatList().size(), 9);
    QCOMPARE(m_cm->repeatList()[0].contact.getComm(0).number, QString("0302"));
    QCOMPARE(m_cm->repeatList()[1].contact.getComm(0).number, QString("0301"));
    QCOMPARE(m_cm->repeatList()[2].contact.name, QString("D"));
    QVERIFY(QMetaObject::invokeMethod(m_cm, "stop_lock_timer"));
    sent();
    const RepeatEntry older = m_cm->repeatList()[1];
    m_cm->dial("11", older.contact, older.ci);
    const QStringList lines = sent();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith("11 ") && lines[0].endsWith("0301"), qPrintable(lines[0]));
}

void ManagerTest::dialLockAndClientNumbers()
{
    m_cm->dial("11", contact("A", {"0301234"}), 0);
    QCOMPARE(sent(), QStringList({"11 100301234"}));
    QVERIFY(m_cm->isDialLocked());
    m_cm->dial("11", contact("B", {"040"}), 0);
    QCOMPARE(sent(), QStringList());
    // The dial reached the PBX: the lock ends.
    m_cm->new_list_received({rec(1, "11", "00301234", 3, 0, true), rec(2, "11", "00301234", 3, 2, true)});
    QVERIFY(!m_cm->isDialLocked());
    QVERIFY(m_cm->isDialedByClient("00301234"));
    g_now += 29000;
    QMetaObject::invokeMethod(m_cm, "removeDialedByClientNumbers");
    QVERIFY(m_cm->isDialedByClient("00301234"));
    g_now += 1000;
    QMetaObject::invokeMethod(m_cm, "removeDialedByClientNumbers");
    QVERIFY(!m_cm->isDialedByClient("00301234"));
}

void ManagerTest::failedCallHandledOnce()
{
    QSignalSpy offers(m_cm, &ConnectionManager::autoOffer);
    m_cm->dial("11", contact("A", {"0301234"}), 0);
    sent();
    const ConnectionList failed{rec(1, "11", "00301234", 3, 3, true, false, 17)};
    m_cm->new_list_received(failed);
    m_cm->new_list_received(failed);
    m_cm->new_list_received(failed);
    QCOMPARE(offers.count(), 1);
    QCOMPARE(offers.first().at(2).toBool(), false);
    QCOMPARE(sent(), QStringList({"11 2105016"}));
    // Causes 0, 22 and 49 make no offer.
    for (int cause : {0, 22, 49})
        m_cm->new_list_received({rec(10 + cause, "11", "040", 4, 3, true, false, cause)});
    QCOMPARE(offers.count(), 1);
}

void ManagerTest::stapleRun()
{
    QSignalSpy finished(m_cm, &ConnectionManager::stapleFinished);
    QSignalSpy state(m_cm, &ConnectionManager::stapleState);
    ContactObject co = contact("S", {"030", "040"}, 1, 0);
    co.comms().append(Communication("050", "050", "fon", "fon", "business", "business", QString(), 0, 1));
    m_cm->dial("11", co, -2);
    QCOMPARE(m_cm->dialMode(), ConnectionManager::DialMode::StapleDialling);
    QCOMPARE(sent(), QStringList({"11 10030"}));
    QCOMPARE(state.count(), 1);
    // Busy: the next powerdial number follows after a pause of 1 s.
    m_cm->new_list_received({rec(1, "11", "030", 3, 3, true, false, 17)});
    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 2, 3000);
    QCOMPARE(sent(), QStringList({"11 10040"}));
    // Answered: the display ends, staple mode stays for the call's end.
    m_cm->new_list_received({rec(2, "11", "040", 4, 1, true)});
    QCOMPARE(finished.count(), 1);
    QCOMPARE(m_cm->dialMode(), ConnectionManager::DialMode::StapleDialling);
    // The call ends: the clearing goes out, then no powerdial number is left.
    m_cm->new_list_received({rec(2, "11", "040", 4, 3, true, false, 16)});
    QTRY_COMPARE_WITH_TIMEOUT(m_cm->dialIndex(), -2, 3000);
    QCOMPARE(m_cm->dialMode(), ConnectionManager::DialMode::None);
    QCOMPARE(sent(), QStringList());
    QVERIFY(finished.count() >= 2);
    QCOMPARE(state.count(), 2);
}

void ManagerTest::stapleFailureActedOnOnce_data()
{
    QTest::addColumn<bool>("rang");
    QTest::addColumn<bool>("nextButton");
    QTest::addColumn<QStringList>("commands");
    QTest::newRow("busy") << false << false << QStringList{"11 10040"};
    QTest::newRow("rang, then busy") << true << false << QStringList{"11 10040"};
    QTest::newRow("next-number button while ringing")
        << true << true << QStringList{"11 2105016", "11 10040"};
}

void ManagerTest::stapleFailureActedOnOnce()
{
    QFETCH(bool, rang);
    QFETCH(bool, nextButton);
    QFETCH(QStringList, commands);
    QSignalSpy state(m_cm, &ConnectionManager::stapleState);
    const int ringLimitMs = 2 * 4000;
    m_cm->dial("11", contact("S", {"030", "040"}, 1, 2), -2);
    QCOMPARE(sent(), QStringList({"11 10030"}));
    // No list below lets the event loop run, so the 1 s pause cannot end
    // between them.
    if (rang)
        m_cm->new_list_received({rec(1, "11", "030", 3, 2, true)});
    if (nextButton)
        m_cm->stapleNext();
    const Connection failed = rec(1, "11", "030", 3, 3, true, false, nextButton ? 16 : 17);
    m_cm->new_list_received({failed});
    // The failed call stays listed while a new call rings at the own
    // telephone: neither another hang-up nor a new pause.
    const Connection incoming = rec(2, "11", "0891111", 9, 2);
    for (int i = 0; i < 3; ++i)
        m_cm->new_list_received({failed, incoming});
    QCOMPARE(state.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(state.count(), 2, 5000);
    QCOMPARE(state.last().at(1).toInt(), 1);
    QCOMPARE(sent(), commands);
    // The first number's ring limit went with it.
    for (const QTimer *t : m_cm->findChildren<QTimer *>())
        QVERIFY(!(t->isActive() && t->interval() == ringLimitMs));
    m_cm->new_list_received({failed, incoming});
    QCOMPARE(sent(), QStringList());
}

void ManagerTest::automaticRedial()
{
    QSignalSpy state(m_cm, &ConnectionManager::autoState);
    QSignalSpy finished(m_cm, &ConnectionManager::autoFinished);
    const ContactObject co = contact("R", {"0301234"});
    m_cm->autoStart("11", co, 0, 2, 3, 5);
    QCOMPARE(m_cm->dialMode(), ConnectionManager::DialMode::AutomaticRedial);
    QMetaObject::invokeMethod(m_cm, "autoDelay");
    QMetaObject::invokeMethod(m_cm, "autoDelay");
    QList<int> seconds;
    for (const auto &args : state)
        seconds << args.at(3).toInt();
    QCOMPARE(seconds, QList<int>({3, 2, 1}));
    QCOMPARE(sent(), QStringList());
    QMetaObject::invokeMethod(m_cm, "autoDelay");
    QCOMPARE(state.last().at(3).toInt(), 0);
    QCOMPARE(sent(), QStringList({"11 100301234"}));
    // The attempt fails: one countdown step however many lists show it.
    const ConnectionList busy{rec(1, "11", "00301234", 3, 3, true, false, 17)};
    m_cm->new_list_received(busy);
    m_cm->new_list_received(busy);
    QCOMPARE(state.last().at(3).toInt(), 2);
    QCOMPARE(state.last().at(2).toInt(), 1);
    QCOMPARE(sent(), QStringList({"11 2105016"}));
    QMetaObject::invokeMethod(m_cm, "autoDelay");
    QMetaObject::invokeMethod(m_cm, "autoDelay");
    QCOMPARE(sent(), QStringList({"11 100301234"}));
    // Second attempt answered: the redial ends.
    m_cm->new_list_received({rec(2, "11", "0301234", 4, 1, true)});
    QCOMPARE(m_cm->dialMode(), ConnectionManager::DialMode::None);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toBool(), true);
    // No tries left: ends at the first step before any attempt.
    m_cm->autoStart("11", co, 0, 0, 0, 5);
    QCOMPARE(m_cm->dialMode(), ConnectionManager::DialMode::None);
    QCOMPARE(finished.count(), 2);
    QCOMPARE(sent(), QStringList());
}

void ManagerTest::webCommunicationSchemes()
{
    ContactObject co(false);
    co.name = "W";
    co.comms().append(Communication("javascript://alert(1)", "", "web", "web", "", "", "", 0, 0));
    co.comms().append(Communication("file:///etc/passwd", "", "web", "web", "", "", "", 0, 0));
    QvxtErrorLog log;
    GlobalObjects::errorLog = &log;
    m_cm->dialCommunication("11", co, 0);
    m_cm->dialCommunication("11", co, 1);
    GlobalObjects::errorLog = nullptr;
    QCOMPARE(log.entryCount(), 2);
    // Neither is dialled either.
    QCOMPARE(sent(), QStringList());
}

void ManagerTest::durationCounter()
{
    QSignalSpy duration(m_cm, &ConnectionManager::connectionDuration);
    m_cm->new_list_received({rec(1, "11", "030", 3, 1)});
    for (int i = 0; i < 61; ++i)
        QMetaObject::invokeMethod(m_cm, "addSecondToConnectionDuration");
    QCOMPARE(duration.last().at(1).toInt(), 1);
    QCOMPARE(duration.last().at(2).toInt(), 1);
    m_cm->new_list_received({rec(1, "11", "030", 3, 4)}); // held: still counting
    QMetaObject::invokeMethod(m_cm, "addSecondToConnectionDuration");
    QCOMPARE(duration.last().at(0).toBool(), true);
    m_cm->new_list_received({});
    QMetaObject::invokeMethod(m_cm, "addSecondToConnectionDuration");
    QCOMPARE(duration.last().at(0).toBool(), false);
    QCOMPARE(duration.last().at(1).toInt(), 0);
}

void ManagerTest::retriesAndPasswordPrompt()
{
    m_settings->writeEntry("server", "host", "127.0.0.1");
    m_settings->writeEntry("server", "port", QString::number(m_server->serverPort()));
    m_settings->writeEntry("server", "user", "u");
    m_settings->writeEntry("server", "ask_password", "1");
    int prompts = 0;
    std::optional<QString> answer;
    m_cm->setPasswordPrompt([&](const QString &) {
        ++prompts;
        return answer;
    });
    // Cancelled: no login with an empty password.
    m_cm->connectListener();
    QCOMPARE(prompts, 1);
    QTest::qWait(200);
    QVERIFY(!m_server->hasPendingConnections());
    // The retry asks again; the typed password goes on the login line.
    answer = QString("secret");
    QTRY_COMPARE_WITH_TIMEOUT(prompts, 2, 12000);
    QVERIFY(QTest::qWaitFor([&] { return m_server->hasPendingConnections(); }, 5000));
    QTcpSocket *peer = m_server->nextPendingConnection();
    QVERIFY(QTest::qWaitFor([&] { return peer->canReadLine(); }, 3000));
    QCOMPARE(peer->readLine(), QByteArray("ctiu:secret\n"));
    QSignalSpy states(m_cm, &ConnectionManager::loginState);
    QSignalSpy logins(m_cm, &ConnectionManager::newLogin);
    peer->write("ok id=\"jxsock\" version=\"3.3.20\" apps=\"|set|\" user=\"u\" oem=\"x\" \n");
    QTRY_COMPARE(logins.count(), 1);
    // The manager asks for the list at once.
    QVERIFY(QTest::qWaitFor([&] { return peer->canReadLine(); }, 3000));
    QCOMPARE(peer->readLine(), QByteArray("diff\n"));
    // The server goes away: one report, a retry 10 s later.
    peer->close();
    QTRY_COMPARE(states.count(), 2);
    QCOMPARE(states.at(1).at(1).toInt(), -1);
    QTRY_COMPARE_WITH_TIMEOUT(prompts, 3, 12000);
    QVERIFY(QTest::qWaitFor([&] { return m_server->hasPendingConnections(); }, 5000));
}

void ManagerTest::refusedPasswordIsNotRetried()
{
    m_settings->writeEntry("server", "host", "127.0.0.1");
    m_settings->writeEntry("server", "port", QString::number(m_server->serverPort()));
    m_settings->writeEntry("server", "user", "u");
    m_settings->writeEntry("server", "password", "wrong");
    auto retryPending = [this] {
        for (QTimer *t : m_cm->findChildren<QTimer *>())
            if (t->isActive() && t->interval() == ConnectionManager::kRetryMs)
                return true;
        return false;
    };
    const struct {
        const char *reply;
        const char *shown;
        bool retried;
    } rows[] = {
        {"err code=\"20\" info=\"authentification failed\"\n", "authentification failed", false},
        {"err code=\"11\"\n", "code 11", false},
        // Not a refusal by the server: tried again later.
        {"ok id=\"other\"\n", "no jxsock server", true},
    };
    for (const auto &row : rows) {
        QSignalSpy states(m_cm, &ConnectionManager::loginState);
        m_cm->connectListener();
        QVERIFY(QTest::qWaitFor([&] { return m_server->hasPendingConnections(); }, 5000));
        QTcpSocket *peer = m_server->nextPendingConnection();
        QVERIFY(QTest::qWaitFor([&] { return peer->canReadLine(); }, 3000));
        QCOMPARE(peer->readLine(), QByteArray("ctiu:wrong\n"));
        peer->write(row.reply);
        peer->flush();
        QTRY_COMPARE(states.count(), 1);
        QCOMPARE(states[0][0].toString(), QString::fromLatin1(row.shown));
        QCOMPARE(states[0][1].toInt(), 0);
        peer->close();
        QTest::qWait(100);
        QCOMPARE(retryPending(), row.retried);
    }
    // New server settings are a new attempt.
    m_settings->writeEntry("server", "password", "right");
    m_cm->settings_changed({QStringLiteral("server")});
    QVERIFY(QTest::qWaitFor([&] { return m_server->hasPendingConnections(); }, 5000));
    QTcpSocket *peer = m_server->nextPendingConnection();
    QVERIFY(QTest::qWaitFor([&] { return peer->canReadLine(); }, 3000));
    QCOMPARE(peer->readLine(), QByteArray("ctiu:right\n"));
}

void ManagerTest::passingFailureRetried_data()
{
    QTest::addColumn<QByteArray>("reply"); // before the server closes
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("retried");
    QTest::newRow("busy then ok") << QByteArray("err code=\"21\" info=\"server busy\"\n") << "server busy"
                                  << true;
    QTest::newRow("close before the answer then ok")
        << QByteArray() << QString(jxsock_connection::kClosedBeforeAnswer) << true;
    QTest::newRow("refused") << QByteArray("err code=\"20\" info=\"authentification failed\"\n")
                             << "authentification failed" << false;
}

// A login the server could not answer now is tried again by the retry timer
// and then succeeds; the state is shown with the retry already pending, so
// the status line can say so.  A refused password waits for the user.
void ManagerTest::passingFailureRetried()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);
    QFETCH(bool, retried);
    ConnectionManager::setRetryInterval(100);
    auto restore = qScopeGuard([] { ConnectionManager::setRetryInterval(0); });
    m_settings->writeEntry("server", "host", "127.0.0.1");
    m_settings->writeEntry("server", "port", QString::number(m_server->serverPort()));
    m_settings->writeEntry("server", "user", "u");
    m_settings->writeEntry("server", "password", "p");
    QList<bool> pendingWhenShown;
    QObject scope; // the watch ends with this test
    connect(m_cm, &ConnectionManager::loginState, &scope,
            [&] { pendingWhenShown << m_cm->isRetryPending(); });
    QSignalSpy states(m_cm, &ConnectionManager::loginState);
    QSignalSpy logins(m_cm, &ConnectionManager::newLogin);
    m_cm->connectListener();
    QVERIFY(QTest::qWaitFor([&] { return m_server->hasPendingConnections(); }, 5000));
    QTcpSocket *peer = m_server->nextPendingConnection();
    QVERIFY(QTest::qWaitFor([&] { return peer->canReadLine(); }, 3000));
    QCOMPARE(peer->readLine(), QByteArray("ctiu:p\n"));
    peer->write(reply);
    peer->flush();
    peer->close();
    QTRY_COMPARE(states.count(), 1);
    QCOMPARE(states[0][0].toString(), shown);
    QCOMPARE(states[0][1].toInt(), 0);
    QCOMPARE(pendingWhenShown.value(0), retried);
    if (!retried) {
        QTRY_VERIFY(m_cm->listener()->localAddress().isEmpty()); // the close was seen
        QVERIFY(!m_cm->isRetryPending());
        QVERIFY(!m_server->hasPendingConnections());
        return;
    }
    QVERIFY(QTest::qWaitFor([&] { return m_server->hasPendingConnections(); }, 5000));
    peer = m_server->nextPendingConnection();
    QVERIFY(QTest::qWaitFor([&] { return peer->canReadLine(); }, 3000));
    QCOMPARE(peer->readLine(), QByteArray("ctiu:p\n"));
    peer->write("ok id=\"jxsock\" version=\"3.3.20\" apps=\"|set|\" user=\"u\" oem=\"x\" \n");
    QTRY_COMPARE(logins.count(), 1);
    QCOMPARE(states.last().at(1).toInt(), 1);
    QVERIFY(!m_cm->isRetryPending());
    QVERIFY(m_cm->isLoggedIn());
}

QTEST_MAIN(ManagerTest)
#include "connectionmanager_test.moc"
