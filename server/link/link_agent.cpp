/*
 * Declares agents whose whole dialog is one handler, and supplies what PBX job steps share: taking
 * arguments, finding the framer, cancelling, reporting a result and reading a listing of sets. An
 * agent's handler gets each event and can pass it to pbx_step_common first, then use the other
 * helpers for what that leaves over. The shared state is the pbx_step at the head of the thread's
 * context; its has_arguments flag decides whether there is a job to report to. A listing adds its
 * own small state machine, driven by one framer answer at a time, with hooks for what differs.
 */
#include "server/link/link_agent.h"

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <string>

int link_agent_declare(const char *name, int priority, std::size_t context_size, int events,
                       const link_agent_method *methods, std::size_t method_count, link_agent_handler handler,
                       link_agent_start start)
{
    if (!name || !handler || events <= 0)
        return -1;
    // Checked before declaring, so that a repeated call succeeds and leaves the first declaration
    // and its handler in force.
    if (smt_lookup_agent(name))
        return 0;
    return smt_declare_handler(name, priority, context_size, events, std::span(methods, method_count),
                               handler, start)
               ? 0
               : -1;
}

// --------------------------------------------------------- PBX job steps

#include "server/base/localizer.h"
#include "server/link/framermsg.h"
#include "server/link/jxframer.h"
#include "server/link/jxjob.h"
#include "server/platform/jx_mem.h"

int pbx_step_agent_declare(const char *name, std::size_t context_size, int with_device_events, int with_alarm,
                           link_agent_handler handler, std::span<const link_agent_method> own_events)
{
    std::vector<link_agent_method> methods = {
        {"SHUTDOWN", PBX_EV_SHUTDOWN, 255},
        {"ARGUMENTS", PBX_EV_ARGUMENTS, 100},
        {"CANCEL", PBX_EV_CANCEL, 100},
        {"FRAMER_READ_OK", PBX_EV_READ_OK, 100},
        {"FRAMER_TIMEOUT", PBX_EV_TIMEOUT, 100},
        {"FRAMER_CONNECT_STATE", PBX_EV_CONNECT_STATE, 100},
        {"FRAMER_BREAK_CONF", PBX_EV_BREAK_CONF, 100},
    };
    if (with_device_events) {
        methods.push_back({"FRAMER_DEVICE_NOT_READY", PBX_EV_NOT_READY, 100});
        methods.push_back({"FRAMER_DEVICE_ERROR", PBX_EV_DEVICE_ERROR, 100});
    }
    if (with_alarm)
        methods.push_back({"TIME_ALARM", PBX_EV_TIME_ALARM, 100});
    int events = PBX_EV_COUNT;
    // The kernel needs the number of events, so it grows to cover the highest own number:
    // PBX_EV_COUNT is 10, and an agent adding events 10 and 11 gets 12. Without own events it
    // stays 10, even when the optional events are not declared.
    for (const link_agent_method &m : own_events) {
        methods.push_back(m);
        events = std::max(events, m.event + 1);
    }
    job_agent_register(name, JOB_BOUND_PBX);
    return link_agent_declare(name, 100, context_size, events, methods.data(), methods.size(), handler,
                              pbx_step_start);
}

void pbx_step_start(smt_thread *thread)
{
    // Works only because pbx_step is the first member of the agent's context. The context arrives
    // zeroed, so just the fields that start otherwise are set here.
    auto *ps = static_cast<pbx_step *>(thread->context);
    ps->step.job_nr = -1;
    ps->framer = framer_local_queue();
}

int pbx_step_take_arguments(smt_thread *thread, pbx_step *ps, char **arguments)
{
    *arguments = nullptr;
    // A second ARGUMENTS returns 0 with no text and leaves the running step untouched; the caller
    // must not take that 0 as the end of the thread.
    if (ps->has_arguments)
        return 0;
    if (!job_step_arguments(thread, &ps->step, arguments)) {
        dialog_next_event = SMT_TERMINATE_EVENT; // nobody to answer
        return 0;
    }
    // From here on pbx_step_finish has a job to report to, and CANCEL goes by way of a BREAK
    // instead of ending the thread quietly.
    ps->has_arguments = 1;
    return 1;
}

int pbx_step_need_framer(smt_thread *thread, pbx_step *ps, int error_value)
{
    // An ident of 0 means that no framer was found at the thread's start; it may have appeared
    // since.
    if (!ps->framer.ident)
        ps->framer = framer_local_queue();
    if (ps->framer.ident)
        return 1;
    // No link to talk over: the step cannot run.
    pbx_step_finish(thread, ps, JOB_FLAG_ERROR, error_value);
    return 0;
}

