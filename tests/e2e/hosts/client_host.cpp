// client_host: runs the client's core objects against a server for the
// process-level tests and prints what they report, one JSON object a line.
//
//   client_host session HOST PORT USER PASSWORD   log in on "ses", print the
//                                                  session's results, exit
//   client_host connect HOST PORT                  threaded connect only
//   client_host lines HOST PORT PREFIX USER PASSWORD
//                                                  log in and print every line
//                                                  received until "bye"
//   client_host settings HOST PORT USER PASSWORD HTTP_PORT [KEY VALUE]
//                                                  log in, load the server-stored
//                                                  settings (location-based), print
//                                                  them; with KEY, write
//                                                  preferences:KEY and wait for the save
//   client_host cfg HOST PORT USER PASSWORD [NUMBER...]
//                                                  read the PBX configuration values
//                                                  over "cfg" and print them, with
//                                                  the line label of each NUMBER
//   client_host cti HOST PORT USER PASSWORD        the call-control manager: print its
//                                                  login states and every connection
//                                                  list; stdin commands "answer",
//                                                  "dial NUMBER" (from extension 11),
//                                                  "quit"; ends after 120 s
//   client_host conntab HOST PORT USER PASSWORD    the connection tab (extension 11) on the
//                                                  call-control manager, offscreen; stdin
//                                                  "state" (print the tab), "click NAME"
//                                                  (a call button: pickup, hangup, park,
//                                                  conference), "grab FILE" (PNG), "quit";
//                                                  ends after 120 s
//   client_host callview HOST PORT USER PASSWORD OWN WATCHED
//                                                  the call rows of the pop-up for the
//                                                  own extension OWN watching WATCHED:
//                                                  print the rows on every change;
//                                                  ends after 120 s
//   client_host journal HOST PORT USER PASSWORD HTTP_PORT OWN
//                                                  the call manager: log in, fetch the
//                                                  journal of OWN, refetch on "callinglog",
//                                                  print every list; stdin commands
//                                                  "confirm", "delete ID...", "quit";
//                                                  ends after 120 s
//   client_host extcache HOST PORT USER PASSWORD HTTP_PORT NUMBER...
//                                                  log in, then ask the extension cache
//                                                  20 times in a burst for the NUMBERs
//                                                  in turn; print the labels at once,
//                                                  then the server's records after the
//                                                  cache's update, then ask once more
//   client_host soapfault HOST HTTP_PORT METHOD SID
//                                                  call METHOD with the session SID
//                                                  and print how the call ended
//   client_host whois HOST PORT USER PASSWORD HTTP_PORT
//                                                  caller lookup: log in, then drive the
//                                                  search dialog and its result list with
//                                                  the contact-database source; stdin
//                                                  "type TEXT" (the simple input, taken
//                                                  as typed), "field KEY VALUE" (the field
//                                                  search, other inputs emptied), "quit";
//                                                  prints every search and every change of
//                                                  the rows; ends after 120 s
//   client_host relogin HOST PORT USER PASSWORD CHECK_MS
//                                                  the CTI manager and the login session
//                                                  wired as the client's start-up does,
//                                                  the session checked every CHECK_MS;
//                                                  stdin "password TEXT"; prints the login
//                                                  states, "ready" and every "check";
//                                                  ends after 120 s
//   client_host impexp HOST PORT USER PASSWORD HTTP_PORT
//                                                  the contact import and export window
//                                                  (offscreen, map files from the working
//                                                  directory) once logged in; stdin "map TEXT",
//                                                  "sep TEXT", "header 0|1", "file PATH",
//                                                  "import", "undo", "fields", "fieldinfo",
//                                                  "selectall", "export", "save PATH",
//                                                  "deadline MS", "quit"; each run prints its
//                                                  result, every set sent prints a "debug"
//                                                  event; ends after 300 s
//   client_host wizard|bookmarks ...               see client_host_lookup.cpp
//   client_host dirsources                          the directory lookup sources, see
//                                                  client_host_dirsources.cpp
//   client_host pictures ...                       the pictures page: see client_host_status.cpp
// Every other mode ends by itself after 30 s.
#include "client/contacts/contactsobjects.h"
#include "client/contacts/exportform.h"
#include "client/contacts/fieldassignwidget.h"
#include "client/contacts/fieldmapfile.h"
#include "client/contacts/importexport.h"
#include "client/contacts/importform.h"
#include "client/contacts/qvxtcontactquerylist.h"
#include "client/contacts/whoisdevezer.h"
#include "client/contacts/whoismanager.h"
#include "client/contacts/whoissearchdialog.h"
#include "client/core/cfgmanager.h"
#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/info_extension.h"
#include "client/core/jxsock_cfg.h"
#include "client/core/jxsock_session.h"
#include "client/core/my_connect.h"
#include "client/core/paramstrparser.h"
#include "client/core/qvxtaction.h"
#include "client/core/qvxterrorlog.h"
#include "client/core/qvxtobjectcache.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsettingsstorageserver.h"
#include "client/core/qvxtsoapclient.h"
#include "client/core/settingsdefaults.h"
#include "client/telephony/callmanager.h"
#include "client/telephony/callview.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/connectiontab.h"
#include "client/telephony/connectionviewer.h"
#include "client/telephony/dialinfofield.h"
#include "client/telephony/extensionaction.h"
#include "client/telephony/telephonyobjects.h"
#include "tests/e2e/hosts/client_host_actions.h"
#include "tests/e2e/hosts/client_host_chat.h"
#include "tests/e2e/hosts/client_host_dirsources.h"
#include "tests/e2e/hosts/client_host_lookup.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGraphicsLineItem>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

// Notes and reminders (client_host_notes.cpp).
int runReminders(const QStringList &args, QvxtSettingsManager &settings);
int runNotes(const QStringList &args, QvxtSettingsManager &settings);

namespace
{

// Prints one event as a single line. Compact JSON escapes a newline inside a string, so a reader
// can split the output at line ends. QJsonObject keeps its keys sorted, so they come out in
// alphabetical order and not as written at the call: a login state prints "event", "success",
// "version".
void emitEvent(const QJsonObject &event)
{
    QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact);
    std::fprintf(stdout, "%s\n", line.constData());
    // Standard output into a pipe is block-buffered. Without the flush, a test waiting for an
    // event before it sends its next command would wait forever.
    std::fflush(stdout);
}

// A connection that turns the lines it receives into events. It takes part in the protocol only
// through the two overridden hooks; login states and errors are printed by wireConnection(), which
// main() calls on the same object.
class LinePrinter : public jxsock_connection
{
  public:
    // High-water mark of pendingBytes(), raised by the 1 ms sampling timer in main() and not reset
    // here. The value in a "line" event is therefore the largest amount seen since the start, not
    // the amount held at that line.
    int maxPending = 0;

  protected:
    void handleLine(ParamstrParser &line) override
    {
        // Printed before the test for "bye", so the closing line shows up in the output as well.
        emitEvent({{"event", "line"},
                   {"command", line.command()},
                   {"value", line.value("value")},
                   {"maxPending", maxPending}});
        if (line.command() == QLatin1String("bye"))
            QCoreApplication::exit(0);
    }
    // Runs from the connection's own hook. The signal jxsock_login_ok is reported separately by
    // main() as "login_ok", so the two events can be told apart.
    void loggedIn(ParamstrParser &) override { emitEvent({{"event", "loggedIn"}}); }
};

// Reports login state, error and close of a connection as events. The lambdas capture nothing, so
// they hold no reference that could outlive its object, and the same wiring serves a session, a
// line printer and the configuration reader. Qt calls slots in the order they were connected: a
// caller that adds its own slot after this one prints after these events.
void wireConnection(jxsock_connection *c)
{
    QObject::connect(c, &jxsock_connection::jxsock_login_state, [](const QString &version, int success) {
        emitEvent({{"event", "login_state"}, {"version", version}, {"success", success}});
    });
    QObject::connect(c, &jxsock_connection::jxsock_error, [](int code) {
        emitEvent({{"event", "error"}, {"code", code}});
    });
    QObject::connect(c, &jxsock_connection::jxsock_closed, [] { emitEvent({{"event", "closed"}}); });
}

