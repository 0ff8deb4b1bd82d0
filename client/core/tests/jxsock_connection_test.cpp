// The control-protocol connection against an in-process server socket:
// login line, handshake checks, line framing, routed lines, large writes,
// the bound on received lines and the local-address rule.
#include "client/core/globalobjects.h"
#include "client/core/jxsock_connection.h"
#include "client/core/qvxterrorlog.h"
#include "client/core/tests/heldport.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <sys/socket.h>

namespace
{

// Records what the connection passes to its virtual hooks, so a test can check contents and order
// together. Each hook call adds one entry to events, in call order, and the other members keep
// what came with it.
class Probe : public jxsock_connection
{
  public:
    QStringList events;
    QList<QPair<QString, QString>> routed;
    QStringList lines; // toString of every plain line
    // Overwritten by each routed line, so after several of them it holds the last message.
    QString routedMessage;

  protected:
    // a and b are the two names between the bars in front of the line: for ||x|y|chat
    // message="a|b" they are x and y, and the message value is read from line.
    void handleRoutedLine(ParamstrParser &line, const QString &a, const QString &b) override
    {
        events << "routed";
        routed.append({a, b});
        routedMessage = line.value("message");
    }
    void handleLine(ParamstrParser &line) override
    {
        events << "line";
        lines << line.toString();
    }
    // The version goes into the event text, so one comparison on events checks both the parsed
    // handshake and its place in the order.
    void loggedIn(ParamstrParser &handshake) override { events << "loggedIn:" + handshake.value("version"); }
};

} // namespace

// Client and server end live in one process and one thread, so neither end moves unless the event
// loop runs. The tests therefore wait with the QTRY macros, qWait or qWaitFor; a blocking wait
// would stall the other end as well.
class ConnectionTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void acceptedHandshake();
    void incompatibleVersion_data();
    void incompatibleVersion();
    void errThenOk();
    void closeBeforeHandshake();
    void resetBeforeTheLoginLine();
    void refusalOrPassingFailure_data();
    void refusalOrPassingFailure();
    void closeAfterLogin();
    void routedAndPlainLines();
    void receivedTextEncodings_data();
    void receivedTextEncodings();
    void twoLinesInOneReadAndPartialLine();
    void longSendLine();
    void reconnectSendsQuit();
    void lineBreakInPasswordNeverSent();
    void overlongLineDropped();
    void refusedPortGivesError();
    void localAddressRule();

  private:
    // Connects probe with the prefix; returns the server end after the
    // login line has arrived (checked against the expected line).
    QTcpSocket *login(Probe &probe, const QString &prefix, const QString &user = "u",
                      const QString &pw = "p");
    QByteArray readLine(QTcpSocket *peer);

    // Lives from init to cleanup, so every test function and every data row gets a server of its
    // own.
    QTcpServer *m_server = nullptr;
};

void ConnectionTest::init()
{
    m_server = new QTcpServer(this);
    // No port is given, so the system picks a free one; the tests read it back with serverPort().
    QVERIFY(m_server->listen(QHostAddress::LocalHost));
}

void ConnectionTest::cleanup()
{
    // Accepted sockets do not go with the server, because the tests make them children of the test
    // object. A connection nobody has accepted yet does.
    delete m_server;
    m_server = nullptr;
}

// Waits up to about 2 s, in 100 rounds of 20 ms, and runs the event loop meanwhile so that the
// client can write. After a timeout it returns whatever is there, possibly nothing or a part
// without a line break, and the caller's comparison fails.
QByteArray ConnectionTest::readLine(QTcpSocket *peer)
{
    for (int i = 0; i < 100 && !peer->canReadLine(); ++i)
        QTest::qWait(20);
    return peer->readLine();
}

