// Start-up decisions of jxclient, its main window and the local server
// process, offscreen.
#include "client/contacts/lookuptab.h"
#include "client/contacts/mybookmarks.h"
#include "client/contacts/qvxttransparentwindow.h"
#include "client/core/globalobjects.h"
#include "client/core/jxsock_proc.h"
#include "client/core/qvxtaction.h"
#include "client/core/qvxtidle.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"
#include "client/core/tests/heldport.h"
#include "client/core/trayicon.h"
#include "client/jxclient/clientwidget.h"
#include "client/jxclient/mystatusbar.h"
#include "client/jxclient/startup.h"
#include "client/jxclient/tests/window_managers.h"
#include "client/status/extensionselect.h"
#include "client/status/reminderlisttab.h"
#include "client/status/statusmonitor.h"
#include "client/telephony/calllisttab.h"
#include "client/telephony/callmanager.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/connectiontab.h"
#include "client/telephony/mfvwindow.h"
#include "client/telephony/telephonyobjects.h"

#include <QAction>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QTranslator>
#include <QWizard>

#include <algorithm>

// Checks how the client reads its options, finds free ports and loads Qt's translation, how the
// main window is put together, and how the local server's directory and process are handled. The
// window tests each build a Managers object and then a ClientWidget on the stack, in that order,
// so the window is destroyed while its managers still exist. What the tests share is the temporary
// HOME, set once before the first of them; the working directory test expects its path beneath it.
// Global state changed by a test, such as the tray icon or an installed translator, is put back at
// its end.
class StartupTest : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void options_data();
    void options();
    void freePortBaseSkipsATakenPort();
    void freePortBaseNone();
    void qtButtonsInGerman();
    void mainWindowTabs();
    void mainWindowStartsWithTheStatusBox();
    void dialPadFollowsItsAction();
    void mainWindowHoldsMonitorAndOwnExtensionBox();
    void handsetOrHeadset_data();
    void handsetOrHeadset();
    void trayMenuIsRefilled();
    void workDirIsPrivateAndKeepsItsPassword();
    void serverExitIsReportedByCause();

  private:
    QTemporaryDir m_home;
};

void StartupTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toUtf8());
}

void StartupTest::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected"); // S m o i s as 0/1

    QTest::newRow("none") << QStringList{"jxclient"} << "00000";
    QTest::newRow("-S first") << QStringList{"jxclient", "-S"} << "10000";
    // -S counts as the first argument alone; in second place it is passed over, so its digit stays
    // 0 while -m still sets the second.
    QTest::newRow("-S second") << QStringList{"jxclient", "-m", "-S"} << "01000";
    // The letter after the dash decides and the rest is ignored: -Sverbose, -minimise and -oo set
    // the first three digits.
    QTest::newRow("prefix counts") << QStringList{"jxclient", "-Sverbose", "-minimise", "-oo"} << "11100";
    QTest::newRow("all") << QStringList{"jxclient", "-S", "-m", "-o", "-i", "-s"} << "11111";
    // In "--s" the character after the first dash is another dash, and a lone "-" has none, so
    // neither matches.
    QTest::newRow("others ignored") << QStringList{"jxclient", "x", "--s", "-x", "-"} << "00000";
}

void StartupTest::options()
{
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    const ClientOptions o = parseClientOptions(args);
    // One digit per option in the order of the expected column, so a failure shows the whole set
    // at once.
    const QString got = QStringLiteral("%1%2%3%4%5")
                            .arg(int(o.debug))
                            .arg(int(o.minimised))
                            .arg(int(o.noPreferences))
                            .arg(int(o.startupHint))
                            .arg(int(o.localServer));
    QCOMPARE(got, expected);
}

