#include "server/web/smthttp.h"

#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/kernel/smttran.h"
#include "server/kernel/wsxmsg.h"
#include "server/platform/jx_ini.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_socket.h"
#include "server/web/http_access.h"
#include "server/web/http_cgi.h"
#include "server/web/http_config.h"
#include "server/web/http_request.h"
#include "server/web/http_response.h"
#include "server/web/http_wsx.h"
#include "server/web/xixlog.h"
#include "server/web/xixlogm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace
{

// ----------------------------------------------------------------- dialog

enum event_id {
    ev_ok,
    ev_error,
    ev_shutdown,
    ev_cancel,
    ev_exception,
    ev_fatal,
    ev_sock_closed,
    ev_sock_error,
    ev_sock_timeout,
    ev_finished,
    ev_timer,
    ev_master,
    ev_client,
    ev_restart,
    ev_wsx_install,
    ev_wsx_cancel,
    ev_wsx_ok,
    ev_wsx_multi,
    ev_wsx_binary,
    ev_wsx_binary_pointer,
    ev_wsx_multibin,
    ev_wsx_error,
    ev_wsx_redirect,
    ev_wsx_restart,
    ev_wsx_kill,
    ev_more,
    ev_post,
    ev_get_request,
    ev_post_request,
    ev_update_request,
    ev_html,
    ev_cgi,
    ev_filter,
    ev_wsx,
    ev_file,
    ev_executable,
    ev_directory,
    ev_not_found,
    ev_not_modified,
    ev_precondition,
    ev_modified,
    ev_close,
    ev_forbidden,
    ev_internal_error,
    ev_not_implemented,
    ev_overloaded,
    ev_too_large,
    ev_unauthorized,
    ev_redirect,
    event_count
};

const char *const kEventNames[event_count] = {
    "Ok-Event",
    "Error-Event",
    "Shutdown-Event",
    "Cancel-Event",
    "Exception-Event",
    "Fatal-Event",
    "Sock-Closed-Event",
    "Sock-Error-Event",
    "Sock-Timeout-Event",
    "Finished-Event",
    "Timer-Event",
    "Master-Event",
    "Client-Event",
    "Restart-Event",
    "Wsx-Install-Event",
    "Wsx-Cancel-Event",
    "Wsx-Ok-Event",
    "Wsx-Multi-Event",
    "Wsx-Binary-Event",
    "Wsx-Binary-Pointer-Event",
    "Wsx-Multibin-Event",
    "Wsx-Error-Event",
    "Wsx-Redirect-Event",
    "Wsx-Restart-Event",
    "Wsx-Kill-Event",
    "More-Event",
    "Post-Event",
    "Get-Request-Event",
    "Post-Request-Event",
    "Update-Request-Event",
    "Html-Event",
    "Cgi-Event",
    "Filter-Event",
    "Wsx-Event",
    "File-Event",
    "Executable-Event",
    "Directory-Event",
    "Not-Found-Event",
    "Not-Modified-Event",
    "Precondition-Event",
    "Modified-Event",
    "Close-Event",
    "Forbidden-Event",
    "Internal-Error-Event",
    "Not-Implemented-Event",
    "Overloaded-Event",
    "Too-Large-Event",
    "Unauthorized-Event",
    "Redirect-Event",
};

enum state_id {
    st_after_init,
    st_master_input,
    st_master_restart,
    st_client_input,
    st_have_client_request,
    st_client_input_post,
    st_have_client_post,
    st_execute_http_request,
    st_process_http_get,
    st_process_http_post,
    st_process_http_update,
    st_have_type_of_get,
    st_have_type_of_cgi,
    st_have_type_of_filter,
    st_have_type_of_update,
    st_trying_to_get_file,
    st_trying_to_get_dir,
    st_trying_to_get_filter,
    st_trying_to_get_wsx,
    st_trying_to_update,
    st_get_range_header,
    st_get_range_if_header,
    st_have_range_to_send,
    st_after_sending_range,
    st_have_default,
    st_before_running_cgi,
    st_after_sending_file,
    st_request_finished,
    st_end_thread,
    st_wait_for_cgi,
    st_wait_for_filter,
    st_wait_for_wsx,
    st_process_wsx_done,
    st_process_wsx_multipart,
    st_process_wsx_restart,
    st_process_wsx_kill,
    st_defaults,
    state_count
};

const char *const kStateNames[state_count] = {
    "After-Init",
    "Master-Input",
    "Master-Restart",
    "Client-Input",
    "Have-Client-Request",
    "Client-Input-Post",
    "Have-Client-Post",
    "Execute-Http-Request",
    "Process-Http-Get",
    "Process-Http-Post",
    "Process-Http-Update",
    "Have-Type-Of-Get",
    "Have-Type-Of-Cgi",
    "Have-Type-Of-Filter",
    "Have-Type-Of-Update",
    "Trying-To-Get-File",
    "Trying-To-Get-Dir",
    "Trying-To-Get-Filter",
    "Trying-To-Get-Wsx",
    "Trying-To-Update",
    "Get-Range-Header",
    "Get-Range-If-Header",
    "Have-Range-To-Send",
    "After-Sending-Range",
    "Have-Default",
    "Before-Running-Cgi",
    "After-Sending-File",
    "Request-Finished",
    "End-Thread",
    "Wait-For-Cgi",
    "Wait-For-Filter",
    "Wait-For-Wsx",
    "Process-Wsx-Done",
    "Process-Wsx-Multipart",
    "Process-Wsx-Restart",
    "Process-Wsx-Kill",
    "Defaults",
};

enum module_id {
    // master
    m_open_server_log_file,
    m_load_virtual_hosts,
    m_check_rootdir_exists,
    m_open_master_socket,
    m_set_server_process_state,
    m_wait_for_socket_input,
    m_accept_client_connection,
    m_reject_client_connection,
    m_reload_config_if_needed,
    m_reload_config_if_changed,
    m_install_wsx_alias,
    m_cancel_wsx_alias,
    m_free_all_server_resources,
    m_kill_all_active_connections,
    m_prepare_to_close_master_socket,
    m_wait_for_connections_to_close,
    m_close_master_socket,
    m_restart_ftp_server_if_reqd,
    m_signal_socket_closed,
    m_shutdown_the_application,
    // shared
    m_check_socket_type,
    m_signal_socket_error,
    m_terminate_the_thread,
    // connection
    m_prepare_client_thread,
    m_prepare_to_read_request,
    m_read_input_from_socket,
    m_read_http_request_next,
    m_check_if_request_complete,
    m_read_http_posted_data,
    m_check_if_post_data_complete,
    m_parse_http_request,
    m_resolve_virtual_hostname,
    m_check_client_ip_allowed,
    m_get_url_type,
    m_check_file_or_directory,
    m_get_default_web_page,
    m_check_if_protected,
    m_check_for_conditional_get,
    m_look_for_range_header,
    m_look_for_range_if_header,
    m_signal_partial_content,
    m_get_next_range_specifier,
    m_write_http_range_header,
    m_write_http_range_body,
    m_write_http_range_footer,
    m_make_directory_listing,
    m_write_http_header,
    m_send_file_to_browser,
    m_check_if_keep_alive,
    m_partial_clear_http_context,
    m_flush_socket_requests,
    m_free_http_body,
    m_create_cgi_process,
    m_create_filter_process,
    m_pass_request_to_wsx_agent,
    m_update_resource_from_request,
    m_signal_not_modified,
    m_signal_precondition,
    m_signal_bad_request,
    m_signal_url_forbidden,
    m_signal_url_not_found,
    m_signal_url_unauthorized,
    m_signal_too_large,
    m_signal_internal_error,
    m_signal_not_implemented,
    m_signal_overloaded,
    m_wait_process_end,
    m_close_child_process,
    m_reparse_process_output,
    m_get_wsx_return_fields,
    m_get_wsx_bin_return_fields,
    m_get_wsx_bin_pointer_return_fields,
    m_get_wsx_error_fields,
    m_get_wsx_redirect_fields,
    m_reparse_http_body,
    m_write_http_body,
    m_send_master_thread_restart,
    m_send_master_thread_shutdown,
    module_count
};

// -------------------------------------------------------- thread context

enum { KIND_MASTER = ev_master, KIND_CLIENT = ev_client };

struct smthttp_tcb {
    int thread_type; // ev_master or ev_client
    int socket;
    char *buffer; // SMTHTTP_BUFFER_MAX + 1
    std::size_t buffer_length;
    std::size_t header_length;
    long content_length;
    long body_received;
    long bytes_received;     // for the log: header and body
    std::size_t request_end; // end of this request in the buffer
    int replay;              // the buffer already holds the next request's bytes
    long long header_deadline; // monotonic ms by which the request header must be in, 0 none
    long start_time;
    long range_start;
    long range_end;
    http_range_set *ranges;
    std::size_t range_index;
    int ranges_unsatisfiable;
    int write_pending; // a write was sent; the next module sees its reply
    int body_inline;   // the file went out with the header
    int update_allowed;
    int posted_fd; // open temporary file of a large body, -1 none
    char *out;     // response header being written
    char peer[INET_ADDRSTRLEN];
    char local[INET_ADDRSTRLEN];
    http_context context;
};

// -------------------------------------------------------- agent-wide data

smt_qid g_operq{0, 0};
smt_qid g_sockq{0, 0};
smt_qid g_timeq{0, 0};
smt_qid g_tranq{0, 0};
smt_qid g_masterq{0, 0};
std::string g_rootdir;
std::string g_cgidir;
int g_master_port = 0;
bool g_port_open = false;
smt_qid g_serverlog{0, 0};
std::vector<std::string> g_own_addresses;
int g_dump = 0;

const char *setting(const char *key)
{
    return http_config_get(server_config, key);
}

const char *host_setting(const smthttp_tcb *tcb, const char *key)
{
    return http_config_get(tcb->context.config ? tcb->context.config : server_config, key);
}

void operator_text(const char *event, const char *text)
{
    smt_send_text(&g_operq, event, "%s", text);
}

smthttp_tcb *tcb_of(smt_thread *thread)
{
    return static_cast<smthttp_tcb *>(thread->context);
}

long time_of_day_csecs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return ((local.tm_hour * 60L + local.tm_min) * 60 + local.tm_sec) * 100 + now.tv_nsec / 10000000;
}

void set_next(int event)
{
    dialog_next_event = event;
}

// The event a finished socket or transfer reply stands for.
int event_of(smt_thread *thread)
{
    if (!thread->event)
        return ev_exception;
    smt_method *method = smt_lookup_method(thread->queue->agent, thread->event->name);
    return method ? method->event_number : static_cast<int>(ev_exception);
}

