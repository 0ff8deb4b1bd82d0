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
    // the check cannot change what runs.  A script cannot run from it (its
    // interpreter would be told /dev/fd/N, closed at the exec, as its
    // name): it needs exec_dir.  -1 = by name.
    int exec_fd = -1;
    // The directory the caller checked the program in, as a descriptor
    // (O_PATH will do); program is then the file's name in it, no "/".
    // A script is the exception to exec_fd: its interpreter opens it again
    // by the name it is run by, which it also shows as its command ($0).
    // That name goes through this descriptor, so no directory swapped for
    // a link since the check can lead it elsewhere: with no workdir the
    // program runs in this directory as "./name", with one as
    // "/dev/fd/N/name" (N this descriptor, left open for the interpreter).
    // A link swapped in for the file itself fails the start (ELOOP); one
    // swapped in after the start, before the interpreter opens it, is not
    // seen.  -1 = none.
    int exec_dir = -1;
    // The standard streams' files become the user's (and group's) before
    // the switch, so that the program may open them again by a name: by
    // /dev/stderr, or the paths its environment names.  Only for files the
    // caller made for this program.
    bool streams_to_user = false;
    // Asked of each descriptor the start opens for itself (the pipe the
    // child reports through until its exec), so that a caller that counts
    // its descriptors (a connection's budget) sees them: false, and the
    // start fails with EMFILE before the fork.  None: every one is taken.
    bool (*admit_fd)(void *owner, int fd) = nullptr;
    void *admit_owner = nullptr;
};

// Starts the program.  Returns the process id, or -1 with *error set to the
// errno of the failing step: the program cannot be found or executed, the
// streams cannot be redirected, the user is unknown or the switch to it
// fails (the program is then never run).
pid_t jx_process_create(const jx_process_spec *launch, int *error);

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
// and a wait.  Returns the state the process ended in.  With whole_group
// the process leads a process group of its own, and the signals go to
// the group: the grace ends early only once the group is empty, so a
// child that outlives its parent, or ignores SIGTERM, is ended too.
jx_process_state jx_process_end(pid_t pid, int grace_seconds, bool whole_group = false);
