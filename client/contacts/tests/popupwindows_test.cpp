// The corner pop-up windows: where each corner puts a window, the message
// window's deferred showing, close button and clicks, and the call
// pop-up's small and large states under "preferences:notifywindow".
#include "client/contacts/qvxttransparentwindow.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/telephony/callview.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/notifywindow.h"
#include "client/telephony/telephonyobjects.h"
#include "client/telephony/tests/callfixture.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using callfixture::rec;

namespace
{

// Forgets the global managers when a test ends, also on failure.
struct Globals {
    ~Globals()
    {
        TelephonyObjects::connectionManager = nullptr;
        GlobalObjects::settingsManager = nullptr;
    }
};

} // namespace

class PopupWindowsTest : public QObject
{
    Q_OBJECT
  private slots:
    void cornerPositions_data();
    void cornerPositions();
    void clearPositionStaysOnTheDesktop_data();
    void clearPositionStaysOnTheDesktop();
    void messageWindowSitsInItsCorner();
    void twoMessagesShowTheSecond();
    void closeAndClicks();
    void notifyWindowStates_data();
    void notifyWindowStates();
    void rightReleaseAsksForTheConnectionView();
};

void PopupWindowsTest::cornerPositions_data()
{
    QTest::addColumn<QRect>("desktop");
    QTest::addColumn<int>("corner");
    QTest::addColumn<QPoint>("expected");
    const QRect screen(0, 0, 1280, 1024);
    // right() and bottom() are inclusive: 1279 - 300 and 1023 - 50.
    QTest::newRow("1280x1024 top left") << screen << 0 << QPoint(0, 0);
    QTest::newRow("1280x1024 top right") << screen << 1 << QPoint(979, 0);
    QTest::newRow("1280x1024 bottom right") << screen << 2 << QPoint(979, 973);
    QTest::newRow("1280x1024 bottom left") << screen << 3 << QPoint(0, 973);
    QTest::newRow("other corner keeps the place") << screen << 4 << QPoint(17, 23);
    QTest::newRow("negative corner keeps the place") << screen << -1 << QPoint(17, 23);
    QTest::newRow("second screen bottom right") << QRect(1280, 100, 800, 600) << 2 << QPoint(1779, 649);
}

void PopupWindowsTest::cornerPositions()
{
    QFETCH(QRect, desktop);
    QFETCH(int, corner);
    QFETCH(QPoint, expected);
    QCOMPARE(QvxtTransparentWindow::cornerPosition(desktop, QSize(300, 50), corner, QPoint(17, 23)),
             expected);
}

// A 1280x800 desktop with a short window (1000x378) at its top: its menu
// bar and status line.  A pop-up that fits beside them takes the first
// clear place; one too tall for any clear place stays whole on the
// desktop, over as little of the bars as it can; one taller than the
// desktop keeps its top on it.
void PopupWindowsTest::clearPositionStaysOnTheDesktop_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("corner");
    QTest::addColumn<QPoint>("expected"); // (-1,-1): no clear place, only on the desktop
    const QPoint none(-1, -1);
    QTest::newRow("small, top left: below the menu bar") << QSize(300, 120) << 0 << QPoint(0, 52);
    QTest::newRow("small, bottom right: its corner") << QSize(300, 120) << 2 << QPoint(979, 679);
    for (int corner = 0; corner < 4; ++corner)
        QTest::addRow("seven calls, corner %d", corner) << QSize(360, 460) << corner << none;
    QTest::newRow("taller than the desktop") << QSize(360, 900) << 3 << none;
}

void PopupWindowsTest::clearPositionStaysOnTheDesktop()
{
    QFETCH(QSize, size);
    QFETCH(int, corner);
    QFETCH(QPoint, expected);
    const QRect desktop(0, 0, 1280, 800);
    const QRect menuBar(141, 30, 998, 22);
    const QRect statusLine(141, 352, 998, 24);
    const QList<QRect> bars = {statusLine, menuBar};
    const QPoint at = QvxtTransparentWindow::clearPosition(desktop, size, corner, QPoint(), bars);
    const QRect placed(at, size);
    const QString where = QStringLiteral("%1,%2").arg(at.x()).arg(at.y());
    if (expected != QPoint(-1, -1)) {
        QCOMPARE(at, expected);
        QVERIFY(!placed.intersects(menuBar) && !placed.intersects(statusLine));
    } else if (size.height() > desktop.height()) {
        QCOMPARE(at.y(), desktop.top());
        QVERIFY2(at.x() >= desktop.left() && placed.right() <= desktop.right(), qPrintable(where));
    } else {
        QVERIFY2(desktop.contains(placed), qPrintable(where));
        // It covers at most one of the bars, and of that one no more than
        // the part its own height cannot avoid.
        QVERIFY2(!(placed.intersects(menuBar) && placed.intersects(statusLine)), qPrintable(where));
    }
}

void PopupWindowsTest::messageWindowSitsInItsCorner()
{
    QvxtMessageWindow window;
    const Qt::WindowFlags flags = window.windowFlags();
    for (Qt::WindowType f :
         {Qt::Tool, Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::X11BypassWindowManagerHint})
        QVERIFY(flags.testFlag(f));
    QVERIFY(window.parentWidget() == nullptr);
    for (int corner : {2, 3, 0}) {
        window.setCorner(corner);
        window.showMessage(QStringLiteral("a hint of some length %1").arg(corner));
        QTRY_VERIFY(window.isVisible());
        const QRect r = QGuiApplication::primaryScreen()->geometry();
        const QPoint expected =
            QvxtTransparentWindow::cornerPosition(r, window.size(), corner, QPoint(-1, -1));
        QCOMPARE(window.pos(), expected);
        QCOMPARE(window.anchor(), corner);
        if (corner == 2)
            QCOMPARE(window.pos(), QPoint(r.right() - window.width(), r.bottom() - window.height()));
        window.hide();
    }
}

