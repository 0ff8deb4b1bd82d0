#include "server/shell/ldap_agent.h"

#include "server/base/login_throttle.h"
#include "server/base/scron.h"
#include "server/kernel/login_gate.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtlog.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/kernel/smtwork.h"
#include "server/kernel/tcpserver.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_socket.h"
#include "server/settings/settings.h"
#include "server/shell/ldap_contact.h"
#include "server/web/http_access.h"
#include "server/web/http_config.h"
#include "server/webdata/user_manager.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>

namespace
{

const char *const kAgentName = "ldap";
// A connection's idle time-out: 30 s (a test machine may shorten it).
std::uint32_t idle_csecs()
{
    return static_cast<std::uint32_t>(test_span_seconds("ldap-idle", 30)) * 100;
}
constexpr std::size_t kEntryBuffer = 2048;   // the usual entry fits here
constexpr std::size_t kHeaderArea = 128;     // room for the envelope
constexpr std::size_t kMaxEntry = 64 * 1024; // larger entries are not sent
constexpr std::uint16_t kReadSize = 1024;
constexpr std::size_t kBatch = 64 * 1024; // octets of entries per socket write

// clang-format off
#define LDAP_EVENTS(X)                                   \
    X(ev_abandon, "Abandon-Request-Event")               \
    X(ev_bind, "Bind-Request-Event")                     \
    X(ev_checked, "Password-Checked-Event")              \
    X(ev_client, "Client-Event")                         \
    X(ev_close, "Close-Event")                           \
    X(ev_done, "Done-Event")                             \
    X(ev_error, "Error-Event")                           \
    X(ev_found, "Found-Record-Event")                    \
    X(ev_incomplete, "Incomplete-Event")                 \
    X(ev_master, "Master-Event")                         \
    X(ev_more, "Will-Fetch-More-Event")                  \
    X(ev_refused, "Refused-Request-Event")               \
    X(ev_search, "Search-Request-Event")                 \
    X(ev_shutdown, "Shutdown-Event")                     \
    X(ev_sock_closed, "Sock-Closed-Event")               \
    X(ev_sock_error, "Sock-Error-Event")                 \
    X(ev_read_ok, "Sock-Read-Ok-Event")                  \
    X(ev_write_ok, "Sock-Write-Ok-Event")                \
    X(ev_timeout, "Timeout-Event")                       \
    X(ev_unbind, "Unbind-Request-Event")

enum { LDAP_EVENTS(SMT_ID) event_count };

#define LDAP_STATES(X)                                   \
    X(st_after_init, "After-Init")                       \
    X(st_master_input, "Master-Input")                   \
    X(st_read_data, "Read-Data")                         \
    X(st_parse_result, "Parse-Request-Result")           \
    X(st_answer_write_conf, "Answer-Write-Conf")         \
    X(st_searching_write_conf, "Searching-Write-Conf")   \
    X(st_searching, "Searching")                         \
    X(st_defaults, "Defaults")

enum { LDAP_STATES(SMT_ID) state_count };

#define LDAP_MODULES(X)                                         \
    X(answer_refused_request, "Answer-Refused-Request")         \
    X(check_idle_alarm, "Check-Idle-Alarm")                     \
    X(cleanup_search, "Cleanup-Search")                         \
    X(empty_buffer, "Empty-Buffer")                             \
    X(finish_bind, "Finish-Bind")                               \
    X(get_next, "Get-Next")                                     \
    X(note_written, "Note-Written")                             \
    X(open_master_socket, "Open-Master-Socket")                 \
    X(parse_bind_request, "Parse-Bind-Request")                 \
    X(parse_request, "Parse-Request")                           \
    X(parse_search_request, "Parse-Search-Request")             \
    X(read_socket_data, "Read-Socket-Data")                     \
    X(read_socket_data_repeatedly, "Read-Socket-Data-Repeatedly") \
    X(restart_timer, "Restart-Timer")                           \
    X(set_next_search_state, "Set-Next-Search-State")           \
    X(terminate_the_thread, "Terminate-The-Thread")

enum module_id { LDAP_MODULES(SMT_MODULE_ID) module_count };
// clang-format on

enum thread_type {
    KIND_CONNECTION = 1,
    KIND_MASTER = 8,
};

// Per-thread context; the thread's context block holds a pointer to it.
struct ldap_tcb {
    int socket = 0;
    int type = KIND_CONNECTION;
    std::string input;            // received bytes, current request first
    std::size_t request_size = 0; // octets of the request being answered
    ldap_backend *backend = nullptr;
    void *session = nullptr;
    ldap_backend *search_backend = nullptr;
    void *search_session = nullptr;
    ldap_search search;
    bool search_active = false;
    int pending = -1; // result of the last get next
    long message_id = 0;
    int operation = -1;         // of the current request
    std::uint32_t alarm = 0;    // number of the idle alarm that counts
    bool idle_armed = false;    // that alarm is still to ring
    std::int64_t active_ms = 0; // monotonic ms of the last request or entries sent
    std::string held;           // a refused bind's answer, sent when its delay ends
    bool checking = false;      // a bind waits for the log-in gate
    int writes = 0;             // answers with the socket agent, not yet confirmed
    // The client's address, as accepted.
    char peer[INET_ADDRSTRLEN] = "";
};

// Tag of the alarm that releases a held answer; idle alarms count upwards
// from 1 and never reach it.
constexpr std::uint32_t kHeldAlarm = 0xffffffffu;

ldap_backend *g_backends = nullptr;
smt_thread *g_master = nullptr;
// The listening side and its port.  Connections one client address may
// hold: setting "ldap:per-address".
tcp_server g_listener;
int g_port = 0;
constexpr int kPerAddress = 32;
smt_qid g_operq{0, 0};
smt_qid g_sockq{0, 0};
smt_qid g_timeq{0, 0};
smt_qid g_logq{0, 0};

ldap_tcb *tcb_of(smt_thread *thread)
{
    return *static_cast<ldap_tcb **>(thread->context);
}

// ------------------------------------------------------------- root back end

int g_root_cursor_unused = 0;
const char *const kRootClasses[] = {"top", "vextLDAProotDSE"};

int root_close(void *)
{
    return 1;
}

int root_search_begin(void *, ldap_search *search)
{
    search->state = &g_root_cursor_unused; // no state to free: state_free stays empty
    search->state_free = nullptr;
    search->time_limit = search->time_limit; // nothing else to prepare
    return 1;
}

int root_get_next(void *, ldap_search *search, ldap_entry *entry)
{
    // The cursor is kept in the search itself: the first call gives the entry.
    if (search->state == nullptr)
        return 2;
    search->state = nullptr;
    entry->dn = "";
    entry->dn_len = 0;
    ldap_attribute *oc = ldap_add_attribute(&entry->attributes, "objectClass");
    if (oc)
        for (const char *c : kRootClasses)
            ldap_add_value(&oc->values, c);
    return 1;
}

ldap_backend g_root_backend = [] {
    ldap_backend b;
    b.name = "root";
    b.suffix = "";
    b.close = root_close;
    b.search_begin = root_search_begin;
    b.get_next = root_get_next;
    return b;
}();

// ------------------------------------------------------------------ helpers

// Every answer goes out here.  Its write ends with SOCK_TIMEOUT when the
// client took no byte for the idle time (a slow reader that keeps reading is
// written to the end); the connection then closes with a reset, so nothing
// more is sent to a reader that is gone.
void write_answer(smt_thread *thread, const void *data, std::size_t size)
{
    ldap_tcb *tcb = tcb_of(thread);
    ++tcb->writes;
    const auto timeout = static_cast<std::uint16_t>(std::min<std::uint32_t>(idle_csecs() / 100, 65535));
    send_smtsock_writeh(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, timeout,
                        static_cast<std::uint32_t>(tcb->socket), static_cast<std::uint32_t>(size), data, 0);
}

void send_message(smt_thread *thread, ber_buf *b)
{
    write_answer(thread, b->data + b->start, b->pos - b->start);
}

void free_search(ldap_tcb *tcb)
{
    if (tcb->search_active)
        ldap_search_free(&tcb->search);
    tcb->search = ldap_search{};
    tcb->search_active = false;
    tcb->pending = -1;
}

void end_thread(smt_thread *thread)
{
    ldap_tcb *tcb = tcb_of(thread);
    if (tcb) {
        // A client that stopped taking its answer is reset: what the send
        // buffer still holds is dropped, not sent on to a reader that is gone.
        if (tcb->socket > 0 && thread->event && std::strcmp(thread->event->name, "SOCK_TIMEOUT") == 0)
            socket_reset_on_close(tcb->socket);
        if (tcb->socket > 0)
            close_socket(tcb->socket); // drops the socket agent's requests too
        tcb->socket = 0;
        free_search(tcb);
        if (tcb->backend && tcb->backend->close && tcb->session)
            tcb->backend->close(tcb->session);
        delete tcb;
        *static_cast<ldap_tcb **>(thread->context) = nullptr;
    }
    if (thread == g_master) {
        g_master = nullptr;
        tcp_server_stop(&g_listener);
    }
    dialog_next_event = SMT_TERMINATE_EVENT;
}

// ------------------------------------------------------------------ modules

// The context is made when the thread is created, so that its creator can
// fill it before the thread's first turn.
ldap_tcb *make_tcb(smt_thread *thread)
{
    auto **slot = static_cast<ldap_tcb **>(thread->context);
    if (!*slot)
        *slot = new ldap_tcb;
    return *slot;
}

void initialise_the_thread(smt_thread *thread)
{
    make_tcb(thread);
    dialog_next_event = SMT_NULL_EVENT; // wait for _MASTER or _CLIENT
}

// A connection the kit took gets a thread of its own, with a session of the
// contact back end.
void take_connection(int sock)
{
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    smt_thread *client = smt_create_thread(kAgentName, "");
    if (!client) {
        close_socket(sock);
        return;
    }
    ldap_tcb *ctcb = make_tcb(client);
    ctcb->type = KIND_CONNECTION;
    ctcb->socket = sock;
    // Taken from accept: a client that resets before its bind is checked
    // still has its address, and its check its bounds.
    ipv4_text(tcp_server_peer_address(&g_listener, sock), ctcb->peer, sizeof ctcb->peer);
    ctcb->backend = ldap_backend_find("dc=contact");
    ctcb->session = ctcb->backend && ctcb->backend->open ? ctcb->backend->open() : nullptr;
    smt_send_event(&client->queue->qid, nullptr, "_CLIENT", "", 1, nullptr, nullptr, nullptr, 0);
    // Anyone may open connections at will: under the service's own name,
    // a flood of them is counted, not written each.
    char line[64];
    std::snprintf(line, sizeof line, "ldap: accept connection: %i", sock);
    jx_console_print_repeating("ldap: accept connection", line);
}

// The answer of a connection refused for the descriptors kept for the
// administrator, before any request: busy (51), as a bind the workers have
// no room for is answered, in the unsolicited notice of disconnection
// (message 0), which a client reads as the server ending the connection
// and tries again.
const std::string &busy_notice()
{
    static const std::string notice = [] {
        std::string bytes;
        ber_buf b;
        if (!ber_buf_init(&b, 256, kHeaderArea))
            return bytes;
        ldap_write_result(&b, 51, "", "server busy");
        ber_write_string(&b, BER_CLASS_CONTEXT | 10, "1.3.6.1.4.1.1466.20036");
        if (ldap_finish_message(&b, 0, LDAP_OP_EXTENDED_RESPONSE))
            bytes.assign(reinterpret_cast<const char *>(b.data + b.start), b.pos - b.start);
        ber_buf_free(&b);
        return bytes;
    }();
    return notice;
}

void open_master_socket(smt_thread *)
{
    g_listener.name = "ldap";
    g_listener.busy = busy_notice();
    g_listener.per_address = http_config_number(server_config, "ldap:per-address", kPerAddress);
    g_listener.accepted = take_connection;
    if (!tcp_server_start(&g_listener, g_port)) {
        smt_raise_exception(ev_shutdown);
        return;
    }
    if (g_logq.ident)
        smt_send_text(&g_logq, "PUT", "I: opened port %s", "7");
}

void arm_idle_alarm(smt_thread *thread, std::uint32_t csecs)
{
    ldap_tcb *tcb = tcb_of(thread);
    ++tcb->alarm;
    tcb->idle_armed = true;
    send_smttime_alarm(&g_timeq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, csecs,
                       sizeof tcb->alarm, &tcb->alarm);
}

// Idle time-out: each request and each batch of entries sent give the
// connection another 30 s.  They only note the time: one alarm is armed at
// a time (a new one would cost the timer a system call per message), and
// when it rings early for the time noted it is armed again for the rest.
void restart_timer(smt_thread *thread)
{
    ldap_tcb *tcb = tcb_of(thread);
    tcb->active_ms = tcp_now_ms();
    if (!tcb->idle_armed)
        arm_idle_alarm(thread, idle_csecs());
}

void check_idle_alarm(smt_thread *thread)
{
    ldap_tcb *tcb = tcb_of(thread);
    time_reply_msg *msg = nullptr;
    bool current = false;
    if (decode_time_reply(thread->event->body, thread->event->body_size, &msg) == 0) {
        std::uint32_t number = 0;
        if (msg->tag_size == sizeof number) {
            std::memcpy(&number, msg->tag_data, sizeof number);
            current = tcb && number == tcb->alarm && tcb->idle_armed;
            if (tcb && number == kHeldAlarm && !tcb->held.empty()) {
                write_answer(thread, tcb->held.data(), tcb->held.size());
                tcb->held.clear();
            }
        }
        free_time_reply(&msg);
    }
    if (!current)
        return;
    tcb->idle_armed = false;
    const std::int64_t idle_ms = static_cast<std::int64_t>(idle_csecs()) * 10;
    // A connection the server owes an answer is not idle: a bind waiting
    // for its password check (however long the workers take under load), a
    // refusal waiting out its delay, an answer being written (its write has
    // the deadline, which the client's reading re-arms).  The idle time
    // counts again from the end of that answer.
    const bool owed = tcb->writes > 0 || tcb->checking || !tcb->held.empty();
    const std::int64_t quiet_ms = owed ? 0 : tcp_now_ms() - tcb->active_ms;
    if (quiet_ms >= idle_ms)
        end_thread(thread);
    else
        arm_idle_alarm(thread, static_cast<std::uint32_t>((idle_ms - quiet_ms + 9) / 10));
}

void read_socket_data_repeatedly(smt_thread *thread)
{
    send_smtsock_readr(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                       static_cast<std::uint32_t>(tcb_of(thread)->socket), kReadSize, 1, 0);
}

void read_socket_data(smt_thread *thread)
{
    ldap_tcb *tcb = tcb_of(thread);
    sock_read_reply_msg *msg = nullptr;
    if (decode_sock_read_reply(thread->event->body, thread->event->body_size, &msg) != 0)
        return;
    tcb->input.append(reinterpret_cast<const char *>(msg->data), msg->size);
    free_sock_read_reply(&msg);
    // Requests are answered one at a time: a client may send the next one
    // ahead, but not a stream while its bind is checked or its entries are
    // written.
    if (tcb->input.size() > tcb->request_size + LDAP_MAX_MESSAGE + 8)
        dialog_next_event = ev_close;
}

// Looks at the first request in the buffer.  A short one waits for more
// bytes; a malformed or oversized one, or a buffer grown past the largest
// message without one, closes the connection.
void parse_request(smt_thread *thread)
{
    ldap_tcb *tcb = tcb_of(thread);
    const long size = ldap_message_size(tcb->input.data(), tcb->input.size());
    if (size < 0 || (size == 0 && tcb->input.size() > LDAP_MAX_MESSAGE + 8)) {
        dialog_next_event = ev_close;
        return;
    }
    if (size == 0) {
        dialog_next_event = ev_incomplete;
        return;
    }
    tcb->request_size = static_cast<std::size_t>(size);
    ber_reader r;
    ber_reader_init(&r, tcb->input.data(), tcb->request_size);
    long length;
    int op;
    if (!ldap_read_message(&r, &tcb->message_id, &op, &length)) {
        dialog_next_event = ev_close;
        return;
    }
    tcb->operation = op;
    switch (op) {
    case LDAP_OP_BIND_REQUEST:
        dialog_next_event = ev_bind;
        break;
    case LDAP_OP_UNBIND_REQUEST:
        dialog_next_event = ev_unbind;
        break;
    case LDAP_OP_SEARCH_REQUEST:
        dialog_next_event = ev_search;
        break;
    case LDAP_OP_ABANDON_REQUEST:
        // Never answered; what it names was answered before it was read.
        dialog_next_event = ev_abandon;
        break;
    case LDAP_OP_MODIFY_REQUEST:
    case LDAP_OP_ADD_REQUEST:
    case LDAP_OP_DELETE_REQUEST:
    case LDAP_OP_MODIFY_DN_REQUEST:
    case LDAP_OP_COMPARE_REQUEST:
    case LDAP_OP_EXTENDED_REQUEST:
        dialog_next_event = ev_refused;
        break;
    default:
        // Not a request: the client does not speak LDAP.
        dialog_next_event = ev_close;
        break;
    }
}

// A request the read-only directory does not perform gets its own response
// with a result that says so, and the connection stays: the changes and
// the comparison are unwillingToPerform, an extended operation (none is
// known, StartTLS neither) protocolError.
void answer_refused_request(smt_thread *thread)
{
    ldap_tcb *tcb = tcb_of(thread);
    const int op = tcb->operation;
    const bool extended = op == LDAP_OP_EXTENDED_REQUEST;
    ber_buf b;
    if (!ber_buf_init(&b, 256, kHeaderArea)) {
        dialog_next_event = ev_close;
        return;
    }
    if (extended)
        ldap_write_result(&b, LDAP_PROTOCOL_ERROR, "", "unsupported extended operation");
    else
        ldap_write_result(&b, LDAP_UNWILLING_TO_PERFORM, "", "the directory is read-only");
    if (!ldap_finish_message(&b, tcb->message_id, extended ? LDAP_OP_EXTENDED_RESPONSE : op + 1)) {
        ber_buf_free(&b);
        dialog_next_event = ev_close;
        return;
    }
    send_message(thread, &b);
    ber_buf_free(&b);
}

// Positions a reader on the operation's content of the current request.
bool request_reader(ldap_tcb *tcb, ber_reader *r)
{
    ber_reader_init(r, tcb->input.data(), tcb->request_size);
    long id, length;
    int op;
    return ldap_read_message(r, &id, &op, &length);
}

// The result of a bind whose password could not be checked now (the
// password workers' queue is full): busy (51), a passing refusal that counts
// no failed log-in.
constexpr int kBindBusy = -2;

// Answers the bind with its result; a refused one after the delay the
// log-in gate gave (the gate has counted and logged it).
void answer_bind(smt_thread *thread, int result, int delay = 0)
{
    ldap_tcb *tcb = tcb_of(thread);
    ber_buf b;
    if (!ber_buf_init(&b, 1024, kHeaderArea)) {
        dialog_next_event = ev_close;
        return;
    }
    if (result == 1)
        ldap_write_result(&b, 0, "", "ok");
    else if (result == kBindBusy)
        ldap_write_result(&b, 51, "", "server busy");
    else
        ldap_write_result(&b, 49, "", "bye");
    if (!ldap_finish_message(&b, tcb->message_id, LDAP_OP_BIND_RESPONSE)) {
        ber_buf_free(&b);
        dialog_next_event = ev_close;
        return;
    }
    if (delay > 0) {
        tcb->held.assign(reinterpret_cast<const char *>(b.data + b.start), b.pos - b.start);
        std::uint32_t tag = kHeldAlarm;
        send_smttime_alarm(&g_timeq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                           static_cast<std::uint32_t>((delay + 9) / 10), sizeof tag, &tag);
    } else {
        send_message(thread, &b);
    }
    ber_buf_free(&b);
}

void parse_bind_request(smt_thread *thread)
{
    ldap_tcb *tcb = tcb_of(thread);
    ber_reader r;
    long version;
    ber_string name, password;
    if (!request_reader(tcb, &r) || !ldap_read_bind_request(&r, &version, &name, &password)) {
        dialog_next_event = ev_close;
        return;
    }
    ldap_backend *backend = tcb->backend;
    std::string account;
    const int result =
        backend && backend->bind_account ? backend->bind_account(tcb->session, name, &account) : -1;
    if (result != 2) {
        answer_bind(thread, result);
        return;
    }
    // The hash takes long: the gate has it checked on a worker, and this
    // connection takes no further request until the bind is answered.
    login_attempt attempt;
    attempt.door = "ldap";
    attempt.address = tcb->peer;
    attempt.name = std::move(account);
    attempt.password.assign(password.text ? password.text : "", password.len);
    attempt.owner = thread->queue->qid;
    attempt.socket = tcb->socket;
    if (login_gate_check_event(std::move(attempt), &thread->queue->qid, "PASSWORD_CHECKED") != 0) {
        // No room for the address's check: the connection is left unbound,
        // as after any failed bind, and may bind again.
        answer_bind(thread, kBindBusy);
        return;
    }
    tcb->checking = true;
}

// The gate's answer to the bind that waits for it.
void finish_bind(smt_thread *thread)
{
    ldap_tcb *tcb = tcb_of(thread);
    if (!tcb || !tcb->checking)
        return;
    tcb->checking = false;
    const login_result result = login_gate_event_result(thread->event);
    if (result.verdict == login_verdict::gone) {
        // The client closed the connection before its check ran: dropped
        // unchecked, nothing counted.
        dialog_next_event = ev_close;
        return;
    }
    if (result.verdict == login_verdict::busy) {
        // No worker took the check in time: not checked, as without room.
        answer_bind(thread, kBindBusy);
        return;
    }
    int bound = 4;
    if (result.verdict == login_verdict::granted && tcb->backend && tcb->backend->bind_granted)
        bound = tcb->backend->bind_granted(tcb->session, result.account);
    // A bind that fails leaves the connection anonymous.
    tcp_server_login(tcb->socket, bound == 1 ? result.account.c_str() : nullptr,
                     bound == 1 && login_throttle_privileged(result.account.c_str()));
    answer_bind(thread, bound, bound == 1 ? 0 : result.delay_ms);
}

bool is_root_search(const ldap_search &s)
{
    const ldap_filter *f = s.filter;
    return s.scope == 0 && f && f->type == LDAP_FILTER_PRESENT && f->attribute.len == 11 &&
           strncasecmp(f->attribute.text, "objectclass", 11) == 0;
}

void parse_search_request(smt_thread *thread)
{
    ldap_tcb *tcb = tcb_of(thread);
    ber_reader r;
    if (!request_reader(tcb, &r) || !ldap_read_search_request(&r, &tcb->search)) {
        tcb->search = ldap_search{};
        dialog_next_event = ev_close;
        return;
    }
    tcb->search_active = true;
    if (is_root_search(tcb->search)) {
        tcb->search_backend = ldap_backend_find("");
        tcb->search_session = nullptr;
    } else {
        tcb->search_backend = tcb->backend;
        tcb->search_session = tcb->session;
    }
    const int result = tcb->search_backend && tcb->search_backend->search_begin
                           ? tcb->search_backend->search_begin(tcb->search_session, &tcb->search)
                           : -1;
    if (result != 1 && result != 4) {
        free_search(tcb);
        dialog_next_event = ev_close;
    }
}

// Encodes the next entries, and SearchResultDone after the last, and sends
// them with one socket write: entries are gathered up to kBatch octets so
// that a long result does not wait for a confirmation per entry.
void get_next(smt_thread *thread)
{
    ldap_tcb *tcb = tcb_of(thread);
    std::string batch;
    batch.reserve(kBatch + kEntryBuffer);
    // One buffer for the call's entries, grown for a larger one.
    ber_buf b{};
    int result = 2;
    while (batch.size() < kBatch) {
        ldap_entry entry;
        result = tcb->search_backend && tcb->search_backend->get_next
                     ? tcb->search_backend->get_next(tcb->search_session, &tcb->search, &entry)
                     : 2;
        if (result != 1 && result != 3)
            break;
        const std::size_t body = static_cast<std::size_t>(ldap_write_entry(nullptr, &entry));
        // An entry too large to send is left out; the search goes on.
        if (body <= kMaxEntry) {
            const std::size_t need = std::max(kEntryBuffer, body + kHeaderArea);
            bool ready = b.data && b.size >= need;
            if (ready) {
                ber_buf_rewind(&b);
            } else {
                ber_buf_free(&b);
                ready = ber_buf_init(&b, need, kHeaderArea);
            }
            if (ready) {
                ldap_write_entry(&b, &entry);
                if (ldap_finish_message(&b, tcb->message_id, LDAP_OP_SEARCH_ENTRY))
                    batch.append(reinterpret_cast<const char *>(b.data + b.start), b.pos - b.start);
            }
        }
        ldap_entry_free(&entry);
    }
    ber_buf_free(&b);
    if (result != 1 && result != 3) {
        ber_buf b;
        ber_buf_init(&b, 1024, kHeaderArea);
        ldap_write_result(&b, tcb->search.result, "", "");
        ldap_finish_message(&b, tcb->message_id, LDAP_OP_SEARCH_DONE);
        batch.append(reinterpret_cast<const char *>(b.data + b.start), b.pos - b.start);
        ber_buf_free(&b);
        result = 2;
    }
    write_answer(thread, batch.data(), batch.size());
    tcb->pending = result;
}

// The idle time counts from the end of an answer, however long it took.
void note_written(smt_thread *thread)
{
    ldap_tcb *tcb = tcb_of(thread);
    if (tcb->writes > 0)
        --tcb->writes;
    tcb->active_ms = tcp_now_ms();
}

void set_next_search_state(smt_thread *thread)
{
    ldap_tcb *tcb = tcb_of(thread);
    switch (tcb->pending) {
    case 1:
        dialog_next_event = ev_found;
        break;
    case 3:
        dialog_next_event = ev_more;
        break;
    case 2:
        dialog_next_event = ev_done;
        break;
    default:
        dialog_next_event = ev_error;
        break;
    }
    tcb->pending = -1;
}

void cleanup_search(smt_thread *thread)
{
    free_search(tcb_of(thread));
}

// Drops the answered request; a following one stays for Parse-Request.
void empty_buffer(smt_thread *thread)
{
    ldap_tcb *tcb = tcb_of(thread);
    tcb->input.erase(0, std::min(tcb->request_size, tcb->input.size()));
    tcb->request_size = 0;
}

void terminate_the_thread(smt_thread *thread)
{
    end_thread(thread);
}

const smt_module_entry kModules[] = {LDAP_MODULES(SMT_MODULE)};
const char *const kStateNames[] = {LDAP_STATES(SMT_NAME)};
const char *const kEventNames[] = {LDAP_EVENTS(SMT_NAME)};

std::vector<smt_dialog_row> dialog_rows()
{
    const int SAME = SMT_SAME_STATE;
    return {
        {st_after_init, {ev_master}, st_master_input, {m_open_master_socket}},
        {st_after_init, {ev_client}, st_read_data, {m_restart_timer, m_read_socket_data_repeatedly}},

        {st_read_data, {ev_read_ok}, st_parse_result, {m_read_socket_data, m_parse_request}},

        {st_parse_result, {ev_bind}, st_answer_write_conf, {m_restart_timer, m_parse_bind_request}},
        {st_parse_result,
         {ev_search},
         st_searching_write_conf,
         {m_restart_timer, m_parse_search_request, m_get_next}},
        {st_parse_result, {ev_refused}, st_answer_write_conf, {m_restart_timer, m_answer_refused_request}},
        {st_parse_result, {ev_abandon}, SAME, {m_empty_buffer, m_parse_request}},
        {st_parse_result, {ev_incomplete}, st_read_data, {}},
        {st_parse_result, {ev_unbind, ev_close}, SAME, {m_terminate_the_thread}},

        // While an answer is under way, arriving bytes only queue up.
        {st_answer_write_conf, {ev_read_ok}, SAME, {m_read_socket_data}},
        {st_answer_write_conf, {ev_checked}, SAME, {m_finish_bind}},
        {st_answer_write_conf,
         {ev_write_ok},
         st_parse_result,
         {m_note_written, m_empty_buffer, m_parse_request}},
        {st_answer_write_conf, {ev_close}, SAME, {m_terminate_the_thread}},

        {st_searching_write_conf, {ev_read_ok}, SAME, {m_read_socket_data}},
        {st_searching_write_conf, {ev_write_ok}, st_searching, {m_note_written, m_set_next_search_state}},
        {st_searching_write_conf, {ev_close}, SAME, {m_terminate_the_thread}},

        {st_searching, {ev_found, ev_more}, st_searching_write_conf, {m_restart_timer, m_get_next}},
        {st_searching, {ev_done}, st_parse_result, {m_cleanup_search, m_empty_buffer, m_parse_request}},
        {st_searching, {ev_error}, SAME, {m_terminate_the_thread}},

        {st_defaults, {ev_shutdown, ev_sock_closed, ev_sock_error}, SAME, {m_terminate_the_thread}},
        {st_defaults, {ev_timeout}, SAME, {m_check_idle_alarm}},
    };
}

const smt_method_entry kMethods[] = {
    {"SHUTDOWN", ev_shutdown, 255},        {"SOCK_READ_OK", ev_read_ok, 100},
    {"SOCK_WRITE_OK", ev_write_ok, 100},   {"SOCK_WRITEH_OK", ev_write_ok, 100},
    {"SOCK_CLOSED", ev_sock_closed, 100},  {"SOCK_ERROR", ev_sock_error, 100},
    {"SOCK_TIMEOUT", ev_sock_error, 100},  {"_MASTER", ev_master, 100},
    {"_CLIENT", ev_client, 100},           {"TIME_ALARM", ev_timeout, 100},
    {"PASSWORD_CHECKED", ev_checked, 100},
};

} // namespace

