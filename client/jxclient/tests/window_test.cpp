// The main window's own behaviour, offscreen: geometry and dock layout
// kept across starts, the three window modes, login status and history,
// the server-profile menu, the coloured status bar, the call duration, the
// notices, the preferences dialog and its server page, idle hiding.
#include "client/contacts/contactsobjects.h"
#include "client/contacts/lookuptab.h"
#include "client/contacts/qvxtcontactquerylist.h"
#include "client/contacts/qvxttransparentwindow.h"
#include "client/contacts/remindermanager.h"
#include "client/contacts/tests/fake_sources.h"
#include "client/contacts/whoissearchdialog.h"
#include "client/core/globalobjects.h"
#include "client/core/info_extension.h"
#include "client/core/jxsock_session.h"
#include "client/core/paramstrparser.h"
#include "client/core/qvxtaction.h"
#include "client/core/qvxtidle.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsoapclient.h"
#include "client/core/serverprefs.h"
#include "client/core/settingsdefaults.h"
#include "client/core/typedtext.h"
#include "client/core/unaskedwindow.h"
#include "client/jxclient/clientwidget.h"
#include "client/jxclient/mydockwindow.h"
#include "client/jxclient/mystatusbar.h"
#include "client/jxclient/mytabdialog.h"
#include "client/jxclient/tests/window_managers.h"
#include "client/status/chatannouncer.h"
#include "client/status/chatbox.h"
#include "client/status/chatmanager.h"
#include "client/status/filetransfermessagebox.h"
#include "client/status/reminderlisttab.h"
#include "client/status/statusmonitor.h"
#include "client/status/statusobjects.h"
#include "client/status/tests/notes_standin.h"
#include "client/telephony/calllisttab.h"
#include "client/telephony/callmanager.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/connectiontab.h"
#include "client/telephony/connectionviewer.h"
#include "client/telephony/extensionaction.h"
#include "client/telephony/notifywindow.h"
#include "client/telephony/telephonyobjects.h"
#include "client/telephony/tests/callerlist_standin.h"
#include "client/telephony/tests/callfixture.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFile>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <functional>
#include <utility>

namespace
{

// The login session's side of the server: answers "create" with a session
// id and everything else with "ok".
class SessionStandin : public QObject
{
  public:
    QTcpServer server;
    QTcpSocket *peer = nullptr;
    int lines = 0;
    SessionStandin()
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            peer = server.nextPendingConnection();
            connect(peer, &QTcpSocket::readyRead, this, [this] {
                while (peer->canReadLine()) {
                    const QByteArray line = peer->readLine();
                    if (lines++ == 0)
                        peer->write("ok id=\"jxsock\" version=\"3.3.20\" apps=\"|set|\" \n");
                    else if (line.startsWith("create"))
                        peer->write("ok sid=\"S1\"\n");
                    else
                        peer->write("ok value=\"\" users=\"\" state=\"valid\"\n");
                }
            });
        });
    }
};

// Accepts every log-in but the first "ses" one, which it answers busy; a
// session's requests are answered as SessionStandin does.
class PartsStandin : public QObject
{
  public:
    QTcpServer server;
    int sessionLogins = 0;
    PartsStandin()
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *peer = server.nextPendingConnection();
            connect(peer, &QTcpSocket::readyRead, peer, [this, peer, first = true]() mutable {
                while (peer->canReadLine()) {
                    const QByteArray line = peer->readLine();
                    if (std::exchange(first, false)) {
                        if (line.startsWith("ses") && ++sessionLogins == 1)
                            peer->write("err code=\"21\" info=\"server busy\"\n");
                        else
                            peer->write("ok id=\"jxsock\" version=\"3.3.20\" apps=\"|set|\" \n");
                    } else if (line.startsWith("create")) {
                        peer->write("ok sid=\"S1\"\n");
                    } else if (!line.startsWith("get_list") && !line.startsWith("cti")) {
                        peer->write("ok value=\"\" users=\"\" state=\"valid\"\n");
                    }
                }
            });
        });
    }
};

// The call-control state as the listener reports it.
void setCti(Managers &m, bool on)
{
    emit m.connections->listener()->cti_enable_status(on);
}

// Logs the call-control connection and the session in, the server's PBX
// link up: the tabs show.  The connection's server end; null on failure.
QTcpSocket *showTabs(Managers &m, callfixture::CtiStandin &cti, SessionStandin &ses, const ClientWidget &w)
{
    QTcpSocket *server = cti.login(m.connections.get());
    if (!server)
        return nullptr;
    m.session->connect_to_jxsock("127.0.0.1", ses.server.serverPort(), "ses", "u", "p");
    if (!QTest::qWaitFor([&m] { return !m.session->sid().isEmpty(); }, 5000))
        return nullptr;
    setCti(m, true);
    return QTest::qWaitFor([&w] { return w.tabsBox()->isVisible(); }, 5000) ? server : nullptr;
}

// The window shown and active with its tabs up (a stand-in CTI server and
// session service logged in), as a user finds it at the start.
struct ActiveTabs {
    Managers m;
    const bool hostSet = (m.settings->writeEntry("server", "host", "127.0.0.1"), true);
    ClientWidget w;
    callfixture::CtiStandin cti;
    SessionStandin ses;
    QTcpSocket *server = nullptr;

    // True once the tabs show and the lookup field has the focus.
    bool start()
    {
        w.show();
        w.activateWindow();
        if (!QTest::qWaitForWindowActive(&w))
            return false;
        server = showTabs(m, cti, ses, w);
        return server &&
               QTest::qWaitFor([this] { return w.lookupTab()->searchField()->lineEdit()->hasFocus(); }, 5000);
    }
};

QColor background(const QWidget *w)
{
    return w->palette().color(QPalette::Window);
}

// Runs action on the next modal dialog of type T once it shows.
template <typename T> void onModal(std::function<void(T *)> action)
{
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action] {
        if (auto *d = qobject_cast<T *>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            action(d);
        }
    });
    poll->start(10);
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class WindowTest : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void positionIsPulledOntoTheDesktop_data();
    void positionIsPulledOntoTheDesktop();
    void longStatusTextDoesNotWidenTheWindow();
    void cutStatusTextsWholeInTheTooltip();
    void geometryAndDocksRoundTrip();
    void modes();
    void sizeKeptThroughLinkLosses();
    void keysWhileTheLinkIsDownReachNoHiddenField();
    void pbxLinkDownSaysSoAndHowToGoOn();
    void callersBoxReachableAtTheFirstStartSize();
    void callFitsTheFirstStartSize();
    void loginStatusLampAndHistory();
    void lampGreenOnlyWhenWhole();
    void portAdviceOnlyWhereThePortNeverWorked();
    void preferencesKeyInTheLookupField();
    void f5FromTheLookupListTypesIntoTheField();
    void numberTypedAfterARestartIsDialledAlone();
    void numberTypedOnAListIsDialledAlone_data();
    void numberTypedOnAListIsDialledAlone();
    void numberOnEveryListIsDialled_data();
    void numberOnEveryListIsDialled();
    void escapeFromAClickedMenuGivesTheKeysBack();
    void programFocusSelectsTheLookupField_data();
    void programFocusSelectsTheLookupField();
    void windowsComingUnaskedTakeNoKeys_data();
    void windowsComingUnaskedTakeNoKeys();
    void loginRetryShown();
    void missingSessionNamedUntilWhole();
    void profileMenu();
    void statusBarColours();
    void connectionDuration();
    void notices();
    void noticesLeaveTheStatusLineClear_data();
    void noticesLeaveTheStatusLineClear();
    void callPopUpLeavesMenuBarAndStatusLineClear();
    void sevenCallsPopUpStaysOnASmallScreen();
    void profileSwitchDropsTheKeptExtensions();
    void preferencesCancelAndApply();
    void serverPage();
    void serverPasswordShownAtTheFirstStart();
    void serverPageLocalMode();
    void idleHiding();
    void closeHidesOutsideLocalServerMode();
    void floatActionFollowsTheDock();
    void tabSlotsBringTheWindowBack();
    void serverEndIsWarned();
    void everyTabTakesTheFocus();
    void lookupCopyMarksTheClipboard();
    void chosenRowKeptWhenNotTheUserShowsTheList_data();
    void chosenRowKeptWhenNotTheUserShowsTheList();
    void pageKeysTakeTheKeysFromAnyWidgetOfThePage_data();
    void pageKeysTakeTheKeysFromAnyWidgetOfThePage();
    void pasteOfSeveralLinesDialsTheFirstAlone_data();
    void pasteOfSeveralLinesDialsTheFirstAlone();
    void fieldsMenuPastesOneLine();

  private:
    QTemporaryDir m_home;
    QString settingsFile() const { return m_home.path() + "/.qt/jxclient"; }
};

void WindowTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", m_home.path().toUtf8());
}

void WindowTest::init()
{
    QFile::remove(settingsFile());
    GlobalObjects::localServerMode = false;
}

void WindowTest::positionIsPulledOntoTheDesktop_data()
{
    const QRect desk = QGuiApplication::primaryScreen()->virtualGeometry();
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    QTest::addColumn<QRect>("saved");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("inside") << QRect(100, 120, 420, 310) << QRect(100, 120, 420, 310);
    QTest::newRow("far right") << QRect(5000, 60, 420, 310) << QRect(40, 60, 420, 310);
    QTest::newRow("negative") << QRect(-1, -7, 420, 310) << QRect(40, 40, 420, 310);
    // The frame (16 wider, 48 taller before the window manager drew it)
    // lies within the screen's free area.
    QTest::newRow("last column") << QRect(desk.right(), desk.bottom(), 420, 310)
                                 << QRect(room.right() + 1 - 436, room.bottom() + 1 - 358, 420, 310);
    QTest::newRow("status line below the edge") << QRect(room.left() + 20, room.bottom() - 200, 420, 310)
                                                << QRect(room.left() + 20, room.bottom() + 1 - 358, 420, 310);
    // One past the edge is off-screen too.
    QTest::newRow("at width") << QRect(desk.right() + 1, 10, 420, 310) << QRect(40, 10, 420, 310);
    QTest::newRow("below") << QRect(10, desk.bottom() + 1, 420, 310) << QRect(10, 40, 420, 310);
    // A window once widened past the screen comes back within it.
    QTest::newRow("wider than the screen")
        << QRect(51, 60, room.width() + 500, 310) << QRect(room.left(), 60, room.width() - 16, 310);
    QTest::newRow("taller than the screen")
        << QRect(70, 60, 420, room.height() + 1) << QRect(70, room.top(), 420, room.height() - 48);
}

void WindowTest::positionIsPulledOntoTheDesktop()
{
    QFETCH(QRect, saved);
    QFETCH(QRect, expected);
    Managers m;
    m.settings->writeNumEntry("window", "win_x", saved.x());
    m.settings->writeNumEntry("window", "win_y", saved.y());
    m.settings->writeNumEntry("window", "win_w", saved.width());
    m.settings->writeNumEntry("window", "win_h", saved.height());
    ClientWidget w;
    QCOMPARE(w.pos(), expected.topLeft());
    QCOMPARE(w.size(), expected.size());
}

// A status text longer than the window (a German "no connection" line) is
// shown elided: the window keeps its width, the whole text stays readable
// in the history and the tooltip.
void WindowTest::longStatusTextDoesNotWidenTheWindow()
{
    Managers m;
    ClientWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QSize before = w.size();
    const QString text =
        QString("keine Verbindung zu pbx.example (Web-Port 5080, Client-Port 5001). ").repeated(8);
    w.addStatusText(text, true);
    QCoreApplication::processEvents();
    QVERIFY2(w.minimumSizeHint().width() <= before.width(),
             qPrintable(QString::number(w.minimumSizeHint().width())));
    QCOMPARE(w.size(), before);
    QCOMPARE(w.statusText()->text(), text);
    QCOMPARE(w.statusText()->toolTip(), text);
    const QString shown = w.statusText()->shownText();
    QVERIFY(shown.size() < text.size());
    QVERIFY(shown.endsWith(QChar(0x2026)));
}

// What the status bar cuts at the window's width stays readable whole: the
// log-in line with its further pieces, and a coloured message (a refused
// dial, in German) elided with the whole text in the tooltip while it shows.
void WindowTest::cutStatusTextsWholeInTheTooltip()
{
    Managers m;
    ClientWidget w;
    w.resize(600, 400);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.addStatusText("ZO-Zivav Eridod: keine Verbindung\tneuer Versuch alle 10 Sekunden", true);
    QCOMPARE(w.statusText()->text(), QString("ZO-Zivav Eridod: keine Verbindung"));
    QCOMPARE(w.statusText()->toolTip(),
             QString("ZO-Zivav Eridod: keine Verbindung neuer Versuch alle 10 Sekunden"));

    MyStatusBar *bar = w.myStatusBar();
    const QString refusal =
        QString("Der Server hat den Anruf abgelehnt: die Verbindung zur Anlage ist getrennt. ").repeated(3);
    bar->colorMessage(refusal, 300, Qt::red);
    const QString shown = bar->currentMessage();
    QVERIFY2(shown.size() < refusal.size() && shown.endsWith(QChar(0x2026)), qPrintable(shown));
    QVERIFY(bar->fontMetrics().horizontalAdvance(shown) < bar->width());
    QCOMPARE(bar->toolTip(), refusal);
    QTRY_COMPARE(bar->currentMessage(), QString());
    QCOMPARE(bar->toolTip(), QString());
    // A short one shows as it is.
    bar->colorMessage("kurz", 300, Qt::red);
    QCOMPARE(bar->currentMessage(), QString("kurz"));
}

