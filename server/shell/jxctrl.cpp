#include "server/shell/jxctrl.h"

#include "server/base/cmdhash.h"
#include "server/base/login_throttle.h"
#include "server/base/ringbuf.h"
#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/xmlstr.h"
#include "server/kernel/login_gate.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/kernel/smtwork.h"
#include "server/kernel/tcpserver.h"
#include "server/link/jobmsg.h"
#include "server/link/jxjob.h"
#include "server/pbxdata/pbx_button_templates.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_socket.h"
#include "server/settings/settings.h"
#include "server/shell/jxcti.h"
#include "server/shell/jxinf.h"
#include "server/shell/server_restart.h"
#include "server/web/http_config.h"
#include "server/web/http_webmask.h"
#include "server/webdata/db_query.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/socket.h>
#include <utility>
#include <vector>

namespace
{

const char *const kAgentName = "duvuve";
const char *const kVersion = "3.3.20";

enum { KIND_MASTER = 1, KIND_CLIENT = 2 };

// clang-format off
#define JXCTRL_EVENTS(X)                 \
    X(ev_shutdown, "Shutdown")           \
    X(ev_read, "Socket-Read")            \
    X(ev_written, "Socket-Written")      \
    X(ev_closed, "Socket-Closed")        \
    X(ev_error, "Socket-Error")          \
    X(ev_master, "Master")               \
    X(ev_client, "Client")               \
    X(ev_cti_error, "Cti-Error")         \
    X(ev_inf_error, "Information-Error") \
    X(ev_result, "Result")               \
    X(ev_result_error, "Result-Error")   \
    X(ev_timer, "Timer")                 \
    X(ev_timeout, "Socket-Timeout")      \
    X(ev_checked, "Password-Checked")

enum { JXCTRL_EVENTS(SMT_ID) event_count };
// clang-format on
// clang-format off
#define JXCTRL_STATES(X)           \
    X(st_after_init, "After-Init") \
    X(st_master, "Master-Input")   \
    X(st_client, "Client-Input")   \
    X(st_defaults, "Defaults")

enum { JXCTRL_STATES(SMT_ID) state_count };
// clang-format on
// clang-format off
// The dialog's modules, each written once with its name: the enum and
// the module table come from this list.
#define JXCTRL_MODULES(X)                                   \
    X(open_master_socket, "Open-Master-Socket")             \
    X(save_key_templates, "Save-Key-Templates")             \
    X(prepare_client, "Prepare-Client")                     \
    X(take_input, "Take-Input")                             \
    X(take_input_end, "Take-Input-End")                     \
    X(write_job_result, "Write-Job-Result")                 \
    X(write_error_notice, "Write-Error-Notice")             \
    X(check_written, "Check-Written")                       \
    X(end_connection, "End-Connection")                     \
    X(terminate_the_thread, "Terminate-The-Thread")         \
    X(write_delayed_refusal, "Write-Delayed-Refusal")       \
    X(check_read_timeout, "Check-Read-Timeout")             \
    X(finish_login, "Finish-Login")

enum module_id { JXCTRL_MODULES(SMT_MODULE_ID) module_count };
// clang-format on

struct control_connection {
    std::int16_t thread_type;
    int socket;
    int service;
    control_lines lines;
    char *user;
    bool awaiting; // a job reply (or the connection's end) is awaited
    bool reading;  // a read request is outstanding
    bool closing;  // the connection ends once its replies are written
    bool refusing; // a failed login is answered when the delay alarm comes
    char *delayed; // a reply held back by a failed password check, or none
    // A login whose password is being checked off the kernel's thread.
    int pending_service;
    char *pending_user;
    // The kit watches the input while the check waits (tcp_ahead_start):
    // no read of ours is outstanding then.
    bool watching;
    // The client's input has ended: what it is owed is still written, then
    // the connection ends.
    bool input_ended;
    int writes; // write requests not yet confirmed
    // Monotonic ms by which a log-in line must be in.
    std::int64_t login_deadline;
    char peer[INET_ADDRSTRLEN]; // the client's address, as accepted
    bool undecided;             // its log-in line waits: counted in g_undecided
};

// The listening side and its port.
tcp_server g_listener;
int g_port = 0;
// Connections one client address may hold; seconds to the log-in line
// (clients send it as they connect: a connection that stays silent only
// holds a descriptor, and goes soon); seconds a logged-in connection may
// stay silent, 0 for ever (desktop clients hold one quiet connection all
// day).  Settings "control:per-address", "control:login-timeout",
// "control:idle-timeout".
constexpr int kPerAddress = 64;
constexpr int kLoginSeconds = 5;
constexpr int kIdleSeconds = 0;
// How long one read watches a log-in line's connection once its deadline
// has passed and its check still waits; it is renewed until the answer.
constexpr std::uint16_t kCheckWatchSeconds = 60;
// Writes carry this tag, so that their SOCK_TIMEOUT is told from a read's.
constexpr std::uint32_t kWriteTag = 1;

// Seconds a write waits for its client to take a byte: the idle time-out,
// or 30 with none (the default: a quiet desktop connection stays for ever,
// one that stopped taking its answer does not).  A client that keeps
// reading is written to the end whatever its answer's length.
constexpr int kWriteSeconds = 30;
std::uint16_t write_timeout()
{
    const int idle = http_config_number(server_config, "control:idle-timeout", kIdleSeconds);
    return static_cast<std::uint16_t>(std::clamp(idle > 0 ? idle : kWriteSeconds, 1, 65535));
}
// Log-in lines waiting for their answer (the password queued or being
// checked).  Beyond "control:pending-logins" of them the server is
// saturated: a client from an address nobody has logged in from is told
// "busy" as soon as it is taken, before it costs a thread, a read and a
// look at its line; the accept queue stays short, so that a known client
// (the administrator's desk) is taken and heard at once during a flood
// from ever new addresses.  Connections that have sent no line yet are not
// counted: they cost no check, and idle ones would lock everyone out.
constexpr int kPendingLogins = 512;
int g_undecided = 0;

smt_qid g_operq{0, 0};
smt_qid g_sockq{0, 0};
smt_qid g_timeq{0, 0};
int g_alive = 0;
// The last error reply, shared by all connections.
int g_error_code = 0;
char g_error_text[257];
// Unconfirmed writes per client socket, this server's and the CTI agent's,
// indexed by the socket.
std::vector<int> g_socket_writes;

control_connection *tcb_of(smt_thread *thread)
{
    return static_cast<control_connection *>(thread->context);
}

void console(const char *event, const char *format, ...) __attribute__((format(printf, 2, 3)));
void console(const char *event, const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    smt_send_text(&g_operq, event, "%s", text);
}

void write_text(smt_thread *thread, const std::string &text)
{
    control_connection *tcb = tcb_of(thread);
    if (tcb->socket <= 0 || text.empty())
        return;
    std::size_t pieces = (text.size() + 65534) / 65535;
    tcb->writes += static_cast<int>(pieces);
    control_socket_writes(tcb->socket, static_cast<int>(pieces));
    client_write(thread, tcb->socket, text.size(), text.data());
}

void write_error(smt_thread *thread, int code, const char *text)
{
    g_error_code = code;
    std::snprintf(g_error_text, sizeof g_error_text, "%s", text ? text : "");
    safestring *line = safestring_new(64, 256);
    safestring_append(line, "err code=\"");
    safestring_append_int(line, g_error_code);
    safestring_append(line, "\" info=\"");
    xmlstr_put_escaped(line, g_error_text);
    safestring_append(line, "\"\n");
    write_text(thread, safestring_cstr(line));
    safestring_free(line);
}

void start_login_deadline(control_connection *tcb)
{
    tcb->login_deadline =
        tcp_now_ms() + 1000LL * http_config_number(server_config, "control:login-timeout", kLoginSeconds);
}

void read_more(smt_thread *thread)
{
    control_connection *tcb = tcb_of(thread);
    if (tcb->reading || tcb->watching || tcb->input_ended || tcb->closing || tcb->socket <= 0 ||
        tcb->writes >= CTRL_WRITES_MAX)
        return;
    // While a log-in line waits for its answer every read asks one byte
    // more than the ring takes, so that a client sending more ahead than
    // it may hold is seen (take_input closes it) instead of left in the
    // socket's buffers, where a stream would hide its close from the
    // password check.
    const bool ahead = tcb->service == CTRL_SERVICE_NONE && tcb->awaiting;
    // Otherwise reading pauses while the ring could not take a whole read,
    // so that received bytes are never dropped.
    if (!ahead && control_lines_room(&tcb->lines) < static_cast<std::size_t>(CTRL_LINE_MAX))
        return;
    tcb->reading = true;
    // The read ends at the log-in deadline or after the idle time; its
    // SOCK_TIMEOUT closes the connection.
    // A log-in whose check outlasts the deadline is still watched (when our
    // own read watches it, after "logout"), so that a client that resets
    // the connection meanwhile ends it (and its check, unrun) rather than
    // leave it to be hashed for nobody.
    const bool checked_late = tcb->pending_user && tcp_now_ms() >= tcb->login_deadline;
    const std::uint16_t timeout =
        tcb->service != CTRL_SERVICE_NONE
            ? static_cast<std::uint16_t>(
                  std::min(http_config_number(server_config, "control:idle-timeout", kIdleSeconds), 65535))
        : checked_late ? kCheckWatchSeconds
                       : tcp_deadline_seconds(tcb->login_deadline);
    // As much as the ring takes: one read for a burst of lines, and a log-in
    // line with a stream behind it shows the stream at once.
    const auto room = static_cast<std::uint16_t>(
        std::min<std::size_t>(control_lines_room(&tcb->lines) + (ahead ? 1 : 0), 65535));
    send_smtsock_read(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, timeout,
                      static_cast<std::uint32_t>(tcb->socket), room, 1, 0);
}

// The server's own address on the connection (for the "local" webmask).
void local_text(int sock, char *out, std::size_t size)
{
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&sin), &len) != 0 ||
        !inet_ntop(AF_INET, &sin.sin_addr, out, static_cast<socklen_t>(size)))
        std::snprintf(out, size, "0.0.0.0");
}

