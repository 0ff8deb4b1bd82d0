#include "server/kernel/tcpserver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unordered_map>

#include "server/base/login_throttle.h"
#include "server/kernel/periodic_agent.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/kernel/smttran.h"
#include "server/kernel/smtwork.h"
#include "server/platform/jx_console.h"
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
// Strangers' connections shed when the process ran out of descriptors.
constexpr int kShedWhenOut = 8;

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
        server->peers.resize(index + 1024, tcp_server_peer{});
    return server->peers[index];
}

// ------------------------------------------------------ descriptor budget

constexpr std::int64_t kHeldLongMs = 10000;

// The numbers at the top that are the process's own: a sixty-fourth of the
// limit, at most this many; none under a tiny limit (a test's), where the
// listeners' back-off must still be reached by connections alone.
constexpr int kOwnMost = 16;
constexpr int kOwnFrom = 128;

struct budget {
    int limit = 0; // 0: the process's soft limit, read at the first look
    int reserve = 0;
    int own = 0; // the last numbers, beyond every connection's reach
    int given_limit = 0, given_reserve = 0, given_own = -1;
    // A connection refused for the reserve sheds one held at least this
    // long (a slow reader, an idle one), so that whoever comes next (an
    // administrator at an address of his not known yet) finds a descriptor;
    // connections served briskly are not shed for each other.
    std::int64_t held_long_ms = kHeldLongMs;
};
budget g_budget;

// Every service's connections held (closed ones not found out yet among
// them): what the kit keeps for connections is bounded by it.
std::size_t g_held_all = 0;

// A connection the budget may shed, as found: its service, its socket and
// the connection's generation, and since when it stands where it was found.
struct shed_entry {
    tcp_server *server;
    int socket;
    std::uint32_t generation;
    std::int64_t taken_ms; // monotonic
};

// The connections of every service that may be shed, in three lists, each
// in the order its connections came into it: the oldest (the longest held)
// are shed first.  Strangers' and other accounts' without a log-in apart,
// and accounts' with a log-in, in the order they logged in, shed only for
// the administrator's own proof (his log-in, his device).  A connection
// stands in one list at most, by a link kept at its socket's number: a
// change of its standing (a log-in, a log-out, its address no longer the
// administrator's) moves it, so that a log-in and a log-out cost a few
// steps however often they come, and the lists never hold more than the
// connections held.  A closed one leaves its list when it is found out
// (its address counted, its number taken again) or comes first.
enum class shed_list : std::uint8_t { none, strangers, accounts, logged_in, count };
struct shed_link {
    tcp_server *server = nullptr;
    std::uint32_t generation = 0;
    std::int64_t since_ms = 0;
    shed_list list = shed_list::none;
    int prev = -1, next = -1; // neighbours in the list, by socket number
};
std::vector<shed_link> g_shed_links; // by socket number
struct shed_queue {
    int first = -1, last = -1;
    std::size_t size = 0;
};
shed_queue g_shed_queues[static_cast<std::size_t>(shed_list::count)];

shed_queue &queue_of(shed_list list)
{
    return g_shed_queues[static_cast<std::size_t>(list)];
}

// Takes the socket's number out of its list (nothing when in none).
void shed_unlink(int sock)
{
    const auto index = static_cast<std::size_t>(sock);
    if (sock < 0 || index >= g_shed_links.size() || g_shed_links[index].list == shed_list::none)
        return;
    shed_link &link = g_shed_links[index];
    shed_queue &queue = queue_of(link.list);
    (link.prev >= 0 ? g_shed_links[static_cast<std::size_t>(link.prev)].next : queue.first) = link.next;
    (link.next >= 0 ? g_shed_links[static_cast<std::size_t>(link.next)].prev : queue.last) = link.prev;
    --queue.size;
    link = shed_link{};
}

// Puts the connection last in the list (none: in no list), out of the one
// it stood in; where it stands already, it keeps its place.
void shed_place(tcp_server *server, int sock, std::uint32_t generation, shed_list list, std::int64_t since_ms)
{
    if (sock < 0)
        return;
    const auto index = static_cast<std::size_t>(sock);
    if (index >= g_shed_links.size())
        g_shed_links.resize(index + 1024);
    shed_link &link = g_shed_links[index];
    if (link.list == list && link.server == server && link.generation == generation)
        return;
    shed_unlink(sock);
    if (list == shed_list::none)
        return;
    shed_queue &queue = queue_of(list);
    link = shed_link{server, generation, since_ms, list, queue.last, -1};
    (queue.last >= 0 ? g_shed_links[static_cast<std::size_t>(queue.last)].next : queue.first) = sock;
    queue.last = sock;
    ++queue.size;
}

// Takes the connection out of its list, when the socket's link is still
// that connection's.
void shed_forget(const tcp_server *server, int sock, std::uint32_t generation)
{
    const auto index = static_cast<std::size_t>(sock);
    if (sock >= 0 && index < g_shed_links.size() && g_shed_links[index].server == server &&
        g_shed_links[index].generation == generation)
        shed_unlink(sock);
}

