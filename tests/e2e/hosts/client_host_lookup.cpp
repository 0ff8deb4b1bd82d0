// client_host modes for the lookup views against a real server:
//
//   client_host wizard HOST PORT USER PASSWORD HTTP_PORT
//       log in, then drive the contact wizard (offscreen) from stdin:
//       "open unknown NUMBER", "open external NAME NUMBER", "choose
//       create|assign|import", "form NAME|FIRSTNAME|TITLE|COMPANY",
//       "search TEXT", "pick N" (the N-th contact row of the assign page),
//       "next", "back", "nosid" (drop the session), "state", "quit"; each
//       command prints the wizard's state, every new result text a "label"
//       event
//   client_host bookmarks HOST PORT USER PASSWORD HTTP_PORT
//       the start-up's settings (server storage) with the login session, the
//       PBX configuration values, the object cache and the bookmark list;
//       prints "bookmarks" whenever the stored list is announced and "cfg"
//       when the configuration values have arrived; stdin "add ID SOURCE
//       NUMBER", "list", "refresh" (drop the object cache, which announces
//       an update as new contact information does), "save", "quit"; "save"
//       and "quit" wait for the server storage's calls to end
#include "tests/e2e/hosts/client_host_lookup.h"

#include "client/contacts/contactsobjects.h"
#include "client/contacts/contactwizard.h"
#include "client/contacts/mybookmarks.h"
#include "client/contacts/qvxtcontactquerylist.h"
#include "client/contacts/whoisdevezer.h"
#include "client/contacts/whoismanager.h"
#include "client/contacts/whoissearchdialog.h"
#include "client/core/cfgmanager.h"
#include "client/core/globalobjects.h"
#include "client/core/jxsock_session.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsettingsstorageserver.h"
#include "client/core/qvxtsoapclient.h"
#include "client/core/settingsdefaults.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <unistd.h>

namespace
{

// Writes the event as one compact JSON line. Standard output to a pipe is buffered in blocks, so
// without the flush a reader waiting for the event would not see it yet.
void emitLine(const QJsonObject &event)
{
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact);
    std::fprintf(stdout, "%s\n", line.constData());
    std::fflush(stdout);
}

// Calls the handler with each line read from stdin (without its end); the
// end of input quits.
class StdinLines
{
  public:
    // The lambda keeps this pointer, so the object must stay where it was built. Both callers
    // declare it after the objects their handler captures, so it is destroyed before them.
    explicit StdinLines(std::function<void(const QString &)> handler)
        : m_notifier(STDIN_FILENO, QSocketNotifier::Read), m_handler(std::move(handler))
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] {
            char buf[512];
            // Reads the descriptor directly: buffered input could take in several lines at once,
            // and the notifier would not fire again for those left in that buffer.
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            // Zero is the end of input and a negative value an error; both end the loop. At its
            // end a pipe stays readable, so the notifier would keep firing if it were not switched
            // off.
            if (n <= 0) {
                m_notifier.setEnabled(false);
                QCoreApplication::exit(0);
                return;
            }
            // A read may stop in the middle of a line or bring several. With "ne" and then
            // "xt\nsta", the handler gets "next" and "sta" waits for its newline. Text after the
            // last newline is dropped when the input ends.
            m_pending.append(buf, n);
            qsizetype nl;
            while ((nl = m_pending.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(m_pending.left(nl));
                // The line leaves the buffer before the handler runs, so a handler that re-enters
                // the event loop does not meet it again. The loop also goes on after a handler has
                // asked to quit: exit() only ends the event loop later, so lines already read are
                // still handled.
                m_pending.remove(0, nl + 1);
                m_handler(line);
            }
        });
    }

  private:
    QSocketNotifier m_notifier;
    QByteArray m_pending;
    std::function<void(const QString &)> m_handler;
};

// Only sets defaults and connects the output. The caller starts the log-in with get_new_session()
// once its own connections stand, so that no early signal is lost. "ready" is printed for each
// sessionReady, thus again after a renewed session.
void startSession(jxsock_session &session)
{
    session.setProfileDefaults({{"device:interface", ""},
                                {"contact:country_code", "49"},
                                {"contact:foreign_prefix", "00"},
                                {"contact:mobile_codes", "016,017"}});
    QObject::connect(&session, &jxsock_session::sessionReady, [] { emitLine({{"event", "ready"}}); });
    QObject::connect(&session, &jxsock_connection::jxsock_error, [](int code) {
        emitLine({{"event", "error"}, {"code", code}});
    });
}

