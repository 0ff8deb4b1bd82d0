#include "server/web/smthttp_agent.h"

#include "server/base/device_cookie.h"
#include "server/base/localizer.h"
#include "server/base/login_throttle.h"
#include "server/kernel/login_gate.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/kernel/smttran.h"
#include "server/kernel/smtwork.h"
#include "server/kernel/tcpserver.h"
#include "server/kernel/wsxmsg.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_ini.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_socket.h"
#include "server/settings/settings.h"
#include "server/web/http_access.h"
#include "server/web/http_cgi.h"
#include "server/web/http_config.h"
#include "server/web/http_request.h"
#include "server/web/http_response.h"
#include "server/web/http_wsx.h"
#include "server/web/xixlog.h"
#include "server/web/xixlogm.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace smthttp_agent
{

namespace
{

// The listening side.  Connections one client address may hold (setting
// "server:per-address"): browsers open six a host, an office behind one
// address several browsers.
tcp_server g_listener;
constexpr int kPerAddress = 64;

// Requests in (their body too) and not answered yet: a log-in waiting for
// its password check, a refusal waiting out its delay, a page being made.
// A body still arriving is no log-in yet: it is bounded by its rate (see
// body_rate_deadline) and counts nowhere.  Beyond
// "server:pending-logins" of them the server is saturated: a
// connection from an address nobody has logged in from, whose request
// carries no device cookie the server trusts, is told "busy" (503 with
// Retry-After) as soon as it is taken, before it costs a thread, a parse, a
// session or a password worker; the accept queue stays short, so that a
// known client and a browser with its device cookie are taken and heard at
// once during a flood from ever new addresses.  A connection that sends
// nothing counts nowhere.
constexpr int kPendingLogins = 128;
std::size_t g_holding = 0;
door_counts g_door{0, 0};
// The requests each address has in the count: no address counts for more
// than a quarter of the bound, so that no three addresses can fill it.
// Only addresses with a request in the count have an entry.
std::unordered_map<in_addr_t, std::size_t> g_holding_by_address;

std::size_t pending_bound()
{
    return static_cast<std::size_t>(
        std::max(0, http_config_number(server_config, "server:pending-logins", kPendingLogins)));
}

} // namespace

void door_request_in(smthttp_tcb *tcb)
{
    if (tcb->holding)
        return;
    const std::size_t share = std::max<std::size_t>(1, pending_bound() / 4);
    std::size_t &held = g_holding_by_address[tcb->peer_ip];
    if (held >= share)
        return; // answered as any, but no more of the door's bound
    ++held;
    tcb->holding = 1;
    ++g_holding;
}

void door_request_done(smthttp_tcb *tcb)
{
    if (!tcb->holding)
        return;
    tcb->holding = 0;
    --g_holding;
    const auto entry = g_holding_by_address.find(tcb->peer_ip);
    if (entry != g_holding_by_address.end() && --entry->second == 0)
        g_holding_by_address.erase(entry);
}

namespace
{

// The cookie's user: hex before the first dot ("" when it is no cookie of
// ours).
std::string device_cookie_user(std::string_view value)
{
    const std::size_t dot = value.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot % 2)
        return "";
    auto nibble = [](char c) {
        return c >= '0' && c <= '9'                     ? c - '0'
               : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                        : -1;
    };
    std::string user;
    for (std::size_t i = 0; i < dot; i += 2) {
        const int high = nibble(value[i]), low = nibble(value[i + 1]);
        if (high < 0 || low < 0)
            return "";
        user += static_cast<char>(high * 16 + low);
    }
    return user;
}

} // namespace

} // namespace smthttp_agent

bool http_header_has_trusted_device(std::string_view header, bool administrator, std::string *found)
{
    // Each Cookie line; a header line ends in LF (CRLF or LF alone).
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find('\n', at);
        if (end == std::string_view::npos)
            end = header.size();
        std::string_view line = header.substr(at, end - at);
        at = end + 1;
        if (line.size() < 7 || strncasecmp(line.data(), "cookie:", 7) != 0)
            continue;
        std::string value(line.substr(7));
        while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
            value.pop_back();
        for (const std::string &device : device_cookies_from_header(value.c_str())) {
            const std::string user = smthttp_agent::device_cookie_user(device);
            if (!user.empty() && (!administrator || login_throttle_privileged(user.c_str())) &&
                login_gate_trusted("", user.c_str(), {device})) {
                if (found)
                    *found = device;
                return true;
            }
        }
    }
    return false;
}

void http_connection_logged_in(const smt_qid &connection, const char *user, bool administrator)
{
    const smt_queue *queue = smt_lookup_queue(&connection);
    if (!queue || !queue->agent || std::strcmp(queue->agent->name, "smthttp") != 0 || !queue->threads)
        return;
    const smthttp_agent::smthttp_tcb *tcb = smthttp_agent::tcb_of(queue->threads);
    if (tcb->thread_type == smthttp_agent::KIND_CLIENT && tcb->socket > 0)
        tcp_server_login(tcb->socket, user, administrator);
}

door_counts http_door_counts()
{
    return smthttp_agent::g_door;
}