// The log-ins of the connections, by socket: whose, and whether he is an
// administrator.  A mark counts while its connection's generation does.
struct login_mark {
    std::uint32_t generation = 0;
    bool administrator = false;
    std::string user;
};
std::unordered_map<int, login_mark> g_logins;
// The sockets logged in as each user, closed ones and others' dropped when
// the user is looked at.
std::unordered_map<std::string, std::vector<int>> g_user_sockets;

// The connection's log-in, none without one.
const login_mark *login_of(int sock, std::uint32_t generation)
{
    auto found = g_logins.find(sock);
    return found != g_logins.end() && found->second.generation == generation &&
                   sock_generation(sock) == generation
               ? &found->second
               : nullptr;
}

// Forgets the connection's log-in (the socket's mark, while it is that
// connection's, and its place among its user's sockets): it logged out, or
// it was found closed.
void drop_login(int sock, std::uint32_t generation)
{
    auto found = g_logins.find(sock);
    if (found == g_logins.end() || found->second.generation != generation)
        return;
    if (auto user = g_user_sockets.find(found->second.user); user != g_user_sockets.end()) {
        std::erase(user->second, sock);
        if (user->second.empty())
            g_user_sockets.erase(user);
    }
    g_logins.erase(found);
}

// The service of each socket the kit gave (by number), for a file opened
// for it; the slot's generation tells a socket closed since.
std::vector<tcp_server *> g_server_of;

// Refusals and sheddings for the reserve, told once an episode.
tcp_episode g_reserve_episode{"jxsock: connections refused or shed for descriptors"};

void budget_read()
{
    if (g_budget.limit > 0)
        return;
    int limit = g_budget.given_limit;
    if (limit <= 0) {
        rlimit r{};
        limit = getrlimit(RLIMIT_NOFILE, &r) != 0                         ? 1024
                : r.rlim_cur == RLIM_INFINITY || r.rlim_cur > INT_MAX / 2 ? INT_MAX / 2
                                                                          : static_cast<int>(r.rlim_cur);
    }
    g_budget.limit = limit;
    // Of a low limit (a start under a tight one) the reserve takes half at
    // most: one beyond the limit would refuse every stranger.
    g_budget.reserve = g_budget.given_reserve > 0 ? std::min(g_budget.given_reserve, limit)
                                                  : std::min(std::clamp(limit / 8, 16, 4096), limit / 2);
    const int own = limit < kOwnFrom ? 0 : std::min(limit / 64, kOwnMost);
    g_budget.own = std::min(g_budget.given_own >= 0 ? g_budget.given_own : own, limit - g_budget.reserve);
}

// Where a number just taken lies: the system hands out the lowest free
// one, so every number below it is taken.  From the top: the process's
// own, the administrator's half of the reserve, its shared half.
enum class reserve_part { outside, shared, administrators, own };
reserve_part part_of(int fd)
{
    budget_read();
    const int top = g_budget.limit - g_budget.own;
    if (fd >= top)
        return reserve_part::own;
    if (fd < top - g_budget.reserve)
        return reserve_part::outside;
    return fd < top - g_budget.reserve / 2 ? reserve_part::shared : reserve_part::administrators;
}

// Whether a connection of that standing may take a number there.
bool may_take(reserve_part part, tcp_standing standing)
{
    return part == reserve_part::outside ||
           (part != reserve_part::own && standing == tcp_standing::administrator) ||
           (part == reserve_part::shared && standing == tcp_standing::account);
}

tcp_standing standing_of(std::uint32_t address)
{
    switch (login_throttle_known_address(address)) {
    case login_known::privileged:
        return tcp_standing::administrator;
    case login_known::account:
        return tcp_standing::account;
    case login_known::nobody:
        break;
    }
    return tcp_standing::stranger;
}

// Sheds the oldest connection of the list still open, when it came into
// the list at least held_ms ago and its address stands no higher now than
// the list says: shut down both ways, its owner sees its end and closes it
// with what it holds.  The ones looked at leave the list: closed ones, and
// one whose address came to stand higher.  False when there is none; *shed
// (given) gets the one shed.
bool shed_from(shed_list list, tcp_standing most, std::int64_t held_ms, shed_entry *shed = nullptr)
{
    const bool logged_in = list == shed_list::logged_in;
    for (shed_queue &queue = queue_of(list); queue.first >= 0;) {
        const shed_link &link = g_shed_links[static_cast<std::size_t>(queue.first)];
        const shed_entry entry{link.server, queue.first, link.generation, link.since_ms};
        if (held_ms > 0 && tcp_now_ms() - entry.taken_ms < held_ms &&
            sock_generation(entry.socket) == entry.generation)
            return false; // the oldest open one is younger: so is every other
        shed_unlink(entry.socket);
        const auto index = static_cast<std::size_t>(entry.socket);
        if (sock_generation(entry.socket) != entry.generation || index >= entry.server->peers.size())
            continue;
        tcp_server_peer &peer = entry.server->peers[index];
        if (peer.generation != entry.generation || peer.shed)
            continue;
        const login_mark *mark = login_of(entry.socket, entry.generation);
        if (logged_in ? !mark || mark->administrator : mark || standing_of(peer.address) > most)
            continue;
        shutdown(entry.socket, SHUT_RDWR);
        peer.shed = true;
        if (shed)
            *shed = entry;
        return true;
    }
    return false;
}

