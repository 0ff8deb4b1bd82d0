// client_host dirsources
//   Registers the lookup sources as the client's start-up does (the
//   contact database and LDAP always, the directory server and ODBC when
//   klicktel.ini / odbc.ini are in the working directory) and reads
//   commands from stdin, one a line:
//     set GROUP KEY VALUE      write a setting (VALUE: the rest of the line)
//     get GROUP KEY            print a setting as a "value" event
//     bound MS                 the directory server's answer bound
//     lookup MODE SOURCES JSON run a lookup (SOURCES comma-separated, "-"
//                              for all; JSON: the conditions as an object);
//                              prints each report as a "report" event
//     prefs                    build the lookup preference page; prints
//                              its group boxes and switches
//     toggle KEY               flip the switch of that source on the page
//     apply                    accept the page; prints each announcement
//     quit
//   Prints "ready" when it reads commands; ends after 120 s.
#include "tests/e2e/hosts/client_host_dirsources.h"

#include "client/contacts/contactsobjects.h"
#include "client/contacts/whoisdevezer.h"
#include "client/contacts/whoisklicktel.h"
#include "client/contacts/whoisldap.h"
#include "client/contacts/whoismanager.h"
#include "client/contacts/whoisodbc.h"
#include "client/contacts/whoisprefs.h"
#include "client/core/globalobjects.h"
#include "client/core/qvxtsettingsmanager.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace
{

void printEvent(const QJsonObject &event)
{
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact);
    std::fprintf(stdout, "%s\n", line.constData());
    std::fflush(stdout);
}

QJsonObject contactJson(const ContactObject &c)
{
    QJsonArray comms;
    for (const Communication &comm : c.communications)
        comms.append(comm.type + u'/' + comm.kind + u'/' + comm.number);
    return {{"name", c.name},     {"firstname", c.firstname}, {"company", c.company},
            {"source", c.source}, {"unknown", c.unknown},     {"comms", comms}};
}

} // namespace

void DirSourceReceiver::whoIsResult(WhoIsRequest *request)
{
    QJsonArray contacts;
    for (const ContactObject &c : request->results())
        contacts.append(contactJson(c));
    printEvent({{"event", "report"},
                {"id", request->id()},
                {"done", request->isDone()},
                {"total", request->totalCount()},
                {"contacts", contacts}});
}

int runDirSources(const QStringList &, QvxtSettingsManager &settings)
{
    WhoIsManager whoIs;
    ContactsObjects::whoIsManager = &whoIs;
    WhoIsManager::registerFactory(new WhoIsDeVezerFactory);
    WhoIsManager::registerFactory(new WhoIsLDAPFactory);
    if (QFile::exists(GlobalObjects::dataPath() + QStringLiteral("klicktel.ini")))
        WhoIsManager::registerFactory(new WhoIsKlickTelFactory);
    if (QFile::exists(GlobalObjects::dataPath() + QStringLiteral("odbc.ini")))
        WhoIsManager::registerFactory(new WhoIsODBCFactory);

    DirSourceReceiver receiver;
    std::unique_ptr<WhoIsPrefs> page;
    QObject::connect(&settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged),
                     [](const QStringList &groups) {
                         printEvent({{"event", "announced"}, {"groups", QJsonArray::fromStringList(groups)}});
                     });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::exit(0);
            return;
        }
        pending.append(buf, n);
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(nl));
            pending.remove(0, nl + 1);
            const QString command = line.section(u' ', 0, 0);
            if (command == QLatin1String("set")) {
                settings.writeEntry(line.section(u' ', 1, 1), line.section(u' ', 2, 2),
                                    line.section(u' ', 3));
            } else if (command == QLatin1String("get")) {
                bool found = false;
                const QString value =
                    settings.readEntry(line.section(u' ', 1, 1), line.section(u' ', 2, 2), QString(), &found);
                printEvent({{"event", "value"}, {"found", found}, {"value", value}});
            } else if (command == QLatin1String("bound")) {
                KlickTelSession::setAnswerBound(line.section(u' ', 1, 1).toInt());
            } else if (command == QLatin1String("lookup")) {
                const int mode = line.section(u' ', 1, 1).toInt();
                const QString sources = line.section(u' ', 2, 2);
                const QJsonObject json = QJsonDocument::fromJson(line.section(u' ', 3).toUtf8()).object();
                WhoIsSearchCondList conditions;
                for (auto it = json.begin(); it != json.end(); ++it)
                    conditions.insert(it.key(), it.value().toString());
                const int id =
                    whoIs.lookup(&receiver, conditions,
                                 sources == QLatin1String("-") ? QStringList() : sources.split(u','),
                                 QStringLiteral("e2e"), mode);
                printEvent({{"event", "started"}, {"id", id}});
            } else if (command == QLatin1String("prefs")) {
                page = std::make_unique<WhoIsPrefs>();
                QJsonArray boxes;
                for (const auto &[check, factory] : page->panes())
                    boxes.append(
                        QJsonObject{{"key", factory->key},
                                    {"title", static_cast<QGroupBox *>(check->parentWidget())->title()},
                                    {"checked", check->isChecked()}});
                printEvent({{"event", "prefs"}, {"boxes", boxes}});
            } else if (command == QLatin1String("toggle") && page) {
                for (const auto &[check, factory] : page->panes())
                    if (factory->key == line.section(u' ', 1, 1))
                        check->toggle();
            } else if (command == QLatin1String("apply") && page) {
                page->apply();
                printEvent({{"event", "applied"}});
            } else if (command == QLatin1String("quit")) {
                QCoreApplication::exit(0);
                return;
            }
        }
    });
    printEvent({{"event", "ready"}});
    const int rc = QCoreApplication::exec();
    page.reset();
    ContactsObjects::whoIsManager = nullptr;
    return rc;
}
