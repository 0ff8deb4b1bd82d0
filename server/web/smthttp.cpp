// The HTTP agent's dialog, in outline (server/web/smthttp.map.txt lists
// every state, event and next state; it is generated from the rows below and
// a test keeps it current).  Thread "main" is the master, every connection a
// client thread:
//   After-Init: the first event tells a master from a client.
//   Master-Input: the master listens (the TCP server kit accepts for it)
//     and reloads a changed configuration; Master-Restart: closes and
//     reopens the listening socket.
//   Client-Input, Have-Client-Request, Client-Input-Post, Have-Client-Post: a
//     client reads a request's header and then its body.
//   Execute-Http-Request: the request is parsed, its virtual host chosen and
//     the client's address checked; Process-Http-Get, -Post and -Update
//     follow the method (GET or HEAD, POST, the others).
//   Have-Type-Of-Get, -Cgi, -Filter, -Update: the kind of resource the URL
//     names (a file, a program after the Common Gateway Interface ("Cgi"), a
//     file passed through a filter program, a web application ("Wsx": a web
//     server extension agent)); Trying-To-Get-File, -Dir, -Filter, -Wsx and
//     Trying-To-Update: the access check before it is served (a password
//     is checked by the log-in gate: the request waits in its state for the
//     answer, Password-Checked-Event).
//   Get-Range-Header, Get-Range-If-Header, Have-Range-To-Send,
//     After-Sending-Range: a conditional or partial GET of a file.
//   Have-Default: a directory's default page, or its listing.
//   Before-Running-Cgi, Wait-For-Cgi, Wait-For-Filter: a program runs and its
//     output becomes the response.
//   Wait-For-Wsx, Process-Wsx-Done, -Multipart, -Restart, -Kill: the request
//     goes to a web application and its reply comes back, possibly in parts
//     or with a restart or end of the server.
//   After-Sending-File, Request-Finished: the response is out; with
//     keep-alive the connection reads the next request.
//   Lingering-Close: an error answered (before the request was read whole
//     or after), or a connection ended while the client may still send; the
//     connection drops what the client still sends before it closes.
//   End-Thread: a connection or the master ends.
//   Defaults: errors and refusals shared by every state, each answered with
//     its status page.
#include "server/web/smthttp.h"
#include "server/web/smthttp_agent.h"

#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/kernel/smttran.h"
#include "server/kernel/smtwork.h"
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
#include <linux/tcp.h>
#include <netdb.h>
#include <pwd.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace smthttp_agent
{

// ----------------------------------------------------------------- dialog

const char *const kEventNames[] = {SMTHTTP_EVENTS(SMT_NAME)};

// clang-format off
#define SMTHTTP_STATES(X)                                \
    X(st_after_init, "After-Init")                       \
    X(st_master_input, "Master-Input")                   \
    X(st_master_restart, "Master-Restart")               \
    X(st_client_input, "Client-Input")                   \
    X(st_have_client_request, "Have-Client-Request")     \
    X(st_client_input_post, "Client-Input-Post")         \
    X(st_have_client_post, "Have-Client-Post")           \
    X(st_execute_http_request, "Execute-Http-Request")   \
    X(st_process_http_get, "Process-Http-Get")           \
    X(st_process_http_post, "Process-Http-Post")         \
    X(st_process_http_update, "Process-Http-Update")     \
    X(st_have_type_of_get, "Have-Type-Of-Get")           \
    X(st_have_type_of_cgi, "Have-Type-Of-Cgi")           \
    X(st_have_type_of_filter, "Have-Type-Of-Filter")     \
    X(st_have_type_of_update, "Have-Type-Of-Update")     \
    X(st_trying_to_get_file, "Trying-To-Get-File")       \
    X(st_trying_to_get_dir, "Trying-To-Get-Dir")         \
    X(st_trying_to_get_filter, "Trying-To-Get-Filter")   \
    X(st_trying_to_get_wsx, "Trying-To-Get-Wsx")         \
    X(st_trying_to_update, "Trying-To-Update")           \
    X(st_get_range_header, "Get-Range-Header")           \
    X(st_get_range_if_header, "Get-Range-If-Header")     \
    X(st_have_range_to_send, "Have-Range-To-Send")       \
    X(st_after_sending_range, "After-Sending-Range")     \
    X(st_have_default, "Have-Default")                   \
    X(st_before_running_cgi, "Before-Running-Cgi")       \
    X(st_after_sending_file, "After-Sending-File")       \
    X(st_request_finished, "Request-Finished")           \
    X(st_lingering_close, "Lingering-Close")             \
    X(st_end_thread, "End-Thread")                       \
    X(st_wait_for_cgi, "Wait-For-Cgi")                   \
    X(st_wait_for_filter, "Wait-For-Filter")             \
    X(st_wait_for_wsx, "Wait-For-Wsx")                   \
    X(st_process_wsx_done, "Process-Wsx-Done")           \
    X(st_process_wsx_multipart, "Process-Wsx-Multipart") \
    X(st_process_wsx_restart, "Process-Wsx-Restart")     \
    X(st_process_wsx_kill, "Process-Wsx-Kill")           \
    X(st_defaults, "Defaults")

enum state_id { SMTHTTP_STATES(SMT_ID) state_count };
// clang-format on

const char *const kStateNames[] = {SMTHTTP_STATES(SMT_NAME)};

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
std::string g_failure;
smthttp_failure_fn g_failure_hook = nullptr;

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
    // A request asks several times a second; the local time of day changes
    // only with the second, so its conversion is kept for that second.
    static time_t last_second = -1;
    static long last_seconds_of_day = 0;
    if (now.tv_sec != last_second) {
        tm local{};
        localtime_r(&now.tv_sec, &local);
        last_seconds_of_day = (local.tm_hour * 60L + local.tm_min) * 60 + local.tm_sec;
        last_second = now.tv_sec;
    }
    return last_seconds_of_day * 100 + now.tv_nsec / 10000000;
}

