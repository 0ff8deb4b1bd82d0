// The call-event listener against a stand-in CTI server that writes the
// server's list lines: dumps, difference batches, flush, ping replies, dial
// requests and routed lines; the commands it sends; the ping after silence.
#include "client/core/globalobjects.h"
#include "client/core/jxsock_listener.h"
#include "client/core/qvxterrorlog.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// Lets a QVariant hold the list, so that the spies can store the signal's argument and
// value<ConnectionList>() can take it out again.
Q_DECLARE_METATYPE(ConnectionList)

namespace
{
// Builds one list line as the server writes it. Each arg() call fills the lowest placeholder left,
// so internal (%6) has to come before state (%7), although the parameters have them the other way
// round. entry("list_entry", 5, "11", "0301234", 9, 2) gives guid 5, call_id 9 and state 2.
QByteArray entry(const char *word, int guid, const char *user, const char *peer, int callId, int state,
                 int internal = 0, int outgoing = 0)
{
    return QString("%1 guid=\"%2\" prefix=\"0\" user=\"%3\" peer=\"%4\" call_id=\"%5\" internal=\"%6\" "
                   "state=\"%7\" "
                   "cause=\"0\" outgoing=\"%8\" msn=\"555\" cbc=\"0\" \n")
        .arg(word)
        .arg(guid)
        .arg(user, peer)
        .arg(callId)
        .arg(internal)
        .arg(state)
        .arg(outgoing)
        .toLatin1();
}
} // namespace

// The tests play the server by hand: login returns the server's end of the connection, lines are
// written to it, and the listener's signals or the commands it sends back are checked.
class ListenerTest : public QObject
{
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void loginAsksForUpdates();
    void dumpAndDifferences();
    void flushPingDialAndRouted();
    void commandsEscapedAndLineBreaksRefused();
    void listBounded();
    void pingAfterSilence();

  private:
    QTcpSocket *login(jxsock_listener &l);
    QByteArray readLine(QTcpSocket *peer);
    QTcpServer *m_server = nullptr;
    QvxtErrorLog *m_log = nullptr;
};

void ListenerTest::init()
{
    qRegisterMetaType<ConnectionList>();
    m_server = new QTcpServer(this);
    QVERIFY(m_server->listen(QHostAddress::LocalHost));
    m_log = new QvxtErrorLog;
    // Set before a test creates its listener; listBounded later reads from this log what the
    // listener reported.
    GlobalObjects::errorLog = m_log;
}

void ListenerTest::cleanup()
{
    // The global pointer is cleared before the log is deleted, so nobody can reach a deleted log
    // through it.
    GlobalObjects::errorLog = nullptr;
    delete m_log;
    delete m_server;
}

QByteArray ListenerTest::readLine(QTcpSocket *peer)
{
    // A line that does not come in time reads as empty and fails the caller.
    (void)QTest::qWaitFor([&] { return peer->canReadLine(); }, 3000);
    return peer->readLine();
}

// Carries the login through to the end: it returns the server's side once jxsock_login_ok has been
// emitted, and nullptr if a step fails or takes too long. The spy is made before connecting, so
// the signal cannot be missed.
QTcpSocket *ListenerTest::login(jxsock_listener &l)
{
    QSignalSpy ok(&l, &jxsock_connection::jxsock_login_ok);
    l.connect_to_jxsock("127.0.0.1", m_server->serverPort(), "cti", "u", "p");
    if (!QTest::qWaitFor([&] { return m_server->hasPendingConnections(); }, 5000))
        return nullptr;
    QTcpSocket *peer = m_server->nextPendingConnection();
    peer->setParent(this);
    if (readLine(peer) != "ctiu:p\n")
        return nullptr;
    peer->write("ok id=\"jxsock\" version=\"3.3.20\" apps=\"|set|\" user=\"u\" oem=\"x\" \n");
    if (!QTest::qWaitFor([&] { return ok.count() == 1; }, 3000))
        return nullptr;
    return peer;
}

void ListenerTest::loginAsksForUpdates()
{
    jxsock_listener l;
    QTcpSocket *peer = login(l);
    QVERIFY(peer);
    // The lines below are what the login and this call send together, and their order is part of
    // the check.
    l.force_update();
    QCOMPARE(readLine(peer), QByteArray("diff\n"));
    QCOMPARE(readLine(peer), QByteArray("dump\n"));
    QCOMPARE(readLine(peer), QByteArray("dis_comp\n"));
    QCOMPARE(readLine(peer), QByteArray("ping\n"));
}

