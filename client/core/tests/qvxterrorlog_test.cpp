// The error log: one emission per add, expiry after more than 10 s.
#include "client/core/qvxterrorlog.h"

#include <QSignalSpy>
#include <QTest>

// Checks that add() emits newError and keeps an entry even for a repeated message, and that
// checkExpiration() drops entries by age, with a local variable as the clock so that no real time
// has to pass.
class ErrorLogTest : public QObject
{
    Q_OBJECT
  private slots:
    void everyAddIsPassedOn();
    void expiry();
};

void ErrorLogTest::everyAddIsPassedOn()
{
    QvxtErrorLog log;
    QSignalSpy spy(&log, &QvxtErrorLog::newError);
    log.add("same", QvxtErrorLog::ErrorClass::ClientFailure);
    log.add("same", QvxtErrorLog::ErrorClass::ClientFailure);
    // The class reaches the receiver as its plain number, read back below as 7.
    log.add("other", static_cast<QvxtErrorLog::ErrorClass>(7));
    QCOMPARE(spy.count(), 3);
    QCOMPARE(log.entryCount(), 3);
    QCOMPARE(spy[2][0].toString(), QString("other"));
    QCOMPARE(spy[2][1].toInt(), 7);
}

void ErrorLogTest::expiry()
{
    QvxtErrorLog log;
    QDateTime now = QDateTime::currentDateTime();
    // The lambda holds a reference, so each assignment to now moves the log's clock.
    log.setClock([&] { return now; });
    const QDateTime start = now;
    log.add("eleven", QvxtErrorLog::ErrorClass::ServiceError);
    now = start.addSecs(1);
    log.add("ten", QvxtErrorLog::ErrorClass::ServiceError);
    now = start.addSecs(11);
    log.checkExpiration();
    QCOMPARE(log.entryCount(), 1); // 11 s old goes, 10 s old stays
    now = start.addSecs(12);
    log.checkExpiration();
    QCOMPARE(log.entryCount(), 0);
}

QTEST_GUILESS_MAIN(ErrorLogTest)
#include "qvxterrorlog_test.moc"
