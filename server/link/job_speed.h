// Job agent "job_speed": switches the PBX and the media process to a new
// line speed ("<baud>") when the PBX's version data offered it ("kw_S" is
// "S=1"); otherwise the step succeeds without touching the link.
#pragma once

// Declares the agent once and registers it as a job agent: 0, or -1 when
// the kernel refuses.
int job_speed_init();
