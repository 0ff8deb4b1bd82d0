#include "server/shell/sqlitesrv.h"

#include "server/base/ringbuf.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/tcpserver.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_socket.h"
#include "server/settings/run_objects.h"
#include "server/web/http_config.h"
#include "server/webdata/db_manager.h"
#include "server/webdata/db_query.h"
#include "server/webdata/user_manager.h"

#include <sqlite3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <vector>

namespace
{

const char *const kAgentName = "sqlitesrv";
// Replies written but not yet confirmed before input is read again.
constexpr int kWritesMax = 8;

enum { KIND_MASTER = 1, KIND_CLIENT = 2 };

// clang-format off
#define SQLITESRV_EVENTS(X)          \
    X(ev_shutdown, "Shutdown")       \
    X(ev_read, "Socket-Read")        \
    X(ev_written, "Socket-Written")  \
    X(ev_closed, "Socket-Closed")    \
    X(ev_error, "Socket-Error")      \
    X(ev_master, "Master")           \
    X(ev_client, "Client")

enum { SQLITESRV_EVENTS(SMT_ID) event_count };

#define SQLITESRV_STATES(X)        \
    X(st_after_init, "After-Init") \
    X(st_master, "Master-Input")   \
    X(st_client, "Client-Input")   \
    X(st_defaults, "Defaults")

enum { SQLITESRV_STATES(SMT_ID) state_count };
// clang-format on

struct sqlitesrv_context {
    int thread_type;
    int socket;
    ringbuf *ring;
    bool logged_in;
    bool reading;
    bool closing; // the connection ends once its replies are written
    int writes;   // write requests not yet confirmed
    // Monotonic ms by which the log-in must be in.
    std::int64_t login_deadline;
};

// The listening side (local only) and its port.
tcp_server g_listener;
int g_port = 0;
// Connections one client may hold, seconds to the log-in (settings
// "sqlitesrv:per-address", "sqlitesrv:login-timeout").
constexpr int kPerAddress = 16;
constexpr int kLoginSeconds = 10;

smt_qid g_operq{0, 0};
smt_qid g_sockq{0, 0};
sqlite3 *g_database = nullptr;

sqlitesrv_context *ctx_of(smt_thread *thread)
{
    return static_cast<sqlitesrv_context *>(thread->context);
}

void write_bytes(smt_thread *thread, const std::string &bytes)
{
    sqlitesrv_context *ctx = ctx_of(thread);
    for (std::size_t at = 0; at < bytes.size() && ctx->socket > 0;) {
        std::size_t piece = std::min<std::size_t>(bytes.size() - at, 65535);
        ++ctx->writes;
        send_smtsock_write(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                           static_cast<std::uint32_t>(ctx->socket), static_cast<std::uint16_t>(piece),
                           bytes.data() + at, 0);
        at += piece;
    }
}

void read_more(smt_thread *thread)
{
    sqlitesrv_context *ctx = ctx_of(thread);
    if (ctx->reading || ctx->closing || ctx->socket <= 0 || ctx->writes >= kWritesMax)
        return;
    // A whole frame always fits the ring, so there is room while one is
    // incomplete.
    std::size_t room = ctx->ring->size - ctx->ring->count;
    std::size_t want = std::min<std::size_t>(room, 1024);
    if (want == 0)
        return;
    ctx->reading = true;
    // Until the log-in the read ends at its deadline (SOCK_TIMEOUT closes).
    const std::uint16_t timeout = ctx->logged_in ? 0 : tcp_deadline_seconds(ctx->login_deadline);
    send_smtsock_read(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, timeout,
                      static_cast<std::uint32_t>(ctx->socket), static_cast<std::uint16_t>(want), 1, 0);
}

// Files named by the client are never opened: ATTACH (also run by VACUUM
// INTO) and DETACH are refused.
int refuse_files(void *, int action, const char *, const char *, const char *, const char *)
{
    return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

struct query_reply {
    std::string bytes;
    bool header_sent;
};

int add_row(void *user, int count, char **values, char **names)
{
    auto *reply = static_cast<query_reply *>(user);
    if (!reply->header_sent) {
        reply->bytes += sqlitesrv_frame('h', sqlitesrv_texts(count, names));
        reply->header_sent = true;
    }
    reply->bytes += sqlitesrv_frame('r', sqlitesrv_texts(count, values));
    return 0;
}

std::string run_query(const std::string &payload)
{
    std::string sql(payload.c_str()); // up to its terminator
    query_reply reply{};
    if (!g_database) {
        reply.bytes += sqlitesrv_frame('e', "no database");
    } else {
        if (db_query_sql_debug_enabled()) {
            std::string line = "sqlitesrv: " + sql;
            jx_console_print(line.c_str());
        }
        sqlite3_set_authorizer(g_database, refuse_files, nullptr);
        char *error = nullptr;
        int rc = sqlite3_exec(g_database, sql.c_str(), add_row, &reply, &error);
        sqlite3_set_authorizer(g_database, nullptr, nullptr);
        if (rc != SQLITE_OK)
            reply.bytes += sqlitesrv_frame('e', error ? error : sqlite3_errstr(rc));
        sqlite3_free(error);
    }
    reply.bytes += sqlitesrv_frame('s', "");
    return reply.bytes;
}

// Like the control port's "job" service: a known user with the
// administrator right.
bool login_ok(const std::string &payload)
{
    std::size_t end = payload.find('\0');
    if (end == std::string::npos)
        return false;
    std::string user = payload.substr(0, end);
    std::string password(payload.c_str() + end + 1);
    user_object *found =
        web_users ? user_manager_check_login(web_users, user.c_str(), password.c_str()) : nullptr;
    std::fill(password.begin(), password.end(), '\0');
    return found && user_is_admin(found);
}

void close_connection(smt_thread *thread)
{
    sqlitesrv_context *ctx = ctx_of(thread);
    if (ctx->socket > 0) {
        send_smtsock_flush(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                           static_cast<std::uint32_t>(ctx->socket));
        close_socket(ctx->socket);
    }
    ctx->socket = 0;
    if (ctx->ring)
        ringbuf_free(ctx->ring);
    ctx->ring = nullptr;
}

void finish_if_closing(smt_thread *thread)
{
    sqlitesrv_context *ctx = ctx_of(thread);
    if (ctx->closing && ctx->writes <= 0) {
        close_connection(thread);
        dialog_next_event = SMT_TERMINATE_EVENT;
    }
}

// --------------------------------------------------------------- modules

void initialise_the_thread(smt_thread *)
{
    dialog_next_event = SMT_NULL_EVENT;
}

// A connection the kit took gets a thread of its own.
void take_connection(int sock)
{
    smt_thread *client = smt_create_thread(kAgentName, "");
    if (!client) {
        close_socket(sock);
        return;
    }
    ctx_of(client)->socket = sock;
    smt_send_event(&client->queue->qid, nullptr, "_CLIENT", "", 1, nullptr, nullptr, nullptr, 0);
}

void open_master_socket(smt_thread *thread)
{
    ctx_of(thread)->thread_type = KIND_MASTER;
    g_listener.name = "sqlitesrv";
    g_listener.broken_text = "sqlitesrv: error on socket: %s";
    g_listener.accept_text = "sqlitesrv: could not accept connection: %s";
    g_listener.local_only = true;
    g_listener.per_address = http_config_number(server_config, "sqlitesrv:per-address", kPerAddress);
    g_listener.accepted = take_connection;
    if (!tcp_server_start(&g_listener, g_port)) {
        smt_request_shutdown();
        dialog_next_event = SMT_TERMINATE_EVENT;
    }
}

void prepare_client(smt_thread *thread)
{
    sqlitesrv_context *ctx = ctx_of(thread);
    ctx->thread_type = KIND_CLIENT;
    ctx->ring = ringbuf_new(SQLITESRV_RING_SIZE);
    ctx->login_deadline =
        tcp_now_ms() + 1000LL * http_config_number(server_config, "sqlitesrv:login-timeout", kLoginSeconds);
    read_more(thread);
}

// Answers the whole frames in the ring; a client that does not read its
// replies is not read from either, so replies never pile up.
void examine_input(smt_thread *thread)
{
    sqlitesrv_context *ctx = ctx_of(thread);
    while (!ctx->closing && ctx->writes < kWritesMax) {
        std::string reply;
        int rc = sqlitesrv_step(ctx->ring, &ctx->logged_in, &reply);
        if (rc == SQLITESRV_STEP_NONE)
            break;
        write_bytes(thread, reply);
        if (rc == SQLITESRV_STEP_CLOSE) {
            ctx->closing = true;
            break;
        }
    }
    read_more(thread);
}

void take_input(smt_thread *thread)
{
    sqlitesrv_context *ctx = ctx_of(thread);
    ctx->reading = false;
    sock_read_reply_msg *msg = nullptr;
    if (!ctx->closing && decode_sock_read_reply(thread->event->body, thread->event->body_size, &msg) == 0) {
        ringbuf_write(ctx->ring, msg->data, msg->size);
        free_sock_read_reply(&msg);
    }
    examine_input(thread);
    finish_if_closing(thread);
}

void check_written(smt_thread *thread)
{
    sqlitesrv_context *ctx = ctx_of(thread);
    if (ctx->writes > 0)
        --ctx->writes;
    if (ctx->thread_type == KIND_CLIENT && ctx->ring)
        examine_input(thread);
    finish_if_closing(thread);
}

void end_connection(smt_thread *thread)
{
    sqlitesrv_context *ctx = ctx_of(thread);
    if (ctx->thread_type == KIND_MASTER) {
        tcp_server_stop(&g_listener);
        return;
    }
    close_connection(thread);
}

void terminate_the_thread(smt_thread *)
{
    dialog_next_event = SMT_TERMINATE_EVENT;
}

#define SQLITESRV_MODULES(X)                                                                                 \
    X(open_master_socket, "Open-Master-Socket")                                                              \
    X(prepare_client, "Prepare-Client")                                                                      \
    X(take_input, "Take-Input")                                                                              \
    X(check_written, "Check-Written")                                                                        \
    X(end_connection, "End-Connection")                                                                      \
    X(terminate_the_thread, "Terminate-The-Thread")

enum module_id { SQLITESRV_MODULES(SMT_MODULE_ID) module_count };

const smt_module_entry kModules[] = {SQLITESRV_MODULES(SMT_MODULE)};
const char *const kStateNames[] = {SQLITESRV_STATES(SMT_NAME)};
const char *const kEventNames[] = {SQLITESRV_EVENTS(SMT_NAME)};

std::vector<smt_dialog_row> dialog_rows()
{
    constexpr int SAME = SMT_SAME_STATE;
    return {
        {st_after_init, {ev_master}, st_master, {m_open_master_socket}},
        {st_after_init, {ev_client}, st_client, {m_prepare_client}},
        {st_client, {ev_read}, SAME, {m_take_input}},
        {st_client, {ev_written}, SAME, {m_check_written}},
        {st_client, {ev_closed, ev_error}, SAME, {m_end_connection, m_terminate_the_thread}},
        {st_defaults, {ev_shutdown}, SAME, {m_end_connection, m_terminate_the_thread}},
    };
}

const smt_method_entry kMethods[] = {
    {"SHUTDOWN", ev_shutdown, 255},  {"SOCK_READ_OK", ev_read, 100}, {"SOCK_WRITE_OK", ev_written, 100},
    {"SOCK_CLOSED", ev_closed, 100}, {"SOCK_ERROR", ev_error, 100},  {"SOCK_TIMEOUT", ev_error, 100},
    {"_MASTER", ev_master, 100},     {"_CLIENT", ev_client, 100},
};

} // namespace

// ------------------------------------------------------------ frame codec

int sqlitesrv_frame_next(ringbuf *ring, std::string *frame)
{
    for (;;) {
        if (!ring || ring->count < 4)
            return SQLITESRV_FRAME_NONE;
        std::uint32_t length = 0;
        for (std::uint32_t i = 0; i < 4; ++i)
            length = (length << 8) | ring->data[(ring->read_pos + i) % ring->size];
        if (length > SQLITESRV_FRAME_MAX)
            return SQLITESRV_FRAME_TOO_LONG;
        if (ring->count < 4 + length)
            return SQLITESRV_FRAME_NONE;
        for (int i = 0; i < 4; ++i)
            ringbuf_read_byte(ring);
        if (length == 0)
            continue;
        frame->clear();
        for (std::uint32_t i = 0; i < length; ++i)
            frame->push_back(static_cast<char>(ringbuf_read_byte(ring)));
        return SQLITESRV_FRAME_READY;
    }
}

std::string sqlitesrv_frame(char type, std::string_view payload)
{
    payload = payload.substr(0, SQLITESRV_PAYLOAD_MAX);
    std::uint32_t length = static_cast<std::uint32_t>(payload.size()) + 1;
    std::string out;
    out.push_back(static_cast<char>(length >> 24));
    out.push_back(static_cast<char>(length >> 16));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length));
    out.push_back(type);
    out.append(payload);
    return out;
}

