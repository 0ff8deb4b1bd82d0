#include "server/shell/jxcti.h"

#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/xmlstr.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/link/jxframer.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_logtext.h"
#include "server/platform/jx_socket.h"
#include "server/settings/settings.h"
#include "server/shell/cti_manager.h"
#include "server/shell/jxctrl.h"
#include "server/shell/jxinf.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string_view>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unordered_map>

namespace
{

const char *const kAgentName = "jxcti";

struct cti_client {
    int socket;
    int type;
    std::string user;
    int mode;
    std::string address;
    smt_qid control;
};

struct cti_request {
    int kind;   // 0 command, 1 records, 2 text for one client
    int socket; // the client's, or 0 for the server's own commands
    smt_qid control;
    int value;
    std::string data;
};

std::vector<cti_client> g_clients;
std::deque<cti_request> g_queue;
smt_thread *g_thread = nullptr;
smt_qid g_operq{0, 0};
smt_qid g_timeq{0, 0};
bool g_extended = false;

enum { ev_shutdown, ev_check, ev_written, ev_sock_end, ev_clock, ev_ignore, event_count };

constexpr smt_method_entry kMethods[] = {
    {"SHUTDOWN", ev_shutdown, 255},
    {"QUIT", ev_shutdown, 255},
    {"CHECK_REQUEST_LIST", ev_check, 255},
    {"SOCK_WRITE_OK", ev_written, 100},
    {"SOCK_ERROR", ev_sock_end, 100},
    {"SOCK_CLOSED", ev_sock_end, 100},
    {"SOCK_TIMEOUT", ev_sock_end, 100},
    {"TIME_ALARM", ev_clock, 50},
    {"FRAMER_DEVICE_NOT_READY", ev_ignore, 100},
};

cti_client *find_client(int socket, int type)
{
    for (cti_client &c : g_clients)
        if (c.socket == socket && (type == 0 || c.type == type))
            return &c;
    return nullptr;
}

void wake()
{
    if (g_thread)
        smt_send_event(&g_thread->queue->qid, nullptr, "CHECK_REQUEST_LIST", "", 1, nullptr, nullptr, nullptr,
                       0);
}

void drop_client(int socket)
{
    cti_client *c = find_client(socket, 0);
    smt_send_text(&g_operq, "ERROR", "jxcti: client %s on socket %i does not read its lines: closed",
                  c ? c->user.c_str() : "", socket);
    std::erase_if(g_clients, [socket](const cti_client &e) { return e.socket == socket; });
    // The control connection sees its socket end and finishes itself.
    shutdown(socket, SHUT_RDWR);
}

// While a frame of PBX records is served, each client's lines are
// gathered and written once at its end: one send per client and frame
// instead of one per line keeps the fan-out to hundreds of clients short.
// A line broadcast to many clients is kept once; each client holds a chain
// of the texts it gets, in order.
bool g_gathering = false;
struct gathered_piece {
    const std::string *text;
    int next; // index of the client's next piece, or -1
};
struct gathered_client {
    int socket;
    int first, last; // its chain of pieces
};
std::deque<std::string> g_gathered_texts; // stay in place as more are added
std::vector<gathered_piece> g_gathered_pieces;
std::vector<gathered_client> g_gathered; // in first-line order
std::vector<int> g_gathered_at;          // socket -> index in g_gathered + 1
std::vector<iovec> g_chain;              // a client's pieces for one send

// Writes to one client; never waits for it.  With nothing of the client's
// waiting in the socket agent, the texts go out at once, gathered in one
// system call; only what the socket does not take now is joined and handed
// to the agent, behind which later lines queue in order.  A fan-out to
// hundreds of clients so costs one system call per client instead of a
// request, a pass and a reply each.
void write_now(int socket, const iovec *texts, int count)
{
    const int waiting = control_socket_writes(socket, 0);
    if (waiting >= CTI_WRITES_MAX) {
        drop_client(socket);
        return;
    }
    std::size_t sent = 0;
    if (waiting == 0) {
        msghdr message{};
        message.msg_iov = const_cast<iovec *>(texts);
        message.msg_iovlen = static_cast<std::size_t>(count);
        long rc;
        // One text (the common case of a fan-out) goes by plain send, which
        // spares the kernel copying in a message header and a vector.
        do
            rc = count == 1 ? send(socket, texts[0].iov_base, texts[0].iov_len, MSG_NOSIGNAL | MSG_DONTWAIT)
                            : sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        while (rc < 0 && errno == EINTR);
        if (rc < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return; // the connection is gone: its reader sees it end
        sent = rc > 0 ? static_cast<std::size_t>(rc) : 0;
    }
    if (count == 1 && sent == texts[0].iov_len)
        return;
    std::string rest;
    for (int i = 0; i < count; ++i) {
        const std::size_t skip = std::min(sent, texts[i].iov_len);
        sent -= skip;
        rest.append(static_cast<const char *>(texts[i].iov_base) + skip, texts[i].iov_len - skip);
    }
    if (rest.empty())
        return;
    control_socket_writes(socket, static_cast<int>((rest.size() + 65534) / 65535));
    client_write(g_thread, socket, rest.size(), rest.data());
}

void write_now(int socket, const char *text, std::size_t length)
{
    const iovec one{const_cast<char *>(text), length};
    write_now(socket, &one, 1);
}

// Appends a text kept until the end of the gathering to the client's chain.
void gather_piece(int socket, const std::string *text)
{
    if (static_cast<std::size_t>(socket) >= g_gathered_at.size())
        g_gathered_at.resize(static_cast<std::size_t>(socket) + 1, 0);
    const int piece = static_cast<int>(g_gathered_pieces.size());
    g_gathered_pieces.push_back({text, -1});
    int &at = g_gathered_at[static_cast<std::size_t>(socket)];
    if (at == 0) {
        g_gathered.push_back({socket, piece, piece});
        at = static_cast<int>(g_gathered.size());
        return;
    }
    gathered_client &client = g_gathered[static_cast<std::size_t>(at - 1)];
    g_gathered_pieces[static_cast<std::size_t>(client.last)].next = piece;
    client.last = piece;
}

// A text for the clients of one broadcast: kept for the gathering, or none
// when each client is written at once.
const std::string *gathered_text(const char *text, std::size_t length)
{
    if (!g_gathering)
        return nullptr;
    return &g_gathered_texts.emplace_back(text, length);
}

void deliver(int socket, const char *text, std::size_t length, const std::string *kept = nullptr)
{
    if (socket <= 0 || length == 0)
        return;
    if (!g_gathering) {
        write_now(socket, text, length);
        return;
    }
    gather_piece(socket, kept ? kept : gathered_text(text, length));
}

// The same text to each socket, kept once while gathering.
void broadcast(const std::vector<int> &sockets, const char *text, std::size_t length)
{
    if (sockets.empty() || length == 0)
        return;
    const std::string *kept = gathered_text(text, length);
    for (int socket : sockets)
        deliver(socket, text, length, kept);
}

void gather_begin()
{
    g_gathering = true;
}

// The clients of one user and mode get the same chain of texts from a
// fan-out: each distinct chain is joined once, and its clients get the
// joined copy in one plain send.  A frame with more distinct chains than
// this (lines for single clients) writes the rest as gathered pieces.
constexpr std::size_t kJoinedMax = 8;
struct joined_chain {
    std::vector<const std::string *> texts;
    std::string text;
};
std::vector<joined_chain> g_joined;
std::vector<const std::string *> g_texts; // a client's chain

const std::string *joined_text(const std::vector<const std::string *> &texts)
{
    for (const joined_chain &j : g_joined)
        if (j.texts == texts)
            return &j.text;
    if (g_joined.size() >= kJoinedMax)
        return nullptr;
    joined_chain &j = g_joined.emplace_back();
    j.texts = texts;
    std::size_t size = 0;
    for (const std::string *text : texts)
        size += text->size();
    j.text.reserve(size);
    for (const std::string *text : texts)
        j.text += *text;
    return &j.text;
}

void gather_end()
{
    g_gathering = false;
    std::vector<gathered_client> out;
    out.swap(g_gathered);
    std::vector<gathered_piece> pieces;
    pieces.swap(g_gathered_pieces);
    std::deque<std::string> texts;
    texts.swap(g_gathered_texts);
    for (const gathered_client &client : out) {
        g_gathered_at[static_cast<std::size_t>(client.socket)] = 0;
        g_texts.clear();
        for (int at = client.first; at >= 0; at = pieces[static_cast<std::size_t>(at)].next)
            g_texts.push_back(pieces[static_cast<std::size_t>(at)].text);
        const std::string *whole = g_texts.size() == 1 ? g_texts.front() : joined_text(g_texts);
        if (whole) {
            write_now(client.socket, whole->data(), whole->size());
            continue;
        }
        g_chain.clear();
        for (const std::string *text : g_texts)
            g_chain.push_back({const_cast<char *>(text->data()), text->size()});
        // A chain too long for one call (never in practice) is written in parts, in order.
        for (std::size_t at = 0; at < g_chain.size(); at += IOV_MAX)
            write_now(client.socket, g_chain.data() + at,
                      static_cast<int>(std::min<std::size_t>(IOV_MAX, g_chain.size() - at)));
    }
    g_joined.clear();
    // The buffers are kept for the next frame.
    out.clear();
    out.swap(g_gathered);
    pieces.clear();
    pieces.swap(g_gathered_pieces);
}

void deliver(int socket, const std::string &text)
{
    deliver(socket, text.data(), text.size());
}

void send_error(const cti_request &r, const char *text)
{
    if (r.socket > 0 && r.control.ident)
        smt_send_event(&r.control, g_thread ? &g_thread->queue->qid : nullptr, "CTI_ERROR", text,
                       static_cast<std::uint32_t>(std::strlen(text) + 1), nullptr, nullptr, nullptr, 0);
}

user_object *find_user(const std::string &name)
{
    return web_users ? user_manager_find(web_users, name.c_str()) : nullptr;
}

std::string field(const std::string &value, std::size_t size)
{
    return value.substr(0, size);
}

void serve_command(const cti_request &r)
{
    cti_client *client = r.socket > 0 ? find_client(r.socket, CTI_CLIENT_CTI) : nullptr;
    if (r.socket > 0 && !client) // unregistered meanwhile
        return;
    auto fail = [&](const char *text) { send_error(r, text); };
    smt_qid framer = framer_local_queue();
    if (!framer.ident) {
        fail("No framer active");
        return;
    }
    jx_console_print(cti_command_console_line(r.data).c_str());
    safestring *command = safestring_new(32, 64);
    xmlstr *reader = xmlstr_new(r.data.data(), static_cast<std::int32_t>(r.data.size()), command);
    if (!reader) {
        safestring_free(command);
        fail("General parse error");
        return;
    }
    std::map<std::string, std::string> attrs;
    safestring *name = safestring_new(16, 64), *value = safestring_new(32, 256);
    int rc;
    while ((rc = xmlstr_next(reader, name, value)) == 1)
        attrs[safestring_cstr(name)] = safestring_cstr(value);
    xmlstr_free(reader);
    safestring_free(name);
    safestring_free(value);
    const std::string word = safestring_cstr(command);
    safestring_free(command);
    if (rc < 0) {
        fail("Parse error");
        return;
    }
    auto attr = [&](const char *n) { return attrs.count(n) ? attrs[n] : std::string(); };
    auto reply = [&](const std::string &text) {
        if (client)
            deliver(client->socket, text);
    };
    if (word == "ping") {
        if (web_sessions && !attr("sid").empty())
            if (session_object *s = session_find(web_sessions, field(attr("sid"), 63).c_str()))
                session_renew(s);
        reply("ping_ok cti=\"" + std::to_string(framer_cti_state()) + "\"\n");
        return;
    }
    if (word == "raw" || word == "diff" || word == "dis_comp") {
        if (!client) {
            fail("invalid request name");
            return;
        }
        if (word == "raw") {
            user_object *u = find_user(client->user);
            if (!u || !user_is_admin(u)) {
                fail("not allowed");
                return;
            }
            client->mode = (client->mode | CTI_MODE_RAW) & ~CTI_MODE_EVENTS;
        } else if (word == "diff") {
            client->mode |= CTI_MODE_DIFF;
        } else {
            client->mode &= ~CTI_MODE_EVENTS;
        }
        reply("ok\n");
        return;
    }
    if (word == "dump") {
        safestring *out = safestring_new(1024, 4096);
        if (client && find_user(client->user))
            cti_manager_dump(0, client->user.c_str(), out);
        reply(safestring_cstr(out));
        safestring_free(out);
        return;
    }
    std::string user = attr("user");
    if (user.empty())
        user = attr("o1");
    std::string number = attr("o2").empty() ? attr("number") : attr("o2");
    const char *error = nullptr;
    std::string text = cti_frame_text(word.c_str(), user.c_str(), number.c_str(), attr("prefix").c_str(),
                                      attr("cause").c_str(), g_extended, &error);
    if (error) {
        fail(error);
        return;
    }
    // A client acts only for the extensions in its "phone" right.
    if (client) {
        user_object *u = find_user(client->user);
        if (!u || (!user_is_admin(u) && !user_right_has_value(u, "phone", std::atoi(user.c_str())))) {
            fail("extension not allowed");
            return;
        }
    }
    // Refused at once while the link is down: a frame written now would be
    // lost without an answer.
    if (!framer_cti_state()) {
        fail("PBX link not up");
        return;
    }
    std::vector<std::uint8_t> data;
    data.push_back(static_cast<std::uint8_t>(text.size() + 1));
    data.insert(data.end(), text.begin(), text.end());
    data.push_back(0);
    framer_write_cti(g_thread, &framer, 0x72, 1, static_cast<int>(data.size()), data.data());
    reply("ok\n");
}

void serve_records(const cti_request &r)
{
    gather_begin();
    const bool at_start = g_extended;
    for (const cti_record &rec :
         cti_parse_records(r.value, reinterpret_cast<const std::uint8_t *>(r.data.data()),
                           static_cast<int>(r.data.size()))) {
        g_extended = rec.kind == 'X';
        if (g_extended != at_start && std::strcmp(ini_get("cti:ver", "2"), g_extended ? "3" : "2") != 0) {
            ini_set("cti:ver", g_extended ? "3" : "2");
            ini_save();
        }
        jx_console_print(("jxcti: rcv: " + rec.t1 + ":" + rec.t2 + ":" + rec.t3).c_str());
        safestring *raw = nullptr;
        for (const cti_client &c : g_clients) {
            if (c.type != CTI_CLIENT_CTI || !(c.mode & CTI_MODE_RAW))
                continue;
            if (!raw) {
                raw = safestring_new(128, 256);
                safestring_append(raw, rec.kind == 'X' ? "raw_ix " : "raw_in ");
                xmlstr_put(raw, "i1", rec.t1.c_str());
                xmlstr_put(raw, "i2", rec.t2.c_str());
                xmlstr_put(raw, "i3", rec.t3.c_str());
                safestring_append(raw, "\n");
            }
        }
        if (raw) {
            std::string text = safestring_cstr(raw);
            safestring_free(raw);
            std::vector<int> sockets;
            for (const cti_client &c : g_clients)
                if (c.type == CTI_CLIENT_CTI && (c.mode & CTI_MODE_RAW))
                    sockets.push_back(c.socket);
            broadcast(sockets, text.data(), text.size());
        }
        cti_manager_process(rec.t1.c_str(), rec.t2.c_str(), rec.t3.c_str(), rec.kind == 'X');
    }
    gather_end();
}

void serve_queue()
{
    while (!g_queue.empty()) {
        cti_request r = std::move(g_queue.front());
        g_queue.pop_front();
        switch (r.kind) {
        case 0:
            serve_command(r);
            break;
        case 1:
            serve_records(r);
            break;
        default:
            // The client may have gone meanwhile; its socket number may
            // already belong to another connection.
            if (find_client(r.socket, CTI_CLIENT_CTI))
                deliver(r.socket, r.data);
            break;
        }
    }
}

void written(smt_thread *thread)
{
    sock_done_reply_msg *msg = nullptr;
    if (decode_sock_done_reply(thread->event->body, thread->event->body_size, &msg) == 0) {
        control_socket_writes(static_cast<int>(msg->socket), -1);
        free_sock_done_reply(&msg);
    }
}

void sock_end(smt_thread *thread)
{
    sock_error_msg *msg = nullptr;
    if (std::strcmp(thread->event->name, "SOCK_ERROR") == 0 &&
        decode_sock_error(thread->event->body, thread->event->body_size, &msg) == 0) {
        control_socket_writes(static_cast<int>(msg->socket), -1);
        free_sock_error(&msg);
    }
    // A client that took no byte of its lines for the time-out is let go,
    // reset so that what its send buffer holds goes no further.
    sock_read_reply_msg *timeout = nullptr;
    if (std::strcmp(thread->event->name, "SOCK_TIMEOUT") == 0 &&
        decode_sock_read_reply(thread->event->body, thread->event->body_size, &timeout) == 0) {
        const int socket = static_cast<int>(timeout->socket);
        free_sock_read_reply(&timeout);
        control_socket_writes(socket, -1);
        if (find_client(socket, 0)) {
            socket_reset_on_close(socket);
            drop_client(socket);
        }
    }
}

// The call table is checked every 3 seconds, and also at the moment an
// ended external call is due for the caller list, so that its row and
// "callinglog" do not wait for the next check as well.  The timer keeps one
// request per queue: one alarm serves both, asked for again only when its
// moment changes.
constexpr std::chrono::seconds kCheckPeriod{3};
std::chrono::steady_clock::time_point g_next_check{};
std::chrono::steady_clock::time_point g_alarm_at{}; // the pending alarm's moment; none when {}

void arm_alarm(smt_thread *thread)
{
    auto wake = g_next_check;
    std::chrono::steady_clock::time_point due;
    if (cti_manager_next_flush(&due) && due < wake)
        wake = due;
    if (wake == g_alarm_at)
        return;
    g_alarm_at = wake;
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(wake - std::chrono::steady_clock::now()).count();
    // Rounded up: an alarm a little late finds the call due, one early
    // would only be asked for again.
    const auto csecs = static_cast<std::uint32_t>(wait > 0 ? (wait + 9) / 10 : 1);
    send_smttime_alarm(&g_timeq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, csecs, 0, nullptr);
}

void handle(smt_thread *thread, int event)
{
    switch (event) {
    case ev_shutdown:
        g_clients.clear();
        g_queue.clear();
        cti_manager_disable();
        framer_set_cti_hooks(nullptr, nullptr);
        g_thread = nullptr;
        dialog_next_event = SMT_TERMINATE_EVENT;
        return;
    case ev_written:
        written(thread);
        break;
    case ev_sock_end:
        sock_end(thread);
        break;
    case ev_clock:
        g_alarm_at = {};
        if (std::chrono::steady_clock::now() >= g_next_check)
            g_next_check = std::chrono::steady_clock::now() + kCheckPeriod;
        cti_manager_flush_calls(0);
        break;
    default:
        break;
    }
    serve_queue();
    arm_alarm(thread);
}

void start(smt_thread *thread)
{
    g_thread = thread;
    g_next_check = std::chrono::steady_clock::now() + kCheckPeriod;
    arm_alarm(thread);
}

void push_request(int kind, int socket, const smt_qid *control, int value, const char *data,
                  std::size_t length)
{
    g_queue.push_back(
        cti_request{kind, socket, control ? *control : smt_qid{0, 0}, value, std::string(data, length)});
}

void queue_request(int kind, int socket, const smt_qid *control, int value, const char *data,
                   std::size_t length)
{
    push_request(kind, socket, control, value, data, length);
    wake();
}

// Delivery of one dispatch line by its target.
int dispatch_line(const char *sender, const std::string &line)
{
    std::size_t bar = line.find('|');
    if (bar == std::string::npos)
        return 0;
    const std::string target = line.substr(0, bar), payload = line.substr(bar + 1);
    // Line breaks never reach a client inside a dispatch line.
    auto clean = [](std::string s) {
        for (char &c : s)
            if (c == '\r' || c == '\n' || c == '\0')
                c = ' ';
        return s;
    };
    const std::string framed = clean("||@" + std::string(sender) + "|" + target + "|" + payload) + "\n";
    auto send_to = [&](const cti_client &c, const std::string &text) {
        queue_request(2, c.socket, nullptr, 0, text.data(), text.size());
    };
    if (target == "*" || (!target.empty() && target[0] == '@')) {
        const std::string user = target == "*" ? std::string() : target.substr(1);
        for (const cti_client &c : g_clients)
            if (c.type == CTI_CLIENT_CTI && (user.empty() || c.user == user))
                send_to(c, framed);
        return 1;
    }
    if (!target.empty() && target[0] == '#') {
        std::string address = target.substr(1), user = sender;
        std::size_t at = address.find('@');
        if (at != std::string::npos) {
            user = address.substr(at + 1);
            address.erase(at);
        }
        for (const cti_client &c : g_clients)
            if (c.type == CTI_CLIENT_CTI && c.address == address && c.user == user) {
                send_to(c, framed);
                return 1;
            }
        return 0;
    }
    // A bare address: a client's line reaches only its own user's client
    // there; the server's own line (no sender, click-to-dial) the client
    // registered from that address.
    for (const cti_client &c : g_clients)
        if (c.type == CTI_CLIENT_CTI && c.address == target && (c.user == sender || !*sender)) {
            send_to(c, clean(payload) + "\n");
            return 1;
        }
    return 0;
}

} // namespace

// ---------------------------------------------------------------- parsing

std::vector<cti_record> cti_parse_records(int count, const std::uint8_t *data, int length)
{
    std::vector<cti_record> out;
    int pos = 0;
    for (int i = 0; i < count && data && pos < length; ++i) {
        const int l = data[pos];
        if (pos + 1 + l > length || l < 3)
            break;
        const std::uint8_t *rec = data + pos + 1;
        pos += l + 1;
        if (rec[0] != 'C' || rec[1] != 'I')
            break;
        const char kind = static_cast<char>(rec[2]);
        if (kind == 'B' || kind == 'C')
            continue;
        if (kind != 'S' && kind != 'X')
            break;
        cti_record r{kind, {}, {}, {}};
        std::string *texts[] = {&r.t1, &r.t2, &r.t3};
        int off = 3;
        bool fits = true;
        for (std::string *t : texts) {
            if (off >= l) {
                fits = false;
                break;
            }
            const int n = rec[off];
            if (off + 1 + n > l) {
                fits = false;
                break;
            }
            const char *p = reinterpret_cast<const char *>(rec + off + 1);
            t->assign(p, strnlen(p, static_cast<std::size_t>(std::min(n, 250))));
            off += 1 + n;
        }
        if (!fits)
            break;
        out.push_back(std::move(r));
    }
    return out;
}

std::string cti_command_console_line(std::string_view line)
{
    // The console may be captured to a file: a session id is a secret, and
    // the client's control bytes are shown as every log shows outside text.
    std::string out = "jxcti: cmd: ";
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t found = line.find("sid=\"", at);
        bool attribute = found != std::string_view::npos && (found == 0 || line[found - 1] == ' ');
        if (found == std::string_view::npos) {
            jx_log_escape(out, line.substr(at), jx_log_field::plain);
            break;
        }
        jx_log_escape(out, line.substr(at, found + 5 - at), jx_log_field::plain);
        at = found + 5;
        if (!attribute)
            continue;
        // The value ends at the next quote that no backslash escapes.
        std::size_t end = at;
        while (end < line.size() && line[end] != '"')
            end += line[end] == '\\' ? 2 : 1;
        out += "***";
        at = std::min(end, line.size());
    }
    return out;
}

