// The login session against a scripted in-process server: the request
// order, the rights and user lists, re-reading the rights, the periodic
// check and the escaping of request values.
#include "client/core/globalobjects.h"
#include "client/core/jxsock_session.h"
#include "client/core/qvxtsettingsmanager.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <utility>

namespace
{

// Answers each request line by its command word.  The log-in of each
// connection (counted from 1) is answered by handshake: the accepting
// line by default; an empty answer closes the connection unanswered.
class ScriptedServer : public QObject
{
  public:
    QTcpServer server;
    QTcpSocket *peer = nullptr;
    QList<QByteArray> received;
    QMap<QByteArray, std::function<QByteArray(const QByteArray &)>> answers;
    int connections = 0;
    std::function<QByteArray(int)> handshake = [](int) {
        return QByteArray("ok id=\"jxsock\" version=\"3.3.20\" apps=\"|set|\" \n");
    };

    ScriptedServer()
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            peer = server.nextPendingConnection();
            const int number = ++connections;
            connect(peer, &QTcpSocket::readyRead, this,
                    [this, socket = peer, number, first = true]() mutable {
                        while (socket->canReadLine()) {
                            QByteArray line = socket->readLine();
                            received << line;
                            if (std::exchange(first, false)) {
                                const QByteArray answer = handshake(number);
                                if (answer.isEmpty()) {
                                    socket->disconnectFromHost();
                                    return;
                                }
                                socket->write(answer);
                                continue;
                            }
                            QByteArray word = line.trimmed().split(' ').first();
                            if (answers.contains(word)) {
                                const QByteArray answer = answers[word](line);
                                if (answer.isEmpty()) {
                                    socket->disconnectFromHost();
                                    return;
                                }
                                socket->write(answer);
                            }
                        }
                    });
        });
    }
    QList<QByteArray> commands() const
    {
        QList<QByteArray> words;
        for (const QByteArray &l : received.mid(1))
            words << l.trimmed().split(' ').first();
        return words;
    }
};

QByteArray rightOf(const QByteArray &line, const QMap<QByteArray, QByteArray> &rights)
{
    for (auto it = rights.begin(); it != rights.end(); ++it)
        if (line.contains("right=\"" + it.key() + "\""))
            return "ok value=\"" + it.value() + "\"\n";
    return "ok value=\"\"\n";
}

} // namespace

class SessionTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void fullSequence();
    void phoneRights_data();
    void phoneRights();
    void invalidCheckStates();
    void discardedSessionIsNotChecked();
    void failedStepWaits();
    void rightsUpdateWaitsForPendingReply();
    void checkAndRightsWaitTheirTurn();
    void valuesAreEscaped();
    void unfinishedLoginIsRetried_data();
    void unfinishedLoginIsRetried();
    void refusedOrDiscardedLoginIsNotRetried();
    void onlineListFollowsTheSession();

  private:
    void standardAnswers(ScriptedServer &s, QMap<QByteArray, QByteArray> rights, QByteArray users = "b,a");
    QvxtSettingsManager *m_settings = nullptr;
};

void SessionTest::init()
{
    m_settings = new QvxtSettingsManager(false);
    GlobalObjects::settingsManager = m_settings;
    m_settings->writeEntry("server", "host", "127.0.0.1");
    m_settings->writeEntry("server", "user", "anna");
    m_settings->writeEntry("server", "password", "pw");
}

void SessionTest::cleanup()
{
    GlobalObjects::settingsManager = nullptr;
    delete m_settings;
}

void SessionTest::standardAnswers(ScriptedServer &s, QMap<QByteArray, QByteArray> rights, QByteArray users)
{
    s.answers["create"] = [](const QByteArray &) { return QByteArray("ok sid=\"S1\"\n"); };
    s.answers["set_var"] = [](const QByteArray &) { return QByteArray("ok\n"); };
    s.answers["get_users"] = [users](const QByteArray &l) {
        return l.contains("online") ? QByteArray("ok users=\"a\"\n") : "ok users=\"" + users + "\"\n";
    };
    s.answers["get_right"] = [rights](const QByteArray &l) { return rightOf(l, rights); };
    s.answers["check"] = [](const QByteArray &) { return QByteArray("ok state=\"valid\"\n"); };
    s.answers["get_profile"] = [](const QByteArray &l) {
        if (l.contains("country_code"))
            return QByteArray("ok value=\"41\"\n");
        return "ok value=\"" + l.mid(l.indexOf("def=\"") + 5).split('"').first() + "\"\n";
    };
}

