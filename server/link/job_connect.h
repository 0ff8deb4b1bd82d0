// Job agent "job_connect": connects ("c [<number>[:<msn>]]") or
// disconnects ("d") the PBX link of the framer thread "local".
#pragma once

// Declares the agent once and registers it as a job agent: 0, or -1 when
// the kernel refuses.
int job_connect_init();