void StartupTest::freePortBaseSkipsATakenPort()
{
    // Ports of the test's own: which ports the rest of the machine holds
    // changes nothing.
    HeldPort held[3];
    QList<int> ports;
    for (const HeldPort &h : held) {
        QVERIFY(h.ok());
        ports.append(h.port());
    }
    // Sorted so that p < q < r, which keeps the step q - p and the offset r - p positive.
    std::sort(ports.begin(), ports.end());
    const int p = ports[0], q = ports[1], r = ports[2];

    // Two candidates of one port each, p and then q.
    const QList<int> one{0};
    // The arguments are offsets, first base, end and step. With p = 40000 and q = 40010 the bases
    // tried are 40000 and 40010; the next, 40020, is past the end 40011.
    QCOMPARE(findFreePortBase(one, p, q + 1, q - p), p);
    {
        // The inner block bounds the socket's life: p is taken inside it and free again for the
        // search after it.
        ProbeSocket taken(p);
        QVERIFY(taken.ok());
        QCOMPARE(findFreePortBase(one, p, q + 1, q - p), q);
        // The probes of a candidate are closed before the next search.
        QCOMPARE(findFreePortBase(one, p, q + 1, q - p), q);
    }
    QCOMPARE(findFreePortBase(one, p, q + 1, q - p), p);

    // A candidate counts only when every offset is free: p with r.
    const QList<int> two{0, r - p};
    QCOMPARE(findFreePortBase(two, p, p + 1, 1), p);
    {
        ProbeSocket taken(r);
        QVERIFY(taken.ok());
        // The range holds the single base p, so with r taken there is nothing to fall back on and
        // the result is -1.
        QCOMPARE(findFreePortBase(two, p, p + 1, 1), -1);
        // The probe of p was closed when r failed.
        QCOMPARE(findFreePortBase(one, p, p + 1, 1), p);
    }
    QCOMPARE(findFreePortBase(two, p, p + 1, 1), p);
}

void StartupTest::freePortBaseNone()
{
    // The end is exclusive, so equal bounds leave no candidate; a start beyond the end gives -1 as
    // well.
    QCOMPARE(findFreePortBase({1}, 30000, 30000, 1000), -1);
    QCOMPARE(findFreePortBase({1}, 31000, 30000, 1000), -1);
    ProbeSocket taken(0); // port 0 is not a port to probe
    QVERIFY(!taken.ok());
    // The one candidate is base 0 with offset 0. Binding to port 0 would succeed on a port the
    // system picks, so it has to be refused instead of reported as free.
    QCOMPARE(findFreePortBase({0}, 0, 1000, 1000), -1);
}

void StartupTest::mainWindowTabs()
{
    // Declared before the window and therefore destroyed after it.
    Managers m;
    ClientWidget w;
    QTabWidget *tabs = w.tabWidget();
    QCOMPARE(tabs->count(), 4);
    // The order matters as well as the count: captions and icons below are compared by index.
    QCOMPARE(tabs->widget(0), static_cast<QWidget *>(w.lookupTab()));
    QCOMPARE(tabs->widget(1), static_cast<QWidget *>(w.connectionTab()));
    QCOMPARE(tabs->widget(2), static_cast<QWidget *>(w.callListTab()));
    QCOMPARE(tabs->widget(3), static_cast<QWidget *>(w.reminderTab()));
    // Untranslated, the captions are the keys.
    const char *captions[] = {"tab_lookup", "tab_connection", "tab_callerlist", "tab_reminder"};
    const char *icons[] = {"24_0028.png", "24_0026.png", "24_0016.png", "24_0012.png"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(tabs->tabText(i), QString(captions[i]));
        // The icon's file name is the failure message, since the index alone would not show which
        // picture is missing.
        QVERIFY2(!tabs->tabIcon(i).isNull(), icons[i]);
        // Both sides are brought to one pixel format, because images with the same picture in
        // different formats may compare unequal.
        QCOMPARE(tabs->tabIcon(i).pixmap(24).toImage().convertToFormat(QImage::Format_ARGB32),
                 GlobalObjects::pixmap(icons[i]).toImage().convertToFormat(QImage::Format_ARGB32));
    }
    // The bookmarks fill their dock; the dial pad and the two notice windows exist, hidden.
    QCOMPARE(w.bookmarksDock()->widget(), static_cast<QWidget *>(w.bookmarks()));
    QVERIFY(w.dialPad() && !w.dialPad()->isVisible());
    QCOMPARE(w.dialPad()->objectName(), QString("mfv"));
    QCOMPARE(w.messageWindowLeft()->corner(), 3);
    QCOMPARE(w.messageWindowRight()->corner(), 2);
    QCOMPARE(w.windowTitle(), QString("ZO-Zivav Eridod"));
    // Four application actions with buttons, import/export in the menu only.
    QCOMPARE(w.applicationActions().size(), 5);
    QVERIFY(w.applicationActions()[0]->toolButton());
    // Index 4 is the import/export action, which appears in the menu without a tool button.
    QVERIFY(!w.applicationActions()[4]->toolButton());
}

