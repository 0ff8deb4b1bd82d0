// Socket agent: all socket input and output of the server without ever
// blocking its one thread.  Agents send it requests (read so many bytes,
// write this block, tell me when there is input, connect); it keeps them in
// one list, waits for all their sockets in one poll, moves the bytes with
// non-blocking calls and answers each request at the requesting queue.
// With nothing else to do the kernel waits inside this agent's poll, so an
// idle server sleeps until a socket, a timer or a signal needs it.
#pragma once

#include "server/kernel/smtlib.h"

#include <cstdint>
#include <sys/types.h>

// One pending request, in one list, new requests at the end.
struct smtsock_request {
    smtsock_request *prev, *next;
    smtsock_request *fd_prev, *fd_next; // requests on the same socket
    smt_qid reply_to;
    int input_socket;  // read and input requests, else 0
    int output_socket; // write, output and connect requests, else 0
    unsigned char *buffer;
    std::uint32_t max_size;
    std::uint32_t cur_size;
    std::uint32_t min_size;
    std::uint16_t timeout; // seconds, 0 = none
    // Monotonic milliseconds, 0 = none.  A read or connect ends there; a
    // write or output request only looks there whether its peer took bytes
    // (see smtsock_init).
    std::int64_t deadline;
    std::int64_t idle_since; // write and output: when the peer last took bytes
    std::uint64_t taken;     // write and output: the peer's count then
    bool taken_known;        // taken was asked (a write asks once it must wait)
    std::uint32_t tag;
    std::uint16_t repeat;      // stays after each completion
    std::uint16_t huge;        // 32-bit sizes and replies
    std::uint16_t owns_buffer; // off only for WRITEP
    std::uint16_t connecting;  // made by CONNECT
    ino_t identity;            // the socket's inode when the request was made
    bool input_looked;         // read or input: its input was looked for at its time-out
};

// What the agent did, since the process started (tests): epoll_ctl calls
// made, poll entries made again (each looks at one socket's requests), the
// times it asked the system how far a peer took its bytes, the times it
// asked the system what a descriptor is (fstat: one the socket layer does
// not know) and how many of those found the number closed, and the
// requests that came after their descriptor was closed (dropped unmade).
struct smtsock_counts {
    std::uint64_t epoll_changes;
    std::uint64_t entries_made;
    std::uint64_t progress_asks;
    std::uint64_t identity_looks;
    std::uint64_t closed_looks;
    std::uint64_t outlived_requests;
};
// In a program with the test hooks and JX_SOCK_COUNTS naming a file, the
// counts are kept there as they change (mapped shared): the magic
// "JXSOCK01", then the fields above, 64-bit each in the host's order.
smtsock_counts smtsock_stats();

// Declares the agent and creates its thread once: 0, or -1 when it cannot
// be declared.  Switches the socket layer to non-blocking sockets.
// A descriptor has one owner: when it is closed through the socket layer
// (close_socket), every request for it dies with it unanswered, whoever
// asked, both those the agent holds and those still on their way to it (a
// request sent before the close is dropped when it arrives), so a request
// never reaches the next socket or file under the same number.
// Time-outs: a read, input or connect request ends with SOCK_TIMEOUT when
// its time-out has passed since it was made; a read or input request whose
// input is waiting then (the server was too busy to look sooner) is served
// first, once.  A write or output request
// ends so only when its peer has taken no byte for its time-out: a slow
// reader that keeps taking bytes is written to the end, one that stopped
// is let go.  The agent looks at the peer's progress several times within
// a time-out (at most once a second), so such a request ends at most one
// look after its time-out has passed.
int smtsock_init();

// Another unit of the kernel whose requests for a descriptor must die with
// it too (the work agent's password checks): told of every close through
// the socket layer, on the kernel's thread, after the agent's own requests
// are dropped and before the number can be taken again.  Installed by that
// unit's init; one at a time, null for none.
using smtsock_close_watch = void (*)(int sock);
void smtsock_set_close_watch(smtsock_close_watch watch);
