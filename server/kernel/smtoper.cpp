/*
 * Runs a one-thread agent that turns incoming messages into console lines. The method table in
 * smtoper_init maps message names to events, the rows of kRows pick a module for the event in the
 * present state, and the modules that report something end in print_text. What print_text does
 * depends on g_enabled and g_log, which other messages change, so the order in which messages are
 * handled matters. smtoper_init declares the agent, resets both variables and then creates the
 * thread.
 */
#include "server/kernel/smtoper.h"

#include "server/kernel/exdr.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/platform/jx_console.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{

const char *const kAgentName = "smtoper";

// clang-format off
#define SMTOPER_EVENTS(X)                 \
    X(disable_event, "Disable-Event")     \
    X(enable_event, "Enable-Event")       \
    X(error_event, "Error-Event")         \
    X(exception_event, "Exception-Event") \
    X(info_event, "Info-Event")           \
    X(log_event, "Log-Event")             \
    X(ok_event, "Ok-Event")               \
    X(shutdown_event, "Shutdown-Event")   \
    X(warning_event, "Warning-Event")

// The enum and kEventNames expand from the same list, so an event's value is also the index of its
// name.
enum { SMTOPER_EVENTS(SMT_ID) event_count };
// clang-format on
// clang-format off
#define SMTOPER_STATES(X)           \
    X(after_init, "After-Init")     \
    X(expect_event, "Expect-Event") \
    X(defaults, "Defaults")

enum { SMTOPER_STATES(SMT_ID) state_count };
// clang-format on
// clang-format off
// The dialog's modules, each written once with its name: the enum and
// the module table come from this list.
#define SMTOPER_MODULES(X)                                        \
    X(disable_console_messages, "Disable-Console-Messages")       \
    X(enable_console_messages, "Enable-Console-Messages")         \
    X(signal_error_message, "Signal-Error-Message")               \
    X(signal_info_message, "Signal-Info-Message")                 \
    X(signal_shutdown_in_progress, "Signal-Shutdown-In-Progress") \
    X(signal_warning_message, "Signal-Warning-Message")           \
    X(terminate_the_thread, "Terminate-The-Thread")               \
    X(use_specified_log_queue, "Use-Specified-Log-Queue")

enum module_id { SMTOPER_MODULES(SMT_MODULE_ID) module_count };
// clang-format on

bool g_enabled = true;
// An ident of 0 means that no log thread has been set.
smt_qid g_log{0, 0};
// Holds 1024 bytes of text and the terminating zero; a body of 1500 bytes is cut to its first
// 1024.
char g_text[1025];

// While messages are disabled a line is dropped altogether: it reaches neither the console nor the
// log thread.
void print_text(const char *text)
{
    if (!g_enabled)
        return;
    // The size counts the terminating zero, so "-- terminated" goes out as 14 bytes.
    if (g_log.ident)
        smt_send_event(&g_log, nullptr, "PUT", text, static_cast<std::uint32_t>(std::strlen(text) + 1),
                       nullptr, nullptr, nullptr, 0);
    jx_console_print(text);
}

// The ok_event set here takes the dialog from after_init to expect_event, where the message events
// have their rows.
void initialise_the_thread(smt_thread *)
{
    jx_console_set_stamp(true);
    dialog_next_event = ok_event;
}

// The body need not end in a zero: the length comes from body_size and the terminator is added
// here. A missing or empty body prints an empty text.
void signal_message(smt_thread *thread)
{
    const smt_event *e = thread->event;
    std::size_t n = e && e->body ? std::min<std::size_t>(e->body_size, sizeof g_text - 1) : 0;
    if (n)
        std::memcpy(g_text, e->body, n);
    g_text[n] = 0;
    print_text(g_text);
}
// Errors, warnings and notes differ only in the event that brought them.
const smt_module signal_error_message = signal_message;
const smt_module signal_info_message = signal_message;
const smt_module signal_warning_message = signal_message;

