#include "server/shell/sqlitesrv.h"

#include "server/base/ringbuf.h"
#include "server/kernel/login_gate.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/kernel/smtwork.h"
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
// The refusal of a log-in, spelt as the control port spells it for the
// clients and scripts that match it.
constexpr const char *kRefusedText = "authentification failed";
// Replies written but not yet confirmed before input is read again.
constexpr int kWritesMax = 8;

enum { KIND_MASTER = 1, KIND_CLIENT = 2 };

// clang-format off
#define SQLITESRV_EVENTS(X)           \
    X(ev_shutdown, "Shutdown")        \
    X(ev_read, "Socket-Read")         \
    X(ev_written, "Socket-Written")   \
    X(ev_closed, "Socket-Closed")     \
    X(ev_error, "Socket-Error")       \
    X(ev_master, "Master")            \
    X(ev_client, "Client")            \
    X(ev_checked, "Password-Checked") \
    X(ev_alarm, "Alarm")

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
    // The log-in gate checks the "l" frame's password: nothing more is read
    // or answered meanwhile.
    bool checking;
    // A refused log-in waits for its delay before its answer.
    bool refusing;
    char peer[INET_ADDRSTRLEN]; // the client's address, as accepted
};

// The listening side (local only) and its port.
tcp_server g_listener;
int g_port = 0;
// Connections one client may hold; seconds to the log-in, which are also
// the seconds a reply's write waits for the client to take a byte (settings
// "sqlitesrv:per-address", "sqlitesrv:login-timeout").
constexpr int kPerAddress = 16;
constexpr int kLoginSeconds = 10;

smt_qid g_operq{0, 0};
smt_qid g_sockq{0, 0};
smt_qid g_timeq{0, 0};
sqlite3 *g_database = nullptr;

sqlitesrv_context *ctx_of(smt_thread *thread)
{
    return static_cast<sqlitesrv_context *>(thread->context);
}

// A reply's write ends with SOCK_TIMEOUT when the client took no byte for
// the service's time-out (a slow reader that keeps reading gets it all);
// the connection then closes with a reset (end_connection).
void write_bytes(smt_thread *thread, const std::string &bytes)
{
    sqlitesrv_context *ctx = ctx_of(thread);
    const auto timeout = static_cast<std::uint16_t>(
        std::clamp(http_config_number(server_config, "sqlitesrv:login-timeout", kLoginSeconds), 1, 65535));
    for (std::size_t at = 0; at < bytes.size() && ctx->socket > 0;) {
        std::size_t piece = std::min<std::size_t>(bytes.size() - at, 65535);
        ++ctx->writes;
        send_smtsock_write(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, timeout,
                           static_cast<std::uint32_t>(ctx->socket), static_cast<std::uint16_t>(piece),
                           bytes.data() + at, 0);
        at += piece;
    }
}