std::string sqlitesrv_texts(int count, const char *const *texts)
{
    count = std::clamp(count, 0, 255);
    std::string out(1, static_cast<char>(count));
    for (int i = 0; i < count; ++i) {
        std::string_view text = texts && texts[i] ? texts[i] : "";
        std::size_t room = SQLITESRV_PAYLOAD_MAX - out.size();
        if (room == 0)
            break;
        out.append(text.substr(0, room - 1));
        out.push_back('\0');
    }
    return out;
}

int sqlitesrv_step(ringbuf *ring, bool *logged_in, std::string *reply)
{
    std::string frame;
    int rc = sqlitesrv_frame_next(ring, &frame);
    if (rc == SQLITESRV_FRAME_NONE)
        return SQLITESRV_STEP_NONE;
    if (rc == SQLITESRV_FRAME_TOO_LONG) {
        *reply += sqlitesrv_frame('e', "frame too long");
        return SQLITESRV_STEP_CLOSE;
    }
    std::string payload = frame.substr(1);
    if (!*logged_in) {
        bool ok = frame[0] == 'l' && login_ok(payload);
        std::fill(payload.begin(), payload.end(), '\0');
        std::fill(frame.begin(), frame.end(), '\0');
        if (!ok) {
            *reply += sqlitesrv_frame('e', "authentification failed");
            return SQLITESRV_STEP_CLOSE;
        }
        *logged_in = true;
    } else if (frame[0] == 'q') {
        *reply += run_query(payload);
    }
    return SQLITESRV_STEP_DONE;
}

int sqlitesrv_bind(const char *name)
{
    g_database = db_find(databases, name);
    return g_database ? 1 : 0;
}

int sqlitesrv_init(int port)
{
    if (smt_lookup_agent(kAgentName))
        return 0;
    if (smtoper_init() != 0 || smtsock_init() != 0)
        return -1;
    smt_agent_def def{.name = kAgentName, .priority = 100, .context_size = sizeof(sqlitesrv_context)};
    def.dialog = {initialise_the_thread, kModules,    kStateNames, kEventNames,
                  dialog_rows(),         st_defaults, st_defaults};
    def.methods = kMethods;
    if (!smt_declare(def))
        return -1;
    g_operq = smt_agent_queue("smtoper");
    g_sockq = smt_agent_queue("smtsock");
    g_port = port;
    smt_thread *master = smt_create_thread(kAgentName, "main");
    if (!master)
        return -1;
    smt_send_event(&master->queue->qid, nullptr, "_MASTER", "", 1, nullptr, nullptr, nullptr, 0);
    return 0;
}
