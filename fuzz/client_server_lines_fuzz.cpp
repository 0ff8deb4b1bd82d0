// What the server sends on a client's control connections, read by the
// client from its socket: the log-in answer, then the lines of the "cti"
// service (call lists, event lines, routed lines) or of the "ses" service
// (session, rights, users, profile values).  The routed lines of "cti" go
// on to the chat manager as in the client: chat messages and the file
// transfer's offers, blocks and aborts.  The first byte chooses the
// service; the bytes arrive over a real loopback connection in slices
// whose size the second byte sets (at most 256 of them).  The connection must stay bounded
// (held-back bytes, the call list) whatever arrives.
#include "client/core/jxsock_listener.h"
#include "client/core/jxsock_session.h"
#include "client/status/chatmanager.h"
#include "fuzz/client_fuzz_util.h"
#include "fuzz/client_loopback.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

#include <algorithm>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Lines the chat manager would send go nowhere.
class QuietChat : public ChatManager
{
  public:
    void sendMessageToSocket(const QString &line) override { sent += line.size(); }
    qsizetype sent = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::client_app();
    static const bool home = [] {
        // A received file is only written after the user accepts it; keep
        // anything else the client writes in a scratch home.
        QDir().mkpath(QDir::tempPath() + QStringLiteral("/jxfuzz-home"));
        setenv("HOME", (QDir::tempPath() + QStringLiteral("/jxfuzz-home")).toLocal8Bit().constData(), 1);
        return true;
    }();
    (void)home;
    if (size < 2)
        return 0;
    const bool session = data[0] & 1;
    data += 2;
    size -= 2;
    // At most 256 slices: each is a pass of the event loop.
    const std::size_t slice = std::max<std::size_t>(1 + data[-1] % 64 * 64, size / 256 + 1);

    int far = -1;
    const int near = fuzz::loopback_pair(&far);
    QuietChat chat;
    QPointer<jxsock_connection> connection;
    if (session) {
        connection = new jxsock_session;
    } else {
        auto *listener = new jxsock_listener;
        QObject::connect(listener, &jxsock_listener::dispatch, &chat, &ChatManager::getMessage);
        connection = listener;
    }
    bool closed = false;
    QObject::connect(connection, &jxsock_connection::jxsock_closed, [&closed] { closed = true; });
    connection->connector_connected(near);
    for (std::size_t at = 0; at < size && connection; at += slice) {
        fuzz::write_all(far, data + at, std::min(slice, size - at));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        if (connection->pendingBytes() > jxsock_connection::kMaxLine)
            std::abort();
        if (auto *listener = qobject_cast<jxsock_listener *>(connection.data()))
            if (listener->connections().size() > jxsock_listener::kMaxConnections)
                std::abort();
    }
    ::shutdown(far, SHUT_WR);
    for (int pass = 0; connection && !closed && pass < 1000; ++pass)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ::close(far);
    delete connection.data();
    return 0;
}