bool shed_stranger(std::int64_t held_ms = 0)
{
    return shed_from(shed_list::strangers, tcp_standing::stranger, held_ms);
}

bool shed_account(std::int64_t held_ms = 0, shed_entry *shed = nullptr)
{
    return shed_from(shed_list::accounts, tcp_standing::account, held_ms, shed);
}

// Sheds the address's own connection to the service held longest that has
// no log-in, when it was taken at least held_ms ago and the address stands
// no higher than an account's: one account's refusal costs nobody else's
// connection, and an address (a NAT, a shared host) is no proof of whose a
// logged-in one is.  Looks at the address's connections only.
bool shed_own(tcp_server *server, std::uint32_t address, std::int64_t held_ms, shed_entry *shed)
{
    auto found = server->by_address.find(address);
    if (found == server->by_address.end() || standing_of(address) > tcp_standing::account)
        return false;
    const std::int64_t now = tcp_now_ms();
    int oldest = -1;
    for (int sock : found->second) {
        const tcp_server_peer &peer = server->peers[static_cast<std::size_t>(sock)];
        if (peer.generation == sock_generation(sock) && !peer.device && !peer.shed &&
            now - peer.taken_ms >= held_ms && !login_of(sock, peer.generation) &&
            (oldest < 0 || peer.taken_ms < server->peers[static_cast<std::size_t>(oldest)].taken_ms))
            oldest = sock;
    }
    if (oldest < 0)
        return false;
    tcp_server_peer &peer = server->peers[static_cast<std::size_t>(oldest)];
    shutdown(oldest, SHUT_RDWR);
    peer.shed = true;
    shed_forget(server, oldest, peer.generation);
    *shed = shed_entry{server, oldest, peer.generation, peer.taken_ms};
    return true;
}

// The connection without a log-in stands as its address does (the
// administrator's in no list).
void note_sheddable(tcp_server *server, int sock, tcp_standing standing, std::int64_t taken_ms)
{
    const shed_list list = standing == tcp_standing::administrator ? shed_list::none
                           : standing == tcp_standing::stranger    ? shed_list::strangers
                                                                   : shed_list::accounts;
    shed_place(server, sock, sock_generation(sock), list, taken_ms);
}

// What was refused or shed for the reserve.
enum class reserve_event { refused, shed };

// One refused or shed for the reserve (whose: standing): the first of an
// episode tells whose and why.
void count_reserve(const tcp_server *server, reserve_event event, tcp_standing standing)
{
    char line[320];
    if (event == reserve_event::shed)
        std::snprintf(
            line, sizeof line,
            "%s: %s connections shed for descriptors: the oldest, to make room in the %d of %d open "
            "files kept for the administrator (half of them from other accounts too)",
            server->name, standing == tcp_standing::stranger ? "strangers'" : "other accounts'",
            g_budget.reserve, g_budget.limit);
    else if (standing == tcp_standing::stranger)
        std::snprintf(line, sizeof line,
                      "%s: strangers refused for descriptors: %d of %d open files kept for the administrator "
                      "(half of them from other accounts too); the oldest strangers' connections are shed",
                      server->name, g_budget.reserve, g_budget.limit);
    else if (standing == tcp_standing::account)
        std::snprintf(line, sizeof line,
                      "%s: accounts refused for descriptors: the upper %d of %d open files kept for the "
                      "administrator; the oldest strangers' connections and the account's own are shed",
                      server->name, g_budget.reserve / 2, g_budget.limit);
    else
        std::snprintf(line, sizeof line,
                      "%s: the administrator refused for descriptors: the last %d of %d open files are the "
                      "process's own; the oldest strangers' and other accounts' connections are shed",
                      server->name, g_budget.own, g_budget.limit);
    tcp_episode_count(&g_reserve_episode, line);
}

// An account's connection shed: counted in the reserve's episode, and told
// in an episode of its own that names the first (a logged-in one, shed for
// the administrator's own log-in only, in one more), since the reserve's
// may have begun with strangers.
tcp_episode g_account_shed_episode{"jxsock: accounts' connections without a log-in shed for descriptors"};
tcp_episode g_logged_in_shed_episode{"jxsock: accounts' logged-in connections shed for the administrator's"};

