#include "server/link/keepalive.h"

#include <vector>

#include <unistd.h>

#include "server/kernel/smtlib.h"
#include "server/kernel/smtlog.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/link/jxframer.h"
#include "server/platform/jx_socket.h"

namespace
{

const char *const kAgentName = "keepalive";
constexpr int kDefaultInterval = 100; // centiseconds
constexpr int kConnectWaitMs = 250;   // a local connect is done long before
constexpr std::uint16_t kReadSize = 1024;

// Dialog events, in alphabetical order.
// clang-format off
#define KEEPALIVE_EVENTS(X)                     \
    X(can_retry_event, "Can-Retry-Event")       \
    X(cannot_retry_event, "Cannot-Retry-Event") \
    X(connect_wait_event, "Connect-Wait-Event") \
    X(error_event, "Error-Event")               \
    X(ok_event, "Ok-Event")                     \
    X(shutdown_event, "Shutdown-Event")         \
    X(sock_read_ok_event, "Sock-Read-Ok-Event") \
    X(time_alarm_event, "Time-Alarm-Event")

enum { KEEPALIVE_EVENTS(SMT_ID) event_count };
// clang-format on
// clang-format off
#define KEEPALIVE_STATES(X)                       \
    X(after_init, "After-Init")                   \
    X(read_keepalive_data, "Read-Keepalive-Data") \
    X(check_retry_result, "Check-Retry-Result")   \
    X(retry, "Retry")                             \
    X(connecting, "Connecting")                   \
    X(defaults, "Defaults")

enum { KEEPALIVE_STATES(SMT_ID) state_count };
// clang-format on
// clang-format off
// The dialog's modules, each written once with its name: the enum and
// the module table come from this list.
#define KEEPALIVE_MODULES(X)                                      \
    X(check_retry, "Check-Retry")                                 \
    X(close_data_socket, "Close-Data-Socket")                     \
    X(open_data_socket, "Open-Data-Socket")                       \
    X(read_keep_alive_data, "Read-Keep-Alive-Data")               \
    X(read_socket_data_repeatedly, "Read-Socket-Data-Repeatedly") \
    X(setup_retry_timer, "Setup-Retry-Timer")                     \
    X(terminate_the_program, "Terminate-The-Program")             \
    X(terminate_the_thread, "Terminate-The-Thread")               \
    X(write_quit, "Write-Quit")

enum module_id { KEEPALIVE_MODULES(SMT_MODULE_ID) module_count };
// clang-format on

// Process-wide: the link outlives a restart of the server's main loop.
int g_socket = 0; // 0 = none
bool g_quit_sent = false;
int g_retries = 0;
int g_attempts = 0; // failed connect attempts of the current try
int g_interval = kDefaultInterval;
keepalive_media_hook g_media_hook = nullptr;
bool g_media_lost = false; // the hook said the program cannot be started

smt_qid g_operator{0, 0};
smt_qid g_sockq{0, 0};
smt_qid g_timer{0, 0};
// The media program's keepalive port.
int g_port = 0;

void set_alarm(smt_thread *thread)
{
    send_smttime_alarm(&g_timer, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                       static_cast<std::uint32_t>(g_interval), 0, nullptr);
}

// One connect to the media program's keepalive port, confirmed: a link
// that only looks open would reset the retry count.
int connect_once(const char **reason)
{
    int sock = connect_TCP_confirmed("127.0.0.1", g_port, kConnectWaitMs);
    if (sock == INVALID_SOCKET) {
        *reason = sock_error_text();
        return 0;
    }
    return sock;
}

// ---------------------------------------------------------------- modules

void initialise_the_thread(smt_thread *)
{
    g_socket = 0;
    g_quit_sent = false;
    g_attempts = 0;
    dialog_next_event = ok_event;
}

void open_data_socket(smt_thread *thread)
{
    const char *reason = "";
    int sock = connect_once(&reason);
    if (sock > 0) {
        socket_nodelay(sock); // the word "shutdown" must not wait for an ACK
        g_socket = sock;
        g_attempts = 0;
        g_retries = 0; // only failures in a row count
        smt_send_text(&g_operator, "INFO", "keepalive: opened connection %i", sock);
        framer_media_reachable();
        return;
    }
    // A media program that ended is started again while the link is down.
    if (g_media_hook && !g_media_hook()) {
        g_media_lost = true;
        g_attempts = 0;
        smt_raise_exception(error_event);
        return;
    }
    // The attempts wait on the timer so that the server keeps serving.
    if (++g_attempts < keepalive_connect_attempts) {
        set_alarm(thread);
        smt_raise_exception(connect_wait_event);
        return;
    }
    g_attempts = 0;
    smt_send_text(&g_operator, "INFO", "keepalive: could not open keep alive connection: %s", reason);
    smt_raise_exception(error_event);
}

void read_socket_data_repeatedly(smt_thread *thread)
{
    send_smtsock_readr(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                       static_cast<std::uint32_t>(g_socket), kReadSize, 1, 0);
}

// Whatever the media program sends means only that it is alive.
void read_keep_alive_data(smt_thread *thread)
{
    sock_read_reply_msg *msg = nullptr;
    if (decode_sock_read_reply(thread->event->body, thread->event->body_size, &msg) == 0)
        free_sock_read_reply(&msg);
}

// With the media hook the link is retried for as long as the program can
// be started; without it only so many times.
void check_retry(smt_thread *)
{
    bool give_up = g_retries >= keepalive_max_retries;
    if (g_media_hook)
        give_up = g_media_lost || !g_media_hook();
    dialog_next_event = give_up ? cannot_retry_event : can_retry_event;
}

void setup_retry_timer(smt_thread *thread)
{
    set_alarm(thread);
    ++g_retries;
}

// Closing through the socket layer drops the socket agent's requests for
// the descriptor at once; a queued flush could reach a reused one.
void close_data_socket(smt_thread *)
{
    if (g_socket > 0)
        close_socket(g_socket);
    g_socket = 0;
}

// Direct, so that the word goes out before the main loop ends.
void write_quit(smt_thread *)
{
    static const char quit[] = "shutdown";
    if (g_socket > 0 && write_TCP(g_socket, quit, sizeof quit - 1) == static_cast<long>(sizeof quit - 1))
        g_quit_sent = true;
}

void terminate_the_program(smt_thread *)
{
    smt_request_shutdown();
}

// Nothing is left to wait for once the media program was told.
void terminate_the_thread(smt_thread *)
{
    dialog_next_event = SMT_TERMINATE_EVENT;
}

void term_hook()
{
    if (g_socket > 0)
        close_socket(g_socket);
    g_socket = 0;
}

const std::vector<smt_dialog_row> kRows = {
    {after_init, {ok_event}, read_keepalive_data, {m_open_data_socket, m_read_socket_data_repeatedly}},
    {after_init, {connect_wait_event}, connecting, {}},
    {after_init, {error_event}, check_retry_result, {m_check_retry}},

    {read_keepalive_data, {error_event}, check_retry_result, {m_check_retry}},
    {read_keepalive_data, {sock_read_ok_event}, SMT_SAME_STATE, {m_read_keep_alive_data}},

    {check_retry_result, {can_retry_event}, retry, {m_close_data_socket, m_setup_retry_timer}},
    {check_retry_result,
     {cannot_retry_event},
     SMT_SAME_STATE,
     {m_close_data_socket, m_terminate_the_program}},

    {retry, {time_alarm_event}, read_keepalive_data, {m_open_data_socket, m_read_socket_data_repeatedly}},
    {retry, {connect_wait_event}, connecting, {}},
    {retry, {error_event}, check_retry_result, {m_check_retry}},

    {connecting,
     {time_alarm_event},
     read_keepalive_data,
     {m_open_data_socket, m_read_socket_data_repeatedly}},
    {connecting, {connect_wait_event}, SMT_SAME_STATE, {}},
    {connecting, {error_event}, check_retry_result, {m_check_retry}},

    {defaults, {error_event}, SMT_SAME_STATE, {m_terminate_the_program}},
    {defaults, {shutdown_event}, SMT_SAME_STATE, {m_write_quit, m_close_data_socket, m_terminate_the_thread}},
};

const smt_module_entry kModules[] = {KEEPALIVE_MODULES(SMT_MODULE)};
const char *const kStateNames[] = {KEEPALIVE_STATES(SMT_NAME)};
const char *const kEventNames[] = {KEEPALIVE_EVENTS(SMT_NAME)};

constexpr smt_method_entry kMethods[] = {
    {"SHUTDOWN", shutdown_event, 255},         {"ERROR", error_event, 100},
    {"SOCK_CLOSED", error_event, 100},         {"SOCK_ERROR", error_event, 100},
    {"SOCK_READ_OK", sock_read_ok_event, 100}, {"TIME_ALARM", time_alarm_event, 100},
};

} // namespace

