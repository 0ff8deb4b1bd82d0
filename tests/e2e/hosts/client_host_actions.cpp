// client_host mode for the main window's actions against a real server:
//
//   client_host actions HOST PORT USER PASSWORD HTTP_PORT
//       the call-control connection, the login session, the browser
//       launcher (./browser.sh of the working directory), the update check
//       and the main window, wired as the start-up does; the update check
//       removes update:delete_file first.  Prints "ready" when the session
//       is ready, "dial" (the contact's numbers and the index) for every dial
//       the window starts, "dispatch" for every pushed line, "update" for
//       each update state (with the error text and the local file), "box"
//       for every message box (answered by the chosen button).
//       stdin: "set GROUP KEY VALUE", "cleanup", "appbill", "upload ID FILE",
//       "answer BUTTON" (the button text for the next boxes), "checkupdate",
//       "install" (the update window's install button), "quit"
#include "tests/e2e/hosts/client_host_actions.h"

#include "client/core/globalobjects.h"
#include "client/core/jxsock_session.h"
#include "client/core/paramstrparser.h"
#include "client/core/qvxtbrowser.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/qvxtsoapclient.h"
#include "client/core/updatecheck.h"
#include "client/jxclient/clientwidget.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/telephonyobjects.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace
{

// Writes one event as a single line. Compact JSON has no line breaks of its own and escapes those
// inside strings, so a reader can split the output at each newline.
void emitAction(const QJsonObject &event)
{
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact);
    std::fprintf(stdout, "%s\n", line.constData());
    // stdout is normally fully buffered when it is a pipe; without the flush, events would sit
    // here while the reader waits for them.
    std::fflush(stdout);
}

// Each number becomes a [number, powerdial] pair, in the order of comms(); a contact without
// numbers gives an empty array.
QJsonObject dialEvent(const ContactObject &contact, int index)
{
    QJsonArray numbers;
    for (const Communication &c : contact.comms())
        numbers.append(QJsonArray{c.number, c.powerdial});
    return {{"event", "dial"}, {"index", index}, {"numbers", numbers}};
}

} // namespace

// qstrcmp accepts null, so a null mode simply does not match.
bool isActionsHostMode(const char *mode)
{
    return qstrcmp(mode, "actions") == 0;
}