// Called first by every module that may follow a write: false (with the
// event raised) when the write did not complete.
bool after_write(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (!tcb->write_pending)
        return true;
    tcb->write_pending = 0;
    const char *name = thread->event ? thread->event->name : "";
    if (std::strcmp(name, "SOCK_WRITE_OK") == 0 || std::strcmp(name, "SOCK_WRITEH_OK") == 0)
        return true;
    int event = event_of(thread);
    smt_raise_exception(event == ev_ok ? ev_exception : event);
    return false;
}

// Writes the text to the connection and pauses the module list until the
// socket agent answers.
void write_and_wait(smt_thread *thread, const char *data, std::size_t size, int timeout)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (size == 0)
        return;
    send_smtsock_write(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                       static_cast<std::uint16_t>(timeout), static_cast<std::uint32_t>(tcb->socket),
                       static_cast<std::uint16_t>(size), data, 0);
    tcb->write_pending = 1;
    smt_wait_event();
}

void start_clock(smt_thread *thread)
{
    long refresh = std::atol(setting("server:refresh"));
    if (refresh == 0)
        return;
    smt_send_event(&g_timeq, &thread->queue->qid, "FLUSH", nullptr, 0, nullptr, nullptr, nullptr, 0);
    long csecs = std::max(1000L, refresh * 100);
    send_smttime_clock(&g_timeq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                       static_cast<std::uint32_t>(csecs), 0, 0, nullptr);
}

void close_posted_file(smthttp_tcb *tcb)
{
    if (tcb->posted_fd > 0)
        close(tcb->posted_fd);
    tcb->posted_fd = -1;
}

void address_text(int sock, bool peer, char *out)
{
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    int rc = peer ? getpeername(sock, reinterpret_cast<sockaddr *>(&sin), &len)
                  : getsockname(sock, reinterpret_cast<sockaddr *>(&sin), &len);
    if (rc != 0 || !inet_ntop(AF_INET, &sin.sin_addr, out, INET_ADDRSTRLEN))
        std::strcpy(out, "0.0.0.0");
}

void reset_context(smthttp_tcb *tcb, int keep_alive_count)
{
    int port = tcb->context.port;
    http_context_init(&tcb->context, server_config);
    tcb->context.socket = tcb->socket;
    tcb->context.port = port;
    if (keep_alive_count >= 0)
        tcb->context.keep_alive_count = keep_alive_count;
}

long max_post()
{
    const char *value = setting("server:max-post");
    long limit = *value ? std::atol(value) : 0;
    return limit > 0 ? limit : SMTHTTP_DEFAULT_MAX_POST;
}

// Parses what the buffer holds so that the error response and its log know
// the request, then sets the status.
void parse_for_error(smthttp_tcb *tcb, int status)
{
    http_parse_request(&tcb->context, tcb->buffer, tcb->buffer_length);
    tcb->context.keep_alive = 0;
    tcb->context.status = status;
}

// Finds or creates the log thread of a host's log and opens the file.
void open_host_log(http_host *host, const char *section, http_log *log)
{
    if (xixlog_init() != 0)
        return;
    auto value = [&](const char *key) {
        std::string name = std::string(section) + ":" + key;
        return std::string(
            jx_ini_get(host->config, section, key, http_config_get(http_defaults(), name.c_str())));
    };
    smt_thread *thread = smt_lookup_thread("xixlog", log->path);
    if (!thread) {
        thread = smt_create_thread("xixlog", log->path);
        if (!thread)
            return;
        log->created = 1;
    }
    log->queue = thread->queue->qid;
    std::string format = value("format");
    if (format == "custom")
        format = value("custom");
    send_xixlog_set_rdns(&log->queue, nullptr, nullptr, nullptr, nullptr, 0, setting("rdns:primary-server"),
                         setting("rdns:secondary-server"),
                         std::strcmp(setting("rdns:recurse-lookups"), "1") == 0,
                         std::strcmp(setting("rdns:debug"), "1") == 0);
    send_xixlog_open(&log->queue, nullptr, nullptr, nullptr, nullptr, 0,
                     http_config_get(host->config, "server:log-dir"), value("filename").c_str(),
                     format.c_str(), value("cycle").c_str(), value("cycle-how").c_str(),
                     value("cycle-time").c_str(), value("cycle-date").c_str(), value("cycle-size").c_str(),
                     value("cycle-lines").c_str(), value("cycle-arg").c_str(), value("translate") == "1");
}

void close_host_logs()
{
    for (http_host *host = http_host_next(nullptr); host; host = http_host_next(host))
        for (http_log *log : {&host->access_log, &host->error_log})
            if (log->created && log->queue.ident)
                send_xixlog_close(&log->queue, nullptr, nullptr, nullptr, nullptr, 0);
}

void take_own_addresses()
{
    g_own_addresses.clear();
    char host[256] = "";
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
        if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr, text, sizeof text))
            g_own_addresses.emplace_back(text);
    }
    freeaddrinfo(list);
}

const char *const kMethodNames[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "MOVE", "COPY"};

// One served request to the host's access log, and to its error log for
// the error statuses other than 401.
void smthttp_log_request(smthttp_tcb *tcb)
{
    http_context *context = &tcb->context;
    bool local =
        std::strncmp(tcb->peer, "127", 3) == 0 ||
        std::find(g_own_addresses.begin(), g_own_addresses.end(), tcb->peer) != g_own_addresses.end();
    int index = context->status >= 0 && context->status < HTTP_STATUS_COUNT ? context->status : 0;
    const char *status =
        context->status_text && *context->status_text ? context->status_text : http_status_table[index].code;
    int code = std::atoi(http_status_table[index].code);
    long elapsed = time_of_day_csecs() - tcb->start_time;
    if (elapsed < 0)
        elapsed += 24L * 60 * 60 * 100;
    const char *method = context->method >= 0 && context->method < 7 ? kMethodNames[context->method] : "";
    auto send = [&](const smt_qid &queue) {
        send_xixlog_log(&queue, nullptr, nullptr, nullptr, nullptr, 0, tcb->peer, tcb->local,
                        context->username ? context->username : "", "HTTP",
                        context->request_line ? context->request_line : "",
                        context->query ? context->query : "", method, status,
                        static_cast<std::uint32_t>(tcb->bytes_received),
                        static_cast<std::uint32_t>(std::max(0L, context->content_size)),
                        static_cast<std::uint32_t>(elapsed * 10), context->referer ? context->referer : "",
                        http_header_value(context, "user-agent"), http_header_value(context, "from"),
                        context->file_name ? context->file_name : "", context->vhost ? context->vhost : "");
    };
    const jx_strtab *config = context->config;
    if (context->access_log.ident &&
        (!local || std::strcmp(http_config_get(config, "accesslog:local"), "1") == 0))
        send(context->access_log);
    if (context->error_log.ident && (code == 400 || (code >= 402 && code <= 502)) &&
        (!local || std::strcmp(http_config_get(config, "errorlog:local"), "1") == 0))
        send(context->error_log);
}

// ------------------------------------------------------------- the master

void initialise_the_thread(smt_thread *)
{
    dialog_next_event = SMT_NULL_EVENT;
}

void open_server_log_file(smt_thread *thread)
{
    tcb_of(thread)->thread_type = KIND_MASTER;
    long limit = std::atol(setting("server:limit"));
    thread->queue->agent->max_threads = limit > 0 ? static_cast<std::int32_t>(limit + 1) : 0;
    const char *file = setting("serverlog:filename");
    g_serverlog = smt_qid{0, 0};
    if (std::strcmp(setting("serverlog:enabled"), "1") == 0 && *file && xixlog_init() == 0) {
        smt_thread *log = smt_lookup_thread("xixlog", file);
        if (!log)
            log = smt_create_thread("xixlog", file);
        if (log) {
            g_serverlog = log->queue->qid;
            send_xixlog_open(&g_serverlog, nullptr, nullptr, nullptr, nullptr, 0, setting("server:log-dir"),
                             file, "", setting("serverlog:cycle"), setting("serverlog:cycle-how"),
                             setting("serverlog:cycle-time"), setting("serverlog:cycle-date"),
                             setting("serverlog:cycle-size"), setting("serverlog:cycle-lines"),
                             setting("serverlog:cycle-arg"), 0);
            send_smtoper_set_log(&g_operq, nullptr, nullptr, nullptr, nullptr, 0, "xixlog", file);
            smt_send_event(&g_operq, nullptr, "ENABLE", nullptr, 0, nullptr, nullptr, nullptr, 0);
        }
    }
    if (!g_serverlog.ident)
        smt_send_event(&g_operq, nullptr, "DISABLE", nullptr, 0, nullptr, nullptr, nullptr, 0);
    start_clock(thread);
}

void load_virtual_hosts(smt_thread *)
{
    if (!http_load_virtual_hosts())
        smt_raise_exception(ev_fatal);
}

void check_rootdir_exists(smt_thread *)
{
    struct stat st {
    };
    if (stat(g_rootdir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        smt_send_text(&g_operq, "ERROR", "webpages directory '%s' not found - %s", g_rootdir.c_str(),
                      std::strerror(errno ? errno : ENOTDIR));
        smt_raise_exception(ev_fatal);
    }
}

void open_master_socket(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    const char *address = setting("server:ipaddress");
    if (std::strcmp(address, "*") == 0 || !*address) {
        char host[256] = "";
        if (gethostname(host, sizeof host - 1) == 0) {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo *list = nullptr;
            if (getaddrinfo(host, nullptr, &hints, &list) == 0) {
                for (addrinfo *a = list; a; a = a->ai_next) {
                    char text[INET_ADDRSTRLEN];
                    auto *sin = reinterpret_cast<sockaddr_in *>(a->ai_addr);
                    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text))
                        smt_send_text(&g_operq, "INFO", "smthttp: web server binding to address %s", text);
                }
                freeaddrinfo(list);
            }
        }
        smt_send_text(&g_operq, "INFO", "smthttp: web server binding to address %s", "127.0.0.1");
        ip_passive = htonl(INADDR_ANY);
    } else {
        smt_send_text(&g_operq, "INFO", "smthttp: web server binding to address %s", address);
        in_addr addr{};
        ip_passive = inet_pton(AF_INET, address, &addr) == 1 ? addr.s_addr : htonl(INADDR_ANY);
    }
    if (ip_portbase == 0)
        ip_portbase = std::atoi(setting("server:portbase"));
    g_master_port = 80 + ip_portbase;
    smt_send_text(&g_operq, "INFO", "smthttp: opening HTTP service on port %d...", g_master_port);
    // A deep backlog: bursts of browser connections must not be refused.
    tcb->socket = passive_TCP("80", 128);
    if (tcb->socket == INVALID_SOCKET) {
        int saved = errno;
        smt_send_text(&g_operq, "ERROR", "smthttp: could not open port %d", g_master_port);
        smt_send_text(&g_operq, "ERROR", "smthttp: %s", sock_error_text());
        smt_send_text(&g_operq, "ERROR", "smthttp: %s", std::strerror(saved));
        tcb->socket = 0;
        smt_raise_exception(ev_fatal);
        return;
    }
    g_port_open = true;
    smt_send_text(&g_operq, "INFO", "smthttp: HTTP service is now running");
}