void SessionTest::fullSequence()
{
    ScriptedServer s;
    standardAnswers(s, {{"phone", "21#22"}, {"admin", "1"}, {"phone_notify_restrict", "1"}});
    m_settings->writeNumEntry("server", "port", s.server.serverPort());
    jxsock_session session;
    session.setProfileDefaults({{"device:interface", ""},
                                {"contact:country_code", "49"},
                                {"contact:foreign_prefix", "00"},
                                {"contact:mobile_codes", "016,017"}});
    QSignalSpy ready(&session, &jxsock_session::sessionReady);
    QSignalSpy users(&session, &jxsock_session::newUserList);
    QSignalSpy online(&session, &jxsock_session::usersOnline);
    QCOMPARE(session.sid(), QString());
    QVERIFY(!session.isAdmin() && !session.hasChatRight() && !session.isNotifyRestricted());
    session.get_new_session();
    QTRY_COMPARE(ready.count(), 1);
    QTRY_COMPARE(session.state(), jxsock_session::State::Idle);
    QCOMPARE(s.received.first(), QByteArray("sesanna:pw\n"));
    QCOMPARE(s.commands(), (QList<QByteArray>{"create", "set_var", "set_var", "get_users", "get_right",
                                              "get_right", "get_right", "get_right", "check", "get_users",
                                              "get_profile", "get_profile", "get_profile", "get_profile"}));
    QCOMPARE(s.received[2], QByteArray("set_var sid=\"S1\" key=\"user\" value=\"anna\"\n"));
    QCOMPARE(s.received[5], QByteArray("get_right sid=\"S1\" right=\"phone\"\n"));
    QCOMPARE(session.sid(), QString("S1"));
    QCOMPARE(session.users(), (QStringList{"a", "b"}));
    QCOMPARE(session.onlineUsers(), QStringList{"a"});
    QCOMPARE(users.count(), 1);
    QCOMPARE(online.count(), 1);
    QCOMPARE(session.phoneRights(), (QStringList{"21", "22"}));
    QVERIFY(session.isAdmin());
    QVERIFY(session.hasChatRight());        // admin without the chat right
    QVERIFY(!session.isNotifyRestricted()); // restricted, but admin
    QCOMPARE(session.profileValue("contact:country_code"), QString("41"));
    QCOMPARE(session.profileValue("contact:mobile_codes"), QString("016,017"));
    QCOMPARE(session.profileValue("unknown"), QString());

    // Same users in another order: no new list, but sessionReady again.
    standardAnswers(s, {{"chat", "1"}}, "a,b");
    session.update_rights();
    QTRY_COMPARE(ready.count(), 2);
    QCOMPARE(users.count(), 1);
    QVERIFY(!session.isAdmin());
    QVERIFY(session.hasChatRight());
}

void SessionTest::phoneRights_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("list");
    QTest::newRow("all") << QByteArray("*") << QStringList{"*"};
    QTest::newRow("two") << QByteArray("11#12") << QStringList{"11", "12"};
    QTest::newRow("hash alone") << QByteArray("#") << QStringList{};
}

void SessionTest::phoneRights()
{
    QFETCH(QByteArray, value);
    QFETCH(QStringList, list);
    ScriptedServer s;
    standardAnswers(s, {{"phone", value}});
    m_settings->writeNumEntry("server", "port", s.server.serverPort());
    jxsock_session session;
    QSignalSpy got(&session, &jxsock_session::gotPhoneRightList);
    session.get_new_session();
    QTRY_COMPARE(got.count(), 1);
    QCOMPARE(got[0][0].toStringList(), list);
    QCOMPARE(session.phoneRights(), list);
}

