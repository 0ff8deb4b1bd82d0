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

constexpr std::uint32_t kRounds = 1000;

enum { ok_event, ping_event, pong_event, shutdown_event, exception_event, event_count };
enum { main_state, defaults_state, state_count };
enum { start_rally, answer_ping, return_ball, terminate_the_thread, module_count };

smt_qid g_operator{0, 0};
smt_qid g_pong{0, 0};

std::uint32_t ball_of(const smt_thread *thread)
{
    std::uint32_t count = 0;
    if (thread->event && thread->event->body)
        exdr_read(thread->event->body, thread->event->body_size, "q", &count);
    return count;
}

void hit(const smt_qid *to, const smt_thread *from, const char *event, std::uint32_t count)
{
    unsigned char body[4];
    exdr_write(body, "q", count);
    smt_send_event(to, &from->queue->qid, event, body, sizeof body, nullptr, nullptr, nullptr, 0);
}

void initialise(smt_thread *thread)
{
    dialog_next_event = std::strcmp(thread->name, "ping") == 0 ? ok_event : SMT_NULL_EVENT;
}

void start(smt_thread *thread)
{
    hit(&g_pong, thread, "PING", 1);
}
void answer(smt_thread *thread)
{
    hit(&thread->event->sender, thread, "PONG", ball_of(thread));
}
void ball_back(smt_thread *thread)
{
    std::uint32_t count = ball_of(thread);
    if (count < kRounds)
        hit(&g_pong, thread, "PING", count + 1);
    else
        smt_send_text(&g_operator, "INFO", "demo: %u round trips", static_cast<unsigned>(count));
}
void terminate(smt_thread *)
{
    dialog_next_event = SMT_TERMINATE_EVENT;
}

constexpr std::uint16_t END = SMT_END_OF_LIST;
const std::uint16_t kVector[] = {END, start_rally,          END, answer_ping, END, return_ball,
                                 END, terminate_the_thread, END};
const std::uint16_t kOffset[] = {0, 1, 3, 5, 7};
// Columns: ok ping pong shutdown exception
const std::uint16_t kAction[int(state_count) * int(event_count)] = {
    1, 2, 3, 0, 0, // Main
    0, 0, 0, 4, 4, // Defaults
};
const std::int16_t kNext[int(state_count) * int(event_count)] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
const smt_module kModules[module_count] = {start, answer, ball_back, terminate};
const char *const kModuleNames[module_count] = {"Start-Rally", "Answer-Ping", "Return-Ball",
                                                "Terminate-The-Thread"};
const char *const kStateNames[state_count] = {"Main", "Defaults"};
const char *const kEventNames[event_count] = {"Ok-Event", "Ping-Event", "Pong-Event", "Shutdown-Event",
                                              "Exception-Event"};

int demo_init()
{
    smt_agent *agent = smt_declare_agent("demo");
    if (!agent)
        return -1;
    agent->dialog = smt_dialog{initialise,  kNext,        kAction,     kOffset,     kVector,
                               kModules,    kModuleNames, kStateNames, kEventNames, defaults_state,
                               event_count, module_count, state_count};
    smt_declare_method(agent, "PING", ping_event, 0);
    smt_declare_method(agent, "PONG", pong_event, 0);
    smt_declare_method(agent, "SHUTDOWN", shutdown_event, 255);

    smtoper_init();
    g_operator = smt_lookup_thread("smtoper", "")->queue->qid;
    smtlog_init();
    smt_thread *log = smt_create_thread("smtlog", "demo.log");
    smt_send_event(&log->queue->qid, nullptr, "OPEN", nullptr, 0, nullptr, nullptr, nullptr, 0);
    send_smtoper_set_log(&g_operator, nullptr, nullptr, nullptr, nullptr, 0, "smtlog", "demo.log");

    g_pong = smt_create_thread("demo", "pong")->queue->qid;
    smt_create_thread("demo", "ping");
    return 0;
}

} // namespace

int main()
{
    if (smt_init() != 0 || demo_init() != 0)
        return EXIT_FAILURE;
    smt_send_text(&g_operator, "INFO", "demo: started");
    smt_run();
    smt_term();
    return EXIT_SUCCESS;
}