void WindowTest::geometryAndDocksRoundTrip()
{
    {
        Managers m;
        {
            ClientWidget w;
            // Defaults: 450 x 300 at 50, 50.
            QCOMPARE(w.pos(), QPoint(50, 50));
            QCOMPARE(w.size(), QSize(450, 300));
            w.move(110, 90);
            w.resize(520, 410);
            w.addDockWidget(Qt::RightDockWidgetArea, w.bookmarksDock());
        }
        // Written once, into the settings file.
        const QByteArray file = fileBytes(settingsFile());
        for (const char *line : {"window:win_x=110\n", "window:win_y=90\n", "window:win_w=520\n",
                                 "window:win_h=410\n", "window:win_max=0\n"})
            QVERIFY2(file.contains(line), line);
        QVERIFY(!m.settings->readEntry("window", "docks").isEmpty());
    }
    {
        Managers m;
        m.settings->loadAll(); // the file written by the first window
        ClientWidget w;
        QCOMPARE(w.pos(), QPoint(110, 90));
        QCOMPARE(w.size(), QSize(520, 410));
        QCOMPARE(w.dockWidgetArea(w.bookmarksDock()), Qt::RightDockWidgetArea);
    }
    for (const char *bad : {"", "not a layout", "@@@@"}) {
        Managers m;
        m.settings->writeEntry("window", "docks", bad);
        ClientWidget w;
        QCOMPARE(w.dockWidgetArea(w.bookmarksDock()), Qt::LeftDockWidgetArea);
        QCOMPARE(w.dockWidgetArea(w.monitorDock()), Qt::BottomDockWidgetArea);
    }
}

void WindowTest::modes()
{
    Managers m;
    m.settings->writeEntry("server", "host", "127.0.0.1");
    m.settings->writeNumEntry("window", "view_monitor", 0);
    ClientWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto visible = [&w] {
        QString s;
        s += w.statusBox()->isVisible() ? 'S' : '-';
        s += w.applicationBox()->isVisible() ? 'A' : '-';
        s += w.tabsBox()->isVisible() ? 'T' : '-';
        s += w.findChild<QToolBar *>()->isVisible() ? 't' : '-';
        s += w.monitorDock()->isVisible() ? 'm' : '-';
        s += w.bookmarksDock()->isVisible() ? 'b' : '-';
        return s;
    };
    QCOMPARE(visible(), QString("S-----"));

    // The call-control link logged in, but no session id yet: still no login.
    callfixture::CtiStandin cti;
    QVERIFY(cti.login(m.connections.get()));
    setCti(m, true);
    QCOMPARE(visible(), QString("S-----"));

    SessionStandin ses;
    m.session->connect_to_jxsock("127.0.0.1", ses.server.serverPort(), "ses", "u", "p");
    QTRY_VERIFY(!m.session->sid().isEmpty());
    setCti(m, false);
    QCOMPARE(visible(), QString("-A----"));
    // Full view: the monitor stays hidden by window:view_monitor 0.
    setCti(m, true);
    QCOMPARE(visible(), QString("--Tt-b"));
    setCti(m, false);
    QCOMPARE(visible(), QString("-A----"));
    // F3: on without call control for as long as the program runs.
    w.activateWindow();
    QTest::keyClick(&w, Qt::Key_F3);
    QCOMPARE(visible(), QString("--Tt-b"));
    setCti(m, false);
    QCOMPARE(visible(), QString("--Tt-b"));
    // The session gone: back to the status box, override or not.
    m.session->discard_session();
    w.setMode();
    QCOMPARE(visible(), QString("S-----"));
}

namespace
{
QString sizes(const ClientWidget &w)
{
    QString s = QStringLiteral("window %1x%2, minimum %3x%4")
                    .arg(w.width())
                    .arg(w.height())
                    .arg(w.minimumSizeHint().width())
                    .arg(w.minimumSizeHint().height());
    for (const QWidget *box : {w.statusBox(), w.applicationBox(), w.tabsBox()})
        s += QStringLiteral("; %1 hint %2x%3 minimum %4x%5")
                 .arg(box->isVisible() ? "shown" : "hidden")
                 .arg(box->sizeHint().width())
                 .arg(box->sizeHint().height())
                 .arg(box->minimumSizeHint().width())
                 .arg(box->minimumSizeHint().height());
    return s;
}
} // namespace

// A server restart takes the link down and brings it back: the window
// goes through the link-down view and the application box back to the
// tabs, three times, and keeps the size the user gave it throughout, also
// when that is as low as the tabs allow (the monitor dock hidden).
void WindowTest::sizeKeptThroughLinkLosses()
{
    Managers m;
    m.settings->writeEntry("server", "host", "127.0.0.1");
    m.settings->writeNumEntry("window", "view_monitor", 0);
    ClientWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    callfixture::CtiStandin cti;
    SessionStandin ses;
    QTcpSocket *server = showTabs(m, cti, ses, w);
    QVERIFY(server);
    const QSize size(w.width(), w.minimumSizeHint().height());
    w.resize(size);
    QTRY_COMPARE(w.size(), size);
    for (int round = 1; round <= 3; ++round) {
        server->close();
        QTRY_VERIFY(w.statusBox()->isVisible());
        QCoreApplication::processEvents();
        QVERIFY2(w.size() == size, qPrintable(QStringLiteral("link down %1: ").arg(round) + sizes(w)));
        server = cti.login(m.connections.get());
        QVERIFY(server);
        // The second time the server's PBX link is up at once: straight
        // from the link-down view to the tabs.
        if (round != 2) {
            setCti(m, false);
            QTRY_VERIFY(w.applicationBox()->isVisible());
            QCoreApplication::processEvents();
            QVERIFY2(w.size() == size, qPrintable(QStringLiteral("no CTI %1: ").arg(round) + sizes(w)));
        }
        setCti(m, true);
        QTRY_VERIFY(w.tabsBox()->isVisible());
        QCoreApplication::processEvents();
        QVERIFY2(w.size() == size, qPrintable(QStringLiteral("back %1: ").arg(round) + sizes(w)));
    }
}

// Keys typed while the link-down view shows (also after F5, which asks for
// the lookup field) reach no hidden widget: nothing is typed into the
// lookup field or dialled, and the tabs come back with the field empty.
void WindowTest::keysWhileTheLinkIsDownReachNoHiddenField()
{
    ActiveTabs f;
    QVERIFY(f.start());
    Managers &m = f.m;
    ClientWidget &w = f.w;
    callfixture::CtiStandin &cti = f.cti;
    QTcpSocket *server = f.server;
    LookupTab *tab = w.lookupTab();
    QLineEdit *field = tab->searchField()->lineEdit();
    QSignalSpy dial(tab, &LookupTab::dial);
    // Typed as the window system delivers keys: to the focus widget.
    const auto type = [&w](const QList<Qt::Key> &keys) {
        for (Qt::Key key : keys)
            QTest::keyClick(w.windowHandle(), key);
    };
    const auto focusShown = [] {
        const QWidget *focus = QApplication::focusWidget();
        return !focus || focus->isVisible();
    };

    server->close();
    QTRY_VERIFY(w.statusBox()->isVisible());
    QVERIFY(!field->isVisible());
    QVERIFY(focusShown());
    type({Qt::Key_0, Qt::Key_3, Qt::Key_0, Qt::Key_1, Qt::Key_Return});
    QCOMPARE(field->text(), QString());
    type({Qt::Key_F5, Qt::Key_4, Qt::Key_5, Qt::Key_Return});
    QVERIFY(focusShown());
    QCOMPARE(field->text(), QString());
    // The view without call control is no place for them either.
    QVERIFY(cti.login(m.connections.get()));
    setCti(m, false);
    QTRY_VERIFY(w.applicationBox()->isVisible());
    type({Qt::Key_F5, Qt::Key_6, Qt::Key_7, Qt::Key_Return});
    QVERIFY(focusShown());
    QCOMPARE(field->text(), QString());

    setCti(m, true);
    QTRY_VERIFY(field->hasFocus());
    QCOMPARE(field->text(), QString());
    QCOMPARE(dial.size(), 0);
    type({Qt::Key_8});
    QCOMPARE(field->text(), QString("8"));
}

// Logged in while the server's link to the PBX is down: the box that takes
// the tabs' place, and the status line, say the link is down and that F3
// goes on without it; F3 takes the hint off the line, and the link back
// brings the plain log-in line back.  The server naming the same state
// again adds no line.
void WindowTest::pbxLinkDownSaysSoAndHowToGoOn()
{
    Managers m;
    m.settings->writeEntry("server", "host", "127.0.0.1");
    m.settings->writeEntry("server", "user", "anna");
    ClientWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    callfixture::CtiStandin cti;
    QVERIFY(cti.login(m.connections.get()));
    SessionStandin ses;
    m.session->connect_to_jxsock("127.0.0.1", ses.server.serverPort(), "ses", "u", "p");
    QTRY_VERIFY(!m.session->sid().isEmpty());
    const QString prefix = QString("ZO-Zivav Eridod %1 ").arg(GlobalObjects::version());
    QCOMPARE(w.statusText()->text(), prefix + "connection_to_host");

    setCti(m, false);
    QVERIFY(w.applicationBox()->isVisible());
    auto *hint = w.applicationBox()->findChild<QLabel *>("no_cti_hint");
    QVERIFY(hint);
    QVERIFY(hint->isVisible());
    QCOMPARE(hint->text(), QString("no_cti_hint\nno_cti_howto"));
    QCOMPARE(w.statusText()->text(), prefix + "connection_to_host_no_cti no_cti_howto");
    const int lines = w.statusHistory()->count();
    setCti(m, false); // every ping names the state again
    QCOMPARE(w.statusHistory()->count(), lines);
    QCOMPARE(w.statusText()->text(), prefix + "connection_to_host_no_cti no_cti_howto");
    // A part missing and whole again: the log-in line keeps the link's state.
    w.showPartMissing("dis", "part_chat", jxsock_connection::Failure::Busy, QString());
    w.showPartWhole("dis");
    QCOMPARE(w.statusText()->text(), prefix + "connection_to_host_no_cti no_cti_howto");

    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_F3);
    QVERIFY(w.tabsBox()->isVisible());
    QCOMPARE(w.statusText()->text(), prefix + "connection_to_host_no_cti");

    setCti(m, true);
    QCOMPARE(w.statusText()->text(), prefix + "connection_to_host");
    QCOMPARE(w.statusHistory()->count(), lines + 4);
}

// The first-start window (450 x 300, monitor and bookmarks docked) leaves
// the Calls tab little height: a ringing caller's box must still be in
// reach, by scrolling when it does not fit.
void WindowTest::callersBoxReachableAtTheFirstStartSize()
{
    Managers m;
    m.settings->writeEntry("server", "host", "127.0.0.1");
    m.settings->writeEntry("preferences", "client", "11");
    ClientWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.size(), QSize(450, 300));
    callfixture::CtiStandin cti;
    QVERIFY(cti.login(m.connections.get()));
    SessionStandin ses;
    m.session->connect_to_jxsock("127.0.0.1", ses.server.serverPort(), "ses", "u", "p");
    QTRY_VERIFY(!m.session->sid().isEmpty());
    setCti(m, true);
    QTRY_VERIFY(w.tabsBox()->isVisible());
    w.showConnectionViewerTab();
    QVERIFY(cti.play(m.connections.get(), {callfixture::rec(1, "11", "0301234", 5, 2)}));
    ConnectionViewer *viewer = w.connectionTab()->viewer();
    QTRY_COMPARE(viewer->groups().size(), 2);
    const QGraphicsItem *box = viewer->groups()[0]->item("box"); // the caller, before the own box
    const QRectF caller = box->mapRectToScene(box->boundingRect());
    QTRY_VERIFY(viewer->scene()->sceneRect().contains(caller));
    viewer->ensureVisible(caller, 0, 0);
    const QRect shown = viewer->mapFromScene(caller).boundingRect();
    // Whole, but for the border pixels, or as much as the view can hold.
    const QRect inView = viewer->viewport()->rect() & shown;
    QVERIFY2(inView.height() >= std::min(shown.height(), viewer->viewport()->height()) - 4 &&
                 inView.width() >= std::min(shown.width(), viewer->viewport()->width()) - 4,
             qPrintable(QStringLiteral("viewport %1x%2, box at %3,%4")
                            .arg(viewer->viewport()->width())
                            .arg(viewer->viewport()->height())
                            .arg(shown.x())
                            .arg(shown.y())));
    if (viewer->viewport()->height() < shown.height())
        QVERIFY(viewer->verticalScrollBar()->maximum() > 0);
}