void read_more(smt_thread *thread)
{
    sqlitesrv_context *ctx = ctx_of(thread);
    if (ctx->reading || ctx->closing || ctx->checking || ctx->refusing || ctx->socket <= 0 ||
        ctx->writes >= kWritesMax)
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

void close_connection(smt_thread *thread)
{
    sqlitesrv_context *ctx = ctx_of(thread);
    // The socket agent's requests for it, made or on their way, go with it.
    if (ctx->socket > 0)
        close_socket(ctx->socket);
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
    // Taken from accept: a client that resets before its log-in is checked
    // still has its address, and its check its bounds.
    ipv4_text(tcp_server_peer_address(&g_listener, sock), ctx_of(client)->peer, sizeof ctx_of(client)->peer);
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

void refuse_login(smt_thread *thread, const char *text)
{
    write_bytes(thread, sqlitesrv_frame('e', text));
    ctx_of(thread)->closing = true;
}

// The password goes to the log-in gate, which checks it on a worker (a
// stored hash takes long), counts and logs a refusal; the connection waits
// for its answer (Password-Checked) while every other client is served.
void check_login(smt_thread *thread, sqlitesrv_login &login)
{
    sqlitesrv_context *ctx = ctx_of(thread);
    login_attempt attempt;
    attempt.door = kAgentName;
    attempt.address = ctx->peer;
    attempt.name = login.user;
    attempt.password = std::move(login.password);
    attempt.owner = thread->queue->qid;
    attempt.socket = ctx->socket;
    if (login_gate_check_event(std::move(attempt), &thread->queue->qid, "PASSWORD_CHECKED") != 0) {
        // No room for the check: not checked, nothing counted; the client
        // may come again.
        refuse_login(thread, "server busy");
        return;
    }
    ctx->checking = true;
}

// Answers the whole frames in the ring; a client that does not read its
// replies is not read from either, so replies never pile up.
void examine_input(smt_thread *thread)
{
    sqlitesrv_context *ctx = ctx_of(thread);
    while (!ctx->closing && !ctx->checking && !ctx->refusing && ctx->writes < kWritesMax) {
        std::string reply;
        sqlitesrv_login login;
        int rc = sqlitesrv_step(ctx->ring, ctx->logged_in, &reply, &login);
        if (rc == SQLITESRV_STEP_NONE)
            break;
        if (rc == SQLITESRV_STEP_LOGIN) {
            check_login(thread, login);
            continue;
        }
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

// The gate's answer: like the control port's "job" service, the log-in
// needs a user with the administrator right.
void finish_login(smt_thread *thread)
{
    sqlitesrv_context *ctx = ctx_of(thread);
    if (!ctx->checking)
        return;
    ctx->checking = false;
    const login_result result = login_gate_event_result(thread->event);
    if (result.verdict == login_verdict::gone) {
        // The client closed the connection before its check ran: dropped
        // unchecked, nothing counted, nobody to answer.
        close_connection(thread);
        dialog_next_event = SMT_TERMINATE_EVENT;
        return;
    }
    user_object *user = web_users && result.verdict == login_verdict::granted
                            ? user_manager_find(web_users, result.account.c_str())
                            : nullptr;
    if (user && user_is_admin(user)) {
        ctx->logged_in = true;
        tcp_server_login(ctx->socket, result.account.c_str(), true);
    } else if (result.verdict == login_verdict::busy) {
        // No worker took the check in time: not checked, as without room.
        refuse_login(thread, "server busy");
    } else if (result.verdict == login_verdict::refused && result.delay_ms > 0) {
        // A wrong password waits for the delay of the client's address.
        ctx->refusing = true;
        send_smttime_alarm(&g_timeq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                           static_cast<std::uint32_t>((result.delay_ms + 9) / 10), 0, nullptr);
        return;
    } else {
        refuse_login(thread, kRefusedText);
    }
    examine_input(thread);
    finish_if_closing(thread);
}

// The delay of a refused log-in has passed.
void end_refusal(smt_thread *thread)
{
    sqlitesrv_context *ctx = ctx_of(thread);
    if (!ctx->refusing)
        return;
    ctx->refusing = false;
    refuse_login(thread, kRefusedText);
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
    // A client that stopped taking its reply is reset: what the send buffer
    // still holds is dropped, not sent on to a reader that is gone.
    if (ctx->socket > 0 && ctx->writes > 0 && thread->event &&
        std::strcmp(thread->event->name, "SOCK_TIMEOUT") == 0)
        socket_reset_on_close(ctx->socket);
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
    X(finish_login, "Finish-Login")                                                                          \
    X(end_refusal, "End-Refusal")                                                                            \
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
        {st_client, {ev_checked}, SAME, {m_finish_login}},
        {st_client, {ev_alarm}, SAME, {m_end_refusal}},
        {st_client, {ev_closed, ev_error}, SAME, {m_end_connection, m_terminate_the_thread}},
        {st_defaults, {ev_shutdown}, SAME, {m_end_connection, m_terminate_the_thread}},
    };
}

const smt_method_entry kMethods[] = {
    {"SHUTDOWN", ev_shutdown, 255},  {"SOCK_READ_OK", ev_read, 100}, {"SOCK_WRITE_OK", ev_written, 100},
    {"SOCK_CLOSED", ev_closed, 100}, {"SOCK_ERROR", ev_error, 100},  {"SOCK_TIMEOUT", ev_error, 100},
    {"_MASTER", ev_master, 100},     {"_CLIENT", ev_client, 100},    {"PASSWORD_CHECKED", ev_checked, 100},
    {"TIME_ALARM", ev_alarm, 100},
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

int sqlitesrv_step(ringbuf *ring, bool logged_in, std::string *reply, sqlitesrv_login *login)
{
    std::string frame;
    int rc = sqlitesrv_frame_next(ring, &frame);
    if (rc == SQLITESRV_FRAME_NONE)
        return SQLITESRV_STEP_NONE;
    if (rc == SQLITESRV_FRAME_TOO_LONG) {
        *reply += sqlitesrv_frame('e', "frame too long");
        return SQLITESRV_STEP_CLOSE;
    }
    if (!logged_in) {
        if (frame[0] != 'l') {
            *reply += sqlitesrv_frame('e', kRefusedText);
            return SQLITESRV_STEP_CLOSE;
        }
        const std::size_t end = frame.find('\0', 1);
        login->user = frame.substr(1, end == std::string::npos ? std::string::npos : end - 1);
        login->password = end == std::string::npos ? std::string() : std::string(frame.c_str() + end + 1);
        explicit_bzero(frame.data(), frame.size());
        return SQLITESRV_STEP_LOGIN;
    }
    if (frame[0] == 'q')
        *reply += run_query(frame.substr(1));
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
    if (smtoper_init() != 0 || smtsock_init() != 0 || smttime_init() != 0 || smtwork_init() != 0)
        return -1;
    smt_agent_def def{.name = kAgentName, .priority = 100, .context_size = sizeof(sqlitesrv_context)};
    def.dialog = {initialise_the_thread, kModules,    kStateNames, kEventNames,
                  dialog_rows(),         st_defaults, st_defaults};
    def.methods = kMethods;
    if (!smt_declare(def))
        return -1;
    g_operq = smt_agent_queue("smtoper");
    g_sockq = smt_agent_queue("smtsock");
    g_timeq = smt_agent_queue("smttime");
    g_port = port;
    smt_thread *master = smt_create_thread(kAgentName, "main");
    if (!master)
        return -1;
    smt_send_event(&master->queue->qid, nullptr, "_MASTER", "", 1, nullptr, nullptr, nullptr, 0);
    return 0;
}
