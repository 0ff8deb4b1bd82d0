#include "server/link/job_connect.h"

#include "server/base/localizer.h"
#include "server/link/framermsg.h"
#include "server/link/joblib.h"
#include "server/link/jxframer.h"
#include "server/link/jxjob.h"
#include "server/platform/jx_mem.h"

#include <cstdio>
#include <cstring>

namespace
{

const char *const kAgentName = "job_connect";
constexpr int kNoFramer = 8; // error value: there is no framer "local"

enum event_id {
    ev_ok,
    ev_shutdown,
    ev_arguments,
    ev_cancel,
    ev_connect_state,
    ev_timeout,
    ev_break_conf,
    ev_device_not_ready,
    ev_device_error,
    ev_framer_ok,
    ev_error,
    event_count
};
const char *const kEventNames[event_count] = {"Ok-Event",
                                              "Shutdown-Event",
                                              "Arguments-Event",
                                              "Cancel-Event",
                                              "Framer-Connect-State-Event",
                                              "Framer-Timeout-Event",
                                              "Framer-Break-Conf-Event",
                                              "Framer-Device-Not-Ready-Event",
                                              "Framer-Device-Error-Event",
                                              "Framer-Ok-Event",
                                              "Error-Event"};

enum state_id {
    st_after_init,
    st_await_arguments,
    st_check_framer,
    st_await_response,
    st_connect_result,
    st_wait_for_break_conf,
    st_defaults,
    state_count
};
const char *const kStateNames[state_count] = {"After-Init",     "Await-Arguments", "Check-Framer",
                                              "Await-Response", "Connect-Result",  "Wait-For-Break-Conf",
                                              "Defaults"};

struct connect_context {
    job_step step; // reply address and job number (-1 until ARGUMENTS)
    smt_qid framer;
    int direction; // 1 connect, 0 disconnect, -1 not given
    char text[64]; // number, optionally ":" and an MSN
    int error_value;
    int device_state;
};

connect_context *ctx_of(smt_thread *thread)
{
    return static_cast<connect_context *>(thread->context);
}

void finish(smt_thread *thread, int flag, int value)
{
    job_step_finished(thread, &ctx_of(thread)->step, flag, value);
}

// ----------------------------------------------------------------- modules

void initialise_the_thread(smt_thread *thread)
{
    connect_context *ctx = ctx_of(thread);
    ctx->step.job_nr = -1;
    ctx->direction = -1;
    dialog_next_event = ev_ok;
}

void get_arguments(smt_thread *thread)
{
    connect_context *ctx = ctx_of(thread);
    char *arguments = nullptr;
    if (!job_step_arguments(thread, &ctx->step, &arguments)) {
        smt_raise_exception(ev_shutdown); // nobody to answer: end quietly
        return;
    }
    ctx->direction = arguments[0] == 'c' ? 1 : arguments[0] == 'd' ? 0 : -1;
    if (std::strlen(arguments) > 2)
        std::snprintf(ctx->text, sizeof ctx->text, "%s", arguments + 2);
    jx_free(arguments);
    job_step_progress(
        thread, &ctx->step, -1, -1, -1,
        localize(jxjob_language(), ctx->direction == 1 ? "text_connect_pending" : "text_disconnect_pending"));
}

void check_framer(smt_thread *thread)
{
    connect_context *ctx = ctx_of(thread);
    ctx->framer = framer_local_queue();
    if (!ctx->framer.ident) {
        ctx->error_value = kNoFramer;
        dialog_next_event = ev_error;
        return;
    }
    dialog_next_event = ev_framer_ok;
}

void send_connect_message(smt_thread *thread)
{
    connect_context *ctx = ctx_of(thread);
    framer_connect(thread, &ctx->framer, ctx->direction == 1 ? 1 : 0, ctx->text);
}

void check_connect_result(smt_thread *thread)
{
    connect_context *ctx = ctx_of(thread);
    framer_connect_state_msg *msg = nullptr;
    if (decode_framer_connect_state(thread->event->body, thread->event->body_size, &msg) != 0) {
        ctx->error_value = JOB_ERR_LINK_LOST;
        dialog_next_event = ev_error;
        return;
    }
    const int state = msg->state;
    ctx->device_state = msg->device_state;
    free_framer_connect_state(&msg);
    if (state == 0 || state == 1) {
        dialog_next_event = ev_ok;
        return;
    }
    // An error reply (2), and any state the framer does not report for a
    // finished connect, fail the step rather than leave it waiting.
    ctx->error_value = JOB_ERR_LINK_LOST;
    dialog_next_event = ev_error;
}

void signal_ok_result(smt_thread *thread)
{
    finish(thread, JOB_FLAG_OK, 0);
}

void signal_error_result(smt_thread *thread)
{
    connect_context *ctx = ctx_of(thread);
    if (ctx->error_value == JOB_ERR_LINK_LOST && ctx->device_state != 0)
        job_step_progress(thread, &ctx->step, -1, -1, -1,
                          localize(jxjob_language(), loc_key_hex8("sub_err_val", static_cast<std::uint32_t>(
                                                                                     ctx->device_state))));
    finish(thread, JOB_FLAG_ERROR, ctx->error_value);
}

void signal_timeout_result(smt_thread *thread)
{
    finish(thread, JOB_FLAG_TIMEOUT, JOB_ERR_TIMEOUT);
}

void signal_device_error_result(smt_thread *thread)
{
    finish(thread, JOB_FLAG_ERROR, JOB_ERR_DEVICE);
}

void signal_device_not_ready_result(smt_thread *thread)
{
    finish(thread, JOB_FLAG_ERROR, JOB_ERR_NOT_READY);
}

void signal_cancelled_result(smt_thread *thread)
{
    finish(thread, JOB_FLAG_ERROR, JOB_ERR_CANCELLED);
}

// Without a framer to confirm the break, the cancel is confirmed at once.
void send_break(smt_thread *thread)
{
    connect_context *ctx = ctx_of(thread);
    if (framer_break(thread, &ctx->framer) != 0)
        dialog_next_event = ev_break_conf;
}

void terminate_the_thread(smt_thread *)
{
    dialog_next_event = SMT_TERMINATE_EVENT;
}

// clang-format off
// The dialog's modules, each written once with its name: the enum and
// the module table come from this list.
#define JOB_CONNECT_MODULES(X)                                          \
    X(get_arguments, "Get-Arguments")                                   \
    X(check_framer, "Check-Framer")                                     \
    X(send_connect_message, "Send-Connect-Message")                     \
    X(check_connect_result, "Check-Connect-Result")                     \
    X(signal_ok_result, "Signal-Ok-Result")                             \
    X(signal_error_result, "Signal-Error-Result")                       \
    X(signal_timeout_result, "Signal-Timeout-Result")                   \
    X(signal_device_error_result, "Signal-Device-Error-Result")         \
    X(signal_device_not_ready_result, "Signal-Device-Not-Ready-Result") \
    X(signal_cancelled_result, "Signal-Cancelled-Result")               \
    X(send_break, "Send-Break")                                         \
    X(terminate_the_thread, "Terminate-The-Thread")

enum module_id {
#define AS_ENUM(fn, name) m_##fn,
    JOB_CONNECT_MODULES(AS_ENUM)
#undef AS_ENUM
    module_count
};
// clang-format on
const smt_module_entry kModules[] = {
#define AS_ENTRY(fn, name) {fn, name},
    JOB_CONNECT_MODULES(AS_ENTRY)
#undef AS_ENTRY
};

// The framer's errors end the step in every state, also while a cancel
// waits for its break confirmation, so that no step waits for ever.
std::vector<smt_dialog_row> dialog_rows()
{
    return {
        {st_after_init, {ev_ok}, st_await_arguments, {}},
        {st_await_arguments, {ev_arguments}, st_check_framer, {m_get_arguments, m_check_framer}},
        {st_check_framer, {ev_framer_ok}, st_await_response, {m_send_connect_message}},
        {st_await_response, {ev_connect_state}, st_connect_result, {m_check_connect_result}},
        {st_connect_result, {ev_error}, SMT_SAME_STATE, {m_signal_error_result, m_terminate_the_thread}},
        {st_connect_result, {ev_ok}, SMT_SAME_STATE, {m_signal_ok_result, m_terminate_the_thread}},
        {st_wait_for_break_conf,
         {ev_break_conf},
         SMT_SAME_STATE,
         {m_signal_cancelled_result, m_terminate_the_thread}},
        {st_defaults, {ev_cancel}, st_wait_for_break_conf, {m_send_break}},
        {st_defaults, {ev_error}, SMT_SAME_STATE, {m_signal_error_result, m_terminate_the_thread}},
        {st_defaults,
         {ev_device_error},
         SMT_SAME_STATE,
         {m_signal_device_error_result, m_terminate_the_thread}},
        {st_defaults,
         {ev_device_not_ready},
         SMT_SAME_STATE,
         {m_signal_device_not_ready_result, m_terminate_the_thread}},
        {st_defaults, {ev_timeout}, SMT_SAME_STATE, {m_signal_timeout_result, m_terminate_the_thread}},
        {st_defaults, {ev_shutdown}, SMT_SAME_STATE, {m_terminate_the_thread}},
    };
}

const smt_method_entry kMethods[] = {
    {"SHUTDOWN", ev_shutdown, 255},
    {"ARGUMENTS", ev_arguments, 100},
    {"CANCEL", ev_cancel, 100},
    {"FRAMER_CONNECT_STATE", ev_connect_state, 100},
    {"FRAMER_TIMEOUT", ev_timeout, 100},
    {"FRAMER_BREAK_CONF", ev_break_conf, 100},
    {"FRAMER_DEVICE_NOT_READY", ev_device_not_ready, 100},
    {"FRAMER_DEVICE_ERROR", ev_device_error, 100},
};

} // namespace

int job_connect_init()
{
    job_agent_register(kAgentName, JOB_BOUND_PBX);
    if (smt_lookup_agent(kAgentName))
        return 0;
    smt_agent_def def{.name = kAgentName,
                      .priority = 100,
                      .context_size = sizeof(connect_context),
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
