// Base class of every control-protocol connection of the client.  One
// object is one TCP connection to the server's control port, logged in to
// one service ("ses", "cti", "cfg", "dis").  It opens the connection through
// the threaded connector, sends the login line, checks the handshake reply
// (id "jxsock", version "3."), cuts the byte stream into lines, parses each
// with ParamstrParser and hands it to the virtual handlers of the subclass.
//
// A received line is bounded: one longer than kMaxLine bytes is dropped up
// to its line end with an entry in the error log, and the connection goes
// on.  A user or password holding CR or LF is never put on the login line:
// the login fails instead.
//
// A login that gets no answer is reported all the same: "server busy"
// (err code 21) and a close before the answer come as a failed
// jxsock_login_state without loginRefused(), so the owner tries again; only
// a refusal the server would repeat (a wrong password) sets loginRefused().
//
// With setAutoRetry() the connection keeps itself up: every failure but a
// refusal (busy, a close before the answer, no connection, a lost
// connection) is announced by retrying() and the same login is made again
// after the pause, until the owner gives it up with stopRetrying().  The
// CTI connection's owner runs its own retries and leaves this off.
#pragma once

#include "client/core/paramstrparser.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QStringList>

class QTcpSocket;
class QTimer;
class my_connect;

class jxsock_connection : public QObject
{
    Q_OBJECT
  public:
    static constexpr int kMaxLine = 64 * 1024;
    // The most the socket holds of what the server sent before it is read.
    static constexpr int kReadChunk = 64 * 1024;
    // The server could not check the login now; the same login may pass later.
    static constexpr int kBusyCode = 21;
    // jxsock_login_state's text when the server closed before answering.
    static constexpr const char *kClosedBeforeAnswer = "connection closed before the login answer";

    // Why the last login or connection failed, for a text in the user's
    // language; the server's own words come with jxsock_login_state.
    enum class Failure { None, Busy, ClosedBeforeAnswer, Refused, NoConnection, Lost, Other };
    Q_ENUM(Failure)

    jxsock_connection();
    ~jxsock_connection() override;

    void connect_to_jxsock(const QString &host, int port, const QString &prefix, const QString &user,
                           const QString &password);
    // Writes the whole text as Latin-1; callers end it with "\n".
    void sendLine(const QString &text);
    // Writes the bytes as they are (a line encoded by the caller).
    void sendBytes(const QByteArray &bytes);
    // A received text: UTF-8 when the bytes are valid UTF-8, else Latin-1,
    // so that lines of older clients and the server's 8-bit data still read.
    static QString decodeLine(const QByteArray &bytes);
    void protocolFailed(const QString &reason);
    // Dotted local address of the socket; empty without a socket.
    QString localAddress() const;

    QString oem() const { return m_oem; }
    QStringList apps() const { return m_apps; }
    bool isLoggedIn() const { return m_loggedIn; }
    // The server answered the last login with a refusal (wrong user or
    // password, unknown service): the same login would be refused again.
    // Not set by "server busy" nor by a close before the answer.
    bool loginRefused() const { return m_refused; }
    QString host() const { return m_host; }
    int port() const { return m_port; }
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    QString prefix() const { return m_prefix; }
    // Bytes of an incomplete line held back (bounded by kMaxLine).
    int pendingBytes() const { return int(m_pending.size()); }
    Failure lastFailure() const { return m_failure; }

    // Pause before a failed connection is made again; 0 (the default) leaves
    // retrying to the owner.
    void setAutoRetry(int ms);
    // The owner no longer wants the connection (a log-out): no retry follows.
    void stopRetrying();
    bool isRetryPending() const;

  signals:
    void jxsock_closed();
    void jxsock_error(int error);
    void jxsock_login_state(const QString &version, int success);
    void jxsock_protocol_failed(const QString &reason);
    void jxsock_login_ok();
    void forceUpdateCheck();
    // A failed login or a lost connection is made again after the pause.
    void retrying(jxsock_connection::Failure failure, const QString &text);

  public slots:
    void connector_connected(int fd);
    void connector_error(int code);
    void socket_error(int code);
    void socket_closed();
    void socket_data_available();

  protected:
    virtual void handleRoutedLine(ParamstrParser &line, const QString &a, const QString &b);
    virtual void handleLine(ParamstrParser &line);
    virtual void loggedIn(ParamstrParser &handshake) = 0;

  private:
    void newSocket();
    void handleReceived(const QByteArray &line);
    void failed(Failure failure, const QString &text = QString());

    QString m_host;
    int m_port = 0;
    QTcpSocket *m_socket = nullptr;
    my_connect *m_connector;
    QTimer *m_retryTimer;
    int m_retryMs = 0;
    bool m_wanted = false; // connect_to_jxsock called, no stopRetrying() since
    Failure m_failure = Failure::None;
    QString m_user;
    QString m_password;
    QString m_prefix;
    QString m_oem;
    QStringList m_apps;
    bool m_loggedIn = false;
    bool m_refused = false;
    bool m_awaitingAnswer = false; // login line sent, no reply yet
    QByteArray m_pending;          // received bytes of an incomplete line
    bool m_skipping = false;       // inside an overlong line, up to its LF
};

// The IPv4 addresses of this host in the resolver's order; 127.0.0.1 is
// left out when further addresses follow it.
QList<QHostAddress> localAddresses();
// The loopback rule applied to a resolver's list.
QList<QHostAddress> filterLocalAddresses(const QList<QHostAddress> &resolved);
