/*
 * Runs each log as a small state machine on the kernel's dialog engine: a thread waits in
 * before_opening for OPEN or APPEND, then takes PUT texts in logfile_open until CLOSE sends it
 * back. Methods arrive as events, kRows picks the modules for the current state and event, and the
 * modules share the per-thread context with its file handle and stamp flag. A failed open is
 * reported to the operator's queue and raises an exception event that ends the thread. smtlog_init
 * must run before log threads are created.
 */
#include "server/kernel/smtlog.h"

#include "server/kernel/smtlib.h"
#include "server/kernel/smtoper.h"
#include "server/platform/jx_filecycle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <vector>

namespace
{

const char *const kAgentName = "smtlog";
constexpr std::size_t kLineMax = 4096;

// clang-format off
#define SMTLOG_EVENTS(X)                  \
    X(append_event, "Append-Event")       \
    X(close_event, "Close-Event")         \
    X(cycle_event, "Cycle-Event")         \
    X(error_event, "Error-Event")         \
    X(exception_event, "Exception-Event") \
    X(ok_event, "Ok-Event")               \
    X(open_event, "Open-Event")           \
    X(plain_event, "Plain-Event")         \
    X(put_event, "Put-Event")             \
    X(shutdown_event, "Shutdown-Event")   \
    X(stamp_event, "Stamp-Event")

// The enum and kEventNames expand the same list, so an event's number is also the index of its
// name.
enum { SMTLOG_EVENTS(SMT_ID) event_count };
// clang-format on
// clang-format off
#define SMTLOG_STATES(X)                \
    X(after_init, "After-Init")         \
    X(before_opening, "Before-Opening") \
    X(logfile_open, "Logfile-Open")     \
    X(defaults, "Defaults")

enum { SMTLOG_STATES(SMT_ID) state_count };
// clang-format on
// clang-format off
// The dialog's modules, each written once with its name: the enum and
// the module table come from this list.
#define SMTLOG_MODULES(X)                                   \
    X(append_thread_logfile, "Append-Thread-Logfile")       \
    X(close_thread_logfile, "Close-Thread-Logfile")         \
    X(cycle_logfile_if_exists, "Cycle-Logfile-If-Exists")   \
    X(log_file_output_is_plain, "Log-File-Output-Is-Plain") \
    X(log_file_output_is_timed, "Log-File-Output-Is-Timed") \
    X(open_thread_logfile, "Open-Thread-Logfile")           \
    X(terminate_thread, "Terminate-The-Thread")             \
    X(write_text_to_logfile, "Write-Text-To-Logfile")

enum module_id { SMTLOG_MODULES(SMT_MODULE_ID) module_count };
// clang-format on

smt_qid g_operator{0, 0};
// One buffer for all log threads, filled afresh by each PUT. The extra byte holds the newline,
// which lands at index 4096 when stamp and text use up kLineMax.
char g_line[kLineMax + 1];

smtlog_context *context_of(smt_thread *thread)
{
    return static_cast<smtlog_context *>(thread->context);
}

// The event's body text when not empty, else the thread's name; "" and
// "NULL" mean no file.
std::string file_name(const smt_thread *thread)
{
    std::string name;
    const smt_event *e = thread->event;
    // The body may come with or without a terminating zero: strnlen stops at the first zero but
    // never reads past body_size.
    if (e && e->body)
        name.assign(reinterpret_cast<const char *>(e->body),
                    strnlen(reinterpret_cast<const char *>(e->body), e->body_size));
    if (name.empty())
        name = thread->name ? thread->name : "";
    // Tested after the fallback, so a body of "NULL" means no file even when the thread has a
    // usable name.
    if (name == "NULL")
        name.clear();
    return name;
}

void initialise_the_thread(smt_thread *thread)
{
    context_of(thread)->handle = 0;
    context_of(thread)->stamp = 1;
    dialog_next_event = ok_event;
}

// An empty name is no failure: the handle becomes 0, the dialog still moves on to logfile_open,
// and later PUTs write nothing.
void open_file(smt_thread *thread, int mode)
{
    smtlog_context *ctx = context_of(thread);
    std::string name = file_name(thread);
    if (name.empty()) {
        ctx->handle = 0;
        return;
    }
    int fd = smt_lazy_open(name.c_str(), O_WRONLY | O_CREAT | mode);
    // An unfinished lazy open has no result yet, so fd is not examined and the context stays as it
    // was.
    if (!dialog_io_completed)
        return;
    if (fd < 0) {
        // Sending the first text may overwrite errno, so the cause of the failed open is kept and
        // put back for the system error message.
        int saved = errno;
        smt_send_text(&g_operator, "ERROR", "Could not open %s", name.c_str());
        errno = saved;
        smt_send_system_error(&g_operator);
        smt_raise_exception(exception_event);
        return;
    }
    ctx->handle = fd;
}

void open_thread_logfile(smt_thread *thread)
{
    open_file(thread, O_TRUNC);
}
void append_thread_logfile(smt_thread *thread)
{
    open_file(thread, O_APPEND);
}

// The name is worked out from the CYCLE event itself, by the same rule as for OPEN; the context
// does not remember it.
void cycle_logfile_if_exists(smt_thread *thread)
{
    std::string name = file_name(thread);
    if (!name.empty())
        jx_file_cycle(name.c_str());
}

void write_text_to_logfile(smt_thread *thread)
{
    smtlog_context *ctx = context_of(thread);
    std::size_t len = 0;
    if (ctx->stamp) {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        // tm_year counts from 1900 and tm_mon from 0: 5 March 2024, 9:07:02 has the values 124 and
        // 2 and gives "24/03/05  9:07:02: ", 19 characters.
        int n = std::snprintf(g_line, sizeof g_line, "%2d/%02d/%02d %2d:%02d:%02d: ", tm.tm_year % 100,
                              tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        len = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    const smt_event *e = thread->event;
    if (e && e->body) {
        std::size_t n = e->body_size;
        // A text sent with its terminating zero would put that zero into the file; one is dropped,
        // no more.
        if (n && e->body[n - 1] == 0)
            --n;
        // Longer texts are cut: after a 19-character stamp 4096 - 19 = 4077 bytes fit, and the
        // newline still has its place.
        n = std::min(n, kLineMax - len);
        std::memcpy(g_line + len, e->body, n);
        len += n;
    }
    g_line[len++] = '\n';
    if (ctx->handle)
        smt_lazy_write(ctx->handle, g_line, len);
}

// Returns at once when no file is open, so CYCLE can begin with it even then. The handle is
// cleared only after the lazy close has completed; until then the context keeps the descriptor.
void close_thread_logfile(smt_thread *thread)
{
    smtlog_context *ctx = context_of(thread);
    if (!ctx->handle)
        return;
    smt_lazy_close(ctx->handle);
    if (dialog_io_completed)
        ctx->handle = 0;
}

// The setting belongs to the thread, not to the file: it survives CLOSE, CYCLE and a new OPEN.
void log_file_output_is_plain(smt_thread *thread)
{
    context_of(thread)->stamp = 0;
}
void log_file_output_is_timed(smt_thread *thread)
{
    context_of(thread)->stamp = 1;
}
void terminate_thread(smt_thread *)
{
    dialog_next_event = SMT_TERMINATE_EVENT;
}

// Log threads outlive "SHUTDOWN"; their files are closed when the kernel
// ends.
void close_all_logs()
{
    smt_agent *agent = smt_lookup_agent(kAgentName);
    if (!agent)
        return;
    for (smt_queue *q = agent->queues; q; q = q->next)
        for (smt_thread *t = q->threads; t; t = t->next)
            if (t->context && context_of(t)->handle) {
                close(context_of(t)->handle);
                // Cleared so that a second walk cannot close the same number again.
                context_of(t)->handle = 0;
            }
}

// Module order within a row matters: CYCLE on an open log must close the file, move it aside and
// only then open the name anew.
constexpr int SAME = SMT_SAME_STATE;

// clang-format off
const std::vector<smt_dialog_row> kRows = {
    {after_init,     {ok_event},        before_opening, {}},
    {after_init,     {error_event},     SAME,           {m_terminate_thread}},
    {before_opening, {append_event},    logfile_open,   {m_append_thread_logfile}},
    {before_opening, {cycle_event},     SAME,           {m_cycle_logfile_if_exists}},
    {before_opening, {open_event},      logfile_open,   {m_open_thread_logfile}},
    {before_opening, {plain_event},     SAME,           {m_log_file_output_is_plain}},
    {logfile_open,   {close_event},     before_opening, {m_close_thread_logfile}},
    {logfile_open,   {cycle_event},     SAME,           {m_close_thread_logfile, m_cycle_logfile_if_exists, m_open_thread_logfile}},
    {logfile_open,   {plain_event},     SAME,           {m_log_file_output_is_plain}},
    {logfile_open,   {put_event},       SAME,           {m_write_text_to_logfile}},
    {logfile_open,   {stamp_event},     SAME,           {m_log_file_output_is_timed}},
    {defaults,       {exception_event}, SAME,           {m_terminate_thread}},
};
// clang-format on

const smt_module_entry kModules[] = {SMTLOG_MODULES(SMT_MODULE)};
const char *const kStateNames[] = {SMTLOG_STATES(SMT_NAME)};
const char *const kEventNames[] = {SMTLOG_EVENTS(SMT_NAME)};

} // namespace

int smtlog_init()
{
    // A repeated call ends here with 0, leaving the declaration and g_operator as they are.
    if (smt_lookup_agent(kAgentName))
        return 0;
    static constexpr smt_method_entry kMethods[] = {
        {"SHUTDOWN", shutdown_event, 255}, {"CYCLE", cycle_event, 0}, {"OPEN", open_event, 0},
        {"APPEND", append_event, 0},       {"PUT", put_event, 0},     {"PLAIN", plain_event, 0},
        {"STAMP", stamp_event, 0},         {"CLOSE", close_event, 0},
    };
    smt_agent_def def{.name = kAgentName, .priority = 100, .context_size = sizeof(smtlog_context)};
    def.dialog = {initialise_the_thread, kModules, kStateNames, kEventNames, kRows, defaults, defaults};
    def.methods = kMethods;
    def.term = close_all_logs;
    if (!smt_declare(def))
        return -1;

    // Started first so that its thread can be found; if the lookup finds none, g_operator keeps
    // its zeros.
    smtoper_init();
    if (smt_thread *oper = smt_lookup_thread("smtoper", ""))
        g_operator = oper->queue->qid;
    return 0;
}