long long monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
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
    // The write is done, and the socket's writes are done in order: their
    // bytes are free.  Any other event (an input request's answer too) may
    // leave a write with the socket agent, and its bytes with it, until the
    // socket is closed.
    if (std::strcmp(name, "SOCK_WRITE_OK") == 0 || std::strcmp(name, "SOCK_WRITEH_OK") == 0) {
        free_write_blocks(tcb);
        return true;
    }
    int event = event_of(thread);
    if (event == ev_sock_timeout)
        tcb->write_timed_out = 1;
    smt_raise_exception(event == ev_ok ? ev_exception : event);
    return false;
}

// Writes the text to the connection; what the socket does not take at once
// goes by the socket agent, and the module list pauses until the agent
// answers.  That rest is copied once, into a block of the
// connection's that the socket agent writes from (no copy into the event
// and out of it again); the block lives until the agent has answered or
// the socket is closed.
namespace
{

// A write's block: the block before it, its room, then the bytes.  Most
// answers (a header and a small file) fit a block of kWriteBlockRoom, and
// up to eight such blocks given back are kept for the next answers.
constexpr std::size_t kWriteBlockHead = sizeof(char *) + sizeof(std::size_t);
constexpr std::size_t kWriteBlockRoom = 4096 - kWriteBlockHead;
constexpr std::size_t kSpareWriteBlocks = 8;
char *g_spare_write_blocks[kSpareWriteBlocks];
std::size_t g_spare_write_count = 0;

char *take_write_block(std::size_t size)
{
    if (size > kWriteBlockRoom) {
        auto *block = static_cast<char *>(jx_alloc(kWriteBlockHead + size));
        std::memcpy(block + sizeof(char *), &size, sizeof size);
        return block;
    }
    if (g_spare_write_count)
        return g_spare_write_blocks[--g_spare_write_count];
    auto *block = static_cast<char *>(jx_alloc(kWriteBlockHead + kWriteBlockRoom));
    std::memcpy(block + sizeof(char *), &kWriteBlockRoom, sizeof kWriteBlockRoom);
    return block;
}

void give_back_write_block(char *block)
{
    std::size_t room = 0;
    std::memcpy(&room, block + sizeof(char *), sizeof room);
    // With tracked allocation (-M) nothing is kept past its write.
    if (room == kWriteBlockRoom && g_spare_write_count < kSpareWriteBlocks && !jx_mem_tracking())
        g_spare_write_blocks[g_spare_write_count++] = block;
    else
        jx_free(block);
}

} // namespace

