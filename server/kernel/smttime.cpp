/*
 * Keeps a list of pending alarm requests and answers each with TIME_ALARM when its moment comes,
 * using one process-wide interval timer. A request event first drops what the sender's queue still
 * had pending, then links a new request, and generate_response_events sends what is due and arms
 * the timer for the earliest request left. A timer event runs that last step alone. The list, the
 * last clock reading and the clock function are globals without a lock, used by the single thread
 * the agent allows. Due moments are local date and time numbers, while differences are counted in
 * centiseconds.
 */
#include "server/kernel/smttime.h"

#include "server/kernel/smtmsg.h"
#include "server/platform/jx_date.h"
#include "server/platform/jx_mem.h"

#include <cstring>
#include <sys/time.h>
#include <vector>

namespace
{

const char *const kAgentName = "smttime";
// 24 * 60 * 60 * 100 centiseconds.
constexpr std::int64_t kCsecsPerDay = 8640000;
constexpr std::int64_t kMaxDelayMs = 2073600000; // 24 days

// clang-format off
#define SMTTIME_EVENTS(X)                 \
    X(alarm_event, "Alarm-Event")         \
    X(clock_event, "Clock-Event")         \
    X(error_event, "Error-Event")         \
    X(exception_event, "Exception-Event") \
    X(flush_event, "Flush-Event")         \
    X(ok_event, "Ok-Event")               \
    X(shutdown_event, "Shutdown-Event")   \
    X(timer_event, "Timer-Event")         \
    X(wakeup_event, "Wakeup-Event")

enum { SMTTIME_EVENTS(SMT_ID) event_count };
// clang-format on
// clang-format off
#define SMTTIME_STATES(X)           \
    X(after_init, "After-Init")     \
    X(expect_event, "Expect-Event") \
    X(defaults, "Defaults")

enum { SMTTIME_STATES(SMT_ID) state_count };
// clang-format on
// clang-format off
// The dialog's modules, each written once with its name: the enum and
// the module table come from this list.
#define SMTTIME_MODULES(X)                                          \
    X(create_cycled_clock_request, "Create-Cycled-Clock-Request")   \
    X(create_single_alarm_request, "Create-Single-Alarm-Request")   \
    X(create_single_wakeup_request, "Create-Single-Wakeup-Request") \
    X(destroy_all_requests, "Destroy-All-Requests")                 \
    X(flush_requests_for_client, "Flush-Requests-For-Client")       \
    X(generate_response_events, "Generate-Response-Events")         \
    X(terminate_the_thread, "Terminate-The-Thread")

enum module_id { SMTTIME_MODULES(SMT_MODULE_ID) module_count };
// clang-format on

smttime_request *g_head = nullptr;
smttime_request *g_tail = nullptr;
long g_last_date = 0; // when the agent last looked at the clock
long g_last_time = 0;

// Hundredths come from the microseconds: 14:05:09 with tv_usec 370000 gives 14050937.
void system_clock(long *date, long *time)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    jx_date_time_local(tv.tv_sec, date, time);
    *time = *time / 100 * 100 + tv.tv_usec / 10000;
}
smttime_clock_fn g_clock = system_clock;

// Centiseconds from moment b to moment a (negative when a is earlier).
std::int64_t moment_diff(long a_date, long a_time, long b_date, long b_time)
{
    // Whole days and time of day are subtracted apart, so midnight needs no special case: from
    // 23:59:59.00 to 00:00:01.00 the next day is 8640000 + (100 - 8639900) = 200.
    return (static_cast<std::int64_t>(jx_date_to_days(a_date)) - jx_date_to_days(b_date)) * kCsecsPerDay +
           (jx_time_to_csecs(a_time) - jx_time_to_csecs(b_time));
}

// Strictly later. CCYYMMDD and HHMMSSCC order as plain numbers, so no conversion is needed.
bool after(long a_date, long a_time, long b_date, long b_time)
{
    return a_date > b_date || (a_date == b_date && a_time > b_time);
}

void add_period(smttime_request *r)
{
    jx_datetime_add(&r->date, &r->time, static_cast<std::int64_t>(r->days) * kCsecsPerDay + r->csecs);
}

// Unlinks the request and frees it with its tag. A loop over the list must read next before it
// calls this.
void drop_request(smttime_request *r)
{
    if (r->prev)
        r->prev->next = r->next;
    else
        g_head = r->next;
    if (r->next)
        r->next->prev = r->prev;
    else
        g_tail = r->prev;
    jx_free(r->tag_data);
    jx_free(r);
}

smttime_request *new_request(const smt_thread *thread, std::uint16_t tag_size, unsigned char **tag_data)
{
    auto *r = jx_new(smttime_request);
    r->reply_to = thread->event->sender;
    r->tag_size = tag_size;
    // Clearing the caller's pointer keeps the message's free, which follows in each caller, from
    // releasing a tag the request now owns.
    r->tag_data = *tag_data; // the request takes the decoded tag over
    *tag_data = nullptr;
    r->prev = g_tail;
    if (g_tail)
        g_tail->next = r;
    else
        g_head = r;
    g_tail = r;
    return r;
}