// At that size a call's picture fits whole: the caller's and the own box
// are in view without scrolling.
void WindowTest::callFitsTheFirstStartSize()
{
    Managers m;
    m.settings->writeEntry("server", "host", "127.0.0.1");
    m.settings->writeEntry("preferences", "client", "11");
    ClientWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.size(), QSize(450, 300));
    callfixture::CtiStandin cti;
    QVERIFY(cti.login(m.connections.get()));
    SessionStandin ses;
    m.session->connect_to_jxsock("127.0.0.1", ses.server.serverPort(), "ses", "u", "p");
    QTRY_VERIFY(!m.session->sid().isEmpty());
    setCti(m, true);
    QTRY_VERIFY(w.tabsBox()->isVisible());
    w.showConnectionViewerTab();
    QVERIFY(cti.play(m.connections.get(), {callfixture::rec(1, "11", "0301234", 5, 2)}));
    ConnectionViewer *viewer = w.connectionTab()->viewer();
    QTRY_COMPARE(viewer->groups().size(), 2);
    auto inView = [viewer] {
        for (const ExtensionAction *g : viewer->groups()) {
            const QGraphicsItem *box = g->item("box");
            const QRect shown = viewer->mapFromScene(box->mapRectToScene(box->boundingRect())).boundingRect();
            if (!viewer->viewport()->rect().contains(shown.adjusted(2, 2, -2, -2)))
                return false;
        }
        return true;
    };
    QTRY_VERIFY2(inView(), qPrintable(QStringLiteral("viewport %1x%2")
                                          .arg(viewer->viewport()->width())
                                          .arg(viewer->viewport()->height())));
    QCOMPARE(viewer->verticalScrollBar()->maximum(), 0);
    QCOMPARE(viewer->horizontalScrollBar()->maximum(), 0);
}

void WindowTest::loginStatusLampAndHistory()
{
    Managers m;
    m.settings->writeEntry("server", "host", "pbx.example");
    m.settings->writeEntry("server", "user", "anna");
    ClientWidget w;
    const QColor red(255, 0, 0), yellow(255, 255, 0);
    // Told "logged in" with nothing logged in: the text, but no green lamp
    // (lampGreenOnlyWhenWhole has the colours).
    w.showLoginStatus("3.3.20", 5);
    QCOMPARE(background(w.statusLamp()), red);
    QCOMPARE(w.statusText()->text(), QString("ZO-Zivav Eridod 3.3.20 connection_to_host"));
    w.showLoginStatus("refused", 0);
    QCOMPARE(background(w.statusLamp()), red);
    QCOMPARE(w.statusText()->text(), QString("ZO-Zivav Eridod 3.3.20 login_failed"));
    // The server's English refusal of a wrong password: the client's own text.
    w.showLoginStatus("authentification failed", 0);
    QCOMPARE(w.statusText()->text(), QString("ZO-Zivav Eridod 3.3.20 login_refused_credentials"));
    // Told "logged in" before on this host and port: lost, not the port
    // advice (portAdviceOnlyWhereThePortNeverWorked has the cases).
    w.showLoginStatus(QString(), -1);
    QCOMPARE(background(w.statusLamp()), red);
    QCOMPARE(w.statusHistory()->count(), 4);
    QCOMPARE(w.statusHistory()->item(3)->text(), QString("ZO-Zivav Eridod 3.3.20 connection_to_host_lost"));

    // Tabs: the first piece in the status bar, all of it in the history.
    w.addStatusText("first\tsecond", true);
    QCOMPARE(w.statusText()->text(), QString("first"));
    QCOMPARE(w.statusHistory()->item(4)->text(), QString("first second"));

    // Configuration transfer: yellow while under way, whatever the login;
    // finished, the colour of the connections.
    w.cfgProgress(3, 10);
    QCOMPARE(background(w.statusLamp()), yellow);
    w.cfgProgress(10, 10);
    QCOMPARE(background(w.statusLamp()), red);

    // In local-server mode a failed connection only turns the lamp red.
    GlobalObjects::localServerMode = true;
    w.showLoginStatus(QString(), -1);
    GlobalObjects::localServerMode = false;
    QCOMPARE(background(w.statusLamp()), red);
    QCOMPARE(w.statusHistory()->count(), 5);

    // The server spells the refusal "authentification" on the wire.
    w.showLoginStatus("authentification failed", 0);
    QCOMPARE(w.statusText()->text(), QString("ZO-Zivav Eridod 3.3.20 login_refused_credentials"));
}

// The lamp is green only while the CTI log-in, the server's CTI link to
// the PBX and every other connection are up: neither a log-in without the
// CTI link nor a finished configuration read paints over a missing part.
void WindowTest::lampGreenOnlyWhenWhole()
{
    Managers m;
    ClientWidget w;
    const QColor green(0, 255, 0), red(255, 0, 0), yellow(255, 255, 0);
    callfixture::CtiStandin cti;
    QTcpSocket *server = cti.login(m.connections.get());
    QVERIFY(server);
    QCOMPARE(background(w.statusLamp()), red); // logged in, the CTI link not yet named
    const struct {
        const char *step;
        std::function<void()> act;
        QColor lamp;
    } steps[] = {
        {"configuration read without CTI", [&] { w.cfgProgress(10, 10); }, red},
        {"CTI link up", [&] { setCti(m, true); }, green},
        {"configuration read under way", [&] { w.cfgProgress(3, 10); }, yellow},
        {"configuration read finished", [&] { w.cfgProgress(10, 10); }, green},
        {"CTI link lost", [&] { setCti(m, false); }, red},
        {"configuration read, CTI still lost", [&] { w.cfgProgress(10, 10); }, red},
        {"CTI link back", [&] { setCti(m, true); }, green},
        {"chat connection missing",
         [&] { w.showPartMissing("dis", "part_chat", jxsock_connection::Failure::Busy, QString()); }, red},
        {"configuration read, chat still missing", [&] { w.cfgProgress(10, 10); }, red},
        {"chat connection back", [&] { w.showPartWhole("dis"); }, green},
    };
    for (const auto &s : steps) {
        s.act();
        QVERIFY2(background(w.statusLamp()) == s.lamp, s.step);
    }

    // Logged in anew after a loss (a server restart): the CTI link of the
    // last log-in counts only once the server names it again.
    server->close();
    QTRY_COMPARE(background(w.statusLamp()), red);
    QVERIFY(cti.login(m.connections.get()));
    QCOMPARE(background(w.statusLamp()), red);
    setCti(m, true);
    QCOMPARE(background(w.statusLamp()), green);
}

// The port advice is for a port that never worked: a connection that
// worked and was lost (a server restart) says so and gives no advice; after
// a change of the port the advice comes again.
void WindowTest::portAdviceOnlyWhereThePortNeverWorked()
{
    Managers m;
    m.settings->writeEntry("server", "host", "127.0.0.1");
    m.settings->writeNumEntry("server", "port", 5001);
    ClientWidget w;
    const QString prefix = QString("ZO-Zivav Eridod %1 ").arg(GlobalObjects::version());
    w.showLoginStatus(QString(), -1);
    QCOMPARE(w.statusText()->text(), prefix + "connection_to_host_failed");

    callfixture::CtiStandin cti;
    QTcpSocket *server = cti.login(m.connections.get());
    QVERIFY(server);
    QCOMPARE(w.statusText()->text(), prefix + "connection_to_host");
    server->close(); // the server goes away
    QTRY_COMPARE(w.statusText()->text(), prefix + "connection_to_host_lost");
    QCOMPARE(background(w.statusLamp()), QColor(255, 0, 0));

    m.settings->writeNumEntry("server", "port", 6001);
    w.showLoginStatus(QString(), -1);
    QCOMPARE(w.statusText()->text(), prefix + "connection_to_host_failed");
}

// Ctrl+E opens the preferences also from the lookup field, which has the
// focus by default and would take the key as "end of line"; its own keys
// stay its own.
void WindowTest::preferencesKeyInTheLookupField()
{
    Managers m;
    ClientWidget w;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    callfixture::CtiStandin cti;
    QVERIFY(cti.login(m.connections.get()));
    SessionStandin ses;
    m.session->connect_to_jxsock("127.0.0.1", ses.server.serverPort(), "ses", "u", "p");
    QTRY_VERIFY(!m.session->sid().isEmpty());
    setCti(m, true);
    QLineEdit *field = w.lookupTab()->searchField()->lineEdit();
    QTRY_VERIFY(field->hasFocus());
    QTest::keyClicks(field, "Meier");
    QTest::keyClick(field, Qt::Key_Home);
    QCOMPARE(field->cursorPosition(), 0);

    // Whether the field claims Ctrl+E depends on the platform's key scheme
    // (X11's does, this test's may not): a menu key the field claims on
    // every platform shows the rule itself.
    QAction *extra = w.menuBar()->actions().first()->menu()->addAction("extra");
    extra->setShortcut(QKeySequence::SelectAll);
    QSignalSpy triggered(extra, &QAction::triggered);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(triggered.size(), 1);
    QVERIFY(!field->hasSelectedText());

    int opened = 0;
    onModal<MyTabDialog>([&](MyTabDialog *d) {
        ++opened;
        d->reject();
    });
    QTest::keyClick(field, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(opened, 1);
    QCOMPARE(field->text(), QString("Meier"));
    QCOMPARE(field->cursorPosition(), 0);
    // End still ends the line; letters still type.
    QTest::keyClick(field, Qt::Key_End);
    QCOMPARE(field->cursorPosition(), 5);
    QTest::keyClicks(field, "e");
    QCOMPARE(field->text(), QString("Meiere"));
}

// The keyboard's way: each key to the widget that has the focus.
static void keysToFocus(const QString &text)
{
    for (const QChar c : text) {
        QVERIFY(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    }
}

static void keyToFocus(Qt::Key key)
{
    QVERIFY(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), key);
}

// F5 with the focus in the lookup tab's result list: the number typed next
// at once goes into the search field and Return dials it, not the row the
// list showed selected.
void WindowTest::f5FromTheLookupListTypesIntoTheField()
{
    Managers m;
    ClientWidget w;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    callfixture::CtiStandin cti;
    QVERIFY(cti.login(m.connections.get()));
    SessionStandin ses;
    m.session->connect_to_jxsock("127.0.0.1", ses.server.serverPort(), "ses", "u", "p");
    QTRY_VERIFY(!m.session->sid().isEmpty());
    setCti(m, true);
    LookupTab *tab = w.lookupTab();
    QLineEdit *field = tab->searchField()->lineEdit();
    QTRY_VERIFY(field->hasFocus());
    QSignalSpy dial(tab, &LookupTab::dial);
    keysToFocus("0301234567");
    QTRY_COMPARE(tab->dialAction()->text(), QString("0301234567"));
    keyToFocus(Qt::Key_Down);
    QVERIFY(tab->resultList()->hasFocus());

    keyToFocus(Qt::Key_F5);
    keysToFocus("0401112222");
    keyToFocus(Qt::Key_Return);
    QCOMPARE(field->text(), QString("0401112222"));
    QCOMPARE(dial.size(), 1);
    QCOMPARE(dial[0][0].value<ContactObject>().getComm(dial[0][1].toInt()).number, QString("0401112222"));
    // F5 and Return alone: the field never changed, nothing is dialled.
    keyToFocus(Qt::Key_Down);
    keyToFocus(Qt::Key_F5);
    keyToFocus(Qt::Key_Return);
    QCOMPARE(dial.size(), 1);
}

// The number dialled last stays in the lookup field.  A server restart
// with F5 pressed during the outage (and a name and Return typed into the
// link-down view): when the tabs come back the field has the focus with
// that number selected, so the number typed next replaces it and Return
// dials it alone.
void WindowTest::numberTypedAfterARestartIsDialledAlone()
{
    ActiveTabs f;
    QVERIFY(f.start());
    Managers &m = f.m;
    ClientWidget &w = f.w;
    callfixture::CtiStandin &cti = f.cti;
    QTcpSocket *server = f.server;
    LookupTab *tab = w.lookupTab();
    QLineEdit *field = tab->searchField()->lineEdit();
    QSignalSpy dial(tab, &LookupTab::dial);
    const auto dialled = [&dial](int i) {
        return dial[i][0].value<ContactObject>().getComm(dial[i][1].toInt()).number;
    };

    keyToFocus(Qt::Key_F5);
    keysToFocus("0301103");
    keyToFocus(Qt::Key_Return);
    QCOMPARE(dial.size(), 1);
    QCOMPARE(dialled(0), QString("0301103"));
    QCOMPARE(field->text(), QString("0301103"));

    server->close();
    QTRY_VERIFY(w.statusBox()->isVisible());
    keyToFocus(Qt::Key_F5);
    keysToFocus("Meier");
    keyToFocus(Qt::Key_Return);
    QVERIFY(QApplication::focusWidget() && QApplication::focusWidget()->isVisible());

    server = cti.login(m.connections.get());
    QVERIFY(server);
    setCti(m, true);
    QTRY_VERIFY(w.tabsBox()->isVisible());
    QTRY_VERIFY(field->hasFocus());
    keysToFocus("0301202");
    keyToFocus(Qt::Key_Return);
    QCOMPARE(field->text(), QString("0301202"));
    QCOMPARE(dial.size(), 2);
    QCOMPARE(dialled(1), QString("0301202"));
}

// Digits typed at full speed while the journal shows (F7 and Home, or the
// tabs coming back on the journal after a server restart), or the reminder
// list (F8), are the number the user means: Return dials it alone, never a
// row the keys happened to match.
void WindowTest::numberTypedOnAListIsDialledAlone_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("number");
    QTest::newRow("F7 and Home") << "F7"
                                 << "0309991";
    QTest::newRow("back on the journal after a restart") << "restart"
                                                         << "03018001";
    QTest::newRow("reminder list") << "F8"
                                   << "03027121";
}

