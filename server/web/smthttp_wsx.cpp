/*
 * Hands an HTTP request to the web application agent named in the context, then turns that agent's
 * answer into response state in the same context. pass_request_to_wsx_agent sends the request and
 * puts the connection into waiting ahead; the five get_wsx handlers first end that wait through
 * reply_came. Text, binary and pointer answers fill reply_body, reply_size and reply_keep, or name
 * a file, while errors and redirects become a status. reparse_http_body then checks the header
 * block of a reply, and write_http_body sends what lies behind content_offset. The last two
 * functions post events to g_masterq.
 */
#include "server/web/smthttp_agent.h"

#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/kernel/smttran.h"
#include "server/kernel/smtwork.h"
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

// ------------------------------------------------------ web applications

void pass_request_to_wsx_agent(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    http_context *context = &tcb->context;
    // No application name and a name without a running main thread are treated alike: the request
    // ends as not implemented.
    smt_thread *agent = context->wsx_agent ? smt_lookup_thread(context->wsx_agent, "main") : nullptr;
    if (!agent) {
        smt_raise_exception(ev_not_implemented);
        return;
    }
    std::string environment, configuration;
    // Both blocks are built before anything is sent, so a failure here leaves the application
    // without a half-made request and the posted body still with the context.
    if (http_wsx_environment(context, &environment) != 0 ||
        http_wsx_config_block(context, &configuration) != 0) {
        context->cgi_error = HTTP_CGI_NO_RESOURCES;
        context->status = HTTP_INDEX_INTERNAL_ERROR;
        smt_raise_exception(ev_error);
        return;
    }
    // The base host is passed as an empty string, the same as having no virtual host at all.
    const char *vhost =
        context->vhost && std::strcmp(context->vhost, HTTP_BASE_HOST) != 0 ? context->vhost : "";
    // A body in a file is named, and flagged as such; the file passes to
    // the application, which deletes it.
    std::string body_file = context->posted_file ? context->posted_file : "";
    const void *body = context->body;
    // A negative body_length is raised to 0 before the cast, since it would otherwise turn into a
    // huge unsigned size.
    std::uint32_t body_size =
        context->body ? static_cast<std::uint32_t>(std::max(0L, context->body_length)) : 0;
    if (!body_file.empty()) {
        body = body_file.c_str();
        // The size counts the terminating NUL, so the name /tmp/a goes out as 7 bytes.
        body_size = static_cast<std::uint32_t>(body_file.size() + 1);
    }
    send_wsx_reqbin(&agent->queue->qid, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                    context->url ? context->url : "", context->query ? context->query : "", vhost,
                    context->file_name ? context->file_name : (context->url ? context->url : ""), body_size,
                    body, static_cast<std::uint16_t>(environment.size()), environment.data(),
                    static_cast<std::uint16_t>(configuration.size()), configuration.data(),
                    body_file.empty() ? 0 : 1);
    // Only the name string is freed here. Clearing posted_file drops the context's claim on the
    // file, which now belongs to the application.
    if (!body_file.empty()) {
        jx_free(context->posted_file);
        context->posted_file = nullptr;
    }
    // A password check the application queues for this request is dropped
    // once the client closes the connection, also behind what it sends
    // ahead meanwhile.
    smtwork_watch_socket(&thread->queue->qid, tcb->socket);
    // Pairs with end_waiting_ahead in reply_came; what the client sends between the two is held
    // until the answer is there.
    start_waiting_ahead(tcb);
}

namespace
{

// The application has answered: the connection reads again, from the bytes
// held meanwhile.  False (the connection ends) when the client sent more
// ahead than it may.
bool reply_came(smt_thread *thread)
{
    if (end_waiting_ahead(tcb_of(thread)))
        return true;
    smt_raise_exception(ev_sock_closed);
    return false;
}

} // namespace

// Sorts a text reply by its first character. With @/tmp/r1 the reply becomes the temporary file
// /tmp/r1 and the dialog goes on with ev_wsx_redirect; other text, also an empty one, is copied
// into reply_body and goes on with ev_wsx_ok.
void take_reply_text(smt_thread *thread, const char *text)
{
    http_context *context = &tcb_of(thread)->context;
    if (text[0] == '@') {
        // The reply is in a file the application wrote for this request.
        jx_free(context->file_name);
        context->file_name = jx_strdup(text + 1);
        context->temp_file = 1;
        // The size of the file is not known at this point; -1 marks that and replaces a size left
        // from the request.
        context->content_size = -1;
        context->content_offset = 0;
        set_next(ev_wsx_redirect);
        return;
    }
    // With reply_keep set the buffer is not the context's to free, so the old flag must be tested
    // before it is overwritten below.
    if (context->reply_body && !context->reply_keep)
        jx_free(context->reply_body);
    context->reply_body = jx_strdup(text);
    context->reply_size = static_cast<long>(std::strlen(text));
    context->reply_keep = 0;
    set_next(ev_wsx_ok);
}

// Without a decodable reply the request ends with 500.
void bad_reply(smt_thread *thread)
{
    tcb_of(thread)->context.status = HTTP_INDEX_INTERNAL_ERROR;
    smt_raise_exception(ev_error);
}

// The text is copied by take_reply_text, so the decoded message can be freed right after the call.
// A missing text counts as an empty reply.
void get_wsx_return_fields(smt_thread *thread)
{
    if (!reply_came(thread))
        return;
    wsx_ok_msg *message = nullptr;
    if (!thread->event || decode_wsx_ok(thread->event->body, thread->event->body_size, &message) != 0) {
        bad_reply(thread);
        return;
    }
    take_reply_text(thread, message->text ? message->text : "");
    free_wsx_ok(&message);
}

