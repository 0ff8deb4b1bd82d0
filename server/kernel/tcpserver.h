// TCP server kit: the listening side that every network service of the
// server (web, control, FTP, LDAP, SQL) shares, so that each one behaves
// the same under load and under attack.  A service starts its listener with
// the port it serves and a handler; the kit opens the port, waits on it,
// takes each connection and gives it to the handler.
//
// - The port is opened on the one bind address of the server (the setting
//   "server:ipaddress", "*" for every address) with a deep accept queue
//   (4096, or the system's cap), and the operator is told the address
//   really bound.  Each wake takes the waiting connections in a batch (up
//   to 128), not one, so that a flood of short connections from many
//   addresses does not overflow the queue and drop a right log-in's SYN.
// - Running out of descriptors (EMFILE, ENFILE, ENOBUFS, ENOMEM) never ends a
//   listener: it stops waiting on its port for a back-off that doubles from
//   50 ms up to 2 s while the shortage lasts, then accepts again; clients
//   wait in the accept queue meanwhile instead of being dropped.
// - A peer address whose connections of the service already hold
//   `per_address` descriptors (each its socket, and the file a transfer
//   sends for it) has each further one closed at once, so that one address
//   cannot take every descriptor of the process.  A connection counts until
//   the service closes its socket with close_socket.  Counting looks at the
//   address's own connections, never at every one the service holds.  A
//   service with a limit of its own can keep part of it for addresses that
//   hold no connection yet (`shared_most`), so that a few addresses, each
//   within its share, cannot fill it.
// - Descriptors are a budget of the whole process (its soft limit of open
//   files, read when the first listener opens), of which a reserve is kept
//   for the administrator: his addresses (those an account with an
//   administrator's rights logged in from, login_throttle_known_address)
//   and his trusted devices (the service vouches for a connection: the web
//   door, a device cookie of his in the request already in).  What one
//   device vouches for is bounded: a browser's few connections at once
//   (kVouchedPerDevice, 6); beyond that a connection has its address's
//   standing, so that a cookie, a long-lived token sent with every
//   request, cannot spend the reserve whole.  Every other
//   address is a stranger (nobody logged in from it) or an account's (only
//   other accounts did: an FTP account, a user, or strangers behind their
//   NAT).  Of the reserve, the lower half may go to accounts' connections
//   and the upper half only to the administrator's, so that neither
//   strangers nor other accounts can spend it whole.  Above the reserve
//   the last few numbers (a sixty-fourth of the limit, 16 at most: none
//   under a limit of 128) are the process's own, for what it opens beside
//   its connections (its logs, var/login_known, the databases, a worker's
//   temporary file): no connection gets one, the administrator's
//   included.  A connection whose number lies where its address may not
//   go is refused (`busy` written, closed), which frees its number again;
//   one of the process's own numbers is refused so too.  A descriptor
//   counts where it is taken: a socket at the accept, and a file a service
//   opens for a connection when it opens (tcp_file_admit), against its
//   address's bound and the reserve alike.  The administrator's connection
//   taken into the reserve sheds the oldest stranger's connection of any
//   service (a shutdown both ways: its owner sees its end and closes it
//   with what it holds), or, in his own half with no stranger left, the
//   connection of another account held longest; an account's connection
//   in its half sheds a stranger's.  Running out of descriptors
//   altogether sheds a few strangers' too.  A refusal sheds only a connection held ten seconds or
//   more (a slow reader): a stranger's; for an account refused, then one
//   of its own address's connections to the service (the oldest), never
//   another account's; for the administrator refused (in the process's
//   own numbers), then another account's.  So whoever comes next (the
//   administrator at an address of his not known yet) finds a descriptor,
//   connections served briskly are not shed for each other, and no holder
//   is shed to serve another of its own standing: other accounts'
//   connections are shed for the administrator only; his are never shed.
//   Only connections without a log-in are shed so (tcp_server_login): an
//   address's standing is no proof of whose a logged-in connection is, and
//   an account's logged-in connection is shed only for the administrator's
//   own proof (his log-in, his device's cookie).
//   The operator is told once an episode (tcp_episode), in a line that
//   names whose connection was refused or shed first (an account's shed
//   connection in a line of its own, naming the account when it had
//   logged in), and so of accepts put off for want of descriptors.
// - A broken listening socket (an accept error that is neither the one
//   connection's nor a shortage, or the socket agent reporting the socket
//   gone) is closed and the service takes no more connections until it
//   starts its listener again (the web and FTP servers do on a restart);
//   the operator is told (in the service's own text when it has one, then
//   that the port closed).  The rest of the server and the connections the
//   service holds go on: waiting again on a socket that stays broken would
//   only spin, and one service's port is no reason to end every other.
// The kit's thread for a service (agent "tcpserver", thread named after the
// service) does the waiting and accepting; the handler runs on it.
// Log-in deadlines and idle time-outs stay with the services, as read
// time-outs of the socket agent; tcp_deadline_seconds turns a deadline into
// one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The address every service binds to, network byte order; INADDR_ANY until
// set.  "*", "" and "0.0.0.0" mean every address; text that is no IPv4
// address gives false and leaves every address in force.
bool tcp_set_bind_address(const char *text);
std::uint32_t tcp_bind_address();
// The bound address as text ("0.0.0.0" for every address).
const char *tcp_bind_address_text();