// Collects the values that belong to the server storage, leaving out the host, user and other
// entries kept elsewhere. Keys have the form "group:key", for example "preferences:client", and
// the whole key is passed to groupBelongsTo().
QJsonObject serverValues(QvxtSettingsManager &m)
{
    QJsonObject values;
    const QMap<QString, QString> &all = m.values();
    for (auto it = all.constBegin(); it != all.constEnd(); ++it)
        if (m.groupBelongsTo(it.key(), m.storage("server")))
            values[it.key()] = it.value();
    return values;
}

// The start-up's settings with the login session: the server storage loads
// when the session is ready, as in the client.
int runSettings(const QStringList &args)
{
    // This mode works on a manager of its own, with its storages, in place of the one main()
    // installed. The earlier pointer is kept and put back before this manager is destroyed. It is
    // declared before the session and the timer, so it outlives both.
    std::unique_ptr<QvxtSettingsManager> m(createSettingsManager());
    QvxtSettingsManager *global = GlobalObjects::settingsManager;
    GlobalObjects::settingsManager = m.get();
    m->loadAll();
    // The command line's values are written after loadAll(), so they replace whatever was loaded
    // for the same keys. The six writes are bracketed as one update.
    m->beginUpdate();
    m->writeEntry("server", "host", args[1]);
    m->writeEntry("server", "port", args[2]);
    m->writeEntry("server", "user", args[3]);
    m->writeEntry("server", "password", args[4]);
    m->writeEntry("server", "http_port", args[5]);
    m->writeNumEntry("server", "location_based", 1);
    m->endUpdate();

    jxsock_session session;
    // The global pointer has to be set before the session is asked for, because the code reached
    // through GlobalObjects, such as getIP() and the server storage, looks there and gets no
    // session passed in.
    GlobalObjects::session = &session;
    wireConnection(&session);
    // The cast is unchecked: it relies on createSettingsManager() registering a
    // QvxtSettingsStorageServer under the name "server". Another class there would make the
    // connect below undefined behaviour.
    auto *server = static_cast<QvxtSettingsStorageServer *>(m->storage("server"));
    QObject::connect(&session, &jxsock_session::sessionReady, server, &QvxtSettingsStorageServer::reload);
    QTimer poll;
    // Finds the end of the save by watching the SOAP client: once no call is in flight, the write
    // has been sent and answered or has failed. The values printed are those the manager holds
    // then. The timer starts after the write, so it cannot take the quiet time before it for the
    // end.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QvxtSoapClient::inFlight() != 0)
            return;
        poll.stop();
        emitEvent({{"event", "saved"}, {"values", serverValues(*m)}});
        QCoreApplication::exit(0);
    });
    // Limits the report to the first load. The write of KEY changes the "preferences" group too,
    // and a second announcement of that group would otherwise print "loaded" again and start
    // another write.
    bool loaded = false;
    QObject::connect(
        m.get(), qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged),
        [&](const QStringList &groups) {
            if (loaded || !groups.contains("preferences"))
                return;
            loaded = true;
            emitEvent({{"event", "loaded"}, {"ip", GlobalObjects::getIP()}, {"values", serverValues(*m)}});
            // The mode word, five connection values, KEY and VALUE make eight arguments; six means
            // read only. main() lets no other count through.
            if (args.size() == 8) {
                // The write waits for the next pass of the event loop, so it does not happen
                // inside the manager's own settingsChanged emission. The references captured here
                // stay valid because exec() runs in this same stack frame.
                QTimer::singleShot(0, m.get(), [&] {
                    m->writeEntry("preferences", args[6], args[7]);
                    poll.start(20);
                });
            } else {
                QCoreApplication::exit(0);
            }
        });
    session.get_new_session();
    const int rc = QCoreApplication::exec();
    // Both globals are reset before the locals go out of scope, so nothing run by their
    // destructors finds a pointer to a destroyed object.
    GlobalObjects::session = nullptr;
    GlobalObjects::settingsManager = global;
    return rc;
}

// One configuration transfer as the client runs it when its session is
// ready; prints the progress at its end and the values and maps.
int runCfg(const QStringList &args, CfgManager &cfg)
{
    // Unlike runSettings(), this mode writes into the manager main() installed, and the
    // configuration manager is main()'s as well. No other login is made: the reader inside cfg has
    // its own connection.
    QvxtSettingsManager *m = GlobalObjects::settingsManager;
    m->writeEntry("server", "host", args[1]);
    m->writeEntry("server", "port", args[2]);
    m->writeEntry("server", "user", args[3]);
    m->writeEntry("server", "password", args[4]);
    // Wired first, so the "login_state" event is printed before the "values" event that the slot
    // below adds on a failed login.
    wireConnection(cfg.reader());
    QObject::connect(cfg.reader(), &jxsock_connection::jxsock_protocol_failed, [](const QString &reason) {
        emitEvent({{"event", "protocol_failed"}, {"reason", reason}});
        QCoreApplication::exit(1);
    });
    QObject::connect(cfg.reader(), &jxsock_connection::jxsock_login_state, [&](const QString &, int success) {
        // A refused login still yields a "values" event, with a count of 0, so a reader waiting
        // for that event gets one either way. The exit code 1 marks the failure.
        if (!success) {
            emitEvent({{"event", "values"}, {"loaded", cfg.isLoaded()}, {"count", 0}});
            QCoreApplication::exit(1);
        }
    });
    // These locals are captured by reference by the slots below. That holds as long as the
    // function stays in exec(), which is where the signals arrive.
    int progressSignals = 0;
    QElapsedTimer transfer;
    // The clock starts at the accepted login, so "elapsed_us" leaves out the connect and the
    // log-in exchange and covers the transfer itself.
    QObject::connect(cfg.reader(), &jxsock_connection::jxsock_login_ok, [&] { transfer.start(); });
    // The last progress signal's two numbers: index 0 is the received count, index 1 the total.
    // Both stay 0 if no progress was signalled.
    int last[2] = {0, 0};
    QObject::connect(&cfg, &CfgManager::progress, [&](int received, int total) {
        ++progressSignals;
        last[0] = received;
        last[1] = total;
    });
    // The last progress signal follows finished(): report on the next pass.
    QObject::connect(&cfg, &CfgManager::requestFinished, [&] {
        QTimer::singleShot(0, &cfg, [&] {
            // Nanoseconds are cut to whole microseconds by integer division before the conversion,
            // so 1234567 ns prints as 1234. A clock that was never started gives -1, which cannot
            // be mistaken for a very quick transfer.
            emitEvent({{"event", "progress"},
                       {"received", last[0]},
                       {"total", last[1]},
                       {"signals", progressSignals},
                       {"elapsed_us", transfer.isValid() ? double(transfer.nsecsElapsed() / 1000) : -1.0}});
            QJsonObject elements;
            int count = 0;
            // Adds an element under the key "g/s/i", for example "5/3/0", only if the
            // configuration holds it. A missing key therefore means "not there", while an element
            // that is there but empty appears as an empty string. The count covers the elements
            // asked for below, not the whole configuration.
            auto put = [&](int g, int s, int i) {
                if (std::optional<QString> v = cfg.element(g, s, i)) {
                    elements[QStringLiteral("%1/%2/%3").arg(g).arg(s).arg(i)] = *v;
                    ++count;
                }
            };
            put(12, 5, 0);
            put(0, 1, 0);
            put(0, 0, 0);
            for (int i = 0; i < CfgManager::kLines; ++i) {
                put(5, 3, i);
                put(5, 2, i);
            }
            for (int i = 0; i < CfgManager::kPorts; ++i) {
                put(10, 0, i);
                put(10, 11, i);
            }
            for (int i = 0; i < CfgManager::kSubscribers; ++i) {
                put(15, 0, i);
                put(15, 1, i);
            }
            QJsonObject extensions;
            QJsonObject cti;
            for (int i = 0; i < CfgManager::kSubscribers; ++i) {
                bool ok = false;
                // A slot without a value becomes an empty string, on which toInt() fails, so
                // unused slots and texts that are not numbers are left out of both maps. The key
                // is the parsed number: a text "011" would appear as "11".
                const int number = cfg.element(15, 1, i).value_or(QString()).toInt(&ok);
                if (ok) {
                    // Looks the number up in the opposite direction, from number to subscriber. A
                    // -1 shows a number that is in the table but that the lookup does not find.
                    extensions[QString::number(number)] = cfg.subscriberOf(number).value_or(-1);
                    cti[QString::number(number)] = cfg.ctiAllowed(number);
                }
            }
            QJsonObject labels;
            // Arguments 0 to 4 are the mode, host, port, user and password, so the optional
            // NUMBERs start at 5. With none given, mid() returns an empty list and "labels" is an
            // empty object.
            for (const QString &number : args.mid(5))
                labels[number] = cfg.lineLabel(number);
            emitEvent({{"event", "values"},
                       {"loaded", cfg.isLoaded()},
                       {"count", count},
                       {"fnp", cfg.namedValue("fnp").value_or("<none>")},
                       {"rem_dial", cfg.namedValue("rem_dial").value_or("<none>")},
                       {"flexible", GlobalObjects::flexibleNumbering()},
                       {"prefix", lineAccessPrefix},
                       {"elements", elements},
                       {"extensions", extensions},
                       {"cti", cti},
                       {"labels", labels}});
            QCoreApplication::exit(0);
        });
    });
    // Started last, after the reader and the manager are wired, so no signal of the transfer is
    // missed.
    cfg.updateCfg();
    return QCoreApplication::exec();
}

