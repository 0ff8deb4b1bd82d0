// Declaration of the link's conversation agents (the protocol-2 switch and
// the PBX job steps).  Their dialogs are written as one handler per agent
// that switches on the thread's conversation state: every declared event
// reaches the handler, which ends the thread by setting
// dialog_next_event = SMT_TERMINATE_EVENT.
#pragma once

#include "server/kernel/smtlib.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Events 0 .. events - 1.
using link_agent_method = smt_method_entry;

using link_agent_handler = smt_handler;
using link_agent_start = smt_module;

// Declares the agent once: 0, or -1 when the kernel refuses; an existing
// agent is left as it is (0).  start runs when a thread is created (its
// context is zeroed before); it may be none.
int link_agent_declare(const char *name, int priority, std::size_t context_size, int events,
                       const link_agent_method *methods, std::size_t method_count, link_agent_handler handler,
                       link_agent_start start);

// --------------------------------------------------------- PBX job steps

#include "server/link/joblib.h"

// Event numbers shared by the job agents that talk to the PBX; each agent
// declares the ones it accepts (pbx_step_methods) and may add its own from
// PBX_EV_COUNT on.
enum pbx_step_event {
    PBX_EV_SHUTDOWN,
    PBX_EV_ARGUMENTS,
    PBX_EV_CANCEL,
    PBX_EV_READ_OK,
    PBX_EV_TIMEOUT,
    PBX_EV_CONNECT_STATE,
    PBX_EV_BREAK_CONF,
    PBX_EV_NOT_READY,
    PBX_EV_DEVICE_ERROR,
    PBX_EV_TIME_ALARM,
    PBX_EV_COUNT
};

// What every PBX step keeps; the first member of each agent's context.
struct pbx_step {
    job_step step;
    smt_qid framer; // thread "local" of the framer, looked up at the start
    int has_arguments;
    int cancelling;  // BREAK sent after CANCEL, waiting for its confirmation
    int cancel_flag; // error flag of this agent's cancelled result
};

// Declares a PBX job agent with SHUTDOWN, ARGUMENTS, CANCEL, FRAMER_READ_OK,
// FRAMER_TIMEOUT, FRAMER_CONNECT_STATE, FRAMER_BREAK_CONF, the two device
// events when with_device_events, TIME_ALARM when with_alarm, and the
// agent's own events (numbered from PBX_EV_COUNT on); registers it as a job
// agent.  0, or -1.
int pbx_step_agent_declare(const char *name, std::size_t context_size, int with_device_events, int with_alarm,
                           link_agent_handler handler, std::span<const link_agent_method> own_events = {});
// Thread start: looks up the framer thread "local".
void pbx_step_start(smt_thread *thread);
// ARGUMENTS: 1 with the step filled in and a copy of the argument text
// (jx_free); 0 when the step cannot run: a malformed event (nobody to
// answer: the thread ends quietly), a second ARGUMENTS (dropped), or no
// framer "local" (reported as JOB_ERR_NOT_READY; the thread ends).
int pbx_step_arguments(smt_thread *thread, pbx_step *ps, char **arguments);
// The same for a step that may run without the framer "local" or names
// its absence itself (pbx_step_need_framer).
int pbx_step_take_arguments(smt_thread *thread, pbx_step *ps, char **arguments);
// 1 when there is a framer "local" (looked up again if the start found
// none); else the step ends with error_value and 0.
int pbx_step_need_framer(smt_thread *thread, pbx_step *ps, int error_value);
// The events every PBX step treats alike (framer errors, cancel and its
// confirmation, shutdown): 1 when the event was taken here.  CANCEL before
// ARGUMENTS ends the thread quietly; after it a BREAK goes to ps->framer and
// the step ends with cancel_flag and JOB_ERR_CANCELLED on the framer's
// FRAMER_BREAK_CONF, or at once when the break cannot be sent.  The
// framer's errors end the step also while the cancel is under way; other
// answers are then dropped.
int pbx_step_common(smt_thread *thread, pbx_step *ps, int event);
// Reports the result and ends the thread.
void pbx_step_finish(smt_thread *thread, pbx_step *ps, int error_flag, int error_value);
// The answer frame of the FRAMER_READ_OK in hand: 1 with the parts filled
// in, 0 when the event is malformed.
int pbx_step_answer(smt_thread *thread, int *opcode, int *value, std::vector<std::uint8_t> *data);
// RESET_BLOCKNUM to the framer.
void pbx_step_reset_blocknums(smt_thread *thread, pbx_step *ps);
// Progress text keeping progress and maximum, step 0.
void pbx_step_text(smt_thread *thread, pbx_step *ps, const char *text);
// A decimal number from a PBX text (leading blanks and a sign allowed, read
// up to the first other character, 0 without digits), held within
// [low, high]: a number too big for its field must not wrap into range.
int pbx_text_number(const char *text, int low, int high);

// ------------------------------------------------ reading a listing of sets

// The conversation that reads a listing of sets from the PBX.  The request
// goes out twice: the PBX answers the first by starting the listing and the
// second with the number of sets.  Each frame of sets is acknowledged (1, 0)
// until the end frame (18), which is confirmed (36); the answer to the
// confirmation finishes the step.  An answer that cannot be read, or sets
// that do not add up, stop the listing with a BREAK and JOB_ERR_MALFORMED.
// What differs between listings are the hooks; "may be none" ones are
// optional.
struct pbx_listing_kind {
    // Sends the request (both times).
    void (*request)(smt_thread *thread) = nullptr;
    // The count answer, at least count_size bytes: the progress maximum.
    std::size_t count_size = 0;
    int (*count)(smt_thread *thread, const std::vector<std::uint8_t> &data) = nullptr;
    // After the count's progress: 0 when the step has ended.  May be none.
    int (*counted)(smt_thread *thread) = nullptr;
    // 1 for the opcode of a frame of sets.
    int (*is_sets)(int opcode) = nullptr;
    // Before each frame is looked at: 0 when the step has ended.  May be none.
    int (*frame_ready)(smt_thread *thread) = nullptr;
    // The sets of one frame (value: their count): 1, or 0 when they do not
    // add up.
    int (*sets)(smt_thread *thread, int value, const std::vector<std::uint8_t> &data) = nullptr;
    // The progress after a frame of sets; none: the frames so far.
    int (*progress)(smt_thread *thread, int frames) = nullptr;
    // The end frame came, before it is confirmed.  May be none.
    void (*end)(smt_thread *thread) = nullptr;
    // A frame with any other opcode; it ends the step.
    void (*other)(smt_thread *thread, int opcode) = nullptr;
    // After the step has finished well.  May be none.
    void (*done)(smt_thread *thread) = nullptr;
};

// Where a listing stands; kept in the agent's context, zero before it starts.
struct pbx_listing {
    int state;
    int frames;
};

// Sends the first request.
void pbx_listing_start(smt_thread *thread, pbx_listing *listing, const pbx_listing_kind &kind);
// 1 when the listing has started.
int pbx_listing_started(const pbx_listing *listing);
// A FRAMER_READ_OK: taken by the listing once it has started (1), else left
// to the agent (0).
int pbx_listing_answer(smt_thread *thread, pbx_step *ps, pbx_listing *listing, const pbx_listing_kind &kind);
