#include "server/link/job_gen.h"

#include "server/base/tools.h"
#include "server/link/joblib.h"
#include "server/link/jxframer.h"
#include "server/platform/jx_mem.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace
{

const char *const kAgentName = "job_gen";

enum event_id {
    ev_ok,
    ev_shutdown,
    ev_arguments,
    ev_cancel,
    ev_read_ok,
    ev_timeout,
    ev_device_not_ready,
    ev_device_error,
    ev_error,
    event_count
};
const char *const kEventNames[event_count] = {"Ok-Event",
                                              "Shutdown-Event",
                                              "Arguments-Event",
                                              "Cancel-Event",
                                              "Framer-Read-Ok-Event",
                                              "Framer-Timeout-Event",
                                              "Framer-Device-Not-Ready-Event",
                                              "Framer-Device-Error-Event",
                                              "Error-Event"};

enum state_id { st_after_init, st_await_event, st_await_response, st_defaults, state_count };
const char *const kStateNames[state_count] = {"After-Init", "Await-Event", "Await-Response", "Defaults"};

struct gen_context {
    job_step step; // reply address and job number (-1 until ARGUMENTS)
    smt_qid framer;
    int error_value;
};

gen_context *ctx_of(smt_thread *thread)
{
    return static_cast<gen_context *>(thread->context);
}

void finish(smt_thread *thread, int flag, int value)
{
    job_step_finished(thread, &ctx_of(thread)->step, flag, value);
}

// ----------------------------------------------------------------- modules

void initialise_the_thread(smt_thread *thread)
{
    gen_context *ctx = ctx_of(thread);
    ctx->step.job_nr = -1;
    ctx->framer = framer_local_queue();
    dialog_next_event = ev_ok;
}

void get_arguments(smt_thread *thread)
{
    gen_context *ctx = ctx_of(thread);
    char *arguments = nullptr;
    if (!job_step_arguments(thread, &ctx->step, &arguments)) {
        // Nobody to answer: a malformed ARGUMENTS body.
        dialog_next_event = SMT_TERMINATE_EVENT;
        return;
    }
    job_gen_request request{};
    int ok = job_gen_parse(arguments, &request);
    jx_free(arguments);
    if (!ok) {
        ctx->error_value = JOB_ERR_GENERAL;
        smt_raise_exception(ev_error);
        return;
    }
    if (!ctx->framer.ident)
        ctx->framer = framer_local_queue();
    if (!ctx->framer.ident) {
        ctx->error_value = 8; // no framer "local", as job_connect reports it
        smt_raise_exception(ev_error);
        return;
    }
    job_send_request(thread, &ctx->framer, 1, request.opcode, request.length, request.data);
}

void signal_result(smt_thread *thread)
{
    finish(thread, JOB_FLAG_OK, 0);
}

void signal_error_result(smt_thread *thread)
{
    finish(thread, JOB_FLAG_ERROR, ctx_of(thread)->error_value);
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
#define JOB_GEN_MODULES(X)                                              \
    X(get_arguments, "Get-Arguments-And-Send-Command")                  \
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
    JOB_GEN_MODULES(AS_ENUM)
#undef AS_ENUM
    module_count
};
// clang-format on
const smt_module_entry kModules[] = {
#define AS_ENTRY(fn, name) {fn, name},
    JOB_GEN_MODULES(AS_ENTRY)
#undef AS_ENTRY
};

std::vector<smt_dialog_row> dialog_rows()
{
    return {
        {st_after_init, {ev_ok}, st_await_event, {}},
        {st_await_event, {ev_arguments}, st_await_response, {m_get_arguments}},
        {st_await_response, {ev_read_ok}, SMT_SAME_STATE, {m_signal_result, m_terminate_the_thread}},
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

int hex_digit(int c)
{
    return std::isxdigit(c) != 0;
}

const smt_method_entry kMethods[] = {
    {"SHUTDOWN", ev_shutdown, 255},
    {"ARGUMENTS", ev_arguments, 100},
    {"CANCEL", ev_cancel, 100},
    {"FRAMER_READ_OK", ev_read_ok, 100},
    {"FRAMER_TIMEOUT", ev_timeout, 100},
    {"FRAMER_DEVICE_NOT_READY", ev_device_not_ready, 100},
    {"FRAMER_DEVICE_ERROR", ev_device_error, 100},
};

} // namespace

int job_gen_parse(const char *arguments, job_gen_request *request)
{
    *request = job_gen_request{};
    const char *p = arguments ? arguments : "";
    char *end = nullptr;
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return 0;
    long opcode = std::strtol(p, &end, 10);
    if (opcode > 0xFF || (*end && *end != ' '))
        return 0;
    request->opcode = static_cast<int>(opcode);
    if (*end != ' ')
        return 1;
    p = end + 1;
    long length = std::strtol(p, &end, 10);
    if (end == p || length < 0)
        length = 0;
    request->length = length > JOB_REQUEST_MAX_DATA ? JOB_REQUEST_MAX_DATA : static_cast<int>(length);
    if (*end != ' ' || request->length == 0)
        return 1;
    const char *text = end + 1;
    // Too short a data text leaves the data zero.
    if (std::strlen(text) < 2u * static_cast<unsigned>(request->length) || !hex_digit(*text))
        return 1;
    std::size_t count = 0;
    unsigned char *bytes = hex_decode(text, static_cast<std::size_t>(request->length), &count);
    std::memcpy(request->data, bytes, static_cast<std::size_t>(request->length));
    jx_free(bytes);
    return 1;
}

int job_gen_init()
{
    job_agent_register(kAgentName, JOB_BOUND_PBX);
    if (smt_lookup_agent(kAgentName))
        return 0;
    smt_agent_def def{.name = kAgentName,
                      .priority = 100,
                      .context_size = sizeof(gen_context),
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
