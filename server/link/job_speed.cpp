#include "server/link/job_speed.h"

#include "server/kernel/smtmsg.h"
#include "server/kernel/smttime.h"
#include "server/link/joblib.h"
#include "server/link/jxframer.h"
#include "server/link/jxjob.h"
#include "server/platform/jx_mem.h"

#include <cstdlib>
#include <cstring>

namespace
{

const char *const kAgentName = "job_speed";
constexpr int kNoFramer = 8;      // error value: there is no framer "local"
constexpr int kSwitchDelay = 100; // cs between the PBX's switch and the device's

enum event_id {
    ev_ok,
    ev_shutdown,
    ev_arguments,
    ev_cancel,
    ev_timeout,
    ev_command_error,
    ev_command_ok,
    ev_device_not_ready,
    ev_device_error,
    ev_time_alarm,
    ev_highspeed_available,
    ev_highspeed_not_available,
    ev_error,
    event_count
};
const char *const kEventNames[event_count] = {"Ok-Event",
                                              "Shutdown-Event",
                                              "Arguments-Event",
                                              "Cancel-Event",
                                              "Framer-Timeout-Event",
                                              "Framer-Command-Error-Event",
                                              "Framer-Command-Ok-Event",
                                              "Framer-Device-Not-Ready-Event",
                                              "Framer-Device-Error-Event",
                                              "Time-Alarm-Event",
                                              "Highspeed-Available-Event",
                                              "Highspeed-Not-Available-Event",
                                              "Error-Event"};

enum state_id {
    st_after_init,
    st_await_event,
    st_check_highspeed,
    st_await_speed_timeout,
    st_await_framer_result,
    st_defaults,
    state_count
};
const char *const kStateNames[state_count] = {
    "After-Init",          "Await-Event",         "Check-Highspeed-Availability",
    "Await-Speed-Timeout", "Await-Framer-Result", "Defaults"};

struct speed_context {
    job_step step; // reply address and job number (-1 until ARGUMENTS)
    smt_qid framer;
    int speed;
    int error_value;
};

speed_context *ctx_of(smt_thread *thread)
{
    return static_cast<speed_context *>(thread->context);
}

void finish(smt_thread *thread, int flag, int value)
{
    job_step_finished(thread, &ctx_of(thread)->step, flag, value);
}

// ----------------------------------------------------------------- modules

void initialise_the_thread(smt_thread *thread)
{
    speed_context *ctx = ctx_of(thread);
    ctx->step.job_nr = -1;
    ctx->framer = framer_local_queue();
    dialog_next_event = ev_ok;
}

void get_arguments(smt_thread *thread)
{
    speed_context *ctx = ctx_of(thread);
    char *arguments = nullptr;
    if (!job_step_arguments(thread, &ctx->step, &arguments)) {
        smt_raise_exception(ev_shutdown); // nobody to answer: end quietly
        return;
    }
    ctx->speed = std::atoi(arguments);
    jx_free(arguments);
}

void check_for_highspeed(smt_thread *thread)
{
    speed_context *ctx = ctx_of(thread);
    const char *offered = job_value(ctx->step.job_nr, "kw_S");
    if (!offered || std::strcmp(offered, "S=1") != 0) {
        dialog_next_event = ev_highspeed_not_available;
        return;
    }
    if (!ctx->framer.ident)
        ctx->framer = framer_local_queue();
    if (!ctx->framer.ident) {
        ctx->error_value = kNoFramer;
        dialog_next_event = ev_error;
        return;
    }
    dialog_next_event = ev_highspeed_available;
}

void send_speed_opcode(smt_thread *thread)
{
    speed_context *ctx = ctx_of(thread);
    speed_switch_frame(thread, &ctx->framer, &ctx->speed);
}

void set_alarm(smt_thread *thread)
{
    smt_thread *timer = smt_lookup_thread("smttime", "");
    if (!timer) {
        dialog_next_event = ev_time_alarm; // no timer: switch the device at once
        return;
    }
    send_smttime_alarm(&timer->queue->qid, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, kSwitchDelay,
                       0, nullptr);
}

void send_speed_command(smt_thread *thread)
{
    speed_context *ctx = ctx_of(thread);
    framer_set_speed(thread, &ctx->framer, ctx->speed);
}

void reset_blocknums(smt_thread *thread)
{
    static const std::uint8_t zero = 0;
    smt_send_event(&ctx_of(thread)->framer, nullptr, "RESET_BLOCKNUM", &zero, 1, nullptr, nullptr, nullptr,
                   0);
}

void signal_result(smt_thread *thread)
{
    finish(thread, JOB_FLAG_OK, 0);
}

void signal_error_result(smt_thread *thread)
{
    speed_context *ctx = ctx_of(thread);
    finish(thread, JOB_FLAG_ERROR, ctx->error_value ? ctx->error_value : JOB_ERR_GENERAL);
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
    finish(thread, JOB_FLAG_CANCEL, JOB_ERR_CANCELLED);
}

void send_break(smt_thread *thread)
{
    framer_break(thread, &ctx_of(thread)->framer);
}

void terminate_the_thread(smt_thread *)
{
    dialog_next_event = SMT_TERMINATE_EVENT;
}

// clang-format off
// The dialog's modules, each written once with its name: the enum and
// the module table come from this list.
#define JOB_SPEED_MODULES(X)                                            \
    X(get_arguments, "Get-Arguments")                                   \
    X(check_for_highspeed, "Check-For-Highspeed")                       \
    X(send_speed_opcode, "Send-Speed-Opcode")                           \
    X(set_alarm, "Set-Alarm")                                           \
    X(send_speed_command, "Send-Speed-Command")                         \
    X(reset_blocknums, "Reset-Blocknums")                               \
    X(signal_result, "Signal-Result")                                   \
    X(signal_error_result, "Signal-Error-Result")                       \
    X(signal_timeout_result, "Signal-Timeout-Result")                   \
    X(signal_device_error_result, "Signal-Device-Error-Result")         \
    X(signal_device_not_ready_result, "Signal-Device-Not-Ready-Result") \
    X(signal_cancelled_result, "Signal-Cancelled-Result")               \
    X(send_break, "Send-Break")                                         \
    X(terminate_the_thread, "Terminate-The-Thread")

enum module_id {
#define AS_ENUM(fn, name) m_##fn,
    JOB_SPEED_MODULES(AS_ENUM)
#undef AS_ENUM
    module_count
};
// clang-format on
const smt_module_entry kModules[] = {
#define AS_ENTRY(fn, name) {fn, name},
    JOB_SPEED_MODULES(AS_ENTRY)
#undef AS_ENTRY
};

std::vector<smt_dialog_row> dialog_rows()
{
    return {
        {st_after_init, {ev_ok}, st_await_event, {}},
        {st_await_event, {ev_arguments}, st_check_highspeed, {m_get_arguments, m_check_for_highspeed}},
        {st_check_highspeed,
         {ev_highspeed_available},
         st_await_speed_timeout,
         {m_send_speed_opcode, m_set_alarm}},
        {st_check_highspeed,
         {ev_highspeed_not_available},
         SMT_SAME_STATE,
         {m_signal_result, m_terminate_the_thread}},
        {st_await_speed_timeout, {ev_time_alarm}, st_await_framer_result, {m_send_speed_command}},
        {st_await_framer_result,
         {ev_command_error},
         SMT_SAME_STATE,
         {m_signal_error_result, m_terminate_the_thread}},
        {st_await_framer_result,
         {ev_command_ok},
         SMT_SAME_STATE,
         {m_reset_blocknums, m_signal_result, m_terminate_the_thread}},
        {st_defaults,
         {ev_cancel},
         SMT_SAME_STATE,
         {m_send_break, m_signal_cancelled_result, m_terminate_the_thread}},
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
    {"FRAMER_TIMEOUT", ev_timeout, 100},
    {"FRAMER_COMMAND_ERROR", ev_command_error, 100},
    {"FRAMER_COMMAND_OK", ev_command_ok, 100},
    {"FRAMER_DEVICE_NOT_READY", ev_device_not_ready, 100},
    {"FRAMER_DEVICE_ERROR", ev_device_error, 100},
    {"TIME_ALARM", ev_time_alarm, 100},
};

} // namespace

int job_speed_init()
{
    job_agent_register(kAgentName, JOB_BOUND_PBX);
    if (smt_lookup_agent(kAgentName))
        return 0;
    if (smttime_init() != 0)
        return -1;
    smt_agent_def def{.name = kAgentName,
                      .priority = 100,
                      .context_size = sizeof(speed_context),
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
