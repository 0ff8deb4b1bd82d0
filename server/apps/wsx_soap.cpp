#include "server/apps/wsx_soap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/apps/soap_server.h"
#include "server/apps/wsx_agent.h"
#include "server/base/safestring.h"
#include "server/kernel/smtwork.h"
#include "server/kernel/wsxmsg.h"
#include "server/settings/settings.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_mem.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/user_manager.h"

namespace
{

wsx_agent g_agent;

// A request whose password is hashed on a worker waits unanswered; once
// the hash is done the same request comes to this agent again from the
// same connection and finds its check here.
struct held_check {
    std::uint32_t connection;
    std::shared_ptr<soap_login_check> check;
};
std::vector<held_check> g_checks;
// More requests in flight than this are checked at once, as before.
constexpr std::size_t kMaxChecks = 256;

// The finished check of the connection's request, taken out of the list.
std::shared_ptr<soap_login_check> take_check(std::uint32_t connection)
{
    auto it = std::find_if(g_checks.begin(), g_checks.end(),
                           [&](const held_check &h) { return h.connection == connection && h.check->done; });
    if (it == g_checks.end())
        return nullptr;
    std::shared_ptr<soap_login_check> check = std::move(it->check);
    g_checks.erase(it);
    return check;
}

// The request again as it came, but a body spooled to a file (which its
// decoding deleted) now in the message itself.
std::string request_again(const nl_state *state, const smt_event *request)
{
    const wsx_reqbin_msg *message = state->message;
    if (!message || !message->body_in_file)
        return std::string(reinterpret_cast<const char *>(request->body), request->body_size);
    unsigned char *buffer = nullptr;
    const std::size_t size = encode_wsx_reqbin(
        &buffer, message->url, message->arguments, message->virtual_host, message->file_name,
        static_cast<std::uint32_t>(state->raw_body_length), state->raw_body, message->env_size, message->env,
        message->config_size, message->config, 0);
    std::string bytes(reinterpret_cast<const char *>(buffer), size);
    jx_free(buffer);
    return bytes;
}

// Hands the check to a worker; the request comes again when it is done.
bool hold_for_check(smt_thread *thread, std::uint32_t connection, std::shared_ptr<soap_login_check> check)
{
    const smt_event *request = thread->event;
    if (!request || g_agent.state->raw_body_length > UINT32_MAX)
        return false;
    std::string body = request_again(g_agent.state, request);
    smt_qid sender = request->sender;
    smt_qid self = thread->queue->qid;
    std::string hash = check->hash;
    std::string secret = check->password;
    const int submitted = smtwork_submit_then(
        [hash, secret]() mutable {
            const int ok = user_hash_matches(hash.c_str(), secret.c_str());
            explicit_bzero(secret.data(), secret.size());
            return std::string(ok ? "1" : "0");
        },
        [check, body, sender, self](const std::string &result) {
            check->done = true;
            check->matched = result == "1";
            smt_send_event(&self, &sender, "WSX_REQBIN", body.data(), static_cast<std::uint32_t>(body.size()),
                           nullptr, nullptr, nullptr, 0);
        });
    if (submitted != 0)
        return false;
    g_checks.push_back({connection, std::move(check)});
    return true;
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
    const std::uint32_t connection = state->reply_queue.ident;
    std::shared_ptr<soap_login_check> check = take_check(connection);
    // Lines of no content but their number: counted, so that a flood of
    // requests does not flood the console.
    if (!check)
        jx_console_print_repeating("wsx_soap: SOAP-Request", "wsx_soap: SOAP-Request");
    if (!check && g_checks.size() < kMaxChecks)
        check = std::make_shared<soap_login_check>();
    const auto *body = reinterpret_cast<const char *>(state->raw_body);
    safestring *page = page_buffer_new();
    safestring_append(page, "Content-Type: text/xml; charset=utf-8\n\n");
    if (soap_handle(body, state->raw_body_length, state, page, check.get()) == 2) {
        if (hold_for_check(thread, connection, std::move(check))) {
            safestring_free(page);
            nl_free(state);
            agent->state = nullptr;
            return;
        }
        // No worker: hashed in the call, as before.
        soap_handle(body, state->raw_body_length, state, page);
    }
    nl_send_page(state, thread, page);
    nl_free(state);
    agent->state = nullptr;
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
};

} // namespace

int wsx_soap_init()
{
    if (smtwork_init() != 0)
        return -1;
    g_agent.app = &kSoap;
    return wsx_agent_declare(&g_agent);
}
