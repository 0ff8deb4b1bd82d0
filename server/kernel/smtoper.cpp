#include "server/kernel/smtoper.h"

#include "server/kernel/exdr.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/platform/jx_console.h"

#include <algorithm>
#include <cstring>

namespace
{

const char *const kAgentName = "smtoper";

enum {
    disable_event,
    enable_event,
    error_event,
    exception_event,
    info_event,
    log_event,
    ok_event,
    shutdown_event,
    warning_event,
    event_count
};
enum { after_init, expect_event, defaults, state_count };
enum {
    mod_disable_console_messages,
    mod_enable_console_messages,
    mod_signal_error_message,
    mod_signal_info_message,
    mod_signal_shutdown_in_progress,
    mod_signal_warning_message,
    mod_terminate_the_thread,
    mod_use_specified_log_queue,
    module_count
};

bool g_enabled = true;
smt_qid g_log{0, 0};
char g_text[1025];

void print_text(const char *text)
{
    if (!g_enabled)
        return;
    if (g_log.ident)
        smt_send_event(&g_log, nullptr, "PUT", text, static_cast<std::uint32_t>(std::strlen(text) + 1),
                       nullptr, nullptr, nullptr, 0);
    jx_console_print(text);
}

void initialise_the_thread(smt_thread *)
{
    jx_console_set_stamp(true);
    dialog_next_event = ok_event;
}

void signal_message(smt_thread *thread)
{
    const smt_event *e = thread->event;
    std::size_t n = e && e->body ? std::min<std::size_t>(e->body_size, sizeof g_text - 1) : 0;
    if (n)
        std::memcpy(g_text, e->body, n);
    g_text[n] = 0;
    print_text(g_text);
}

void signal_shutdown(smt_thread *thread)
{
    const smt_event *e = thread->event;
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
    case 5:
        break;
    default:
        print_text("-- unknown signal");
        break;
    }
}

void use_log_queue(smt_thread *thread)
{
    const smt_event *e = thread->event;
    smtoper_set_log_msg *msg = nullptr;
    if (!e || decode_smtoper_set_log(e->body, e->body_size, &msg) != 0)
        return;
    if (smt_thread *log = smt_lookup_thread(msg->agent_name, msg->thread_name))
        g_log = log->queue->qid;
    free_smtoper_set_log(&msg);
}

void disable_messages(smt_thread *)
{
    g_enabled = false;
}
void enable_messages(smt_thread *)
{
    g_enabled = true;
}
void terminate_thread(smt_thread *)
{
    dialog_next_event = SMT_TERMINATE_EVENT;
}

constexpr std::uint16_t END = SMT_END_OF_LIST;

// Action n runs the module run that starts at offset[n].
const std::uint16_t kModuleVector[] = {
    END, // 0: unused
    mod_enable_console_messages,
    END, // 1
    mod_terminate_the_thread,
    END, // 2
    mod_signal_error_message,
    END, // 3
    mod_signal_warning_message,
    END, // 4
    mod_signal_info_message,
    END, // 5
    mod_use_specified_log_queue,
    END, // 6
    mod_disable_console_messages,
    END, // 7
    mod_signal_shutdown_in_progress,
    END, // 8
    END, // 9: ignore
};
const std::uint16_t kActionOffset[] = {0, 1, 3, 5, 7, 9, 11, 13, 15, 17};

// Columns: disable enable error exception info log ok shutdown warning
const std::uint16_t kAction[int(state_count) * int(event_count)] = {
    0, 0, 2, 0, 0, 0, 1, 0, 0, // After-Init
    7, 1, 3, 0, 5, 6, 0, 0, 4, // Expect-Event
    9, 9, 9, 2, 9, 9, 9, 8, 9, // Defaults
};
const std::int16_t kNextState[int(state_count) * int(event_count)] = {
    0, 0, 0, 0, 0, 0, 1, 0, 0, // After-Init
    1, 1, 1, 1, 1, 1, 1, 1, 1, // Expect-Event
    2, 2, 2, 2, 2, 2, 2, 2, 2, // Defaults
};

const smt_module kModules[module_count] = {
    disable_messages, enable_messages, signal_message,   signal_message,
    signal_shutdown,  signal_message,  terminate_thread, use_log_queue,
};
const char *const kModuleNames[module_count] = {
    "Disable-Console-Messages", "Enable-Console-Messages",     "Signal-Error-Message",
    "Signal-Info-Message",      "Signal-Shutdown-In-Progress", "Signal-Warning-Message",
    "Terminate-The-Thread",     "Use-Specified-Log-Queue",
};
const char *const kStateNames[state_count] = {"After-Init", "Expect-Event", "Defaults"};
const char *const kEventNames[event_count] = {
    "Disable-Event", "Enable-Event", "Error-Event",    "Exception-Event", "Info-Event",
    "Log-Event",     "Ok-Event",     "Shutdown-Event", "Warning-Event",
};

} // namespace

int smtoper_init()
{
    if (smt_lookup_agent(kAgentName))
        return 0;
    smt_agent *agent = smt_declare_agent(kAgentName);
    if (!agent)
        return -1;
    g_enabled = true;
    g_log = smt_qid{0, 0};

    agent->context_size = 0;
    agent->max_threads = 1;
    agent->priority = 200;
    agent->dialog = smt_dialog{
        initialise_the_thread, kNextState,  kAction,  kActionOffset, kModuleVector, kModules,   kModuleNames,
        kStateNames,           kEventNames, defaults, event_count,   module_count,  state_count};

    smt_declare_method(agent, "SHUTDOWN", shutdown_event, 0);
    smt_declare_method(agent, "SET_LOG", log_event, 0);
    smt_declare_method(agent, "ERROR", error_event, 0);
    smt_declare_method(agent, "WARNING", warning_event, 0);
    smt_declare_method(agent, "INFO", info_event, 0);
    smt_declare_method(agent, "DISABLE", disable_event, 0);
    smt_declare_method(agent, "ENABLE", enable_event, 0);

    smt_thread *thread = smt_create_thread(kAgentName, "");
    if (thread)
        smt_set_console_queue(&thread->queue->qid);
    return 0;
}
