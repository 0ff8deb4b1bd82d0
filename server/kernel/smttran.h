// Transfer agent: moves length-prefixed blocks and whole files over sockets
// for other agents, on top of the socket and timer agents, in binary or text
// mode, optionally limited in bandwidth by named pipes.  Requests go to the
// unnamed master thread, looked up right after the start with
// smt_lookup_thread("smttran", "").  The file of PUT_FILE and GET_FILE is
// named by its resolved path and opened without following any link: a
// caller that checked where a name from outside leads hands over what it
// checked, and a link swapped in since fails the transfer.  PUT_FILE writes
// with the socket's write time-out (socket_set_write_timeout), or the one
// handed over with the file's descriptor (smttran_hand_over): a peer that
// takes no byte for that long ends the transfer with TRAN_ERROR "Timeout".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// End offset of PUT_FILE and GET_FILE meaning "to the end of the file".  Every
// other value is the last offset to send, so a range that ends at offset 0
// sends exactly the byte at offset 0.
constexpr std::uint32_t SMTTRAN_TO_END = 0xFFFFFFFFu;
// GET_FILE maximum size meaning "no limit".
constexpr std::uint32_t SMTTRAN_NO_LIMIT = 0xFFFFFFFFu;

struct smt_event;

// Whether the event is the TRAN_ERROR of a transfer whose peer took no byte
// for the socket's write time-out.
bool smttran_timed_out(const smt_event *event);

// Declares the agent and creates its master and pipe-manager threads once:
// 0, or -1 when the agent cannot be declared.
int smttran_init();

// Text-mode conversions of one step.  To the network: every LF becomes CR LF,
// CR and Ctrl-Z are dropped; the output needs room for twice the input.  From
// the network: CR and Ctrl-Z are dropped; the output needs room for the
// input.  Every other byte, NUL included, passes.  Both return the bytes
// written.
std::size_t smttran_ascii_to_net(const unsigned char *in, std::size_t size, unsigned char *out);
std::size_t smttran_net_to_ascii(const unsigned char *in, std::size_t size, unsigned char *out);

// The sender of a PUT_FILE may hand over the descriptor it opened (and
// checked) for the file: the transfer for that socket and file name sends
// from it instead of opening the name a second time.  The agent owns the
// descriptor from then on, and closes it when the transfer ends, also one
// that never began; a second hand-over for the same socket and name closes
// the first one's descriptor.  write_timeout (seconds, 0 = none) is the
// transfer's in place of the socket's own, which a caller that knows it need
// not set on the socket; -1 takes the socket's.  lead (an answer's header)
// goes out ahead of the file's bytes, in the same step as their first part;
// only a binary transfer without a pipe takes one (any other fails).
// socket_full (a caller's own step found the socket full) has the transfer
// wait until the socket takes more before its first send.
void smttran_hand_over(std::uint32_t socket, const char *file_name, int fd, int write_timeout = -1,
                       std::string_view lead = {}, bool socket_full = false);

// One direct step of a file to a socket, as PUT_FILE sends it: what is left
// of the lead, in a packet of its own, then as much of the file from
// position up to limit (the end offset + 1) as the socket takes at once
// (at most one turn's worth).  A caller that finds the socket taking the
// whole file needs no transfer; one that does not hands over what is left
// (the lead's rest, the file from position).
struct smttran_step {
    const char *lead;
    std::uint32_t lead_size;
    std::uint32_t lead_sent;
    int fd;
    std::uint64_t position;
    std::uint64_t limit;
    bool full; // set when the socket took no more: the next step waits for it
};
// The file's bytes sent (position moved on); 0 when nothing of the file is
// left or it ends before limit; -1 when the socket takes no more now or
// failed (errno), also while the lead is not all sent.
long smttran_send_step(int socket, smttran_step *step);

// Files held open for the socket (a sent or received file each, from the
// moment it is handed over or opened to the transfer's end): what its
// connection costs in descriptors beyond its own.
int smttran_files_held(std::uint32_t socket);
