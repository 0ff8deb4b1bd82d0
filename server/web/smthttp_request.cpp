#include "server/web/smthttp_agent.h"

#include "server/kernel/login_gate.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/kernel/smttran.h"
#include "server/kernel/wsxmsg.h"
#include "server/platform/jx_ini.h"
#include "server/platform/jx_logtext.h"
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
    // In whole, body too: from now on the request waits for its answer.
    door_request_in(tcb);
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
        // Its refusal is logged under its host (the default host for a
        // request line that does not parse) as any answer.
        http_resolve_virtual_hostname(context, host_local_address(tcb));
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
    if (!http_resolve_virtual_hostname(&tcb->context, host_local_address(tcb))) {
        tcb->context.status = HTTP_INDEX_INTERNAL_ERROR;
        smt_raise_exception(ev_error);
    }
}

void check_client_ip_allowed(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (http_check_client_ip_allowed(&tcb->context, mask_local_address(tcb, tcb->context.webmask),
                                     tcb->peer) != HTTP_EV_OK)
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

namespace
{

void end_protection_check(smt_thread *thread, bool matched)
{
    smthttp_tcb *tcb = tcb_of(thread);
    int allowed = 0;
    const http_event event = http_protection_outcome(&tcb->context, tcb->protection, matched, &allowed);
    tcb->update_allowed = allowed;
    if (event == HTTP_EV_FORBIDDEN)
        smt_raise_exception(ev_forbidden);
    else
        set_next(dialog_event(event));
}

} // namespace

// A password is compared by the log-in gate, on a worker (a stored hash
// takes long), which counts and logs a refusal; the request waits for the
// answer (Password-Checked-Event) while every other client is served.
void check_if_protected(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    http_context *context = &tcb->context;
    std::string stored;
    tcb->protection = http_protection_of(context, nullptr, tcb->peer, &stored);
    tcb->update_allowed = 0;
    if (!tcb->protection.check) {
        end_protection_check(thread, false);
        return;
    }
    login_attempt attempt;
    attempt.door = "smthttp";
    attempt.address = tcb->peer;
    attempt.name = context->username ? context->username : "";
    attempt.password = context->password ? context->password : "";
    attempt.owner = thread->queue->qid;
    attempt.socket = tcb->socket;
    attempt.matches = http_protection_matches;
    attempt.at_once = http_protection_at_once; // clear secrets wait for no hash
    attempt.stored = std::move(stored);
    // The superuser's password alone opens under any name: one account.
    if (tcb->protection.superuser && !tcb->protection.user)
        attempt.account = "*superuser";
    if (login_gate_check_event(std::move(attempt), &thread->queue->qid, "PASSWORD_CHECKED") != 0) {
        // No room for the check: not checked, nothing counted; the client
        // may come again (the "overloaded" answer).
        smt_raise_exception(ev_overloaded);
        return;
    }
    tcb->password_pending = 1;
    start_waiting_ahead(tcb);
}

void finish_password_check(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (!tcb->password_pending)
        return;
    tcb->password_pending = 0;
    const login_result result = login_gate_event_result(thread->event);
    if (!end_waiting_ahead(tcb) || result.verdict == login_verdict::gone) {
        // The client closed the connection before its check ran: dropped
        // unchecked, nothing counted, nobody to answer.
        smt_raise_exception(ev_sock_closed);
        return;
    }
    if (result.verdict == login_verdict::busy) {
        // No worker took the check in time: not checked, as without room.
        smt_raise_exception(ev_overloaded);
        return;
    }
    if (result.verdict == login_verdict::refused)
        tcb->login_delay = result.delay_ms;
    end_protection_check(thread, result.verdict == login_verdict::granted);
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
    int error = 0;
    if (http_update_resource(&tcb->context, &error) == 0)
        return;
    // The client is told 403 as for any refused update; what the file
    // system said is for the operator (a full disk, a quota).
    if (error)
        tell_file_failure(tcb, error, "the files stay as they were");
    smt_raise_exception(ev_error);
}

void tell_file_failure(const smthttp_tcb *tcb, int error, const char *outcome)
{
    const http_context &c = tcb->context;
    const std::string line = std::string("smthttp: ") + http_method_name(c.method, "request") + " of \"" +
                             jx_log_escaped(c.url ? c.url : "", jx_log_field::quoted) + "\" from " +
                             tcb->peer + " failed: " + std::strerror(error) + "; " + outcome;
    operator_text("ERROR", line.c_str());
}

} // namespace smthttp_agent
