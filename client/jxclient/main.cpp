// jxclient: the desktop client.  Start-up creates every manager once, in a
// fixed order, wires them by signals and shows the main window; the
// connections then come up as a chain (cti, then ses, then cfg and dis).
// After the event loop the managers are torn down in a fixed order.
#include "client/contacts/contactsobjects.h"
#include "client/contacts/qvxttransparentwindow.h"
#include "client/contacts/remindermanager.h"
#include "client/contacts/storedtext.h"
#include "client/contacts/whoisdevezer.h"
#include "client/contacts/whoisklicktel.h"
#include "client/contacts/whoisldap.h"
#include "client/contacts/whoismanager.h"
#include "client/contacts/whoisodbc.h"
#include "client/core/cfgmanager.h"
#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/heldkeys.h"
#include "client/core/jxsock_proc.h"
#include "client/core/jxsock_session.h"
#include "client/core/qvxtbrowser.h"
#include "client/core/qvxterrorlog.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsettingsstorageserver.h"
#include "client/core/qvxttranslator.h"
#include "client/core/settingsdefaults.h"
#include "client/core/trayicon.h"
#include "client/jxclient/clientwidget.h"
#include "client/jxclient/startup.h"
#include "client/status/chatmanager.h"
#include "client/status/notemanager.h"
#include "client/status/statusobjects.h"
#include "client/telephony/callmanager.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/telephonyobjects.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QMenu>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace
{

// The global pointer goes first, so that nothing reaches the object while
// it is deleted.
template <class T> void release(T *&global, T *object)
{
    global = nullptr;
    delete object;
}

void discardMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

// SIGTERM and SIGINT end the event loop, so the normal shutdown runs; the
// handler only writes a byte that the loop reads.
int g_signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

class QMyApplication : public QApplication
{
    Q_OBJECT
  public:
    QMyApplication(int &argc, char **argv) : QApplication(argc, argv) {}
  signals:
    void hotkey();
};

} // namespace

