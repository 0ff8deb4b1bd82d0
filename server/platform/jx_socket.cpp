/*
 * Opens, connects, accepts, reads, writes and closes IPv4 sockets, with most creation paths ending
 * in one step that stamps the descriptor with a fresh generation number. A descriptor number is
 * reused by the kernel after a close, so the stamp tells one socket from a later one under the
 * same number; closing sets it back to 0. Failed set-up calls store their reason in a shared error
 * slot that is read as text afterwards, while the read and write calls leave theirs in errno
 * alone.
 */
#include "server/platform/jx_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

// Read at the moment a socket is made or accepted: a later change leaves existing sockets in the
// mode they have.
bool ip_nonblock = false;

namespace
{

char g_error[256] = "";
sock_close_hook g_close_hook = nullptr;

// Generation of each descriptor the layer opened (0: not the layer's).
std::vector<std::uint32_t> g_generation;
std::uint32_t g_generation_tally = 0;
// Generation of each socket that has TCP_NODELAY set.
std::vector<std::uint32_t> g_nodelay;

// Stamps the descriptor as open under a new generation. The table grows with 1024 entries to
// spare, so descriptor 1500 makes it 2524 long and the next few hundred descriptors need no
// resize.
int remember(int sock)
{
    auto index = static_cast<std::size_t>(sock);
    if (index >= g_generation.size())
        g_generation.resize(index + 1024, 0);
    // When the 32-bit tally wraps, 0 is skipped, because 0 in the table means that the descriptor
    // is not the layer's.
    if (++g_generation_tally == 0)
        g_generation_tally = 1;
    g_generation[index] = g_generation_tally;
    return sock;
}

void forget(int sock)
{
    if (sock >= 0 && static_cast<std::size_t>(sock) < g_generation.size())
        g_generation[static_cast<std::size_t>(sock)] = 0;
}

// Closes without calling the close hook, for sockets that failed before a caller ever got them.
// The generation is cleared first, while the number still belongs to this socket.
int close_unused(int sock)
{
    forget(sock);
    return close(sock);
}

// A failure's errno whose text is made only when it is asked for: a
// listener's accept finds no connection waiting on every turn that took one.
int g_error_errno = 0;

// Clears the pending errno as well, since sock_error_text would otherwise overwrite this text with
// the older errno's.
void set_error(const char *text)
{
    g_error_errno = 0;
    std::snprintf(g_error, sizeof g_error, "%s", text);
}
void set_errno_error()
{
    // An errno of 0 is kept as -1, so that the slot still counts as filled; sock_error_text turns
    // it back into 0 for strerror.
    g_error_errno = errno ? errno : -1;
}

bool is_udp(const char *protocol)
{
    return protocol && (std::strcmp(protocol, "udp") == 0 || std::strcmp(protocol, "UDP") == 0);
}

// Makes a socket of the protocol, with the layer's options set.
int new_socket(const char *protocol)
{
    int type = is_udp(protocol) ? SOCK_DGRAM : SOCK_STREAM;
    int sock = socket(AF_INET, type | SOCK_CLOEXEC | (ip_nonblock ? SOCK_NONBLOCK : 0), 0);
    if (sock < 0) {
        set_errno_error();
        return INVALID_SOCKET;
    }
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return remember(sock);
}

} // namespace

int sock_init()
{
    g_error[0] = 0;
    g_error_errno = 0;
    return 0;
}

int sock_term()
{
    g_close_hook = nullptr;
    return 0;
}

// Turns a pending errno into text once and then drops it, so a second call returns the same text.
// The pointer leads to the shared buffer, which the next error overwrites: copy the text to keep
// it.
const char *sock_error_text()
{
    if (g_error_errno) {
        std::snprintf(g_error, sizeof g_error, "%s", std::strerror(g_error_errno > 0 ? g_error_errno : 0));
        g_error_errno = 0;
    }
    return g_error;
}

