// The client's debug category: silent unless switched on, and the
// environment's rules rank above the switch.
#include "client/core/clientlog.h"

#include <QCoreApplication>
#include <QTest>

class ClientLogTest : public QObject
{
    Q_OBJECT
  private slots:
    void offUntilSwitchedOn();
};

void ClientLogTest::offUntilSwitchedOn()
{
    QVERIFY(!lcClient().isDebugEnabled());
    QVERIFY(lcClient().isInfoEnabled());
    QVERIFY(lcClient().isWarningEnabled());
    enableClientDebugOutput();
    QVERIFY(lcClient().isDebugEnabled());
    QTest::ignoreMessage(QtDebugMsg, "switched on");
    qCDebug(lcClient) << "switched on";
}

int main(int argc, char **argv)
{
    // The rules the test environment sets for the other client tests are
    // read when the application starts: this test wants the defaults.
    qunsetenv("QT_LOGGING_RULES");
    QCoreApplication app(argc, argv);
    ClientLogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "clientlog_test.moc"