QJsonObject contactJson(const ContactObject &c)
{
    QJsonArray numbers;
    for (const Communication &comm : c.comms())
        numbers.append(comm.number);
    return {
        {"id", c.id}, {"name", c.name}, {"source", c.source}, {"known", c.isKnown()}, {"numbers", numbers}};
}

// Without a wizard the page is -1 and the other fields are left out. The contact is the caller's
// own variable, so the output shows what that holds after the command.
QJsonObject wizardState(ContactWizard *w, const ContactObject &contact)
{
    if (!w)
        return {{"event", "state"}, {"page", -1}};
    // Both tests are needed: QWizard hides buttons that a page does not use, and a hidden button
    // can still count as enabled.
    auto enabled = [w](QWizard::WizardButton b) {
        return w->button(b)->isEnabled() && w->button(b)->isVisible();
    };
    QJsonArray rows;
    QvxtContactQueryList *list = w->resultList();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (auto *row = dynamic_cast<ContactItem *>(list->topLevelItem(i)))
            rows.append(contactJson(row->contact));
    return {{"event", "state"},
            {"page", w->currentId()},
            {"mode", w->mode()},
            {"label", w->resultLabel()->text()},
            {"next", enabled(QWizard::NextButton)},
            {"back", enabled(QWizard::BackButton)},
            {"finish", enabled(QWizard::FinishButton)},
            {"cancel", enabled(QWizard::CancelButton)},
            {"create", w->createButton()->isChecked()},
            {"import", w->importButton()->isChecked()},
            {"import_enabled", w->importButton()->isEnabled()},
            {"contact", contactJson(contact)},
            {"rows", rows}};
}

} // namespace

// Compares whole names, case included. The mode must not be null, as strcmp reads it unchecked.
bool isLookupHostMode(const char *mode)
{
    return std::strcmp(mode, "wizard") == 0 || std::strcmp(mode, "bookmarks") == 0;
}

