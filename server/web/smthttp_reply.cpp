#include "server/web/smthttp_agent.h"

#include "server/base/login_throttle.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/kernel/smttran.h"
#include "server/kernel/tcpserver.h"
#include "server/kernel/wsxmsg.h"
#include "server/platform/jx_ini.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_path.h"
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
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace smthttp_agent
{

// ------------------------------------------------------------- responses

namespace
{

// Bytes of small files as last read, by file name.  An entry serves only a
// request whose own look at the file saw the same device, inode, size and
// modification and change times: any write to the file changes its change
// time, so a served copy is the file's content.
struct cached_file {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long mtime_ns = 0;
    long long ctime_ns = 0;
    std::string bytes;
};

class small_file_cache
{
  public:
    static constexpr std::size_t kBudget = 8u << 20; // bytes held at most

    const std::string *find(const http_context *c) const
    {
        auto it = files_.find(std::string_view(c->file_name));
        if (it == files_.end() || !same(it->second, c))
            return nullptr;
        return &it->second.bytes;
    }

    // Keeps bytes read for the request when the file still is what the
    // request saw; otherwise forgets the name.
    void keep(const http_context *c, int fd, const char *bytes, std::size_t size)
    {
        struct stat st {
        };
        cached_file f;
        f.device = c->file_device;
        f.inode = c->file_inode;
        f.mtime_ns = c->file_mtime_ns;
        f.ctime_ns = c->file_ctime_ns;
        if (fstat(fd, &st) != 0 || static_cast<unsigned long long>(st.st_dev) != f.device ||
            static_cast<unsigned long long>(st.st_ino) != f.inode ||
            st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec != f.mtime_ns ||
            st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec != f.ctime_ns ||
            static_cast<std::size_t>(st.st_size) != size) {
            forget(c->file_name);
            return;
        }
        forget(c->file_name);
        if (held_ + size > kBudget) {
            files_.clear();
            held_ = 0;
        }
        f.bytes.assign(bytes, size);
        held_ += size;
        files_.emplace(c->file_name, std::move(f));
    }

  private:
    static bool same(const cached_file &f, const http_context *c)
    {
        return c->file_inode != 0 && f.device == c->file_device && f.inode == c->file_inode &&
               f.mtime_ns == c->file_mtime_ns && f.ctime_ns == c->file_ctime_ns &&
               f.bytes.size() == static_cast<std::size_t>(c->content_size);
    }

    void forget(const char *name)
    {
        auto it = files_.find(std::string_view(name));
        if (it == files_.end())
            return;
        held_ -= it->second.bytes.size();
        files_.erase(it);
    }

    // Looked up by the request's name in place, without a copy of it.
    struct name_hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept
        {
            return std::hash<std::string_view>{}(name);
        }
    };
    std::unordered_map<std::string, cached_file, name_hash, std::equal_to<>> files_;
    std::size_t held_ = 0;
};

small_file_cache g_small_files;

// The reply's file opened as it was checked: a mapped file only inside its
// root and through no link swapped in since the check; a file the server
// wrote for the request as it is.  real receives the resolved path, which
// the transfer agent opens again without following a link.
int open_reply_file(const http_context *context, std::string *real)
{
    if (context->temp_file || !context->file_root) {
        char buffer[PATH_MAX];
        if (!realpath(context->file_name, buffer))
            return -1;
        *real = buffer;
        return jx_path_open_resolved(buffer, O_RDONLY, 0);
    }
    return jx_path_open_inside(context->file_root, context->file_name, O_RDONLY, 0, real);
}

enum class file_sent { failed, refused, transferring, whole };

// Sends the reply's file (from..to) to the connection, opened once as it
// was checked, so that what is sent is what was checked.  A header left for
// it goes ahead of the file.  What the socket takes at once goes in this
// turn, and a file it takes whole needs nothing more; the rest goes by the
// transfer agent, which takes over the descriptor and sends under the
// connection's write time-out.  Failed when the file can no longer be
// opened as checked.
file_sent transfer_reply_file(smt_thread *thread, std::uint32_t from, std::uint32_t to)
{
    smthttp_tcb *tcb = tcb_of(thread);
    const http_context *context = &tcb->context;
    std::string real;
    int fd = open_reply_file(context, &real);
    if (fd < 0) {
        http_trace("- %s is no longer the file checked: %s", context->file_name, std::strerror(errno));
        if (tcb->header_lead > 0 && context->config)
            smthttp_log_request(tcb, reply_buffer(), tcb->header_lead);
        return file_sent::failed;
    }
    // Counted where it is taken: a number the connection's address may not
    // hold (its bound, the administrator's reserve) is given back.
    if (!tcp_file_admit(tcb->socket, fd)) {
        close(fd);
        http_trace("- %s refused for descriptors", context->file_name);
        return file_sent::refused;
    }
    // The header left for the transfer is logged now that the file goes.
    if (tcb->header_lead > 0 && context->config)
        smthttp_log_request(tcb, reply_buffer(), tcb->header_lead);
    const auto socket = static_cast<std::uint32_t>(tcb->socket);
    std::string_view lead(reply_buffer(), tcb->header_lead);
    const char *pipe = host_setting(tcb, "server:pipe");
    bool full = false;
    // A range of known end without a bandwidth pipe: the transfer's own
    // first step, taken here.  Whatever it leaves (a full socket, an error,
    // a file shorter than announced) the transfer meets as it would have.
    if (to != SMTTRAN_TO_END && !*pipe) {
        smttran_step step{
            lead.data(), static_cast<std::uint32_t>(lead.size()), 0, fd, from, std::uint64_t{to} + 1, false};
        smttran_send_step(static_cast<int>(socket), &step);
        if (step.lead_sent == step.lead_size && step.position >= step.limit) {
            close(fd);
            return file_sent::whole;
        }
        lead.remove_prefix(step.lead_sent);
        from = static_cast<std::uint32_t>(step.position);
        full = step.full;
    }
    if (send_smttran_put_file(&g_tranq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, socket,
                              real.c_str(), 0, from, to, pipe) == 0)
        smttran_hand_over(socket, real.c_str(), fd, std::max(tcb->context.write_timeout, 0), lead, full);
    else
        close(fd);
    return file_sent::transferring;
}

// Whether the header's module is followed by the sending of a file's bytes
// (the whole file by its own transfer, or a small one in the header's
// write): an answer of a file on its own, without a pipe's limit.
bool file_follows(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    const http_context *context = &tcb->context;
    const smt_dialog &dialog = thread->queue->agent->dialog;
    return dialog.module_vector[thread->module_pos + 1] == m_send_file_to_browser &&
           context->status == HTTP_INDEX_OK && !context->own_header && context->method != HTTP_HEAD &&
           context->file_name && !*host_setting(tcb, "server:pipe");
}

} // namespace

