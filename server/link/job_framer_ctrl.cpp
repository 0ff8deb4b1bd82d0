#include "server/link/job_framer_ctrl.h"

#include "server/base/localizer.h"
#include "server/link/joblib.h"
#include "server/link/jxframer.h"
#include "server/link/jxjob.h"
#include "server/platform/jx_mem.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

const char *const kAgentName = "job_framer_ctrl";
constexpr int kNotCreated = 9; // error value: framer not created, or failed on quit

enum event_id {
    ev_ok,
    ev_shutdown,
    ev_arguments,
    ev_cancel,
    ev_device_failure,
    ev_device_ok,
    ev_break_conf,
    ev_device_not_ready,
    ev_probe_prot2,
    ev_create,
    ev_quit,
    ev_invalid,
    ev_error,
    event_count
};
const char *const kEventNames[event_count] = {"Ok-Event",
                                              "Shutdown-Event",
                                              "Arguments-Event",
                                              "Cancel-Event",
                                              "Framer-Device-Failure-Event",
                                              "Framer-Device-Ok-Event",
                                              "Framer-Break-Conf-Event",
                                              "Framer-Device-Not-Ready-Event",
                                              "Framer-Probe-Prot2-Event",
                                              "Framer-Create-Event",
                                              "Framer-Quit-Event",
                                              "Framer-Invalid-Event",
                                              "Error-Event"};

enum state_id {
    st_after_init,
    st_await_event,
    st_perform_action,
    st_framer_open_result,
    st_framer_close_result,
    st_wait_for_break_conf,
    st_defaults,
    state_count
};
const char *const kStateNames[state_count] = {
    "After-Init",          "Await-Event",         "Perform-Action", "Framer-Open-Result",
    "Framer-Close-Result", "Wait-For-Break-Conf", "Defaults"};

struct framer_ctrl_context {
    job_step step; // reply address and job number (-1 until ARGUMENTS)
    char link_name[64];
    char device_spec[64];
    smt_qid framer; // the created framer's queue
    int error_value;
};

framer_ctrl_context *ctx_of(smt_thread *thread)
{
    return static_cast<framer_ctrl_context *>(thread->context);
}

void finish(smt_thread *thread, int flag, int value)
{
    job_step_finished(thread, &ctx_of(thread)->step, flag, value);
}

void progress(smt_thread *thread, const char *text)
{
    job_step_progress(thread, &ctx_of(thread)->step, -1, -1, -1, text);
}