// Reads args[1] to args[5] without a check, so the list needs at least six entries, the mode being
// the first. The global pointers are set to objects on this stack frame and must be cleared again
// before it returns.
int runContactWizard(const QStringList &args, QvxtSettingsManager &settings)
{
    settings.writeEntry("server", "host", args[1]);
    settings.writeEntry("server", "port", args[2]);
    settings.writeEntry("server", "user", args[3]);
    settings.writeEntry("server", "password", args[4]);
    settings.writeEntry("server", "http_port", args[5]);
    jxsock_session session;
    GlobalObjects::session = &session;
    startSession(session);
    WhoIsManager whoIs;
    ContactsObjects::whoIsManager = &whoIs;
    WhoIsManager::registerFactory(new WhoIsDeVezerFactory);
    QvxtObjectCache cache;
    GlobalObjects::objectCache = &cache;

    // Declared before the wizard that is built with it, so it is destroyed after it.
    ContactObject contact;
    std::unique_ptr<ContactWizard> wizard;
    QString lastLabel;
    QTimer watch;
    // Compares the label every 20 ms. A text that comes and goes between two checks is missed, and
    // one that stays is printed once. An empty label is remembered but not printed, so "A", empty,
    // "A" gives two events.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString label = wizard ? wizard->resultLabel()->text() : QString();
        if (label != lastLabel && !label.isEmpty())
            emitLine({{"event", "label"}, {"text", label}, {"contact", contactJson(contact)}});
        lastLabel = label;
    });
    watch.start(20);

    StdinLines input([&](const QString &line) {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        const QString command = words.value(0);
        if (command == QLatin1String("open") && words.size() >= 3) {
            // The old wizard goes before the contact it was opened with is overwritten.
            wizard.reset();
            contact = ContactObject(true, QStringLiteral("devezer"));
            if (words[1] == QLatin1String("external") && words.size() >= 4) {
                contact = ContactObject(false, QStringLiteral("ldap"));
                contact.name = words[2];
                contact.addComm(words[3], true, QStringLiteral("fon"), QStringLiteral("business"), QString(),
                                0, 0);
            } else {
                contact.addComm(words[2], true, QStringLiteral("fon"), QStringLiteral("business"), QString(),
                                0, 0);
            }
            wizard = std::make_unique<ContactWizard>(contact, 0, nullptr, "wizard", false);
            wizard->show();
        } else if (command == QLatin1String("choose") && wizard) {
            // Any other word, or none, chooses "create". setChecked() works on a disabled button
            // too, unlike a click, so "import_enabled" in the state is what tells whether a user
            // could have chosen it.
            QRadioButton *b = words.value(1) == QLatin1String("assign")   ? wizard->assignButton()
                              : words.value(1) == QLatin1String("import") ? wizard->importButton()
                                                                          : wizard->createButton();
            b->setChecked(true);
        } else if (command == QLatin1String("form") && wizard) {
            // Takes the text after "form " from the whole line, because the split words have lost
            // repeated spaces. Empty parts are kept: "form A|B||D" leaves the title empty and sets
            // the company to D. Missing parts clear their fields.
            const QStringList f = line.mid(5).split(u'|');
            wizard->nameEdit()->setText(f.value(0));
            wizard->firstnameEdit()->setText(f.value(1));
            wizard->titleEdit()->setText(f.value(2));
            wizard->companyEdit()->setText(f.value(3));
        } else if (command == QLatin1String("search") && wizard) {
            wizard->searchField()->setText(line.mid(7));
        } else if (command == QLatin1String("pick") && wizard) {
            QvxtContactQueryList *list = wizard->resultList();
            int n = words.value(1).toInt();
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                // The count goes down only at contact rows, since the first test short-circuits.
                // For "pick 1" the first contact row takes n from 1 to 0 and is passed over, and
                // the second is taken. A word that is no number counts as 0; an N out of range
                // leaves the selection as it was.
                if (!dynamic_cast<ContactItem *>(list->topLevelItem(i)) || n-- != 0)
                    continue;
                // Clearing first leaves one selected row even if the list allows several.
                list->clearSelection();
                list->setCurrentItem(list->topLevelItem(i));
                list->topLevelItem(i)->setSelected(true);
                break;
            }
        } else if (command == QLatin1String("next") && wizard) {
            wizard->next();
        } else if (command == QLatin1String("back") && wizard) {
            wizard->back();
        } else if (command == QLatin1String("nosid")) {
            // The wizard stays open, so the commands that follow show how it behaves without a
            // session.
            session.discard_session();
        } else if (command == QLatin1String("quit")) {
            wizard.reset();
            QCoreApplication::exit(0);
            return;
        } else if (command != QLatin1String("state")) {
            // Also reached by wizard commands while no wizard is open, as their conditions fail.
            // "state" needs no branch of its own: it falls through to the output below.
            emitLine({{"event", "unknown"}, {"command", line}});
            return;
        }
        emitLine(wizardState(wizard.get(), contact));
    });
    session.get_new_session();
    const int rc = QCoreApplication::exec();
    // The wizard goes while the objects behind the global pointers still exist; those are
    // destroyed only on return, after the pointers are cleared.
    wizard.reset();
    GlobalObjects::objectCache = nullptr;
    ContactsObjects::whoIsManager = nullptr;
    GlobalObjects::session = nullptr;
    WhoIsManager::clearFactories();
    return rc;
}