// Does not answer the login, so probe is connected but not logged in on return; the test writes
// the handshake itself. Returns nullptr if no connection comes within 5 s or the login line
// differs, so callers check the result before using it. Prefix "ses", user "u" and password "p"
// must give "sesu:p" and a line break.
QTcpSocket *ConnectionTest::login(Probe &probe, const QString &prefix, const QString &user, const QString &pw)
{
    probe.connect_to_jxsock("127.0.0.1", m_server->serverPort(), prefix, user, pw);
    if (!QTest::qWaitFor([&] { return m_server->hasPendingConnections(); }, 5000))
        return nullptr;
    QTcpSocket *peer = m_server->nextPendingConnection();
    // The server owns the sockets it hands out; with the new parent the peer outlives the deletion
    // of the server in cleanup.
    peer->setParent(this);
    QByteArray line = readLine(peer);
    if (line != (prefix + user + ":" + pw + "\n").toLatin1()) {
        qWarning() << "unexpected login line" << line;
        return nullptr;
    }
    return peer;
}

void ConnectionTest::acceptedHandshake()
{
    Probe probe;
    QSignalSpy state(&probe, &jxsock_connection::jxsock_login_state);
    QSignalSpy ok(&probe, &jxsock_connection::jxsock_login_ok);
    QTcpSocket *peer = login(probe, "ses");
    QVERIFY(peer);
    // The apps value puts bars around each name, so "|set||contact|" must come out as two names
    // with no empty one between them.
    peer->write("ok id=\"jxsock\" version=\"3.3.20\" apps=\"|set||contact|\" user=\"u\" oem=\"DE\" \n");
    QTRY_COMPARE(ok.count(), 1);
    QCOMPARE(state.count(), 1);
    QCOMPARE(state[0][0].toString(), QString("3.3.20"));
    // The second argument is 1 for an accepted login and 0 for a failed one; the first carries the
    // version or the reason.
    QCOMPARE(state[0][1].toInt(), 1);
    QCOMPARE(probe.events, QStringList{"loggedIn:3.3.20"});
    QVERIFY(probe.isLoggedIn());
    QCOMPARE(probe.oem(), QString("DE"));
    QCOMPARE(probe.apps(), (QStringList{"set", "contact"}));
}

// updateChecks is the number of forceUpdateCheck signals expected: an incompatible server triggers
// one for the cti prefix and none for cfg.
void ConnectionTest::incompatibleVersion_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("updateChecks");
    QTest::newRow("cti") << "cti" << 1;
    QTest::newRow("cfg") << "cfg" << 0;
}

void ConnectionTest::incompatibleVersion()
{
    QFETCH(QString, prefix);
    QFETCH(int, updateChecks);
    Probe probe;
    QSignalSpy state(&probe, &jxsock_connection::jxsock_login_state);
    QSignalSpy ok(&probe, &jxsock_connection::jxsock_login_ok);
    QSignalSpy update(&probe, &jxsock_connection::forceUpdateCheck);
    QTcpSocket *peer = login(probe, prefix);
    QVERIFY(peer);
    peer->write("ok id=\"jxsock\" version=\"4.0\"\n");
    QTRY_COMPARE(state.count(), 1);
    QCOMPARE(state[0][0].toString(), QString("server incompatible"));
    QCOMPARE(state[0][1].toInt(), 0);
    // Compared without waiting: the update signal has to be out by the time the login state has
    // been seen.
    QCOMPARE(update.count(), updateChecks);
    QCOMPARE(ok.count(), 0);
    // The mismatch is reported as state 0 and without jxsock_login_ok, yet the connection counts
    // as logged in and the loggedIn hook has run.
    QVERIFY(probe.isLoggedIn());
    QCOMPARE(probe.events, QStringList{"loggedIn:4.0"});
}

// Three answers on one connection: an error, an ok with the wrong id and a proper handshake. The
// connection must stay open after the first two, and the third must still log it in. The spy's
// counts add up, so each answer is looked up at its own index.
void ConnectionTest::errThenOk()
{
    Probe probe;
    QSignalSpy state(&probe, &jxsock_connection::jxsock_login_state);
    QTcpSocket *peer = login(probe, "ses");
    QVERIFY(peer);
    peer->write("err code=\"20\" info=\"authentication failed\"\n");
    QTRY_COMPARE(state.count(), 1);
    // The server's reason reaches the user.
    QCOMPARE(state[0][0].toString(), QString("authentication failed"));
    QCOMPARE(state[0][1].toInt(), 0);
    QVERIFY(!probe.isLoggedIn());
    QVERIFY(probe.loginRefused());
    // A wrong id is no handshake either.
    peer->write("ok id=\"other\" version=\"3.1\"\n");
    QTRY_COMPARE(state.count(), 2);
    QCOMPARE(state[1][1].toInt(), 0);
    peer->write("ok id=\"jxsock\" version=\"3.3.20\"\n");
    QTRY_COMPARE(state.count(), 3);
    QCOMPARE(state[2][1].toInt(), 1);
    QVERIFY(probe.isLoggedIn());
}

