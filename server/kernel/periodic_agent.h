// Periodic agents: an agent with one thread that sleeps until an alarm it
// asked the timer agent for, does its work, asks for the next alarm and
// ends at SHUTDOWN.  The agent gives what differs; the dialog, the timer
// and the thread are set up here.
#pragma once

#include "server/kernel/smtlib.h"

#include <cstdint>

struct periodic_agent_def {
    const char *name;
    int priority = 100;
    // Runs once the agent is declared, before the timer agent is started:
    // the other agents and tables the thread needs.  0 on success.  May be
    // none.
    int (*prepare)() = nullptr;
    // When the thread starts: resets the agent's state and asks for the
    // first alarm.
    void (*start)(smt_thread *thread) = nullptr;
    // At each alarm: does the work and asks for the next alarm.
    void (*tick)(smt_thread *thread) = nullptr;
};

// Declares the agent (at most one thread; SHUTDOWN and TIME_ALARM) and
// creates its thread: 0, also when the agent exists already, or -1 when
// the agent, a hook or the thread fails.
int periodic_agent_init(const periodic_agent_def &def);

// Asks the timer agent for a TIME_ALARM after the centiseconds.
void periodic_alarm_after(smt_thread *thread, std::uint32_t csecs);
// Asks the timer agent for a TIME_ALARM at the date (CCYYMMDD) and time
// (HHMMSSCC).
void periodic_alarm_at(smt_thread *thread, long date, long time);
