/*
 * Runs the command side of an FTP server as a state machine: one master thread loads the hosts and
 * opens the port, and each accepted connection gets a thread with the same dialog. dialog_rows
 * maps a state and an event to a next state and a list of modules; modules pick the next event
 * themselves or leave the thread waiting for a message. Command lines come from the socket, are
 * checked against the user's rights and quotas and are answered through write_reply, while the
 * smtftpd agent moves the file data on request. A session's state lives in ftpc_tcb, shared state
 * in g.
 */
#include "server/web/smtftpc.h"

#include "server/kernel/ftpmsg.h"
#include "server/kernel/login_gate.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/kernel/smtwork.h"
#include "server/kernel/tcpserver.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_ini.h"
#include "server/platform/jx_logtext.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_path.h"
#include "server/platform/jx_socket.h"
#include "server/web/ftp_session.h"
#include "server/web/http_access.h"
#include "server/web/http_config.h"
#include "server/web/http_webmask.h"
#include "server/web/smtftpd.h"
#include "server/web/xixlogm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

constexpr const char *kAgentName = "smtftpc";
// Longest command line held, its line end included. The buffer has one byte more for a closing
// zero, and read_ftp_request ends the session when this many bytes have come without a line end.
constexpr std::size_t kInputMax = 4096;
constexpr int kCallStack = 20;
// Sessions one client address may hold (setting "ftp:per-address"): ten
// addresses together cannot fill the default "ftp:limit" of 25.
constexpr int kPerAddress = 2;

// ----------------------------------------------------------------- dialog

#define FTPC_EVENTS(X)                                                                                       \
    X(ev_abort, "Abort-Event")                                                                               \
    X(ev_aborted, "Aborted-Event")                                                                           \
    X(ev_append, "Append-Event")                                                                             \
    X(ev_cancel, "Cancel-Event")                                                                             \
    X(ev_cdup, "Cdup-Event")                                                                                 \
    X(ev_client, "Client-Event")                                                                             \
    X(ev_connected, "Connected-Event")                                                                       \
    X(ev_cwd, "Cwd-Event")                                                                                   \
    X(ev_delete, "Delete-Event")                                                                             \
    X(ev_disabled, "Disabled-Event")                                                                         \
    X(ev_end, "End-Event")                                                                                   \
    X(ev_error, "Error-Event")                                                                               \
    X(ev_exception, "Exception-Event")                                                                       \
    X(ev_help, "Help-Event")                                                                                 \
    X(ev_input_ok, "Input-Ok-Event")                                                                         \
    X(ev_invalid, "Invalid-Event")                                                                           \
    X(ev_invalid_vhost, "Invalid-Vhost-Event")                                                               \
    X(ev_list, "List-Event")                                                                                 \
    X(ev_master, "Master-Event")                                                                             \
    X(ev_mkdir, "Mkdir-Event")                                                                               \
    X(ev_mode, "Mode-Event")                                                                                 \
    X(ev_names, "Names-Event")                                                                               \
    X(ev_no_rootdir, "No-Rootdir-Event")                                                                     \
    X(ev_noop, "Noop-Event")                                                                                 \
    X(ev_not_found, "Not-Found-Event")                                                                       \
    X(ev_not_protected, "Not-Protected-Event")                                                               \
    X(ev_ok, "Ok-Event")                                                                                     \
    X(ev_over_quota, "Over-Quota-Event")                                                                     \
    X(ev_passive, "Passive-Event")                                                                           \
    X(ev_password, "Password-Event")                                                                         \
    X(ev_password_checked, "Password-Checked-Event")                                                         \
    X(ev_port, "Port-Event")                                                                                 \
    X(ev_pwd, "Pwd-Event")                                                                                   \
    X(ev_quit, "Quit-Event")                                                                                 \
    X(ev_reinit, "Reinit-Event")                                                                             \
    X(ev_reload, "Reload-Event")                                                                             \
    X(ev_rename_from, "Rename-From-Event")                                                                   \
    X(ev_rename_to, "Rename-To-Event")                                                                       \
    X(ev_restart, "Restart-Event")                                                                           \
    X(ev_retrieve, "Retrieve-Event")                                                                         \
    X(ev_return, "Return-Event")                                                                             \
    X(ev_rmdir, "Rmdir-Event")                                                                               \
    X(ev_shutdown, "Shutdown-Event")                                                                         \
    X(ev_size, "Size-Event")                                                                                 \
    X(ev_sock_closed, "Sock-Closed-Event")                                                                   \
    X(ev_sock_error, "Sock-Error-Event")                                                                     \
    X(ev_sock_retry, "Sock-Retry-Event")                                                                     \
    X(ev_sock_timeout, "Sock-Timeout-Event")                                                                 \
    X(ev_store, "Store-Event")                                                                               \
    X(ev_structure, "Structure-Event")                                                                       \
    X(ev_system, "System-Event")                                                                             \
    X(ev_timeout, "Timeout-Event")                                                                           \
    X(ev_type, "Type-Event")                                                                                 \
    X(ev_unauthorised, "Unauthorised-Event")                                                                 \
    X(ev_unexpected, "Unexpected-Event")                                                                     \
    X(ev_unsupported, "Unsupported-Event")                                                                   \
    X(ev_user, "User-Event")

// A state fixes which events are understood and what they lead to. Much of the conversation
// alternates two kinds: in a st_before_ state a reply is on its way out, and its completion,
// ev_ok, leads to reading the next line; in a st_expect_ state the line has been parsed and its
// command event picks the row. state_id and kStateNames are both made from this list and agree by
// position.
#define FTPC_STATES(X)                                                                                       \
    X(st_after_init, "After-Init")                                                                           \
    X(st_master_startup, "Master-Startup")                                                                   \
    X(st_master_disabled, "Master-Disabled")                                                                 \
    X(st_master_input, "Master-Input")                                                                       \
    X(st_master_restart, "Master-Restart")                                                                   \
    X(st_client_input, "Client-Input")                                                                       \
    X(st_before_user, "Before-User")                                                                         \
    X(st_expect_user, "Expect-User")                                                                         \
    X(st_have_user, "Have-User")                                                                             \
    X(st_before_password, "Before-Password")                                                                 \
    X(st_expect_password, "Expect-Password")                                                                 \
    X(st_have_password, "Have-Password")                                                                     \
    X(st_failed_password, "Failed-Password")                                                                 \
    X(st_before_password_fake, "Before-Password-Fake")                                                       \
    X(st_expect_password_fake, "Expect-Password-Fake")                                                       \
    X(st_before_command, "Before-Command")                                                                   \
    X(st_expect_command, "Expect-Command")                                                                   \
    X(st_uploading_file, "Uploading-File")                                                                   \
    X(st_downloading_file, "Downloading-File")                                                               \
    X(st_transfer_command, "Transfer-Command")                                                               \
    X(st_aborting_transfer, "Aborting-Transfer")                                                             \
    X(st_check_file_to_download, "Check-File-To-Download")                                                   \
    X(st_check_file_to_rename, "Check-File-To-Rename")                                                       \
    X(st_expect_rename_to, "Expect-Rename-To")                                                               \
    X(st_check_file_for_size, "Check-File-For-Size")                                                         \
    X(st_after_open_passive, "After-Open-Passive")                                                           \
    X(st_defaults, "Defaults")                                                                               \
    X(st_end_thread, "End-Thread")

// Each entry needs a function of the same name that takes a smt_thread pointer and returns
// nothing. The list is expanded into the m_ numbers used by dialog_rows and into kModules, so a
// module's number is its place in that table. A new module is added here, defined above kModules
// and named in a row; without a row the dialog does not run it.
#define FTPC_MODULES(X)                                                                                      \
    X(cancel_data_thread, "Cancel-Data-Thread")                                                              \
    X(change_current_directory, "Change-Current-Directory")                                                  \
    X(check_client_ip_allowed, "Check-Client-Ip-Allowed")                                                    \
    X(check_fake_password, "Check-Fake-Password")                                                            \
    X(check_if_file_exists, "Check-If-File-Exists")                                                          \
    X(check_if_ftp_enabled, "Check-If-Ftp-Enabled")                                                          \
    X(check_if_more_input, "Check-If-More-Input")                                                            \
    X(check_if_temporary_file, "Check-If-Temporary-File")                                                    \
    X(check_ready_for_file_transfer, "Check-Ready-For-File-Transfer")                                        \
    X(check_rootdir_exists, "Check-Rootdir-Exists")                                                          \
    X(check_socket_type, "Check-Socket-Type")                                                                \
    X(check_that_http_is_active, "Check-That-Http-Is-Active")                                                \
    X(check_user_password, "Check-User-Password")                                                            \
    X(check_user_profile, "Check-User-Profile")                                                              \
    X(check_user_quotas, "Check-User-Quotas")                                                                \
    X(close_master_socket, "Close-Master-Socket")                                                            \
    X(delete_the_file, "Delete-The-File")                                                                    \
    X(dialog_call, "Dialog-Call")                                                                            \
    X(dialog_return, "Dialog-Return")                                                                        \
    X(directory_move_up, "Directory-Move-Up")                                                                \
    X(finish_user_password, "Finish-User-Password")                                                          \
    X(flush_time_out, "Flush-Time-Out")                                                                      \
    X(free_all_server_resources, "Free-All-Server-Resources")                                                \
    X(get_data_port, "Get-Data-Port")                                                                        \
    X(get_ftp_command, "Get-Ftp-Command")                                                                    \
    X(get_uploaded_file_size, "Get-Uploaded-File-Size")                                                      \
    X(initialise_client_thread, "Initialise-Client-Thread")                                                  \
    X(initialise_master_thread, "Initialise-Master-Thread")                                                  \
    X(initialise_user_session, "Initialise-User-Session")                                                    \
    X(kill_all_active_connections, "Kill-All-Active-Connections")                                            \
    X(load_virtual_hosts, "Load-Virtual-Hosts")                                                              \
    X(make_brief_directory_listing, "Make-Brief-Directory-Listing")                                          \
    X(make_file_name, "Make-File-Name")                                                                      \
    X(make_full_directory_listing, "Make-Full-Directory-Listing")                                            \
    X(make_new_directory, "Make-New-Directory")                                                              \
    X(make_open_passive_message, "Make-Open-Passive-Message")                                                \
    X(open_master_socket, "Open-Master-Socket")                                                              \
    X(open_passive_data_connection, "Open-Passive-Data-Connection")                                          \
    X(prepare_to_close_master_socket, "Prepare-To-Close-Master-Socket")                                      \
    X(prepare_to_get_input, "Prepare-To-Get-Input")                                                          \
    X(read_ftp_request, "Read-Ftp-Request")                                                                  \
    X(reload_config_if_needed, "Reload-Config-If-Needed")                                                    \
    X(remove_directory, "Remove-Directory")                                                                  \
    X(rename_the_file, "Rename-The-File")                                                                    \
    X(resolve_ip_virtual_host, "Resolve-Ip-Virtual-Host")                                                    \
    X(resolve_user_virtual_host, "Resolve-User-Virtual-Host")                                                \
    X(send_abort_to_data_connection, "Send-Abort-To-Data-Connection")                                        \
    X(send_append_data_file_request, "Send-Append-Data-File-Request")                                        \
    X(send_get_data_file_request, "Send-Get-Data-File-Request")                                              \
    X(send_put_data_file_request, "Send-Put-Data-File-Request")                                              \
    X(set_representation_type, "Set-Representation-Type")                                                    \
    X(set_restart_position, "Set-Restart-Position")                                                          \
    X(set_stream_mode, "Set-Stream-Mode")                                                                    \
    X(set_structure_type, "Set-Structure-Type")                                                              \
    X(set_time_out, "Set-Time-Out")                                                                          \
    X(set_transfer_ended, "Set-Transfer-Ended")                                                              \
    X(set_transfer_failed, "Set-Transfer-Failed")                                                            \
    X(settle_upload, "Settle-Upload")                                                                        \
    X(signal_socket_error, "Signal-Socket-Error")                                                            \
    X(sleep_after_failed_password, "Sleep-After-Failed-Password")                                            \
    X(terminate_the_thread, "Terminate-The-Thread")                                                          \
    X(wait_for_connections_to_close, "Wait-For-Connections-To-Close")                                        \
    X(wait_for_socket_input, "Wait-For-Socket-Input")                                                        \
    X(write_closing_connection, "Write-Closing-Connection")                                                  \
    X(write_data_connected, "Write-Data-Connected")                                                          \
    X(write_entry_to_logfile, "Write-Entry-To-Logfile")                                                      \
    X(write_file_not_found, "Write-File-Not-Found")                                                          \
    X(write_file_size, "Write-File-Size")                                                                    \
    X(write_help_message, "Write-Help-Message")                                                              \
    X(write_invalid_command, "Write-Invalid-Command")                                                        \
    X(write_invalid_password, "Write-Invalid-Password")                                                      \
    X(write_name_of_system, "Write-Name-Of-System")                                                          \
    X(write_open_passive_failed, "Write-Open-Passive-Failed")                                                \
    X(write_open_passive_okay, "Write-Open-Passive-Okay")                                                    \
    X(write_pending_action, "Write-Pending-Action")                                                          \
    X(write_return_message, "Write-Return-Message")                                                          \
    X(write_server_busy, "Write-Server-Busy")                                                                \
    X(write_service_ready, "Write-Service-Ready")                                                            \
    X(write_service_unavailable, "Write-Service-Unavailable")                                                \
    X(write_time_out_message, "Write-Time-Out-Message")                                                      \
    X(write_transfer_aborted, "Write-Transfer-Aborted")                                                      \
    X(write_unexpected_command, "Write-Unexpected-Command")                                                  \
    X(write_unsupported_command, "Write-Unsupported-Command")                                                \
    X(write_user_logged_in, "Write-User-Logged-In")                                                          \
    X(write_user_not_authorised, "Write-User-Not-Authorised")                                                \
    X(write_user_over_quota, "Write-User-Over-Quota")                                                        \
    X(write_working_directory, "Write-Working-Directory")

