// Tests the socket layer: service ports, TCP and UDP on the loopback.
#include "server/platform/jx_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

struct nonblock_guard {
    bool saved_nonblock = ip_nonblock;
    ~nonblock_guard() { ip_nonblock = saved_nonblock; }
};

// The port (host order) a socket is bound to.
int port_of(int sock)
{
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    getsockname(sock, reinterpret_cast<sockaddr *>(&sin), &len);
    return ntohs(sin.sin_port);
}

// A loopback TCP port the test holds, bound and never listening: a connect
// to it is refused, and no other program can take it meanwhile (a port
// found free and closed again could be).
struct refusing_port {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    refusing_port()
    {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
    }
    ~refusing_port() { close(sock); }
    int port() const { return port_of(sock); }
};

TEST(JxSocket, ServicePorts)
{
    servent *http = getservbyname("http", "tcp");
    struct {
        const char *service;
        const char *protocol;
        int port;
    } cases[] = {
        {"80", "tcp", 80},     // numbers are the port
        {"5081", "udp", 5081}, //
        {"0", "tcp", -1},      // no port to connect to
        {"65536", "tcp", -1},  // beyond 65535
        {"123456", "tcp", -1}, // too long to be a port
        {"", "tcp", -1},
        {"no-such-service-x", "tcp", -1},
        {"http", "tcp", http ? ntohs(static_cast<std::uint16_t>(http->s_port)) : -1}, // names as they are
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.service);
        EXPECT_EQ(sock_service_port(c.service, c.protocol), c.port);
    }
}