// Arms the timer for one expiry, since it_interval stays zero. A delay of 0 or less leaves the
// whole value zero, which disarms it.
void arm_timer(std::int64_t delay_ms)
{
    itimerval value{};
    if (delay_ms > 0) {
        // A request further off than the cap only makes the timer expire early: with 30 days to
        // go, the pass after 24 days finds nothing due and arms for the remaining 6.
        if (delay_ms > kMaxDelayMs)
            delay_ms = kMaxDelayMs;
        value.it_value.tv_sec = static_cast<time_t>(delay_ms / 1000);
        value.it_value.tv_usec = static_cast<suseconds_t>(delay_ms % 1000 * 1000);
    }
    setitimer(ITIMER_REAL, &value, nullptr);
}

// ------------------------------------------------------------ modules

void initialise_the_thread(smt_thread *thread)
{
    while (g_head)
        drop_request(g_head);
    // Zero lies before any real date, so the first pass cannot mistake its reading for a clock set
    // back.
    g_last_date = g_last_time = 0;
    smt_set_timer_queue(&thread->queue->qid);
    dialog_next_event = ok_event;
}

// Runs ahead of the create modules in the dialog rows, so a new request replaces the queue's old
// one and a queue never has two. Both node and ident must match.
void flush_requests_for_client(smt_thread *thread)
{
    const smt_qid &sender = thread->event->sender;
    smttime_request *next = nullptr;
    for (smttime_request *r = g_head; r; r = next) {
        next = r->next;
        if (r->reply_to.node == sender.node && r->reply_to.ident == sender.ident)
            drop_request(r);
    }
}

// Alarm and clock: due now plus the period; a zero period waits one
// centisecond so that a clock cannot spin.
void create_delay_request(smt_thread *thread, std::uint32_t days, std::uint32_t csecs, std::uint16_t cycles,
                          std::uint16_t tag_size, unsigned char **tag_data)
{
    smttime_request *r = new_request(thread, tag_size, tag_data);
    if (days == 0 && csecs == 0)
        csecs = 1;
    r->days = days;
    r->csecs = csecs;
    r->cycles = cycles;
    // The due moment is set here, before generate_response_events runs as the row's next module
    // and compares it.
    g_clock(&r->date, &r->time);
    add_period(r);
}

void create_single_alarm_request(smt_thread *thread)
{
    smttime_alarm_msg *msg = nullptr;
    if (decode_smttime_alarm(thread->event->body, thread->event->body_size, &msg) != 0)
        return;
    // One cycle: the request is dropped after its first alarm.
    create_delay_request(thread, msg->days, msg->csecs, 1, msg->tag_size, &msg->tag_data);
    free_smttime_alarm(&msg);
}

void create_cycled_clock_request(smt_thread *thread)
{
    smttime_clock_msg *msg = nullptr;
    if (decode_smttime_clock(thread->event->body, thread->event->body_size, &msg) != 0)
        return;
    // A cycle count of 0 from the message is kept and means repeating without end.
    create_delay_request(thread, msg->days, msg->csecs, msg->cycles, msg->tag_size, &msg->tag_data);
    free_smttime_clock(&msg);
}

void create_single_wakeup_request(smt_thread *thread)
{
    smttime_alarm_msg *msg = nullptr;
    if (decode_smttime_alarm(thread->event->body, thread->event->body_size, &msg) != 0)
        return;
    smttime_request *r = new_request(thread, msg->tag_size, &msg->tag_data);
    // The alarm message is reused here with another meaning: days and csecs carry the due date and
    // time of day, not a period. With cycles at 1 the request is dropped before add_period could
    // apply to it.
    r->date = static_cast<long>(msg->days);
    r->time = static_cast<long>(msg->csecs);
    r->cycles = 1;
    free_smttime_alarm(&msg);
}

void send_alarm(const smttime_request *r)
{
    unsigned char *body = nullptr;
    std::size_t size = encode_time_reply(&body, r->tag_size, r->tag_data);
    smt_send_event(&r->reply_to, nullptr, "TIME_ALARM", body, static_cast<std::uint32_t>(size), nullptr,
                   nullptr, nullptr, 0);
    jx_free(body);
}

