// Framer agent "jxframer": owns the server's link to the PBX.  One thread
// per link (named after it, "local" for the attached PBX) talks to the
// media process over the media link, opens the device, has the link probed
// and then turns its clients' requests into frames, one at a time in
// arrival order, waits for the answers, repeats on time-outs, checksum
// errors and invalid block numbers, and reports every result to the
// requester as an event (FRAMER_READ_OK, FRAMER_TIMEOUT, ...).
#pragma once

#include "server/codec/pbx_frame.h"
#include "server/kernel/smtlib.h"

#include <cstdint>

// Declares the agent and the core agents it uses (operator, socket,
// timer) once, with the port of the media program's media link: 0, or -1
// when one cannot be declared.
int jxframer_init(int media_port);

// ---------------------------------------------------------- client functions
// They run in the caller's thread and only send events; the framer answers
// the caller's queue.

// Creates the framer thread of that name and sends it ARGUMENTS with the
// device text.  1, or 0 when the agent is not declared, the thread exists
// already or cannot be created, or the device text is not acceptable
// (framer_device_spec_valid).
int framer_create(smt_thread *requester, const char *link_name, const char *device_spec, smt_qid *framer);
// The queue of the framer thread "local", the link to the PBX the jobs use;
// {0, 0} when there is none.
smt_qid framer_local_queue();
// The media program answers (on its keepalive link, after it was started or
// started again): a thread in its pause before opening the device again
// opens it now.  Without it, a link whose media program came up just after
// the first attempt would stay down for the whole pause.
void framer_media_reachable();
// Sends QUIT to the named thread (from the requester's queue, or from none);
// 0 when there is no such thread.
int framer_quit(smt_thread *requester, const char *link_name);
// WRITE (reply 1) or WRITE_NO_RESPONSE with opcode, value and length data
// bytes (8-bit count), tag 0.
int framer_write(smt_thread *requester, const smt_qid *framer, int opcode, int value, int length,
                 const std::uint8_t *data, int reply);
int framer_write_cti(smt_thread *requester, const smt_qid *framer, int opcode, int value, int length,
                     const std::uint8_t *data);
// CONNECT: flag 1 connect (with the number in text), 0 disconnect.
int framer_connect(smt_thread *requester, const smt_qid *framer, int flag, const char *text);
// BREAK with the break frame (opcode 0x03, value 1, one byte 0x00).
int framer_break(smt_thread *requester, const smt_qid *framer);
// COMMAND: a media command text such as "P19200".
int framer_command(smt_thread *requester, const smt_qid *framer, const char *text);
// FRAMER_DEVICE_NOT_READY to the queue (no body, no sender).
int framer_signal_not_ready(const smt_qid *queue);

// A device text the framer accepts: a driver the server knows ("serial",
// "ethbridge", "capi_b", "capi_x31", optionally "_" and a type), a mode
// and, for the serial driver, the path of a character device.
int framer_device_spec_valid(const char *device_spec);

// ------------------------------------------------------ process-wide state

// Called each time an active link becomes ready.
typedef int (*framer_ready_fn)();
void framer_set_ready_callback(framer_ready_fn callback);
// The link's notes on its frames and steps (operator INFO lines) are
// written only while on, as debugging output; errors always are.  Off at
// start; the daemon's -S switches them on.
void framer_set_notes(int on);
int framer_cti_state();
int framer_prot2_active();
void framer_set_prot2(int flag);
int framer_always_on();
void framer_set_always_on(int flag);
// Flags derived from the device text of the last framer that started.
int framer_serial_link();
int framer_active_link();

// Hooks of the CTI service: a CTI frame from the PBX (value, data) and the
// reset of the call table when a framer quits.  None set: CTI frames are
// dropped.  The signal hook runs in the framer's turn, as the frame is
// taken: it may write to sockets and send events, never wait.
typedef void (*framer_cti_signal_fn)(int value, int length, const std::uint8_t *data);
typedef void (*framer_cti_reset_fn)();
void framer_set_cti_hooks(framer_cti_signal_fn signal, framer_cti_reset_fn reset);

// The frame builder: the 'W' media message of one frame into compose (the
// normal or the CTI buffer).  CTI and ping frames carry the fixed block
// number (0x20 while the loaded pool "local" has data version 44 or lower,
// else 0xDE) and leave send_block alone; every other frame carries
// send_block.  0 (nothing built) for data of 2048 bytes or more or a frame
// too long for the media link.
int framer_build_frame(frame_compose *compose, int send_block, int opcode, int value,
                       const std::uint8_t *data, int length);

// The receive path of a framer thread without the thread: the bytes, as
// they come from the media link in socket reads, go through the agent's own
// steps (media message reassembly, reply letters, frame extraction, block
// number and checksum checks) on a fresh context, the link being probed
// for protocol 2 or not.  Every frame that passes is taken as an expected
// answer.  Returns how many frames passed.
int framer_receive_path(const std::uint8_t *bytes, int length, int probing);

// Tuning for tests: the answer time-out and the reopen delay in
// centiseconds; 0 restores the defaults (300 and 1000).
void framer_set_timing(int answer_timeout_cs, int retry_cs);
