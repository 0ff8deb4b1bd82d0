#include "server/kernel/tcpserver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unordered_map>

#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/platform/jx_socket.h"

namespace
{

// The agent that waits and accepts for the services, one thread each, named
// after the service: the timer keeps one alarm per requester, a new one
// replacing the one before.
const char *const kAgentName = "tcpserver";
// A deep accept queue (Linux's default cap; the system may cap it lower):
// clients reconnect together after a restart, and a flood of short
// connections from many addresses must wait in it, not overflow it (the
// system then drops the SYNs, and a right log-in behind them waits for its
// SYN to be sent again: 1, 3, 7 s).  A wake takes up to a batch of them, so
// that the other agents run between two batches.
constexpr int kBacklog = 4096;
constexpr int kAcceptsPerWake = 128;
constexpr int kFirstBackoffMs = 50;
constexpr int kLastBackoffMs = 2000;

enum { ev_input, ev_alarm, ev_broken, ev_shutdown, event_count };
constexpr smt_method_entry kMethods[] = {
    {"SOCK_INPUT_OK", ev_input, 100}, {"TIME_ALARM", ev_alarm, 100},  {"SOCK_CLOSED", ev_broken, 100},
    {"SOCK_ERROR", ev_broken, 100},   {"SHUTDOWN", ev_shutdown, 255},
};

std::uint32_t g_bind_address = htonl(INADDR_ANY);
char g_bind_text[INET_ADDRSTRLEN] = "0.0.0.0";

tcp_server *&server_of(smt_thread *thread)
{
    return *static_cast<tcp_server **>(thread->context);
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

// The socket's slot, grown to hold it.
tcp_server_peer &slot_of(tcp_server *server, int sock)
{
    auto index = static_cast<std::size_t>(sock);
    if (index >= server->peers.size())
        server->peers.resize(index + 1024, tcp_server_peer{0, 0, 0});
    return server->peers[index];
}

// Takes the socket out of its address's list (it was closed).
void forget_peer(tcp_server *server, int sock)
{
    tcp_server_peer &slot = slot_of(server, sock);
    auto found = server->by_address.find(slot.address);
    if (found != server->by_address.end()) {
        std::vector<int> &list = found->second;
        list.erase(std::remove(list.begin(), list.end(), sock), list.end());
        if (list.empty())
            server->by_address.erase(found);
    }
    slot = tcp_server_peer{0, 0, 0};
    --server->held;
}

void record_peer(tcp_server *server, int sock, std::uint32_t address)
{
    // The number came again: the connection that had it is closed.
    if (slot_of(server, sock).generation != 0)
        forget_peer(server, sock);
    slot_of(server, sock) = tcp_server_peer{sock, sock_generation(sock), address};
    server->by_address[address].push_back(sock);
    ++server->held;
}

// Finds out the address's closed connections: its count.
int count_address(tcp_server *server, std::uint32_t address)
{
    auto found = server->by_address.find(address);
    if (found == server->by_address.end())
        return 0;
    std::vector<int> closed;
    for (int sock : found->second)
        if (sock_generation(sock) != server->peers[static_cast<std::size_t>(sock)].generation)
            closed.push_back(sock);
    const int count = static_cast<int>(found->second.size() - closed.size());
    for (int sock : closed)
        forget_peer(server, sock);
    return count;
}

// Finds out every closed connection: the count held.  Only when a service's
// own limit is near.
std::size_t count_all(tcp_server *server)
{
    std::vector<std::uint32_t> addresses;
    addresses.reserve(server->by_address.size());
    for (const auto &entry : server->by_address)
        addresses.push_back(entry.first);
    for (std::uint32_t address : addresses)
        count_address(server, address);
    return server->held;
}

// Asks the socket agent for the next connection; the generation tells a
// reply for a listener since closed.
void wait_for_connection(tcp_server *server, smt_thread *thread)
{
    smt_qid sockq = smt_agent_queue("smtsock");
    send_smtsock_input(&sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                       static_cast<std::uint32_t>(server->socket), server->generation);
}

void wait_backoff(tcp_server *server, smt_thread *thread)
{
    smt_qid timeq = smt_agent_queue("smttime");
    send_smttime_alarm(&timeq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                       static_cast<std::uint32_t>((server->backoff_ms + 9) / 10), sizeof server->generation,
                       &server->generation);
}

// The service's own text with the reason, when it has one.
void own_line(const char *format, const char *reason) __attribute__((format(printf, 1, 0)));
void own_line(const char *format, const char *reason)
{
    char text[256];
    std::snprintf(text, sizeof text, format, reason);
    operator_line("ERROR", "%s", text);
}

// An accept failure (accepting) or a broken socket: the service's own text,
// then the port is closed; the kit's text says both at once.
void close_broken(tcp_server *server, const char *reason, bool accepting)
{
    const char *own = accepting ? server->accept_text : server->broken_text;
    if (own) {
        own_line(own, reason);
        operator_line("INFO", "%s: port %d closed", server->name, server->port);
    } else
        operator_line("ERROR", "%s: listening socket broken (%s); port %d closed", server->name, reason,
                      server->port);
    tcp_server_stop(server);
}

// Takes one waiting connection and gives it to the service (or closes it
// when its address holds its share).  Returns the accept error, 0 when a
// connection was taken.
int take_one(tcp_server *server)
{
    std::uint32_t address = 0;
    int taken = accept_socket(server->socket, &address);
    if (taken == INVALID_SOCKET)
        return errno ? errno : EAGAIN;
    if (server->backoff_ms != 0) {
        server->backoff_ms = 0;
        operator_line("INFO", "%s: accepting connections again", server->name);
    }
    const int held = tcp_server_connections(server, address);
    const auto shared_most = static_cast<std::size_t>(std::max(server->shared_most, 0));
    if ((server->per_address > 0 && held >= server->per_address) ||
        (shared_most > 0 && held > 0 && server->held >= shared_most && count_all(server) >= shared_most)) {
        // A fresh socket's send buffer is empty: the line goes out without
        // waiting, or not at all.
        if (server->refusal)
            (void)send(taken, server->refusal, std::strlen(server->refusal), MSG_DONTWAIT | MSG_NOSIGNAL);
        close_socket(taken);
        std::time_t now = std::time(nullptr);
        if (now != server->last_report) {
            server->last_report = now;
            char text[INET_ADDRSTRLEN] = "?";
            in_addr a{address};
            inet_ntop(AF_INET, &a, text, sizeof text);
            operator_line("INFO", "%s: connection from %s refused: %d connections from that address",
                          server->name, text, held);
        }
    } else {
        record_peer(server, taken, address);
        server->accepted(taken);
    }
    return 0;
}

// Takes the waiting connections, a batch at most, then waits for the next
// ones (after the back-off when descriptors ran out).  One connection a
// wake drained the queue far more slowly than a flood of short connections
// fills it while a turn of the kernel serves thousands of others.
void take_connections(tcp_server *server, smt_thread *thread)
{
    const std::uint32_t generation = server->generation;
    for (int n = 0; n < kAcceptsPerWake; ++n) {
        errno = 0;
        const int error = take_one(server);
        // The handler may have stopped the listener.
        if (server->socket <= 0 || server->generation != generation)
            return;
        if (error == 0 || (passing(error) && error != EAGAIN && error != EWOULDBLOCK))
            continue; // the next one may be waiting
        if (out_of_descriptors(error)) {
            if (server->backoff_ms == 0) {
                operator_line("ERROR", "%s: could not accept connection: %s", server->name,
                              std::strerror(error));
                server->backoff_ms = kFirstBackoffMs;
            } else
                server->backoff_ms = std::min(server->backoff_ms * 2, kLastBackoffMs);
            wait_backoff(server, thread);
        } else if (passing(error))
            wait_for_connection(server, thread);
        else
            close_broken(server, std::strerror(error), true);
        return;
    }
    wait_for_connection(server, thread);
}

// The listener a reply is about, or none when it was stopped since (the
// reply then is an old one's).
tcp_server *listener_of(smt_thread *thread, int event, std::string *reason)
{
    tcp_server *server = server_of(thread);
    if (!server || server->socket <= 0 || sock_generation(server->socket) != server->generation ||
        !thread->event)
        return nullptr;
    const smt_event *e = thread->event;
    std::uint32_t socket = 0, tag = 0;
    if (event == ev_input) {
        sock_done_reply_msg msg{};
        if (view_sock_done_reply(e->body, e->body_size, &msg) != 0)
            return nullptr;
        socket = msg.socket;
        tag = msg.tag;
    } else if (event == ev_alarm) {
        time_reply_msg *msg = nullptr;
        if (decode_time_reply(e->body, e->body_size, &msg) != 0)
            return nullptr;
        socket = static_cast<std::uint32_t>(server->socket);
        if (msg->tag_size == sizeof tag)
            std::memcpy(&tag, msg->tag_data, sizeof tag);
        free_time_reply(&msg);
    } else if (std::strcmp(e->name, "SOCK_ERROR") == 0) {
        sock_error_msg *msg = nullptr;
        if (decode_sock_error(e->body, e->body_size, &msg) != 0)
            return nullptr;
        socket = msg->socket;
        tag = msg->tag;
        *reason = msg->message ? msg->message : "";
        free_sock_error(&msg);
    } else {
        sock_read_reply_msg *msg = nullptr;
        if (decode_sock_read_reply(e->body, e->body_size, &msg) != 0)
            return nullptr;
        socket = msg->socket;
        tag = msg->tag;
        *reason = "closed";
        free_sock_read_reply(&msg);
    }
    if (socket != static_cast<std::uint32_t>(server->socket) || tag != server->generation)
        return nullptr;
    return server;
}

void handle(smt_thread *thread, int event)
{
    if (event == ev_shutdown) {
        dialog_next_event = SMT_TERMINATE_EVENT;
        return;
    }
    std::string reason;
    tcp_server *server = listener_of(thread, event, &reason);
    if (!server)
        return;
    if (event == ev_input)
        take_connections(server, thread);
    else if (event == ev_alarm)
        wait_for_connection(server, thread);
    else
        close_broken(server, reason.c_str(), false);
}

// The service's thread of the kit; it lives as long as the kernel, and a
// restarted kernel gets it anew.
smt_thread *thread_of(const tcp_server *server)
{
    if (smt_thread *thread = smt_lookup_thread(kAgentName, server->name))
        return thread;
    if (smtsock_init() != 0 || smttime_init() != 0 || smtoper_init() != 0)
        return nullptr;
    if (!smt_lookup_agent(kAgentName) &&
        !smt_declare_handler(kAgentName, 100, sizeof(tcp_server *), event_count, kMethods, handle))
        return nullptr;
    return smt_create_thread(kAgentName, server->name);
}

// ------------------------------------------------------------ read-ahead

// The watches of requests waiting for their password checks, by socket.
// Their sockets' input requests answer at the thread of an agent of their
// own ("tcpahead"), never at the connection's queue: a late answer after
// the watch ended finds no watch and reads nothing.
const char *const kAheadAgent = "tcpahead";

struct ahead_watch {
    std::uint32_t generation = 0;
    std::size_t most = 0;
    std::string held;
    bool shut = false;  // more than `most` came: shut down both ways
    bool ended = false; // the client closed, or the socket failed
};
std::unordered_map<int, ahead_watch> g_ahead;

enum { ah_input, ah_ended, ah_shutdown, ahead_event_count };
constexpr smt_method_entry kAheadMethods[] = {
    {"SOCK_INPUT_OK", ah_input, 100}, {"SOCK_CLOSED", ah_ended, 100}, {"SOCK_ERROR", ah_ended, 100},
    {"SOCK_TIMEOUT", ah_ended, 100},  {"SHUTDOWN", ah_shutdown, 255},
};

void wait_ahead(int sock, const ahead_watch &watch)
{
    smt_qid sockq = smt_agent_queue("smtsock");
    smt_qid self = smt_agent_queue(kAheadAgent);
    send_smtsock_input(&sockq, &self, nullptr, nullptr, nullptr, 0, 0, static_cast<std::uint32_t>(sock),
                       watch.generation);
}

// Reads what the client sent ahead, at most one byte beyond the bound.
void take_ahead(int sock, ahead_watch &watch)
{
    char chunk[16384];
    const std::size_t room = std::min(sizeof chunk, watch.most + 1 - watch.held.size());
    const ssize_t n = recv(sock, chunk, room, MSG_DONTWAIT);
    if (n > 0) {
        watch.held.append(chunk, static_cast<std::size_t>(n));
        if (watch.held.size() > watch.most) {
            shutdown(sock, SHUT_RDWR);
            watch.shut = true;
            std::string().swap(watch.held);
            return;
        }
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        // The client closed its side (its check is dropped as any whose
        // client left), or the socket failed: nothing more to watch.
        watch.ended = true;
        return;
    }
    wait_ahead(sock, watch);
}

void handle_ahead(smt_thread *thread, int event)
{
    if (event == ah_shutdown) {
        dialog_next_event = SMT_TERMINATE_EVENT;
        return;
    }
    const smt_event *e = thread->event;
    if (!e)
        return;
    std::uint32_t socket = 0, tag = 0;
    if (event == ah_input) {
        sock_done_reply_msg msg{};
        if (view_sock_done_reply(e->body, e->body_size, &msg) != 0)
            return;
        socket = msg.socket;
        tag = msg.tag;
    } else if (std::strcmp(e->name, "SOCK_ERROR") == 0) {
        sock_error_msg *msg = nullptr;
        if (decode_sock_error(e->body, e->body_size, &msg) != 0)
            return;
        socket = msg->socket;
        tag = msg->tag;
        free_sock_error(&msg);
    } else {
        sock_read_reply_msg *msg = nullptr;
        if (decode_sock_read_reply(e->body, e->body_size, &msg) != 0)
            return;
        socket = msg->socket;
        tag = msg->tag;
        free_sock_read_reply(&msg);
    }
    const int sock = static_cast<int>(socket);
    auto found = g_ahead.find(sock);
    if (found == g_ahead.end() || found->second.generation != tag || sock_generation(sock) != tag ||
        found->second.shut || found->second.ended)
        return;
    if (event == ah_input)
        take_ahead(sock, found->second);
    else
        found->second.ended = true;
}

bool ahead_agent_ready()
{
    if (smt_lookup_thread(kAheadAgent, ""))
        return true;
    if (smtsock_init() != 0)
        return false;
    if (!smt_lookup_agent(kAheadAgent) &&
        !smt_declare_handler(kAheadAgent, 100, 0, ahead_event_count, kAheadMethods, handle_ahead))
        return false;
    return smt_create_thread(kAheadAgent, "") != nullptr;
}

} // namespace

void tcp_ahead_start(int sock, std::size_t most)
{
    if (sock <= 0 || !ahead_agent_ready())
        return;
    ahead_watch &watch = g_ahead[sock];
    watch = ahead_watch{};
    watch.generation = sock_generation(sock);
    watch.most = most;
    // What came already is told without reading it.
    if (tcp_pending_bytes(sock) > most) {
        shutdown(sock, SHUT_RDWR);
        watch.shut = true;
        return;
    }
    wait_ahead(sock, watch);
}

std::size_t tcp_pending_bytes(int sock)
{
    int pending = 0;
    return ioctl(sock, FIONREAD, &pending) == 0 && pending > 0 ? static_cast<std::size_t>(pending) : 0;
}

bool tcp_ahead_end(int sock, std::string *held)
{
    auto found = g_ahead.find(sock);
    if (found == g_ahead.end())
        return true;
    const ahead_watch watch = std::move(found->second);
    g_ahead.erase(found);
    // A watch of an earlier socket under the same number is only dropped.
    if (watch.generation != sock_generation(sock))
        return true;
    if (held && !watch.shut)
        held->append(watch.held);
    return !watch.shut;
}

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

bool tcp_server_start(tcp_server *server, int port)
{
    tcp_server_stop(server);
    smt_thread *thread = thread_of(server);
    const std::uint32_t address = server->local_only ? htonl(INADDR_LOOPBACK) : g_bind_address;
    const int sock = thread ? passive_TCP(port, kBacklog, address) : INVALID_SOCKET;
    if (sock == INVALID_SOCKET) {
        const int saved = thread ? errno : ENOMEM;
        operator_line("ERROR", "%s: could not open port %d: %s", server->name, port,
                      thread ? sock_error_text() : smt_error_text(smt_error));
        errno = saved;
        return false;
    }
    // Accepting until the queue is empty must never block the kernel.
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
    server_of(thread) = server;
    server->socket = sock;
    server->generation = sock_generation(sock);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    char text[INET_ADDRSTRLEN] = "?";
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&bound), &length) == 0)
        inet_ntop(AF_INET, &bound.sin_addr, text, sizeof text);
    server->port = ntohs(bound.sin_port);
    operator_line("INFO", "%s: listening on %s port %d", server->name, text, server->port);
    wait_for_connection(server, thread);
    return true;
}

void tcp_server_stop(tcp_server *server)
{
    // Closing tells the socket agent to drop the wait; an alarm still to
    // come finds another generation.
    if (server->socket > 0)
        close_socket(server->socket);
    server->socket = 0;
    server->generation = 0;
    server->backoff_ms = 0;
}

int tcp_server_connections(tcp_server *server, std::uint32_t address)
{
    return count_address(server, address);
}

std::uint32_t tcp_server_peer_address(const tcp_server *server, int sock)
{
    const auto index = static_cast<std::size_t>(sock);
    if (sock < 0 || index >= server->peers.size() || server->peers[index].generation != sock_generation(sock))
        return 0;
    return server->peers[index].address;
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