void set_server_process_state(smt_thread *)
{
    if (std::strcmp(setting("security:setuid"), "1") != 0)
        return;
    const char *user = setting("security:setuid-user");
    const char *group = setting("security:setuid-group");
    passwd *pw = getpwnam(user);
    ::group *gr = *group ? getgrnam(group) : nullptr;
    // A server that was told to give up its rights must not serve with them.
    if (!pw || (*group && !gr)) {
        smt_send_text(&g_operq, "ERROR", "smthttp: no such user/group: %s/%s", user, group);
        smt_raise_exception(ev_fatal);
        return;
    }
    gid_t gid = gr ? gr->gr_gid : pw->pw_gid;
    if ((geteuid() == 0 && setgroups(0, nullptr) != 0) || setgid(gid) != 0 || setuid(pw->pw_uid) != 0 ||
        (pw->pw_uid != 0 && setuid(0) == 0)) {
        smt_send_text(&g_operq, "ERROR", "smthttp: unable to setuid to %s/%s", user, group);
        smt_raise_exception(ev_fatal);
        return;
    }
    smt_send_text(&g_operq, "INFO", "smthttp: user/group set to %s/%s", user, group);
}

void wait_for_socket_input(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    send_smtsock_input(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                       static_cast<std::uint32_t>(tcb->socket), 0);
}

// A descriptor held in reserve: when the process has none left, it is
// given up for a moment to take the waiting connection and close it, as
// with the thread limit.  Running out of descriptors under load is the
// clients' doing and must not end the server; the waiting connection must
// be taken, or the listening socket stays ready and the master spins.
int g_spare_fd = -1;
std::time_t g_last_shed_report = 0;

void keep_spare_descriptor()
{
    if (g_spare_fd < 0)
        g_spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool shed_connection(smt_thread *thread, int error)
{
    if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM)
        return false;
    std::time_t now = std::time(nullptr);
    if (now != g_last_shed_report) {
        g_last_shed_report = now;
        smt_send_text(&g_operq, "ERROR", "smthttp: could not accept connection: %s", std::strerror(error));
    }
    if (g_spare_fd >= 0) {
        close(g_spare_fd);
        g_spare_fd = -1;
        int sock = accept_socket(tcb_of(thread)->socket);
        if (sock != INVALID_SOCKET)
            close_socket(sock);
        keep_spare_descriptor();
    }
    return true;
}

void accept_client_connection(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    keep_spare_descriptor();
    int sock = accept_socket(tcb->socket);
    if (sock == INVALID_SOCKET) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
            return;
        if (shed_connection(thread, errno))
            return;
        smt_send_text(&g_operq, "ERROR", "smthttp: could not accept connection: %s", std::strerror(errno));
        smt_raise_exception(ev_exception);
        return;
    }
    smt_thread *client = smt_create_thread("smthttp", "");
    if (!client) {
        close_socket(sock);
        return;
    }
    smthttp_tcb *ctcb = tcb_of(client);
    ctcb->socket = sock;
    ctcb->posted_fd = -1;
    smt_send_event(&client->queue->qid, &thread->queue->qid, "_CLIENT", "", 1, nullptr, nullptr, nullptr, 0);
}

void reject_client_connection(smt_thread *thread)
{
    int sock = accept_socket(tcb_of(thread)->socket);
    if (sock != INVALID_SOCKET)
        close_socket(sock);
}

void restart_ftp_master(const char *event)
{
    if (smt_thread *ftp = smt_lookup_thread("smtftpc", "main"))
        smt_send_event(&ftp->queue->qid, nullptr, event, nullptr, 0, nullptr, nullptr, nullptr, 0);
}

void reload_config_if_needed(smt_thread *thread)
{
    if (http_reload_config_if_needed()) {
        start_clock(thread);
        restart_ftp_master("RELOAD");
    }
}

void reload_config_if_changed(smt_thread *)
{
    http_reload_config_if_changed();
}

void install_wsx_alias(smt_thread *thread)
{
    wsx_install_msg *message = nullptr;
    if (!thread->event || decode_wsx_install(thread->event->body, thread->event->body_size, &message) != 0)
        return;
    http_wsx_install(message->virtual_host, message->path, message->agent_name);
    free_wsx_install(&message);
}

void cancel_wsx_alias(smt_thread *thread)
{
    wsx_cancel_msg *message = nullptr;
    if (!thread->event || decode_wsx_cancel(thread->event->body, thread->event->body_size, &message) != 0)
        return;
    http_wsx_cancel(message->virtual_host, message->path);
    free_wsx_cancel(&message);
}

void free_all_server_resources(smt_thread *thread)
{
    // Connection threads end after this (a restart cancels them, a shut-down
    // stops them): their requests must not keep the host tables freed here.
    for (smt_queue *queue = thread->queue->agent->queues; queue; queue = queue->next)
        for (smt_thread *t = queue->threads; t; t = t->next)
            if (t != thread && t->context && tcb_of(t)->thread_type == KIND_CLIENT) {
                tcb_of(t)->context.config = nullptr;
                tcb_of(t)->context.passwords = nullptr;
            }
    close_host_logs();
    http_free_all_hosts();
    if (g_serverlog.ident)
        send_xixlog_close(&g_serverlog, nullptr, nullptr, nullptr, nullptr, 0);
    g_serverlog = smt_qid{0, 0};
}

void kill_all_active_connections(smt_thread *thread)
{
    for (smt_queue *queue = thread->queue->agent->queues; queue; queue = queue->next)
        if (queue != thread->queue)
            smt_send_event(&queue->qid, nullptr, "_CANCEL", "", 1, nullptr, nullptr, nullptr, 0);
}

void prepare_to_close_master_socket(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (!g_port_open)
        return;
    smt_send_text(&g_operq, "INFO", "smthttp: closing HTTP service on port %d", g_master_port);
    send_smtsock_flush(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                       static_cast<std::uint32_t>(tcb->socket));
}

void wait_for_connections_to_close(smt_thread *thread)
{
    send_smttime_alarm(&g_timeq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, 100, 0, nullptr);
}

void close_master_socket(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (g_port_open && tcb->socket > 0)
        close_socket(tcb->socket);
    tcb->socket = 0;
    g_port_open = false;
}

void restart_ftp_server_if_reqd(smt_thread *)
{
    restart_ftp_master("RESTART");
}

void signal_socket_closed(smt_thread *)
{
    smt_send_text(&g_operq, "ERROR", "HTTP socket was closed: %s", std::strerror(errno));
}

void shutdown_the_application(smt_thread *)
{
    if (g_spare_fd >= 0)
        close(g_spare_fd);
    g_spare_fd = -1;
    g_own_addresses.clear();
    http_wsx_free();
    http_config_free();
    smt_request_shutdown();
}

// ------------------------------------------------------------ both kinds

void check_socket_type(smt_thread *thread)
{
    set_next(tcb_of(thread)->thread_type == KIND_MASTER ? ev_master : ev_client);
}

void signal_socket_error(smt_thread *thread)
{
    std::string text = "unknown error";
    if (thread->event && thread->event->body) {
        sock_error_msg *message = nullptr;
        if (std::strcmp(thread->event->name, "SOCK_ERROR") == 0 &&
            decode_sock_error(thread->event->body, thread->event->body_size, &message) == 0) {
            text = message->message;
            free_sock_error(&message);
        } else if (std::strcmp(thread->event->name, "TRAN_ERROR") == 0) {
            const char *body = reinterpret_cast<const char *>(thread->event->body);
            text.assign(body, strnlen(body, thread->event->body_size));
        }
    }
    smt_send_text(&g_operq, "ERROR", "smthttp: error on socket %d: %s", tcb_of(thread)->socket, text.c_str());
}

void terminate_the_thread(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    tcb->write_pending = 0;
    if (tcb->thread_type == KIND_CLIENT) {
        jx_free(tcb->buffer);
        jx_free(tcb->out);
        tcb->buffer = tcb->out = nullptr;
        if (tcb->socket > 0)
            close_socket(tcb->socket);
        tcb->socket = 0;
        close_posted_file(tcb);
        http_context_free(&tcb->context);
        delete tcb->ranges;
        tcb->ranges = nullptr;
    }
    set_next(SMT_TERMINATE_EVENT);
}

// ------------------------------------------------------ connection cycle

void prepare_client_thread(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    tcb->thread_type = KIND_CLIENT;
    tcb->buffer = static_cast<char *>(jx_calloc(SMTHTTP_BUFFER_MAX + 1));
    tcb->out = static_cast<char *>(jx_calloc(65536));
    tcb->start_time = time_of_day_csecs();
    tcb->update_allowed = 0;
    if (tcb->posted_fd == 0)
        tcb->posted_fd = -1;
    address_text(tcb->socket, true, tcb->peer);
    address_text(tcb->socket, false, tcb->local);
    tcb->context.port = 80 + ip_portbase;
    reset_context(tcb, -1);
}

// A request's header must be complete within server:timeout seconds of the
// moment the connection began to wait for it: a client that sends a byte
// now and then cannot hold a connection for longer.
void start_header_deadline(smthttp_tcb *tcb)
{
    int seconds = tcb->context.read_timeout;
    if (seconds <= 0) {
        tcb->header_deadline = 0;
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    tcb->header_deadline = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + seconds * 1000LL;
}

void prepare_to_read_request(smt_thread *thread)
{
    tcb_of(thread)->buffer_length = 0;
    start_header_deadline(tcb_of(thread));
}

void read_input_from_socket(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (tcb->replay) {
        // The bytes of the next request are already in the buffer.
        set_next(ev_ok);
        return;
    }
    std::size_t most;
    if (tcb->posted_fd > 0)
        most = static_cast<std::size_t>(tcb->content_length - tcb->body_received);
    else if (tcb->header_length && tcb->content_length > tcb->body_received)
        most = std::min(static_cast<std::size_t>(tcb->content_length - tcb->body_received),
                        SMTHTTP_BUFFER_MAX - tcb->buffer_length);
    else
        most = SMTHTTP_BUFFER_MAX - tcb->buffer_length;
    most = std::clamp<std::size_t>(most, 1, 65535);
    long timeout = tcb->context.read_timeout;
    if (!tcb->header_length && tcb->header_deadline) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = tcb->header_deadline - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
        if (left <= 0) {
            smt_raise_exception(ev_sock_timeout);
            return;
        }
        timeout = std::min<long>(timeout, static_cast<long>((left + 999) / 1000));
    }
    send_smtsock_read(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                      static_cast<std::uint16_t>(timeout),
                      static_cast<std::uint32_t>(tcb->socket), static_cast<std::uint16_t>(most), 1, 0);
}

