// Echo kernel program: one agent listens on the TCP port given on the
// command line and echoes whatever each client sends, all through the
// socket agent.  A client that stays silent for the read time-out (second
// argument, seconds, default 30) gets "timeout" and is closed.  SIGINT or
// SIGTERM shut the program down in order.
//
//   echo_demo PORT [READ-TIMEOUT]
#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/platform/jx_socket.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// clang-format off
#define ECHO_DEMO_EVENTS(X)             \
    X(ok_event, "Ok-Event")             \
    X(input_ok_event, "Input-Ok-Event") \
    X(read_ok_event, "Read-Ok-Event")   \
    X(write_ok_event, "Write-Ok-Event") \
    X(closed_event, "Closed-Event")     \
    X(timeout_event, "Timeout-Event")   \
    X(error_event, "Error-Event")       \
    X(shutdown_event, "Shutdown-Event")

// The enum and the name table further down expand from the same X-macro list, so an event's number
// matches its index in kEventNames. Add or reorder events only in the list. event_count follows
// the last entry and so equals the number of events.
enum { ECHO_DEMO_EVENTS(SMT_ID) event_count };
// clang-format on
// clang-format off
#define ECHO_DEMO_STATES(X)       \
    X(main_state, "Main")         \
    X(defaults_state, "Defaults")

enum { ECHO_DEMO_STATES(SMT_ID) state_count };
// clang-format on
// clang-format off
#define ECHO_MODULES(X)                  \
    X(read_request, "Read-Request")      \
    X(accept_clients, "Accept-Clients")  \
    X(echo_back, "Echo-Back")            \
    X(after_write, "After-Write")        \
    X(report_timeout, "Report-Timeout")  \
    X(close_and_end, "Close-And-End")

enum { ECHO_MODULES(SMT_MODULE_ID) module_count };
// clang-format on

struct echo_context {
    // The thread that holds this context owns the socket. close_and_end closes it and stores
    // INVALID_SOCKET, so it is not closed twice.
    int socket;
    int closing; // "timeout" is on its way; close once written
};

smt_qid g_operator{0, 0};
smt_qid g_sock{0, 0};
// Shared by the agent's threads: echo_init sets it before the master thread exists, initialise
// copies it into the master's context, and accept_clients accepts on it directly.
int g_master = INVALID_SOCKET;
std::uint16_t g_read_timeout = 30;

echo_context *context_of(smt_thread *thread)
{
    return static_cast<echo_context *>(thread->context);
}
// Master and client threads run the same dialog and modules, and the thread name alone tells them
// apart. echo_init creates the master as "main", while accept_clients creates clients with an
// empty name.
bool is_master(const smt_thread *thread)
{
    return std::strcmp(thread->name, "main") == 0;
}

void initialise(smt_thread *thread)
{
    // Only the master takes its socket here; a client's is stored by accept_clients once the
    // thread has been created.
    if (is_master(thread))
        context_of(thread)->socket = g_master;
    // Feeds ok_event to the dialog, whose main_state row runs read_request and so issues the
    // thread's first socket request.
    dialog_next_event = ok_event;
}

// Re-arms the thread with one request to the socket agent. The reply comes back to the thread's
// own queue as an event. The master waits for input without reading, since its input is a pending
// connection, and passes 0 where a client passes g_read_timeout.
void wait_for_input_or_data(smt_thread *thread)
{
    int sock = context_of(thread)->socket;
    if (is_master(thread))
        send_smtsock_input(&g_sock, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                           static_cast<std::uint32_t>(sock), 0);
    else
        send_smtsock_read(&g_sock, &thread->queue->qid, nullptr, nullptr, nullptr, 0, g_read_timeout,
                          static_cast<std::uint32_t>(sock), 1024, 1, 0);
}

void read_request(smt_thread *thread)
{
    wait_for_input_or_data(thread);
}

void accept_clients(smt_thread *thread)
{
    int client;
    // One input event may stand for several waiting clients, so accept until INVALID_SOCKET comes
    // back, and only then wait again.
    while ((client = accept_socket(g_master)) != INVALID_SOCKET) {
        smt_thread *t = smt_create_thread("echo", "");
        // No thread has taken over the socket yet, so it must be closed here. The loop then goes
        // on with the next client.
        if (!t) {
            close_socket(client);
            continue;
        }
        context_of(t)->socket = client;
    }
    wait_for_input_or_data(thread);
}

void echo_back(smt_thread *thread)
{
    sock_read_reply_msg *msg = nullptr;
    // A body that cannot be decoded is turned into error_event, which leads to close_and_end and
    // ends this connection.
    if (decode_sock_read_reply(thread->event->body, thread->event->body_size, &msg) != 0) {
        dialog_next_event = error_event;
        return;
    }
    // No new read is requested here. The next one waits for write_ok_event in after_write, so a
    // client has either a read or a write outstanding, and echoes keep their order.
    send_smtsock_write(&g_sock, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, msg->socket, msg->size,
                       msg->data, 0);
    // Freed only after the send, which takes its size and data from the decoded message.
    free_sock_read_reply(&msg);
}

