// Child processes: creation with redirected standard streams, an argument
// array and an environment (never through a shell), non-blocking status,
// signals and waiting.
#pragma once

#include <sys/types.h>

struct jx_process_spec {
    const char *program;       // a name without "/" is searched along PATH
    const char *const *argv;   // argv[0] first, ended by none
    const char *const *envp;   // ended by none; none = an empty environment
    const char *workdir;       // none or "" = the caller's
    int in_fd, out_fd, err_fd; // -1 = /dev/null
    const char *username;      // run as this user (only when running as root); none or ""
    const char *groupname;     // and this group; none or "" = the user's group
    // The program as a descriptor (O_PATH will do) of the file a caller
    // checked, run in place of the program's name: a link swapped in after
    // the check cannot change what runs.  A script is the exception: its
    // interpreter opens it by the name it is run by, which it also shows
    // the script as its command ($0), so it runs by the program's name,
    // which must then be the absolute path the check resolved (no link in
    // it); a link swapped in for its last segment fails the start.
    // -1 = by name.
    int exec_fd = -1;
};

// Starts the program.  Returns the process id, or -1 with *error set to the
// errno of the failing step: the program cannot be found or executed, the
// streams cannot be redirected, the user is unknown or the switch to it
// fails (the program is then never run).
pid_t jx_process_create(const jx_process_spec *spec, int *error);

// The absolute path of a program: as given when it holds a "/", else the first
// executable file of that name along PATH; the empty text when none.
// Writes into buffer (size bytes).  1 when found.
int jx_process_locate(const char *program, char *buffer, unsigned size);

enum jx_process_state {
    JX_PROCESS_RUNNING,
    JX_PROCESS_EXITED,    // *code = exit status
    JX_PROCESS_SIGNALLED, // *code = signal
    JX_PROCESS_UNKNOWN,   // no such child (already reaped, or never ours)
};
// Polls without blocking; a process that has ended is reaped.
jx_process_state jx_process_status(pid_t pid, int *code);
// Sends the signal; 0 or -1.
int jx_process_kill(pid_t pid, int signal);
// Blocks until the process has ended and reaps it.
jx_process_state jx_process_wait(pid_t pid, int *code);
// SIGTERM, then checks until grace_seconds have passed, then SIGKILL
// and a wait.  Returns the state the process ended in.
jx_process_state jx_process_end(pid_t pid, int grace_seconds);