bool client_allowed(int sock, const char *peer)
{
    const char *value = server_config ? http_config_get(server_config, "security:webmask") : "*";
    if (!value || !*value || std::strcmp(value, "*") == 0)
        return true; // every client: nothing to look up
    char *mask = http_webmask_load(value, sock);
    char local[INET_ADDRSTRLEN];
    local_text(sock, local, sizeof local);
    bool allowed = mask && http_webmask_allows(mask, local, peer);
    jx_free(mask);
    return allowed;
}

// ------------------------------------------------------------- requests

bool holds_right(user_object *user, const char *right)
{
    return user && user_right(user, right) != nullptr;
}

std::string apps_text(user_object *user)
{
    std::string apps = "|set|";
    if (holds_right(user, "user"))
        apps += "|settings|";
    bool bill_allowed = !user || holds_right(user, "bill");
    if (std::strcmp(ini_get("app:bill", "0"), "1") == 0 && bill_allowed)
        apps += "|bill|";
    if (std::strcmp(ini_get("app:bill_n", "0"), "1") == 0 && bill_allowed)
        apps += "|bill|";
    if (std::strcmp(ini_get("app:phone", "0"), "1") == 0)
        apps += "|phone|";
    if (std::strcmp(ini_get("app:contact", "0"), "1") == 0)
        apps += "|contact|";
    return apps;
}

