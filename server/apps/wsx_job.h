// The job application: a progress page for the job script in the session.
#pragma once

// 0 when the agent exists afterwards, -1 when the kernel refuses it.
int wsx_job_init();