// The bytes of the read reply that is the current event.
bool take_read(smt_thread *thread, std::string *data)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (tcb->replay) {
        tcb->replay = 0;
        data->clear();
        return true;
    }
    if (!thread->event || std::strcmp(thread->event->name, "SOCK_READ_OK") != 0)
        return false;
    sock_read_reply_msg *message = nullptr;
    if (decode_sock_read_reply(thread->event->body, thread->event->body_size, &message) != 0)
        return false;
    data->assign(reinterpret_cast<const char *>(message->data), message->size);
    free_sock_read_reply(&message);
    if (g_dump && !data->empty())
        http_debug_dump(tcb->posted_fd > 0 ? "HTTP POST READ" : "HTTP READ", data->data(), data->size());
    return true;
}

void read_http_request_next(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    std::string data;
    if (!take_read(thread, &data)) {
        set_next(ev_more);
        return;
    }
    tcb->bytes_received += static_cast<long>(data.size());
    if (tcb->buffer_length + data.size() > SMTHTTP_BUFFER_MAX) {
        parse_for_error(tcb, HTTP_INDEX_HEADERS_TOO_LARGE);
        smt_raise_exception(ev_error);
        return;
    }
    std::memcpy(tcb->buffer + tcb->buffer_length, data.data(), data.size());
    tcb->buffer_length += data.size();
    // Blank lines before the request line are dropped.
    std::size_t skip = 0;
    while (skip < tcb->buffer_length && std::strchr(" \t\r\n", tcb->buffer[skip]))
        ++skip;
    if (skip) {
        std::memmove(tcb->buffer, tcb->buffer + skip, tcb->buffer_length - skip);
        tcb->buffer_length -= skip;
    }
    tcb->buffer[tcb->buffer_length] = '\0';
}

// Opens a temporary file for a large or multipart body in server:temp-dir.
int open_posted_file(smthttp_tcb *tcb)
{
    std::string dir = host_setting(tcb, "server:temp-dir");
    if (dir.empty())
        dir = ".";
    std::string path = dir + "/postXXXXXX.cgi";
    int fd = mkostemps(path.data(), 4, O_CLOEXEC);
    if (fd < 0)
        return -1;
    jx_free(tcb->context.posted_file);
    tcb->context.posted_file = jx_strdup(path.c_str());
    return fd;
}

bool write_all(int fd, const char *data, std::size_t size)
{
    while (size) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void check_if_request_complete(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    std::size_t header_length = 0;
    long content_length = 0;
    int multipart = 0;
    int rc = http_request_header_info(tcb->buffer, tcb->buffer_length, &header_length, &content_length,
                                      &multipart);
    if (rc == -1) {
        set_next(ev_more);
        return;
    }
    if (rc == HTTP_INDEX_TOO_LARGE) {
        // A request line that alone passes the limit gets 414, else 431.
        const char *eol = static_cast<const char *>(std::memchr(tcb->buffer, '\n', tcb->buffer_length));
        bool long_line = !eol || static_cast<std::size_t>(eol - tcb->buffer) > HTTP_URL_MAX + 32;
        parse_for_error(tcb, long_line ? HTTP_INDEX_URI_TOO_LONG : HTTP_INDEX_HEADERS_TOO_LARGE);
        smt_raise_exception(ev_error);
        return;
    }
    if (rc != 0) {
        parse_for_error(tcb, rc);
        smt_raise_exception(ev_error);
        return;
    }
    tcb->header_length = header_length;
    tcb->content_length = content_length;
    if (content_length == 0) {
        tcb->request_end = header_length;
        set_next(ev_finished);
        return;
    }
    if (content_length > max_post()) {
        parse_for_error(tcb, HTTP_INDEX_TOO_LARGE);
        smt_raise_exception(ev_too_large);
        return;
    }
    std::size_t have = tcb->buffer_length - header_length;
    bool to_file = header_length + static_cast<std::size_t>(content_length) > SMTHTTP_BUFFER_MAX || multipart;
    if (to_file) {
        int fd = open_posted_file(tcb);
        if (fd >= 0) {
            std::size_t take = std::min(have, static_cast<std::size_t>(content_length));
            if (!write_all(fd, tcb->buffer + header_length, take)) {
                close(fd);
                parse_for_error(tcb, HTTP_INDEX_INTERNAL_ERROR);
                smt_raise_exception(ev_error);
                return;
            }
            tcb->posted_fd = fd;
            tcb->body_received = static_cast<long>(take);
            tcb->buffer_length = header_length;
            tcb->buffer[header_length] = '\0';
            tcb->request_end = header_length;
            set_next(ev_post);
            return;
        }
        if (header_length + static_cast<std::size_t>(content_length) > SMTHTTP_BUFFER_MAX) {
            parse_for_error(tcb, HTTP_INDEX_TOO_LARGE);
            smt_raise_exception(ev_too_large);
            return;
        }
    }
    tcb->body_received = static_cast<long>(std::min(have, static_cast<std::size_t>(content_length)));
    tcb->request_end = header_length + static_cast<std::size_t>(content_length);
    set_next(ev_post);
}

void read_http_posted_data(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    std::string data;
    if (!take_read(thread, &data))
        return;
    tcb->bytes_received += static_cast<long>(data.size());
    std::size_t take =
        std::min(data.size(), static_cast<std::size_t>(tcb->content_length - tcb->body_received));
    if (tcb->posted_fd > 0) {
        if (!write_all(tcb->posted_fd, data.data(), take)) {
            parse_for_error(tcb, HTTP_INDEX_INTERNAL_ERROR);
            smt_raise_exception(ev_error);
            return;
        }
    } else {
        take = std::min(data.size(), SMTHTTP_BUFFER_MAX - tcb->buffer_length);
        std::memcpy(tcb->buffer + tcb->buffer_length, data.data(), take);
        tcb->buffer_length += take;
        tcb->buffer[tcb->buffer_length] = '\0';
    }
    tcb->body_received += static_cast<long>(take);
}

void check_if_post_data_complete(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (tcb->body_received < tcb->content_length) {
        set_next(ev_more);
        return;
    }
    if (tcb->posted_fd > 0) {
        // The applications' readers expect the body file to end with a line feed.
        write_all(tcb->posted_fd, "\n", 1);
        close_posted_file(tcb);
    }
    set_next(ev_finished);
}

// ------------------------------------------------ request and resolution

void parse_http_request(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    http_context *context = &tcb->context;
    context->socket = tcb->socket;
    // Only this request's bytes: a pipelined next request is not its body.
    std::size_t length = context->posted_file ? tcb->header_length : tcb->request_end;
    if (!length || length > tcb->buffer_length)
        length = tcb->buffer_length;
    int parsed = http_parse_request(context, tcb->buffer, length);
    if (context->posted_file)
        context->body_length = tcb->content_length;
    if (!parsed) {
        if (context->status == HTTP_INDEX_TOO_LARGE)
            context->status = HTTP_INDEX_URI_TOO_LONG;
        context->keep_alive = 0;
        smt_raise_exception(ev_error);
        return;
    }
    switch (http_request_event(context, parsed)) {
    case HTTP_EV_GET_REQUEST:
        set_next(ev_get_request);
        break;
    case HTTP_EV_POST_REQUEST:
        set_next(ev_post_request);
        break;
    default:
        set_next(ev_update_request);
        break;
    }
}

void resolve_virtual_hostname(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (!http_resolve_virtual_hostname(&tcb->context, tcb->local)) {
        tcb->context.status = HTTP_INDEX_INTERNAL_ERROR;
        smt_raise_exception(ev_error);
    }
}

void check_client_ip_allowed(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (http_check_client_ip_allowed(&tcb->context, tcb->local, tcb->peer) != HTTP_EV_OK)
        smt_raise_exception(ev_forbidden);
}

int dialog_event(http_event event)
{
    switch (event) {
    case HTTP_EV_OK:
        return ev_ok;
    case HTTP_EV_ERROR:
        return ev_error;
    case HTTP_EV_GET_REQUEST:
        return ev_get_request;
    case HTTP_EV_POST_REQUEST:
        return ev_post_request;
    case HTTP_EV_UPDATE_REQUEST:
        return ev_update_request;
    case HTTP_EV_FORBIDDEN:
        return ev_forbidden;
    case HTTP_EV_NOT_FOUND:
        return ev_not_found;
    case HTTP_EV_WSX:
        return ev_wsx;
    case HTTP_EV_FILTER:
        return ev_filter;
    case HTTP_EV_CGI:
        return ev_cgi;
    case HTTP_EV_HTML:
        return ev_html;
    case HTTP_EV_EXECUTABLE:
        return ev_executable;
    case HTTP_EV_FILE:
        return ev_file;
    case HTTP_EV_DIRECTORY:
        return ev_directory;
    case HTTP_EV_UNAUTHORIZED:
        return ev_unauthorized;
    }
    return ev_error;
}

void get_url_type(smt_thread *thread)
{
    set_next(dialog_event(http_resolve_url(&tcb_of(thread)->context)));
}

void check_file_or_directory(smt_thread *thread)
{
    set_next(dialog_event(http_check_file_or_directory(&tcb_of(thread)->context)));
}

void get_default_web_page(smt_thread *thread)
{
    set_next(dialog_event(http_find_default_page(&tcb_of(thread)->context)));
}

void check_if_protected(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    int allowed = 0;
    http_event event = http_check_if_protected(&tcb->context, tcb->local, tcb->peer, &allowed);
    tcb->update_allowed = allowed;
    if (event == HTTP_EV_FORBIDDEN)
        smt_raise_exception(ev_forbidden);
    else
        set_next(dialog_event(event));
}

// ------------------------------------------------------------- responses

// A small whole file goes out in the header's write: one send instead of a
// transfer of its own, which for small files costs more than the bytes.
// Whatever does not fit, or a file that no longer has the size the header
// announces, is left to the transfer agent.
std::size_t append_small_file(smt_thread *thread, std::size_t length)
{
    smthttp_tcb *tcb = tcb_of(thread);
    const http_context *context = &tcb->context;
    const smt_dialog &dialog = thread->queue->agent->dialog;
    if (dialog.module_vector[thread->module_pos + 1] != m_send_file_to_browser ||
        context->status != HTTP_INDEX_OK || context->own_header || context->method == HTTP_HEAD ||
        !context->file_name || context->content_offset != 0 || context->content_size <= 0 ||
        *host_setting(tcb, "server:pipe"))
        return length;
    constexpr std::size_t kMost = 65535; // one socket write
    auto size = static_cast<std::size_t>(context->content_size);
    if (length + size > kMost)
        return length;
    int fd = open(context->file_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return length;
    std::size_t got = 0;
    while (got <= size) {
        // One byte more than announced tells a file that grew; a regular
        // file reads short only at its end.
        std::size_t want = std::min(size + 1 - got, kMost + 1 - length - got);
        ssize_t n = read(fd, tcb->out + length + got, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < want)
            break;
    }
    close(fd);
    if (got != size)
        return length;
    tcb->body_inline = 1;
    return length + size;
}

void write_http_header(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    http_context *context = &tcb->context;
    if (!after_write(thread))
        return;
    // A response that ends the connection says so.
    if (thread->the_event == ev_error)
        context->keep_alive = 0;
    const http_range_set *ranges =
        context->status == HTTP_INDEX_PARTIAL_CONTENT || context->status == HTTP_INDEX_RANGE_NOT_SATISFIABLE
            ? tcb->ranges
            : nullptr;
    std::size_t length = http_format_header(context, tcb->out, 65536, ranges);
    if (context->config)
        smthttp_log_request(tcb);
    if (length == 0)
        return;
    if (g_dump)
        http_debug_dump("HTTP HDR WRITE", tcb->out, length);
    tcb->body_inline = 0;
    length = append_small_file(thread, length);
    write_and_wait(thread, tcb->out, length, 0);
}

void signal_with(smt_thread *thread, int index)
{
    if (!after_write(thread))
        return;
    tcb_of(thread)->context.status = index;
    write_http_header(thread);
}

void signal_not_modified(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_NOT_MODIFIED);
}
void signal_precondition(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_PRECONDITION);
}
void signal_bad_request(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_BAD_REQUEST);
}
void signal_url_forbidden(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_FORBIDDEN);
}
void signal_url_not_found(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_NOT_FOUND);
}
void signal_url_unauthorized(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_UNAUTHORIZED);
}
void signal_too_large(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_TOO_LARGE);
}
void signal_internal_error(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_INTERNAL_ERROR);
}
void signal_not_implemented(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_NOT_IMPLEMENTED);
}
void signal_overloaded(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_OVERLOADED);
}