// The log-in could not be checked now (every password worker's queue is
// full): a passing refusal, unlike code 20.
constexpr int kBusyCode = 21;
constexpr const char *kBusyText = "server busy";
// Code 20's text as clients and scripts match it, in its old spelling.
constexpr const char *kRefusedText = "authentification failed";

// The log-in line has its answer (or the connection ends without one).
void decided(control_connection *tcb)
{
    if (tcb->undecided) {
        tcb->undecided = false;
        --g_undecided;
    }
}

void refuse_login(smt_thread *thread, int code, const char *text)
{
    decided(tcb_of(thread));
    write_error(thread, code, text);
    tcb_of(thread)->closing = true;
}

// The right password of a user who may not use the job service: told so,
// not told that the password was wrong.
void refuse_job_right(smt_thread *thread)
{
    refuse_login(thread, 20, "authentification failed: the job service needs an administrator");
}

// While a log-in waits for its check or its refusal, the kit watches the
// input, as the web's log-in is watched: a client that only stops sending
// (a half-close after its line) still gets its answer; a reset, or a stream
// beyond what the ring takes, ends the connection and drops the check
// unrun.  With a read of ours under way (a log-in after "logout"), that
// read watches instead.
void watch_input(control_connection *tcb)
{
    if (tcb->reading || tcb->watching || tcb->socket <= 0)
        return;
    tcb->watching = true;
    tcp_ahead_start(tcb->socket, control_lines_room(&tcb->lines));
}

// A wrong user or password (logged by the log-in gate): answered after the
// delay of the client's address (no line is read meanwhile).
void refuse_credentials(smt_thread *thread, int delay)
{
    control_connection *tcb = tcb_of(thread);
    decided(tcb);
    if (delay <= 0) {
        refuse_login(thread, 20, kRefusedText);
        return;
    }
    tcb->refusing = true;
    tcb->awaiting = true;
    // The refusal is the client's even after it stopped sending.
    watch_input(tcb);
    send_smttime_alarm(&g_timeq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                       static_cast<std::uint32_t>(delay / 10), 0, nullptr);
}

void accept_login(smt_thread *thread, int service, const char *name, user_object *user);
void examine_input(smt_thread *thread);
void finish_if_closing(smt_thread *thread);
void close_connection(smt_thread *thread);

void process_login(smt_thread *thread, const char *line)
{
    control_connection *tcb = tcb_of(thread);
    control_login login{};
    control_login_parse(line, &login);
    if (login.service == CTRL_SERVICE_NONE) {
        refuse_login(thread, 11, "invalid client type");
        return;
    }
    // The hash takes long: it runs on a worker, and this connection reads
    // no line until the answer comes; every other client is served meanwhile.
    login_attempt attempt;
    attempt.door = "duvuve";
    attempt.address = tcb->peer;
    attempt.name = login.user;
    attempt.password = login.password;
    attempt.owner = thread->queue->qid;
    attempt.socket = tcb->socket;
    explicit_bzero(login.password, sizeof login.password);
    if (login_gate_check_event(std::move(attempt), &thread->queue->qid, "PASSWORD_CHECKED") != 0) {
        // No room for the address's check: the password was not checked,
        // so no failure is counted; the client may come again.
        refuse_login(thread, kBusyCode, kBusyText);
        return;
    }
    tcb->awaiting = true;
    tcb->pending_service = login.service;
    jx_free(tcb->pending_user);
    tcb->pending_user = jx_strdup(login.user);
    if (!tcb->undecided) {
        tcb->undecided = true;
        ++g_undecided;
    }
    watch_input(tcb);
}

// Ends the kit's watch, taking the bytes sent meanwhile as the next lines;
// false when the connection is to end (the watch shut it, or more came than
// the ring takes).
bool end_watch(control_connection *tcb)
{
    if (!tcb->watching)
        return true;
    tcb->watching = false;
    std::string held;
    if (!tcp_ahead_end(tcb->socket, &held))
        return false;
    return control_lines_take(&tcb->lines, held.data(), held.size()) == held.size();
}

// The answer of the gate: the login goes on when the password matched.
void finish_login(smt_thread *thread)
{
    control_connection *tcb = tcb_of(thread);
    if (!tcb->pending_user)
        return;
    const login_result result = login_gate_event_result(thread->event);
    jx_free(tcb->pending_user);
    tcb->pending_user = nullptr;
    tcb->awaiting = false;
    if (!end_watch(tcb) || result.verdict == login_verdict::gone) {
        // The client reset the connection or sent more ahead than it may
        // hold: its check was dropped unrun (or its answer has nobody to
        // take it).
        tcb->closing = true;
        close_connection(thread);
        dialog_next_event = SMT_TERMINATE_EVENT;
        return;
    }
    user_object *user = web_users && result.verdict == login_verdict::granted
                            ? user_manager_find(web_users, result.account.c_str())
                            : nullptr;
    if (result.verdict == login_verdict::busy)
        refuse_login(thread, kBusyCode, kBusyText); // no worker took it in time: not checked
    else if (!user)
        refuse_credentials(thread, result.delay_ms);
    else if (tcb->pending_service == CTRL_SERVICE_JOB && !user_is_admin(user))
        refuse_job_right(thread);
    else {
        accept_login(thread, tcb->pending_service, result.account.c_str(), user);
        // The read asked for while the password was checked still ends at
        // the log-in deadline: a new one with the idle time replaces it, or
        // the connection would be closed (with an idle time set) or woken
        // (without) at that deadline.
        tcb->reading = false;
    }
    examine_input(thread);
    finish_if_closing(thread);
}