std::string cti_frame_text(const char *command, const char *user_text, const char *number_text,
                           const char *prefix_text, const char *cause_text, int extended, const char **error)
{
    *error = nullptr;
    const std::string word = command ? command : "";
    std::string user = field(user_text ? user_text : "", 4);
    const std::string number = field(number_text ? number_text : "", 31);
    const std::string prefix = field(prefix_text ? prefix_text : "", 1);
    const std::string cause = field(cause_text ? cause_text : "", 9);
    if (word != "setup_req" && word != "disconnect_req" && word != "login_req" && word != "raw_out") {
        *error = "invalid request name";
        return {};
    }
    if (user.empty())
        *error = "No user given";
    if (word == "setup_req") {
        if (prefix.empty())
            *error = "Prefix invalid";
        if (number.empty())
            *error = "Number empty";
    }
    if (*error)
        return {};
    // The PBX reads the texts up to a zero byte; line breaks have no place.
    for (const std::string *s : std::initializer_list<const std::string *>{&user, &number, &prefix, &cause})
        if (s->find_first_of("\r\n") != std::string::npos) {
            *error = "Parse error";
            return {};
        }
    if (extended) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%04i", std::atoi(user.c_str()) % 10000);
        user = buffer;
    }
    std::string text = "P" + user + "DIAL";
    if (word == "setup_req")
        text += prefix + number;
    else if (word == "disconnect_req")
        text += "21050" + cause;
    else if (word == "login_req")
        text += "20010";
    else
        text += number;
    return text;
}

