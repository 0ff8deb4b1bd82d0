// The CTI call manager: the server's picture of the calls at the PBX's
// extensions, built from the PBX's CTI records.  It keeps the call-state
// table (one row per extension and call, what desktop clients see as the
// call list) and the call table (one entry per call, which becomes
// caller-list rows once the call has ended).  After every record it sends
// each CTI client its whole call list or the rows that changed, and the
// event lines.  Everything runs in the CTI agent's thread.
#pragma once

#include <chrono>

struct safestring;

void cti_manager_enable();
void cti_manager_disable();
int cti_manager_enabled();
// The link to the PBX was re-established: both tables emptied, "flush" to
// every CTI client.
void cti_manager_reset();
// One record: its three texts and the format (1 extended, 0 standard).
// 0 when the manager is disabled.
int cti_manager_process(const char *t1, const char *t2, const char *t3, int extended);
// Ended calls into the caller list; flag 1 also flushes transferred calls.
// The CTI agent calls it every 3 seconds, and at the moment
// cti_manager_next_flush names.
void cti_manager_flush_calls(int flag);
// When the next ended external call is due for the caller list (3 seconds
// after its last record): true and *due set, or false when no such call
// waits.  Internal calls and orphaned entries are left to the 3-second check.
bool cti_manager_next_flush(std::chrono::steady_clock::time_point *due);
// The monotonic clock of call lengths and of the wait for more records;
// tests install their own.  Returns the previous clock; none restores the
// system's steady clock.
using cti_clock = std::chrono::steady_clock::time_point (*)();
cti_clock cti_manager_set_clock(cti_clock clock);
// The call list of user: full, or only the changes (diff 1).
void cti_manager_dump(int diff, const char *user, safestring *out);
void ctiman_set_call_pickup(int extension, int call_id);
// Whether user may see events of that extension ("phone_notify_restrict").
int cti_manager_user_sees(const char *user, int extension);
