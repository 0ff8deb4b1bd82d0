#include "server/kernel/tcpserver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/platform/jx_socket.h"

namespace
{

// The agent that ends a back-off: the timer's alarm comes to it, and it
// asks the socket agent to wait on the listening socket for the service.
// One thread per service, named after it: the timer keeps one alarm per
// requester, a new one replacing the one before.
const char *const kAgentName = "tcpserver";
// Clients reconnect together after a restart: a deep accept queue, the
// classic SOMAXCONN (the system may cap it lower).
constexpr int kBacklog = 128;
constexpr int kFirstBackoffMs = 50;
constexpr int kLastBackoffMs = 2000;

enum { ev_alarm, ev_shutdown, event_count };
constexpr smt_method_entry kMethods[] = {
    {"TIME_ALARM", ev_alarm, 100},
    {"SHUTDOWN", ev_shutdown, 255},
};

// What the back-off alarm carries: the listening socket (with its
// generation, should it have been closed meanwhile) and the service's queue.
struct backoff_tag {
    int socket;
    std::uint32_t generation;
    smt_qid reply_to;
};

std::uint32_t g_bind_address = htonl(INADDR_ANY);
char g_bind_text[INET_ADDRSTRLEN] = "0.0.0.0";

void handle(smt_thread *thread, int event)
{
    if (event == ev_shutdown) {
        dialog_next_event = SMT_TERMINATE_EVENT;
        return;
    }
    time_reply_msg *msg = nullptr;
    if (!thread->event || decode_time_reply(thread->event->body, thread->event->body_size, &msg) != 0)
        return;
    backoff_tag tag{};
    bool valid = msg->tag_size == sizeof tag;
    if (valid)
        std::memcpy(&tag, msg->tag_data, sizeof tag);
    free_time_reply(&msg);
    if (!valid || sock_generation(tag.socket) != tag.generation)
        return;
    smt_qid sockq = smt_agent_queue("smtsock");
    send_smtsock_input(&sockq, &tag.reply_to, nullptr, nullptr, nullptr, 0, 0,
                       static_cast<std::uint32_t>(tag.socket), 0);
}

// The service's relay thread; it lives as long as the kernel, and a
// restarted kernel gets it anew.
smt_thread *relay_of(const tcp_server *server)
{
    if (smt_thread *thread = smt_lookup_thread(kAgentName, server->name))
        return thread;
    if (smtsock_init() != 0 || smttime_init() != 0 || smtoper_init() != 0)
        return nullptr;
    if (!smt_lookup_agent(kAgentName) &&
        !smt_declare_handler(kAgentName, 100, 0, event_count, kMethods, handle))
        return nullptr;
    return smt_create_thread(kAgentName, server->name);
}

void operator_line(const char *event, const char *format, ...) __attribute__((format(printf, 2, 3)));
void operator_line(const char *event, const char *format, ...)
{
    smt_qid operq = smt_agent_queue("smtoper");
    if (!operq.ident)
        return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    smt_send_text(&operq, event, "%s", text);
}

bool out_of_descriptors(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Errors of the one connection taken, or of none: the listener goes on.
bool passing(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED ||
           error == EPROTO || error == EPERM || error == ENETDOWN || error == ENOPROTOOPT ||
           error == EHOSTDOWN || error == ENONET || error == EHOSTUNREACH || error == EOPNOTSUPP ||
           error == ENETUNREACH;
}

std::uint32_t peer_address(int sock)
{
    sockaddr_in sin{};
    socklen_t length = sizeof sin;
    if (getpeername(sock, reinterpret_cast<sockaddr *>(&sin), &length) != 0 || sin.sin_family != AF_INET)
        return 0;
    return sin.sin_addr.s_addr;
}

// Drops the connections the service has closed since.
void forget_closed(tcp_server *server)
{
    auto &peers = server->peers;
    peers.erase(
        std::remove_if(peers.begin(), peers.end(),
                       [](const tcp_server_peer &p) { return sock_generation(p.socket) != p.generation; }),
        peers.end());
}

} // namespace

bool tcp_set_bind_address(const char *text)
{
    g_bind_address = htonl(INADDR_ANY);
    std::strcpy(g_bind_text, "0.0.0.0");
    if (!text || !*text || std::strcmp(text, "*") == 0)
        return true;
    in_addr parsed{};
    if (inet_pton(AF_INET, text, &parsed) != 1)
        return false;
    g_bind_address = parsed.s_addr;
    inet_ntop(AF_INET, &parsed, g_bind_text, sizeof g_bind_text);
    return true;
}

std::uint32_t tcp_bind_address()
{
    return g_bind_address;
}

const char *tcp_bind_address_text()
{
    return g_bind_text;
}

bool tcp_server_open(tcp_server *server, const char *service)
{
    server->backoff_ms = 0;
    server->backoff_due = false;
    ip_passive = server->local_only ? htonl(INADDR_LOOPBACK) : g_bind_address;
    int sock = passive_TCP(service, kBacklog);
    if (sock == INVALID_SOCKET) {
        server->socket = 0;
        return false;
    }
    server->socket = sock;
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    char text[INET_ADDRSTRLEN] = "?";
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&bound), &length) == 0)
        inet_ntop(AF_INET, &bound.sin_addr, text, sizeof text);
    operator_line("INFO", "%s: listening on %s port %d", server->name, text, ntohs(bound.sin_port));
    return true;
}