void count_account_shed(const tcp_server *server, const shed_entry &shed)
{
    count_reserve(server, reserve_event::shed, tcp_standing::account);
    char address[INET_ADDRSTRLEN] = "?";
    const auto index = static_cast<std::size_t>(shed.socket);
    if (index < shed.server->peers.size())
        ipv4_text(shed.server->peers[index].address, address, sizeof address);
    char line[320];
    if (const login_mark *mark = login_of(shed.socket, shed.generation)) {
        std::snprintf(line, sizeof line,
                      "%s: an account's connection shed for descriptors: %.64s's, logged in, to %s from %s, "
                      "for the administrator's own log-in",
                      server->name, mark->user.c_str(), shed.server->name, address);
        tcp_episode_count(&g_logged_in_shed_episode, line);
        return;
    }
    std::snprintf(line, sizeof line,
                  "%s: an account's connection shed for descriptors: one without a log-in, to %s from %s",
                  server->name, shed.server->name, address);
    tcp_episode_count(&g_account_shed_episode, line);
}

// What a connection (or a file of it) refused for the reserve gives back
// for whoever comes next: a stranger's connection held long; for an
// account refused, then its own address's (never another account's); for
// the administrator refused (in the process's own numbers), then another
// account's.  Only connections without a log-in, unless the refused one
// proved that it is the administrator's (his log-in or his device: proven):
// then an account's logged-in connection as well.
void shed_for_refused(tcp_server *server, tcp_standing standing, std::uint32_t address, bool proven)
{
    const std::int64_t held_long = g_budget.held_long_ms;
    shed_entry shed{};
    if (shed_stranger(held_long))
        count_reserve(server, reserve_event::shed, tcp_standing::stranger);
    else if ((standing == tcp_standing::account && shed_own(server, address, held_long, &shed)) ||
             (standing == tcp_standing::administrator &&
              (shed_account(held_long, &shed) ||
               (proven && shed_from(shed_list::logged_in, tcp_standing::account, held_long, &shed)))))
        count_account_shed(server, shed);
}

// What a connection taken into the reserve gives back, so that the next
// finds a number: a stranger's; in the administrator's half with no
// stranger left, the account's connection held longest (one with a log-in
// only for his proven own).
void shed_for_taken(const tcp_server *server, reserve_part part, tcp_standing standing, bool proven)
{
    shed_entry shed{};
    if (shed_stranger())
        count_reserve(server, reserve_event::shed, tcp_standing::stranger);
    else if (part == reserve_part::administrators && standing == tcp_standing::administrator &&
             (shed_account(0, &shed) ||
              (proven && shed_from(shed_list::logged_in, tcp_standing::account, 0, &shed))))
        count_account_shed(server, shed);
}

// Connections each device vouches for now (dropped when they close): one
// device's few at most.
struct vouched_socket {
    int socket;
    std::uint32_t generation;
};
std::unordered_map<std::uint64_t, std::vector<vouched_socket>> g_vouched;

// Whether the device may vouch for one more connection: counts its open
// ones, forgetting the closed.
bool device_has_room(std::uint64_t device)
{
    auto found = g_vouched.find(device);
    if (found == g_vouched.end())
        return true;
    std::erase_if(found->second,
                  [](const vouched_socket &v) { return sock_generation(v.socket) != v.generation; });
    if (found->second.empty()) {
        g_vouched.erase(found);
        return true;
    }
    return found->second.size() < static_cast<std::size_t>(kVouchedPerDevice);
}

// Takes the socket out of its address's list (it was closed).
void forget_peer(tcp_server *server, int sock)
{
    tcp_server_peer &slot = slot_of(server, sock);
    shed_forget(server, sock, slot.generation);
    drop_login(sock, slot.generation);
    auto found = server->by_address.find(slot.address);
    if (found != server->by_address.end()) {
        std::vector<int> &list = found->second;
        list.erase(std::remove(list.begin(), list.end(), sock), list.end());
        if (list.empty())
            server->by_address.erase(found);
    }
    slot = tcp_server_peer{};
    --server->held;
    --g_held_all;
}

void record_peer(tcp_server *server, int sock, std::uint32_t address, tcp_standing standing,
                 std::uint64_t device)
{
    // The number came again: the connection that had it is closed.
    if (slot_of(server, sock).generation != 0)
        forget_peer(server, sock);
    // One clock read a connection: its slot and its place in the lists of
    // sheddable ones share it.
    const std::int64_t taken_ms = tcp_now_ms();
    const std::uint32_t generation = sock_generation(sock);
    slot_of(server, sock) =
        tcp_server_peer{sock, generation, address, standing, 0, 0, taken_ms, device, false};
    if (device)
        g_vouched[device].push_back(vouched_socket{sock, generation});
    server->by_address[address].push_back(sock);
    ++server->held;
    ++g_held_all;
    const auto index = static_cast<std::size_t>(sock);
    if (index >= g_server_of.size())
        g_server_of.resize(index + 1024, nullptr);
    g_server_of[index] = server;
    note_sheddable(server, sock, standing, taken_ms);
}