// A small whole file goes out in the header's write: one send instead of a
// transfer of its own, which for small files costs more than the bytes.
// Whatever does not fit, or a file that no longer has the size the header
// announces, is left to the transfer agent.  The file is read and closed in
// this call: it never holds a number while another connection is served,
// so it does not pass the descriptors' budget (refused, a flood of
// strangers holding every number below the reserve would get no answer at
// all).
std::size_t append_small_file(smt_thread *thread, std::size_t length)
{
    smthttp_tcb *tcb = tcb_of(thread);
    const http_context *context = &tcb->context;
    if (!file_follows(thread) || context->content_offset != 0 || context->content_size <= 0)
        return length;
    constexpr std::size_t kMost = 65535; // one socket write
    auto size = static_cast<std::size_t>(context->content_size);
    if (length + size > kMost)
        return length;
    if (const std::string *bytes = g_small_files.find(context)) {
        std::memcpy(reply_buffer() + length, bytes->data(), size);
        tcb->body_inline = 1;
        return length + size;
    }
    std::string real;
    int fd = open_reply_file(context, &real);
    if (fd < 0)
        return length;
    std::size_t got = 0;
    while (got <= size) {
        // One byte more than announced tells a file that grew; a regular
        // file reads short only at its end.
        std::size_t want = std::min(size + 1 - got, kMost + 1 - length - got);
        ssize_t n = read(fd, reply_buffer() + length + got, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < want)
            break;
    }
    if (got == size && context->file_inode != 0)
        g_small_files.keep(context, fd, reply_buffer() + length, size);
    close(fd);
    if (got != size)
        return length;
    tcb->body_inline = 1;
    return length + size;
}