void WindowTest::numberTypedOnAListIsDialledAlone()
{
    QFETCH(QString, path);
    QFETCH(QString, number);
    ActiveTabs f;
    QVERIFY(f.start());
    ClientWidget &w = f.w;
    CallListTab *journal = w.callListTab();
    LookupTab *tab = w.lookupTab();
    QSignalSpy journalDials(journal, qOverload<const ContactObject &, int>(&CallListTab::dial));
    QSignalSpy dial(tab, &LookupTab::dial);
    // Rows whose numbers start as the typed one does, the first chosen
    // (internal: no caller look-up, which nothing stands in for here).
    const auto fillJournal = [journal] {
        journal->list()->clear();
        for (const char *n : {"03017121", "03027121", "03017122"}) {
            CallObject entry;
            entry.number = QString::fromLatin1(n);
            entry.internal = 1;
            entry.contact = ContactsObjects::contactForNumber(entry.number, true);
            (new CallListItem(journal->list(), entry))->refresh();
        }
        journal->list()->setCurrentItem(journal->list()->topLevelItem(0));
    };

    if (path == "F8") {
        keyToFocus(Qt::Key_F8);
        QTRY_VERIFY(w.reminderTab()->isAncestorOf(QApplication::focusWidget()));
        keysToFocus(number);
        keyToFocus(Qt::Key_Return);
        QCOMPARE(dial.size(), 1);
        QCOMPARE(dial[0][0].value<ContactObject>().getComm(dial[0][1].toInt()).number, number);
        return;
    }
    keyToFocus(Qt::Key_F7);
    QTRY_VERIFY(journal->list()->hasFocus());
    if (path == "restart") {
        f.server->close();
        QTRY_VERIFY(w.statusBox()->isVisible());
        QVERIFY(f.cti.login(f.m.connections.get()));
        setCti(f.m, true);
        QTRY_VERIFY(w.tabsBox()->isVisible());
        QTRY_VERIFY(journal->list()->hasFocus());
        fillJournal();
    } else {
        fillJournal();
        keyToFocus(Qt::Key_Home);
    }
    keysToFocus(number);
    keyToFocus(Qt::Key_Return);
    QCOMPARE(journalDials.size(), 0);
    QCOMPARE(dial.size(), 1);
    QCOMPARE(dial[0][0].value<ContactObject>().getComm(dial[0][1].toInt()).number, number);
    QCOMPARE(tab->searchField()->lineEdit()->text(), number);
    // The journal's own keys still dial the row the user chose.
    keyToFocus(Qt::Key_F7);
    QTRY_VERIFY(journal->list()->hasFocus());
    keyToFocus(Qt::Key_Down);
    keyToFocus(Qt::Key_Return);
    QCOMPARE(journalDials.size(), 1);
    QCOMPARE(journalDials[0][0].value<ContactObject>().getComm(journalDials[0][1].toInt()).number,
             static_cast<CallListItem *>(journal->list()->topLevelItem(1))->number());
}

// A number pasted on the journal or the reminder list, or typed on the
// extension monitor after a click there, or on the chat's user list, goes
// to the lookup field, and Return dials it alone.
void WindowTest::numberOnEveryListIsDialled_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("number");
    QTest::newRow("journal, Home and Ctrl+V") << "journal"
                                              << "0309977";
    QTest::newRow("reminder list, Ctrl+V") << "reminders"
                                           << "0309978";
    QTest::newRow("extension monitor after a click") << "monitor"
                                                     << "03017033";
    QTest::newRow("chat's user list") << "chat"
                                      << "03017034";
}

void WindowTest::numberOnEveryListIsDialled()
{
    QFETCH(QString, path);
    QFETCH(QString, number);
    ActiveTabs f;
    QVERIFY(f.start());
    ClientWidget &w = f.w;
    CallListTab *journal = w.callListTab();
    LookupTab *tab = w.lookupTab();
    QSignalSpy journalDials(journal, qOverload<const ContactObject &, int>(&CallListTab::dial));
    QSignalSpy dial(tab, &LookupTab::dial);
    const auto paste = [&number] {
        QApplication::clipboard()->setText(number);
        QVERIFY(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
    };
    if (path == "journal") {
        keyToFocus(Qt::Key_F7);
        QTRY_VERIFY(journal->list()->hasFocus());
        CallObject entry;
        entry.number = QStringLiteral("0301234567");
        entry.internal = 1;
        entry.contact = ContactsObjects::contactForNumber(entry.number, true);
        (new CallListItem(journal->list(), entry))->refresh();
        journal->list()->setCurrentItem(journal->list()->topLevelItem(0));
        keyToFocus(Qt::Key_Home);
        paste();
    } else if (path == "reminders") {
        keyToFocus(Qt::Key_F8);
        QTRY_VERIFY(w.reminderTab()->isAncestorOf(QApplication::focusWidget()));
        paste();
    } else if (path == "monitor") {
        w.monitorDock()->show();
        QWidget *monitor = w.statusMonitor();
        QTRY_VERIFY(monitor->isVisible());
        // Where no box is: the click dials nothing, the monitor has the keys.
        QTest::mouseClick(w.statusMonitor()->viewport(), Qt::LeftButton, {},
                          QPoint(monitor->width() - 5, monitor->height() - 5));
        QTRY_VERIFY(monitor->hasFocus());
        keysToFocus(number);
    } else {
        w.tabWidget()->addTab(w.chatBox(), QStringLiteral("chat"));
        w.tabWidget()->setCurrentWidget(w.chatBox());
        w.chatBox()->userList()->setFocus();
        QTRY_VERIFY(w.chatBox()->userList()->hasFocus());
        keysToFocus(number);
    }
    keyToFocus(Qt::Key_Return);
    QCOMPARE(journalDials.size(), 0);
    QCOMPARE(tab->searchField()->lineEdit()->text(), number);
    QCOMPARE(dial.size(), 1);
    QCOMPARE(dial[0][0].value<ContactObject>().getComm(dial[0][1].toInt()).number, number);
}

// A menu opened with a click and closed with Escape gives the keys back to
// where they were: the digits typed next go on in the lookup field, and
// Return dials the number.
void WindowTest::escapeFromAClickedMenuGivesTheKeysBack()
{
    ActiveTabs f;
    QVERIFY(f.start());
    ClientWidget &w = f.w;
    LookupTab *tab = w.lookupTab();
    QLineEdit *field = tab->searchField()->lineEdit();
    QSignalSpy dial(tab, &LookupTab::dial);
    keyToFocus(Qt::Key_F5);
    keysToFocus("03017031");
    QAction *file = w.menuBar()->actions().value(0);
    QVERIFY(file);
    QTest::mouseClick(w.menuBar(), Qt::LeftButton, {}, w.menuBar()->actionGeometry(file).center());
    QTRY_VERIFY(QApplication::activePopupWidget());
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!QApplication::activePopupWidget());
    // The field takes the keys again, its cursor where the user left it.
    QTRY_VERIFY(field->hasFocus());
    QVERIFY(!field->hasSelectedText());
    keysToFocus("03017032");
    keyToFocus(Qt::Key_Return);
    QCOMPARE(field->text(), QString("0301703103017032"));
    QCOMPARE(dial.size(), 1);
    QCOMPARE(dial[0][0].value<ContactObject>().getComm(dial[0][1].toInt()).number,
             QString("0301703103017032"));
}

// Every way the program hands the lookup field the focus leaves the
// number there selected: the next key typed replaces it.  A click, and
// the window coming back to a field the user left, keep the cursor.
void WindowTest::programFocusSelectsTheLookupField_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // after "0301999" then "5" typed
    QTest::newRow("F5") << "F5"
                        << "5";
    QTest::newRow("tab switch back") << "tab"
                                     << "5";
    QTest::newRow("tray click") << "tray"
                                << "5";
    QTest::newRow("link back without F5") << "link"
                                          << "5";
    QTest::newRow("link back, window inactive meanwhile") << "link inactive"
                                                          << "5";
    QTest::newRow("window activated from the field") << "window"
                                                     << "03019995";
    QTest::newRow("click") << "click"
                           << "03019995";
    QTest::newRow("edit number") << "edit"
                                 << "03019995";
}

void WindowTest::programFocusSelectsTheLookupField()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    ActiveTabs f;
    QVERIFY(f.start());
    Managers &m = f.m;
    ClientWidget &w = f.w;
    callfixture::CtiStandin &cti = f.cti;
    QTcpSocket *server = f.server;
    LookupTab *tab = w.lookupTab();
    QLineEdit *field = tab->searchField()->lineEdit();
    keysToFocus("0301999");
    QTRY_COMPARE(tab->dialAction()->text(), QString("0301999"));
    QWidget other; // another program's window
    other.resize(100, 100);

    if (path == "F5") {
        keyToFocus(Qt::Key_Down);
        keyToFocus(Qt::Key_F5);
    } else if (path == "tab") {
        keyToFocus(Qt::Key_F7);
        QTRY_VERIFY(!field->isVisible());
        w.tabWidget()->setCurrentWidget(tab); // as a click on the tab does
    } else if (path == "tray") {
        w.showLookupOrConnectionTab();
    } else if (path == "link" || path == "link inactive") {
        server->close();
        QTRY_VERIFY(w.statusBox()->isVisible());
        if (path == "link inactive") {
            other.show();
            other.activateWindow();
            QTRY_VERIFY(!w.isActiveWindow());
        }
        QVERIFY(cti.login(m.connections.get()));
        setCti(m, true);
        QTRY_VERIFY(w.tabsBox()->isVisible());
        if (path == "link inactive") {
            w.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&w));
        }
    } else if (path == "window") {
        other.show();
        other.activateWindow();
        QTRY_VERIFY(!w.isActiveWindow());
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
    } else if (path == "click") {
        keyToFocus(Qt::Key_Down);
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() - 3, field->height() / 2));
    } else if (path == "edit") {
        keyToFocus(Qt::Key_Down);
        QTRY_VERIFY(tab->editNumberAction()->isEnabled());
        tab->editNumberAction()->activate();
    }
    QTRY_VERIFY(field->hasFocus());
    keysToFocus("5");
    QCOMPARE(field->text(), expected);
}

// Windows that come up while the user types a number into the lookup
// field take none of his keys: the number goes on in the field and his
// Return dials it; the window stays for him to read (a question waits
// unanswered, its count running).
void WindowTest::windowsComingUnaskedTakeNoKeys_data()
{
    QTest::addColumn<QString>("window");
    for (const char *name : {"offer question", "refusal notice", "stall notice"})
        QTest::newRow(name) << QString::fromLatin1(name);
    // The pop-ups ask X11 to show them unactivated, outside the window
    // manager; the offscreen platform activates every window it shows, so
    // they are checked on X11 only (QT_QPA_PLATFORM=xcb under Xvfb).
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        for (const char *name : {"missed calls notice", "chat announcer", "call pop-up"})
            QTest::newRow(name) << QString::fromLatin1(name);
}