void accept_login(smt_thread *thread, int service, const char *name, user_object *user)
{
    control_connection *tcb = tcb_of(thread);
    control_login login{};
    login.service = service;
    std::snprintf(login.user, sizeof login.user, "%s", name);
    decided(tcb);
    tcb->service = login.service;
    jx_free(tcb->user);
    tcb->user = jx_strdup(login.user);
    tcp_server_login(tcb->socket, login.user, user_is_admin(user) != 0);
    // Replies and events of a client that is in go out at once; a log-in's
    // refusal, the first line on the connection, does anyway.
    socket_nodelay(tcb->socket);

    safestring *reply = safestring_new(128, 128);
    safestring_append(reply, "ok ");
    xmlstr_put(reply, "id", "jxsock");
    xmlstr_put(reply, "version", kVersion);
    xmlstr_put(reply, "apps", apps_text(user).c_str());
    if (*login.user)
        xmlstr_put(reply, "user", login.user);
    xmlstr_put(reply, "oem", oem_name());
    safestring_append(reply, "\n");
    write_text(thread, safestring_cstr(reply));
    safestring_free(reply);
    if (login.service == CTRL_SERVICE_CTI || login.service == CTRL_SERVICE_DIS)
        cti_register(tcb->socket, login.user,
                     login.service == CTRL_SERVICE_CTI ? CTI_CLIENT_CTI : CTI_CLIENT_DIS,
                     &thread->queue->qid);
}

void process_admin_command(smt_thread *thread, const char *line)
{
    control_connection *tcb = tcb_of(thread);
    if (!tcb->user || std::strcmp(tcb->user, "admin") != 0)
        return;
    int commands = control_admin_commands(line);
    if (commands & CTRL_CMD_RESTART)
        server_request_restart();
    if (commands & CTRL_CMD_SHUTDOWN)
        smt_request_shutdown();
    if (commands & CTRL_CMD_PRINTS)
        log_enable(1);
    if (commands & CTRL_CMD_NOPRINTS)
        log_enable(0);
    if (commands & CTRL_CMD_QPRINTS)
        db_query_sql_debug(1);
    if (commands & CTRL_CMD_NOQPRINTS)
        db_query_sql_debug(0);
    if (commands & CTRL_CMD_SESSIONS) {
        safestring *text = safestring_new(1024, 4096);
        safestring_append(text, "sessions:\n");
        if (web_sessions)
            session_list_text(web_sessions, text, 20000);
        write_text(thread, safestring_cstr(text));
        safestring_free(text);
    }
}

int info_kind(int service)
{
    switch (service) {
    case CTRL_SERVICE_STO:
        return INF_KIND_STORAGE;
    case CTRL_SERVICE_SES:
        return INF_KIND_SESSION;
    case CTRL_SERVICE_CFG:
        return INF_KIND_CONFIG;
    case CTRL_SERVICE_BIL:
        return INF_KIND_BILL;
    default:
        return -1;
    }
}

void process_line(smt_thread *thread)
{
    control_connection *tcb = tcb_of(thread);
    const char *line = tcb->lines.line;
    if (tcb->service == CTRL_SERVICE_NONE) {
        process_login(thread, line);
        return;
    }
    if (!*line)
        return;
    if (std::strcmp(line, "quit") == 0) {
        tcb->closing = true;
        return;
    }
    if (std::strcmp(line, "logout") == 0) {
        cti_unregister(tcb->socket);
        tcp_server_login(tcb->socket, nullptr, false);
        tcb->service = CTRL_SERVICE_NONE;
        start_login_deadline(tcb);
        jx_free(tcb->user);
        tcb->user = nullptr;
        write_text(thread, "ok\n");
        return;
    }
    if (tcb->service == CTRL_SERVICE_JOB) {
        // The right is looked at with every job: an administrator the users
        // page demoted or removed runs none after.
        if (!user_is_admin(web_users ? user_manager_find(web_users, tcb->user) : nullptr)) {
            refuse_job_right(thread);
            return;
        }
        job_request(thread, line);
        tcb->awaiting = control_job_answers(line);
        return;
    }
    if (tcb->service == CTRL_SERVICE_CTL) {
        process_admin_command(thread, line);
        return;
    }
    if (tcb->service == CTRL_SERVICE_CTI) {
        cti_send(&thread->queue->qid, tcb->socket, line);
        return;
    }
    if (tcb->service == CTRL_SERVICE_DIS) {
        cti_dispatch_from(&thread->queue->qid, tcb->socket, line);
        return;
    }
    // The information services: the reply (or error) comes back before the
    // next line is handled, so replies keep the order of the requests.
    int kind = info_kind(tcb->service);
    if (kind < 0)
        return;
    smt_thread *inf = smt_lookup_thread("jxinf", "");
    int length = tcb->lines.line_length;
    if (!inf || send_inf_request(&inf->queue->qid, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                                 static_cast<std::uint16_t>(kind), static_cast<std::uint32_t>(tcb->socket),
                                 tcb->user, static_cast<std::uint16_t>(length), line) != 0) {
        write_error(thread, 13, "service not available");
        return;
    }
    tcb->awaiting = true;
}

// Handles the complete lines held in the ring while no reply is awaited.
void examine_input(smt_thread *thread)
{
    control_connection *tcb = tcb_of(thread);
    while (!tcb->awaiting && !tcb->closing && tcb->writes < CTRL_WRITES_MAX) {
        int rc = control_lines_next(&tcb->lines);
        if (rc == CTRL_LINE_NONE)
            break;
        if (rc == CTRL_LINE_TOO_LONG)
            write_error(thread, 1, "request too long");
        else
            process_line(thread);
    }
    read_more(thread);
}