void write_http_header(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    http_context *context = &tcb->context;
    if (!after_write(thread))
        return;
    // An answer being written waits on its client, not on the server: it
    // leaves the door's count of pending requests.
    door_request_done(tcb);
    // A response that ends the connection says so.
    if (thread->the_event == ev_error)
        context->keep_alive = 0;
    const http_range_set *ranges =
        context->status == HTTP_INDEX_PARTIAL_CONTENT || context->status == HTTP_INDEX_RANGE_NOT_SATISFIABLE
            ? tcb->ranges
            : nullptr;
    std::size_t length = http_format_header(context, reply_buffer(), REPLY_BUFFER_SIZE, ranges);
    if (length == 0) {
        if (context->config)
            smthttp_log_request(tcb, reply_buffer(), length);
        return;
    }
    if (smthttp_debug_on()) {
        // The header alone, without an error page after it.
        std::string_view header(reply_buffer(), length);
        std::size_t end = header.find("\r\n\r\n");
        smthttp_debug_log("header.log", end == std::string_view::npos ? header : header.substr(0, end + 4),
                          false);
    }
    if (g_dump)
        http_debug_dump("HTTP HDR WRITE", reply_buffer(), length);
    tcb->body_inline = 0;
    tcb->header_lead = 0;
    const std::size_t header = length;
    length = append_small_file(thread, length);
    if (!tcb->body_inline && file_follows(thread)) {
        // The file's transfer, in the next module, sends the header ahead of
        // its first part: one write and its answer less.  The line is
        // logged once the file is opened: a file refused gets the busy
        // answer, and its line says so.
        tcb->header_lead = length;
        return;
    }
    if (context->config)
        smthttp_log_request(tcb, reply_buffer(), header);
    write_and_wait(thread, reply_buffer(), length, tcb->context.write_timeout);
}

void signal_with(smt_thread *thread, int index)
{
    if (!after_write(thread))
        return;
    tcb_of(thread)->context.status = index;
    write_http_header(thread);
}

void signal_not_modified(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_NOT_MODIFIED);
}
void signal_precondition(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_PRECONDITION);
}
void signal_bad_request(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_BAD_REQUEST);
}
void signal_url_forbidden(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_FORBIDDEN);
}
void signal_url_not_found(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_NOT_FOUND);
}
void signal_url_unauthorized(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_UNAUTHORIZED);
}
// A refused login answers only after its client address's delay: the
// thread pauses on a timer, the server goes on.
void delay_failed_login(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    // An application's refused login comes back as its reply.
    tcb->login_delay = std::max(tcb->login_delay, login_throttle_take_hold(thread->queue->qid.ident));
    if (tcb->login_delay <= 0 || tcb->write_pending)
        return;
    auto csecs = static_cast<std::uint32_t>((tcb->login_delay + 9) / 10);
    tcb->login_delay = 0;
    send_smttime_alarm(&g_timeq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0, csecs, 0, nullptr);
    smt_wait_event();
}
void signal_too_large(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_TOO_LARGE);
}
// A body that came too slowly (its rate, its whole time, or nothing for
// the read time-out): the client is told so, and the answer is logged.
void signal_request_timeout(smt_thread *thread)
{
    parse_for_error(tcb_of(thread), HTTP_INDEX_REQUEST_TIMEOUT);
    write_http_header(thread);
}
void signal_internal_error(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_INTERNAL_ERROR);
}
void signal_not_implemented(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_NOT_IMPLEMENTED);
}
void signal_overloaded(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_OVERLOADED);
}
// A file the answer needs was refused for descriptors (its address's bound,
// or a number kept for the administrator) before anything of the answer
// went out: the door's busy answer in its place, which the client tries
// again after, and the log says so.
void signal_busy(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (!after_write(thread))
        return;
    door_request_done(tcb);
    tcb->context.keep_alive = 0;
    tcb->header_lead = 0;
    tcb->body_inline = 0;
    const std::string &busy = door_busy_answer();
    if (tcb->context.config)
        smthttp_log_answer(tcb, busy, "503");
    write_and_wait(thread, busy.data(), busy.size(), tcb->context.write_timeout);
}

void send_file_to_browser(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    http_context *context = &tcb->context;
    if (!after_write(thread))
        return;
    if (context->status > HTTP_LAST_SUCCESS_INDEX)
        context->keep_alive = 0;
    // A redirect or an error page has its body in the header already, and
    // so has a small file sent with its header.
    bool whole_reply = context->status == HTTP_INDEX_OK || context->own_header;
    if (context->method == HTTP_HEAD || !context->file_name || !whole_reply || tcb->body_inline) {
        tcb->body_inline = 0;
        set_next(ev_finished);
        return;
    }
    http_trace("Transfer file=%s size=%ld from=%ld", context->file_name, context->content_size,
               context->content_offset);
    // The transfer sends the bytes the header announced, up to the size this
    // request saw, and so needs no look of its own at the file.  The socket's
    // send buffer is left to the kernel's tuning: a fixed large one had the
    // server send twice the packets of a 4 MiB file in its own time, at a
    // third more CPU, where with the tuned one they go as the peer's
    // acknowledgements arrive.
    std::uint32_t end = SMTTRAN_TO_END;
    if (context->content_size > context->content_offset && context->content_size <= long{SMTTRAN_TO_END})
        end = static_cast<std::uint32_t>(context->content_size - 1);
    const file_sent sent =
        transfer_reply_file(thread, static_cast<std::uint32_t>(context->content_offset), end);
    const bool header_unsent = tcb->header_lead > 0;
    tcb->header_lead = 0;
    if (sent == file_sent::refused && header_unsent) {
        // Nothing of the answer went out yet.
        smt_raise_exception(ev_busy);
        return;
    }
    if (sent == file_sent::failed || sent == file_sent::refused) {
        // The connection ends without the body (and without a header left
        // for the transfer).
        smt_raise_exception(ev_exception);
        return;
    }
    if (sent == file_sent::whole)
        set_next(ev_finished);
}

