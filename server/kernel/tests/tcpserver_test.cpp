// Tests the TCP server kit's accepting: the per-address limit, the
// back-off when descriptors run out, and the one bind address.
#include "server/kernel/tcpserver.h"

#include "server/platform/jx_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

// A free loopback port, made the port base so that service "0" is it.
class TcpServer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        saved_portbase = ip_portbase;
        saved_nonblock = ip_nonblock;
        ip_nonblock = true;
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
        socklen_t len = sizeof sin;
        getsockname(probe, reinterpret_cast<sockaddr *>(&sin), &len);
        port = ntohs(sin.sin_port);
        close(probe);
        ip_portbase = port;
        server.name = "test";
        server.local_only = true;
    }
    void TearDown() override
    {
        for (int fd : clients)
            close(fd);
        tcp_server_close(&server);
        ip_portbase = saved_portbase;
        ip_nonblock = saved_nonblock;
        tcp_set_bind_address("*");
    }
    int connect_client()
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = htons(static_cast<std::uint16_t>(port));
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
        clients.push_back(s);
        return s;
    }
    // The next result, once the connection has reached the accept queue.
    tcp_accept_result accept_next(int *sock)
    {
        tcp_accept_result rc = TCP_NONE;
        for (int i = 0; i < 200 && rc == TCP_NONE; ++i) {
            rc = tcp_server_accept(&server, sock);
            if (rc == TCP_NONE)
                usleep(5000);
        }
        return rc;
    }

    int port = 0;
    int saved_portbase = 0;
    bool saved_nonblock = false;
    tcp_server server;
    std::vector<int> clients;
};

bool closed_by_peer(int s)
{
    timeval tv{2, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    return recv(s, &c, 1, 0) == 0;
}

TEST_F(TcpServer, OneAddressHoldsAtMostItsLimit)
{
    server.per_address = 2;
    ASSERT_TRUE(tcp_server_open(&server, "0"));
    int first = INVALID_SOCKET, second = INVALID_SOCKET, other = INVALID_SOCKET;
    connect_client();
    ASSERT_EQ(accept_next(&first), TCP_ACCEPTED);
    connect_client();
    ASSERT_EQ(accept_next(&second), TCP_ACCEPTED);
    EXPECT_EQ(tcp_server_connections(&server, htonl(INADDR_LOOPBACK)), 2);
    // The third is closed at once; the two held stay.
    int refused = connect_client();
    EXPECT_EQ(accept_next(&other), TCP_REFUSED);
    EXPECT_EQ(other, INVALID_SOCKET);
    EXPECT_TRUE(closed_by_peer(refused));
    // A connection the service closes makes room.
    close_socket(first);
    EXPECT_EQ(tcp_server_connections(&server, htonl(INADDR_LOOPBACK)), 1);
    connect_client();
    EXPECT_EQ(accept_next(&other), TCP_ACCEPTED);
    close_socket(second);
    close_socket(other);
}

// Out of descriptors the kit backs off (doubling, bounded) instead of
// failing, and the waiting connection is taken once descriptors are free.
TEST_F(TcpServer, RunningOutOfDescriptorsBacksOffAndAcceptsAgain)
{
    ASSERT_TRUE(tcp_server_open(&server, "0"));
    connect_client();
    usleep(20000);
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    int lowest = dup(0);
    close(lowest);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    int sock = INVALID_SOCKET;
    std::vector<int> backoffs;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(tcp_server_accept(&server, &sock), TCP_BACKOFF);
        backoffs.push_back(server.backoff_ms);
        EXPECT_TRUE(server.backoff_due);
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(backoffs, (std::vector<int>{50, 100, 200, 400, 800, 1600, 2000, 2000}));
    ASSERT_EQ(accept_next(&sock), TCP_ACCEPTED);
    EXPECT_EQ(server.backoff_ms, 0);
    close_socket(sock);
}

TEST_F(TcpServer, BindAddressText)
{
    const struct {
        const char *setting;
        bool valid;
        const char *bound;
    } cases[] = {
        {"*", true, "0.0.0.0"},           {"", true, "0.0.0.0"},        {nullptr, true, "0.0.0.0"},
        {"127.0.0.1", true, "127.0.0.1"}, {"0.0.0.0", true, "0.0.0.0"}, {"localhost", false, "0.0.0.0"},
        {"300.1.1.1", false, "0.0.0.0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(none)");
        EXPECT_EQ(tcp_set_bind_address(c.setting), c.valid);
        EXPECT_STREQ(tcp_bind_address_text(), c.bound);
    }
    // A service binds to the address set.
    tcp_set_bind_address("127.0.0.1");
    server.local_only = false;
    ASSERT_TRUE(tcp_server_open(&server, "0"));
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    getsockname(server.socket, reinterpret_cast<sockaddr *>(&sin), &len);
    EXPECT_EQ(sin.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

} // namespace
