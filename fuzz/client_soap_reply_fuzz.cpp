// A reply of the server's SOAP endpoint as the client's SOAP call reads it
// from its socket: the HTTP header and body framing, then the XML-RPC/SOAP
// parse and the fault forms.  The call runs over a real loopback
// connection whose far end sends the input in slices (the first byte sets
// their size) and then closes; whatever the bytes, the call must report
// once, result or fault, and end.
#include "client/contacts/contactobject.h"
#include "client/core/qvxtsoapclient.h"
#include "fuzz/client_fuzz_util.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

int g_listener = -1;
sockaddr_in g_address{};

bool listen_once()
{
    g_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    g_address.sin_family = AF_INET;
    g_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof g_address;
    return g_listener >= 0 && ::bind(g_listener, reinterpret_cast<sockaddr *>(&g_address), length) == 0 &&
           ::listen(g_listener, 4) == 0 &&
           ::getsockname(g_listener, reinterpret_cast<sockaddr *>(&g_address), &length) == 0;
}

// libFuzzer's timer signal may interrupt a blocking call: the connection
// then goes on being made.
bool connect_to(int fd)
{
    for (;;) {
        if (::connect(fd, reinterpret_cast<sockaddr *>(&g_address), sizeof g_address) == 0 ||
            errno == EISCONN)
            return true;
        if (errno != EINTR && errno != EALREADY && errno != EINPROGRESS)
            return false;
    }
}

void write_all(int fd, const std::uint8_t *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::client_app();
    static const bool listening = listen_once();
    if (!listening)
        std::abort();
    if (size == 0)
        return 0;
    const std::size_t slice = 1 + data[0] % 64 * 16;
    ++data;
    --size;

    // Every connection ends in TIME_WAIT: each input connects from its
    // own loopback address (127.1.0.0/16, in turn) so that the ports of
    // one address are not used up within minutes.
    static std::uint32_t round = 0;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f010000u | (round++ & 0xffffu));
    const int near = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is chosen at connect, by the whole address pair.
    const int late = 1;
    ::setsockopt(near, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &late, sizeof late);
    if (near < 0 || ::bind(near, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        !connect_to(near)) {
        std::perror("loopback connection");
        std::abort();
    }
    int far;
    while ((far = ::accept(g_listener, nullptr, nullptr)) < 0 && errno == EINTR) {
    }
    if (far < 0)
        std::abort();

    int reports = 0;
    QPointer<QvxtSoapClient> client =
        new QvxtSoapClient(QUrl(QStringLiteral("http://127.0.0.1/soap")), QStringLiteral("getInfo"), nullptr);
    QObject::connect(client, &QvxtSoapClient::result, [&reports](QvxtSoapClient *c) {
        ++reports;
        // What a receiver reads of a result.
        QString text;
        int number = 0;
        xmlrpcGetQString(c->resultMember("name"), text);
        xmlrpcGetInt(c->resultMember("count"), number);
        ContactObject contact;
        contact.fromXmlrpc(c->resultMember("contact"));
    });
    QObject::connect(client, &QvxtSoapClient::fault, [&reports](QvxtSoapClient *c) {
        ++reports;
        c->faultMessage();
    });
    client->connector_connected(near);
    for (std::size_t at = 0; at < size && client; at += slice) {
        write_all(far, data + at, std::min(slice, size - at));
        QCoreApplication::processEvents();
    }
    ::shutdown(far, SHUT_WR);
    // The call reports and then deletes itself on a later pass.
    for (int pass = 0; client && pass < 100000; ++pass)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    ::close(far);
    if (client || reports != 1)
        std::abort();
    return 0;
}
