/*
 * Negotiates the second link protocol with the PBX, then watches the link it has set up. The work
 * is a state machine in which handle receives each kernel event and the state in the thread's
 * context decides what it means. CHECK starts it and names the framer queue that receives all
 * requests and PROT2_ results. An answer from the PBX or an expired alarm moves the probe on, with
 * parse_version_data choosing the branch. After a successful switch the thread stays alive, and a
 * clock drives supervise until a deadline, an error or a shutdown ends it.
 */
#include "server/link/jxprotswitch.h"

#include "server/base/scron.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smttime.h"
#include "server/link/framermsg.h"
#include "server/link/joblib.h"
#include "server/link/jxframer.h"
#include "server/link/link_agent.h"
#include "server/settings/settings.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

const char *const kAgentName = "jxprotswitch";

constexpr int kBusyRetries = 20;    // busy answers asked again; one more ends the probe
constexpr int kReceiveTimeout = 30; // seconds without receiving before the link restarts
constexpr int kSendIdle = 10;       // seconds without sending before a ping
constexpr long kClockGlitch = 600;  // a deadline this far off means the clock was set

// The CTI login message: its length, the login request, a zero byte.
constexpr std::uint8_t kCtiLogin[12] = {0x0B, '0', '0', '1', '1', 'P', '2', '0', '0', '1', '0', 0x00};

// These numbers reach handle through kMethods. FRAMER_COMMAND_OK and FRAMER_COMMAND_ERROR count
// only in await_speed_result; the other states ignore them.
enum event_id {
    ev_shutdown,
    ev_check,
    ev_kill,
    ev_read_ok,
    ev_command_error,
    ev_command_ok,
    ev_timeout,
    ev_device_error,
    ev_connect_state,
    ev_data_sent,
    ev_data_received,
    ev_time_alarm,
    event_count
};

const link_agent_method kMethods[] = {
    {"SHUTDOWN", ev_shutdown, 255},
    {"CHECK", ev_check, 100},
    {"KILL", ev_kill, 100},
    {"FRAMER_READ_OK", ev_read_ok, 100},
    {"FRAMER_COMMAND_ERROR", ev_command_error, 100},
    {"FRAMER_COMMAND_OK", ev_command_ok, 100},
    {"FRAMER_TIMEOUT", ev_timeout, 100},
    {"FRAMER_DEVICE_ERROR", ev_device_error, 100},
    {"FRAMER_CONNECT_STATE", ev_connect_state, 100},
    {"DATA_SENT", ev_data_sent, 100},
    {"DATA_RECEIVED", ev_data_received, 100},
    {"TIME_ALARM", ev_time_alarm, 100},
};

// A switch over a serial link runs after_init, await_version_response, wait_for_conf_yes,
// await_protocol2_opcode_response, await_speed_timeout, await_speed_result, await_quit_result,
// await_events; other links skip the two speed states. A refusal goes through wait_for_conf_no and
// await_quit_result_no and ends the thread. Nothing here assigns after_init, so a new context has
// to start with that value.
enum probe_state {
    after_init,
    await_version_response,
    wait_for_conf_yes,
    wait_for_conf_no,
    update_sleep,
    wait_for_repeat,
    await_protocol2_opcode_response,
    await_speed_timeout,
    await_speed_result,
    await_quit_result,
    await_quit_result_no,
    await_events,
};

// One per thread, with its size given to link_agent_declare. The framer queue is filled in by
// CHECK; deadlines and spans get their values just before await_events and have no use earlier.
struct prot2_context {
    int state;
    int busy_retry;
    smt_qid framer;
    std::time_t receive_deadline;
    std::time_t send_deadline;
    int receive_timeout; // seconds, kReceiveTimeout unless a test shortened it
    int send_idle;       // seconds, kSendIdle unless a test shortened it
    int speed;           // as the PBX was told (9600 for a speed it has no code for)
};

// These hooks are shared by all threads of the agent.
std::time_t (*g_clock)() = nullptr;
int (*g_active)() = framer_active_link;
int (*g_serial)() = framer_serial_link;

