/*
 * Runs a job step that changes the line speed at both ends of the link. ARGUMENTS brings the
 * speed, start() sends the PBX its switch frame and asks for an alarm, the alarm makes
 * switch_device() send the device's command, and the framer's COMMAND_OK or COMMAND_ERROR ends the
 * step. ctx->state admits an event in its own phase alone, so a late or repeated alarm or result
 * changes nothing. The speed itself travels from phase to phase in ctx->speed.
 */
#include "server/link/job_speed.h"

#include "server/kernel/smtmsg.h"
#include "server/kernel/smttime.h"
#include "server/link/joblib.h"
#include "server/link/jxframer.h"
#include "server/link/jxjob.h"
#include "server/link/link_agent.h"
#include "server/platform/jx_mem.h"

#include <cstdlib>
#include <cstring>

namespace
{

const char *const kAgentName = "job_speed";
constexpr int kSwitchDelay = 100; // cs between the PBX's switch and the device's

// Numbering continues at PBX_EV_COUNT, so these two cannot collide with the shared PBX_EV_ numbers
// in the switch of handle().
enum speed_event { EV_COMMAND_ERROR = PBX_EV_COUNT, EV_COMMAND_OK };
const link_agent_method kOwnEvents[] = {
    {"FRAMER_COMMAND_ERROR", EV_COMMAND_ERROR, 100},
    {"FRAMER_COMMAND_OK", EV_COMMAND_OK, 100},
};

// The conversation: the PBX switches first, the device a moment later.
enum speed_state { await_arguments, await_speed_timeout, await_framer_result };

struct speed_context {
    pbx_step ps; // first member
    int state;
    int speed;
};

speed_context *ctx_of(smt_thread *thread)
{
    return static_cast<speed_context *>(thread->context);
}

void switch_device(smt_thread *thread, speed_context *ctx)
{
    framer_set_speed(thread, &ctx->ps.framer, ctx->speed);
    ctx->state = await_framer_result;
}

// Without the PBX's offer of high speed there is nothing to switch.
void start(smt_thread *thread, speed_context *ctx, const char *arguments)
{
    // Text that is not a number gives 0, which speed_switch_frame() below turns into 9600.
    ctx->speed = std::atoi(arguments);
    const char *offered = job_value(ctx->ps.step.job_nr, "kw_S");
    if (!offered || std::strcmp(offered, "S=1") != 0) {
        pbx_step_finish(thread, &ctx->ps, JOB_FLAG_OK, 0);
        return;
    }
    if (!pbx_step_need_framer(thread, &ctx->ps, JOB_ERR_NO_FRAMER))
        return;
    // Passed by address because an unlisted speed is corrected in place: 1200 goes to the PBX as
    // code 1 and leaves 9600 here, so the device is later told P9600 and both ends agree.
    speed_switch_frame(thread, &ctx->ps.framer, &ctx->speed);
    ctx->state = await_speed_timeout;
    smt_thread *timer = smt_lookup_thread("smttime", "");
    if (!timer) {
        switch_device(thread, ctx); // no timer: switch the device at once
        return;
    }
    send_smttime_alarm(&timer->queue->qid, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, kSwitchDelay,
                       0, nullptr);
}

void handle(smt_thread *thread, int event)
{
    speed_context *ctx = ctx_of(thread);
    if (pbx_step_common(thread, &ctx->ps, event))
        return;
    switch (event) {
    case PBX_EV_ARGUMENTS:
        if (ctx->state == await_arguments) {
            char *arguments = nullptr;
            if (!pbx_step_take_arguments(thread, &ctx->ps, &arguments))
                return;
            ctx->ps.cancel_flag = JOB_FLAG_CANCEL;
            start(thread, ctx, arguments);
            jx_free(arguments);
        }
        return;
    case PBX_EV_TIME_ALARM:
        if (ctx->state == await_speed_timeout)
            switch_device(thread, ctx);
        return;
    case EV_COMMAND_ERROR:
        if (ctx->state == await_framer_result)
            pbx_step_finish(thread, &ctx->ps, JOB_FLAG_ERROR, JOB_ERR_GENERAL);
        return;
    case EV_COMMAND_OK:
        if (ctx->state == await_framer_result) {
            pbx_step_reset_blocknums(thread, &ctx->ps);
            pbx_step_finish(thread, &ctx->ps, JOB_FLAG_OK, 0);
        }
        return;
    default:
        return;
    }
}

} // namespace

int job_speed_init()
{
    if (smttime_init() != 0)
        return -1;
    return pbx_step_agent_declare(kAgentName, sizeof(speed_context), 1, 1, handle, kOwnEvents);
}