// The closing count in each enum is the number of entries before it. Event numbers also serve as
// data: ftpc_tcb::thread_type holds ev_master or ev_client, and kCommands and kMethods translate
// command words and message names into them.
enum event_id { FTPC_EVENTS(SMT_ID) event_count };
enum state_id { FTPC_STATES(SMT_ID) state_count };
enum module_id { FTPC_MODULES(SMT_MODULE_ID) module_count };
const char *const kEventNames[] = {FTPC_EVENTS(SMT_NAME)};
const char *const kStateNames[] = {FTPC_STATES(SMT_NAME)};
// The counts are written out, so adding or removing an event or a state does not compile until the
// number here is changed as well.
static_assert(event_count == 57 && state_count == 28);

// The command words, sorted for the binary search.
struct command_row {
    // In capitals and three or four letters long, which is how get_ftp_command builds the word it
    // looks up.
    const char *word;
    int event;
};
// std::lower_bound in get_ftp_command needs the words in ascending order, read along each line and
// then down; one row out of place can make other words impossible to find too. Two words may share
// an event, as CWD and XCWD do. Words that are known but not carried out map to ev_unsupported,
// which outside a transfer is answered 502, where an unknown word gets 500.
constexpr command_row kCommands[] = {
    {"ABOR", ev_abort},       {"ACCT", ev_unsupported}, {"ALLO", ev_unsupported}, {"APPE", ev_append},
    {"CDUP", ev_cdup},        {"CWD", ev_cwd},          {"DELE", ev_delete},      {"HELP", ev_help},
    {"LIST", ev_list},        {"MAIL", ev_unsupported}, {"MKD", ev_mkdir},        {"MLFL", ev_unsupported},
    {"MODE", ev_mode},        {"MRCP", ev_unsupported}, {"MRSQ", ev_unsupported}, {"MSAM", ev_unsupported},
    {"MSND", ev_unsupported}, {"MSOM", ev_unsupported}, {"NLST", ev_names},       {"NOOP", ev_noop},
    {"PASS", ev_password},    {"PASV", ev_passive},     {"PORT", ev_port},        {"PWD", ev_pwd},
    {"QUIT", ev_quit},        {"REIN", ev_reinit},      {"REST", ev_restart},     {"RETR", ev_retrieve},
    {"RMD", ev_rmdir},        {"RNFR", ev_rename_from}, {"RNTO", ev_rename_to},   {"SITE", ev_unsupported},
    {"SIZE", ev_size},        {"STAT", ev_unsupported}, {"STOR", ev_store},       {"STOU", ev_unsupported},
    {"STRU", ev_structure},   {"SYST", ev_system},      {"TYPE", ev_type},        {"USER", ev_user},
    {"XCUP", ev_unsupported}, {"XCWD", ev_cwd},         {"XEXC", ev_unsupported}, {"XMKD", ev_mkdir},
    {"XPWD", ev_pwd},         {"XRMD", ev_rmdir},       {"XSYS", ev_unsupported},
};
static_assert(std::size(kCommands) == 47);

// ------------------------------------------------------------------ hosts

struct ftp_host {
    // The server's settings with the host's own file laid over them. The three tables are refilled
    // in place on a reload and never exchanged for new ones, because sessions hold the raw
    // pointers that select_host gave them.
    jx_strtab *config = nullptr;
    jx_strtab *users = nullptr;
    jx_strtab *dirs = nullptr;
    std::string name;
    std::string file;
    std::string root;
    std::string webmask;
    // Filled by open_log. The destructor frees only the paths; telling the logs to close is a
    // separate message, sent by close_host_logs.
    http_log transfer_log{};
    http_log error_log{};
    // The host owns its tables and log paths, and a copy of the struct would free them twice, so
    // hosts are made in load_host and handed around as host_ptr. The tables live until the last
    // session that selected the host lets go of it.
    ~ftp_host()
    {
        jx_strtab_free(config);
        jx_strtab_free(users);
        jx_strtab_free(dirs);
        jx_free(transfer_log.path);
        jx_free(error_log.path);
    }
};
using host_ptr = std::shared_ptr<ftp_host>;

// One for each thread, master and sessions alike, made by make_tcb. Its fields carry what has to
// survive between modules, because a thread gives up control whenever its dialog waits for an
// event. The master has no connection, so its socket stays -1.
struct ftpc_tcb {
    // The event that check_socket_type hands to st_end_thread: ev_master or ev_client chooses
    // between the two ways to wind up. The creator of the thread has to set it, as 0 is the number
    // of ev_abort.
    int thread_type = 0;
    int socket = -1;
    // Bytes received and not yet dropped, input_size of them. Commands sent together wait here in
    // order: get_ftp_command marks the first line as consumed, and prepare_to_get_input moves the
    // remainder to the front before the next line is looked for.
    char input[kInputMax + 1]{};
    std::size_t input_size = 0;
    std::size_t consumed = 0; // bytes of the line taken by Get-Ftp-Command
    std::string last_line;
    host_ptr host; // sessions keep their host alive across a restart
    // Copies taken by select_host, so a session goes on with the root it began with when a reload
    // changes that of the host.
    std::string root, webmask, host_name;
    // Wall clock in hundredths of a second at the start of the session; log_session works out the
    // duration from it.
    long start_csecs = 0;
    int data_port = 0;
    ftp_session session;
    std::string local_address, peer_address;
    // Milliseconds the refusal of the password just checked waits beyond
    // the usual two seconds (the log-in gate's delay for the address).
    int login_delay = 0;
    // Transfer in progress.
    bool data_connected = false;
    // True while the current transfer brings data in. set_transfer_failed reads it to see whether
    // a failure may have been caused by the quota.
    bool upload = false;
    // Bytes the transfer agent may accept, as sent with the request. 0xFFFFFFFF marks a user
    // without quotas, and room under a quota is capped one lower so that the two cannot be
    // confused.
    std::uint32_t max_size = 0;
    // An upload whose outcome is still open.  A STOR from the start goes to
    // a temporary file beside its target, put in place when it ends well;
    // a restarted STOR or an APPE writes the file itself and is cut back to
    // the old size (or removed when the file was new) when it fails.
    bool upload_open = false;
    std::string upload_target;  // the file the client named
    std::string upload_checked; // and resolved as its check saw it
    // Empty for an upload that writes its file directly; settle tells the two kinds apart by that.
    std::string upload_temp;
    std::int64_t upload_original = -1; // old size, -1 when the file was new
    std::int64_t upload_deducted = 0;  // usage taken off for it at the request
    // False for a user who may add files but not overwrite them; settle then puts the file in
    // place with a link, which fails when the name has come into use.
    bool upload_may_replace = true;
};

// Shared by the master and all sessions. No lock guards it, so it relies on the modules of this
// agent running one at a time.
struct ftpc_globals {
    std::string root;
    std::vector<std::string> local_addresses;
    // Keyed by the part of the setting after "virtual-hosts:", which can be a name or a local
    // address: resolve_ip_virtual_host looks up the address a client reached,
    // resolve_user_virtual_host the text after the @ of a user name. The entry HTTP_BASE_HOST is
    // the fallback for an address that is not listed.
    std::map<std::string, host_ptr> hosts;
    smt_qid operq{}, sockq{}, timeq{}, ftpdq{};
    int port_base = 0;   // the ports of "ftp:port" and "ftp:data-port" are above it
    int master_port = 0; // the port listened on, 0 when none
    // Contexts made and not yet freed. free_live_contexts uses it to release those of threads that
    // never came to terminate_the_thread.
    std::set<ftpc_tcb *> live;
    tcp_server listener;
    // Connections refused beyond "ftp:limit", told the operator once an
    // episode (each is in the logs, as every 421).
    tcp_episode limit_refused{"smtftpc: connections refused for the session limit"};
};
ftpc_globals g;
// One buffer for the replies of every session. write_reply formats into it and hands it over at
// once, so its content counts only until the next reply.
char g_reply[FTP_REPLY_MAX];

bool settle(ftpc_tcb *tcb, bool success);
void log_session(smt_thread *thread, int reply);
void log_refused(int sock, std::uint32_t address, std::string_view answer);
void count_upload(ftpc_tcb *tcb);

// The kernel's context block holds just a pointer, because ftpc_tcb has members that must be
// constructed. The pointer is null before make_tcb and after free_tcb; of the modules only
// terminate_the_thread allows for that, the others take the context as present.
ftpc_tcb *tcb_of(smt_thread *thread)
{
    return *static_cast<ftpc_tcb **>(thread->context);
}

// May be called more than once for a thread: smtftpc_init and take_connection call it right after
// creating the thread to fill in the type and the socket, and initialise_the_thread then finds the
// same object. This relies on the context of a fresh thread being zero.
ftpc_tcb *make_tcb(smt_thread *thread)
{
    auto **slot = static_cast<ftpc_tcb **>(thread->context);
    if (!*slot) {
        *slot = new ftpc_tcb;
        g.live.insert(*slot);
    }
    return *slot;
}

// The slot is cleared after the delete, so a second call does nothing. ftp_session_free has to
// come first, while the session still exists.
void free_tcb(smt_thread *thread)
{
    auto **slot = static_cast<ftpc_tcb **>(thread->context);
    if (*slot) {
        ftp_session_free(&(*slot)->session);
        g.live.erase(*slot);
        delete *slot;
        *slot = nullptr;
    }
}

// Threads the kernel ends without their dialog.
void free_live_contexts()
{
    // The contexts are deleted through the set, without going through the threads they belonged
    // to. Each gives up its host_ptr, so clearing g.hosts afterwards frees the hosts themselves.
    for (ftpc_tcb *tcb : g.live)
        delete tcb;
    g.live.clear();
    g.hosts.clear();
}

