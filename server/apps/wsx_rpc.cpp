/*
 * Turns a web request into one method call and the result into XML. The reply function copies the
 * request's fields into an argument tree, passes it with an empty result tree to rpc_dispatch, and
 * then writes either the error number or the result. The recursive writer checks element names and
 * escapes texts, so methods can store plain strings. Both trees live for a single request, and
 * each reply path ends by freeing the agent's state and clearing the pointer to it.
 */
#include "server/apps/wsx_rpc.h"

#include <cstring>

#include "server/apps/rpc_argument.h"
#include "server/apps/rpc_method.h"
#include "server/apps/wsx_agent.h"
#include "server/base/safestring.h"
#include "server/kernel/wsxmsg.h"
#include "server/platform/jx_strtab.h"
#include "server/settings/run_objects.h"
#include "server/settings/settings.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigation_loop.h"

namespace
{

wsx_agent g_agent;

// Accepts "a-1" and "_x.2" but refuses "1a", "-a" and "a:b": digits, '-' and '.' may only follow
// the first character. A null or empty name is refused too.
bool xml_name(const char *name)
{
    // ASCII names only, and no colon: a namespace-aware reader would take
    // it for an unbound prefix.
    auto start = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    auto rest = [&](unsigned char c) { return start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; };
    if (!name || !start(static_cast<unsigned char>(name[0])))
        return false;
    for (const char *p = name + 1; *p; ++p)
        if (!rest(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

// Writes the text so that it cannot be taken for markup: "a<b" becomes "a&#x3c;b".
void append_escaped(safestring *out, const char *text)
{
    for (const char *p = text; *p; ++p) {
        // The cast matters for bytes from 0x80 on: as a signed char they would be negative, fail
        // the test against 0x20 and be dropped. As it is they pass unchanged, which suits the
        // declared ISO-8859-1.
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"':
            safestring_append(out, "&#x22;");
            break;
        case '&':
            safestring_append(out, "&amp;");
            break;
        case '<':
            safestring_append(out, "&#x3c;");
            break;
        case '>':
            safestring_append(out, "&#x3e;");
            break;
        default:
            if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                safestring_append_char(out, static_cast<char>(c));
        }
    }
}

void rpc_reply(wsx_agent *agent, smt_thread *thread)
{
    nl_state *state = agent->state;
    safestring *page = page_buffer_new();
    rpc_argument *arguments = rpc_arg_struct("arguments");
    rpc_argument *result = rpc_arg_struct("result");
    safestring_append(page, "Content-Type: application/xml\n\n");
    const char *action = nl_field(state, "action");

    // Every parameter is passed but the credentials; "jx_user" is the
    // session's user, whatever the request says.
    const char *name = nullptr, *value = nullptr;
    // Each step continues from the name found last, and null starts at the beginning. Skipped
    // names still move the loop on, because after is set in the loop header.
    for (const char *after = nullptr; jx_strtab_next(state->fields, after, &name, &value); after = name)
        if (std::strcmp(name, "jx_user") != 0 && std::strcmp(name, "PWD") != 0 &&
            std::strcmp(name, "JXSID") != 0)
            rpc_arg_add(arguments, rpc_arg_string(name, value));
    // Taken from the session, not from the request. Without a name an empty string is passed, so
    // the argument is present in every call.
    const char *login = user_name(user_of_session(web_users, state->session));
    rpc_arg_add(arguments, rpc_arg_string("jx_user", login ? login : ""));

    int error = 0;
    // A missing action is passed as an empty string, so the dispatcher never receives a null name.
    rpc_dispatch(rpc_methods, action ? action : "", arguments, result, &error);
    // Texts are sent as the server holds them, in ISO-8859-1.
    safestring_append(page, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");
    // On an error the result tree is left out altogether, even if the method had already filled
    // part of it.
    if (error) {
        safestring_append(page, "<error>");
        safestring_append_int(page, error);
        safestring_append(page, "</error>");
    } else {
        rpc_write_xml(result, page);
    }
    nl_send_page(state, thread, page);
    rpc_arg_free(arguments);
    rpc_arg_free(result);
    nl_free(state);
    agent->state = nullptr;
}

// Answers with a fixed text, without argument or result trees. The number stands in a <code>
// element here, whereas rpc_reply writes it directly into <error>.
void rpc_error_reply(wsx_agent *agent, smt_thread *thread)
{
    static constexpr char reply[] = "Content-Type: application/xml\n\n<error>\n<code>15</code>\n</error>";
    // The size is reduced by one to leave out the terminating zero of the literal.
    send_wsx_bin(&agent->state->reply_queue, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                 sizeof reply - 1, reply);
    nl_free(agent->state);
    agent->state = nullptr;
}

const wsx_application kRpc = {
    .agent_name = "wsx_rpc",
    .aliases = {"rpc", nullptr},
    .texts_required = 0,
    .application = "rpc",
    .dialog = WSX_DIALOG_RPC,
    .reply = rpc_reply,
    .error_reply = rpc_error_reply,
    // Its body is decoded before the session is checked: the actions take
    // a few short fields (the longest a scratch note), far below this.
    .max_body = 256 * 1024,
};

} // namespace

// A leaf "a" with the text "x" gives "<a>x</a>" and a line feed. The name is written unescaped,
// which is why it has to pass xml_name first.
void rpc_write_xml(rpc_argument *node, safestring *out)
{
    if (!xml_name(node->name))
        return;
    safestring_append_char(out, '<');
    safestring_append(out, node->name);
    safestring_append_char(out, '>');
    append_escaped(out, rpc_arg_to_string(node));
    // The children form a ring: the last one's next is the first again. The loop therefore tests
    // after each step, and a null first marks a leaf. For A and B it writes A, then B, and stops
    // on coming back to A.
    if (rpc_argument *child = node->first) {
        safestring_append_char(out, '\n');
        do {
            rpc_write_xml(child, out);
            child = child->next;
        } while (child != node->first);
    }
    safestring_append(out, "</");
    safestring_append(out, node->name);
    safestring_append(out, ">\n");
}

int wsx_rpc_init()
{
    g_agent.app = &kRpc;
    return wsx_agent_declare(&g_agent);
}