void send_file_to_browser(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    http_context *context = &tcb->context;
    if (!after_write(thread))
        return;
    if (context->status > HTTP_LAST_SUCCESS_INDEX)
        context->keep_alive = 0;
    // A redirect or an error page has its body in the header already, and
    // so has a small file sent with its header.
    bool whole_reply = context->status == HTTP_INDEX_OK || context->own_header;
    if (context->method == HTTP_HEAD || !context->file_name || !whole_reply || tcb->body_inline) {
        tcb->body_inline = 0;
        set_next(ev_finished);
        return;
    }
    http_trace("Transfer file=%s size=%ld from=%ld", context->file_name, context->content_size,
               context->content_offset);
    send_smttran_put_file(&g_tranq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                          static_cast<std::uint32_t>(tcb->socket), context->file_name, 0,
                          static_cast<std::uint32_t>(context->content_offset), SMTTRAN_TO_END,
                          host_setting(tcb, "server:pipe"));
}

void check_if_keep_alive(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (!after_write(thread))
        return;
    set_next(tcb->context.keep_alive && socket_is_alive(tcb->socket) ? ev_ok : ev_close);
}

void partial_clear_http_context(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    // Bytes after this request (a pipelined next request) stay in front.
    std::size_t end = std::min(tcb->request_end, tcb->buffer_length);
    std::size_t rest = tcb->posted_fd > 0 || tcb->context.posted_file ? 0 : tcb->buffer_length - end;
    if (rest)
        std::memmove(tcb->buffer, tcb->buffer + end, rest);
    // Only what this request brought in (and its terminating zero) can be
    // other than zero: clearing the whole buffer for every request of a
    // kept-alive connection costs more than serving a small file.
    std::size_t used = std::min<std::size_t>(SMTHTTP_BUFFER_MAX + 1,
                                             static_cast<std::size_t>(std::max(tcb->bytes_received, 0L)) + 1);
    if (used > rest)
        std::memset(tcb->buffer + rest, 0, used - rest);
    tcb->buffer_length = rest;
    tcb->replay = rest > 0;
    tcb->header_length = 0;
    tcb->request_end = 0;
    tcb->content_length = tcb->body_received = 0;
    tcb->bytes_received = static_cast<long>(rest);
    tcb->update_allowed = 0;
    close_posted_file(tcb);
    delete tcb->ranges;
    tcb->ranges = nullptr;
    tcb->range_index = 0;
    tcb->ranges_unsatisfiable = 0;
    int count = tcb->context.keep_alive_count - 1;
    http_context_free(&tcb->context);
    reset_context(tcb, count);
    start_header_deadline(tcb);
}

void flush_socket_requests(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (tcb->socket > 0)
        send_smtsock_flush(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                           static_cast<std::uint32_t>(tcb->socket));
}

void free_http_body(smt_thread *thread)
{
    http_context *context = &tcb_of(thread)->context;
    // The body goes whether or not its write succeeded; a failed write still
    // raises its event once the memory is released.
    bool written = after_write(thread);
    if (context->reply_body && !context->reply_keep)
        jx_free(context->reply_body);
    context->reply_body = nullptr;
    context->reply_keep = 0;
    context->reply_size = 0;
    (void)written;
}

void check_for_conditional_get(smt_thread *thread)
{
    switch (http_check_conditional_get(&tcb_of(thread)->context)) {
    case HTTP_COND_NOT_MODIFIED:
        smt_raise_exception(ev_not_modified);
        break;
    case HTTP_COND_PRECONDITION:
        smt_raise_exception(ev_precondition);
        break;
    case HTTP_COND_OK:
        break;
    }
}

void look_for_range_header(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    http_context *context = &tcb->context;
    delete tcb->ranges;
    tcb->ranges = new http_range_set;
    tcb->range_index = 0;
    http_range_result result = http_parse_ranges(http_header_value(context, "range"),
                                                 std::max(0L, context->content_size), tcb->ranges);
    tcb->ranges_unsatisfiable = result == HTTP_RANGE_UNSATISFIABLE;
    set_next(result == HTTP_RANGE_NONE ? ev_not_found : ev_ok);
}

void look_for_range_if_header(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (!http_unchanged_since(&tcb->context, "if-range")) {
        set_next(ev_modified);
        return;
    }
    if (tcb->ranges_unsatisfiable) {
        tcb->context.status = HTTP_INDEX_RANGE_NOT_SATISFIABLE;
        smt_raise_exception(ev_error);
        return;
    }
    set_next(ev_ok);
}

void signal_partial_content(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_PARTIAL_CONTENT);
}

void get_next_range_specifier(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (!after_write(thread))
        return;
    if (tcb->context.method == HTTP_HEAD || !tcb->ranges || tcb->range_index >= tcb->ranges->ranges.size()) {
        set_next(ev_finished);
        return;
    }
    const http_range &range = tcb->ranges->ranges[tcb->range_index];
    tcb->range_start = range.start;
    tcb->range_end = range.end;
    set_next(ev_more);
}

void write_http_range_header(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    std::size_t length =
        http_format_range_part(&tcb->context, tcb->ranges, tcb->range_index, tcb->out, 65536);
    write_and_wait(thread, tcb->out, length, 0);
}

void write_http_range_body(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (!after_write(thread))
        return;
    http_trace("Transfer range=%s from=%ld to=%ld", tcb->context.file_name, tcb->range_start, tcb->range_end);
    ++tcb->range_index;
    send_smttran_put_file(&g_tranq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                          static_cast<std::uint32_t>(tcb->socket), tcb->context.file_name, 0,
                          static_cast<std::uint32_t>(tcb->range_start),
                          static_cast<std::uint32_t>(tcb->range_end), host_setting(tcb, "server:pipe"));
}

void write_http_range_footer(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (!after_write(thread))
        return;
    if (tcb->context.method == HTTP_HEAD || !tcb->ranges)
        return;
    std::size_t length = http_format_range_footer(tcb->ranges, tcb->out, 65536);
    write_and_wait(thread, tcb->out, length, 0);
}

void make_directory_listing(smt_thread *thread)
{
    if (!http_make_directory_listing(&tcb_of(thread)->context))
        smt_raise_exception(ev_forbidden);
}

// ------------------------------------------------- programs and filters

void create_cgi_process(smt_thread *thread)
{
    http_context *context = &tcb_of(thread)->context;
    if (http_create_cgi(context) != 0)
        smt_raise_exception(ev_internal_error);
}

void create_filter_process(smt_thread *thread)
{
    http_context *context = &tcb_of(thread)->context;
    if (http_create_filter(context) != 0)
        smt_raise_exception(ev_internal_error);
}

void wait_process_end(smt_thread *thread)
{
    http_context *context = &tcb_of(thread)->context;
    switch (http_cgi_state(context)) {
    case HTTP_CGI_RUNNING: {
        if (http_cgi_overdue(context)) {
            smt_raise_exception(ev_overloaded);
            return;
        }
        long monitor = std::atol(host_setting(tcb_of(thread), "cgi:monitor")) / 10;
        send_smttime_alarm(&g_timeq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                           static_cast<std::uint32_t>(std::max(1L, monitor)), 0, nullptr);
        break;
    }
    case HTTP_CGI_ENDED:
        set_next(ev_finished);
        break;
    case HTTP_CGI_FAILED:
        smt_raise_exception(ev_internal_error);
        break;
    }
}

void close_child_process(smt_thread *thread)
{
    http_close_cgi(&tcb_of(thread)->context);
}

void reparse_process_output(smt_thread *thread)
{
    http_context *context = &tcb_of(thread)->context;
    if (!http_reparse_output(context))
        return;
    // Program output named another URL of this server: serve that one.
    if (http_prepare_local_redirect(context) != 0) {
        smt_raise_exception(ev_error);
        return;
    }
    smt_raise_exception(ev_redirect);
}

// ------------------------------------------------------ web applications