int sock_service_port(const char *service, const char *protocol)
{
    if (!service || !*service) {
        set_error("No service given");
        return -1;
    }
    std::string_view text(service);
    // Only digits make a number: "-1" or "80a" goes to the service lookup as a name.
    bool numeric = text.find_first_not_of("0123456789") == std::string_view::npos;
    if (!numeric) {
        servent entry{};
        servent *found = nullptr;
        char work[1024];
        if (getservbyname_r(service, is_udp(protocol) ? "udp" : "tcp", &entry, work, sizeof work, &found) ==
                0 &&
            found)
            return ntohs(static_cast<std::uint16_t>(found->s_port));
        set_error("Unknown service");
        return -1;
    }
    // The length check comes before strtol, so no digit string can overflow it. It also refuses
    // padded numbers: "000080" fails here, while "99999" passes and fails the range check below.
    if (text.size() > 5) {
        set_error("Service number out of range");
        return -1;
    }
    long port = std::strtol(service, nullptr, 10);
    if (port <= 0 || port > 65535) {
        set_error("Service number out of range");
        return -1;
    }
    return static_cast<int>(port);
}

// Fills sin for an IPv4 host, with an empty host meaning the loopback address. A dotted address is
// taken directly; only other names go to getaddrinfo, which may block on the resolver, and the
// first address found is used.
int address_end_point(const char *host, int port, const char *protocol, sockaddr_in *sin)
{
    std::memset(sin, 0, sizeof *sin);
    sin->sin_family = AF_INET;
    if (port <= 0 || port > 65535) {
        set_error("Port out of range");
        return -1;
    }
    sin->sin_port = htons(static_cast<std::uint16_t>(port));
    if (!host || !*host)
        host = "127.0.0.1";
    if (inet_pton(AF_INET, host, &sin->sin_addr) == 1)
        return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = is_udp(protocol) ? SOCK_DGRAM : SOCK_STREAM;
    addrinfo *list = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &list);
    if (rc != 0 || !list) {
        set_error(rc ? gai_strerror(rc) : "Host not found");
        return -1;
    }
    sin->sin_addr = reinterpret_cast<sockaddr_in *>(list->ai_addr)->sin_addr;
    freeaddrinfo(list);
    return 0;
}

// Port 0 is allowed here, unlike in address_end_point: bind then lets the kernel choose a free
// port. The address is stored as it comes, so it must already be in network byte order.
int passive_socket(int port, const char *protocol, int queue, std::uint32_t address)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = address;
    if (port < 0 || port > 65535) {
        set_error("Port out of range");
        return INVALID_SOCKET;
    }
    sin.sin_port = htons(static_cast<std::uint16_t>(port));
    int sock = new_socket(protocol);
    if (sock == INVALID_SOCKET)
        return INVALID_SOCKET;
    // A UDP socket is only bound, as listen applies to streams. A queue of 0 or less becomes 5.
    if (bind(sock, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0 ||
        (!is_udp(protocol) && listen(sock, queue > 0 ? queue : 5) != 0)) {
        set_errno_error();
        // The close may change errno, so the failure's own value is put back for the caller.
        int saved = errno;
        close_unused(sock);
        errno = saved;
        return INVALID_SOCKET;
    }
    return sock;
}

int passive_TCP(int port, int queue, std::uint32_t address)
{
    return passive_socket(port, "tcp", queue, address);
}

int passive_UDP(int port, std::uint32_t address)
{
    return passive_socket(port, "udp", 0, address);
}

