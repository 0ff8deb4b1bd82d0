#include "client/core/jxsock_connection.h"

#include "client/core/clientlog.h"
#include "client/core/globalobjects.h"
#include "client/core/my_connect.h"
#include "client/core/qvxterrorlog.h"

#include <QDebug>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace
{

// The toolkit socket's codes: 0 refused, 1 host not found, 2 read error.
int socket_code(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return 0;
    case QAbstractSocket::HostNotFoundError:
        return 1;
    default:
        return 2;
    }
}

bool has_line_break(const QString &text)
{
    return text.contains(u'\n') || text.contains(u'\r');
}

} // namespace

jxsock_connection::jxsock_connection()
    : QObject(nullptr), m_connector(new my_connect(this)), m_retryTimer(new QTimer(this))
{
    connect(m_connector, &my_connect::connected, this, &jxsock_connection::connector_connected);
    connect(m_connector, &my_connect::error, this, &jxsock_connection::connector_error);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this,
            [this] { connect_to_jxsock(m_host, m_port, m_prefix, m_user, m_password); });
    newSocket();
}

void jxsock_connection::setAutoRetry(int ms)
{
    m_retryMs = ms > 0 ? ms : 0;
    if (m_retryMs == 0)
        m_retryTimer->stop();
}

void jxsock_connection::stopRetrying()
{
    m_wanted = false;
    m_retryTimer->stop();
}

bool jxsock_connection::isRetryPending() const
{
    return m_retryTimer->isActive();
}

// Called before the failure's own signal, so that its receivers can tell
// whether a retry follows.
void jxsock_connection::failed(Failure failure, const QString &text)
{
    m_failure = failure;
    if (!m_wanted || m_retryMs == 0 || failure == Failure::Refused)
        return;
    qCDebug(lcClient).noquote() << QStringLiteral("jxsock_connection: %1 failed (%2), trying again in %3 ms")
                                       .arg(m_prefix, text.isEmpty() ? QString::number(int(failure)) : text)
                                       .arg(m_retryMs);
    m_retryTimer->start(m_retryMs);
    emit retrying(failure, text);
}

jxsock_connection::~jxsock_connection()
{
    // A failing "quit" below reports the error to this object's own
    // signals, whose subclass slots are already gone.
    QObject::disconnect(this, nullptr, this, nullptr);
    if (m_loggedIn)
        sendLine(QStringLiteral("quit\n"));
    // The socket announces its close while it is deleted: by then the
    // subclass is gone, so nothing may reach the slots any more.
    m_socket->disconnect(this);
    m_connector->disconnect(this);
    delete m_socket;
    delete m_connector;
}

void jxsock_connection::newSocket()
{
    // The old socket may be the sender of the signal being handled (a
    // handler that reconnects): it goes once control is back in the loop.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->close();
        m_socket->deleteLater();
    }
    m_socket = new QTcpSocket(this);
    // What the server sent and the client has not read yet stays in the
    // system's socket buffer (which grows to tens of MiB on a fast link),
    // not in this process: the socket takes one read's worth at a time.
    m_socket->setReadBufferSize(kReadChunk);
    m_pending.clear();
    m_skipping = false;
    connect(m_socket, &QTcpSocket::readyRead, this, &jxsock_connection::socket_data_available);
    connect(m_socket, &QTcpSocket::disconnected, this, &jxsock_connection::socket_closed);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A close by the peer is reported by disconnected() alone.
        if (error != QAbstractSocket::RemoteHostClosedError)
            socket_error(socket_code(error));
    });
}

void jxsock_connection::connect_to_jxsock(const QString &host, int port, const QString &prefix,
                                          const QString &user, const QString &password)
{
    m_host = host;
    m_port = port;
    qCDebug(lcClient).noquote()
        << QStringLiteral("jxsock_connection: connecting to %1:%2 (%3)").arg(host).arg(port).arg(prefix);
    if (m_loggedIn)
        sendLine(QStringLiteral("quit\n"));
    m_loggedIn = false;
    m_refused = false;
    m_awaitingAnswer = false;
    m_wanted = true;
    m_retryTimer->stop();
    newSocket();
    m_user = user;
    m_password = password;
    m_prefix = prefix;
    m_connector->connectTo(host, port);
}

