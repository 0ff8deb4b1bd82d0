// client_host chat HOST PORT USER PASSWORD [CHECK-MS]
//
// One desktop client's chat: the login session, the call-event session
// (which receives routed lines), the chat manager with its "dis" connection,
// the chat room and the file-transfer questions wired as the main window
// wires them, offscreen.  Prints "ready" when all three connections are
// logged in, "incoming" for each shown message, "offer", "put" (each block
// sent), "step" (progress in KB), "notice" (a refusal or stall notice, closed
// at once), "transfers", "room" and "typed" (what is left in the field).
// Commands on stdin, one a line:
//   say TARGET JSON-TEXT     chat to "*" or a user
//   offer USER PATH          offer a file
//   policy save DIR|reject|none   how to answer the next questions
//   abortafter BYTES         abort the running transfer from here once that
//                            much has moved
//   timeout MS / watchdog MS question time-out / stall watchdog
//   view                     the message view (plain text and link targets)
//   click N                  click the N-th link of the view
//   transfers                the number of running transfers
//   room                     the room's rows, the row in hand and whether
//                            Send can be pressed
//   type JSON-TEXT           the text typed into the room and Send pressed
//   quit
#include "tests/e2e/hosts/client_host_chat.h"

#include "client/core/globalobjects.h"
#include "client/core/jxsock_session.h"
#include "client/core/qvxtaction.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/status/chatbox.h"
#include "client/status/chatmanager.h"
#include "client/status/filetransfermessagebox.h"
#include "client/status/statusobjects.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/telephonyobjects.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTextBlock>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace
{

void emitChat(const QJsonObject &event)
{
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact);
    std::fprintf(stdout, "%s\n", line.constData());
    std::fflush(stdout);
}

class HostChat : public ChatManager
{
  public:
    void sendMessageToSocket(const QString &line) override
    {
        if (line.contains(QLatin1String(" op=\"put\""))) {
            ParamstrParser parser;
            parser.parse(line.mid(line.indexOf(u'|') + 1).trimmed());
            emitChat({{"event", "put"}, {"currentlength", parser.value(QStringLiteral("currentlength"))}});
        }
        ChatManager::sendMessageToSocket(line);
    }
};

QStringList anchors(QTextDocument *document)
{
    QStringList found;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                found.append(it.fragment().charFormat().anchorHref());
    return found;
}

} // namespace