void PopupWindowsTest::twoMessagesShowTheSecond()
{
    QvxtMessageWindow window;
    window.setCorner(2);
    int shows = 0;
    struct ShowCounter : QObject {
        int *count;
        explicit ShowCounter(int *c) : count(c) {}
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Show)
                ++*count;
            return false;
        }
    } counter(&shows);
    window.installEventFilter(&counter);
    window.showMessage("first");
    window.showMessage("second");
    // Shown on the next pass of the event loop, not at once.
    QVERIFY(!window.isVisible());
    QTRY_VERIFY(window.isVisible());
    QTest::qWait(20);
    QCOMPARE(window.text(), QString("second"));
    QCOMPARE(shows, 1);
    // Once hidden, the next message shows the window again.
    window.hide();
    window.showMessage("third");
    QTRY_COMPARE(shows, 2);
    QCOMPARE(window.text(), QString("third"));
}

void PopupWindowsTest::closeAndClicks()
{
    QvxtMessageWindow window;
    window.setCorner(3);
    window.showMessage("click me");
    QTRY_VERIFY(window.isVisible());
    QSignalSpy activated(&window, &QvxtMessageWindow::activated);
    QSignalSpy right(&window, &QvxtMessageWindow::activatedRight);
    QSignalSpy closed(&window, &QvxtMessageWindow::closed);
    auto *label = window.findChild<QLabel *>("text");
    QVERIFY(label);
    QTest::mouseClick(label, Qt::LeftButton);
    QCOMPARE(activated.size(), 1);
    QCOMPARE(right.size(), 0);
    QTest::mouseClick(label, Qt::RightButton);
    QCOMPARE(right.size(), 1);
    QCOMPARE(activated.size(), 1);
    QVERIFY(window.isVisible());
    QTest::mouseClick(window.findChild<QPushButton *>("close"), Qt::LeftButton);
    QVERIFY(!window.isVisible());
    QCOMPARE(closed.size(), 1);
}

void PopupWindowsTest::notifyWindowStates_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("rowsAtOnce");
    // Absent: the call window, as the preference page shows it.
    QTest::newRow("absent: large") << QString() << true;
    QTest::newRow("0: small") << "0" << false;
    QTest::newRow("1: large") << "1" << true;
}

void PopupWindowsTest::notifyWindowStates()
{
    QFETCH(QString, setting);
    QFETCH(bool, rowsAtOnce);
    QvxtSettingsManager settings(false);
    GlobalObjects::settingsManager = &settings;
    const Globals reset;
    settings.values().insert("preferences:client", "11");
    if (!setting.isNull())
        settings.values().insert("preferences:notifywindow", setting);
    ConnectionManager cm;
    cm.settings_changed({"preferences"});
    TelephonyObjects::connectionManager = &cm;
    {
        NotifyWindow popup;
        QVERIFY(popup.windowFlags().testFlag(Qt::X11BypassWindowManagerHint));
        QCOMPARE(popup.callView()->objectName(), QString("callView"));
        QVERIFY(!popup.isVisible());

        cm.new_list_received({rec(1, "11", "0301234", 5, 2)});
        QVERIFY(popup.isVisible());
        QCOMPARE(popup.pos(), QGuiApplication::primaryScreen()->geometry().topLeft());
        QCOMPARE(popup.callView()->isVisible(), rowsAtOnce);
        QCOMPARE(popup.toggleButton()->property("image").toString(),
                 QString(rowsAtOnce ? "hide_notify_large.png" : "show_notify_small.png"));
        const int smallWidth = popup.width();

        // The button switches between the two states.
        QTest::mousePress(popup.toggleButton(), Qt::LeftButton);
        QTest::mouseRelease(popup.toggleButton(), Qt::LeftButton);
        QCOMPARE(popup.callView()->isVisible(), !rowsAtOnce);
        if (!rowsAtOnce)
            QVERIFY(popup.width() > smallWidth);

        // A second call while the first lasts: the setting on shows the rows
        // again, off keeps what the user chose.
        const bool before = popup.callView()->isVisible();
        cm.new_list_received({rec(1, "11", "0301234", 5, 4), rec(2, "11", "0409999", 6, 2)});
        QCOMPARE(popup.callView()->callIds().size(), 2);
        QVERIFY(popup.isVisible());
        QCOMPARE(popup.callView()->isVisible(), rowsAtOnce ? true : before);

        cm.new_list_received({});
        QVERIFY(!popup.isVisible());
    }
}

void PopupWindowsTest::rightReleaseAsksForTheConnectionView()
{
    ConnectionManager cm;
    TelephonyObjects::connectionManager = &cm;
    const Globals reset;
    {
        NotifyWindow popup;
        popup.show();
        QSignalSpy viewer(&popup, &NotifyWindow::showConnectionViewer);
        QTest::mouseRelease(&popup, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
        QCOMPARE(viewer.size(), 0);
        QTest::mouseRelease(&popup, Qt::RightButton, Qt::NoModifier, QPoint(2, 2));
        QCOMPARE(viewer.size(), 1);
    }
}

QTEST_MAIN(PopupWindowsTest)
#include "popupwindows_test.moc"