// The order of the steps matters: due moments are corrected for the clock first, then expired, and
// only the requests that survive decide the next timer.
void generate_response_events(smt_thread *)
{
    long now_date = 0, now_time = 0;
    g_clock(&now_date, &now_time);

    smt_set_step_name("handle clock adjustment");
    // Example: last reading 12:00, now 11:00, so back is 360000 and a request due at 12:10 moves
    // to 11:10. A clock set forward shifts nothing; requests it passes expire below.
    if (after(g_last_date, g_last_time, now_date, now_time)) {
        // The clock was set back: every request keeps the time it still had
        // to wait.
        std::int64_t back = moment_diff(g_last_date, g_last_time, now_date, now_time);
        for (smttime_request *r = g_head; r; r = r->next)
            jx_datetime_sub(&r->date, &r->time, back);
    }
    g_last_date = now_date;
    g_last_time = now_time;

    smt_set_step_name("expire old requests");
    smttime_request *next = nullptr;
    for (smttime_request *r = g_head; r; r = next) {
        next = r->next;
        // A request due exactly now is not skipped, because after() is strict.
        if (after(r->date, r->time, now_date, now_time))
            continue;
        send_alarm(r);
        // Tested before the count goes down: 3 cycles send alarms at 3, 2 and 1, and the last one
        // drops the request.
        if (r->cycles == 1) {
            drop_request(r);
            continue;
        }
        add_period(r);
        // Example: period 1 second, due 10:00:00, now 10:00:05. The next due moment, 10:00:01, has
        // passed as well, so the request is set to 10:00:06 and the missed alarms are not sent.
        if (after(now_date, now_time, r->date, r->time)) {
            // Late by more than a period: one alarm, then on from now.
            r->date = now_date;
            r->time = now_time;
            add_period(r);
        }
        // A count of 0 stays 0, which keeps an endless clock running.
        if (r->cycles > 1)
            --r->cycles;
    }

    smt_set_step_name("calculate next signal");
    const smttime_request *earliest = nullptr;
    // The list is in order of creation, not of due moment, so the whole of it is searched.
    for (const smttime_request *r = g_head; r; r = r->next)
        if (!earliest || after(earliest->date, earliest->time, r->date, r->time))
            earliest = r;

    smt_set_step_name("set alarm request");
    if (earliest) {
        // Centiseconds times 10 are the milliseconds arm_timer takes.
        std::int64_t delay = moment_diff(earliest->date, earliest->time, now_date, now_time) * 10;
        // A clock late by exactly one period is due again right now, giving a delay of 0. Passing
        // that on would disarm the timer, so 1 ms is used.
        arm_timer(delay > 0 ? delay : 1);
    } else
        arm_timer(0);
}

void destroy_all_requests(smt_thread *)
{
    while (g_head)
        drop_request(g_head);
    arm_timer(0);
}

void terminate_the_thread(smt_thread *)
{
    smt_set_timer_queue(nullptr);
    dialog_next_event = SMT_TERMINATE_EVENT;
}

constexpr int SAME = SMT_SAME_STATE;

// clang-format off
const std::vector<smt_dialog_row> kRows = {
    {after_init,   {ok_event},                        expect_event, {}},
    {after_init,   {error_event},                     SAME,         {m_terminate_the_thread}},
    {expect_event, {alarm_event},                     SAME,         {m_flush_requests_for_client, m_create_single_alarm_request, m_generate_response_events}},
    {expect_event, {clock_event},                     SAME,         {m_flush_requests_for_client, m_create_cycled_clock_request, m_generate_response_events}},
    {expect_event, {flush_event},                     SAME,         {m_flush_requests_for_client, m_generate_response_events}},
    {expect_event, {timer_event},                     SAME,         {m_generate_response_events}},
    {expect_event, {wakeup_event},                    SAME,         {m_flush_requests_for_client, m_create_single_wakeup_request, m_generate_response_events}},
    {defaults,     {exception_event, shutdown_event}, SAME,         {m_destroy_all_requests, m_terminate_the_thread}},
};
// clang-format on

const smt_module_entry kModules[] = {SMTTIME_MODULES(SMT_MODULE)};
// Built from the same lists as the enums, so each name stands at its enumerator's index.
const char *const kStateNames[] = {SMTTIME_STATES(SMT_NAME)};
const char *const kEventNames[] = {SMTTIME_EVENTS(SMT_NAME)};

} // namespace

int smttime_init()
{
    // A repeated call finds the agent declared and changes nothing.
    if (smt_lookup_agent(kAgentName))
        return 0;
    static constexpr smt_method_entry kMethods[] = {
        {"SHUTDOWN", shutdown_event, 255}, {"TIMER", timer_event, 100},   {"_TIMER", timer_event, 50},
        {"ALARM", alarm_event, 100},       {"WAKEUP", wakeup_event, 100}, {"CLOCK", clock_event, 100},
        {"FLUSH", flush_event, 100},
    };
    smt_agent_def def{.name = kAgentName, .priority = 100, .max_threads = 1, .context_size = 0};
    def.dialog = {initialise_the_thread, kModules, kStateNames, kEventNames, kRows, defaults, defaults};
    def.methods = kMethods;
    if (!smt_declare(def))
        return -1;

    if (smt_thread *thread = smt_create_thread(kAgentName, ""))
        smt_set_timer_queue(&thread->queue->qid);
    return 0;
}

// Pending requests keep their due moments. If the new clock reads earlier than the last reading,
// the next pass treats it as a clock set back and shifts them.
void smttime_set_clock(smttime_clock_fn clock)
{
    g_clock = clock ? clock : system_clock;
}