// A service, when given, wins over the address, which is then ignored. Each attempt uses a new
// socket, and the attempts follow one another without a pause.
int connect_socket(const char *host, const char *service, const char *protocol, const sockaddr_in *address,
                   int attempts)
{
    sockaddr_in sin{};
    if (service && *service) {
        const int port = sock_service_port(service, protocol);
        if (port < 0 || address_end_point(host, port, protocol, &sin) != 0)
            return INVALID_SOCKET;
    } else if (address)
        sin = *address;
    else {
        set_error("No address given");
        return INVALID_SOCKET;
    }
    sin.sin_family = AF_INET;
    for (int attempt = 0; attempt < (attempts > 0 ? attempts : 1); ++attempt) {
        int sock = new_socket(protocol);
        if (sock == INVALID_SOCKET)
            return INVALID_SOCKET;
        // On a non-blocking socket EINPROGRESS counts as success: the connection may still fail
        // later, which socket_connect_result tells once the socket is writable.
        if (connect(sock, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0 || errno == EINPROGRESS)
            return sock;
        set_errno_error();
        int saved = errno;
        close_unused(sock);
        errno = saved;
    }
    return INVALID_SOCKET;
}

// An end point made here, so that a port never goes through a name lookup.
static int connect_port(const char *host, int port, const char *protocol)
{
    sockaddr_in sin{};
    if (address_end_point(host, port, protocol, &sin) != 0)
        return INVALID_SOCKET;
    return connect_socket(host, nullptr, protocol, &sin, 1);
}

int connect_TCP(const char *host, int port)
{
    return connect_port(host, port, "tcp");
}

int connect_UDP(const char *host, int port)
{
    return connect_port(host, port, "udp");
}

// Reading SO_ERROR also clears it in the kernel, so a second call may return 0 after a failed
// connect: keep the first result.
int socket_connect_result(int sock)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

// Returns a socket only once its connection stands. Writability alone does not prove that, since a
// refused connection also wakes the poll, so the socket's own error decides; a poll that runs out
// becomes ETIMEDOUT.
int connect_TCP_confirmed(const char *host, int port, int wait_ms)
{
    int sock = connect_TCP(host, port);
    if (sock == INVALID_SOCKET)
        return INVALID_SOCKET;
    pollfd pfd{sock, POLLOUT, 0};
    int rc;
    do
        rc = poll(&pfd, 1, wait_ms);
    while (rc < 0 && errno == EINTR);
    int error = rc > 0 ? socket_connect_result(sock) : rc == 0 ? ETIMEDOUT : errno;
    if (error == 0)
        return sock;
    set_error(std::strerror(error));
    close_socket(sock);
    return INVALID_SOCKET;
}

int accept_socket(int master, std::uint32_t *peer)
{
    sockaddr_in sin{};
    socklen_t length = sizeof sin;
    int sock = accept4(master, peer ? reinterpret_cast<sockaddr *>(&sin) : nullptr, peer ? &length : nullptr,
                       SOCK_CLOEXEC | (ip_nonblock ? SOCK_NONBLOCK : 0));
    if (sock < 0) {
        set_errno_error();
        return INVALID_SOCKET;
    }
    // A peer whose family is not IPv4 is reported as address 0.
    if (peer)
        *peer = sin.sin_family == AF_INET ? sin.sin_addr.s_addr : 0;
    return remember(sock);
}

void ipv4_text(std::uint32_t address, char *out, std::size_t size)
{
    // Written by hand: the C library's inet_ntop goes through sprintf, and
    // every connection's address is made text.
    char text[INET_ADDRSTRLEN];
    char *p = text;
    const auto *octet = reinterpret_cast<const unsigned char *>(&address);
    for (int i = 0; i < 4; ++i) {
        unsigned value = octet[i];
        if (value >= 100)
            *p++ = static_cast<char>('0' + value / 100);
        // The tens digit is written for every value from 10 up, even when it is 0: 105 gives 105 /
        // 10 % 10 = 0, and leaving it out would print 15.
        if (value >= 10)
            *p++ = static_cast<char>('0' + value / 10 % 10);
        *p++ = static_cast<char>('0' + value % 10);
        *p++ = i < 3 ? '.' : '\0';
    }
    const auto length = static_cast<std::size_t>(p - text);
    if (size >= length)
        std::memcpy(out, text, length);
    else if (size > 0)
        out[0] = '\0';
}

long read_TCP(int sock, void *buffer, std::size_t size)
{
    long rc;
    do
        rc = recv(sock, buffer, size, 0);
    while (rc < 0 && errno == EINTR);
    return rc;
}

// MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising SIGPIPE.
// The result may be less than size, and the rest is the caller's to send.
long write_TCP(int sock, const void *buffer, std::size_t size)
{
    long rc;
    do
        rc = send(sock, buffer, size, MSG_NOSIGNAL);
    while (rc < 0 && errno == EINTR);
    return rc;
}

// Never waits, even on a blocking socket. A full send buffer gives 0, so a negative result means a
// real failure.
long write_TCP_now(int sock, const void *buffer, std::size_t size)
{
    long rc;
    do
        rc = send(sock, buffer, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (rc < 0 && errno == EINTR);
    if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    return rc;
}

long read_UDP(int sock, void *buffer, std::size_t size, sockaddr_in *from)
{
    socklen_t length = sizeof(sockaddr_in);
    long rc;
    do
        rc = recvfrom(sock, buffer, size, 0, reinterpret_cast<sockaddr *>(from), from ? &length : nullptr);
    while (rc < 0 && errno == EINTR);
    return rc;
}

long write_UDP(int sock, const void *buffer, std::size_t size, const sockaddr_in *to)
{
    long rc;
    do
        rc = sendto(sock, buffer, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(to),
                    to ? sizeof(sockaddr_in) : 0);
    while (rc < 0 && errno == EINTR);
    return rc;
}

int socket_is_alive(int sock)
{
    // One the layer opened and has not closed is open.
    if (sock_generation(sock) != 0)
        return 1;
    int type = 0;
    socklen_t length = sizeof type;
    return sock >= 0 && getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &length) == 0 ? 1 : 0;
}

// Keep-alive connections ask for it with every request; the layer's own
// sockets are set once.
int socket_set_write_timeout(int sock, int seconds)
{
    timeval value{};
    value.tv_sec = seconds > 0 ? seconds : 0;
    return setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) == 0 ? 0 : -1;
}