void WindowTest::windowsComingUnaskedTakeNoKeys()
{
    QFETCH(QString, window);
    // The chat's lines go nowhere; the main window wires the manager it
    // finds at its start.
    class QuietChat : public ChatManager
    {
      public:
        void sendMessageToSocket(const QString &) override {}
    } chat;
    StatusObjects::chatManager = &chat;
    QStringList saveAsked;
    const auto keptSaveDialog = FileTransferMessageBox::saveDialog;
    FileTransferMessageBox::saveDialog = [&saveAsked](QWidget *, const QString &start,
                                                      const FileTransferMessageBox::SaveAnswer &) {
        saveAsked << start;
    };
    // However slowly this machine types, the user has not paused.
    const int keptQuiet = std::exchange(UnaskedWindow::quietMs, 600000);
    const auto restore = qScopeGuard([&] {
        StatusObjects::chatManager = nullptr;
        FileTransferMessageBox::saveDialog = keptSaveDialog;
        UnaskedWindow::quietMs = keptQuiet;
        FileTransferMessageBox::questionTimeout = 30000;
    });
    ActiveTabs f;
    QVERIFY(f.start());
    ClientWidget &w = f.w;
    LookupTab *tab = w.lookupTab();
    QSignalSpy dial(tab, &LookupTab::dial);
    QTemporaryDir dir;
    const auto offerLine = [](const char *op, const QString &token) {
        ParamstrParser line(QStringLiteral("file_trans"));
        line.setValue(QStringLiteral("token"), token);
        line.setValue(QStringLiteral("op"), QString::fromLatin1(op));
        line.setValue(QStringLiteral("length"), QStringLiteral("3"));
        line.setValue(QStringLiteral("file"), QStringLiteral("report.pdf"));
        line.setValue(QStringLiteral("ip"), QStringLiteral("10.0.0.2"));
        return line;
    };
    const auto shownBox = [](const char *name) -> QWidget * {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->objectName() == QLatin1String(name))
                return top;
        return nullptr;
    };

    keysToFocus("0301");
    std::function<QWidget *()> shown;
    if (window == "offer question") {
        ParamstrParser trans = offerLine("trans", "T1");
        chat.getMessage(trans, "@bob", "@u");
        shown = [&] { return shownBox("save_incoming_file"); };
    } else if (window == "refusal notice") {
        QFile file(dir.filePath("report.pdf"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("abc") == 3);
        file.close();
        chat.offerFile("bob", file.fileName());
        ParamstrParser reject = offerLine("reject", chat.transfers().first()->token);
        chat.getMessage(reject, "@bob", "@u");
        shown = [&] { return shownBox("offer_refused"); };
    } else if (window == "stall notice") {
        FileTransferMessageBox::questionTimeout = 600000;
        ParamstrParser trans = offerLine("trans", "T2");
        chat.getMessage(trans, "@bob", "@u");
        QVERIFY(shownBox("save_incoming_file"));
        chat.reportStalledTransfer(chat.transfers().first());
        shown = [&] { return shownBox("abort_file_transfer"); };
    } else if (window == "missed calls notice") {
        w.showOldCallMessageWindow(2);
        shown = [&] { return static_cast<QWidget *>(w.messageWindowLeft()); };
    } else if (window == "chat announcer") {
        w.chatAnnouncer()->announce("bob", "hello");
        shown = [&] { return static_cast<QWidget *>(w.chatAnnouncer()); };
    } else if (window == "call pop-up") {
        w.notifyWindow()->show();
        shown = [&] { return static_cast<QWidget *>(w.notifyWindow()); };
    }
    QTRY_VERIFY(shown() && shown()->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(shown()));
    QTRY_VERIFY(w.isActiveWindow());
    keysToFocus("5550123");
    keyToFocus(Qt::Key_Return);
    QCOMPARE(dial.size(), 1);
    QCOMPARE(dial[0][0].value<ContactObject>().getComm(dial[0][1].toInt()).number, QString("03015550123"));
    QVERIFY(shown() && shown()->isVisible());
    QVERIFY(saveAsked.isEmpty());
    if (window == "offer question") {
        // The user turns to the question: his click on "save" asks where.
        auto *question = qobject_cast<QMessageBox *>(shown());
        QAbstractButton *save = nullptr;
        for (QAbstractButton *button : question->buttons())
            if (button->text() == "save_file")
                save = button;
        QVERIFY(save);
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(saveAsked.size(), 1);
    }
    // The questions and notices left open go as the user closes them.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(top) && top->isVisible())
            top->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A login the server could not take now ("server busy") is retried: the
// status line says so rather than calling it refused.
void WindowTest::loginRetryShown()
{
    Managers m;
    ClientWidget w;
    emit m.connections->listener()->jxsock_login_state("server busy", 0);
    QVERIFY(m.connections->isRetryPending());
    QCOMPARE(w.statusText()->text(), QString("ZO-Zivav Eridod %1 login_retry").arg(GlobalObjects::version()));
}

// The CTI log-in passed but the session's was answered busy: the status
// line says so (red) until the session is whole, then names the log-in again.
void WindowTest::missingSessionNamedUntilWhole()
{
    Managers m;
    PartsStandin server;
    m.settings->writeEntry("server", "host", "127.0.0.1");
    m.settings->writeNumEntry("server", "port", server.server.serverPort());
    m.session->setAutoRetry(1000);
    ClientWidget w;
    m.connections->connectListener();
    QTRY_VERIFY(m.connections->isLoggedIn());
    setCti(m, true);
    const QString prefix = QString("ZO-Zivav Eridod %1 ").arg(GlobalObjects::version());
    QCOMPARE(w.statusText()->text(), prefix + "connection_to_host");
    QCOMPARE(background(w.statusLamp()), QColor(0, 255, 0));
    m.session->get_new_session(); // the start-up's answer to the CTI log-in
    QTRY_COMPARE(w.statusText()->text(), prefix + "part_retry");
    QCOMPARE(background(w.statusLamp()), QColor(255, 0, 0));
    QTRY_COMPARE(m.session->sid(), QString("S1"));
    QTRY_COMPARE(w.statusText()->text(), prefix + "connection_to_host");
    QCOMPARE(background(w.statusLamp()), QColor(0, 255, 0));
    QCOMPARE(server.sessionLogins, 2);
}

void WindowTest::profileMenu()
{
    Managers m;
    ClientWidget w;
    m.settings->writeEntry("server", "host", "10.0.0.1");
    QVERIFY(!w.buildProfileMenu()); // no profiles, no menu

    m.settings->writeEntry("server", "host", "#home/10.0.0.1,#office/10.0.0.2,10.0.0.3");
    struct Case {
        QString current;
        QStringList checked;
    };
    for (const Case &c : {Case{"", {"auto"}}, Case{"office", {"office"}}, Case{"gone", {}}}) {
        m.settings->writeEntry("server", "profile", c.current);
        std::unique_ptr<QMenu> menu(w.buildProfileMenu());
        QVERIFY(menu);
        QStringList items, checked;
        QList<int> ids;
        for (QAction *a : menu->actions()) {
            items << (a->isSeparator() ? "-" : a->text());
            if (!a->isSeparator())
                ids << a->data().toInt();
            if (a->isChecked())
                checked << a->text();
        }
        QCOMPARE(items, (QStringList{"home", "office", "-", "auto"}));
        QCOMPARE(ids, (QList<int>{0, 1, 9999}));
        QCOMPARE(checked, c.checked);
    }
    std::unique_ptr<QMenu> menu(w.buildProfileMenu());
    menu->actions()[0]->trigger();
    QCOMPARE(GlobalObjects::currentProfile(), QString("home"));
    menu->actions()[3]->trigger();
    QCOMPARE(GlobalObjects::currentProfile(), QString());
    bool found = false;
    m.settings->readEntry("server", "profile", "x", &found);
    QVERIFY(found);
}

void WindowTest::statusBarColours()
{
    Managers m;
    ClientWidget w;
    MyStatusBar *bar = w.myStatusBar();
    const QColor before = bar->palette().color(QPalette::WindowText);
    const struct {
        int errorClass;
        QColor colour;
    } classes[] = {{0, QColor(0, 0, 240)},
                   {1, QColor(240, 0, 0)},
                   {2, QColor(240, 0, 0)},
                   {3, QColor(240, 0, 0)},
                   {4, QColor(0, 0, 0)}};
    for (const auto &c : classes) {
        w.errorLogMessage("message", static_cast<QvxtErrorLog::ErrorClass>(c.errorClass));
        QCOMPARE(bar->palette().color(QPalette::WindowText), c.colour);
        QCOMPARE(bar->currentMessage(), QString("message"));
    }
    // All within the first message's time: the colour from before comes back.
    bar->restoreColor();
    QCOMPARE(bar->palette().color(QPalette::WindowText), before);
    QVERIFY(!bar->savedColor().isValid());

    // The timer restores it just before the message goes.
    bar->colorMessage("first", 200, Qt::red);
    bar->colorMessage("second", 300, Qt::blue);
    QCOMPARE(bar->currentMessage(), QString("second"));
    QTest::qWait(250);
    QCOMPARE(bar->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QTRY_COMPARE(bar->palette().color(QPalette::WindowText), before);
    QTRY_COMPARE(bar->currentMessage(), QString());
}

void WindowTest::connectionDuration()
{
    Managers m;
    ClientWidget w;
    QCOMPARE(w.durationLabel()->text(), QString("00:00:00"));
    QCOMPARE(background(w.durationLabel()), QColor(204, 204, 204));
    w.setConnectionDuration(true, 5, 4, 1);
    QCOMPARE(w.durationLabel()->text(), QString("01:04:05"));
    QCOMPARE(background(w.durationLabel()), QColor(255, 102, 102));
    w.setConnectionDuration(false, 0, 0, 0);
    QCOMPARE(w.durationLabel()->text(), QString("01:04:05"));
    QCOMPARE(background(w.durationLabel()), QColor(204, 204, 204));
    w.setConnectionDuration(true, 59, 59, 123);
    QCOMPARE(w.durationLabel()->text(), QString("123:59:59"));
}

void WindowTest::notices()
{
    Managers m;
    ClientWidget w;
    QvxtMessageWindow *calls = w.messageWindowLeft();
    QvxtMessageWindow *reminders = w.messageWindowRight();
    const struct {
        int count;
        const char *text;
        const char *click; // "it" for one call, "them" for more
    } rows[] = {{1, "single_not_answered_call", "click_to_display_one"},
                {2, "more_not_answered_calls", "click_to_display"},
                {0, "more_not_answered_calls", "click_to_display"}};
    for (const auto &r : rows) {
        w.showOldCallMessageWindow(r.count);
        QCOMPARE(calls->text(), QString("<font color=#ef483f><b>%1</b></font><br>%2").arg(r.text, r.click));
        QTRY_VERIFY(calls->isVisible());
    }
    w.hideOldCallMessageWindow();
    QVERIFY(!calls->isVisible());

    w.showOldReminderMessageWindow(1);
    QCOMPARE(reminders->text(),
             QString("<font color=#ef483f><b>single_old_reminder</b></font><br>click_to_display_one"));
    QTRY_VERIFY(reminders->isVisible());
    w.showOldReminderMessageWindow(0);
    QVERIFY(!reminders->isVisible());

    // A right click on the missed-call notice opens the call list.
    w.showOldCallMessageWindow(3);
    QTRY_VERIFY(calls->isVisible());
    emit calls->activatedRight();
    QVERIFY(!calls->isVisible());
    QCOMPARE(w.tabWidget()->currentWidget(), static_cast<QWidget *>(w.callListTab()));
    QVERIFY(w.isVisible());
}

void WindowTest::noticesLeaveTheStatusLineClear_data()
{
    // Where the main window stands on the screen's free area, by its
    // distance from the left and top (negative: from the right and bottom
    // edge); a width of 0 is the area's whole width.
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("width");
    QTest::newRow("bottom left") << 0 << -1 << 480;
    QTest::newRow("bottom right") << -1 << -1 << 480;
    QTest::newRow("bottom middle") << 150 << -1 << 480;
    QTest::newRow("bottom, whole width") << 0 << -1 << 0;
    QTest::newRow("near the bottom") << 40 << -30 << 480;
    QTest::newRow("top left") << 0 << 0 << 480;
    QTest::newRow("top right") << -1 << 0 << 480;
    QTest::newRow("top, whole width") << 0 << 0 << 0;
    QTest::newRow("left edge") << 0 << 100 << 480;
    QTest::newRow("right edge") << -1 << 100 << 480;
    QTest::newRow("middle") << 150 << 80 << 480;
}

void WindowTest::noticesLeaveTheStatusLineClear()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, width);
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    Managers m;
    ClientWidget w;
    w.resize(width > 0 ? width : room.width(), 300);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QSize frame = w.frameGeometry().size();
    const auto along = [](int offset, int start, int length, int own) {
        return offset >= 0 ? start + offset : start + length - own + 1 + offset;
    };
    const QPoint at(along(x, room.left(), room.width(), frame.width()),
                    along(y, room.top(), room.height(), frame.height()));
    w.move(at);
    QTRY_COMPARE(w.frameGeometry().topLeft(), at);
    const auto text = [](const QRect &r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    // Empty when the notice leaves the status line uncovered on the free area.
    const auto clear = [&w, room, text](QWidget *notice) {
        const QRect line(w.statusBar()->mapToGlobal(QPoint(0, 0)), w.statusBar()->size());
        const QRect placed(notice->pos(), notice->size());
        if (line.isEmpty() || !line.contains(w.statusLamp()->mapToGlobal(QPoint(0, 0))))
            return QStringLiteral("no status line with the lamp: ") + text(line);
        if (placed.intersects(line))
            return QStringLiteral("notice %1 covers the status line %2").arg(text(placed), text(line));
        if (!room.contains(placed))
            return QStringLiteral("notice %1 off the free area %2").arg(text(placed), text(room));
        return QString();
    };
    w.showOldCallMessageWindow(3);
    w.showOldReminderMessageWindow(1);
    QTRY_VERIFY(w.messageWindowLeft()->isVisible() && w.messageWindowRight()->isVisible());
    for (QWidget *notice :
         {static_cast<QWidget *>(w.messageWindowLeft()), static_cast<QWidget *>(w.messageWindowRight())})
        QVERIFY2(clear(notice).isEmpty(), qPrintable(clear(notice)));
    // The window moved under the shown notices to the bottom left corner:
    // they move off its status line.
    const QPoint corner(room.left(), room.bottom() + 1 - frame.height());
    w.move(corner);
    QTRY_COMPARE(w.frameGeometry().topLeft(), corner);
    for (QWidget *notice :
         {static_cast<QWidget *>(w.messageWindowLeft()), static_cast<QWidget *>(w.messageWindowRight())})
        QVERIFY2(clear(notice).isEmpty(), qPrintable(clear(notice)));
}

// The call pop-up (top left) with its rows open in a short window at the
// top left of the screen: it covers neither the menu bar nor the status
// line with the lamp, also when the window moves under it.
void WindowTest::callPopUpLeavesMenuBarAndStatusLineClear()
{
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    Managers m;
    m.settings->writeEntry("server", "host", "127.0.0.1");
    m.settings->writeEntry("preferences", "client", "11");
    m.settings->writeEntry("preferences", "notifywindow", "1");
    ClientWidget w;
    w.resize(480, w.minimumSizeHint().height());
    w.move(room.center());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    callfixture::CtiStandin cti;
    QVERIFY(cti.login(m.connections.get()));
    QVERIFY(cti.play(m.connections.get(), {callfixture::rec(1, "11", "0301234", 5, 2),
                                           callfixture::rec(2, "11", "0307654", 6, 2)}));
    NotifyWindow *popup = w.notifyWindow();
    QTRY_VERIFY(popup->isVisible());
    const auto text = [](const QRect &r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    const auto covered = [&] {
        const QRect placed(popup->pos(), popup->size());
        const QRect bar(w.menuBar()->mapToGlobal(QPoint(0, 0)), w.menuBar()->size());
        const QRect line(w.statusBar()->mapToGlobal(QPoint(0, 0)), w.statusBar()->size());
        if (!line.contains(w.statusLamp()->mapToGlobal(QPoint(0, 0))))
            return QStringLiteral("no status line with the lamp: ") + text(line);
        for (const QRect &area : {bar, line})
            if (placed.intersects(area))
                return QStringLiteral("pop-up %1 covers %2").arg(text(placed), text(area));
        if (!room.contains(placed))
            return QStringLiteral("pop-up %1 off the free area %2").arg(text(placed), text(room));
        return QString();
    };
    QVERIFY2(covered().isEmpty(), qPrintable(covered()));
    // The window moves to the top left corner, under the pop-up; its rows
    // do not fit between the menu bar and the status line there.
    w.move(room.topLeft());
    QTRY_COMPARE(w.frameGeometry().topLeft(), room.topLeft());
    const int between = w.statusBar()->mapToGlobal(QPoint(0, 0)).y() -
                        (w.menuBar()->mapToGlobal(QPoint(0, 0)).y() + w.menuBar()->height());
    QVERIFY2(
        popup->height() > between,
        qPrintable(QStringLiteral("pop-up %1 high, %2 between the bars").arg(popup->height()).arg(between)));
    QTRY_VERIFY2(covered().isEmpty(), qPrintable(covered()));
}

// Seven calls ringing: the pop-up is taller than the room below a short
// window at the top of a 1280x800 screen and than the room above its menu
// bar, so no place is clear of both bars; from each corner it stays whole
// on the screen, covering as little of them as it can.
void WindowTest::sevenCallsPopUpStaysOnASmallScreen()
{
    Managers m;
    m.settings->writeEntry("server", "host", "127.0.0.1");
    m.settings->writeEntry("preferences", "client", "11");
    m.settings->writeEntry("preferences", "notifywindow", "1");
    ClientWidget w;
    w.resize(1000, 378);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    callfixture::CtiStandin cti;
    QVERIFY(cti.login(m.connections.get()));
    ConnectionList calls;
    for (int i = 1; i <= 7; ++i)
        calls.append(callfixture::rec(i, "11", QStringLiteral("030123%1").arg(i), 4 + i, 2));
    QVERIFY(cti.play(m.connections.get(), calls));
    NotifyWindow *popup = w.notifyWindow();
    QTRY_VERIFY(popup->isVisible());
    QTRY_VERIFY(popup->height() > 300);

    // The window's bars as they lie with its frame at the screen's top,
    // 140 from the left.
    const QRect desk(0, 0, 1280, 800);
    const QPoint frame = w.frameGeometry().topLeft();
    const auto onDesk = [&](const QWidget *bar) {
        return QRect(bar->mapToGlobal(QPoint(0, 0)) - frame + QPoint(140, 0), bar->size());
    };
    const QList<QRect> bars = {onDesk(w.statusBar()), onDesk(w.menuBar())};
    const QSize size = popup->size();
    QVERIFY2(bars[0].bottom() + 1 + size.height() > desk.height() && bars[1].top() < size.height() &&
                 size.width() > desk.width() - 1140,
             qPrintable(QStringLiteral("pop-up %1 high fits beside the bars").arg(size.height())));
    for (int corner = 0; corner < 4; ++corner) {
        const QPoint at = QvxtTransparentWindow::clearPosition(desk, size, corner, QPoint(), bars);
        QVERIFY2(desk.contains(QRect(at, size)), qPrintable(QStringLiteral("corner %1: %2x%3 at %4,%5")
                                                                .arg(corner)
                                                                .arg(size.width())
                                                                .arg(size.height())
                                                                .arg(at.x())
                                                                .arg(at.y())));
    }
    QVERIFY(cti.play(m.connections.get(), {}));
}

// A switch of the server profile drops the extensions the last server
// named; a change of the server settings that keeps server and user keeps them.
void WindowTest::profileSwitchDropsTheKeptExtensions()
{
    Managers m;
    // Ports nothing listens on: the connection manager tries them.
    m.settings->writeEntry("server", "host", "#home/127.0.0.1:3,#office/127.0.0.1:5");
    m.settings->writeEntry("server", "profile", "home");
    ClientWidget w;
    QvxtObjectCache cache;
    GlobalObjects::objectCache = &cache;
    ExtensionInfo twelve;
    twelve.setNumber("12");
    ExtensionInfoList list;
    list.assign({twelve});
    ExtensionInfosKept::keep(&cache, list, InformationItemExtensionInfos::currentSource());
    m.settings->writeEntry("server", "ask_password", "0");
    QVERIFY(ExtensionInfosKept::find(&cache));
    std::unique_ptr<QMenu> menu(w.buildProfileMenu());
    QVERIFY(menu);
    menu->actions()[1]->trigger(); // office
    const bool dropped = !ExtensionInfosKept::find(&cache);
    // The views asked the new server (nobody there) meanwhile.
    QVERIFY(QTest::qWaitFor([] { return QvxtSoapClient::inFlight() == 0; }, 10000));
    GlobalObjects::objectCache = nullptr;
    QVERIFY(dropped);
}

void WindowTest::preferencesCancelAndApply()
{
    Managers m;
    m.settings->writeEntry("server", "host", "old.host");
    m.settings->saveAll();
    ClientWidget w;
    const QByteArray before = fileBytes(settingsFile());
    QVERIFY(before.contains("server:host=old.host\n"));

    // Without a session the three session pages are disabled; cancelling
    // after edits writes nothing.
    QStringList labels;
    QList<bool> enabled;
    int width = 0, barWidth = 0;
    bool focusInPage = false;
    onModal<MyTabDialog>([&](MyTabDialog *d) {
        QCOMPARE(d->objectName(), QString("settings"));
        for (int i = 0; i < d->tabWidget()->count(); ++i) {
            labels << d->tabWidget()->tabText(i);
            enabled << d->tabWidget()->isTabEnabled(i);
        }
        width = d->width();
        barWidth = d->tabWidget()->tabBar()->sizeHint().width();
        auto *page = d->findChild<ServerPrefs *>();
        // The keyboard is in the page shown, without a click.
        focusInPage = d->focusWidget() && d->tabWidget()->currentWidget()->isAncestorOf(d->focusWidget());
        page->hostField()->setText("new.host");
        page->browserChoice()->setCurrentIndex(1);
        QCOMPARE(d->buttonBox()->button(QDialogButtonBox::Cancel)->text(), QString("cancel"));
        d->buttonBox()->button(QDialogButtonBox::Cancel)->click();
    });
    QSignalSpy announced(m.settings.get(),
                         qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged));
    QVERIFY(!w.preferences());
    QCOMPARE(labels, (QStringList{"tab_server", "tab_interesting", "tab_status", "tab_images", "tab_appear",
                                  "tab_misc", "tab_whois"}));
    QCOMPARE(enabled, (QList<bool>{true, false, false, false, true, true, true}));
    QVERIFY(width >= barWidth + 20);
    QVERIFY(focusInPage);
    QCOMPARE(fileBytes(settingsFile()), before);
    QCOMPARE(announced.size(), 0);
    QCOMPARE(m.settings->readEntry("server", "host"), QString("old.host"));

    // OK: the server and browser choices in one batch, announced once.
    onModal<MyTabDialog>([](MyTabDialog *d) {
        auto *page = d->findChild<ServerPrefs *>();
        page->hostField()->setText("new.host");
        page->browserChoice()->setCurrentIndex(1);
        d->buttonBox()->button(QDialogButtonBox::Ok)->click();
    });
    QVERIFY(w.preferences());
    QCOMPARE(announced.size(), 1);
    const QStringList groups = announced[0][0].toStringList();
    QVERIFY(groups.contains("server"));
    QVERIFY(groups.contains("system"));
    const QByteArray after = fileBytes(settingsFile());
    QVERIFY(after.contains("server:host=new.host\n"));
    QVERIFY(after.contains("system:std_browser=1\n"));
    // The dialog and its pages are gone.
    QVERIFY(!w.findChild<MyTabDialog *>());
}

void WindowTest::serverPage()
{
    Managers m;
    m.settings->writeEntry("server", "host", "#home/10.0.0.1,10.0.0.2");
    m.settings->writeEntry("server", "password", "secret");
    m.settings->writeNumEntry("server", "ask_password_w", 1);
    {
        ServerPrefs page;
        // The stored texts as they are, location lists included.
        QCOMPARE(page.hostField()->text(), QString("#home/10.0.0.1,10.0.0.2"));
        QCOMPARE(page.userField()->text(), QString("admin"));
        QCOMPARE(page.passwordField()->echoMode(), QLineEdit::Password);
        QVERIFY(page.passwordField()->isEnabled());
        QVERIFY(page.askPasswordWaitBox()->isChecked());
        QVERIFY(!page.askPasswordWaitBox()->isEnabled());

        // Showing the password asks for the one the login would use; a
        // wrong one is told, and the box's title is whole.
        for (const char *typed : {"wrong", ""}) {
            int least = 0, width = 0;
            onModal<QInputDialog>([typed, &least, &width](QInputDialog *d) {
                QFont bold = d->font();
                bold.setBold(true);
                least = QFontMetrics(bold).horizontalAdvance(d->windowTitle()) + 120;
                width = d->width();
                d->setTextValue(typed);
                d->accept();
            });
            QString told;
            onModal<QMessageBox>([&told](QMessageBox *b) {
                told = b->text();
                b->accept();
            });
            page.makeVisibleBox()->setChecked(true);
            QVERIFY(!page.makeVisibleBox()->isChecked());
            QCOMPARE(page.passwordField()->echoMode(), QLineEdit::Password);
            QCOMPARE(told, QString("password_check_failed"));
            QVERIFY2(width >= least, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(least)));
        }
        // A cancel is the user's own choice: nothing is told.
        onModal<QInputDialog>([](QInputDialog *d) { d->reject(); });
        page.makeVisibleBox()->setChecked(true);
        QVERIFY(!page.makeVisibleBox()->isChecked());
        onModal<QInputDialog>([](QInputDialog *d) {
            d->setTextValue("secret");
            d->accept();
        });
        page.makeVisibleBox()->setChecked(true);
        QVERIFY(page.makeVisibleBox()->isChecked());
        QCOMPARE(page.passwordField()->echoMode(), QLineEdit::Normal);

        // Clicking the ask box empties the field and switches the wait box.
        page.askPasswordBox()->click();
        QCOMPARE(page.passwordField()->text(), QString());
        QVERIFY(!page.passwordField()->isEnabled());
        QVERIFY(page.askPasswordWaitBox()->isEnabled());
        page.askPasswordBox()->click();
        QVERIFY(!page.askPasswordWaitBox()->isEnabled());
        QVERIFY(page.askPasswordWaitBox()->isChecked()); // kept, stored unchanged
        page.passwordField()->setText("typed");
        page.apply();
    }
    QCOMPARE(m.settings->readEntry("server", "password"), QString("typed"));
    QCOMPARE(m.settings->readNumEntry("server", "ask_password"), 0);
    QCOMPARE(m.settings->readNumEntry("server", "ask_password_w"), 1);
    QCOMPARE(m.settings->readEntry("server", "host"), QString("#home/10.0.0.1,10.0.0.2"));

    // Asking on: the page starts with the field disabled; the file keeps no password.
    m.settings->writeNumEntry("server", "ask_password", 1);
    {
        ServerPrefs page;
        QVERIFY(!page.passwordField()->isEnabled());
        QVERIFY(page.askPasswordWaitBox()->isEnabled());
        page.apply();
    }
    m.settings->saveAll();
    QVERIFY(!fileBytes(settingsFile()).contains("server:password"));
}