void ldap_backend_register(ldap_backend *backend)
{
    ldap_backend **tail = &g_backends;
    while (*tail) {
        if (*tail == backend)
            return;
        tail = &(*tail)->next;
    }
    backend->next = nullptr;
    *tail = backend;
}

ldap_backend *ldap_backend_find(const char *dn)
{
    const bool empty = !dn || !*dn;
    for (ldap_backend *b = g_backends; b; b = b->next)
        if (empty == !*b->suffix)
            return b;
    return nullptr;
}

int ldap_agent_init(int port)
{
    if (smt_lookup_agent(kAgentName))
        return 0;
    smt_agent_def def{
        .name = kAgentName, .priority = 100, .max_threads = 0, .context_size = sizeof(ldap_tcb *)};
    def.dialog = {initialise_the_thread, kModules,    kStateNames, kEventNames,
                  dialog_rows(),         st_defaults, st_defaults};
    def.methods = kMethods;
    if (!smt_declare(def))
        return -1;

    if (smtsock_init() != 0 || smtoper_init() != 0 || smtlog_init() != 0 || smttime_init() != 0 ||
        smtwork_init() != 0)
        return -1;
    g_operq = smt_agent_queue("smtoper");
    g_sockq = smt_agent_queue("smtsock");
    g_timeq = smt_agent_queue("smttime");
    if (!g_operq.ident || !g_sockq.ident || !g_timeq.ident)
        return -1;
    g_port = port;
    ldap_contact_backend_init();
    ldap_backend_register(&g_root_backend);
    return 0;
}

int ldap_start()
{
    log_message("Enabled LDAP!\n");
    smt_thread *master = smt_create_thread(kAgentName, "");
    if (!master)
        return -1;
    make_tcb(master)->type = KIND_MASTER;
    g_master = master;
    smt_send_event(&master->queue->qid, nullptr, "_MASTER", "", 1, nullptr, nullptr, nullptr, 0);
    return 0;
}

void ldap_stop()
{
    if (g_master)
        smt_send_event(&g_master->queue->qid, nullptr, "SHUTDOWN", nullptr, 0, nullptr, nullptr, nullptr, 0);
}
