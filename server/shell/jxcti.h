// The CTI agent "jxcti": the switchboard for computer-telephony and for
// text between desktop clients.  It keeps the registry of control
// connections logged in to "cti" or "dis", turns the CTI commands of
// clients into CTI frames for the PBX, forwards the PBX's CTI records raw
// to clients that asked for them and hands them to the call manager, and
// delivers dispatch lines between clients.  Work goes through one request
// queue served in order; no request ever waits on one client: output to a
// client that does not read is bounded, and past the bound the client is
// closed and unregistered.
#pragma once

#include "server/kernel/smtlib.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct safestring;

enum { CTI_CLIENT_CTI = 1, CTI_CLIENT_DIS = 2 };
enum { CTI_MODE_EVENTS = 1, CTI_MODE_RAW = 2, CTI_MODE_DIFF = 4 };
// Unconfirmed writes to one client socket (the control server's own
// replies count too) past which the client is dropped.
constexpr int CTI_WRITES_MAX = 512;

// Declares the agent, starts its thread and its 3-second clock, and hooks
// into the framer and the information agent: 0, or -1.
int jxcti_init();

// The registry, called by the control server for its connections.
void cti_register(int socket, const char *user, int type, const smt_qid *control);
void cti_unregister(int socket);
// A "cti" connection's command line; errors go as CTI_ERROR to control.
void cti_send(const smt_qid *control, int socket, const char *line);
// A "dis" connection's dispatch line.
void cti_dispatch_from(const smt_qid *control, int socket, const char *line);

int cti_dispatch(const char *sender, const char *line);
// "@" (unless target begins with "*" or "#"), target, "|", event and a
// blank, then name="value" for each pair given.
int cti_notify_clients(const char *sender, const char *target, const char *event, const char *name1,
                       const char *value1, const char *name2, const char *value2);
// A command the server issues itself; nobody gets a reply.
void cti_command(const char *line);
int cti_client_registered(const char *user, const char *address);
int cti_user_online(const char *user);
void cti_broadcast_text(const char *text, int type, int mask);
typedef void (*cti_user_fn)(int diff, const char *user, safestring *out);
void cti_broadcast_user(cti_user_fn fn, int type);
// An event line about extension to the cti clients with event lines that
// may see that extension.
void cti_broadcast_event(const char *text, int extension);
// The framer's receive path: the records of one CTI frame, served to the
// clients before it returns (with every request queued before them).
void cti_signal(int value, int length, const std::uint8_t *data);

// One S or X record of a CTI frame.
struct cti_record {
    char kind;
    std::string t1, t2, t3;
};
// The S and X records of a frame of count records, in order; B and C
// records are passed over.  Every length is checked against the frame: a
// record that does not fit, lacks "CI" or has an unknown kind ends the
// frame.  Texts are cut to 250 bytes and at a zero byte.
std::vector<cti_record> cti_parse_records(int count, const std::uint8_t *data, int length);
// The frame text of a command (without length byte and terminating zero),
// or an error text in error.  extended: the user is written "%04i".
std::string cti_frame_text(const char *command, const char *user, const char *number, const char *prefix,
                           const char *cause, int extended, const char **error);
// The console line of a client's command, "jxcti: cmd: " and the line with
// the value of a "sid" attribute (a web session id) masked.
std::string cti_command_console_line(std::string_view line);
