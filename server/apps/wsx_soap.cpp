#include "server/apps/wsx_soap.h"

#include "server/apps/soap_server.h"
#include "server/apps/wsx_agent.h"
#include "server/base/safestring.h"
#include "server/pbxdata/settings.h"
#include "server/platform/jx_console.h"
#include "server/webfw/navigation_loop.h"

namespace
{

wsx_agent g_agent;

void soap_reply(wsx_agent *agent, smt_thread *thread)
{
    nl_state *state = agent->state;
    if (!state)
        return; // the decoder has answered already
    if (!state->raw_body || state->raw_body_length == 0 || !soap_server()) {
        wsx_send_error(agent, thread, 13);
        return;
    }
    safestring *page = page_buffer_new();
    jx_console_print("wsx_soap: SOAP-Request");
    safestring_append(page, "Content-Type: text/xml; charset=utf-8\n\n");
    soap_handle(reinterpret_cast<const char *>(state->raw_body), state->raw_body_length, state, page);
    nl_send_page(state, thread, page);
    nl_free(state);
    agent->state = nullptr;
    jx_console_print("wsx_soap: done");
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
    g_agent.app = &kSoap;
    return wsx_agent_declare(&g_agent);
}
