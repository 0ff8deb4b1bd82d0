// Keepalive agent: a second local connection to the media program
// (127.0.0.1, its keepalive port, port base + 10) that tells each side the other is alive.  A
// lost link is reconnected.  With a media hook (the server manages the
// media program) the hook is asked at every failed attempt to start the
// program again, and the server shuts down only when it cannot be started
// at all; without one, the server shuts itself down when reconnecting
// keeps failing.  At shutdown the media program is told "shutdown" on it.
#pragma once

// Declares the agent "keepalive" once with the media program's keepalive
// port and creates its thread; the socket, operator, log and timer agents
// are made to exist.  0, also when it was declared already; -1 when an
// agent or the thread cannot be created.
int keepalive_init(int port);

// Connect attempts per try, and tries after which the server shuts down.
constexpr int keepalive_connect_attempts = 10;
constexpr int keepalive_max_retries = 6;

// Asked whenever the link is down: starts the media program again when it
// has ended (the hook keeps its own back-off).  False when the program
// cannot be started at all.  Runs on the kernel thread and must not block.
typedef bool (*keepalive_media_hook)();
void keepalive_set_media_hook(keepalive_media_hook hook);

// Centiseconds between connect attempts and before a retry (100).  Tests
// shorten it; 0 or less restores the default.
void keepalive_set_interval(int csecs);
// Failed tries since the last successful connection; the count outlives
// restarts of the main loop.  Tests start it again from 0.
int keepalive_retry_count();
void keepalive_retry_count_reset();
// True once "shutdown" went out on the link in this run (0 when the link
// was down at shutdown, so that the media program must be told otherwise).
int keepalive_quit_sent();
