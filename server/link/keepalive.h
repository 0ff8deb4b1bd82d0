// Keepalive agent: a second local connection to the media program
// (127.0.0.1, port base + 10) that tells each side the other is alive.  A
// lost link is reconnected; when reconnecting keeps failing the server shuts
// itself down.  At shutdown the media program is told "shutdown" on it.
#pragma once

// Declares the agent "keepalive" once and creates its thread; the socket,
// operator, log and timer agents are made to exist.  0, also when it was
// declared already; -1 when an agent or the thread cannot be created.
int keepalive_init();

// Connect attempts per try, and tries after which the server shuts down.
constexpr int keepalive_connect_attempts = 10;
constexpr int keepalive_max_retries = 6;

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
