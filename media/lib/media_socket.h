// Socket functions of the media library, offered to the driver modules.
// Services are numeric port texts; no port base is added here.
#pragma once

#include <cstddef>

// When set, connect_TCP and connect_UDP return non-blocking sockets. Off by
// default; a module must not switch it for the others.
extern int ip_nonblock;

int connect_TCP(const char *host, const char *service); // socket or -1
int connect_UDP(const char *host, const char *service); // connected socket or -1
// A listening TCP socket on address:port, or -1.
int passive_TCP(const char *address, int port, int backlog);

int read_TCP(int sock, void *buffer, int length);        // bytes, 0 at end, -1 on error
int write_TCP(int sock, const void *buffer, int length); // bytes or -1; never raises SIGPIPE
int read_UDP(int sock, void *buffer, int length);
int write_UDP(int sock, const void *buffer, int length);

// Waits up to timeout_ms for sock to become readable or to report an
// exception (error or hang-up). Returns -1 on failure (errno set), 0 on
// time-out, 1 otherwise with the flags filled in.
int sock_select(int sock, long timeout_ms, int *readable, int *exception);

int socket_nodelay(int sock);  // 1/0
int socket_is_alive(int sock); // 0 once the peer has closed or the socket failed
int close_socket(int sock);    // 1/0