void ConnectionTest::closeBeforeHandshake()
{
    Probe probe;
    QSignalSpy closed(&probe, &jxsock_connection::jxsock_closed);
    QSignalSpy error(&probe, &jxsock_connection::jxsock_error);
    QSignalSpy state(&probe, &jxsock_connection::jxsock_login_state);
    QTcpSocket *peer = login(probe, "ses");
    QVERIFY(peer);
    peer->close();
    // A login that got no answer is a failed login worth another try, not
    // silence and not a lost session.
    QTRY_COMPARE(state.count(), 1);
    QCOMPARE(state[0][0].toString(), QString(jxsock_connection::kClosedBeforeAnswer));
    QCOMPARE(state[0][1].toInt(), 0);
    QVERIFY(!probe.loginRefused());
    // jxsock_closed announces the end of a session that was logged in, as closeAfterLogin expects;
    // here the login state signal alone tells of the failure.
    QCOMPARE(closed.count(), 0);
    QCOMPARE(error.count(), 0);
}

// The server resets the connection as soon as it is accepted (a server
// going down, a door that sheds it), before the client has written its
// login line: the write itself meets the reset.  That is a failed login
// like any other, tried again, never a connection that ends in silence.
void ConnectionTest::resetBeforeTheLoginLine()
{
    Probe probe;
    // connect_to_jxsock is called once below, so the second connection has to come from the retry
    // switched on here.
    probe.setAutoRetry(20);
    QSignalSpy state(&probe, &jxsock_connection::jxsock_login_state);
    QSignalSpy ok(&probe, &jxsock_connection::jxsock_login_ok);
    int accepted = 0;
    connect(m_server, &QTcpServer::newConnection, this, [&] {
        // One newConnection signal may stand for several waiting connections, so the queue is
        // emptied each time.
        while (QTcpSocket *peer = m_server->nextPendingConnection()) {
            peer->setParent(this);
            if (++accepted == 1) {
                // Linger switched on with a time of 0 makes the close send a reset instead of an
                // orderly end. It has to be set before abort() closes the socket.
                const linger reset{1, 0};
                ::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                peer->abort();
                continue;
            }
            // peer is captured by value because the loop variable is gone when data arrives. As
            // the context object it also ends this connection when it is deleted.
            connect(peer, &QTcpSocket::readyRead, peer, [peer] {
                if (peer->canReadLine() && peer->readLine() == "sesu:p\n")
                    peer->write("ok id=\"jxsock\" version=\"3.3.20\" \n");
            });
        }
    });
    probe.connect_to_jxsock("127.0.0.1", m_server->serverPort(), "ses", "u", "p");
    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 1, 20000);
    // One reset and one accepted login: the retry must stop after its success.
    QCOMPARE(accepted, 2);
    QCOMPARE(state.first()[0].toString(), QString(jxsock_connection::kClosedBeforeAnswer));
}

// Each row gives the server's answer, the text the user must see and whether loginRefused() must
// be set afterwards.
void ConnectionTest::refusalOrPassingFailure_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("refused");
    QTest::newRow("wrong password") << QByteArray("err code=\"20\" info=\"authentication failed\"\n")
                                    << "authentication failed" << true;
    // The one row that must not count as refused: a busy server may take the same login later,
    // whereas codes 20 and 11 would come back the same.
    QTest::newRow("busy") << QByteArray("err code=\"21\" info=\"server busy\"\n") << "server busy" << false;
    QTest::newRow("unknown service") << QByteArray("err code=\"11\" info=\"invalid client type\"\n")
                                     << "invalid client type" << true;
}