void StartupTest::mainWindowStartsWithTheStatusBox()
{
    Managers m;
    ClientWidget w;
    w.show();
    QVERIFY(w.constructed());
    // Before any login the status box is the visible part; tabs, application box and both docks
    // stay hidden even though the window is shown.
    QVERIFY(w.statusBox()->isVisible());
    QVERIFY(!w.tabsBox()->isVisible());
    QVERIFY(!w.applicationBox()->isVisible());
    QVERIFY(!w.monitorDock()->isVisible());
    QVERIFY(!w.bookmarksDock()->isVisible());
    // Login states reach the history (a connection that worked is lost).
    w.showLoginStatus("3.3", 1);
    w.showLoginStatus(QString(), -1);
    QCOMPARE(w.statusHistory()->count(), 2);
    QCOMPARE(w.statusText()->text(), QString("ZO-Zivav Eridod 3.3.20 connection_to_host_lost"));
}

void StartupTest::dialPadFollowsItsAction()
{
    Managers m;
    ClientWidget w;
    // A position away from the origin, so that centring on the window differs from centring on its
    // size alone.
    w.setGeometry(50, 40, 700, 500);
    w.show();
    // The geometry is read further down, so the window has to be really on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QAction *action = w.dialPadAction();
    MFVWindow *pad = w.dialPad();
    QCOMPARE(action->shortcut(), QKeySequence(Qt::Key_F9));
    QVERIFY(action->isCheckable());
    QCOMPARE(action->text(), QString("menu_view_mfv"));
    QVERIFY(w.findChild<QToolBar *>()->actions().contains(action));
    QCOMPARE(pad->parentWidget(), static_cast<QWidget *>(&w));

    // Opening: centred over the main window, the action checked.
    action->trigger();
    QVERIFY(pad->isVisible());
    QVERIFY(action->isChecked());
    const QRect main = w.geometry();
    // Each half is an integer division. For x = 50, a main width of 700 and a pad width of 200
    // this gives 50 + 350 - 100 = 300.
    QCOMPARE(pad->pos(), QPoint(main.x() + main.width() / 2 - pad->width() / 2,
                                main.y() + main.height() / 2 - pad->height() / 2));
    // Escape, F9 and the frame's close each close it and uncheck the action.
    for (int way = 0; way < 3; ++way) {
        if (way == 0)
            QTest::keyClick(pad, Qt::Key_Escape);
        else if (way == 1)
            QTest::keyClick(pad, Qt::Key_F9);
        else
            pad->close();
        // Whichever way the pad is closed, the action has to follow. If it stayed checked, the
        // next trigger would uncheck it instead of opening the pad.
        QVERIFY(!pad->isVisible());
        QVERIFY(!action->isChecked());
        // Opens the pad again, so that each way of closing starts from a visible pad and a checked
        // action.
        action->trigger();
        QVERIFY(pad->isVisible());
        QVERIFY(action->isChecked());
    }
    // The loop leaves the pad open, so this trigger tests the fourth way to close it, the action
    // itself.
    action->trigger();
    QVERIFY(!pad->isVisible());
}

