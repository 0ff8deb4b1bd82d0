// Windows placed within a screen's available area, frame included: the
// positions and sizes of windows saved on or placed for a larger screen.
#include "client/core/screenfit.h"

#include <QTest>
#include <QWidget>

class ScreenFitTest : public QObject
{
    Q_OBJECT
  private slots:
    void fitted_data();
    void fitted();
};

void ScreenFitTest::fitted_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("window"); // position (of the frame) and size
    QTest::addColumn<bool>("centre");
    QTest::addColumn<QRect>("expected");
    const QRect big(0, 0, 1600, 1000);
    const QRect small(0, 32, 1280, 768); // 1280x800 with a panel at the top
    // The frame allowance: 16 wider, 48 taller than the window.
    QTest::newRow("inside") << small << QRect(100, 100, 400, 300) << false << QRect(100, 100, 400, 300);
    QTest::newRow("lower frame past the edge")
        << big << QRect(1100, 715, 500, 300) << false << QRect(1084, 652, 500, 300);
    QTest::newRow("status line below the edge")
        << small << QRect(200, 500, 700, 500) << false << QRect(200, 252, 700, 500);
    QTest::newRow("saved on a larger screen")
        << small << QRect(300, 100, 1500, 1100) << false << QRect(0, 32, 1264, 720);
    QTest::newRow("left of and above the area")
        << small << QRect(-50, 10, 400, 300) << false << QRect(0, 32, 400, 300);
    QTest::newRow("centred") << big << QRect(1100, 715, 500, 300) << true << QRect(542, 326, 500, 300);
}

void ScreenFitTest::fitted()
{
    QFETCH(QRect, area);
    QFETCH(QRect, window);
    QFETCH(bool, centre);
    QFETCH(QRect, expected);
    QWidget w;
    w.resize(window.size());
    w.move(window.topLeft());
    fitIntoArea(&w, area, centre);
    QCOMPARE(QRect(w.pos(), w.size()), expected);
    QVERIFY(area.contains(QRect(w.pos(), w.size().grownBy(kFrameAllowance))));
}

QTEST_MAIN(ScreenFitTest)
#include "screenfit_test.moc"
