// Socket layer: IPv4 TCP and UDP sockets for the server.  Sockets are opened
// on port numbers; where a service comes as text, a number is that port and
// a name ("http", "domain") resolves as the system knows it.  With
// ip_nonblock set every socket the layer creates is non-blocking.
//
// Functions that make a socket return it, or INVALID_SOCKET with the reason
// in sock_error_text().  read/write return the byte count, 0 when the peer
// closed, or -1 with errno set (EAGAIN for a non-blocking socket that has no
// data or no room).
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

constexpr int INVALID_SOCKET = -1;

// New sockets are non-blocking.
extern bool ip_nonblock;

int sock_init();
int sock_term();

// Text of the last socket-layer failure.
const char *sock_error_text();

// Port (host byte order) of a service for a protocol ("tcp", "udp"): a name
// as the system resolves it, a number as it is; -1 when unknown or out of
// range.
int sock_service_port(const char *service, const char *protocol);
// End point of host and port; an empty or missing host means 127.0.0.1.
// 0, or -1 when the host cannot be resolved or the port is out of range.
int address_end_point(const char *host, int port, const char *protocol, sockaddr_in *sin);

// Listening TCP socket (backlog queue) or bound UDP socket on a port (0:
// one the system chooses) of a local address (network byte order; every
// address by default).
int passive_socket(int port, const char *protocol, int queue, std::uint32_t address = INADDR_ANY);
int passive_TCP(int port, int queue, std::uint32_t address = INADDR_ANY);
int passive_UDP(int port, std::uint32_t address = INADDR_ANY);

// Active sockets.  connect_socket uses host and service when the service is
// not empty, else the given end point; a connection still in progress on a
// non-blocking socket counts as success.  Up to `attempts` tries.
int connect_socket(const char *host, const char *service, const char *protocol, const sockaddr_in *address,
                   int attempts);
int connect_TCP(const char *host, int port);
int connect_UDP(const char *host, int port);
// Result of a connect that was in progress: 0 when it succeeded, else the
// error number it failed with.
int socket_connect_result(int sock);
// A TCP connection known to be up: a connect in progress is waited for up
// to wait_ms.  Refused or not done in time: INVALID_SOCKET with the reason
// in sock_error_text().  Blocks the caller; meant for local peers, which
// answer at once.
int connect_TCP_confirmed(const char *host, int port, int wait_ms);

// Next connection waiting on a listening socket; INVALID_SOCKET with errno
// EAGAIN when none waits.  The peer's IPv4 address (network byte order, 0
// for another family) goes to *peer when asked for.
int accept_socket(int master, std::uint32_t *peer = nullptr);

// Dotted text of an IPv4 address (network byte order) into out, which
// takes INET_ADDRSTRLEN characters; "" when it does not fit.
void ipv4_text(std::uint32_t address, char *out, std::size_t size);

long read_TCP(int sock, void *buffer, std::size_t size);
long write_TCP(int sock, const void *buffer, std::size_t size);
// As much of the bytes as a non-blocking socket takes at once, never
// waiting: the count taken (0 when it takes nothing now), -1 when the
// connection is broken.
long write_TCP_now(int sock, const void *buffer, std::size_t size);
long read_UDP(int sock, void *buffer, std::size_t size, sockaddr_in *from);
long write_UDP(int sock, const void *buffer, std::size_t size, const sockaddr_in *to);

// 1 when the descriptor is an open socket, else 0.
int socket_is_alive(int sock);
int socket_nodelay(int sock);
int socket_set_nonblock(int sock);
// The socket's write deadline in seconds (0 = none), kept with the socket
// as its send time-out, which a non-blocking socket does not use itself:
// whoever writes the connection's answer (the transfer agent) finds it
// there.  Set returns 0, or -1.
int socket_set_write_timeout(int sock, int seconds);
int socket_write_timeout(int sock);
// The next close of the socket resets the connection: what its send buffer
// still holds (an answer the peer stopped taking) is dropped at once rather
// than left to the system to deliver.
int socket_reset_on_close(int sock);

// Closes a socket; the close hook (the socket agent) hears of it first so
// that nothing pending on the descriptor outlives it.
int close_socket(int sock);
typedef void (*sock_close_hook)(int sock);
sock_close_hook sock_set_close_hook(sock_close_hook hook);
// A number that changes whenever the layer opens or closes the descriptor,
// so that a socket can be told from a later one with the same number
// without asking the system; 0 for a descriptor the layer did not open.
std::uint32_t sock_generation(int sock);
// Takes a descriptor opened elsewhere (a pipe the socket agent waits on) as
// the layer's own: it gets a generation, so that it is told from a later
// descriptor without a system call each time it is looked at.  Close it
// with close_socket.  Returns fd.
int sock_adopt(int fd);
