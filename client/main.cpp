// jxclient: the desktop client.  Start-up creates the managers once and
// wires them by signals; the event loop runs until the application quits.
#include "client/core/cfgmanager.h"
#include "client/core/globalobjects.h"
#include "client/core/jxsock_session.h"
#include "client/core/qvxterrorlog.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsettingsstorageserver.h"
#include "client/core/qvxttranslator.h"
#include "client/core/settingsdefaults.h"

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

    // The call-control connection that asks for the session once its own
    // login is accepted is not there yet: ask at start.
    session->get_new_session();

    int rc = app.exec();
    GlobalObjects::session = nullptr;
    session.reset();
    GlobalObjects::cfgManager = nullptr;
    GlobalObjects::errorLog = nullptr;
    GlobalObjects::objectCache = nullptr;
    cache.reset();
    settings.reset();
    GlobalObjects::settingsManager = nullptr;
    return rc;
}
