// The server daemon's entry: command line, background modes and pid file,
// and the restart loop around one run of the event kernel.
#pragma once

#include <cstdio>

// Settings taken from the command line, fixed for the life of the process.
struct daemon_options {
    int port_base;        // -b; 0 takes the setting "server:portbase"
    int media_managed;    // off with -m or -d
    const char *language; // -l, or none
    int debug;            // -S: debug log and console output
    int hex_dump;         // -D
    int http_dump;        // -H
    int sql_debug;        // -Q
    int core_limits;      // -C was given
    int tracked_memory;   // -M
    char background;      // 0, 'd' (no pid file) or 's' (pid file)
};

// Reads the command line into the options.  -C prints and raises the limits
// when it is met.
void daemon_parse_command_line(int argc, char **argv, daemon_options *options);

// What the command line asks before anything runs: 0 run the server, 1
// show the usage and end with success (-h, --help), 2 show the usage and
// end with an error (an option the server does not know).  Values of -b
// and -l are skipped as the parse does.
int daemon_command_line_check(int argc, char **argv);
// The usage text for the given program name.
void daemon_print_usage(const char *program, FILE *out);

// Prints the stack and core limits and raises the core file limit.
void core_limits();

// Asks for a restart: the kernel shuts down and the loop starts again.
void server_request_restart();
// Sets the restart request without shutting down: whoever set it shuts
// the kernel down later (the settings application, after its reply).
void server_set_restart_flag();
int server_restart_flag();

// What each run of the restart loop starts and stops, wired by the program
// (server/main).  server_main calls media_set_managed once after reading
// the command line; per run web_aliases_set after the configuration is
// loaded, startup with the run's port base before the kernel runs (1 runs,
// 0 the media program could not be started, -1 the start is refused) and
// shutdown after it stopped.
struct daemon_run {
    void (*media_set_managed)(int managed);
    void (*web_aliases_set)();
    int (*startup)(int port_base);
    void (*shutdown)();
    // With -S the media program is started with its debug lines; none
    // leaves it quiet.
    void (*media_set_debug)(int on) = nullptr;
};

// The daemon: returns the process's exit status.
int server_main(int argc, char **argv, const daemon_run &run);
