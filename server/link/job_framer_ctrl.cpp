#include "server/link/job_framer_ctrl.h"

#include "server/base/localizer.h"
#include "server/link/joblib.h"
#include "server/link/jxframer.h"
#include "server/link/jxjob.h"
#include "server/link/link_agent.h"
#include "server/platform/jx_mem.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

const char *const kAgentName = "job_framer_ctrl";

enum framer_ctrl_event { EV_DEVICE_FAILURE = PBX_EV_COUNT, EV_DEVICE_OK, EV_PROBE_PROT2 };
const link_agent_method kOwnEvents[] = {
    {"FRAMER_DEVICE_FAILURE", EV_DEVICE_FAILURE, 100},
    {"FRAMER_DEVICE_OK", EV_DEVICE_OK, 100},
    {"FRAMER_PROBE_PROT2", EV_PROBE_PROT2, 100},
    {"FRAMER_DEVICE_NOT_READY", PBX_EV_NOT_READY, 100},
};

// The conversation: the arguments, then the created or quit framer's answer.
enum framer_ctrl_state { await_arguments, framer_open_result, framer_close_result };

struct framer_ctrl_context {
    pbx_step ps; // first member; ps.framer is the created or quit framer
    int state;
    char link_name[64];
    char device_spec[64];
};

framer_ctrl_context *ctx_of(smt_thread *thread)
{
    return static_cast<framer_ctrl_context *>(thread->context);
}

void progress(smt_thread *thread, const char *text)
{
    job_step_progress(thread, &ctx_of(thread)->ps.step, -1, -1, -1, text);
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
    // A driver without a text of its own (a name from the settings) shows
    // under its name.
    const char *known = loc_find(lang, ("dev_" + driver).c_str());
    std::string driver_text = known ? known : driver;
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

void start(smt_thread *thread, framer_ctrl_context *ctx, const std::string &text)
{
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
    if (!copy_field(ctx->link_name, sizeof ctx->link_name, link)) {
        pbx_step_finish(thread, &ctx->ps, JOB_FLAG_ERROR, JOB_ERR_GENERAL);
        return;
    }
    if (action == "create") {
        report_create(thread, device);
        // A device text that does not fit is refused rather than cut.
        if (!copy_field(ctx->device_spec, sizeof ctx->device_spec, device)) {
            pbx_step_finish(thread, &ctx->ps, JOB_FLAG_ERROR, JOB_ERR_NOT_CREATED);
            return;
        }
        ctx->state = framer_open_result;
        if (!framer_create(thread, ctx->link_name, ctx->device_spec, &ctx->ps.framer))
            pbx_step_finish(thread, &ctx->ps, JOB_FLAG_ERROR, JOB_ERR_NOT_CREATED);
    } else if (action == "quit") {
        progress(thread, localize(jxjob_language(), "text_framer_quit"));
        ctx->state = framer_close_result;
        if (smt_thread *framer = smt_lookup_thread("jxframer", ctx->link_name))
            ctx->ps.framer = framer->queue->qid;
        if (!framer_quit(thread, ctx->link_name))
            pbx_step_finish(thread, &ctx->ps, JOB_FLAG_OK, 0); // nothing left to quit
    } else {
        pbx_step_finish(thread, &ctx->ps, JOB_FLAG_ERROR, JOB_ERR_GENERAL);
    }
}

void handle(smt_thread *thread, int event)
{
    framer_ctrl_context *ctx = ctx_of(thread);
    switch (event) {
    case EV_DEVICE_FAILURE:
        pbx_step_finish(thread, &ctx->ps, JOB_FLAG_ERROR, JOB_ERR_NOT_CREATED);
        return;
    case EV_PROBE_PROT2:
        progress(thread, localize(jxjob_language(), "text_framer_probe_prot2"));
        return;
    default:
        break;
    }
    if (pbx_step_common(thread, &ctx->ps, event))
        return;
    if (event == EV_DEVICE_OK && ctx->state != await_arguments) {
        pbx_step_finish(thread, &ctx->ps, JOB_FLAG_OK, 0);
        return;
    }
    if (event == PBX_EV_ARGUMENTS && ctx->state == await_arguments) {
        char *arguments = nullptr;
        if (!pbx_step_take_arguments(thread, &ctx->ps, &arguments))
            return;
        ctx->ps.cancel_flag = JOB_FLAG_ERROR;
        // The step makes or ends a framer: none is needed to start it.
        ctx->ps.framer = smt_qid{0, 0};
        const std::string text = arguments;
        jx_free(arguments);
        start(thread, ctx, text);
    }
}

} // namespace

int job_framer_ctrl_init()
{
    return pbx_step_agent_declare(kAgentName, sizeof(framer_ctrl_context), 0, 0, handle, kOwnEvents);
}
