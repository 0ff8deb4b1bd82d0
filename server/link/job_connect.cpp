/*
 * Turns a job step into one request to the framer and waits for its answer. handle first takes the
 * arguments, start sends the request and moves the state on, and connect_result ends the step from
 * the reported connect state. Other events go through the shared pbx_step_common before this agent
 * looks at them. What must last between events is kept in the thread's connect_context.
 */
#include "server/link/job_connect.h"

#include "server/base/localizer.h"
#include "server/link/framermsg.h"
#include "server/link/joblib.h"
#include "server/link/jxframer.h"
#include "server/link/jxjob.h"
#include "server/link/link_agent.h"
#include "server/platform/jx_mem.h"

#include <cstdio>
#include <cstring>

namespace
{

const char *const kAgentName = "job_connect";

// The conversation: the arguments, then the framer's connect state.
enum connect_state { await_arguments, await_response };

struct connect_context {
    // The agent is declared with only the size of its context, so the shared step code can find
    // this part only at the start.
    pbx_step ps; // first member
    int state;
    int direction; // 1 connect, 0 disconnect, -1 not given
    char text[64]; // number, optionally ":" and an MSN
};

connect_context *ctx_of(smt_thread *thread)
{
    return static_cast<connect_context *>(thread->context);
}

void start(smt_thread *thread, connect_context *ctx, const char *arguments)
{
    // The first letter decides, and the number begins after one separator: "c 12:34" gives
    // direction 1 and the text "12:34". With two characters or fewer there is no number to copy.
    ctx->direction = arguments[0] == 'c' ? 1 : arguments[0] == 'd' ? 0 : -1;
    if (std::strlen(arguments) > 2)
        std::snprintf(ctx->text, sizeof ctx->text, "%s", arguments + 2);
    job_step_progress(
        thread, &ctx->ps.step, -1, -1, -1,
        localize(jxjob_language(), ctx->direction == 1 ? "text_connect_pending" : "text_disconnect_pending"));
    if (!pbx_step_need_framer(thread, &ctx->ps, JOB_ERR_NO_FRAMER))
        return;
    framer_connect(thread, &ctx->ps.framer, ctx->direction == 1 ? 1 : 0, ctx->text);
    // From here on handle passes a connect state to connect_result; one that arrives earlier is
    // left to the shared code.
    ctx->state = await_response;
}

// The framer's connect state ends the step: connected or disconnected (0,
// 1) is success; an error reply (2), and any state the framer does not
// report for a finished connect, fail it rather than leave it waiting.
void connect_result(smt_thread *thread, connect_context *ctx)
{
    framer_connect_state_msg *msg = nullptr;
    if (decode_framer_connect_state(thread->event->body, thread->event->body_size, &msg) != 0) {
        pbx_step_finish(thread, &ctx->ps, JOB_FLAG_ERROR, JOB_ERR_LINK_LOST);
        return;
    }
    // Copied out because the message is freed before the values are used.
    const int state = msg->state;
    const int device_state = msg->device_state;
    free_framer_connect_state(&msg);
    if (state == 0 || state == 1) {
        pbx_step_finish(thread, &ctx->ps, JOB_FLAG_OK, 0);
        return;
    }
    // The device's code has to be reported before the step is finished below.
    if (device_state != 0) {
        char text[256];
        job_step_progress(thread, &ctx->ps.step, -1, -1, -1,
                          localize_value_hex8(jxjob_language(), "sub_err_val",
                                              static_cast<std::uint32_t>(device_state), text, sizeof text));
    }
    pbx_step_finish(thread, &ctx->ps, JOB_FLAG_ERROR, JOB_ERR_LINK_LOST);
}

void handle(smt_thread *thread, int event)
{
    connect_context *ctx = ctx_of(thread);
    // Checked ahead of the shared handling, which would otherwise see the awaited reply first.
    // During a cancel the reply goes to the shared code, so that it cannot end the step as a
    // success.
    if (event == PBX_EV_CONNECT_STATE && ctx->state == await_response && !ctx->ps.cancelling) {
        connect_result(thread, ctx);
        return;
    }
    if (pbx_step_common(thread, &ctx->ps, event))
        return;
    if (event == PBX_EV_ARGUMENTS && ctx->state == await_arguments) {
        char *arguments = nullptr;
        if (!pbx_step_take_arguments(thread, &ctx->ps, &arguments))
            return;
        ctx->ps.cancel_flag = JOB_FLAG_ERROR;
        start(thread, ctx, arguments);
        // start has copied the number into the context, so the text is no longer needed.
        jx_free(arguments);
    }
}

} // namespace

int job_connect_init()
{
    return pbx_step_agent_declare(kAgentName, sizeof(connect_context), 1, 0, handle);
}