// An episode of refusals (or "busy" answers) told the operator twice: when
// the first comes, in its own line, and once none came for a quiet while
// (10 s), when it began and ended and how many there were.  A flood costs
// two lines, not one a refusal.  The episode must stay where it is.
struct tcp_episode {
    const char *what = ""; // "smthttp: clients told busy", for the end line
    // The kit's.
    bool open = false;
    std::time_t began = 0;
    std::time_t last = 0;
    std::int64_t last_ms = 0;
    unsigned long count = 0;
    ~tcp_episode(); // an open one ends untold
};
// Who an address is to the descriptors' reserve.
enum class tcp_standing : std::uint8_t {
    stranger,      // nobody logged in from it
    account,       // accounts without an administrator's rights did
    administrator, // an administrator did (or his trusted device vouched)
};
struct tcp_server_peer {
    int socket;
    std::uint32_t generation; // the socket layer's, to tell a closed socket
    std::uint32_t address;    // network byte order
    tcp_standing standing;    // as it was taken, or since its address lost the administrator's
    // A socket the service opened for the connection (an FTP data
    // connection, tcp_server_attach); 0: none.
    int attached;
    std::uint32_t attached_generation;
    std::int64_t taken_ms; // when it was taken (monotonic)
    std::uint64_t device;  // the device that vouched for it; 0: none
    bool shed;             // shut down for the reserve, to be closed by its owner
};

// Connections one device may vouch for at once: a browser's few.
constexpr int kVouchedPerDevice = 6;

// What the service does with a connection the kit took: the socket is the
// service's from then on (it closes it with close_socket).  Runs on the
// kit's thread, so it must not touch the dialog of a thread of its own.
using tcp_server_handler = void (*)(int sock);