void StartupTest::mainWindowHoldsMonitorAndOwnExtensionBox()
{
    Managers m;
    ClientWidget w;
    QCOMPARE(w.monitorDock()->widget(), static_cast<QWidget *>(w.statusMonitor()));
    QCOMPARE(w.monitorDock()->windowTitle(), QString("cap_status"));
    QCOMPARE(w.clientSelect()->focusPolicy(), Qt::NoFocus);
    QCOMPARE(w.clientSelect()->minimumWidth(), 150);
    // Settings changes reach the monitor, and "preferences:idle" the idle detector.
    m.settings->beginUpdate();
    m.settings->writeNumEntry("statussettings", "namenumberpix", 3);
    m.settings->writeNumEntry("preferences", "idle", 600);
    // Ends the bracket opened by beginUpdate(). The checks follow without an event loop turn, so
    // the new values must be delivered before this returns.
    m.settings->endUpdate(true);
    QCOMPARE(w.statusMonitor()->displayMode(), 3);
    QCOMPARE(w.findChild<QvxtIdle *>()->idleTimeout(), 600);
}

void StartupTest::handsetOrHeadset_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("headset");
    // A null string stands for a key that is not written at all, which must behave like a stored
    // 0.
    QTest::newRow("absent") << QString() << false;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("1") << "1" << true;
}

void StartupTest::handsetOrHeadset()
{
    QFETCH(QString, value);
    QFETCH(bool, headset);
    Managers m;
    // Written before the window is constructed, since the window takes the initial state of the
    // two actions from the settings.
    if (!value.isNull())
        m.settings->writeEntry("callsettings", "headset", value);
    ClientWidget w;
    QCOMPARE(w.headsetAction()->isChecked(), headset);
    QCOMPARE(w.handsetAction()->isChecked(), !headset);
    // Choosing the other one switches the first off and is stored.
    (headset ? w.handsetAction() : w.headsetAction())->trigger();
    QCOMPARE(w.headsetAction()->isChecked(), !headset);
    QCOMPARE(w.handsetAction()->isChecked(), headset);
    // The default of -1 is neither of the stored values, so a setting that was never written would
    // fail here. Starting from the headset, 0 is expected; otherwise 1.
    QCOMPARE(m.settings->readNumEntry("callsettings", "headset", -1), headset ? 0 : 1);
}

void StartupTest::trayMenuIsRefilled()
{
    Managers m;
    ClientWidget w;
    w.setupTrayMenu(); // no tray icon: nothing
    TrayIcon tray(QPixmap(), "tip");
    // The first call ran with no global icon; from here on the window finds this one.
    GlobalObjects::trayIcon = &tray;
    w.setupTrayMenu();
    QMenu *menu = tray.popup();
    QVERIFY(menu);
    QStringList texts;
    for (QAction *a : menu->actions())
        texts << (a->isSeparator() ? "-" : a->text());
    const QStringList expected{"ZO-Zivav Eridod",  "-", "DE-Vezer Menu", "-", "DE-Vezer Set", "DE-Vezer Bill",
                               "DE-Vezer Contact", "-", "menu_quit"};
    QCOMPARE(texts, expected);
    w.setupTrayMenu();
    // The menu object is kept and its entries replaced: still nine, where appending would give
    // eighteen.
    QCOMPARE(tray.popup(), menu);
    QCOMPARE(menu->actions().size(), expected.size());
    // A left click reaches the window's slot through clicked().
    QSignalSpy clicked(&tray, &TrayIcon::clicked);
    // As on a desktop with a system tray (offscreen has none).
    const auto available = TrayIcon::trayAvailable;
    TrayIcon::trayAvailable = [] { return true; };
    tray.show();
    TrayIcon::trayAvailable = available;
    QVERIFY(tray.trayWindow());
    // Trigger is the plain click and has to be passed on; Context, the request for the menu, must
    // not be. Hence one signal for two activations.
    emit tray.trayWindow()->activated(QSystemTrayIcon::Trigger);
    emit tray.trayWindow()->activated(QSystemTrayIcon::Context);
    QCOMPARE(clicked.size(), 1);
    tray.hide();
    QVERIFY(!tray.trayWindow());
    // The tray object is local and is destroyed before the window, so the global pointer must not
    // outlive it.
    GlobalObjects::trayIcon = nullptr;
    delete menu;
}