void jxsock_connection::connector_connected(int fd)
{
    if (!m_socket->setSocketDescriptor(fd)) {
        ::close(fd);
        socket_error(2);
        return;
    }
    m_loggedIn = false;
    // The login line has no escapes: a line break would end it early and
    // smuggle the rest in as a request.
    if (has_line_break(m_user) || has_line_break(m_password)) {
        qCDebug(lcClient) << "jxsock_connection: user or password holds a line break; login refused";
        m_socket->close();
        failed(Failure::Refused);
        emit jxsock_login_state(QString(), 0);
        return;
    }
    // Awaited before it is written: a server that has already closed the
    // connection makes the write itself report the close, and that is a
    // failed log-in to try again, not a silent end.
    m_awaitingAnswer = true;
    sendLine(m_prefix + m_user + u':' + m_password + u'\n');
}

void jxsock_connection::connector_error(int code)
{
    m_loggedIn = false;
    failed(Failure::NoConnection);
    emit jxsock_error(code);
}

void jxsock_connection::socket_error(int code)
{
    failed(m_loggedIn ? Failure::Lost : Failure::NoConnection);
    m_loggedIn = false;
    m_awaitingAnswer = false; // reported here, not again by the close
    emit jxsock_error(code);
}

void jxsock_connection::socket_closed()
{
    const bool was = m_loggedIn;
    const bool awaiting = std::exchange(m_awaitingAnswer, false);
    m_loggedIn = false;
    if (was) {
        failed(Failure::Lost);
        emit jxsock_closed();
    } else if (awaiting) {
        // Closed before any answer (a connection limit, a server going
        // down): a failed login the owner may try again, never silence.
        failed(Failure::ClosedBeforeAnswer, QLatin1String(kClosedBeforeAnswer));
        emit jxsock_login_state(QLatin1String(kClosedBeforeAnswer), 0);
    }
}

void jxsock_connection::socket_data_available()
{
    // The socket may be replaced by a handler (a new connect): keep reading
    // only from the one this call started with.
    QTcpSocket *socket = m_socket;
    while (socket == m_socket && socket->bytesAvailable() > 0) {
        QByteArray chunk = socket->read(kReadChunk);
        if (chunk.isEmpty())
            break;
        qsizetype start = 0;
        while (start < chunk.size()) {
            qsizetype lf = chunk.indexOf('\n', start);
            qsizetype end = lf < 0 ? chunk.size() : lf + 1;
            if (!m_skipping)
                m_pending.append(chunk.constData() + start, end - start);
            start = end;
            if (!m_skipping && m_pending.size() > kMaxLine) {
                m_pending.clear();
                m_skipping = true;
                qCDebug(lcClient) << "jxsock_connection: line over" << kMaxLine << "bytes dropped";
                if (GlobalObjects::errorLog)
                    GlobalObjects::errorLog->add(
                        QStringLiteral("%1: line from the server over %2 bytes dropped")
                            .arg(m_prefix)
                            .arg(kMaxLine),
                        QvxtErrorLog::ErrorClass::ClientFailure);
            }
            if (lf < 0)
                break;
            if (m_skipping) {
                m_skipping = false;
                continue;
            }
            const QByteArray line = std::exchange(m_pending, {});
            handleReceived(line);
            if (socket != m_socket)
                return;
        }
    }
}