// Goes to standard error, which keeps standard output free of anything but JSON lines. The code 2
// differs from the 1 of a failed configuration transfer and the 3 of a timeout.
int usage()
{
    std::fprintf(stderr, "usage: client_host "
                         "session|connect|lines|settings|cfg|cti|conntab|callview|journal|extcache|soapfault|"
                         "whois|impexp|reminders|notes ...\n");
    return 2;
}

// Reads stdin lines and hands each one's words to the handler; a handler
// returning false reports the command as unknown.
class CommandInput
{
  public:
    // The slot captures this object, so it has to stay in place while the event loop runs; the
    // modes hold it as a local declared before exec(). The notifier is armed at once but fires
    // only from the event loop, so commands sent early wait in the pipe until the mode is wired.
    explicit CommandInput(std::function<bool(const QStringList &)> handler)
        : m_notifier(STDIN_FILENO, QSocketNotifier::Read), m_handler(std::move(handler))
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { read(); });
    }

  private:
    void read()
    {
        // One read for each activation, which cannot block because the notifier has just reported
        // data. Whatever exceeds 512 bytes makes the notifier fire again, and a longer command is
        // put together in m_pending.
        char buf[512];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        // End of input and a read error both end the program with code 0, so a test can stop the
        // host by closing its pipe.
        if (n <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        m_pending.append(buf, n);
        qsizetype nl;
        while ((nl = m_pending.indexOf('\n')) >= 0) {
            // Bytes are decoded only once a line is complete, so a multi-byte character split
            // between two reads survives. If "dial 1" and then "23\nqu" arrive, the first read
            // yields nothing, the second gives "dial", "123", and "qu" stays behind. simplified()
            // also drops a carriage return. An empty line splits into one empty word, so words[0]
            // exists even then.
            const QStringList words = QString::fromUtf8(m_pending.left(nl)).simplified().split(u' ');
            // The line is taken off before its handler runs. Should a handler run an event loop of
            // its own, a nested read() would not meet the same line again.
            m_pending.remove(0, nl + 1);
            // Handled here for all users of the class. It prints no "done", and lines already
            // buffered behind it are not carried out.
            if (words[0] == QLatin1String("quit")) {
                QCoreApplication::exit(0);
                return;
            }
            if (!m_handler(words)) {
                emitEvent({{"event", "unknown"}, {"command", words[0]}});
                continue;
            }
            // Printed when the handler returns, not when the work it started has ended. "state"
            // prints its "tab" event before "done"; a dialled call shows up in later "list"
            // events.
            emitEvent({{"event", "done"}, {"command", words[0]}});
        }
    }

    QSocketNotifier m_notifier;
    std::function<bool(const QStringList &)> m_handler;
    // The bytes after the last newline, that is, a command not yet complete.
    QByteArray m_pending;
};

// The call-control manager wired as the client's start-up does, printing
// its login states and every connection list.
void wireManager(ConnectionManager &manager, QvxtSettingsManager &settings, const QStringList &args)
{
    // Written before the manager is connected to the settings, so a notice sent at once by one of
    // these writes does not start a connection with half of the values. The callers emit the
    // "server" group themselves when all is wired.
    settings.writeEntry("server", "host", args[1]);
    settings.writeEntry("server", "port", args[2]);
    settings.writeEntry("server", "user", args[3]);
    settings.writeEntry("server", "password", args[4]);
    // The "server" group opens the connection.
    QObject::connect(&settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged),
                     &manager, &ConnectionManager::settings_changed);
    manager.setReconnectDelay(0);
    QObject::connect(&manager, &ConnectionManager::loginState, [](const QString &version, int success) {
        emitEvent({{"event", "login_state"}, {"version", version}, {"success", success}});
    });
    QObject::connect(&manager, &ConnectionManager::newLogin, [] { emitEvent({{"event", "login_ok"}}); });
    // Prints the full list on each update, not the difference, so the end of the last call appears
    // as an empty list.
    QObject::connect(&manager, &ConnectionManager::update, [&manager] {
        QJsonArray list;
        for (const Connection &c : manager.connections())
            list.append(QJsonObject{
                {"user", c.user()}, {"call_id", c.callId()}, {"state", c.state()}, {"peer", c.peer()}});
        emitEvent({{"event", "list"}, {"connections", list}});
    });
}

int runCti(const QStringList &args, QvxtSettingsManager &settings)
{
    // The manager is declared before the command input, whose handler refers to it, and so is
    // destroyed after it. The order of the steps matters as well: wire the signals, install the
    // commands, and only then announce "server", which opens the connection.
    ConnectionManager manager;
    wireManager(manager, settings, args);
    CommandInput input([&](const QStringList &words) {
        if (words[0] == QLatin1String("answer")) {
            manager.answer();
        } else if (words[0] == QLatin1String("dial") && words.size() == 2) {
            // dial() takes a contact rather than a bare number, so the typed number is wrapped as
            // the single communication of a made-up contact, used both as its text and as its
            // number.
            ContactObject co(false);
            co.name = QStringLiteral("E2E");
            co.comms().append(
                Communication(words[1], words[1], "fon", "fon", "business", "business", QString(), 0, 1));
            manager.dial(QStringLiteral("11"), co, 0);
        } else {
            // Reached by unknown words and also by a known one with the wrong number of arguments:
            // "dial" alone or "dial 1 2" is reported as unknown and dials nothing.
            return false;
        }
        return true;
    });
    emit settings.settingsChanged(QStringList{QStringLiteral("server")});
    return QCoreApplication::exec();
}