void ListenerTest::dumpAndDifferences()
{
    jxsock_listener l;
    QSignalSpy lists(&l, &jxsock_listener::send_new_connect_list);
    QTcpSocket *peer = login(l);
    QVERIFY(peer);
    peer->write("ok \n");
    peer->write("list_begin \n");
    peer->write(entry("list_entry", 5, "11", "0301234", 9, 2));
    peer->write(entry("list_entry", 3, "12", "11", 11, 2, 1, 1));
    // The entries have to be collected silently; a list sent before list_end would show up in this
    // time.
    QTest::qWait(100);
    QCOMPARE(lists.count(), 0);
    peer->write("list_end \n");
    QTRY_COMPARE(lists.count(), 1);
    // takeFirst also empties the spy, so the next batch is counted from 0 again.
    ConnectionList got = lists.takeFirst().at(0).value<ConnectionList>();
    QCOMPARE(got.size(), 2);
    // The list keeps the order of arrival, 5 before 3, and is not sorted by guid.
    QCOMPARE(got.at(0).guid(), 5ul);
    QCOMPARE(got.at(0).peer(), QString("0301234"));
    QCOMPARE(got.at(0).state(), 2);
    QCOMPARE(got.at(0).msn(), QString("555"));
    QCOMPARE(got.at(1).guid(), 3ul);
    QCOMPARE(got.at(1).peer(), QString("#11")); // internal party
    QVERIFY(got.at(1).internal());
    QVERIFY(got.at(1).outgoing());
    QCOMPARE(got.at(1).callId(), 11);

    // A batch: a known guid changes in place, an unknown one is appended,
    // a delete removes; nothing is emitted before modify_end.
    peer->write(entry("list_modify", 5, "11", "0301234", 9, 1));
    peer->write(entry("list_modify", 8, "13", "040", 4, 0));
    // guid 3 is in the list and goes; 77 is unknown and must be ignored without upsetting the
    // batch.
    peer->write("list_delete guid=\"3\" \nlist_delete guid=\"77\" \n");
    QTest::qWait(100);
    QCOMPARE(lists.count(), 0);
    peer->write("modify_end \n");
    QTRY_COMPARE(lists.count(), 1);
    got = lists.takeFirst().at(0).value<ConnectionList>();
    // Two entries again: 5 and 3 from the dump, plus the new 8, less the deleted 3.
    QCOMPARE(got.size(), 2);
    QCOMPARE(got.at(0).guid(), 5ul);
    QCOMPARE(got.at(0).state(), 1);
    QCOMPARE(got.at(1).guid(), 8ul);
    QCOMPARE(got.at(1).user(), QString("13"));

    // Numbers that are no numbers, or out of range, read as 0.
    peer->write("list_modify guid=\"8\" user=\"13\" state=\"x\" call_id=\"99999999999999\" \nmodify_end \n");
    QTRY_COMPARE(lists.count(), 1);
    got = lists.takeFirst().at(0).value<ConnectionList>();
    QCOMPARE(got.at(1).state(), 0);
    // 99999999999999 does not fit an int. The record had call_id 4 before, so the 0 really comes
    // from this line.
    QCOMPARE(got.at(1).callId(), 0);
    // The line names no peer, and the earlier 040 is gone: a modify replaces the whole record and
    // does not merge into it.
    QCOMPARE(got.at(1).peer(), QString());
}

void ListenerTest::flushPingDialAndRouted()
{
    jxsock_listener l;
    QSignalSpy lists(&l, &jxsock_listener::send_new_connect_list);
    QSignalSpy cti(&l, &jxsock_listener::cti_enable_status);
    QStringList dispatched;
    // Joins command, number and the two names with bars, so a missing part shows as an empty
    // place. A dial line has no names and gives "dial|0301234||".
    connect(&l, &jxsock_listener::dispatch, this,
            [&](ParamstrParser &p, const QString &from, const QString &to) {
                dispatched << p.command() + "|" + p.value("num") + "|" + from + "|" + to;
            });
    QTcpSocket *peer = login(l);
    QVERIFY(peer);
    peer->write("list_begin \n");
    peer->write(entry("list_entry", 1, "11", "030", 1, 1));
    peer->write("list_end \nflush \n");
    // One list comes from list_end and one from flush, which empties the list and announces it at
    // once, with no end line.
    QTRY_COMPARE(lists.count(), 2);
    QCOMPARE(lists.at(1).at(0).value<ConnectionList>().size(), 0);
    peer->write("ping_ok cti=\"1\" \nping_ok cti=\"0\" \nping_ok cti=\"yes\" \n");
    QTRY_COMPARE(cti.count(), 3);
    QCOMPARE(cti.at(0).at(0).toBool(), true);
    QCOMPARE(cti.at(1).at(0).toBool(), false);
    // Just "1" switches the status on; a word such as "yes" reads as off.
    QCOMPARE(cti.at(2).at(0).toBool(), false);
    peer->write("dial num=\"0301234\" \n||alice|bob|callinglog \n");
    QTRY_COMPARE(dispatched.size(), 2);
    QCOMPARE(dispatched.at(0), QString("dial|0301234||"));
    QCOMPARE(dispatched.at(1), QString("callinglog||alice|bob"));
}

