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

namespace
{

const char *const kAgentName = "smtlog";
constexpr std::size_t kLineMax = 4096;

enum {
    append_event,
    close_event,
    cycle_event,
    error_event,
    exception_event,
    ok_event,
    open_event,
    plain_event,
    put_event,
    shutdown_event,
    stamp_event,
    event_count
};
enum { after_init, before_opening, logfile_open, defaults, state_count };
enum {
    mod_append_thread_logfile,
    mod_close_thread_logfile,
    mod_cycle_logfile_if_exists,
    mod_log_file_output_is_plain,
    mod_log_file_output_is_timed,
    mod_open_thread_logfile,
    mod_terminate_the_thread,
    mod_write_text_to_logfile,
    module_count
};

smt_qid g_operator{0, 0};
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
    if (e && e->body)
        name.assign(reinterpret_cast<const char *>(e->body),
                    strnlen(reinterpret_cast<const char *>(e->body), e->body_size));
    if (name.empty())
        name = thread->name ? thread->name : "";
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

void open_file(smt_thread *thread, int mode)
{
    smtlog_context *ctx = context_of(thread);
    std::string name = file_name(thread);
    if (name.empty()) {
        ctx->handle = 0;
        return;
    }
    int fd = smt_lazy_open(name.c_str(), O_WRONLY | O_CREAT | mode);
    if (!dialog_io_completed)
        return;
    if (fd < 0) {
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
        int n = std::snprintf(g_line, sizeof g_line, "%2d/%02d/%02d %2d:%02d:%02d: ", tm.tm_year % 100,
                              tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        len = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    const smt_event *e = thread->event;
    if (e && e->body) {
        std::size_t n = e->body_size;
        if (n && e->body[n - 1] == 0)
            --n;
        n = std::min(n, kLineMax - len);
        std::memcpy(g_line + len, e->body, n);
        len += n;
    }
    g_line[len++] = '\n';
    if (ctx->handle)
        smt_lazy_write(ctx->handle, g_line, len);
}

void close_thread_logfile(smt_thread *thread)
{
    smtlog_context *ctx = context_of(thread);
    if (!ctx->handle)
        return;
    smt_lazy_close(ctx->handle);
    if (dialog_io_completed)
        ctx->handle = 0;
}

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
                context_of(t)->handle = 0;
            }
}

constexpr std::uint16_t END = SMT_END_OF_LIST;

const std::uint16_t kModuleVector[] = {
    END, // 0: unused
    END, // 1: nothing
    mod_terminate_the_thread,
    END, // 2
    mod_open_thread_logfile,
    END, // 3
    mod_append_thread_logfile,
    END, // 4
    mod_cycle_logfile_if_exists,
    END, // 5
    mod_log_file_output_is_plain,
    END, // 6
    mod_write_text_to_logfile,
    END, // 7
    mod_close_thread_logfile,
    END, // 8
    mod_close_thread_logfile,
    mod_cycle_logfile_if_exists,
    mod_open_thread_logfile,
    END, // 9
    mod_log_file_output_is_timed,
    END, // 10
};
const std::uint16_t kActionOffset[] = {0, 1, 2, 4, 6, 8, 10, 12, 14, 16, 20};

// Columns: append close cycle error exception ok open plain put shutdown stamp
const std::uint16_t kAction[int(state_count) * int(event_count)] = {
    0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0,  // After-Init
    4, 0, 5, 0, 0, 0, 3, 6, 0, 0, 0,  // Before-Opening
    0, 8, 9, 0, 0, 0, 0, 6, 7, 0, 10, // Logfile-Open
    1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1,  // Defaults
};
const std::int16_t kNextState[int(state_count) * int(event_count)] = {
    0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, // After-Init
    2, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, // Before-Opening
    2, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, // Logfile-Open
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, // Defaults
};

const smt_module kModules[module_count] = {
    append_thread_logfile,    close_thread_logfile, cycle_logfile_if_exists, log_file_output_is_plain,
    log_file_output_is_timed, open_thread_logfile,  terminate_thread,        write_text_to_logfile,
};
const char *const kModuleNames[module_count] = {
    "Append-Thread-Logfile",    "Close-Thread-Logfile", "Cycle-Logfile-If-Exists", "Log-File-Output-Is-Plain",
    "Log-File-Output-Is-Timed", "Open-Thread-Logfile",  "Terminate-The-Thread",    "Write-Text-To-Logfile",
};
const char *const kStateNames[state_count] = {"After-Init", "Before-Opening", "Logfile-Open", "Defaults"};
const char *const kEventNames[event_count] = {
    "Append-Event", "Close-Event", "Cycle-Event", "Error-Event",    "Exception-Event", "Ok-Event",
    "Open-Event",   "Plain-Event", "Put-Event",   "Shutdown-Event", "Stamp-Event",
};

} // namespace

int smtlog_init()
{
    if (smt_lookup_agent(kAgentName))
        return 0;
    smt_agent *agent = smt_declare_agent(kAgentName);
    if (!agent)
        return -1;
    agent->context_size = sizeof(smtlog_context);
    agent->priority = 100;
    agent->dialog = smt_dialog{
        initialise_the_thread, kNextState,  kAction,  kActionOffset, kModuleVector, kModules,   kModuleNames,
        kStateNames,           kEventNames, defaults, event_count,   module_count,  state_count};

    smt_declare_method(agent, "SHUTDOWN", shutdown_event, 255);
    smt_declare_method(agent, "CYCLE", cycle_event, 0);
    smt_declare_method(agent, "OPEN", open_event, 0);
    smt_declare_method(agent, "APPEND", append_event, 0);
    smt_declare_method(agent, "PUT", put_event, 0);
    smt_declare_method(agent, "PLAIN", plain_event, 0);
    smt_declare_method(agent, "STAMP", stamp_event, 0);
    smt_declare_method(agent, "CLOSE", close_event, 0);
    smt_register_term_hook(close_all_logs);

    smtoper_init();
    if (smt_thread *oper = smt_lookup_thread("smtoper", ""))
        g_operator = oper->queue->qid;
    return 0;
}
