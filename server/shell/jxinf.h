// The information agent "jxinf": serves the request lines of the control
// services "sto" (key/value storage in memory), "ses" (web sessions seen
// from a desktop client), "cfg" (elements and properties of configuration
// pools) and "bil" (call records of bill pools), and runs the periodic
// expiry sweep of the web sessions.
//
// The control server hands each line over with "REQUEST" and awaits the
// outcome: "RESULT_OK" with the reply text (empty for commands that answer
// nothing) or "INF_ERROR" with the error text.  Passing the reply back
// through the control thread keeps the replies of one connection in the
// order of its requests, errors included, and lets the connection close
// only after its last reply is written.
#pragma once

#include "server/kernel/smtmsg.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Request kinds of "REQUEST".
enum { INF_KIND_STORAGE = 0, INF_KIND_SESSION = 1, INF_KIND_CONFIG = 2, INF_KIND_BILL = 3 };

// Sessions made over "ses" that may be alive at once: per login user and in
// all.  An unlimited "create" would let one client fill the server's memory
// or, with a session limit set, push out the sessions of logged-in users.
constexpr int INF_SESSIONS_PER_USER = 16;
constexpr int INF_SESSIONS_TOTAL = 256;
// Storage entries per login user, subkeys per storage entry, and variables
// or tasks a client may add to one session: the storage and the sessions
// live in memory, and a client looping "create" or "set" must not fill it.
constexpr int INF_STORAGE_ENTRIES_PER_USER = 64;
constexpr int INF_STORAGE_VALUES_PER_ENTRY = 256;
constexpr int INF_SESSION_ITEMS_MAX = 256;

// REQUEST "wqsmM": kind, client socket, user name, line with its length
// (the terminating zero counted).
struct inf_request_msg {
    std::uint16_t kind;
    std::uint32_t socket;
    char *user;
    std::uint16_t size;
    unsigned char *line;
};
std::size_t encode_inf_request(unsigned char **buffer, std::uint16_t kind, std::uint32_t socket,
                               const char *user, std::uint16_t size, const void *line);
int decode_inf_request(const void *body, std::size_t size, inf_request_msg **message);
void free_inf_request(inf_request_msg **message);
int send_inf_request(SMTMSG_SEND_ARGS, std::uint16_t kind, std::uint32_t socket, const char *user,
                     std::uint16_t size, const void *line);

// Serves one request line of the given kind for the named user (the login
// name of the connection).  1 and the reply text (empty when the command
// answers nothing), or 0 and the error text; a failed request changes no
// data.  Uses the shell's pools, sessions, users and settings.
int jxinf_serve(int kind, const char *user_name, const char *line, std::size_t length, std::string *reply,
                std::string *error);

// Frees the storage entries and forgets the sessions made over "ses"
// (shutdown; tests).
void jxinf_reset();

// Who has a registered CTI or dispatch connection ("get_users online"):
// the CTI agent installs its test when it starts; without one nobody is
// online.
using jxinf_online_test = int (*)(const char *user_name);
void jxinf_set_online_test(jxinf_online_test test);

// Declares the agent and creates its thread: 0, or -1 when the kernel
// refuses.  Sends the control thread's requests here with send_inf_request.
int jxinf_init();