std::time_t now()
{
    return g_clock ? g_clock() : std::time(nullptr);
}

prot2_context *ctx_of(smt_thread *thread)
{
    return static_cast<prot2_context *>(thread->context);
}

// Looks the timer thread up anew on each call; a zero ident tells the caller that there is none.
smt_qid timer_queue()
{
    smt_thread *t = smt_lookup_thread("smttime", "");
    return t ? t->queue->qid : smt_qid{0, 0};
}

// The event carries a single zero byte as its body. A zero ident means no receiver is known, and
// nothing is sent.
void send_nul(const smt_qid &to, smt_thread *thread, const char *event)
{
    static const std::uint8_t nul = 0;
    if (to.ident)
        smt_send_event(&to, &thread->queue->qid, event, &nul, 1, nullptr, nullptr, nullptr, 0);
}

void signal_result(smt_thread *thread, const char *result)
{
    send_nul(ctx_of(thread)->framer, thread, result);
}

// Only requests the end by setting dialog_next_event, so handle must return afterwards without
// starting another step.
void terminate(smt_thread *thread)
{
    // The supervision clock must not outlive the thread.
    smt_qid timer = timer_queue();
    if (timer.ident)
        smt_send_event(&timer, &thread->queue->qid, "FLUSH", nullptr, 0, nullptr, nullptr, nullptr, 0);
    dialog_next_event = SMT_TERMINATE_EVENT;
}

// PROT2_OK passes through here only when no supervision follows: the link is not active, or the
// PBX did not offer X=1. After a real switch, await_quit_result calls signal_result alone and the
// thread lives on.
void finish(smt_thread *thread, const char *result)
{
    signal_result(thread, result);
    terminate(thread);
}

// The span is in hundredths of a second, so 300 is 3 seconds and 6000 a minute. The alarm returns
// as TIME_ALARM, and the state at that moment decides what it means.
void set_alarm(smt_thread *thread, int csecs)
{
    smt_qid timer = timer_queue();
    send_smttime_alarm(&timer, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                       static_cast<std::uint32_t>(csecs), 0, nullptr);
}

void send_version_request(smt_thread *thread)
{
    job_send_version_request(thread, &ctx_of(thread)->framer, nullptr, 16, nullptr, nullptr, nullptr);
}

void send_quit(smt_thread *thread)
{
    job_send_request(thread, &ctx_of(thread)->framer, 1, 0x28, 0, nullptr);
}

void reset_blocknums(smt_thread *thread)
{
    send_nul(ctx_of(thread)->framer, thread, "RESET_BLOCKNUM");
}

// The opcode of the FRAMER_READ_OK in hand, its data in text.
int read_answer(smt_thread *thread, std::string *data)
{
    framer_read_ok_msg *msg = nullptr;
    // A body that cannot be decoded yields -1, which matches no opcode; parse_version_data then
    // ends the probe with PROT2_ERROR.
    if (decode_framer_read_ok(thread->event->body, thread->event->body_size, &msg) != 0)
        return -1;
    // Opcode and data are copied out because the message is freed before the return. The data is
    // taken by length, so zero bytes inside it survive.
    int opcode = msg->opcode;
    if (data)
        data->assign(reinterpret_cast<const char *>(msg->data), msg->size);
    free_framer_read_ok(&msg);
    return opcode;
}

