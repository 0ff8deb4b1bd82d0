// The HTTP agent's own declarations, shared by the files it is split into:
// smthttp.cpp (dialog, declaration and the shared helpers),
// smthttp_connection.cpp (the master thread and the connection cycle),
// smthttp_request.cpp (request parsing and resolution, updates),
// smthttp_reply.cpp (responses, ranges, programs and filters) and
// smthttp_wsx.cpp (dispatch to web applications).
#pragma once

#include "server/kernel/smtlib.h"
#include "server/web/http_access.h"
#include "server/web/http_buffer.h"
#include "server/web/http_config.h"
#include "server/web/http_request.h"
#include "server/web/http_response.h"
#include "server/web/smthttp.h"

#include <netinet/in.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace smthttp_agent
{

// clang-format off
#define SMTHTTP_EVENTS(X)                                \
    X(ev_ok, "Ok-Event")                                 \
    X(ev_error, "Error-Event")                           \
    X(ev_shutdown, "Shutdown-Event")                     \
    X(ev_cancel, "Cancel-Event")                         \
    X(ev_exception, "Exception-Event")                   \
    X(ev_fatal, "Fatal-Event")                           \
    X(ev_sock_closed, "Sock-Closed-Event")               \
    X(ev_sock_error, "Sock-Error-Event")                 \
    X(ev_sock_timeout, "Sock-Timeout-Event")             \
    X(ev_finished, "Finished-Event")                     \
    X(ev_timer, "Timer-Event")                           \
    X(ev_master, "Master-Event")                         \
    X(ev_client, "Client-Event")                         \
    X(ev_restart, "Restart-Event")                       \
    X(ev_wsx_install, "Wsx-Install-Event")               \
    X(ev_wsx_cancel, "Wsx-Cancel-Event")                 \
    X(ev_wsx_ok, "Wsx-Ok-Event")                         \
    X(ev_wsx_multi, "Wsx-Multi-Event")                   \
    X(ev_wsx_binary, "Wsx-Binary-Event")                 \
    X(ev_wsx_binary_pointer, "Wsx-Binary-Pointer-Event") \
    X(ev_wsx_multibin, "Wsx-Multibin-Event")             \
    X(ev_wsx_error, "Wsx-Error-Event")                   \
    X(ev_wsx_redirect, "Wsx-Redirect-Event")             \
    X(ev_wsx_restart, "Wsx-Restart-Event")               \
    X(ev_wsx_kill, "Wsx-Kill-Event")                     \
    X(ev_more, "More-Event")                             \
    X(ev_post, "Post-Event")                             \
    X(ev_get_request, "Get-Request-Event")               \
    X(ev_post_request, "Post-Request-Event")             \
    X(ev_update_request, "Update-Request-Event")         \
    X(ev_html, "Html-Event")                             \
    X(ev_cgi, "Cgi-Event")                               \
    X(ev_filter, "Filter-Event")                         \
    X(ev_wsx, "Wsx-Event")                               \
    X(ev_file, "File-Event")                             \
    X(ev_executable, "Executable-Event")                 \
    X(ev_directory, "Directory-Event")                   \
    X(ev_not_found, "Not-Found-Event")                   \
    X(ev_not_modified, "Not-Modified-Event")             \
    X(ev_precondition, "Precondition-Event")             \
    X(ev_modified, "Modified-Event")                     \
    X(ev_close, "Close-Event")                           \
    X(ev_forbidden, "Forbidden-Event")                   \
    X(ev_internal_error, "Internal-Error-Event")         \
    X(ev_not_implemented, "Not-Implemented-Event")       \
    X(ev_overloaded, "Overloaded-Event")                 \
    X(ev_busy, "Busy-Event")                             \
    X(ev_too_large, "Too-Large-Event")                   \
    X(ev_unauthorized, "Unauthorized-Event")             \
    X(ev_redirect, "Redirect-Event")                     \
    X(ev_password_checked, "Password-Checked-Event")

enum event_id { SMTHTTP_EVENTS(SMT_ID) event_count };
// clang-format on

// The dialog's modules, in the order of its module table.
// clang-format off
// The dialog's modules, each written once with its name: the enum and
// the module table come from this list.
#define SMTHTTP_MODULES(X)                                                    \
    X(open_server_log_file, "Open-Server-Log-File")                           \
    X(load_virtual_hosts, "Load-Virtual-Hosts")                               \
    X(check_rootdir_exists, "Check-Rootdir-Exists")                           \
    X(open_master_socket, "Open-Master-Socket")                               \
    X(set_server_process_state, "Set-Server-Process-State")                   \
    X(reload_config_if_needed, "Reload-Config-If-Needed")                     \
    X(reload_config_if_changed, "Reload-Config-If-Changed")                   \
    X(install_wsx_alias, "Install-Wsx-Alias")                                 \
    X(cancel_wsx_alias, "Cancel-Wsx-Alias")                                   \
    X(free_all_server_resources, "Free-All-Server-Resources")                 \
    X(kill_all_active_connections, "Kill-All-Active-Connections")             \
    X(prepare_to_close_master_socket, "Prepare-To-Close-Master-Socket")       \
    X(wait_for_connections_to_close, "Wait-For-Connections-To-Close")         \
    X(close_master_socket, "Close-Master-Socket")                             \
    X(restart_ftp_server_if_reqd, "Restart-Ftp-Server-If-Reqd")               \
    X(shutdown_the_application, "Shutdown-The-Application")                   \
    X(check_socket_type, "Check-Socket-Type")                                 \
    X(signal_socket_error, "Signal-Socket-Error")                             \
    X(terminate_the_thread, "Terminate-The-Thread")                           \
    X(prepare_client_thread, "Prepare-Client-Thread")                         \
    X(prepare_to_read_request, "Prepare-To-Read-Request")                     \
    X(read_input_from_socket, "Read-Input-From-Socket")                       \
    X(read_http_request_next, "Read-Http-Request-Next")                       \
    X(check_if_request_complete, "Check-If-Request-Complete")                 \
    X(read_http_posted_data, "Read-Http-Posted-Data")                         \
    X(check_if_post_data_complete, "Check-If-Post-Data-Complete")             \
    X(start_lingering_close, "Start-Lingering-Close")                         \
    X(discard_lingering_input, "Discard-Lingering-Input")                     \
    X(parse_http_request, "Parse-Http-Request")                               \
    X(resolve_virtual_hostname, "Resolve-Virtual-Hostname")                   \
    X(check_client_ip_allowed, "Check-Client-Ip-Allowed")                     \
    X(get_url_type, "Get-Url-Type")                                           \
    X(check_file_or_directory, "Check-File-Or-Directory")                     \
    X(get_default_web_page, "Get-Default-Web-Page")                           \
    X(check_if_protected, "Check-If-Protected")                               \
    X(finish_password_check, "Finish-Password-Check")                         \
    X(check_for_conditional_get, "Check-For-Conditional-Get")                 \
    X(look_for_range_header, "Look-For-Range-Header")                         \
    X(look_for_range_if_header, "Look-For-Range-If-Header")                   \
    X(signal_partial_content, "Signal-Partial-Content")                       \
    X(get_next_range_specifier, "Get-Next-Range-Specifier")                   \
    X(write_http_range_header, "Write-Http-Range-Header")                     \
    X(write_http_range_body, "Write-Http-Range-Body")                         \
    X(write_http_range_footer, "Write-Http-Range-Footer")                     \
    X(make_directory_listing, "Make-Directory-Listing")                       \
    X(write_http_header, "Write-Http-Header")                                 \
    X(send_file_to_browser, "Send-File-To-Browser")                           \
    X(check_if_keep_alive, "Check-If-Keep-Alive")                             \
    X(partial_clear_http_context, "Partial-Clear-Http-Context")               \
    X(flush_socket_requests, "Flush-Socket-Requests")                         \
    X(free_http_body, "Free-Http-Body")                                       \
    X(create_cgi_process, "Create-Cgi-Process")                               \
    X(create_filter_process, "Create-Filter-Process")                         \
    X(pass_request_to_wsx_agent, "Pass-Request-To-Wsx-Agent")                 \
    X(update_resource_from_request, "Update-Resource-From-Request")           \
    X(signal_not_modified, "Signal-Not-Modified")                             \
    X(signal_precondition, "Signal-Precondition")                             \
    X(signal_bad_request, "Signal-Bad-Request")                               \
    X(signal_url_forbidden, "Signal-Url-Forbidden")                           \
    X(signal_url_not_found, "Signal-Url-Not-Found")                           \
    X(signal_url_unauthorized, "Signal-Url-Unauthorized")                     \
    X(delay_failed_login, "Delay-Failed-Login")                               \
    X(signal_too_large, "Signal-Too-Large")                                   \
    X(signal_request_timeout, "Signal-Request-Timeout")                       \
    X(signal_internal_error, "Signal-Internal-Error")                         \
    X(signal_not_implemented, "Signal-Not-Implemented")                       \
    X(signal_overloaded, "Signal-Overloaded")                                 \
    X(signal_busy, "Signal-Busy")                                             \
    X(wait_process_end, "Wait-Process-End")                                   \
    X(close_child_process, "Close-Child-Process")                             \
    X(reparse_process_output, "Reparse-Process-Output")                       \
    X(get_wsx_return_fields, "Get-Wsx-Return-Fields")                         \
    X(get_wsx_bin_return_fields, "Get-Wsx-Bin-Return-Fields")                 \
    X(get_wsx_bin_pointer_return_fields, "Get-Wsx-Bin-Pointer-Return-Fields") \
    X(get_wsx_error_fields, "Get-Wsx-Error-Fields")                           \
    X(get_wsx_redirect_fields, "Get-Wsx-Redirect-Fields")                     \
    X(reparse_http_body, "Reparse-Http-Body")                                 \
    X(write_http_body, "Write-Http-Body")                                     \
    X(send_master_thread_restart, "Send-Master-Thread-Restart")               \
    X(send_master_thread_shutdown, "Send-Master-Thread-Shutdown")

enum module_id { SMTHTTP_MODULES(SMT_MODULE_ID) module_count };
// clang-format on

// -------------------------------------------------------- thread context

enum { KIND_MASTER = ev_master, KIND_CLIENT = ev_client };

struct smthttp_tcb {
    int thread_type; // ev_master or ev_client
    int socket;
    http_buffer buffer; // the request; at most SMTHTTP_BUFFER_MAX, none between requests
    std::size_t buffer_length;
    std::size_t header_length;
    long content_length;
    long body_received;
    long bytes_received;       // for the log: header and body
    std::size_t request_end;   // end of this request in the buffer
    int replay;                // the buffer already holds the next request's bytes
    int input_drained;         // the last read took all the socket held (less than its room)
    long long header_deadline; // monotonic ms by which the request header must be in, 0 none
    long long body_deadline;   // the same for the body, set once the header is in; 0 none
    long long body_started;    // monotonic ms the body began to be waited for, 0 none
    long start_time;
    long range_start;
    long range_end;
    http_range_set *ranges;
    std::size_t range_index;
    int ranges_unsatisfiable;
    int write_pending; // a write was sent; the next module sees its reply
    // The bytes of the writes the socket agent may still read from (it
    // writes from this memory), newest first, each block's first word
    // pointing at the one before; see write_and_wait.
    char *write_blocks;
    int write_timed_out; // the client took no byte of the answer in time: the close resets
    // The bytes the connection's answers took so far (headers, bodies, an
    // interim "100 Continue"), and of the answer being sent where it began
    // in that count, its header's and its body's bytes: what the peer
    // acknowledged then tells how much of a cut answer it got.
    unsigned long long answers_bytes;
    unsigned long long answer_from;
    unsigned long answer_head;
    long answer_body;
    int body_inline; // the file went out with the header
    // The header's bytes, left in the reply buffer for the file's transfer
    // that follows at once to send ahead of the file; 0 when written.
    std::size_t header_lead;
    int update_allowed;
    int login_delay; // ms the refusal of a failed login waits, 0 none
    int posted_fd;   // open temporary file of a large body, -1 none
    // The application whose bodies held count this request's, and the bytes.
    const char *body_agent;
    long body_held;
    // Lingering close (Start-Lingering-Close): monotonic ms by which the
    // connection closes, and the bytes dropped so far.
    long long linger_deadline;
    long linger_dropped;
    // Check-If-Protected's decision while the log-in gate checks the
    // request's password (Finish-Password-Check takes the answer).
    http_protection protection;
    int password_pending;
    int holding;       // a request is in and not answered: counted by the web door
    in_addr_t peer_ip; // the client's address, as the door counts it
    int door_check;    // taken by a saturated door before its header was in: heard only with a device cookie
    char peer[INET_ADDRSTRLEN];
    mutable char local[INET_ADDRSTRLEN]; // empty until asked for (local_address_of)
    http_context context;
};

// -------------------------------------------------------- agent-wide data

extern smt_qid g_operq;
extern smt_qid g_sockq;
extern smt_qid g_timeq;
extern smt_qid g_tranq;
extern smt_qid g_masterq;
extern std::string g_rootdir;
extern std::string g_cgidir;
extern int g_master_port;
extern bool g_port_open;
extern smt_qid g_serverlog;
extern std::vector<std::string> g_own_addresses;
extern int g_dump;
// Why thread "main" could not start serving ("" while nothing failed), and
// who is told (smthttp_set_failure_hook).
extern std::string g_failure;
extern smthttp_failure_fn g_failure_hook;

// ---------------------------------------------------------------- helpers

const char *setting(const char *key);
const char *host_setting(const smthttp_tcb *tcb, const char *key);
void operator_text(const char *event, const char *text);
smthttp_tcb *tcb_of(smt_thread *thread);
long time_of_day_csecs();
long long monotonic_ms();
void set_next(int event);
int event_of(smt_thread *thread);
bool after_write(smt_thread *thread);
// Starts the time the request header has to arrive in (connection cycle).
void start_header_deadline(smthttp_tcb *tcb);
// The request now waits for an answer that may be a password check (a web
// application's, or a protected path's): what the client sends meanwhile is
// held up to one request's worth, and more closes the connection (see
// tcp_ahead_start).  end_waiting_ahead takes the bytes held back into the
// buffer: false when the connection was closed for them.
void start_waiting_ahead(smthttp_tcb *tcb);
// The request's body leaves its application's count of bodies held (it
// was answered, or the connection ends).
void release_body(smthttp_tcb *tcb);
bool end_waiting_ahead(smthttp_tcb *tcb);
// A request's header is in: the door's second look at a connection it took
// before the header was in (door_check): true when it is heard; false when
// it was told "busy" and closes (the caller raises the socket's end).
bool door_hears_header(smthttp_tcb *tcb, std::string_view header);
// The door's "busy" answer (503, closing), as a connection refused for the
// descriptors kept for the administrator gets it.
const std::string &door_busy_answer();
// A request is in whole (its body too) and is being answered: counted by
// the web door until it is answered, within its address's share.
void door_request_in(smthttp_tcb *tcb);
// The request in hand was answered, or its connection ends: out of the web
// door's count (it came in with door_request_in).
void door_request_done(smthttp_tcb *tcb);
void write_and_wait(smt_thread *thread, const char *data, std::size_t size, int timeout);
// Frees the blocks of the connection's writes; only once the socket agent
// holds no request that reads them (it answered, or the socket is closed).
void free_write_blocks(smthttp_tcb *tcb);
// The agent's one buffer a response header is formatted in: its write
// copies it, so no connection needs one of its own.
constexpr std::size_t REPLY_BUFFER_SIZE = 65536;
char *reply_buffer();
void free_reply_buffer();
void start_clock(smt_thread *thread);
void close_posted_file(smthttp_tcb *tcb);
void address_text(int sock, bool peer, char *out);
// The address the client reached, asked of the socket the first time a
// request needs it (a host named by an address, a "local" mask, a log line
// that shows it): most requests need it never.
const char *local_address_of(const smthttp_tcb *tcb);
// The local address as the choice of a host needs it: none while no host
// is named by an address.
const char *host_local_address(const smthttp_tcb *tcb);
// The local address where the mask needs it ("local"): none elsewhere.
const char *mask_local_address(const smthttp_tcb *tcb, const char *mask);
void reset_context(smthttp_tcb *tcb, int keep_alive_count);
long max_post();
void parse_for_error(smthttp_tcb *tcb, int status);
// A file operation of the request failed (a full disk, a quota): the
// operator is told what the file system said, with the outcome after it.
void tell_file_failure(const smthttp_tcb *tcb, int error, const char *outcome);
void open_host_log(http_host *host, const char *section, http_log *log);
void close_host_logs();
void take_own_addresses();
// With "server:debug" "1", appends the text (http_debug_log_text) to the
// file in "server:debug-dir": "request.log" gets each request's header,
// "header.log" each reply's.
void smthttp_debug_log(const char *file, std::string_view text, bool always_two);
bool smthttp_debug_on();
// Logs the request whose reply header (with whatever body it carries) is
// the length bytes at header.
void smthttp_log_request(smthttp_tcb *tcb, const char *header, std::size_t length);
// An answer its write time-out cut short: a line in the error log in its
// own format, with the answer's status and the body bytes the client
// acknowledged.  Called before the connection is closed.
void smthttp_log_cut_answer(smthttp_tcb *tcb);
// Logs the request as answered by the whole answer given (its header and
// body), whose status the line shows (the door's busy answer, which no
// status index names).
void smthttp_log_answer(smthttp_tcb *tcb, std::string_view answer, const char *status);

// --------------------------------------------------------------- modules

void initialise_the_thread(smt_thread *);
void open_server_log_file(smt_thread *thread);
void load_virtual_hosts(smt_thread *);
void check_rootdir_exists(smt_thread *);
void open_master_socket(smt_thread *thread);
void set_server_process_state(smt_thread *);
void reload_config_if_needed(smt_thread *thread);
void reload_config_if_changed(smt_thread *);
void install_wsx_alias(smt_thread *thread);
void cancel_wsx_alias(smt_thread *thread);
void free_all_server_resources(smt_thread *thread);
void kill_all_active_connections(smt_thread *thread);
void prepare_to_close_master_socket(smt_thread *thread);
void wait_for_connections_to_close(smt_thread *thread);
void close_master_socket(smt_thread *thread);
void restart_ftp_server_if_reqd(smt_thread *);
void shutdown_the_application(smt_thread *);
void check_socket_type(smt_thread *thread);
void signal_socket_error(smt_thread *thread);
void terminate_the_thread(smt_thread *thread);
void prepare_client_thread(smt_thread *thread);
void prepare_to_read_request(smt_thread *thread);
void read_input_from_socket(smt_thread *thread);
void read_http_request_next(smt_thread *thread);
void check_if_request_complete(smt_thread *thread);
void read_http_posted_data(smt_thread *thread);
void check_if_post_data_complete(smt_thread *thread);
void start_lingering_close(smt_thread *thread);
void discard_lingering_input(smt_thread *thread);
void parse_http_request(smt_thread *thread);
void resolve_virtual_hostname(smt_thread *thread);
void check_client_ip_allowed(smt_thread *thread);
void get_url_type(smt_thread *thread);
void check_file_or_directory(smt_thread *thread);
void get_default_web_page(smt_thread *thread);
void check_if_protected(smt_thread *thread);
void finish_password_check(smt_thread *thread);
void update_resource_from_request(smt_thread *thread);
void write_http_header(smt_thread *thread);
void signal_not_modified(smt_thread *thread);
void signal_precondition(smt_thread *thread);
void signal_bad_request(smt_thread *thread);
void signal_url_forbidden(smt_thread *thread);
void signal_url_not_found(smt_thread *thread);
void signal_url_unauthorized(smt_thread *thread);
void delay_failed_login(smt_thread *thread);
void signal_too_large(smt_thread *thread);
void signal_request_timeout(smt_thread *thread);
void signal_internal_error(smt_thread *thread);
void signal_not_implemented(smt_thread *thread);
void signal_overloaded(smt_thread *thread);
void signal_busy(smt_thread *thread);
void send_file_to_browser(smt_thread *thread);
void check_if_keep_alive(smt_thread *thread);
void partial_clear_http_context(smt_thread *thread);
void flush_socket_requests(smt_thread *thread);
void free_http_body(smt_thread *thread);
void check_for_conditional_get(smt_thread *thread);
void look_for_range_header(smt_thread *thread);
void look_for_range_if_header(smt_thread *thread);
void signal_partial_content(smt_thread *thread);
void get_next_range_specifier(smt_thread *thread);
void write_http_range_header(smt_thread *thread);
void write_http_range_body(smt_thread *thread);
void write_http_range_footer(smt_thread *thread);
void make_directory_listing(smt_thread *thread);
void create_cgi_process(smt_thread *thread);
void create_filter_process(smt_thread *thread);
void wait_process_end(smt_thread *thread);
void close_child_process(smt_thread *thread);
void reparse_process_output(smt_thread *thread);
void pass_request_to_wsx_agent(smt_thread *thread);
void get_wsx_return_fields(smt_thread *thread);
void get_wsx_bin_return_fields(smt_thread *thread);
void get_wsx_bin_pointer_return_fields(smt_thread *thread);
void get_wsx_error_fields(smt_thread *thread);
void get_wsx_redirect_fields(smt_thread *thread);
void reparse_http_body(smt_thread *thread);
void write_http_body(smt_thread *thread);
void send_master_thread_restart(smt_thread *);
void send_master_thread_shutdown(smt_thread *);

} // namespace smthttp_agent
