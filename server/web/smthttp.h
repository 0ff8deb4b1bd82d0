// HTTP server agent: thread "main" listens on the port it is started with
// (the TCP server kit accepts for it) and watches the configuration; every
// connection gets
// a thread of its own that reads requests, runs each through the agent's
// dialog and writes the responses, several in turn with keep-alive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Starts the agent with the web root and CGI directory on the port: 0 when
// it already exists or was started, -1 when it or a core agent cannot be
// started.
int smthttp_init(const char *rootdir, const char *cgidir, int port);
// The port the agent was started with.
int smthttp_port();
// Called when the agent's thread "main" cannot start serving once the
// kernel runs (its base host, web root, port or user cannot be had), with
// the reason its operator line gave; the kernel is shut down either way.
// The daemon (server/main) installs it to end the run as a failure; a
// hook is called on the kernel thread and may not block.
using smthttp_failure_fn = void (*)(const char *reason);
void smthttp_set_failure_hook(smthttp_failure_fn hook);

// Bodies too large for a connection's buffer are spooled to files of their
// own in "server:temp-dir" (post??????.cgi, a program's output beside it
// post??????.cgo), and the server numbers the others it makes there
// (http_is_counted_temp_name: programs' inputs and outputs, listings);
// each is removed once its request is done with it.  A run that ends with
// requests in flight, or a crash, leaves theirs: the daemon clears the
// directory of them at each start and after each run.  Only files of those
// names are removed, plain files only; the number removed.
int smthttp_clear_spool(const char *dir);
// Whether a file name is a spooled body's or its program's output's.
bool smthttp_is_spool_name(std::string_view name);

// The web door: connections the listener took and heard, and those told
// "busy" at once because log-ins piled up (setting "server:pending-logins").
struct door_counts {
    long heard;
    long busy;
};
door_counts http_door_counts();
// Whether a request header's lines carry a device cookie the log-in gate
// trusts (valid for its user and not distrusted): such a browser is heard
// by a saturated door from any address.  administrator: only one of a
// privileged user (login_throttle_privileged), whose devices may take the
// descriptors kept for him.  device (when given) gets the cookie found.
bool http_header_has_trusted_device(std::string_view header, bool administrator = false,
                                    std::string *device = nullptr);
// A web application tells the connection whose thread its reply goes to
// (the request's reply queue) that the request's session is logged in as
// the user, an administrator or not (a null user: the session has no
// log-in), for the descriptors' budget (tcp_server_login).  Nothing for a
// queue that is no web connection's.
struct smt_qid;
void http_connection_logged_in(const smt_qid &connection, const char *user, bool administrator);

// Largest request header block plus body held in a connection's buffer.
constexpr std::size_t SMTHTTP_BUFFER_MAX = 131072;
// Request bodies above this many bytes are refused with 413 unless
// server:max-post says otherwise.
constexpr long SMTHTTP_DEFAULT_MAX_POST = 64L * 1024 * 1024;

// The dump option: request and response data on standard error.
void http_set_debug_dump(int on);
void http_debug_dump(const char *label, const void *data, std::size_t size);
// The text such a dump shows: bytes outside printable ASCII as \xNN, the
// values of credential headers (Authorization, Cookie) and of secret
// arguments (PWD, password, JXSID) in the request line and a form body
// replaced by "***".  With keep_crlf a CR before a line feed stays as it is.
std::string http_debug_text(const void *data, std::size_t size, bool keep_crlf = false);
// What the debug logs append for a header: the text masked as above with
// its line ends kept, then two line feeds: always (always_two, the request
// log) or when the text does not end with one (the reply log).
std::string http_debug_log_text(std::string_view text, bool always_two);