void pass_request_to_wsx_agent(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    http_context *context = &tcb->context;
    smt_thread *agent = context->wsx_agent ? smt_lookup_thread(context->wsx_agent, "main") : nullptr;
    if (!agent) {
        smt_raise_exception(ev_not_implemented);
        return;
    }
    std::string environment, configuration;
    if (http_wsx_environment(context, &environment) != 0 ||
        http_wsx_config_block(context, &configuration) != 0) {
        context->cgi_error = HTTP_CGI_NO_RESOURCES;
        context->status = HTTP_INDEX_INTERNAL_ERROR;
        smt_raise_exception(ev_error);
        return;
    }
    const char *vhost =
        context->vhost && std::strcmp(context->vhost, HTTP_BASE_HOST) != 0 ? context->vhost : "";
    // A body in a file is named, and flagged as such; the file passes to
    // the application, which deletes it.
    std::string body_file = context->posted_file ? context->posted_file : "";
    const void *body = context->body;
    std::uint32_t body_size =
        context->body ? static_cast<std::uint32_t>(std::max(0L, context->body_length)) : 0;
    if (!body_file.empty()) {
        body = body_file.c_str();
        body_size = static_cast<std::uint32_t>(body_file.size() + 1);
    }
    send_wsx_reqbin(&agent->queue->qid, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                    context->url ? context->url : "", context->query ? context->query : "", vhost,
                    context->file_name ? context->file_name : (context->url ? context->url : ""), body_size,
                    body, static_cast<std::uint16_t>(environment.size()), environment.data(),
                    static_cast<std::uint16_t>(configuration.size()), configuration.data(),
                    body_file.empty() ? 0 : 1);
    if (!body_file.empty()) {
        jx_free(context->posted_file);
        context->posted_file = nullptr;
    }
}

void take_reply_text(smt_thread *thread, const char *text)
{
    http_context *context = &tcb_of(thread)->context;
    if (text[0] == '@') {
        // The reply is in a file the application wrote for this request.
        jx_free(context->file_name);
        context->file_name = jx_strdup(text + 1);
        context->temp_file = 1;
        context->content_size = -1;
        context->content_offset = 0;
        set_next(ev_wsx_redirect);
        return;
    }
    if (context->reply_body && !context->reply_keep)
        jx_free(context->reply_body);
    context->reply_body = jx_strdup(text);
    context->reply_size = static_cast<long>(std::strlen(text));
    context->reply_keep = 0;
    set_next(ev_wsx_ok);
}

// Without a decodable reply the request ends with 500.
void bad_reply(smt_thread *thread)
{
    tcb_of(thread)->context.status = HTTP_INDEX_INTERNAL_ERROR;
    smt_raise_exception(ev_error);
}

void get_wsx_return_fields(smt_thread *thread)
{
    wsx_ok_msg *message = nullptr;
    if (!thread->event || decode_wsx_ok(thread->event->body, thread->event->body_size, &message) != 0) {
        bad_reply(thread);
        return;
    }
    take_reply_text(thread, message->text ? message->text : "");
    free_wsx_ok(&message);
}

void get_wsx_bin_return_fields(smt_thread *thread)
{
    http_context *context = &tcb_of(thread)->context;
    wsx_bin_msg *message = nullptr;
    if (!thread->event || decode_wsx_bin(thread->event->body, thread->event->body_size, &message) != 0) {
        bad_reply(thread);
        return;
    }
    if (context->reply_body && !context->reply_keep)
        jx_free(context->reply_body);
    context->reply_body = static_cast<char *>(jx_alloc(message->size + 1));
    if (message->size)
        std::memcpy(context->reply_body, message->data, message->size);
    context->reply_body[message->size] = '\0';
    context->reply_size = static_cast<long>(message->size);
    context->reply_keep = 0;
    free_wsx_bin(&message);
    set_next(ev_wsx_ok);
}

void get_wsx_bin_pointer_return_fields(smt_thread *thread)
{
    http_context *context = &tcb_of(thread)->context;
    wsx_bin_pointer_msg *message = nullptr;
    if (!thread->event ||
        decode_wsx_bin_pointer(thread->event->body, thread->event->body_size, &message) != 0) {
        bad_reply(thread);
        return;
    }
    void *page = wsx_bin_pointer_take(message->address);
    std::uint32_t size = message->size;
    std::uint16_t keep = message->keep;
    free_wsx_bin_pointer(&message);
    if (!page) {
        bad_reply(thread);
        return;
    }
    if (context->reply_body && !context->reply_keep)
        jx_free(context->reply_body);
    context->reply_body = static_cast<char *>(page);
    context->reply_size = static_cast<long>(size);
    context->reply_keep = keep ? 1 : 0;
    set_next(ev_wsx_ok);
}

void get_wsx_error_fields(smt_thread *thread)
{
    http_context *context = &tcb_of(thread)->context;
    wsx_error_msg *message = nullptr;
    int index = HTTP_INDEX_INTERNAL_ERROR;
    if (thread->event && decode_wsx_error(thread->event->body, thread->event->body_size, &message) == 0) {
        // Only the statuses a web application may name; others are a 500.
        if (message->status <= HTTP_INDEX_OVERLOADED)
            index = message->status;
        free_wsx_error(&message);
    }
    context->status = index;
    context->keep_alive = 0;
}

void get_wsx_redirect_fields(smt_thread *thread)
{
    http_context *context = &tcb_of(thread)->context;
    wsx_redirect_msg *message = nullptr;
    if (!thread->event || decode_wsx_redirect(thread->event->body, thread->event->body_size, &message) != 0) {
        context->status = HTTP_INDEX_INTERNAL_ERROR;
        return;
    }
    jx_free(context->url);
    context->url = jx_strdup(message->url ? message->url : "/");
    free_wsx_redirect(&message);
    context->status = HTTP_INDEX_FOUND;
    context->keep_alive = 0;
}

void reparse_http_body(smt_thread *thread)
{
    http_context *context = &tcb_of(thread)->context;
    if (http_reparse_body(context) != 0) {
        http_trace("Web application %s replied without a header block",
                   context->wsx_agent ? context->wsx_agent : "");
        context->status = HTTP_INDEX_INTERNAL_ERROR;
        smt_raise_exception(ev_error);
    }
}

void write_http_body(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    http_context *context = &tcb->context;
    if (!after_write(thread))
        return;
    bool whole_reply = context->status == HTTP_INDEX_OK || context->own_header;
    if (!context->reply_body || context->method == HTTP_HEAD || !whole_reply)
        return;
    long size = context->content_size - context->content_offset;
    if (size <= 0)
        return;
    const char *data = context->reply_body + context->content_offset;
    if (g_dump)
        http_debug_dump("HTTP WRITE", data, static_cast<std::size_t>(size));
    send_smtsock_writep(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                        static_cast<std::uint16_t>(context->write_timeout),
                        static_cast<std::uint32_t>(tcb->socket), static_cast<std::uint32_t>(size), data, 0);
    tcb->write_pending = 1;
    smt_wait_event();
}

void send_master_thread_restart(smt_thread *)
{
    smt_send_event(&g_masterq, nullptr, "_RESTART", nullptr, 0, nullptr, nullptr, nullptr, 0);
}

void send_master_thread_shutdown(smt_thread *)
{
    smt_send_event(&g_masterq, nullptr, "SHUTDOWN", nullptr, 0, nullptr, nullptr, nullptr, 0);
}

// --------------------------------------------------------------- updates

void update_resource_from_request(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    // The permission belongs to this request alone (Check-If-Protected).
    if (!tcb->update_allowed) {
        smt_raise_exception(ev_forbidden);
        return;
    }
    if (http_update_resource(&tcb->context) != 0)
        smt_raise_exception(ev_error);
}

const smt_module kModules[module_count] = {
    open_server_log_file,
    load_virtual_hosts,
    check_rootdir_exists,
    open_master_socket,
    set_server_process_state,
    wait_for_socket_input,
    accept_client_connection,
    reject_client_connection,
    reload_config_if_needed,
    reload_config_if_changed,
    install_wsx_alias,
    cancel_wsx_alias,
    free_all_server_resources,
    kill_all_active_connections,
    prepare_to_close_master_socket,
    wait_for_connections_to_close,
    close_master_socket,
    restart_ftp_server_if_reqd,
    signal_socket_closed,
    shutdown_the_application,
    check_socket_type,
    signal_socket_error,
    terminate_the_thread,
    prepare_client_thread,
    prepare_to_read_request,
    read_input_from_socket,
    read_http_request_next,
    check_if_request_complete,
    read_http_posted_data,
    check_if_post_data_complete,
    parse_http_request,
    resolve_virtual_hostname,
    check_client_ip_allowed,
    get_url_type,
    check_file_or_directory,
    get_default_web_page,
    check_if_protected,
    check_for_conditional_get,
    look_for_range_header,
    look_for_range_if_header,
    signal_partial_content,
    get_next_range_specifier,
    write_http_range_header,
    write_http_range_body,
    write_http_range_footer,
    make_directory_listing,
    write_http_header,
    send_file_to_browser,
    check_if_keep_alive,
    partial_clear_http_context,
    flush_socket_requests,
    free_http_body,
    create_cgi_process,
    create_filter_process,
    pass_request_to_wsx_agent,
    update_resource_from_request,
    signal_not_modified,
    signal_precondition,
    signal_bad_request,
    signal_url_forbidden,
    signal_url_not_found,
    signal_url_unauthorized,
    signal_too_large,
    signal_internal_error,
    signal_not_implemented,
    signal_overloaded,
    wait_process_end,
    close_child_process,
    reparse_process_output,
    get_wsx_return_fields,
    get_wsx_bin_return_fields,
    get_wsx_bin_pointer_return_fields,
    get_wsx_error_fields,
    get_wsx_redirect_fields,
    reparse_http_body,
    write_http_body,
    send_master_thread_restart,
    send_master_thread_shutdown,
};

