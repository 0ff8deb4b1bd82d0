#include "server/web/smthttp_agent.h"

#include "server/base/login_throttle.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/kernel/smttran.h"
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
#include <netdb.h>
#include <pwd.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace smthttp_agent
{

// ------------------------------------------------ request and resolution

void parse_http_request(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    http_context *context = &tcb->context;
    context->socket = tcb->socket;
    // Only this request's bytes: a pipelined next request is not its body.
    std::size_t length = context->posted_file ? tcb->header_length : tcb->request_end;
    if (!length || length > tcb->buffer_length)
        length = tcb->buffer_length;
    http_buffer_reserve(&tcb->buffer, tcb->buffer_length, SMTHTTP_BUFFER_MAX);
    int parsed = http_parse_request(context, tcb->buffer.data, length);
    if (context->posted_file)
        context->body_length = tcb->content_length;
    if (!parsed) {
        if (context->status == HTTP_INDEX_TOO_LARGE)
            context->status = HTTP_INDEX_URI_TOO_LONG;
        context->keep_alive = 0;
        smt_raise_exception(ev_error);
        return;
    }
    switch (http_request_event(context, parsed)) {
    case HTTP_EV_GET_REQUEST:
        set_next(ev_get_request);
        break;
    case HTTP_EV_POST_REQUEST:
        set_next(ev_post_request);
        break;
    default:
        set_next(ev_update_request);
        break;
    }
}

void resolve_virtual_hostname(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (!http_resolve_virtual_hostname(&tcb->context, tcb->local)) {
        tcb->context.status = HTTP_INDEX_INTERNAL_ERROR;
        smt_raise_exception(ev_error);
    }
}

void check_client_ip_allowed(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (http_check_client_ip_allowed(&tcb->context, tcb->local, tcb->peer) != HTTP_EV_OK)
        smt_raise_exception(ev_forbidden);
}

int dialog_event(http_event event)
{
    switch (event) {
    case HTTP_EV_OK:
        return ev_ok;
    case HTTP_EV_ERROR:
        return ev_error;
    case HTTP_EV_GET_REQUEST:
        return ev_get_request;
    case HTTP_EV_POST_REQUEST:
        return ev_post_request;
    case HTTP_EV_UPDATE_REQUEST:
        return ev_update_request;
    case HTTP_EV_FORBIDDEN:
        return ev_forbidden;
    case HTTP_EV_NOT_FOUND:
        return ev_not_found;
    case HTTP_EV_WSX:
        return ev_wsx;
    case HTTP_EV_FILTER:
        return ev_filter;
    case HTTP_EV_CGI:
        return ev_cgi;
    case HTTP_EV_HTML:
        return ev_html;
    case HTTP_EV_EXECUTABLE:
        return ev_executable;
    case HTTP_EV_FILE:
        return ev_file;
    case HTTP_EV_DIRECTORY:
        return ev_directory;
    case HTTP_EV_UNAUTHORIZED:
        return ev_unauthorized;
    }
    return ev_error;
}

void get_url_type(smt_thread *thread)
{
    set_next(dialog_event(http_resolve_url(&tcb_of(thread)->context)));
}

void check_file_or_directory(smt_thread *thread)
{
    set_next(dialog_event(http_check_file_or_directory(&tcb_of(thread)->context)));
}

void get_default_web_page(smt_thread *thread)
{
    set_next(dialog_event(http_find_default_page(&tcb_of(thread)->context)));
}

void check_if_protected(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    int allowed = 0;
    http_event event = http_check_if_protected(&tcb->context, tcb->local, tcb->peer, &allowed);
    tcb->update_allowed = allowed;
    const http_context *context = &tcb->context;
    if (context->authenticated)
        login_throttle_succeeded(tcb->peer, context->username);
    else if (event == HTTP_EV_UNAUTHORIZED && context->username && *context->username) {
        // Wrong credentials: logged without the password; the refusal waits
        // for the client address's delay (Delay-Failed-Login).
        int count = 0;
        tcb->login_delay = login_throttle_failed(tcb->peer, std::time(nullptr), &count, context->username);
        std::string name(context->username, strnlen(context->username, 64));
        for (char &c : name)
            if (static_cast<unsigned char>(c) < 32 || c == 127 || c == '"')
                c = '?';
        smt_send_text(&g_operq, "INFO", "smthttp: login failed: user \"%s\" from %s (%i in a row)",
                      name.c_str(), tcb->peer, count);
    }
    if (event == HTTP_EV_FORBIDDEN)
        smt_raise_exception(ev_forbidden);
    else
        set_next(dialog_event(event));
}

// --------------------------------------------------------------- updates

void update_resource_from_request(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    // The permission belongs to this request alone (Check-If-Protected).
    if (!tcb->update_allowed) {
        smt_raise_exception(ev_forbidden);
        return;
    }
    if (http_update_resource(&tcb->context) != 0)
        smt_raise_exception(ev_error);
}

} // namespace smthttp_agent
