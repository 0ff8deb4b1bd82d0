// Chat and file transfer between the users of one server.
//
// The manager sends on a connection of its own (service "dis", the
// chat_sender) and receives the routed lines that the "cti" session hands on
// through ConnectionManager::dispatch.  The chat connection comes back by
// itself after a busy or lost login, with the CTI connection's pause.  A line is target + "|" + one
// ParamstrParser line; the target is "*" (everybody, the sender included),
// "@user" (every client of that user) or "#address@user" (one client).  The
// target goes out in Latin-1, as the users' names on their login lines; the
// payload in UTF-8, so that any text and file name arrives whole.
//
// Chat: "chat" lines with a message; the user's own private message is shown
// at once with a null sender, since the server does not return it.  The
// ignore list is the setting "chat:ignorelist"; a temporary ignore from the
// announcement window ends at the first 60-second check after 60 s have
// passed on a monotonic clock.
//
// File transfer: "file_trans" lines.  The receiver asks for each block of at
// most 256 bytes ("get"), the sender answers with one base64 block ("put").
// A record (FileTransferInfo) exists per transfer on each side and is
// matched by token and peer user: a "get" or "abort" of a sent file counts
// only from its addressee, a "put" or "abort" of a received file only from
// the offering user, and the peer's address is taken from the first "get"
// only.  Received data go to a temporary file in the chosen folder that is
// renamed over the chosen name when complete and discarded on an abort.
#pragma once

#include "client/core/jxsock_connection.h"
#include "client/status/filetransprogress.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

class QFileDevice;
class QTimer;
class ChatManager;

// The "dis" connection: it only sends.
class chat_sender : public jxsock_connection
{
    Q_OBJECT
  protected:
    void loggedIn(ParamstrParser &handshake) override;
};

// One file transfer on one side.  The manager's transfer list owns it.
class FileTransferInfo : public QObject
{
    Q_OBJECT
  public:
    // Watchdog interval in ms (tests shorten it).
    static int watchdogInterval;

    FileTransferInfo(ChatManager *manager);
    ~FileTransferInfo() override;

    QString token;
    qint64 length = 0;
    qint64 done = 0;
    qint64 lastSeen = 0;
    QString file;                // the path on the offering client
    QString ip;                  // the peer's address for "#" targets
    QString user;                // the peer user
    QString direction;           // "sent" or "received"
    QString savePath;            // receiving side: the chosen file
    bool accepted = false;       // receiving side: the user chose a file
    bool peerAddressSet = false; // sending side: the first "get" arrived
    bool unanswered = false;     // sending side: refused by the receiver's time-out
    std::unique_ptr<QFileDevice> localFile;
    QTimer *watchdog;
    QPointer<FileTransProgress> progress; // this transfer's window, once bound

    // Starts watching progress (first "get" or acceptance).
    void armWatchdog();

  public slots:
    void endTransaction();

  private:
    ChatManager *m_manager;
};

class ChatManager : public QObject
{
    Q_OBJECT
  public:
    static constexpr int kBlockSize = 256;
    static constexpr int kCheckInterval = 60000;
    static constexpr qint64 kTemporaryIgnore = 60000;

    ChatManager();
    ~ChatManager() override;

    chat_sender *connection() const { return m_connection; }

    void sendChat(const QString &target, const QString &text);
    // Sends one finished line; tests override it to route lines themselves.
    virtual void sendMessageToSocket(const QString &line);
    // The bytes of a line sent: the target in Latin-1, the rest in UTF-8.
    static QByteArray dispatchBytes(const QString &line);
    void ignoreTemporarily(const QString &user);
    void forgetTemporaryIgnores(const QStringList &users);
    QStringList ignoreList() const { return m_ignoreList; }
    QStringList userList() const;
    QStringList temporaryIgnores() const { return m_offMap.keys(); }

    void offerFile(const QString &user, const QString &path);
    void acceptTransfer(const QString &token, const QString &savePath);
    // A refusal by the question's time-out says so (reason="timeout"), so
    // the offering user learns that nobody answered; a client that does not
    // know the parameter reads a plain refusal.
    void rejectTransfer(const QString &user, const QString &token, bool unanswered = false);
    void abortTransfer(FileTransferInfo *record);
    // The abort of the transfer with this token, when it still runs.
    void abortTransfer(const QString &token);
    void reportStalledTransfer(FileTransferInfo *record);

    FileTransferInfo *findTransfer(const QString &token) const;
    const QList<FileTransferInfo *> &transfers() const { return m_transfers; }
    // The progress window bound last (each transfer has its own).
    FileTransProgress *progressWindow() const { return m_progress; }

    // The base64 text of a block, as xmlrpc-epi's buffer encoder writes it.
    static QString encodeBlock(const QByteArray &bytes);
    static QByteArray decodeBlock(const QString &text);
    // A safe file name for a received path: the text after the last "/" or
    // "\"; an empty name, "." , ".." or one holding control characters gives
    // "received_file".
    static QString receivedFileName(const QString &path);

  public slots:
    void connectListener();
    void getMessage(ParamstrParser &parser, const QString &from, const QString &to);
    void settingsChanged(const QString &group);
    void checkOffMap();

  signals:
    void incoming(const QString &sender, const QString &receiver, const QString &text);
    void newIgnoreList();
    void incomingFileTransferRequest(FileTransferInfo *info);
    void rejectFileTransferRequest(FileTransferInfo *info);
    void fileTransactionError(FileTransferInfo *info);
    void setCurrentStep(int step);

  private:
    FileTransferInfo *addTransfer(const ParamstrParser &parser, const QString &direction);
    void removeTransfer(const QString &token);
    void requestNextPart(FileTransferInfo *record, const QString &address = QString());
    void sendNextPart(FileTransferInfo *record);
    void receivePart(FileTransferInfo *record, const ParamstrParser &parser);
    void showProgress(FileTransferInfo *record);
    // The end of a transfer in its window, when it has one; a transfer
    // removed without one ends as aborted.
    void showEnd(FileTransferInfo *record, FileTransProgress::End end);
    void moveBar(FileTransferInfo *record);
    // Closes the local file; a received file is kept only when complete.
    void closeTransferFile(FileTransferInfo *record, bool complete);
    void sendFileTrans(FileTransferInfo *record, const QString &op);
    // Ends a received transfer on bad data: abort to the peer, notice.
    void failTransfer(FileTransferInfo *record);
    void writeIgnoreList();

    chat_sender *m_connection;
    QStringList m_ignoreList;
    QHash<QString, QElapsedTimer> m_offMap;
    QTimer *m_checkTimer;
    QList<FileTransferInfo *> m_transfers;
    QList<FileTransProgress *> m_windows;
    FileTransProgress *m_progress;
};
