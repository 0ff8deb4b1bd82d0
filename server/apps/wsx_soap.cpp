#include "server/apps/wsx_soap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/apps/soap_server.h"
#include "server/apps/wsx_agent.h"
#include "server/base/safestring.h"
#include "server/kernel/login_gate.h"
#include "server/kernel/smtwork.h"
#include "server/kernel/wsxmsg.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_strtab.h"
#include "server/settings/settings.h"
#include "server/shell/session_password.h"
#include "server/web/http_request.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigation_loop.h"

namespace
{

wsx_agent g_agent;

// A request answered in more than one turn waits unanswered while a worker
// parses its large body or hashes its password; once that is done the same
// request comes to this agent again from the same connection and finds
// here what was done.
struct held_request {
    std::uint32_t connection = 0;
    std::size_t digest = 0;                  // of the body: another request never takes it
    std::size_t bytes = 0;                   // of a body held for a parse or a check
    bool ready = false;                      // the worker's part is done
    std::unique_ptr<soap_parsed> parsed;     // none: parsed in the turn
    std::shared_ptr<soap_login_check> check; // none: no password hashed
};
std::vector<std::shared_ptr<held_request>> g_held;
// Requests waiting for a worker at once; more are refused unchecked (the
// work agent bounds password checks tighter, and the bytes of the bodies
// held are bounded too).
constexpr std::size_t kMaxChecks = 1024;
// A body up to this size is parsed in the turn: it holds at most a few
// thousand elements, a few milliseconds of the event thread.  Larger ones
// go to a worker, at most kMaxParses at a time and kMaxParseBytes of
// bodies held together, for parses and password checks (each holds its
// body, copies of it and its tree, a few times its size); beyond that the
// caller is told to come again.
constexpr std::size_t kInlineBody = 8 * 1024;
constexpr std::size_t kMaxParses = 16;
// The fault of a request there is no room for now.
constexpr const char *kBusy = "server busy";
constexpr std::size_t kMaxParseBytes = 8 * SOAP_MAX_BODY;
// Bytes of large bodies answered since the heap was last given back: once
// that much came and none is left in flight, the heap returns what the
// burst used.
constexpr std::size_t kGiveBackAfter = 16 * 1024 * 1024;
std::size_t g_large_bytes = 0;

std::size_t body_digest(const char *body, std::size_t length)
{
    return std::hash<std::string_view>{}(std::string_view(body, length));
}

// The finished work of the connection's request, taken out of the list.
std::shared_ptr<held_request> take_held(std::uint32_t connection, std::size_t digest)
{
    auto it = std::find_if(g_held.begin(), g_held.end(), [&](const std::shared_ptr<held_request> &h) {
        return h->connection == connection && h->digest == digest && h->ready;
    });
    if (it == g_held.end())
        return nullptr;
    std::shared_ptr<held_request> held = std::move(*it);
    g_held.erase(it);
    return held;
}

// The body's length.  A spooled body's file ends with a line feed of the
// HTTP server's own: not the client's, and not counted against the bound.
std::size_t body_length(const nl_state *state)
{
    std::size_t length = state->raw_body_length;
    if (state->raw_body && state->raw_body == state->file_body && length > 0 &&
        state->raw_body[length - 1] == '\n')
        --length;
    return length;
}

// The request again as it came, but a body spooled to a file (which its
// decoding deleted) now in the message itself.
std::string request_again(const nl_state *state, const smt_event *request)
{
    const wsx_reqbin_msg *message = state->message;
    if (!message || !message->body_in_file)
        return std::string(reinterpret_cast<const char *>(request->body), request->body_size);
    unsigned char *buffer = nullptr;
    const std::size_t size =
        encode_wsx_reqbin(&buffer, message->url, message->arguments, message->virtual_host,
                          message->file_name, static_cast<std::uint32_t>(body_length(state)), state->raw_body,
                          message->env_size, message->env, message->config_size, message->config, 0);
    std::string bytes(reinterpret_cast<const char *>(buffer), size);
    jx_free(buffer);
    return bytes;
}

std::size_t parses_in_flight()
{
    return static_cast<std::size_t>(
        std::count_if(g_held.begin(), g_held.end(), [](const auto &h) { return !h->ready && !h->check; }));
}

// Bytes of the bodies held for a parse or a password check.
std::size_t bytes_in_flight()
{
    std::size_t bytes = 0;
    for (const auto &h : g_held)
        if (!h->ready)
            bytes += h->bytes;
    return bytes;
}

// What brings a held request back: once its work is done the same request
// comes to this agent again; a client gone before its work ran gets a busy
// answer on a connection still open, and its request is dropped.
struct replay {
    std::shared_ptr<held_request> held;
    std::string body;
    smt_qid sender, self;