// Runs on a settings manager of its own, not the caller's: the global pointer is swapped for the
// run and put back at the end. Needs the same six arguments as the wizard mode.
int runBookmarks(const QStringList &args)
{
    std::unique_ptr<QvxtSettingsManager> m(createSettingsManager());
    QvxtSettingsManager *global = GlobalObjects::settingsManager;
    GlobalObjects::settingsManager = m.get();
    m->loadAll();
    m->beginUpdate();
    // Written after loadAll(), so that the arguments replace loaded values.
    m->writeEntry("server", "host", args[1]);
    m->writeEntry("server", "port", args[2]);
    m->writeEntry("server", "user", args[3]);
    m->writeEntry("server", "password", args[4]);
    m->writeEntry("server", "http_port", args[5]);
    m->endUpdate();

    jxsock_session session;
    GlobalObjects::session = &session;
    startSession(session);
    QvxtObjectCache cache;
    GlobalObjects::objectCache = &cache;
    WhoIsManager whoIs;
    ContactsObjects::whoIsManager = &whoIs;
    WhoIsManager::registerFactory(new WhoIsDeVezerFactory);
    // The cast is unchecked: it relies on createSettingsManager() having put a storage of this
    // type under "server".
    auto *server = static_cast<QvxtSettingsStorageServer *>(m->storage("server"));
    // Direct connections run in the order they were made. On each new session "ready" is printed
    // first, then the cache is cleared, the server storage reloaded and the configuration
    // requested.
    QObject::connect(&session, &jxsock_session::sessionReady, &cache, &QvxtObjectCache::clearCache);
    QObject::connect(&session, &jxsock_session::sessionReady, server, &QvxtSettingsStorageServer::reload);
    CfgManager *cfg = GlobalObjects::cfgManager;
    QObject::connect(&session, &jxsock_session::sessionReady, cfg, &CfgManager::updateCfg);
    QObject::connect(cfg, &CfgManager::requestFinished, [cfg] {
        emitLine({{"event", "cfg"}, {"loaded", cfg->isLoaded()}});
    });

    auto list = std::make_unique<MyBookmarks>(nullptr, "bookmarks");
    list->resize(200, 400);
    list->show();
    // Prints the stored text beside the rows of the widget, so that a reader can tell what is
    // saved from what is shown.
    auto print = [&](const char *event) {
        QJsonArray rows;
        for (const MyBookmarkItem *item : list->items())
            rows.append(QJsonObject{
                {"entry", item->entry()}, {"text", item->text(1)}, {"contact", contactJson(item->contact)}});
        emitLine({{"event", event},
                  {"stored", m->readEntry("bookmarks", "list")},
                  {"rows", rows},
                  {"cfg", cfg->isLoaded()}});
    };
    // Connected before the printing lambda below, so the list has handled the change when its rows
    // are printed.
    QObject::connect(m.get(), qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged),
                     list.get(), &MyBookmarks::settingsChanged);
    QObject::connect(m.get(), qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged),
                     [&](const QStringList &groups) {
                         if (groups.contains("bookmarks"))
                             print("bookmarks");
                     });
    QObject::connect(&cache, &QvxtObjectCache::update, [&] { print("cache"); });

    // Waits for the server storage's calls, then prints and maybe quits.
    QTimer poll;
    bool quitAfter = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Calls are still running, so the timer looks again 20 ms later.
        if (QvxtSoapClient::inFlight() != 0)
            return;
        // Stopped before printing, so a wait ends in a single "saved" event.
        poll.stop();
        print("saved");
        if (quitAfter)
            QCoreApplication::exit(0);
    });
    StdinLines input([&](const QString &line) {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        const QString command = words.value(0);
        if (command == QLatin1String("add") && words.size() == 4) {
            // SOURCE and NUMBER are single words here, as the line was split at spaces and must
            // give exactly four.
            ContactObject c(false, words[2]);
            c.id = words[1];
            list->addNewBookmark(c, words[3]);
            print("added");
        } else if (command == QLatin1String("list")) {
            print("list");
        } else if (command == QLatin1String("refresh")) {
            cache.clearCache();
        } else if (command == QLatin1String("save")) {
            list->save();
            poll.start(20);
        } else if (command == QLatin1String("quit")) {
            // Does not save by itself, and prints "saved" before it exits. Sent while a "save" is
            // still waiting, it restarts the same timer, so both end in one "saved" event.
            quitAfter = true;
            poll.start(20);
        } else {
            emitLine({{"event", "unknown"}, {"command", line}});
        }
    });
    session.get_new_session();
    const int rc = QCoreApplication::exec();
    // The list goes first, while the manager, cache and session it was used with are alive.
    list.reset();
    ContactsObjects::whoIsManager = nullptr;
    WhoIsManager::clearFactories();
    GlobalObjects::objectCache = nullptr;
    GlobalObjects::session = nullptr;
    // Must be put back before the return, which destroys the manager made above.
    GlobalObjects::settingsManager = global;
    return rc;
}