// At the first start nothing is stored yet: the password just typed into
// the field is the one to repeat, and then it shows.  Someone who does not
// know the field's text still cannot see it.
void WindowTest::serverPasswordShownAtTheFirstStart()
{
    Managers m;
    ServerPrefs page;
    QCOMPARE(page.passwordField()->text(), QString());
    page.passwordField()->setText("n3w");
    const struct {
        const char *typed;
        bool shown;
    } cases[] = {{"wrong", false}, {"", false}, {"n3w", true}};
    for (const auto &c : cases) {
        page.makeVisibleBox()->setChecked(false);
        onModal<QInputDialog>([&c](QInputDialog *d) {
            d->setTextValue(c.typed);
            d->accept();
        });
        if (!c.shown)
            onModal<QMessageBox>([](QMessageBox *b) { b->accept(); });
        page.makeVisibleBox()->setChecked(true);
        QVERIFY2(page.makeVisibleBox()->isChecked() == c.shown, c.typed);
        QCOMPARE(page.passwordField()->echoMode(), c.shown ? QLineEdit::Normal : QLineEdit::Password);
    }
}

void WindowTest::serverPageLocalMode()
{
    Managers m;
    m.settings->writeEntry("server", "host", "h");
    GlobalObjects::localServerMode = true;
    ServerPrefs page;
    QVERIFY(!page.hostField() && !page.passwordField());
    QStringList texts;
    for (QLabel *l : page.findChildren<QLabel *>())
        texts << l->text();
    QCOMPARE(texts, QStringList{"no_server_settings"});
    QSignalSpy announced(m.settings.get(),
                         qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged));
    page.browserChoice()->setCurrentIndex(1);
    page.apply();
    GlobalObjects::localServerMode = false;
    QCOMPARE(announced.size(), 1);
    QCOMPARE(announced[0][0].toStringList(), QStringList{"system"});
    QCOMPARE(m.settings->readNumEntry("system", "std_browser"), 1);
}

