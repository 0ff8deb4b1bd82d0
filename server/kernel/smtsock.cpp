#include "server/kernel/smtsock.h"

#include "server/base/test_hooks.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <linux/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

const char *const kAgentName = "smtsock";

// clang-format off
#define SMTSOCK_EVENTS(X)                     \
    X(closed_event, "Closed-Event")           \
    X(connect_event, "Connect-Event")         \
    X(empty_event, "Empty-Event")             \
    X(error_event, "Error-Event")             \
    X(exception_event, "Exception-Event")     \
    X(finished_event, "Finished-Event")       \
    X(flush_event, "Flush-Event")             \
    X(incomplete_event, "Incomplete-Event")   \
    X(input_event, "Input-Event")             \
    X(inputr_event, "Inputr-Event")           \
    X(invalid_event, "Invalid-Event")         \
    X(no_activity_event, "No-Activity-Event") \
    X(no_requests_event, "No-Requests-Event") \
    X(ok_event, "Ok-Event")                   \
    X(output_event, "Output-Event")           \
    X(read_event, "Read-Event")               \
    X(readh_event, "Readh-Event")             \
    X(readr_event, "Readr-Event")             \
    X(readrh_event, "Readrh-Event")           \
    X(shutdown_event, "Shutdown-Event")       \
    X(timeout_event, "Timeout-Event")         \
    X(write_event, "Write-Event")             \
    X(writeh_event, "Writeh-Event")           \
    X(writep_event, "Writep-Event")

enum { SMTSOCK_EVENTS(SMT_ID) event_count };
// clang-format on
// clang-format off
#define SMTSOCK_STATES(X)                 \
    X(after_init, "After-Init")           \
    X(getting_event, "Getting-Event")     \
    X(socket_activity, "Socket-Activity") \
    X(after_reading, "After-Reading")     \
    X(after_writing, "After-Writing")     \
    X(defaults, "Defaults")

enum { SMTSOCK_STATES(SMT_ID) state_count };
// clang-format on
// clang-format off
// The dialog's modules, each written once with its name: the enum and
// the module table come from this list.
#define SMTSOCK_MODULES(X)                                                \
    X(check_first_socket_activity, "Check-First-Socket-Activity")         \
    X(check_for_expired_requests, "Check-For-Expired-Requests")           \
    X(check_next_socket_activity, "Check-Next-Socket-Activity")           \
    X(create_connect_request, "Create-Connect-Request")                   \
    X(create_huge_read_repeat_request, "Create-Huge-Read-Repeat-Request") \
    X(create_huge_read_request, "Create-Huge-Read-Request")               \
    X(create_huge_write_request, "Create-Huge-Write-Request")             \
    X(create_input_repeat_request, "Create-Input-Repeat-Request")         \
    X(create_input_request, "Create-Input-Request")                       \
    X(create_output_request, "Create-Output-Request")                     \
    X(create_pointer_write_request, "Create-Pointer-Write-Request")       \
    X(create_read_repeat_request, "Create-Read-Repeat-Request")           \
    X(create_read_request, "Create-Read-Request")                         \
    X(create_write_request, "Create-Write-Request")                       \
    X(destroy_all_requests, "Destroy-All-Requests")                       \
    X(flush_socket_requests, "Flush-Socket-Requests")                     \
    X(get_next_event_from_queue, "Get-Next-Event-From-Queue")             \
    X(read_data_from_socket, "Read-Data-From-Socket")                     \
    X(send_timeout_event_to_self, "Send-Timeout-Event-To-Self")           \
    X(signal_read_closed, "Signal-Read-Closed")                           \
    X(signal_read_complete, "Signal-Read-Complete")                       \
    X(signal_socket_error, "Signal-Socket-Error")                         \
    X(signal_socket_ready_for_input, "Signal-Socket-Ready-For-Input")     \
    X(signal_socket_ready_for_output, "Signal-Socket-Ready-For-Output")   \
    X(signal_write_closed, "Signal-Write-Closed")                         \
    X(signal_write_complete, "Signal-Write-Complete")                     \
    X(terminate_the_thread, "Terminate-The-Thread")                       \
    X(wait_for_socket_activity, "Wait-For-Socket-Activity")               \
    X(write_data_to_socket, "Write-Data-To-Socket")

enum module_id { SMTSOCK_MODULES(SMT_MODULE_ID) module_count };
// clang-format on

// ------------------------------------------------------------ agent state

smtsock_request *g_head = nullptr;
smtsock_request *g_tail = nullptr;
smtsock_request *g_current = nullptr;   // request being served in this pass
smtsock_request *g_scan_next = nullptr; // where the scan goes on, in its socket's requests
std::size_t g_scan_slot = 0;            // the ready entry being scanned (in g_ready_slots)
smt_qid g_operator{0, 0};
smt_qid g_self{0, 0};
bool g_running = false;
int g_error_number = 0; // of the last failed read or write
// No request has a deadline before this (0 = none has one); it may lie
// before the true earliest when the request that set it has gone.
std::int64_t g_next_deadline = 0;

// Poll set: one entry per socket that requests wait on, the requests'
// interests merged.  g_slot maps a descriptor to its entry (-1 = none).
// An entry is made again only for a socket whose requests or write state
// changed (g_dirty), so a pass costs in proportion to what changed and to
// the sockets that are ready, never to all that are watched; entries leave
// by a swap with the last.  The entries' revents are filled from the epoll
// set below.
std::vector<pollfd> g_fds;
std::vector<int> g_slot;
std::vector<char> g_write_blocked; // per entry: a write on it stopped short
// Per entry, readiness the kernel is not asked for: a write to a socket
// whose last write went through is tried at once (it nearly always goes),
// a descriptor that epoll refuses is taken as ready or gone.
std::vector<short> g_assumed;
// The entries ready in this pass, in the order found (their revents set).
std::vector<int> g_ready_slots;
// Descriptors whose entry has assumed readiness, and descriptors in the set
// that are no sockets of the socket layer (told apart by their inode).
std::vector<int> g_assumed_fds;
std::vector<int> g_foreign_fds;
std::vector<int> g_dirty;

// What the epoll set holds per descriptor.  A socket is watched for
// writing only once a write to it stopped short (out_blocked), until the
// kernel says it can take more.
struct watch {
    std::uint32_t events = 0; // registered; 0 = not in the set
    ino_t identity = 0;
    bool out_blocked = false;
    bool dirty = false;   // in g_dirty
    bool assumed = false; // in g_assumed_fds
    bool foreign = false; // in g_foreign_fds
};
int g_epoll = -1;
std::vector<watch> g_watch;
std::size_t g_watched = 0; // descriptors with events != 0
std::vector<epoll_event> g_ready;
// The counts live in the tests' shared record when there is one.
struct count_record {
    char magic[8];
    smtsock_counts counts;
};
smtsock_counts g_own_counts{};
smtsock_counts *g_counts = &g_own_counts;