int runConnectionTab(const QStringList &args, QvxtSettingsManager &settings)
{
    // Set before the tab is built, so the own extension is already there when its constructor
    // runs. It is the same extension the "dial" command uses as the caller.
    settings.writeEntry("preferences", "client", "11");
    ConnectionManager manager;
    wireManager(manager, settings, args);
    // The tab keeps a pointer to the manager, so it is declared after it and destroyed before it.
    ConnectionTab tab(&manager);
    // Wired as the main window does.
    QObject::connect(&manager, &ConnectionManager::update, &tab, &ConnectionTab::update);
    QObject::connect(&tab, &ConnectionTab::disconnect, &manager, [&manager] { manager.hangUp(0); });
    tab.resize(900, 420);
    tab.show();
    // One table for two commands: "state" prints these names and "click" looks its argument up in
    // them. The actions belong to the tab; the map merely points to them.
    const QMap<QString, QvxtAction *> buttons = {{"pickup", tab.pickUpAction()},
                                                 {"hangup", tab.hangUpAction()},
                                                 {"park", tab.parkAction()},
                                                 {"conference", tab.conferenceAction()}};
    CommandInput input([&](const QStringList &words) {
        // A snapshot taken at once, without waiting for signals: text and enabled state of the
        // buttons, the call groups with their positions, and the connecting lines by colour in the
        // form "#rrggbb".
        if (words[0] == QLatin1String("state")) {
            QJsonObject actions;
            for (auto it = buttons.begin(); it != buttons.end(); ++it)
                actions[it.key()] = QJsonObject{{"text", (*it)->toolButton()->text()},
                                                {"enabled", (*it)->toolButton()->isEnabled()}};
            QJsonArray groups;
            for (const ExtensionAction *g : tab.viewer()->groups())
                groups.append(QJsonObject{{"type", g->typeName()},
                                          {"party", g->peerText()},
                                          {"call_id", g->callId()},
                                          {"x", g->position().x()},
                                          {"y", g->position().y()}});
            QJsonArray lines;
            for (const QGraphicsLineItem *l : tab.viewer()->lines())
                lines.append(l->pen().color().name());
            emitEvent({{"event", "tab"},
                       {"dialinfo", tab.dialInfo()->text()},
                       {"actions", actions},
                       {"groups", groups},
                       {"lines", lines}});
        } else if (words[0] == QLatin1String("click") && words.size() == 2 && buttons.contains(words[1])) {
            // The contains() test in the condition is needed: on this const map operator[] returns
            // a null pointer for an unknown name. Going through the tool button means a disabled
            // button ignores the click, as it does for a user, and "done" is printed all the same.
            buttons[words[1]]->toolButton()->click();
        } else if (words[0] == QLatin1String("dial") && words.size() == 2) {
            ContactObject co(false);
            co.name = QStringLiteral("E2E");
            co.comms().append(
                Communication(words[1], words[1], "fon", "fon", "business", "business", QString(), 0, 1));
            manager.dial(QStringLiteral("11"), co, 0);
        } else if (words[0] == QLatin1String("bound") && words.size() == 2) {
            // The bound is a static of DialInfoField, so it is set on the class and not on this
            // tab's field. Text that is no number becomes 0.
            DialInfoField::setAnswerBound(words[1].toInt());
        } else if (words[0] == QLatin1String("grab") && words.size() == 2) {
            // The command is split at blanks, so a path that contains one has too many words and
            // is reported as unknown. A picture that could not be written is reported with "saved"
            // false.
            const bool saved = tab.grab().save(words[1], "PNG");
            emitEvent({{"event", "grabbed"}, {"file", words[1]}, {"saved", saved}});
        } else {
            return false;
        }
        return true;
    });
    emit settings.settingsChanged(QStringList{QStringLiteral("server")});
    return QCoreApplication::exec();
}

// The call-control manager and the login session wired as the client's
// start-up wires them (a CTI login asks for a session, a logout discards
// it, an invalid session logs in again), the session checked every CHECK_MS;
// stdin "password TEXT" stores another password as the preferences do.
// Every check sent prints a "check" event.
int runRelogin(const QStringList &args, QvxtSettingsManager &settings)
{
    // The session's log line is what this mode uses to notice a check, so rewording
    // "jxsock_session: Validating" in the session would silence the "check" events. It also relies
    // on main() having turned the debug output on. Other messages are passed to standard error.
    // The lambda captures nothing because Qt wants a plain function pointer here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        if (text.startsWith(QLatin1String("jxsock_session: Validating")))
            emitEvent({{"event", "check"}});
        else
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    });
    // A static setting, made before the session is constructed so that the session starts with the
    // tests' interval.
    jxsock_session::setCheckInterval(args[5].toInt());
    jxsock_session session;
    GlobalObjects::session = &session;
    ConnectionManager manager;
    wireManager(manager, settings, args);
    // These three connections form the loop under test. A CTI login fetches a session, which ends
    // in "ready"; a logout throws it away; and a check that finds it invalid makes the manager
    // connect again, whose new login fetches the next session.
    QObject::connect(&manager, &ConnectionManager::newLogin, &session, &jxsock_session::get_new_session);
    QObject::connect(&manager, &ConnectionManager::logout, &session, &jxsock_session::discard_session);
    QObject::connect(&session, &jxsock_session::sessionInvalid, &manager,
                     &ConnectionManager::connectListener);
    QObject::connect(&session, &jxsock_session::sessionReady, [&session] {
        emitEvent({{"event", "ready"}, {"sid", session.sid()}});
    });
    CommandInput input([&](const QStringList &words) {
        // A password with a blank in it splits into more than two words and is refused as unknown,
        // leaving the stored one as it was.
        if (words[0] != QLatin1String("password") || words.size() != 2)
            return false;
        settings.writeEntry("server", "password", words[1]);
        return true;
    });
    emit settings.settingsChanged(QStringList{QStringLiteral("server")});
    const int rc = QCoreApplication::exec();
    GlobalObjects::session = nullptr;
    return rc;
}

// Calls fn(words) for every line on standard input; end of input quits.
void readCommands(QSocketNotifier &input, QByteArray &pending, std::function<void(const QStringList &)> fn)
{
    // A plainer reader than CommandInput: it prints no "done" or "unknown" and passes "quit" on
    // like any other word, so the callback has to deal with all of these. Notifier and buffer
    // belong to the caller and are captured by reference, so both must live until the event loop
    // has ended; the callback is copied.
    QObject::connect(&input, &QSocketNotifier::activated, [&input, &pending, fn] {
        char buf[512];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            // At end of input the descriptor stays readable, so an enabled notifier would keep
            // firing until the loop has ended.
            input.setEnabled(false);
            QCoreApplication::exit(0);
            return;
        }
        pending.append(buf, n);
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QStringList words = QString::fromUtf8(pending.left(nl)).simplified().split(u' ');
            pending.remove(0, nl + 1);
            // The loop goes on after the callback returns, so lines already buffered behind a
            // "quit" are still handed over.
            fn(words);
        }
    });
}

// Relies on the argument order the modes share: mode, host, port, user, password. It connects
// nothing and announces no group itself; a mode that needs the connection emits "server"
// afterwards.
void setServer(QvxtSettingsManager &settings, const QStringList &args)
{
    settings.writeEntry("server", "host", args[1]);
    settings.writeEntry("server", "port", args[2]);
    settings.writeEntry("server", "user", args[3]);
    settings.writeEntry("server", "password", args[4]);
}

int runCallView(const QStringList &args, QvxtSettingsManager &settings)
{
    setServer(settings, args);
    // Put straight into the value map, past writeEntry(). The "preferences" group in the emit
    // further down then tells the listeners about both values together.
    settings.values().insert("preferences:client", args[5]);
    settings.values().insert("preferences:interestingExts", args[6]);
    ConnectionManager manager;
    // The view is given no manager in its constructor, so the global pointer is set before the
    // view is created.
    TelephonyObjects::connectionManager = &manager;
    QObject::connect(&settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged),
                     &manager, &ConnectionManager::settings_changed);
    manager.setReconnectDelay(0);
    QObject::connect(&manager, &ConnectionManager::newLogin, [] { emitEvent({{"event", "login_ok"}}); });
    CallView view(nullptr, "callView");
    // Prints all rows, hidden ones too, each with its own "visible" flag next to the view's
    // overall count. value(0) returns a default connection when a row has none, where an index
    // into the empty list would be out of range.
    auto print = [&view](const char *why) {
        QJsonArray rows;
        for (int id : view.callIds()) {
            CallViewItem *row = view.item(id);
            rows.append(QJsonObject{{"call_id", id},
                                    {"number", row->connections().value(0).peerText(false)},
                                    {"visible", !row->isSuppressed()},
                                    {"counting", row->isCountingDown()}});
        }
        emitEvent({{"event", "rows"}, {"why", why}, {"visible", view.visibleCount()}, {"rows", rows}});
    };
    // Both the view's and the manager's signals print the rows; "why" tells which one it was. The
    // same rows can therefore appear twice in a row.
    QObject::connect(&view, &CallView::contentChanged, [&] { print("changed"); });
    QObject::connect(&manager, &ConnectionManager::update, [&] { print("update"); });
    // "server" opens the connection, and "preferences" brings the own and the watched extensions
    // stored above into effect.
    emit settings.settingsChanged(QStringList{QStringLiteral("server"), QStringLiteral("preferences")});
    const int rc = QCoreApplication::exec();
    TelephonyObjects::connectionManager = nullptr;
    return rc;
}