void signal_shutdown_in_progress(smt_thread *thread)
{
    const smt_event *e = thread->event;
    // Stays 0 when the event has no body, which leads to the default case below.
    std::uint16_t reason = 0;
    if (e && e->body)
        exdr_read(e->body, e->body_size, "w", &reason);
    switch (reason) {
    case 1:
        print_text("-- interrupted");
        break;
    case 2:
        print_text("-- terminated");
        break;
    case 3:
        print_text("-- segment violation");
        break;
    // This reason is known but prints nothing, unlike the default case.
    case 5:
        break;
    default:
        print_text("-- unknown signal");
        break;
    }
}

// An undecodable body or an unknown thread leaves the previous log queue in use.
void use_specified_log_queue(smt_thread *thread)
{
    const smt_event *e = thread->event;
    smtoper_set_log_msg *msg = nullptr;
    if (!e || decode_smtoper_set_log(e->body, e->body_size, &msg) != 0)
        return;
    if (smt_thread *log = smt_lookup_thread(msg->agent_name, msg->thread_name))
        g_log = log->queue->qid;
    free_smtoper_set_log(&msg);
}

void disable_console_messages(smt_thread *)
{
    g_enabled = false;
}
void enable_console_messages(smt_thread *)
{
    g_enabled = true;
}
// Reached by an error before the dialog has left after_init, or by an exception; a shutdown
// message only prints its reason.
void terminate_the_thread(smt_thread *)
{
    dialog_next_event = SMT_TERMINATE_EVENT;
}

constexpr int SAME = SMT_SAME_STATE;

// clang-format off
const std::vector<smt_dialog_row> kRows = {
    {after_init,   {ok_event},        expect_event, {m_enable_console_messages}},
    {after_init,   {error_event},     SAME,         {m_terminate_the_thread}},
    {expect_event, {disable_event},   SAME,         {m_disable_console_messages}},
    {expect_event, {enable_event},    SAME,         {m_enable_console_messages}},
    {expect_event, {error_event},     SAME,         {m_signal_error_message}},
    {expect_event, {info_event},      SAME,         {m_signal_info_message}},
    {expect_event, {log_event},       SAME,         {m_use_specified_log_queue}},
    {expect_event, {warning_event},   SAME,         {m_signal_warning_message}},
    {defaults,     {exception_event}, SAME,         {m_terminate_the_thread}},
    {defaults,     {shutdown_event},  SAME,         {m_signal_shutdown_in_progress}},
};
// clang-format on

const smt_module_entry kModules[] = {SMTOPER_MODULES(SMT_MODULE)};
const char *const kStateNames[] = {SMTOPER_STATES(SMT_NAME)};
const char *const kEventNames[] = {SMTOPER_EVENTS(SMT_NAME)};

} // namespace

int smtoper_init()
{
    // A repeated call returns here, so the current log queue and the enabled flag are kept.
    if (smt_lookup_agent(kAgentName))
        return 0;
    static constexpr smt_method_entry kMethods[] = {
        {"SHUTDOWN", shutdown_event, 0}, {"SET_LOG", log_event, 0}, {"ERROR", error_event, 0},
        {"WARNING", warning_event, 0},   {"INFO", info_event, 0},   {"DISABLE", disable_event, 0},
        {"ENABLE", enable_event, 0},
    };
    // A single thread and no context: the state lives in this file's globals, g_text included,
    // which a second thread would overwrite.
    smt_agent_def def{.name = kAgentName, .priority = 200, .max_threads = 1, .context_size = 0};
    def.dialog = {initialise_the_thread, kModules, kStateNames, kEventNames, kRows, defaults, defaults};
    def.methods = kMethods;
    if (!smt_declare(def))
        return -1;
    // Globals last as long as the process, so a fresh declaration must not inherit an earlier
    // setting.
    g_enabled = true;
    g_log = smt_qid{0, 0};

    // smtsock_init looks this thread up by the same agent name and empty thread name to find where
    // its error texts go.
    smt_thread *thread = smt_create_thread(kAgentName, "");
    if (thread)
        smt_set_console_queue(&thread->queue->qid);
    return 0;
}
