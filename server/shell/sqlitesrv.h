// The SQL query server: a small TCP server on 127.0.0.1, on the port it is
// started with, that runs framed SQL texts on one database of the registry and answers
// the result rows as frames.  The start-up neither declares nor starts it;
// a caller binds it to a database (sqlitesrv_bind) and starts it
// (sqlitesrv_init).
//
// Frames, both ways: a 4-byte length in network byte order, then that many
// bytes: a type byte and its payload.
//   "l" client: user and password, each zero-terminated; must come first,
//       and the user must be an administrator, else the connection closes
//       (after the delay of a wrong password, see login_gate.h; "e" "server
//       busy" when the password cannot be checked now)
//   "q" client: an SQL text (zero-terminated)
//   "h" server: column count byte, then each column name zero-terminated
//   "r" server: column count byte, then each value zero-terminated (NULL
//       as an empty text)
//   "e" server: a refusal or the engine's error message
//   "s" server: end of the result
// A frame announcing more than 2043 bytes is refused with an "e" frame and
// the connection closed.  ATTACH, DETACH (and so VACUUM INTO) are refused:
// they would open files named by the client.
#pragma once

#include <string>
#include <string_view>

struct ringbuf;

enum { SQLITESRV_FRAME_MAX = 2043, SQLITESRV_PAYLOAD_MAX = 2042, SQLITESRV_RING_SIZE = 2048 };
enum { SQLITESRV_FRAME_NONE = 0, SQLITESRV_FRAME_READY = 1, SQLITESRV_FRAME_TOO_LONG = 2 };

// Takes the next whole frame (type byte and payload) out of the ring.
// NONE while it is incomplete; TOO_LONG when its length exceeds the maximum
// (nothing is taken).  A frame of length 0 is dropped and not returned.
int sqlitesrv_frame_next(ringbuf *ring, std::string *frame);
// One frame of the type; the payload is cut to SQLITESRV_PAYLOAD_MAX.
std::string sqlitesrv_frame(char type, std::string_view payload);
// The payload of an "h" or "r" frame: count byte and zero-terminated texts
// (none as empty), the text that would exceed the payload cut and the rest
// left out.
std::string sqlitesrv_texts(int count, const char *const *texts);

enum { SQLITESRV_STEP_NONE = 0, SQLITESRV_STEP_DONE = 1, SQLITESRV_STEP_CLOSE = 2, SQLITESRV_STEP_LOGIN = 3 };
// The user and password of an "l" frame.
struct sqlitesrv_login {
    std::string user;
    std::string password;
};
// One step of a connection, as the agent takes it: the next whole frame out
// of the ring, its answer appended to reply.  Until logged_in only an "l"
// frame is taken: LOGIN with its user and password in *login (a password
// left out is empty), for the log-in gate to check; anything else, or a
// frame too long, gets an "e" frame and CLOSE.  After it a "q" frame runs
// its SQL; other frames are ignored.  NONE while no whole frame is there,
// DONE otherwise.
int sqlitesrv_step(ringbuf *ring, bool logged_in, std::string *reply, sqlitesrv_login *login);

// Binds the server to the registry's database of that name; 0 when there is
// no such database.
int sqlitesrv_bind(const char *name);
// Declares the agent once and starts its master thread, which listens on
// the port (127.0.0.1 only); 0, or -1.
int sqlitesrv_init(int port);