// The server answers the login with an error and closes, as it does: one
// report, and only a refusal it would repeat counts as refused.
void ConnectionTest::refusalOrPassingFailure()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);
    QFETCH(bool, refused);
    Probe probe;
    QSignalSpy closed(&probe, &jxsock_connection::jxsock_closed);
    QSignalSpy state(&probe, &jxsock_connection::jxsock_login_state);
    QTcpSocket *peer = login(probe, "cti");
    QVERIFY(peer);
    peer->write(reply);
    // The reply is pushed out before the close, so the probe meets the error line first and the
    // end of the connection after it.
    peer->flush();
    peer->close();
    // The close has been seen once the socket forgot its address.
    QTRY_VERIFY(probe.localAddress().isEmpty());
    // The close that follows the error must not add a second report.
    QCOMPARE(state.count(), 1);
    QCOMPARE(state[0][0].toString(), shown);
    QCOMPARE(state[0][1].toInt(), 0);
    QCOMPARE(probe.loginRefused(), refused);
    QCOMPARE(closed.count(), 0);
}

// The counterpart of closeBeforeHandshake: once the handshake has been accepted, the same close is
// reported by jxsock_closed and ends the logged-in state.
void ConnectionTest::closeAfterLogin()
{
    Probe probe;
    QSignalSpy closed(&probe, &jxsock_connection::jxsock_closed);
    QTcpSocket *peer = login(probe, "ses");
    QVERIFY(peer);
    peer->write("ok id=\"jxsock\" version=\"3.3.20\"\n");
    QTRY_VERIFY(probe.isLoggedIn());
    peer->close();
    QTRY_COMPARE(closed.count(), 1);
    QVERIFY(!probe.isLoggedIn());
}

void ConnectionTest::routedAndPlainLines()
{
    Probe probe;
    QTcpSocket *peer = login(probe, "cti");
    QVERIFY(peer);
    peer->write("ok id=\"jxsock\" version=\"3.3.20\"\n");
    QTRY_VERIFY(probe.isLoggedIn());
    // Both lines go out in one write. The bar inside the quoted value must not be taken for a
    // separator of names, and the line without leading bars must reach handleLine.
    peer->write("||x|y|chat message=\"a|b\" to=\"z\"\nok value=\"5\"\n");
    // Three events, because the handshake has already added loggedIn as the first.
    QTRY_COMPARE(probe.events.size(), 3);
    QCOMPARE(probe.events, (QStringList{"loggedIn:3.3.20", "routed", "line"}));
    QCOMPARE(probe.routed[0], qMakePair(QString("x"), QString("y")));
    QCOMPARE(probe.routedMessage, QString("a|b"));
    QCOMPARE(probe.lines, QStringList{"ok value=\"5\""});
}

void ConnectionTest::receivedTextEncodings_data()
{
    // Newer clients send a payload in UTF-8, older ones in Latin-1; the
    // names in front come from the server in its Latin-1.
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("message");
    // The euro sign and the Cyrillic letters do not exist in Latin-1, so only a correct UTF-8
    // decoding yields this text. The literal is split after \x9f because the following e is a hex
    // digit and would be read as part of the escape.
    const QString all =
        QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                          "e \xe2\x82\xac 5 \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
    QTest::newRow("UTF-8 payload") << QByteArray("||@bob|*|chat message=\"") + all.toUtf8() + "\"\n"
                                   << "@bob" << all;
    // The bytes fc df are not valid UTF-8, so the payload has to be read as Latin-1, where they
    // are the two letters between Gr and e.
    QTest::newRow("Latin-1 payload of an older client") << QByteArray("||@bob|*|chat message=\"Gr\xfc\xdf"
                                                                      "e\"\n")
                                                        << "@bob"
                                                        << QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                                                             "e");
    // The name holds the Latin-1 byte fc and the payload is UTF-8. One decoding for the whole line
    // would spoil one of them, so each part has to be judged by itself.
    QTest::newRow("Latin-1 name, UTF-8 payload")
        << QByteArray("||@j\xfcrgen|*|chat message=\"") + all.toUtf8() + "\"\n"
        << QString::fromUtf8("@j\xc3\xbcrgen") << all;
    // e2 82 are the first two of the three bytes of the euro sign (e2 82 ac). Without the third
    // the sequence is invalid, and the message comes out as three characters: a and one for each
    // byte.
    QTest::newRow("cut UTF-8 sequence reads as Latin-1")
        << QByteArray("||@bob|*|chat message=\"a\xe2\x82\"\n") << "@bob" << QString::fromLatin1("a\xe2\x82");
}

