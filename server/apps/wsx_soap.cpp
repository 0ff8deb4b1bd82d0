#include "server/apps/wsx_soap.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "server/apps/soap_server.h"
#include "server/apps/wsx_agent.h"
#include "server/base/safestring.h"
#include "server/kernel/login_gate.h"
#include "server/kernel/smtwork.h"
#include "server/kernel/wsxmsg.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_strtab.h"
#include "server/settings/settings.h"
#include "server/shell/session_password.h"
#include "server/web/http_request.h"
#include "server/web/http_wsx.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigation_loop.h"

namespace
{

wsx_agent g_agent;

// A large body parsed on a worker: the job reads it where it came (its
// bytes, taken from the request state while the job holds them: a stop
// leaves the job running after the request is gone), or from its spool
// file, and leaves the result here.
struct parse_job {
    nl_body_owner bytes;
    std::string_view body;
    std::string file; // the spool file, read by the job; "" for body
    std::size_t file_length = 0;
    std::unique_ptr<soap_parsed> parsed;
};

// Reads the spooled body (length bytes and the line feed the HTTP server
// adds, which is dropped) into one block of its size; false when it cannot.
bool read_spooled(const std::string &path, std::size_t length, std::string *out)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out->resize(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = read(fd, out->data() + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    out->resize(done);
    return done == length;
}

// The body's parse, from the job's spool file or from memory.
std::unique_ptr<soap_parsed> parse_body(const parse_job &job)
{
    if (job.file.empty())
        return soap_parse(job.body.data(), job.body.size());
    std::string bytes;
    if (!read_spooled(job.file, job.file_length, &bytes))
        bytes.clear(); // refused as no SOAP call
    return soap_parse(bytes.data(), bytes.size());
}

// A request answered in more than one turn waits unanswered while a worker
// parses its large body or the log-in gate checks its password.  It keeps
// its request state, and with it the one buffer of its body: nothing is
// copied.  Once that work is done a small event of this agent's own (a
// request whose body is the token) brings it back from the same connection.
struct held_request {
    std::uint32_t connection = 0;
    std::uint64_t token = 0;                 // the body of the event that brings it back
    std::size_t bytes = 0;                   // of a body held for a parse or a check
    bool ready = false;                      // the worker's part is done
    nl_state *state = nullptr;               // the request while it waits (owned)
    std::shared_ptr<parse_job> parse;        // on a worker, until it comes back
    std::unique_ptr<soap_parsed> parsed;     // none: parsed in the turn
    std::shared_ptr<soap_login_check> check; // none: no password hashed
    bool busy = false;                       // no worker took its check in time
    held_request() = default;
    held_request(const held_request &) = delete;
    held_request &operator=(const held_request &) = delete;
    // Only the event thread holds the last reference: the list below, a
    // turn of this agent, or the continuation that brings it back.
    ~held_request() { nl_free(state); }
};
// The requests waiting, by token; what they hold is counted as they come
// and go, so that no turn walks the list.
std::unordered_map<std::uint64_t, std::shared_ptr<held_request>> g_held;
std::uint64_t g_last_token = 0;
std::size_t g_parses = 0;     // held for a parse
std::size_t g_held_bytes = 0; // of the bodies held for a parse or a check
// Requests waiting for a worker at once; more are refused unchecked (the
// work agent bounds password checks tighter, and the bytes of the bodies
// held are bounded too).
constexpr std::size_t kMaxChecks = 1024;
// A body up to this size is parsed in the turn: it holds at most a few
// thousand elements, a few milliseconds of the event thread.  Larger ones
// go to a worker, at most kMaxParses at a time and kMaxParseBytes of
// bodies held together, for parses and password checks (each holds its
// body, the text the gate writes and the library's tree, a few times its
// size); beyond that the caller is told to come again.
constexpr std::size_t kInlineBody = 8 * 1024;
constexpr std::size_t kMaxParses = 16;
// The fault of a request there is no room for now.
constexpr const char *kBusy = "server busy";
constexpr std::size_t kMaxParseBytes = 8 * SOAP_MAX_BODY;

// The body's length.  A spooled body's file ends with a line feed of the
// HTTP server's own: not the client's, and not counted against the bound.
std::size_t body_length(const nl_state *state)
{
    if (state->body_file)
        return state->body_file_length - (state->body_file_length ? 1 : 0);
    return state->raw_body_length;
}

// Counted while its work is in flight: from hold() to its replay.
void count_held(const held_request &held, bool in_flight)
{
    if (in_flight) {
        g_held_bytes += held.bytes;
        g_parses += held.parse ? 1 : 0;
    } else {
        g_held_bytes -= held.bytes;
        g_parses -= held.parse ? 1 : 0;
    }
}

// The held request the event being served brings back: this connection's,
// its work done, the event's body its token.
std::shared_ptr<held_request> take_replayed(const nl_state *state)
{
    std::uint64_t token = 0;
    if (!state->raw_body || state->raw_body_length != sizeof token || state->raw_body_from_file)
        return nullptr;
    std::memcpy(&token, state->raw_body, sizeof token);
    const auto it = g_held.find(token);
    if (it == g_held.end() || it->second->connection != state->reply_queue.ident || !it->second->ready)
        return nullptr;
    std::shared_ptr<held_request> held = std::move(it->second);
    g_held.erase(it);
    return held;
}

// What brings a held request back: once its work is done an event of this
// agent's own from the request's connection; a client gone before its work
// ran gets a busy answer on a connection still open, and its request is
// dropped.
struct replay {
    std::shared_ptr<held_request> held;
    smt_qid sender, self;

    void operator()(bool gone) const
    {
        count_held(*held, false);
        if (gone) {
            g_held.erase(held->token);
            if (smt_lookup_queue(&sender))
                send_wsx_error(&sender, &self, nullptr, nullptr, nullptr, 0, HTTP_INDEX_OVERLOADED);
            return;
        }
        held->ready = true;
        const std::uint64_t token = held->token;
        if (send_wsx_reqbin(&self, &sender, nullptr, nullptr, nullptr, 0, "", "", "", "",
                            static_cast<std::uint32_t>(sizeof token), &token, 0, nullptr, 0, nullptr,
                            0) != 0) {
            // This agent's queue is full: the request would wait for ever.
            g_held.erase(token);
            if (smt_lookup_queue(&sender))
                send_wsx_error(&sender, &self, nullptr, nullptr, nullptr, 0, HTTP_INDEX_OVERLOADED);
        }
    }
};

// The replay of the request being served; nothing when it cannot be held.
std::optional<replay> replay_of(smt_thread *thread, const std::shared_ptr<held_request> &held)
{
    const smt_event *request = thread->event;
    if (!request || g_held.size() >= kMaxChecks)
        return std::nullopt;
    return replay{held, request->sender, thread->queue->qid};
}

// The request waits: its state (and body) passes from the agent to it.
void hold(wsx_agent *agent, const std::shared_ptr<held_request> &held)
{
    held->state = std::exchange(agent->state, nullptr);
    count_held(*held, true);
    g_held.emplace(held->token, held);
}

// The worker reads the body in place; the job comes back when it is done.
// 0, SMTWORK_FULL when there is no room for it, -1 without a worker.
int hold_for_parse(wsx_agent *agent, smt_thread *thread, const std::shared_ptr<held_request> &held,
                   const char *body, std::size_t length)
{
    std::optional<replay> again = replay_of(thread, held);
    if (!again)
        return g_held.size() >= kMaxChecks ? SMTWORK_FULL : -1;
    auto job = std::make_shared<parse_job>();
    if (agent->state->body_file) {
        job->file = agent->state->body_file;
        job->file_length = length;
    } else {
        nl_take_body(agent->state, &job->bytes);
        job->body = std::string_view(body, length);
    }
    const int submitted = smtwork_submit_then(
        [job]() {
            job->parsed = parse_body(*job);
            return std::string("1");
        },
        [again = std::move(*again)](const std::string &result) { again(result.empty()); });
    if (submitted != 0) {
        nl_give_body(agent->state, &job->bytes); // parsed here, or refused busy
        return submitted;
    }
    held->parse = std::move(job);
    held->bytes = length;
    hold(agent, held);
    return 0;
}

// The password goes to the log-in gate, the request waiting with its body,
// which counts among the bytes in flight: 0, or LOGIN_GATE_BUSY when there
// is no room for the check or its body (nothing is held then).
int hold_for_check(wsx_agent *agent, smt_thread *thread, const std::shared_ptr<held_request> &held,
                   std::size_t length)
{
    std::shared_ptr<soap_login_check> check = held->check;
    if (g_held_bytes + length > kMaxParseBytes)
        return LOGIN_GATE_BUSY;
    std::optional<replay> again = replay_of(thread, held);
    if (!again)
        return LOGIN_GATE_BUSY;
    const char *address = agent->state->env ? jx_strtab_get(agent->state->env, "REMOTE_ADDR") : nullptr;
    login_attempt attempt;
    attempt.door = "wsx_soap";
    attempt.address = address ? address : "";
    attempt.name = check->user;
    attempt.password = check->password;
    attempt.owner = agent->state->reply_queue;
    const int submitted =
        login_gate_check(std::move(attempt), [check, again = std::move(*again)](const login_result &result) {
            // No worker took it in time: the call comes back to be told
            // "server busy" as a SOAP fault, like a check there was no room
            // for.  A client gone is answered nothing.
            if (result.verdict == login_verdict::busy)
                again.held->busy = true;
            else if (result.verdict != login_verdict::gone) {
                check->done = true;
                check->account = result.account;
                check->delay_ms = result.delay_ms;
            }
            again(result.verdict == login_verdict::gone);
        });
    if (submitted != 0)
        return submitted;
    held->bytes = length;
    hold(agent, held);
    return 0;
}

// A call of a session whose password (set over the control port) the gate
// has not checked waits for that check like a password of its own: 0, or
// LOGIN_GATE_BUSY.
int hold_for_session(wsx_agent *agent, smt_thread *thread, const std::shared_ptr<held_request> &held,
                     std::size_t length)
{
    session_object *session =
        web_sessions ? session_find(web_sessions, held->check->session.c_str()) : nullptr;
    if (!session || g_held_bytes + length > kMaxParseBytes)
        return LOGIN_GATE_BUSY;
    std::optional<replay> again = replay_of(thread, held);
    if (!again)
        return LOGIN_GATE_BUSY;
    const char *address = agent->state->env ? jx_strtab_get(agent->state->env, "REMOTE_ADDR") : nullptr;
    session_password_wait wait;
    wait.door = "wsx_soap";
    wait.address = address ? address : "";
    wait.owner = agent->state->reply_queue;
    wait.resume = [again = std::move(*again)](bool gone) { again(gone); };
    if (session_password_check(session, std::move(wait)) != session_password_step::held)
        return LOGIN_GATE_BUSY;
    held->bytes = length;
    hold(agent, held);
    return 0;
}

// The answer of a call there is no room for now, as the HTTP agent sends it
// in the agent's place: made once, on the first refusal.
const char *busy_reply()
{
    static std::string reply;
    if (reply.empty() && soap_server()) {
        safestring *page = page_buffer_new();
        safestring_append(page, "Content-Type: text/xml; charset=utf-8\n\n");
        soap_parsed busy;
        busy.refused = XMLRPC_UtilityCreateFault(-32500, kBusy);
        soap_handle(nullptr, 0, nullptr, page, nullptr, &busy);
        reply = safestring_cstr(page);
        safestring_free(page);
    }
    return reply.empty() ? nullptr : reply.c_str();
}

// A body is refused at its header, before any of it is sent (or read),
// when it would be told "busy" once in: the bodies held (coming in, parsed
// or waiting for their checks) would pass their bound, or no more calls
// may wait.
const char *soap_admits(std::size_t length, std::size_t held, const char *)
{
    if (held + length <= kMaxParseBytes && g_held.size() < kMaxChecks)
        return nullptr;
    return busy_reply();
}

// Answers the call with the "server busy" fault and ends it.
void answer_busy(wsx_agent *agent, smt_thread *thread)
{
    nl_state *state = agent->state;
    safestring *page = page_buffer_new();
    safestring_append(page, "Content-Type: text/xml; charset=utf-8\n\n");
    soap_parsed busy;
    busy.refused = XMLRPC_UtilityCreateFault(-32500, kBusy);
    soap_handle(nullptr, 0, state, page, nullptr, &busy);
    nl_send_page(state, thread, page);
    nl_free(state);
    agent->state = nullptr;
}

void soap_reply(wsx_agent *agent, smt_thread *thread)
{
    if (!agent->state)
        return; // the decoder has answered already
    std::shared_ptr<held_request> held = take_replayed(agent->state);
    if (held) {
        // The request as it came, its work done: the event that brought it
        // back goes.
        nl_free(agent->state);
        agent->state = std::exchange(held->state, nullptr);
        held->ready = false; // it may be held again, for its password
        if (held->parse) {
            held->parsed = std::move(held->parse->parsed);
            nl_give_body(agent->state, &held->parse->bytes);
            held->parse.reset();
        }
        if (held->busy) {
            answer_busy(agent, thread);
            return;
        }
    } else if (((!agent->state->raw_body || agent->state->raw_body_length == 0) &&
                !agent->state->body_file) ||
               !soap_server()) {
        wsx_send_error(agent, thread, 13);
        return;
    }
    nl_state *state = agent->state;
    const auto *body = reinterpret_cast<const char *>(state->raw_body);
    const std::size_t length = body_length(state);
    if (!held) {
        // A line of no content but its number: counted, so that a flood of
        // requests does not flood the console.
        jx_console_print_repeating("wsx_soap: SOAP-Request", "wsx_soap: SOAP-Request");
        held = std::make_shared<held_request>();
        held->connection = state->reply_queue.ident;
        held->token = ++g_last_token;
        if (length > kInlineBody || state->body_file) {
            const bool room = g_parses < kMaxParses && g_held_bytes + length <= kMaxParseBytes;
            const int submitted = room ? hold_for_parse(agent, thread, held, body, length) : SMTWORK_FULL;
            if (submitted == 0)
                return;
            if (submitted == SMTWORK_FULL) {
                held->parsed = std::make_unique<soap_parsed>();
                held->parsed->refused = XMLRPC_UtilityCreateFault(-32500, kBusy);
            } else if (state->body_file) {
                // No worker (a server without one): read and parsed in this
                // turn.
                parse_job job;
                job.file = state->body_file;
                job.file_length = length;
                held->parsed = parse_body(job);
            }
            // No worker: parsed in this turn, as before.
        }
    }
    if (!held->check)
        held->check = std::make_shared<soap_login_check>();
    safestring *page = page_buffer_new();
    safestring_append(page, "Content-Type: text/xml; charset=utf-8\n\n");
    const int handled = soap_handle(body, length, state, page, held->check.get(), held->parsed.get());
    if (handled == 2 || handled == 3) {
        if ((handled == 2 ? hold_for_check(agent, thread, held, length)
                          : hold_for_session(agent, thread, held, length)) == 0) {
            safestring_free(page);
            return;
        }
        // No room for the check: never hashed here, nor taken for a wrong
        // password (no failure counted); the caller is told to come again,
        // as for a body there is no room to parse.
        soap_parsed busy;
        busy.refused = XMLRPC_UtilityCreateFault(-32500, kBusy);
        soap_handle(body, length, state, page, nullptr, &busy);
    }
    nl_send_page(state, thread, page);
    nl_free(state);
    agent->state = nullptr;
    jx_console_print_repeating("wsx_soap: done", "wsx_soap: done");
}

int soap_start(wsx_agent *agent)
{
    if (XMLRPC_SERVER server = soap_server())
        soap_register_add(server);
    http_wsx_set_admission(agent->app->agent_name, soap_admits);
    return 1;
}

const wsx_application kSoap = {
    .agent_name = "wsx_soap",
    .aliases = {"soap", nullptr},
    .texts_required = 0,
    .application = "rpc",
    .dialog = WSX_DIALOG_SERVICE,
    .reply = soap_reply,
    .start = soap_start,
    // Longer bodies are refused unread (HTTP 413); soap_parse bounds the
    // same length once converted to UTF-8.
    .max_body = SOAP_MAX_BODY,
};

} // namespace

namespace
{

// A run's end drops the requests held for their work, with the bodies
// they hold: the next run starts with none, and none counts against its
// bounds.  After the workers have stopped (their agent ends first).
void forget_held_requests()
{
    g_held.clear();
    g_parses = 0;
    g_held_bytes = 0;
}

} // namespace

int wsx_soap_init()
{
    g_agent.app = &kSoap;
    const int declared = wsx_agent_declare(&g_agent);
    if (declared == 0)
        smt_register_term_hook(forget_held_requests);
    return declared;
}
