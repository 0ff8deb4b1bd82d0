// The control server, agent "duvuve": the door for desktop clients on TCP
// port base + 81.  Each connection sends one login line naming a service and
// a user ("job", "ctl", ... followed by user:password), then request lines
// that go to the service behind it; replies are "ok" lines, "err" lines or
// the service's own text.
#pragma once

#include "server/kernel/smtlib.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct ringbuf;

// Services of the login line.
enum {
    CTRL_SERVICE_NONE = -1,
    CTRL_SERVICE_JOB = 0,
    CTRL_SERVICE_CTI = 1,
    CTRL_SERVICE_SES = 2,
    CTRL_SERVICE_STO = 3,
    CTRL_SERVICE_CFG = 4,
    CTRL_SERVICE_BIL = 5,
    CTRL_SERVICE_DIS = 6,
    CTRL_SERVICE_CTL = 7,
};

// The services of the login line, their names and where each is handled.
struct control_service {
    const char *name;
    int service;
    const char *handled_by;
};
inline constexpr control_service CTRL_SERVICES[] = {
    {"job", CTRL_SERVICE_JOB, "jxjob (job_request): jobs on the PBX; administrators only"},
    {"cti", CTRL_SERVICE_CTI, "jxcti (cti_send): CTI commands, call lists and event lines"},
    {"ses", CTRL_SERVICE_SES, "jxinf (INF_KIND_SESSION): web sessions seen from a desktop client"},
    {"sto", CTRL_SERVICE_STO, "jxinf (INF_KIND_STORAGE): key/value storage in memory"},
    {"cfg", CTRL_SERVICE_CFG, "jxinf (INF_KIND_CONFIG): elements and properties of configuration pools"},
    {"bil", CTRL_SERVICE_BIL, "jxinf (INF_KIND_BILL): call records of bill pools"},
    {"dis", CTRL_SERVICE_DIS, "jxcti (cti_dispatch_from): dispatch lines to cti clients"},
    {"ctl", CTRL_SERVICE_CTL, "jxctrl (process_admin_command): restart, shutdown, traces, sessions"},
};

// Lines hold at most this many characters; the input ring this many bytes.
constexpr int CTRL_LINE_MAX = 1024;
constexpr int CTRL_RING_SIZE = 5120;
// Replies of one connection not yet written out: beyond this the
// connection reads and handles nothing more, so that a client that never
// reads its replies cannot make the server hold them without end.
constexpr int CTRL_WRITES_MAX = 8;
// While its log-in line waits for the answer a client may send its next
// lines ahead: they are held in the input ring (allocated whole with the
// connection, so a waiting log-in holds no more than a connection does)
// and handled once the log-in is answered.  Bytes beyond the ring close
// the connection unanswered: a stream behind a log-in is no client's.

// The line collector of one connection: bytes from the ring become lines.
// A line longer than CTRL_LINE_MAX, or one holding a zero byte, is refused
// whole: everything up to its LF is dropped, so no part of it can become a
// command of its own.
struct control_lines {
    ringbuf *input;
    char line[CTRL_LINE_MAX + 1];
    int line_position;
    int line_length; // of the last complete line, plus one
    int skipping;    // dropping the rest of a refused line
};

// Outcome of control_lines_next.
enum { CTRL_LINE_NONE = 0, CTRL_LINE_READY = 1, CTRL_LINE_TOO_LONG = 2 };

void control_lines_init(control_lines *lines);
void control_lines_free(control_lines *lines);
// Appends received bytes to the ring; returns how many fit.
std::size_t control_lines_take(control_lines *lines, const void *bytes, std::size_t count);
// Examines the ring until a line is complete (CTRL_LINE_READY, the line in
// lines->line), a line turns out too long (CTRL_LINE_TOO_LONG, once per
// refused line) or the ring is empty (CTRL_LINE_NONE).
int control_lines_next(control_lines *lines);
// Free room in the ring, and the bytes it holds.
std::size_t control_lines_room(const control_lines *lines);
std::size_t control_lines_held(const control_lines *lines);

// The parts of a login line: the service (its number, or
// CTRL_SERVICE_NONE for an unknown name), and the user and password (empty
// when the line is shorter than four characters; the password is empty
// when no colon follows the name).
struct control_login {
    int service;
    char user[CTRL_LINE_MAX + 1];
    char password[CTRL_LINE_MAX + 1];
};
void control_login_parse(const char *line, control_login *login);

// The administrator commands found in a "ctl" line, in the order they take
// effect; a word that contains another triggers that one too.
enum {
    CTRL_CMD_RESTART = 1,
    CTRL_CMD_SHUTDOWN = 2,
    CTRL_CMD_PRINTS = 4,
    CTRL_CMD_NOPRINTS = 8,
    CTRL_CMD_QPRINTS = 16,
    CTRL_CMD_NOQPRINTS = 32,
    CTRL_CMD_SESSIONS = 64,
};
int control_admin_commands(const char *line);

// Whether the job manager answers this line: it answers every line but a
// well-formed "cancel", and it finds the command word after any leading
// blanks, so the decision must follow its parser, not the first bytes.
bool control_job_answers(const char *line);

// Declares the agent and creates its master thread, which listens on the
// port: 0, or -1 when the kernel refuses.
int jxctrl_init(int port);

// The client's address of an open control connection as it was accepted;
// "" once the connection has closed.
std::string control_peer(int socket);

// Asks the socket agent to write bytes to a client socket; the sender gets
// SOCK_WRITE_OK for each piece of at most 65535 bytes, or SOCK_TIMEOUT when
// the client took no byte for the control port's time-out.
// Unconfirmed writes to a client socket, shared by the control server and
// the CTI agent: adds delta and returns the count.
int control_socket_writes(int socket, int delta);
int client_write(smt_thread *sender, int socket, std::size_t length, const void *bytes);
