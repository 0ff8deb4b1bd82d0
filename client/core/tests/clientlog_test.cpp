// The client's debug category: silent unless switched on, its lines printed
// without the category's name, other categories' messages untouched.
#include "client/core/clientlog.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTest>

namespace
{

Q_LOGGING_CATEGORY(lcOther, "jx.other")

// What reached the handler behind the client's: category and text.
QStringList g_seen;
void record(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    g_seen << QStringLiteral("%1|%2").arg(QString::fromLatin1(context.category), message);
}

} // namespace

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

    const QtMessageHandler previous = qInstallMessageHandler(record);
    enableClientDebugOutput();
    qCDebug(lcClient) << "switched on";
    qCWarning(lcOther) << "another category";
    qInstallMessageHandler(previous);

    QVERIFY(lcClient().isDebugEnabled());
    QCOMPARE(g_seen, QStringList({"default|switched on", "jx.other|another category"}));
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