int runJournal(const QStringList &args, QvxtSettingsManager &settings)
{
    setServer(settings, args);
    settings.writeEntry("server", "http_port", args[5]);
    settings.values().insert("preferences:client", args[6]);
    jxsock_session session;
    GlobalObjects::session = &session;
    wireConnection(&session);
    ConnectionManager manager;
    // The managers are published before the next object is built and before any signal is wired,
    // so code that looks them up through TelephonyObjects finds them from the start.
    TelephonyObjects::connectionManager = &manager;
    manager.setReconnectDelay(0);
    CallManager calls;
    TelephonyObjects::callManager = &calls;
    QObject::connect(&settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged),
                     &manager, &ConnectionManager::settings_changed);
    QObject::connect(&settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged), &calls,
                     &CallManager::settingsChanged);
    // As the start-up: the CTI login asks for a session; the server-stored
    // settings arriving after it announce "preferences", the first load.
    QObject::connect(&manager, &ConnectionManager::newLogin, &session, &jxsock_session::get_new_session);
    // The second half of the start-up: "preferences" is announced only once a session exists,
    // because the journal is fetched from the server with it.
    QObject::connect(&session, &jxsock_session::sessionReady, [&] {
        emitEvent({{"event", "ready"}});
        emit settings.settingsChanged(QStringList{QStringLiteral("preferences")});
    });
    // The main window's part: "callinglog" fetches the new entries.
    QObject::connect(&manager, &ConnectionManager::dispatch,
                     [&](ParamstrParser &line, const QString &from, const QString &) {
                         // The dispatched line is printed before the refetch it may start, so a
                         // "journal" event caused by "callinglog" comes after its "dispatch".
                         emitEvent({{"event", "dispatch"}, {"command", line.command()}, {"from", from}});
                         if (line.command() == QLatin1String("callinglog"))
                             calls.update();
                     });
    auto print = [&calls](const char *kind) {
        QJsonArray entries;
        // Copied into a local so that both iterators of the loop refer to one unchanging list. The
        // loop runs from the back, so the list's last entry is printed first.
        const CallObjectArray all = calls.completeList();
        for (auto it = all.crbegin(); it != all.crend(); ++it)
            entries.append(QJsonObject{{"id", it->entry_id},
                                       {"number", it->number},
                                       {"incoming", it->incoming},
                                       {"state", it->state},
                                       {"winner", it->winner},
                                       {"missed", it->incoming == 1 && it->state == 0}});
        emitEvent({{"event", "journal"}, {"kind", kind}, {"entries", entries}});
    };
    // Both signals print the complete list; "kind" tells a full load from the arrival of a new
    // entry.
    QObject::connect(&calls, &CallManager::newCallObjectArray, [&] { print("full"); });
    QObject::connect(&calls, &CallManager::oneNewEntry, [&] { print("new"); });
    QObject::connect(&calls, &CallManager::missedCalls, [](int count) {
        emitEvent({{"event", "missed"}, {"count", count}});
    });
    // The manager uses a separate signal for "none left". It is folded into the same event with a
    // count of 0, so a reader follows one event for the number of missed calls.
    QObject::connect(&calls, &CallManager::noMissedCalls, [] {
        emitEvent({{"event", "missed"}, {"count", 0}});
    });
    QObject::connect(&calls, &CallManager::entriesDeleted, [](const QList<int> &ids) {
        QJsonArray list;
        for (int id : ids)
            list.append(id);
        emitEvent({{"event", "deleted"}, {"ids", list}});
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    readCommands(input, pending, [&](const QStringList &words) {
        if (words[0] == QLatin1String("confirm")) {
            calls.confirmMissedCalls();
        } else if (words[0] == QLatin1String("delete")) {
            // A word that is no number becomes the id 0, and "delete" without ids passes on an
            // empty list; neither is rejected here.
            QList<int> ids;
            for (const QString &w : words.mid(1))
                ids << w.toInt();
            calls.deleteEntries(ids);
        } else if (words[0] == QLatin1String("quit")) {
            // Returns before the "done" event, so "quit" is not acknowledged, as with
            // CommandInput.
            QCoreApplication::exit(0);
            return;
        } else {
            emitEvent({{"event", "unknown"}, {"command", words[0]}});
            return;
        }
        emitEvent({{"event", "done"}, {"command", words[0]}});
    });
    // Only "server" is announced here. The chain then runs by itself: CTI login, session,
    // "preferences", first journal.
    emit settings.settingsChanged(QStringList{QStringLiteral("server")});
    const int rc = QCoreApplication::exec();
    // The globals are cleared before the managers and the session they point to are destroyed at
    // the end of the function.
    TelephonyObjects::callManager = nullptr;
    TelephonyObjects::connectionManager = nullptr;
    GlobalObjects::session = nullptr;
    return rc;
}

// The extension cache as the views use it: many queries at once, one
// request to the server, the records after the cache's update.
int runExtensionCache(const QStringList &args, QvxtSettingsManager &settings)
{
    setServer(settings, args);
    settings.writeEntry("server", "http_port", args[5]);
    // The NUMBERs follow the mode and its five connection values. main() asks for at least seven
    // arguments, so the list has at least one entry and the modulo in the burst does not divide by
    // zero.
    const QStringList numbers = args.mid(6);
    jxsock_session session;
    GlobalObjects::session = &session;
    wireConnection(&session);
    QvxtObjectCache cache;
    GlobalObjects::objectCache = &cache;
    // Asks 20 times, going round the numbers: with three of them the indices run 0, 1, 2, 0, 1 and
    // so on. The labels are what the caller gets at once, without waiting for an answer.
    // "in_flight" shows how many SOAP calls are open after the burst, which tells whether the
    // queries were gathered into one request.
    auto burst = [&numbers](const char *name) {
        QJsonArray labels;
        for (int i = 0; i < 20; ++i)
            labels.append(GlobalObjects::extensionLabel(numbers[i % numbers.size()], true));
        emitEvent({{"event", name}, {"labels", labels}, {"in_flight", QvxtSoapClient::inFlight()}});
    };
    QObject::connect(&session, &jxsock_session::sessionReady, [&] { burst("burst"); });
    // The first update ends the run. The records are printed, then the same burst is repeated: its
    // labels show what the cache now answers by itself, and its "in_flight" whether it asked the
    // server again.
    QObject::connect(&cache, &QvxtObjectCache::update, [&] {
        QJsonArray records;
        for (const ExtensionInfo &e : GlobalObjects::extensionInfos()) {
            const QPixmap picture = e.unscaledPixmap();
            // The picture is described by its size, such as "64x64"; an extension without one
            // gives "0x0", the size of a null pixmap.
            records.append(
                QJsonObject{{"ext", e.ext},
                            {"number", e.number()},
                            {"name", e.name},
                            {"type", e.type},
                            {"picture", QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height())}});
        }
        emitEvent({{"event", "records"}, {"records", records}});
        burst("again");
        QCoreApplication::exit(0);
    });
    // The session is fetched directly, since this mode has no call-control manager whose login
    // would ask for it.
    session.get_new_session();
    const int rc = QCoreApplication::exec();
    GlobalObjects::objectCache = nullptr;
    GlobalObjects::session = nullptr;
    return rc;
}

