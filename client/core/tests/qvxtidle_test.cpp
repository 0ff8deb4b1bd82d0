// Idle detection: input restarts the countdown, the timeout comes once,
// timeout 0 and suspension start nothing, and mouse tracking is switched on
// for the application's widgets and off again.
#include "client/core/qvxtidle.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

class IdleTest : public QObject
{
    Q_OBJECT
  private slots:
    void inputRestartsAndTimeoutComesOnce();
    void zeroTimeoutStartsNothing();
    void suspendHoldsInput();
    void trackingOnAndOff();
};

namespace
{
void keyPress(QWidget *w)
{
    QKeyEvent e(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(w, &e);
}
} // namespace

void IdleTest::inputRestartsAndTimeoutComesOnce()
{
    QWidget w;
    QvxtIdle idle(nullptr, "idle");
    QSignalSpy fired(&idle, &QvxtIdle::timeout);
    idle.setIdleTimeout(1);
    QVERIFY(idle.isRunning());
    QVERIFY(fired.wait(3000));
    QCOMPARE(fired.size(), 1);
    QVERIFY(!idle.isRunning());
    // A resize is no input; a mouse move and a button press are.
    QResizeEvent resize(QSize(10, 10), QSize(5, 5));
    QApplication::sendEvent(&w, &resize);
    QVERIFY(!idle.isRunning());
    QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), QPointF(3, 3), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&w, &move);
    QVERIFY(idle.isRunning());
    idle.setIdleTimeout(1);
    QVERIFY(fired.wait(3000));
    QTest::mousePress(&w, Qt::LeftButton);
    QVERIFY(idle.isRunning());
    QTest::qWait(1500);
    QCOMPARE(fired.size(), 3);
}

void IdleTest::zeroTimeoutStartsNothing()
{
    QWidget w;
    QvxtIdle idle;
    idle.setIdleTimeout(5);
    QVERIFY(idle.isRunning());
    idle.setIdleTimeout(0);
    QVERIFY(!idle.isRunning());
    keyPress(&w);
    QVERIFY(!idle.isRunning());
}

void IdleTest::suspendHoldsInput()
{
    QWidget w;
    QvxtIdle idle;
    QSignalSpy fired(&idle, &QvxtIdle::timeout);
    idle.setIdleTimeout(1);
    idle.suspend(true);
    QVERIFY(!idle.isRunning());
    keyPress(&w);
    QVERIFY(!idle.isRunning());
    QTest::qWait(1300);
    QCOMPARE(fired.size(), 0);
    idle.suspend(true); // same state: nothing
    QVERIFY(!idle.isRunning());
    idle.suspend(false);
    QVERIFY(idle.isRunning());
    QVERIFY(fired.wait(3000));
}

void IdleTest::trackingOnAndOff()
{
    QWidget before;
    QWidget keeps;
    keeps.setMouseTracking(true);
    auto idle = std::make_unique<QvxtIdle>();
    QVERIFY(before.hasMouseTracking());
    QWidget later;
    later.ensurePolished();
    QVERIFY(later.hasMouseTracking());
    idle.reset();
    QVERIFY(!before.hasMouseTracking());
    QVERIFY(!later.hasMouseTracking());
    // Tracking the widget had of its own stays.
    QVERIFY(keeps.hasMouseTracking());
}

QTEST_MAIN(IdleTest)
#include "qvxtidle_test.moc"
