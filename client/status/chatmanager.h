// Chat and file transfer between the users of one server.  This holds the
// part the start-up wires: the chat connection (service "dis") that opens
// each time the login session is ready, and the transfer signals the main
// window listens to.  Messages and transfers themselves are not handled yet.
#pragma once

#include "client/core/jxsock_connection.h"

#include <QObject>

class FileTransferInfo;

class ChatConnection : public jxsock_connection
{
    Q_OBJECT
  protected:
    void loggedIn(ParamstrParser &handshake) override;
};

class ChatManager : public QObject
{
    Q_OBJECT
  public:
    ChatManager();
    ~ChatManager() override;

    ChatConnection *connection() const { return m_connection; }

  public slots:
    void connectListener();

  signals:
    void incomingFileTransferRequest(FileTransferInfo *info);
    void rejectFileTransferRequest(FileTransferInfo *info);
    void fileTransactionError(FileTransferInfo *info);

  private:
    ChatConnection *m_connection;
};
