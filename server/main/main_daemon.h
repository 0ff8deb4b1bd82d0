// The server daemon's entry: command line, background modes and pid file,
// and the restart loop around one run of the event kernel.
#pragma once

#include <cstdio>
#include <string>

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
// end with an error (an option the server does not know), 3 the same for
// an option's value that is missing or, for a number, not a whole decimal
// number in the option's range.  For 2 and 3 message (optional) gets what
// was wrong.
// Values of -b and -l are skipped as the parse does.
int daemon_command_line_check(int argc, char **argv, std::string *message = nullptr);
// The usage text for the given program name.
void daemon_print_usage(const char *program, FILE *out);

// Prints the stack and core limits and raises the core file limit.
void core_limits();

// The daemon: returns the process's exit status.  Once after reading the
// command line it hands the media program's mode to the start-up
// (jxsock_init.h); each run of the loop sets the web aliases after the
// configuration is loaded, starts the server before the kernel runs and
// shuts it down after the kernel stopped, and runs again while a restart
// was asked for (server/shell/server_restart.h).
int server_main(int argc, char **argv);