void SessionTest::invalidCheckStates()
{
    for (const char *state : {"locked", "invalid", "nouser"}) {
        ScriptedServer s;
        standardAnswers(s, {});
        QByteArray reply = QByteArray("ok state=\"") + state + "\"\n";
        s.answers["check"] = [reply](const QByteArray &) { return reply; };
        m_settings->writeNumEntry("server", "port", s.server.serverPort());
        jxsock_session session;
        QSignalSpy invalid(&session, &jxsock_session::sessionInvalid);
        session.get_new_session();
        QTRY_COMPARE(invalid.count(), 1);
        QCOMPARE(session.state(), jxsock_session::State::Check);
        // The check is repeated by the timer; send it now.
        session.send_validate();
        QTRY_COMPARE(invalid.count(), 2);
    }
}

// Logged out (the owner's logout, say before a log-in the server refuses):
// no check goes out, and the answer to one already sent announces nothing,
// so nothing logs in again on its own.
void SessionTest::discardedSessionIsNotChecked()
{
    ScriptedServer s;
    standardAnswers(s, {});
    m_settings->writeNumEntry("server", "port", s.server.serverPort());
    jxsock_session::setCheckInterval(20);
    jxsock_session session;
    QSignalSpy invalid(&session, &jxsock_session::sessionInvalid);
    session.get_new_session();
    QTRY_VERIFY(s.commands().count("check") >= 3);
    session.discard_session();
    // Any later check would now be answered "invalid".
    s.answers["check"] = [](const QByteArray &) { return QByteArray("ok state=\"invalid\"\n"); };
    const qsizetype checks = s.commands().count("check");
    // Ten check intervals: at most the check already on its way, and no
    // announcement.
    QTest::qWait(200);
    QVERIFY(s.commands().count("check") <= checks + 1);
    QCOMPARE(invalid.count(), 0);
    const qsizetype after = s.commands().count("check");
    session.send_validate();
    QTest::qWait(50);
    QCOMPARE(s.commands().count("check"), after);
    QCOMPARE(invalid.count(), 0);
    jxsock_session::setCheckInterval(0);
    QCOMPARE(jxsock_session::checkInterval(), jxsock_session::kCheckMs);
}

void SessionTest::failedStepWaits()
{
    ScriptedServer s;
    standardAnswers(s, {});
    s.answers["set_var"] = [](const QByteArray &) {
        return QByteArray("err code=\"13\" info=\"invalid session\"\n");
    };
    m_settings->writeNumEntry("server", "port", s.server.serverPort());
    jxsock_session session;
    QSignalSpy errors(&session, &jxsock_session::report_error);
    QSignalSpy ready(&session, &jxsock_session::sessionReady);
    session.get_new_session();
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(errors[0][0].toString(), QString("error setting user"));
    QTest::qWait(200);
    QCOMPARE(s.commands(), (QList<QByteArray>{"create", "set_var"}));
    QCOMPARE(ready.count(), 0);
}

// A rights update asked for while a reply is awaited (here the first
// check's, as a "rights changed" notice can land right after a log-in) goes
// out after that reply: each reply is read as the answer to its own request.
void SessionTest::rightsUpdateWaitsForPendingReply()
{
    ScriptedServer s;
    standardAnswers(s, {{"phone", "21"}, {"chat", "1"}, {"admin", "0"}});
    m_settings->writeNumEntry("server", "port", s.server.serverPort());
    jxsock_session session;
    session.setProfileDefaults({{"device:interface", ""}});
    QSignalSpy ready(&session, &jxsock_session::sessionReady);
    QSignalSpy users(&session, &jxsock_session::newUserList);
    QSignalSpy invalid(&session, &jxsock_session::sessionInvalid);
    connect(&session, &jxsock_session::sessionReady, this, [&session, once = true]() mutable {
        if (std::exchange(once, false)) {
            QCOMPARE(session.state(), jxsock_session::State::Check);
            session.update_rights();
        }
    });
    session.get_new_session();
    QTRY_COMPARE(ready.count(), 2);
    QTRY_COMPARE(session.state(), jxsock_session::State::Idle);
    QCOMPARE(session.users(), (QStringList{"a", "b"}));
    QCOMPARE(users.count(), 1);
    QCOMPARE(session.onlineUsers(), QStringList{"a"});
    QCOMPARE(session.phoneRights(), QStringList{"21"});
    QVERIFY(session.hasChatRight());
    QVERIFY(!session.isAdmin());
    QCOMPARE(invalid.count(), 0);
    QCOMPARE(
        s.commands(),
        (QList<QByteArray>{"create", "set_var", "set_var", "get_users", "get_right", "get_right", "get_right",
                           "get_right", "check", "get_users", "get_profile", "get_users", "get_right",
                           "get_right", "get_right", "get_right", "check", "get_users", "get_profile"}));
}

