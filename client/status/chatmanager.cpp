/*
 * Routes chat texts and runs file transfers between users. Outgoing lines, made of a target, a bar
 * and a parameter string, leave through sendMessageToSocket() on the chat connection, while
 * incoming ones come from the connection manager into getMessage(). The receiver pulls a file:
 * after accepting the offer ("trans") it sends a "get" for each part, and the sender answers with
 * one "put", until the offered length is reached. A transfer's state is a FileTransferInfo in
 * m_transfers, found by its token until removeTransfer() takes it out. The ignore list with its
 * temporary entries is kept here too.
 */
#include "client/status/chatmanager.h"

#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/jxsock_session.h"
#include "client/core/qvxtsettingsmanager.h"
#include "client/core/settingsdefaults.h"
#include "client/status/filetransprogress.h"
#include "client/telephony/connectionmanager.h"
#include "client/telephony/telephonyobjects.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>

extern "C" {
#include <base64.h>
}

namespace
{

const QString kChat = QStringLiteral("chat");
const QString kIgnoreList = QStringLiteral("ignorelist");
const QString kFileTrans = QStringLiteral("file_trans");
const QString kSent = QStringLiteral("sent");
const QString kReceived = QStringLiteral("received");

// "@name" -> "name"; other texts unchanged.
QString stripAt(const QString &text)
{
    if (text.startsWith(u'@'))
        return text.mid(1);
    return text;
}

// Tells a received file from a sent one by its type: acceptTransfer() stores a QSaveFile,
// offerFile() a plain QFile, for which the cast gives null.
QSaveFile *saveFileOf(FileTransferInfo *record)
{
    return dynamic_cast<QSaveFile *>(record->localFile.get());
}

} // namespace

void chat_sender::loggedIn(ParamstrParser &)
{
    qCDebug(lcClient).noquote() << QStringLiteral("jxsock_listener: connected");
}

// In milliseconds, and read at each start of a watchdog, so a change counts from the next start
// on.
int FileTransferInfo::watchdogInterval = 10000;

FileTransferInfo::FileTransferInfo(ChatManager *manager) : watchdog(new QTimer(this)), m_manager(manager)
{
    // Single shot, so a stall is reported once: endTransaction() starts the timer again only when
    // it has seen progress.
    watchdog->setSingleShot(true);
    connect(watchdog, &QTimer::timeout, this, &FileTransferInfo::endTransaction);
}

FileTransferInfo::~FileTransferInfo() = default;

// Called for each "get", but a running timer is left alone, so requests do not push the check
// back. A fresh start notes the current position for the first comparison.
void FileTransferInfo::armWatchdog()
{
    if (watchdog->isActive())
        return;
    lastSeen = done;
    watchdog->start(watchdogInterval);
}

// Runs when the watchdog fires and compares done with its value at the last look. If it was 8192
// then and is 8192 now, the transfer has stalled and is reported; if it is 20480 now, that becomes
// the new mark and the timer runs again.
void FileTransferInfo::endTransaction()
{
    watchdog->stop();
    if (done == length)
        return; // nothing left to move
    if (lastSeen == done) {
        m_manager->reportStalledTransfer(this);
        return;
    }
    lastSeen = done;
    watchdog->start(watchdogInterval);
}

ChatManager::ChatManager()
    : m_connection(new chat_sender), m_checkTimer(new QTimer(this)), m_progress(new FileTransProgress)
{
    m_connection->setParent(this);
    // Lines are lost while the chat connection is down: it comes back by
    // itself, as the CTI connection does, until the CTI log-in is given up.
    m_connection->setAutoRetry(ConnectionManager::retryInterval());
    if (TelephonyObjects::connectionManager) {
        connect(TelephonyObjects::connectionManager, &ConnectionManager::dispatch, this,
                &ChatManager::getMessage);
        connect(TelephonyObjects::connectionManager, &ConnectionManager::logout, m_connection,
                &jxsock_connection::stopRetrying);
    }
    if (GlobalObjects::settingsManager)
        connect(GlobalObjects::settingsManager,
                qOverload<const QString &>(&QvxtSettingsManager::settingsChanged), this,
                &ChatManager::settingsChanged);
    connect(m_checkTimer, &QTimer::timeout, this, &ChatManager::checkOffMap);
    m_checkTimer->start(kCheckInterval);
    m_progress->setManager(this);
    // The progress windows are created without a parent, so this list owns them and the destructor
    // deletes them from it.
    m_windows.append(m_progress);
}