// The per-descriptor tables grow out of line: their look-ups, several per
// socket and pass, stay a compare and an index.
template <class T> [[gnu::noinline]] void grow_to(std::vector<T> &table, std::size_t index, const T &fill)
{
    table.resize(index + 1024, fill);
}

inline watch &watch_of(int sock)
{
    auto index = static_cast<std::size_t>(sock);
    if (index >= g_watch.size()) [[unlikely]]
        grow_to(g_watch, index, watch{});
    return g_watch[index];
}

// The socket's entry is made again before the next wait.
void mark_dirty(int sock)
{
    if (sock < 0)
        return;
    watch &w = watch_of(sock);
    if (!w.dirty) {
        w.dirty = true;
        g_dirty.push_back(sock);
    }
}

// Leaves the epoll set's view of the socket.  A socket being closed takes
// its registration along (the system drops it with the last descriptor of
// the socket, and every descriptor is opened close-on-exec): no call.
void unwatch(int sock, bool closing = false)
{
    if (sock < 0 || static_cast<std::size_t>(sock) >= g_watch.size())
        return;
    watch &w = g_watch[static_cast<std::size_t>(sock)];
    if (w.events) {
        if (g_epoll >= 0 && !closing) {
            ++g_counts->epoll_changes;
            epoll_ctl(g_epoll, EPOLL_CTL_DEL, sock, nullptr);
        }
        --g_watched;
    }
    const bool changed = w.events || w.out_blocked;
    w.events = 0;
    w.identity = 0;
    w.out_blocked = false;
    if (changed)
        mark_dirty(sock);
}

// Requests by socket, so that replacing or flushing the requests of one
// socket does not walk every connection's requests.
std::vector<smtsock_request *> g_by_socket;

inline smtsock_request *&socket_head(int sock)
{
    auto index = static_cast<std::size_t>(sock);
    if (index >= g_by_socket.size()) [[unlikely]]
        grow_to<smtsock_request *>(g_by_socket, index, nullptr);
    return g_by_socket[index];
}

std::int64_t now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Tells a socket from a later one under the same number.  Sockets of the
// socket layer carry its generation, which costs no system call; any other
// descriptor is told by its inode.
ino_t identity_of(int sock)
{
    if (std::uint32_t generation = sock_generation(sock))
        return (static_cast<ino_t>(1) << 63) | generation;
    ++g_counts->identity_looks;
    struct stat st {
    };
    if (fstat(sock, &st) == 0)
        return st.st_ino;
    if (errno == EBADF)
        ++g_counts->closed_looks;
    return 0;
}

int socket_of(const smtsock_request *r)
{
    return r->input_socket ? r->input_socket : r->output_socket;
}

// ------------------------------------------------------------- requests

smtsock_request *new_request(const smt_thread *thread, std::uint16_t timeout, std::uint32_t tag)
{
    auto *r = jx_new(smtsock_request);
    r->reply_to = thread->event->sender;
    r->timeout = timeout;
    r->deadline = timeout ? now_ms() + static_cast<std::int64_t>(timeout) * 1000 : 0;
    if (r->deadline && (!g_next_deadline || r->deadline < g_next_deadline))
        g_next_deadline = r->deadline;
    r->tag = tag;
    r->owns_buffer = 1;
    r->prev = g_tail;
    if (g_tail)
        g_tail->next = r;
    else
        g_head = r;
    g_tail = r;
    return r;
}

// Files a request under its socket once the socket is set.
void index_request(smtsock_request *r)
{
    int sock = r->input_socket ? r->input_socket : r->output_socket;
    if (sock < 0)
        return;
    mark_dirty(sock);
    // In the order they came: the writes to one socket go out in it.
    smtsock_request *&head = socket_head(sock);
    r->fd_next = nullptr;
    if (!head) {
        r->fd_prev = nullptr;
        head = r;
        return;
    }
    smtsock_request *last = head;
    while (last->fd_next)
        last = last->fd_next;
    last->fd_next = r;
    r->fd_prev = last;
}

void unindex_request(smtsock_request *r)
{
    int sock = r->input_socket ? r->input_socket : r->output_socket;
    if (sock < 0 || static_cast<std::size_t>(sock) >= g_by_socket.size())
        return;
    mark_dirty(sock);
    if (r->fd_prev)
        r->fd_prev->fd_next = r->fd_next;
    else if (g_by_socket[static_cast<std::size_t>(sock)] == r)
        g_by_socket[static_cast<std::size_t>(sock)] = r->fd_next;
    if (r->fd_next)
        r->fd_next->fd_prev = r->fd_prev;
}

void drop_request(smtsock_request *r)
{
    unindex_request(r);
    if (r == g_scan_next)
        g_scan_next = r->fd_next;
    if (r == g_current)
        g_current = nullptr;
    if (r->prev)
        r->prev->next = r->next;
    else
        g_head = r->next;
    if (r->next)
        r->next->prev = r->prev;
    else
        g_tail = r->prev;
    if (r->owns_buffer)
        jx_free(r->buffer);
    jx_free(r);
}

template <class Match> void drop_requests_where(Match match)
{
    smtsock_request *next = nullptr;
    for (smtsock_request *r = g_head; r; r = next) {
        next = r->next;
        if (match(r))
            drop_request(r);
    }
}

template <class Match> void drop_socket_requests_where(int sock, Match match)
{
    if (sock < 0 || static_cast<std::size_t>(sock) >= g_by_socket.size())
        return;
    smtsock_request *next = nullptr;
    for (smtsock_request *r = g_by_socket[static_cast<std::size_t>(sock)]; r; r = next) {
        next = r->fd_next;
        if (match(r))
            drop_request(r);
    }
}

void drop_input_requests(int sock)
{
    drop_socket_requests_where(sock, [sock](const smtsock_request *r) { return r->input_socket == sock; });
}

void drop_output_requests(int sock)
{
    drop_socket_requests_where(sock, [sock](const smtsock_request *r) { return r->output_socket == sock; });
}

// Per descriptor, the count of events sent when it was last closed through
// the socket layer (smt_events_sent; 0 = never).
std::vector<std::uint64_t> g_closed_at;
smtsock_close_watch g_close_watch = nullptr;

