/*
 * Gives each periodic agent one shared dialog, leaving only its hooks to differ. The kernel calls
 * start on the thread's first turn and handle for each event. Both find the hooks by agent name in
 * g_agents, so the definition must be registered before that turn.
 */
#include "server/kernel/periodic_agent.h"

#include "server/kernel/smtmsg.h"
#include "server/kernel/smttime.h"

#include <cstring>
#include <vector>

namespace
{

enum periodic_event { shutdown_event, alarm_event, event_count };

std::vector<periodic_agent_def> g_agents;
smt_qid g_timer{0, 0};

const periodic_agent_def *def_of(const smt_thread *thread)
{
    const smt_agent *agent = thread->queue ? thread->queue->agent : nullptr;
    if (!agent)
        return nullptr;
    for (const periodic_agent_def &def : g_agents)
        if (std::strcmp(def.name, agent->name) == 0)
            return &def;
    return nullptr;
}

void start(smt_thread *thread)
{
    if (const periodic_agent_def *def = def_of(thread); def && def->start)
        def->start(thread);
}

void handle(smt_thread *thread, int event)
{
    const periodic_agent_def *def = def_of(thread);
    if (event == shutdown_event || !def) {
        // Makes the kernel destroy the thread and its queue once this handler returns.
        dialog_next_event = SMT_TERMINATE_EVENT;
        return;
    }
    if (def->tick)
        def->tick(thread);
}

} // namespace

int periodic_agent_init(const periodic_agent_def &def)
{
    if (!def.name)
        return -1;
    if (smt_lookup_agent(def.name))
        return 0;
    // With 255 against 50, a queued SHUTDOWN is taken before an older alarm.
    static constexpr smt_method_entry kMethods[] = {
        {"SHUTDOWN", shutdown_event, 255},
        {"TIME_ALARM", alarm_event, 50},
    };
    smt_agent *agent = smt_declare_handler(def.name, def.priority, 0, event_count, kMethods, handle, start);
    if (!agent)
        return -1;
    agent->max_threads = 1;
    // Entries outlive a kernel restart, and def_of takes the first match, so an old one would hide
    // the new hooks.
    std::erase_if(g_agents, [&](const periodic_agent_def &d) { return std::strcmp(d.name, def.name) == 0; });
    g_agents.push_back(def);
    if (def.prepare && def.prepare() != 0)
        return -1;
    if (smttime_init() != 0)
        return -1;
    // Must be set before the thread's first turn, when its start hook may ask for an alarm.
    g_timer = smt_agent_queue("smttime");
    return smt_create_thread(def.name, "") ? 0 : -1;
}

void periodic_alarm_after(smt_thread *thread, std::uint32_t csecs)
{
    send_smttime_alarm(&g_timer, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, csecs, 0, nullptr);
}

void periodic_alarm_at(smt_thread *thread, long date, long time)
{
    // The latest time of day, 23595999, fits in 32 bits.
    send_smttime_wakeup(&g_timer, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                        static_cast<std::uint32_t>(date), static_cast<std::uint32_t>(time), 0, nullptr);
}
