// Cron agent: runs functions of other subsystems at the minutes a five-field
// schedule names (minute hour day month weekday, as scron_match reads them).
// Entries are added and removed by name; the agent checks them once a minute.
#pragma once

// The function of an entry; it gets the entry's argument text, its result
// is ignored.
typedef int (*cron_function)(const char *argument);

// One named entry; schedule and argument are owned copies.
struct cron_entry {
    char *schedule;
    cron_function function;
    char *argument;
};

// Adds the entry, or replaces (and frees) the one of the same name.  1 on
// success, 0 without a name, schedule or function.
int cron_entry_add(const char *name, const char *schedule, cron_function function, const char *argument);
// Removes and frees the named entry: 1, or 0 when there is none.
int cron_entry_remove(const char *name);
// Frees the table with all its entries (shutdown).
void jxcron_table_free();

// Declares the agent "jxcron" once, creates its table and its thread: 0, or
// -1 when the agent or the thread cannot be created.
int jxcron_init();

// Runs every entry whose schedule matches the minute of the date
// (CCYYMMDD) and time (HHMMSSCC); the count of entries run.  Entries may
// add or remove entries while they run.
int jxcron_check(long date, long time);
// The start of the minute after the given moment.
void jxcron_next_minute(long date, long time, long *next_date, long *next_time);

// The clock the agent reads (local date and time of day); none restores the
// system clock.  Lets tests move the clock, together with the timer agent's.
typedef void (*jxcron_clock_fn)(long *date, long *time);
void jxcron_set_clock(jxcron_clock_fn clock);