// Parse-Version-Data: the next step after the answer to a version request.
void parse_version_data(smt_thread *thread)
{
    prot2_context *ctx = ctx_of(thread);
    std::string data;
    const int opcode = read_answer(thread, &data);
    if (opcode == 0x20) {
        // The flags begin after the first five bytes: "12345A=1X=1" leaves "A=1X=1". With five
        // bytes or fewer the view is empty, so always-on is set to 0 and the refusal branch is
        // taken.
        const std::string_view flags =
            data.size() > 5 ? std::string_view(data).substr(5) : std::string_view();
        framer_set_always_on(flags.find("A=1") != std::string_view::npos ? 1 : 0);
        if (flags.find("X=1") != std::string_view::npos) {
            job_send_confirmation(thread, &ctx->framer, 1);
            ctx->state = wait_for_conf_yes;
        } else {
            framer_set_prot2(0);
            job_send_confirmation(thread, &ctx->framer, 1);
            ctx->state = wait_for_conf_no;
        }
    } else if (opcode == 0x16 && ctx->busy_retry <= kBusyRetries) {
        // The first repeat waits 3 seconds, later ones a minute. Counting from 0, the values 0 to
        // 20 pass the test above, so 21 busy answers are asked again and the next one ends the
        // probe. The count is never reset during a probe.
        set_alarm(thread, ctx->busy_retry == 0 ? 300 : 6000);
        ++ctx->busy_retry;
        ctx->state = wait_for_repeat;
    } else if (opcode == 0x18) {
        // The PBX gets a minute to report opcode 0x77, which starts the version request again;
        // other opcodes are ignored and do not extend the wait.
        job_send_confirmation(thread, &ctx->framer, 0);
        set_alarm(thread, 6000);
        ctx->state = update_sleep;
    } else
        finish(thread, "PROT2_ERROR");
}

// Check-Receive-Timer and Check-Send-Timer with their clock-glitch check.
bool deadline_passed(std::time_t *deadline, int span, const char *which)
{
    const std::time_t t = now();
    // Deadlines lie only seconds ahead, so a large distance shows that the clock moved. Set back
    // an hour, a deadline 30 seconds ahead appears 3630 seconds away and is armed afresh. A
    // forward jump of 300 seconds stays under the limit and counts as time passed.
    if (std::labs(static_cast<long>(*deadline - t)) > kClockGlitch) {
        log_message("jxprotswitch: check_%s_timer detected clock glitch! Adapting timeouts", which);
        *deadline = t + span;
    }
    // The comparison is strict: a deadline of 1030 has not passed at 1030, but has at 1031.
    return *deadline < t;
}

void supervise(smt_thread *thread)
{
    prot2_context *ctx = ctx_of(thread);
    // The receive check comes first and returns, so no ping is requested once the thread is
    // ending.
    if (deadline_passed(&ctx->receive_deadline, ctx->receive_timeout, "receive")) {
        finish(thread, "PROT2_RECEIVE_TIMEOUT");
        return;
    }
    // The request itself leaves send_deadline alone; only DATA_SENT moves it, so until that
    // arrives the next tick asks again.
    if (deadline_passed(&ctx->send_deadline, ctx->send_idle, "send"))
        job_send_request(thread, &ctx->framer, 0, 0x77, 0, nullptr);
}