// ---------------------------------------------------------------- agent

int jxcti_init()
{
    if (smt_lookup_agent(kAgentName))
        return 0;
    if (smtoper_init() != 0 || smtsock_init() != 0 || smttime_init() != 0)
        return -1;
    g_operq = smt_agent_queue("smtoper");
    g_timeq = smt_agent_queue("smttime");
    if (!smt_declare_handler(kAgentName, 201, 0, event_count, kMethods, handle, start))
        return -1;
    g_extended = std::strcmp(ini_get("cti:ver", "2"), "3") == 0;
    if (!smt_create_thread(kAgentName, ""))
        return -1;
    framer_set_cti_hooks(cti_signal, cti_manager_reset);
    jxinf_set_online_test(cti_user_online);
    return 0;
}

void cti_register(int socket, const char *user, int type, const smt_qid *control)
{
    cti_client c{socket, type, user ? user : "", CTI_MODE_EVENTS, {}, control ? *control : smt_qid{0, 0}};
    c.address = control_peer(socket); // as the control port accepted it
    g_clients.push_back(std::move(c));
}

void cti_unregister(int socket)
{
    for (auto it = g_clients.begin(); it != g_clients.end(); ++it)
        if (it->socket == socket) {
            g_clients.erase(it);
            return;
        }
}