void ConnectionTest::receivedTextEncodings()
{
    QFETCH(QByteArray, wire);
    QFETCH(QString, from);
    QFETCH(QString, message);
    Probe probe;
    QTcpSocket *peer = login(probe, "cti");
    QVERIFY(peer);
    peer->write("ok id=\"jxsock\" version=\"3.3.20\"\n");
    QTRY_VERIFY(probe.isLoggedIn());
    peer->write(wire);
    QTRY_COMPARE(probe.routed.size(), 1);
    QCOMPARE(probe.routed[0], qMakePair(from, QString("*")));
    QCOMPARE(probe.routedMessage, message);
}

void ConnectionTest::twoLinesInOneReadAndPartialLine()
{
    Probe probe;
    QTcpSocket *peer = login(probe, "cfg");
    QVERIFY(peer);
    // One write carries the handshake, a whole line and the beginning of another, so the probe
    // must cut its input at line breaks and not at reads.
    peer->write("ok id=\"jxsock\" version=\"3.3.20\"\nok value=\"1\"\nok val");
    QTRY_COMPARE(probe.lines.size(), 1);
    // Gives a fragment delivered too early the time to show up before the count is checked again.
    QTest::qWait(200);
    QCOMPARE(probe.lines.size(), 1);
    // The unfinished "ok val" waits in the connection until its line break comes; after that
    // pendingBytes() must be back at 0.
    QVERIFY(probe.pendingBytes() > 0);
    peer->write("ue=\"2\"\n");
    QTRY_COMPARE(probe.lines.size(), 2);
    QCOMPARE(probe.lines, (QStringList{"ok value=\"1\"", "ok value=\"2\""}));
    QCOMPARE(probe.pendingBytes(), 0);
}

void ConnectionTest::longSendLine()
{
    Probe probe;
    QTcpSocket *peer = login(probe, "cfg");
    QVERIFY(peer);
    // 9999 letters and the line break make 10000 bytes in Latin-1, the size awaited below.
    QString text(9999, u'x');
    text += u'\n';
    probe.sendLine(text);
    QByteArray got;
    // The macro evaluates its expression again and again, so each try adds what has newly arrived.
    // A further evaluation after the success adds nothing, as readAll() is then empty.
    QTRY_VERIFY_WITH_TIMEOUT((got += peer->readAll()).size() >= 10000, 5000);
    QCOMPARE(got, text.toLatin1());
}

void ConnectionTest::reconnectSendsQuit()
{
    Probe probe;
    QTcpSocket *peer = login(probe, "cfg");
    QVERIFY(peer);
    peer->write("ok id=\"jxsock\" version=\"3.3.20\"\n");
    QTRY_VERIFY(probe.isLoggedIn());
    // The same probe connects again while still logged in; login checks the new login line on the
    // new server end.
    QTcpSocket *second = login(probe, "cfg");
    QVERIFY(second);
    // The old server end must be told quit before its connection is given up.
    QCOMPARE(readLine(peer), QByteArray("quit\n"));
    // The new connection has not been answered yet, and the old login must not carry over to it.
    QVERIFY(!probe.isLoggedIn());
}

// Sent as it is, the password "a\nsession" would end the login line after a and put "session" on
// the wire as a line of its own. The login helper cannot be used here, since it waits for a login
// line that must not come.
void ConnectionTest::lineBreakInPasswordNeverSent()
{
    for (const QString &pw : {QString("a\nsession"), QString("b\rc")}) {
        Probe probe;
        QSignalSpy state(&probe, &jxsock_connection::jxsock_login_state);
        probe.connect_to_jxsock("127.0.0.1", m_server->serverPort(), "ses", "admin", pw);
        QVERIFY(QTest::qWaitFor([&] { return m_server->hasPendingConnections(); }, 5000));
        QTcpSocket *peer = m_server->nextPendingConnection();
        peer->setParent(this);
        QTRY_COMPARE(state.count(), 1);
        QCOMPARE(state[0][0].toString(), QString());
        QCOMPARE(state[0][1].toInt(), 0);
        // Leaves time for a wrongly sent line to arrive; after it not even a part of the login may
        // have been received.
        QTest::qWait(100);
        QCOMPARE(peer->readAll(), QByteArray());
    }
}

