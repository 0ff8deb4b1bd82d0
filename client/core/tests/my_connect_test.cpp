// The threaded connect: results arrive in the GUI thread, a superseded
// attempt is never reported, a worker outlives its owner safely.
#include "client/core/my_connect.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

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
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    quint16 port = server.serverPort();
    server.close();
    my_connect c;
    QSignalSpy err(&c, &my_connect::error);
    c.connectTo("localhost", port);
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

void MyConnectTest::deleteWhileConnecting()
{
    // A blackhole address: the connect blocks until the time-out.
    auto *c = new my_connect;
    QElapsedTimer t;
    t.start();
    c->connectTo("10.255.255.1", 9);
    QTest::qWait(50);
    delete c;
    QVERIFY(t.elapsed() < 2000);
    QTest::qWait(100);
}

QTEST_GUILESS_MAIN(MyConnectTest)
#include "my_connect_test.moc"