int runChat(const QStringList &args, QvxtSettingsManager &settings)
{
    settings.writeEntry("server", "host", args[1]);
    settings.writeEntry("server", "port", args[2]);
    settings.writeEntry("server", "user", args[3]);
    settings.writeEntry("server", "password", args[4]);
    // The pause between the session's checks, which bring who is online.
    if (args.size() > 5)
        jxsock_session::setCheckInterval(args[5].toInt());

    // The chat room stays hidden: a closed question is no last window.
    QApplication::setQuitOnLastWindowClosed(false);
    jxsock_session session;
    GlobalObjects::session = &session;
    ConnectionManager manager;
    TelephonyObjects::connectionManager = &manager;
    manager.setReconnectDelay(0);
    // Wired as the program wires them: each log-in of the call-event
    // connection makes a new session, and a lost one is made again.
    ConnectionManager::setRetryInterval(500);
    session.setAutoRetry(ConnectionManager::retryInterval());
    QObject::connect(&manager, &ConnectionManager::newLogin, &session, &jxsock_session::get_new_session);
    QObject::connect(&manager, &ConnectionManager::logout, &session, &jxsock_session::discard_session);
    QObject::connect(&session, &jxsock_session::sessionInvalid, &manager,
                     &ConnectionManager::connectListener);
    QObject::connect(&settings, qOverload<const QStringList &>(&QvxtSettingsManager::settingsChanged),
                     &manager, &ConnectionManager::settings_changed);
    HostChat chat;
    StatusObjects::chatManager = &chat;
    QObject::connect(&session, &jxsock_session::sessionReady, &chat, &ChatManager::connectListener);

    ChatBox box;
    QObject::connect(&session, &jxsock_session::usersOnline, &box,
                     qOverload<const QStringList &>(&ChatBox::getOnlineUsers));
    QObject::connect(&session, &jxsock_session::newUserList, &box, &ChatBox::getNewUsers);
    FileTransferMessageBox questions;
    QObject::connect(&chat, &ChatManager::incomingFileTransferRequest, [&](FileTransferInfo *record) {
        emitChat({{"event", "offer"},
                  {"token", record->token},
                  {"user", record->user},
                  {"file", record->file},
                  {"length", QString::number(record->length)}});
        questions.setTransfer(record);
        questions.showRequest();
    });
    QObject::connect(&chat, &ChatManager::rejectFileTransferRequest, [&](FileTransferInfo *record) {
        questions.setTransfer(record);
        questions.showRejected();
    });
    QObject::connect(&chat, &ChatManager::fileTransactionError, [&](FileTransferInfo *record) {
        questions.setTransfer(record);
        questions.showError();
    });
    QObject::connect(&chat, &ChatManager::incoming, [](const QString &s, const QString &r, const QString &t) {
        emitChat(
            {{"event", "incoming"}, {"sender", s}, {"senderNull", s.isNull()}, {"receiver", r}, {"text", t}});
    });

    // Ready once the login session, the call-event session and the chat
    // connection are all logged in.
    int logins = 0;
    auto loggedIn = [&logins] {
        if (++logins == 3)
            emitChat({{"event", "ready"}});
    };
    QObject::connect(&session, &jxsock_session::sessionReady, loggedIn);
    QObject::connect(&manager, &ConnectionManager::newLogin, loggedIn);
    QObject::connect(chat.connection(), &jxsock_connection::jxsock_login_ok, loggedIn);

    int lastStep = -1;
    qint64 abortAfter = -1;
    QObject::connect(&chat, &ChatManager::setCurrentStep, [&](int step) {
        if (step != lastStep)
            emitChat({{"event", "step"}, {"kb", step}});
        lastStep = step;
        if (abortAfter >= 0 && qint64(step) * 1024 >= abortAfter && !chat.transfers().isEmpty()) {
            abortAfter = -1;
            const QString token = chat.transfers().first()->token;
            QTimer::singleShot(0, &chat, [&chat, token] {
                chat.abortTransfer(token);
                emitChat({{"event", "aborted"}});
            });
        }
    });

    // The questions and notices are modal: answer them by the policy.
    QString policy = QStringLiteral("none");
    QString saveDir;
    FileTransferMessageBox::saveDialog = [&saveDir](QWidget *, const QString &start,
                                                    const FileTransferMessageBox::SaveAnswer &chosen) {
        chosen(saveDir + u'/' + QFileInfo(start).fileName());
    };
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QMessageBox *box = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
                box = b;
        if (!box)
            return;
        if (box->objectName() == QLatin1String("save_incoming_file")) {
            if (policy == QLatin1String("none"))
                return;
            for (QAbstractButton *button : box->buttons())
                if (button->text() == (policy == QLatin1String("save") ? QLatin1String("save_file")
                                                                       : QLatin1String("reject_file")))
                    button->click();
            return;
        }
        emitChat({{"event", "notice"},
                  {"title", box->windowTitle()},
                  {"text", box->text()},
                  {"info", box->informativeText()}});
        box->accept();
    });
    answer.start(20);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        pending.append(buf, n);
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(nl));
            pending.remove(0, nl + 1);
            const QStringList words = line.split(u' ');
            const QString command = words[0];
            if (command == QLatin1String("quit")) {
                QCoreApplication::exit(0);
                return;
            } else if (command == QLatin1String("say") && words.size() >= 3) {
                const QString json = line.section(u' ', 2);
                const QJsonArray text = QJsonDocument::fromJson("[" + json.toUtf8() + "]").array();
                chat.sendChat(words[1], text.at(0).toString());
            } else if (command == QLatin1String("offer") && words.size() >= 3) {
                chat.offerFile(words[1], line.section(u' ', 2));
            } else if (command == QLatin1String("policy") && words.size() >= 2) {
                policy = words[1];
                saveDir = line.section(u' ', 2);
            } else if (command == QLatin1String("abortafter") && words.size() == 2) {
                abortAfter = words[1].toLongLong();
            } else if (command == QLatin1String("timeout") && words.size() == 2) {
                FileTransferMessageBox::questionTimeout = words[1].toInt();
            } else if (command == QLatin1String("watchdog") && words.size() == 2) {
                FileTransferInfo::watchdogInterval = words[1].toInt();
            } else if (command == QLatin1String("view")) {
                emitChat({{"event", "view"},
                          {"plain", box.messageView()->toPlainText()},
                          {"anchors", QJsonArray::fromStringList(anchors(box.messageView()->document()))}});
            } else if (command == QLatin1String("click") && words.size() == 2) {
                const QStringList links = anchors(box.messageView()->document());
                const int index = words[1].toInt();
                if (index >= 0 && index < links.size())
                    emit box.messageView()->anchorClicked(QUrl(links.at(index)));
                emitChat({{"event", "clicked"}, {"count", int(links.size())}});
            } else if (command == QLatin1String("room")) {
                // The room as its user sees it: the rows, the one in hand,
                // and whether Send can be pressed.
                QJsonArray rows;
                for (int i = 0; i < box.userList()->topLevelItemCount(); ++i)
                    rows.append(QJsonObject{{"name", box.userList()->item(i)->name()},
                                            {"online", box.userList()->item(i)->online()}});
                ChatListItem *current = box.userList()->current();
                emitChat({{"event", "room"},
                          {"rows", rows},
                          {"current", current ? current->name() : QString()},
                          {"send", box.sendAction()->pushButton()->isEnabled()}});
            } else if (command == QLatin1String("type") && words.size() >= 2) {
                // Text typed into the room's field and its Send button
                // pressed, as a user does (a disabled button sends nothing).
                const QJsonArray text =
                    QJsonDocument::fromJson("[" + line.section(u' ', 1).toUtf8() + "]").array();
                box.input()->setText(text.at(0).toString());
                box.sendAction()->pushButton()->click();
                emitChat({{"event", "typed"}, {"left", box.input()->text()}});
            } else if (command == QLatin1String("transfers")) {
                emitChat({{"event", "transfers"}, {"count", int(chat.transfers().size())}});
            } else {
                emitChat({{"event", "unknown"}, {"command", command}});
            }
        }
    });

    emit settings.settingsChanged(QStringList{QStringLiteral("server")});
    const int rc = QCoreApplication::exec();
    StatusObjects::chatManager = nullptr;
    TelephonyObjects::connectionManager = nullptr;
    GlobalObjects::session = nullptr;
    return rc;
}
