// The framer's dialog, in outline (server/link/jxframer.map.txt lists every
// state, event and next state; it is generated from the rows below and a
// test keeps it current).  A thread per device:
//   After-Init, Await-Arguments: waits for the device its thread is for.
//   Opening-Device, Received-Od-Data, Examine-Od-Media-Data-Result,
//     Try-Opening-Device: opens the device through the media process ("Od":
//     open device) and retries on a timer until the media process answers.
//   Getting-Event, After-Events-Empty: takes the requests of the job agents
//     off the queue (write, write without answer, telephony-control write,
//     connect, command, break, quit) until none is left.
//   Do-Requests: sends the first request waiting; After-Write,
//     After-Write-No-Response, After-Connect-Request ("Cr") and
//     After-Command-Request ("Cmr") wait for the socket's write and the
//     answer, each with its own Received-*-Data and Examine-*-Media-Data-Result.
//   Await-Response, Repeat-Timedout-Data: an answer that does not come in time
//     makes the frame go out again up to the repeat limit.
//   Received-Data, Examine-Media-Data-Result, Check-Frame,
//     Received-Data-After-Trashy-Frame, Check-Blocknum, Check-Next-Frame,
//     Repeat-Write-Because-Blocknum-Invalid, Received-Fcs-Check ("Fcs": the
//     frame check sequence), Received-Fcs-Error-Handling, Frame-Content,
//     Got-Opcode-Frame, Repeat-Write: one frame from the PBX is cut out of the
//     media data, its block number and check sequence tested, and by its
//     opcode handed to the waiting request, to the telephony-control clients
//     or to the configuration-change job; a bad frame is asked for again.
//   Break-Requested: a job's break, sent only while the PBX is connected.
//   Closing-Device, Received-Cd-Data, Examine-Cd-Media-Data-Result: "quit"
//     taken from the queue closes the device ("Cd": close device) and ends
//     the thread.
//   Wait-For-Delay: a quit that comes in the middle of a request ends the
//     thread after a short delay.
//   Defaults: what every state does with the link's errors, the protocol-2
//     probe results ("Prot2-*"), a restart, a break or a quit.
#include "server/link/jxframer.h"