int keepalive_init(int port)
{
    if (smt_lookup_agent(kAgentName))
        return 0;
    g_port = port;
    smt_agent_def def{.name = kAgentName, .priority = 100, .max_threads = 1, .context_size = 0};
    def.dialog = {initialise_the_thread, kModules, kStateNames, kEventNames, kRows, defaults, defaults};
    def.methods = kMethods;
    def.term = term_hook;
    if (!smt_declare(def))
        return -1;

    if (smtsock_init() != 0 || smtoper_init() != 0 || smtlog_init() != 0 || smttime_init() != 0)
        return -1;
    g_operator = smt_agent_queue("smtoper");
    g_sockq = smt_agent_queue("smtsock");
    g_timer = smt_agent_queue("smttime");

    return smt_create_thread(kAgentName, "") ? 0 : -1;
}

void keepalive_set_media_hook(keepalive_media_hook hook)
{
    g_media_hook = hook;
    g_media_lost = false;
}

void keepalive_set_interval(int csecs)
{
    g_interval = csecs > 0 ? csecs : kDefaultInterval;
}

int keepalive_quit_sent()
{
    return g_quit_sent ? 1 : 0;
}

int keepalive_retry_count()
{
    return g_retries;
}

void keepalive_retry_count_reset()
{
    g_retries = 0;
}
