// A loopback TCP connection for the client's harnesses that hand bytes to a
// client object reading its own socket: the near end goes to the object,
// the harness writes the input into the far end.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fuzz
{

namespace detail
{

inline int g_listener = -1;
inline sockaddr_in g_address{};

inline bool listen_once()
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
inline bool connect_to(int fd)
{
    for (;;) {
        if (::connect(fd, reinterpret_cast<sockaddr *>(&g_address), sizeof g_address) == 0 ||
            errno == EISCONN)
            return true;
        if (errno != EINTR && errno != EALREADY && errno != EINPROGRESS)
            return false;
    }
}

} // namespace detail

// A new connection: returns the near end and sets *far; aborts when the
// loopback cannot be had.
inline int loopback_pair(int *far)
{
    static const bool listening = detail::listen_once();
    if (!listening)
        std::abort();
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
        !detail::connect_to(near)) {
        std::perror("loopback connection");
        std::abort();
    }
    while ((*far = ::accept(detail::g_listener, nullptr, nullptr)) < 0 && errno == EINTR) {
    }
    if (*far < 0)
        std::abort();
    return near;
}

inline void write_all(int fd, const std::uint8_t *data, std::size_t size)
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

} // namespace fuzz
