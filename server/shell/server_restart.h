// The restart request of the running server: the program's restart loop
// (server/main) starts a new run of the kernel after a shutdown while it
// is set.  A run that cannot work ends with the failure request instead:
// the loop then stops and the program exits with a failure status.
#pragma once

// Asks for a restart: the kernel shuts down and the loop starts again.
void server_request_restart();
// Sets the restart request without shutting down: whoever set it shuts
// the kernel down later (the settings application, after its reply).
void server_set_restart_flag();
int server_restart_flag();
// Ends a run whose start failed after the kernel began (an application
// without the files it needs, the reason already on stderr): the kernel
// shuts down, nothing starts again and the program exits non-zero.
void server_request_failure_stop();
int server_failure_flag();
// The loop clears both requests as each run begins.
void server_clear_restart_flag();
