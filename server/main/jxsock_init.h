// The daemon's start-up and shutdown: the run's shared objects
// (server/settings/run_objects.h, and the pools, sessions and users declared
// beside their types) made and freed, settings, users and edition loaded
// (server/settings/settings.h), the agents declared, the start jobs sent and
// the media program started and stopped.
#pragma once

// Makes a directory the server keeps its own files in (variable data,
// logs), for the server's user alone, when it is missing; an existing one
// is left as it is, "" is the working directory.  False, with "cannot make
// the <what> directory ..." on stderr, when it cannot be had.
bool make_server_dir(const char *dir, const char *what);
// Sets "alias:contactimages" and "alias:updates" in the web configuration
// to the variable directory's images and updates directories.
void web_aliases_set();
// Whether start-up starts and manages the media program (off with -m, -d).
void media_set_managed(int managed);
// The media program gets -S (its debug lines) when this is on.
void media_set_debug(int on);
// A note of the start (a missing configuration file, a short password):
// said on standard error at once and kept for the console log, which gets
// the kept notes from server_start_notes_to_console once it is open.
void server_start_note(const char *line);
void server_start_notes_to_console();
// Creates the managers, loads users and settings, declares the agents with
// their ports (counted from the port base), sends the start jobs and starts
// the media program.  1; 0 when the media
// program cannot be started; -1 when the start is refused with the reason
// on stderr (a damaged users.xml, which a start would overwrite; a
// variable directory that cannot be made; the glossary's language table or
// help file missing, found before any user is made; a users file that
// cannot be written); SERVER_START_STOPPED when SIGINT or SIGTERM came
// while the start waited (for ./home_init.sh, or for jxmedia to listen).
constexpr int SERVER_START_STOPPED = -2;
int server_startup(int port_base);
// Frees what server_startup made and waits for the media program to end.
void server_shutdown();
// Framer ready callback: starts the caller-list job when "cti:cl_pbx" is on.
int framer_ready_callerlist_job();