// A check that falls due while a reply is awaited goes out after it, and a
// rights update asked for before the log-in has been answered is no request
// at all (the log-in reads the rights anyway): each reply is read as the
// answer to its own request, and the session stays valid.
void SessionTest::checkAndRightsWaitTheirTurn()
{
    ScriptedServer s;
    standardAnswers(s, {{"phone", "21"}, {"chat", "1"}, {"admin", "0"}});
    m_settings->writeNumEntry("server", "port", s.server.serverPort());
    jxsock_session session;
    session.setProfileDefaults({{"device:interface", ""}});
    QSignalSpy ready(&session, &jxsock_session::sessionReady);
    QSignalSpy invalid(&session, &jxsock_session::sessionInvalid);
    s.handshake = [&session](int) {
        session.update_rights(); // the login line is out, its answer not in
        return QByteArray("ok id=\"jxsock\" version=\"3.3.20\" apps=\"|set|\" \n");
    };
    connect(&session, &jxsock_session::sessionReady, this, [&session] {
        QCOMPARE(session.state(), jxsock_session::State::Check);
        session.send_validate();
    });
    session.update_rights(); // nothing connected yet
    session.get_new_session();
    QTRY_COMPARE(ready.count(), 1);
    QTRY_COMPARE(s.commands().size(), 14);
    QTRY_COMPARE(session.state(), jxsock_session::State::Idle);
    QCOMPARE(s.commands(), (QList<QByteArray>{"create", "set_var", "set_var", "get_users", "get_right",
                                              "get_right", "get_right", "get_right", "check", "get_users",
                                              "get_profile", "check", "get_users", "get_profile"}));
    QCOMPARE(invalid.count(), 0);
    QCOMPARE(session.onlineUsers(), QStringList{"a"});
    QCOMPARE(session.phoneRights(), QStringList{"21"});
}

void SessionTest::valuesAreEscaped()
{
    ScriptedServer s;
    standardAnswers(s, {});
    m_settings->writeNumEntry("server", "port", s.server.serverPort());
    m_settings->writeEntry("server", "password", "p\"w\\x");
    jxsock_session session;
    QSignalSpy ready(&session, &jxsock_session::sessionReady);
    session.get_new_session();
    QTRY_COMPARE(ready.count(), 1);
    // The login line carries the password as it is; the request escapes it.
    QCOMPARE(s.received[0], QByteArray("sesanna:p\"w\\x\n"));
    QCOMPARE(s.received[3], QByteArray("set_var sid=\"S1\" key=\"password\" value=\"p\\\"w\\\\x\"\n"));
}

// A log-in answered busy, closed before its answer or closed in the middle
// of the request sequence is made again until the session is whole; each
// failure is announced with its kind.
void SessionTest::unfinishedLoginIsRetried_data()
{
    QTest::addColumn<QByteArray>("handshake");
    QTest::addColumn<QByteArray>("createAnswer");
    QTest::addColumn<int>("failure");
    const QByteArray accept("ok id=\"jxsock\" version=\"3.3.20\" \n");
    QTest::newRow("busy") << QByteArray("err code=\"21\" info=\"server busy\"\n") << QByteArray()
                          << int(jxsock_connection::Failure::Busy);
    QTest::newRow("closed before the answer")
        << QByteArray() << QByteArray() << int(jxsock_connection::Failure::ClosedBeforeAnswer);
    QTest::newRow("closed on create")
        << accept << QByteArray("close") << int(jxsock_connection::Failure::Lost);
}