void check_if_keep_alive(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (!after_write(thread))
        return;
    set_next(tcb->context.keep_alive && socket_is_alive(tcb->socket) ? ev_ok : ev_close);
}

void partial_clear_http_context(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    door_request_done(tcb);
    // Bytes after this request (a pipelined next request) stay in front.
    std::size_t end = std::min(tcb->request_end, tcb->buffer_length);
    // A spooled body leaves only what was held while it waited for its
    // application.
    const bool spooled = tcb->posted_fd > 0 || (tcb->context.posted_file && tcb->request_end == 0);
    std::size_t rest = spooled ? 0 : tcb->buffer_length - end;
    if (rest)
        std::memmove(tcb->buffer.data, tcb->buffer.data + end, rest);
    // A waiting connection holds no buffer, and one large request leaves
    // no large buffer behind.
    http_buffer_shrink(&tcb->buffer, rest);
    tcb->buffer_length = rest;
    tcb->replay = rest > 0;
    // A pipelined request is there already: its time starts now.
    if (rest)
        tcb->start_time = time_of_day_csecs();
    tcb->header_length = 0;
    tcb->request_end = 0;
    tcb->content_length = tcb->body_received = 0;
    release_body(tcb);
    tcb->bytes_received = static_cast<long>(rest);
    tcb->update_allowed = 0;
    close_posted_file(tcb);
    delete tcb->ranges;
    tcb->ranges = nullptr;
    tcb->range_index = 0;
    tcb->ranges_unsatisfiable = 0;
    int count = tcb->context.keep_alive_count - 1;
    http_context_free(&tcb->context);
    reset_context(tcb, count);
    start_header_deadline(tcb);
}

void flush_socket_requests(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (tcb->socket > 0)
        send_smtsock_flush(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                           static_cast<std::uint32_t>(tcb->socket));
}

void free_http_body(smt_thread *thread)
{
    http_context *context = &tcb_of(thread)->context;
    // The body goes whether or not its write succeeded; a failed write still
    // raises its event once the memory is released.
    bool written = after_write(thread);
    if (context->reply_body && !context->reply_keep)
        jx_free(context->reply_body);
    context->reply_body = nullptr;
    context->reply_keep = 0;
    context->reply_size = 0;
    (void)written;
}

void check_for_conditional_get(smt_thread *thread)
{
    switch (http_check_conditional_get(&tcb_of(thread)->context)) {
    case HTTP_COND_NOT_MODIFIED:
        smt_raise_exception(ev_not_modified);
        break;
    case HTTP_COND_PRECONDITION:
        smt_raise_exception(ev_precondition);
        break;
    case HTTP_COND_OK:
        break;
    }
}

void look_for_range_header(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    http_context *context = &tcb->context;
    delete tcb->ranges;
    tcb->ranges = nullptr;
    tcb->range_index = 0;
    const char *header = http_header_value(context, "range");
    if (!*header) { // most requests: no set to fill
        tcb->ranges_unsatisfiable = 0;
        set_next(ev_not_found);
        return;
    }
    tcb->ranges = new http_range_set;
    http_range_result result = http_parse_ranges(header, std::max(0L, context->content_size), tcb->ranges);
    tcb->ranges_unsatisfiable = result == HTTP_RANGE_UNSATISFIABLE;
    set_next(result == HTTP_RANGE_NONE ? ev_not_found : ev_ok);
}

void look_for_range_if_header(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (!http_unchanged_since(&tcb->context, "if-range")) {
        set_next(ev_modified);
        return;
    }
    if (tcb->ranges_unsatisfiable) {
        tcb->context.status = HTTP_INDEX_RANGE_NOT_SATISFIABLE;
        smt_raise_exception(ev_error);
        return;
    }
    set_next(ev_ok);
}

void signal_partial_content(smt_thread *thread)
{
    signal_with(thread, HTTP_INDEX_PARTIAL_CONTENT);
}