void close_connection(smt_thread *thread)
{
    control_connection *tcb = tcb_of(thread);
    decided(tcb);
    if (tcb->socket > 0) {
        cti_unregister(tcb->socket);
        if (tcb->watching) {
            tcb->watching = false;
            tcp_ahead_end(tcb->socket, nullptr);
        }
        if (static_cast<std::size_t>(tcb->socket) < g_socket_writes.size())
            g_socket_writes[static_cast<std::size_t>(tcb->socket)] = 0;
        // One line a connection, at its end; anyone may open connections
        // at will, so a flood of them is counted, not written each.  The
        // count still holds the connection that closes.
        char line[96];
        std::snprintf(line, sizeof line, "duvuve: close connection: %i (alive %i)", tcb->socket, g_alive);
        jx_console_print_repeating("duvuve: close connection", line);
        // Takes every request for the socket along, also those of others
        // (CTI's writes) and those still on their way to the socket agent.
        close_socket(tcb->socket);
        tcb->socket = 0;
        --g_alive;
    }
    jx_free(tcb->user);
    tcb->user = nullptr;
    jx_free(tcb->delayed);
    tcb->delayed = nullptr;
    jx_free(tcb->pending_user);
    tcb->pending_user = nullptr;
    control_lines_free(&tcb->lines);
}

// The connection ends once its last reply is written; one whose input has
// ended, once it is owed nothing more.
void finish_if_closing(smt_thread *thread)
{
    control_connection *tcb = tcb_of(thread);
    if ((tcb->closing || (tcb->input_ended && !tcb->awaiting)) && tcb->writes <= 0) {
        close_connection(thread);
        dialog_next_event = SMT_TERMINATE_EVENT;
    }
}

// --------------------------------------------------------------- modules

void initialise_the_thread(smt_thread *)
{
    dialog_next_event = SMT_NULL_EVENT;
}

// The answer of a log-in that finds no room: its client tries again.
const std::string &busy_line()
{
    static const std::string line =
        std::string("err code=\"") + std::to_string(kBusyCode) + "\" info=\"" + kBusyText + "\"\n";
    return line;
}