int main(int argc, char **argv)
{
    const bool debug = argc > 1 && qstrncmp(argv[1], "-S", 2) == 0;
    if (debug)
        enableClientDebugOutput();
    else
        qInstallMessageHandler(discardMessages);
    // A server that goes away must not end the client through a write.
    std::signal(SIGPIPE, SIG_IGN);

    auto app = std::make_unique<QMyApplication>(argc, argv);
    // Before any window: a held key's repeats are told from its first press.
    HeldKeys::install();
    // "." is searched too; Qt's own plug-in paths stay (images, SQL drivers).
    QCoreApplication::addLibraryPath(QStringLiteral("."));
    // The client ends only by quitting: the main window hides instead of
    // closing, and closing a notice or question while it is hidden must not
    // end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, app.get());
        QObject::connect(notifier, &QSocketNotifier::activated, app.get(), [] {
            char byte;
            while (::read(g_signalPipe[0], &byte, 1) > 0) {
            }
            // exit(), not quit(): the main window only hides on close.
            QCoreApplication::exit(0);
        });
        struct sigaction action {
        };
        action.sa_handler = onTerminate;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }

    const ClientOptions options = parseClientOptions(QCoreApplication::arguments());
    GlobalObjects::localServerMode = options.localServer;

    // Qt's own dialogs (file dialogs, standard buttons) in the client's
    // language, where the system has Qt's translations installed.
    auto qtBaseTranslator = std::make_unique<QTranslator>();
    if (loadQtTranslation(*qtBaseTranslator, QvxtTranslator::languageCode()))
        QCoreApplication::installTranslator(qtBaseTranslator.get());
    auto toolkitTranslator = std::make_unique<QTranslator>();
    if (toolkitTranslator->load(GlobalObjects::localizedFileName(QStringLiteral("qt"), QStringLiteral("qm"))))
        QCoreApplication::installTranslator(toolkitTranslator.get());
    auto translator = std::make_unique<QvxtTranslator>();
    translator->load(GlobalObjects::localizedFileName(QStringLiteral("pravik"), QStringLiteral("lng")));
    QCoreApplication::installTranslator(translator.get());

    auto *serverProcess = new jxsock_proc;
    GlobalObjects::serverProcess = serverProcess;
    QString portBaseError;
    if (options.localServer) {
        GlobalObjects::portBase = findFreePortBase({1, 10, 80, 81}, 30000, 50000, 1000);
        if (GlobalObjects::portBase < 0) {
            // Without a base there is no server to run; the client goes on
            // and its connections fail and retry as usual.
            portBaseError = QStringLiteral("no free port base between 30000 and 49000: no local server");
            std::fprintf(stderr, "jxclient: %s\n", qPrintable(portBaseError));
        } else {
            QObject::connect(app.get(), &QCoreApplication::aboutToQuit, serverProcess,
                             &jxsock_proc::shutdown);
            serverProcess->startup();
            std::printf("using portbase %i\n", GlobalObjects::portBase);
            std::fflush(stdout);
        }
    }

    QvxtSettingsManager *settings = createSettingsManager();
    GlobalObjects::settingsManager = settings;
    auto *serverStorage =
        qobject_cast<QvxtSettingsStorageServer *>(settings->storage(QStringLiteral("server")));

    auto *whoIs = new WhoIsManager;
    ContactsObjects::whoIsManager = whoIs;
    // The back ends of the caller lookup, asked in registration order: the
    // server's contact database, LDAP, then the directory server and ODBC
    // where their marker files exist (their content is not read).
    WhoIsManager::registerFactory(new WhoIsDeVezerFactory);
    WhoIsManager::registerFactory(new WhoIsLDAPFactory);
    if (QFile::exists(GlobalObjects::dataPath() + QStringLiteral("klicktel.ini")))
        WhoIsManager::registerFactory(new WhoIsKlickTelFactory);
    if (QFile::exists(GlobalObjects::dataPath() + QStringLiteral("odbc.ini")))
        WhoIsManager::registerFactory(new WhoIsODBCFactory);

    auto *cache = new QvxtObjectCache;
    GlobalObjects::objectCache = cache;

    auto *connections = new ConnectionManager;
    TelephonyObjects::connectionManager = connections;
    QObject::connect(settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged),
                     connections, &ConnectionManager::settings_changed);
    // The own server needs a moment to open its ports.
    connections->setReconnectDelay(options.localServer ? 5000 : 0);
    // No log-in before it is known whether this is a first start.
    connections->setHeld(true);

    // One launcher for web pages and mail, with the remembered geometry.
    auto *browser = new QvxtBrowser(
        nullptr, QStringLiteral("DE-Vezer"), GlobalObjects::pixmap(QStringLiteral("devezer.png")),
        settingNum(settings, "window", "browser_x"), settingNum(settings, "window", "browser_y"),
        settingNum(settings, "window", "browser_w"), settingNum(settings, "window", "browser_h"),
        settingNum(settings, "window", "browser_max") != 0);
    GlobalObjects::browser = browser;
    auto readBrowserType = [settings, browser] {
        browser->setBrowserType(settingNum(settings, "system", "std_browser"));
    };
    QObject::connect(settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged), browser,
                     [readBrowserType](const QStringList &groups) {
                         if (groups.contains(QStringLiteral("system")))
                             readBrowserType();
                     });

    settings->loadAll();
    readBrowserType();

    auto *session = new jxsock_session;
    GlobalObjects::session = session;
    // A "ses" log-in the server answers busy (or closes on) is made again
    // with the CTI connection's pause: without it the client is not whole.
    session->setAutoRetry(ConnectionManager::retryInterval());
    session->setProfileDefaults({{QStringLiteral("device:interface"), QString()},
                                 {QStringLiteral("contact:country_code"), QStringLiteral("49")},
                                 {QStringLiteral("contact:foreign_prefix"), QStringLiteral("00")},
                                 {QStringLiteral("contact:mobile_codes"), QStringLiteral("016,017")}});
    QObject::connect(connections, &ConnectionManager::newLogin, session, &jxsock_session::get_new_session);
    QObject::connect(connections, &ConnectionManager::logout, session, &jxsock_session::discard_session);
    QObject::connect(session, &jxsock_session::sessionInvalid, connections,
                     &ConnectionManager::connectListener);
    QObject::connect(session, &jxsock_session::sessionReady, cache, &QvxtObjectCache::clearCache);
    if (serverStorage)
        QObject::connect(session, &jxsock_session::sessionReady, serverStorage,
                         &QvxtSettingsStorageServer::reload);

    auto *cfg = new CfgManager;
    GlobalObjects::cfgManager = cfg;
    QObject::connect(session, &jxsock_session::sessionReady, cfg, &CfgManager::updateCfg);

    auto *chat = new ChatManager;
    StatusObjects::chatManager = chat;
    QObject::connect(session, &jxsock_session::sessionReady, chat, &ChatManager::connectListener);

    auto *notes = new NoteManager;
    StatusObjects::noteManager = notes;

    auto *calls = new CallManager;
    TelephonyObjects::callManager = calls;
    QObject::connect(settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged), calls,
                     &CallManager::settingsChanged);

    auto *reminders = new ReminderManager;
    ContactsObjects::reminderManager = reminders;
    QObject::connect(session, &jxsock_session::sessionReady, reminders,
                     &ReminderManager::updateReminderObjectArray);

    auto *updates = new UpdateCheck(nullptr, "updateCheck");
    GlobalObjects::updateCheck = updates;
    if (!options.localServer) {
        updates->cleanup();
        QObject::connect(session, &jxsock_session::sessionReady, updates, &UpdateCheck::performCheck);
        QObject::connect(connections, &ConnectionManager::forceUpdateCheck, updates,
                         &UpdateCheck::performCheck);
    }

    auto *errorLog = new QvxtErrorLog;
    GlobalObjects::errorLog = errorLog;
    if (!portBaseError.isEmpty())
        errorLog->add(portBaseError, QvxtErrorLog::ErrorClass::ServiceError);

    auto *window = new ClientWidget;
    // Settings kept on the server ask before characters it cannot hold are
    // lost, as contacts, reminders and notes do.
    QvxtSettingsStorageServer::setLostCharactersQuestion([window](const QString &texts) {
        return storedtext::confirmStore(window, storedtext::lostCharacters(texts));
    });
    QObject::connect(window, &ClientWidget::closedForGood, [] { QCoreApplication::exit(0); });
    QObject::connect(updates, &UpdateCheck::updateState, window, &ClientWidget::updateState,
                     Qt::QueuedConnection);

    QString trayTip = QCoreApplication::translate("QApplication", "open_menu");
    if (trayTip.contains(QLatin1String("%1")))
        trayTip = trayTip.arg(QStringLiteral("DE-Vezer"));
    auto *tray = new TrayIcon(GlobalObjects::pixmap(QStringLiteral("app_menu_tray.png")), trayTip);
    GlobalObjects::trayIcon = tray;
    window->setupTrayMenu();
    tray->show();
    QObject::connect(tray, &TrayIcon::clicked, window, &ClientWidget::showLookupOrConnectionTab);

    if (options.minimised)
        window->showMinimized();
    else
        window->show();

    if (settings->readEntry(QStringLiteral("server"), QStringLiteral("host")).isEmpty()) {
        settings->setDefault(QStringLiteral("server"), QStringLiteral("host"), "127.0.0.1");
        settings->setDefault(QStringLiteral("server"), QStringLiteral("user"), "admin");
        settings->setDefault(QStringLiteral("server"), QStringLiteral("password"), "");
        // Opened from inside the event loop: a SIGTERM or SIGINT while the
        // dialog is open then ends its loop and the main loop alike.  The
        // log-in waits for the dialog: the defaults are no one's choice.
        // Cancelled, or ended by a signal: the defaults were no one's choice
        // and are not kept, so the next start asks again.
        if (!options.noPreferences)
            QTimer::singleShot(0, window, [window, connections, settings] {
                if (!window->preferences()) {
                    settings->beginUpdate();
                    settings->writeEntry(QStringLiteral("server"), QStringLiteral("host"), QString());
                    settings->writeEntry(QStringLiteral("server"), QStringLiteral("user"), QString());
                    settings->endUpdate();
                }
                connections->setHeld(false);
            });
        else
            connections->setHeld(false);
    } else {
        connections->setHeld(false);
    }
    // With -i a hint in the bottom-right corner explains how to bring the
    // client back from the tray; any click on it or on the tray hides it.
    std::unique_ptr<QvxtMessageWindow> hint;
    if (options.startupHint) {
        hint = std::make_unique<QvxtMessageWindow>();
        hint->setObjectName(QStringLiteral("startupHint"));
        hint->setCorner(2);
        QString text = QCoreApplication::translate("QApplication", "howto_show_client");
        if (text.contains(QLatin1String("%1")))
            text = text.arg(QStringLiteral("DE-Vezer"));
        window->keepStatusLineClear(hint.get());
        QvxtMessageWindow *window = hint.get();
        QObject::connect(window, &QvxtMessageWindow::activated, window, &QvxtMessageWindow::hide);
        QObject::connect(window, &QvxtMessageWindow::closed, window, &QvxtMessageWindow::hide);
        QObject::connect(tray, &TrayIcon::clicked, window, &QvxtMessageWindow::hide);
        window->showMessage(text);
    }

    const int rc = QCoreApplication::exec();

    QvxtSettingsStorageServer::setLostCharactersQuestion({});
    delete window;
    release(ContactsObjects::whoIsManager, whoIs);
    delete tray->popup();
    release(GlobalObjects::trayIcon, tray);
    hint.reset();
    qCDebug(lcClient) << "quitting...";
    if (options.localServer)
        serverProcess->shutdown();
    settings->writeEntry(QStringLiteral("window"), QStringLiteral("browser_x"),
                         QString::number(browser->position().x()));
    settings->writeEntry(QStringLiteral("window"), QStringLiteral("browser_y"),
                         QString::number(browser->position().y()));
    settings->writeEntry(QStringLiteral("window"), QStringLiteral("browser_w"),
                         QString::number(browser->size().width()));
    settings->writeEntry(QStringLiteral("window"), QStringLiteral("browser_h"),
                         QString::number(browser->size().height()));
    settings->writeEntry(QStringLiteral("window"), QStringLiteral("browser_max"),
                         browser->isMaximised() ? QStringLiteral("1") : QStringLiteral("0"));
    release(GlobalObjects::updateCheck, updates);
    release(GlobalObjects::browser, browser);
    release(TelephonyObjects::connectionManager, connections);
    release(GlobalObjects::settingsManager, settings);
    release(GlobalObjects::objectCache, cache);
    release(GlobalObjects::session, session);
    release(TelephonyObjects::callManager, calls);
    release(ContactsObjects::reminderManager, reminders);
    release(StatusObjects::noteManager, notes);
    release(GlobalObjects::serverProcess, serverProcess);
    // Last the chat manager, the configuration manager and the error log,
    // so that no connection outlives the application object.
    release(StatusObjects::chatManager, chat);
    release(GlobalObjects::cfgManager, cfg);
    release(GlobalObjects::errorLog, errorLog);
    translator.reset();
    toolkitTranslator.reset();
    qtBaseTranslator.reset();
    app.reset();
    return rc;
}

#include "main.moc"