ChatManager::~ChatManager()
{
    // The records have no parent object either. Closing with false drops a partly received file
    // instead of putting it in place.
    for (FileTransferInfo *record : std::as_const(m_transfers)) {
        closeTransferFile(record, false);
        delete record;
    }
    m_transfers.clear();
    qDeleteAll(m_windows);
}

void ChatManager::connectListener()
{
    const QString host = GlobalObjects::serverHost();
    const int port = GlobalObjects::serverPort();
    qCDebug(lcClient).noquote() << QStringLiteral("chat manager connecting to %1:%2").arg(host).arg(port);
    m_connection->connect_to_jxsock(host, port, QStringLiteral("dis"), GlobalObjects::serverUser(),
                                    GlobalObjects::serverPassword());
}

QStringList ChatManager::userList() const
{
    return GlobalObjects::session ? GlobalObjects::session->users() : QStringList();
}

void ChatManager::sendChat(const QString &target, const QString &text)
{
    if (text.isEmpty())
        return;
    ParamstrParser parser(kChat);
    parser.setValue(QStringLiteral("message"), text);
    // A text for user "jo" goes to "@jo|", one for "*" to "*|"; the newline ends the line.
    const QString line = (target == QLatin1String("*") ? QStringLiteral("*") : u'@' + target) + u'|' +
                         parser.toString() + u'\n';
    qCDebug(lcClient).noquote() << QStringLiteral("TALK: %1").arg(line);
    // A text to a single user is shown in the sender's own chat room by this direct call. The null
    // sender marks it as the user's own line, and ChatBox then shows it with the receiver's name.
    if (target != QLatin1String("*"))
        getMessage(parser, QString(), target);
    sendMessageToSocket(line);
}

QByteArray ChatManager::dispatchBytes(const QString &line)
{
    // The target names users as the server knows them, from their Latin-1
    // login lines; the payload goes out as UTF-8, so that every character
    // of a chat text or a file name arrives (a receiver reads a payload
    // that is not UTF-8 as Latin-1, as older clients send it).
    const qsizetype bar = line.indexOf(u'|');
    if (bar < 0)
        return line.toLatin1();
    // The bar belongs to the Latin-1 half: "@jo|x" has it at index 3, so left(4) gives "@jo|" and
    // the rest is "x".
    return line.left(bar + 1).toLatin1() + line.mid(bar + 1).toUtf8();
}

void ChatManager::sendMessageToSocket(const QString &line)
{
    qCDebug(lcClient).noquote() << QStringLiteral("sendMessageToSocket: %1").arg(line);
    m_connection->sendBytes(dispatchBytes(line));
}