// Returns 2 on a wrong argument count, otherwise the exit code of the event loop. args[0] is not
// read; the five values start at args[1]. The objects live on this stack and the globals only
// point to them, so those pointers must not outlive the call.
int runActions(const QStringList &args, QvxtSettingsManager &settings)
{
    if (args.size() != 6)
        return 2;
    // Written before the connection listens to settingsChanged; the explicit emit just before
    // exec() is what hands it the server group.
    settings.writeEntry("server", "host", args[1]);
    settings.writeEntry("server", "port", args[2]);
    settings.writeEntry("server", "user", args[3]);
    settings.writeEntry("server", "password", args[4]);
    settings.writeEntry("server", "http_port", args[5]);

    ConnectionManager connections;
    TelephonyObjects::connectionManager = &connections;
    connections.setReconnectDelay(0);
    QObject::connect(&settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged),
                     &connections, &ConnectionManager::settings_changed);
    QvxtBrowser browser(nullptr, QStringLiteral("DE-Vezer"), QPixmap());
    GlobalObjects::browser = &browser;
    jxsock_session session;
    GlobalObjects::session = &session;
    session.setProfileDefaults({{"device:interface", ""},
                                {"contact:country_code", "49"},
                                {"contact:foreign_prefix", "00"},
                                {"contact:mobile_codes", "016,017"}});
    QObject::connect(&connections, &ConnectionManager::newLogin, &session, &jxsock_session::get_new_session);
    QObject::connect(&session, &jxsock_session::sessionReady, [] { emitAction({{"event", "ready"}}); });
    UpdateCheck updates(nullptr, "updateCheck");
    GlobalObjects::updateCheck = &updates;
    // Runs before the updateState handler is connected, so a state raised during this first
    // cleanup would not be printed.
    updates.cleanup();
    // Reads delete_file at the moment of each state, through GlobalObjects::settingsManager, which
    // this function does not set: the caller must have done so.
    QObject::connect(&updates, &UpdateCheck::updateState, [&updates](UpdateCheck::UpdateState state) {
        emitAction({{"event", "update"},
                    {"state", int(state)},
                    {"version", updates.offeredVersion()},
                    {"error", updates.errorText()},
                    {"file", updates.localFile()},
                    {"delete_file", GlobalObjects::settingsManager->readEntry("update", "delete_file")}});
    });
    QObject::connect(&connections, &ConnectionManager::dispatch,
                     [](ParamstrParser &line, const QString &from, const QString &) {
                         emitAction({{"event", "dispatch"}, {"command", line.command()}, {"from", from}});
                     });
    QObject::connect(&connections, &ConnectionManager::newActivityCo,
                     [](const ContactObject &co, int ci) { emitAction(dialEvent(co, ci)); });
    // Printed as a "dial" event too, with the fixed index -2 in place of the signal's own integer,
    // so a reader can tell it from newActivityCo.
    QObject::connect(&connections, &ConnectionManager::stapleState,
                     [](const ContactObject &co, int) { emitAction(dialEvent(co, -2)); });

    // Declared outside the block so that the window, timer and notifier are destroyed before the
    // globals are cleared.
    int result = 0;
    {
        ClientWidget window;
        // Queued, so the window handles a state only after control is back in the event loop,
        // while the directly connected handler above has already printed it.
        QObject::connect(&updates, &UpdateCheck::updateState, &window, &ClientWidget::updateState,
                         Qt::QueuedConnection);
        window.show();

        // Message boxes are answered with the chosen button.
        QString answer;
        // A modal box runs its own nested event loop. The timer keeps firing there, so a box is
        // answered even though the command that opened it has not returned.
        QTimer boxes;
        QObject::connect(&boxes, &QTimer::timeout, [&answer] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            emitAction({{"event", "box"}, {"text", box->text()}});
            // The text must match exactly, including any & shortcut marker. The answer stays in
            // force for later boxes until another "answer" replaces it.
            for (QAbstractButton *b : box->buttons())
                if (b->text() == answer) {
                    b->click();
                    return;
                }
            // No button matched: close with result 0 so the box cannot block the run.
            box->done(0);
        });
        boxes.start(50);

        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QByteArray pending;
        QObject::connect(&input, &QSocketNotifier::activated, [&] {
            char buf[512];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            // End of input or a read error ends the loop with 0. The notifier is switched off
            // first because a closed pipe stays readable and would keep firing.
            if (n <= 0) {
                input.setEnabled(false);
                QCoreApplication::exit(0);
                return;
            }
            pending.append(buf, n);
            qsizetype nl;
            // One read may hold several lines or part of one: after "cleanup\nqu" the first runs
            // and "qu" waits for more bytes.
            while ((nl = pending.indexOf('\n')) >= 0) {
                const QStringList words = QString::fromUtf8(pending.left(nl)).split(u' ', Qt::SkipEmptyParts);
                // Removed before the command runs: a box opened by it can let this handler be
                // entered again, which must not find the same line.
                pending.remove(0, nl + 1);
                // value(0) gives an empty string for a blank line, where words[0] would be out of
                // range. A wrong word count falls through to "unknown", so a set value cannot
                // contain spaces.
                const QString word = words.value(0);
                if (word == QLatin1String("set") && words.size() == 4)
                    settings.writeEntry(words[1], words[2], words[3]);
                else if (word == QLatin1String("cleanup"))
                    updates.cleanup();
                else if (word == QLatin1String("appbill"))
                    window.appBill();
                else if (word == QLatin1String("upload") && words.size() == 3) {
                    const QString file = words[2];
                    // Captured by value because the local is gone once this line has been handled.
                    window.setImageFileChooser([file] { return file; });
                    window.assignImageToContact(words[1]);
                } else if (word == QLatin1String("answer") && words.size() == 2)
                    answer = words[1];
                else if (word == QLatin1String("checkupdate"))
                    window.checkForUpdates();
                else if (word == QLatin1String("install") && window.updateDialog())
                    window.updateDialog()->installButton()->click();
                else if (word == QLatin1String("quit"))
                    QCoreApplication::exit(0);
                else
                    emitAction({{"event", "unknown"}, {"line", words.join(u' ')}});
                // Follows every line, unknown ones included, and means only that the call
                // returned. It also appears after "quit", since exit() just asks the loop to stop
                // and lines already buffered still run.
                emitAction({{"event", "done"}, {"command", word}});
            }
        });
        // Emitted last, once the window and all handlers are connected, so no early event is
        // missed.
        emit settings.settingsChanged(QStringList{QStringLiteral("server")});
        result = QCoreApplication::exec();
    }
    // Cleared while the objects still exist; they are destroyed on return, in reverse order of
    // declaration.
    GlobalObjects::updateCheck = nullptr;
    GlobalObjects::session = nullptr;
    GlobalObjects::browser = nullptr;
    TelephonyObjects::connectionManager = nullptr;
    return result;
}
