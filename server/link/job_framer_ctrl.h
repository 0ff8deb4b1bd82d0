// Job agent "job_framer_ctrl": creates ("create <link> <device text>") or
// quits ("quit <link>") the framer thread of a link.
#pragma once

// Declares the agent once and registers it as a job agent: 0, or -1 when
// the kernel refuses.
int job_framer_ctrl_init();