void write_and_wait(smt_thread *thread, const char *data, std::size_t size, int timeout)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (size == 0)
        return;
    // While the socket agent holds none of the connection's writes, what
    // the socket takes at once goes now, in this turn, and the module list
    // goes on; only a rest waits for the agent, in order behind it.  A
    // failed send leaves the whole to the agent, which tells the failure as
    // ever.
    if (!tcb->write_blocks && !tcb->write_timed_out && tcb->socket > 0) {
        ssize_t n;
        do
            n = send(tcb->socket, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(size))
            return;
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    char *block = take_write_block(size);
    std::memcpy(block, &tcb->write_blocks, sizeof(char *));
    std::memcpy(block + kWriteBlockHead, data, size);
    tcb->write_blocks = block;
    send_smtsock_writep(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                        static_cast<std::uint16_t>(timeout), static_cast<std::uint32_t>(tcb->socket),
                        static_cast<std::uint32_t>(size), block + kWriteBlockHead, 0);
    tcb->write_pending = 1;
    smt_wait_event();
}

void free_write_blocks(smthttp_tcb *tcb)
{
    while (char *block = tcb->write_blocks) {
        std::memcpy(&tcb->write_blocks, block, sizeof(char *));
        give_back_write_block(block);
    }
}

namespace
{
char *g_reply_buffer = nullptr;
} // namespace

char *reply_buffer()
{
    if (!g_reply_buffer)
        g_reply_buffer = static_cast<char *>(jx_alloc(REPLY_BUFFER_SIZE));
    return g_reply_buffer;
}

void free_reply_buffer()
{
    jx_free(g_reply_buffer);
    g_reply_buffer = nullptr;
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
    if (rc != 0)
        sin.sin_addr.s_addr = 0;
    ipv4_text(sin.sin_addr.s_addr, out, INET_ADDRSTRLEN);
}

const char *local_address_of(const smthttp_tcb *tcb)
{
    if (!tcb->local[0])
        address_text(tcb->socket, false, tcb->local);
    return tcb->local;
}

const char *host_local_address(const smthttp_tcb *tcb)
{
    return http_hosts_named_by_address() ? local_address_of(tcb) : nullptr;
}

const char *mask_local_address(const smthttp_tcb *tcb, const char *mask)
{
    return mask && std::strcmp(mask, "local") == 0 ? local_address_of(tcb) : nullptr;
}

