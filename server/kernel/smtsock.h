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
    std::int64_t deadline; // monotonic milliseconds, 0 = none
    std::uint32_t tag;
    std::uint16_t repeat;      // stays after each completion
    std::uint16_t huge;        // 32-bit sizes and replies
    std::uint16_t owns_buffer; // off only for WRITEP
    std::uint16_t connecting;  // made by CONNECT
    ino_t identity;            // the socket's inode when the request was made
};

// What the agent did, since the process started (tests): epoll_ctl calls
// made, and poll entries made again (each looks at one socket's requests).
struct smtsock_counts {
    std::uint64_t epoll_changes;
    std::uint64_t entries_made;
};
smtsock_counts smtsock_stats();

// Declares the agent and creates its thread once: 0, or -1 when it cannot
// be declared.  Switches the socket layer to non-blocking sockets.
int smtsock_init();
