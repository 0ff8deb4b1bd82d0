// One message to each of many sockets, at once.
//
// A call notice for hundreds of desk clients is one sendmsg per client,
// and each costs the kernel some microseconds (on the loopback it also
// delivers the bytes and wakes the reader).  Made in a row on one CPU, the
// last client waits for all the others.  send_fanout spreads a large
// batch over a few helper threads when the process may run on more than
// one CPU, and returns only when every send has been made: to its caller
// it is as if it had made them itself, in one call.  The helpers make the
// system calls and nothing else; they touch no data but the batch.
#pragma once

#include <sys/uio.h>

#include <cstddef>

struct send_fanout_item {
    int socket;
    const iovec *texts;
    int count;   // at most IOV_MAX
    long result; // set by the send: bytes sent, or -errno (EAGAIN: the socket took nothing)
};

// Sends each item's texts in one sendmsg that never waits (MSG_DONTWAIT,
// MSG_NOSIGNAL; an interrupted call is made again) and sets its result.
// Each item names a socket of its own.  Batches too small to gain from
// helpers are sent on the calling thread.
void send_fanout(send_fanout_item *items, std::size_t count);

// The same with at most `helpers` helper threads (for tests; the batch
// still decides how many take part).
void send_fanout_with(send_fanout_item *items, std::size_t count, int helpers);

// The helper threads a batch may use here: one fewer than the CPUs this
// process may run on, at most three.
int send_fanout_helpers();
