// Timer agent: alarms for every other agent, once after a delay ("ALARM"),
// once at a moment ("WAKEUP") or repeatedly ("CLOCK"), each answered with
// "TIME_ALARM" carrying the requester's tag.  One request per requesting
// queue; the process's real-time interval timer is armed for the earliest.
#pragma once

#include "server/kernel/smtlib.h"

#include <cstdint>

// One pending request, in one list, newest last.
struct smttime_request {
    smttime_request *prev, *next;
    smt_qid reply_to;
    std::uint32_t days; // period; both 0 for a wakeup
    std::uint32_t csecs;
    std::uint16_t cycles; // left; 1 = the next alarm is the last, 0 = without end
    long date;            // due moment: CCYYMMDD and HHMMSSCC, local time
    long time;
    std::uint16_t tag_size;
    unsigned char *tag_data;
};

// Declares the agent and creates its thread once: 0, or -1 when it cannot
// be declared.
int smttime_init();

// The clock the agent reads (local date and time of day); none restores the
// system clock.  Lets tests move the clock.
typedef void (*smttime_clock_fn)(long *date, long *time);
void smttime_set_clock(smttime_clock_fn clock);
