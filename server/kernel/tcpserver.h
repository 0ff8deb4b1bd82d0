// TCP server kit: the listening side that every network service of the
// server (web, control, FTP, LDAP, SQL) shares, so that each one behaves
// the same under load and under attack.
//
// - A service opens its port on the one bind address of the server (the
//   setting "server:ipaddress", "*" for every address) with a deep accept
//   queue (128), and the operator is told the address really bound.
// - Running out of descriptors (EMFILE, ENFILE, ENOBUFS, ENOMEM) never ends a
//   listener: it stops waiting on its port for a back-off that doubles from
//   50 ms up to 2 s while the shortage lasts, then accepts again; clients
//   wait in the accept queue meanwhile instead of being dropped.
// - A peer address that already holds `per_address` connections of the
//   service has each further one closed at once, so that one address cannot
//   take every descriptor of the process.  A connection counts until the
//   service closes its socket with close_socket.
// Log-in deadlines and idle time-outs stay with the services, as read
// time-outs of the socket agent; tcp_deadline_seconds turns a deadline into
// one.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

struct smt_thread;

// The address every service binds to, network byte order; INADDR_ANY until
// set.  "*", "" and "0.0.0.0" mean every address; text that is no IPv4
// address gives false and leaves every address in force.
bool tcp_set_bind_address(const char *text);
std::uint32_t tcp_bind_address();
// The bound address as text ("0.0.0.0" for every address).
const char *tcp_bind_address_text();

struct tcp_server_peer {
    int socket;
    std::uint32_t generation; // the socket layer's, to tell a closed socket
    std::uint32_t address;    // network byte order
};

struct tcp_server {
    const char *name = "";    // the service in the operator's lines
    int socket = 0;           // listening socket, 0 = none
    int per_address = 0;      // connections one peer address may hold; 0 = no limit
    bool local_only = false;  // 127.0.0.1 instead of the bind address
    int backoff_ms = 0;       // 0 = accepting normally
    bool backoff_due = false; // the next wait is the back-off
    std::time_t last_report = 0;
    std::vector<tcp_server_peer> peers;
};

// Opens the listening socket of the service ("80", "81": the socket layer
// adds the port base).  True when it listens; false with the reason in
// sock_error_text() and errno.
bool tcp_server_open(tcp_server *server, const char *service);
// Closes the listening socket (the connections stay with the service).
void tcp_server_close(tcp_server *server);

// Asks the socket agent for "SOCK_INPUT_OK" at the thread's queue once a
// connection waits: at once, or after the back-off when descriptors ran out.
void tcp_server_wait(tcp_server *server, smt_thread *thread);

enum tcp_accept_result {
    TCP_ACCEPTED, // *sock is the new connection
    TCP_NONE,     // nothing to take (the peer went, a signal): wait again
    TCP_REFUSED,  // the peer address is at its limit; closed
    TCP_BACKOFF,  // out of descriptors; the next wait is the back-off
    TCP_FAILED,   // the listening socket itself is broken (errno)
};
// Takes the next waiting connection.  Every result but TCP_FAILED is
// followed by tcp_server_wait.
tcp_accept_result tcp_server_accept(tcp_server *server, int *sock);

// Open connections of the service from the address (network byte order).
int tcp_server_connections(tcp_server *server, std::uint32_t address);

// Seconds left until a monotonic deadline in milliseconds, at least 1, for
// a read time-out of the socket agent; 0 (none) for no deadline.
std::uint16_t tcp_deadline_seconds(std::int64_t deadline_ms);
// Monotonic milliseconds now.
std::int64_t tcp_now_ms();
