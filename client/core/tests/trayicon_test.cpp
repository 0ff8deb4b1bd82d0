// The tray icon on a desktop without a system tray: a small window of its
// own shows the picture and takes the clicks the tray would.
#include "client/core/trayicon.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

class TrayIconTest : public QObject
{
    Q_OBJECT
  private slots:
    void init()
    {
        TrayIcon::trayAvailable = [] { return false; };
    }
    void fallbackWindowShowsPicture();
    void fallbackWindowTakesClicks();
    void fallbackWindowSitsWhereTheUserSeesIt();
};

namespace
{

QPixmap picture(const QColor &colour)
{
    QPixmap pixmap(22, 22);
    pixmap.fill(colour);
    return pixmap;
}

} // namespace

void TrayIconTest::fallbackWindowShowsPicture()
{
    TrayIcon tray(picture(Qt::red), QStringLiteral("open the menu"));
    QVERIFY(!tray.fallbackWindow());
    tray.show();
    QLabel *window = tray.fallbackWindow();
    QVERIFY(window);
    QVERIFY(!tray.trayWindow());
    QVERIFY(window->isWindow());
    QVERIFY(window->isVisible());
    QCOMPARE(window->pixmap().toImage().pixelColor(5, 5), QColor(Qt::red));
    QCOMPARE(window->toolTip(), QStringLiteral("open the menu"));
    // A second show() keeps the one window.
    tray.show();
    QCOMPARE(tray.fallbackWindow(), window);

    // A new picture while shown; an empty tip keeps the earlier one.
    tray.setIcon(picture(Qt::blue));
    QCOMPARE(window->pixmap().toImage().pixelColor(5, 5), QColor(Qt::blue));
    tray.setToolTip(QString());
    QCOMPARE(window->toolTip(), QStringLiteral("open the menu"));

    // hide() takes the window away; show() makes a new one with the
    // current picture and tip.
    tray.hide();
    QVERIFY(!tray.fallbackWindow());
    tray.setToolTip(QStringLiteral("later"));
    tray.show();
    QVERIFY(tray.fallbackWindow());
    QCOMPARE(tray.fallbackWindow()->pixmap().toImage().pixelColor(5, 5), QColor(Qt::blue));
    QCOMPARE(tray.fallbackWindow()->toolTip(), QStringLiteral("later"));
}

void TrayIconTest::fallbackWindowTakesClicks()
{
    TrayIcon tray(picture(Qt::green), QStringLiteral("tip"));
    tray.show();
    QLabel *window = tray.fallbackWindow();
    QVERIFY(window);
    QSignalSpy clicked(&tray, &TrayIcon::clicked);
    QSignalSpy doubleClicked(&tray, &TrayIcon::doubleClicked);

    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(4, 6));
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(clicked.first().first().toPoint(), window->mapToGlobal(QPoint(4, 6)));
    QTest::mouseDClick(window, Qt::LeftButton, {}, QPoint(4, 6));
    QCOMPARE(doubleClicked.size(), 1);

    // The right button opens the menu, when there is one.
    QTest::mouseClick(window, Qt::RightButton, {}, QPoint(4, 6));
    QMenu menu;
    menu.addAction(QStringLiteral("quit"));
    tray.setPopup(&menu);
    QTest::mouseClick(window, Qt::RightButton, {}, QPoint(4, 6));
    QTRY_VERIFY(menu.isVisible());
    menu.hide();
}

// Not in the middle of the screen, where the main window would hide it:
// above every window, in the top right corner of the usable screen, and
// back there when shown anew.
void TrayIconTest::fallbackWindowSitsWhereTheUserSeesIt()
{
    TrayIcon tray(picture(Qt::red), QStringLiteral("tip"));
    for (int round = 0; round < 2; ++round) {
        tray.show();
        QLabel *window = tray.fallbackWindow();
        QVERIFY(window);
        QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(window->frameGeometry().topRight(), area.topRight());
        QVERIFY(area.contains(window->frameGeometry()));
        tray.hide();
    }
}

QTEST_MAIN(TrayIconTest)
#include "trayicon_test.moc"