// Handles lines routed from other users as well as the local copy from sendChat(), which has a
// null from. Chat texts are only passed on; file transfer lines are sorted by their op and change
// the record that their token names.
void ChatManager::getMessage(ParamstrParser &parser, const QString &from, const QString &to)
{
    // A line routed from a user shows him online, before the next check
    // of the session would.
    if (!from.isNull() && GlobalObjects::session)
        GlobalObjects::session->userSeen(stripAt(from));
    if (parser.command() == kChat) {
        // Null names must stay null: ChatBox takes a null sender for the user's own line, and null
        // sender and receiver together for a note.
        emit incoming(from.isNull() ? QString() : stripAt(from), to.isNull() ? QString() : stripAt(to),
                      parser.value(QStringLiteral("message")));
        return;
    }
    if (parser.command() != kFileTrans)
        return;

    const QString op = parser.value(QStringLiteral("op"));
    const QString token = parser.value(QStringLiteral("token"));
    const QString sender = stripAt(from);
    if (op == QLatin1String("trans")) {
        // The token is the key for all later steps of a transfer. An empty one, or one already in
        // the list, is dropped, as findTransfer() could not tell the two records apart.
        if (token.isEmpty() || findTransfer(token)) {
            qCDebug(lcClient).noquote() << QStringLiteral("[incoming request] found no fti");
            return;
        }
        FileTransferInfo *record = addTransfer(parser, kReceived);
        if (!record) {
            qCDebug(lcClient).noquote() << QStringLiteral("[incoming request] found no fti");
            return;
        }
        // addTransfer() does not set the user. It has to be known before the signal, since the
        // answers are addressed to it and later lines are checked against it.
        record->user = sender;
        emit incomingFileTransferRequest(record);
        return;
    }

    FileTransferInfo *record = findTransfer(token);
    // Only the peer of a transfer may move or end it.
    if (record && record->user != sender)
        record = nullptr;
    if (op == QLatin1String("reject")) {
        if (!record || record->direction != kSent)
            return;
        record->unanswered = parser.value(QStringLiteral("reason")) == QLatin1String("timeout");
        // The end is shown before the record is removed, because removeTransfer() marks a window
        // without an end as aborted.
        showEnd(record,
                record->unanswered ? FileTransProgress::End::Unanswered : FileTransProgress::End::Refused);
        emit rejectFileTransferRequest(record);
        removeTransfer(token);
    } else if (op == QLatin1String("get")) {
        if (!record || record->direction != kSent) {
            qCDebug(lcClient).noquote() << QStringLiteral("[get next part] found no fti");
            return;
        }
        const QString ip = parser.value(QStringLiteral("ip"));
        // Until the first "get" with an address, a sent record holds the user's own address from
        // addTransfer(). The peer's address replaces it once; later requests cannot change it.
        if (!record->peerAddressSet && !ip.isEmpty()) {
            record->ip = ip;
            record->peerAddressSet = true;
        }
        // Armed before the part is sent: sendNextPart() may finish and remove the transfer, and
        // the watchdog must not be started again after that.
        record->armWatchdog();
        sendNextPart(record);
    } else if (op == QLatin1String("put")) {
        if (!record || record->direction != kReceived) {
            qCDebug(lcClient).noquote() << QStringLiteral("[put incoming part] found no fti");
            return;
        }
        receivePart(record, parser);
    } else if (op == QLatin1String("abort")) {
        if (!record) {
            qCDebug(lcClient).noquote() << QStringLiteral("[abort transaction] found no fti");
            return;
        }
        // No end is shown here, so removeTransfer() marks the progress window as aborted.
        closeTransferFile(record, false);
        removeTransfer(token);
    }
}

// The chat room writes its ticks straight to the settings, so this is how they get into
// m_ignoreList. The signal then lets the room build its user list anew.
void ChatManager::settingsChanged(const QString &group)
{
    if (group != kChat || !GlobalObjects::settingsManager)
        return;
    m_ignoreList = settingList(GlobalObjects::settingsManager, "chat", "ignorelist");
    emit newIgnoreList();
}

void ChatManager::writeIgnoreList()
{
    if (GlobalObjects::settingsManager)
        GlobalObjects::settingsManager->writeListEntry(kChat, kIgnoreList, m_ignoreList);
}

void ChatManager::ignoreTemporarily(const QString &user)
{
    QElapsedTimer since;
    since.start();
    // Inserting replaces an earlier timer for the same user, so ignoring someone again starts the
    // time from zero.
    m_offMap.insert(user, since);
    if (m_ignoreList.contains(user))
        return;
    m_ignoreList.append(user);
    writeIgnoreList();
}

// Used when the user unticks somebody in the chat room. Without an entry in m_offMap,
// checkOffMap() no longer ends the ignoring, so it lasts until the name is ticked again.
void ChatManager::forgetTemporaryIgnores(const QStringList &users)
{
    for (const QString &user : users)
        m_offMap.remove(user);
}

void ChatManager::checkOffMap()
{
    // Names are collected first and removed afterwards, since removing from m_offMap inside the
    // loop would invalidate its iterator.
    QStringList ended;
    for (auto it = m_offMap.cbegin(); it != m_offMap.cend(); ++it)
        if (it.value().elapsed() >= kTemporaryIgnore && m_ignoreList.contains(it.key()))
            ended.append(it.key());
    for (const QString &user : std::as_const(ended)) {
        m_ignoreList.removeAll(user);
        m_offMap.remove(user);
    }
    writeIgnoreList();
}