void WindowTest::idleHiding()
{
    Managers m;
    ClientWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QvxtIdle *idle = w.idle();
    m.settings->writeNumEntry("preferences", "idle", 0);
    w.settingsChanged({"preferences"});
    QCOMPARE(idle->idleTimeout(), 0);
    QVERIFY(!idle->isRunning());

    // The write announces its group, and the window follows it.
    m.settings->writeNumEntry("preferences", "idle", 1);
    QCOMPARE(idle->idleTimeout(), 1);
    QVERIFY(idle->isRunning());
    // A call holds the window; its end restarts the full countdown.
    idle->suspend(true);
    QTest::qWait(1300);
    QVERIFY(w.isVisible() && !w.isMinimized());
    idle->suspend(false);
    QVERIFY(idle->isRunning());
    // Without a tray the window is minimised rather than lost.
    QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible() || w.isMinimized(), 3000);
}

void WindowTest::closeHidesOutsideLocalServerMode()
{
    Managers m;
    for (bool local : {false, true}) {
        GlobalObjects::localServerMode = local;
        ClientWidget w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const bool closed = w.close();
        QCOMPARE(closed, local);
        QVERIFY(!w.isVisible() || w.isMinimized());
        // The minimised window stays where it can be found (no tray here).
        w.checkHide();
        QCOMPARE(w.isVisible(), !local);
    }
    GlobalObjects::localServerMode = false;
}

void WindowTest::floatActionFollowsTheDock()
{
    Managers m;
    ClientWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.bookmarksDock()->show();
    QAction *action = w.bookmarksFloatAction();
    QVERIFY(!action->isEnabled());
    auto *dock = static_cast<MyDockWindow *>(w.bookmarksDock());
    dock->setFloating(true);
    QVERIFY(action->isEnabled());
    // On by default: the floating dock stays on top.
    QVERIFY(dock->staysOnTop());
    QVERIFY(dock->windowFlags() & Qt::WindowStaysOnTopHint);
    action->setChecked(false);
    QVERIFY(!(dock->windowFlags() & Qt::WindowStaysOnTopHint));
    QCOMPARE(m.settings->readNumEntry("window", "view_bookmarks_float"), 0);
    dock->setFloating(false);
    QVERIFY(!action->isEnabled());
    // The choice is kept across docking.
    QVERIFY(!dock->staysOnTop());
    for (bool fixed : {true, false}) {
        dock->toggleFixing(fixed);
        QCOMPARE(dock->isFixed(), fixed);
    }
}

void WindowTest::tabSlotsBringTheWindowBack()
{
    Managers m;
    ClientWidget w;
    const struct {
        void (ClientWidget::*slot)();
        QWidget *page;
    } rows[] = {{&ClientWidget::showCallListTab, w.callListTab()},
                {&ClientWidget::showReminderTab, w.reminderTab()},
                {&ClientWidget::showConnectionViewerTab, w.connectionTab()},
                {&ClientWidget::showLookupTab, static_cast<QWidget *>(w.lookupTab())},
                {&ClientWidget::showLookupOrConnectionTab, static_cast<QWidget *>(w.lookupTab())}};
    for (const auto &r : rows) {
        w.QWidget::hide(); // as with a tray
        QVERIFY(!w.isVisible());
        (w.*r.slot)();
        QVERIFY(w.isVisible());
        QVERIFY(!w.isMinimized());
        QCOMPARE(w.tabWidget()->currentWidget(), r.page);
    }
    w.showMinimized();
    w.showReminderTab();
    QVERIFY(!w.isMinimized());
}

void WindowTest::serverEndIsWarned()
{
    Managers m;
    ClientWidget w;
    QString title, text;
    onModal<QMessageBox>([&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    w.warnJxSock();
    QCOMPARE(title, QString("warning"));
    QCOMPARE(text, QString("jxsock_shutdown_unexpected"));
}

namespace
{

// Warnings of calls and connections by name that found no method.
QStringList g_byNameFailures;
void recordByNameFailures(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg &&
        (text.contains(QLatin1String("No such method")) || text.contains(QLatin1String("No such slot")) ||
         text.contains(QLatin1String("No such signal"))))
        g_byNameFailures << text;
}

} // namespace

void WindowTest::everyTabTakesTheFocus()
{
    g_byNameFailures.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordByNameFailures);
    {
        Managers m;
        ClientWidget w;
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // The tabs show (a hidden page takes no focus).
        callfixture::CtiStandin cti;
        SessionStandin ses;
        QVERIFY(showTabs(m, cti, ses, w));
        // The chat room is a page only with the chat right: walk it by hand.
        QList<QWidget *> pages;
        for (int i = 0; i < w.tabWidget()->count(); ++i)
            pages << w.tabWidget()->widget(i);
        QVERIFY(pages.contains(w.connectionTab()));
        QVERIFY(pages.contains(w.callListTab()));
        QVERIFY(pages.contains(w.reminderTab()));
        for (int i = 0; i < pages.size(); ++i) {
            // From another page, so that the change is a change.
            w.tabWidget()->setCurrentIndex(i == 0 ? 1 : 0);
            w.tabWidget()->setCurrentIndex(i);
            QTRY_VERIFY2(pages[i] == QApplication::focusWidget() ||
                             pages[i]->isAncestorOf(QApplication::focusWidget()),
                         pages[i]->metaObject()->className());
        }
        w.chatBox()->show();
        w.tabPageChanged(w.chatBox());
        QTRY_VERIFY(w.chatBox()->isAncestorOf(QApplication::focusWidget()));
    }
    qInstallMessageHandler(previous);
    QVERIFY2(g_byNameFailures.isEmpty(), qPrintable(g_byNameFailures.join(u'\n')));
}

void WindowTest::lookupCopyMarksTheClipboard()
{
    Managers m;
    ClientWidget w;
    QVERIFY(!w.clipboardIgnoredOnce());
    emit w.lookupTab()->ignoreClipboardOnce();
    QVERIFY(w.clipboardIgnoredOnce());
    // Watching the clipboard changes nothing.
    w.observeClipboard(true);
    w.clipboardDataChanged();
    QVERIFY(w.clipboardIgnoredOnce());
}

namespace
{

// The call manager of the desk, asking the caller-list stand-in.
class CallsAt : public CallManager
{
  public:
    QUrl url;

  protected:
    QUrl soapUrl() const override { return url; }
};

// A reminder of a stored contact with one number, due in minutes.
ReminderRow reminder(int id, const QString &number, int minutes)
{
    return ReminderRow{id,
                       QStringLiteral("r%1").arg(id),
                       number,
                       QDateTime::currentDateTime().addSecs(minutes * 60).toString(Qt::ISODate),
                       "admin",
                       QString::number(700 + id),
                       QStringLiteral("Name%1").arg(id),
                       {number}};
}

// A logged-in window whose journal, reminder list and lookup are fed by
// stand-ins of the server's caller-list and reminder methods and by a
// lookup source: journal ids 5 .. 1 (numbers 03010005 .. 03010001, the
// newest first), reminders of 0302001 .. 0302003 in the order due, Anna
// and Bob in every lookup.
struct DeskLists {
    Managers m;
    CallerListStandin callers;
    NotesStandin notes;
    CallsAt *calls = nullptr;
    const bool wired = wire();
    ReminderManager reminders;
    WhoIsManager lookups;
    // Rows look their callers up as they are painted: the cache stands in
    // with the number.
    QvxtObjectCache cache;
    FakeSource *source = new FakeSource("devezer", 15);
    const bool managersSet = setManagers();
    ClientWidget w;
    callfixture::CtiStandin cti;
    SessionStandin ses;
    QTcpSocket *server = nullptr;

    bool wire()
    {
        notes.useFor(*m.settings);
        m.settings->values().insert("preferences:client", "21");
        calls = new CallsAt;
        calls->url = callers.url();
        m.calls.reset(calls);
        TelephonyObjects::callManager = calls;
        QObject::connect(m.settings.get(),
                         qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged), calls,
                         &CallManager::settingsChanged);
        // Internal numbers: the rows need no caller look-up to dial.
        for (int id = 1; id <= 5; ++id) {
            callers.rows << CallerRow{id, "21", QStringLiteral("0301000%1").arg(id),
                                      QDateTime(QDate(2026, 12, 10), QTime(8, id)).toString(Qt::ISODate)};
            callers.rows.last().internal = 1;
        }
        for (int i = 1; i <= 3; ++i)
            notes.rows << reminder(i, QStringLiteral("030200%1").arg(i), 60 * i);
        return true;
    }
    bool setManagers()
    {
        // The callers' look-ups ask for contacts nothing here serves: no
        // message box over the desk for them.
        soapSetParserErrorBoxes(false);
        GlobalObjects::objectCache = &cache;
        ContactObject bob(false, "devezer");
        bob.id = "8";
        bob.name = "Bob";
        bob.addComm("0301 5550123", true, "fon", "business", "", 0, 0);
        ContactObject anna(false, "devezer");
        anna.id = "7";
        anna.name = "Anna";
        anna.addComm("030 1234", true, "fon", "business", "", 0, 0);
        source->contacts = {anna, bob};
        reminders.refreshTimer()->stop();
        ContactsObjects::reminderManager = &reminders;
        ContactsObjects::whoIsManager = &lookups;
        WhoIsManager::registerFactory(source);
        return true;
    }
    ~DeskLists()
    {
        ContactsObjects::reminderManager = nullptr;
        ContactsObjects::whoIsManager = nullptr;
        WhoIsManager::clearFactories();
        GlobalObjects::objectCache = nullptr;
        soapSetParserErrorBoxes(true);
    }

    // Shown, active and logged in, the journal and the reminders loaded.
    bool start()
    {
        w.show();
        w.activateWindow();
        if (!QTest::qWaitForWindowActive(&w))
            return false;
        server = showTabs(m, cti, ses, w);
        if (!server)
            return false;
        QSignalSpy full(calls, &CallManager::newCallObjectArray);
        calls->settingsChanged({"preferences"});
        QSignalSpy listed(&reminders, &ReminderManager::update);
        reminders.updateReminderObjectArray();
        return QTest::qWaitFor([&] { return !full.isEmpty() && !listed.isEmpty(); }, 5000) &&
               w.callListTab()->list()->topLevelItemCount() == 5 &&
               w.reminderTab()->list()->topLevelItemCount() == 3;
    }

    // An answered call arrives on the journal (a missed one would bring
    // its notice, which the offscreen platform makes the active window).
    bool arrive(int id, const QString &number)
    {
        CallerRow row{id, "21", number, QDateTime(QDate(2026, 12, 10), QTime(9, 0)).toString(Qt::ISODate)};
        row.internal = 1;
        callers.rows << row;
        QSignalSpy added(calls, &CallManager::oneNewEntry);
        calls->update();
        return QTest::qWaitFor([&] { return !added.isEmpty(); }, 5000);
    }
};