// A connection the kit took gets a thread of its own.  It is made cheap:
// a flood of log-ins from many addresses is connections that end after
// one line.
void take_connection(int sock)
{
    // The address as accept gave it: a client that has reset meanwhile
    // still has one, and it costs no system call.
    char peer[INET_ADDRSTRLEN];
    ipv4_text(tcp_server_peer_address(&g_listener, sock), peer, sizeof peer);
    if (g_undecided >= http_config_number(server_config, "control:pending-logins", kPendingLogins) &&
        !login_throttle_known(peer)) {
        // A fresh socket's send buffer is empty: the line goes out without
        // waiting, or not at all.
        (void)send(sock, busy_line().data(), busy_line().size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        close_socket(sock);
        jx_console_print_repeating("duvuve: saturated",
                                   "duvuve: log-ins pile up; clients of new addresses are told busy");
        return;
    }
    smt_thread *client = smt_create_thread(kAgentName, "");
    if (!client) {
        close_socket(sock);
        return;
    }
    control_connection *ctcb = tcb_of(client);
    ctcb->socket = sock;
    std::memcpy(ctcb->peer, peer, sizeof peer);
    ++g_alive;
    smt_send_event(&client->queue->qid, nullptr, "_CLIENT", "", 1, nullptr, nullptr, nullptr, 0);
}

void open_master_socket(smt_thread *thread)
{
    control_connection *tcb = tcb_of(thread);
    tcb->thread_type = KIND_MASTER;
    g_listener.name = "duvuve";
    g_listener.broken_text = "smtecho: error on socket: %s";
    g_listener.accept_text = "smtecho: could not accept connection: %s";
    g_listener.per_address = http_config_number(server_config, "control:per-address", kPerAddress);
    g_listener.accepted = take_connection;
    g_listener.busy = busy_line().c_str();
    if (!tcp_server_start(&g_listener, g_port)) {
        dialog_next_event = SMT_TERMINATE_EVENT;
        return;
    }
    send_smttime_clock(&g_timeq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, 500, 0, 0, nullptr);
}

void save_key_templates(smt_thread *thread)
{
    if (thread->event && std::strcmp(thread->event->name, "TIME_ALARM") == 0)
        pbxbtntp_save();
}

void signal_socket_error(smt_thread *thread)
{
    const char *text = "";
    sock_error_msg *msg = nullptr;
    if (thread->event && std::strcmp(thread->event->name, "SOCK_ERROR") == 0 &&
        decode_sock_error(thread->event->body, thread->event->body_size, &msg) == 0)
        text = msg->message ? msg->message : "";
    console("ERROR", "smtecho: error on socket: %s", text);
    free_sock_error(&msg);
}

void prepare_client(smt_thread *thread)
{
    control_connection *tcb = tcb_of(thread);
    tcb->thread_type = KIND_CLIENT;
    tcb->service = CTRL_SERVICE_NONE;
    start_login_deadline(tcb);
    control_lines_init(&tcb->lines);
    if (!client_allowed(tcb->socket, tcb->peer)) {
        close_connection(thread);
        dialog_next_event = SMT_TERMINATE_EVENT;
        return;
    }
    read_more(thread);
}

void take_input(smt_thread *thread)
{
    control_connection *tcb = tcb_of(thread);
    tcb->reading = false;
    sock_read_reply_msg *msg = nullptr;
    bool overflow = false;
    if (decode_sock_read_reply(thread->event->body, thread->event->body_size, &msg) == 0) {
        overflow = control_lines_take(&tcb->lines, msg->data, msg->size) < msg->size;
        free_sock_read_reply(&msg);
    }
    // More than the ring holds sent ahead of the log-in's answer: a stream
    // would fill the socket buffers and hide the client's close, and the
    // check would run for a client long gone.  Closing drops the check
    // unrun, and the lines it held are never taken as a client's.
    // The log-in deadline holds from the connection, whatever arrives: a
    // client that trickles bytes ends every read before its time-out, so
    // the time-out alone would never end it.  A log-in line that came in
    // time is the server's to answer: a read whose input waited at its
    // time-out is served once (the server looked late, busy elsewhere), so
    // a whole log-in line in hand past the deadline is answered; only a
    // connection without one is late.
    const bool overdue = tcb->service == CTRL_SERVICE_NONE && !tcb->pending_user && !tcb->refusing &&
                         tcp_now_ms() >= tcb->login_deadline;
    if (overflow || (overdue && control_lines_next(&tcb->lines) != CTRL_LINE_READY)) {
        close_connection(thread);
        dialog_next_event = SMT_TERMINATE_EVENT;
        return;
    }
    if (overdue)
        process_line(thread);
    examine_input(thread);
    finish_if_closing(thread);
}

void end_connection(smt_thread *thread);

// The peer's end of a read or a write.  The end of the client's input (a
// half-close after its last request, or a close, which looks the same
// here) still gets what it is owed: the lines it sent before are answered,
// and an answer under way (an information request waiting for a session's
// password check, a failed check's delay) is written; then the connection
// ends.  A write that found the client gone ends the connection at once.
void take_input_end(smt_thread *thread)
{
    control_connection *tcb = tcb_of(thread);
    sock_read_reply_msg *msg = nullptr;
    std::uint32_t tag = kWriteTag;
    bool overflow = false;
    if (decode_sock_read_reply(thread->event->body, thread->event->body_size, &msg) == 0) {
        tag = msg->tag;
        if (tag != kWriteTag)
            overflow = control_lines_take(&tcb->lines, msg->data, msg->size) < msg->size;
        free_sock_read_reply(&msg);
    }
    if (tag == kWriteTag || overflow || tcb->thread_type != KIND_CLIENT) {
        end_connection(thread);
        dialog_next_event = SMT_TERMINATE_EVENT;
        return;
    }
    tcb->reading = false;
    tcb->input_ended = true;
    examine_input(thread);
    finish_if_closing(thread);
}

void write_job_result(smt_thread *thread)
{
    control_connection *tcb = tcb_of(thread);
    const smt_event *e = thread->event;
    if (std::strcmp(e->name, "RESULT_OK") == 0) {
        jobm_result_ok_msg *msg = nullptr;
        if (decode_jobm_result_ok(e->body, e->body_size, &msg) == 0) {
            std::string text =
                msg->text ? std::string(reinterpret_cast<const char *>(msg->text), msg->size) : "";
            free_jobm_result_ok(&msg);
            // A failed password check of a session answers after the
            // address's delay, like a failed login; no line is read meanwhile.
            if (int delay = login_throttle_take_hold(thread->queue->qid.ident); delay > 0 && !tcb->delayed) {
                tcb->delayed = jx_strdup(text.c_str());
                send_smttime_alarm(&g_timeq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                                   static_cast<std::uint32_t>((delay + 9) / 10), 0, nullptr);
                return;
            }
            if (!text.empty())
                write_text(thread, text);
        }
    } else {
        jobm_number_msg *msg = nullptr;
        if (decode_jobm_number(e->body, e->body_size, &msg) == 0) {
            write_text(thread, "err code=\"" + std::to_string(static_cast<int>(msg->value)) + "\"\n");
            free_jobm_number(&msg);
        }
    }
    tcb->awaiting = false;
    examine_input(thread);
    finish_if_closing(thread);
}

void write_error_notice(smt_thread *thread)
{
    const smt_event *e = thread->event;
    std::string text;
    if (e->body)
        text.assign(reinterpret_cast<const char *>(e->body),
                    strnlen(reinterpret_cast<const char *>(e->body), e->body_size));
    bool cti = std::strcmp(e->name, "CTI_ERROR") == 0;
    write_error(thread, cti ? 12 : 13, text.c_str());
    control_connection *tcb = tcb_of(thread);
    // An information request ends with its error; a job reply still awaited
    // is not ended by it.
    if (!cti && info_kind(tcb->service) >= 0 && tcb->awaiting) {
        tcb->awaiting = false;
        examine_input(thread);
    }
    finish_if_closing(thread);
}

void check_written(smt_thread *thread)
{
    control_connection *tcb = tcb_of(thread);
    if (tcb->writes > 0) {
        --tcb->writes;
        control_socket_writes(tcb->socket, -1);
    }
    // A connection held back by unwritten replies goes on once they drain.
    if (tcb->writes < CTRL_WRITES_MAX && tcb->thread_type == KIND_CLIENT && !tcb->awaiting)
        examine_input(thread);
    finish_if_closing(thread);
}

void end_connection(smt_thread *thread)
{
    control_connection *tcb = tcb_of(thread);
    if (thread->event && std::strcmp(thread->event->name, "SOCK_ERROR") == 0)
        signal_socket_error(thread);
    if (tcb->thread_type == KIND_MASTER) {
        tcp_server_stop(&g_listener);
        return;
    }
    close_connection(thread);
}

void write_delayed_refusal(smt_thread *thread)
{
    control_connection *tcb = tcb_of(thread);
    if (char *text = tcb->delayed) {
        tcb->delayed = nullptr;
        write_text(thread, text);
        jx_free(text);
        tcb->awaiting = false;
        examine_input(thread);
        finish_if_closing(thread);
        return;
    }
    if (!tcb->refusing)
        return;
    tcb->refusing = false;
    tcb->awaiting = false;
    refuse_login(thread, 20, kRefusedText);
}

// A read ended by its time-out: the log-in deadline passed, or a logged-in
// connection was silent for the idle time.  A write's time-out closes.  A read that a log-in finished
// meanwhile (its answer comes later) only carried the old deadline.
void check_read_timeout(smt_thread *thread)
{
    control_connection *tcb = tcb_of(thread);
    sock_read_reply_msg *msg = nullptr;
    std::uint32_t tag = 0;
    if (decode_sock_read_reply(thread->event->body, thread->event->body_size, &msg) == 0) {
        tag = msg->tag;
        free_sock_read_reply(&msg);
    }
    if (tag == kWriteTag) {
        // The client took no byte of its answer for the time-out: reset, so
        // that what the send buffer holds is not sent on to a reader that
        // is gone.
        if (tcb->socket > 0)
            socket_reset_on_close(tcb->socket);
        close_connection(thread);
        dialog_next_event = SMT_TERMINATE_EVENT;
        return;
    }
    tcb->reading = false;
    // The log-in line came in time; what is left is the server's own work
    // (the password check, a failed log-in's delay), whose answer goes on.
    // While the check waits, the input is watched on: a reset ends the
    // connection and drops the check.
    if (tcb->service == CTRL_SERVICE_NONE && (tcb->pending_user || tcb->refusing)) {
        if (tcb->pending_user)
            read_more(thread);
        return;
    }
    const bool idle_ends = http_config_number(server_config, "control:idle-timeout", kIdleSeconds) > 0;
    // Answers still being written, an information request not answered yet
    // (a session's password check waits for the workers however long they
    // take), or lines still to answer, are no silence of the client's: it
    // may be taking them slowly, and the writes' own deadline ends one that
    // stopped.  Closing now would drop them.
    const bool owed = tcb->awaiting && info_kind(tcb->service) >= 0;
    const bool answering = tcb->writes > 0 || owed || control_lines_held(&tcb->lines) > 0;
    if (tcb->service != CTRL_SERVICE_NONE && (!idle_ends || answering)) {
        read_more(thread);
        return;
    }
    close_connection(thread);
    dialog_next_event = SMT_TERMINATE_EVENT;
}

void terminate_the_thread(smt_thread *)
{
    dialog_next_event = SMT_TERMINATE_EVENT;
}

const smt_module_entry kModules[] = {JXCTRL_MODULES(SMT_MODULE)};
const char *const kStateNames[] = {JXCTRL_STATES(SMT_NAME)};
const char *const kEventNames[] = {JXCTRL_EVENTS(SMT_NAME)};

std::vector<smt_dialog_row> dialog_rows()
{
    constexpr int SAME = SMT_SAME_STATE;
    return {
        {st_after_init, {ev_master}, st_master, {m_open_master_socket}},
        {st_after_init, {ev_client}, st_client, {m_prepare_client}},
        {st_master, {ev_timer}, SAME, {m_save_key_templates}},
        {st_client, {ev_read}, SAME, {m_take_input}},
        {st_client, {ev_result, ev_result_error}, SAME, {m_write_job_result}},
        {st_client, {ev_cti_error, ev_inf_error}, SAME, {m_write_error_notice}},
        {st_client, {ev_written}, SAME, {m_check_written}},
        {st_client, {ev_timer}, SAME, {m_write_delayed_refusal}},
        {st_client, {ev_timeout}, SAME, {m_check_read_timeout}},
        {st_client, {ev_checked}, SAME, {m_finish_login}},
        {st_client, {ev_closed}, SAME, {m_take_input_end}},
        {st_client, {ev_error}, SAME, {m_end_connection, m_terminate_the_thread}},
        {st_defaults, {ev_shutdown}, SAME, {m_end_connection, m_terminate_the_thread}},
    };
}

const smt_method_entry kMethods[] = {
    {"SHUTDOWN", ev_shutdown, 255},
    {"SOCK_READ_OK", ev_read, 100},
    {"SOCK_WRITE_OK", ev_written, 100},
    {"SOCK_CLOSED", ev_closed, 100},
    {"SOCK_ERROR", ev_error, 100},
    {"SOCK_TIMEOUT", ev_timeout, 100},
    {"_MASTER", ev_master, 100},
    {"_CLIENT", ev_client, 100},
    {"CTI_ERROR", ev_cti_error, 100},
    {"INF_ERROR", ev_inf_error, 100},
    {"JOB_ERROR", ev_inf_error, 100},
    {"RESULT_OK", ev_result, 100},
    {"RESULT_ERROR", ev_result_error, 100},
    {"TIME_ALARM", ev_timer, 100},
    {"PASSWORD_CHECKED", ev_checked, 100},
};

} // namespace