namespace smthttp_agent
{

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

namespace
{

// Thread "main" cannot serve: the operator is told why, and so is the
// failure hook once the agent shuts down (Fatal).
void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
void fail(const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    smt_send_text(&g_operq, "ERROR", "%s", text);
    g_failure = text;
    smt_raise_exception(ev_fatal);
}

} // namespace

void load_virtual_hosts(smt_thread *)
{
    if (http_load_virtual_hosts())
        return;
    // The base host fails only for its password file, which its loading
    // has told the operator about.
    std::string reason;
    http_base_host_passwords_readable(&reason);
    g_failure = reason.empty() ? "the base host cannot be loaded" : reason;
    smt_raise_exception(ev_fatal);
}

void check_rootdir_exists(smt_thread *)
{
    struct stat st {
    };
    if (stat(g_rootdir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        fail("webpages directory '%s' not found - %s", g_rootdir.c_str(),
             std::strerror(errno ? errno : ENOTDIR));
}

namespace
{

enum class door { hear, busy, look_at_header };

// Whether the request on a fresh connection carries a device cookie the
// server trusts: its header as far as it is in, looked at without reading
// it (the connection reads it as any).  A header not all in yet, or longer
// than this look takes, is looked at again once it is in, by the same rule.
door request_device(int sock, bool administrator = false, std::string *device = nullptr)
{
    char head[8192];
    const long n = recv(sock, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0)
        return door::look_at_header;
    std::string_view header(head, static_cast<std::size_t>(n));
    std::size_t end = header.find("\n\r\n");
    if (end == std::string_view::npos)
        end = header.find("\n\n");
    if (end == std::string_view::npos)
        return door::look_at_header;
    return http_header_has_trusted_device(header.substr(0, end + 1), administrator, device) ? door::hear
                                                                                            : door::busy;
}

// The answer of a saturated door: small, closing, and a page that asks
// again by itself, in the language of the server's pages (made when the
// service opens, so that telling a client costs no look-up).
std::string g_busy_answer;

void make_busy_answer()
{
    const char *text = nullptr;
    localizer *texts = loc_new();
    const std::string language = ui_language();
    if (loc_load(texts, "login", language.c_str()))
        text = loc_find(texts, "text_door_busy");
    else if (errno != ENOENT) // a missing one the log-in pages say
        jx_console_print_always((loc_load_refusal("language", "login_" + language + ".lng", errno) +
                                 "; the busy page is in English")
                                    .c_str());
    const std::string body =
        std::string("<html><head><meta http-equiv=\"refresh\" content=\"1\"><title>503 Service Unavailable"
                    "</title></head><body>") +
        (text ? text : "The server is busy right now: please try again in a moment.") + "</body></html>\n";
    loc_free(texts);
    g_busy_answer = "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\n"
                    "Content-Type: text/html; charset=ISO-8859-15\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void answer_busy(int sock)
{
    if (g_busy_answer.empty())
        make_busy_answer();
    const std::string &answer = g_busy_answer;
    // What the client sent is dropped first, so that the close is no
    // reset, which could lose the answer on its way.  A fresh socket's
    // send buffer is empty: the answer goes out without waiting.
    (void)recv(sock, nullptr, 65536, MSG_TRUNC | MSG_DONTWAIT);
    (void)send(sock, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    close_socket(sock);
}

// Log-ins pile up: beyond the bound of web requests waiting for their
// answer, or with no room left for a stranger's password check (floods on
// any door fill it), a client of a new address could only be told "busy".
bool saturated()
{
    const std::size_t bound = pending_bound();
    return bound > 0 && (g_holding >= bound || smtwork_untrusted_full());
}

// The "busy" answers, told the operator once an episode with their count.
tcp_episode g_busy_episode{"smthttp: clients of new addresses told busy"};

void told_busy(int sock)
{
    ++g_door.busy;
    answer_busy(sock);
    tcp_episode_count(&g_busy_episode, "smthttp: log-ins pile up; clients of new addresses are told busy");
}

// What the door does with a connection now.
door door_for(int sock)
{
    if (!saturated())
        return door::hear;
    if (login_throttle_known_address(tcp_server_peer_address(&g_listener, sock)) != login_known::nobody)
        return door::hear;
    return request_device(sock);
}

// A connection in the descriptors kept for the administrator is served
// when its request, already in, shows a device cookie of his the server
// trusts: the figure of that cookie, by which the kit bounds what one
// device vouches for (0: none).
std::uint64_t vouch_for(int sock)
{
    std::string device;
    if (request_device(sock, true, &device) != door::hear)
        return 0;
    const std::uint64_t figure = std::hash<std::string>{}(device);
    return figure ? figure : 1;
}

} // namespace

const std::string &door_busy_answer()
{
    if (g_busy_answer.empty())
        make_busy_answer();
    return g_busy_answer;
}

bool door_hears_header(smthttp_tcb *tcb, std::string_view header)
{
    if (!tcb->door_check)
        return true;
    tcb->door_check = 0;
    if (!saturated() || http_header_has_trusted_device(header))
        return true;
    told_busy(tcb->socket);
    tcb->socket = 0;
    return false;
}

// A connection the kit took gets a thread of its own.
void take_connection(int sock)
{
    const door verdict = door_for(sock);
    if (verdict == door::busy) {
        told_busy(sock);
        return;
    }
    ++g_door.heard;
    // Nobody looks a connection up by name: it stays out of the names.
    smt_thread *client = smt_create_unlisted_thread("smthttp");
    if (!client) {
        close_socket(sock);
        return;
    }
    smthttp_tcb *ctcb = tcb_of(client);
    ctcb->socket = sock;
    ctcb->posted_fd = -1;
    ctcb->door_check = verdict == door::look_at_header;
    smt_send_event(&client->queue->qid, &g_masterq, "_CLIENT", "", 1, nullptr, nullptr, nullptr, 0);
}

void open_master_socket(smt_thread *)
{
    // Every service binds to the one address of "server:ipaddress"; the line
    // names the address really bound ("0.0.0.0": every address).
    const char *address = setting("server:ipaddress");
    if (!tcp_set_bind_address(address))
        smt_send_text(&g_operq, "ERROR", "smthttp: server:ipaddress \"%s\" is no IPv4 address", address);
    smt_send_text(&g_operq, "INFO", "smthttp: web server binding to address %s", tcp_bind_address_text());
    smt_send_text(&g_operq, "INFO", "smthttp: opening HTTP service on port %d...", g_master_port);
    g_listener.name = "smthttp";
    g_listener.broken_text = "HTTP socket was closed: %s";
    g_listener.accept_text = "smthttp: could not accept connection: %s";
    g_listener.per_address = http_config_number(server_config, "server:per-address", kPerAddress);
    g_listener.accepted = take_connection;
    g_listener.vouch = vouch_for;
    make_busy_answer();
    g_listener.busy = g_busy_answer.c_str();
    if (!tcp_server_start(&g_listener, g_master_port)) {
        // The kit told the operator why.
        g_failure = "smthttp: cannot listen on port " + std::to_string(g_master_port);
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
        fail("smthttp: no such user/group: %s/%s", user, group);
        return;
    }
    gid_t gid = gr ? gr->gr_gid : pw->pw_gid;
    if ((geteuid() == 0 && setgroups(0, nullptr) != 0) || setgid(gid) != 0 || setuid(pw->pw_uid) != 0 ||
        (pw->pw_uid != 0 && setuid(0) == 0)) {
        fail("smthttp: unable to setuid to %s/%s", user, group);
        return;
    }
    smt_send_text(&g_operq, "INFO", "smthttp: user/group set to %s/%s", user, group);
}

void restart_ftp_master(const char *event)
{
    if (smt_thread *ftp = smt_lookup_thread("smtftpc", "main"))
        smt_send_event(&ftp->queue->qid, nullptr, event, nullptr, 0, nullptr, nullptr, nullptr, 0);
}

namespace
{
// The master whose connections follow a reloaded host (reload_config_if_needed).
smt_thread *g_reloading = nullptr;

// A request under way (a CGI program, an application, a transfer) reads its
// host's settings to its end: it follows the host to its new tables rather
// than read the freed ones.
void follow_reloaded_host(const jx_strtab *old_config, const jx_strtab *old_passwords, const http_host *now)
{
    for (smt_queue *queue = g_reloading->queue->agent->queues; queue; queue = queue->next)
        for (smt_thread *t = queue->threads; t; t = t->next) {
            if (t == g_reloading || !t->context || tcb_of(t)->thread_type != KIND_CLIENT)
                continue;
            http_context &context = tcb_of(t)->context;
            if (context.config == old_config)
                context.config = now ? now->config : nullptr;
            if (context.passwords == old_passwords)
                context.passwords = now ? now->passwords : nullptr;
        }
}

} // namespace

void reload_config_if_needed(smt_thread *thread)
{
    g_reloading = thread;
    const int reloaded = http_reload_config_if_needed(follow_reloaded_host);
    g_reloading = nullptr;
    if (reloaded) {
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

// Clients that come meanwhile are refused at once rather than queued for
// a socket about to close.
void prepare_to_close_master_socket(smt_thread *)
{
    if (!g_port_open)
        return;
    smt_send_text(&g_operq, "INFO", "smthttp: closing HTTP service on port %d", g_master_port);
    tcp_server_stop(&g_listener);
}

void wait_for_connections_to_close(smt_thread *thread)
{
    send_smttime_alarm(&g_timeq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, 100, 0, nullptr);
}

void close_master_socket(smt_thread *)
{
    tcp_server_stop(&g_listener);
    g_port_open = false;
}

void restart_ftp_server_if_reqd(smt_thread *)
{
    restart_ftp_master("RESTART");
}

void shutdown_the_application(smt_thread *)
{
    g_own_addresses.clear();
    http_wsx_free();
    http_config_free();
    smt_request_shutdown();
    if (!g_failure.empty() && g_failure_hook)
        g_failure_hook(g_failure.c_str());
    g_failure.clear();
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
            if (smttran_timed_out(thread->event))
                tcb_of(thread)->write_timed_out = 1;
        }
    }
    smt_send_text(&g_operq, "ERROR", "smthttp: error on socket %d: %s", tcb_of(thread)->socket, text.c_str());
}

// Frees what a connection holds for its request; safe to call again.
void free_request(smthttp_tcb *tcb)
{
    release_body(tcb);
    http_buffer_free(&tcb->buffer);
    tcb->buffer_length = 0;
    tcb->replay = 0;
    close_posted_file(tcb);
    http_context_free(&tcb->context);
    delete tcb->ranges;
    tcb->ranges = nullptr;
}

void terminate_the_thread(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    tcb->write_pending = 0;
    if (tcb->thread_type == KIND_CLIENT) {
        // The access log has the answer as it began; the error log tells
        // how much of it the client took before its time-out.
        if (tcb->write_timed_out)
            smthttp_log_cut_answer(tcb);
        free_request(tcb);
        door_request_done(tcb);
        if (tcb->socket > 0) {
            tcp_ahead_end(tcb->socket, nullptr);
            // The rest of the answer would only keep the system sending to
            // a client that stopped taking it.
            if (tcb->write_timed_out)
                socket_reset_on_close(tcb->socket);
            close_socket(tcb->socket);
        }
        // Closed: the socket agent drops what it still had to write.
        free_write_blocks(tcb);
        tcb->write_timed_out = 0;
        tcb->socket = 0;
        tcb->thread_type = 0;
        // A page made for this connection that it will not send now.
        wsx_bin_pointer_drop(thread->event);
        for (smt_event *e = smt_next_event(thread->queue, nullptr); e; e = smt_next_event(thread->queue, e))
            wsx_bin_pointer_drop(e);
    } else if (tcb->thread_type == KIND_MASTER) {
        free_reply_buffer();
    }
    set_next(SMT_TERMINATE_EVENT);
}

// ------------------------------------------------------ connection cycle

void prepare_client_thread(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    tcb->thread_type = KIND_CLIENT;
    // The request buffer comes with the request's first bytes.
    tcb->start_time = time_of_day_csecs();
    tcb->update_allowed = 0;
    if (tcb->posted_fd == 0)
        tcb->posted_fd = -1;
    // The peer as the listener took it; the local address is the one bound
    // unless the port listens on every address.
    in_addr peer{tcp_server_peer_address(&g_listener, tcb->socket)};
    if (peer.s_addr)
        ipv4_text(peer.s_addr, tcb->peer, sizeof tcb->peer);
    else {
        address_text(tcb->socket, true, tcb->peer);
        inet_pton(AF_INET, tcb->peer, &peer);
    }
    tcb->peer_ip = peer.s_addr;
    if (tcp_bind_address() != htonl(INADDR_ANY))
        std::snprintf(tcb->local, sizeof tcb->local, "%s", tcp_bind_address_text());
    else
        tcb->local[0] = '\0';
    tcb->context.port = g_master_port;
    reset_context(tcb, -1);
}

// What a client may send ahead of a request that waits for its password
// check: one request's header.
constexpr std::size_t kAheadMost = HTTP_HEADER_MAX;

namespace
{

bool contains_nocase(std::string_view text, std::string_view word)
{
    return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           }) != text.end();
}

// Whether the request may carry a password to check (a log-in by the
// form, the address, SOAP or a protected path): its header and body name
// one.  A spooled body is not looked through, and counts as one.
bool may_carry_password(const smthttp_tcb *tcb)
{
    if (tcb->content_length > 0 &&
        tcb->request_end < tcb->header_length + static_cast<std::size_t>(tcb->content_length))
        return true;
    const std::string_view request(tcb->buffer.data, std::min(tcb->request_end, tcb->buffer_length));
    return contains_nocase(request, "pwd") || contains_nocase(request, "pw=") ||
           contains_nocase(request, "authorization:");
}

} // namespace

void start_waiting_ahead(smthttp_tcb *tcb)
{
    if (tcb->socket <= 0)
        return;
    const std::size_t end = std::min(tcb->request_end, tcb->buffer_length);
    const std::size_t ahead = tcb->posted_fd > 0 ? 0 : tcb->buffer_length - end;
    if (ahead > kAheadMost || ahead + tcp_pending_bytes(tcb->socket) > kAheadMost) {
        // A log-in with more behind it than it may hold: the client sees its
        // end, and the check, whose client has gone, is dropped unrun.
        if (may_carry_password(tcb)) {
            shutdown(tcb->socket, SHUT_RDWR);
            smtwork_connection_ended(tcb->socket);
            return;
        }
        // Any other request is answered, and what was pipelined behind it
        // in turn after it: nothing more is read while it waits (the rest
        // waits in the socket, bounded by the client's window).
        return;
    }
    // The buffer takes the bytes held once the wait is over.
    tcp_ahead_start(tcb->socket, std::min(kAheadMost - ahead, SMTHTTP_BUFFER_MAX - tcb->buffer_length));
}

bool end_waiting_ahead(smthttp_tcb *tcb)
{
    tcb->input_drained = 0; // the watch read last, and may have left more
    std::string held;
    if (!tcp_ahead_end(tcb->socket, &held))
        return false;
    if (held.empty())
        return true;
    if (!http_buffer_reserve(&tcb->buffer, tcb->buffer_length + held.size(), SMTHTTP_BUFFER_MAX))
        return false;
    std::memcpy(tcb->buffer.data + tcb->buffer_length, held.data(), held.size());
    tcb->buffer_length += held.size();
    tcb->buffer.data[tcb->buffer_length] = '\0';
    return true;
}

// A request's header must be complete within server:timeout seconds of the
// moment the connection began to wait for it: a client that sends a byte
// now and then cannot hold a connection for longer.
void start_header_deadline(smthttp_tcb *tcb)
{
    int seconds = tcb->context.read_timeout;
    if (seconds <= 0) {
        tcb->header_deadline = 0;
        tcb->body_deadline = 0;
        tcb->body_started = 0;
        return;
    }
    tcb->header_deadline = monotonic_ms() + seconds * 1000LL;
    tcb->body_deadline = 0;
    tcb->body_started = 0;
}

// The body of a request must be in within "server:request-timeout" seconds
// (default 60) plus one second for each "server:request-rate" bytes (default
// 16384) it announces: a client that trickles a body cannot hold a
// connection for longer, an upload at any real speed is never cut off.
static long long request_body_deadline(const smthttp_tcb *tcb)
{
    const long long seconds = http_config_number(server_config, "server:request-timeout", 60);
    const long long rate = std::max(1, http_config_number(server_config, "server:request-rate", 16384));
    const long long length = std::max<long long>(0, tcb->content_length);
    return monotonic_ms() + seconds * 1000LL + length * 1000LL / rate;
}

// And it must keep coming: after "server:body-grace" seconds (default 20)
// it has to have come at "server:body-min-rate" bytes a second (default
// 500), one more second for each that many bytes in (0: no such bound).
// Bodies sent slower hold connections a flood would fill the door with.
static long long body_rate_deadline(const smthttp_tcb *tcb)
{
    const long long rate = http_config_number(server_config, "server:body-min-rate", 500);
    if (rate <= 0 || !tcb->body_started)
        return 0;
    const long long grace = std::max(0, http_config_number(server_config, "server:body-grace", 20));
    return tcb->body_started + grace * 1000LL + std::max(0L, tcb->body_received) * 1000LL / rate;
}

void prepare_to_read_request(smt_thread *thread)
{
    tcb_of(thread)->buffer_length = 0;
    start_header_deadline(tcb_of(thread));
}

// A connection waits for input, then reads it itself, straight into the
// place the bytes belong (the request buffer, or the spool file of a large
// body through one scratch block): no copy of the request passes through
// the socket agent's replies.
void read_input_from_socket(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (tcb->replay) {
        // The bytes of the next request are already in the buffer.
        set_next(ev_ok);
        return;
    }
    long timeout = tcb->context.read_timeout;
    if (tcb->header_length && !tcb->body_deadline && tcb->header_deadline) {
        tcb->body_deadline = request_body_deadline(tcb);
        tcb->body_started = monotonic_ms();
    }
    long long deadline = tcb->header_length ? tcb->body_deadline : tcb->header_deadline;
    if (const long long slow = tcb->header_length ? body_rate_deadline(tcb) : 0; slow && slow < deadline)
        deadline = slow;
    if (deadline) {
        long long left = deadline - monotonic_ms();
        if (left <= 0) {
            smt_raise_exception(ev_sock_timeout);
            return;
        }
        timeout = std::min<long>(timeout, static_cast<long>((left + 999) / 1000));
    }
    send_smtsock_input(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                       static_cast<std::uint16_t>(timeout), static_cast<std::uint32_t>(tcb->socket), 0);
}

namespace
{

// Reads what the socket has, at most size bytes, into place: the count
// (0 when nothing was there after all), or -1 with the connection's end
// raised (the client closed it, or the socket failed).
long read_into(smthttp_tcb *tcb, char *place, std::size_t size, int flags = 0)
{
    long n;
    do
        n = recv(tcb->socket, place, size, MSG_DONTWAIT | flags);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        tcb->input_drained = static_cast<std::size_t>(n) < size;
        return n;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        tcb->input_drained = 1;
        return 0;
    }
    smt_raise_exception(n == 0 || errno == ECONNRESET || errno == EPIPE ? ev_sock_closed : ev_sock_error);
    return -1;
}

// The socket's input is what the event tells (any other event reads
// nothing).
bool input_ready(const smt_thread *thread)
{
    return thread->event && std::strcmp(thread->event->name, "SOCK_INPUT_OK") == 0;
}

} // namespace

// Reads what came of the request header (and any body bytes behind it)
// into the request buffer, which grows as it fills.  The buffer never
// holds more than SMTHTTP_BUFFER_MAX: a header that does not fit is refused.
void read_http_request_next(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    const bool replayed = tcb->replay != 0;
    tcb->replay = 0;
    if (!replayed && !input_ready(thread)) {
        set_next(ev_more);
        return;
    }
    // One read a wake, into the room there is (the buffer grown when it is
    // full): the header is looked at before more is read, so that a
    // request refused by its header has its body left unread.
    std::size_t came = 0;
    if (!replayed) {
        if (tcb->buffer_length >= SMTHTTP_BUFFER_MAX) {
            parse_for_error(tcb, HTTP_INDEX_HEADERS_TOO_LARGE);
            smt_raise_exception(ev_error);
            return;
        }
        if (!tcb->buffer.data || tcb->buffer.size == tcb->buffer_length)
            http_buffer_reserve(&tcb->buffer, tcb->buffer_length + 1, SMTHTTP_BUFFER_MAX);
        const std::size_t room = tcb->buffer.size - tcb->buffer_length;
        const long n = read_into(tcb, tcb->buffer.data + tcb->buffer_length, room);
        if (n < 0)
            return;
        if (g_dump && n > 0)
            http_debug_dump("HTTP READ", tcb->buffer.data + tcb->buffer_length, static_cast<std::size_t>(n));
        came = static_cast<std::size_t>(n);
        tcb->buffer_length += came;
    }
    // A request is timed from its first bytes, also on a kept-alive
    // connection, which may have waited long for it.
    if (came && tcb->buffer_length == came)
        tcb->start_time = time_of_day_csecs();
    tcb->bytes_received += static_cast<long>(came);
    if (!tcb->buffer.data)
        http_buffer_reserve(&tcb->buffer, 0, SMTHTTP_BUFFER_MAX);
    char *buffer = tcb->buffer.data;
    // Blank lines before the request line are dropped.
    std::size_t skip = 0;
    while (skip < tcb->buffer_length && std::strchr(" \t\r\n", buffer[skip]))
        ++skip;
    if (skip) {
        std::memmove(buffer, buffer + skip, tcb->buffer_length - skip);
        tcb->buffer_length -= skip;
    }
    buffer[tcb->buffer_length] = '\0';
}

// The name of a spooled body: the prefix, mkostemps's six letters or
// digits, the suffix.  Nothing else in the temporary directory has it.
constexpr std::string_view kSpoolPrefix = "post", kSpoolSuffix = ".cgi";
constexpr std::size_t kSpoolRandom = 6;

// Opens a temporary file for a large or multipart body in server:temp-dir:
// -1 when it cannot, -2 when the connection may not hold it (its
// address's bound, or a number kept for the administrator).
int open_posted_file(smthttp_tcb *tcb)
{
    std::string dir = host_setting(tcb, "server:temp-dir");
    if (dir.empty())
        dir = ".";
    const std::string name =
        std::string(kSpoolPrefix) + std::string(kSpoolRandom, 'X') + std::string(kSpoolSuffix);
    std::string path = dir + "/" + name;
    int fd = mkostemps(path.data(), static_cast<int>(kSpoolSuffix.size()), O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && mkdir(dir.c_str(), 0700) == 0) {
        // The spool directory is the server's own: made on first use.
        path = dir + "/" + name;
        fd = mkostemps(path.data(), static_cast<int>(kSpoolSuffix.size()), O_CLOEXEC);
    }
    if (fd < 0)
        return -1;
    // Counted where it is taken, as the connection's socket was.
    if (!tcp_file_admit(tcb->socket, fd)) {
        close(fd);
        unlink(path.c_str());
        return -2;
    }
    jx_free(tcb->context.posted_file);
    tcb->context.posted_file = jx_strdup(path.c_str());
    return fd;
}

// The body's spool file could not be made or written (a full disk, a
// quota): answered as the file an update of a body held in memory could
// not write (403), another request as the server's failure, and the
// operator is told the cause either way.
void spool_failed(smthttp_tcb *tcb, int error)
{
    parse_for_error(tcb, HTTP_INDEX_INTERNAL_ERROR);
    const int method = tcb->context.method;
    const bool update =
        method == HTTP_PUT || method == HTTP_DELETE || method == HTTP_MOVE || method == HTTP_COPY;
    if (update)
        tcb->context.status = HTTP_INDEX_FORBIDDEN;
    tell_file_failure(tcb, error ? error : EIO,
                      update ? "its body could not be kept; the files stay as they were"
                             : "its body could not be kept");
    smt_raise_exception(ev_error);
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

namespace
{

// The path of the request line, decoded ("" when there is none).
std::string request_path(const char *request)
{
    std::string path;
    if (!http_request_line_path(std::string_view(request, std::strcspn(request, "\r\n")), &path))
        path.clear();
    return path;
}

// The body bound of the web application the path reaches (/soap, /rpc),
// known before the body is read; LONG_MAX for none.
long application_max_body(const std::string &path)
{
    const std::size_t bound = path.empty() ? 0 : http_wsx_max_body(path.c_str());
    return bound ? static_cast<long>(bound) : LONG_MAX;
}

// Whether a protected place lets the request in without a password: the
// refusal, or HTTP_INDEX_OK (also when a password is to be checked).
int protection_refusal(http_context *scratch, const smthttp_tcb *tcb, bool update, std::string *realm)
{
    std::string stored;
    const http_protection p = http_protection_of(scratch, nullptr, tcb->peer, &stored);
    std::fill(stored.begin(), stored.end(), '\0');
    if (p.check)
        return HTTP_INDEX_OK;
    if (!p.admitted) {
        realm->assign(scratch->realm ? scratch->realm : "");
        return scratch->status;
    }
    // In without a password: an update only where the place allows them.
    return update && !p.updates ? HTTP_INDEX_FORBIDDEN : HTTP_INDEX_OK;
}

// The file check of a program, filter or file to update: its refusal, or
// HTTP_INDEX_OK.  A redirection (a directory named without its slash) is
// left to the request.
int file_refusal(http_context *scratch, bool update)
{
    const http_event found = http_check_file_or_directory(scratch);
    if (found == HTTP_EV_ERROR)
        return scratch->status == HTTP_INDEX_FORBIDDEN ? HTTP_INDEX_FORBIDDEN : HTTP_INDEX_OK;
    if (update)
        return found == HTTP_EV_EXECUTABLE || found == HTTP_EV_DIRECTORY ? HTTP_INDEX_FORBIDDEN
                                                                         : HTTP_INDEX_OK;
    return found == HTTP_EV_NOT_FOUND ? HTTP_INDEX_NOT_FOUND : HTTP_INDEX_OK;
}

int post_refusal(http_context *scratch, const smthttp_tcb *tcb, std::string *realm)
{
    switch (http_resolve_url(scratch)) {
    case HTTP_EV_HTML:
        return HTTP_INDEX_BAD_REQUEST;
    case HTTP_EV_NOT_FOUND:
        return HTTP_INDEX_NOT_FOUND;
    case HTTP_EV_CGI:
    case HTTP_EV_FILTER:
        if (const int refusal = file_refusal(scratch, false); refusal != HTTP_INDEX_OK)
            return refusal;
        break;
    default:
        break;
    }
    return protection_refusal(scratch, tcb, false, realm);
}

int update_refusal(http_context *scratch, const smthttp_tcb *tcb, std::string *realm)
{
    switch (http_resolve_url(scratch)) {
    case HTTP_EV_HTML:
        break;
    case HTTP_EV_NOT_FOUND:
        return HTTP_INDEX_NOT_FOUND;
    default:
        return HTTP_INDEX_BAD_REQUEST;
    }
    if (const int refusal = file_refusal(scratch, true); refusal != HTTP_INDEX_OK)
        return refusal;
    return protection_refusal(scratch, tcb, true, realm);
}

// The refusal a body would get once it was in, when its header alone
// decides it: a request line the parse refuses (400), the client's address
// is not let in (403), a POST leads to a plain file (400), nowhere (404),
// to a program or filter that is not there or not allowed (404, 403), or
// to a protected place without a password (401, with the realm to ask
// for); an update (PUT ...) leads to a program or an application (400), a
// directory or a program file (403), or a place that takes no update
// without a password (401, 403).  HTTP_INDEX_OK when the body is to be
// read.  Resolved as the request will be, by the same steps, on a context
// of its own.
int refusal_before_body(const smthttp_tcb *tcb, std::string *realm)
{
    http_context scratch{};
    http_context_init(&scratch, server_config);
    scratch.socket = tcb->socket;
    int status = HTTP_INDEX_OK;
    if (!http_parse_request(&scratch, tcb->buffer.data, tcb->header_length)) {
        // As the request's own parse answers it.
        status = scratch.status == HTTP_INDEX_TOO_LARGE ? HTTP_INDEX_URI_TOO_LONG
                 : scratch.status != HTTP_INDEX_OK      ? scratch.status
                                                        : HTTP_INDEX_BAD_REQUEST;
    } else if (http_resolve_virtual_hostname(&scratch, host_local_address(tcb))) {
        if (http_check_client_ip_allowed(&scratch, mask_local_address(tcb, scratch.webmask), tcb->peer) !=
            HTTP_EV_OK)
            status = HTTP_INDEX_FORBIDDEN;
        else if (scratch.method == HTTP_POST)
            status = post_refusal(&scratch, tcb, realm);
        else if (scratch.method != HTTP_GET && scratch.method != HTTP_HEAD)
            status = update_refusal(&scratch, tcb, realm);
    }
    http_context_free(&scratch);
    return status;
}

// A client that waits for "100 Continue" before it sends its body is told
// so once the body will be read; a body refused at its header was answered
// with its final status instead, and the client then sends none of it.
void tell_to_continue(smthttp_tcb *tcb)
{
    if (tcb->body_received >= tcb->content_length ||
        !http_request_expects_continue(tcb->buffer.data, tcb->header_length))
        return;
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    constexpr auto size = static_cast<long>(sizeof kContinue - 1);
    // The answer before is out whole (the connection reads only then), so
    // the socket's send buffer takes these few bytes at once; a client that
    // reads nothing gets none, and sends its body after its own wait.
    long n;
    do
        n = send(tcb->socket, kContinue, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n > 0)
        tcb->answers_bytes += static_cast<unsigned long long>(n);
    if (g_dump && n > 0)
        http_debug_dump("HTTP WRITE", kContinue, static_cast<std::size_t>(n));
    // Part of it would mix with the final answer: the connection ends.
    if (n > 0 && n < size)
        shutdown(tcb->socket, SHUT_RDWR);
}

} // namespace

// The body goes back out of its application's count of bodies held.
void release_body(smthttp_tcb *tcb)
{
    http_wsx_release(tcb->body_agent, static_cast<std::size_t>(tcb->body_held));
    tcb->body_agent = nullptr;
    tcb->body_held = 0;
}

void check_if_request_complete(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    std::size_t header_length = 0;
    long content_length = 0;
    int multipart = 0;
    http_buffer_reserve(&tcb->buffer, tcb->buffer_length, SMTHTTP_BUFFER_MAX);
    const char *buffer = tcb->buffer.data;
    int rc =
        http_request_header_info(buffer, tcb->buffer_length, &header_length, &content_length, &multipart);
    if (rc == -1) {
        set_next(ev_more);
        return;
    }
    if (rc == HTTP_INDEX_TOO_LARGE) {
        // A request line that alone passes the limit gets 414, else 431.
        const char *eol = static_cast<const char *>(std::memchr(buffer, '\n', tcb->buffer_length));
        bool long_line = !eol || static_cast<std::size_t>(eol - buffer) > HTTP_URL_MAX + 32;
        parse_for_error(tcb, long_line ? HTTP_INDEX_URI_TOO_LONG : HTTP_INDEX_HEADERS_TOO_LARGE);
        smt_raise_exception(ev_error);
        return;
    }
    if (rc != 0) {
        parse_for_error(tcb, rc);
        smt_raise_exception(ev_error);
        return;
    }
    if (!door_hears_header(tcb, std::string_view(buffer, header_length))) {
        smt_raise_exception(ev_sock_closed);
        return;
    }
    tcb->header_length = header_length;
    tcb->content_length = content_length;
    if (smthttp_debug_on()) {
        std::string_view header(buffer, header_length);
        while (!header.empty() && (header.back() == '\n' || header.back() == '\r'))
            header.remove_suffix(1);
        smthttp_debug_log("request.log", header, true);
    }
    if (content_length == 0) {
        tcb->request_end = header_length;
        set_next(ev_finished);
        return;
    }
    const std::string path = request_path(buffer);
    if (content_length > max_post() || content_length > application_max_body(path)) {
        parse_for_error(tcb, HTTP_INDEX_TOO_LARGE);
        smt_raise_exception(ev_too_large);
        return;
    }
    // A body that would only be refused is not read: the answer goes out
    // now, and its bytes are dropped as they come.
    std::string realm;
    if (const int refusal = refusal_before_body(tcb, &realm); refusal != HTTP_INDEX_OK) {
        parse_for_error(tcb, refusal);
        if (!realm.empty()) {
            jx_free(tcb->context.realm);
            tcb->context.realm = jx_strdup(realm.c_str());
        }
        smt_raise_exception(ev_error);
        return;
    }
    // A web application may refuse the body now (it would only be told
    // "busy" once it was in): its answer goes out at once, and the body is
    // dropped as it comes, never read into memory.
    if (!path.empty()) {
        const char *answer = http_wsx_admit(path.c_str(), static_cast<std::size_t>(content_length), tcb->peer,
                                            &tcb->body_agent);
        if (answer) {
            parse_for_error(tcb, HTTP_INDEX_OK);
            http_context *context = &tcb->context;
            context->reply_body = jx_strdup(answer);
            context->reply_size = static_cast<long>(std::strlen(answer));
            context->reply_keep = 0;
            smt_raise_exception(ev_wsx_ok);
            return;
        }
        tcb->body_held = tcb->body_agent ? content_length : 0;
    }
    std::size_t have = tcb->buffer_length - header_length;
    bool to_file = header_length + static_cast<std::size_t>(content_length) > SMTHTTP_BUFFER_MAX || multipart;
    if (to_file) {
        int fd = open_posted_file(tcb);
        if (fd == -2) {
            // Told busy before the body comes, which is dropped as it does.
            parse_for_error(tcb, HTTP_INDEX_OK);
            smt_raise_exception(ev_busy);
            return;
        }
        if (fd >= 0) {
            std::size_t take = std::min(have, static_cast<std::size_t>(content_length));
            if (!write_all(fd, buffer + header_length, take)) {
                const int error = errno;
                close(fd);
                spool_failed(tcb, error);
                return;
            }
            tcb->posted_fd = fd;
            tcb->body_received = static_cast<long>(take);
            // What came after the body (a pipelined request) stays behind
            // the header.
            const std::size_t after = have - take;
            if (after)
                std::memmove(tcb->buffer.data + header_length, buffer + header_length + take, after);
            tcb->buffer_length = header_length + after;
            tcb->buffer.data[tcb->buffer_length] = '\0';
            tcb->request_end = header_length;
            tell_to_continue(tcb);
            set_next(ev_post);
            return;
        }
        // Too large to be held instead: no room for it where it goes.
        if (header_length + static_cast<std::size_t>(content_length) > SMTHTTP_BUFFER_MAX) {
            spool_failed(tcb, errno);
            return;
        }
    }
    tcb->body_received = static_cast<long>(std::min(have, static_cast<std::size_t>(content_length)));
    tcb->request_end = header_length + static_cast<std::size_t>(content_length);
    // Room for the whole body at once: it is read straight into place.
    http_buffer_reserve(&tcb->buffer, std::max(tcb->buffer_length, tcb->request_end), SMTHTTP_BUFFER_MAX);
    tell_to_continue(tcb);
    set_next(ev_post);
}

// The body's next bytes: into the buffer, whose room for the whole body
// was made once its length was known, or through one scratch block into
// the spool file.
void read_http_posted_data(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (!input_ready(thread))
        return;
    const auto left = static_cast<std::size_t>(tcb->content_length - tcb->body_received);
    long n;
    if (tcb->posted_fd > 0) {
        static char scratch[65536];
        n = read_into(tcb, scratch, std::min(left, sizeof scratch));
        if (n > 0 && !write_all(tcb->posted_fd, scratch, static_cast<std::size_t>(n))) {
            spool_failed(tcb, errno);
            return;
        }
        if (g_dump && n > 0)
            http_debug_dump("HTTP POST READ", scratch, static_cast<std::size_t>(n));
    } else {
        const std::size_t room = std::min(left, SMTHTTP_BUFFER_MAX - tcb->buffer_length);
        if (room == 0 || !http_buffer_reserve(&tcb->buffer, tcb->buffer_length + room, SMTHTTP_BUFFER_MAX)) {
            parse_for_error(tcb, HTTP_INDEX_TOO_LARGE);
            smt_raise_exception(ev_too_large);
            return;
        }
        n = read_into(tcb, tcb->buffer.data + tcb->buffer_length, room);
        if (n > 0) {
            if (g_dump)
                http_debug_dump("HTTP READ", tcb->buffer.data + tcb->buffer_length,
                                static_cast<std::size_t>(n));
            tcb->buffer_length += static_cast<std::size_t>(n);
            tcb->buffer.data[tcb->buffer_length] = '\0';
        }
    }
    if (n <= 0)
        return;
    tcb->bytes_received += n;
    tcb->body_received += n;
}

void check_if_post_data_complete(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (tcb->body_received < tcb->content_length) {
        set_next(ev_more);
        return;
    }
    if (tcb->posted_fd > 0) {
        // The file ends with a line feed of the server's own: a CGI program
        // reads it as the end of its input (as after a body held in memory),
        // and the web applications drop it.  Without it they would take the
        // client's last byte for it.
        const bool ended = write_all(tcb->posted_fd, "\n", 1);
        const int error = errno;
        close_posted_file(tcb);
        if (!ended) {
            spool_failed(tcb, error);
            return;
        }
    }
    set_next(ev_finished);
}

// ------------------------------------------------------ lingering close

// An answer written before its request was read whole (a body or header
// too large, a request refused by its header), or the last answer of a
// connection the server ends while the client pipelines, leaves a client
// that is still sending.  Closing a socket with unread input makes the kernel reset the
// connection, and the reset loses whatever of the answer the client has not
// read yet.  So the connection half-closes (the client sees the answer and
// its end), reads and drops what still comes, and closes once the client
// has closed, no input came for kLingerIdle seconds, kLingerMost ms have
// passed or kLingerBytes were dropped.  It holds no request memory
// meanwhile, and ends with the server like any connection.
namespace
{

constexpr long kLingerIdle = 2;
constexpr long long kLingerMost = 5000;
constexpr long kLingerBytes = 16L << 20;

void read_lingering_input(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    const long long left = tcb->linger_deadline - monotonic_ms();
    if (left <= 0 || tcb->linger_dropped >= kLingerBytes) {
        set_next(ev_close);
        return;
    }
    const auto timeout = std::clamp<long long>((left + 999) / 1000, 1, kLingerIdle);
    send_smtsock_input(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                       static_cast<std::uint16_t>(timeout), static_cast<std::uint32_t>(tcb->socket), 0);
}

// Whether the client may still be sending when the server ends the
// connection: a request not read whole, bytes of a next one read or
// waiting, or a client that did not say that it sends no more (the server
// ends it: its keep-alive count spent, a pipeline cut there).
bool client_may_send_more(smthttp_tcb *tcb)
{
    if (tcb->request_end == 0 || tcb->body_received < tcb->content_length ||
        tcb->buffer_length > tcb->request_end)
        return true;
    // Only a client that said "close" needs asking the socket what waits,
    // and not when its last read took all the socket held: a short read
    // drained it, as nginx takes it.
    return !tcb->context.close_asked || (!tcb->input_drained && tcp_pending_bytes(tcb->socket) > 0);
}

} // namespace

void start_lingering_close(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (!after_write(thread))
        return;
    if (!client_may_send_more(tcb)) {
        set_next(ev_close);
        return;
    }
    free_request(tcb);
    shutdown(tcb->socket, SHUT_WR);
    tcb->linger_deadline = monotonic_ms() + kLingerMost;
    tcb->linger_dropped = 0;
    read_lingering_input(thread);
}

// What still comes is dropped by the system as it is read, never copied.
void discard_lingering_input(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (input_ready(thread)) {
        const long n = read_into(tcb, nullptr, 1L << 20, MSG_TRUNC);
        if (n < 0)
            return;
        tcb->linger_dropped += n;
    }
    read_lingering_input(thread);
}

} // namespace smthttp_agent

bool smthttp_is_spool_name(std::string_view name)
{
    using namespace smthttp_agent;
    // A program that read the body writes its output beside it, its name
    // ending in "o" for the "i".
    constexpr std::string_view kOutputSuffix = ".cgo";
    if (name.size() != kSpoolPrefix.size() + kSpoolRandom + kSpoolSuffix.size() ||
        name.substr(0, kSpoolPrefix.size()) != kSpoolPrefix ||
        (name.substr(name.size() - kSpoolSuffix.size()) != kSpoolSuffix &&
         name.substr(name.size() - kOutputSuffix.size()) != kOutputSuffix))
        return false;
    const std::string_view random = name.substr(kSpoolPrefix.size(), kSpoolRandom);
    return std::all_of(random.begin(), random.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

int smthttp_clear_spool(const char *dir)
{
    const std::string where = dir && *dir ? dir : ".";
    std::unique_ptr<DIR, int (*)(DIR *)> listing(opendir(where.c_str()), closedir);
    if (!listing)
        return 0;
    int removed = 0;
    while (const dirent *entry = readdir(listing.get())) {
        // So are programs' inputs and outputs and listings.
        if (!smthttp_is_spool_name(entry->d_name) && !http_is_counted_temp_name(entry->d_name))
            continue;
        // A spool file is a plain file; anything else of the name is not ours.
        struct stat st {
        };
        if (fstatat(dirfd(listing.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && unlinkat(dirfd(listing.get()), entry->d_name, 0) == 0)
            ++removed;
    }
    return removed;
}
