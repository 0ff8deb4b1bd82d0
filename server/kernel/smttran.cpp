#include "server/kernel/smttran.h"
#include "server/kernel/tcpserver.h"

#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace
{

const char *const kAgentName = "smttran";

// Dialog events, in alphabetical order.
// clang-format off
#define SMTTRAN_EVENTS(X)                       \
    X(alarm_event, "Alarm-Event")               \
    X(clear_pipes_event, "Clear-Pipes-Event")   \
    X(commit_event, "Commit-Event")             \
    X(empty_event, "Empty-Event")               \
    X(end_of_file_event, "End-Of-File-Event")   \
    X(error_event, "Error-Event")               \
    X(exception_event, "Exception-Event")       \
    X(get_block_event, "Get-Block-Event")       \
    X(get_file_event, "Get-File-Event")         \
    X(get_huge_event, "Get-Huge-Event")         \
    X(incomplete_event, "Incomplete-Event")     \
    X(master_event, "Master-Event")             \
    X(ok_event, "Ok-Event")                     \
    X(pipe_create_event, "Pipe-Create-Event")   \
    X(pipe_manager_event, "Pipe-Manager-Event") \
    X(put_block_event, "Put-Block-Event")       \
    X(put_file_event, "Put-File-Event")         \
    X(put_huge_event, "Put-Huge-Event")         \
    X(read_ok_event, "Read-Ok-Event")           \
    X(readh_ok_event, "Readh-Ok-Event")         \
    X(shutdown_event, "Shutdown-Event")         \
    X(sock_closed_event, "Sock-Closed-Event")   \
    X(sock_error_event, "Sock-Error-Event")     \
    X(write_ok_event, "Write-Ok-Event")         \
    X(writeh_ok_event, "Writeh-Ok-Event")

enum { SMTTRAN_EVENTS(SMT_ID) event_count };
// clang-format on
// clang-format off
#define SMTTRAN_STATES(X)                 \
    X(after_init, "After-Init")           \
    X(getting_event, "Getting-Event")     \
    X(file_buffer_out, "File-Buffer-Out") \
    X(file_buffer_in, "File-Buffer-In")   \
    X(refresh_pipes, "Refresh-Pipes")     \
    X(defaults, "Defaults")               \
    X(end_thread, "End-Thread")

enum { SMTTRAN_STATES(SMT_ID) state_count };
// clang-format on
// clang-format off
// The dialog's modules, each written once with its name: the enum and
// the module table come from this list.
#define SMTTRAN_MODULES(X)                                      \
    X(check_thread_type, "Check-Thread-Type")                   \
    X(destroy_all_transfer_pipes, "Destroy-All-Transfer-Pipes") \
    X(convert_ascii_to_net, "Convert-Ascii-To-Net-If-Reqd")     \
    X(convert_net_to_ascii, "Convert-Net-To-Ascii-If-Reqd")     \
    X(create_get_block_request, "Create-Get-Block-Request")     \
    X(create_get_file_thread, "Create-Get-File-Thread")         \
    X(create_get_huge_request, "Create-Get-Huge-Request")       \
    X(create_put_block_request, "Create-Put-Block-Request")     \
    X(create_put_file_thread, "Create-Put-File-Thread")         \
    X(create_put_huge_request, "Create-Put-Huge-Request")       \
    X(create_transfer_pipe, "Create-Transfer-Pipe")             \
    X(destroy_all_requests, "Destroy-All-Requests")             \
    X(get_buffer_from_socket, "Get-Buffer-From-Socket")         \
    X(get_next_event, "Get-Next-Event-From-Queue")              \
    X(okay_if_no_requests_left, "Okay-If-No-Requests-Left")     \
    X(open_file_for_input, "Open-File-For-Input")               \
    X(open_file_for_output, "Open-File-For-Output")             \
    X(process_transfer_requests, "Process-Transfer-Requests")   \
    X(put_buffer_to_socket, "Put-Buffer-To-Socket")             \
    X(read_file_data_buffer, "Read-File-Data-Buffer")           \
    X(refresh_all_pipes, "Refresh-All-Pipes")                   \
    X(regenerate_alarm_event, "Regenerate-Alarm-Event")         \
    X(signal_get_file_okay, "Signal-Get-File-Okay")             \
    X(signal_put_file_okay, "Signal-Put-File-Okay")             \
    X(signal_socket_closed, "Signal-Socket-Closed")             \
    X(signal_socket_error, "Signal-Socket-Error")               \
    X(terminate_the_thread, "Terminate-The-Thread")             \
    X(update_after_closed, "Update-Request-After-Closed")       \
    X(update_after_error, "Update-Request-After-Error")         \
    X(update_after_read, "Update-Request-After-Read")           \
    X(update_after_readh, "Update-Request-After-Readh")         \
    X(update_after_write, "Update-Request-After-Write")         \
    X(update_after_writeh, "Update-Request-After-Writeh")       \
    X(wait_for_pipe_refresh, "Wait-For-Pipe-Refresh")           \
    X(write_file_data_buffer, "Write-File-Data-Buffer")

enum module_id { SMTTRAN_MODULES(SMT_MODULE_ID) module_count };
// clang-format on

constexpr std::size_t kFileStep = 32768;
// A direct receive reads up to this much at once, and at most kRecvTurn in
// one turn before it lets the other threads run.
constexpr std::size_t kRecvStep = 1024 * 1024;
constexpr std::size_t kRecvTurn = 16 * 1024 * 1024;
// Most a direct transfer hands to the socket in one turn, so that one large
// file does not hold up the other threads for long.  The turn is one call:
// the socket takes what fits its send buffer and no more, so a larger
// request costs nothing, and a file that fits goes in a single call.
constexpr std::size_t kDirectTurn = 4 * 1024 * 1024;
// A text step converts into at most twice its size, which must still fit
// the 16-bit size of one WRITE.
constexpr std::size_t kTextStep = 32767;
constexpr std::uint32_t kPipeWait = 50; // centiseconds while a pipe is exhausted
constexpr std::uint32_t kCommitPoll = 100;

// Bandwidth pipe.  Allowances may go negative: a step larger than the
// allowance is sent whole and paid off by the following refreshes.
struct tran_pipe {
    std::uint32_t input_rate;
    std::uint32_t output_rate;
    std::int32_t input_allowance;
    std::int32_t output_allowance;
};

// Context block of every thread; the master and the pipe manager use only
// the thread type.
struct tran_context {
    std::int16_t thread_type; // dialog event that started the thread
    smt_qid reply_to;
    std::uint32_t socket;
    char *file_name;
    std::uint32_t transferred; // sent, or received after text conversion
    int handle;                // -1 = none
    long file_read;            // bytes read from the file in the last step
    std::uint32_t step_bytes;  // bytes to send or store in the last step
    std::size_t buffer_size;
    unsigned char *file_buffer;
    unsigned char *text_buffer;
    std::uint32_t start_offset;
    std::uint32_t end_offset; // SMTTRAN_TO_END = to the end of the file
    std::int16_t text_mode;
    std::int16_t text_in_use;
    std::int16_t append;
    std::uint32_t max_size; // SMTTRAN_NO_LIMIT = no limit
    // The pipe is held by name: pipes can be dropped while a transfer runs.
    char *pipe_name;
    std::uint64_t file_position; // next offset to read (sending)
    std::uint32_t stored;        // bytes written to the file (receiving)
    std::uint32_t step_store;    // bytes of this step that go to the file
    std::uint32_t step_written;  // of those, already written
    std::int16_t step_open;      // the step's counts are taken
    std::int16_t cut;            // data beyond the maximum were dropped
    std::int16_t counted;        // counts among the transfers in progress
    std::int16_t holds_file;     // counts among its socket's files (g_files)
    // Binary file without a pipe: the system copies it from the file to the
    // socket, up to file_limit, while the socket takes it.  A request with
    // its own end needs no look at the file: a shorter file ends at its end,
    // and one the system cannot copy from goes the buffered way.
    std::int16_t direct;
    std::uint64_t file_limit;
    // Receiving in binary without a pipe: the thread reads the socket
    // itself, in large steps, for as long as it has data.
    ino_t socket_identity; // the socket's inode when the transfer began
    // Sending: seconds the peer may take no byte before the transfer ends
    // (the socket's write time-out; 0 = none).
    std::uint16_t write_timeout;
    // Sending: bytes handed over to go ahead of the file (smttran_hand_over),
    // and how many of them went.
    char *lead;
    std::uint32_t lead_size;
    std::uint32_t lead_sent;
    // Sending: the sender's own step left the socket full; the first step
    // here waits for it instead of trying in vain.
    std::int16_t wait_first;
};

struct block_request {
    smt_qid reply_to;
    bool put;
    std::uint32_t socket;
    std::uint32_t size;
    std::vector<unsigned char> data;
    bool prefix_pending;
    bool submitted;
    bool huge;
    std::uint32_t id;
    std::string pipe;
};

smt_qid g_operator{0, 0};
smt_qid g_socket{0, 0};
smt_qid g_timer{0, 0};
std::vector<std::unique_ptr<block_request>> g_requests;
std::uint32_t g_next_id = 0;
std::unique_ptr<std::map<std::string, tran_pipe>> g_pipes; // none after CLEAR_PIPES
int g_transfers = 0;
// Descriptors handed over for a PUT_FILE (smttran_hand_over), by socket
// and file name, until its transfer takes them, each with the write time-out
// it was handed with (-1: the socket's own) and the bytes to send ahead of
// the file, which the transfer takes over as they are.
struct lead_free {
    void operator()(char *lead) const { jx_free(lead); }
};
struct handed_file {
    std::string file_name;
    int fd = -1;
    int write_timeout = -1;
    std::unique_ptr<char, lead_free> lead;
    std::uint32_t lead_size = 0;
    bool socket_full = false;
};
std::unordered_multimap<std::uint32_t, handed_file> g_handed;
// File transfers by socket that hold their file open, from its open to the
// thread's end: each a descriptor of its own beside the socket's.  With the
// files handed over and not taken yet, what the socket's connection holds
// at any moment: a descriptor counts from where it is taken.
std::unordered_map<std::uint32_t, int> g_files;

void count_file(tran_context *ctx)
{
    ctx->holds_file = 1;
    ++g_files[ctx->socket];
}

// What was handed over for the socket's file, or nothing (fd -1); the
// caller owns it.
handed_file take_handed(std::uint32_t socket, const char *file_name)
{
    if (g_handed.empty())
        return {};
    auto [it, end] = g_handed.equal_range(socket);
    for (; it != end; ++it)
        if (it->second.file_name == file_name) {
            handed_file handed = std::move(it->second);
            g_handed.erase(it);
            return handed;
        }
    return {};
}
smt_qid g_commit{0, 0};

tran_context *context_of(smt_thread *thread)
{
    return static_cast<tran_context *>(thread->context);
}

const smt_qid *own_queue(smt_thread *thread)
{
    return &thread->queue->qid;
}

tran_pipe *find_pipe(const char *name)
{
    if (!g_pipes || !name || !*name)
        return nullptr;
    auto it = g_pipes->find(name);
    return it == g_pipes->end() ? nullptr : &it->second;
}

void drain(std::int32_t &allowance, std::uint64_t bytes)
{
    std::int64_t value = static_cast<std::int64_t>(allowance) - static_cast<std::int64_t>(bytes);
    allowance = static_cast<std::int32_t>(std::max<std::int64_t>(value, INT32_MIN));
}

void send_alarm(smt_thread *thread, std::uint32_t csecs, const char *tag)
{
    std::uint16_t tag_size = tag ? static_cast<std::uint16_t>(std::strlen(tag) + 1) : 0;
    send_smttime_alarm(&g_timer, own_queue(thread), nullptr, nullptr, nullptr, 0, 0, csecs, tag_size, tag);
}

void drop_transfer(tran_context *ctx)
{
    if (ctx->counted) {
        ctx->counted = 0;
        --g_transfers;
    }
}

void free_context(tran_context *ctx)
{
    if (ctx->holds_file) {
        ctx->holds_file = 0;
        if (auto it = g_files.find(ctx->socket); it != g_files.end() && --it->second <= 0)
            g_files.erase(it);
    }
    if (ctx->handle >= 0)
        close(ctx->handle);
    ctx->handle = -1;
    jx_free(ctx->lead);
    ctx->lead = nullptr;
    // A transfer that ended before it opened its file.
    if (ctx->thread_type == put_file_event && ctx->file_name) {
        int fd = take_handed(ctx->socket, ctx->file_name).fd;
        if (fd >= 0)
            close(fd);
    }
    jx_free(ctx->file_name);
    jx_free(ctx->file_buffer);
    jx_free(ctx->text_buffer);
    jx_free(ctx->pipe_name);
    ctx->file_name = nullptr;
    ctx->file_buffer = ctx->text_buffer = nullptr;
    ctx->pipe_name = nullptr;
    drop_transfer(ctx);
}

// The operator hears what failed and why; the requester gets the system's
// text; the thread ends through its exception.
// A file refused for descriptors (tcp_file_admit): the transfer fails as
// for a file that cannot be opened, without a console line each (the kit
// tells the operator once an episode).
void refused_for_descriptors(smt_thread *thread)
{
    tran_context *ctx = context_of(thread);
    smt_raise_exception(exception_event);
    send_tran_error(&ctx->reply_to, own_queue(thread), nullptr, nullptr, nullptr, 0, std::strerror(EMFILE));
    drop_transfer(ctx);
}

void file_error(smt_thread *thread, const char *format, ...) __attribute__((format(printf, 2, 3)));
void file_error(smt_thread *thread, const char *format, ...)
{
    int err = errno;
    tran_context *ctx = context_of(thread);
    char text[1200];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    smt_send_text(&g_operator, "ERROR", "%s", text);
    errno = err;
    smt_send_system_error(&g_operator);
    smt_raise_exception(exception_event);
    send_tran_error(&ctx->reply_to, own_queue(thread), nullptr, nullptr, nullptr, 0, std::strerror(err));
    drop_transfer(ctx);
}

// ------------------------------------------------------------- conversions

} // namespace