void ConnectionTest::overlongLineDropped()
{
    QvxtErrorLog log;
    // The dropped line is reported through this global log, whose newError signal the spy counts.
    GlobalObjects::errorLog = &log;
    QSignalSpy errors(&log, &QvxtErrorLog::newError);
    Probe probe;
    QTcpSocket *peer = login(probe, "cfg");
    QVERIFY(peer);
    peer->write("ok id=\"jxsock\" version=\"3.3.20\"\n");
    QTRY_VERIFY(probe.isLoggedIn());
    // 40 chunks of 16 KiB make 655360 bytes without a line break. They go out in small steps so
    // that the pending bytes can be sampled while the line grows.
    QByteArray chunk(16 * 1024, 'z');
    int maxPending = 0;
    for (int i = 0; i < 40; ++i) {
        peer->write(chunk);
        peer->flush();
        QTest::qWait(5);
        maxPending = std::max(maxPending, probe.pendingBytes());
    }
    // The line break ends the dropped line; the line behind it must arrive whole, with nothing of
    // the z bytes in front.
    peer->write("\nok value=\"after\"\n");
    QTRY_COMPARE(probe.lines.size(), 1);
    QCOMPARE(probe.lines, QStringList{"ok value=\"after\""});
    QVERIFY2(maxPending <= jxsock_connection::kMaxLine, qPrintable(QString::number(maxPending)));
    // One report for the whole line, not one for each chunk beyond the bound.
    QCOMPARE(errors.count(), 1);
    // A line just under the bound still arrives whole.
    QByteArray big = "ok value=\"" + QByteArray(jxsock_connection::kMaxLine - 20, 'q') + "\"\n";
    // The text before the value has 10 bytes and the end 2, so the line has kMaxLine - 8 bytes in
    // all.
    peer->write(big);
    QTRY_COMPARE(probe.lines.size(), 2);
    // One byte less than was sent, as the line break is not part of the line.
    QCOMPARE(probe.lines[1].size(), big.size() - 1);
    // log is a local object, so the global pointer must not outlive this function.
    GlobalObjects::errorLog = nullptr;
}

void ConnectionTest::refusedPortGivesError()
{
    // Held, never listening: refused, and no other program's port.
    HeldPort closed;
    QVERIFY(closed.ok());
    Probe probe;
    QSignalSpy error(&probe, &jxsock_connection::jxsock_error);
    probe.connect_to_jxsock("127.0.0.1", closed.port(), "ses", "u", "p");
    QTRY_COMPARE(error.count(), 1);
    // 0 is the value of QAbstractSocket::ConnectionRefusedError.
    QCOMPARE(error[0][0].toInt(), 0);
}

// The cases fix this rule: a list that begins with the loopback address and also holds another
// address loses every loopback entry. Otherwise it stays as it is, so {lan, lo} and a lone {lo}
// are unchanged.
void ConnectionTest::localAddressRule()
{
    const QHostAddress lo("127.0.0.1"), lan("192.168.1.5"), other("10.0.0.1");
    QCOMPARE(filterLocalAddresses({lo, lan}), (QList<QHostAddress>{lan}));
    QCOMPARE(filterLocalAddresses({lan, lo}), (QList<QHostAddress>{lan, lo}));
    QCOMPARE(filterLocalAddresses({lo}), (QList<QHostAddress>{lo}));
    QCOMPARE(filterLocalAddresses({lo, lan, lo, other}), (QList<QHostAddress>{lan, other}));
    QCOMPARE(filterLocalAddresses({}), (QList<QHostAddress>{}));
    // The machine's own addresses are unknown to the test, so it checks their protocol and not
    // their number.
    for (const QHostAddress &a : localAddresses())
        QCOMPARE(a.protocol(), QAbstractSocket::IPv4Protocol);
}

QTEST_GUILESS_MAIN(ConnectionTest)
#include "jxsock_connection_test.moc"