void reset_context(smthttp_tcb *tcb, int keep_alive_count)
{
    int port = tcb->context.port;
    http_context_init(&tcb->context, server_config);
    tcb->context.socket = tcb->socket;
    tcb->context.peer_address = tcb->peer;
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
// the request, then sets the status.  The request's host is resolved (the
// default host for a request that does not parse): its answer goes to the
// host's logs as any answer does, also when it is given at the header,
// before the body.
void parse_for_error(smthttp_tcb *tcb, int status)
{
    http_buffer_reserve(&tcb->buffer, tcb->buffer_length, SMTHTTP_BUFFER_MAX);
    http_parse_request(&tcb->context, tcb->buffer.data, tcb->buffer_length);
    http_resolve_virtual_hostname(&tcb->context, host_local_address(tcb));
    tcb->context.keep_alive = 0;
    tcb->context.status = status;
}

// Finds or creates the log thread of a host's log and opens the file.
void open_host_log(http_host *host, const char *section, http_log *log)
{
    if (xixlog_init() != 0)
        return;
    // The programs' error log is cycled when the error log is, renamed to
    // names of its own; its lines come whole (no format).
    const bool programs = std::strcmp(section, HTTP_CGI_LOG_SECTION) == 0;
    auto value = [&](const char *key) {
        const char *from = programs && std::strcmp(key, "errlog") != 0 ? "errorlog" : section;
        std::string name = std::string(from) + ":" + key;
        return std::string(
            jx_ini_get(host->config, from, key, http_config_get(http_defaults(), name.c_str())));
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
    const bool custom = format == "custom";
    if (custom)
        format = value("custom");
    // An empty format (a template named by an environment variable the
    // start did not have) would log an empty line per request: the
    // default is written instead, and the operator told.
    if (!programs && format.find_first_not_of(" \t") == std::string::npos) {
        const std::string fallback =
            http_config_get(http_defaults(), (std::string(section) + ":format").c_str());
        std::string line =
            std::string("smthttp: ") + section + ":" + (custom ? "custom" : "format") + " is empty";
        if (std::strcmp(host->name, HTTP_BASE_HOST) != 0)
            line += std::string(" for host ") + host->name;
        line += "; " + value("filename") + " is written in the default format " + fallback;
        operator_text("ERROR", line.c_str());
        format = fallback;
    }
    send_xixlog_set_rdns(&log->queue, nullptr, nullptr, nullptr, nullptr, 0, setting("rdns:primary-server"),
                         setting("rdns:secondary-server"),
                         std::strcmp(setting("rdns:recurse-lookups"), "1") == 0,
                         std::strcmp(setting("rdns:debug"), "1") == 0);
    send_xixlog_open(&log->queue, nullptr, nullptr, nullptr, nullptr, 0,
                     http_config_get(host->config, "server:log-dir"),
                     value(programs ? "errlog" : "filename").c_str(), format.c_str(), value("cycle").c_str(),
                     programs ? "rename" : value("cycle-how").c_str(), value("cycle-time").c_str(),
                     value("cycle-date").c_str(), value("cycle-size").c_str(), value("cycle-lines").c_str(),
                     programs ? "cg%yy%mm%dd.log" : value("cycle-arg").c_str(), value("translate") == "1");
}

void close_host_logs()
{
    for (http_host *host = http_host_next(nullptr); host; host = http_host_next(host))
        for (http_log *log : {&host->access_log, &host->error_log, &host->cgi_log})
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
namespace
{

// The body bytes of a reply: those the header's write carries after its
// blank line (an error page), and those that follow it (a file, a program's
// or an application's reply, the ranges of a 206).  A reply without body (a
// redirect, HEAD, 304) logs 0.
// The answer's body bytes, of which those of the reply text (length bytes,
// its header head bytes long) and those sent after it.
long reply_body_bytes(const smthttp_tcb *tcb, std::size_t head, std::size_t length)
{
    const http_context *context = &tcb->context;
    long sent = static_cast<long>(length - head);
    if (context->method == HTTP_HEAD)
        return sent;
    if (context->status == HTTP_INDEX_PARTIAL_CONTENT && tcb->ranges)
        return sent + http_range_body_length(context, tcb->ranges);
    // An own header (a program's whole reply) goes out with its body.
    bool whole_reply = context->status == HTTP_INDEX_OK || context->own_header;
    if (whole_reply && (context->file_name || context->reply_body))
        sent += std::max(0L, context->content_size - context->content_offset);
    return sent;
}

} // namespace

namespace
{

// The request's line with sent as its bytes and the answer's status (shown,
// when given, in place of the context's): to the access log, and to the
// error log for the error statuses other than 401; an answer cut short
// (cut) to the error log alone.
void log_record(smthttp_tcb *tcb, long sent, bool cut, const char *shown = nullptr)
{
    http_context *context = &tcb->context;
    bool local =
        std::strncmp(tcb->peer, "127", 3) == 0 ||
        std::find(g_own_addresses.begin(), g_own_addresses.end(), tcb->peer) != g_own_addresses.end();
    int index = context->status >= 0 && context->status < HTTP_STATUS_COUNT ? context->status : 0;
    // The table's codes as numbers, read once: the table never changes.
    static const auto kCodes = [] {
        std::array<int, HTTP_STATUS_COUNT> codes{};
        for (int i = 0; i < HTTP_STATUS_COUNT; ++i)
            codes[static_cast<std::size_t>(i)] = std::atoi(http_status_table[i].code);
        return codes;
    }();
    int code = kCodes[static_cast<std::size_t>(index)];
    const char *status = http_status_table[index].code;
    // A program's "Status:" text is the status line the client got.  The
    // log keeps its code, a number as CLF has it (the phrase is the
    // client's alone); a text that begins with no code is logged whole,
    // escaped by the log as one field.
    char program_code[4] = "";
    if (const char *given = context->status_text; given && *given) {
        status = given;
        if (std::isdigit(static_cast<unsigned char>(given[0])) &&
            std::isdigit(static_cast<unsigned char>(given[1])) &&
            std::isdigit(static_cast<unsigned char>(given[2])) && (given[3] == '\0' || given[3] == ' ')) {
            std::memcpy(program_code, given, 3);
            status = program_code;
            code = std::atoi(program_code);
        }
    }
    // The answer the client really got, when it is not the one prepared
    // (a file refused for the descriptors' budget: busy).
    if (shown) {
        status = shown;
        code = std::atoi(shown);
    }
    long elapsed = time_of_day_csecs() - tcb->start_time;
    if (elapsed < 0)
        elapsed += 24L * 60 * 60 * 100;
    const char *method = context->method >= 0 && context->method < 7 ? kMethodNames[context->method] : "";
    // A name that was not verified is only a claim: it is not the user.
    const char *user = context->authenticated && context->username ? context->username : "";
    // The record only lends its texts to the log for the call.
    auto text = [](const char *value) { return const_cast<char *>(value ? value : ""); };
    // The local address is asked of the socket only for a line that shows it.
    const xixlog_log_msg record{text(tcb->peer),
                                tcb->local[0] ? tcb->local : nullptr,
                                text(user),
                                text("HTTP"),
                                text(context->request_line),
                                text(context->query),
                                text(method),
                                text(status),
                                static_cast<std::uint32_t>(tcb->bytes_received),
                                static_cast<std::uint32_t>(sent),
                                static_cast<std::uint32_t>(elapsed * 10),
                                text(context->referer),
                                text(http_header_value(context, "user-agent")),
                                text(http_header_value(context, "from")),
                                text(context->file_name),
                                text(context->vhost)};
    const xixlog_address_fn local_of = [](const void *arg) {
        return local_address_of(static_cast<const smthttp_tcb *>(arg));
    };
    auto send = [&](const smt_qid &queue) { xixlog_log_request(&queue, record, local_of, tcb); };
    const http_settings &settings = http_settings_of(context->config);
    if (!cut && context->access_log.ident && (!local || settings.accesslog_local))
        send(context->access_log);
    if ((cut || code == 400 || (code >= 402 && code <= 502)) && context->error_log.ident &&
        (!local || settings.errorlog_local))
        send(context->error_log);
}

// The bytes the peer acknowledged on the connection; -1 when unknown.
long long bytes_acknowledged(int socket)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return -1;
    return static_cast<long long>(info.tcpi_bytes_acked);
}

} // namespace

void smthttp_log_request(smthttp_tcb *tcb, const char *header, std::size_t length)
{
    // The line is written before anything is sent; where the answer begins
    // among the connection's bytes is kept, should its send be cut.
    const std::string_view text(header ? header : "", header ? length : 0);
    const std::size_t end = text.find("\r\n\r\n");
    const long sent =
        reply_body_bytes(tcb, end == std::string_view::npos ? text.size() : end + 4, text.size());
    tcb->answer_from = tcb->answers_bytes;
    tcb->answer_head = end == std::string_view::npos ? text.size() : end + 4;
    tcb->answer_body = sent;
    tcb->answers_bytes += tcb->answer_head + static_cast<unsigned long long>(std::max(0L, sent));
    log_record(tcb, sent, false);
}

void smthttp_log_answer(smthttp_tcb *tcb, std::string_view answer, const char *status)
{
    const std::size_t end = answer.find("\r\n\r\n");
    const std::size_t head = end == std::string_view::npos ? answer.size() : end + 4;
    tcb->answer_from = tcb->answers_bytes;
    tcb->answer_head = head;
    tcb->answer_body = static_cast<long>(answer.size() - head);
    tcb->answers_bytes += answer.size();
    log_record(tcb, tcb->answer_body, false, status);
}

void smthttp_log_cut_answer(smthttp_tcb *tcb)
{
    if (!tcb->context.request_line || tcb->socket <= 0)
        return;
    const long long acked = bytes_acknowledged(tcb->socket);
    long long body = acked - static_cast<long long>(tcb->answer_from + tcb->answer_head);
    body = std::clamp(body, 0LL, static_cast<long long>(std::max(0L, tcb->answer_body)));
    log_record(tcb, static_cast<long>(body), true);
}

} // namespace smthttp_agent

using namespace smthttp_agent;

namespace
{

const smt_module_entry kModules[] = {SMTHTTP_MODULES(SMT_MODULE)};

constexpr int SAME = SMT_SAME_STATE;

std::vector<smt_dialog_row> dialog_rows()
{
    std::vector<smt_dialog_row> rows = {
        {st_after_init,
         {ev_master},
         st_master_input,
         {m_open_server_log_file, m_load_virtual_hosts, m_check_rootdir_exists, m_open_master_socket,
          m_set_server_process_state}},
        {st_after_init,
         {ev_client},
         st_client_input,
         {m_prepare_client_thread, m_prepare_to_read_request, m_read_input_from_socket}},
        {st_master_input, {ev_timer}, SAME, {m_reload_config_if_needed}},
        {st_master_input, {ev_wsx_install}, SAME, {m_install_wsx_alias}},
        {st_master_input, {ev_wsx_cancel}, SAME, {m_cancel_wsx_alias}},
        {st_master_input, {ev_cancel}, SAME, {}},
        {st_master_input,
         {ev_restart},
         st_master_restart,
         {m_free_all_server_resources, m_kill_all_active_connections, m_prepare_to_close_master_socket,
          m_wait_for_connections_to_close}},
        {st_master_restart,
         {ev_timer},
         st_master_input,
         {m_close_master_socket, m_reload_config_if_changed, m_open_server_log_file, m_load_virtual_hosts,
          m_check_rootdir_exists, m_restart_ftp_server_if_reqd, m_open_master_socket}},
        {st_master_restart, {ev_wsx_install}, SAME, {m_install_wsx_alias}},
        {st_master_restart, {ev_wsx_cancel}, SAME, {m_cancel_wsx_alias}},
        {st_master_restart, {ev_cancel, ev_restart}, SAME, {}},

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
        // Errors found while a request is read are answered before the
        // client has sent it all: the connection lingers rather than close
        // on unread input, which would reset it and lose the answer.  An
        // error answer to a request read whole lingers too while the client
        // may still send (Defaults).
        {st_client_input, {ev_error}, st_lingering_close, {m_write_http_header, m_start_lingering_close}},
        {st_client_input, {ev_too_large}, st_lingering_close, {m_signal_too_large, m_start_lingering_close}},
        // A web application that does not take the body now answers in
        // its place, before the body is read.
        {st_client_input,
         {ev_wsx_ok},
         st_lingering_close,
         {m_reparse_http_body, m_write_http_header, m_write_http_body, m_free_http_body,
          m_start_lingering_close}},
        {st_client_input_post,
         {ev_error},
         st_lingering_close,
         {m_write_http_header, m_start_lingering_close}},
        // A body that comes too slowly is answered 408, as it is still
        // coming (the header's own time-out closes without an answer).
        {st_client_input_post,
         {ev_sock_timeout},
         st_lingering_close,
         {m_signal_request_timeout, m_start_lingering_close}},
        {st_have_client_post,
         {ev_sock_timeout},
         st_lingering_close,
         {m_signal_request_timeout, m_start_lingering_close}},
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
        {st_process_http_post,
         {ev_html},
         st_lingering_close,
         {m_signal_bad_request, m_start_lingering_close}},
        {st_process_http_update, {ev_html}, st_have_type_of_update, {m_check_file_or_directory}},
        {st_process_http_update,
         {ev_cgi, ev_filter, ev_wsx},
         st_lingering_close,
         {m_signal_bad_request, m_start_lingering_close}},
        {st_have_type_of_update, {ev_file, ev_not_found}, st_trying_to_update, {m_check_if_protected}},
        {st_have_type_of_update,
         {ev_directory, ev_executable},
         st_lingering_close,
         {m_signal_url_forbidden, m_start_lingering_close}},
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
         st_lingering_close,
         {m_get_wsx_error_fields, m_write_http_header, m_start_lingering_close}},
        {st_wait_for_wsx,
         {ev_wsx_redirect},
         st_lingering_close,
         {m_get_wsx_redirect_fields, m_write_http_header, m_start_lingering_close}},
        {st_process_wsx_done,
         {ev_wsx_ok},
         st_request_finished,
         {m_delay_failed_login, m_reparse_http_body, m_write_http_header, m_write_http_body, m_free_http_body,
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
         st_lingering_close,
         {m_close_child_process, m_write_http_header, m_start_lingering_close}},
        {st_wait_for_filter, {ev_timer}, SAME, {m_wait_process_end}},
        {st_wait_for_filter,
         {ev_finished},
         st_after_sending_file,
         {m_close_child_process, m_reparse_process_output, m_write_http_header, m_send_file_to_browser}},
        {st_wait_for_filter, {ev_redirect}, st_process_http_get, {m_get_url_type}},
        {st_wait_for_filter,
         {ev_error},
         st_lingering_close,
         {m_close_child_process, m_write_http_header, m_start_lingering_close}},
        {st_request_finished,
         {ev_ok},
         st_client_input,
         {m_partial_clear_http_context, m_read_input_from_socket}},
        {st_request_finished, {ev_close}, st_lingering_close, {m_start_lingering_close}},
        {st_lingering_close, {ev_ok}, SAME, {m_discard_lingering_input}},
        {st_lingering_close,
         {ev_close, ev_sock_closed, ev_sock_timeout, ev_sock_error},
         SAME,
         {m_terminate_the_thread}},
        {st_end_thread,
         {ev_client},
         SAME,
         {m_flush_socket_requests, m_free_http_body, m_terminate_the_thread}},
        {st_end_thread,
         {ev_master},
         SAME,
         {m_free_all_server_resources, m_shutdown_the_application, m_prepare_to_close_master_socket,
          m_close_master_socket, m_terminate_the_thread}},

        // Shared by every state: the end of a thread, errors and refusals
        // (each answer ends its connection as any closing answer does).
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
        {st_defaults, {ev_error}, st_lingering_close, {m_write_http_header, m_start_lingering_close}},
        {st_defaults, {ev_forbidden}, st_lingering_close, {m_signal_url_forbidden, m_start_lingering_close}},
        {st_defaults,
         {ev_internal_error},
         st_lingering_close,
         {m_signal_internal_error, m_start_lingering_close}},
        {st_defaults, {ev_not_found}, st_lingering_close, {m_signal_url_not_found, m_start_lingering_close}},
        {st_defaults,
         {ev_not_implemented},
         st_lingering_close,
         {m_signal_not_implemented, m_start_lingering_close}},
        {st_defaults, {ev_overloaded}, st_lingering_close, {m_signal_overloaded, m_start_lingering_close}},
        {st_defaults, {ev_busy}, st_lingering_close, {m_signal_busy, m_start_lingering_close}},
        {st_defaults, {ev_too_large}, st_lingering_close, {m_signal_too_large, m_start_lingering_close}},
        {st_defaults,
         {ev_unauthorized},
         st_lingering_close,
         {m_delay_failed_login, m_signal_url_unauthorized, m_start_lingering_close}},
        // The log-in gate's answer to the password a request waits for
        // (Check-If-Protected): the request goes on in the state it waits in.
        {st_defaults, {ev_password_checked}, st_defaults, {m_finish_password_check}},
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
    {"PASSWORD_CHECKED", ev_password_checked, 0},
};

} // namespace

void http_set_debug_dump(int on)
{
    g_dump = on;
}

std::string http_debug_text(const void *data, std::size_t size, bool keep_crlf)
{
    static constexpr const char *kCredentials[] = {"authorization", "proxy-authorization", "cookie",
                                                   "set-cookie"};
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
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            const bool line_end =
                c == '\n' || (keep_crlf && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
            if ((c >= 0x20 && c <= 0x7F) || line_end) {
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

std::string http_debug_log_text(std::string_view text, bool always_two)
{
    // Credentials, cookies and secret arguments are masked as in the access
    // log; line ends stay as they came.
    std::string out = http_debug_text(text.data(), text.size(), true);
    if (always_two || out.empty() || out.back() != '\n')
        out += "\n\n";
    return out;
}

bool smthttp_agent::smthttp_debug_on()
{
    return http_settings_of(server_config).debug;
}

void smthttp_agent::smthttp_debug_log(const char *file, std::string_view text, bool always_two)
{
    if (!smthttp_debug_on())
        return;
    std::string dir = http_config_get(server_config, "server:debug-dir");
    struct stat st {
    };
    std::string path = !dir.empty() && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
                           ? dir + (dir.back() == '/' ? "" : "/") + file
                           : std::string(file);
    const std::string out = http_debug_log_text(text, always_two);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = write(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

int smthttp_port()
{
    return g_master_port;
}

void smthttp_set_failure_hook(smthttp_failure_fn hook)
{
    g_failure_hook = hook;
}

int smthttp_init(const char *rootdir, const char *cgidir, int port)
{
    if (smt_lookup_agent("smthttp"))
        return 0;
    smt_agent_def def{
        .name = "smthttp", .priority = 100, .max_threads = 0, .context_size = sizeof(smthttp_tcb)};
    def.dialog = {initialise_the_thread, kModules,    kStateNames, kEventNames,
                  dialog_rows(),         st_defaults, st_defaults};
    def.methods = kMethods;
    if (!smt_declare(def))
        return -1;

    if (smtoper_init() != 0 || smtsock_init() != 0 || smttime_init() != 0 || smttran_init() != 0 ||
        smtwork_init() != 0)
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

    g_master_port = port;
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