std::size_t smttran_ascii_to_net(const unsigned char *in, std::size_t size, unsigned char *out)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char c = in[i];
        if (c == '\r' || c == 0x1A)
            continue;
        if (c == '\n')
            out[n++] = '\r';
        out[n++] = c;
    }
    return n;
}

std::size_t smttran_net_to_ascii(const unsigned char *in, std::size_t size, unsigned char *out)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; ++i)
        if (in[i] != '\r' && in[i] != 0x1A)
            out[n++] = in[i];
    return n;
}

namespace
{

// ------------------------------------------------------------------ common

void initialise_the_thread(smt_thread *thread)
{
    tran_context *ctx = context_of(thread);
    ctx->handle = -1;
    ctx->file_buffer = nullptr;
    ctx->text_buffer = nullptr;
    // A file's thread starts on the request the master decoded for it
    // (create_file_thread): no event needs to carry it there.
    const bool file_thread = ctx->thread_type == put_file_event || ctx->thread_type == get_file_event;
    dialog_next_event = file_thread ? ctx->thread_type : SMT_NULL_EVENT;
}

void get_next_event(smt_thread *thread)
{
    if (smt_take_event(thread->queue, thread) != 1)
        dialog_next_event = empty_event;
}

void check_thread_type(smt_thread *thread)
{
    dialog_next_event = context_of(thread)->thread_type;
}

void terminate_the_thread(smt_thread *thread)
{
    free_context(context_of(thread));
    dialog_next_event = SMT_TERMINATE_EVENT;
}

// ----------------------------------------------------------- master thread

block_request *find_request(std::uint32_t tag)
{
    for (auto &r : g_requests)
        if (r->id == tag)
            return r.get();
    return nullptr;
}

void drop_request(const block_request *request)
{
    std::erase_if(g_requests, [request](const auto &r) { return r.get() == request; });
}

// Largest huge block a peer may announce.
constexpr std::uint32_t kMaxHugeBlock = 64u << 20;

block_request *new_request(smt_thread *thread, bool put, bool huge, std::uint32_t socket, const char *pipe)
{
    auto r = std::make_unique<block_request>();
    r->reply_to = thread->event->sender;
    r->put = put;
    r->huge = huge;
    r->socket = socket;
    r->prefix_pending = true;
    r->submitted = false;
    r->id = g_next_id++;
    if (find_pipe(pipe))
        r->pipe = pipe;
    g_requests.push_back(std::move(r));
    return g_requests.back().get();
}

void malformed_request(smt_thread *thread)
{
    send_tran_error(&thread->event->sender, own_queue(thread), nullptr, nullptr, nullptr, 0,
                    "smttran: malformed request");
}

void create_put_block_request(smt_thread *thread)
{
    const smt_event *e = thread->event;
    smttran_put_block_msg *msg = nullptr;
    if (decode_smttran_put_block(e->body, e->body_size, &msg) != 0)
        return malformed_request(thread);
    block_request *r = new_request(thread, true, false, msg->socket, msg->pipe);
    r->size = msg->size;
    if (msg->data)
        r->data.assign(msg->data, msg->data + msg->size);
    free_smttran_put_block(&msg);
}

void create_put_huge_request(smt_thread *thread)
{
    const smt_event *e = thread->event;
    smttran_put_huge_msg *msg = nullptr;
    if (decode_smttran_put_huge(e->body, e->body_size, &msg) != 0)
        return malformed_request(thread);
    block_request *r = new_request(thread, true, true, msg->socket, msg->pipe);
    r->size = msg->size;
    if (msg->data)
        r->data.assign(msg->data, msg->data + msg->size);
    free_smttran_put_huge(&msg);
}

void create_get_block_request(smt_thread *thread)
{
    const smt_event *e = thread->event;
    smttran_get_block_msg *msg = nullptr;
    if (decode_smttran_get_block(e->body, e->body_size, &msg) != 0)
        return malformed_request(thread);
    new_request(thread, false, false, msg->socket, msg->pipe);
    free_smttran_get_block(&msg);
}

void create_get_huge_request(smt_thread *thread)
{
    const smt_event *e = thread->event;
    smttran_get_huge_msg *msg = nullptr;
    if (decode_smttran_get_huge(e->body, e->body_size, &msg) != 0)
        return malformed_request(thread);
    new_request(thread, false, true, msg->socket, msg->pipe);
    free_smttran_get_huge(&msg);
}

void put_prefix(unsigned char *out, std::uint32_t size, bool huge)
{
    if (huge) {
        out[0] = static_cast<unsigned char>(size >> 24);
        out[1] = static_cast<unsigned char>(size >> 16);
        out[2] = static_cast<unsigned char>(size >> 8);
        out[3] = static_cast<unsigned char>(size);
    } else {
        out[0] = static_cast<unsigned char>(size >> 8);
        out[1] = static_cast<unsigned char>(size);
    }
}

void process_transfer_requests(smt_thread *thread)
{
    const smt_qid *me = own_queue(thread);
    bool held = false;
    for (auto &r : g_requests) {
        if (r->submitted)
            continue;
        tran_pipe *pipe = find_pipe(r->pipe.c_str());
        const unsigned prefix = r->huge ? 4 : 2;
        if (r->put) {
            if (pipe && pipe->output_allowance <= 0) {
                held = true;
                continue;
            }
            unsigned char head[4];
            put_prefix(head, r->size, r->huge);
            const unsigned char *data = r->data.empty() ? nullptr : r->data.data();
            if (r->huge) {
                send_smtsock_writeh(&g_socket, me, nullptr, nullptr, nullptr, 0, 0, r->socket, prefix, head,
                                    r->id);
                send_smtsock_writeh(&g_socket, me, nullptr, nullptr, nullptr, 0, 0, r->socket, r->size, data,
                                    r->id);
            } else {
                send_smtsock_write(&g_socket, me, nullptr, nullptr, nullptr, 0, 0, r->socket, prefix, head,
                                   r->id);
                send_smtsock_write(&g_socket, me, nullptr, nullptr, nullptr, 0, 0, r->socket,
                                   static_cast<std::uint16_t>(r->size), data, r->id);
            }
            if (pipe)
                drain(pipe->output_allowance, std::uint64_t{prefix} + r->size);
        } else {
            if (pipe && pipe->input_allowance <= 0) {
                held = true;
                continue;
            }
            std::uint32_t want = r->prefix_pending ? prefix : r->size;
            if (r->huge)
                send_smtsock_readh(&g_socket, me, nullptr, nullptr, nullptr, 0, 0, r->socket, want, want,
                                   r->id);
            else
                send_smtsock_read(&g_socket, me, nullptr, nullptr, nullptr, 0, 0, r->socket,
                                  static_cast<std::uint16_t>(want), static_cast<std::uint16_t>(want), r->id);
        }
        r->submitted = true;
    }
    // Only a request its pipe holds back waits for time to pass; anything
    // else comes back as an event.  (An alarm replaces the queue's pending
    // one, so arming it for every request would re-arm the timer each time.)
    if (held)
        send_alarm(thread, kPipeWait, "EMPTY");
}

void regenerate_alarm_event(smt_thread *thread)
{
    const smt_event *e = thread->event;
    time_reply_msg *msg = nullptr;
    bool commit = false;
    if (e && decode_time_reply(e->body, e->body_size, &msg) == 0) {
        commit = msg->tag_data && msg->tag_size == 7 && std::memcmp(msg->tag_data, "COMMIT", 7) == 0;
        free_time_reply(&msg);
    }
    // The idle poll replaces a pending commit alarm (one alarm per queue), so
    // any alarm re-checks a waiting commit.
    dialog_next_event = commit || g_commit.ident ? commit_event : empty_event;
}

void update_after_write(smt_thread *thread)
{
    const smt_event *e = thread->event;
    sock_done_reply_msg *msg = nullptr;
    if (decode_sock_done_reply(e->body, e->body_size, &msg) != 0)
        return;
    block_request *r = find_request(msg->tag);
    free_sock_done_reply(&msg);
    if (!r)
        return;
    if (r->prefix_pending) {
        r->prefix_pending = false;
        return;
    }
    if (r->huge)
        send_tran_puth_ok(&r->reply_to, own_queue(thread), nullptr, nullptr, nullptr, 0, r->size);
    else
        send_tran_putb_ok(&r->reply_to, own_queue(thread), nullptr, nullptr, nullptr, 0,
                          static_cast<std::uint16_t>(r->size));
    drop_request(r);
}

// A completed read: the length prefix, or the block it announced.
void read_done(smt_thread *thread, std::uint32_t tag, const unsigned char *data, std::uint32_t size)
{
    block_request *r = find_request(tag);
    if (!r)
        return;
    if (tran_pipe *pipe = find_pipe(r->pipe.c_str()))
        drain(pipe->input_allowance, size);
    if (r->prefix_pending) {
        std::uint32_t announced = 0;
        for (std::uint32_t i = 0; i < size && i < 4; ++i)
            announced = (announced << 8) | data[i];
        if (r->huge && announced > kMaxHugeBlock) {
            // The size comes from the peer: never let it decide how much we allocate.
            send_tran_error(&r->reply_to, own_queue(thread), nullptr, nullptr, nullptr, 0,
                            "smttran: announced block too large");
            drop_request(r);
            return;
        }
        r->size = announced;
        r->prefix_pending = false;
        r->submitted = false;
        return;
    }
    if (r->huge)
        send_tran_geth_ok(&r->reply_to, own_queue(thread), nullptr, nullptr, nullptr, 0, size, data);
    else
        send_tran_getb_ok(&r->reply_to, own_queue(thread), nullptr, nullptr, nullptr, 0,
                          static_cast<std::uint16_t>(size), data);
    drop_request(r);
}

void update_after_read(smt_thread *thread)
{
    const smt_event *e = thread->event;
    sock_read_reply_msg *msg = nullptr;
    if (decode_sock_read_reply(e->body, e->body_size, &msg) != 0)
        return;
    read_done(thread, msg->tag, msg->data, msg->size);
    free_sock_read_reply(&msg);
}

void update_after_readh(smt_thread *thread)
{
    const smt_event *e = thread->event;
    sock_readh_ok_msg *msg = nullptr;
    if (decode_sock_readh_ok(e->body, e->body_size, &msg) != 0)
        return;
    read_done(thread, msg->tag, msg->data, msg->size);
    free_sock_readh_ok(&msg);
}

void update_after_closed(smt_thread *thread)
{
    const smt_event *e = thread->event;
    sock_read_reply_msg *msg = nullptr;
    if (decode_sock_read_reply(e->body, e->body_size, &msg) != 0)
        return;
    block_request *r = find_request(msg->tag);
    free_sock_read_reply(&msg);
    if (!r)
        return;
    send_tran_closed(&r->reply_to, own_queue(thread), nullptr, nullptr, nullptr, 0);
    std::uint32_t socket = r->socket;
    std::erase_if(g_requests, [socket](const auto &q) { return q->socket == socket; });
}

// The text of a transfer ended by its socket's time-out.
constexpr const char *kTimeoutText = "Timeout";

// SOCK_ERROR carries a text; SOCK_TIMEOUT carries the bytes done instead.
bool socket_failure(const smt_event *e, std::uint32_t *tag, std::string *text)
{
    if (std::strcmp(e->name, "SOCK_TIMEOUT") == 0) {
        sock_read_reply_msg *msg = nullptr;
        if (decode_sock_read_reply(e->body, e->body_size, &msg) != 0)
            return false;
        *tag = msg->tag;
        *text = kTimeoutText;
        free_sock_read_reply(&msg);
        return true;
    }
    sock_error_msg *msg = nullptr;
    if (decode_sock_error(e->body, e->body_size, &msg) != 0)
        return false;
    *tag = msg->tag;
    *text = msg->message;
    free_sock_error(&msg);
    return true;
}

void update_after_error(smt_thread *thread)
{
    std::uint32_t tag = 0;
    std::string text;
    if (!socket_failure(thread->event, &tag, &text))
        return;
    block_request *r = find_request(tag);
    if (!r)
        return;
    send_tran_error(&r->reply_to, own_queue(thread), nullptr, nullptr, nullptr, 0, text.c_str());
    drop_request(r);
}

// A new thread of the agent, its context made to own nothing yet.  The kernel
// hands out contexts zeroed, and a thread can end with the kernel before
// its first turn: its "no file" must be set here, or the end would close
// descriptor 0.
smt_thread *owning_nothing(smt_thread *thread)
{
    if (thread)
        context_of(thread)->handle = -1;
    return thread;
}

// A new unnamed thread of the agent serves one file transfer.
tran_context *create_file_thread(smt_thread *thread, int type, std::uint32_t socket, const char *file_name,
                                 std::uint16_t text_mode, std::uint32_t start, std::uint32_t end,
                                 const char *pipe)
{
    // Unlisted: nothing looks a file's thread up by name, and a look-up of
    // the agent's unnamed thread must find the master, not the newest file.
    smt_thread *child = owning_nothing(smt_create_unlisted_thread(kAgentName));
    JX_ASSERT(child);
    tran_context *ctx = context_of(child);
    ctx->thread_type = static_cast<std::int16_t>(type);
    ctx->reply_to = thread->event->sender;
    ctx->socket = socket;
    std::size_t len = std::strlen(file_name);
    if (len > 0 && file_name[len - 1] == '/')
        --len;
    ctx->file_name = jx_strndup(file_name, len);
    ctx->start_offset = start;
    ctx->end_offset = end;
    ctx->text_mode = text_mode ? 1 : 0;
    ctx->append = 0;
    ctx->max_size = SMTTRAN_NO_LIMIT;
    ctx->pipe_name = find_pipe(pipe) ? jx_strdup(pipe) : nullptr;
    ctx->counted = 1;
    ++g_transfers;
    return ctx;
}

void create_put_file_thread(smt_thread *thread)
{
    const smt_event *e = thread->event;
    smttran_put_file_msg msg{};
    if (view_smttran_put_file(e->body, e->body_size, &msg) != 0)
        return malformed_request(thread);
    create_file_thread(thread, put_file_event, msg.socket, msg.filename, msg.filetype, msg.start, msg.end,
                       msg.pipe);
}

void create_get_file_thread(smt_thread *thread)
{
    const smt_event *e = thread->event;
    smttran_get_file_msg *msg = nullptr;
    if (decode_smttran_get_file(e->body, e->body_size, &msg) != 0)
        return malformed_request(thread);
    tran_context *ctx = create_file_thread(thread, get_file_event, msg->socket, msg->filename, msg->filetype,
                                           msg->start, msg->end, msg->pipe);
    ctx->append = msg->append ? 1 : 0;
    ctx->max_size = msg->maxsize;
    free_smttran_get_file(&msg);
}

void create_transfer_pipe(smt_thread *thread)
{
    const smt_event *e = thread->event;
    smttran_pipe_create_msg *msg = nullptr;
    if (decode_smttran_pipe_create(e->body, e->body_size, &msg) != 0)
        return;
    if (g_pipes)
        (*g_pipes)[msg->name] = tran_pipe{msg->input_rate, msg->output_rate, 0, 0};
    free_smttran_pipe_create(&msg);
}

void destroy_all_transfer_pipes(smt_thread *)
{
    g_pipes.reset();
}

void okay_if_no_requests_left(smt_thread *thread)
{
    if (!g_commit.ident && thread->event)
        g_commit = thread->event->sender;
    if (!g_requests.empty() || g_transfers > 0) {
        send_alarm(thread, kCommitPoll, "COMMIT");
        return;
    }
    send_tran_closed(&g_commit, own_queue(thread), nullptr, nullptr, nullptr, 0);
    g_commit = smt_qid{0, 0};
}

void destroy_all_requests(smt_thread *)
{
    g_requests.clear();
}

// ------------------------------------------------------------ pipe manager

void wait_for_pipe_refresh(smt_thread *thread)
{
    send_alarm(thread, 100, nullptr);
}

void refresh(std::int32_t &allowance, std::uint32_t rate)
{
    std::int64_t value = std::min<std::int64_t>(std::int64_t{allowance} + rate, rate);
    allowance = static_cast<std::int32_t>(std::min<std::int64_t>(value, INT32_MAX));
}

void refresh_all_pipes(smt_thread *)
{
    if (!g_pipes)
        return;
    for (auto &[name, pipe] : *g_pipes) {
        refresh(pipe.input_allowance, pipe.input_rate);
        refresh(pipe.output_allowance, pipe.output_rate);
    }
}

// ------------------------------------------------------ sending file thread

// Buffered reads go on from the file's own position, which the direct way
// (sending from its own offset) leaves where it was.  False after a file
// error.
bool seek_for_reads(smt_thread *thread)
{
    tran_context *ctx = context_of(thread);
    if (ctx->file_position == 0 || lseek(ctx->handle, static_cast<off_t>(ctx->file_position), SEEK_SET) >= 0)
        return true;
    file_error(thread, "smttran: could not read from %s", ctx->file_name);
    return false;
}

void open_file_for_input(smt_thread *thread)
{
    tran_context *ctx = context_of(thread);
    ctx->transferred = 0;
    handed_file handed = take_handed(ctx->socket, ctx->file_name);
    int fd = handed.fd;
    if (fd < 0)
        fd = smt_lazy_open_resolved(ctx->file_name, O_RDONLY);
    if (!dialog_io_completed)
        return;
    if (fd < 0)
        return file_error(thread, "smttran: cannot open '%s' for '%c'", ctx->file_name, 'i');
    // Counted where it is taken, against the connection's address and the
    // descriptors kept for the administrator (one handed over was, by its
    // sender).
    if (handed.fd < 0 && !tcp_file_admit(static_cast<int>(ctx->socket), fd)) {
        close(fd);
        return refused_for_descriptors(thread);
    }
    ctx->handle = fd;
    count_file(ctx);
    // A time-out handed over with the descriptor spares two system calls
    // a file (setting and reading the socket's).
    int timeout = handed.write_timeout >= 0 ? handed.write_timeout
                                            : socket_write_timeout(static_cast<int>(ctx->socket));
    ctx->write_timeout = static_cast<std::uint16_t>(std::min(timeout, 65535));
    ctx->file_position = ctx->start_offset;
    ctx->direct = !ctx->text_mode && !(ctx->pipe_name && *ctx->pipe_name);
    ctx->lead_size = ctx->lead_sent = 0;
    ctx->wait_first = handed.socket_full;
    if (handed.lead_size) {
        // The lead goes out by the direct way only, ahead of the first part.
        if (!ctx->direct)
            return file_error(thread, "smttran: no bytes ahead of '%s' sent in text or by a pipe",
                              ctx->file_name);
        ctx->lead = handed.lead.release();
        ctx->lead_size = handed.lead_size;
    }
    if (ctx->direct && ctx->end_offset != SMTTRAN_TO_END) {
        ctx->file_limit = std::uint64_t{ctx->end_offset} + 1;
    } else if (ctx->direct) {
        struct stat st {
        };
        ctx->direct = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        ctx->file_limit = static_cast<std::uint64_t>(st.st_size);
    }
    if (!ctx->direct)
        seek_for_reads(thread);
}

// Asks the socket agent to say when the socket takes more (SOCK_OUTPUT_OK).
void wait_for_room(smt_thread *thread)
{
    const tran_context *ctx = context_of(thread);
    send_smtsock_output(&g_socket, own_queue(thread), nullptr, nullptr, nullptr, 0, ctx->write_timeout,
                        ctx->socket, 0);
}

// Hands the lead and the next part of the file to the socket; when the
// socket takes no more, the socket agent says when it is ready again
// (SOCK_OUTPUT_OK).
void put_file_direct(smt_thread *thread)
{
    tran_context *ctx = context_of(thread);
    if (ctx->wait_first) {
        ctx->wait_first = 0;
        return wait_for_room(thread);
    }
    smttran_step step{ctx->lead,          ctx->lead_size,  ctx->lead_sent, ctx->handle,
                      ctx->file_position, ctx->file_limit, false};
    long n = smttran_send_step(static_cast<int>(ctx->socket), &step);
    ctx->lead_sent = step.lead_sent;
    if (ctx->lead_sent < ctx->lead_size && errno == EINVAL)
        errno = EIO; // not a file the system refused to copy from
    if (n > 0) {
        ctx->file_position += static_cast<std::uint64_t>(n);
        ctx->transferred += static_cast<std::uint32_t>(n);
        if (ctx->file_position >= ctx->file_limit) {
            smt_raise_exception(end_of_file_event);
            return;
        }
    } else if (n == 0) {
        // The file is shorter than the range asked, or became shorter since
        // it was opened.
        smt_raise_exception(end_of_file_event);
        return;
    } else if (errno == EINVAL && ctx->transferred == 0) {
        // Not a file the system copies from (a device, a FIFO): read from
        // where the direct way would have sent.
        ctx->direct = 0;
        if (seek_for_reads(thread))
            dialog_next_event = ok_event;
        return;
    } else if (errno == EPIPE || errno == ECONNRESET) {
        smt_raise_exception(sock_closed_event);
        return;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        send_tran_error(&ctx->reply_to, own_queue(thread), nullptr, nullptr, nullptr, 0,
                        std::strerror(errno));
        drop_transfer(ctx);
        smt_raise_exception(error_event);
        return;
    }
    wait_for_room(thread);
}

// Reads the next step of the range into the file buffer: the bytes read, 0
// at the end of the range or file, -1 after a file error or while the read
// is to be retried (dialog_io_completed false).
long read_step(smt_thread *thread)
{
    tran_context *ctx = context_of(thread);
    std::uint64_t step = ctx->text_mode ? kTextStep : kFileStep;
    if (ctx->end_offset != SMTTRAN_TO_END) {
        std::uint64_t last = ctx->end_offset;
        step = ctx->file_position > last ? 0 : std::min<std::uint64_t>(step, last - ctx->file_position + 1);
    }
    if (step == 0)
        return 0;
    if (ctx->buffer_size < step || !ctx->file_buffer) {
        jx_free(ctx->file_buffer);
        ctx->file_buffer = static_cast<unsigned char *>(jx_alloc(kFileStep));
        ctx->buffer_size = kFileStep;
    }
    long rc = smt_lazy_read(ctx->handle, ctx->file_buffer, step);
    if (!dialog_io_completed)
        return -1;
    if (rc < 0) {
        file_error(thread, "smttran: could not read from %s", ctx->file_name);
        return -1;
    }
    ctx->file_read = rc;
    ctx->file_position += static_cast<std::uint64_t>(rc);
    return rc;
}

void read_file_data_buffer(smt_thread *thread)
{
    if (context_of(thread)->direct)
        return; // put_buffer_to_socket sends straight from the file
    long rc = read_step(thread);
    if (rc == 0)
        smt_raise_exception(end_of_file_event);
}

void convert_ascii_to_net(smt_thread *thread)
{
    tran_context *ctx = context_of(thread);
    if (!ctx->text_mode) {
        ctx->text_in_use = 0;
        ctx->step_bytes = static_cast<std::uint32_t>(ctx->file_read);
        return;
    }
    if (!ctx->text_buffer)
        ctx->text_buffer = static_cast<unsigned char *>(jx_alloc(2 * kTextStep));
    ctx->text_in_use = 1;
    std::size_t n =
        smttran_ascii_to_net(ctx->file_buffer, static_cast<std::size_t>(ctx->file_read), ctx->text_buffer);
    // A step of nothing but CR and Ctrl-Z sends nothing; the socket agent
    // refuses an empty write, so read on.
    while (n == 0) {
        long rc = read_step(thread);
        if (rc < 0)
            return;
        if (rc == 0) {
            smt_raise_exception(end_of_file_event);
            return;
        }
        n = smttran_ascii_to_net(ctx->file_buffer, static_cast<std::size_t>(rc), ctx->text_buffer);
    }
    ctx->step_bytes = static_cast<std::uint32_t>(n);
}

void put_buffer_to_socket(smt_thread *thread)
{
    tran_context *ctx = context_of(thread);
    if (ctx->direct)
        return put_file_direct(thread);
    tran_pipe *pipe = find_pipe(ctx->pipe_name);
    if (pipe && pipe->output_allowance <= 0) {
        send_alarm(thread, kPipeWait, nullptr);
        return;
    }
    ctx->transferred += ctx->step_bytes;
    const unsigned char *data = ctx->text_in_use ? ctx->text_buffer : ctx->file_buffer;
    send_smtsock_write(&g_socket, own_queue(thread), nullptr, nullptr, nullptr, 0, ctx->write_timeout,
                       ctx->socket, static_cast<std::uint16_t>(ctx->step_bytes), data, 0);
    if (pipe)
        drain(pipe->output_allowance, ctx->step_bytes);
}

void signal_put_file_okay(smt_thread *thread)
{
    tran_context *ctx = context_of(thread);
    send_tran_putf_ok(&ctx->reply_to, own_queue(thread), nullptr, nullptr, nullptr, 0, ctx->transferred);
    drop_transfer(ctx);
}

// ---------------------------------------------------- receiving file thread

void open_file_for_output(smt_thread *thread)
{
    tran_context *ctx = context_of(thread);
    ctx->transferred = 0;
    ctx->stored = 0;
    // A restarted upload goes on in the file as it is: only a new one
    // starts from nothing.
    int flags = O_WRONLY | O_CREAT | (ctx->append ? O_APPEND : ctx->start_offset ? 0 : O_TRUNC);
    int fd = smt_lazy_open_resolved(ctx->file_name, flags);
    if (!dialog_io_completed)
        return;
    if (fd < 0)
        return file_error(thread, "smttran: cannot open '%s' for '%c'", ctx->file_name,
                          ctx->append ? 'a' : 'o');
    if (!tcp_file_admit(static_cast<int>(ctx->socket), fd)) {
        close(fd);
        return refused_for_descriptors(thread);
    }
    ctx->handle = fd;
    count_file(ctx);
    if (ctx->start_offset > 0 && lseek(fd, ctx->start_offset, SEEK_SET) < 0)
        return file_error(thread, "smttran: could not write to %s", ctx->file_name);
    struct stat st {
    };
    ctx->direct = !ctx->text_mode && !(ctx->pipe_name && *ctx->pipe_name) &&
                  fstat(static_cast<int>(ctx->socket), &st) == 0 && S_ISSOCK(st.st_mode);
    ctx->socket_identity = ctx->direct ? st.st_ino : 0;
}

// Reads what the socket holds straight into the file, up to kRecvTurn a
// turn; when it holds nothing more, the socket agent says when it has
// (SOCK_INPUT_OK).  A socket closed under the transfer, or replaced by
// another one on the same number, ends it as a close.  The outcome is the
// next event, not an exception: the first call runs before the thread is
// in its receiving state.
void get_buffer_direct(smt_thread *thread)
{
    tran_context *ctx = context_of(thread);
    const int sock = static_cast<int>(ctx->socket);
    struct stat st {
    };
    if (fstat(sock, &st) != 0 || st.st_ino != ctx->socket_identity) {
        dialog_next_event = sock_closed_event;
        return;
    }
    if (!ctx->file_buffer || ctx->buffer_size < kRecvStep) {
        jx_free(ctx->file_buffer);
        ctx->file_buffer = static_cast<unsigned char *>(jx_alloc(kRecvStep));
        ctx->buffer_size = kRecvStep;
    }
    for (std::size_t turn = 0; turn < kRecvTurn;) {
        ssize_t n = recv(sock, ctx->file_buffer, kRecvStep, MSG_DONTWAIT);
        if (n == 0) {
            dialog_next_event = sock_closed_event;
            return;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            send_tran_error(&ctx->reply_to, own_queue(thread), nullptr, nullptr, nullptr, 0,
                            std::strerror(errno));
            drop_transfer(ctx);
            dialog_next_event = error_event;
            return;
        }
        turn += static_cast<std::size_t>(n);
        const std::uint32_t room = ctx->stored < ctx->max_size ? ctx->max_size - ctx->stored : 0;
        const std::uint32_t keep = static_cast<std::uint32_t>(std::min<std::size_t>(room, n));
        if (keep < n)
            ctx->cut = 1;
        ctx->transferred += static_cast<std::uint32_t>(n);
        for (std::uint32_t done = 0; done < keep;) {
            ssize_t w = write(ctx->handle, ctx->file_buffer + done, keep - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return file_error(thread, "smttran: could not write to %s", ctx->file_name);
            done += static_cast<std::uint32_t>(w);
        }
        ctx->stored += keep;
    }
    send_smtsock_input(&g_socket, own_queue(thread), nullptr, nullptr, nullptr, 0, 0, ctx->socket, 0);
}

void get_buffer_from_socket(smt_thread *thread)
{
    tran_context *ctx = context_of(thread);
    if (ctx->direct)
        return get_buffer_direct(thread);
    tran_pipe *pipe = find_pipe(ctx->pipe_name);
    if (pipe && pipe->input_allowance <= 0) {
        send_alarm(thread, kPipeWait, nullptr);
        return;
    }
    send_smtsock_read(&g_socket, own_queue(thread), nullptr, nullptr, nullptr, 0, 0, ctx->socket, kFileStep,
                      1, 0);
}

// Takes received bytes into the file buffer, converted in text mode.
void take_received(tran_context *ctx, const unsigned char *data, std::size_t size)
{
    if (!ctx->file_buffer || ctx->buffer_size < size) {
        jx_free(ctx->file_buffer);
        ctx->buffer_size = std::max(size, kFileStep);
        ctx->file_buffer = static_cast<unsigned char *>(jx_alloc(ctx->buffer_size));
    }
    std::size_t n = 0;
    if (ctx->text_mode)
        n = smttran_net_to_ascii(data, size, ctx->file_buffer);
    else if (size) {
        std::memcpy(ctx->file_buffer, data, size);
        n = size;
    }
    ctx->step_bytes = static_cast<std::uint32_t>(n);
    ctx->step_open = 0;
    if (tran_pipe *pipe = find_pipe(ctx->pipe_name))
        drain(pipe->input_allowance, size);
}

void convert_net_to_ascii(smt_thread *thread)
{
    tran_context *ctx = context_of(thread);
    const smt_event *e = thread->event;
    sock_read_reply_msg *msg = nullptr;
    if (decode_sock_read_reply(e->body, e->body_size, &msg) != 0) {
        ctx->step_bytes = 0;
        ctx->step_open = 0;
        return;
    }
    take_received(ctx, msg->data, msg->size);
    free_sock_read_reply(&msg);
}

// Stores this step up to the maximum.  0 when done, -1 after a file error or
// while the write is to be retried.
int store_step(smt_thread *thread)
{
    tran_context *ctx = context_of(thread);
    if (!ctx->step_open) {
        std::uint32_t room = ctx->stored < ctx->max_size ? ctx->max_size - ctx->stored : 0;
        ctx->step_store = std::min(ctx->step_bytes, room);
        if (ctx->step_store < ctx->step_bytes)
            ctx->cut = 1;
        ctx->transferred += ctx->step_bytes;
        ctx->step_written = 0;
        ctx->step_open = 1;
    }
    while (ctx->step_written < ctx->step_store) {
        long rc = smt_lazy_write(ctx->handle, ctx->file_buffer + ctx->step_written,
                                 ctx->step_store - ctx->step_written);
        if (!dialog_io_completed)
            return -1;
        if (rc <= 0) {
            file_error(thread, "smttran: could not write to %s", ctx->file_name);
            return -1;
        }
        ctx->step_written += static_cast<std::uint32_t>(rc);
    }
    ctx->stored += ctx->step_store;
    ctx->step_open = 0;
    ctx->step_bytes = 0;
    return 0;
}

void write_file_data_buffer(smt_thread *thread)
{
    store_step(thread);
}

void signal_get_file_okay(smt_thread *thread)
{
    // The read minimum is one byte, so a close never carries unread data.
    tran_context *ctx = context_of(thread);
    if (ctx->cut) {
        char text[1200];
        std::snprintf(text, sizeof text, "smttran: %s reached its maximum size, %lu bytes stored",
                      ctx->file_name, static_cast<unsigned long>(ctx->stored));
        send_tran_error(&ctx->reply_to, own_queue(thread), nullptr, nullptr, nullptr, 0, text);
    } else
        send_tran_getf_ok(&ctx->reply_to, own_queue(thread), nullptr, nullptr, nullptr, 0, ctx->stored);
    drop_transfer(ctx);
}

// -------------------------------------------------------- file thread ends

void signal_socket_closed(smt_thread *thread)
{
    tran_context *ctx = context_of(thread);
    send_tran_closed(&ctx->reply_to, own_queue(thread), nullptr, nullptr, nullptr, 0);
    drop_transfer(ctx);
}

void signal_socket_error(smt_thread *thread)
{
    tran_context *ctx = context_of(thread);
    std::uint32_t tag = 0;
    std::string text;
    if (!socket_failure(thread->event, &tag, &text))
        text = "smttran: socket error";
    send_tran_error(&ctx->reply_to, own_queue(thread), nullptr, nullptr, nullptr, 0, text.c_str());
    drop_transfer(ctx);
}

// ---------------------------------------------------------------- dialog

const std::vector<smt_dialog_row> kRows = {
    {after_init, {master_event}, getting_event, {}},
    {after_init, {pipe_manager_event}, refresh_pipes, {m_wait_for_pipe_refresh}},
    {after_init,
     {put_file_event},
     file_buffer_out,
     {m_open_file_for_input, m_read_file_data_buffer, m_convert_ascii_to_net, m_put_buffer_to_socket}},
    {after_init, {get_file_event}, file_buffer_in, {m_open_file_for_output, m_get_buffer_from_socket}},
    {getting_event,
     {put_block_event},
     getting_event,
     {m_create_put_block_request, m_process_transfer_requests, m_get_next_event}},
    {getting_event,
     {get_block_event},
     getting_event,
     {m_create_get_block_request, m_process_transfer_requests, m_get_next_event}},
    {getting_event,
     {put_huge_event},
     getting_event,
     {m_create_put_huge_request, m_process_transfer_requests, m_get_next_event}},
    {getting_event,
     {get_huge_event},
     getting_event,
     {m_create_get_huge_request, m_process_transfer_requests, m_get_next_event}},
    {getting_event,
     {put_file_event},
     getting_event,
     {m_create_put_file_thread, m_process_transfer_requests, m_get_next_event}},
    {getting_event,
     {get_file_event},
     getting_event,
     {m_create_get_file_thread, m_process_transfer_requests, m_get_next_event}},
    {getting_event, {pipe_create_event}, getting_event, {m_create_transfer_pipe, m_get_next_event}},
    {getting_event, {clear_pipes_event}, getting_event, {m_destroy_all_transfer_pipes, m_get_next_event}},
    {getting_event, {commit_event}, getting_event, {m_okay_if_no_requests_left, m_get_next_event}},
    {getting_event, {empty_event}, getting_event, {m_process_transfer_requests}},
    {getting_event, {alarm_event}, getting_event, {m_regenerate_alarm_event}},
    {getting_event, {read_ok_event}, getting_event, {m_update_after_read, m_process_transfer_requests}},
    {getting_event, {readh_ok_event}, getting_event, {m_update_after_readh, m_process_transfer_requests}},
    {getting_event, {write_ok_event}, getting_event, {m_update_after_write, m_process_transfer_requests}},
    {getting_event, {writeh_ok_event}, getting_event, {m_update_after_writeh, m_process_transfer_requests}},
    {getting_event, {sock_closed_event}, getting_event, {m_update_after_closed, m_process_transfer_requests}},
    {getting_event, {sock_error_event}, getting_event, {m_update_after_error, m_process_transfer_requests}},
    {file_buffer_out,
     {write_ok_event, ok_event},
     file_buffer_out,
     {m_read_file_data_buffer, m_convert_ascii_to_net, m_put_buffer_to_socket}},
    {file_buffer_out, {alarm_event, incomplete_event}, file_buffer_out, {m_put_buffer_to_socket}},
    {file_buffer_out, {sock_closed_event}, file_buffer_out, {m_signal_socket_closed, m_terminate_the_thread}},
    {file_buffer_out, {sock_error_event}, file_buffer_out, {m_signal_socket_error, m_terminate_the_thread}},
    {file_buffer_in,
     {read_ok_event},
     file_buffer_in,
     {m_convert_net_to_ascii, m_write_file_data_buffer, m_get_buffer_from_socket}},
    {file_buffer_in, {alarm_event, ok_event}, file_buffer_in, {m_get_buffer_from_socket}},
    {file_buffer_in, {sock_closed_event}, file_buffer_in, {m_signal_get_file_okay, m_terminate_the_thread}},
    {file_buffer_in, {sock_error_event}, file_buffer_in, {m_signal_socket_error, m_terminate_the_thread}},
    {refresh_pipes, {alarm_event}, refresh_pipes, {m_refresh_all_pipes, m_wait_for_pipe_refresh}},
    // A file thread can meet its socket's end in any state: on its very
    // first step already, before it is in File-Buffer-Out or File-Buffer-In.
    // Each answers its requester and frees the file.
    {defaults, {sock_closed_event}, defaults, {m_signal_socket_closed, m_terminate_the_thread}},
    {defaults, {sock_error_event}, defaults, {m_signal_socket_error, m_terminate_the_thread}},
    {defaults, {end_of_file_event}, defaults, {m_signal_put_file_okay, m_terminate_the_thread}},
    {defaults, {error_event}, defaults, {m_terminate_the_thread}},
    {defaults, {shutdown_event, exception_event}, end_thread, {m_check_thread_type}},
    {defaults, {ok_event}, defaults, {}},
    {end_thread, {master_event}, end_thread, {m_destroy_all_requests, m_terminate_the_thread}},
    {end_thread, {pipe_manager_event}, end_thread, {m_destroy_all_transfer_pipes, m_terminate_the_thread}},
    {end_thread, {put_file_event, get_file_event}, end_thread, {m_terminate_the_thread}},
};
// clang-format on

void update_after_writeh(smt_thread *thread)
{
    update_after_write(thread);
}

const smt_module_entry kModules[] = {SMTTRAN_MODULES(SMT_MODULE)};
const char *const kStateNames[] = {SMTTRAN_STATES(SMT_NAME)};
const char *const kEventNames[] = {SMTTRAN_EVENTS(SMT_NAME)};

constexpr smt_method_entry kMethods[] = {
    {"SHUTDOWN", shutdown_event, 255},       {"PUT_BLOCK", put_block_event, 100},
    {"PUT_HUGE", put_huge_event, 100},       {"GET_BLOCK", get_block_event, 100},
    {"GET_HUGE", get_huge_event, 100},       {"PUT_FILE", put_file_event, 100},
    {"GET_FILE", get_file_event, 100},       {"PIPE_CREATE", pipe_create_event, 100},
    {"CLEAR_PIPES", clear_pipes_event, 100}, {"TRAN_COMMIT", commit_event, 1},
    {"_MASTER", master_event, 100},          {"_PIPE_MANAGER", pipe_manager_event, 100},
    {"SOCK_READ_OK", read_ok_event, 100},    {"SOCK_READH_OK", readh_ok_event, 100},
    {"SOCK_WRITE_OK", write_ok_event, 100},  {"SOCK_WRITEH_OK", writeh_ok_event, 100},
    {"SOCK_CLOSED", sock_closed_event, 100}, {"SOCK_ERROR", sock_error_event, 100},
    {"SOCK_TIMEOUT", sock_error_event, 100}, {"SOCK_INPUT_OK", ok_event, 100},
    {"SOCK_OUTPUT_OK", ok_event, 100},       {"TIME_ALARM", alarm_event, 100},
    {"TIME_ERROR", error_event, 100},
};

// Frees what the agent's threads and lists still own when the kernel ends.
void term_hook()
{
    if (smt_agent *agent = smt_lookup_agent(kAgentName))
        for (smt_queue *q = agent->queues; q; q = q->next)
            for (smt_thread *t = q->threads; t; t = t->next)
                if (t->context)
                    free_context(context_of(t));
    for (const auto &[socket, handed] : g_handed)
        close(handed.fd);
    g_handed.clear();
    g_files.clear();
    g_requests.clear();
    g_pipes.reset();
    g_transfers = 0;
    g_commit = smt_qid{0, 0};
}

smt_thread *start_thread(const char *name, const char *first_event, int type)
{
    smt_thread *thread = owning_nothing(smt_create_thread(kAgentName, name));
    if (!thread)
        return nullptr;
    static const unsigned char nul = 0;
    smt_send_event(own_queue(thread), nullptr, first_event, &nul, 1, nullptr, nullptr, nullptr, 0);
    context_of(thread)->thread_type = static_cast<std::int16_t>(type);
    return thread;
}

} // namespace

bool smttran_timed_out(const smt_event *event)
{
    if (!event || std::strcmp(event->name, "TRAN_ERROR") != 0)
        return false;
    tran_error_msg *msg = nullptr;
    if (decode_tran_error(event->body, event->body_size, &msg) != 0)
        return false;
    const bool timed_out = std::strcmp(msg->message, kTimeoutText) == 0;
    free_tran_error(&msg);
    return timed_out;
}

int smttran_init()
{
    if (smt_lookup_agent(kAgentName))
        return 0;
    smt_agent_def def{
        .name = kAgentName, .priority = 100, .max_threads = 0, .context_size = sizeof(tran_context)};
    def.dialog = {initialise_the_thread, kModules, kStateNames, kEventNames, kRows, defaults};
    def.methods = kMethods;
    def.term = term_hook;
    if (!smt_declare(def))
        return -1;

    smtoper_init();
    smtsock_init();
    smttime_init();
    g_operator = smt_agent_queue("smtoper");
    g_socket = smt_agent_queue("smtsock");
    g_timer = smt_agent_queue("smttime");

    g_requests.clear();
    g_next_id = 0;
    g_pipes = std::make_unique<std::map<std::string, tran_pipe>>();
    g_transfers = 0;
    g_commit = smt_qid{0, 0};

    start_thread("", "_MASTER", master_event);
    start_thread("__pipe_manager", "_PIPE_MANAGER", pipe_manager_event);
    return 0;
}

long smttran_send_step(int socket, smttran_step *step)
{
    while (step->lead_sent < step->lead_size) {
        // The lead leaves in a packet of its own, not held for the file's
        // first part (MSG_MORE): held, it let the client's window grow past
        // the file on the loopback, and the whole file went out in the
        // server's own time, at twice the packets.
        ssize_t n = send(socket, step->lead + step->lead_sent, step->lead_size - step->lead_sent,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            step->full = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            return -1;
        }
        step->lead_sent += static_cast<std::uint32_t>(n);
    }
    if (step->position >= step->limit)
        return 0;
    auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(step->limit - step->position, kDirectTurn));
    off_t offset = static_cast<off_t>(step->position);
    ssize_t n = sendfile(socket, step->fd, &offset, chunk);
    if (n > 0)
        step->position += static_cast<std::uint64_t>(n);
    // A short count, or none from a socket that would block: its send
    // buffer is full.  (A file shorter than asked says so by 0 next time.)
    const bool would_block = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    step->full = (n > 0 && static_cast<std::size_t>(n) < chunk) || would_block;
    return n;
}