int pbx_step_arguments(smt_thread *thread, pbx_step *ps, char **arguments)
{
    if (!pbx_step_take_arguments(thread, ps, arguments))
        return 0;
    if (!pbx_step_need_framer(thread, ps, JOB_ERR_NOT_READY)) {
        // The step has already been finished with its error here, so the text is freed and the
        // caller is left with nothing to release.
        jx_free(*arguments);
        *arguments = nullptr;
        return 0;
    }
    return 1;
}

void pbx_step_finish(smt_thread *thread, pbx_step *ps, int error_flag, int error_value)
{
    // The flag is cleared after the report, so a second finish in the same thread reports nothing
    // and only asks for the end again.
    if (ps->has_arguments)
        job_step_finished(thread, &ps->step, error_flag, error_value);
    ps->has_arguments = 0;
    dialog_next_event = SMT_TERMINATE_EVENT;
}

int pbx_step_common(smt_thread *thread, pbx_step *ps, int event)
{
    switch (event) {
    case PBX_EV_SHUTDOWN:
        // The thread ends without a result being reported for the job.
        dialog_next_event = SMT_TERMINATE_EVENT;
        return 1;
    case PBX_EV_TIMEOUT:
        pbx_step_finish(thread, ps, JOB_FLAG_TIMEOUT, JOB_ERR_TIMEOUT);
        return 1;
    case PBX_EV_CONNECT_STATE:
        pbx_step_finish(thread, ps, JOB_FLAG_ERROR, JOB_ERR_LINK_LOST);
        return 1;
    case PBX_EV_NOT_READY:
        pbx_step_finish(thread, ps, JOB_FLAG_ERROR, JOB_ERR_NOT_READY);
        return 1;
    case PBX_EV_DEVICE_ERROR:
        pbx_step_finish(thread, ps, JOB_FLAG_ERROR, JOB_ERR_DEVICE);
        return 1;
    case PBX_EV_CANCEL:
        if (!ps->has_arguments) {
            dialog_next_event = SMT_TERMINATE_EVENT;
            return 1;
        }
        // A repeated CANCEL is taken but sends no second BREAK; the first confirmation ends the
        // step.
        if (!ps->cancelling) {
            ps->cancelling = 1;
            // Without a framer to confirm the break the cancel is confirmed at once.
            if (!smt_lookup_queue(&ps->framer) || framer_break(thread, &ps->framer) != 0)
                pbx_step_finish(thread, ps, ps->cancel_flag, JOB_ERR_CANCELLED);
        }
        return 1;
    case PBX_EV_BREAK_CONF:
        if (ps->cancelling) {
            pbx_step_finish(thread, ps, ps->cancel_flag, JOB_ERR_CANCELLED);
            return 1;
        }
        // A confirmation this step did not ask for through CANCEL is left to the agent's own
        // handler.
        return 0;
    default:
        // Answers that arrive while a cancel is under way are dropped.
        return ps->cancelling;
    }
}

int pbx_step_answer(smt_thread *thread, int *opcode, int *value, std::vector<std::uint8_t> *data)
{
    const smt_event *e = thread->event;
    framer_read_ok_msg *msg = nullptr;
    if (!e || decode_framer_read_ok(e->body, e->body_size, &msg) != 0)
        return 0;
    *opcode = msg->opcode;
    *value = msg->value;
    // The bytes are copied because the message is freed on the next line. Without a data pointer
    // the size is ignored and the result is empty.
    data->assign(msg->data, msg->data + (msg->data ? msg->size : 0));
    free_framer_read_ok(&msg);
    return 1;
}

void pbx_step_reset_blocknums(smt_thread *thread, pbx_step *ps)
{
    static const std::uint8_t nul = 0;
    smt_send_event(&ps->framer, nullptr, "RESET_BLOCKNUM", &nul, 1, nullptr, nullptr, nullptr, 0);
    (void)thread;
}

void pbx_step_text(smt_thread *thread, pbx_step *ps, const char *text)
{
    job_step_progress(thread, &ps->step, -1, -1, 0, text);
}

int pbx_text_number(const char *text, int low, int high)
{
    // A missing text counts as 0, which is then held in the range as well: with 1 to 9 the result
    // is 1. low must not exceed high, as std::clamp requires.
    if (!text)
        return std::clamp(0, low, high);
    while (*text == ' ' || *text == '\t')
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    // Wider than int so that one more digit past INT_MAX still fits: "99999999999" stops growing
    // at 9999999999, and with 0 to 255 the result is 255. The sign is applied before the range, so
    // "-5x" gives 0 there.
    long long v = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if (v <= INT_MAX) // beyond int the exact value no longer matters
            v = v * 10 + (*text - '0');
    if (negative)
        v = -v;
    return static_cast<int>(std::clamp<long long>(v, low, high));
}