void get_next_range_specifier(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (!after_write(thread))
        return;
    if (tcb->context.method == HTTP_HEAD || !tcb->ranges || tcb->range_index >= tcb->ranges->ranges.size()) {
        set_next(ev_finished);
        return;
    }
    const http_range &range = tcb->ranges->ranges[tcb->range_index];
    tcb->range_start = range.start;
    tcb->range_end = range.end;
    set_next(ev_more);
}

void write_http_range_header(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    std::size_t length = http_format_range_part(&tcb->context, tcb->ranges, tcb->range_index, reply_buffer(),
                                                REPLY_BUFFER_SIZE);
    write_and_wait(thread, reply_buffer(), length, tcb->context.write_timeout);
}

void write_http_range_body(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (!after_write(thread))
        return;
    http_trace("Transfer range=%s from=%ld to=%ld", tcb->context.file_name, tcb->range_start, tcb->range_end);
    const file_sent sent = transfer_reply_file(thread, static_cast<std::uint32_t>(tcb->range_start),
                                               static_cast<std::uint32_t>(tcb->range_end));
    // A part refused for descriptors ends the answer under way, as a file
    // gone does.
    if (sent == file_sent::failed || sent == file_sent::refused) {
        smt_raise_exception(ev_exception);
        return;
    }
    ++tcb->range_index;
    if (sent == file_sent::whole)
        set_next(ev_finished);
}

void write_http_range_footer(smt_thread *thread)
{
    smthttp_tcb *tcb = tcb_of(thread);
    if (!after_write(thread))
        return;
    if (tcb->context.method == HTTP_HEAD || !tcb->ranges)
        return;
    std::size_t length = http_format_range_footer(tcb->ranges, reply_buffer(), REPLY_BUFFER_SIZE);
    write_and_wait(thread, reply_buffer(), length, tcb->context.write_timeout);
}

void make_directory_listing(smt_thread *thread)
{
    if (!http_make_directory_listing(&tcb_of(thread)->context))
        smt_raise_exception(ev_forbidden);
}

// ------------------------------------------------- programs and filters

void create_cgi_process(smt_thread *thread)
{
    http_context *context = &tcb_of(thread)->context;
    if (const int created = http_create_cgi(context); created != 0)
        smt_raise_exception(created == HTTP_CGI_REFUSED ? ev_busy : ev_internal_error);
}

void create_filter_process(smt_thread *thread)
{
    http_context *context = &tcb_of(thread)->context;
    if (const int created = http_create_filter(context); created != 0)
        smt_raise_exception(created == HTTP_CGI_REFUSED ? ev_busy : ev_internal_error);
}

void wait_process_end(smt_thread *thread)
{
    http_context *context = &tcb_of(thread)->context;
    switch (http_cgi_state(context)) {
    case HTTP_CGI_RUNNING: {
        if (http_cgi_overdue(context)) {
            smt_raise_exception(ev_overloaded);
            return;
        }
        long monitor = std::atol(host_setting(tcb_of(thread), "cgi:monitor")) / 10;
        send_smttime_alarm(&g_timeq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                           static_cast<std::uint32_t>(std::max(1L, monitor)), 0, nullptr);
        break;
    }
    case HTTP_CGI_ENDED:
        set_next(ev_finished);
        break;
    case HTTP_CGI_FAILED:
        smt_raise_exception(ev_internal_error);
        break;
    }
}

void close_child_process(smt_thread *thread)
{
    http_close_cgi(&tcb_of(thread)->context);
}

void reparse_process_output(smt_thread *thread)
{
    http_context *context = &tcb_of(thread)->context;
    const int reparsed = http_reparse_output(context);
    if (reparsed < 0) {
        // A header the reply could not carry whole: the program failed.
        // errors.log has the request's own line (500); the reason goes to
        // the operator, as the server's other reasons do, not among the
        // formatted lines a log reader parses.
        char reason[80];
        std::snprintf(reason, sizeof reason, "program output header longer than %zu bytes", HTTP_HEADER_MAX);
        smt_send_text(&g_operq, "ERROR", "smthttp: %s", http_cgi_log_line(context, reason).c_str());
        context->cgi_error = HTTP_CGI_INTERNAL;
        smt_raise_exception(ev_internal_error);
        return;
    }
    if (!reparsed)
        return;
    // Program output named another URL of this server: serve that one.
    if (http_prepare_local_redirect(context) != 0) {
        smt_raise_exception(ev_error);
        return;
    }
    smt_raise_exception(ev_redirect);
}

} // namespace smthttp_agent
