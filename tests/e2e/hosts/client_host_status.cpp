// client_host modes of the status views (see client_host.cpp for the rest).
//
//   client_host pictures HOST PORT USER PASSWORD HTTP_PORT FILE NUMBER...
//       log in, fill the extension cache, open the pictures page offscreen,
//       select the NUMBERs' rows and give them the picture in FILE (FILE
//       "none": the menu's "no picture", item 1000); print how that went,
//       then the records the cache fetched after the reply, and exit.  An
//       unreadable FILE prints "assigned" false and, a second later, "idle"
//       with the calls still in flight.
#include "client/core/globalobjects.h"
#include "client/core/info_extension.h"
#include "client/core/jxsock_session.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsoapclient.h"
#include "client/status/extensionprefs.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QTimer>

#include <cstdio>

namespace
{

void printEvent(const QJsonObject &event)
{
    std::fprintf(stdout, "%s\n", QJsonDocument(event).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

QJsonArray records()
{
    QJsonArray out;
    for (const ExtensionInfo &e : GlobalObjects::extensionInfos()) {
        const QPixmap picture = e.unscaledPixmap();
        out.append(
            QJsonObject{{"number", e.number()},
                        {"picture", QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height())}});
    }
    return out;
}

} // namespace

int runStatusPictures(const QStringList &args, QvxtSettingsManager &settings)
{
    settings.writeEntry("server", "host", args[1]);
    settings.writeEntry("server", "port", args[2]);
    settings.writeEntry("server", "user", args[3]);
    settings.writeEntry("server", "password", args[4]);
    settings.writeEntry("server", "http_port", args[5]);
    const QString file = args[6];
    const QStringList numbers = args.mid(7);
    jxsock_session session;
    GlobalObjects::session = &session;
    QvxtObjectCache cache;
    GlobalObjects::objectCache = &cache;
    ExtensionPrefs *page = nullptr;
    bool sent = false;

    auto selectRows = [&] {
        page->listView()->clearSelection();
        const QList<ExtensionInfo> infos = GlobalObjects::extensionInfos();
        QJsonArray labels;
        for (int i = 0; i < page->listView()->topLevelItemCount(); ++i) {
            auto *row = static_cast<ExtPrefListViewItem *>(page->listView()->topLevelItem(i));
            if (numbers.contains(infos[row->index].number())) {
                row->setSelected(true);
                labels.append(row->text(1));
            }
        }
        printEvent(
            {{"event", "rows"}, {"selected", labels}, {"listed", page->listView()->topLevelItemCount()}});
    };

    QObject::connect(&cache, &QvxtObjectCache::update, [&] {
        if (!cache.changedKeys().contains(QLatin1String("extension")))
            return;
        if (sent) {
            printEvent({{"event", "records"}, {"records", records()}});
            QCoreApplication::exit(0);
            return;
        }
        sent = true;
        page = new ExtensionPrefs(nullptr);
        QObject::connect(page, &ExtensionPrefs::sendFinished, [](bool ok) {
            printEvent({{"event", "sent"}, {"ok", ok}});
        });
        selectRows();
        bool ok = true;
        if (file == QLatin1String("none"))
            page->defaultMenu()->actions().at(0)->trigger();
        else
            ok = page->assignPictureFile(file);
        printEvent({{"event", "assigned"}, {"ok", ok}, {"enabled", page->isEnabled()}});
        if (!ok)
            QTimer::singleShot(1000, [] {
                printEvent({{"event", "idle"}, {"in_flight", QvxtSoapClient::inFlight()}});
                QCoreApplication::exit(0);
            });
    });
    QObject::connect(&session, &jxsock_session::sessionReady, [] { GlobalObjects::extensionInfos(); });
    session.get_new_session();
    const int rc = QCoreApplication::exec();
    delete page;
    GlobalObjects::objectCache = nullptr;
    GlobalObjects::session = nullptr;
    return rc;
}
