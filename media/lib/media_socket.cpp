/*
 * Wraps IPv4 sockets for callers that expect plain return values. Both connect functions share one
 * helper, which reads the global ip_nonblock for every socket it makes. UDP sockets are connected
 * too, so reading and writing need no address per call. Sockets made here are close-on-exec, so
 * programs the process starts do not inherit them.
 */
#include "media/lib/media_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

int ip_nonblock = 0;

namespace
{

int connect_to(const char *host, const char *service, int type)
{
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = type;
    struct addrinfo *list = nullptr;
    if (getaddrinfo(host, service, &hints, &list) != 0 || !list)
        return -1;
    int sock = -1;
    for (auto *ai = list; ai; ai = ai->ai_next) {
        sock = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (sock < 0)
            continue;
        // Set before connect, so that connect itself does not wait.
        if (ip_nonblock)
            fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
        // A non-blocking connect normally reports EINPROGRESS and counts as success here. The
        // caller gets a socket whose connection may still fail later.
        if (connect(sock, ai->ai_addr, ai->ai_addrlen) == 0 || (ip_nonblock && errno == EINPROGRESS))
            break;
        close(sock);
        sock = -1;
    }
    freeaddrinfo(list);
    return sock;
}

} // namespace

int connect_TCP(const char *host, const char *service)
{
    return connect_to(host, service, SOCK_STREAM);
}

int connect_UDP(const char *host, const char *service)
{
    return connect_to(host, service, SOCK_DGRAM);
}

int passive_TCP(const char *address, int port, int backlog)
{
    if (port <= 0 || port > 65535)
        return -1;
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return -1;
    int one = 1;
    // Lets a restarted program bind the port while old connections on it are still in TIME_WAIT.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address, &sa.sin_addr) != 1 ||
        bind(sock, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 || listen(sock, backlog) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

int read_TCP(int sock, void *buffer, int length)
{
    return static_cast<int>(recv(sock, buffer, static_cast<size_t>(length), 0));
}

int write_TCP(int sock, const void *buffer, int length)
{
    // send may take fewer bytes than length, so the caller must check the count. MSG_NOSIGNAL
    // turns a closed peer into an error return instead of a signal that ends the process.
    return static_cast<int>(send(sock, buffer, static_cast<size_t>(length), MSG_NOSIGNAL));
}

int read_UDP(int sock, void *buffer, int length)
{
    return static_cast<int>(recv(sock, buffer, static_cast<size_t>(length), 0));
}

int write_UDP(int sock, const void *buffer, int length)
{
    return static_cast<int>(send(sock, buffer, static_cast<size_t>(length), MSG_NOSIGNAL));
}

int sock_select(int sock, long timeout_ms, int *readable, int *exception)
{
    // poll, not select: descriptors above FD_SETSIZE must not overflow a set.
    struct pollfd pfd = {sock, POLLIN | POLLPRI, 0};
    const int rc = poll(&pfd, 1, static_cast<int>(timeout_ms));
    *readable = 0;
    *exception = 0;
    // Both flags are already 0 here, so a time-out or failure never leaves old values with the
    // caller.
    if (rc <= 0)
        return rc;
    *readable = (pfd.revents & (POLLIN | POLLHUP)) ? 1 : 0;
    *exception = (pfd.revents & (POLLERR | POLLNVAL)) ? 1 : 0;
    return 1;
}

int socket_nodelay(int sock)
{
    int one = 1;
    return setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 ? 1 : 0;
}

int socket_is_alive(int sock)
{
    char c;
    // MSG_PEEK leaves the byte for the next real read, and MSG_DONTWAIT keeps a blocking socket
    // from waiting. Unread bytes count as alive, even if the peer has closed behind them.
    const ssize_t n = recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return 1;
    if (n == 0)
        return 0;
    // Nothing to read yet, or an interrupting signal, says nothing against the connection.
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 1 : 0;
}

int close_socket(int sock)
{
    return close(sock) == 0 ? 1 : 0;
}