struct tcp_server {
    // Set by the service before tcp_server_start.
    const char *name = ""; // the service in the operator's lines
    // The operator's texts of a service that has its own, each a format
    // with one %s for the system's reason; none gives the kit's.
    const char *broken_text = nullptr; // the listening socket broke
    const char *accept_text = nullptr; // an accept failed for good
    int per_address = 0;               // connections one peer address may hold; 0 = no limit
    // Connections of the service beyond which an address that holds one
    // already gets no more; 0 = none kept.
    int shared_most = 0;
    // Written to a connection refused for its address's count, before the
    // close (the protocol's refusal line, ending in CRLF); none: closed
    // without a word.
    const char *refusal = nullptr;
    // Written to a stranger's connection refused for the descriptors kept
    // from strangers: the protocol's "busy" answer, which its clients try
    // again after; none: closed without a word.
    // A view: the answer may hold NULs (LDAP's BER).
    std::string_view busy;
    // Told of each connection refused with a word (`refusal` or `busy`),
    // before the word is written and the socket closed: the address (network
    // byte order) and the word.  Runs on the kit's thread; none: nothing.
    void (*refused)(int sock, std::uint32_t address, std::string_view answer) = nullptr;
    // Whether a connection taken where only the administrator's go shows
    // already that it is his (runs before the service gets it): the
    // device that vouches for it (any figure but 0, the same for the same
    // device), 0 when none does; none: never.
    std::uint64_t (*vouch)(int sock) = nullptr;
    bool local_only = false; // 127.0.0.1 instead of the bind address
    tcp_server_handler accepted = nullptr;
    // The kit's.
    int socket = 0; // listening socket, 0 = none
    std::uint32_t generation = 0;
    int port = 0;                // the port bound
    int backoff_ms = 0;          // 0 = accepting normally
    std::string refused_what;    // the refusals for an address's count, told
    tcp_episode refused_episode; // once an episode
    std::string short_what;      // accepts put off for want of descriptors,
    tcp_episode short_episode;   // told once an episode
    // The connections held, by socket number (generation 0: none), and the
    // sockets of each address: an accept looks at its own address's only.
    // A closed connection is found out when its address is counted or its
    // socket number comes again.
    std::vector<tcp_server_peer> peers;
    std::unordered_map<std::uint32_t, std::vector<int>> by_address;
    std::size_t held = 0; // connections in peers, closed ones not yet found out among them
};

// Opens the port (0: one the system chooses) and starts accepting.  True
// when it listens; false when the port cannot be opened, which the operator
// is told with the reason (also in sock_error_text() and errno).  The
// server must stay where it is while it listens.
bool tcp_server_start(tcp_server *server, int port);
// Stops accepting and closes the listening socket; the connections stay
// with the service.  Nothing when it does not listen.
void tcp_server_stop(tcp_server *server);

// Refuses a connection the kit gave the service, which the service will
// not serve after all (its own limit): the answer (the protocol's refusal
// line) is written as the kit writes its own refusals, without waiting,
// and the socket closed.
void tcp_server_refuse(int sock, std::string_view answer);

// Open connections of the service from the address (network byte order).
int tcp_server_connections(tcp_server *server, std::uint32_t address);
// Descriptors they hold: their sockets and the files sent for them.
int tcp_server_descriptors(tcp_server *server, std::uint32_t address);

// A file the service opened as descriptor fd for the connection sock that
// the kit gave it, asked before the file is handed on (to the transfer
// agent) or used: true when the connection may hold it.  False when its
// address holds its bound already (its sockets and files, this one
// counted), or when fd lies in the reserve where the connection's address
// may not go (as its socket would at the accept): the service closes the
// file and answers as to a connection refused for the reserve (its busy
// answer), or ends the connection when its answer is under way.  A
// refusal for the reserve sheds as a refused connection does.  A socket
// the kit did not give is not counted (true).  Only the event thread asks.
bool tcp_file_admit(int sock, int fd);
// A socket the service took for the connection owner (an FTP data
// connection, accepted or connected): true when the connection may hold
// it, by the reserve's rule (tcp_file_admit's), and the files sent over it
// (tcp_file_admit with it) are the owner's from then on, against the
// reserve by the owner's address; false: the service closes it.  Such a
// service bounds its sessions per address (its bound counts their sockets
// only), each with one attached socket and its one file at most: a new
// one takes the place of the one before.
bool tcp_server_attach(int owner, int sock);