struct address_count {
    int connections = 0;
    int descriptors = 0; // their sockets and the files sent for them
};

// Finds out the address's closed connections: its count.
address_count count_address(tcp_server *server, std::uint32_t address)
{
    address_count count;
    auto found = server->by_address.find(address);
    if (found == server->by_address.end())
        return count;
    std::vector<int> closed;
    for (int sock : found->second)
        if (sock_generation(sock) != server->peers[static_cast<std::size_t>(sock)].generation)
            closed.push_back(sock);
        else {
            ++count.connections;
            count.descriptors += 1 + smttran_files_held(static_cast<std::uint32_t>(sock));
        }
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

// Writes the answer (none: no word) to a connection just taken, and closes
// it.
void refuse(int taken, std::string_view answer)
{
    // What the client sent is dropped first, so that the close is no
    // reset, which could lose the answer on its way.  A fresh socket's
    // send buffer is empty: the answer goes out without waiting, or not at
    // all.
    if (!answer.empty()) {
        (void)recv(taken, nullptr, 65536, MSG_TRUNC | MSG_DONTWAIT);
        (void)send(taken, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    close_socket(taken);
}

// One connection (or a file of one) refused for its address's count, or,
// when `shared` (the service's own limit, of which the rest is kept for
// addresses that hold none), for the service's count: the first of an
// episode tells whose and which.
void count_address_refusal(tcp_server *server, std::uint32_t address, const address_count &held,
                           bool shared = false)
{
    if (server->refused_episode.open) {
        tcp_episode_count(&server->refused_episode, nullptr);
        return;
    }
    char text[INET_ADDRSTRLEN] = "?";
    in_addr a{address};
    inet_ntop(AF_INET, &a, text, sizeof text);
    char line[256];
    if (shared)
        std::snprintf(line, sizeof line,
                      "%s: connection from %s refused: the service holds %zu connections, the most it gives "
                      "addresses that hold one already (its %d)",
                      server->name, text, server->held, held.connections);
    else
        std::snprintf(
            line, sizeof line,
            "%s: connection from %s refused for descriptors: its %d connections hold %d, the bound of an "
            "address",
            server->name, text, held.connections, held.descriptors);
    server->refused_what =
        std::string(server->name) + (shared ? ": connections refused for the service's limit"
                                            : ": connections refused for their address's descriptors");
    server->refused_episode.what = server->refused_what.c_str();
    tcp_episode_count(&server->refused_episode, line);
}

// Takes one waiting connection and gives it to the service (or closes it
// when its address holds its share, or when it is a stranger's in the
// reserve).  Returns the accept error, 0 when a connection was taken.
int take_one(tcp_server *server)
{
    std::uint32_t address = 0;
    int taken = accept_socket(server->socket, &address);
    if (taken == INVALID_SOCKET)
        return errno ? errno : EAGAIN;
    // Accepting again after a back-off: the episode's end line tells it.
    server->backoff_ms = 0;
    tcp_standing standing = standing_of(address);
    const reserve_part part = part_of(taken);
    // His device vouches for a browser's few connections; beyond them a
    // connection has its address's standing.
    std::uint64_t device = 0;
    if (!may_take(part, standing) && part != reserve_part::own && server->vouch) {
        device = server->vouch(taken);
        if (device && device_has_room(device))
            standing = tcp_standing::administrator;
        else
            device = 0;
    }
    if (!may_take(part, standing)) {
        // Refused (its own number is free again); a connection held long
        // gives one back for whoever comes next.
        if (server->refused && !server->busy.empty())
            server->refused(taken, address, server->busy);
        refuse(taken, server->busy);
        count_reserve(server, reserve_event::refused, standing);
        shed_for_refused(server, standing, address, device != 0);
        return 0;
    }
    const address_count held = count_address(server, address);
    const auto shared_most = static_cast<std::size_t>(std::max(server->shared_most, 0));
    const bool bound = server->per_address > 0 && held.descriptors >= server->per_address;
    if (bound || (shared_most > 0 && held.connections > 0 && server->held >= shared_most &&
                  count_all(server) >= shared_most)) {
        const std::string_view answer =
            server->refusal ? std::string_view(server->refusal) : std::string_view();
        if (server->refused && !answer.empty())
            server->refused(taken, address, answer);
        refuse(taken, answer);
        count_address_refusal(server, address, held, !bound);
    } else {
        if (part != reserve_part::outside)
            shed_for_taken(server, part, standing, device != 0);
        record_peer(server, taken, address, standing, device);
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
            // Strangers took every descriptor (their files too): a few of
            // theirs make room for whoever waits.
            // Never another account's: whoever waits may be one.
            for (int shed = 0; shed < kShedWhenOut && shed_stranger(); ++shed)
                count_reserve(server, reserve_event::shed, tcp_standing::stranger);
            // Told once an episode, however many back-offs it takes: its
            // end line says when the shortage was over.
            char line[256];
            std::snprintf(line, sizeof line,
                          "%s: could not accept connection: %s; accepting again as descriptors free up",
                          server->name, std::strerror(error));
            server->short_what = std::string(server->name) + ": accepts put off for want of descriptors";
            server->short_episode.what = server->short_what.c_str();
            tcp_episode_count(&server->short_episode, line);
            server->backoff_ms =
                server->backoff_ms == 0 ? kFirstBackoffMs : std::min(server->backoff_ms * 2, kLastBackoffMs);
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
    bool ended = false; // the client stopped sending, or the socket failed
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
            smtwork_connection_ended(sock);
            watch.shut = true;
            std::string().swap(watch.held);
            return;
        }
    } else if (n == 0) {
        // The client closed its side: it may still wait for its answer (a
        // half-close after the request), which its check goes on to give.
        // Nothing more to watch.
        watch.ended = true;
        return;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // Reset, or the socket failed: nobody waits for the answer, and its
        // check is dropped unrun.
        smtwork_connection_ended(sock);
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
    if (event == ah_input) {
        take_ahead(sock, found->second);
        return;
    }
    found->second.ended = true;
    if (event == ah_ended && std::strcmp(e->name, "SOCK_ERROR") == 0)
        smtwork_connection_ended(sock); // failed: as a reset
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
        smtwork_connection_ended(sock);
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
    // The limit as the start set it, not as it may be later while a
    // shortage lowers what is free.
    budget_read();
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
    return count_address(server, address).connections;
}

int tcp_server_descriptors(tcp_server *server, std::uint32_t address)
{
    return count_address(server, address).descriptors;
}

namespace
{

// The connection a socket the kit gave is, or the one a socket attached to
// it belongs to: its service and slot, none for another socket.
struct owner_of_socket {
    tcp_server *server = nullptr;
    tcp_server_peer *peer = nullptr;
    bool attached = false; // found through a socket attached to it
};
struct attachment {
    int owner;
    std::uint32_t owner_generation;
    std::uint32_t generation;
};
std::unordered_map<int, attachment> g_attached; // by the attached socket

owner_of_socket owner_of(int sock)
{
    bool attached = false;
    if (auto found = g_attached.find(sock); found != g_attached.end()) {
        if (found->second.generation == sock_generation(sock) &&
            found->second.owner_generation == sock_generation(found->second.owner)) {
            sock = found->second.owner;
            attached = true;
        } else
            g_attached.erase(found); // one of them closed since
    }
    const auto index = static_cast<std::size_t>(sock);
    if (sock < 0 || index >= g_server_of.size() || !g_server_of[index])
        return {};
    tcp_server *server = g_server_of[index];
    tcp_server_peer &peer = slot_of(server, sock);
    if (peer.generation == 0 || peer.generation != sock_generation(sock))
        return {};
    return {server, &peer, attached};
}

// Whether the connection may take the descriptor fd beyond what it holds:
// the reserve where its address may not go, or its address's bound, refuse
// it.  An attached socket and its files count against the reserve only: a
// service that attaches (FTP) bounds its sessions per address, each with
// one data connection and one file at most.
bool admit(const owner_of_socket &owner, int fd, bool bounded)
{
    // As it stands now: a log-in on the connection decides whose it is
    // (an account's behind the administrator's NAT is an account's); without
    // one, its address as known now.  A connection his device vouched for
    // stays his.
    const login_mark *mark = login_of(owner.peer->socket, owner.peer->generation);
    const bool proven = owner.peer->device || (mark && mark->administrator);
    const tcp_standing standing = proven ? tcp_standing::administrator
                                  : mark ? tcp_standing::account
                                         : standing_of(owner.peer->address);
    if (!may_take(part_of(fd), standing)) {
        count_reserve(owner.server, reserve_event::refused, standing);
        shed_for_refused(owner.server, standing, owner.peer->address, proven);
        return false;
    }
    // Without a bound (the operator's choice) an address's connections are
    // not counted: a file costs no look at all of them.
    if (!bounded || owner.server->per_address <= 0)
        return true;
    const address_count held = count_address(owner.server, owner.peer->address);
    if (held.descriptors >= owner.server->per_address) {
        count_address_refusal(owner.server, owner.peer->address, held);
        return false;
    }
    return true;
}

} // namespace

namespace
{

// Whether the socket is logged in as the user now.
bool logged_in_as(int sock, const std::string &user)
{
    auto found = g_logins.find(sock);
    return found != g_logins.end() && found->second.generation == sock_generation(sock) &&
           found->second.user == user;
}

// The sockets logged in as the user now (the list kept, closed ones and
// others' dropped); none when nobody is.
std::vector<int> *user_sockets(const std::string &user)
{
    auto found = g_user_sockets.find(user);
    if (found == g_user_sockets.end())
        return nullptr;
    std::erase_if(found->second, [&](int sock) { return !logged_in_as(sock, user); });
    if (found->second.empty()) {
        g_user_sockets.erase(found);
        return nullptr;
    }
    return &found->second;
}

// An account's log-in moves the connection to the log-ins' list; the
// administrator's takes it out of every list.
void note_logged_in(tcp_server *server, int sock, std::uint32_t generation, bool administrator)
{
    shed_place(server, sock, generation, administrator ? shed_list::none : shed_list::logged_in,
               tcp_now_ms());
}

// A service's address whose connections may have lost the administrator's
// standing.
struct service_address {
    tcp_server *server;
    std::uint32_t address;
    bool operator==(const service_address &) const = default;
};

// The connections without a log-in that were taken as the administrator's
// by their address (no device of his vouched) where the address is no
// longer his: they stand as it does now, and may be shed so.
void restand(const std::vector<service_address> &where)
{
    for (const service_address &at : where) {
        const tcp_standing now = standing_of(at.address);
        auto found = at.server->by_address.find(at.address);
        if (now == tcp_standing::administrator || found == at.server->by_address.end())
            continue;
        for (int sock : found->second) {
            tcp_server_peer &peer = at.server->peers[static_cast<std::size_t>(sock)];
            if (peer.generation != sock_generation(sock) || peer.device ||
                peer.standing != tcp_standing::administrator || login_of(sock, peer.generation))
                continue;
            peer.standing = now;
            note_sheddable(at.server, sock, now, tcp_now_ms());
        }
    }
}

// The user's connections, each with its service's address, for restand.
std::vector<service_address> addresses_of(const std::vector<int> &sockets)
{
    std::vector<service_address> where;
    for (int sock : sockets)
        if (const owner_of_socket owner = owner_of(sock); owner.server) {
            const service_address at{owner.server, owner.peer->address};
            if (std::find(where.begin(), where.end(), at) == where.end())
                where.push_back(at);
        }
    return where;
}

} // namespace

void tcp_server_login(int sock, const char *user, bool administrator)
{
    const owner_of_socket owner = owner_of(sock);
    if (!owner.server || owner.attached)
        return;
    const std::uint32_t generation = owner.peer->generation;
    if (!user || !*user) {
        auto found = g_logins.find(sock);
        if (found == g_logins.end() || found->second.generation != generation)
            return;
        drop_login(sock, generation);
        // Without a log-in again: it may be shed as its address stands now
        // (one his device vouched for stays his).
        note_sheddable(owner.server, sock,
                       owner.peer->device ? tcp_standing::administrator : standing_of(owner.peer->address),
                       tcp_now_ms());
        return;
    }
    if (auto found = g_logins.find(sock); found != g_logins.end()) {
        const login_mark &was = found->second;
        // Every request of a web session tells it again: nothing changes then.
        if (was.generation == generation && was.administrator == administrator && was.user == user)
            return;
        // Another user's before (or a closed connection's of the number):
        // his no longer.
        drop_login(sock, was.generation);
    }
    login_mark &mark = g_logins[sock];
    mark = login_mark{generation, administrator, user};
    std::vector<int> &sockets = g_user_sockets[mark.user];
    std::erase_if(sockets, [&](int s) { return s == sock || !logged_in_as(s, mark.user); });
    sockets.push_back(sock);
    note_logged_in(owner.server, sock, generation, administrator);
}

std::vector<tcp_ended> tcp_server_user_removed(const char *user)
{
    std::vector<tcp_ended> counts;
    std::vector<int> *sockets = user ? user_sockets(user) : nullptr;
    if (!sockets)
        return counts;
    const std::vector<int> ended = std::move(*sockets);
    g_user_sockets.erase(user);
    const std::vector<service_address> where = addresses_of(ended);
    for (int sock : ended) {
        // Ended as a shed one is: nobody sheds it again.
        if (const owner_of_socket owner = owner_of(sock); owner.server) {
            owner.peer->shed = true;
            shed_forget(owner.server, sock, owner.peer->generation);
            auto at = std::find_if(counts.begin(), counts.end(),
                                   [&](const tcp_ended &c) { return c.service == owner.server->name; });
            if (at == counts.end())
                counts.push_back({owner.server->name, 1});
            else
                ++at->count;
        }
        g_logins.erase(sock);
        shutdown(sock, SHUT_RDWR);
    }
    restand(where);
    return counts;
}

void tcp_server_user_restated(const char *user, bool administrator)
{
    std::vector<int> *sockets = user ? user_sockets(user) : nullptr;
    if (!sockets)
        return;
    for (int sock : *sockets) {
        login_mark &mark = g_logins[sock];
        if (mark.administrator == administrator)
            continue;
        mark.administrator = administrator;
        if (const owner_of_socket owner = owner_of(sock); owner.server)
            note_logged_in(owner.server, sock, mark.generation, administrator);
    }
    if (!administrator)
        restand(addresses_of(*sockets));
}

void tcp_server_user_renamed(const char *from, const char *to)
{
    std::vector<int> *sockets = from && to ? user_sockets(from) : nullptr;
    if (!sockets)
        return;
    std::vector<int> moved = std::move(*sockets);
    g_user_sockets.erase(from);
    for (int sock : moved)
        g_logins[sock].user = to;
    std::vector<int> &now = g_user_sockets[to];
    now.insert(now.end(), moved.begin(), moved.end());
}

void tcp_server_refuse(int sock, std::string_view answer)
{
    refuse(sock, answer);
}

bool tcp_file_admit(int sock, int fd)
{
    if (fd < 0)
        return true;
    const owner_of_socket owner = owner_of(sock);
    return !owner.server || admit(owner, fd, !owner.attached);
}

bool tcp_server_attach(int owner_sock, int sock)
{
    const owner_of_socket owner = owner_of(owner_sock);
    if (!owner.server || sock <= 0)
        return true;
    // What the connection attached before is closed or given up: this one
    // takes its place (and is not counted as held already).
    owner.peer->attached = 0;
    owner.peer->attached_generation = 0;
    if (!admit(owner, sock, false))
        return false;
    owner.peer->attached = sock;
    owner.peer->attached_generation = sock_generation(sock);
    g_attached[sock] = attachment{owner_sock, owner.peer->generation, owner.peer->attached_generation};
    return true;
}

void tcp_budget_set(int limit, int reserve, int held_long_ms, int own)
{
    g_budget = budget{};
    g_budget.given_limit = limit;
    g_budget.given_reserve = reserve;
    g_budget.given_own = own;
    if (held_long_ms >= 0)
        g_budget.held_long_ms = held_long_ms;
}

int tcp_budget_limit()
{
    budget_read();
    return g_budget.limit;
}

int tcp_budget_reserve()
{
    budget_read();
    return g_budget.reserve;
}

// ------------------------------------------------------------- episodes

namespace
{

const char *const kEpisodeAgent = "tcpepisode";
constexpr std::int64_t kQuietMs = 10000;
// The episodes open: the clock looks at these only.  Never freed: an
// episode of any module may end after this one's statics.
std::vector<tcp_episode *> &open_episodes()
{
    static auto *open = new std::vector<tcp_episode *>;
    return *open;
}

std::string clock_text(std::time_t t)
{
    char text[16] = "?";
    std::tm tm{};
    if (localtime_r(&t, &tm))
        std::strftime(text, sizeof text, "%H:%M:%S", &tm);
    return text;
}

void episode_tick(smt_thread *thread)
{
    tcp_episode_end_quiet(kQuietMs);
    if (!open_episodes().empty())
        periodic_alarm_after(thread, 100);
}

void episode_clock_start()
{
    if (smt_thread *thread = smt_lookup_thread(kEpisodeAgent, "")) {
        periodic_alarm_after(thread, 100);
        return;
    }
    periodic_agent_def def;
    def.name = kEpisodeAgent;
    def.start = [](smt_thread *thread) { periodic_alarm_after(thread, 100); };
    def.tick = episode_tick;
    periodic_agent_init(def);
}

} // namespace

void tcp_episode_count(tcp_episode *episode, const char *first_line)
{
    const std::time_t now = std::time(nullptr);
    if (!episode->open) {
        episode->open = true;
        episode->began = now;
        episode->count = 0;
        open_episodes().push_back(episode);
        if (first_line)
            operator_line("WARNING", "%s", first_line);
        episode_clock_start();
    }
    ++episode->count;
    episode->last = now;
    episode->last_ms = tcp_now_ms();
}

tcp_episode::~tcp_episode()
{
    if (open)
        std::erase(open_episodes(), this);
}

void tcp_episode_end_quiet(std::int64_t quiet_ms)
{
    const std::int64_t now = tcp_now_ms();
    std::erase_if(open_episodes(), [&](tcp_episode *episode) {
        if (now - episode->last_ms < quiet_ms)
            return false;
        episode->open = false;
        operator_line("INFO", "%s: %s from %s to %s", episode->what, jx_console_count(episode->count).c_str(),
                      clock_text(episode->began).c_str(), clock_text(episode->last).c_str());
        return true;
    });
}

void tcp_budget_reset()
{
    tcp_budget_set(0, 0);
    g_shed_links.clear();
    for (shed_queue &queue : g_shed_queues)
        queue = shed_queue{};
    g_logins.clear();
    g_user_sockets.clear();
    g_vouched.clear();
    g_server_of.clear();
    g_attached.clear();
    for (tcp_episode *episode : open_episodes())
        episode->open = false;
    open_episodes().clear();
}

tcp_kept tcp_kit_kept()
{
    return tcp_kept{g_held_all, queue_of(shed_list::strangers).size, queue_of(shed_list::accounts).size,
                    queue_of(shed_list::logged_in).size, g_logins.size()};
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
