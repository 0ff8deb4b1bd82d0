// Event kernel throughput: events sent and delivered per second between
// agents, and the cost of one delivery pass over many idle queues.
#include "server/kernel/smtlib.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace
{

enum { ok_event, hit_event, event_count };
enum { main_state, state_count };

long g_handled = 0;

void initialise(smt_thread *)
{
    dialog_next_event = SMT_NULL_EVENT;
}
void count_hit(smt_thread *)
{
    ++g_handled;
}
// Returns the ball to the sender until the rally is long enough.
void return_hit(smt_thread *thread)
{
    if (++g_handled < 100000)
        smt_send_event(&thread->event->sender, &thread->queue->qid, "HIT", nullptr, 0, nullptr, nullptr,
                       nullptr, 0);
}

constexpr std::uint16_t END = SMT_END_OF_LIST;
const std::uint16_t kVector[] = {END, 0, END};
const std::uint16_t kOffset[] = {0, 1};
const std::uint16_t kAction[] = {0, 1};
const std::int16_t kNext[] = {0, 0};
const char *const kModuleNames[] = {"Hit"};
const char *const kStateNames[] = {"Main"};
const char *const kEventNames[] = {"Ok-Event", "Hit-Event"};

void declare(const char *name, smt_module module)
{
    static smt_module modules[2][1];
    static int used = 0;
    smt_module *table = modules[used++ % 2];
    table[0] = module;
    smt_agent *agent = smt_declare_agent(name);
    agent->dialog =
        smt_dialog{initialise,  kNext,       kAction, kOffset,     kVector, table,      kModuleNames,
                   kStateNames, kEventNames, -1,      event_count, 1,       state_count};
    smt_declare_method(agent, "HIT", hit_event, 0);
}

void drain()
{
    while (smt_step() == 1) {
    }
}

// One event sent from outside and handled by a waiting thread, per iteration.
void BM_SendAndDeliver(benchmark::State &state)
{
    smt_init();
    declare("sink", count_hit);
    smt_thread *sink = smt_create_thread("sink", "");
    drain();
    smt_queue *from = smt_create_queue(nullptr, 0);
    for (auto _ : state) {
        smt_send_event(&sink->queue->qid, &from->qid, "HIT", "x", 2, nullptr, nullptr, nullptr, 0);
        smt_step();
    }
    state.SetItemsProcessed(state.iterations());
    smt_term();
}
BENCHMARK(BM_SendAndDeliver);

// Two threads of two agents bounce one event 100,000 times.
void BM_RallyBetweenTwoAgents(benchmark::State &state)
{
    long events = 0;
    for (auto _ : state) {
        smt_init();
        declare("left", return_hit);
        declare("right", return_hit);
        smt_thread *left = smt_create_thread("left", "");
        smt_thread *right = smt_create_thread("right", "");
        drain();
        g_handled = 0;
        smt_send_event(&right->queue->qid, &left->queue->qid, "HIT", nullptr, 0, nullptr, nullptr, nullptr,
                       0);
        drain();
        events += g_handled;
        smt_term();
    }
    state.SetItemsProcessed(events);
}
BENCHMARK(BM_RallyBetweenTwoAgents)->Unit(benchmark::kMillisecond);

// One delivery pass over N queues whose threads all wait with nothing queued.
void BM_DeliveryPassIdleQueues(benchmark::State &state)
{
    smt_init();
    declare("idle", count_hit);
    for (int i = 0; i < state.range(0); ++i)
        smt_create_thread("idle", "");
    drain();
    for (auto _ : state)
        benchmark::DoNotOptimize(smt_deliver_events());
    smt_term();
}
BENCHMARK(BM_DeliveryPassIdleQueues)->Arg(1000);

} // namespace