int socket_write_timeout(int sock)
{
    timeval value{};
    socklen_t size = sizeof value;
    if (getsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &value, &size) != 0)
        return 0;
    // A part of a second counts as a whole one, so 2.5 s reads as 3 and a short timeout is not
    // mistaken for 0, which means none. The result is capped at 65535.
    return static_cast<int>(std::min<long>(value.tv_sec + (value.tv_usec > 0), 65535));
}

int socket_reset_on_close(int sock)
{
    // Lingering switched on with a time of 0 makes the close drop unsent data and reset a TCP
    // connection.
    const linger value{1, 0};
    return setsockopt(sock, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0 ? 0 : -1;
}

int socket_nodelay(int sock)
{
    std::uint32_t generation = sock_generation(sock);
    auto index = static_cast<std::size_t>(sock);
    // A match means that this very socket already has the option, which saves the system call. If
    // descriptor 7 was noted under generation 12 and is reopened as 15, the entry no longer
    // matches and the option is set again. Descriptors without a generation are set on every call.
    if (generation && index < g_nodelay.size() && g_nodelay[index] == generation)
        return 0;
    int on = 1;
    if (setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        return -1;
    if (generation) {
        if (index >= g_nodelay.size())
            g_nodelay.resize(index + 1024, 0);
        g_nodelay[index] = generation;
    }
    return 0;
}

int socket_set_nonblock(int sock)
{
    int flags = fcntl(sock, F_GETFL, 0);
    return flags >= 0 && fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
}

int close_socket(int sock)
{
    if (sock < 0)
        return -1;
    // The hook runs before the close, while the number and its generation still belong to this
    // socket.
    if (g_close_hook)
        g_close_hook(sock);
    return close_unused(sock);
}

// Brings a descriptor opened elsewhere under the layer's generations. Adopting one again gives it
// a new generation, so whatever was noted under the old one stops matching.
int sock_adopt(int fd)
{
    return fd >= 0 ? remember(fd) : fd;
}

std::uint32_t sock_generation(int sock)
{
    if (sock < 0 || static_cast<std::size_t>(sock) >= g_generation.size())
        return 0;
    return g_generation[static_cast<std::size_t>(sock)];
}

// Only one hook is held; the previous one is returned so that the caller can put it back.
sock_close_hook sock_set_close_hook(sock_close_hook hook)
{
    sock_close_hook previous = g_close_hook;
    g_close_hook = hook;
    return previous;
}