// ------------------------------------------------ reading a listing of sets

namespace
{

enum listing_state {
    listing_idle, // before the start
    listing_trigger,
    listing_count,
    listing_sets,
    listing_end_confirm,
};

constexpr int kOpcodeAck = 1;
constexpr int kOpcodeEnd = 18;
constexpr int kOpcodeEndConfirm = 36;

// 1, 0: the acknowledgement of a frame, or a request without data.
void listing_send_zero(smt_thread *thread, pbx_step *ps, int opcode)
{
    static const std::uint8_t zero = 0;
    framer_write(thread, &ps->framer, opcode, 1, 1, &zero, 1);
}

// The PBX's data do not add up: the listing is stopped.
void listing_malformed(smt_thread *thread, pbx_step *ps)
{
    // The BREAK goes out first, while the step is still open; its confirmation is not waited for,
    // since the thread ends at once.
    framer_break(thread, &ps->framer);
    pbx_step_finish(thread, ps, JOB_FLAG_ERROR, JOB_ERR_MALFORMED);
}

void listing_count_answer(smt_thread *thread, pbx_step *ps, pbx_listing *listing,
                          const pbx_listing_kind &kind)
{
    int opcode = 0, value = 0;
    std::vector<std::uint8_t> data;
    // The size is checked before the count hook runs, so the hook may read count_size bytes
    // without a check of its own.
    if (!pbx_step_answer(thread, &opcode, &value, &data) || data.size() < kind.count_size) {
        listing_malformed(thread, ps);
        return;
    }
    job_step_progress(thread, &ps->step, 0, kind.count(thread, data), 0,
                      localize(jxjob_language(), "text_read"));
    // When this hook returns 0 it has ended the step itself, so nothing more may be sent to the
    // PBX.
    if (kind.counted && !kind.counted(thread))
        return;
    listing_send_zero(thread, ps, kOpcodeAck);
    listing->state = listing_sets;
}

void listing_frame(smt_thread *thread, pbx_step *ps, pbx_listing *listing, const pbx_listing_kind &kind)
{
    int opcode = 0, value = 0;
    std::vector<std::uint8_t> data;
    if (!pbx_step_answer(thread, &opcode, &value, &data)) {
        listing_malformed(thread, ps);
        return;
    }
    if (kind.frame_ready && !kind.frame_ready(thread))
        return;
    // Asked before the end opcode is compared, so an opcode that the hook claims is treated as
    // sets even if it equals kOpcodeEnd.
    if (kind.is_sets(opcode)) {
        if (!kind.sets(thread, value, data)) {
            listing_malformed(thread, ps);
            return;
        }
        // Counted only once the sets were accepted, so the progress hook sees a number that
        // includes this frame. The acknowledgement comes last: a frame that does not add up is
        // never acknowledged.
        ++listing->frames;
        job_step_progress(thread, &ps->step,
                          kind.progress ? kind.progress(thread, listing->frames) : listing->frames, -1, -1,
                          "");
        listing_send_zero(thread, ps, kOpcodeAck);
    } else if (opcode == kOpcodeEnd) {
        if (kind.end)
            kind.end(thread);
        listing_send_zero(thread, ps, kOpcodeEndConfirm);
        listing->state = listing_end_confirm;
    } else {
        kind.other(thread, opcode);
    }
}

} // namespace

void pbx_listing_start(smt_thread *thread, pbx_listing *listing, const pbx_listing_kind &kind)
{
    kind.request(thread);
    listing->state = listing_trigger;
}

int pbx_listing_started(const pbx_listing *listing)
{
    return listing->state != listing_idle;
}

// Each answer moves the listing at most one state on. With two frames of sets, answer 1 brings the
// second request, answer 2 the count, answers 3 and 4 the sets, answer 5 the end frame, and answer
// 6 finishes the step.
int pbx_listing_answer(smt_thread *thread, pbx_step *ps, pbx_listing *listing, const pbx_listing_kind &kind)
{
    switch (listing->state) {
    case listing_trigger:
        // The first request starts the listing; whatever came back, ask for it.
        kind.request(thread);
        listing->state = listing_count;
        return 1;
    case listing_count:
        listing_count_answer(thread, ps, listing, kind);
        return 1;
    case listing_sets:
        listing_frame(thread, ps, listing, kind);
        return 1;
    case listing_end_confirm:
        // The content of this last answer is not looked at. The done hook runs after the result
        // was reported, so it can no longer change that through pbx_step_finish.
        pbx_step_finish(thread, ps, JOB_FLAG_OK, 0);
        if (kind.done)
            kind.done(thread);
        return 1;
    default:
        // Not started: the answer belongs to whatever the agent asked before the listing.
        return 0;
    }
}