int runWhoIs(const QStringList &args, QvxtSettingsManager &settings)
{
    setServer(settings, args);
    settings.writeEntry("server", "http_port", args[5]);
    jxsock_session session;
    GlobalObjects::session = &session;
    // Profile values for the keys this mode names, set before the session is asked for.
    session.setProfileDefaults({{"device:interface", ""},
                                {"contact:country_code", "49"},
                                {"contact:foreign_prefix", "00"},
                                {"contact:mobile_codes", "016,017"}});
    wireConnection(&session);
    WhoIsManager whoIs;
    ContactsObjects::whoIsManager = &whoIs;
    // Registration is static, on the class rather than on the object above. It comes before the
    // dialog and the list are built, so the source is known to both.
    WhoIsManager::registerFactory(new WhoIsDeVezerFactory);

    // As the lookup tab: the dialog's searches drive the list.
    WhoIsSearchDialog dialog(nullptr, nullptr);
    // The "field" command checks the button of the field search, so that search has to be allowed
    // first.
    dialog.setComplexAllowed(true);
    QvxtContactQueryList list(nullptr, "list");
    QObject::connect(
        &dialog, &WhoIsSearchDialog::search, &list,
        qOverload<const QStringList &, const WhoIsSearchCondList &>(&QvxtContactQueryList::query));
    // Connected after the list's query(), and slots run in the order of connection: the query has
    // been handed to the list before its "search" event is printed.
    QObject::connect(&dialog, &WhoIsSearchDialog::search,
                     [](const QStringList &sources, const WhoIsSearchCondList &conditions) {
                         emitEvent({{"event", "search"},
                                    {"sources", QJsonArray::fromStringList(sources)},
                                    {"conditions", conditions.toString()}});
                     });
    QObject::connect(&list, &QvxtContactQueryList::no_entry_found, [] {
        emitEvent({{"event", "no_entry"}});
    });
    // The rows as the user sees them, printed whenever they change.
    QJsonArray shown;
    QTimer watch;
    // Compares the rows with those printed last, every 20 ms, and prints them only if they differ.
    // Changes within one interval come out as one event. As "shown" starts empty, the empty list
    // at the start is not printed.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QJsonArray rows;
        for (int i = 0; i < list.topLevelItemCount(); ++i) {
            QTreeWidgetItem *top = list.topLevelItem(i);
            QJsonArray numbers;
            for (int k = 0; k < top->childCount(); ++k)
                numbers.append(top->child(k)->text(0));
            // A top-level row need not be a contact, so the cast may give null, and id and source
            // are then empty. The static_cast to ContactQueryListItem below is unchecked: whatever
            // is put at the top level of this list must derive from that class.
            auto *item = dynamic_cast<ContactItem *>(top);
            rows.append(QJsonObject{{"text", top->text(0).trimmed()},
                                    {"type", static_cast<ContactQueryListItem *>(top)->typeName()},
                                    {"id", item ? item->contact.id : QString()},
                                    {"source", item ? item->contact.source : QString()},
                                    {"numbers", numbers}});
        }
        if (rows != shown) {
            shown = rows;
            emitEvent({{"event", "rows"}, {"rows", rows}});
        }
    });
    watch.start(20);
    QObject::connect(&session, &jxsock_session::sessionReady, [&] { emitEvent({{"event", "ready"}}); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    // A reader of its own instead of readCommands(), because that one squeezes blanks, and here
    // the typed text matters down to a trailing blank.
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[512];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::exit(0);
            return;
        }
        pending.append(buf, n);
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            // The text after the command word stays as typed (blanks too).
            const QString line = QString::fromUtf8(pending.left(nl));
            pending.remove(0, nl + 1);
            // For "type  Mey er" with two blanks after the word, the command is "type" and the
            // rest " Mey er": exactly one blank is taken as the separator. A line without a blank
            // gives an empty rest, since mid() past the end returns an empty string. A line that
            // begins with a blank has an empty command and is unknown.
            const QString command = line.section(u' ', 0, 0);
            const QString rest = line.mid(command.size() + 1);
            if (command == QLatin1String("type")) {
                dialog.setText(rest);
            } else if (command == QLatin1String("field")) {
                // Switches the dialog to the field search before any input is filled.
                dialog.complexButton()->setChecked(true);
                const QString key = rest.section(u' ', 0, 0);
                // Goes through all inputs and empties those that do not match, so the text of an
                // earlier "field" command does not remain as a further condition. For "field name
                // Meyer" the input with the object name "name" gets "Meyer". A key that matches
                // none leaves all of them empty.
                for (QLineEdit *edit : dialog.fieldGrid()->findChildren<QLineEdit *>())
                    edit->setText(edit->objectName() == key ? rest.mid(key.size() + 1) : QString());
            } else if (command == QLatin1String("quit")) {
                QCoreApplication::exit(0);
                return;
            } else {
                emitEvent({{"event", "unknown"}, {"command", command}});
                continue;
            }
            emitEvent({{"event", "done"}, {"command", command}});
        }
    });
    session.get_new_session();
    const int rc = QCoreApplication::exec();
    ContactsObjects::whoIsManager = nullptr;
    GlobalObjects::session = nullptr;
    return rc;
}