void oper(const char *event, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Formats first and passes the result on through "%s", so a percent sign in a file or user name is
// not read as a format a second time. Text beyond 1199 bytes is cut by vsnprintf.
void oper(const char *event, const char *format, ...)
{
    char text[1200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    smt_send_text(&g.operq, event, "%s", text);
}

// A session reads its settings through its host, whose table already contains the server's values.
// Without a host, or with a null tcb, the server's table answers directly.
const char *setting(const ftpc_tcb *tcb, const char *key)
{
    return http_config_get(tcb && tcb->host ? tcb->host->config : server_config, key);
}

// Hundredths of a second, the unit of the time-outs and alarms as well. The division drops what is
// left over: 3 seconds and 259999 microseconds give 325.
long now_csecs()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<long>(tv.tv_sec) * 100 + tv.tv_usec / 10000;
}

// The result is in host byte order, as the session and the requests to the transfer agent carry
// it. Text that is not a dotted IPv4 address gives 0 and no error, so callers cannot tell it from
// the all-zero address.
std::uint32_t address_of(const std::string &text)
{
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
}

// A file the server made itself, named by its resolved path for the
// transfer agent (which follows no link); empty when it is gone.
std::string resolved_name(const std::string &path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The *at call on a checked path, in its directory opened following no
// link: false when that directory is no longer the one checked.
template <typename Call> bool in_checked_directory(const std::string &checked, Call call)
{
    std::string leaf;
    // The directory is opened once, and the call works on the last path component inside it. Were
    // the whole path used again, a directory exchanged for a link in the meantime would lead the
    // call somewhere else.
    const int dir = ftp_open_directory_of(checked, &leaf);
    if (dir < 0)
        return false;
    const bool done = call(dir, leaf.c_str());
    close(dir);
    return done;
}

bool file_exists(const std::string &path)
{
    struct stat st {
    };
    return stat(path.c_str(), &st) == 0;
}

// ------------------------------------------------------ loading the hosts

// Reads an FTP table (users, directory rights).  A file that is there but
// refused (not a regular file, beyond its bound) is said: at the start the
// table stays empty (instead tells what that means), on a reload the table
// read before stays.
void load_table(jx_strtab **table, const char *file, const char *instead)
{
    // A table that exists already means a reload. This decides below whether a refused file leaves
    // the old entries or an empty table.
    const bool reload = *table != nullptr;
    if (!*table)
        *table = jx_strtab_new();
    // No file named, or none at that path, is an ordinary setup and gives an empty table. On a
    // reload it follows that removing the file takes all of its entries away.
    if (!file || !*file || !file_exists(file)) {
        jx_strtab_clear(*table);
        return;
    }
    // Read into a table of its own first: the live one is cleared only after the file has been
    // accepted, so a refused file cannot leave half of its entries in force. The live object is
    // refilled and not replaced, since sessions point to it.
    jx_strtab *fresh = jx_strtab_new();
    // A list of users, bounded as users.xml is, not as a settings file.
    if (jx_ini_load(fresh, file, JX_PATH_LIST_MAX_BYTES)) {
        jx_strtab_clear(*table);
        jx_strtab_copy(*table, fresh);
    } else if (reload) {
        jx_ini_mark_seen(*table);
        oper("ERROR", "%s: not read - %s; the table read before stays", file,
             jx_ini_load_error(errno, JX_PATH_LIST_MAX_BYTES));
    } else {
        // Said on the terminal too: the start goes on without it.
        jx_console_print_always((std::string(file) + ": not read - " +
                                 jx_ini_load_error(errno, JX_PATH_LIST_MAX_BYTES) + "; " + instead)
                                    .c_str());
    }
    jx_strtab_free(fresh);
}

void load_users(ftp_host *host)
{
    load_table(&host->users, http_config_get(host->config, "ftp:user-file"), "no FTP user can log in");
}

void load_dirs(ftp_host *host)
{
    load_table(&host->dirs, http_config_get(host->config, "ftp:directory-file"), "no rights per directory");
}

// Builds the settings in layers: the server's values first, the host's own file over them, then a
// default for the host name. On a reload the table is emptied before that, so a key taken out of
// the host's file falls back to the server's value. The web mask is derived last, from the
// finished table.
void load_host_config(ftp_host *host)
{
    if (!host->config)
        host->config = jx_strtab_new();
    else
        jx_strtab_clear(host->config);
    if (server_config)
        jx_strtab_copy(host->config, server_config);
    if (!host->file.empty() && file_exists(host->file) && !jx_ini_load(host->config, host->file.c_str()))
        oper("ERROR", "%s: not read - %s; the server's settings hold for this host", host->file.c_str(),
             jx_ini_load_error(errno));
    // A host whose name starts with a letter lends that name to "server:hostname" when neither
    // layer sets one. A name that starts with a digit, as an address does, is left out.
    if (std::isalpha(static_cast<unsigned char>(host->name[0])) &&
        !jx_strtab_get(host->config, "server:hostname"))
        jx_strtab_set(host->config, "server:hostname", host->name.c_str());
    char *mask = http_webmask_load(http_config_get(host->config, "ftp:webmask"), -1);
    host->webmask = mask ? mask : "";
    jx_free(mask);
}

void open_log(ftp_host *host, const char *section, http_log *log)
{
    // http_open_host_log works on an http_host, so a temporary one lends it the settings and the
    // name. It only borrows these pointers; the result is stored in the log passed in, which
    // belongs to the FTP host.
    http_host shell{};
    shell.config = host->config;
    shell.name = const_cast<char *>(host->name.c_str());
    http_open_host_log(&shell, section, log);
}

// A user's root may lie outside the directory the host serves (a leading
// "/" names a path of the machine, "/" all of it): allowed, but said at
// start so that it is not done by mistake.
void warn_roots_outside(const ftp_host *host)
{
    std::string served = ftp_clean_path(host->root);
    // The closing slash makes the comparison below stop at a directory boundary. Without it
    // "/srv/ftp2" would count as lying inside "/srv/ftp".
    if (served.empty() || served.back() != '/')
        served += '/';
    const char *name = nullptr, *value = nullptr;
    for (const char *after = nullptr; jx_strtab_next(host->users, after, &name, &value); after = name) {
        // Splitting at the last colon turns the key "anna:root" into the user "anna"; keys that
        // end in another word are passed over.
        const std::string key = name;
        const std::size_t colon = key.rfind(':');
        if (colon == std::string::npos || key.compare(colon + 1, std::string::npos, "root") != 0)
            continue;
        // A throwaway session runs the same ftp_set_user_root that a log-in runs, so the warning
        // is judged on the directory the user will really get. It borrows the host's user table.
        ftp_session session;
        session.users = host->users;
        session.user = key.substr(0, colon);
        ftp_set_user_root(&session, host->root.c_str());
        if (session.real_root.compare(0, served.size(), served) != 0)
            oper("WARNING",
                 "smtftpc: the FTP root '%s' of user '%s' lies outside '%s': the user reaches '%s'", value,
                 session.user.c_str(), host->root.c_str(), session.real_root.c_str());
    }
}

// The order is fixed by what each step reads. The merged settings come first, because they name
// the user file, the directory file and the logs, and the root has to be known before
// warn_roots_outside compares with it. An entry of the same name in g.hosts is replaced; sessions
// on the old host keep it through their own host_ptr.
host_ptr load_host(const std::string &name, const std::string &file, const std::string &root)
{
    auto host = std::make_shared<ftp_host>();
    host->name = name;
    host->file = file;
    load_host_config(host.get());
    host->root = root;
    load_users(host.get());
    load_dirs(host.get());
    warn_roots_outside(host.get());
    open_log(host.get(), "ftplog", &host->transfer_log);
    open_log(host.get(), "ftperrlog", &host->error_log);
    g.hosts[name] = host;
    return host;
}

// Passes over a log that was not created or has no queue to send the message to.
void close_host_logs(ftp_host *host)
{
    for (http_log *log : {&host->transfer_log, &host->error_log})
        if (log->created && log->queue.ident)
            send_xixlog_close(&log->queue, nullptr, nullptr, nullptr, nullptr, 0);
}

// tcb->host keeps the tables behind the session's raw pointers alive, so the two have to change
// together. It runs when a client connects, for the address reached, and again when a user name
// carries a host.
void select_host(ftpc_tcb *tcb, const host_ptr &host)
{
    tcb->host = host;
    tcb->root = host->root;
    tcb->webmask = host->webmask;
    tcb->host_name = host->name;
    tcb->session.config = host->config;
    tcb->session.users = host->users;
    tcb->session.dirs = host->dirs;
}

// --------------------------------------------------------------- replies

void write_reply(smt_thread *thread, int code)
{
    // The code goes into the session first, since ftp_format_reply is given nothing else to take
    // it from. The send only hands the text to the socket agent: its SOCK_WRITE_OK comes back
    // later as ev_ok and moves the dialog on. The session keeps its time-out in hundredths and the
    // agent gets seconds, so 30000 is sent as 300.
    ftpc_tcb *tcb = tcb_of(thread);
    tcb->session.reply = code;
    ftp_format_reply(&tcb->session, g_reply);
    // A client that takes no byte of its reply for the session's time-out
    // is let go (Sock-Timeout).
    send_smtsock_write(&g.sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                       static_cast<std::uint16_t>(tcb->session.timeout / 100),
                       static_cast<std::uint32_t>(tcb->socket),
                       static_cast<std::uint16_t>(std::strlen(g_reply)), g_reply, 0);
}

// The answer is a TIME_ALARM message to this thread after the given hundredths of a second, which
// kMethods turns into ev_timeout.
void send_alarm(smt_thread *thread, long csecs)
{
    send_smttime_alarm(&g.timeq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                       static_cast<std::uint32_t>(csecs), 0, nullptr);
}

// Asks the time agent to drop the alarms of this thread's queue. One left running would arrive as
// ev_timeout in a later state, where st_failed_password, for one, would take it for the end of its
// own wait.
void flush_alarms(smt_thread *thread)
{
    smt_send_event(&g.timeq, &thread->queue->qid, "FLUSH", nullptr, 0, nullptr, nullptr, nullptr, 0);
}

// ====================================================== service modules

void initialise_the_thread(smt_thread *thread)
{
    make_tcb(thread);
}

// Without a main thread of the smthttp agent the raised ev_shutdown ends the master in
// st_after_init, and no FTP port is opened. The HTTP agent therefore has to be up before the
// master's dialog runs.
void check_that_http_is_active(smt_thread *)
{
    if (!smt_lookup_thread("smthttp", "main"))
        smt_raise_exception(ev_shutdown);
}

void initialise_master_thread(smt_thread *)
{
    // The master is a thread of this agent too, hence one more than the sessions allowed: a limit
    // of 25 sets 26. A limit of 0 or less leaves the value declared in smtftpc_init.
    // take_connection notices a reached limit by smt_create_thread returning null.
    int limit = std::atoi(http_config_get(server_config, "ftp:limit"));
    if (limit > 0)
        if (smt_agent *agent = smt_lookup_agent(kAgentName))
            agent->max_threads = limit + 1;
}

void check_if_ftp_enabled(smt_thread *)
{
    // Only a value that starts with 1 enables the service. With any other the master waits in
    // st_master_disabled, where a RESTART message runs this test again.
    dialog_next_event = http_config_get(server_config, "ftp:enabled")[0] == '1' ? ev_ok : ev_disabled;
}

void load_virtual_hosts(smt_thread *thread)
{
    g.hosts.clear();
    const char *name = nullptr;
    const char *value = nullptr;
    std::string after;
    const std::string prefix = "virtual-hosts:";
    while (server_config &&
           jx_strtab_next(server_config, after.empty() ? nullptr : after.c_str(), &name, &value)) {
        // The copied key serves twice: as the place from which the next call goes on, and past the
        // prefix as the host's name, so "virtual-hosts:files" gives "files".
        after = name;
        if (after.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string host = after.substr(prefix.size());
        if (g.hosts.count(host))
            oper("ERROR", "%s", http_format_text("Duplicate host '%s'", host.c_str()));
        else if (file_exists(value)) {
            // The host's file is read by itself here to see whether it names an "ftp:root" of its
            // own. In the merged table that load_host builds, the server's value would show
            // through and hide that it does not.
            jx_strtab *probe = jx_strtab_new();
            jx_ini_load(probe, value);
            const char *root = jx_strtab_get(probe, "ftp:root");
            std::string host_root = root ? root : g.root;
            jx_strtab_free(probe);
            load_host(host, value, host_root);
        } else
            oper("ERROR", "%s",
                 http_format_text("Config file '%s' not found - %s", value, std::strerror(errno)));
    }
    host_ptr base = load_host(HTTP_BASE_HOST, http_config_get(server_config, "server:base-host"), g.root);
    if (g.root == "./ftproot")
        g.root = ftp_clean_path(http_config_get(base->config, "ftp:root"));
    base->root = g.root;
    select_host(tcb_of(thread), base);
}

// Stands in the row before open_master_socket: the raised ev_no_rootdir ends the master thread, so
// no client can connect to a service without a directory to serve.
void check_rootdir_exists(smt_thread *)
{
    struct stat st {
    };
    if (g.root.empty() || stat(g.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        oper("ERROR", "FTP root '%s' not found - %s", g.root.c_str(),
             std::strerror(g.root.empty() ? ENOENT
                           : errno        ? errno
                                          : ENOTDIR));
        smt_raise_exception(ev_no_rootdir);
    }
}

// A connection the kit took gets a thread of its own.  Beyond "ftp:limit"
// (or without memory for a thread) it is closed at once without a reply,
// and logged as a refusal (421) as the listener's own refusals are.
void take_connection(int sock)
{
    smt_thread *client = smt_create_thread(kAgentName, "");
    if (!client) {
        // The address is fetched and the refusal logged while the descriptor is still open, since
        // log_refused asks the socket for its local address to find the host whose log to use.
        const std::uint32_t address = tcp_server_peer_address(&g.listener, sock);
        log_refused(sock, address, {});
        char text[INET_ADDRSTRLEN] = "?";
        in_addr a{address};
        inet_ntop(AF_INET, &a, text, sizeof text);
        const smt_agent *agent = smt_lookup_agent(kAgentName);
        char line[192];
        if (agent && agent->max_threads > 1)
            std::snprintf(line, sizeof line,
                          "smtftpc: connection from %s refused: the service holds its limit of %d sessions",
                          text, agent->max_threads - 1);
        else
            std::snprintf(line, sizeof line, "smtftpc: connection from %s refused: no room for a session",
                          text);
        tcp_episode_count(&g.limit_refused, line);
        close_socket(sock);
        return;
    }
    // Urgent data (the ABOR of some clients) stays in the command stream.
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
    // The context is made here and not left to the dialog, so that type and socket are in place
    // when the _CLIENT event starts the session.
    ftpc_tcb *c = make_tcb(client);
    c->thread_type = ev_client;
    c->socket = sock;
    smt_send_event(&client->queue->qid, nullptr, "_CLIENT", "", 1, nullptr, nullptr, nullptr, 0);
}

void open_master_socket(smt_thread *)
{
    g.master_port = g.port_base + std::atoi(http_config_get(server_config, "ftp:port"));
    oper("INFO", "smtftpc: opening FTP service on port %d...", g.master_port);
    // One address may not take every session of "ftp:limit".
    g.listener.name = "smtftpc";
    // At most a quarter of "ftp:limit", so that a few addresses cannot take
    // every session and lock everyone else out (0 stays: no limit, the
    // operator's choice).
    g.listener.per_address = http_config_number(server_config, "ftp:per-address", kPerAddress);
    g.listener.refusal = "421 Service not available at present: too many sessions from your address\r\n";
    g.listener.busy = "421 Service not available at present: the server is busy\r\n";
    // A quarter of the limit is kept for addresses that hold no session, so
    // that the shares of a few addresses together cannot fill it either
    // (unless the per-address limit is lifted).
    g.listener.shared_most = 0;
    // With a limit of 25 the quarter is 6: the default of 2 sessions for each address stays, and
    // shared_most becomes 25 - 6 = 19. With a limit of 4 an address may hold 1 and shared_most is
    // 3. Below 4 the division gives 0, and std::max still lets each address hold one session.
    if (const int limit = std::atoi(http_config_get(server_config, "ftp:limit")); limit > 0) {
        const int most = std::max(1, limit / 4);
        if (g.listener.per_address > most)
            g.listener.per_address = most;
        if (g.listener.per_address > 0)
            g.listener.shared_most = limit - limit / 4;
    }
    // Both callbacks must be set before tcp_server_start, since clients can arrive from then on.
    // log_refused hears of connections the listener turns away, take_connection receives the
    // accepted ones and becomes responsible for closing them.
    g.listener.refused = log_refused;
    g.listener.accepted = take_connection;
    // The port goes back to 0, the sign that nothing is listened on, before ev_exception ends the
    // master through the default rows.
    if (!tcp_server_start(&g.listener, g.master_port)) {
        g.master_port = 0;
        smt_raise_exception(ev_exception);
        return;
    }
    oper("INFO", "smtftpc: FTP service is now running");
}

// Asks for input on the socket; a connection thread that still holds a
// whole line (sent together with the one before) goes on at once.
void wait_for_socket_input(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    // For clients that send several commands at once. Their bytes have left the socket already, so
    // it would report no new input and the session would wait for a line it holds. The event set
    // here leads to the same row as the agent's SOCK_INPUT_OK, and read_ftp_request then returns
    // without touching the socket.
    if (std::memchr(tcb->input, '\n', tcb->input_size)) {
        dialog_next_event = ev_input_ok;
        return;
    }
    send_smtsock_input(&g.sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                       static_cast<std::uint32_t>(tcb->socket), 0);
}

void reload_config_if_needed(smt_thread *)
{
    http_reload_config_if_changed();
    // Each of a host's three tables is tested by itself and refilled in place, so running sessions
    // see new settings and users at once. Root and mask are different: a session copied them when
    // it selected the host.
    for (auto &[name, host] : g.hosts) {
        if (jx_ini_changed(host->config)) {
            load_host_config(host.get());
            const char *root = jx_strtab_get(host->config, "ftp:root");
            if (name != HTTP_BASE_HOST)
                host->root = root ? root : g.root;
        }
        if (jx_ini_changed(host->users))
            load_users(host.get());
        if (jx_ini_changed(host->dirs))
            load_dirs(host.get());
    }
    ftp_rights_reset();
}

void free_all_server_resources(smt_thread *)
{
    // The logs are told to close first, while the map still leads to them. Clearing the map need
    // not free a host: a session that is still running holds it until the session ends.
    for (auto &[name, host] : g.hosts)
        close_host_logs(host.get());
    g.hosts.clear();
}

void kill_all_active_connections(smt_thread *thread)
{
    // Cancels every thread of the agent but the calling one, the master. A session meets ev_cancel
    // in the default rows and winds up through st_end_thread; the session does that in its own
    // time, which is why the row goes on to wait_for_connections_to_close.
    smt_agent *agent = smt_lookup_agent(kAgentName);
    for (smt_queue *q = agent ? agent->queues : nullptr; q; q = q->next)
        if (q != thread->queue)
            smt_send_event(&q->qid, nullptr, "_CANCEL", "", 1, nullptr, nullptr, nullptr, 0);
}

// Clients that come meanwhile are refused at once rather than queued for
// a socket about to close.
void prepare_to_close_master_socket(smt_thread *)
{
    if (g.master_port)
        oper("INFO", "smtftpc: closing FTP service on port %d", g.master_port);
    tcp_server_stop(&g.listener);
}

void wait_for_connections_to_close(smt_thread *thread)
{
    // One second for the cancelled sessions to end. The ev_timeout that follows closes the port
    // and leads back to st_master_startup, where the hosts are loaded afresh if the service is
    // still enabled.
    send_alarm(thread, 100);
}

void close_master_socket(smt_thread *)
{
    tcp_server_stop(&g.listener);
    g.master_port = 0;
}

void check_socket_type(smt_thread *thread)
{
    // Turns the kind of the thread into the next event. Rows that lead to st_end_thread use it so
    // that this state needs just one row for a session and one for the master.
    dialog_next_event = tcb_of(thread)->thread_type;
}

// Removes the temporary file of the session's listing, if it has one.  The
// session's file stays the listed directory, for the log.
void drop_listing(ftp_session &s)
{
    if (s.listing && !s.listing_file.empty())
        unlink(s.listing_file.c_str());
    s.listing = false;
    s.listing_file.clear();
}

void terminate_the_thread(smt_thread *thread)
{
    // The order matters: settle and drop_listing work with paths kept in the context, so they run
    // before free_tcb destroys it. The thread itself ends with the event set last, after
    // everything that belongs to it has been given back.
    ftpc_tcb *tcb = tcb_of(thread);
    if (tcb) {
        settle(tcb, false); // an upload the session did not see end
        drop_listing(tcb->session);
        // The socket agent's requests for it, made or on their way, go with it.
        if (tcb->socket >= 0)
            close_socket(tcb->socket);
        flush_alarms(thread);
        if (tcb->thread_type == ev_master) {
            tcp_server_stop(&g.listener);
            g.local_addresses.clear();
            g.hosts.clear();
        } else
            smtftpd_set_peer(static_cast<std::uint32_t>(thread->id), 0, 0);
    }
    free_tcb(thread);
    dialog_next_event = SMT_TERMINATE_EVENT;
}

void cancel_data_thread(smt_thread *thread)
{
    // The transfer agent's thread for this session carries the session's thread id as its name,
    // the same id that is sent with each transfer request. When there is none, nothing is sent.
    const std::string name = std::to_string(thread->id);
    if (smt_thread *data = smt_lookup_thread("smtftpd", name.c_str()))
        smt_send_event(&data->queue->qid, &thread->queue->qid, "FTPD_CLOSECTRL", "", 1, nullptr, nullptr,
                       nullptr, 0);
}

// ====================================================== session modules

std::string socket_address(int sock, bool peer)
{
    // Gives the dotted address of this end or of the other. When the socket cannot tell, for
    // instance because the client is gone, the result is the all-zero address and not an empty
    // string, so logs and lookups still get an address.
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    int rc = peer ? getpeername(sock, reinterpret_cast<sockaddr *>(&sin), &len)
                  : getsockname(sock, reinterpret_cast<sockaddr *>(&sin), &len);
    if (rc != 0)
        return "0.0.0.0";
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
    return text;
}

void resolve_ip_virtual_host(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    // Comes before select_host, which stores the host's tables in the session, so that the
    // initialisation cannot undo them.
    ftp_session_init(&tcb->session);
    tcb->local_address = socket_address(tcb->socket, false);
    // The peer as the listener took it: a client that reset meanwhile still
    // has its address.
    in_addr peer{tcp_server_peer_address(&g.listener, tcb->socket)};
    char text[INET_ADDRSTRLEN];
    tcb->peer_address = peer.s_addr && inet_ntop(AF_INET, &peer, text, sizeof text)
                            ? std::string(text)
                            : socket_address(tcb->socket, true);
    // The host is chosen by the address the client connected to, else it is the base host. If
    // neither exists tcb->host stays null, and check_client_ip_allowed refuses the client.
    auto found = g.hosts.find(tcb->local_address);
    if (found == g.hosts.end())
        found = g.hosts.find(HTTP_BASE_HOST);
    if (found != g.hosts.end())
        select_host(tcb, found->second);
}

void initialise_client_thread(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    // Given in seconds and kept in hundredths, so 300 becomes 30000. Values from 1 to 9 are raised
    // to 10, and negative ones become 0, for which set_time_out sets no alarm.
    long seconds = std::atol(setting(tcb, "ftp:timeout"));
    if (seconds > 0 && seconds < 10)
        seconds = 10;
    if (seconds < 0)
        seconds = 0;
    tcb->session.timeout = seconds * 100;
    // The address offered for passive transfers. A fixed one is needed where clients reach the
    // server under another address than its socket shows; otherwise it is the address the client
    // connected to.
    if (setting(tcb, "ftp:force-ip")[0] == '1')
        tcb->session.passive_address = address_of(setting(tcb, "ftp:ipaddress"));
    else
        tcb->session.passive_address = address_of(tcb->local_address);
    tcb->session.peer_address = address_of(tcb->peer_address);
    smtftpd_set_peer(static_cast<std::uint32_t>(thread->id), tcb->session.peer_address,
                     static_cast<int>(tcb->session.timeout / 100), tcb->socket);
    tcb->data_port = g.port_base + std::atoi(setting(tcb, "ftp:data-port"));
    tcb->start_csecs = now_csecs();
    // Replies are whole lines written at once: each leaves at once, not
    // after the client's delayed acknowledgement of the one before.
    int on = 1;
    setsockopt(tcb->socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::memset(tcb->input, 0, sizeof tcb->input);
    tcb->input_size = tcb->consumed = 0;
}

void check_client_ip_allowed(smt_thread *thread)
{
    // The row for ev_unauthorised stands in st_after_init, the state this module runs in. A
    // refused client therefore gets the 421 and not the greeting, which is the next module in the
    // list.
    ftpc_tcb *tcb = tcb_of(thread);
    if (!tcb->host ||
        !http_webmask_allows(tcb->webmask.c_str(), tcb->local_address.c_str(), tcb->peer_address.c_str()))
        smt_raise_exception(ev_unauthorised);
}

void set_time_out(smt_thread *thread)
{
    // The alarm covers a whole command line. Pieces of a line do not renew it, because the retry
    // rows of st_client_input only ask for more input, so a client cannot hold a session by
    // sending a byte now and then.
    ftpc_tcb *tcb = tcb_of(thread);
    if (tcb->session.timeout)
        send_alarm(thread, tcb->session.timeout);
}

void flush_time_out(smt_thread *thread)
{
    flush_alarms(thread);
}

// Drops the line handled last; bytes that came behind it stay.
void prepare_to_get_input(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    if (tcb->consumed) {
        // With "NOOP", "PWD" and their line ends in the buffer, input_size is 11 and consumed is 6
        // after the first command. The 5 bytes of the second move to the front, where
        // wait_for_socket_input finds them as a complete line. The areas can overlap, hence
        // memmove.
        std::size_t rest = tcb->input_size - std::min(tcb->consumed, tcb->input_size);
        std::memmove(tcb->input, tcb->input + tcb->consumed, rest);
        tcb->input_size = rest;
        tcb->consumed = 0;
    }
    tcb->input[tcb->input_size] = 0;
}

void read_ftp_request(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    if (std::memchr(tcb->input, '\n', tcb->input_size))
        return;
    // A full buffer without a line end leaves no room, and n stays 0 as if the client had closed:
    // the session ends, since such a line could never be completed.
    std::size_t room = kInputMax - tcb->input_size;
    long n = room ? read_TCP(tcb->socket, tcb->input + tcb->input_size, room) : 0;
    if (n > 0) {
        tcb->input_size += static_cast<std::size_t>(n);
        tcb->input[tcb->input_size] = 0;
        return;
    }
    // Reading 0 bytes means that the client closed, and a reset counts as the same. When there was
    // just nothing to read, ev_sock_retry makes the reading states ask for input again. Other
    // errors are told to the operator by signal_socket_error.
    if (n == 0 || errno == EPIPE || errno == ECONNRESET)
        smt_raise_exception(ev_sock_closed);
    else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        smt_raise_exception(ev_sock_retry);
    else
        smt_raise_exception(ev_sock_error);
}

void check_if_more_input(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    // A command can arrive in pieces. Until its line end is in, ev_sock_retry sends the dialog
    // back to waiting with the bytes kept in the buffer, so the modules behind this one can count
    // on a whole line.
    if (!std::memchr(tcb->input, '\n', tcb->input_size))
        smt_raise_exception(ev_sock_retry);
}

// Every call starts from the top-level state that makes it, so entries left
// by a sub-dialog that never returned are dropped first.
void dialog_call(smt_thread *thread)
{
    smt_dialog_clear_stack(thread);
    smt_dialog_call(thread);
}

void dialog_return(smt_thread *thread)
{
    // Goes back to the state that made the call and gives it ev_return. In a st_before_ state this
    // runs get_ftp_command on the buffered line; in a transfer state the row for other events
    // takes it, and the transfer just goes on.
    smt_dialog_return(thread, ev_return);
}

std::string masked_line(const std::string &line)
{
    // Runs before the line is kept, because last_line goes into both the trace and the logs. The
    // letters may be of either case: "pass secret" is kept as "PASS ***".
    if (line.size() >= 4 && strncasecmp(line.c_str(), "PASS", 4) == 0 && (line.size() == 4 || line[4] == ' '))
        return "PASS ***";
    return line;
}

void get_ftp_command(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    ftp_session &s = tcb->session;
    const char *lf = static_cast<const char *>(std::memchr(tcb->input, '\n', tcb->input_size));
    std::size_t end = lf ? static_cast<std::size_t>(lf - tcb->input) : tcb->input_size;
    // The line end is counted, so "NOOP" with CR and LF consumes 6 bytes. The bytes stay in the
    // buffer until prepare_to_get_input, and log_session reports this number as received.
    tcb->consumed = lf ? end + 1 : tcb->input_size;
    std::string line(tcb->input, end);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Telnet interrupt and synch bytes that may precede an ABOR.
    std::size_t skip = 0;
    while (skip < line.size() && (static_cast<unsigned char>(line[skip]) >= 0x80 || line[skip] == 0))
        ++skip;
    line.erase(0, skip);
    tcb->last_line = masked_line(line);
    http_trace("FTP input: %.80s", tcb->last_line.c_str());

    // The word has three letters when the fourth character is a blank or missing, else four: "CWD
    // docs" gives "CWD", "retr a.txt" gives "retr", and "PWDX" is looked up as a whole and found
    // unknown.
    std::size_t word_length = line.size() >= 4 && line[3] != ' ' ? 4 : 3;
    std::string word = line.substr(0, word_length);
    for (char &c : word)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    s.command = word;
    const command_row *found = nullptr;
    if (line.size() >= 3) {
        auto it = std::lower_bound(
            std::begin(kCommands), std::end(kCommands), word,
            [](const command_row &r, const std::string &w) { return w.compare(r.word) > 0; });
        if (it != std::end(kCommands) && word == it->word)
            found = it;
    }
    if (!found) {
        // There is no command word to cut off here, so the line itself becomes the parameter,
        // limited to 1024 characters.
        s.parameter = line.substr(0, 1024);
        s.has_parameter = true;
        dialog_next_event = ev_invalid;
        return;
    }
    // Trailing white space goes before the blank is looked for, so "LIST" followed by a blank
    // counts as having no parameter, not an empty one.
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    std::size_t blank = line.find(' ');
    s.has_parameter = blank != std::string::npos;
    s.parameter.clear();
    if (s.has_parameter) {
        // Backslashes become slashes, and a run of slashes is kept as one, so a path written with
        // single or double separators of either kind ends up in one form.
        for (char c : line.substr(blank + 1)) {
            if (c == '\\')
                c = '/';
            if (c == '/' && !s.parameter.empty() && s.parameter.back() == '/')
                continue;
            s.parameter += c;
        }
    }
    // The answer when the command's modules leave it alone: NOOP and an accepted STRU or MODE are
    // confirmed with this 200 through write_return_message.
    s.reply = 200;
    dialog_next_event = found->event;
}

void signal_socket_error(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    sock_error_msg *msg = nullptr;
    const char *text = "";
    // The text comes from the socket agent's message. read_ftp_request can raise the same event
    // without such a message; the text then stays empty and the error is still reported with the
    // socket's number.
    if (thread->event && decode_sock_error(thread->event->body, thread->event->body_size, &msg) == 0)
        text = msg->message;
    oper("ERROR", "smtftpc: error on socket %d: %s", tcb->socket, text);
    free_sock_error(&msg);
}

// ========================================================= login modules

void resolve_user_virtual_host(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    ftp_session &s = tcb->session;
    if (setting(tcb, "ftp:user-at-host")[0] != '1' || !s.has_parameter)
        return;
    // The whole parameter is put into lower case, the user's name as well and also when no @
    // follows. "USER Anna@Files" thus becomes the user "anna" at the host "files".
    for (char &c : s.parameter)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t at = s.parameter.find('@');
    if (at == std::string::npos)
        return;
    std::string host = s.parameter.substr(at + 1);
    s.parameter.resize(at);
    // A known host takes the place of the one chosen by address, with its own users and root. For
    // an unknown one the dialog does not say so: it asks for a password as usual, and
    // check_fake_password lets the gate refuse it.
    auto found = g.hosts.find(host);
    if (found != g.hosts.end())
        select_host(tcb, found->second);
    else
        smt_raise_exception(ev_invalid_vhost);
}

void check_user_profile(smt_thread *thread)
{
    ftp_session &s = tcb_of(thread)->session;
    if (!ftp_check_user(&s)) {
        dialog_next_event = ev_error;
        return;
    }
    ftp_load_password(&s);
    // An account without a password is disabled: it asks for one like any
    // other and never logs in.
    dialog_next_event = ev_ok;
}

// The password goes to the log-in gate, which checks it on a worker (a
// stored hash takes long; a secret kept in the clear is compared at once),
// counts and logs a refusal; the connection waits for the answer while
// every other client is served.  stored is the
// account's password, "" when there is none to match.
void submit_password_check(smt_thread *thread, std::string stored, std::string given)
{
    ftpc_tcb *tcb = tcb_of(thread);
    login_attempt attempt;
    attempt.door = "smtftpc";
    attempt.address = tcb->peer_address;
    attempt.name = tcb->session.user;
    attempt.password = std::move(given);
    attempt.owner = thread->queue->qid;
    attempt.socket = tcb->socket;
    attempt.matches = http_password_matches;
    attempt.at_once = http_password_at_once; // clear secrets wait for no hash
    attempt.stored = std::move(stored);
    // The answer arrives as a PASSWORD_CHECKED message in this thread's queue, and
    // st_have_password waits for it. When the gate does not take the job no message will come, so
    // the next event has to be set here or the session would stand still.
    if (login_gate_check_event(std::move(attempt), &thread->queue->qid, "PASSWORD_CHECKED") != 0) {
        // No room for the check: the password was not checked, so no
        // failure is counted; the service is not available to the client
        // for now (421, as to an address it refuses).
        dialog_next_event = ev_unauthorised;
    }
}

void check_user_password(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    std::string stored, given;
    // A true result settles the log-in without the gate, and the session goes on as after a
    // matching password. Otherwise the two strings have been filled for the comparison.
    if (ftp_begin_password_check(&tcb->session, &stored, &given)) {
        dialog_next_event = ev_ok;
        return;
    }
    submit_password_check(thread, std::move(stored), std::move(given));
}

// The password of a user at a virtual host that does not exist: no account
// to match, refused and counted like any wrong one.
void check_fake_password(smt_thread *thread)
{
    ftp_session &s = tcb_of(thread)->session;
    submit_password_check(thread, "", s.has_parameter ? s.parameter : std::string());
}

// The gate's answer to the password check the connection waits for.
void finish_user_password(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    const login_result result = login_gate_event_result(thread->event);
    if (result.verdict == login_verdict::gone || result.verdict == login_verdict::busy) {
        // The client closed the connection before its check ran, or no
        // worker took it in time: dropped unchecked, nothing counted; the
        // session ends (421, as without room for the check).
        ftp_end_password_check(&tcb->session, false);
        dialog_next_event = ev_unauthorised;
        return;
    }
    const bool granted = result.verdict == login_verdict::granted;
    // Kept for sleep_after_failed_password, which the row for ev_invalid runs next. The gate's
    // verdict is not the last word: ftp_end_password_check is told of it, and its own result
    // decides whether the session gets in.
    tcb->login_delay = granted ? 0 : result.delay_ms;
    const bool in = ftp_end_password_check(&tcb->session, granted);
    // The FTP door's own accounts: none is an administrator.
    if (in)
        tcp_server_login(tcb->socket, result.account.c_str(), false);
    dialog_next_event = in ? ev_ok : ev_invalid;
}

// Two seconds, or longer while the client's address keeps failing at any
// of the server's logins.
void sleep_after_failed_password(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    // The gate's milliseconds are rounded up to hundredths and the longer wait wins: 4005 gives
    // 401, while 1500 gives 150 and is raised to 200. The refusal is written only when the alarm
    // comes, which slows repeated tries without holding up other sessions.
    send_alarm(thread, std::max(200L, static_cast<long>((tcb->login_delay + 9) / 10)));
    tcb->login_delay = 0;
}

void initialise_user_session(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    // Runs only after USER and PASS have settled both the user and the host, because root, quotas
    // and pipe are those of this user at the selected host.
    tcb->session.logged_in = true;
    ftp_set_user_root(&tcb->session, tcb->root.c_str());
    ftp_set_user_quotas(&tcb->session);
    ftp_set_user_pipe(&tcb->session);
}

void check_user_quotas(smt_thread *thread)
{
    // Only tells the operator; refusing an upload is the work of upload_room. The hard quota is
    // tested first, so a user beyond both is reported once. With a soft quota of 100 and a hard
    // one of 200, a usage of 200 is still reported as soft, since reaching a quota does not exceed
    // it.
    const ftp_session &s = tcb_of(thread)->session;
    if (!s.quotas)
        return;
    if (s.usage > s.hard_quota)
        oper("ERROR", "smtftpc: user '%s' exceeded hard quota, %lld/%lld", s.user.c_str(),
             static_cast<long long>(s.usage), static_cast<long long>(s.hard_quota));
    else if (s.usage > s.soft_quota)
        oper("ERROR", "smtftpc: user '%s' exceeded soft quota, %lld/%lld", s.user.c_str(),
             static_cast<long long>(s.usage), static_cast<long long>(s.soft_quota));
}

// ===================================================== directory modules

void change_current_directory(smt_thread *thread)
{
    // No result is returned: write_return_message, next in the row, sends the code that is in the
    // session by then. The other directory commands work the same way.
    ftp_change_directory(&tcb_of(thread)->session);
}

void directory_move_up(smt_thread *thread)
{
    ftp_directory_up(&tcb_of(thread)->session);
}

void make_new_directory(smt_thread *thread)
{
    ftp_make_directory(&tcb_of(thread)->session);
}

void remove_directory(smt_thread *thread)
{
    ftp_remove_directory(&tcb_of(thread)->session);
}

// ====================================================== settings modules

void set_representation_type(smt_thread *thread)
{
    ftp_set_type(&tcb_of(thread)->session);
}

void set_structure_type(smt_thread *thread)
{
    ftp_session &s = tcb_of(thread)->session;
    // Only file structure is accepted: a parameter that begins with F keeps the 200 set by
    // get_ftp_command, anything else gets 504. has_parameter is tested first because the string
    // may be empty.
    if (!s.has_parameter || (s.parameter[0] != 'f' && s.parameter[0] != 'F'))
        s.reply = 504;
}

void set_stream_mode(smt_thread *thread)
{
    ftp_session &s = tcb_of(thread)->session;
    if (!s.has_parameter || (s.parameter[0] != 's' && s.parameter[0] != 'S'))
        s.reply = 504;
}

void set_restart_position(smt_thread *thread)
{
    ftp_session &s = tcb_of(thread)->session;
    // strtoull would accept a minus sign and wrap the value around, so the first character has to
    // be a digit. Reading stops at the first other character, and 4294967294 is the largest
    // position taken.
    if (!s.has_parameter || !std::isdigit(static_cast<unsigned char>(s.parameter[0]))) {
        s.reply = 504;
        return;
    }
    errno = 0;
    unsigned long long value = std::strtoull(s.parameter.c_str(), nullptr, 10);
    // Transfer offsets travel in 32 bits.
    if (errno == ERANGE || value >= 0xFFFFFFFFull) {
        s.reply = 501;
        return;
    }
    // Holds for the next transfer and is cleared by reset_transfer; a REST 0 before that takes it
    // back. The 350 tells the client that a transfer command is expected to follow.
    s.restart = static_cast<std::int64_t>(value);
    s.reply = 350;
}

void get_data_port(smt_thread *thread)
{
    ftp_set_port(&tcb_of(thread)->session);
}

// ========================================================== file modules

int file_rights(ftp_session &s)
{
    return ftp_permissions(&s, s.file_name.c_str(), true);
}

void make_file_name(smt_thread *thread)
{
    ftp_session &s = tcb_of(thread)->session;
    // A listing flag left from before would make send_put_data_file_request send the old listing
    // in place of the named file, and it would skip the rights test as well.
    drop_listing(s);
    s.file_name = ftp_real_path(&s, ftp_virtual_path(&s, s.has_parameter ? s.parameter.c_str() : nullptr));
    // check_if_file_exists fills this in again. While it is empty, a path resolved for an earlier
    // command cannot be used for a file that has only been named so far.
    s.file_checked.clear();
}

void check_if_file_exists(smt_thread *thread)
{
    ftp_session &s = tcb_of(thread)->session;
    struct stat st {
    };
    // O_PATH opens the entry without reading it, so a look at a pipe or a device neither blocks
    // nor sets anything off. ftp_path_inside also leaves the resolved path in file_checked, and
    // the download or the rename that follows works on that path and not on the client's name.
    const int fd = s.has_parameter && ftp_path_inside(&s, s.file_name, &s.file_checked)
                       ? jx_path_open_resolved(s.file_checked.c_str(), O_PATH, 0)
                       : -1;
    const bool found = fd >= 0 && fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    if (fd >= 0)
        close(fd);
    if (found) {
        s.file_size = st.st_size;
        dialog_next_event = ev_ok;
    } else
        dialog_next_event = ev_not_found;
}

void delete_the_file(smt_thread *thread)
{
    ftp_session &s = tcb_of(thread)->session;
    if (!s.has_parameter || s.file_name.empty()) {
        s.reply = 501;
        return;
    }
    std::string checked;
    if (!ftp_path_inside(&s, s.file_name, &checked) || !(file_rights(s) & FTP_AUTH_DELETE)) {
        smt_raise_exception(ev_unauthorised);
        return;
    }
    struct stat st {
    };
    std::string leaf;
    const int dir = ftp_open_directory_of(checked, &leaf);
    // The size is taken before the unlink, as there is nothing left to ask afterwards. For a link
    // it is 0, because the link goes and its target stays. unlinkat without a flag fails on a
    // directory, which is then answered 450.
    const bool sized =
        dir >= 0 && fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    const std::int64_t size = sized ? st.st_size : 0;
    const bool removed = dir >= 0 && unlinkat(dir, leaf.c_str(), 0) == 0;
    if (dir >= 0)
        close(dir);
    if (!removed) {
        s.reply = 450;
        return;
    }
    s.file_size = size;
    // The freed bytes go back to the user, but the count stops at 0: a usage of 100 less a file of
    // 300 gives 0.
    s.usage = std::max<std::int64_t>(0, s.usage - size);
    s.reply = 250;
}

void rename_the_file(smt_thread *thread)
{
    ftp_session &s = tcb_of(thread)->session;
    if (s.file_name.empty() || !s.has_parameter) {
        s.reply = 501;
        return;
    }
    std::string target, checked_target;
    // file_name and file_checked still hold the source from RNFR, because reading the RNTO line
    // changes only the parameter. From that parameter ftp_rename_allowed works out the target.
    if (s.file_checked.empty() || !ftp_rename_allowed(&s, &target, &checked_target)) {
        smt_raise_exception(ev_unauthorised);
        return;
    }
    std::string from_leaf, to_leaf;
    // Both directories stay open across the rename, so each name is looked up in the directory
    // that was checked. The second is opened only when the first could be, and a failure of either
    // gives 450.
    const int from = ftp_open_directory_of(s.file_checked, &from_leaf);
    const int to = from >= 0 ? ftp_open_directory_of(checked_target, &to_leaf) : -1;
    s.reply = to >= 0 && renameat(from, from_leaf.c_str(), to, to_leaf.c_str()) == 0 ? 250 : 450;
    for (int fd : {from, to})
        if (fd >= 0)
            close(fd);
}

void check_if_temporary_file(smt_thread *thread)
{
    // Ends the temporary file of a LIST or NLST once it was sent, refused or aborted. After a
    // download or an upload there is no listing and nothing happens.
    drop_listing(tcb_of(thread)->session);
}

// ====================================================== transfer modules

void open_passive_data_connection(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    // The thread id ties the port to this session. The answer is awaited in st_after_open_passive:
    // FTPD_PASS_OK arrives as ev_ok, FTPD_ERROR as ev_error and FTPD_BUSY as ev_unauthorised.
    send_ftpd_passive(&g.ftpdq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                      static_cast<std::uint32_t>(thread->id), static_cast<std::uint16_t>(tcb->data_port),
                      tcb->session.passive_address);
}

void make_open_passive_message(smt_thread *thread)
{
    ftp_session &s = tcb_of(thread)->session;
    ftpd_pass_ok_msg *msg = nullptr;
    if (decode_ftpd_pass_ok(thread->event->body, thread->event->body_size, &msg) != 0) {
        smt_raise_exception(ev_error);
        return;
    }
    // In passive mode these fields hold the address and port that the transfer agent reported, not
    // the client's. They also tell check_ready_for_file_transfer that a transfer may start, until
    // reset_transfer clears them.
    s.passive = true;
    s.client_address = msg->address;
    s.client_port = msg->port;
    free_ftpd_pass_ok(&msg);
}

void make_listing(smt_thread *thread, bool full)
{
    ftpc_tcb *tcb = tcb_of(thread);
    // A listing is written to a temporary file and then sent like a download. An earlier one has
    // to go first, because its path in listing_file is the only record of the file to remove.
    drop_listing(tcb->session);
    tcb->session.file_checked.clear();
    if (!ftp_make_listing(&tcb->session, full))
        smt_raise_exception(ev_error);
}

void make_full_directory_listing(smt_thread *thread)
{
    make_listing(thread, true);
}

void make_brief_directory_listing(smt_thread *thread)
{
    make_listing(thread, false);
}

void check_ready_for_file_transfer(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    const ftp_session &s = tcb->session;
    // A transfer needs a PASV or a PORT before it; without either the raised ev_unexpected is
    // answered 503. Clearing data_connected below makes a failure before the data connection
    // stands come out as 425.
    if (!s.passive && !s.client_address && !s.client_port)
        smt_raise_exception(ev_unexpected);
    tcb->data_connected = false;
    tcb->upload = false;
}

void send_put_data_file_request(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    ftp_session &s = tcb->session;
    // A listing is a file of the server's own, so no right to it is looked up; a file the client
    // named needs the get right.
    if (!s.listing && !(file_rights(s) & FTP_AUTH_GET)) {
        smt_raise_exception(ev_unauthorised);
        return;
    }
    // The transfer opens the file as it was checked; a listing is ours.
    std::string sent = s.listing ? resolved_name(s.listing_file) : s.file_checked;
    // A name without a resolved path means that the check did not succeed or that the listing has
    // vanished. It is refused here, so the transfer agent is not sent an empty path.
    if (sent.empty() && !s.file_name.empty()) {
        smt_raise_exception(ev_unauthorised);
        return;
    }
    send_ftpd_put_file(
        &g.ftpdq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, static_cast<std::uint32_t>(thread->id),
        s.passive ? 1 : 0, static_cast<std::uint16_t>(s.type), sent.c_str(),
        static_cast<std::uint32_t>(s.restart), s.client_address, s.client_port, s.pipe.c_str());
}

// The maximum size of an upload: Over-Quota-Event when nothing is left.
bool upload_room(ftpc_tcb *tcb, std::int64_t deducted)
{
    ftp_session &s = tcb->session;
    if (!s.quotas) {
        tcb->max_size = 0xFFFFFFFFu;
        return true;
    }
    // deducted is the size of the file to be replaced, which the caller has already taken off the
    // usage. It is added again here, since a refused upload leaves that file where it is.
    if (s.usage > s.hard_quota) {
        s.usage += deducted;
        smt_raise_exception(ev_over_quota);
        return false;
    }
    // With a hard quota of 1000 and a usage of 700 the upload may bring 300 bytes. The cap keeps
    // the number within 32 bits and apart from 0xFFFFFFFF, the mark for no quota.
    std::int64_t room = s.hard_quota - s.usage;
    tcb->max_size = static_cast<std::uint32_t>(std::min<std::int64_t>(room, 0xFFFFFFFEll));
    return true;
}

// Ends an open upload: puts the temporary file in place, or takes back
// what a failed transfer wrote.  False when a finished file could not be
// put in place (it is removed).
bool settle(ftpc_tcb *tcb, bool success)
{
    // The flag is cleared before anything else, so an upload is settled once however many endings
    // call this; terminate_the_thread can therefore do so without knowing what went before. A
    // download has no open upload and gets true.
    if (!tcb->upload_open)
        return true;
    tcb->upload_open = false;
    const std::string &target = tcb->upload_checked;
    const auto remove = [](int dir, const char *leaf) { return unlinkat(dir, leaf, 0) == 0; };
    bool placed = true;
    if (!tcb->upload_temp.empty()) {
        if (success) {
            // Without the put right an existing file is never replaced,
            // also not one that appeared during the transfer.
            placed = in_checked_directory(tcb->upload_temp, [&](int from, const char *temp) {
                return in_checked_directory(target, [&](int to, const char *leaf) {
                    return tcb->upload_may_replace ? renameat(from, temp, to, leaf) == 0
                                                   : linkat(from, temp, to, leaf, 0) == 0;
                });
            });
        }
        // A link leaves the temporary name standing beside the new one, so it is removed then as
        // well as after a failure. A rename that succeeded has taken it away already.
        if (!success || !placed || !tcb->upload_may_replace)
            in_checked_directory(tcb->upload_temp, remove);
        tcb->upload_temp.clear();
    } else if (!success) {
        if (tcb->upload_original < 0)
            in_checked_directory(target, remove);
        else {
            const int fd = jx_path_open_resolved(target.c_str(), O_WRONLY, 0);
            if (fd < 0 || ftruncate(fd, tcb->upload_original) != 0) {
                // Kept at once, because the calls that build the message could change errno.
                const int error = errno;
                // The name is the client's: escaped as every log shows outside text.
                oper("ERROR", "smtftpc: could not restore %s: %s",
                     jx_log_escaped(target, jx_log_field::plain).c_str(), std::strerror(error));
            }
            if (fd >= 0)
                close(fd);
        }
    }
    return placed;
}

// Notes an upload about to start.  A STOR from the start is written to a
// temporary name, returned for the request; others write the file itself.
std::string open_upload(smt_thread *thread, bool append, const struct stat *old, bool exists,
                        std::int64_t deducted, const std::string &checked)
{
    ftpc_tcb *tcb = tcb_of(thread);
    ftp_session &s = tcb->session;
    // The fields below describe one upload only, so one that is still open is taken back before
    // they are overwritten.
    settle(tcb, false);
    tcb->upload_open = true;
    tcb->upload_target = s.file_name;
    tcb->upload_checked = checked;
    // The -1 makes settle remove the file after a failure. A size of 0 is different: that file
    // existed, empty, and has to stay.
    tcb->upload_original = exists ? old->st_size : -1;
    tcb->upload_deducted = deducted;
    tcb->upload_may_replace = (file_rights(s) & FTP_AUTH_PUT) != 0;
    tcb->upload_temp.clear();
    // An append and a restart build on bytes that are in the file already, so the data goes
    // straight into it, and the empty upload_temp tells settle to undo by size.
    if (append || s.restart > 0)
        return checked;
    const std::size_t slash = checked.rfind('/');
    // For the target "/srv/ftp/a.txt" and thread 12 this gives "/srv/ftp/", the prefix and "12".
    // Being in the same directory, the file can take its final name by a rename without copying,
    // and the thread id keeps two sessions from sharing a name.
    tcb->upload_temp = checked.substr(0, slash + 1) + FTP_UPLOAD_PREFIX + std::to_string(thread->id);
    // One left by an earlier process.
    in_checked_directory(tcb->upload_temp,
                         [](int dir, const char *leaf) { return unlinkat(dir, leaf, 0) == 0; });
    return tcb->upload_temp;
}

void send_get_data_file_request(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    ftp_session &s = tcb->session;
    struct stat st {
    };
    // lstat does not follow a link, so a link is seen as such and refused below like anything else
    // that is not a regular file.
    const bool exists = lstat(s.file_name.c_str(), &st) == 0;
    const int rights = file_rights(s);
    std::string checked;
    // Two rights can allow a STOR: put covers new and existing files, upload only a name that is
    // not in use yet.
    if (!s.has_parameter || !ftp_path_inside(&s, s.file_name, &checked) || (exists && !S_ISREG(st.st_mode)) ||
        !((rights & FTP_AUTH_PUT) || (!exists && (rights & FTP_AUTH_UPLOAD)))) {
        smt_raise_exception(ev_unauthorised);
        return;
    }
    // The old file is about to be replaced, so its size is taken off before the room is worked
    // out. With a quota of 1000, a usage of 900 and an old file of 300, the usage drops to 600 and
    // 400 bytes may come. The end of the upload adds the new size, a failure adds the old one
    // back.
    std::int64_t deducted = exists && s.quotas ? st.st_size : 0;
    s.usage -= deducted;
    if (!upload_room(tcb, deducted))
        return;
    tcb->upload = true;
    // The agent is told the name to write, which for a STOR from the start is the temporary one.
    // Noting the upload before the request goes out lets settle undo whatever the agent has
    // written by then.
    const std::string written = open_upload(thread, false, &st, exists, deducted, checked);
    send_ftpd_get_file(&g.ftpdq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                       static_cast<std::uint32_t>(thread->id), s.passive ? 1 : 0,
                       static_cast<std::uint16_t>(s.type), written.c_str(),
                       static_cast<std::uint32_t>(s.restart), s.client_address, s.client_port, tcb->max_size,
                       s.pipe.c_str());
}

void send_append_data_file_request(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    ftp_session &s = tcb->session;
    struct stat st {
    };
    const bool exists = lstat(s.file_name.c_str(), &st) == 0;
    std::string checked;
    if (!s.has_parameter || !ftp_path_inside(&s, s.file_name, &checked) || (exists && !S_ISREG(st.st_mode)) ||
        !(file_rights(s) & FTP_AUTH_PUT)) {
        smt_raise_exception(ev_unauthorised);
        return;
    }
    if (!upload_room(tcb, 0))
        return;
    // The file's old size is counted already; what comes is added at the end.
    const std::int64_t deducted = exists && s.quotas ? st.st_size : 0;
    // Taken off after the room was worked out, because the old bytes remain. A usage of 1000 with
    // an old file of 300 becomes 700; when 50 bytes have been appended, count_upload adds the
    // whole 350 and the usage is 1050.
    s.usage -= deducted;
    tcb->upload = true;
    open_upload(thread, true, &st, exists, deducted, checked);
    send_ftpd_append_file(&g.ftpdq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                          static_cast<std::uint32_t>(thread->id), s.passive ? 1 : 0,
                          static_cast<std::uint16_t>(s.type), checked.c_str(), s.client_address,
                          s.client_port, tcb->max_size, s.pipe.c_str());
}

void send_abort_to_data_connection(smt_thread *thread)
{
    // The transfer state waiting on the stack is not to be returned to: the dialog now stays in
    // st_aborting_transfer until FTPD_ABORTED arrives and then goes on to the next command.
    smt_dialog_clear_stack(thread);
    send_ftpd_abort(&g.ftpdq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                    static_cast<std::uint32_t>(thread->id));
}

void reset_transfer(ftp_session &s)
{
    // PASV, PORT and REST hold for one transfer. Both set_transfer_ended and set_transfer_failed
    // come here, so the next transfer needs a PASV or PORT of its own.
    s.passive = false;
    s.client_address = 0;
    s.client_port = 0;
    s.restart = 0;
}

void set_transfer_ended(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    ftp_session &s = tcb->session;
    s.reply = 226;
    // The upload is put in place before the reply goes out, so that 226 is not sent for a file
    // that could not get its final name. A download keeps the 226.
    if (!settle(tcb, true))
        s.reply = 450;
    reset_transfer(s);
}

// An upload's outcome outside its transfer state: a refused or failed one
// leaves nothing behind, an ended one is kept.
void settle_upload(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    // Used after an ABOR and by the default rows, where the agent's message finds the session
    // outside its transfer states. The event tells the outcome, and only ev_end keeps the file.
    if (!tcb->upload_open)
        return;
    if (thread->the_event == ev_end) {
        settle(tcb, true);
        tcb->session.file_name = tcb->upload_target; // a later command may have named another
        count_upload(tcb);
    } else {
        settle(tcb, false);
        // The request took the old file's size off the usage; as the upload did not replace that
        // file, the size counts again.
        tcb->session.usage += tcb->upload_deducted;
    }
}

void count_upload(ftpc_tcb *tcb)
{
    ftp_session &s = tcb->session;
    struct stat st {
    };
    // Looks at the file under its final name, so settle has to run before. Together with the
    // deduction at the request the usage changes by the difference: an old file of 300 replaced by
    // one of 500 adds 200. A file that is not there counts as 0.
    s.file_size = stat(s.file_name.c_str(), &st) == 0 ? st.st_size : 0;
    if (s.quotas)
        s.usage += s.file_size;
}

void get_uploaded_file_size(smt_thread *thread)
{
    count_upload(tcb_of(thread));
}

// A failed transfer: "425" when no data connection was made, "452" for an
// upload cut at the quota, else "426".
void set_transfer_failed(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    ftp_session &s = tcb->session;
    if (!tcb->data_connected)
        s.reply = 425;
    else if (tcb->upload) {
        // The bytes that came count for the log; the file is taken back.
        struct stat st {
        };
        // The size has to be read before settle below removes or shortens the file. The data is
        // under the temporary name if there is one.
        const std::string &written = tcb->upload_temp.empty() ? tcb->upload_target : tcb->upload_temp;
        s.file_size = stat(written.c_str(), &st) == 0 ? st.st_size : 0;
        // max_size counts from the restart point: after REST 1000 with room for 500, a file that
        // has reached 1500 bytes was stopped by the quota and gives 452, a shorter one 426.
        // Without quotas the mark 0xFFFFFFFF rules the 452 out.
        s.reply =
            s.quotas && tcb->max_size != 0xFFFFFFFFu && s.file_size >= s.restart + tcb->max_size ? 452 : 426;
    } else
        s.reply = 426;
    if (tcb->upload_open) {
        settle(tcb, false);
        s.usage += tcb->upload_deducted;
    }
    reset_transfer(s);
}

// ========================================================= reply modules

void write_return_message(smt_thread *thread)
{
    write_reply(thread, tcb_of(thread)->session.reply);
}

// Makes a module that sends one fixed code. Whatever else a reply's text needs must be in the
// session beforehand, since ftp_format_reply is given only the session and the buffer; this is why
// the 227 follows make_open_passive_message in its row.
#define FIXED_REPLY(fn, code)                                                                                \
    void fn(smt_thread *thread)                                                                              \
    {                                                                                                        \
        write_reply(thread, code);                                                                           \
    }
FIXED_REPLY(write_service_ready, 220)
FIXED_REPLY(write_user_logged_in, 230)
FIXED_REPLY(write_invalid_password, 530)
FIXED_REPLY(write_open_passive_okay, 227)
FIXED_REPLY(write_open_passive_failed, 425)
FIXED_REPLY(write_pending_action, 350)
FIXED_REPLY(write_file_size, 213)
FIXED_REPLY(write_name_of_system, 215)
FIXED_REPLY(write_working_directory, 257)
FIXED_REPLY(write_help_message, 214)
FIXED_REPLY(write_invalid_command, 500)
FIXED_REPLY(write_unsupported_command, 502)
FIXED_REPLY(write_unexpected_command, 503)
FIXED_REPLY(write_file_not_found, 550)
FIXED_REPLY(write_user_not_authorised, 553)
FIXED_REPLY(write_user_over_quota, 452)
// Clients expect an aborted transfer to be answered 426 (the connection
// closed, the transfer aborted).
FIXED_REPLY(write_transfer_aborted, 426)
#undef FIXED_REPLY

void write_data_connected(smt_thread *thread)
{
    // From here on set_transfer_failed answers 426 or 452 and no longer 425.
    tcb_of(thread)->data_connected = true;
    write_reply(thread, 150);
}

// The last replies: the list goes on once the reply has been written.
// Every 421 is logged, as any reply from 421 on.
void write_service_unavailable(smt_thread *thread)
{
    log_session(thread, 421);
    write_reply(thread, 421);
    // Holds back the rest of the list until an event answers the write. The modules behind it wind
    // up the session, and closing the socket earlier could lose the reply.
    smt_wait_event();
}

// A descriptor the session may not take now (its passive port): the
// door's busy answer, which its clients try again after.
void write_server_busy(smt_thread *thread)
{
    ftpc_tcb *tcb = tcb_of(thread);
    // The text is the listener's busy answer and not one made by ftp_format_reply, so write_reply
    // is not used and the code has to be put into the session here.
    tcb->session.reply = 421;
    log_session(thread, 421);
    send_smtsock_write(&g.sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                       static_cast<std::uint16_t>(tcb->session.timeout / 100),
                       static_cast<std::uint32_t>(tcb->socket),
                       static_cast<std::uint16_t>(g.listener.busy.size()), g.listener.busy.data(), 0);
    smt_wait_event();
}

void write_time_out_message(smt_thread *thread)
{
    log_session(thread, 421);
    write_reply(thread, 421);
    smt_wait_event();
}

void write_closing_connection(smt_thread *thread)
{
    write_reply(thread, 221);
    smt_wait_event();
}

// ============================================================ the log

bool client_is_local(const std::string &address)
{
    // Addresses that begin with 127 belong to the loopback network. The others are compared with
    // the list that take_local_addresses made at the start.
    return address.compare(0, 3, "127") == 0 ||
           std::find(g.local_addresses.begin(), g.local_addresses.end(), address) != g.local_addresses.end();
}

// One record of the host's log: to its transfer log, and for a reply of
// 421 and above to its error log too; a local client's only where the
// host's "local" of that log says so.
struct log_record {
    // The strings are references, so a record must not outlive the statement that makes it; it is
    // built as an argument of send_log_record for that reason.
    const std::string &peer_address;
    const std::string &local_address;
    const char *user;
    const std::string &file_name;
    const char *method;
    int reply;
    std::uint32_t received, sent, duration;
    const char *email;
};

void send_log_record(const ftp_host &host, const log_record &r)
{
    const bool local = client_is_local(r.peer_address);
    char status[8];
    std::snprintf(status, sizeof status, "%03d", r.reply);
    const std::string request = "ftp://" + r.peer_address + "/" + r.file_name;
    auto send_log = [&](const smt_qid &queue) {
        send_xixlog_log(&queue, nullptr, nullptr, nullptr, nullptr, 0, r.peer_address.c_str(),
                        r.local_address.c_str(), r.user, "FTP", request.c_str(), "", r.method, status,
                        r.received, r.sent, r.duration, "-", r.email, "", r.file_name.c_str(),
                        host.name.c_str());
    };
    // The two logs are decided separately: a 226 goes to the transfer log alone, a 553 to both.
    // For a local client each log asks its own "local" setting, and a log without a queue is
    // passed over.
    if (!local || http_config_get(host.config, "ftplog:local")[0] == '1')
        if (host.transfer_log.queue.ident)
            send_log(host.transfer_log.queue);
    if (r.reply >= 421 && (!local || http_config_get(host.config, "ftperrlog:local")[0] == '1'))
        if (host.error_log.queue.ident)
            send_log(host.error_log.queue);
}

// The session's record, with the reply it gets.
void log_session(smt_thread *thread, int reply)
{
    ftpc_tcb *tcb = tcb_of(thread);
    // The log belongs to the host, so a client refused because no host was found leaves no record
    // here.
    if (!tcb->host)
        return;
    const ftp_session &s = tcb->session;
    const bool quit = thread->the_event == ev_quit;
    const std::string &file_name = quit ? std::string() : s.file_name;
    // Hundredths of a second times 10 gives milliseconds, counted from the start of the session
    // and not of the command.
    const std::uint32_t duration = static_cast<std::uint32_t>((now_csecs() - tcb->start_csecs) * 10);
    // ev_end and ev_error report the outcome of a transfer and not a new command line, so no
    // command bytes are counted for them.
    const std::uint32_t received = thread->the_event == ev_end || thread->the_event == ev_error
                                       ? 0
                                       : static_cast<std::uint32_t>(tcb->consumed);
    send_log_record(*tcb->host,
                    {tcb->peer_address, tcb->local_address, s.user.c_str(), file_name, tcb->last_line.c_str(),
                     reply, received, quit ? 0u : static_cast<std::uint32_t>(s.file_size), duration,
                     s.email.c_str()});
}

void write_entry_to_logfile(smt_thread *thread)
{
    // A refusal is logged before its reply is written, and "QUIT" works on
    // no file: each is logged with the reply it gets, not the one before,
    // and the file of the last command is not logged again at "QUIT".
    const int event = thread->the_event;
    log_session(thread, event == ev_unauthorised ? 553
                        : event == ev_not_found  ? 550
                        : event == ev_quit       ? 221
                                                 : tcb_of(thread)->session.reply);
}

// A connection the listener refused at once (its address's share, or a
// descriptor its standing may not take) with the door's 421, or closed
// beyond the session limit: logged as every 421 is, as a session of no
// command, by the host of the address it came to.
void log_refused(int sock, std::uint32_t address, std::string_view)
{
    // There is no thread or session behind a refused connection, so the host is found through the
    // socket, which must still be open, and the fields a session would fill stay empty or 0.
    const std::string local = socket_address(sock, false);
    auto found = g.hosts.find(local);
    if (found == g.hosts.end())
        found = g.hosts.find(HTTP_BASE_HOST);
    if (found == g.hosts.end())
        return;
    in_addr a{address};
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &a, text, sizeof text);
    const std::string peer = text, none;
    send_log_record(*found->second, {peer, local, "", none, "", 421, 0, 0, 0, ""});
}

// In the order of module_id, so an m_ number from a row is an index into this table.
const smt_module_entry kModules[] = {FTPC_MODULES(SMT_MODULE)};

// ================================================================ tables

constexpr int SAME = SMT_SAME_STATE;
// A row with this event takes what the other rows of its state do not name.
constexpr int ANY = SMT_OTHER_EVENT;

// A row is a state, its events, the next state and the modules to run in order. An event left in
// dialog_next_event is answered in the next state; one raised as an exception is answered in the
// state the row stands in, and the rest of its list is skipped. So the ev_unauthorised of a
// refused STOR has its row in st_expect_command, not in st_uploading_file. What a state has no row
// for falls to st_defaults.
std::vector<smt_dialog_row> dialog_rows()
{
    // Reads one line: the alarm is set, the line handled last is dropped, input is asked for, and
    // st_client_input runs as a sub-dialog. The calling state gets ev_return when a whole line is
    // in the buffer.
    const std::vector<int> read_command = {m_set_time_out, m_prepare_to_get_input, m_wait_for_socket_input,
                                           m_dialog_call};
    // The answer to QUIT in the log-in states and while RNTO is awaited. A QUIT in
    // st_expect_command has a longer list of its own, which also writes the log entry.
    const std::vector<int> closing = {m_write_closing_connection, m_check_socket_type};
    // Used for RETR after the file was found. Input is asked for again right after the request, so
    // that an ABOR can be read while the data is moving.
    const std::vector<int> start_put = {m_check_ready_for_file_transfer, m_send_put_data_file_request,
                                        m_prepare_to_get_input, m_wait_for_socket_input};
    // For a line that arrives during a transfer. dialog_call keeps the transfer state on the
    // stack, so that a refused command can return to it.
    const std::vector<int> transfer_input = {m_read_ftp_request, m_check_if_more_input, m_get_ftp_command,
                                             m_dialog_call};
    // _MASTER or _CLIENT picks the branch in st_after_init. A session then goes through USER and
    // PASS and circles between st_before_command and st_expect_command until QUIT, an error or a
    // time-out leads to st_end_thread. Rows that enter a st_before_ state write one reply, because
    // the ev_ok that moves this state on is the SOCK_WRITE_OK of that reply: without one the
    // session would stand still, and a second would bring an ev_ok nobody waits for.
    std::vector<smt_dialog_row> rows = {
        {st_after_init,
         {ev_client},
         st_before_user,
         {m_resolve_ip_virtual_host, m_initialise_client_thread, m_check_client_ip_allowed,
          m_write_service_ready}},
        {st_after_init,
         {ev_master},
         st_master_startup,
         {m_check_that_http_is_active, m_initialise_master_thread, m_check_if_ftp_enabled}},
        {st_after_init, {ev_shutdown}, SAME, {m_terminate_the_thread}},
        {st_after_init, {ev_sock_retry}, st_master_input, {m_open_master_socket}},
        {st_after_init, {ev_unauthorised}, SAME, {m_write_service_unavailable, m_terminate_the_thread}},

        {st_master_startup, {ev_disabled}, st_master_disabled, {}},
        {st_master_startup, {ev_no_rootdir}, SAME, {m_terminate_the_thread}},
        {st_master_startup,
         {ev_ok},
         st_master_input,
         {m_load_virtual_hosts, m_check_rootdir_exists, m_open_master_socket}},

        {st_master_disabled, {ev_restart}, st_master_startup, {m_check_if_ftp_enabled}},
        {st_master_disabled, {ev_shutdown}, SAME, {m_terminate_the_thread}},
        {st_master_disabled, {ANY}, SAME, {}},

        {st_master_input, {ev_cancel}, SAME, {}},
        {st_master_input, {ev_reload}, SAME, {m_reload_config_if_needed}},
        {st_master_input,
         {ev_restart},
         st_master_restart,
         {m_free_all_server_resources, m_kill_all_active_connections, m_prepare_to_close_master_socket,
          m_wait_for_connections_to_close}},

        {st_master_restart, {ev_cancel}, SAME, {}},
        {st_master_restart, {ev_timeout}, st_master_startup, {m_close_master_socket, m_check_if_ftp_enabled}},

        {st_client_input,
         {ev_input_ok},
         SAME,
         {m_read_ftp_request, m_check_if_more_input, m_flush_time_out, m_dialog_return}},
        {st_client_input, {ev_ok}, SAME, {m_wait_for_socket_input}},
        {st_client_input, {ev_sock_retry}, SAME, {m_wait_for_socket_input}},
        {st_client_input, {ev_timeout}, st_end_thread, {m_write_time_out_message, m_check_socket_type}},

        {st_before_user, {ev_ok}, st_client_input, read_command},
        {st_before_user, {ev_return}, st_expect_user, {m_get_ftp_command}},

        {st_expect_user, {ev_help}, st_before_user, {m_write_help_message}},
        {st_expect_user, {ev_invalid}, st_before_user, {m_write_invalid_command}},
        {st_expect_user,
         {ev_invalid_vhost},
         st_before_password_fake,
         {m_check_user_profile, m_write_return_message}},
        {st_expect_user, {ev_noop}, st_before_user, {m_write_return_message}},
        {st_expect_user, {ev_quit}, st_end_thread, closing},
        {st_expect_user, {ev_unsupported}, st_before_user, {m_write_unsupported_command}},
        {st_expect_user, {ev_user}, st_have_user, {m_resolve_user_virtual_host, m_check_user_profile}},
        {st_expect_user, {ANY}, st_before_user, {m_write_unexpected_command}},

        {st_have_user,
         {ev_not_protected},
         st_before_command,
         {m_initialise_user_session, m_write_user_logged_in}},
        {st_have_user, {ev_ok}, st_before_password, {m_write_return_message}},

        {st_before_password, {ev_ok}, st_client_input, read_command},
        {st_before_password, {ev_return}, st_expect_password, {m_get_ftp_command}},

        {st_expect_password, {ev_help}, st_before_password, {m_write_help_message}},
        {st_expect_password, {ev_invalid}, st_before_user, {m_write_invalid_command}},
        {st_expect_password, {ev_invalid_vhost}, st_before_password_fake, {m_write_return_message}},
        {st_expect_password, {ev_noop}, st_before_password, {m_write_return_message}},
        {st_expect_password, {ev_password}, st_have_password, {m_check_user_password}},
        {st_expect_password, {ev_quit}, st_end_thread, closing},
        {st_expect_password, {ev_unsupported}, st_before_user, {m_write_unsupported_command}},
        {st_expect_password, {ev_user}, st_have_user, {m_resolve_user_virtual_host, m_check_user_profile}},
        {st_expect_password, {ANY}, st_before_user, {m_write_unexpected_command}},

        {st_have_password, {ev_password_checked}, SAME, {m_finish_user_password}},
        {st_have_password, {ev_invalid}, st_failed_password, {m_sleep_after_failed_password}},
        {st_have_password,
         {ev_unauthorised},
         st_end_thread,
         {m_write_service_unavailable, m_check_socket_type}},
        {st_have_password,
         {ev_ok},
         st_before_command,
         {m_initialise_user_session, m_write_entry_to_logfile, m_check_user_quotas, m_write_user_logged_in}},

        {st_failed_password,
         {ev_timeout},
         st_before_user,
         {m_write_entry_to_logfile, m_write_invalid_password}},
        {st_failed_password, {ANY}, st_before_user, {m_write_unexpected_command}},

        {st_before_password_fake, {ev_ok, ev_not_protected}, st_client_input, read_command},
        {st_before_password_fake, {ev_return}, st_expect_password_fake, {m_get_ftp_command}},

        {st_expect_password_fake, {ev_help}, st_before_password_fake, {m_write_help_message}},
        {st_expect_password_fake, {ev_invalid}, st_before_user, {m_write_invalid_command}},
        {st_expect_password_fake, {ev_invalid_vhost}, st_before_password_fake, {m_write_return_message}},
        {st_expect_password_fake, {ev_noop}, st_before_password_fake, {m_write_return_message}},
        {st_expect_password_fake, {ev_password}, st_have_password, {m_check_fake_password}},
        {st_expect_password_fake, {ev_quit}, st_end_thread, closing},
        {st_expect_password_fake, {ev_unsupported}, st_before_user, {m_write_unsupported_command}},
        {st_expect_password_fake,
         {ev_user},
         st_have_user,
         {m_resolve_user_virtual_host, m_check_user_profile}},
        {st_expect_password_fake, {ANY}, st_before_user, {m_write_unexpected_command}},

        {st_before_command, {ev_ok}, st_client_input, read_command},
        {st_before_command, {ev_return}, st_expect_command, {m_get_ftp_command}},

        {st_expect_command,
         {ev_append},
         st_uploading_file,
         {m_make_file_name, m_check_ready_for_file_transfer, m_send_append_data_file_request,
          m_prepare_to_get_input, m_wait_for_socket_input}},
        {st_expect_command, {ev_cdup}, st_before_command, {m_directory_move_up, m_write_return_message}},
        {st_expect_command,
         {ev_cwd},
         st_before_command,
         {m_change_current_directory, m_write_return_message}},
        {st_expect_command,
         {ev_delete},
         st_before_command,
         {m_make_file_name, m_delete_the_file, m_write_entry_to_logfile, m_write_return_message}},
        {st_expect_command, {ev_help}, st_before_command, {m_write_help_message}},
        {st_expect_command,
         {ev_list},
         st_downloading_file,
         {m_make_full_directory_listing, m_check_ready_for_file_transfer, m_send_put_data_file_request,
          m_prepare_to_get_input, m_wait_for_socket_input}},
        {st_expect_command, {ev_mkdir}, st_before_command, {m_make_new_directory, m_write_return_message}},
        {st_expect_command, {ev_mode}, st_before_command, {m_set_stream_mode, m_write_return_message}},
        {st_expect_command,
         {ev_names},
         st_downloading_file,
         {m_make_brief_directory_listing, m_check_ready_for_file_transfer, m_send_put_data_file_request,
          m_prepare_to_get_input, m_wait_for_socket_input}},
        {st_expect_command, {ev_noop}, st_before_command, {m_write_return_message}},
        {st_expect_command, {ev_over_quota}, st_before_command, {m_write_user_over_quota}},
        {st_expect_command, {ev_passive}, st_after_open_passive, {m_open_passive_data_connection}},
        {st_expect_command, {ev_port}, st_before_command, {m_get_data_port, m_write_return_message}},
        {st_expect_command, {ev_pwd}, st_before_command, {m_write_working_directory}},
        {st_expect_command,
         {ev_quit},
         st_end_thread,
         {m_write_entry_to_logfile, m_check_user_quotas, m_write_closing_connection, m_check_socket_type}},
        {st_expect_command, {ev_reinit}, st_before_user, {m_write_service_ready}},
        {st_expect_command,
         {ev_rename_from},
         st_check_file_to_rename,
         {m_make_file_name, m_check_if_file_exists}},
        {st_expect_command,
         {ev_restart},
         st_before_command,
         {m_set_restart_position, m_write_return_message}},
        {st_expect_command,
         {ev_retrieve},
         st_check_file_to_download,
         {m_make_file_name, m_check_if_file_exists}},
        {st_expect_command, {ev_rmdir}, st_before_command, {m_remove_directory, m_write_return_message}},
        {st_expect_command, {ev_size}, st_check_file_for_size, {m_make_file_name, m_check_if_file_exists}},
        {st_expect_command,
         {ev_store},
         st_uploading_file,
         {m_make_file_name, m_check_ready_for_file_transfer, m_send_get_data_file_request,
          m_prepare_to_get_input, m_wait_for_socket_input}},
        {st_expect_command,
         {ev_structure},
         st_before_command,
         {m_set_structure_type, m_write_return_message}},
        {st_expect_command, {ev_system}, st_before_command, {m_write_name_of_system}},
        {st_expect_command,
         {ev_type},
         st_before_command,
         {m_set_representation_type, m_write_return_message}},
        {st_expect_command,
         {ev_unauthorised},
         st_before_command,
         {m_write_entry_to_logfile, m_write_user_not_authorised}},
        {st_expect_command,
         {ev_unexpected},
         st_before_command,
         {m_check_if_temporary_file, m_write_unexpected_command}},
        {st_expect_command, {ev_user}, st_have_user, {m_check_user_profile}},

        {st_transfer_command, {ev_abort}, st_aborting_transfer, {m_send_abort_to_data_connection}},
        {st_transfer_command, {ev_shutdown}, st_end_thread, {m_check_socket_type}},
        // Any other command during a transfer is refused and the transfer
        // goes on in the state that called for the line.
        {st_transfer_command,
         {ANY},
         SAME,
         {m_write_unexpected_command, m_prepare_to_get_input, m_wait_for_socket_input, m_dialog_return}},

        {st_aborting_transfer,
         {ev_aborted},
         st_before_command,
         {m_check_if_temporary_file, m_settle_upload, m_write_transfer_aborted}},
        {st_aborting_transfer, {ev_shutdown}, st_end_thread, {m_check_socket_type}},
        {st_aborting_transfer, {ANY}, SAME, {}},

        {st_check_file_to_download,
         {ev_not_found},
         st_before_command,
         {m_write_entry_to_logfile, m_write_file_not_found}},
        {st_check_file_to_download, {ev_ok}, st_downloading_file, start_put},
        {st_check_file_to_download,
         {ev_unauthorised},
         st_before_command,
         {m_write_entry_to_logfile, m_write_user_not_authorised}},
        {st_check_file_to_download,
         {ev_unexpected},
         st_before_command,
         {m_check_if_temporary_file, m_write_unexpected_command}},

        {st_check_file_to_rename,
         {ev_not_found},
         st_before_command,
         {m_write_entry_to_logfile, m_write_file_not_found}},
        {st_check_file_to_rename,
         {ev_ok},
         st_client_input,
         {m_write_pending_action, m_set_time_out, m_prepare_to_get_input, m_wait_for_socket_input,
          m_dialog_call}},
        {st_check_file_to_rename, {ev_return}, st_expect_rename_to, {m_get_ftp_command}},
        {st_check_file_to_rename,
         {ev_unauthorised},
         st_before_command,
         {m_write_entry_to_logfile, m_write_user_not_authorised}},

        {st_expect_rename_to, {ev_help}, st_before_command, {m_write_help_message}},
        {st_expect_rename_to, {ev_noop}, st_before_command, {m_write_return_message}},
        {st_expect_rename_to, {ev_quit}, st_end_thread, closing},
        {st_expect_rename_to,
         {ev_rename_to},
         st_before_command,
         {m_rename_the_file, m_write_entry_to_logfile, m_write_return_message}},

        {st_check_file_for_size,
         {ev_not_found},
         st_before_command,
         {m_write_entry_to_logfile, m_write_file_not_found}},
        {st_check_file_for_size, {ev_ok}, st_before_command, {m_write_file_size}},
        {st_check_file_for_size,
         {ev_unauthorised},
         st_before_command,
         {m_write_entry_to_logfile, m_write_user_not_authorised}},

        {st_after_open_passive, {ev_error}, st_before_command, {m_write_open_passive_failed}},
        {st_after_open_passive, {ev_unauthorised}, st_end_thread, {m_write_server_busy, m_check_socket_type}},
        {st_after_open_passive,
         {ev_ok},
         st_before_command,
         {m_make_open_passive_message, m_write_open_passive_okay}},

        {st_defaults, {ev_cancel}, st_end_thread, {m_check_socket_type}},
        {st_defaults, {ev_connected}, st_before_command, {m_write_data_connected}},
        {st_defaults, {ev_end}, st_before_command, {m_settle_upload, m_write_unexpected_command}},
        {st_defaults,
         {ev_error},
         st_end_thread,
         {m_settle_upload, m_write_return_message, m_write_closing_connection, m_check_socket_type}},
        {st_defaults, {ev_exception}, st_end_thread, {m_check_socket_type}},
        {st_defaults, {ev_invalid}, st_before_command, {m_write_invalid_command}},
        {st_defaults, {ev_shutdown}, st_end_thread, {m_check_socket_type}},
        {st_defaults, {ev_sock_closed}, st_end_thread, {m_check_socket_type}},
        {st_defaults, {ev_sock_error}, st_end_thread, {m_signal_socket_error, m_check_socket_type}},
        {st_defaults, {ev_sock_retry}, st_end_thread, {m_check_socket_type}},
        {st_defaults, {ev_sock_timeout}, st_end_thread, {m_check_socket_type}},
        {st_defaults, {ev_unsupported}, st_before_command, {m_write_unsupported_command}},
        {st_defaults, {ANY}, st_before_command, {m_write_unexpected_command}},

        {st_end_thread, {ev_client}, SAME, {m_cancel_data_thread, m_terminate_the_thread}},
        {st_end_thread,
         {ev_master},
         SAME,
         {m_free_all_server_resources, m_prepare_to_close_master_socket, m_close_master_socket,
          m_terminate_the_thread}},
    };
    // Uploads and downloads share these rows; they differ only in the list that runs when the
    // transfer has ended well.
    for (int state : {st_uploading_file, st_downloading_file}) {
        // The order counts: the reply is chosen and an upload put in place, then its size is read,
        // and only then is the log entry written, which carries both. The reply to the client
        // comes last, as its ev_ok leads on to the next command.
        std::vector<int> ended = {m_check_if_temporary_file, m_set_transfer_ended};
        if (state == st_uploading_file)
            ended.push_back(m_get_uploaded_file_size);
        // The quotas are looked at after uploads only, since a download does not change the usage.
        for (int m : {m_write_entry_to_logfile, m_check_user_quotas, m_write_return_message})
            if (m != m_check_user_quotas || state == st_uploading_file)
                ended.push_back(m);
        // The state stays the same, as the 150 only opens the transfer. The ev_ok of writing it is
        // taken by the row for other events at the end.
        rows.push_back({state, {ev_connected}, SAME, {m_flush_time_out, m_write_data_connected}});
        rows.push_back({state, {ev_end}, st_before_command, ended});
        // set_transfer_failed runs before the log entry, so that the record has the final code and
        // the size that arrived.
        rows.push_back({state,
                        {ev_error},
                        st_before_command,
                        {m_check_if_temporary_file, m_set_transfer_failed, m_write_entry_to_logfile,
                         m_write_return_message}});
        // st_transfer_command obeys ABOR; after refusing another command it returns here and the
        // transfer goes on.
        rows.push_back({state, {ev_input_ok}, st_transfer_command, transfer_input});
        rows.push_back({state,
                        {ev_invalid},
                        SAME,
                        {m_write_invalid_command, m_prepare_to_get_input, m_wait_for_socket_input}});
        // Losing the control connection ends the transfer too: st_end_thread cancels the data
        // thread, and terminate_the_thread takes an unfinished upload back.
        rows.push_back(
            {state, {ev_sock_closed, ev_sock_timeout, ev_shutdown}, st_end_thread, {m_check_socket_type}});
        rows.push_back({state, {ev_sock_error}, st_end_thread, {m_signal_socket_error, m_check_socket_type}});
        // Only part of a line has come; the rest is waited for while the data keeps moving.
        rows.push_back({state, {ev_sock_retry}, SAME, {m_wait_for_socket_input}});
        // Swallows what else arrives, such as the ev_ok of a written reply and the ev_return from
        // st_transfer_command. Without this row they would reach st_defaults, which answers 503
        // and leaves the transfer state.
        rows.push_back({state, {ANY}, SAME, {}});
    }

    return rows;
}

// The messages a thread can receive and the event each becomes. Several answers share ev_ok, since
// the state tells which of them was awaited. PASSWORD_CHECKED has to be the name that
// submit_password_check gives to the log-in gate. _MASTER, _CLIENT and _CANCEL are sent from
// within this agent.
const smt_method_entry kMethods[] = {
    {"SHUTDOWN", ev_shutdown, 255},     {"RESTART", ev_restart, 0},
    {"RELOAD", ev_reload, 0},           {"SOCK_INPUT_OK", ev_input_ok, 0},
    {"SOCK_OUTPUT_OK", ev_ok, 0},       {"SOCK_READ_OK", ev_ok, 0},
    {"SOCK_WRITE_OK", ev_ok, 0},        {"SOCK_CLOSED", ev_sock_closed, 0},
    {"SOCK_ERROR", ev_sock_error, 0},   {"SOCK_TIMEOUT", ev_sock_timeout, 0},
    {"TIME_ALARM", ev_timeout, 50},     {"FTPD_CONNECTED", ev_connected, 200},
    {"FTPD_ERROR", ev_error, 50},       {"FTPD_END", ev_end, 200},
    {"FTPD_PASS_OK", ev_ok, 50},        {"FTPD_ABORTED", ev_aborted, 200},
    {"_MASTER", ev_master, 0},          {"_CLIENT", ev_client, 0},
    {"_CANCEL", ev_cancel, 0},          {"PASSWORD_CHECKED", ev_password_checked, 50},
    {"FTPD_BUSY", ev_unauthorised, 50},
};

void take_local_addresses()
{
    g.local_addresses.clear();
    char host[256] = "";
    // One byte is held back so that a name that was cut still ends in a zero. After a failure here
    // or below the list stays empty, and only addresses that begin with 127 count as local.
    if (gethostname(host, sizeof host - 1) != 0)
        return;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0)
        return;
    for (addrinfo *a = list; a; a = a->ai_next) {
        char text[INET_ADDRSTRLEN];
        // The hints ask for AF_INET alone, which is what makes the cast to sockaddr_in valid.
        if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr, text, sizeof text))
            g.local_addresses.push_back(text);
    }
    freeaddrinfo(list);
}

} // namespace

