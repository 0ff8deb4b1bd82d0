// Job thread agent "jobthread": server tasks that are not web pages start a
// job by creating a thread of this agent and sending it CREATE with one
// create command of the job language; the thread hands the command to the
// job manager and ends when the manager has answered.
#pragma once

// Declares the agent: 0, or -1 when the kernel refuses.
int jobthread_init();
