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
// without the files it needs, the reason told as below): the kernel shuts
// down, nothing starts again and the program exits non-zero.
void server_request_failure_stop();
// Tells why a run stops: the text on stderr and as a line of the console
// (its capture file, console.log, when it is open), so that both the one
// who started the server and the log say it.
void server_tell_stop_reason(const char *format, ...) __attribute__((format(printf, 1, 2)));
int server_failure_flag();
// The loop clears both requests as each run begins.
void server_clear_restart_flag();