TEST(JxSocket, EndPoints)
{
    sockaddr_in sin{};
    ASSERT_EQ(address_end_point("", 1001, "tcp", &sin), 0);
    EXPECT_EQ(sin.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(ntohs(sin.sin_port), 1001);
    ASSERT_EQ(address_end_point("10.1.2.3", 10, "udp", &sin), 0);
    EXPECT_EQ(sin.sin_addr.s_addr, inet_addr("10.1.2.3"));
    ASSERT_EQ(address_end_point("localhost", 2, "tcp", &sin), 0);
    EXPECT_EQ(sin.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(address_end_point("no.such.host.invalid", 1, "tcp", &sin), -1);
    EXPECT_STRNE(sock_error_text(), "");
    EXPECT_EQ(address_end_point("", 65536, "tcp", &sin), -1);
}

// The text of the last failure, whichever way it was recorded.
TEST(JxSocket, ErrorTextOfTheLastFailure)
{
    nonblock_guard guard;
    ip_nonblock = true;
    int master = passive_TCP(0, 5, htonl(INADDR_LOOPBACK));
    ASSERT_NE(master, INVALID_SOCKET) << sock_error_text();
    EXPECT_EQ(accept_socket(master), INVALID_SOCKET);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_STREQ(sock_error_text(), std::strerror(EAGAIN));
    EXPECT_STREQ(sock_error_text(), std::strerror(EAGAIN)); // asked again: the same
    EXPECT_EQ(sock_service_port("", "tcp"), -1);
    EXPECT_STREQ(sock_error_text(), "No service given");
    EXPECT_EQ(accept_socket(master), INVALID_SOCKET);
    errno = 0; // the text is of the failure, not of what errno holds later
    EXPECT_STREQ(sock_error_text(), std::strerror(EAGAIN));
    close_socket(master);
}

TEST(JxSocket, TcpPassiveConnectTransferAndClose)
{
    nonblock_guard guard;
    ip_nonblock = true;
    // Port 0: the kernel picks a free one.
    int master = passive_TCP(0, 5, htonl(INADDR_LOOPBACK));
    ASSERT_NE(master, INVALID_SOCKET) << sock_error_text();
    const int port = port_of(master);
    EXPECT_EQ(accept_socket(master), INVALID_SOCKET);
    EXPECT_EQ(errno, EAGAIN);

    int client = connect_TCP("127.0.0.1", port);
    ASSERT_NE(client, INVALID_SOCKET) << sock_error_text();
    EXPECT_NE(fcntl(client, F_GETFL) & O_NONBLOCK, 0);
    int server = INVALID_SOCKET;
    for (int i = 0; i < 100 && server == INVALID_SOCKET; ++i) {
        server = accept_socket(master);
        if (server == INVALID_SOCKET)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(server, INVALID_SOCKET);
    EXPECT_EQ(socket_connect_result(client), 0);
    EXPECT_EQ(socket_nodelay(server), 0);

    char buf[16];
    EXPECT_EQ(read_TCP(server, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_EQ(write_TCP(client, "ping", 4), 4);
    long n = -1;
    for (int i = 0; i < 100 && n < 0; ++i) {
        n = read_TCP(server, buf, sizeof buf);
        if (n < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::string(buf, 4), "ping");

    static int hooked = -1;
    sock_set_close_hook([](int sock) { hooked = sock; });
    EXPECT_EQ(socket_is_alive(client), 1);
    close_socket(client);
    EXPECT_EQ(hooked, client);
    EXPECT_EQ(socket_is_alive(client), 0);
    sock_set_close_hook(nullptr);
    // The peer's close reads as 0 bytes; writing on then fails without a signal.
    for (int i = 0; i < 100 && (n = read_TCP(server, buf, sizeof buf)) < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(n, 0);
    close_socket(server);
    close_socket(master);
}

// Each socket the layer opens gets a generation of its own, also when it
// reuses a closed one's number; descriptors it did not open have none.
TEST(JxSocket, GenerationTellsReusedNumbersApart)
{
    nonblock_guard guard;
    int master = passive_TCP(0, 5, htonl(INADDR_LOOPBACK));
    ASSERT_NE(master, INVALID_SOCKET) << sock_error_text();
    const int port = port_of(master);
    int first = connect_TCP("127.0.0.1", port);
    ASSERT_NE(first, INVALID_SOCKET);
    std::uint32_t first_generation = sock_generation(first);
    EXPECT_NE(first_generation, 0u);
    EXPECT_NE(sock_generation(master), first_generation);
    int server = accept_socket(master);
    ASSERT_NE(server, INVALID_SOCKET);
    EXPECT_NE(sock_generation(server), 0u);

    auto nodelay = [](int sock) {
        int value = 0;
        socklen_t length = sizeof value;
        getsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &value, &length);
        return value != 0;
    };
    EXPECT_EQ(socket_nodelay(first), 0);
    EXPECT_TRUE(nodelay(first));

    close_socket(first);
    EXPECT_EQ(sock_generation(first), 0u);
    int again = connect_TCP("127.0.0.1", port);
    ASSERT_EQ(again, first); // the lowest free number comes back
    EXPECT_NE(sock_generation(again), 0u);
    EXPECT_NE(sock_generation(again), first_generation);
    // What was set on the old socket is not taken for the new one.
    EXPECT_FALSE(nodelay(again));
    EXPECT_EQ(socket_nodelay(again), 0);
    EXPECT_TRUE(nodelay(again));

    // A pipe the layer adopts is its own until closed through it; the
    // number taken again by a descriptor it did not open has none.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_EQ(sock_generation(ends[0]), 0u);
    EXPECT_EQ(sock_adopt(ends[0]), ends[0]);
    const std::uint32_t adopted = sock_generation(ends[0]);
    EXPECT_NE(adopted, 0u);
    EXPECT_NE(adopted, sock_generation(again));
    close_socket(ends[0]);
    EXPECT_EQ(sock_generation(ends[0]), 0u);
    int reused = dup(ends[1]);
    ASSERT_EQ(reused, ends[0]);
    EXPECT_EQ(sock_generation(reused), 0u);
    close(reused);
    close(ends[1]);

    int foreign = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(sock_generation(foreign), 0u);
    EXPECT_EQ(sock_generation(-1), 0u);
    EXPECT_EQ(sock_generation(1 << 20), 0u);
    close(foreign);
    close_socket(again);
    close_socket(server);
    close_socket(master);
}

// Dotted text as inet_pton reads it back, every octet width; a buffer too
// small gets "".
TEST(JxSocket, Ipv4Text)
{
    const struct {
        const char *text;
        std::size_t size;
        const char *want;
    } cases[] = {
        {"0.0.0.0", INET_ADDRSTRLEN, "0.0.0.0"},
        {"127.0.0.1", INET_ADDRSTRLEN, "127.0.0.1"},
        {"10.9.99.100", INET_ADDRSTRLEN, "10.9.99.100"},
        {"255.255.255.255", INET_ADDRSTRLEN, "255.255.255.255"},
        {"192.168.1.20", 13, "192.168.1.20"},
        {"192.168.1.20", 12, ""},
        {"1.2.3.4", 1, ""},
    };
    for (const auto &c : cases) {
        in_addr a{};
        ASSERT_EQ(inet_pton(AF_INET, c.text, &a), 1) << c.text;
        char out[INET_ADDRSTRLEN];
        std::memset(out, 'x', sizeof out);
        ipv4_text(a.s_addr, out, c.size);
        EXPECT_STREQ(out, c.want) << c.text << " in " << c.size;
    }
}

TEST(JxSocket, RefusedConnectIsInProgressThenFails)
{
    nonblock_guard guard;
    ip_nonblock = true;
    refusing_port refusing;
    int sock = connect_TCP("127.0.0.1", refusing.port());
    if (sock == INVALID_SOCKET) {
        EXPECT_EQ(errno, ECONNREFUSED);
        return;
    }
    int result = 0;
    for (int i = 0; i < 100 && (result = socket_connect_result(sock)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(result, ECONNREFUSED);
    close_socket(sock);
}

TEST(JxSocket, UdpRoundTrip)
{
    nonblock_guard guard;
    ip_nonblock = false;
    int server = passive_UDP(0);
    ASSERT_NE(server, INVALID_SOCKET) << sock_error_text();
    const int port = port_of(server);
    int client = connect_UDP("127.0.0.1", port);
    ASSERT_NE(client, INVALID_SOCKET);
    ASSERT_EQ(write_TCP(client, "dgram", 5), 5);
    char buf[16];
    sockaddr_in from{};
    ASSERT_EQ(read_UDP(server, buf, sizeof buf, &from), 5);
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    ASSERT_EQ(write_UDP(server, "back", 4, &from), 4);
    EXPECT_EQ(read_TCP(client, buf, sizeof buf), 4);
    close_socket(client);
    close_socket(server);
}

} // namespace