// Copies a word that must fit its field whole.
bool copy_field(char *field, std::size_t size, const std::string &text)
{
    if (text.empty() || text.size() >= size)
        return false;
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

// "text_framer_create" with the driver's text, the parameter of serial
// links and the mode text.
void report_create(smt_thread *thread, const std::string &device)
{
    localizer *lang = jxjob_language();
    const std::size_t comma = device.find(',');
    std::string driver = device.substr(0, std::min<std::size_t>(comma, 15));
    std::string driver_text = localize(lang, ("dev_" + driver).c_str());
    const bool active = comma != std::string::npos && comma + 1 < device.size() && device[comma + 1] == 'a';
    std::string mode_text = localize(lang, active ? "dev_active" : "dev_passive");
    std::string parameter;
    if (device.find("serial") != std::string::npos) {
        const std::size_t second = comma == std::string::npos ? comma : device.find(',', comma + 1);
        if (second != std::string::npos)
            parameter = device.substr(second + 1);
    }
    progress(thread, localize_format(lang, "text_framer_create", driver_text.c_str(), parameter.c_str(),
                                     mode_text.c_str()));
}

// ----------------------------------------------------------------- modules

void initialise_the_thread(smt_thread *thread)
{
    ctx_of(thread)->step.job_nr = -1;
    dialog_next_event = ev_ok;
}

void get_arguments(smt_thread *thread)
{
    framer_ctrl_context *ctx = ctx_of(thread);
    char *arguments = nullptr;
    if (!job_step_arguments(thread, &ctx->step, &arguments)) {
        smt_raise_exception(ev_shutdown); // nobody to answer: end quietly
        return;
    }
    const std::string text = arguments;
    jx_free(arguments);
    const std::size_t first = text.find(' ');
    const std::string action = text.substr(0, first);
    const std::size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
    const std::string link =
        first == std::string::npos
            ? ""
            : text.substr(first + 1, second == std::string::npos ? second : second - first - 1);
    const std::string device = second == std::string::npos ? "" : text.substr(second + 1);

    // An unknown action or a missing link name fails the step at once
    // instead of leaving it waiting for a cancel.
    ctx->error_value = JOB_ERR_GENERAL;
    if (!copy_field(ctx->link_name, sizeof ctx->link_name, link)) {
        dialog_next_event = ev_error;
        return;
    }
    if (action == "create") {
        report_create(thread, device);
        // A device text that does not fit is refused rather than cut.
        if (!copy_field(ctx->device_spec, sizeof ctx->device_spec, device)) {
            ctx->error_value = kNotCreated;
            dialog_next_event = ev_error;
            return;
        }
        dialog_next_event = ev_create;
    } else if (action == "quit") {
        progress(thread, localize(jxjob_language(), "text_framer_quit"));
        dialog_next_event = ev_quit;
    } else {
        dialog_next_event = ev_error;
    }
}

void create_framer(smt_thread *thread)
{
    framer_ctrl_context *ctx = ctx_of(thread);
    if (!framer_create(thread, ctx->link_name, ctx->device_spec, &ctx->framer))
        dialog_next_event = ev_invalid;
}

void send_framer_quit_command(smt_thread *thread)
{
    framer_ctrl_context *ctx = ctx_of(thread);
    if (smt_thread *framer = smt_lookup_thread("jxframer", ctx->link_name))
        ctx->framer = framer->queue->qid;
    if (!framer_quit(thread, ctx->link_name))
        dialog_next_event = ev_invalid;
}

void probe_report(smt_thread *thread)
{
    progress(thread, localize(jxjob_language(), "text_framer_probe_prot2"));
}

void signal_ok_result(smt_thread *thread)
{
    finish(thread, JOB_FLAG_OK, 0);
}

void signal_error_result(smt_thread *thread)
{
    finish(thread, JOB_FLAG_ERROR, kNotCreated);
}

void signal_argument_error_result(smt_thread *thread)
{
    finish(thread, JOB_FLAG_ERROR, ctx_of(thread)->error_value);
}

void signal_device_not_ready_result(smt_thread *thread)
{
    finish(thread, JOB_FLAG_ERROR, JOB_ERR_NOT_READY);
}

void signal_cancelled_result(smt_thread *thread)
{
    finish(thread, JOB_FLAG_ERROR, JOB_ERR_CANCELLED);
}

// Without a framer to confirm the break (a quit, or nothing created yet)
// the cancel is confirmed at once.
void send_break(smt_thread *thread)
{
    framer_ctrl_context *ctx = ctx_of(thread);
    if (!smt_lookup_queue(&ctx->framer) || framer_break(thread, &ctx->framer) != 0)
        dialog_next_event = ev_break_conf;
}

void terminate_the_thread(smt_thread *)
{
    dialog_next_event = SMT_TERMINATE_EVENT;
}

// clang-format off
// The dialog's modules, each written once with its name: the enum and
// the module table come from this list.
#define JOB_FRAMER_CTRL_MODULES(X)                                      \
    X(get_arguments, "Get-Arguments")                                   \
    X(create_framer, "Create-Framer")                                   \
    X(send_framer_quit_command, "Send-Framer-Quit-Command")             \
    X(probe_report, "Probe-Report")                                     \
    X(signal_ok_result, "Signal-Ok-Result")                             \
    X(signal_error_result, "Signal-Error-Result")                       \
    X(signal_argument_error_result, "Signal-Argument-Error-Result")     \
    X(signal_device_not_ready_result, "Signal-Device-Not-Ready-Result") \
    X(signal_cancelled_result, "Signal-Cancelled-Result")               \
    X(send_break, "Send-Break")                                         \
    X(terminate_the_thread, "Terminate-The-Thread")

enum module_id {
#define AS_ENUM(fn, name) m_##fn,
    JOB_FRAMER_CTRL_MODULES(AS_ENUM)
#undef AS_ENUM
    module_count
};
// clang-format on
const smt_module_entry kModules[] = {
#define AS_ENTRY(fn, name) {fn, name},
    JOB_FRAMER_CTRL_MODULES(AS_ENTRY)
#undef AS_ENTRY
};

std::vector<smt_dialog_row> dialog_rows()
{
    return {
        {st_after_init, {ev_ok}, st_await_event, {}},
        {st_await_event, {ev_arguments}, st_perform_action, {m_get_arguments}},
        {st_perform_action, {ev_create}, st_framer_open_result, {m_create_framer}},
        {st_perform_action, {ev_quit}, st_framer_close_result, {m_send_framer_quit_command}},
        {st_perform_action,
         {ev_error},
         SMT_SAME_STATE,
         {m_signal_argument_error_result, m_terminate_the_thread}},
        {st_framer_open_result, {ev_device_ok}, SMT_SAME_STATE, {m_signal_ok_result, m_terminate_the_thread}},
        {st_framer_open_result,
         {ev_invalid},
         SMT_SAME_STATE,
         {m_signal_error_result, m_terminate_the_thread}},
        {st_framer_close_result,
         {ev_device_ok, ev_invalid},
         SMT_SAME_STATE,
         {m_signal_ok_result, m_terminate_the_thread}},
        {st_wait_for_break_conf,
         {ev_break_conf},
         SMT_SAME_STATE,
         {m_signal_cancelled_result, m_terminate_the_thread}},
        {st_defaults, {ev_cancel}, st_wait_for_break_conf, {m_send_break}},
        {st_defaults, {ev_device_failure}, SMT_SAME_STATE, {m_signal_error_result, m_terminate_the_thread}},
        {st_defaults,
         {ev_device_not_ready},
         SMT_SAME_STATE,
         {m_signal_device_not_ready_result, m_terminate_the_thread}},
        {st_defaults, {ev_probe_prot2}, SMT_SAME_STATE, {m_probe_report}},
        {st_defaults, {ev_shutdown}, SMT_SAME_STATE, {m_terminate_the_thread}},
    };
}

const smt_method_entry kMethods[] = {
    {"SHUTDOWN", ev_shutdown, 255},
    {"ARGUMENTS", ev_arguments, 100},
    {"CANCEL", ev_cancel, 100},
    {"FRAMER_DEVICE_FAILURE", ev_device_failure, 100},
    {"FRAMER_DEVICE_OK", ev_device_ok, 100},
    {"FRAMER_BREAK_CONF", ev_break_conf, 100},
    {"FRAMER_DEVICE_NOT_READY", ev_device_not_ready, 100},
    {"FRAMER_PROBE_PROT2", ev_probe_prot2, 100},
};

} // namespace

int job_framer_ctrl_init()
{
    job_agent_register(kAgentName, JOB_BOUND_PBX);
    if (smt_lookup_agent(kAgentName))
        return 0;
    smt_agent_def def{.name = kAgentName,
                      .priority = 100,
                      .context_size = sizeof(framer_ctrl_context),
                      .initialise = initialise_the_thread,
                      .modules = kModules,
                      .states = kStateNames,
                      .events = kEventNames,
                      .rows = dialog_rows(),
                      .defaults_state = st_defaults,
                      .ignore_state = st_defaults,
                      .methods = kMethods};
    if (!smt_declare(def))
        return -1;
    return 0;
}
