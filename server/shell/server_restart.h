// The restart request of the running server: the program's restart loop
// (server/main) starts a new run of the kernel after a shutdown while it
// is set.
#pragma once

// Asks for a restart: the kernel shuts down and the loop starts again.
void server_request_restart();
// Sets the restart request without shutting down: whoever set it shuts
// the kernel down later (the settings application, after its reply).
void server_set_restart_flag();
int server_restart_flag();
// The loop clears the request as each run begins.
void server_clear_restart_flag();