void after_write(smt_thread *thread)
{
    // A finished write means either an echo, after which reading resumes, or the "timeout" notice,
    // after which closed_event takes the thread to close_and_end.
    if (context_of(thread)->closing)
        dialog_next_event = closed_event;
    else
        wait_for_input_or_data(thread);
}

void report_timeout(smt_thread *thread)
{
    echo_context *ctx = context_of(thread);
    smt_send_text(&g_operator, "INFO", "echo: timeout on socket %d", ctx->socket);
    // Must be set before the write completes, as after_write uses it to tell this notice from an
    // ordinary echo.
    ctx->closing = 1;
    static const char text[] = "timeout\n";
    // The size leaves out the terminating NUL: "timeout" and the newline make 8 bytes, while
    // sizeof text is 9.
    send_smtsock_write(&g_sock, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 5,
                       static_cast<std::uint32_t>(ctx->socket), sizeof text - 1, text, 0);
}

// Common exit for a closed connection, a socket error and a shutdown, for master and clients
// alike.
void close_and_end(smt_thread *thread)
{
    echo_context *ctx = context_of(thread);
    if (ctx->socket != INVALID_SOCKET)
        close_socket(ctx->socket);
    ctx->socket = INVALID_SOCKET;
    if (is_master(thread))
        g_master = INVALID_SOCKET;
    dialog_next_event = SMT_TERMINATE_EVENT;
}

// Generated from the same list as the m_ identifiers used in the dialog rows, so the order of both
// stays in step.
const smt_module_entry kModules[] = {ECHO_MODULES(SMT_MODULE)};
const char *const kStateNames[] = {ECHO_DEMO_STATES(SMT_NAME)};
const char *const kEventNames[] = {ECHO_DEMO_EVENTS(SMT_NAME)};

int echo_init(const char *port)
{
    // Maps the method name of an incoming message to the event that the dialog rows below are
    // keyed on.
    static constexpr smt_method_entry kMethods[] = {
        {"SOCK_INPUT_OK", input_ok_event, 0}, {"SOCK_READ_OK", read_ok_event, 0},
        {"SOCK_WRITE_OK", write_ok_event, 0}, {"SOCK_CLOSED", closed_event, 0},
        {"SOCK_TIMEOUT", timeout_event, 0},   {"SOCK_ERROR", error_event, 0},
        {"SHUTDOWN", shutdown_event, 255},
    };
    // clang-format off
    const std::vector<smt_dialog_row> rows = {
        {main_state,     {ok_event},                   SMT_SAME_STATE, {m_read_request}},
        {main_state,     {input_ok_event},             SMT_SAME_STATE, {m_accept_clients}},
        {main_state,     {read_ok_event},              SMT_SAME_STATE, {m_echo_back}},
        {main_state,     {write_ok_event},             SMT_SAME_STATE, {m_after_write}},
        {main_state,     {timeout_event},              SMT_SAME_STATE, {m_report_timeout}},
        {main_state,     {closed_event, error_event},  SMT_SAME_STATE, {m_close_and_end}},
        {defaults_state, {shutdown_event},             SMT_SAME_STATE, {m_close_and_end}},
    };
    // clang-format on
    smt_agent_def def{.name = "echo", .context_size = sizeof(echo_context)};
    // shutdown_event has no row in main_state; its only row is in defaults_state, which is named
    // here as the dialog's default state.
    def.dialog = {initialise, kModules, kStateNames, kEventNames, rows, defaults_state};
    def.methods = kMethods;
    if (!smt_declare(def))
        return -1;

    smtoper_init();
    // The lookup needs the operator thread to exist, so it follows smtoper_init. The same holds
    // for g_sock and smtsock_init below.
    g_operator = smt_lookup_thread("smtoper", "")->queue->qid;
    smttime_init();
    smtsock_init();
    g_sock = smt_lookup_thread("smtsock", "")->queue->qid;

    g_master = passive_TCP(std::atoi(port), 128);
    if (g_master == INVALID_SOCKET) {
        std::fprintf(stderr, "echo: could not open port %s: %s\n", port, sock_error_text());
        return -1;
    }
    // Created last: the master's initialise copies g_master, and its first request goes to g_sock,
    // so both must be set by now.
    smt_create_thread("echo", "main");
    smt_send_text(&g_operator, "INFO", "echo: listening on port %s", port);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: echo_demo PORT [READ-TIMEOUT]\n");
        return EXIT_FAILURE;
    }
    if (argc > 2)
        g_read_timeout = static_cast<std::uint16_t>(std::atoi(argv[2]));
    // The || stops at the first failure, so echo_init runs only once smt_init has returned 0.
    if (smt_init() != 0 || echo_init(argv[1]) != 0)
        return EXIT_FAILURE;
    smt_run();
    smt_term();
    return EXIT_SUCCESS;
}