// The agent's whole declaration: its dialog, methods and master thread.
int smtftpc_init(const char *root, int port_base)
{
    // A second call finds the agent declared, changes nothing and reports success.
    if (smt_lookup_agent(kAgentName))
        return 0;
    // The context is the size of one pointer, the slot that make_tcb fills. max_threads gets its
    // value from "ftp:limit" once the master's dialog runs.
    smt_agent_def def{
        .name = kAgentName, .priority = 100, .max_threads = 0, .context_size = sizeof(ftpc_tcb *)};
    def.dialog = {initialise_the_thread, kModules, kStateNames, kEventNames, dialog_rows(), st_defaults};
    def.dialog.call_depth = kCallStack;
    def.methods = kMethods;
    if (!smt_declare(def))
        return -1;
    // The agents a session talks to must exist before their queues are looked up below. A missing
    // one makes the start fail here, and not later at a client's first request.
    if (smtoper_init() != 0 || smtsock_init() != 0 || smttime_init() != 0 || smtftpd_init() != 0 ||
        smtwork_init() != 0)
        return -1;
    g.operq = smt_agent_queue("smtoper");
    g.sockq = smt_agent_queue("smtsock");
    g.timeq = smt_agent_queue("smttime");
    g.ftpdq = smt_agent_queue("smtftpd");
    if (!g.operq.ident || !g.sockq.ident || !g.timeq.ident || !g.ftpdq.ident)
        return -1;
    smt_thread *master = smt_create_thread(kAgentName, "main");
    if (!master)
        return -1;
    make_tcb(master)->thread_type = ev_master;
    // The event starts the master's dialog, which reads g.root and g.port_base. They are set only
    // further down, so the dialog must not run before this function has returned.
    smt_send_event(&master->queue->qid, nullptr, "_MASTER", "", 1, nullptr, nullptr, nullptr, 0);
    ftp_permissions_init();
    g.root = root ? root : "";
    g.port_base = port_base;
    take_local_addresses();
    smt_register_term_hook(free_live_contexts);
    return 0;
}