// A descriptor closed through the socket layer takes its requests with it,
// so that a later socket with the same number never sees them; those still
// on their way are known by the moment they were sent (outlived).
void on_socket_closed(int sock)
{
    drop_socket_requests_where(sock, [](const smtsock_request *) { return true; });
    unwatch(sock, true);
    if (sock < 0)
        return;
    if (static_cast<std::size_t>(sock) >= g_closed_at.size()) [[unlikely]]
        grow_to<std::uint64_t>(g_closed_at, static_cast<std::size_t>(sock), 0);
    g_closed_at[static_cast<std::size_t>(sock)] = smt_events_sent();
    if (g_close_watch)
        g_close_watch(sock);
}

// Whether the request in hand was sent before its descriptor was closed:
// its owner gave the number up, and the number may name another
// connection's socket or another thread's file by now.  Such a request
// dies unmade and unanswered, as the ones made before the close did.
bool outlived(const smt_thread *thread, std::uint32_t sock)
{
    const auto index = static_cast<std::size_t>(sock);
    if (index >= g_closed_at.size() || thread->event->serial > g_closed_at[index])
        return false;
    ++g_counts->outlived_requests;
    return true;
}

// ---------------------------------------------------------------- replies

void reply_error(const smt_qid *to, const char *text, std::uint32_t sock, std::uint32_t tag)
{
    send_sock_error(to, nullptr, nullptr, nullptr, nullptr, 0, text, sock, tag);
}

// SOCK_CLOSED and SOCK_TIMEOUT carry the bytes done so far; the 16-bit size
// of their body holds at most 65535 of them.
void reply_progress(const smtsock_request *r, bool timed_out)
{
    auto size = static_cast<std::uint16_t>(std::min<std::uint32_t>(r->cur_size, 0xFFFF));
    const unsigned char *data = size ? r->buffer : nullptr;
    auto send = timed_out ? send_sock_timeout : send_sock_closed;
    send(&r->reply_to, nullptr, nullptr, nullptr, nullptr, 0, r->timeout,
         static_cast<std::uint32_t>(socket_of(r)), size, data, r->tag);
}

// ---------------------------------------------------------- create modules

// A body that cannot be decoded names no socket and no tag to answer; it is
// dropped.
template <class M, class Decode> M *decode_request(const smt_thread *thread, Decode decode)
{
    M *msg = nullptr;
    if (!thread->event || decode(thread->event->body, thread->event->body_size, &msg) != 0)
        return nullptr;
    return msg;
}

// The same for a body of numbers only, read into the caller's record.
template <class M, class View> bool view_request(const smt_thread *thread, View view, M *msg)
{
    *msg = M{};
    return thread->event && view(thread->event->body, thread->event->body_size, msg) == 0;
}

void create_read(smt_thread *thread, std::uint16_t timeout, std::uint32_t sock, std::uint32_t max_size,
                 std::uint32_t min_size, std::uint32_t tag, bool repeat, bool huge)
{
    if (max_size == 0 || sock == 0) {
        reply_error(&thread->event->sender, "Null read request", sock, tag);
        return;
    }
    if (outlived(thread, sock))
        return;
    drop_input_requests(static_cast<int>(sock));
    smtsock_request *r = new_request(thread, timeout, tag);
    r->input_socket = static_cast<int>(sock);
    r->identity = identity_of(r->input_socket);
    index_request(r);
    r->max_size = max_size;
    r->min_size = min_size ? std::min(min_size, max_size) : max_size;
    // The buffer comes with the first read that does not complete the
    // request (read_data_from_socket): a connection waiting for its next
    // request holds no memory for it.
    r->repeat = repeat;
    r->huge = huge;
}

void create_read_request_of(smt_thread *thread, bool repeat)
{
    smtsock_read_msg msg;
    if (view_request(thread, view_smtsock_read, &msg))
        create_read(thread, msg.timeout, msg.socket, msg.max_size, msg.min_size, msg.tag, repeat, false);
}

void create_huge_read_request_of(smt_thread *thread, bool repeat)
{
    smtsock_readh_msg msg;
    if (view_request(thread, view_smtsock_readh, &msg))
        create_read(thread, msg.timeout, msg.socket, msg.max_size, msg.min_size, msg.tag, repeat, true);
}

void create_read_request(smt_thread *thread)
{
    create_read_request_of(thread, false);
}
void create_read_repeat_request(smt_thread *thread)
{
    create_read_request_of(thread, true);
}
void create_huge_read_request(smt_thread *thread)
{
    create_huge_read_request_of(thread, false);
}
void create_huge_read_repeat_request(smt_thread *thread)
{
    create_huge_read_request_of(thread, true);
}