#include "server/codec/media_message.h"
#include "server/codec/pbx_frame.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/kernel/smtsock.h"
#include "server/kernel/smttime.h"
#include "server/link/framermsg.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_socket.h"
#include "server/settings/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace
{

const char *const kAgentName = "jxframer";
const char *const kProt2Agent = "jxprotswitch";

// The ring holds at most 4095 bytes: a write position right behind the read position means full,
// equal positions mean empty.
constexpr int kRingSize = 4096;
constexpr int kFrameInputSize = 1024;
constexpr int kRepeatLimit = 49;                    // answer repeats: the 50th failed check ends the request
constexpr int kMaxMediaMessage = MEDIA_READER_SIZE; // longer lengths mean a broken stream
constexpr int kSpecSize = 64;
constexpr int kMediaConnectWaitMs = 250; // the media process is local: it answers at once or not at all

// Connection states.
enum : int { cs_connected = 0, cs_ready = 1, cs_error = 2, cs_probing = 3, cs_not_ready = 255 };

// ----------------------------------------------------------------- dialog

// clang-format off
#define FRAMER_EVENTS(X)                                               \
    X(ev_ok, "Ok-Event")                                               \
    X(ev_shutdown, "Shutdown-Event")                                   \
    X(ev_arguments, "Arguments-Event")                                 \
    X(ev_write, "Write-Event")                                         \
    X(ev_write_no_response, "Write-No-Response-Event")                 \
    X(ev_write_cti, "Write-Cti-Event")                                 \
    X(ev_reset_blocknum, "Reset-Blocknum-Event")                       \
    X(ev_connect, "Connect-Event")                                     \
    X(ev_break, "Break-Event")                                         \
    X(ev_quit, "Quit-Event")                                           \
    X(ev_command, "Command-Event")                                     \
    X(ev_sock_error, "Sock-Error-Event")                               \
    X(ev_sock_write_ok, "Sock-Write-Ok-Event")                         \
    X(ev_sock_read_ok, "Sock-Read-Ok-Event")                           \
    X(ev_sock_closed, "Sock-Closed-Event")                             \
    X(ev_prot2_ok, "Prot2-Ok-Event")                                   \
    X(ev_prot2_error, "Prot2-Error-Event")                             \
    X(ev_prot2_fatal_error, "Prot2-Fatal-Error-Event")                 \
    X(ev_prot2_probe, "Prot2-Probe-Event")                             \
    X(ev_restart, "Restart-Event")                                     \
    X(ev_time_alarm, "Time-Alarm-Event")                               \
    X(ev_media_data_complete, "Media-Data-Complete-Event")             \
    X(ev_media_data_incomplete, "Media-Data-Incomplete-Event")         \
    X(ev_connect_state, "Connect-State-Event")                         \
    X(ev_data_error, "Data-Error-Event")                               \
    X(ev_data_ok, "Data-Ok-Event")                                     \
    X(ev_frame_data_received, "Frame-Data-Received-Event")             \
    X(ev_empty, "Empty-Event")                                         \
    X(ev_invalid, "Invalid-Event")                                     \
    X(ev_request_pending, "Request-Pending-Event")                     \
    X(ev_request_not_pending, "Request-Not-Pending-Event")             \
    X(ev_break_request, "Break-Request-Event")                         \
    X(ev_command_request, "Command-Request-Event")                     \
    X(ev_connect_request, "Connect-Request-Event")                     \
    X(ev_disconnect_request, "Disconnect-Request-Event")               \
    X(ev_finished, "Finished-Event")                                   \
    X(ev_write_cti_request, "Write-Cti-Request-Event")                 \
    X(ev_write_no_response_request, "Write-No-Response-Request-Event") \
    X(ev_write_request, "Write-Request-Event")                         \
    X(ev_can_timeout_repeat, "Can-Timeout-Repeat-Event")               \
    X(ev_timeout_repeat_limit, "Timeout-Repeat-Limit-Event")           \
    X(ev_frame_complete, "Frame-Complete-Event")                       \
    X(ev_frame_incomplete, "Frame-Incomplete-Event")                   \
    X(ev_trashy_frame, "Trashy-Frame-Event")                           \
    X(ev_blocknum_invalid, "Blocknum-Invalid-Event")                   \
    X(ev_blocknum_valid, "Blocknum-Valid-Event")                       \
    X(ev_fcs_error, "Fcs-Error-Event")                                 \
    X(ev_fcs_ok, "Fcs-Ok-Event")                                       \
    X(ev_config_change_opcode, "Config-Change-Opcode-Event")           \
    X(ev_cti_opcode, "Cti-Opcode-Event")                               \
    X(ev_fcs_opcode, "Fcs-Opcode-Event")                               \
    X(ev_other_opcode, "Other-Opcode-Event")                           \
    X(ev_ping_opcode, "Ping-Opcode-Event")                             \
    X(ev_gvr_opcode, "Gvr-Opcode-Event")                               \
    X(ev_opcode_expected, "Opcode-Expected-Event")                     \
    X(ev_opcode_unexpected, "Opcode-Unexpected-Event")                 \
    X(ev_can_repeat, "Can-Repeat-Event")                               \
    X(ev_repeat_limit, "Repeat-Limit-Event")                           \
    X(ev_is_connected, "Is-Connected-Event")                           \
    X(ev_not_connected, "Not-Connected-Event")                         \
    X(ev_connect_error, "Connect-Error-Event")                         \
    X(ev_memory_error, "Memory-Error-Event")                           \
    X(ev_stale_alarm, "Stale-Alarm-Event")                             \
    X(ev_frame_refused, "Frame-Refused-Event")

// The enum and the name table are generated from one list, so a new event cannot shift one against
// the other. Some of the events arrive as messages through kMethods; others, such as Fcs-Ok-Event,
// are raised by modules to choose the next row.
enum event_id { FRAMER_EVENTS(SMT_ID) event_count };
// clang-format on

const char *const kEventNames[] = {FRAMER_EVENTS(SMT_NAME)};

// clang-format off
#define FRAMER_STATES(X)                                                                 \
    X(st_after_init, "After-Init")                                                       \
    X(st_await_arguments, "Await-Arguments")                                             \
    X(st_opening_device, "Opening-Device")                                               \
    X(st_received_od_data, "Received-Od-Data")                                           \
    X(st_examine_od_media_data_result, "Examine-Od-Media-Data-Result")                   \
    X(st_try_opening_device, "Try-Opening-Device")                                       \
    X(st_closing_device, "Closing-Device")                                               \
    X(st_received_cd_data, "Received-Cd-Data")                                           \
    X(st_examine_cd_media_data_result, "Examine-Cd-Media-Data-Result")                   \
    X(st_getting_event, "Getting-Event")                                                 \
    X(st_after_events_empty, "After-Events-Empty")                                       \
    X(st_do_requests, "Do-Requests")                                                     \
    X(st_after_write, "After-Write")                                                     \
    X(st_after_write_no_response, "After-Write-No-Response")                             \
    X(st_after_connect_request, "After-Connect-Request")                                 \
    X(st_received_cr_data, "Received-Cr-Data")                                           \
    X(st_examine_cr_media_data_result, "Examine-Cr-Media-Data-Result")                   \
    X(st_after_command_request, "After-Command-Request")                                 \
    X(st_received_cmr_data, "Received-Cmr-Data")                                         \
    X(st_examine_cmr_media_data_result, "Examine-Cmr-Media-Data-Result")                 \
    X(st_await_response, "Await-Response")                                               \
    X(st_repeat_timedout_data, "Repeat-Timedout-Data")                                   \
    X(st_received_data, "Received-Data")                                                 \
    X(st_examine_media_data_result, "Examine-Media-Data-Result")                         \
    X(st_check_frame, "Check-Frame")                                                     \
    X(st_received_data_after_trashy_frame, "Received-Data-After-Trashy-Frame")           \
    X(st_check_blocknum, "Check-Blocknum")                                               \
    X(st_check_next_frame, "Check-Next-Frame")                                           \
    X(st_repeat_write_because_blocknum_invalid, "Repeat-Write-Because-Blocknum-Invalid") \
    X(st_received_fcs_check, "Received-Fcs-Check")                                       \
    X(st_frame_content, "Frame-Content")                                                 \
    X(st_got_opcode_frame, "Got-Opcode-Frame")                                           \
    X(st_repeat_write, "Repeat-Write")                                                   \
    X(st_received_fcs_error_handling, "Received-Fcs-Error-Handling")                     \
    X(st_break_requested, "Break-Requested")                                             \
    X(st_wait_for_delay, "Wait-For-Delay")                                               \
    X(st_defaults, "Defaults")

enum state_id { FRAMER_STATES(SMT_ID) state_count };
// clang-format on

const char *const kStateNames[] = {FRAMER_STATES(SMT_NAME)};

// ---------------------------------------------------------------- records

struct framer_request {
    // Links of the queue in framer_context. A request stays linked while it is being served and
    // leaves the queue when it is destroyed.
    framer_request *prev, *next;
    int kind; // the dialog event the request raises when it is taken
    smt_qid requester;
    std::uint8_t *data; // frame data, connect text or command text (with NUL)
    int length;
    int opcode, value;
    // 1 when the request takes its turn in the block numbers, 0 for CTI writes;
    // increase_send_blocknum() reads it.
    int block_flag;
    std::uint32_t tag;
};

// The whole state of one link's thread. The active request is still an entry of the head-to-tail
// queue, and the iterator points to the entry to be taken after it, so code that unlinks a request
// must keep both pointers valid. Received bytes move from ring to frame_input to decoded; frames
// to be sent are built in compose or compose_cti.
struct framer_context {
    framer_request *iterator; // next queued request to take
    framer_request *active;
    framer_request *head, *tail;
    // Counts repeats after a bad checksum or block number. Time-outs are counted apart in
    // timeout_repeat_count, with a limit of their own.
    int repeat_count;
    int timeout_repeat_count;
    int block1, block2;
    // The raw stream of the media process, messages with their length bytes. frame_input below
    // holds just the PBX bytes taken out of those messages, because a frame may be spread over
    // several messages.
    std::uint8_t ring[kRingSize];
    std::uint8_t frame_input[kFrameInputSize];
    pbx_frame decoded;
    // Kept after sending, because the repeat states send the same bytes again from here. CTI
    // frames have their own buffer so that they do not overwrite the last ordinary frame.
    frame_compose compose;
    frame_compose compose_cti;
    int frame_fill;
    int ring_read, ring_write;
    int answer_timeout; // centiseconds
    int timeout_repeat_max;
    // last_accepted is the block number of the last frame taken from the PBX, against which the
    // next one is tested; send_block is the number the next frame of our own will carry.
    int last_accepted, send_block;
    int socket; // -1 = none
    int connect_state, error_code, device_state;
    char device_spec[kSpecSize];
    // signal_q receives the news about the device. During a protocol probe the probe agent's
    // writes take it over, so the real owner waits in saved_signal_q; prot2_q is the queue of the
    // probe thread.
    smt_qid signal_q, saved_signal_q, prot2_q;
    // rx_state is 0 before the high length byte, 1 before the low one, 2 inside the payload and 3
    // when the message is complete. rx_start is the ring index of the first payload byte.
    int rx_state, rx_length, rx_count, rx_start;
    std::uint32_t alarm_generation; // alarms with another tag are stale
    smt_qid notified_q;             // already told "not ready" in this turn
    smt_qid own_q;                  // the thread's queue, for alarms armed from outside
    bool reopen_pending;            // the armed alarm is the pause before the device is opened again
};

// Process-wide link state.
struct link_state {
    // serial_link and active_link are derived from the device text in get_arguments(). They are
    // process-wide, so the thread that got its arguments last decides them.
    int serial_link;
    int active_link;
    int prot2_active;
    int always_on;
    int active_connection;
    // A snapshot taken by check_cti_state(); framer_cti_state() combines it with
    // active_connection, which may have changed since.
    int cti_state;
    framer_ready_fn ready_callback;
    framer_cti_signal_fn cti_signal;
    framer_cti_reset_fn cti_reset;
    // In centiseconds: 3 seconds for an answer, and below 10 seconds between attempts to open the
    // device.
    int answer_timeout_cs = 300;
    int retry_cs = 1000;
};
link_state g_link;

// Filled in by jxframer_init() after the three agents exist. An ident of 0 means no queue, and
// oper() sends nothing until then.
smt_qid g_operq{0, 0};
smt_qid g_sockq{0, 0};
smt_qid g_timeq{0, 0};
// The media program's media link port.
int g_media_port = 0;
// Lets code outside a dialog reach the contexts: framer_media_reachable() to cut a pause short and
// free_live_contexts() at the agent's end. A thread must take its context out when it terminates,
// or these would use a dead pointer.
std::vector<framer_context *> g_live; // contexts of running threads

framer_context *ctx_of(smt_thread *thread)
{
    return static_cast<framer_context *>(thread->context);
}

bool same_q(const smt_qid &a, const smt_qid &b)
{
    return a.node == b.node && a.ident == b.ident;
}

void raise(int event)
{
    dialog_next_event = event;
}

bool g_notes = false; // framer_set_notes
// The media program listens a moment after it is started: until the link
// reached it once, its first refusal is expected and only noted.
bool g_media_reached = false;
bool g_start_refusal_noted = false;

void oper(const char *kind, const char *format, ...) __attribute__((format(printf, 2, 3)));
void oper(const char *kind, const char *format, ...)
{
    // INFO lines are traced per frame, so they are dropped before any formatting unless the notes
    // are on; other kinds pass.
    if (std::strcmp(kind, "INFO") == 0 && !g_notes)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text goes through "%s" so that a percent sign in it is not read as a format a
    // second time.
    if (g_operq.ident)
        smt_send_text(&g_operq, kind, "%s", text);
}

// A console line about the link's state, for debugging: only with the
// notes on (-S).
void note(const char *format, ...) __attribute__((format(printf, 1, 2)));
void note(const char *format, ...)
{
    if (!g_notes)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    jx_console_print(text);
}

void console(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Unlike note(), prints whether or not the notes are on; it is used where received bytes are lost.
void console(const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    jx_console_print(text);
}

void send_plain(const smt_qid &to, const smt_qid *from, const char *event)
{
    // An ident of 0 stands for a sender without a queue, which nobody could answer; the signal is
    // then dropped.
    if (to.ident)
        smt_send_event(&to, from, event, nullptr, 0, nullptr, nullptr, nullptr, 0);
}

bool spec_has(const framer_context *ctx, const char *text)
{
    // A plain substring search over the device text. Searching for ",a," with both commas finds
    // the letter as a field of its own and not inside a path or driver name.
    return std::strstr(ctx->device_spec, text) != nullptr;
}

// --------------------------------------------------------------- requests

void request_free(framer_request *r)
{
    jx_free(r->data);
    jx_free(r);
}

// Leaves the iterator alone. While the iterator still points into the queue the new request will
// be reached by it; once it has run off the end, the request waits until restart_from_first() sets
// the walk back to the head.
void request_append(framer_context *ctx, framer_request *r)
{
    r->prev = ctx->tail;
    r->next = nullptr;
    if (ctx->tail)
        ctx->tail->next = r;
    else
        ctx->head = r;
    ctx->tail = r;
}

void request_unlink(framer_context *ctx, framer_request *r)
{
    if (r->prev)
        r->prev->next = r->next;
    else
        ctx->head = r->next;
    if (r->next)
        r->next->prev = r->prev;
    else
        ctx->tail = r->prev;
    // Moves the walk on when its next entry disappears. The active pointer is not touched here, so
    // the caller must clear it when it unlinks the active request.
    if (ctx->iterator == r)
        ctx->iterator = r->next;
}

framer_request *request_new(int kind, const smt_qid &requester, const void *data, int length)
{
    auto *r = jx_new(framer_request);
    r->kind = kind;
    r->requester = requester;
    // The extra byte holds a NUL, so connect and command texts can be read as C strings although
    // length does not count it. The data is copied, and the caller may free its message
    // afterwards.
    r->data = static_cast<std::uint8_t *>(jx_alloc(static_cast<std::size_t>(length) + 1));
    if (length > 0)
        std::memcpy(r->data, data, static_cast<std::size_t>(length));
    r->data[length] = 0;
    r->length = length;
    return r;
}

// True for a WRITE that is being served. Connect and command requests are also active while they
// wait, but their answer comes from the media process and not as a PBX frame, so they do not count
// here.
bool awaiting_answer(const framer_context *ctx)
{
    return ctx->active && ctx->active->kind == ev_write_request;
}

void destroy_active(framer_context *ctx)
{
    if (!ctx->active)
        return;
    framer_request *r = ctx->active;
    // Cleared before the request is freed, so that no later module of the same row finds a
    // dangling pointer. Without an active request the call does nothing, which lets rows use it
    // freely.
    ctx->active = nullptr;
    request_unlink(ctx, r);
    request_free(r);
}

// Drops every request.  Each requester still waiting is told that the link
// is not ready (once), so that no client waits for an answer that can no
// longer come; CTI writes expect no answer.
void drop_requests(framer_context *ctx, const smt_qid *self)
{
    std::vector<smt_qid> told;
    // In the link_lost rows the device signal runs before this and leaves its receiver in
    // notified_q. Seeding the list with it keeps that client from hearing the same news twice.
    if (ctx->notified_q.ident)
        told.push_back(ctx->notified_q);
    while (framer_request *r = ctx->head) {
        request_unlink(ctx, r);
        bool tell =
            r->kind != ev_write_cti_request && r->requester.ident &&
            std::none_of(told.begin(), told.end(), [&](const smt_qid &q) { return same_q(q, r->requester); });
        // With two requests of client A and one of client B in the queue, A is told at its first
        // request, its second one is skipped by the search, and B is told once.
        if (tell) {
            told.push_back(r->requester);
            send_plain(r->requester, self, "FRAMER_DEVICE_NOT_READY");
        }
        request_free(r);
    }
    // The active request was an entry of the queue and has just been freed with the others, so
    // both pointers must go.
    ctx->active = ctx->iterator = nullptr;
    ctx->notified_q = {0, 0};
}

// Frees without telling the requesters. The rows that end the thread run drop_requests() first
// when clients still have to be told.
void free_all_requests(framer_context *ctx)
{
    while (framer_request *r = ctx->head) {
        request_unlink(ctx, r);
        request_free(r);
    }
    ctx->active = ctx->iterator = nullptr;
}

// Takes the request at the iterator and raises its kind, or Finished-Event.
void take_next_request(framer_context *ctx)
{
    if (!ctx->iterator) {
        raise(ev_finished);
        return;
    }
    ctx->active = ctx->iterator;
    // Stepped on before the request is served, so destroying the active request later does not
    // disturb the walk. The raise below works because kind already is a dialog event number: a
    // command request leads straight to the Command-Request row of Do-Requests.
    ctx->iterator = ctx->active->next;
    raise(ctx->active->kind);
}

// Serving restarts from the first queued request.  A request that is active
// but awaits no answer has been sent already and is done.
void restart_from_first(framer_context *ctx)
{
    if (ctx->active && !awaiting_answer(ctx))
        destroy_active(ctx);
    // A write that still waits for its answer must not be sent as if it were new, so when it is at
    // the head the walk starts at the entry behind it.
    ctx->iterator = ctx->head;
    if (ctx->iterator && ctx->iterator == ctx->active)
        ctx->iterator = ctx->active->next;
}

// ------------------------------------------------------------- media link

void send_to_socket(smt_thread *thread, const std::uint8_t *bytes, int length)
{
    framer_context *ctx = ctx_of(thread);
    // Without a socket the bytes are dropped silently. A length of 0 or less, for instance from a
    // message that was not encoded, sends nothing either.
    if (ctx->socket < 0 || length <= 0)
        return;
    send_smtsock_write(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                       static_cast<std::uint32_t>(ctx->socket), static_cast<std::uint16_t>(length), bytes, 0);
}

// One media message: the letter and the text, cut to limit payload bytes.
void send_media(smt_thread *thread, char letter, std::string_view text, std::size_t limit)
{
    // The limit counts the letter too: 61 leaves room for 60 characters of text, and 1 sends the
    // bare letter. Longer text is cut, not refused.
    std::string payload(1, letter);
    payload += text;
    if (payload.size() > limit)
        payload.resize(limit);
    std::uint8_t message[2 + MEDIA_MESSAGE_MAX];
    int n = media_message_encode(message, sizeof message, payload[0],
                                 reinterpret_cast<const std::uint8_t *>(payload.data()) + 1,
                                 static_cast<int>(payload.size()) - 1);
    send_to_socket(thread, message, n);
}

void send_compose(smt_thread *thread, const frame_compose &compose)
{
    // A negative escaped_length marks an empty buffer. It is set at the thread's start and by
    // build_into() before each build, so a refused frame cannot cause an older one to go out in
    // its place.
    if (compose.escaped_length < 0)
        return; // nothing composed
    send_to_socket(thread, compose.bytes, compose.length);
}

// The three groups belong together: a half-read message or frame of the old connection would shift
// the boundaries in the new stream. The block numbers are not reset here, that is the task of
// reset_blocknums().
void reset_input(framer_context *ctx)
{
    ctx->ring_read = ctx->ring_write = 0;
    ctx->rx_state = ctx->rx_length = ctx->rx_count = ctx->rx_start = 0;
    ctx->frame_fill = 0;
}

// A new alarm makes every earlier one stale.
void arm_alarm(framer_context *ctx, int csecs)
{
    // The generation travels with the alarm as four bytes, high byte first: 258 is sent as 0, 0,
    // 1, 2, and check_alarm() puts it together again.
    ++ctx->alarm_generation;
    // Cleared for every new alarm, so setup_retry_timer() has to set the flag after arming and not
    // before.
    ctx->reopen_pending = false;
    std::uint8_t tag[4];
    for (int i = 0; i < 4; ++i)
        tag[i] = static_cast<std::uint8_t>(ctx->alarm_generation >> (24 - 8 * i));
    // Answers go to own_q and not to a queue taken from a thread, because framer_media_reachable()
    // has just the context at hand.
    send_smttime_alarm(&g_timeq, &ctx->own_q, nullptr, nullptr, nullptr, 0, 0,
                       static_cast<std::uint32_t>(csecs), sizeof tag, tag);
}

void arm_alarm(smt_thread *thread, int csecs)
{
    arm_alarm(ctx_of(thread), csecs);
}

// -1 when no pool "local" is loaded.
int local_data_version()
{
    if (!cfg_pools)
        return -1;
    const cfg_pool *pool = cfgpool_manager_find(cfg_pools, "local");
    // A pool that exists but is not loaded counts as missing, since its version would mean nothing
    // yet.
    return pool && pool->loaded ? pool->fw_major : -1;
}

// ================================================================ modules

void initialise_the_thread(smt_thread *thread)
{
    // Sets the fields whose start value is not zero; the queue pointers, counters and ring
    // positions are not set here, so the context has to arrive zeroed.
    framer_context *ctx = ctx_of(thread);
    ctx->compose.escaped_length = -1;
    ctx->compose_cti.escaped_length = -1;
    ctx->last_accepted = FRAME_BLOCK_NONE;
    ctx->send_block = FRAME_BLOCK_FIRST;
    ctx->socket = -1;
    ctx->connect_state = cs_not_ready;
    ctx->answer_timeout = g_link.answer_timeout_cs;
    ctx->timeout_repeat_max = 20;
    ctx->own_q = thread->queue->qid;
    g_live.push_back(ctx);
    // Leads from After-Init to Await-Arguments, where the thread stays until framer_create() has
    // sent it the device text.
    raise(ev_ok);
}

void get_arguments(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    framer_text_msg *msg = nullptr;
    if (decode_framer_text(thread->event->body, thread->event->body_size, &msg) == 0) {
        // Cut to 63 characters and ended with NUL. open_device() sends this text, so the row runs
        // this module before the ones that open the link.
        std::snprintf(ctx->device_spec, sizeof ctx->device_spec, "%s", msg->text);
        free_framer_text(&msg);
    }
    g_link.serial_link = spec_has(ctx, "serial") || spec_has(ctx, "ethbridge");
    g_link.active_link = spec_has(ctx, ",a,");
    // Whoever sent ARGUMENTS is told how the opening went, until a writing client takes over the
    // signal queue in create_frame_request().
    ctx->signal_q = thread->event->sender;
}

void open_data_socket(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    ctx->connect_state = cs_not_ready;
    // A new connection starts a new message stream, so leftovers of the last one are discarded
    // before the first byte can arrive.
    reset_input(ctx);
    // Confirmed: the socket layer's sockets are non-blocking, and a refused
    // connect would otherwise show only later, as a lost link.  One attempt,
    // without sleeping on the kernel thread: a media process that is still
    // starting reports itself on the keepalive link (framer_media_reachable),
    // or the retry pause ends.
    int sock = connect_TCP_confirmed("127.0.0.1", g_media_port, kMediaConnectWaitMs);
    if (sock == INVALID_SOCKET) {
        // The first refusal after jxframer_init() is a debugging note. A second refusal, or one
        // after the media program was reached once, is reported to the operator as an error.
        if (!g_media_reached && !g_start_refusal_noted) {
            g_start_refusal_noted = true;
            note("jxframer: media program not listening yet (%s); trying again", sock_error_text());
        } else {
            oper("ERROR", "jxframer: could not open connection: %s", sock_error_text());
        }
        // The Defaults row of this event signals "not ready", drops the requests and arms the
        // retry pause, so the thread ends up in Try-Opening-Device whatever state it came from.
        smt_raise_exception(ev_connect_error);
        return;
    }
    g_media_reached = true;
    socket_nodelay(sock);
    ctx->socket = sock;
}

// The opening rows issue this once for a connection, and no later row asks again. The socket layer
// is expected to go on delivering SOCK_READ_OK events by itself.
void read_socket_data_repeatedly(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    if (ctx->socket >= 0)
        send_smtsock_readr(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0, 0,
                           static_cast<std::uint32_t>(ctx->socket), 1024, 1, 0);
}

void set_active_connection_offline(smt_thread *)
{
    g_link.active_connection = 0;
}

void set_active_connection_on(smt_thread *)
{
    g_link.active_connection = 1;
}

void open_device(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    // What an earlier probe found out does not hold for a device opened anew, so these three go
    // back to zero before the opening command is sent.
    g_link.active_connection = 0;
    g_link.prot2_active = 0;
    g_link.always_on = 0;
    bool flow = g_link.serial_link && ini_get("device:flow_ctl", "0")[0] == '1';
    // The colon is sent in both cases; "fc" follows when the link is serial and the setting starts
    // with 1. A text "serial,a,x" thus goes out as "serial,a,x:fc" or "serial,a,x:".
    std::string text = std::string(ctx->device_spec) + ":" + (flow ? "fc" : "");
    send_media(thread, media_cmd_init, text, 61);
}

void check_cti_state(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    // A lost link keeps its active-connection flag until the next open; it
    // must not count as up meanwhile, or CTI commands are taken and lost.
    const bool link_up = ctx->connect_state != cs_not_ready && ctx->socket >= 0;
    // Up only for an active link whose connection a probe has confirmed. Rows that change
    // active_connection or connect_state run this module afterwards, so that the snapshot follows
    // them.
    g_link.cti_state = g_link.active_link && link_up ? g_link.active_connection : 0;
    note("jxframer: cti_state=%i connect_state=%i", g_link.cti_state, ctx->connect_state);
    if (g_link.cti_state == 0)
        framer_set_always_on(0);
}

// ------------------------------------------------------------ receive path
// Each step works on the context alone and returns the event it raises, so
// that framer_receive_path can run the same steps over a buffer.

// Appends received bytes to the ring; false when they do not fit.
bool rx_collect(framer_context *ctx, const std::uint8_t *bytes, int count)
{
    for (int i = 0; i < count; ++i) {
        int next = (ctx->ring_write + 1) % kRingSize;
        if (next == ctx->ring_read) {
            // Cannot happen with messages of the media link's size: the
            // stream is broken, start the link afresh.
            oper("ERROR", "jxframer: media input overflow");
            return false;
        }
        ctx->ring[ctx->ring_write] = bytes[i];
        ctx->ring_write = next;
    }
    return true;
}

int rx_ringbuffer(framer_context *ctx);
int rx_examine(framer_context *ctx);
int rx_decode(framer_context *ctx);
int rx_blocknums(framer_context *ctx);
int rx_fcs(framer_context *ctx);

void collect_media_frame(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    sock_read_reply_msg *msg = nullptr;
    if (decode_sock_read_reply(thread->event->body, thread->event->body_size, &msg) != 0)
        return;
    // The event need not carry new bytes: set_alarm() sends one of size 0 to this thread so that
    // messages left in the ring are examined, and then nothing is added here.
    ctx->socket = static_cast<int>(msg->socket);
    const bool fits = rx_collect(ctx, msg->data, static_cast<int>(msg->size));
    free_sock_read_reply(&msg);
    if (!fits)
        smt_raise_exception(ev_sock_error);
}

void check_media_ringbuffer(smt_thread *thread)
{
    const int event = rx_ringbuffer(ctx_of(thread));
    // A broken stream is raised as an exception, for which Defaults has the row that closes the
    // socket and opens the link again. The other two results are ordinary next events of the
    // receiving states.
    if (event == ev_sock_error)
        smt_raise_exception(event);
    else
        raise(event);
}

// Cuts one message off the stream: two length bytes, high byte first, then that many payload
// bytes. The bytes 00 03 d a b give rx_length 3, rx_start on d, and state 3 after b. The state
// lives in the context, so a message may be split at any byte between two reads, and what follows
// a complete message stays in the ring for the next call.
int rx_ringbuffer(framer_context *ctx)
{
    while (ctx->ring_read != ctx->ring_write && ctx->rx_state != 3) {
        std::uint8_t b = ctx->ring[ctx->ring_read];
        ctx->ring_read = (ctx->ring_read + 1) % kRingSize;
        switch (ctx->rx_state) {
        case 0:
            // The first byte weighs 256: 0x01 followed by 0x02 makes a length of 258.
            ctx->rx_length = b * 256;
            ctx->rx_state = 1;
            break;
        case 1:
            ctx->rx_length |= b;
            // ring_read has already moved past the low length byte, so it points at the first
            // payload byte even when the ring has just wrapped.
            ctx->rx_start = ctx->ring_read;
            ctx->rx_count = 0;
            ctx->rx_state = 2;
            // A length of 0 has to be caught here, because the counter below is raised before it
            // is compared and would not meet 0 again.
            if (ctx->rx_length == 0 || ctx->rx_length > kMaxMediaMessage) {
                oper("ERROR", "jxframer: invalid media message length %i", ctx->rx_length);
                ctx->rx_state = 0;
                return ev_sock_error;
            }
            break;
        default:
            if (++ctx->rx_count == ctx->rx_length) {
                ctx->rx_state = 3;
                ctx->rx_count = 0;
            }
            break;
        }
    }
    if (ctx->rx_state == 3) {
        // Ready for the next message, while rx_length and rx_start stay valid for rx_examine().
        // The payload is read from ring cells that are already free for writing, so it must be
        // examined before more bytes are collected.
        ctx->rx_state = 0;
        return ev_media_data_complete;
    }
    return ev_media_data_incomplete;
}

std::uint8_t payload_byte(const framer_context *ctx, int index)
{
    // The payload may run over the end of the ring: with rx_start 4094, index 3 is cell 1.
    return ctx->ring[(ctx->rx_start + index) % kRingSize];
}

void examine_media_data(smt_thread *thread)
{
    raise(rx_examine(ctx_of(thread)));
}

// The first payload byte tells the kind of message and becomes the event that selects the next
// row. Connection messages change connect_state here, before the signalling modules read it.
int rx_examine(framer_context *ctx)
{
    const int length = ctx->rx_length;
    switch (payload_byte(ctx, 0)) {
    case media_reply_connected:
        ctx->connect_state = cs_connected;
        return ev_connect_state;
    case media_reply_disconnected:
        ctx->connect_state = cs_ready;
        return ev_connect_state;
    case media_reply_error:
        ctx->connect_state = cs_error;
        // The two detail bytes are optional; a shorter message counts as 0 and does not read into
        // the bytes of the next one.
        ctx->error_code = length > 1 ? payload_byte(ctx, 1) : 0;
        ctx->device_state = length > 2 ? payload_byte(ctx, 2) : 0;
        return ev_data_error;
    case media_reply_ok:
        return ev_data_ok;
    // Appended to what is there already, since a PBX frame may be spread over several messages and
    // one message may end one frame and begin the next.
    case media_reply_data: {
        int dropped = 0;
        for (int i = 1; i < length; ++i) {
            if (ctx->frame_fill < kFrameInputSize)
                ctx->frame_input[ctx->frame_fill++] = payload_byte(ctx, i);
            else
                ++dropped;
        }
        if (dropped)
            console("jxframer: frame input full, %i bytes dropped", dropped);
        return ev_frame_data_received;
    }
    default:
        // An unknown letter is treated as an error but leaves connect_state and the error details
        // as they were.
        return ev_data_error;
    }
}

void drop_frame_input(framer_context *ctx, int count)
{
    count = std::min(count, ctx->frame_fill);
    // The remaining bytes move down over the removed ones; the two areas can overlap, hence
    // memmove. Clamping the count above keeps the remaining length from going negative.
    std::memmove(ctx->frame_input, ctx->frame_input + count,
                 static_cast<std::size_t>(ctx->frame_fill - count));
    ctx->frame_fill -= count;
}

void decode_frame(smt_thread *thread)
{
    raise(rx_decode(ctx_of(thread)));
}

// Takes the first frame out of frame_input and leaves the bytes behind it, so the dialog calls
// this again after each frame it has dealt with. Damaged pieces are skipped inside the loop; it
// ends with a complete frame, an incomplete one or trash.
int rx_decode(framer_context *ctx)
{
    for (;;) {
        int consumed = 0;
        switch (frame_extract(ctx->frame_input, ctx->frame_fill, &ctx->decoded, &consumed)) {
        case FRAME_COMPLETE:
            drop_frame_input(ctx, consumed);
            // Copied from the decoded frame so that the block test and accept_blocknum() work on
            // the same pair.
            ctx->block1 = ctx->decoded.block1;
            ctx->block2 = ctx->decoded.block2;
            return ev_frame_complete;
        case FRAME_MALFORMED:
            // At least one byte goes, even if the extractor reports none consumed. Otherwise the
            // loop would meet the same malformed bytes again without end.
            drop_frame_input(ctx, std::max(consumed, 1));
            continue;
        case FRAME_INCOMPLETE:
            if (ctx->frame_fill >= kFrameInputSize) {
                // A frame that cannot fit will never complete.
                console("jxframer: oversized frame dropped");
                ctx->frame_fill = 0;
                return ev_trashy_frame;
            }
            return ev_frame_incomplete;
        case FRAME_TRASH:
        default:
            // Without a start byte none of these bytes can begin a frame.
            ctx->frame_fill = 0;
            return ev_trashy_frame;
        }
    }
}

int decoded_opcode(const framer_context *ctx)
{
    // In the body byte 0 is the checksum, byte 1 the opcode, byte 2 the value, and the data starts
    // at byte 3. A body too short for an opcode gives -1, which look_into_frame() sends down the
    // path of the other opcodes.
    return ctx->decoded.body_length > 1 ? ctx->decoded.body[1] : -1;
}

void check_blocknums(smt_thread *thread)
{
    raise(rx_blocknums(ctx_of(thread)));
}

int rx_blocknums(framer_context *ctx)
{
    const int opcode = decoded_opcode(ctx);
    oper("INFO", "jxframer: opcode %.2x -- CBN: l:%.2x 1: %.2x 2: %.2x", opcode & 0xFF, ctx->last_accepted,
         ctx->block1, ctx->block2);
    // While the protocol probe runs, the test is told so by its last argument, as the trace line
    // below says, because the probe's exchange does not follow the usual numbering.
    const bool probing = ctx->connect_state == cs_probing;
    if (probing)
        oper("INFO", "jxframer: jxprotswitch mode, blocknum ignored: %x", ctx->block1);
    if (frame_block_accepted(opcode, ctx->block1, ctx->block2, ctx->last_accepted, probing ? 1 : 0))
        return ev_blocknum_valid;
    oper("INFO", "jxframer: blocknum invalid: %x", ctx->block1);
    return ev_blocknum_invalid;
}

void check_received_fcs(smt_thread *thread)
{
    raise(rx_fcs(ctx_of(thread)));
}

int rx_fcs(framer_context *ctx)
{
    const pbx_frame &f = ctx->decoded;
    // The checksum covers everything behind it: for a body of 5 bytes, the 4 bytes from the opcode
    // on. An empty body has no checksum to compare and counts as an error.
    if (f.body_length >= 1 && frame_checksum(f.body + 1, f.body_length - 1) == f.body[0])
        return ev_fcs_ok;
    oper("INFO", "jxframer: fcs error");
    return ev_fcs_error;
}

// Sorts the frames the PBX sends on its own account from possible answers. Those with a name here
// have their own row in Frame-Content; the rest goes to check_if_opcode_expected().
void look_into_frame(smt_thread *thread)
{
    switch (decoded_opcode(ctx_of(thread))) {
    case FRAME_OP_FCS_ERROR:
        raise(ev_fcs_opcode);
        break;
    case FRAME_OP_CONFIG_CHANGED:
        oper("INFO", "jxframer: received config-change opcode!");
        raise(ev_config_change_opcode);
        break;
    case FRAME_OP_CTI:
        raise(ev_cti_opcode);
        break;
    case FRAME_OP_PING:
        raise(ev_ping_opcode);
        break;
    case FRAME_OP_GVR:
        raise(ev_gvr_opcode);
        break;
    default:
        raise(ev_other_opcode);
        break;
    }
}

// The opcode is not compared with that of the request: while a write waits, any frame that reaches
// this point with checksum, opcode and value counts as its answer. An unexpected frame leaves the
// request and last_accepted untouched.
void check_if_opcode_expected(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    if (!awaiting_answer(ctx)) {
        oper("INFO", "jxframer: no active request for received frame");
        raise(ev_opcode_unexpected);
    } else if (ctx->decoded.body_length < 3) {
        // Not an answer: the request stays and its time-out repeats end it.
        oper("INFO", "jxframer: received trash");
        raise(ev_opcode_unexpected);
    } else
        raise(ev_opcode_expected);
}

// Runs once a frame has passed the block and checksum tests and is either an answer or the PBX's
// checksum complaint. Pings, CTI frames and unexpected frames do not come here, so they leave the
// number for the next block test as it was.
void accept_blocknum(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    ctx->last_accepted = ctx->block1;
}

void signal_decoded_frame(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    const pbx_frame &f = ctx->decoded;
    if (f.body_length < 3) {
        oper("INFO", "jxframer: received trash");
        return;
    }
    // The row runs this before the active request is destroyed, because the requester's queue is
    // taken from it. A body of 7 bytes is passed on as opcode, value and 4 data bytes.
    if (ctx->active)
        send_framer_read_ok(&ctx->active->requester, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                            f.body[1], f.body[2], static_cast<std::uint16_t>(f.body_length - 3), f.body + 3);
}

void signal_received_data(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    static const std::uint8_t nul = 0;
    // The protocol-2 agent hears of received frames only while that protocol is active; during the
    // first probe the flag is still 0.
    if (g_link.prot2_active && ctx->prot2_q.ident)
        smt_send_event(&ctx->prot2_q, &thread->queue->qid, "DATA_RECEIVED", &nul, 1, nullptr, nullptr,
                       nullptr, 0);
}

void signal_cti_frame(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    const pbx_frame &f = ctx->decoded;
    if (f.body_length < 3)
        return;
    // The hook is called directly, within this dialog turn, and gets a pointer into ctx->decoded.
    // The next decoded frame overwrites those bytes, so the hook has to copy what it wants to
    // keep.
    if (g_link.cti_signal)
        g_link.cti_signal(f.body[2], (f.body_length - 3) & 0xFF, f.body + 3);
}

void start_config_change_job(smt_thread *) {}

// Both directions start over together. It runs before a protocol probe is repeated and before the
// device is opened again, and clients can ask for it with RESET_BLOCKNUM.
void reset_blocknums(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    ctx->last_accepted = FRAME_BLOCK_NONE;
    ctx->send_block = FRAME_BLOCK_FIRST;
}

void increase_send_blocknum(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    // Ping and CTI frames carry a fixed block number and use none up.
    const framer_request *r = ctx->active;
    // Needs the active request, so it has to stand before destroy_active_request in a row, and
    // behind the build module, which uses the current number. After FRAME_BLOCK_LAST the count
    // begins again at FRAME_BLOCK_FIRST.
    if (r && r->block_flag && r->opcode != FRAME_OP_CTI && r->opcode != FRAME_OP_PING)
        ctx->send_block = ctx->send_block >= FRAME_BLOCK_LAST ? FRAME_BLOCK_FIRST : ctx->send_block + 1;
}

void check_repeat_counter(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    // Checksum errors and wrong block numbers share this counter. It goes back to zero when a new
    // request is sent or an answer is accepted, so the limit applies to one request and not to the
    // life of the link.
    if (++ctx->repeat_count > kRepeatLimit) {
        raise(ev_repeat_limit);
        return;
    }
    oper("INFO", "jxframer: fcs/blocknum repeat %i", ctx->repeat_count);
    raise(ev_can_repeat);
}

void reset_repeat_counter(smt_thread *thread)
{
    ctx_of(thread)->repeat_count = 0;
}

// Alarms are tagged with a generation; one that was cancelled or replaced
// after it fired is ignored.
void check_alarm(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    time_reply_msg *msg = nullptr;
    // An alarm without a readable tag counts as 0. Arming raises the generation before it is sent,
    // so the first armed alarm already has tag 1 and a 0 does not match it.
    std::uint32_t tag = 0;
    if (decode_time_reply(thread->event->body, thread->event->body_size, &msg) == 0) {
        if (msg->tag_size == 4)
            for (int i = 0; i < 4; ++i)
                tag = (tag << 8) | msg->tag_data[i];
        free_time_reply(&msg);
    }
    // The rows put this module first: what follows it repeats a frame, opens the device or ends
    // the thread, and must happen for the current alarm alone.
    if (tag != ctx->alarm_generation)
        smt_raise_exception(ev_stale_alarm);
}

void check_timeout_repeat_counter(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    if (!awaiting_answer(ctx)) {
        // The bound on a stray incomplete frame: it is dropped and the
        // queued requests are served.
        if (ctx->frame_fill)
            oper("INFO", "jxframer: incomplete frame dropped (%i bytes)", ctx->frame_fill);
        ctx->frame_fill = 0;
        // Any request that was active has been destroyed after this, so the time-out signal in the
        // next row finds nobody to tell, and check_next_request there starts at the head of the
        // queue.
        restart_from_first(ctx);
        raise(ev_timeout_repeat_limit);
        return;
    }
    // With a maximum of 20 a frame is sent once and then repeated 20 times. At 3 seconds a turn
    // the requester gets FRAMER_TIMEOUT after about 63 seconds.
    if (ctx->timeout_repeat_count >= ctx->timeout_repeat_max) {
        raise(ev_timeout_repeat_limit);
        return;
    }
    oper("INFO", "jxframer: timeout repeat %i", ctx->timeout_repeat_count + 1);
    raise(ev_can_timeout_repeat);
}

void increase_timeout_repeat_counter(smt_thread *thread)
{
    ++ctx_of(thread)->timeout_repeat_count;
}

void reset_timeout_repeat_counter(smt_thread *thread)
{
    // Runs when a new write is sent, and not when its answer arrives, so the count left by one
    // request does not shorten the patience for the next.
    ctx_of(thread)->timeout_repeat_count = 0;
}

// Used when either repeat limit is reached. The row destroys the request afterwards, so this is
// the requester's final word on it.
void signal_timeout_error(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    if (ctx->active)
        send_plain(ctx->active->requester, &thread->queue->qid, "FRAMER_TIMEOUT");
}

void send_fcs_frame(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    // Built in the same buffer as the request's frame, so a time-out repeat after this sends the
    // checksum complaint again. The row raises the block number behind it if the active request
    // takes part in the numbering.
    if (!framer_build_frame(&ctx->compose, ctx->send_block, FRAME_OP_FCS_ERROR, 1, nullptr, 0))
        return;
    send_compose(thread, ctx->compose);
    if (g_link.prot2_active && ctx->prot2_q.ident) {
        static const std::uint8_t nul = 0;
        smt_send_event(&ctx->prot2_q, &thread->queue->qid, "DATA_SENT", &nul, 1, nullptr, nullptr, nullptr,
                       0);
    }
}

// ----------------------------------------------------- requests: creation

// WRITE, WRITE_NO_RESPONSE, BREAK and WRITE_CTI: the checks shared by all.
void create_frame_request(smt_thread *thread, int kind)
{
    framer_context *ctx = ctx_of(thread);
    const smt_event *e = thread->event;
    const smt_qid sender = e->sender;
    const bool from_prot2 = ctx->prot2_q.ident && same_q(sender, ctx->prot2_q);
    // A writing client becomes the one who is told about the device. CTI writers do not, and the
    // protocol-2 agent does so only during the probe; afterwards its writes must not take the
    // signals away from the job that uses the link.
    if (kind != ev_write_cti_request && !(from_prot2 && ctx->connect_state != cs_probing))
        ctx->signal_q = sender;
    // While the device is closed or the probe runs, only the probe's own writes get through; other
    // clients are told at once instead of waiting for an answer that will not come.
    if ((ctx->connect_state == cs_not_ready || ctx->connect_state == cs_probing) && !from_prot2) {
        note("accepting only write requests from prob");
        send_plain(sender, &thread->queue->qid, "FRAMER_DEVICE_NOT_READY");
        return;
    }
    framer_write_msg *msg = nullptr;
    if (decode_framer_write(e->body, e->body_size, &msg) != 0) {
        oper("ERROR", "jxframer: malformed %s request", e->name);
        return;
    }
    framer_request *r = request_new(kind, sender, msg->data, msg->size);
    r->opcode = msg->opcode;
    r->value = msg->value;
    r->tag = msg->tag;
    // CTI frames go out under a fixed block number, so they must not use up one of the counted
    // ones.
    r->block_flag = kind == ev_write_cti_request ? 0 : 1;
    free_framer_write(&msg);
    request_append(ctx, r);
}

void create_write_request(smt_thread *thread)
{
    int kind = ev_write_request;
    // The Defaults row for BREAK and the rows for writes may deliver different event names, and
    // the name decides the kind: WRITE waits for an answer, the other two do not.
    if (std::strcmp(thread->event->name, "WRITE_NO_RESPONSE") == 0)
        kind = ev_write_no_response_request;
    else if (std::strcmp(thread->event->name, "BREAK") == 0)
        kind = ev_break_request;
    create_frame_request(thread, kind);
}

void create_write_no_response_request(smt_thread *thread)
{
    create_frame_request(thread, ev_write_no_response_request);
}

void create_write_cti_request(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    // Dropped without an answer to the sender: on a capi_b device, and on a link in state
    // connected unless protocol 2 is active.
    if (spec_has(ctx, "capi_b") || (!g_link.prot2_active && ctx->connect_state == cs_connected))
        return;
    create_frame_request(thread, ev_write_cti_request);
}

void create_break_request(smt_thread *thread)
{
    create_frame_request(thread, ev_break_request);
}

void create_connect_request(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    const smt_event *e = thread->event;
    framer_connect_msg *msg = nullptr;
    if (decode_framer_connect(e->body, e->body_size, &msg) != 0) {
        oper("ERROR", "jxframer: malformed CONNECT request");
        return;
    }
    const bool from_prot2 = ctx->prot2_q.ident && same_q(e->sender, ctx->prot2_q);
    // A dial needs an opened device, so the same test as for writes applies, and the protocol-2
    // agent is exempt here too. The decoded message has to be freed on this way out as well.
    if ((ctx->connect_state == cs_not_ready || ctx->connect_state == cs_probing) && !from_prot2) {
        note("jxframer: connect_request (%i) in state %i rejected", msg->flag, ctx->connect_state);
        send_plain(e->sender, &thread->queue->qid, "FRAMER_DEVICE_NOT_READY");
        free_framer_connect(&msg);
        return;
    }
    // 59 characters, because send_connect_request() allows 60 payload bytes and the command letter
    // takes one of them.
    const std::size_t n = std::min<std::size_t>(std::strlen(msg->text), 59);
    // Flag 1 dials and any other value hangs up. Both kinds then wait in the same state for the
    // media process to report the connection.
    framer_request *r = request_new(msg->flag == 1 ? ev_connect_request : ev_disconnect_request, e->sender,
                                    msg->text, static_cast<int>(n));
    free_framer_connect(&msg);
    request_append(ctx, r);
    // Frames from before the dial are no answers; the media stream itself
    // stays as it is (a half-read message must be read to its end).
    ctx->frame_fill = 0;
}

void create_command_request(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    const smt_event *e = thread->event;
    framer_text_msg *msg = nullptr;
    if (decode_framer_text(e->body, e->body_size, &msg) != 0) {
        oper("ERROR", "jxframer: malformed COMMAND request");
        return;
    }
    // The first of the 61 characters is itself the media letter, which is why the limit is two
    // more than for a connect text. "P9600" is later sent as letter P with the text 9600.
    const std::size_t n = std::min<std::size_t>(std::strlen(msg->text), 61);
    request_append(ctx, request_new(ev_command_request, e->sender, msg->text, static_cast<int>(n)));
    free_framer_text(&msg);
}

// Takes the next request event waiting in the thread's own queue; every
// other event stays queued for the state that handles it.
void get_next_event_from_queue(smt_thread *thread)
{
    // BREAK, QUIT and the socket and probe events are not in this list. They stay in the queue for
    // the dialog, which has its own rows for them.
    static const char *const kRequestEvents[] = {"WRITE", "WRITE_NO_RESPONSE", "WRITE_CTI", "CONNECT",
                                                 "COMMAND"};
    smt_queue *q = thread->queue;
    for (smt_event *e = smt_next_event(q, nullptr); e; e = smt_next_event(q, e)) {
        bool wanted = std::any_of(std::begin(kRequestEvents), std::end(kRequestEvents),
                                  [&](const char *name) { return std::strcmp(name, e->name) == 0; });
        if (!wanted)
            continue;
        smt_method *method = smt_lookup_method(q->agent, e->name);
        if (!method)
            continue;
        if (thread->event)
            smt_destroy_event(thread->event);
        // The accepted event replaces the current one, which has to be destroyed first or it would
        // be lost. The raised number leads to the Getting-Event row that creates the request and
        // then calls this module again, so waiting requests are collected one by one until
        // ev_empty ends the round.
        thread->event = smt_accept_event(q, e);
        raise(method->event_number);
        return;
    }
    raise(ev_empty);
}

// ------------------------------------------------------ requests: serving

void check_pending_request(smt_thread *thread)
{
    // A pending write sends the thread back to Getting-Event instead of Do-Requests, so a new
    // request is not started while an answer is still outstanding.
    raise(awaiting_answer(ctx_of(thread)) ? ev_request_pending : ev_request_not_pending);
}

void check_first_request(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    // Clears away a finished request and puts the walk back to the head before the first one is
    // taken; check_next_request() goes on from where the walk stands.
    restart_from_first(ctx);
    take_next_request(ctx);
}

void check_next_request(smt_thread *thread)
{
    take_next_request(ctx_of(thread));
}

void destroy_active_request(smt_thread *thread)
{
    destroy_active(ctx_of(thread));
}

void destroy_requests(smt_thread *thread)
{
    drop_requests(ctx_of(thread), &thread->queue->qid);
}

void build_into(smt_thread *thread, frame_compose *compose)
{
    framer_context *ctx = ctx_of(thread);
    const framer_request *r = ctx->active;
    // Marked empty first, so that without an active request, or after a refusal, the send modules
    // behind this one find nothing to send.
    compose->escaped_length = -1;
    if (!r)
        return;
    if (!framer_build_frame(compose, ctx->send_block, r->opcode, r->value, r->data, r->length)) {
        compose->escaped_length = -1;
        oper("ERROR", "jxframer: frame of opcode %.2x with %i data bytes refused", r->opcode, r->length);
        // The row of this event tells the requester, destroys the request and goes on with the
        // next one, so one impossible frame does not block the queue.
        smt_raise_exception(ev_frame_refused);
    }
}

void build_data_frame(smt_thread *thread)
{
    build_into(thread, &ctx_of(thread)->compose);
}

void build_data_frame_cti(smt_thread *thread)
{
    build_into(thread, &ctx_of(thread)->compose_cti);
}

void signal_frame_refused(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    // A CTI writer is not told, as it expects no answer to its writes.
    if (ctx->active && ctx->active->kind != ev_write_cti_request)
        send_plain(ctx->active->requester, &thread->queue->qid, "FRAMER_DEVICE_ERROR");
}

void send_composed_frame(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    send_compose(thread, ctx->compose);
    // The protocol-2 agent is told about a frame that was really composed, and about repeats too,
    // since the repeat states use this same module.
    if (g_link.prot2_active && ctx->prot2_q.ident && ctx->compose.escaped_length >= 0) {
        static const std::uint8_t nul = 0;
        smt_send_event(&ctx->prot2_q, &thread->queue->qid, "DATA_SENT", &nul, 1, nullptr, nullptr, nullptr,
                       0);
    }
}

// Sends from the separate CTI buffer and sends no DATA_SENT, unlike the module for ordinary
// frames.
void send_composed_frame_cti(smt_thread *thread)
{
    send_compose(thread, ctx_of(thread)->compose_cti);
}

void send_connect_request(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    const char *text = ctx->active ? reinterpret_cast<const char *>(ctx->active->data) : "";
    send_media(thread, media_cmd_connect, text, 60);
}

void send_disconnect_request(smt_thread *thread)
{
    send_media(thread, media_cmd_disconnect, "", 1);
}

void send_command_request(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    // An empty command has no letter to send, and text + 1 below would point behind its end.
    if (!ctx->active || ctx->active->length == 0)
        return;
    const auto *text = reinterpret_cast<const char *>(ctx->active->data);
    send_media(thread, text[0], text + 1, 61);
}

void close_device(smt_thread *thread)
{
    send_media(thread, media_cmd_uninit, "", 1);
}

void set_alarm(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    // With no write waiting, an incomplete frame may wait for the rest of
    // its bytes for one answer time-out; without one the queued requests
    // are served at once.  Either way the time-out path takes over.
    if (awaiting_answer(ctx) || ctx->frame_fill > 0)
        arm_alarm(thread, ctx->answer_timeout);
    else
        arm_alarm(thread, 1);
    // Messages that came in one read with a frame that led to a repeat are
    // still in the ring: have them examined now rather than when the next
    // input happens to arrive.
    if (ctx->ring_read != ctx->ring_write && ctx->socket >= 0) {
        // Size 0 and this connection's own socket: collect_media_frame() adds nothing and keeps
        // the same socket, and check_media_ringbuffer() behind it cuts the next message from the
        // ring.
        unsigned char *body = nullptr;
        std::size_t size =
            encode_sock_read_reply(&body, 0, static_cast<std::uint32_t>(ctx->socket), 0, nullptr, 0);
        smt_send_event(&thread->queue->qid, &thread->queue->qid, "SOCK_READ_OK", body,
                       static_cast<std::uint32_t>(size), nullptr, nullptr, nullptr, 0);
        // The encoder allocated the body, and it is released here once the event has been sent.
        jx_free(body);
    }
}

void cancel_alarm(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    // Raising the generation covers an alarm that has already fired and lies in this thread's
    // queue, where the FLUSH to the timer can no longer reach it.
    ++ctx->alarm_generation;
    ctx->reopen_pending = false;
    send_plain(g_timeq, &thread->queue->qid, "FLUSH");
}

void setup_retry_timer(smt_thread *thread)
{
    arm_alarm(thread, test_span_csecs("link-retry-cs", g_link.retry_cs));
    // Set after arm_alarm(), which clears it. The flag marks this pause as one that
    // framer_media_reachable() may cut short, unlike an answer time-out or the quit delay.
    ctx_of(thread)->reopen_pending = true;
}

void start_quit_delay(smt_thread *thread)
{
    // 200 centiseconds, so 2 seconds pass before the Wait-For-Delay row reports success and ends
    // the thread.
    arm_alarm(thread, 200);
}

// ------------------------------------------------------- signals to clients

void signal_connect_state(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    oper("INFO", "jxframer: connect state: %i", ctx->connect_state);
    // The media process can report a change that no request asked for. Then the state has been
    // stored already and there is nobody to tell.
    if (!ctx->active) {
        oper("INFO", "jxframer: no active request for connect state");
        return;
    }
    // Also used for error messages: state, error code and device state go out together, so the
    // requester of a failed dial sees the reason.
    send_framer_connect_state(&ctx->active->requester, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                              static_cast<std::uint8_t>(ctx->connect_state),
                              static_cast<std::uint8_t>(ctx->error_code),
                              static_cast<std::uint8_t>(ctx->device_state));
}

void signal_break_conf(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    // The size is 1 although the text is empty: the body is the single zero byte that ends it.
    if (ctx->active && ctx->active->requester.ident)
        smt_send_event(&ctx->active->requester, &thread->queue->qid, "FRAMER_BREAK_CONF", "", 1, nullptr,
                       nullptr, nullptr, 0);
}

void signal_break_conf_immediately(smt_thread *thread)
{
    // Here no break request has been created, so the answer goes to the sender of the event that
    // is being handled.
    const smt_qid sender = thread->event->sender;
    if (sender.ident)
        smt_send_event(&sender, &thread->queue->qid, "FRAMER_BREAK_CONF", "", 1, nullptr, nullptr, nullptr,
                       0);
}

void signal_command_ok_result(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    if (ctx->active)
        send_plain(ctx->active->requester, &thread->queue->qid, "FRAMER_COMMAND_OK");
}

void signal_command_error(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    if (ctx->active)
        send_plain(ctx->active->requester, &thread->queue->qid, "FRAMER_COMMAND_ERROR");
}

// A COMMAND while the thread is busy is refused; the link itself stays as
// it is, so later requests are still served.
void signal_device_error(smt_thread *thread)
{
    // Goes to the sender of the refused event. The active request belongs to another exchange and
    // must not hear of it.
    send_plain(thread->event->sender, &thread->queue->qid, "FRAMER_DEVICE_ERROR");
}

void signal_device_ok_result(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    // Set after a passed probe, where the link becomes usable for clients, and also when closing
    // succeeded, just before the thread ends.
    ctx->connect_state = cs_ready;
    send_plain(ctx->signal_q, &thread->queue->qid, "FRAMER_DEVICE_OK");
    // Sent with the kind ERROR, which oper() passes on even when the notes are off.
    oper("ERROR", "jxframer: device ready");
}

void signal_device_not_ready_result(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    // Said only when it is so: the device failed or a working link was
    // lost.  Attempts before the media process listens (every start) and
    // a protocol probe that the PBX declines are no device error.
    const bool device_error = ctx->connect_state == cs_error || ctx->connect_state == cs_ready ||
                              ctx->connect_state == cs_connected;
    // Must come after the test above, which needs the old state. From here on
    // create_frame_request() turns clients away until a probe runs or passes.
    ctx->connect_state = cs_not_ready;
    send_plain(ctx->signal_q, &thread->queue->qid, "FRAMER_DEVICE_NOT_READY");
    // Remembered for drop_requests(), so that the same client is not told again for its queued
    // requests.
    ctx->notified_q = ctx->signal_q;
    if (device_error)
        oper("ERROR", "jxframer: error (un)initializing device");
}

void signal_device_failure_result(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    ctx->connect_state = cs_not_ready;
    send_plain(ctx->signal_q, &thread->queue->qid, "FRAMER_DEVICE_FAILURE");
    ctx->notified_q = ctx->signal_q;
}

void signal_error_to_active_request(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    if (!ctx->active)
        return;
    send_plain(ctx->active->requester, &thread->queue->qid, "FRAMER_DEVICE_NOT_READY");
    // The restart row calls this before drop_requests(), which would otherwise send the same
    // signal to the active requester a second time.
    ctx->notified_q = ctx->active->requester;
}

void signal_prot2_probe(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    send_plain(ctx->signal_q, &thread->queue->qid, "FRAMER_PROBE_PROT2");
    oper("INFO", "jxframer: probing prob2");
}

void check_connection(smt_thread *thread)
{
    raise(ctx_of(thread)->connect_state == cs_connected ? ev_is_connected : ev_not_connected);
}

// ---------------------------------------------------------- probe and link

void save_signal_q(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    // Has to run before the probe starts, because the probe's first write makes the probe agent
    // the signal queue.
    ctx->saved_signal_q = ctx->signal_q;
}

void restore_signal_q(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    ctx->signal_q = ctx->saved_signal_q;
}

void set_low_repeat_max(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    ctx->answer_timeout = g_link.answer_timeout_cs;
    // Used while the probe runs, so that a PBX that does not answer is given up early: one send
    // and 5 repeats, about 18 seconds at a time-out of 3 seconds.
    ctx->timeout_repeat_max = 5;
}

void set_high_repeat_max(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    const bool capi = spec_has(ctx, "capi_b");
    // On a capi_b device short waits and more repeats: at most 0.8 seconds a turn and 51 sends
    // make about 41 seconds, against 21 sends of 3 seconds, about 63, elsewhere. A configured
    // time-out below 80 centiseconds stays in force.
    ctx->answer_timeout = capi ? std::min(80, g_link.answer_timeout_cs) : g_link.answer_timeout_cs;
    ctx->timeout_repeat_max = capi ? 50 : 20;
}

void start_protocol_check(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    ctx->connect_state = cs_probing;
    // Cleared first, so that while the new probe is being started the queue of an earlier one
    // cannot pass as the probe's.
    ctx->prot2_q = {0, 0};
    if (!smt_lookup_agent(kProt2Agent)) {
        // Without the protocol-2 agent the link stays in protocol 1 and the
        // probe passes at once.
        send_plain(thread->queue->qid, &thread->queue->qid, "PROT2_OK");
        return;
    }
    smt_thread *probe = smt_create_thread(kProt2Agent, "");
    if (!probe) {
        smt_raise_exception(ev_memory_error);
        return;
    }
    // Stored before CHECK is sent: the writes of the probe are let through in
    // create_frame_request() because their sender equals this queue.
    ctx->prot2_q = probe->queue->qid;
    static const std::uint8_t nul = 0;
    smt_send_event(&ctx->prot2_q, &thread->queue->qid, "CHECK", &nul, 1, nullptr, nullptr, nullptr, 0);
}

void kill_prot_check(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    if ((g_link.prot2_active || ctx->connect_state == cs_probing) && ctx->prot2_q.ident)
        send_plain(ctx->prot2_q, &thread->queue->qid, "KILL");
    // The probe's writes made the probe agent the signal queue.  A probe
    // cut short (the link lost) gives it back as the probe's end would:
    // else the link's signals, and the next probe's saved queue, go to the
    // ended agent and the job that opened the link waits forever.
    if (ctx->connect_state == cs_probing)
        ctx->signal_q = ctx->saved_signal_q;
}

void framer_ok_callbacks(smt_thread *)
{
    // A passive link does not trigger the callback. It runs inside the row of the passed probe,
    // after the signal queue and the CTI state have been brought up to date.
    if (g_link.ready_callback && g_link.active_link)
        g_link.ready_callback();
}

void quit_thread(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    // The one who asked to quit is told the outcome of closing, in place of the client that wrote
    // last.
    ctx->signal_q = thread->event->sender;
    if (g_link.cti_reset)
        g_link.cti_reset();
}

void close_data_socket(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    if (ctx->socket < 0)
        return;
    // Sent before the close, while the number still names this socket; the system may give the
    // same number to the next socket that is opened.
    send_smtsock_flush(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                       static_cast<std::uint32_t>(ctx->socket));
    close_socket(ctx->socket);
    // -1 makes a second call harmless, which matters because several rows close the socket and
    // terminate_the_thread() looks at it again.
    ctx->socket = -1;
}

void terminate_the_thread(smt_thread *thread)
{
    framer_context *ctx = ctx_of(thread);
    if (ctx->socket >= 0) {
        send_smtsock_flush(&g_sockq, &thread->queue->qid, nullptr, nullptr, nullptr, 0,
                           static_cast<std::uint32_t>(ctx->socket));
        oper("INFO", "duvuve: close connection: %i (alive %i)", ctx->socket, socket_is_alive(ctx->socket));
        close_socket(ctx->socket);
        ctx->socket = -1;
    }
    // Repeated from kill_prot_check() for the rows that end the thread without it, such as the one
    // for SHUTDOWN.
    if ((g_link.prot2_active || ctx->connect_state == cs_probing) && ctx->prot2_q.ident)
        send_plain(ctx->prot2_q, &thread->queue->qid, "KILL");
    g_link.prot2_active = 0;
    free_all_requests(ctx);
    // From here on the context may vanish with the thread, so neither framer_media_reachable() nor
    // free_live_contexts() may find it again.
    g_live.erase(std::remove(g_live.begin(), g_live.end(), ctx), g_live.end());
    raise(SMT_TERMINATE_EVENT);
}

void terminate_the_program(smt_thread *)
{
    smt_request_shutdown();
}

// Threads the kernel ends without their dialog still own their requests.
void free_live_contexts()
{
    // Registered as the agent's term function. Threads that ended through their dialog have left
    // g_live, so their requests are not freed twice.
    for (framer_context *ctx : g_live)
        free_all_requests(ctx);
    g_live.clear();
}

// ================================================================= tables

#define FRAMER_MODULES(X)                                                                                    \
    X(accept_blocknum, "Accept-Blocknum")                                                                    \
    X(build_data_frame, "Build-Data-Frame")                                                                  \
    X(build_data_frame_cti, "Build-Data-Frame-Cti")                                                          \
    X(cancel_alarm, "Cancel-Alarm")                                                                          \
    X(check_alarm, "Check-Alarm")                                                                            \
    X(check_blocknums, "Check-Blocknums")                                                                    \
    X(check_connection, "Check-Connection")                                                                  \
    X(check_cti_state, "Check-Cti-State")                                                                    \
    X(check_first_request, "Check-First-Request")                                                            \
    X(check_if_opcode_expected, "Check-If-Opcode-Expected")                                                  \
    X(check_media_ringbuffer, "Check-Media-Ringbuffer")                                                      \
    X(check_next_request, "Check-Next-Request")                                                              \
    X(check_pending_request, "Check-Pending-Request")                                                        \
    X(check_received_fcs, "Check-Received-Fcs")                                                              \
    X(check_repeat_counter, "Check-Repeat-Counter")                                                          \
    X(check_timeout_repeat_counter, "Check-Timeout-Repeat-Counter")                                          \
    X(close_data_socket, "Close-Data-Socket")                                                                \
    X(close_device, "Close-Device")                                                                          \
    X(collect_media_frame, "Collect-Media-Frame")                                                            \
    X(create_break_request, "Create-Break-Request")                                                          \
    X(create_command_request, "Create-Command-Request")                                                      \
    X(create_connect_request, "Create-Connect-Request")                                                      \
    X(create_write_cti_request, "Create-Write-Cti-Request")                                                  \
    X(create_write_no_response_request, "Create-Write-No-Response-Request")                                  \
    X(create_write_request, "Create-Write-Request")                                                          \
    X(decode_frame, "Decode-Frame")                                                                          \
    X(destroy_active_request, "Destroy-Active-Request")                                                      \
    X(destroy_requests, "Destroy-Requests")                                                                  \
    X(examine_media_data, "Examine-Media-Data")                                                              \
    X(framer_ok_callbacks, "Framer-Ok-Callbacks")                                                            \
    X(get_arguments, "Get-Arguments")                                                                        \
    X(get_next_event_from_queue, "Get-Next-Event-From-Queue")                                                \
    X(increase_send_blocknum, "Increase-Send-Blocknum")                                                      \
    X(increase_timeout_repeat_counter, "Increase-Timeout-Repeat-Counter")                                    \
    X(kill_prot_check, "Kill-Prot-Check")                                                                    \
    X(look_into_frame, "Look-Into-Frame")                                                                    \
    X(open_data_socket, "Open-Data-Socket")                                                                  \
    X(open_device, "Open-Device")                                                                            \
    X(quit_thread, "Quit-Thread")                                                                            \
    X(read_socket_data_repeatedly, "Read-Socket-Data-Repeatedly")                                            \
    X(reset_blocknums, "Reset-Blocknums")                                                                    \
    X(reset_repeat_counter, "Reset-Repeat-Counter")                                                          \
    X(reset_timeout_repeat_counter, "Reset-Timeout-Repeat-Counter")                                          \
    X(restore_signal_q, "Restore-Signal-Q")                                                                  \
    X(save_signal_q, "Save-Signal-Q")                                                                        \
    X(send_command_request, "Send-Command-Request")                                                          \
    X(send_composed_frame, "Send-Composed-Frame")                                                            \
    X(send_composed_frame_cti, "Send-Composed-Frame-Cti")                                                    \
    X(send_connect_request, "Send-Connect-Request")                                                          \
    X(send_disconnect_request, "Send-Disconnect-Request")                                                    \
    X(send_fcs_frame, "Send-Fcs-Frame")                                                                      \
    X(set_active_connection_offline, "Set-Active-Connection-Offline")                                        \
    X(set_active_connection_on, "Set-Active-Connection-On")                                                  \
    X(set_alarm, "Set-Alarm")                                                                                \
    X(set_high_repeat_max, "Set-High-Repeat-Max")                                                            \
    X(set_low_repeat_max, "Set-Low-Repeat-Max")                                                              \
    X(setup_retry_timer, "Setup-Retry-Timer")                                                                \
    X(signal_break_conf, "Signal-Break-Conf")                                                                \
    X(signal_break_conf_immediately, "Signal-Break-Conf-Immediately")                                        \
    X(signal_command_error, "Signal-Command-Error")                                                          \
    X(signal_command_ok_result, "Signal-Command-Ok-Result")                                                  \
    X(signal_connect_state, "Signal-Connect-State")                                                          \
    X(signal_cti_frame, "Signal-Cti-Frame")                                                                  \
    X(signal_decoded_frame, "Signal-Decoded-Frame")                                                          \
    X(signal_device_error, "Signal-Device-Error")                                                            \
    X(signal_device_failure_result, "Signal-Device-Failure-Result")                                          \
    X(signal_device_not_ready_result, "Signal-Device-Not-Ready-Result")                                      \
    X(signal_device_ok_result, "Signal-Device-Ok-Result")                                                    \
    X(signal_error_to_active_request, "Signal-Error-To-Active-Request")                                      \
    X(signal_frame_refused, "Signal-Frame-Refused")                                                          \
    X(signal_prot2_probe, "Signal-Prot2-Probe")                                                              \
    X(signal_received_data, "Signal-Received-Data")                                                          \
    X(signal_timeout_error, "Signal-Timeout-Error")                                                          \
    X(start_config_change_job, "Start-Config-Change-Job")                                                    \
    X(start_protocol_check, "Start-Protocol-Check")                                                          \
    X(start_quit_delay, "Start-Quit-Delay")                                                                  \
    X(terminate_the_program, "Terminate-The-Program")                                                        \
    X(terminate_the_thread, "Terminate-The-Thread")

// The m_ numbers and the table of functions come from the same list, so a row's module number
// cannot point to another function when a module is added.
enum module_id { FRAMER_MODULES(SMT_MODULE_ID) module_count };
const smt_module_entry kModules[] = {FRAMER_MODULES(SMT_MODULE)};

constexpr int SAME = SMT_SAME_STATE;

std::vector<int> concat(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds the dialog: a row names a state, the events it takes, the next state and the modules to
// run in order. The order inside a row carries meaning, since a module often relies on what an
// earlier one left in the context. Module lists used by several rows are written once at the top;
// a change there reaches each of those rows.
std::vector<smt_dialog_row> dialog_rows()
{
    // The connection flag is set before check_cti_state reads it, and the signal queue is restored
    // before the final signal, so "device OK" goes to the client and not to the probe agent.
    const std::vector<int> probe_ok = {m_set_active_connection_on, m_set_high_repeat_max,
                                       m_restore_signal_q,         m_check_cti_state,
                                       m_framer_ok_callbacks,      m_signal_device_ok_result};
    // The client that owns the link gets its queue back and is told, then the queue is saved once
    // more and a new probe starts at once. Without the second save the next probe's end would
    // restore an outdated queue.
    const std::vector<int> probe_error = {m_destroy_requests,    m_set_active_connection_offline,
                                          m_restore_signal_q,    m_signal_device_not_ready_result,
                                          m_save_signal_q,       m_reset_blocknums,
                                          m_start_protocol_check};
    // Like probe_error, except that active_connection is left as it is.
    const std::vector<int> probe_fatal = {
        m_destroy_requests, m_restore_signal_q, m_signal_device_not_ready_result,
        m_save_signal_q,    m_reset_blocknums,  m_start_protocol_check};
    // The socket comes first: the read request and the opening command both need it. open_device()
    // clears what the last probe found, so the CTI state is worked out after it.
    const std::vector<int> open = {m_open_data_socket, m_read_socket_data_repeatedly,
                                   m_set_active_connection_offline, m_open_device, m_check_cti_state};
    const std::vector<int> collect = {m_collect_media_frame, m_check_media_ringbuffer};
    // The probe is stopped first, since kill_prot_check gives the signal queue back only while the
    // state is still "probing"; the next module sets "not ready". That module also notes whom it
    // told, which drop_requests() needs afterwards. The retry pause is armed last, for
    // Try-Opening-Device to wait on.
    const std::vector<int> link_lost = {m_kill_prot_check,   m_signal_device_not_ready_result,
                                        m_check_cti_state,   m_destroy_requests,
                                        m_close_data_socket, m_setup_retry_timer};
    // The device refused before a probe began, so there is no probe to stop as in link_lost.
    const std::vector<int> open_failed = {m_signal_device_not_ready_result, m_check_cti_state,
                                          m_close_data_socket, m_setup_retry_timer};
    // Closing failed: the quitting client is told, waiting requesters next, and then the thread
    // ends. Requesters must be told before terminate_the_thread, which frees requests silently.
    const std::vector<int> closed = {m_signal_device_failure_result, m_check_cti_state, m_destroy_requests,
                                     m_terminate_the_thread};

    // The probe results that every request-serving state handles alike.
    auto probe_rows = [&](int state) {
        return std::vector<smt_dialog_row>{
            {state, {ev_prot2_error}, st_getting_event, probe_error},
            {state, {ev_prot2_fatal_error}, st_getting_event, probe_fatal},
            {state, {ev_prot2_ok}, st_getting_event, probe_ok},
        };
    };

    // A WRITE shows the main path. Getting-Event creates the request and, when the queue is empty,
    // After-Events-Empty leads to Do-Requests, which builds and sends the frame. After-Write
    // passes to Await-Response with the alarm set; input goes through Received-Data, Check-Frame,
    // Check-Blocknum, Received-Fcs-Check and Frame-Content to Got-Opcode-Frame, where the
    // requester gets the answer and the request is destroyed. Decoding then goes on with what is
    // left of the input.
    std::vector<smt_dialog_row> rows = {
        {st_after_init, {ev_ok}, st_await_arguments, {}},
        {st_await_arguments, {ev_arguments}, st_opening_device, concat({{m_get_arguments}, open})},

        {st_opening_device, {ev_sock_read_ok}, st_received_od_data, collect},
        {st_opening_device, {ev_sock_write_ok}, SAME, {}},
        {st_received_od_data,
         {ev_media_data_complete},
         st_examine_od_media_data_result,
         {m_examine_media_data}},
        {st_received_od_data, {ev_media_data_incomplete}, st_opening_device, {}},
        {st_examine_od_media_data_result,
         {ev_connect_state, ev_data_error},
         st_try_opening_device,
         open_failed},
        {st_examine_od_media_data_result,
         {ev_data_ok},
         st_getting_event,
         {m_save_signal_q, m_set_low_repeat_max, m_set_active_connection_offline, m_start_protocol_check}},
        {st_examine_od_media_data_result,
         {ev_frame_data_received},
         st_received_od_data,
         {m_check_media_ringbuffer}},
        {st_try_opening_device,
         {ev_time_alarm},
         st_opening_device,
         concat({{m_check_alarm, m_reset_blocknums}, open})},

        {st_closing_device, {ev_sock_read_ok}, st_received_cd_data, collect},
        {st_closing_device, {ev_sock_write_ok}, SAME, {}},
        {st_received_cd_data,
         {ev_media_data_complete},
         st_examine_cd_media_data_result,
         {m_examine_media_data}},
        {st_received_cd_data, {ev_media_data_incomplete}, st_closing_device, {}},
        {st_examine_cd_media_data_result, {ev_connect_state, ev_data_error}, SAME, closed},
        {st_examine_cd_media_data_result,
         {ev_data_ok},
         SAME,
         {m_signal_device_ok_result, m_check_cti_state, m_close_data_socket, m_destroy_requests,
          m_terminate_the_thread}},
        {st_examine_cd_media_data_result,
         {ev_frame_data_received},
         st_received_cd_data,
         {m_check_media_ringbuffer}},

        {st_getting_event, {ev_command}, SAME, {m_create_command_request, m_get_next_event_from_queue}},
        {st_getting_event,
         {ev_connect},
         SAME,
         {m_destroy_requests, m_create_connect_request, m_get_next_event_from_queue}},
        {st_getting_event, {ev_empty}, st_after_events_empty, {m_check_pending_request}},
        {st_getting_event, {ev_invalid}, SAME, {}},
        {st_getting_event, {ev_prot2_error}, SAME, probe_error},
        {st_getting_event, {ev_prot2_fatal_error}, SAME, probe_fatal},
        {st_getting_event, {ev_prot2_ok}, SAME, probe_ok},
        {st_getting_event, {ev_prot2_probe}, SAME, {m_signal_prot2_probe}},
        {st_getting_event,
         {ev_quit},
         st_closing_device,
         {m_kill_prot_check, m_quit_thread, m_destroy_active_request, m_close_device}},
        {st_getting_event, {ev_sock_read_ok}, st_received_data, collect},
        {st_getting_event, {ev_write}, SAME, {m_create_write_request, m_get_next_event_from_queue}},
        {st_getting_event, {ev_write_cti}, SAME, {m_create_write_cti_request, m_get_next_event_from_queue}},
        {st_getting_event,
         {ev_write_no_response},
         SAME,
         {m_create_write_no_response_request, m_get_next_event_from_queue}},
        // An armed alarm that finds the thread here is still served.
        {st_getting_event,
         {ev_time_alarm},
         st_repeat_timedout_data,
         {m_check_alarm, m_check_timeout_repeat_counter}},

        {st_after_events_empty, {ev_request_not_pending}, st_do_requests, {m_check_first_request}},
        {st_after_events_empty, {ev_request_pending}, st_getting_event, {}},

        {st_do_requests,
         {ev_break_request},
         SAME,
         {m_build_data_frame, m_send_composed_frame, m_reset_repeat_counter, m_increase_send_blocknum,
          m_signal_break_conf, m_destroy_active_request, m_check_next_request}},
        {st_do_requests, {ev_command_request}, st_after_command_request, {m_send_command_request}},
        {st_do_requests, {ev_connect_request}, st_after_connect_request, {m_send_connect_request}},
        {st_do_requests, {ev_disconnect_request}, st_after_connect_request, {m_send_disconnect_request}},
        {st_do_requests, {ev_finished}, st_getting_event, {}},
        {st_do_requests,
         {ev_write_cti_request},
         st_after_write_no_response,
         {m_build_data_frame_cti, m_send_composed_frame_cti, m_reset_repeat_counter}},
        {st_do_requests,
         {ev_write_no_response_request},
         st_after_write_no_response,
         {m_build_data_frame, m_send_composed_frame, m_reset_repeat_counter, m_increase_send_blocknum}},
        {st_do_requests,
         {ev_write_request},
         st_after_write,
         {m_build_data_frame, m_send_composed_frame, m_reset_repeat_counter, m_reset_timeout_repeat_counter,
          m_increase_send_blocknum}},

        {st_after_write, {ev_sock_read_ok}, st_received_data, concat({{m_cancel_alarm}, collect})},
        {st_after_write, {ev_sock_write_ok}, st_await_response, {m_set_alarm}},
        {st_after_write_no_response,
         {ev_sock_read_ok},
         st_received_data,
         concat({{m_cancel_alarm}, collect})},
        {st_after_write_no_response,
         {ev_sock_write_ok},
         st_do_requests,
         {m_destroy_active_request, m_check_next_request}},

        {st_after_connect_request, {ev_sock_read_ok}, st_received_cr_data, collect},
        {st_after_connect_request, {ev_sock_write_ok}, SAME, {m_set_alarm}},
        {st_received_cr_data,
         {ev_media_data_complete},
         st_examine_cr_media_data_result,
         {m_examine_media_data}},
        {st_received_cr_data, {ev_media_data_incomplete}, st_after_connect_request, {}},
        {st_examine_cr_media_data_result,
         {ev_connect_state},
         st_do_requests,
         {m_cancel_alarm, m_signal_connect_state, m_check_cti_state, m_destroy_active_request,
          m_check_next_request}},
        {st_examine_cr_media_data_result,
         {ev_data_error},
         st_do_requests,
         {m_cancel_alarm, m_signal_connect_state, m_destroy_active_request, m_check_next_request}},
        {st_examine_cr_media_data_result,
         {ev_data_ok, ev_frame_data_received},
         st_received_cr_data,
         {m_check_media_ringbuffer}},

        {st_after_command_request, {ev_sock_read_ok}, st_received_cmr_data, collect},
        {st_after_command_request, {ev_sock_write_ok}, SAME, {}},
        {st_received_cmr_data,
         {ev_media_data_complete},
         st_examine_cmr_media_data_result,
         {m_examine_media_data}},
        {st_received_cmr_data, {ev_media_data_incomplete}, st_after_command_request, {}},
        {st_examine_cmr_media_data_result,
         {ev_connect_state},
         st_do_requests,
         {m_cancel_alarm, m_signal_connect_state, m_check_cti_state, m_destroy_active_request,
          m_check_next_request}},
        {st_examine_cmr_media_data_result,
         {ev_data_error},
         st_do_requests,
         {m_cancel_alarm, m_signal_command_error, m_destroy_active_request, m_check_next_request}},
        {st_examine_cmr_media_data_result,
         {ev_data_ok},
         st_do_requests,
         {m_cancel_alarm, m_signal_command_ok_result, m_destroy_active_request, m_check_next_request}},
        {st_examine_cmr_media_data_result,
         {ev_frame_data_received},
         st_received_cmr_data,
         {m_check_media_ringbuffer}},

        {st_await_response, {ev_sock_read_ok}, st_received_data, concat({{m_cancel_alarm}, collect})},
        {st_await_response,
         {ev_time_alarm},
         st_repeat_timedout_data,
         {m_check_alarm, m_check_timeout_repeat_counter}},
        {st_repeat_timedout_data,
         {ev_can_timeout_repeat},
         st_after_write,
         {m_send_composed_frame, m_increase_timeout_repeat_counter}},
        {st_repeat_timedout_data,
         {ev_timeout_repeat_limit},
         st_do_requests,
         {m_signal_timeout_error, m_destroy_active_request, m_check_next_request}},

        {st_received_data, {ev_media_data_complete}, st_examine_media_data_result, {m_examine_media_data}},
        {st_received_data, {ev_media_data_incomplete}, st_await_response, {m_set_alarm}},
        {st_examine_media_data_result,
         {ev_connect_state},
         st_do_requests,
         {m_cancel_alarm, m_signal_connect_state, m_check_cti_state, m_destroy_active_request,
          m_check_next_request}},
        {st_examine_media_data_result,
         {ev_data_error},
         st_do_requests,
         {m_cancel_alarm, m_signal_connect_state, m_destroy_active_request, m_check_next_request}},
        {st_examine_media_data_result, {ev_data_ok}, st_received_data, {m_check_media_ringbuffer}},
        {st_examine_media_data_result, {ev_frame_data_received}, st_check_frame, {m_decode_frame}},

        {st_check_frame, {ev_frame_complete}, st_check_blocknum, {m_check_blocknums}},
        {st_check_frame, {ev_frame_incomplete}, st_received_data, {m_check_media_ringbuffer}},
        {st_check_frame, {ev_trashy_frame}, st_received_data_after_trashy_frame, {m_check_media_ringbuffer}},
        {st_received_data_after_trashy_frame,
         {ev_media_data_complete},
         st_examine_media_data_result,
         {m_examine_media_data}},
        {st_received_data_after_trashy_frame, {ev_media_data_incomplete}, SAME, {m_check_pending_request}},
        {st_received_data_after_trashy_frame,
         {ev_request_not_pending},
         st_do_requests,
         {m_check_first_request}},
        {st_received_data_after_trashy_frame, {ev_request_pending}, st_await_response, {m_set_alarm}},

        {st_check_blocknum, {ev_blocknum_invalid}, st_check_next_frame, {m_check_media_ringbuffer}},
        {st_check_blocknum, {ev_blocknum_valid}, st_received_fcs_check, {m_check_received_fcs}},
        {st_check_next_frame, {ev_media_data_complete}, st_examine_media_data_result, {m_examine_media_data}},
        {st_check_next_frame, {ev_media_data_incomplete}, SAME, {m_check_pending_request}},
        {st_check_next_frame, {ev_request_not_pending}, st_do_requests, {m_check_first_request}},
        {st_check_next_frame,
         {ev_request_pending},
         st_repeat_write_because_blocknum_invalid,
         {m_check_repeat_counter}},
        {st_repeat_write_because_blocknum_invalid, {ev_can_repeat}, st_after_write, {m_send_composed_frame}},
        {st_repeat_write_because_blocknum_invalid,
         {ev_repeat_limit},
         st_do_requests,
         {m_signal_timeout_error, m_destroy_active_request, m_check_next_request}},

        {st_received_fcs_check, {ev_fcs_error}, st_received_fcs_error_handling, {m_check_repeat_counter}},
        {st_received_fcs_check, {ev_fcs_ok}, st_frame_content, {m_look_into_frame}},
        {st_frame_content,
         {ev_config_change_opcode},
         st_check_frame,
         {m_signal_received_data, m_start_config_change_job, m_decode_frame}},
        {st_frame_content,
         {ev_cti_opcode},
         st_check_frame,
         {m_signal_received_data, m_signal_cti_frame, m_decode_frame}},
        {st_frame_content,
         {ev_fcs_opcode},
         st_repeat_write,
         {m_signal_received_data, m_accept_blocknum, m_check_repeat_counter}},
        {st_frame_content,
         {ev_other_opcode},
         st_got_opcode_frame,
         {m_signal_received_data, m_check_if_opcode_expected}},
        {st_frame_content, {ev_ping_opcode}, st_check_frame, {m_signal_received_data, m_decode_frame}},
        {st_frame_content, {ev_gvr_opcode}, st_check_frame, {m_decode_frame}},
        {st_got_opcode_frame,
         {ev_opcode_expected},
         st_check_frame,
         {m_accept_blocknum, m_signal_decoded_frame, m_reset_repeat_counter, m_destroy_active_request,
          m_decode_frame}},
        // A frame nobody waits for is dropped and decoding goes on, so that
        // what follows it and the queued requests are not held up.
        {st_got_opcode_frame, {ev_opcode_unexpected}, st_check_frame, {m_decode_frame}},
        {st_repeat_write, {ev_can_repeat}, st_after_write, {m_send_composed_frame}},
        {st_repeat_write,
         {ev_repeat_limit},
         st_do_requests,
         {m_signal_timeout_error, m_destroy_active_request, m_check_next_request}},
        {st_received_fcs_error_handling,
         {ev_can_repeat},
         st_after_write,
         {m_send_fcs_frame, m_increase_send_blocknum}},
        {st_received_fcs_error_handling,
         {ev_repeat_limit},
         st_do_requests,
         {m_signal_timeout_error, m_destroy_active_request, m_check_next_request}},

        {st_break_requested,
         {ev_is_connected},
         st_do_requests,
         {m_destroy_active_request, m_create_break_request, m_check_first_request}},
        {st_break_requested,
         {ev_not_connected},
         st_do_requests,
         {m_signal_break_conf_immediately, m_destroy_active_request, m_check_next_request}},

        {st_wait_for_delay, {ev_sock_closed}, SAME, {}},
        {st_wait_for_delay,
         {ev_time_alarm},
         SAME,
         {m_check_alarm, m_signal_device_ok_result, m_destroy_requests, m_terminate_the_thread}},

        {st_defaults, {ev_break}, st_break_requested, {m_cancel_alarm, m_check_connection}},
        {st_defaults, {ev_command}, st_defaults, {m_signal_device_error}},
        {st_defaults, {ev_connect}, st_defaults, {m_create_connect_request}},
        {st_defaults,
         {ev_connect_error},
         st_try_opening_device,
         {m_signal_device_not_ready_result, m_check_cti_state, m_destroy_requests, m_close_data_socket,
          m_setup_retry_timer}},
        {st_defaults, {ev_memory_error}, st_defaults, {m_terminate_the_program}},
        {st_defaults, {ev_prot2_error, ev_prot2_fatal_error, ev_prot2_ok}, st_defaults, {}},
        {st_defaults,
         {ev_quit},
         st_wait_for_delay,
         {m_kill_prot_check, m_quit_thread, m_close_data_socket, m_start_quit_delay}},
        {st_defaults, {ev_reset_blocknum}, st_defaults, {m_reset_blocknums}},
        {st_defaults,
         {ev_restart},
         st_try_opening_device,
         {m_close_data_socket, m_signal_error_to_active_request, m_check_cti_state, m_destroy_requests,
          m_setup_retry_timer}},
        {st_defaults,
         {ev_shutdown},
         st_defaults,
         {m_destroy_requests, m_close_data_socket, m_terminate_the_thread}},
        {st_defaults, {ev_sock_closed, ev_sock_error}, st_try_opening_device, link_lost},
        {st_defaults, {ev_sock_read_ok, ev_sock_write_ok, ev_time_alarm, ev_stale_alarm}, st_defaults, {}},
        {st_defaults, {ev_write}, st_defaults, {m_create_write_request}},
        {st_defaults, {ev_write_cti}, st_defaults, {m_create_write_cti_request}},
        {st_defaults, {ev_write_no_response}, st_defaults, {m_create_write_no_response_request}},
        {st_defaults,
         {ev_frame_refused},
         st_do_requests,
         {m_signal_frame_refused, m_destroy_active_request, m_check_next_request}},
    };
    // These four states wait for the media process after something was sent, and a probe result
    // can arrive meanwhile. Without these rows the empty one in Defaults would take it and the
    // probe would end without effect.
    for (int state :
         {st_after_write, st_after_write_no_response, st_after_connect_request, st_after_command_request})
        for (auto &row : probe_rows(state))
            rows.push_back(row);
    return rows;
}

// Maps event names to the numbers used in the rows. get_next_event_from_queue() looks names up
// here too, so a request taken from the queue raises the same number as one the kernel delivers.
// PROT2_RECEIVE_TIMEOUT has no event of its own and counts as a restart of the link.
const smt_method_entry kMethods[] = {
    {"SHUTDOWN", ev_shutdown, 255},
    {"ARGUMENTS", ev_arguments, 100},
    {"WRITE", ev_write, 100},
    {"WRITE_NO_RESPONSE", ev_write_no_response, 100},
    {"WRITE_CTI", ev_write_cti, 100},
    {"RESET_BLOCKNUM", ev_reset_blocknum, 100},
    {"CONNECT", ev_connect, 100},
    {"BREAK", ev_break, 100},
    {"QUIT", ev_quit, 100},
    {"COMMAND", ev_command, 100},
    {"SOCK_ERROR", ev_sock_error, 100},
    {"SOCK_WRITE_OK", ev_sock_write_ok, 100},
    {"SOCK_READ_OK", ev_sock_read_ok, 100},
    {"SOCK_CLOSED", ev_sock_closed, 100},
    {"PROT2_OK", ev_prot2_ok, 100},
    {"PROT2_ERROR", ev_prot2_error, 100},
    {"PROT2_FATAL_ERROR", ev_prot2_fatal_error, 100},
    {"PROT2_PROBE", ev_prot2_probe, 100},
    {"PROT2_RECEIVE_TIMEOUT", ev_restart, 100},
    {"TIME_ALARM", ev_time_alarm, 100},
};

// Common sender of the frame requests. A null requester sends without a return queue, so no answer
// can reach it. The length is passed on in its low 8 bits, so callers have to stay within 255 data
// bytes.
int send_request(smt_thread *requester, const smt_qid *framer, const char *event, int opcode, int value,
                 int length, const std::uint8_t *data)
{
    if (!framer || !framer->ident)
        return -1;
    const smt_qid *from = requester ? &requester->queue->qid : nullptr;
    return send_framer_write(framer, from, nullptr, nullptr, nullptr, 0, event,
                             static_cast<std::uint8_t>(opcode), static_cast<std::uint8_t>(value),
                             static_cast<std::uint16_t>(length & 0xFF), data, 0);
}

} // namespace

// ================================================================== public

int jxframer_init(int media_port)
{
    // A repeated call changes nothing, not even the media port.
    if (smt_lookup_agent(kAgentName))
        return 0;
    g_media_port = media_port;
    // The three agents must exist before their queues are looked up below, and before a thread of
    // this agent can send to them.
    if (smtoper_init() != 0 || smtsock_init() != 0 || smttime_init() != 0)
        return -1;
    smt_agent_def def{
        .name = kAgentName, .priority = 202, .max_threads = 0, .context_size = sizeof(framer_context)};
    def.dialog = {initialise_the_thread, kModules,    kStateNames, kEventNames,
                  dialog_rows(),         st_defaults, st_defaults};
    def.methods = kMethods;
    // Called when the agent goes away, for threads that did not get to run terminate_the_thread().
    def.term = free_live_contexts;
    if (!smt_declare(def))
        return -1;

    g_operq = smt_agent_queue("smtoper");
    g_sockq = smt_agent_queue("smtsock");
    g_timeq = smt_agent_queue("smttime");
    g_live.clear();
    // A new start expects the media program to be starting too, so its first refusal is again
    // treated as a note.
    g_media_reached = false;
    g_start_refusal_noted = false;
    return 0;
}

int framer_device_spec_valid(const char *text)
{
    if (!text)
        return 0;
    device_spec spec{};
    if (!device_spec_parse(text, &spec))
        return 0;
    static const char *const kDrivers[] = {"serial", "ethbridge", "capi_b", "capi_x31"};
    std::string driver = spec.driver;
    if (*spec.type)
        driver += std::string("_") + spec.type;
    // Either driver and type joined must be in the list, as "capi" with type "b" makes "capi_b",
    // or the driver alone, so "serial" passes with whatever type is given.
    bool known = std::any_of(std::begin(kDrivers), std::end(kDrivers),
                             [&](const char *d) { return driver == d || std::string(spec.driver) == d; });
    if (!known || (spec.mode[0] != 'a' && spec.mode[0] != 'p'))
        return 0;
    if (std::string(spec.driver) == "serial") {
        struct stat st {
        };
        // A serial device must exist as a character device at the time of the test, so a missing
        // one is refused here before a thread is created for it.
        if (stat(spec.parameter, &st) != 0 || !S_ISCHR(st.st_mode))
            return 0;
    }
    return 1;
}

// Runs the dialog's receive steps over a buffer, without thread or socket, and returns how many
// frames passed the block and checksum tests. The value-initialised context starts with empty ring
// and frame input, as a new thread's would.
int framer_receive_path(const std::uint8_t *bytes, int length, int probing)
{
    auto ctx = std::make_unique<framer_context>();
    ctx->last_accepted = FRAME_BLOCK_NONE;
    ctx->send_block = FRAME_BLOCK_FIRST;
    ctx->socket = -1;
    ctx->connect_state = probing ? cs_probing : cs_ready;
    int accepted = 0;
    for (int offset = 0; offset < length;) {
        const int slice = std::min(length - offset, 1024); // one socket read
        // Where the dialog would close the socket and connect again, the input is just cleared and
        // the next slice starts a new stream.
        if (!rx_collect(ctx.get(), bytes + offset, slice))
            reset_input(ctx.get()); // the agent reopens the link
        offset += slice;
        for (;;) {
            const int event = rx_ringbuffer(ctx.get());
            if (event == ev_sock_error)
                reset_input(ctx.get());
            // Leaves the loop when the ring has no complete message left, and also after the
            // reset, when it is empty.
            if (event != ev_media_data_complete)
                break;
            // Connection and status messages carry no PBX bytes, so they are passed over; only a
            // data message can complete a frame.
            if (rx_examine(ctx.get()) != ev_frame_data_received)
                continue;
            while (rx_decode(ctx.get()) == ev_frame_complete) {
                if (rx_blocknums(ctx.get()) != ev_blocknum_valid || rx_fcs(ctx.get()) != ev_fcs_ok)
                    continue;
                ++accepted;
                // As if every other frame answered a waiting request.
                switch (decoded_opcode(ctx.get())) {
                case FRAME_OP_CONFIG_CHANGED:
                case FRAME_OP_CTI:
                case FRAME_OP_PING:
                case FRAME_OP_GVR:
                    break;
                default:
                    // Does the work of accept_blocknum(), so that the next frame is tested against
                    // this one's number as in the dialog.
                    ctx->last_accepted = ctx->block1;
                    break;
                }
            }
        }
    }
    return accepted;
}

int framer_build_frame(frame_compose *compose, int send_block, int opcode, int value,
                       const std::uint8_t *data, int length)
{
    int block = send_block;
    if (opcode == FRAME_OP_CTI || opcode == FRAME_OP_PING)
        block = frame_fixed_block(local_data_version());
    return frame_compose_build(compose, block, opcode, value, data, length);
}

void framer_media_reachable()
{
    // The open goes through the thread's own dialog, as at the end of the pause.
    for (framer_context *ctx : g_live)
        if (ctx->reopen_pending) {
            note("jxframer: media program answers; opening the link without waiting for the pause's end");
            // The new alarm makes the pause's own one stale and clears reopen_pending, so a second
            // call before it is served does not arm another.
            arm_alarm(ctx, 0);
        }
}

smt_qid framer_local_queue()
{
    smt_thread *framer = smt_lookup_thread(kAgentName, "local");
    // Without a thread named "local" the result has ident 0, which the sending functions below
    // answer with -1.
    return framer ? framer->queue->qid : smt_qid{0, 0};
}

int framer_create(smt_thread *requester, const char *link_name, const char *device_spec, smt_qid *framer)
{
    if (!link_name || !framer_device_spec_valid(device_spec) || !smt_lookup_agent(kAgentName))
        return 0;
    // One thread for each link name: a second one would compete for the same device.
    if (smt_lookup_thread(kAgentName, link_name))
        return 0;
    smt_thread *thread = smt_create_thread(kAgentName, link_name);
    if (!thread)
        return 0;
    if (framer)
        *framer = thread->queue->qid;
    // Starts the opening. The 1 returned here means that the thread exists; whether the device
    // opened comes later to the requester's queue as FRAMER_DEVICE_OK or FRAMER_DEVICE_NOT_READY.
    send_framer_text(&thread->queue->qid, requester ? &requester->queue->qid : nullptr, nullptr, nullptr,
                     nullptr, 0, "ARGUMENTS", device_spec);
    return 1;
}

int framer_quit(smt_thread *requester, const char *link_name)
{
    if (!link_name || !smt_lookup_agent(kAgentName))
        return 0;
    smt_thread *thread = smt_lookup_thread(kAgentName, link_name);
    if (!thread)
        return 0;
    // Only asks: the thread closes the device in its own dialog and tells the requester
    // afterwards, so the link still exists when this returns.
    smt_send_event(&thread->queue->qid, requester ? &requester->queue->qid : nullptr, "QUIT", nullptr, 0,
                   nullptr, nullptr, nullptr, 0);
    return 1;
}

int framer_write(smt_thread *requester, const smt_qid *framer, int opcode, int value, int length,
                 const std::uint8_t *data, int reply)
{
    // Exactly 1 asks for an answer; any other value sends the frame without waiting for one.
    return send_request(requester, framer, reply == 1 ? "WRITE" : "WRITE_NO_RESPONSE", opcode, value, length,
                        data);
}

int framer_write_cti(smt_thread *requester, const smt_qid *framer, int opcode, int value, int length,
                     const std::uint8_t *data)
{
    return send_request(requester, framer, "WRITE_CTI", opcode, value, length, data);
}

int framer_connect(smt_thread *requester, const smt_qid *framer, int flag, const char *text)
{
    if (!framer || !framer->ident)
        return -1;
    // A null text is sent as an empty string, which suits hanging up, where no number is needed.
    return send_framer_connect(framer, requester ? &requester->queue->qid : nullptr, nullptr, nullptr,
                               nullptr, 0, static_cast<std::uint8_t>(flag), text ? text : "");
}

int framer_break(smt_thread *requester, const smt_qid *framer)
{
    static const std::uint8_t zero = 0;
    // A break travels as a frame request with one zero data byte, because the thread decodes the
    // same message for it as for a write when it sends it on.
    return send_request(requester, framer, "BREAK", FRAME_OP_BREAK, 1, 1, &zero);
}

int framer_command(smt_thread *requester, const smt_qid *framer, const char *text)
{
    if (!framer || !framer->ident)
        return -1;
    // The framer answers with FRAMER_COMMAND_OK or FRAMER_COMMAND_ERROR after the media process
    // has replied, or with FRAMER_DEVICE_ERROR when it was busy in a state that takes no commands.
    return send_framer_text(framer, requester ? &requester->queue->qid : nullptr, nullptr, nullptr, nullptr,
                            0, "COMMAND", text ? text : "");
}

int framer_signal_not_ready(const smt_qid *queue)
{
    if (!queue || !queue->ident)
        return -1;
    // Sent without a sender, in the same form as the framer's own signal, so a client can handle
    // both alike.
    return smt_send_event(queue, nullptr, "FRAMER_DEVICE_NOT_READY", nullptr, 0, nullptr, nullptr, nullptr,
                          0);
}

void framer_set_notes(int on)
{
    g_notes = on != 0;
}

void framer_set_ready_callback(framer_ready_fn callback)
{
    g_link.ready_callback = callback;
}

int framer_cti_state()
{
    // A failed probe clears the active connection without a new check.
    return g_link.cti_state && g_link.active_connection ? 1 : 0;
}

int framer_prot2_active()
{
    return g_link.prot2_active;
}

void framer_set_prot2(int flag)
{
    g_link.prot2_active = flag;
}

int framer_always_on()
{
    return g_link.always_on;
}

void framer_set_always_on(int flag)
{
    // Where the socket layer does not support it, the flag keeps its old value and the call merely
    // leaves a note.
    if (always_on_supported()) {
        jx_console_print("jxframer: always_on supported by jxsock");
        g_link.always_on = flag;
    }
    note("jxframer: always_on=%i", flag);
}

int framer_serial_link()
{
    return g_link.serial_link;
}

int framer_active_link()
{
    return g_link.active_link;
}

void framer_set_cti_hooks(framer_cti_signal_fn signal, framer_cti_reset_fn reset)
{
    g_link.cti_signal = signal;
    g_link.cti_reset = reset;
}

void framer_set_timing(int answer_timeout_cs, int retry_cs)
{
    // Zero and negative values fall back to the built-in times. A running thread keeps its answer
    // time-out until one of the repeat-maximum modules copies the new one, while the retry time is
    // read at the next pause.
    g_link.answer_timeout_cs = answer_timeout_cs > 0 ? answer_timeout_cs : 300;
    g_link.retry_cs = retry_cs > 0 ? retry_cs : 1000;
}