// ------------------------------------------------------------ line codec

void control_lines_init(control_lines *lines)
{
    *lines = control_lines{};
    lines->input = ringbuf_new(CTRL_RING_SIZE);
}

void control_lines_free(control_lines *lines)
{
    if (lines->input)
        ringbuf_free(lines->input);
    lines->input = nullptr;
}

std::size_t control_lines_take(control_lines *lines, const void *bytes, std::size_t count)
{
    return lines->input && bytes ? ringbuf_write(lines->input, bytes, count) : 0;
}

std::size_t control_lines_room(const control_lines *lines)
{
    return lines->input ? lines->input->size - lines->input->count : 0;
}

std::size_t control_lines_held(const control_lines *lines)
{
    return lines->input ? lines->input->count : 0;
}

int control_lines_next(control_lines *lines)
{
    if (!lines->input)
        return CTRL_LINE_NONE;
    int c;
    while ((c = ringbuf_read_byte(lines->input)) >= 0) {
        if (c == '\r')
            continue;
        if (c == '\n') {
            bool refused = lines->skipping;
            lines->skipping = 0;
            if (refused) {
                lines->line_position = 0;
                continue;
            }
            lines->line[lines->line_position] = '\0';
            lines->line_length = lines->line_position + 1;
            lines->line_position = 0;
            return CTRL_LINE_READY;
        }
        if (lines->skipping)
            continue;
        if (c == 0) {
            lines->skipping = 1;
            lines->line_position = 0;
            continue;
        }
        if (lines->line_position >= CTRL_LINE_MAX) {
            lines->skipping = 1;
            lines->line_position = 0;
            return CTRL_LINE_TOO_LONG;
        }
        lines->line[lines->line_position++] = static_cast<char>(c);
    }
    return CTRL_LINE_NONE;
}