QTreeWidgetItem *lookupRow(QTreeWidget *list, const QString &text)
{
    return list->findItems(text, Qt::MatchExactly | Qt::MatchRecursive).value(0);
}

} // namespace

// A row chosen with the keys on the journal, the reminder list or the
// lookup results stays chosen when the window manager restores the window
// (minimised, then restored) and when the program brings the tabs back (a
// log-in after a lost connection): a call, a reminder or a fresh answer
// arriving after, Return dials the chosen row.  The user's own key that
// opens the list anew starts anew.
void WindowTest::chosenRowKeptWhenNotTheUserShowsTheList_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("between");
    QTest::addColumn<QString>("dialled");
    for (const char *between : {"minimise", "reconnect"}) {
        QTest::addRow("journal, %s", between) << "journal" << between << "03010003";
        QTest::addRow("reminders, %s", between) << "reminders" << between << "0302002";
        QTest::addRow("lookup results, %s", between) << "lookup" << between << "0301 5550123";
    }
    QTest::newRow("journal, F7 again") << "journal"
                                       << "F7"
                                       << "040777666";
    // No number chosen: Return dials nothing.
    QTest::newRow("reminders, F8 again") << "reminders"
                                         << "F8"
                                         << "";
}

void WindowTest::chosenRowKeptWhenNotTheUserShowsTheList()
{
    QFETCH(QString, list);
    QFETCH(QString, between);
    QFETCH(QString, dialled);
    DeskLists f;
    QVERIFY(f.start());
    ClientWidget &w = f.w;
    QStringList dials;
    const auto number = [&dials](const ContactObject &contact, int index) {
        dials << contact.getComm(index).number;
    };
    connect(w.callListTab(), qOverload<const ContactObject &, int>(&CallListTab::dial), this, number);
    connect(w.reminderTab(), qOverload<const ContactObject &, int>(&ReminderListTab::dial), this, number);
    connect(w.lookupTab(), &LookupTab::dial, this, number);
    QvxtContactQueryList *results = w.lookupTab()->resultList();

    if (list == "journal") {
        keyToFocus(Qt::Key_F7);
        QTRY_VERIFY(w.callListTab()->list()->hasFocus());
        for (Qt::Key key : {Qt::Key_Home, Qt::Key_Down, Qt::Key_Down})
            keyToFocus(key);
        QCOMPARE(w.callListTab()->currentRow()->number(), QString("03010003"));
    } else if (list == "reminders") {
        keyToFocus(Qt::Key_F8);
        QTRY_VERIFY(w.reminderTab()->list()->hasFocus());
        // The second reminder opened, its number.
        for (Qt::Key key : {Qt::Key_Home, Qt::Key_Down, Qt::Key_Right, Qt::Key_Down})
            keyToFocus(key);
        QVERIFY(w.reminderTab()->selection().currentChild);
        QCOMPARE(w.reminderTab()->selection().currentChild->contact.getComm(0).number, QString("0302002"));
    } else {
        keyToFocus(Qt::Key_F5);
        keysToFocus("Bo");
        QTRY_VERIFY(lookupRow(results, "0301 5550123"));
        // Into the list, then Anna's number, Bob, his number.
        for (int i = 0; i < 4; ++i)
            keyToFocus(Qt::Key_Down);
        QVERIFY(results->hasFocus());
        QCOMPARE(results->currentItem(), lookupRow(results, "0301 5550123"));
    }

    if (between == "minimise") {
        w.showMinimized();
        QTRY_VERIFY(w.isMinimized());
        w.showNormal();
        QTRY_VERIFY(!w.isMinimized());
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
    } else if (between == "reconnect") {
        f.server->close();
        QTRY_VERIFY(w.statusBox()->isVisible());
        QVERIFY(!w.tabsBox()->isVisible());
        QVERIFY(f.cti.login(f.m.connections.get()));
        setCti(f.m, true);
        QTRY_VERIFY(w.tabsBox()->isVisible());
    } else {
        keyToFocus(between == "F7" ? Qt::Key_F7 : Qt::Key_F8);
    }

    // Something arrives after.
    if (list == "journal") {
        QVERIFY(f.arrive(6, "040777666"));
        QTRY_VERIFY(w.callListTab()->list()->hasFocus());
        // The row Return dials knows its number once it is painted.
        QTRY_VERIFY(w.callListTab()->currentRow()->isLookedUp());
    } else if (list == "reminders") {
        f.notes.rows << reminder(100, "05", 30);
        QSignalSpy listed(&f.reminders, &ReminderManager::update);
        f.reminders.updateReminderObjectArray();
        QTRY_VERIFY(!listed.isEmpty());
        QTRY_VERIFY(w.reminderTab()->list()->hasFocus());
    } else {
        const int asked = int(f.source->asked.size());
        w.lookupTab()->update();
        QTRY_COMPARE(f.source->asked.size(), asked + 1);
        QTRY_VERIFY(results->hasFocus());
    }
    keyToFocus(Qt::Key_Return);
    QCOMPARE(dials, dialled.isEmpty() ? QStringList() : QStringList{dialled});
}

// F7, F8 and F5 put the keys where a fresh show of the page puts them,
// whatever widget of the page had them (a filter box used with the mouse,
// a button): Home, Down and Return then choose and dial a row, also with
// a call arriving between.
void WindowTest::pageKeysTakeTheKeysFromAnyWidgetOfThePage_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("dialled");
    QTest::newRow("F7 after the direction box") << "F7"
                                                << "03010003";
    QTest::newRow("F8 after a button of the reminder page") << "F8"
                                                            << "0302002";
    QTest::newRow("F5 after the lookup results") << "F5"
                                                 << "0301 5550123";
}

void WindowTest::pageKeysTakeTheKeysFromAnyWidgetOfThePage()
{
    QFETCH(QString, key);
    QFETCH(QString, dialled);
    DeskLists f;
    QVERIFY(f.start());
    ClientWidget &w = f.w;
    CallListTab *journal = w.callListTab();
    QStringList dials;
    const auto number = [&dials](const ContactObject &contact, int index) {
        dials << contact.getComm(index).number;
    };
    connect(journal, qOverload<const ContactObject &, int>(&CallListTab::dial), this, number);
    connect(w.reminderTab(), qOverload<const ContactObject &, int>(&ReminderListTab::dial), this, number);
    connect(w.lookupTab(), &LookupTab::dial, this, number);

    if (key == "F7") {
        // The direction box set with the mouse: "incoming" from the list
        // it opens.
        for (CallerRow &row : f.callers.rows)
            row.incoming = 1;
        keyToFocus(Qt::Key_F7);
        QTRY_VERIFY(journal->list()->hasFocus());
        QComboBox *box = journal->directionBox();
        QTest::mouseClick(box, Qt::LeftButton);
        QTRY_VERIFY(box->view()->isVisible());
        QSignalSpy full(f.calls, &CallManager::newCallObjectArray);
        const QRect item = box->view()->visualRect(box->model()->index(1, 0));
        // The list takes no click in its first moments (against a
        // double click on the box): clicked until it takes one.
        QTRY_VERIFY((QTest::mouseClick(box->view()->viewport(), Qt::LeftButton, {}, item.center()),
                     !box->view()->isVisible()));
        QCOMPARE(box->currentText(), QString("incoming"));
        QTRY_COMPARE(full.size(), 1);
        QTRY_VERIFY(box->hasFocus());
        keyToFocus(Qt::Key_F7);
        for (Qt::Key k : {Qt::Key_Home, Qt::Key_Down, Qt::Key_Down})
            keyToFocus(k);
        QCOMPARE(box->currentText(), QString("incoming"));
        QVERIFY(f.arrive(6, "040777666"));
    } else if (key == "F8") {
        // Tab from the list: a button of the page holds the keys.
        keyToFocus(Qt::Key_F8);
        QTRY_VERIFY(w.reminderTab()->list()->hasFocus());
        keyToFocus(Qt::Key_Tab);
        QTRY_VERIFY(!w.reminderTab()->list()->hasFocus());
        QVERIFY(w.reminderTab()->isAncestorOf(QApplication::focusWidget()));
        keyToFocus(Qt::Key_F8);
        for (Qt::Key k : {Qt::Key_Home, Qt::Key_Down, Qt::Key_Right, Qt::Key_Down})
            keyToFocus(k);
    } else {
        keyToFocus(Qt::Key_F5);
        keysToFocus("Bo");
        QvxtContactQueryList *results = w.lookupTab()->resultList();
        QTRY_VERIFY(lookupRow(results, "0301 5550123"));
        keyToFocus(Qt::Key_Down);
        QVERIFY(results->hasFocus());
        const int asked = int(f.source->asked.size());
        keyToFocus(Qt::Key_F5);
        keysToFocus("Bob");
        QTRY_VERIFY(f.source->asked.size() > asked && lookupRow(results, "0301 5550123"));
        for (int i = 0; i < 4; ++i)
            keyToFocus(Qt::Key_Down);
    }
    keyToFocus(Qt::Key_Return);
    QCOMPARE(dials, QStringList{dialled});
}

// A paste of several lines (a clipboard of two numbers, a number with
// blank lines round it) puts one line on the number: on every list of the
// desk and in the lookup field, Return dials that line alone, never the
// lines joined.
void WindowTest::pasteOfSeveralLinesDialsTheFirstAlone_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("dialled");
    const QList<QPair<const char *, const char *>> clips = {
        {"two lines", "0309971\n0409972\n"},
        {"blank lines round it, CR LF", "\r\n  \r\n0309971\r\n\r\n0409972"},
        {"three numbers", "0309971\n0409972\n0509973"}};
    for (const char *where : {"journal", "reminders", "lookup list", "lookup field", "calls tab"})
        for (const auto &[name, text] : clips)
            QTest::addRow("%s, %s", where, name) << where << text << "0309971";
}

void WindowTest::pasteOfSeveralLinesDialsTheFirstAlone()
{
    QFETCH(QString, where);
    QFETCH(QString, clipboard);
    QFETCH(QString, dialled);
    DeskLists f;
    QVERIFY(f.start());
    ClientWidget &w = f.w;
    LookupTab *tab = w.lookupTab();
    QSignalSpy dial(tab, &LookupTab::dial);
    if (where == "journal") {
        keyToFocus(Qt::Key_F7);
        QTRY_VERIFY(w.callListTab()->list()->hasFocus());
        keyToFocus(Qt::Key_Home);
    } else if (where == "reminders") {
        keyToFocus(Qt::Key_F8);
        QTRY_VERIFY(w.reminderTab()->list()->hasFocus());
    } else if (where == "lookup list") {
        keyToFocus(Qt::Key_F5);
        keysToFocus("Bo");
        QTRY_VERIFY(lookupRow(tab->resultList(), "0301 5550123"));
        keyToFocus(Qt::Key_Down);
        QVERIFY(tab->resultList()->hasFocus());
    } else if (where == "lookup field") {
        keyToFocus(Qt::Key_F5);
        QTRY_VERIFY(tab->searchField()->lineEdit()->hasFocus());
    } else {
        keyToFocus(Qt::Key_F6);
        QTRY_VERIFY(w.connectionTab()->viewer()->hasFocus());
    }
    QApplication::clipboard()->setText(clipboard);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
    keyToFocus(Qt::Key_Return);
    QCOMPARE(tab->searchField()->lineEdit()->text(), dialled);
    QCOMPARE(dial.size(), 1);
    QCOMPARE(dial[0][0].value<ContactObject>().getComm(dial[0][1].toInt()).number, dialled);
}

// The lookup field's own menu pastes one line too.
void WindowTest::fieldsMenuPastesOneLine()
{
    DeskLists f;
    QVERIFY(f.start());
    LookupTab *tab = f.w.lookupTab();
    QSignalSpy dial(tab, &LookupTab::dial);
    keyToFocus(Qt::Key_F5);
    QLineEdit *field = tab->searchField()->lineEdit();
    QTRY_VERIFY(field->hasFocus());
    QApplication::clipboard()->setText(QStringLiteral("0309971\n0409972\n"));
    bool pasted = false;
    QTimer::singleShot(0, [&pasted] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (QAction *paste = menu ? lineEditPasteAction(menu) : nullptr) {
            paste->trigger();
            pasted = true;
        }
        if (menu)
            menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), field->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(field, &event);
    QTRY_VERIFY(pasted);
    QCOMPARE(field->text(), QStringLiteral("0309971"));
    // The closed menu hands the keys back under a window manager; offscreen
    // the test does.
    f.w.activateWindow();
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    keyToFocus(Qt::Key_Return);
    QCOMPARE(dial.size(), 1);
    QCOMPARE(dial[0][0].value<ContactObject>().getComm(dial[0][1].toInt()).number, QStringLiteral("0309971"));
}

QTEST_MAIN(WindowTest)
#include "window_test.moc"