// Copies the data into a buffer of its own, whose length is carried in reply_size because the data
// may contain NUL bytes.
void get_wsx_bin_return_fields(smt_thread *thread)
{
    if (!reply_came(thread))
        return;
    http_context *context = &tcb_of(thread)->context;
    wsx_bin_msg *message = nullptr;
    if (!thread->event || decode_wsx_bin(thread->event->body, thread->event->body_size, &message) != 0) {
        bad_reply(thread);
        return;
    }
    if (context->reply_body && !context->reply_keep)
        jx_free(context->reply_body);
    // One byte more than the data, for the NUL set below; a reply of size 0 thus still gives a
    // valid empty string.
    context->reply_body = static_cast<char *>(jx_alloc(message->size + 1));
    if (message->size)
        std::memcpy(context->reply_body, message->data, message->size);
    context->reply_body[message->size] = '\0';
    context->reply_size = static_cast<long>(message->size);
    context->reply_keep = 0;
    free_wsx_bin(&message);
    set_next(ev_wsx_ok);
}

// Takes over the page by its address instead of copying it. The page becomes reply_body itself,
// and the message's keep value decides whether later code may free it.
void get_wsx_bin_pointer_return_fields(smt_thread *thread)
{
    if (!reply_came(thread))
        return;
    http_context *context = &tcb_of(thread)->context;
    wsx_bin_pointer_msg *message = nullptr;
    if (!thread->event ||
        decode_wsx_bin_pointer(thread->event->body, thread->event->body_size, &message) != 0) {
        bad_reply(thread);
        return;
    }
    // The fields are read into locals because the message is freed before the page is checked and
    // stored.
    void *page = wsx_bin_pointer_take(message->address);
    std::uint32_t size = message->size;
    std::uint16_t keep = message->keep;
    free_wsx_bin_pointer(&message);
    if (!page) {
        bad_reply(thread);
        return;
    }
    if (context->reply_body && !context->reply_keep)
        jx_free(context->reply_body);
    context->reply_body = static_cast<char *>(page);
    context->reply_size = static_cast<long>(size);
    context->reply_keep = keep ? 1 : 0;
    set_next(ev_wsx_ok);
}

// Raises no exception: the outcome is just the status. The index starts at internal error, so a
// reply that cannot be decoded ends as a 500 as well.
void get_wsx_error_fields(smt_thread *thread)
{
    if (!reply_came(thread))
        return;
    http_context *context = &tcb_of(thread)->context;
    wsx_error_msg *message = nullptr;
    int index = HTTP_INDEX_INTERNAL_ERROR;
    if (thread->event && decode_wsx_error(thread->event->body, thread->event->body_size, &message) == 0) {
        // Only the statuses a web application may name; others are a 500.
        if (message->status <= HTTP_INDEX_OVERLOADED)
            index = message->status;
        free_wsx_error(&message);
    }
    context->status = index;
    context->keep_alive = 0;
}

// Reuses context->url for the target of the redirect, with / when the application named none, and
// answers with the found status on a connection that is not kept alive.
void get_wsx_redirect_fields(smt_thread *thread)
{
    if (!reply_came(thread))
        return;
    http_context *context = &tcb_of(thread)->context;
    wsx_redirect_msg *message = nullptr;
    if (!thread->event || decode_wsx_redirect(thread->event->body, thread->event->body_size, &message) != 0) {
        context->status = HTTP_INDEX_INTERNAL_ERROR;
        return;
    }
    jx_free(context->url);
    context->url = jx_strdup(message->url ? message->url : "/");
    free_wsx_redirect(&message);
    context->status = HTTP_INDEX_FOUND;
    context->keep_alive = 0;
}

// Needs a reply that starts with its own header block; without one the request ends with an
// internal error and a trace line naming the application.
void reparse_http_body(smt_thread *thread)
{
    http_context *context = &tcb_of(thread)->context;
    if (http_reparse_body(context) != 0) {
        http_trace("Web application %s replied without a header block",
                   context->wsx_agent ? context->wsx_agent : "");
        context->status = HTTP_INDEX_INTERNAL_ERROR;
        smt_raise_exception(ev_error);
    }
}

void write_http_body(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    http_context *context = &tcb->context;
    if (!after_write(thread))
        return;
    // For a status other than OK the application's body is sent only when it brought its own
    // header.
    bool whole_reply = context->status == HTTP_INDEX_OK || context->own_header;
    if (!context->reply_body || context->method == HTTP_HEAD || !whole_reply)
        return;
    // The offset skips what precedes the content in reply_body: with content_size 5000 and
    // content_offset 1200, 3800 bytes go out, starting at byte 1200.
    long size = context->content_size - context->content_offset;
    if (size <= 0)
        return;
    const char *data = context->reply_body + context->content_offset;
    if (g_dump)
        http_debug_dump("HTTP WRITE", data, static_cast<std::size_t>(size));
    send_smtsock_writep(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                        static_cast<std::uint16_t>(context->write_timeout),
                        static_cast<std::uint32_t>(tcb->socket), static_cast<std::uint32_t>(size), data, 0);
    // Marks the write as outstanding before the thread waits for the socket agent's event.
    tcb->write_pending = 1;
    smt_wait_event();
}

// The event carries no body and no sender queue, and the calling thread does not wait for an
// answer.
void send_master_thread_restart(smt_thread *)
{
    smt_send_event(&g_masterq, nullptr, "_RESTART", nullptr, 0, nullptr, nullptr, nullptr, 0);
}

void send_master_thread_shutdown(smt_thread *)
{
    smt_send_event(&g_masterq, nullptr, "SHUTDOWN", nullptr, 0, nullptr, nullptr, nullptr, 0);
}

} // namespace smthttp_agent