const char *const kModuleNames[module_count] = {
    "Open-Server-Log-File",
    "Load-Virtual-Hosts",
    "Check-Rootdir-Exists",
    "Open-Master-Socket",
    "Set-Server-Process-State",
    "Wait-For-Socket-Input",
    "Accept-Client-Connection",
    "Reject-Client-Connection",
    "Reload-Config-If-Needed",
    "Reload-Config-If-Changed",
    "Install-Wsx-Alias",
    "Cancel-Wsx-Alias",
    "Free-All-Server-Resources",
    "Kill-All-Active-Connections",
    "Prepare-To-Close-Master-Socket",
    "Wait-For-Connections-To-Close",
    "Close-Master-Socket",
    "Restart-Ftp-Server-If-Reqd",
    "Signal-Socket-Closed",
    "Shutdown-The-Application",
    "Check-Socket-Type",
    "Signal-Socket-Error",
    "Terminate-The-Thread",
    "Prepare-Client-Thread",
    "Prepare-To-Read-Request",
    "Read-Input-From-Socket",
    "Read-Http-Request-Next",
    "Check-If-Request-Complete",
    "Read-Http-Posted-Data",
    "Check-If-Post-Data-Complete",
    "Parse-Http-Request",
    "Resolve-Virtual-Hostname",
    "Check-Client-Ip-Allowed",
    "Get-Url-Type",
    "Check-File-Or-Directory",
    "Get-Default-Web-Page",
    "Check-If-Protected",
    "Check-For-Conditional-Get",
    "Look-For-Range-Header",
    "Look-For-Range-If-Header",
    "Signal-Partial-Content",
    "Get-Next-Range-Specifier",
    "Write-Http-Range-Header",
    "Write-Http-Range-Body",
    "Write-Http-Range-Footer",
    "Make-Directory-Listing",
    "Write-Http-Header",
    "Send-File-To-Browser",
    "Check-If-Keep-Alive",
    "Partial-Clear-Http-Context",
    "Flush-Socket-Requests",
    "Free-Http-Body",
    "Create-Cgi-Process",
    "Create-Filter-Process",
    "Pass-Request-To-Wsx-Agent",
    "Update-Resource-From-Request",
    "Signal-Not-Modified",
    "Signal-Precondition",
    "Signal-Bad-Request",
    "Signal-Url-Forbidden",
    "Signal-Url-Not-Found",
    "Signal-Url-Unauthorized",
    "Signal-Too-Large",
    "Signal-Internal-Error",
    "Signal-Not-Implemented",
    "Signal-Overloaded",
    "Wait-Process-End",
    "Close-Child-Process",
    "Reparse-Process-Output",
    "Get-Wsx-Return-Fields",
    "Get-Wsx-Bin-Return-Fields",
    "Get-Wsx-Bin-Pointer-Return-Fields",
    "Get-Wsx-Error-Fields",
    "Get-Wsx-Redirect-Fields",
    "Reparse-Http-Body",
    "Write-Http-Body",
    "Send-Master-Thread-Restart",
    "Send-Master-Thread-Shutdown",
};

constexpr int SAME = SMT_SAME_STATE;

smt_dialog_tables g_tables;

std::vector<smt_dialog_row> dialog_rows()
{
    std::vector<smt_dialog_row> rows = {
        {st_after_init,
         {ev_master},
         st_master_input,
         {m_open_server_log_file, m_load_virtual_hosts, m_check_rootdir_exists, m_open_master_socket,
          m_set_server_process_state, m_wait_for_socket_input}},
        {st_after_init,
         {ev_client},
         st_client_input,
         {m_prepare_client_thread, m_prepare_to_read_request, m_read_input_from_socket}},
        {st_master_input, {ev_ok}, SAME, {m_accept_client_connection, m_wait_for_socket_input}},
        {st_master_input, {ev_timer}, SAME, {m_reload_config_if_needed}},
        {st_master_input, {ev_wsx_install}, SAME, {m_install_wsx_alias}},
        {st_master_input, {ev_wsx_cancel}, SAME, {m_cancel_wsx_alias}},
        {st_master_input, {ev_cancel}, SAME, {}},
        {st_master_input,
         {ev_restart},
         st_master_restart,
         {m_free_all_server_resources, m_kill_all_active_connections, m_prepare_to_close_master_socket,
          m_wait_for_connections_to_close}},
        {st_master_input, {ev_sock_closed}, st_end_thread, {m_signal_socket_closed, m_check_socket_type}},
        {st_master_restart, {ev_ok}, SAME, {m_reject_client_connection, m_wait_for_socket_input}},
        {st_master_restart,
         {ev_timer},
         st_master_input,
         {m_close_master_socket, m_reload_config_if_changed, m_open_server_log_file, m_load_virtual_hosts,
          m_check_rootdir_exists, m_restart_ftp_server_if_reqd, m_open_master_socket,
          m_wait_for_socket_input}},
        {st_master_restart, {ev_wsx_install}, SAME, {m_install_wsx_alias}},
        {st_master_restart, {ev_wsx_cancel}, SAME, {m_cancel_wsx_alias}},
        {st_master_restart, {ev_cancel, ev_restart}, SAME, {}},
        {st_master_restart, {ev_sock_closed}, st_end_thread, {m_signal_socket_closed, m_check_socket_type}},

        {st_client_input,
         {ev_ok},
         st_have_client_request,
         {m_read_http_request_next, m_check_if_request_complete}},
        {st_have_client_request, {ev_more}, st_client_input, {m_read_input_from_socket}},
        {st_have_client_request, {ev_post}, st_have_client_post, {m_check_if_post_data_complete}},
        {st_have_client_request,
         {ev_finished},
         st_execute_http_request,
         {m_parse_http_request, m_resolve_virtual_hostname, m_check_client_ip_allowed}},
        {st_client_input_post,
         {ev_ok},
         st_have_client_post,
         {m_read_http_posted_data, m_check_if_post_data_complete}},
        {st_have_client_post, {ev_more}, st_client_input_post, {m_read_input_from_socket}},
        {st_have_client_post,
         {ev_finished},
         st_execute_http_request,
         {m_parse_http_request, m_resolve_virtual_hostname, m_check_client_ip_allowed}},
        {st_execute_http_request, {ev_get_request}, st_process_http_get, {m_get_url_type}},
        {st_execute_http_request, {ev_post_request}, st_process_http_post, {m_get_url_type}},
        {st_execute_http_request, {ev_update_request}, st_process_http_update, {m_get_url_type}},
        {st_process_http_get, {ev_html}, st_have_type_of_get, {m_check_file_or_directory}},
        {st_process_http_get, {ev_cgi}, st_have_type_of_cgi, {m_check_file_or_directory}},
        {st_process_http_get, {ev_filter}, st_have_type_of_filter, {m_check_file_or_directory}},
        {st_process_http_get, {ev_wsx}, st_trying_to_get_wsx, {m_check_if_protected}},
        {st_have_type_of_get, {ev_file, ev_executable}, st_trying_to_get_file, {m_check_if_protected}},
        {st_have_type_of_get, {ev_directory}, st_trying_to_get_dir, {m_check_if_protected}},
        {st_trying_to_get_file,
         {ev_ok},
         st_get_range_header,
         {m_check_for_conditional_get, m_look_for_range_header}},
        {st_trying_to_get_file,
         {ev_not_modified},
         st_request_finished,
         {m_signal_not_modified, m_check_if_keep_alive}},
        {st_trying_to_get_file,
         {ev_precondition},
         st_request_finished,
         {m_signal_precondition, m_check_if_keep_alive}},
        {st_get_range_header,
         {ev_not_found},
         st_after_sending_file,
         {m_write_http_header, m_send_file_to_browser}},
        {st_get_range_header, {ev_ok}, st_get_range_if_header, {m_look_for_range_if_header}},
        {st_get_range_if_header,
         {ev_modified},
         st_after_sending_file,
         {m_write_http_header, m_send_file_to_browser}},
        {st_get_range_if_header,
         {ev_ok},
         st_have_range_to_send,
         {m_signal_partial_content, m_get_next_range_specifier}},
        {st_have_range_to_send,
         {ev_more},
         st_after_sending_range,
         {m_write_http_range_header, m_write_http_range_body}},
        {st_have_range_to_send,
         {ev_finished},
         st_request_finished,
         {m_write_http_range_footer, m_check_if_keep_alive}},
        {st_after_sending_range, {ev_finished}, st_have_range_to_send, {m_get_next_range_specifier}},
        {st_process_http_post, {ev_cgi}, st_have_type_of_cgi, {m_check_file_or_directory}},
        {st_process_http_post, {ev_filter}, st_have_type_of_filter, {m_check_file_or_directory}},
        {st_process_http_post, {ev_wsx}, st_trying_to_get_wsx, {m_check_if_protected}},
        {st_process_http_post, {ev_html}, SAME, {m_signal_bad_request, m_terminate_the_thread}},
        {st_process_http_update, {ev_html}, st_have_type_of_update, {m_check_file_or_directory}},
        {st_process_http_update,
         {ev_cgi, ev_filter, ev_wsx},
         SAME,
         {m_signal_bad_request, m_terminate_the_thread}},
        {st_have_type_of_update, {ev_file, ev_not_found}, st_trying_to_update, {m_check_if_protected}},
        {st_have_type_of_update,
         {ev_directory, ev_executable},
         SAME,
         {m_signal_url_forbidden, m_terminate_the_thread}},
        {st_trying_to_update,
         {ev_ok},
         st_request_finished,
         {m_update_resource_from_request, m_write_http_header, m_check_if_keep_alive}},
        {st_trying_to_get_dir, {ev_ok}, st_have_default, {m_get_default_web_page}},
        {st_have_default, {ev_file}, st_process_http_get, {m_get_url_type}},
        {st_have_default,
         {ev_not_found},
         st_after_sending_file,
         {m_make_directory_listing, m_write_http_header, m_send_file_to_browser}},
        {st_have_type_of_cgi, {ev_file}, st_trying_to_get_file, {m_check_if_protected}},
        {st_have_type_of_cgi, {ev_directory}, st_trying_to_get_dir, {m_check_if_protected}},
        {st_have_type_of_cgi, {ev_executable}, st_before_running_cgi, {m_check_if_protected}},
        {st_before_running_cgi, {ev_ok}, st_wait_for_cgi, {m_create_cgi_process, m_wait_process_end}},
        {st_have_type_of_filter, {ev_file, ev_executable}, st_trying_to_get_filter, {m_check_if_protected}},
        {st_have_type_of_filter, {ev_directory}, st_trying_to_get_dir, {m_check_if_protected}},
        {st_trying_to_get_filter, {ev_ok}, st_wait_for_filter, {m_create_filter_process, m_wait_process_end}},
        {st_trying_to_get_wsx, {ev_ok}, st_wait_for_wsx, {m_pass_request_to_wsx_agent}},
        {st_wait_for_wsx, {ev_wsx_ok}, st_process_wsx_done, {m_get_wsx_return_fields}},
        {st_wait_for_wsx, {ev_wsx_binary}, st_process_wsx_done, {m_get_wsx_bin_return_fields}},
        {st_wait_for_wsx,
         {ev_wsx_binary_pointer},
         st_process_wsx_done,
         {m_get_wsx_bin_pointer_return_fields}},
        {st_wait_for_wsx, {ev_wsx_multi}, st_process_wsx_multipart, {m_get_wsx_return_fields}},
        {st_wait_for_wsx, {ev_wsx_multibin}, st_process_wsx_multipart, {m_get_wsx_bin_return_fields}},
        {st_wait_for_wsx, {ev_wsx_restart}, st_process_wsx_restart, {m_get_wsx_return_fields}},
        {st_wait_for_wsx, {ev_wsx_kill}, st_process_wsx_kill, {m_get_wsx_return_fields}},
        {st_wait_for_wsx,
         {ev_wsx_error},
         SAME,
         {m_get_wsx_error_fields, m_write_http_header, m_terminate_the_thread}},
        {st_wait_for_wsx,
         {ev_wsx_redirect},
         SAME,
         {m_get_wsx_redirect_fields, m_write_http_header, m_terminate_the_thread}},
        {st_process_wsx_done,
         {ev_wsx_ok},
         st_request_finished,
         {m_reparse_http_body, m_write_http_header, m_write_http_body, m_free_http_body,
          m_check_if_keep_alive}},
        {st_process_wsx_done,
         {ev_wsx_redirect},
         st_after_sending_file,
         {m_reparse_process_output, m_write_http_header, m_send_file_to_browser}},
        {st_process_wsx_multipart,
         {ev_wsx_ok},
         st_wait_for_wsx,
         {m_reparse_http_body, m_write_http_header, m_write_http_body, m_free_http_body}},
        {st_process_wsx_multipart,
         {ev_wsx_redirect},
         st_wait_for_wsx,
         {m_reparse_process_output, m_write_http_header, m_send_file_to_browser}},
        {st_process_wsx_restart,
         {ev_wsx_ok},
         SAME,
         {m_reparse_http_body, m_write_http_header, m_write_http_body, m_free_http_body,
          m_send_master_thread_restart, m_terminate_the_thread}},
        {st_process_wsx_restart,
         {ev_wsx_redirect},
         SAME,
         {m_reparse_process_output, m_write_http_header, m_send_file_to_browser, m_send_master_thread_restart,
          m_terminate_the_thread}},
        {st_process_wsx_kill,
         {ev_wsx_ok},
         SAME,
         {m_reparse_http_body, m_write_http_header, m_write_http_body, m_free_http_body,
          m_send_master_thread_shutdown, m_terminate_the_thread}},
        {st_process_wsx_kill,
         {ev_wsx_redirect},
         SAME,
         {m_reparse_process_output, m_write_http_header, m_send_file_to_browser,
          m_send_master_thread_shutdown, m_terminate_the_thread}},
        {st_after_sending_file, {ev_finished}, st_request_finished, {m_check_if_keep_alive}},
        {st_wait_for_cgi, {ev_timer}, SAME, {m_wait_process_end}},
        {st_wait_for_cgi,
         {ev_finished},
         st_after_sending_file,
         {m_close_child_process, m_reparse_process_output, m_write_http_header, m_send_file_to_browser}},
        {st_wait_for_cgi, {ev_redirect}, st_process_http_get, {m_get_url_type}},
        {st_wait_for_cgi,
         {ev_error},
         SAME,
         {m_close_child_process, m_write_http_header, m_terminate_the_thread}},
        {st_wait_for_filter, {ev_timer}, SAME, {m_wait_process_end}},
        {st_wait_for_filter,
         {ev_finished},
         st_after_sending_file,
         {m_close_child_process, m_reparse_process_output, m_write_http_header, m_send_file_to_browser}},
        {st_wait_for_filter, {ev_redirect}, st_process_http_get, {m_get_url_type}},
        {st_wait_for_filter,
         {ev_error},
         SAME,
         {m_close_child_process, m_write_http_header, m_terminate_the_thread}},
        {st_request_finished,
         {ev_ok},
         st_client_input,
         {m_partial_clear_http_context, m_read_input_from_socket}},
        {st_request_finished, {ev_close}, SAME, {m_terminate_the_thread}},
        {st_end_thread,
         {ev_client},
         SAME,
         {m_flush_socket_requests, m_free_http_body, m_terminate_the_thread}},
        {st_end_thread,
         {ev_master},
         SAME,
         {m_free_all_server_resources, m_shutdown_the_application, m_prepare_to_close_master_socket,
          m_close_master_socket, m_terminate_the_thread}},

        // Shared by every state: the end of a thread, errors and refusals.
        {st_defaults,
         {ev_shutdown, ev_cancel, ev_exception, ev_sock_closed, ev_sock_timeout},
         st_end_thread,
         {m_check_socket_type}},
        {st_defaults, {ev_sock_error}, st_end_thread, {m_signal_socket_error, m_check_socket_type}},
        {st_defaults,
         {ev_fatal},
         st_defaults,
         {m_free_all_server_resources, m_shutdown_the_application, m_close_master_socket,
          m_terminate_the_thread}},
        {st_defaults, {ev_error}, st_defaults, {m_write_http_header, m_terminate_the_thread}},
        {st_defaults, {ev_forbidden}, st_defaults, {m_signal_url_forbidden, m_terminate_the_thread}},
        {st_defaults, {ev_internal_error}, st_defaults, {m_signal_internal_error, m_terminate_the_thread}},
        {st_defaults, {ev_not_found}, st_defaults, {m_signal_url_not_found, m_terminate_the_thread}},
        {st_defaults, {ev_not_implemented}, st_defaults, {m_signal_not_implemented, m_terminate_the_thread}},
        {st_defaults, {ev_overloaded}, st_defaults, {m_signal_overloaded, m_terminate_the_thread}},
        {st_defaults, {ev_too_large}, st_defaults, {m_signal_too_large, m_terminate_the_thread}},
        {st_defaults, {ev_unauthorized}, st_defaults, {m_signal_url_unauthorized, m_terminate_the_thread}},
    };
    return rows;
}

