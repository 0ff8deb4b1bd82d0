// Demo kernel program: two threads of one agent play a rally of PING and
// PONG events, the operator reports the result on the console and into
// demo.log, and the program then idles until SIGINT or SIGTERM shuts it
// down in order.
#include "server/kernel/exdr.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtlog.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

// Highest count the rally reaches, so it takes 1000 PINGs and 1000 PONGs, numbered from 1.
constexpr std::uint32_t kRounds = 1000;

// clang-format off
#define KERNEL_DEMO_EVENTS(X)             \
    X(ok_event, "Ok-Event")               \
    X(ping_event, "Ping-Event")           \
    X(pong_event, "Pong-Event")           \
    X(shutdown_event, "Shutdown-Event")   \
    X(exception_event, "Exception-Event")

enum { KERNEL_DEMO_EVENTS(SMT_ID) event_count };
// clang-format on
// clang-format off
#define KERNEL_DEMO_STATES(X)     \
    X(main_state, "Main")         \
    X(defaults_state, "Defaults")

enum { KERNEL_DEMO_STATES(SMT_ID) state_count };
// clang-format on
// clang-format off
#define DEMO_MODULES(X)                              \
    X(start_rally, "Start-Rally")                    \
    X(answer_ping, "Answer-Ping")                    \
    X(return_ball, "Return-Ball")                    \
    X(terminate_the_thread, "Terminate-The-Thread")

enum { DEMO_MODULES(SMT_MODULE_ID) module_count };
// clang-format on

smt_qid g_operator{0, 0};
// Destination of each PING. It has to be set before the "ping" thread can serve the first ball.
smt_qid g_pong{0, 0};

// Yields 0 when the event has no body or the body is shorter than four bytes, because a failed
// read leaves count untouched. In return_ball a 0 would start the count again at 1.
std::uint32_t ball_of(const smt_thread *thread)
{
    std::uint32_t count = 0;
    if (thread->event && thread->event->body)
        exdr_read(thread->event->body, thread->event->body_size, "q", &count);
    return count;
}

void hit(const smt_qid *to, const smt_thread *from, const char *event, std::uint32_t count)
{
    // The "q" format writes exactly four bytes, so this array and the format must change together.
    unsigned char body[4];
    exdr_write(body, "q", count);
    smt_send_event(to, &from->queue->qid, event, body, sizeof body, nullptr, nullptr, nullptr, 0);
}

void initialise(smt_thread *thread)
{
    // Only the thread named "ping" gets ok_event, whose row runs start_rally. Both threads share
    // one dialog, and without this test each would serve a ball.
    dialog_next_event = std::strcmp(thread->name, "ping") == 0 ? ok_event : SMT_NULL_EVENT;
}

void start_rally(smt_thread *thread)
{
    hit(&g_pong, thread, "PING", 1);
}
void answer_ping(smt_thread *thread)
{
    // Answers whoever sent the PING and hands the count back unchanged; only return_ball increases
    // it.
    hit(&thread->event->sender, thread, "PONG", ball_of(thread));
}
void return_ball(smt_thread *thread)
{
    std::uint32_t count = ball_of(thread);
    // A PONG with 999 sends PING 1000; the PONG with 1000 fails this test, so the result is
    // reported and no further ball is sent.
    if (count < kRounds)
        hit(&g_pong, thread, "PING", count + 1);
    else
        smt_send_text(&g_operator, "INFO", "demo: %u round trips", static_cast<unsigned>(count));
}
void terminate_the_thread(smt_thread *)
{
    dialog_next_event = SMT_TERMINATE_EVENT;
}

const smt_module_entry kModules[] = {DEMO_MODULES(SMT_MODULE)};
const char *const kStateNames[] = {KERNEL_DEMO_STATES(SMT_NAME)};
const char *const kEventNames[] = {KERNEL_DEMO_EVENTS(SMT_NAME)};

int demo_init()
{
    static constexpr smt_method_entry kMethods[] = {
        {"PING", ping_event, 0},
        {"PONG", pong_event, 0},
        {"SHUTDOWN", shutdown_event, 255},
    };
    // clang-format off
    const std::vector<smt_dialog_row> rows = {
        {main_state,     {ok_event},                        SMT_SAME_STATE, {m_start_rally}},
        {main_state,     {ping_event},                      SMT_SAME_STATE, {m_answer_ping}},
        {main_state,     {pong_event},                      SMT_SAME_STATE, {m_return_ball}},
        {defaults_state, {shutdown_event, exception_event}, SMT_SAME_STATE, {m_terminate_the_thread}},
    };
    // clang-format on
    smt_agent_def def{.name = "demo"};
    // Shutdown and exception have rows only under defaults_state, which is named here as the last
    // member.
    def.dialog = {initialise, kModules, kStateNames, kEventNames, rows, defaults_state};
    def.methods = kMethods;
    // The agent must be declared before the threads of "demo" are created below.
    if (!smt_declare(def))
        return -1;

    smtoper_init();
    // The lookup result is used at once, so smtoper_init has to come first.
    g_operator = smt_lookup_thread("smtoper", "")->queue->qid;
    smtlog_init();
    smt_thread *log = smt_create_thread("smtlog", "demo.log");
    // The log thread is sent OPEN before the operator is told to log to it.
    smt_send_event(&log->queue->qid, nullptr, "OPEN", nullptr, 0, nullptr, nullptr, nullptr, 0);
    send_smtoper_set_log(&g_operator, nullptr, nullptr, nullptr, nullptr, 0, "smtlog", "demo.log");

    // Create "pong" first: "ping" sends to g_pong as its opening move, so the id must be stored by
    // then.
    g_pong = smt_create_thread("demo", "pong")->queue->qid;
    smt_create_thread("demo", "ping");
    return 0;
}

} // namespace

int main()
{
    // The order matters: demo_init declares agents and creates threads, and is skipped when
    // smt_init fails.
    if (smt_init() != 0 || demo_init() != 0)
        return EXIT_FAILURE;
    // Relies on g_operator, which demo_init has filled in.
    smt_send_text(&g_operator, "INFO", "demo: started");
    smt_run();
    smt_term();
    return EXIT_SUCCESS;
}