void control_login_parse(const char *line, control_login *login)
{
    *login = control_login{};
    login->service = CTRL_SERVICE_NONE;
    if (!line)
        return;
    for (const control_service &s : CTRL_SERVICES)
        if (std::strncmp(line, s.name, 3) == 0)
            login->service = s.service;
    if (std::strlen(line) < 4)
        return;
    const char *name = line + 3;
    const char *colon = std::strchr(name, ':');
    std::size_t name_length = colon ? static_cast<std::size_t>(colon - name) : std::strlen(name);
    name_length = std::min<std::size_t>(name_length, CTRL_LINE_MAX);
    std::memcpy(login->user, name, name_length);
    login->user[name_length] = '\0';
    if (colon)
        std::snprintf(login->password, sizeof login->password, "%s", colon + 1);
}

int control_admin_commands(const char *line)
{
    static const std::pair<const char *, int> kWords[] = {
        {"restart", CTRL_CMD_RESTART},   {"shutdown", CTRL_CMD_SHUTDOWN}, {"prints", CTRL_CMD_PRINTS},
        {"noprints", CTRL_CMD_NOPRINTS}, {"qprints", CTRL_CMD_QPRINTS},   {"noqprints", CTRL_CMD_NOQPRINTS},
        {"sessions", CTRL_CMD_SESSIONS},
    };
    int found = 0;
    if (!line)
        return 0;
    for (const auto &[word, flag] : kWords)
        if (std::strstr(line, word))
            found |= flag;
    return found;
}

bool control_job_answers(const char *line)
{
    if (!line)
        return true;
    cmdhash *parsed = cmdhash_new();
    bool cancel = cmdhash_parse(parsed, line, static_cast<std::int32_t>(std::strlen(line))) &&
                  std::strcmp(cmdhash_command(parsed), "cancel") == 0;
    cmdhash_free(parsed);
    return !cancel;
}

// ---------------------------------------------------------------- agent

int jxctrl_init(int port)
{
    if (smt_lookup_agent(kAgentName))
        return 0;
    if (smtoper_init() != 0 || smtsock_init() != 0 || smttime_init() != 0 || smtwork_init() != 0)
        return -1;
    smt_agent_def def{.name = kAgentName, .priority = 200, .context_size = sizeof(control_connection)};
    def.dialog = {initialise_the_thread, kModules,    kStateNames, kEventNames,
                  dialog_rows(),         st_defaults, st_defaults};
    def.methods = kMethods;
    if (!smt_declare(def))
        return -1;

    g_operq = smt_agent_queue("smtoper");
    g_sockq = smt_agent_queue("smtsock");
    g_timeq = smt_agent_queue("smttime");
    g_alive = 0;
    g_undecided = 0;
    g_port = port;
    // Every service's failed logins reach the operator console and its log.
    login_throttle_set_log([](const char *line) { smt_send_text(&g_operq, "INFO", "%s", line); });
    smt_thread *master = smt_create_thread(kAgentName, "main");
    if (!master)
        return -1;
    smt_send_event(&master->queue->qid, nullptr, "_MASTER", "", 1, nullptr, nullptr, nullptr, 0);
    return 0;
}

std::string control_peer(int socket)
{
    const std::uint32_t address = socket > 0 ? tcp_server_peer_address(&g_listener, socket) : 0;
    if (!address)
        return "";
    char text[INET_ADDRSTRLEN];
    ipv4_text(address, text, sizeof text);
    return text;
}

int control_socket_writes(int socket, int delta)
{
    if (socket <= 0)
        return 0;
    if (static_cast<std::size_t>(socket) >= g_socket_writes.size())
        g_socket_writes.resize(static_cast<std::size_t>(socket) + 1024, 0);
    int &count = g_socket_writes[static_cast<std::size_t>(socket)];
    count = std::max(0, count + delta);
    return count;
}

int client_write(smt_thread *sender, int socket, std::size_t length, const void *bytes)
{
    const auto *data = static_cast<const unsigned char *>(bytes);
    const std::uint16_t timeout = write_timeout();
    int rc = 0;
    while (length > 0) {
        std::size_t piece = std::min<std::size_t>(length, 65535);
        rc = send_smtsock_write(&g_sockq, sender ? &sender->queue->qid : nullptr, nullptr, nullptr, nullptr,
                                0, timeout, static_cast<std::uint32_t>(socket),
                                static_cast<std::uint16_t>(piece), data, kWriteTag);
        data += piece;
        length -= piece;
    }
    return rc;
}
