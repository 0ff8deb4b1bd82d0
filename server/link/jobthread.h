// Job thread agent "jobthread": server tasks that are not web pages start a
// job by creating a thread of this agent and sending it CREATE with one
// create command of the job language; the thread hands the command to the
// job manager and ends when the manager has answered.
#pragma once

// Declares the agent: 0, or -1 when the kernel refuses.
int jobthread_init();

// 1 while a thread of the name waits for the manager's answer, or the last
// job such a thread created has not ended yet; else 0.  A task that must
// not run twice at once (the billing reader) asks before it starts.
int jobthread_job_running(const char *name);
