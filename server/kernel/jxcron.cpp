/*
 * Keeps a table of named entries and, on an agent's thread, runs those whose schedule matches the
 * current minute. Each tick reads the clock, passes a minute that differs from the last one
 * checked to the table walk, then sets the alarm for the next minute boundary. The table is made
 * on first use, so entries can be added before the agent is set up. Check and alarm read the time
 * through one replaceable clock function.
 */
#include "server/kernel/jxcron.h"

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "server/base/hashtab.h"
#include "server/base/key_value_gen.h"
#include "server/base/scron.h"
#include "server/kernel/periodic_agent.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtoper.h"
#include "server/platform/jx_date.h"
#include "server/platform/jx_mem.h"

namespace
{

const char *const kAgentName = "jxcron";
constexpr int kBuckets = 33;
constexpr long kCsecsPerMinute = 6000;

hashtab *g_table = nullptr;
smt_qid g_operator{0, 0};
long g_last_minute = -1; // date * 10000 + hhmm of the last check

void system_clock(long *date, long *time)
{
    jx_date_time_local(std::time(nullptr), date, time);
}
jxcron_clock_fn g_clock = system_clock;

void cron_entry_free(void *pointer)
{
    auto *entry = static_cast<cron_entry *>(pointer);
    jx_free(entry->schedule);
    jx_free(entry->argument);
    jx_free(entry);
}

hashtab *table()
{
    if (!g_table)
        g_table = hashtab_new(kBuckets, kvg_descriptor());
    return g_table;
}

// ------------------------------------------------------------------ agent

// A wakeup at the next minute boundary rather than a delay of a minute: a
// delay drifts by the time each check takes, and a minute could pass
// without a check.
void set_next_alarm(smt_thread *thread)
{
    long date = 0, time = 0, next_date = 0, next_time = 0;
    g_clock(&date, &time);
    jxcron_next_minute(date, time, &next_date, &next_time);
    periodic_alarm_at(thread, next_date, next_time);
}

void start(smt_thread *thread)
{
    // No real minute equals -1, so the first tick after a start runs its check.
    g_last_minute = -1;
    set_next_alarm(thread);
}

void run_the_check(smt_thread *thread)
{
    long date = 0, time = 0;
    g_clock(&date, &time);
    // An alarm that comes early, or a clock set back a little, must not run
    // a minute twice.
    long minute = date * 10000 + time / 10000;
    // Seconds and hundredths fall away: 14300512 on 20240315 gives 202403151430, so a second tick
    // within 14:30 only sets the alarm again.
    if (minute != g_last_minute) {
        g_last_minute = minute;
        jxcron_check(date, time);
    }
    set_next_alarm(thread);
}

int prepare()
{
    if (smtoper_init() != 0)
        return -1;
    g_operator = smt_agent_queue("smtoper");
    table();
    return 0;
}

} // namespace

int cron_entry_add(const char *name, const char *schedule, cron_function function, const char *argument)
{
    if (!name || !schedule || !function)
        return 0;
    auto *entry = jx_new(cron_entry);
    entry->schedule = jx_strdup(schedule);
    entry->function = function;
    // A null argument is kept as empty text, since jxcron_check builds a std::string from it.
    entry->argument = jx_strdup(argument ? argument : "");
    return hashtab_replace(table(), key_value_gen_new(name, entry, cron_entry_free)) ? 1 : 0;
}

int cron_entry_remove(const char *name)
{
    if (!name || !g_table)
        return 0;
    key_value_gen probe{const_cast<char *>(name), nullptr, nullptr};
    return hashtab_remove(g_table, &probe);
}

void jxcron_table_free()
{
    if (g_table)
        hashtab_free(g_table);
    // Cleared so that a later add makes a new table and a later check finds none.
    g_table = nullptr;
}

int jxcron_check(long date, long time)
{
    if (!g_table)
        return 0;
    // The functions may change the table, which a walk must not see: the
    // entries due are copied out first.
    struct due {
        std::string name, argument;
        cron_function function;
    };
    std::vector<due> run;
    hashtab_iter iter{};
    hashtab_iter_init(&iter, g_table);
    while (auto *kvg = static_cast<key_value_gen *>(hashtab_iter_next(&iter))) {
        auto *entry = static_cast<cron_entry *>(kvg->pointer);
        // Any result other than 1 leaves the entry out.
        if (scron_match(entry->schedule, date, time) == 1)
            run.push_back({kvg->key, entry->argument, entry->function});
    }
    // An entry that an earlier one removes or replaces in this loop still runs, with its old
    // function and argument.
    for (const due &d : run) {
        // The id stays 0 until prepare has run; then no message is sent, but the entry runs all
        // the same.
        if (g_operator.ident)
            smt_send_text(&g_operator, "INFO", "JXCRON: running %s(%s)", d.name.c_str(), d.argument.c_str());
        d.function(d.argument.c_str());
    }
    return static_cast<int>(run.size());
}

void jxcron_next_minute(long date, long time, long *next_date, long *next_time)
{
    long at = jx_time_to_csecs(time);
    *next_date = date;
    *next_time = time;
    // At 14300512 the remainder is 512, so 5488 is added and 14310000 results. On an exact
    // boundary a whole minute is added, so the alarm never falls on the present moment.
    jx_datetime_add(next_date, next_time, kCsecsPerMinute - at % kCsecsPerMinute);
}

void jxcron_set_clock(jxcron_clock_fn clock)
{
    g_clock = clock ? clock : system_clock;
}

int jxcron_init()
{
    return periodic_agent_init(
        {.name = kAgentName, .prepare = prepare, .start = start, .tick = run_the_check});
}