// The import and export window against the server: commands from stdin,
// every run's end printed once the page's progress window is gone.
int runImpexp(const QStringList &args, QvxtSettingsManager &settings)
{
    setServer(settings, args);
    settings.writeEntry("server", "http_port", args[5]);
    // The pages' set lines become events; other messages go to stderr.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        if (text.startsWith(QLatin1String("ImportForm:")) || text.startsWith(QLatin1String("ExportForm:")))
            emitEvent({{"event", "debug"}, {"text", text}});
        else
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    });
    jxsock_session session;
    GlobalObjects::session = &session;
    wireConnection(&session);
    // Becomes null by itself if the window is destroyed elsewhere, which is why the slots and the
    // command handler test it before use.
    QPointer<ImportExport> window;
    QObject::connect(&session, &jxsock_session::sessionReady, [&] {
        // A session can become ready more than once; the window and its "ready" event belong to
        // the first time.
        if (window)
            return;
        window = new ImportExport(nullptr, "impexp");
        window->show();
        emitEvent({{"event", "ready"},
                   {"maps",
                    [&] {
                        QJsonArray maps;
                        for (int i = 0; i < window->mapChoice()->count(); ++i)
                            maps.append(window->mapChoice()->itemText(i));
                        return maps;
                    }()},
                   {"map", currentFieldMap.info()},
                   {"message", window->lastMessage()}});
    });
    // Polls until a run's progress window is gone, then prints.
    QTimer poll;
    std::function<void()> whenDone;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Both forms are asked, whichever was started. If the window is gone the callback is not
        // run, since it would reach through the null pointer.
        if (!window || window->importForm()->running() || window->exportForm()->running())
            return;
        // Stopped before the callback runs, so a callback that waits for another run can start the
        // timer again without having it stopped afterwards.
        poll.stop();
        if (whenDone)
            whenDone();
    });
    // Holds a single callback: a second run started before the first has reported replaces it, and
    // the first result is not printed. A test has to wait for the run's event, not for "done",
    // before it starts the next. The run is started before this call, so the first look, 20 ms
    // later, finds it running or already over.
    auto waitThen = [&](std::function<void()> fn) {
        whenDone = std::move(fn);
        poll.start(20);
    };
    // Shared by "import" and "undo", which differ in the event name alone. The figures are read
    // from the form after the run, so they show its state then and not the progress on the way.
    auto importResult = [&](const char *kind) {
        ImportForm *form = window->importForm();
        QJsonArray refused;
        for (int line : form->refusedLines())
            refused.append(line);
        emitEvent({{"event", kind},
                   {"imported", form->imported()},
                   {"total", form->total()},
                   {"duplicates", form->duplicates()},
                   {"refused", refused},
                   {"undo", int(form->undoIds().size())},
                   {"undo_enabled", form->undoButton()->isEnabled()},
                   {"message", form->lastMessage()}});
    };
    CommandInput input([&](const QStringList &words) {
        // Until the session is ready there is no window, and each command except "quit" is
        // answered with "unknown". A test waits for "ready" first.
        if (!window)
            return false;
        // The words are joined again with single blanks, so a path with blanks works here, but a
        // run of several blanks in it comes back as one. A command without an argument gives an
        // empty text.
        const QString rest = words.mid(1).join(u' ');
        if (words[0] == QLatin1String("map")) {
            window->mfSelected(rest);
        } else if (words[0] == QLatin1String("sep")) {
            window->separatorBox()->setEditText(rest);
        } else if (words[0] == QLatin1String("header")) {
            // Only "1" checks the box; any other text, an empty one included, clears it.
            window->fieldNames()->setChecked(rest == QLatin1String("1"));
        } else if (words[0] == QLatin1String("file")) {
            // The columns are read as soon as the file is chosen, and the event pairs each
            // column's name with the field it is assigned to. "start" shows whether this
            // assignment allows an import.
            window->importForm()->chooseFile(rest);
            QJsonArray columns;
            for (const ColumnAssignment &c : window->importForm()->assignWidget()->assignment().columns)
                columns.append(QJsonArray{c.name, c.field.mapName()});
            emitEvent({{"event", "columns"},
                       {"columns", columns},
                       {"start", window->importForm()->startButton()->isEnabled()},
                       {"message", window->importForm()->lastMessage()}});
        } else if (words[0] == QLatin1String("import")) {
            // The run goes on after this returns, so "done" comes first and the "import" event
            // follows when the form is no longer running.
            window->importForm()->import();
            waitThen([&] { importResult("import"); });
        } else if (words[0] == QLatin1String("undo")) {
            window->importForm()->undo();
            waitThen([&] { importResult("undo"); });
        } else if (words[0] == QLatin1String("export")) {
            window->exportForm()->startExport();
            waitThen([&] {
                QTreeWidget *list = window->exportForm()->resultList();
                emitEvent({{"event", "export"},
                           {"rows", list->topLevelItemCount()},
                           {"columns", list->columnCount()},
                           {"step", window->exportForm()->step()}});
            });
        } else if (words[0] == QLatin1String("save")) {
            // Saving is finished when the call returns, so its result is printed at once, ahead of
            // "done".
            const bool ok = window->exportForm()->saveTo(rest);
            emitEvent({{"event", "saved"}, {"ok", ok}, {"message", window->exportForm()->lastMessage()}});
        } else if (words[0] == QLatin1String("fields")) {
            QJsonArray selected;
            QListWidget *list = window->exportForm()->fieldList();
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->isSelected())
                    selected.append(list->item(i)->text());
            emitEvent({{"event", "fields"}, {"count", list->count()}, {"selected", selected}});
        } else if (words[0] == QLatin1String("fieldinfo")) {
            window->exportForm()->getFieldInfo();
        } else if (words[0] == QLatin1String("selectall")) {
            window->exportForm()->selectAll();
        } else if (words[0] == QLatin1String("deadline")) {
            // Static in the SOAP client, so it applies beyond this window. Text that is no number
            // sets 0.
            QvxtSoapClient::setDeadline(rest.toInt());
        } else {
            return false;
        }
        return true;
    });
    session.get_new_session();
    const int rc = QCoreApplication::exec();
    // The window has no parent, so it is deleted here, while the session it works with still
    // exists. If it is already gone the pointer is null and the delete does nothing.
    delete window;
    GlobalObjects::session = nullptr;
    return rc;
}

// One SOAP call with the given session; prints its end as the client's
// receivers see it (fault code and text, or the result's type).
int runSoapCall(const QStringList &args, QvxtSettingsManager &settings)
{
    // Written before soapUrl() is called below, which gets no arguments and so has to take the
    // address from the settings.
    settings.writeEntry("server", "host", args[1]);
    settings.writeEntry("server", "http_port", args[2]);
    auto *client = new QvxtSoapClient(GlobalObjects::soapUrl(), args[3], nullptr);
    // The session id is passed on as given on the command line, without any login. That lets a
    // test see how the server answers an unknown or expired one.
    xmlrpcSetQString(client->param("sid"), args[4]);
    xmlrpcSetQString(client->param("app"), QStringLiteral("jxclient"));
    QObject::connect(client, &QvxtSoapClient::fault, [](QvxtSoapClient *c) {
        emitEvent({{"event", "fault"},
                   {"error", c->errorCode()},
                   {"code", c->faultCode()},
                   {"text", c->errorText()},
                   {"message", c->faultMessage()}});
        // A fault is as valid an outcome as a result here, so both end with code 0, and the event
        // tells them apart.
        QCoreApplication::exit(0);
    });
    QObject::connect(client, &QvxtSoapClient::result, [](QvxtSoapClient *c) {
        emitEvent({{"event", "result"}, {"type", int(XMLRPC_GetValueType(c->resultData()))}});
        QCoreApplication::exit(0);
    });
    // Called after both signals are connected, so neither ending can be missed.
    client->call();
    return QCoreApplication::exec();
}

} // namespace

// Declared outside the unnamed namespace. Inside it this would name a different function with
// internal linkage, and the definition in client_host_status.cpp would not be found.
int runStatusPictures(const QStringList &args, QvxtSettingsManager &settings);

// Modes that show widgets: a QApplication, offscreen unless a platform is
// set (the call viewer's mode keeps the platform it is given).
bool isWidgetMode(const char *mode)
{
    // A new mode that creates a widget or a pixmap has to be entered here, since Qt aborts when a
    // widget is created under a plain QCoreApplication. The test takes the raw argument because it
    // is needed before any application object exists.
    static const char *const modes[] = {"conntab",    "callview",  "extcache", "whois",    "impexp",
                                        "dirsources", "reminders", "notes",    "pictures", "chat"};
    for (const char *m : modes)
        if (std::strcmp(mode, m) == 0)
            return true;
    return isLookupHostMode(mode) || isActionsHostMode(mode);
}

// Modes that run up to 120 s instead of 30 s.
bool isLongRunMode(const char *mode)
{
    // Independent of the list above: "cti", "journal" and "relogin" run long without widgets,
    // while "impexp" is missing because main() gives it a longer time of its own.
    static const char *const modes[] = {"cti",        "conntab",   "callview", "journal", "whois",
                                        "dirsources", "reminders", "notes",    "chat",    "relogin"};
    for (const char *m : modes)
        if (std::strcmp(mode, m) == 0)
            return true;
    return isLookupHostMode(mode) || isActionsHostMode(mode);
}