void tcp_server_close(tcp_server *server)
{
    if (server->socket > 0)
        close_socket(server->socket);
    server->socket = 0;
}

void tcp_server_wait(tcp_server *server, smt_thread *thread)
{
    if (server->socket <= 0)
        return;
    smt_thread *relay = server->backoff_due ? relay_of(server) : nullptr;
    if (relay) {
        server->backoff_due = false;
        backoff_tag tag{server->socket, sock_generation(server->socket), thread->queue->qid};
        smt_qid timeq = smt_agent_queue("smttime");
        send_smttime_alarm(&timeq, &relay->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                           static_cast<std::uint32_t>((server->backoff_ms + 9) / 10), sizeof tag, &tag);
        return;
    }
    server->backoff_due = false;
    smt_qid sockq = smt_agent_queue("smtsock");
    send_smtsock_input(&sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                       static_cast<std::uint32_t>(server->socket), 0);
}

tcp_accept_result tcp_server_accept(tcp_server *server, int *sock)
{
    *sock = INVALID_SOCKET;
    int taken = accept_socket(server->socket);
    if (taken == INVALID_SOCKET) {
        const int error = errno;
        if (out_of_descriptors(error)) {
            if (server->backoff_ms == 0) {
                operator_line("ERROR", "%s: could not accept connection: %s", server->name,
                              std::strerror(error));
                server->backoff_ms = kFirstBackoffMs;
            } else
                server->backoff_ms = std::min(server->backoff_ms * 2, kLastBackoffMs);
            server->backoff_due = true;
            return TCP_BACKOFF;
        }
        if (passing(error))
            return TCP_NONE;
        operator_line("ERROR", "%s: could not accept connection: %s", server->name, std::strerror(error));
        errno = error;
        return TCP_FAILED;
    }
    if (server->backoff_ms != 0) {
        server->backoff_ms = 0;
        operator_line("INFO", "%s: accepting connections again", server->name);
    }
    const std::uint32_t address = peer_address(taken);
    if (server->per_address > 0 && tcp_server_connections(server, address) >= server->per_address) {
        close_socket(taken);
        std::time_t now = std::time(nullptr);
        if (now != server->last_report) {
            server->last_report = now;
            char text[INET_ADDRSTRLEN] = "?";
            in_addr a{address};
            inet_ntop(AF_INET, &a, text, sizeof text);
            operator_line("INFO", "%s: connection from %s refused: %d connections from that address",
                          server->name, text, server->per_address);
        }
        return TCP_REFUSED;
    }
    server->peers.push_back({taken, sock_generation(taken), address});
    *sock = taken;
    return TCP_ACCEPTED;
}

int tcp_server_connections(tcp_server *server, std::uint32_t address)
{
    forget_closed(server);
    return static_cast<int>(
        std::count_if(server->peers.begin(), server->peers.end(),
                      [address](const tcp_server_peer &p) { return p.address == address; }));
}

std::int64_t tcp_now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::uint16_t tcp_deadline_seconds(std::int64_t deadline_ms)
{
    if (deadline_ms <= 0)
        return 0;
    std::int64_t left = (deadline_ms - tcp_now_ms() + 999) / 1000;
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(left, 1, 65535));
}
