// The PBX's data frame: block numbers, checksum (FCS) and escaping.
//
// Body before escaping: FCS, opcode, value, data. On the line:
//   [0xF0] 0x03 0x02 block escaped-body block 0x0D
// The server sends the lead byte 0xF0; the PBX does not.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    FRAME_LEAD = 0xF0,
    FRAME_START = 0x03,
    FRAME_START2 = 0x02,
    FRAME_END = 0x0D,
    FRAME_ESCAPE = 0x0C,

    FRAME_MAX_DATA = 2047,         // data bytes of one frame
    FRAME_MAX_ESCAPED_BODY = 4075, // escaped FCS, opcode, value and data
    // A 'W' message payload holds 'W', lead, start, start2, block, the
    // escaped body, block and end: 7 bytes around the body. The media
    // link carries at most 512 payload bytes.
    FRAME_MEDIA_OVERHEAD = 7,
    FRAME_MEDIA_MAX_BODY = 512 - FRAME_MEDIA_OVERHEAD,

    FRAME_BLOCK_FIRST = 20,
    FRAME_BLOCK_LAST = 200,
    FRAME_BLOCK_NONE = 255,
    FRAME_BLOCK_FIXED = 0xDE,     // CTI and ping frames
    FRAME_BLOCK_FIXED_OLD = 0x20, // the same for data version 44 or lower
};

// Opcodes of the link layer and its control agents.
enum {
    FRAME_OP_FCS_ERROR = 0x02,
    FRAME_OP_BREAK = 0x03,
    FRAME_OP_BUSY = 0x16,
    FRAME_OP_P2_REFUSED = 0x18,
    FRAME_OP_VERSION = 0x20,
    FRAME_OP_CONFIRM = 0x23,
    FRAME_OP_QUIT = 0x28,
    FRAME_OP_SPEED = 0x45,
    FRAME_OP_CONFIG_CHANGED = 0x55,
    FRAME_OP_CTI = 0x72,
    FRAME_OP_P2_SWITCH = 0x76,
    FRAME_OP_PING = 0x77,
    FRAME_OP_GVR = 0x78,
};

// FCS over count bytes; only count modulo 256 bytes enter the sum.
uint8_t frame_checksum(const uint8_t *bytes, int count);
// How many bytes escaping adds (the number of 0x02, 0x03, 0x0C, 0x0D).
int frame_escape_count(const uint8_t *bytes, int length);
// Writes the escaped form (target holds 2 * length); returns its length.
int frame_escape(const uint8_t *source, uint8_t *target, int length);
// Reverses the escaping; target may equal source. Returns the length.
int frame_unescape(const uint8_t *source, uint8_t *target, int length);

// Block number of a CTI or ping frame for the data version of the loaded
// local configuration; -1 stands for none loaded (a loaded pool may well
// have data version 0).
int frame_fixed_block(int local_data_version);

// Whether a received frame's block numbers are accepted, given the last
// accepted block number (FRAME_BLOCK_NONE after a reset) and whether the
// link is being probed for protocol 2.
int frame_block_accepted(int opcode, int block1, int block2, int last_accepted, int probing);

// A composition buffer: one complete 'W' media message
// (16-bit big-endian length, 'W', frame).
enum { FRAME_COMPOSE_SIZE = 2 + 1 + 4 + FRAME_MEDIA_MAX_BODY + 2 };
struct frame_compose {
    uint8_t bytes[FRAME_COMPOSE_SIZE];
    int length;         // bytes of the whole message, length prefix included
    int escaped_length; // length of the escaped body
};

// Builds the 'W' message of one frame with the given block number into
// compose. Refuses (0, compose untouched) data of 2048 bytes or more and a
// frame whose message would exceed the media link's 512-byte payload.
int frame_compose_build(frame_compose *compose, int block, int opcode, int value, const uint8_t *data,
                        int length);

// Builds the frame alone (lead byte when with_lead, no media prefix) into
// out; returns its length or 0 when it does not fit or data is too long.
int frame_build_line(uint8_t *out, int capacity, int with_lead, int block, int opcode, int value,
                     const uint8_t *data, int length);

// One frame taken from received bytes.
enum { FRAME_DECODED_SIZE = 1024 };
struct pbx_frame {
    int block1, block2;
    uint8_t body[FRAME_DECODED_SIZE]; // unescaped: FCS, opcode, value, data
    int body_length;
};

enum frame_extract_result {
    FRAME_TRASH = 0,      // no start byte: nothing to decode yet
    FRAME_INCOMPLETE = 1, // a frame has begun; wait for more bytes
    FRAME_COMPLETE = 2,   // *consumed bytes make one frame (and anything before it)
    FRAME_MALFORMED = 3,  // cut short, oversized or not a frame: drop *consumed bytes
};

// Finds the next frame in input: skips everything before 0x03, expects
// 0x02, a block number, the body up to the byte two places before 0x0D,
// the second block number and 0x0D. The body is unescaped into frame.
frame_extract_result frame_extract(const uint8_t *input, int length, pbx_frame *frame, int *consumed);

// 1 when the unescaped body has at least FCS, opcode and value and its FCS
// matches.
int frame_check_fcs(const pbx_frame *frame);

inline int frame_opcode(const pbx_frame *frame)
{
    return frame->body_length > 1 ? frame->body[1] : -1;
}
inline int frame_value(const pbx_frame *frame)
{
    return frame->body_length > 2 ? frame->body[2] : -1;
}
inline int frame_data_length(const pbx_frame *frame)
{
    return frame->body_length > 3 ? frame->body_length - 3 : 0;
}
inline const uint8_t *frame_data(const pbx_frame *frame)
{
    return frame->body + 3;
}