    void operator()(bool gone) const
    {
        if (gone) {
            std::erase(g_held, held);
            if (smt_lookup_queue(&sender))
                send_wsx_error(&sender, &self, nullptr, nullptr, nullptr, 0, HTTP_INDEX_OVERLOADED);
            return;
        }
        held->ready = true;
        smt_send_event(&self, &sender, "WSX_REQBIN", body.data(), static_cast<std::uint32_t>(body.size()),
                       nullptr, nullptr, nullptr, 0);
    }
};

// The replay of the request being served; nothing when it cannot be held.
std::optional<replay> replay_of(smt_thread *thread, const std::shared_ptr<held_request> &held)
{
    const smt_event *request = thread->event;
    if (!request || g_agent.state->raw_body_length > UINT32_MAX || g_held.size() >= kMaxChecks)
        return std::nullopt;
    return replay{held, request_again(g_agent.state, request), request->sender, thread->queue->qid};
}

// Hands the job to a worker and keeps the request; when the job is done
// the request comes again.  0, SMTWORK_FULL when there is no room for it,
// -1 without a worker.  A job must answer a non-empty text: an empty one
// says that the connection went before the job ran.
int hold_for(smt_thread *thread, std::shared_ptr<held_request> held, smtwork_job job)
{
    std::optional<replay> again = replay_of(thread, held);
    if (!again)
        return g_held.size() >= kMaxChecks ? SMTWORK_FULL : -1;
    const int submitted = smtwork_submit_then(
        std::move(job), [again = std::move(*again)](const std::string &result) { again(result.empty()); });
    if (submitted != 0)
        return submitted;
    g_held.push_back(std::move(held));
    return 0;
}

// The password goes to the log-in gate, the request waiting with its body,
// which counts among the bytes in flight: 0, or LOGIN_GATE_BUSY when there
// is no room for the check or its body.
int hold_for_check(smt_thread *thread, const std::shared_ptr<held_request> &held, std::size_t length)
{
    std::shared_ptr<soap_login_check> check = held->check;
    if (bytes_in_flight() + length > kMaxParseBytes)
        return LOGIN_GATE_BUSY;
    std::optional<replay> again = replay_of(thread, held);
    if (!again)
        return LOGIN_GATE_BUSY;
    const char *address = g_agent.state->env ? jx_strtab_get(g_agent.state->env, "REMOTE_ADDR") : nullptr;
    login_attempt attempt;
    attempt.door = "wsx_soap";
    attempt.address = address ? address : "";
    attempt.name = check->user;
    attempt.password = check->password;
    attempt.owner = g_agent.state->reply_queue;
    const int submitted =
        login_gate_check(std::move(attempt), [check, again = std::move(*again)](const login_result &result) {
            // Unchecked (the client gone, or no worker in time): a
            // connection still open is told "busy".
            const bool unchecked =
                result.verdict == login_verdict::gone || result.verdict == login_verdict::busy;
            if (!unchecked) {
                check->done = true;
                check->account = result.account;
                check->delay_ms = result.delay_ms;
            }
            again(unchecked);
        });
    if (submitted != 0)
        return submitted;
    held->bytes = length;
    g_held.push_back(held);
    return 0;
}

// A call of a session whose password (set over the control port) the gate
// has not checked waits for that check like a password of its own: 0, or
// LOGIN_GATE_BUSY.
int hold_for_session(smt_thread *thread, const std::shared_ptr<held_request> &held, std::size_t length)
{
    session_object *session =
        web_sessions ? session_find(web_sessions, held->check->session.c_str()) : nullptr;
    if (!session || bytes_in_flight() + length > kMaxParseBytes)
        return LOGIN_GATE_BUSY;
    std::optional<replay> again = replay_of(thread, held);
    if (!again)
        return LOGIN_GATE_BUSY;
    const char *address = g_agent.state->env ? jx_strtab_get(g_agent.state->env, "REMOTE_ADDR") : nullptr;
    session_password_wait wait;
    wait.door = "wsx_soap";
    wait.address = address ? address : "";
    wait.owner = g_agent.state->reply_queue;
    wait.resume = [again = std::move(*again)](bool gone) { again(gone); };
    if (session_password_check(session, std::move(wait)) != session_password_step::held)
        return LOGIN_GATE_BUSY;
    held->bytes = length;
    g_held.push_back(held);
    return 0;
}

// The worker gets its own copy of the body: the request state is freed
// before the job ends.
int hold_for_parse(smt_thread *thread, const std::shared_ptr<held_request> &held, const char *body,
                   std::size_t length)
{
    return hold_for(thread, held, [held, text = std::string(body, length)]() {
        held->parsed = soap_parse(text.data(), text.size());
        return std::string("1");
    });
}

// After a large body is answered: the heap gives back what a burst of them
// used once it is over.
void large_body_answered(std::size_t length)
{
    g_large_bytes += length;
    if (g_large_bytes >= kGiveBackAfter && parses_in_flight() == 0) {
        g_large_bytes = 0;
        jx_mem_give_back();
    }
}

void soap_reply(wsx_agent *agent, smt_thread *thread)
{
    nl_state *state = agent->state;
    if (!state)
        return; // the decoder has answered already
    if (!state->raw_body || state->raw_body_length == 0 || !soap_server()) {
        wsx_send_error(agent, thread, 13);
        return;
    }
    const auto *body = reinterpret_cast<const char *>(state->raw_body);
    const std::size_t length = body_length(state);
    const std::uint32_t connection = state->reply_queue.ident;
    const std::size_t digest = body_digest(body, length);
    std::shared_ptr<held_request> held = take_held(connection, digest);
    if (!held) {
        // A line of no content but its number: counted, so that a flood of
        // requests does not flood the console.
        jx_console_print_repeating("wsx_soap: SOAP-Request", "wsx_soap: SOAP-Request");
        held = std::make_shared<held_request>();
        held->connection = connection;
        held->digest = digest;
        if (length > kInlineBody) {
            held->bytes = length;
            const bool room = parses_in_flight() < kMaxParses && bytes_in_flight() + length <= kMaxParseBytes;
            const int submitted = room ? hold_for_parse(thread, held, body, length) : SMTWORK_FULL;
            if (submitted == 0) {
                nl_free(state);
                agent->state = nullptr;
                return;
            }
            if (submitted == SMTWORK_FULL) {
                held->parsed = std::make_unique<soap_parsed>();
                held->parsed->refused = XMLRPC_UtilityCreateFault(-32500, kBusy);
            }
            // No worker: parsed in this turn, as before.
        }
    } else {
        held->ready = false; // it may be held again, for its password
    }
    if (!held->check)
        held->check = std::make_shared<soap_login_check>();
    safestring *page = page_buffer_new();
    safestring_append(page, "Content-Type: text/xml; charset=utf-8\n\n");
    const int handled = soap_handle(body, length, state, page, held->check.get(), held->parsed.get());
    if (handled == 2 || handled == 3) {
        if ((handled == 2 ? hold_for_check(thread, held, length) : hold_for_session(thread, held, length)) ==
            0) {
            safestring_free(page);
            nl_free(state);
            agent->state = nullptr;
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
    held.reset();
    if (length > kInlineBody)
        large_body_answered(length);
    jx_console_print_repeating("wsx_soap: done", "wsx_soap: done");
}

int soap_start(wsx_agent *)
{
    if (XMLRPC_SERVER server = soap_server())
        soap_register_add(server);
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

int wsx_soap_init()
{
    g_agent.app = &kSoap;
    return wsx_agent_declare(&g_agent);
}