void handle(smt_thread *thread, int event)
{
    prot2_context *ctx = ctx_of(thread);
    // Events that mean the same in every state are dealt with here and return. The second switch
    // therefore sees only CHECK, FRAMER_READ_OK, the two command results and TIME_ALARM.
    switch (event) {
    case ev_shutdown:
    case ev_kill:
        terminate(thread);
        return;
    case ev_connect_state:
        finish(thread, "PROT2_FATAL_ERROR");
        return;
    case ev_timeout:
    case ev_device_error: // a refused request: its answer never comes
        finish(thread, "PROT2_ERROR");
        return;
    case ev_data_received:
        if (ctx->state == await_events)
            ctx->receive_deadline = now() + ctx->receive_timeout;
        return;
    case ev_data_sent:
        if (ctx->state == await_events)
            ctx->send_deadline = now() + ctx->send_idle;
        return;
    default:
        break;
    }

    switch (ctx->state) {
    case after_init:
        if (event != ev_check)
            return;
        ctx->framer = thread->event->sender;
        // Without an active link there is nothing to negotiate, and the framer gets PROT2_OK at
        // once.
        if (!g_active()) {
            finish(thread, "PROT2_OK");
            return;
        }
        signal_result(thread, "PROT2_PROBE");
        send_version_request(thread);
        ctx->state = await_version_response;
        return;
    case await_version_response:
        if (event == ev_read_ok)
            parse_version_data(thread);
        return;
    case wait_for_conf_yes:
        // Any FRAMER_READ_OK counts as the answer here; the opcode is not examined.
        if (event == ev_read_ok) {
            static const std::uint8_t switch_data[2] = {0x1D, 0x1D};
            job_send_request(thread, &ctx->framer, 1, 0x76, 2, switch_data);
            ctx->state = await_protocol2_opcode_response;
        }
        return;
    case wait_for_conf_no:
        if (event == ev_read_ok) {
            send_quit(thread);
            ctx->state = await_quit_result_no;
        }
        return;
    case update_sleep:
        if (event == ev_time_alarm)
            finish(thread, "PROT2_ERROR");
        else if (event == ev_read_ok && read_answer(thread, nullptr) == 0x77) {
            send_version_request(thread);
            ctx->state = await_version_response;
        }
        return;
    case wait_for_repeat:
        if (event == ev_time_alarm) {
            reset_blocknums(thread);
            send_version_request(thread);
            ctx->state = await_version_response;
        }
        return;
    case await_protocol2_opcode_response:
        if (event != ev_read_ok)
            return;
        framer_write_cti(thread, &ctx->framer, 0x72, 1, sizeof kCtiLogin, kCtiLogin);
        framer_set_prot2(1);
        if (g_serial()) {
            // The speed is passed by address, so framer_set_speed later uses whatever value
            // speed_switch_frame left there.
            ctx->speed = std::atoi(ini_get("device:serialspeed", "115200"));
            speed_switch_frame(thread, &ctx->framer, &ctx->speed);
            // The PBX takes its time before it listens at the new speed.
            set_alarm(thread, test_span_csecs("link-speed-wait-cs", 300));
            ctx->state = await_speed_timeout;
        } else {
            send_quit(thread);
            ctx->state = await_quit_result;
        }
        return;
    case await_speed_timeout:
        // The framer changes speed only now, after the switch frame has been sent and the wait is
        // over; its command result decides whether the probe goes on.
        if (event == ev_time_alarm) {
            reset_blocknums(thread);
            framer_set_speed(thread, &ctx->framer, ctx->speed);
            ctx->state = await_speed_result;
        }
        return;
    case await_speed_result:
        if (event == ev_command_error)
            finish(thread, "PROT2_ERROR");
        else if (event == ev_command_ok) {
            send_quit(thread);
            ctx->state = await_quit_result;
        }
        return;
    case await_quit_result:
        if (event != ev_read_ok)
            return;
        reset_blocknums(thread);
        signal_result(thread, "PROT2_OK");
        // Both spans must be read before the deadlines below, which are computed from them.
        ctx->receive_timeout = test_span_seconds("link-receive-timeout", kReceiveTimeout);
        ctx->send_idle = test_span_seconds("link-send-idle", kSendIdle);
        ctx->receive_deadline = now() + ctx->receive_timeout;
        ctx->send_deadline = now() + ctx->send_idle;
        {
            // This repeating clock supplies the TIME_ALARM events that run supervise; terminate
            // flushes it.
            smt_qid timer = timer_queue();
            send_smttime_clock(&timer, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, 100, 0, 0,
                               nullptr);
        }
        ctx->state = await_events;
        return;
    case await_quit_result_no:
        if (event == ev_read_ok) {
            reset_blocknums(thread);
            finish(thread, "PROT2_OK");
        }
        return;
    case await_events:
        if (event == ev_time_alarm)
            supervise(thread);
        return;
    default:
        return;
    }
}

} // namespace

int jxprotswitch_init()
{
    // The timer comes first because timer_queue has to find its thread for the alarms and the
    // clock.
    if (smttime_init() != 0)
        return -1;
    return link_agent_declare(kAgentName, 100, sizeof(prot2_context), event_count, kMethods,
                              sizeof kMethods / sizeof kMethods[0], handle, nullptr);
}

void jxprotswitch_set_clock(std::time_t (*clock)())
{
    g_clock = clock;
}

void jxprotswitch_set_link_kind(int (*active)(), int (*serial)())
{
    // Each hook falls back to its framer function separately, so a null argument restores just
    // that one.
    g_active = active ? active : framer_active_link;
    g_serial = serial ? serial : framer_serial_link;
}