// A log-in on a connection the kit gave (none: nothing): each door tells
// it where its log-in succeeds (the user, and whether he is an
// administrator), and where the connection logs out (a null user).  What
// a connection has proven decides what it may be shed for, never its
// address alone, which may be several people's (a NAT, a proxy, a shared
// host): a connection with a log-in is never shed for one without, and
// only the administrator's own proof (his log-in on the connection, or his
// device's cookie) sheds an account's logged-in one; the files such a
// connection opens stand as its log-in does (an account's, behind the
// administrator's address too).  Only the event thread asks.
void tcp_server_login(int sock, const char *user, bool administrator);
// Whoever changes users (the users page) tells the kit, after the
// log-in throttle: a removed user's connections are shut down both ways
// (each owner sees its end and closes it with what it holds); a user's
// rights changed (administrator: whether he is one now), his connections
// stand as he does, and those taken as the administrator's by an address
// that no longer is his may be shed as it stands now; a renamed user's
// connections are his under the new name.
// tcp_server_user_removed returns the connections it ended, by service.
struct tcp_ended {
    const char *service; // the service's name
    int count;
};
std::vector<tcp_ended> tcp_server_user_removed(const char *user);
void tcp_server_user_restated(const char *user, bool administrator);
void tcp_server_user_renamed(const char *from, const char *to);

// The process's descriptor budget: the limit (0: the soft limit of open
// files, read when the first listener opens), the reserve kept for the
// administrator (0: an eighth of the limit, 16 to 4096; never more than
// half the limit), how long a connection is held before a refused one
// sheds it (-1: ten seconds), and the numbers at the top that are the
// process's own (-1: a sixty-fourth of the limit, 16 at most, none under
// 128).  Tests
// shrink them.
void tcp_budget_set(int limit, int reserve, int held_long_ms = -1, int own = -1);
int tcp_budget_limit();
int tcp_budget_reserve();
// Forgets every connection the budget could shed and ends the open episodes
// untold, for tests: nothing of one case reaches the next.
void tcp_budget_reset();
// What the kit keeps for the connections it took, for tests and the
// operator: the connections held (closed ones not found out yet among
// them), those that may be shed in each list (strangers', other accounts'
// without a log-in, accounts' logged in) and the log-ins marked.  A
// connection stands in one list at most, and what it leaves behind goes
// when it is found closed: none of them outgrows the connections held,
// however often they log in and out.
struct tcp_kept {
    std::size_t held, strangers, accounts, logged_in, logins;
};
tcp_kept tcp_kit_kept();

// Counts one; first_line (when given) tells the operator of a new episode.
void tcp_episode_count(tcp_episode *episode, const char *first_line);
// Ends the episodes quiet for the time given (the kit's own clock does it
// every second with 10 s); the lines go to the operator.  For tests.
void tcp_episode_end_quiet(std::int64_t quiet_ms);
// The peer address (network byte order) of a connection the kit gave to the
// service, as it was taken; 0 for a socket it did not.
std::uint32_t tcp_server_peer_address(const tcp_server *server, int sock);

// The guard of a request that waits for its password check.  A client may
// send the next request ahead while its log-in is checked, but a stream
// behind the log-in would fill the socket buffers, its close would never
// show, and the check would run for a client long gone.  So while the
// request waits, the kit reads what arrives into a hold of at most `most`
// bytes; more, and the connection is shut down both ways (the client sees
// its end, and the check, whose client has gone, is dropped unrun).  The
// service ends the watch when the wait is over and takes the bytes held as
// the start of its next request.  A client that closes its side ends the
// watch too, and still gets its answer (it may have only stopped sending);
// a reset or a shut-down connection ends its checks (smtwork_connection_ended).
// The service must not read the socket itself meanwhile; its next read ends
// the kit's.
void tcp_ahead_start(int sock, std::size_t most);
// Ends the watch of the socket (nothing without one), appending the bytes
// held to *held (none: dropped).  False when the watch shut the connection
// down.
bool tcp_ahead_end(int sock, std::string *held);
// Bytes received on the socket and not read yet.
std::size_t tcp_pending_bytes(int sock);

// Seconds left until a monotonic deadline in milliseconds, at least 1, for
// a read time-out of the socket agent; 0 (none) for no deadline.
std::uint16_t tcp_deadline_seconds(std::int64_t deadline_ms);
// Monotonic milliseconds now.
std::int64_t tcp_now_ms();