void cti_send(const smt_qid *control, int socket, const char *line)
{
    if (!find_client(socket, CTI_CLIENT_CTI)) {
        smt_send_event(control, nullptr, "CTI_ERROR", "Invalid handle!?", 17, nullptr, nullptr, nullptr, 0);
        return;
    }
    queue_request(0, socket, control, 0, line, std::strlen(line));
}

void cti_dispatch_from(const smt_qid *control, int socket, const char *line)
{
    const cti_client *c = find_client(socket, CTI_CLIENT_DIS);
    const char *error = nullptr;
    if (!c)
        error = "Invalid handle!";
    else if (!dispatch_line(c->user.c_str(), line))
        error = "invalid receiver!";
    if (error)
        smt_send_event(control, nullptr, "CTI_ERROR", error,
                       static_cast<std::uint32_t>(std::strlen(error) + 1), nullptr, nullptr, nullptr, 0);
}

int cti_dispatch(const char *sender, const char *line)
{
    int found = dispatch_line(sender ? sender : "", line ? line : "");
    wake();
    return found;
}

int cti_notify_clients(const char *sender, const char *target, const char *event, const char *name1,
                       const char *value1, const char *name2, const char *value2)
{
    safestring *line = safestring_new(64, 128);
    if (target && target[0] != '*' && target[0] != '#')
        safestring_append(line, "@");
    safestring_append(line, target ? target : "");
    safestring_append(line, "|");
    safestring_append(line, event ? event : "");
    safestring_append(line, " ");
    if (name1)
        xmlstr_put(line, name1, value1 ? value1 : "");
    if (name2)
        xmlstr_put(line, name2, value2 ? value2 : "");
    int rc = cti_dispatch(sender, safestring_cstr(line));
    safestring_free(line);
    return rc;
}