// How far the peer has taken a write or output request's bytes: the bytes
// of the connection it acknowledged (TCP), or for any other socket the
// bytes of the request written so far.
std::uint64_t peer_taken(const smtsock_request *r)
{
    ++g_counts->progress_asks;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(r->output_socket, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
        size >= offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return info.tcpi_bytes_acked;
    return r->cur_size;
}

// Looks at the peer's progress this many times within a write's time-out,
// and no more often than once a second.
constexpr std::int64_t kProgressLooks = 8;

std::int64_t progress_step(const smtsock_request *r)
{
    const std::int64_t whole = static_cast<std::int64_t>(r->timeout) * 1000;
    return std::min(whole, std::max<std::int64_t>(1000, whole / kProgressLooks));
}

void take_baseline(smtsock_request *r)
{
    r->taken = peer_taken(r);
    r->taken_known = true;
}

// A write or output request with a time-out is watched for the peer's
// progress (smtsock_init): its time-out counts from the last byte taken.
// A write asks where the peer stands only once it must wait (most answers
// go out whole at the first try, and the ask is a system call): when its
// socket is blocked already, or when its own write or one before it on the
// socket is left incomplete (block_writes_on).
void watch_progress(smtsock_request *r)
{
    if (!r->timeout)
        return;
    const std::int64_t now = now_ms();
    r->idle_since = now;
    r->taken_known = false;
    if (!r->buffer || watch_of(r->output_socket).out_blocked)
        take_baseline(r);
    r->deadline = now + progress_step(r);
    if (!g_next_deadline || r->deadline < g_next_deadline)
        g_next_deadline = r->deadline;
}

// A watched request's look: while its peer took bytes within its time-out,
// the deadline moves on to the next look; otherwise it stays, passed.
void look_at_progress(smtsock_request *r, std::int64_t now)
{
    const std::uint64_t taken = peer_taken(r);
    if (!r->taken_known || taken != r->taken) {
        // A request not asked yet (not tried so far) counts from here.
        r->taken = taken;
        r->taken_known = true;
        r->idle_since = now;
    }
    const std::int64_t end = r->idle_since + static_cast<std::int64_t>(r->timeout) * 1000;
    if (now < end)
        r->deadline = std::min(end, now + progress_step(r));
}

bool watched_for_progress(const smtsock_request *r)
{
    return r->output_socket && !r->connecting && r->timeout;
}

// Takes the block over (owned) or points at the requester's memory.
void create_write(smt_thread *thread, std::uint16_t timeout, std::uint32_t sock, std::uint32_t size,
                  unsigned char *data, bool owned, std::uint32_t tag, bool huge)
{
    if (size == 0 || sock == 0 || !data) {
        if (owned)
            jx_free(data);
        reply_error(&thread->event->sender, "Null write request", sock, tag);
        return;
    }
    if (outlived(thread, sock)) {
        if (owned)
            jx_free(data);
        return;
    }
    smtsock_request *r = new_request(thread, timeout, tag);
    r->output_socket = static_cast<int>(sock);
    r->identity = identity_of(r->output_socket);
    index_request(r);
    r->max_size = r->min_size = size;
    r->buffer = data;
    r->owns_buffer = owned;
    r->huge = huge;
    watch_progress(r);
}

void create_write_request(smt_thread *thread)
{
    if (auto *msg = decode_request<smtsock_write_msg>(thread, decode_smtsock_write)) {
        create_write(thread, msg->timeout, msg->socket, msg->size, msg->data, true, msg->tag, false);
        msg->data = nullptr;
        free_smtsock_write(&msg);
    }
}

void create_huge_write_request(smt_thread *thread)
{
    if (auto *msg = decode_request<smtsock_writeh_msg>(thread, decode_smtsock_writeh)) {
        create_write(thread, msg->timeout, msg->socket, msg->size, msg->data, true, msg->tag, true);
        msg->data = nullptr;
        free_smtsock_writeh(&msg);
    }
}

void create_pointer_write_request(smt_thread *thread)
{
    smtsock_writep_msg msg;
    if (view_request(thread, view_smtsock_writep, &msg)) {
        auto *data = static_cast<unsigned char *>(const_cast<void *>(smtsock_writep_take(msg.address)));
        create_write(thread, msg.timeout, msg.socket, msg.size, data, false, msg.tag, true);
    }
}

void create_input(smt_thread *thread, bool repeat)
{
    smtsock_input_msg msg;
    if (!view_request(thread, view_smtsock_input, &msg))
        return;
    if (msg.socket == 0)
        reply_error(&thread->event->sender, "Null input request", 0, msg.tag);
    else if (!outlived(thread, msg.socket)) {
        drop_input_requests(static_cast<int>(msg.socket));
        smtsock_request *r = new_request(thread, msg.timeout, msg.tag);
        r->input_socket = static_cast<int>(msg.socket);
        r->identity = identity_of(r->input_socket);
        index_request(r);
        r->repeat = repeat;
    }
}

void create_input_request(smt_thread *thread)
{
    create_input(thread, false);
}
void create_input_repeat_request(smt_thread *thread)
{
    create_input(thread, true);
}

void create_output_request(smt_thread *thread)
{
    smtsock_output_msg msg;
    if (!view_request(thread, view_smtsock_output, &msg))
        return;
    if (msg.socket == 0)
        reply_error(&thread->event->sender, "Null output request", 0, msg.tag);
    else if (!outlived(thread, msg.socket)) {
        drop_output_requests(static_cast<int>(msg.socket));
        smtsock_request *r = new_request(thread, msg.timeout, msg.tag);
        r->output_socket = static_cast<int>(msg.socket);
        r->identity = identity_of(r->output_socket);
        index_request(r);
        watch_progress(r);
    }
}

// Host and service go through the socket layer's resolution (a numeric
// service is the port); an empty service means the given address and port.
void create_connect_request(smt_thread *thread)
{
    auto *msg = decode_request<smtsock_connect_msg>(thread, decode_smtsock_connect);
    if (!msg)
        return;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(msg->port);
    sin.sin_addr.s_addr = htonl(msg->address);
    const char *protocol = std::strcmp(msg->type, "udp") == 0 ? "udp" : "tcp";
    int sock = connect_socket(msg->host, msg->service, protocol, &sin, 3);
    if (sock == INVALID_SOCKET)
        reply_error(&thread->event->sender, sock_error_text(), 0, msg->tag);
    else {
        drop_output_requests(sock);
        smtsock_request *r = new_request(thread, msg->timeout, msg->tag);
        r->output_socket = sock;
        r->identity = identity_of(sock);
        index_request(r);
        r->connecting = 1;
    }
    free_smtsock_connect(&msg);
}

void flush_socket_requests(smt_thread *thread)
{
    smtsock_flush_msg msg;
    // A flush sent before the close is moot: the close took the requests.
    if (view_request(thread, view_smtsock_flush, &msg) && !outlived(thread, msg.socket)) {
        // The socket stays open: its registration is removed.
        const int sock = static_cast<int>(msg.socket);
        drop_socket_requests_where(sock, [](const smtsock_request *) { return true; });
        unwatch(sock);
    }
}

void get_next_event_from_queue(smt_thread *thread)
{
    if (smt_take_event(thread->queue, thread) != 1)
        dialog_next_event = empty_event;
}

// ------------------------------------------------------------- the pass

// Whether a read or input request's time-out finds its input already
// waiting: a busy server may look at its time-outs before its sockets.
// Asked once a request, so that input that does not complete it cannot
// keep it going.
bool input_waiting(smtsock_request *r)
{
    if (!r->input_socket || r->input_looked)
        return false;
    r->input_looked = true;
    pollfd p{r->input_socket, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

void check_for_expired_requests(smt_thread *)
{
    // Most passes come before any deadline: the walk over every request
    // is made only when the earliest one is due.
    std::int64_t now = now_ms();
    if (g_next_deadline && g_next_deadline <= now) {
        std::int64_t next = 0;
        drop_requests_where([now, &next](smtsock_request *r) {
            if (!r->deadline)
                return false;
            if (r->deadline <= now && watched_for_progress(r))
                look_at_progress(r, now);
            if (r->deadline > now) {
                if (!next || r->deadline < next)
                    next = r->deadline;
                return false;
            }
            if (input_waiting(r)) {
                // Its input came in time; the look at the sockets that
                // follows reads it.
                next = now;
                return false;
            }
            reply_progress(r, true);
            return true;
        });
        g_next_deadline = next;
    }
    if (!g_head)
        smt_raise_exception(no_requests_event);
}

std::uint32_t epoll_events_of(short events)
{
    return ((events & POLLIN) ? EPOLLIN : 0u) | ((events & POLLOUT) ? EPOLLOUT : 0u);
}

short poll_events_of(std::uint32_t events)
{
    short out = 0;
    if (events & EPOLLIN)
        out |= POLLIN;
    if (events & EPOLLPRI)
        out |= POLLPRI;
    if (events & EPOLLOUT)
        out |= POLLOUT;
    if (events & EPOLLHUP)
        out |= POLLHUP;
    if (events & EPOLLERR)
        out |= POLLERR;
    return out;
}

void forget_watch(int sock)
{
    unwatch(sock);
}

template <class T> void remove_value(std::vector<T> &list, T value)
{
    auto at = std::find(list.begin(), list.end(), value);
    if (at != list.end()) {
        *at = list.back();
        list.pop_back();
    }
}

// The epoll set, made on first use with the kernel's wake descriptor in it,
// so that a signal ends the wait.
void open_epoll()
{
    if (g_epoll >= 0)
        return;
    g_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (g_epoll >= 0 && smt_wake_fd() >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = smt_wake_fd();
        epoll_ctl(g_epoll, EPOLL_CTL_ADD, smt_wake_fd(), &ev);
    }
}

// Brings the epoll set in line with the socket's entry: the socket is
// watched for what its requests wait for.  A socket whose requests are
// gone for the moment stays in the set (a connection between two reads);
// it leaves when the kernel reports it with nobody waiting, or when it is
// closed.  Returns the readiness to assume when epoll refuses it.
short sync_watch(int sock, short events)
{
    open_epoll();
    watch &w = watch_of(sock);
    const std::uint32_t want = epoll_events_of(events);
    if (w.events && w.identity != identity_of(sock)) {
        // The number now names another socket: the old one's entry
        // went with it (or is removed here), and so does its state.
        forget_watch(sock);
    }
    if (want == w.events || (!want && !(w.events & EPOLLOUT)))
        return 0;
    if (!want) {
        forget_watch(sock);
        return 0;
    }
    epoll_event ev{};
    ev.events = want;
    ev.data.fd = sock;
    ++g_counts->epoll_changes;
    int rc = epoll_ctl(g_epoll, w.events ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, sock, &ev);
    if (rc != 0 && errno == ENOENT) {
        ++g_counts->epoll_changes;
        rc = epoll_ctl(g_epoll, EPOLL_CTL_ADD, sock, &ev);
    } else if (rc != 0 && errno == EEXIST) {
        ++g_counts->epoll_changes;
        rc = epoll_ctl(g_epoll, EPOLL_CTL_MOD, sock, &ev);
    }
    if (rc != 0) {
        // A closed descriptor is reported like poll's POLLNVAL; one that
        // cannot be watched (a plain file) is always ready, as poll
        // says of it.
        const short assumed = errno == EBADF ? POLLNVAL : (events | POLLIN | POLLOUT);
        if (w.events)
            forget_watch(sock);
        return assumed;
    }
    if (!w.events)
        ++g_watched;
    w.events = want;
    w.identity = identity_of(sock);
    return 0;
}

// The idle wait found sockets ready and nothing has been polled since: the
// agent's pass that it wakes takes that readiness as it is, unless a
// socket's requests changed in between (a second poll would find the same).
bool g_idle_collected = false;

// Readiness of the last pass is forgotten (before entries move).
void clear_ready()
{
    g_idle_collected = false;
    for (int slot : g_ready_slots)
        if (static_cast<std::size_t>(slot) < g_fds.size()) {
            g_fds[static_cast<std::size_t>(slot)].revents = 0;
            g_write_blocked[static_cast<std::size_t>(slot)] = 0;
        }
    g_ready_slots.clear();
}

void remove_entry(int sock)
{
    int &at = g_slot[static_cast<std::size_t>(sock)];
    const auto slot = static_cast<std::size_t>(at);
    const std::size_t last = g_fds.size() - 1;
    if (slot != last) {
        g_fds[slot] = g_fds[last];
        g_assumed[slot] = g_assumed[last];
        g_write_blocked[slot] = g_write_blocked[last];
        g_slot[static_cast<std::size_t>(g_fds[slot].fd)] = static_cast<int>(slot);
    }
    g_fds.pop_back();
    g_assumed.pop_back();
    g_write_blocked.pop_back();
    at = -1;
    watch &w = watch_of(sock);
    if (w.assumed) {
        w.assumed = false;
        remove_value(g_assumed_fds, sock);
    }
    if (w.foreign) {
        w.foreign = false;
        remove_value(g_foreign_fds, sock);
    }
}

// Makes the socket's entry again from its own requests.
void make_entry(int sock)
{
    watch &w = watch_of(sock);
    w.dirty = false;
    ++g_counts->entries_made;
    short events = 0, assumed = 0;
    for (const smtsock_request *r = socket_head(sock); r; r = r->fd_next) {
        if (r->input_socket)
            events |= POLLIN;
        else if (r->buffer && !w.out_blocked)
            assumed |= POLLOUT;
        else
            events |= POLLOUT;
    }
    if (static_cast<std::size_t>(sock) >= g_slot.size()) [[unlikely]]
        grow_to(g_slot, static_cast<std::size_t>(sock), -1);
    const bool waited_on = socket_head(sock) != nullptr;
    if (!waited_on) {
        if (g_slot[static_cast<std::size_t>(sock)] >= 0)
            remove_entry(sock);
        sync_watch(sock, 0);
        return;
    }
    int &slot = g_slot[static_cast<std::size_t>(sock)];
    if (slot < 0) {
        slot = static_cast<int>(g_fds.size());
        g_fds.push_back(pollfd{sock, 0, 0});
        g_assumed.push_back(0);
        g_write_blocked.push_back(0);
        if (!sock_generation(sock)) {
            w.foreign = true;
            g_foreign_fds.push_back(sock);
        }
    }
    const auto index = static_cast<std::size_t>(slot);
    g_fds[index].events = events;
    assumed |= sync_watch(sock, events);
    g_assumed[index] = assumed;
    watch &now = watch_of(sock);
    if (assumed && !now.assumed) {
        now.assumed = true;
        g_assumed_fds.push_back(sock);
    } else if (!assumed && now.assumed) {
        now.assumed = false;
        remove_value(g_assumed_fds, sock);
    }
}

// Brings the poll set up to date; returns the earliest deadline (0 =
// none; it may lie before the true earliest, see g_next_deadline).
std::int64_t build_poll_set()
{
    clear_ready();
    // Descriptors the socket layer does not know may be closed and reused
    // without it seeing: told by their identity.
    for (int fd : g_foreign_fds) {
        const watch &w = watch_of(fd);
        if (w.events && w.identity != identity_of(fd))
            mark_dirty(fd);
    }
    while (!g_dirty.empty()) {
        const int sock = g_dirty.back();
        g_dirty.pop_back();
        if (watch_of(sock).dirty)
            make_entry(sock);
    }
    return g_next_deadline;
}

// Fills the entries' revents from the epoll set (waiting up to timeout_ms
// when nothing is ready without it); returns the number of ready entries.
int collect_ready(int timeout_ms)
{
    clear_ready();
    for (int fd : g_assumed_fds) {
        const int slot = g_slot[static_cast<std::size_t>(fd)];
        g_fds[static_cast<std::size_t>(slot)].revents = g_assumed[static_cast<std::size_t>(slot)];
        g_ready_slots.push_back(slot);
    }
    int ready = static_cast<int>(g_ready_slots.size());
    if (ready)
        timeout_ms = 0;
    if (g_watched == 0 && timeout_ms == 0)
        return ready;
    open_epoll();
    g_ready.resize(std::clamp<std::size_t>(g_watched, 64, 4096));
    int n = epoll_wait(g_epoll, g_ready.data(), static_cast<int>(g_ready.size()), timeout_ms);
    if (n < 0)
        return ready ? ready : -1;
    for (int i = 0; i < n; ++i) {
        const int sock = g_ready[static_cast<std::size_t>(i)].data.fd;
        if (sock == smt_wake_fd()) {
            // A signal came: the kernel reads its flags after the wait.
            smt_drain_wake_fd();
            continue;
        }
        if (sock < 0 || static_cast<std::size_t>(sock) >= g_slot.size() ||
            g_slot[static_cast<std::size_t>(sock)] < 0) {
            // Ready with nobody waiting: out of the set until a request
            // comes for it again.
            forget_watch(sock);
            continue;
        }
        const int slot = g_slot[static_cast<std::size_t>(sock)];
        pollfd &p = g_fds[static_cast<std::size_t>(slot)];
        if (!p.revents) {
            ++ready;
            g_ready_slots.push_back(slot);
        }
        p.revents |= poll_events_of(g_ready[static_cast<std::size_t>(i)].events);
        watch &w = watch_of(sock);
        if (w.out_blocked && (p.revents & (POLLOUT | POLLHUP | POLLERR))) {
            w.out_blocked = false;
            mark_dirty(sock);
        }
    }
    return ready;
}

const pollfd *poll_entry(int sock)
{
    if (sock < 0 || static_cast<std::size_t>(sock) >= g_slot.size())
        return nullptr;
    int slot = g_slot[static_cast<std::size_t>(sock)];
    return slot < 0 ? nullptr : &g_fds[static_cast<std::size_t>(slot)];
}

// Whether no entry of the poll set has changed since the last poll.
bool poll_set_unchanged()
{
    if (!g_dirty.empty())
        return false;
    for (int fd : g_foreign_fds) {
        const watch &w = watch_of(fd);
        if (w.events && w.identity != identity_of(fd))
            return false;
    }
    return true;
}

void wait_for_socket_activity(smt_thread *)
{
    smt_set_step_name("prepare fd_sets");
    int rc = 0;
    if (g_idle_collected && poll_set_unchanged()) {
        g_idle_collected = false;
        rc = static_cast<int>(g_ready_slots.size());
    } else {
        build_poll_set();
        smt_set_step_name("sock_select");
        rc = collect_ready(0);
    }
    smt_set_step_name("after select");
    if (rc < 0) {
        if (errno == EINTR) {
            smt_raise_exception(no_activity_event);
            return;
        }
        smt_send_text(&g_operator, "ERROR", "smtsock: error on select(): %s", std::strerror(errno));
        smt_raise_exception(exception_event);
    } else if (rc == 0)
        smt_raise_exception(no_activity_event);
}

// The event the request's ready socket calls for, or -1 when it is not
// ready in this pass.  A request whose socket is gone, or has been replaced
// by another socket under the same number, is answered SOCK_CLOSED here.
int activity_of(smtsock_request *r)
{
    const pollfd *p = poll_entry(socket_of(r));
    if (!p || !p->revents)
        return -1;
    if ((p->revents & POLLNVAL) || identity_of(socket_of(r)) != r->identity) {
        reply_progress(r, false);
        drop_request(r);
        return -1;
    }
    if (r->input_socket) {
        if (p->revents & (POLLIN | POLLHUP | POLLERR))
            return r->max_size ? read_event : input_event;
        return -1;
    }
    if (g_write_blocked[static_cast<std::size_t>(p - g_fds.data())])
        return -1;
    if (p->revents & (POLLOUT | POLLHUP | POLLERR))
        return r->buffer ? write_event : output_event;
    return -1;
}

// Moves the scan to the ready entry at index of this pass's ready ones.
void scan_entry_from(std::size_t index)
{
    g_scan_slot = index;
    g_scan_next = index < g_ready_slots.size()
                      ? socket_head(g_fds[static_cast<std::size_t>(g_ready_slots[index])].fd)
                      : nullptr;
}

// Finds the next request that its socket's readiness lets go on: ready
// sockets in turn, each one's requests in the order they came, so that a
// pass costs in proportion to what is ready.
void scan()
{
    g_current = nullptr;
    while (g_scan_slot < g_ready_slots.size()) {
        for (smtsock_request *r = g_scan_next; r;) {
            g_scan_next = r->fd_next;
            int event = activity_of(r);
            if (event >= 0) {
                g_current = r;
                dialog_next_event = event;
                return;
            }
            r = g_scan_next; // still r's successor, also when r itself was dropped
        }
        scan_entry_from(g_scan_slot + 1);
    }
    g_scan_next = nullptr;
    dialog_next_event = finished_event;
}

void check_first_socket_activity(smt_thread *)
{
    scan_entry_from(0);
    scan();
}

void check_next_socket_activity(smt_thread *)
{
    scan();
}

void block_writes_on(int sock)
{
    const pollfd *p = poll_entry(sock);
    if (p)
        g_write_blocked[static_cast<std::size_t>(p - g_fds.data())] = 1;
    // Further writes wait until the kernel says the socket takes more.
    watch &w = watch_of(sock);
    if (!w.out_blocked) {
        w.out_blocked = true;
        mark_dirty(sock);
        // The writes on it wait from here: where their peer stands now is
        // where their counts start.
        for (smtsock_request *r = socket_head(sock); r; r = r->fd_next)
            if (watched_for_progress(r) && !r->taken_known)
                take_baseline(r);
    }
}

// Sorts the result of one read or write into the dialog's events.
void classify_transfer(long rc, bool writing)
{
    smtsock_request *r = g_current;
    if (rc > 0) {
        r->cur_size += static_cast<std::uint32_t>(rc);
        if (r->cur_size < r->min_size) {
            dialog_next_event = incomplete_event;
            // Later writes on the socket wait until this one is through.
            if (writing)
                block_writes_on(r->output_socket);
        } else
            dialog_next_event = finished_event;
        return;
    }
    if (rc == 0) {
        dialog_next_event = closed_event;
        return;
    }
    g_error_number = errno;
    if (errno == EPIPE || errno == ECONNRESET)
        dialog_next_event = closed_event;
    else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        dialog_next_event = incomplete_event;
        if (writing)
            block_writes_on(r->output_socket);
    } else
        dialog_next_event = error_event;
}

// Reads of up to this size go through one buffer of the agent; only a read
// that stays incomplete gets a buffer of its own.
constexpr std::uint32_t kSharedReadMax = 1024 * 1024;
std::vector<unsigned char> g_read_buffer;

void read_data_from_socket(smt_thread *)
{
    smtsock_request *r = g_current;
    if (!r->buffer && r->max_size > kSharedReadMax)
        r->buffer = static_cast<unsigned char *>(jx_alloc(r->max_size));
    if (r->buffer) {
        long rc = read_TCP(r->input_socket, r->buffer + r->cur_size, r->max_size - r->cur_size);
        classify_transfer(rc, false);
        return;
    }
    if (g_read_buffer.size() < r->max_size)
        g_read_buffer.resize(r->max_size);
    long rc = read_TCP(r->input_socket, g_read_buffer.data(), r->max_size);
    if (rc > 0 && static_cast<std::uint32_t>(rc) < r->min_size) {
        r->buffer = static_cast<unsigned char *>(jx_alloc(r->max_size));
        std::memcpy(r->buffer, g_read_buffer.data(), static_cast<std::size_t>(rc));
    } else if (rc > 0) {
        // Lent until signal_read_complete has sent the reply.
        r->buffer = g_read_buffer.data();
        r->owns_buffer = 0;
    }
    classify_transfer(rc, false);
}

void write_data_to_socket(smt_thread *)
{
    smtsock_request *r = g_current;
    long rc = write_TCP(r->output_socket, r->buffer + r->cur_size, r->max_size - r->cur_size);
    classify_transfer(rc, true);
}

// ------------------------------------------------------- signal modules

void signal_read_complete(smt_thread *)
{
    smtsock_request *r = g_current;
    if (!r)
        return;
    auto sock = static_cast<std::uint32_t>(r->input_socket);
    if (r->huge)
        send_sock_readh_ok(&r->reply_to, nullptr, nullptr, nullptr, nullptr, 0, r->timeout, sock, r->cur_size,
                           r->buffer, r->tag);
    else
        send_sock_read_ok(&r->reply_to, nullptr, nullptr, nullptr, nullptr, 0, r->timeout, sock,
                          static_cast<std::uint16_t>(r->cur_size), r->buffer, r->tag);
    if (r->repeat) {
        r->cur_size = 0;
        if (!r->owns_buffer) {
            r->buffer = nullptr;
            r->owns_buffer = 1;
        }
    } else
        drop_request(r);
}

void signal_closed(smt_thread *)
{
    if (!g_current)
        return;
    reply_progress(g_current, false);
    drop_request(g_current);
}
// The read side and the write side closing are told apart in the dialog only.
const smt_module signal_read_closed = signal_closed;
const smt_module signal_write_closed = signal_closed;

void signal_write_complete(smt_thread *)
{
    smtsock_request *r = g_current;
    if (!r)
        return;
    auto send = r->huge ? send_sock_writeh_ok : send_sock_write_ok;
    send(&r->reply_to, nullptr, nullptr, nullptr, nullptr, 0, static_cast<std::uint32_t>(r->output_socket),
         r->tag);
    drop_request(r);
}

void signal_socket_error(smt_thread *)
{
    smtsock_request *r = g_current;
    if (!r)
        return;
    reply_error(&r->reply_to, std::strerror(g_error_number), static_cast<std::uint32_t>(socket_of(r)),
                r->tag);
    drop_request(r);
}

void signal_socket_ready_for_input(smt_thread *)
{
    smtsock_request *r = g_current;
    if (!r)
        return;
    send_sock_input_ok(&r->reply_to, nullptr, nullptr, nullptr, nullptr, 0,
                       static_cast<std::uint32_t>(r->input_socket), r->tag);
    if (!r->repeat)
        drop_request(r);
}

// A connection that was still in progress is reported as made only when it
// was; a failed one is closed (its requester never learned its number) and
// answered like a connect refused at once.
void signal_socket_ready_for_output(smt_thread *)
{
    smtsock_request *r = g_current;
    if (!r)
        return;
    if (r->connecting) {
        int error = socket_connect_result(r->output_socket);
        if (error != 0) {
            int sock = r->output_socket;
            reply_error(&r->reply_to, std::strerror(error), 0, r->tag);
            drop_request(r);
            close_socket(sock);
            return;
        }
    }
    send_sock_output_ok(&r->reply_to, nullptr, nullptr, nullptr, nullptr, 0,
                        static_cast<std::uint32_t>(r->output_socket), r->tag);
    drop_request(r);
}

// The agent sleeps on its queue between passes: the kernel's idle wait
// (below) polls the sockets and wakes it when one is ready or a deadline
// passes, so an idle server does not spin.
void send_timeout_event_to_self(smt_thread *) {}

void destroy_all_requests(smt_thread *)
{
    while (g_head)
        drop_request(g_head);
}

int idle_wait(int timeout_ms);

void terminate_the_thread(smt_thread *)
{
    g_running = false;
    smt_set_idle_hook(nullptr);
    sock_set_close_hook(nullptr);
    dialog_next_event = SMT_TERMINATE_EVENT;
}

void initialise_the_thread(smt_thread *thread)
{
    while (g_head)
        drop_request(g_head);
    g_self = thread->queue->qid;
    g_running = true;
    smt_set_idle_hook(idle_wait);
    sock_set_close_hook(on_socket_closed);
    dialog_next_event = ok_event;
}

// The kernel's wait when no thread is ready: poll the requests' sockets
// until one is ready, a request's deadline or an event's timeout passes, or
// a signal (the timer's, a shutdown) arrives.
int idle_wait(int timeout_ms)
{
    if (!g_running || !g_head)
        return smt_idle_wait_default(timeout_ms);
    std::int64_t deadline = build_poll_set();
    std::int64_t wait = timeout_ms;
    if (deadline) {
        std::int64_t until = std::max<std::int64_t>(deadline - now_ms(), 0);
        if (wait < 0 || until < wait)
            wait = until;
    }
    if (wait > INT_MAX)
        wait = INT_MAX;
    int rc = collect_ready(static_cast<int>(wait));
    g_idle_collected = rc > 0;
    if (rc > 0 || (deadline && now_ms() >= deadline)) {
        static const smt_event_name timeout_name = smt_event_name_of("_TIMEOUT");
        smt_send_named(&g_self, nullptr, timeout_name, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    }
    return 1;
}

// Kernel termination: nothing of this run may outlive it.
void terminate_socket_layer()
{
    while (g_head)
        drop_request(g_head);
    if (g_running)
        smt_set_idle_hook(nullptr);
    g_running = false;
    if (g_epoll >= 0)
        close(g_epoll);
    g_epoll = -1;
    g_watch.clear();
    g_watched = 0;
    g_fds.clear();
    g_assumed.clear();
    g_write_blocked.clear();
    std::fill(g_slot.begin(), g_slot.end(), -1);
    g_ready_slots.clear();
    g_idle_collected = false;
    g_assumed_fds.clear();
    g_foreign_fds.clear();
    g_dirty.clear();
    sock_term();
}

// ------------------------------------------------------------ dialog

// The dialog written as rows; the kernel's tables are built from them at start.
const std::vector<smt_dialog_row> kRows = {
    {after_init, {ok_event}, getting_event, {}},
    {after_init, {error_event}, after_init, {m_terminate_the_thread}},
    {getting_event, {read_event}, getting_event, {m_create_read_request, m_get_next_event_from_queue}},
    {getting_event,
     {readr_event},
     getting_event,
     {m_create_read_repeat_request, m_get_next_event_from_queue}},
    {getting_event, {readh_event}, getting_event, {m_create_huge_read_request, m_get_next_event_from_queue}},
    {getting_event,
     {readrh_event},
     getting_event,
     {m_create_huge_read_repeat_request, m_get_next_event_from_queue}},
    {getting_event, {write_event}, getting_event, {m_create_write_request, m_get_next_event_from_queue}},
    {getting_event,
     {writeh_event},
     getting_event,
     {m_create_huge_write_request, m_get_next_event_from_queue}},
    {getting_event,
     {writep_event},
     getting_event,
     {m_create_pointer_write_request, m_get_next_event_from_queue}},
    {getting_event, {input_event}, getting_event, {m_create_input_request, m_get_next_event_from_queue}},
    {getting_event,
     {inputr_event},
     getting_event,
     {m_create_input_repeat_request, m_get_next_event_from_queue}},
    {getting_event, {output_event}, getting_event, {m_create_output_request, m_get_next_event_from_queue}},
    {getting_event, {connect_event}, getting_event, {m_create_connect_request, m_get_next_event_from_queue}},
    {getting_event, {flush_event}, getting_event, {m_flush_socket_requests, m_get_next_event_from_queue}},
    {getting_event, {timeout_event, invalid_event}, getting_event, {m_get_next_event_from_queue}},
    {getting_event,
     {empty_event},
     socket_activity,
     {m_check_for_expired_requests, m_wait_for_socket_activity, m_check_first_socket_activity}},
    {getting_event, {no_activity_event, no_requests_event}, getting_event, {m_send_timeout_event_to_self}},
    {socket_activity,
     {input_event},
     socket_activity,
     {m_signal_socket_ready_for_input, m_check_next_socket_activity}},
    {socket_activity,
     {output_event},
     socket_activity,
     {m_signal_socket_ready_for_output, m_check_next_socket_activity}},
    {socket_activity, {read_event}, after_reading, {m_read_data_from_socket}},
    {socket_activity, {write_event}, after_writing, {m_write_data_to_socket}},
    {socket_activity, {error_event}, socket_activity, {m_signal_socket_error, m_check_next_socket_activity}},
    {socket_activity, {finished_event}, getting_event, {m_send_timeout_event_to_self}},
    {after_reading,
     {finished_event},
     socket_activity,
     {m_signal_read_complete, m_check_next_socket_activity}},
    {after_reading, {incomplete_event}, socket_activity, {m_check_next_socket_activity}},
    {after_reading, {closed_event}, socket_activity, {m_signal_read_closed, m_check_next_socket_activity}},
    {after_reading, {error_event}, socket_activity, {m_signal_socket_error, m_check_next_socket_activity}},
    {after_writing,
     {finished_event},
     socket_activity,
     {m_signal_write_complete, m_check_next_socket_activity}},
    {after_writing, {incomplete_event}, socket_activity, {m_check_next_socket_activity}},
    {after_writing, {closed_event}, socket_activity, {m_signal_write_closed, m_check_next_socket_activity}},
    {after_writing, {error_event}, socket_activity, {m_signal_socket_error, m_check_next_socket_activity}},
    {defaults, {shutdown_event, exception_event}, defaults, {m_destroy_all_requests, m_terminate_the_thread}},
};

const smt_module_entry kModules[] = {SMTSOCK_MODULES(SMT_MODULE)};
const char *const kStateNames[] = {SMTSOCK_STATES(SMT_NAME)};
const char *const kEventNames[] = {SMTSOCK_EVENTS(SMT_NAME)};

const smt_method_entry kMethods[] = {
    {"READ", read_event, 100},        {"READR", readr_event, 100},       {"READH", readh_event, 100},
    {"READRH", readrh_event, 100},    {"WRITE", write_event, 100},       {"WRITEH", writeh_event, 100},
    {"WRITEP", writep_event, 100},    {"INPUT", input_event, 100},       {"INPUTR", inputr_event, 100},
    {"OUTPUT", output_event, 100},    {"CONNECT", connect_event, 100},   {"FLUSH", flush_event, 100},
    {"_TIMEOUT", timeout_event, 100}, {"SHUTDOWN", shutdown_event, 255},
};

} // namespace

void smtsock_set_close_watch(smtsock_close_watch watch)
{
    g_close_watch = watch;
}

smtsock_counts smtsock_stats()
{
    return *g_counts;
}

int smtsock_init()
{
    if (smt_lookup_agent(kAgentName))
        return 0;
    static bool record_asked = false;
    if (!record_asked) {
        record_asked = true;
        if (void *mapped = smt_test_record(test_hook::sock_counts, sizeof(count_record), "JXSOCK01"))
            g_counts = &static_cast<count_record *>(mapped)->counts;
    }
    smt_agent_def def{.name = kAgentName, .priority = 50, .max_threads = 1, .context_size = 0};
    def.dialog = {initialise_the_thread, kModules, kStateNames, kEventNames, kRows, defaults, defaults};
    def.methods = kMethods;
    def.term = terminate_socket_layer;
    if (!smt_declare(def))
        return -1;

    smtoper_init();
    if (smt_thread *oper = smt_lookup_thread("smtoper", ""))
        g_operator = oper->queue->qid;
    sock_init();
    ip_nonblock = true;
    // From here on, before the agent's thread first runs: a socket closed
    // in the turn that asked for it already outlives the request.
    sock_set_close_hook(on_socket_closed);
    smt_create_thread(kAgentName, "");
    return 0;
}