void SessionTest::unfinishedLoginIsRetried()
{
    QFETCH(QByteArray, handshake);
    QFETCH(QByteArray, createAnswer);
    QFETCH(int, failure);
    ScriptedServer s;
    standardAnswers(s, {{"chat", "1"}});
    // The first two connections fail, the third is served in full.
    s.handshake = [handshake, ok = s.handshake](int n) { return n <= 2 ? handshake : ok(n); };
    if (createAnswer == "close")
        s.answers["create"] = [&s](const QByteArray &) {
            return s.connections <= 2 ? QByteArray() : QByteArray("ok sid=\"S1\"\n");
        };
    m_settings->writeNumEntry("server", "port", s.server.serverPort());
    jxsock_session session;
    session.setAutoRetry(30);
    QSignalSpy ready(&session, &jxsock_session::sessionReady);
    QSignalSpy retrying(&session, &jxsock_connection::retrying);
    session.get_new_session();
    QTRY_COMPARE(ready.count(), 1);
    QCOMPARE(s.connections, 3);
    QCOMPARE(retrying.count(), 2);
    for (const QList<QVariant> &args : std::as_const(retrying))
        QCOMPARE(int(args[0].value<jxsock_connection::Failure>()), failure);
    QCOMPARE(session.sid(), QString("S1"));
    QVERIFY(session.hasChatRight());
    QVERIFY(!session.isRetryPending());
    QCOMPARE(session.lastFailure(), jxsock_connection::Failure::None);
}

// A refused password is not tried again (that only counts failures against
// the address), and a log-out ends a pending retry.
void SessionTest::refusedOrDiscardedLoginIsNotRetried()
{
    ScriptedServer s;
    standardAnswers(s, {});
    s.handshake = [](int) { return QByteArray("err code=\"1\" info=\"authentication failed\"\n"); };
    m_settings->writeNumEntry("server", "port", s.server.serverPort());
    jxsock_session session;
    session.setAutoRetry(30);
    QSignalSpy state(&session, &jxsock_connection::jxsock_login_state);
    QSignalSpy retrying(&session, &jxsock_connection::retrying);
    session.get_new_session();
    QTRY_COMPARE(state.count(), 1);
    QCOMPARE(session.lastFailure(), jxsock_connection::Failure::Refused);
    QVERIFY(!session.isRetryPending());
    QCOMPARE(retrying.count(), 0);

    s.handshake = [](int) { return QByteArray("err code=\"21\" info=\"server busy\"\n"); };
    session.setAutoRetry(60000);
    session.get_new_session();
    QTRY_COMPARE(retrying.count(), 1);
    QVERIFY(session.isRetryPending());
    session.discard_session();
    QVERIFY(!session.isRetryPending());
    QCOMPARE(s.connections, 2);
}

// Who is online: the server's answer at the log-in; a user heard from is
// online at once (once); with the connection lost nobody is known to be,
// until the next log-in's answer.
void SessionTest::onlineListFollowsTheSession()
{
    ScriptedServer s;
    standardAnswers(s, {{"chat", "1"}});
    m_settings->writeNumEntry("server", "port", s.server.serverPort());
    jxsock_session::setCheckInterval(600000);
    const auto restore = qScopeGuard([] { jxsock_session::setCheckInterval(jxsock_session::kCheckMs); });
    jxsock_session session;
    session.setAutoRetry(30);
    QSignalSpy online(&session, &jxsock_session::usersOnline);
    const auto lists = [&online] {
        QList<QStringList> seen;
        for (const QList<QVariant> &args : std::as_const(online))
            seen << args[0].toStringList();
        return seen;
    };
    session.get_new_session();
    QTRY_COMPARE(online.count(), 1);
    session.userSeen("b");
    session.userSeen("b");
    QCOMPARE(session.onlineUsers(), (QStringList{"a", "b"}));
    s.peer->abort();
    QTRY_COMPARE(online.count(), 3);
    QCOMPARE(session.onlineUsers(), QStringList());
    QTRY_COMPARE(online.count(), 4);
    QCOMPARE(lists(), (QList<QStringList>{{"a"}, {"a", "b"}, {}, {"a"}}));
}

QTEST_GUILESS_MAIN(SessionTest)
#include "jxsock_session_test.moc"