// ---- file transfer ----

QString ChatManager::encodeBlock(const QByteArray &bytes)
{
    buffer_st buffer;
    base64_encode(&buffer, bytes.constData(), int(bytes.size()));
    // The text is copied out, with offset as its length, before buffer_delete() releases the C
    // buffer.
    const QString text = QString::fromLatin1(buffer.data, buffer.offset);
    buffer_delete(&buffer);
    return text;
}

QByteArray ChatManager::decodeBlock(const QString &text)
{
    const QByteArray latin = text.toLatin1();
    buffer_st buffer;
    base64_decode(&buffer, latin.constData(), int(latin.size()));
    const QByteArray bytes(buffer.data, buffer.offset);
    buffer_delete(&buffer);
    return bytes;
}

// Reduces a name sent by the peer to its last part. Both kinds of slash count on every platform,
// as the peer may run another one: "C:\tmp\a.txt" and "/tmp/a.txt" both give "a.txt". Without a
// slash cut is -1 and the whole text is kept.
QString ChatManager::receivedFileName(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const QString name = path.mid(cut + 1);
    bool control = false;
    for (QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            control = true;
    // A path ending in a slash leaves an empty name, and "." and ".." mean folders. These, and
    // names with control characters, are replaced by a fixed name.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || control)
        return QStringLiteral("received_file");
    return name;
}

FileTransferInfo *ChatManager::findTransfer(const QString &token) const
{
    for (FileTransferInfo *record : m_transfers)
        if (record->token == token)
            return record;
    return nullptr;
}

// Creates the record on both sides: the sender passes the parameters it is about to send, the
// receiver those it got. A length that is no number counts as 0, while a negative one gives null,
// which callers must check. The list then holds the record.
FileTransferInfo *ChatManager::addTransfer(const ParamstrParser &parser, const QString &direction)
{
    bool ok = false;
    qint64 length = parser.value(QStringLiteral("length")).toLongLong(&ok, 10);
    if (!ok)
        length = 0;
    if (length < 0)
        return nullptr;
    auto *record = new FileTransferInfo(this);
    record->length = length;
    record->lastSeen = length;
    // A receiver starts with the address from the offer. A sender does not know the peer's yet and
    // keeps its own until the first "get".
    record->ip = direction == kSent ? GlobalObjects::getIP() : parser.value(QStringLiteral("ip"));
    record->file = parser.value(QStringLiteral("file"));
    record->token = parser.value(QStringLiteral("token"));
    record->direction = direction;
    m_transfers.append(record);
    return record;
}

// Callers may pass record->token itself as the argument. The reference stays valid through the
// loop because the record is only marked for later deletion, so it must not be deleted directly
// here.
void ChatManager::removeTransfer(const QString &token)
{
    qCDebug(lcClient).noquote() << QStringLiteral("fileTransferList size %1").arg(m_transfers.size());
    // Counts down so that removeAt() does not shift entries still to be looked at.
    for (qsizetype i = m_transfers.size() - 1; i >= 0; --i) {
        FileTransferInfo *record = m_transfers.at(i);
        if (record->token != token)
            continue;
        qCDebug(lcClient).noquote() << QStringLiteral("delete Token %1").arg(record->direction);
        m_transfers.removeAt(i);
        // This drops a received file that is still open. After a completed transfer there is
        // nothing left to drop, as the committed file has already been released.
        closeTransferFile(record, false);
        // Never left "in progress": an end not told otherwise is an abort.
        if (FileTransProgress *window = record->progress) {
            if (!window->ended())
                window->showEnd(FileTransProgress::End::Aborted);
            window->forget();
        }
        // The record lives on until the event loop deletes it, and a timeout in between would
        // report a transfer that has ended.
        record->watchdog->stop();
        // Deleted once the handler that removed it has returned.
        record->deleteLater();
    }
    qCDebug(lcClient).noquote() << QStringLiteral("fileTransferList size %1").arg(m_transfers.size());
}

void ChatManager::offerFile(const QString &user, const QString &path)
{
    // A transfer has exactly one peer, so a file cannot be offered to "*".
    if (path.isEmpty() || user == QLatin1String("*") || user.isEmpty())
        return;
    const QFileInfo info(path);
    ParamstrParser parser(kFileTrans);
    parser.setValue(QStringLiteral("token"), GlobalObjects::randomToken());
    parser.setValue(QStringLiteral("op"), QStringLiteral("trans"));
    parser.setValue(QStringLiteral("offset"), QStringLiteral("0"));
    parser.setValue(QStringLiteral("length"), QString::number(info.exists() ? info.size() : 0));
    // The peer needs the file's name only: the sender's folders stay here.
    parser.setValue(QStringLiteral("file"), info.fileName());
    parser.setValue(QStringLiteral("ip"), GlobalObjects::getIP());
    parser.setValue(QStringLiteral("user"), user);
    // The offer names only the user; the later lines put "#" and an address in front, which the
    // sender learns from the first "get".
    const QString line = u'@' + user + u'|' + parser.toString() + u'\n';
    // The record is in the list before the line goes out, so the answer will find it.
    FileTransferInfo *record = addTransfer(parser, kSent);
    if (!record) {
        qCDebug(lcClient).noquote() << QStringLiteral("send first request");
        return;
    }
    record->user = user;
    // The file is not opened yet; sendNextPart() does that when the first request arrives.
    record->localFile = std::make_unique<QFile>(path);
    sendMessageToSocket(line);
    showProgress(record);
}

void ChatManager::acceptTransfer(const QString &token, const QString &savePath)
{
    FileTransferInfo *record = findTransfer(token);
    // Accepting works once per offer. A second call would otherwise replace the open file and ask
    // for a part twice.
    if (!record || record->direction != kReceived || record->accepted || savePath.isEmpty())
        return;
    // QSaveFile collects the data in a temporary file and replaces savePath only on commit(), so
    // an existing file there survives a transfer that breaks off.
    auto file = std::make_unique<QSaveFile>(savePath);
    file->setDirectWriteFallback(false);
    if (!file->open(QIODevice::WriteOnly)) {
        qCDebug(lcClient).noquote() << QStringLiteral("cannot open %1").arg(savePath);
        // abortTransfer() would send a refusal here, because accepted is still false;
        // failTransfer() sends an abort and also reports the error.
        failTransfer(record);
        return;
    }
    record->savePath = savePath;
    record->localFile = std::move(file);
    record->accepted = true;
    showProgress(record);
    // Only this first request carries the receiver's address. Those sent from receivePart() leave
    // it out.
    requestNextPart(record, GlobalObjects::getIP());
    if (record->length == 0) {
        // Nothing to carry: the empty file is complete at once; the request
        // lets the sender find the end of its file too.
        closeTransferFile(record, true);
        showEnd(record, FileTransProgress::End::Completed);
        removeTransfer(token);
        return;
    }
    record->armWatchdog();
}

void ChatManager::rejectTransfer(const QString &user, const QString &token, bool unanswered)
{
    FileTransferInfo *record = findTransfer(token);
    // Offers the user made himself are not refused but aborted, and the user given must be the one
    // who made the offer.
    if (!record || record->direction != kReceived || record->user != user)
        return;
    ParamstrParser parser(kFileTrans);
    parser.setValue(QStringLiteral("token"), token);
    parser.setValue(QStringLiteral("op"), QStringLiteral("reject"));
    parser.setValue(QStringLiteral("user"), user);
    // The offering side reads this reason in getMessage() and shows the offer as unanswered
    // instead of refused.
    if (unanswered)
        parser.setValue(QStringLiteral("reason"), QStringLiteral("timeout"));
    sendMessageToSocket(u'@' + user + u'|' + parser.toString() + u'\n');
    removeTransfer(token);
}

void ChatManager::sendFileTrans(FileTransferInfo *record, const QString &op)
{
    ParamstrParser parser(kFileTrans);
    parser.setValue(QStringLiteral("token"), record->token);
    parser.setValue(QStringLiteral("op"), op);
    parser.setValue(QStringLiteral("user"), record->user);
    sendMessageToSocket(u'#' + record->ip + u'@' + record->user + u'|' + parser.toString() + u'\n');
}

void ChatManager::abortTransfer(FileTransferInfo *record)
{
    // contains() compares pointers only, so a record that has already left the list is recognised
    // without being read. Null, as findTransfer() gives for an unknown token, ends here too.
    if (!record || !m_transfers.contains(record))
        return;
    // A received transfer that was never accepted has nobody to tell but
    // the offering user, who is told by a refusal instead.
    if (record->direction == kReceived && !record->accepted) {
        rejectTransfer(record->user, record->token);
        return;
    }
    sendFileTrans(record, QStringLiteral("abort"));
    closeTransferFile(record, false);
    removeTransfer(record->token);
}

void ChatManager::abortTransfer(const QString &token)
{
    abortTransfer(findTransfer(token));
}

// Only tells the listeners. Unless one of them ends the transfer, its record stays in the list and
// a late line still finds it.
void ChatManager::reportStalledTransfer(FileTransferInfo *record)
{
    emit fileTransactionError(record);
}

void ChatManager::failTransfer(FileTransferInfo *record)
{
    // Copied because a listener of fileTransactionError may end the transfer itself. Afterwards
    // the record is only compared with what the list holds for this token, and removed if it is
    // still there.
    const QString token = record->token;
    sendFileTrans(record, QStringLiteral("abort"));
    closeTransferFile(record, false);
    record->watchdog->stop();
    emit fileTransactionError(record);
    if (findTransfer(token) == record)
        removeTransfer(token);
}

// The request names no position: the sender reads its file in order, so one "get" must bring one
// "put" before the next is sent.
void ChatManager::requestNextPart(FileTransferInfo *record, const QString &address)
{
    ParamstrParser parser(kFileTrans);
    parser.setValue(QStringLiteral("token"), record->token);
    parser.setValue(QStringLiteral("op"), QStringLiteral("get"));
    parser.setValue(QStringLiteral("user"), record->user);
    if (!address.isEmpty())
        parser.setValue(QStringLiteral("ip"), address);
    sendMessageToSocket(u'#' + record->ip + u'@' + record->user + u'|' + parser.toString() + u'\n');
}

// Answers one "get" with the next block. The file is opened at the first request and stays open,
// so its own position carries over from part to part. If kBlockSize were 1000, an offer of 2500
// bytes would go out as 1000, 1000 and 500.
void ChatManager::sendNextPart(FileTransferInfo *record)
{
    QFileDevice *file = record->localFile.get();
    if (!file)
        return;
    if (!file->isOpen() && !file->open(QIODevice::ReadOnly)) {
        qCDebug(lcClient).noquote() << QStringLiteral("CANNOT OPEN SOURCE FILE");
        return;
    }
    // Never more than was offered: the receiver ends at the offered length.
    const qint64 want = std::min<qint64>(kBlockSize, record->length - record->done);
    QByteArray bytes;
    if (want > 0) {
        bytes.resize(want);
        const qint64 got = file->read(bytes.data(), want);
        if (got < 0) {
            qCDebug(lcClient).noquote() << QStringLiteral("error readBlock");
            return;
        }
        // read() may deliver less than was asked for; the rest of the buffer must not be sent as
        // file data.
        bytes.resize(got);
    }
    if (bytes.isEmpty()) {
        qCDebug(lcClient).noquote() << QStringLiteral("found no data");
        if (record->done >= record->length) {
            // An empty file: the request found its end at once.
            showEnd(record, FileTransProgress::End::Completed);
            removeTransfer(record->token);
        }
        return;
    }
    const QString data = encodeBlock(bytes);
    ParamstrParser parser(kFileTrans);
    parser.setValue(QStringLiteral("token"), record->token);
    parser.setValue(QStringLiteral("op"), QStringLiteral("put"));
    parser.setValue(QStringLiteral("data"), data);
    // Counts the base64 characters, not the bytes of the file; receivePart() cuts the data to this
    // length before decoding.
    parser.setValue(QStringLiteral("currentlength"), QString::number(data.size()));
    parser.setValue(QStringLiteral("user"), record->user);
    sendMessageToSocket(u'#' + record->ip + u'@' + record->user + u'|' + parser.toString() + u'\n');
    // done does not include this part yet, so the bar shows what the receiver has already written:
    // it asks for a part only after storing the one before.
    moveBar(record);
    record->done += bytes.size();
    if (file->atEnd() || record->done >= record->length) {
        // A file that shrank after the offer ends short: not a success.
        const bool complete = record->done >= record->length;
        closeTransferFile(record, false);
        if (complete)
            showEnd(record, FileTransProgress::End::Completed);
        // If the file ended short no end was shown above, and removeTransfer() marks the window as
        // aborted.
        removeTransfer(record->token);
    }
}

void ChatManager::receivePart(FileTransferInfo *record, const ParamstrParser &parser)
{
    // Parts that arrive before the user has accepted the offer have no file to go to and are
    // dropped.
    if (!record->accepted || !record->localFile)
        return;
    bool ok = false;
    const int count = parser.value(QStringLiteral("currentlength")).toInt(&ok, 10);
    const QString data = parser.value(QStringLiteral("data"));
    const QByteArray bytes = decodeBlock(ok && count >= 0 ? data.left(count) : QString());
    // Checked before anything is written. With 900 of 1000 bytes done, a part of 200 would make
    // 1100, so the transfer fails and the file keeps its 900 until it is dropped.
    if (bytes.size() > kBlockSize || record->done + bytes.size() > record->length) {
        failTransfer(record);
        return;
    }
    record->localFile->write(bytes);
    record->done += bytes.size();
    if (record->done < record->length) {
        requestNextPart(record);
        moveBar(record);
        return;
    }
    // A larger sum was ruled out above, so done equals length here and the file can be committed.
    closeTransferFile(record, true);
    showEnd(record, FileTransProgress::End::Completed);
    removeTransfer(record->token);
}

void ChatManager::showProgress(FileTransferInfo *record)
{
    // Windows the user closed after their end go; a new transfer gets its
    // own window (the first one made at the start while it is unused).
    for (qsizetype i = m_windows.size() - 1; i >= 0; --i) {
        FileTransProgress *window = m_windows.at(i);
        // The current window is kept even when it has ended, since m_progress is still read below.
        if (window->used() && window->ended() && window->isHidden() && window != m_progress) {
            m_windows.removeAt(i);
            delete window;
        }
    }
    // A window serves one transfer. A used one stays in m_windows with its result while a fresh
    // one takes over as m_progress.
    if (m_progress->used()) {
        m_progress = new FileTransProgress;
        m_progress->setManager(this);
        m_windows.append(m_progress);
    }
    record->progress = m_progress;
    m_progress->setTransfer(record);
    m_progress->updateLabel();
}

void ChatManager::showEnd(FileTransferInfo *record, FileTransProgress::End end)
{
    // A received offer has no window until it is accepted.
    if (record->progress)
        record->progress->showEnd(end);
}

void ChatManager::moveBar(FileTransferInfo *record)
{
    // The bar counts in units of 1024 bytes and the division drops the remainder: 2560 bytes done
    // give step 2.
    const int step = int(record->done / 1024);
    if (FileTransProgress *window = record->progress) {
        if (window->isHidden())
            window->show();
        window->setProgress(step);
    }
    emit setCurrentStep(step);
}

// May be called more than once for a record, as removeTransfer() closes again after its callers
// have. complete matters only for a received file, which is committed or discarded and then
// released; a sent file is merely closed.
void ChatManager::closeTransferFile(FileTransferInfo *record, bool complete)
{
    if (!record->localFile)
        return;
    if (QSaveFile *save = saveFileOf(record)) {
        if (save->isOpen()) {
            if (complete)
                save->commit();
            else
                save->cancelWriting();
        }
        // A QSaveFile removes its temporary file when it goes away uncommitted.
        record->localFile.reset();
        return;
    }
    if (record->localFile->isOpen())
        record->localFile->close();
}