int main(int argc, char **argv)
{
    // Writing to a socket the server has closed would otherwise kill the process by signal.
    // Ignored, the write fails with an error that the client's code can handle and report.
    std::signal(SIGPIPE, SIG_IGN);
    // The host reports the client's debug lines (some of them as events).
    enableClientDebugOutput();
    // The connection tab and the call rows are widgets and the extension
    // cache holds pictures: those modes run a widget application, the tab and
    // the cache offscreen unless told otherwise.
    const bool widgets = argc > 1 && isWidgetMode(argv[1]);
    // Qt reads the variable while the application is constructed, so it has to be set before the
    // next statement. A value from outside is left alone.
    if (argc > 1 && isWidgetMode(argv[1]) && std::strcmp(argv[1], "callview") != 0 &&
        !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared first and so destroyed last, after the settings, the error log and the
    // configuration manager, which are still used on the way out.
    std::unique_ptr<QCoreApplication> application(widgets ? new QApplication(argc, argv)
                                                          : new QCoreApplication(argc, argv));
    QCoreApplication &app = *application;
    // The program's name is dropped, so args[0] is the mode and the sizes compared below count it:
    // "connect HOST PORT" makes three.
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString mode = args[0];

    // The objects any mode may reach through GlobalObjects, created in order and published at
    // once, so the settings are already there when the later ones are constructed. runSettings()
    // swaps in a manager of its own for the time of its run.
    QvxtSettingsManager settings(false);
    GlobalObjects::settingsManager = &settings;
    QvxtErrorLog errorLog;
    GlobalObjects::errorLog = &errorLog;
    CfgManager cfg;
    GlobalObjects::cfgManager = &cfg;
    // Wired for all modes, so an "errorlog" event can appear between a mode's own events.
    QObject::connect(
        &errorLog, &QvxtErrorLog::newError, [](const QString &text, QvxtErrorLog::ErrorClass errorClass) {
            emitEvent({{"event", "errorlog"}, {"class", static_cast<int>(errorClass)}, {"text", text}});
        });
    const bool longRun = isLongRunMode(argv[1]);
    // The lifetime only guards against a hang; an import or 96 MB of lines
    // through a sanitized client can take minutes on a loaded machine.
    const bool slowMode = mode == QLatin1String("impexp") || mode == QLatin1String("lines");
    // The slow modes are tested first: 300 s for them, 120 s for the long-running ones, 30 s for
    // the rest.
    const int lifetime = slowMode ? 300000 : longRun ? 120000 : 30000;
    // Counts from here and fires in whichever event loop the mode runs. The code 3 and the
    // "timeout" event set a hang apart from a run that ended by itself.
    QTimer::singleShot(lifetime, [] {
        emitEvent({{"event", "timeout"}});
        QCoreApplication::exit(3);
    });

    int rc = 0;
    if (mode == QLatin1String("connect") && args.size() == 3) {
        my_connect connector;
        // The signal hands over an open descriptor. This mode only wants to know that the
        // connection came about, so it closes it here.
        QObject::connect(&connector, &my_connect::connected, [](int fd) {
            emitEvent({{"event", "connected"}});
            ::close(fd);
            QCoreApplication::exit(0);
        });
        QObject::connect(&connector, &my_connect::error, [](int code) {
            emitEvent({{"event", "error"}, {"code", code}});
            // A failed connect also ends with 0: the outcome is in the event, and the exit code
            // only says that the mode ran to its end.
            QCoreApplication::exit(0);
        });
        connector.connectTo(args[1], args[2].toInt());
        rc = app.exec();
    } else if (mode == QLatin1String("session") && args.size() == 5) {
        settings.writeEntry("server", "host", args[1]);
        settings.writeEntry("server", "port", args[2]);
        settings.writeEntry("server", "user", args[3]);
        settings.writeEntry("server", "password", args[4]);
        jxsock_session session;
        GlobalObjects::session = &session;
        // Set before the session is requested. The same four keys are read back for the "profile"
        // of the "session" event.
        session.setProfileDefaults({{"device:interface", ""},
                                    {"contact:country_code", "49"},
                                    {"contact:foreign_prefix", "00"},
                                    {"contact:mobile_codes", "016,017"}});
        wireConnection(&session);
        QObject::connect(&session, &jxsock_session::report_error, [](const QString &text) {
            emitEvent({{"event", "report_error"}, {"text", text}});
        });
        // Once ready, wait for the profile pass to end (Idle), then report.
        QTimer poll;
        // Looks at the session's state instead of waiting for a signal, and prints on the first
        // tick that finds it idle.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (session.state() != jxsock_session::State::Idle)
                return;
            poll.stop();
            QJsonObject profile;
            for (const char *key : {"device:interface", "contact:country_code", "contact:foreign_prefix",
                                    "contact:mobile_codes"})
                profile[key] = session.profileValue(key);
            emitEvent({{"event", "session"},
                       {"sid", GlobalObjects::sessionId()},
                       {"admin", session.isAdmin()},
                       {"chat", session.hasChatRight()},
                       {"users", session.users().join(",")},
                       {"phone", session.phoneRights().join("#")},
                       {"ip", GlobalObjects::getIP()},
                       {"profile", profile}});
            QCoreApplication::exit(0);
        });
        QObject::connect(&session, &jxsock_session::sessionReady, [&] {
            // Printed before the profile is complete; the "session" event follows once the poll
            // sees the end of that pass.
            emitEvent({{"event", "ready"}, {"sid", session.sid()}});
            poll.start(20);
        });
        session.get_new_session();
        rc = app.exec();
        // Printed after the event loop but before the session is destroyed, so it shows the id the
        // session still holds at the end.
        emitEvent({{"event", "exit"}, {"sid", session.sid()}});
        GlobalObjects::session = nullptr;
    } else if (mode == QLatin1String("lines") && args.size() == 6) {
        // The printer ends the loop itself when the line "bye" arrives; otherwise the 300 s limit
        // does.
        LinePrinter printer;
        wireConnection(&printer);
        QObject::connect(&printer, &jxsock_connection::jxsock_login_ok, [&] {
            emitEvent({{"event", "login_ok"}});
        });
        // Sample the held-back bytes between reads.
        QTimer sample;
        QObject::connect(&sample, &QTimer::timeout,
                         [&] { printer.maxPending = std::max(printer.maxPending, printer.pendingBytes()); });
        sample.start(1);
        // The third argument is PREFIX and stands before the user and the password, unlike in the
        // other modes, where the user follows the port.
        printer.connect_to_jxsock(args[1], args[2].toInt(), args[3], args[4], args[5]);
        rc = app.exec();
    } else if (mode == QLatin1String("chat") && (args.size() == 5 || args.size() == 6)) {
        rc = runChat(args, settings);
    } else if (mode == QLatin1String("cti") && args.size() == 5) {
        rc = runCti(args, settings);
    } else if (mode == QLatin1String("relogin") && args.size() == 6) {
        rc = runRelogin(args, settings);
    } else if (mode == QLatin1String("conntab") && args.size() == 5) {
        rc = runConnectionTab(args, settings);
    } else if (mode == QLatin1String("callview") && args.size() == 7) {
        rc = runCallView(args, settings);
    } else if (mode == QLatin1String("journal") && args.size() == 7) {
        rc = runJournal(args, settings);
    } else if (mode == QLatin1String("whois") && args.size() == 6) {
        rc = runWhoIs(args, settings);
    } else if (mode == QLatin1String("dirsources")) {
        // Taken with any number of arguments; a check of them, if needed, is up to that mode.
        rc = runDirSources(args, settings);
    } else if (mode == QLatin1String("impexp") && args.size() == 6) {
        rc = runImpexp(args, settings);
    } else if (mode == QLatin1String("wizard") && args.size() == 6) {
        rc = runContactWizard(args, settings);
    } else if (mode == QLatin1String("bookmarks") && args.size() == 6) {
        rc = runBookmarks(args);
    } else if (mode == QLatin1String("reminders") && args.size() == 6) {
        rc = runReminders(args, settings);
    } else if (mode == QLatin1String("notes") && args.size() == 6) {
        rc = runNotes(args, settings);
    } else if (mode == QLatin1String("cfg") && args.size() >= 5) {
        rc = runCfg(args, cfg);
    } else if (mode == QLatin1String("soapfault") && args.size() == 5) {
        rc = runSoapCall(args, settings);
    } else if (mode == QLatin1String("extcache") && args.size() >= 7) {
        rc = runExtensionCache(args, settings);
    } else if (mode == QLatin1String("pictures") && args.size() >= 8) {
        rc = runStatusPictures(args, settings);
    } else if (isActionsHostMode(argv[1])) {
        // Tested after the modes named above, so a name listed there takes precedence over one
        // that isActionsHostMode() also knows.
        rc = runActions(args, settings);
    } else if (mode == QLatin1String("settings") && (args.size() == 6 || args.size() == 8)) {
        // Six arguments read, eight write as well. Seven would be a KEY without its VALUE and
        // falls through to the usage text.
        rc = runSettings(args);
    } else {
        // A known mode with the wrong number of arguments ends here too, before anything was
        // connected.
        return usage();
    }
    // Cleared while the objects still exist, so that nothing run by their destructors reaches one
    // of them through a global after it is gone.
    GlobalObjects::errorLog = nullptr;
    GlobalObjects::cfgManager = nullptr;
    GlobalObjects::settingsManager = nullptr;
    return rc;
}
