// Work agent: runs slow, self-contained computations (a password hash)
// off the kernel's one thread, so that every other client is served
// meanwhile, and answers each with an event at the queue that asked.
//
// A job is a function that owns copies of what it needs and touches no
// server data: it runs on one of the agent's worker threads.  Its result
// text becomes the body of the answer event, sent by the agent's kernel
// thread from its own queue; a worker wakes that thread through a pipe
// watched by the socket agent.  Jobs are answered in the order they end;
// an asker that is gone when its answer comes gets nothing (the kernel
// drops an event to a missing queue).
#pragma once

#include <functional>
#include <string>

#include "server/kernel/smtlib.h"

using smtwork_job = std::function<std::string()>;

// Declares the agent, starts its worker threads and creates its thread
// once: 0, or -1 when the agent or its pipe cannot be made.
int smtwork_init();

// Queues the job; its answer is the event named event_name with the job's
// result as body.  0, or -1 when the agent is not running.
int smtwork_submit(const smt_qid *reply_to, const char *event_name, smtwork_job job);
// Queues the job; done gets its result on the kernel's thread (in a turn
// of the agent, like a module: it must not wait).  0, or -1 when the agent
// is not running.
using smtwork_done = std::function<void(const std::string &result)>;
int smtwork_submit_then(smtwork_job job, smtwork_done done);