void StartupTest::workDirIsPrivateAndKeepsItsPassword()
{
    const QString dir = jxsock_proc::workDir();
    QCOMPARE(dir, m_home.path() + "/.qt/jxclient-server");
    const QString password = jxsock_proc::prepareWorkDir(dir);
    QVERIFY(password.size() >= 20);
    // The mask also keeps the group and other bits, so access for anyone but the owner would make
    // the comparison fail. Qt reports the rights of the owner and of the current user separately,
    // which is why each appears twice.
    QCOMPARE(QFileInfo(dir).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                        QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    const QString cfg = dir + "/jxsock.cfg";
    // The configuration holds the password in plain text, so it gets read and write for the owner
    // and nothing else.
    QCOMPARE(QFileInfo(cfg).permissions() & 0x7777,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    QFile f(cfg);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    QVERIFY(text.contains("ipaddress = \"127.0.0.1\""));
    QVERIFY(text.contains("admin-password = \"" + password + "\""));
    f.close();
    // The second start keeps the password the server's users were made with.
    QCOMPARE(jxsock_proc::prepareWorkDir(dir), password);
    // A different directory has no password to keep, so a new one is made for it.
    QVERIFY(jxsock_proc::prepareWorkDir(m_home.path() + "/other") != password);
}

void StartupTest::serverExitIsReportedByCause()
{
    // A stand-in child: the exit signals depend only on shutdown().
    for (bool asked : {false, true}) {
        jxsock_proc proc;
        QSignalSpy ok(&proc, &jxsock_proc::processExitOk);
        QSignalSpy error(&proc, &jxsock_proc::processExitError);
        QSignalSpy down(&proc, &jxsock_proc::shuttingDown);
        // The child is started through QProcess directly, so the exit check is connected by hand.
        connect(&proc, &QProcess::finished, &proc, &jxsock_proc::checkProcessExit);
        // With exec the shell is replaced by sleep, so the process being stopped is sleep itself
        // and no child is left behind. The other case ends by itself with code 3.
        proc.start("/bin/sh", {"-c", asked ? "exec sleep 30" : "exit 3"});
        QVERIFY(proc.waitForStarted());
        if (asked) {
            QVERIFY(proc.shutdown());
            QVERIFY(proc.isShuttingDown());
            QCOMPARE(down.size(), 1);
        }
        // The sum makes sure that exactly one of the two signals came before the next line asks
        // which.
        QTRY_COMPARE(ok.size() + error.size(), 1);
        // An exit that was asked for counts as good even though the child did not finish its 30
        // seconds; one that was not asked for is an error.
        QCOMPARE(ok.size(), asked ? 1 : 0);
        // A second shutdown after the end sends nothing and announces again.
        QVERIFY(proc.shutdown());
        // Asked for: one announcement before the end and one after it make 2. Otherwise the late
        // call is the first, which makes 1.
        QCOMPARE(down.size(), asked ? 2 : 1);
    }
}

// Qt's own buttons follow the client's language where the system has Qt's
// translations, which the setup installs (qt6-translations-l10n).
void StartupTest::qtButtonsInGerman()
{
    // Declared outside the block so that it lives as long as it is installed.
    QTranslator german;
    QVERIFY2(loadQtTranslation(german, "de"),
             "no qtbase_de: scripts/install-deps installs qt6-translations-l10n");
    QVERIFY(QCoreApplication::installTranslator(&german));
    {
        // Created after the translator is installed, so its buttons get German texts, and
        // destroyed before the translator is removed.
        QWizard wizard;
        QCOMPARE(wizard.button(QWizard::CancelButton)->text(), QString("Abbrechen"));
        // Searched for within the text rather than compared, because the button may carry more
        // than the word, such as an arrow.
        QVERIFY2(wizard.button(QWizard::BackButton)->text().contains(QString::fromUtf8("Zur\u00fcck")),
                 qPrintable(wizard.button(QWizard::BackButton)->text()));
    }
    QCoreApplication::removeTranslator(&german);
    QTranslator none;
    // An unknown language has to be reported as a failure, not as an empty translation loaded.
    QVERIFY(!loadQtTranslation(none, "xx"));
}

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