void ListenerTest::commandsEscapedAndLineBreaksRefused()
{
    jxsock_listener l;
    QTcpSocket *peer = login(l);
    QVERIFY(peer);
    QVERIFY(l.sendCommand("raw_out", "11", "10301234"));
    QCOMPARE(readLine(peer), QByteArray("raw_out o1=\"11\" o2=\"10301234\"\n"));
    // A quote cannot end the value and add an attribute of its own.
    QVERIFY(l.sendCommand("raw_out", "11\" o2=\"9", "1\\"));
    QCOMPARE(readLine(peer), QByteArray("raw_out o1=\"11\\\" o2=\\\"9\" o2=\"1\\\\\"\n"));
    // A line break would start a second request: nothing is sent.
    QVERIFY(!l.sendCommand("raw_out", "11", "1\nraw_out o1=\"12\""));
    // A carriage return is refused like a line feed, and in the first value as well as in the
    // second.
    QVERIFY(!l.sendCommand("raw_out", "11\r", "1"));
    QVERIFY(l.sendCommand("raw_out", "11", "2105016"));
    // This is the next line to arrive, which shows that the two refused commands left nothing on
    // the wire.
    QCOMPARE(readLine(peer), QByteArray("raw_out o1=\"11\" o2=\"2105016\"\n"));
}

void ListenerTest::listBounded()
{
    jxsock_listener l;
    QSignalSpy lists(&l, &jxsock_listener::send_new_connect_list);
    QTcpSocket *peer = login(l);
    QVERIFY(peer);
    QByteArray data = "list_begin \n";
    // Five entries more than the list may hold; the modify below with an unknown guid would add a
    // sixth.
    for (int i = 1; i <= jxsock_listener::kMaxConnections + 5; ++i)
        data += entry("list_entry", i, "11", "030", i, 1);
    data += entry("list_modify", 999999, "11", "030", 1, 1);
    data += "list_end \n";
    peer->write(data);
    QTRY_COMPARE_WITH_TIMEOUT(lists.count(), 1, 10000);
    // The surplus is left out and the list still goes out, cut to the limit.
    QCOMPARE(lists.first().at(0).value<ConnectionList>().size(), jxsock_listener::kMaxConnections);
    QVERIFY(m_log->entryCount() > 0);
    // Known records still change when the list is full.
    peer->write(entry("list_modify", 1, "11", "030", 1, 4) + "modify_end \n");
    QTRY_COMPARE_WITH_TIMEOUT(lists.count(), 2, 5000);
    // guid 1 came first and has kept its place; its state went from 1 to 4.
    QCOMPARE(lists.at(1).at(0).value<ConnectionList>().first().state(), 4);
}

void ListenerTest::pingAfterSilence()
{
    jxsock_listener l;
    QTcpSocket *peer = login(l);
    QVERIFY(peer);
    peer->write("ok \n"); // a plain line starts the 10 s silence timer
    QTest::qWait(200);
    // With the 200 ms before it this makes 9.2 s, still short of the 10 s, so no ping may have
    // come yet.
    QTest::qWait(9000);
    QVERIFY(!peer->canReadLine());
    // readLine waits up to 3 s more, which leaves the timer until about 12 s to fire.
    QCOMPARE(readLine(peer), QByteArray("ping\n"));
    // Closed: the expiry sends nothing (and does not crash).
    peer->close();
    QTRY_VERIFY(!l.isLoggedIn());
    // Called directly in place of the timer's expiry, so the test need not wait another 10 s.
    l.ping();
}

QTEST_GUILESS_MAIN(ListenerTest)
#include "jxsock_listener_test.moc"