const smt_method_entry kMethods[] = {
    {"SHUTDOWN", ev_shutdown, 255},
    {"SOCK_INPUT_OK", ev_ok, 0},
    {"SOCK_OUTPUT_OK", ev_ok, 0},
    {"SOCK_READ_OK", ev_ok, 0},
    {"SOCK_WRITE_OK", ev_ok, 0},
    {"SOCK_WRITEH_OK", ev_ok, 0},
    {"SOCK_CLOSED", ev_sock_closed, 0},
    {"TRAN_CLOSED", ev_sock_closed, 0},
    {"SOCK_ERROR", ev_sock_error, 0},
    {"TRAN_ERROR", ev_sock_error, 0},
    {"SOCK_TIMEOUT", ev_sock_timeout, 0},
    {"TRAN_PUTF_OK", ev_finished, 0},
    {"TIME_ALARM", ev_timer, 50},
    {"_MASTER", ev_master, 0},
    {"_CLIENT", ev_client, 0},
    {"_CANCEL", ev_cancel, 0},
    {"_RESTART", ev_restart, 0},
    {"WSX_INSTALL", ev_wsx_install, 0},
    {"WSX_CANCEL", ev_wsx_cancel, 0},
    {"WSX_OK", ev_wsx_ok, 0},
    {"WSX_MULTIPART", ev_wsx_multi, 0},
    {"WSX_BIN", ev_wsx_binary, 0},
    {"WSX_BIN_POINTER", ev_wsx_binary_pointer, 0},
    {"WSX_MBIN", ev_wsx_multibin, 0},
    {"WSX_ERROR", ev_wsx_error, 0},
    {"WSX_REDIRECT", ev_wsx_redirect, 0},
    {"WSX_RESTART", ev_wsx_restart, 0},
    {"WSX_KILL", ev_wsx_kill, 0},
};

} // namespace

void http_set_debug_dump(int on)
{
    g_dump = on;
}

std::string http_debug_text(const void *data, std::size_t size)
{
    static constexpr const char *kCredentials[] = {"authorization", "proxy-authorization", "cookie", "set-cookie"};
    std::string_view all(static_cast<const char *>(data), size);
    std::string out;
    bool first = true, in_body = false;
    while (!all.empty()) {
        std::size_t end = all.find('\n');
        std::string_view line = all.substr(0, end == std::string_view::npos ? all.size() : end + 1);
        all.remove_prefix(line.size());
        std::string_view bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r'))
            bare.remove_suffix(1);
        std::string text(line);
        if (first || in_body) {
            // Request line or form body: mask the secret arguments.
            std::string plain(bare);
            if (plain.find('\0') == std::string::npos)
                text = xixlog_mask_secrets(plain.c_str()) + std::string(line.substr(bare.size()));
        } else if (bare.empty()) {
            in_body = true;
        } else if (std::size_t colon = bare.find(':'); colon != std::string_view::npos) {
            std::string name(bare.substr(0, colon));
            for (const char *credential : kCredentials)
                if (strcasecmp(name.c_str(), credential) == 0)
                    text = name + ": ***" + std::string(line.substr(bare.size()));
        }
        first = false;
        for (unsigned char c : text) {
            if ((c >= 0x20 && c <= 0x7F) || c == '\n') {
                out += static_cast<char>(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%.2x", c);
                out += hex;
            }
        }
    }
    return out;
}

void http_debug_dump(const char *label, const void *data, std::size_t size)
{
    if (!g_dump)
        return;
    std::fprintf(stderr, "%s BEGIN %i bytes\n%s\n%s END\n", label, static_cast<int>(size),
                 http_debug_text(data, size).c_str(), label);
}

int smthttp_init(const char *rootdir, const char *cgidir)
{
    if (smt_lookup_agent("smthttp"))
        return 0;
    smt_agent *agent = smt_declare_agent("smthttp");
    if (!agent)
        return -1;
    smt_dialog_build(&g_tables, state_count, event_count, dialog_rows(), st_defaults);
    agent->priority = 100;
    agent->max_threads = 0;
    agent->context_size = sizeof(smthttp_tcb);
    agent->dialog = smt_dialog_of(g_tables, initialise_the_thread, kModules, kModuleNames, kStateNames,
                                  kEventNames, st_defaults);
    smt_declare_methods(agent, kMethods);

    if (smtoper_init() != 0 || smtsock_init() != 0 || smttime_init() != 0 || smttran_init() != 0)
        return -1;
    g_operq = smt_agent_queue("smtoper");
    g_sockq = smt_agent_queue("smtsock");
    g_timeq = smt_agent_queue("smttime");
    g_tranq = smt_agent_queue("smttran");
    if (!g_operq.ident || !g_sockq.ident || !g_timeq.ident || !g_tranq.ident)
        return -1;
    http_set_operator(operator_text);
    http_set_wsx_finder(http_find_wsx_agent);
    http_set_log_opener(open_host_log);
    take_own_addresses();

    g_rootdir = rootdir ? rootdir : "webpages";
    g_cgidir = cgidir ? cgidir : "cgi-bin";
    http_set_given_dirs(g_rootdir.c_str(), g_cgidir.c_str());
    http_config_load();

    smt_thread *master = smt_create_thread("smthttp", "main");
    if (!master)
        return -1;
    tcb_of(master)->posted_fd = -1;
    g_masterq = master->queue->qid;
    smt_send_event(&g_masterq, nullptr, "_MASTER", "", 1, nullptr, nullptr, nullptr, 0);
    return 0;
}
