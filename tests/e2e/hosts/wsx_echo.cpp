// Test web application "wsx_echo": registers the alias /echo with the HTTP
// agent and answers every request with what it received, as plain text:
// the request fields, the body (or the content of the body's file, which it
// then deletes, as every web application does), and the environment and
// configuration entries asked for.  Some paths choose other replies:
//   /echo/error   WSX_ERROR with the status index given as query (e.g. 13)
//   /echo/redirect  WSX_REDIRECT to the query
//   /echo/bin     WSX_BIN instead of WSX_BIN_POINTER
//   /echo/bare    a reply without a header block
// With WSX_ECHO_BODIES_MOST in the environment it takes request bodies at
// their header only while the bytes of its bodies held stay within that
// many, and answers "busy" in place of the others.
#include "tests/e2e/hosts/wsx_echo.h"

#include "server/kernel/smtlib.h"
#include "server/kernel/wsxmsg.h"
#include "server/platform/jx_mem.h"
#include "server/web/http_wsx.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace
{

// clang-format off
#define WSX_ECHO_EVENTS(X)              \
    X(ok_event, "Ok-Event")             \
    X(request_event, "Request-Event")   \
    X(shutdown_event, "Shutdown-Event")

enum { WSX_ECHO_EVENTS(SMT_ID) event_count };
// clang-format on
// clang-format off
#define WSX_ECHO_STATES(X)        \
    X(main_state, "Main")         \
    X(defaults_state, "Defaults")

enum { WSX_ECHO_STATES(SMT_ID) state_count };
// clang-format on
// clang-format off
#define WSX_ECHO_MODULES(X)                          \
    X(register_alias, "Register-Alias")              \
    X(answer_request, "Answer-Request")              \
    X(terminate_the_thread, "Terminate-The-Thread")

enum { WSX_ECHO_MODULES(SMT_MODULE_ID) module_count };
// clang-format on

// Each name=value text of a symbol block, one a line.
std::string block_lines(const unsigned char *block, std::size_t size, std::string_view prefix)
{
    std::string out;
    std::size_t i = 0;
    while (i < size && block[i]) {
        const char *text = reinterpret_cast<const char *>(block + i);
        std::size_t length = strnlen(text, size - i);
        out += prefix;
        out.append(text, length);
        out += '\n';
        i += length + 1;
    }
    return out;
}

void initialise(smt_thread *)
{
    dialog_next_event = ok_event;
}

void register_alias(smt_thread *thread)
{
    smt_thread *http = smt_lookup_thread("smthttp", "main");
    if (http)
        send_wsx_install(&http->queue->qid, &thread->queue->qid, nullptr, nullptr, nullptr, 0, "", "/echo",
                         "wsx_echo");
}

void answer_request(smt_thread *thread)
{
    const smt_qid reply_to = thread->event->sender;
    wsx_reqbin_msg *request = nullptr;
    if (decode_wsx_reqbin(thread->event->body, thread->event->body_size, &request) != 0) {
        send_wsx_error(&reply_to, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 18);
        return;
    }
    std::string url = request->url;
    std::string query = request->arguments;
    if (url == "/echo/error") {
        send_wsx_error(&reply_to, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                       static_cast<std::uint16_t>(std::atoi(query.c_str())));
        free_wsx_reqbin(&request);
        return;
    }
    if (url == "/echo/redirect") {
        send_wsx_redirect(&reply_to, &thread->queue->qid, nullptr, nullptr, nullptr, 0, query.c_str());
        free_wsx_reqbin(&request);
        return;
    }
    std::string body;
    if (const char *file = wsx_reqbin_body_file(request)) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        body = "file:" + content.str();
        unlink(file);
    } else {
        body.assign(reinterpret_cast<const char *>(request->body), request->body_size);
    }
    std::string page = url == "/echo/bare" ? "" : "Content-Type: text/plain\r\nX-Echo: 1\r\n\r\n";
    page += "url=" + url + "\n";
    page += "query=" + query + "\n";
    page += "vhost=" + std::string(request->virtual_host) + "\n";
    page += "file=" + std::string(request->file_name) + "\n";
    page += "env-size=" + std::to_string(request->env_size) + "\n";
    page += block_lines(request->env, request->env_size, "env:");
    page += block_lines(request->config, request->config_size, "cfg:");
    page += "body=" + body;
    free_wsx_reqbin(&request);
    if (url == "/echo/bin") {
        send_wsx_bin(&reply_to, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                     static_cast<std::uint32_t>(page.size()), page.data());
        return;
    }
    char *buffer = static_cast<char *>(jx_alloc(page.size() + 1));
    std::memcpy(buffer, page.c_str(), page.size() + 1);
    send_wsx_bin_pointer(&reply_to, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                         static_cast<std::uint32_t>(page.size()), buffer, 0);
}

void terminate_the_thread(smt_thread *)
{
    dialog_next_event = SMT_TERMINATE_EVENT;
}

std::size_t g_bodies_most = 0;

const char *admit(std::size_t length, std::size_t held, const char *)
{
    return held + length > g_bodies_most ? "Content-Type: text/plain\r\n\r\nbusy" : nullptr;
}

const smt_module_entry kModules[] = {WSX_ECHO_MODULES(SMT_MODULE)};
const char *const kStateNames[] = {WSX_ECHO_STATES(SMT_NAME)};
const char *const kEventNames[] = {WSX_ECHO_EVENTS(SMT_NAME)};

} // namespace

int wsx_echo_init()
{
    static constexpr smt_method_entry kMethods[] = {
        {"WSX_REQBIN", request_event, 0},
        {"SHUTDOWN", shutdown_event, 255},
    };
    // clang-format off
    const std::vector<smt_dialog_row> rows = {
        {main_state,     {ok_event},       SMT_SAME_STATE, {m_register_alias}},
        {main_state,     {request_event},  SMT_SAME_STATE, {m_answer_request}},
        {defaults_state, {shutdown_event}, SMT_SAME_STATE, {m_terminate_the_thread}},
    };
    // clang-format on
    smt_agent_def def{.name = "wsx_echo"};
    def.dialog = {initialise, kModules, kStateNames, kEventNames, rows, defaults_state};
    def.methods = kMethods;
    if (!smt_declare(def))
        return -1;
    if (const char *most = std::getenv("WSX_ECHO_BODIES_MOST")) {
        g_bodies_most = static_cast<std::size_t>(std::strtoull(most, nullptr, 10));
        http_wsx_set_admission("wsx_echo", admit);
    }
    return smt_create_thread("wsx_echo", "main") ? 0 : -1;
}
