// The threaded connect: results arrive in the GUI thread, a superseded
// attempt is never reported, a worker outlives its owner safely.
#include "client/core/my_connect.h"
#include "client/core/tests/heldport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class MyConnectTest : public QObject
{
    Q_OBJECT
  private slots:
    void connectsToDottedAddress();
    void unresolvableHost();
    void refusedPort();
    void secondAttemptWins();
    void deleteWhileConnecting();
    void connectTimesOut();
};

void MyConnectTest::connectsToDottedAddress()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    my_connect c;
    QSignalSpy ok(&c, &my_connect::connected);
    QSignalSpy err(&c, &my_connect::error);
    c.connectTo("127.0.0.1", server.serverPort());
    QTRY_COMPARE(ok.count(), 1);
    QCOMPARE(err.count(), 0);
    // The descriptor is blocking and usable as a socket.
    int fd = ok[0][0].toInt();
    QTcpSocket socket;
    QVERIFY(socket.setSocketDescriptor(fd));
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket *peer = server.nextPendingConnection();
    socket.write("hi\n");
    socket.flush();
    QByteArray got;
    QTRY_COMPARE((got += peer->readAll()), QByteArray("hi\n"));
}

void MyConnectTest::unresolvableHost()
{
    my_connect c;
    QSignalSpy err(&c, &my_connect::error);
    c.connectTo("no-such-host.invalid", 80);
    QTRY_COMPARE_WITH_TIMEOUT(err.count(), 1, 20000);
    QCOMPARE(err[0][0].toInt(), 1);
    c.connectTo("", 80);
    QTRY_COMPARE(err.count(), 2);
    QCOMPARE(err[1][0].toInt(), 1);
}

void MyConnectTest::refusedPort()
{
    // Held, never listening: refused, and no other program's port.
    HeldPort closed;
    QVERIFY(closed.ok());
    my_connect c;
    QSignalSpy err(&c, &my_connect::error);
    c.connectTo("localhost", closed.port());
    QTRY_COMPARE(err.count(), 1);
    QCOMPARE(err[0][0].toInt(), 0);
}

void MyConnectTest::secondAttemptWins()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    my_connect c;
    QSignalSpy ok(&c, &my_connect::connected);
    QSignalSpy err(&c, &my_connect::error);
    c.connectTo("no-such-host.invalid", 80);
    c.connectTo("127.0.0.1", server.serverPort());
    QTRY_COMPARE(ok.count(), 1);
    QTest::qWait(500);
    QCOMPARE(ok.count(), 1);
    QCOMPARE(err.count(), 0);
    ::close(ok[0][0].toInt());
}

namespace
{

// A listener whose accept queue is full: further connects hang (their
// SYNs are dropped) until the connecting side gives up.
struct FullListener {
    int listener = -1;
    QList<int> queued;
    quint16 port = 0;

    FullListener()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(listener, 0);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        for (int i = 0; i < 3; ++i) {
            int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a);
            queued << c;
        }
        QTest::qWait(200);
    }
    ~FullListener()
    {
        for (int c : queued)
            ::close(c);
        ::close(listener);
    }
};

} // namespace

void MyConnectTest::deleteWhileConnecting()
{
    FullListener full;
    auto *c = new my_connect;
    QSignalSpy ok(c, &my_connect::connected);
    QSignalSpy err(c, &my_connect::error);
    QElapsedTimer t;
    t.start();
    c->connectTo("127.0.0.1", full.port);
    QTest::qWait(300);
    QCOMPARE(ok.count() + err.count(), 0); // still blocked in connect()
    delete c;
    // Not held up by the blocked connect (its time-out); a loaded machine's
    // slowness is no part of it.
    QVERIFY(t.elapsed() < my_connect_thread::kConnectTimeoutMs / 2);
}

void MyConnectTest::connectTimesOut()
{
    FullListener full;
    my_connect c;
    QSignalSpy err(&c, &my_connect::error);
    QElapsedTimer t;
    t.start();
    c.connectTo("127.0.0.1", full.port);
    QTRY_COMPARE_WITH_TIMEOUT(err.count(), 1, my_connect_thread::kConnectTimeoutMs + 5000);
    QCOMPARE(err[0][0].toInt(), 0);
    QVERIFY(t.elapsed() >= my_connect_thread::kConnectTimeoutMs - 100);
}

QTEST_GUILESS_MAIN(MyConnectTest)
#include "my_connect_test.moc"