int smttran_files_held(std::uint32_t socket)
{
    // Asked for every connection an address holds: nothing held, no look.
    int held = 0;
    if (!g_files.empty())
        if (const auto it = g_files.find(socket); it != g_files.end())
            held = it->second;
    if (!g_handed.empty())
        held += static_cast<int>(g_handed.count(socket));
    return held;
}

void smttran_hand_over(std::uint32_t socket, const char *file_name, int fd, int write_timeout,
                       std::string_view lead, bool socket_full)
{
    if (fd < 0 || !file_name)
        return;
    handed_file handed;
    handed.fd = fd;
    handed.write_timeout = write_timeout;
    handed.socket_full = socket_full;
    if (!lead.empty()) {
        handed.lead.reset(static_cast<char *>(jx_alloc(lead.size())));
        std::memcpy(handed.lead.get(), lead.data(), lead.size());
        handed.lead_size = static_cast<std::uint32_t>(lead.size());
    }
    auto [it, end] = g_handed.equal_range(socket);
    for (; it != end; ++it)
        if (it->second.file_name == file_name) {
            close(it->second.fd);
            handed.file_name = std::move(it->second.file_name);
            it->second = std::move(handed);
            return;
        }
    handed.file_name = file_name;
    g_handed.emplace(socket, std::move(handed));
}
