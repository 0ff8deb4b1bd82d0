// jxclient: the desktop client.  Start-up creates the managers once and
// wires them by signals; the event loop runs until the application quits.
#include "client/contacts/notifywindow.h"
#include "client/contacts/whoisdevezer.h"
#include "client/contacts/whoismanager.h"
#include "client/core/cfgmanager.h"
#include "client/core/globalobjects.h"
#include "client/core/jxsock_session.h"
#include "client/core/paramstrparser.h"
#include "client/core/qvxterrorlog.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsettingsstorageserver.h"
#include "client/core/qvxttranslator.h"
#include "client/core/settingsdefaults.h"
#include "client/telephony/callmanager.h"
#include "client/telephony/connectionmanager.h"

#include <QApplication>
#include <QDebug>
#include <QTranslator>

#include <csignal>
#include <memory>

int main(int argc, char **argv)
{
    // A server that goes away must not end the client through a write.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);

    // Translators first: the client's language file is installed last, so
    // it is asked before the toolkit's own translations.
    QTranslator toolkitTranslator;
    if (toolkitTranslator.load(GlobalObjects::localizedFileName("qt", "qm")))
        app.installTranslator(&toolkitTranslator);
    QvxtTranslator translator;
    translator.load(GlobalObjects::localizedFileName("pravik", "lng"));
    app.installTranslator(&translator);

    std::unique_ptr<QvxtSettingsManager> settings(createSettingsManager());
    GlobalObjects::settingsManager = settings.get();
    auto cache = std::make_unique<QvxtObjectCache>();
    GlobalObjects::objectCache = cache.get();
    // The call-control connection exists before the first settings load, so
    // the "server" group announced by it opens the CTI connection.
    auto connections = std::make_unique<ConnectionManager>();
    GlobalObjects::connectionManager = connections.get();
    QObject::connect(settings.get(), qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged),
                     connections.get(), &ConnectionManager::settings_changed);
    connections->setReconnectDelay(GlobalObjects::localServerMode ? 5000 : 0);
    settings->loadAll();
    if (settings->readEntry("server", "host", "").isEmpty()) {
        settings->setDefault("server", "host", "127.0.0.1");
        settings->setDefault("server", "user", "admin");
        settings->setDefault("server", "password", "");
    }
    auto errorLog = std::make_unique<QvxtErrorLog>();
    GlobalObjects::errorLog = errorLog.get();
    auto cfg = std::make_unique<CfgManager>();
    GlobalObjects::cfgManager = cfg.get();

    // Caller lookup: the sources are asked in registration order, the
    // server's contact database first.
    auto whoIs = std::make_unique<WhoIsManager>();
    GlobalObjects::whoIsManager = whoIs.get();
    WhoIsManager::registerFactory(new WhoIsDeVezerFactory);

    auto session = std::make_unique<jxsock_session>();
    session->setProfileDefaults({{QStringLiteral("device:interface"), QString()},
                                 {QStringLiteral("contact:country_code"), QStringLiteral("49")},
                                 {QStringLiteral("contact:foreign_prefix"), QStringLiteral("00")},
                                 {QStringLiteral("contact:mobile_codes"), QStringLiteral("016,017")}});
    GlobalObjects::session = session.get();
    QObject::connect(session.get(), &jxsock_session::sessionReady, cache.get(), &QvxtObjectCache::clearCache);
    if (auto *server = qobject_cast<QvxtSettingsStorageServer *>(settings->storage("server")))
        QObject::connect(session.get(), &jxsock_session::sessionReady, server,
                         &QvxtSettingsStorageServer::reload);
    QObject::connect(
        session.get(), &jxsock_session::jxsock_login_state, [](const QString &version, int success) {
            qDebug().noquote() << QStringLiteral("jxclient: login state \"%1\" %2").arg(version).arg(success);
        });
    QObject::connect(session.get(), &jxsock_session::jxsock_error, [](int code) {
        qDebug().noquote() << QStringLiteral("jxclient: connection error %1").arg(code);
    });
    QObject::connect(errorLog.get(), &QvxtErrorLog::newError,
                     [](const QString &text, int) { qWarning().noquote() << text; });

    // The CTI login asks for a session; a reconnect discards it first.
    QObject::connect(connections.get(), &ConnectionManager::newLogin, session.get(),
                     &jxsock_session::get_new_session);
    QObject::connect(connections.get(), &ConnectionManager::logout, session.get(),
                     &jxsock_session::discard_session);
    QObject::connect(session.get(), &jxsock_session::sessionInvalid, connections.get(),
                     &ConnectionManager::connectListener);

    // The call journal: created after the first load, so its first fetch
    // follows the server-stored settings that arrive after login.
    auto calls = std::make_unique<CallManager>();
    GlobalObjects::callManager = calls.get();
    QObject::connect(settings.get(), qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged),
                     calls.get(), &CallManager::settingsChanged);
    QObject::connect(connections.get(), &ConnectionManager::dispatch,
                     [&calls](ParamstrParser &line, const QString &, const QString &) {
                         if (line.command() == QLatin1String("callinglog"))
                             calls->update();
                     });
    // The call pop-up with its rows.
    auto popup = std::make_unique<NotifyWindow>(nullptr, "notifyWindow");

    int rc = app.exec();
    popup.reset();
    GlobalObjects::callManager = nullptr;
    calls.reset();
    GlobalObjects::connectionManager = nullptr;
    connections.reset();
    GlobalObjects::session = nullptr;
    session.reset();
    GlobalObjects::whoIsManager = nullptr;
    whoIs.reset();
    GlobalObjects::cfgManager = nullptr;
    GlobalObjects::errorLog = nullptr;
    GlobalObjects::objectCache = nullptr;
    cache.reset();
    settings.reset();
    GlobalObjects::settingsManager = nullptr;
    return rc;
}