void jxsock_connection::handleReceived(const QByteArray &line)
{
    if (m_loggedIn) {
        if (line.startsWith("||")) {
            // "||" a "|" b "|" parameters; further bars stay in the parameters.
            // Each part is decoded alone: the names are the Latin-1 ones of
            // the login lines, while a newer client's parameters are UTF-8.
            qsizetype bar2 = line.indexOf('|', 2);
            qsizetype bar3 = bar2 < 0 ? -1 : line.indexOf('|', bar2 + 1);
            QString a = decodeLine(bar2 < 0 ? line.mid(2) : line.mid(2, bar2 - 2));
            QString b = bar2 < 0
                            ? QString()
                            : decodeLine(bar3 < 0 ? line.mid(bar2 + 1) : line.mid(bar2 + 1, bar3 - bar2 - 1));
            QString params = bar3 < 0 ? QString() : decodeLine(line.mid(bar3 + 1));
            ParamstrParser parser;
            parser.parse(params);
            handleRoutedLine(parser, a, b);
        } else {
            ParamstrParser parser;
            parser.parse(decodeLine(line));
            handleLine(parser);
        }
        return;
    }
    m_awaitingAnswer = false;
    ParamstrParser reply;
    reply.parse(decodeLine(line));
    if (reply.command() == QLatin1String("err")) {
        // The server refused the login and names its reason ("info").  Busy
        // is no refusal: the same login is worth another try.
        m_refused = reply.value(QStringLiteral("code")) != QString::number(kBusyCode);
        const QString info = reply.value(QStringLiteral("info"));
        const QString text =
            info.isEmpty() ? QStringLiteral("code %1").arg(reply.value(QStringLiteral("code"))) : info;
        failed(m_refused ? Failure::Refused : Failure::Busy, text);
        emit jxsock_login_state(text, 0);
        return;
    }
    if (reply.command() != QLatin1String("ok") ||
        reply.value(QStringLiteral("id")) != QLatin1String("jxsock")) {
        failed(Failure::Other, QStringLiteral("no jxsock server"));
        emit jxsock_login_state(QStringLiteral("no jxsock server"), 0);
        return;
    }
    m_loggedIn = true;
    m_oem = reply.value(QStringLiteral("oem"));
    m_apps = reply.value(QStringLiteral("apps")).split(u'|', Qt::SkipEmptyParts);
    loggedIn(reply);
    QString version = reply.value(QStringLiteral("version"));
    if (!version.startsWith(QStringLiteral("3."))) {
        failed(Failure::Other, QStringLiteral("server incompatible"));
        emit jxsock_login_state(QStringLiteral("server incompatible"), 0);
        if (m_prefix == QLatin1String("cti"))
            emit forceUpdateCheck();
        return;
    }
    m_failure = Failure::None;
    qCDebug(lcClient).noquote() << QStringLiteral("jxsock_connection: login %1 accepted").arg(m_prefix);
    emit jxsock_login_state(version, 1);
    emit jxsock_login_ok();
}

QString jxsock_connection::decodeLine(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

void jxsock_connection::sendLine(const QString &text)
{
    sendBytes(text.toLatin1());
}

void jxsock_connection::sendBytes(const QByteArray &bytes)
{
    if (!m_socket)
        return;
    qsizetype written = 0;
    while (written < bytes.size()) {
        qint64 n = m_socket->write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0)
            break;
        written += n;
    }
    m_socket->flush();
}

void jxsock_connection::protocolFailed(const QString &reason)
{
    m_loggedIn = false;
    emit jxsock_protocol_failed(reason);
}

QString jxsock_connection::localAddress() const
{
    if (!m_socket)
        return QString();
    return m_socket->localAddress().toString();
}

void jxsock_connection::handleRoutedLine(ParamstrParser &, const QString &, const QString &) {}

void jxsock_connection::handleLine(ParamstrParser &) {}

QList<QHostAddress> filterLocalAddresses(const QList<QHostAddress> &resolved)
{
    QList<QHostAddress> result;
    const QHostAddress loopback(QStringLiteral("127.0.0.1"));
    for (qsizetype i = 0; i < resolved.size(); ++i) {
        if (resolved[i] == loopback && i + 1 < resolved.size())
            continue;
        result.append(resolved[i]);
    }
    return result;
}

QList<QHostAddress> localAddresses()
{
    char name[256];
    if (::gethostname(name, sizeof name) != 0)
        return {};
    name[sizeof name - 1] = '\0';
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0)
        return {};
    QList<QHostAddress> resolved;
    for (addrinfo *a = found; a; a = a->ai_next) {
        QHostAddress address(ntohl(reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr.s_addr));
        if (!resolved.contains(address))
            resolved.append(address);
    }
    ::freeaddrinfo(found);
    return filterLocalAddresses(resolved);
}