void cti_command(const char *line)
{
    if (line)
        queue_request(0, 0, nullptr, 0, line, std::strlen(line));
}

int cti_client_registered(const char *user, const char *address)
{
    for (const cti_client &c : g_clients)
        if (c.type == CTI_CLIENT_CTI && user && address && c.user == user && c.address == address)
            return 1;
    return 0;
}

int cti_user_online(const char *user)
{
    for (const cti_client &c : g_clients)
        if (user && c.user == user)
            return 1;
    return 0;
}

void cti_broadcast_text(const char *text, int type, int mask)
{
    std::vector<int> sockets;
    for (const cti_client &c : g_clients)
        if (c.type == type && !c.user.empty() && (c.mode & mask))
            sockets.push_back(c.socket);
    broadcast(sockets, text, std::strlen(text));
}

void cti_broadcast_event(const char *text, int extension)
{
    // Many clients of one user: each user's right is looked up once.
    // Clients of one user usually come in a row: the previous client's
    // answer is tried before the table.
    std::unordered_map<std::string_view, bool> sees;
    const std::string *last_user = nullptr;
    bool last_sees = false;
    std::vector<int> sockets;
    sockets.reserve(g_clients.size());
    for (const cti_client &c : g_clients) {
        if (c.type != CTI_CLIENT_CTI || c.user.empty() || !(c.mode & CTI_MODE_EVENTS))
            continue;
        if (!last_user || c.user != *last_user) {
            auto [it, added] = sees.try_emplace(c.user, false);
            if (added)
                it->second = cti_manager_user_sees(c.user.c_str(), extension) != 0;
            last_user = &c.user;
            last_sees = it->second;
        }
        if (last_sees)
            sockets.push_back(c.socket);
    }
    broadcast(sockets, text, std::strlen(text));
}

