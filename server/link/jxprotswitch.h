// Protocol-2 switch agent "jxprotswitch": probes a newly opened link for
// the PBX's version data, switches an active link whose PBX offers the
// extended protocol to protocol 2 (and a serial-type link to the configured
// speed), and then supervises it: a ping after 10 s without sending, a
// receive time-out after 30 s without receiving (the server configuration's
// "test:link-send-idle" and "test:link-receive-timeout" may shorten both for
// the process tests).  The framer creates one thread per probe and sends it
// CHECK; the results go back to the framer as PROT2_OK, PROT2_ERROR,
// PROT2_FATAL_ERROR or PROT2_RECEIVE_TIMEOUT.
#pragma once

#include <ctime>

// Declares the agent and makes sure the timer agent exists: 0, or -1.
int jxprotswitch_init();

// The clock of the supervision deadlines; none restores time().
void jxprotswitch_set_clock(std::time_t (*clock)());
// Where the agent learns the kind of link (active, serial-type); none
// restores the framer's flags.  Lets tests probe without a media program.
void jxprotswitch_set_link_kind(int (*active)(), int (*serial)());