void cti_broadcast_user(cti_user_fn fn, int type)
{
    // One list per user and kind: many clients of one user share it.
    struct user_list {
        std::string text;
        const std::string *kept = nullptr;
    };
    std::map<std::pair<std::string_view, int>, user_list> lists; // the clients' names outlive it
    std::vector<std::pair<int, user_list *>> out;
    out.reserve(g_clients.size());
    // A user's list of a mode, made at its first client; a user no longer
    // known gets nothing.
    auto list_of = [&](const std::string &user, int diff) {
        auto [it, added] = lists.try_emplace(std::make_pair(std::string_view(user), diff));
        if (added && find_user(user)) {
            safestring *buffer = safestring_new(1024, 4096);
            fn(diff, user.c_str(), buffer);
            it->second.text = safestring_cstr(buffer);
            safestring_free(buffer);
            it->second.kept = gathered_text(it->second.text.data(), it->second.text.size());
        }
        return &it->second;
    };
    // The list each mode's previous client got is tried first: clients of
    // one user usually come in a row.
    const std::string *last_user[2] = {nullptr, nullptr};
    user_list *last_list[2] = {nullptr, nullptr};
    for (const cti_client &c : g_clients) {
        if (c.type != type || c.user.empty() || (c.mode & CTI_MODE_RAW))
            continue;
        const int diff = (c.mode & CTI_MODE_DIFF) ? 1 : 0;
        if (!last_user[diff] || c.user != *last_user[diff]) {
            last_user[diff] = &c.user;
            last_list[diff] = list_of(c.user, diff);
        }
        if (!last_list[diff]->text.empty())
            out.emplace_back(c.socket, last_list[diff]);
    }
    for (const auto &[socket, list] : out)
        deliver(socket, list->text.data(), list->text.size(), list->kept);
}

void cti_signal(int value, int length, const std::uint8_t *data)
{
    if (!g_thread || length <= 0 || !data)
        return;
    // Served at once, in the framer's turn: the record reaches its clients
    // without waiting for the agent's next turn.  What was queued before it
    // goes out first, so that each client's lines keep their order.
    push_request(1, 0, nullptr, value, reinterpret_cast<const char *>(data),
                 static_cast<std::size_t>(length));
    serve_queue();
    arm_alarm(g_thread);
}
