/*
 * Builds the frames exchanged with the PBX and recovers them from received bytes. Sending computes
 * the checksum over the plain opcode, value and data, escapes the body, then puts start bytes,
 * block numbers and an end byte around it. Receiving runs the other way: frame_extract cuts out
 * and unescapes one frame, while frame_check_fcs and frame_block_accepted are separate tests left
 * to the caller. No state is kept here, so the caller holds the input buffer and the last accepted
 * block number.
 */
#include "server/codec/pbx_frame.h"

#include <cstring>
#include <vector>

namespace
{

// Must name the same bytes as the cases in frame_escape, or frame_escape_count no longer matches
// its output.
constexpr bool is_escaped(uint8_t b)
{
    return b == 0x02 || b == 0x03 || b == 0x0C || b == 0x0D;
}

} // namespace

// Rotates the sum right by one bit before adding each byte, so order matters: 0x01 0x02 gives
// 0x82, while 0x02 0x01 gives 0x02.
uint8_t frame_checksum(const uint8_t *bytes, int count)
{
    // The PBX counts with an 8-bit loop counter.
    const int n = count & 0xFF;
    uint8_t r = 0;
    for (int i = 0; i < n; ++i) {
        r = static_cast<uint8_t>((r >> 1) | (r << 7));
        r = static_cast<uint8_t>(r + bytes[i]);
    }
    return r;
}

// Counts the extra bytes only; the escaped size is length plus this result.
int frame_escape_count(const uint8_t *bytes, int length)
{
    int n = 0;
    for (int i = 0; i < length; ++i)
        n += is_escaped(bytes[i]) ? 1 : 0;
    return n;
}

// The target needs room for up to twice the length and must not overlap the source, since the
// output can run ahead of the input.
int frame_escape(const uint8_t *source, uint8_t *target, int length)
{
    int out = 0;
    for (int i = 0; i < length; ++i) {
        const uint8_t b = source[i];
        switch (b) {
        case 0x02:
        case 0x03:
        case 0x0C:
        case 0x0D:
            target[out++] = FRAME_ESCAPE;
            target[out++] = static_cast<uint8_t>(b == 0x02   ? 0x05
                                                 : b == 0x03 ? 0x06
                                                 : b == 0x0C ? 0x07
                                                             : 0x08);
            break;
        default:
            target[out++] = b;
        }
    }
    return out;
}

int frame_unescape(const uint8_t *source, uint8_t *target, int length)
{
    int out = 0;
    for (int i = 0; i < length; ++i) {
        const uint8_t b = source[i];
        if (b != FRAME_ESCAPE) {
            target[out++] = b;
            continue;
        }
        if (i + 1 >= length)
            break; // a lone escape at the end carries nothing
        const uint8_t e = source[++i];
        switch (e) {
        case 0x05:
            target[out++] = 0x02;
            break;
        case 0x06:
            target[out++] = 0x03;
            break;
        case 0x07:
            target[out++] = 0x0C;
            break;
        case 0x08:
            target[out++] = 0x0D;
            break;
        default:
            target[out++] = e; // not produced by the protocol; keep the byte
        }
    }
    return out;
}

int frame_fixed_block(int local_data_version)
{
    // Negative versions take the newer block number, as do those from 45 on.
    return (local_data_version >= 0 && local_data_version <= 44) ? FRAME_BLOCK_FIXED_OLD : FRAME_BLOCK_FIXED;
}

int frame_block_accepted(int opcode, int block1, int block2, int last_accepted, int probing)
{
    switch (opcode) {
    case FRAME_OP_CONFIG_CHANGED:
    case FRAME_OP_CTI:
    case FRAME_OP_PING:
    case FRAME_OP_GVR:
        return 1;
    default:
        break;
    }
    // While probing, the pair is accepted even when its two block numbers differ.
    if (probing)
        return 1;
    if (block1 != block2)
        return 0;
    const int l = last_accepted;
    // With 30 accepted last, only 31 passes here and a repeated 30 is refused. The second test
    // keeps the "none" marker from counting as a predecessor.
    if (block1 == l + 1 && l != FRAME_BLOCK_NONE)
        return 1;
    if (l == FRAME_BLOCK_NONE && (block1 == 20 || block1 == 22 || block1 == 23))
        return 1;
    // Numbering wraps to 22, not to the lowest block. After 23 both 24, by the rule above, and 22
    // are accepted.
    if ((l == FRAME_BLOCK_LAST || l == 23) && block1 == 22)
        return 1;
    return 0;
}

namespace
{

// Escaped body of FCS, opcode, value and data into out (2 * (length + 3)
// bytes); returns its length.
int build_body(uint8_t *out, int opcode, int value, const uint8_t *data, int length)
{
    std::vector<uint8_t> body(static_cast<size_t>(length) + 20);
    body[1] = static_cast<uint8_t>(opcode);
    body[2] = static_cast<uint8_t>(value);
    if (length > 0)
        std::memcpy(body.data() + 3, data, static_cast<size_t>(length));
    // Computed last because it covers the opcode, value and data behind it, and before escaping,
    // so the checksum byte may itself get escaped.
    body[0] = frame_checksum(body.data() + 1, length + 2);
    return frame_escape(body.data(), out, length + 3);
}

} // namespace

int frame_compose_build(frame_compose *compose, int block, int opcode, int value, const uint8_t *data,
                        int length)
{
    if (length < 0 || length > FRAME_MAX_DATA)
        return 0;
    // Sized for the worst case, in which every byte of the body is escaped.
    std::vector<uint8_t> escaped(2 * (static_cast<size_t>(length) + 3));
    const int e = build_body(escaped.data(), opcode, value, data, length);
    // The frame has to satisfy both the line's limit and that of the media message around it; on
    // refusal compose is left untouched.
    if (e > FRAME_MAX_ESCAPED_BODY || e > FRAME_MEDIA_MAX_BODY)
        return 0;

    uint8_t *p = compose->bytes;
    // The length counts from the 'W' to the end byte, which is e + 7 bytes as laid out below, so
    // the overhead constant must follow any change to this layout.
    const int payload = e + FRAME_MEDIA_OVERHEAD;
    p[0] = static_cast<uint8_t>(payload >> 8);
    p[1] = static_cast<uint8_t>(payload & 0xFF);
    p[2] = 'W';
    p[3] = FRAME_LEAD;
    p[4] = FRAME_START;
    p[5] = FRAME_START2;
    p[6] = static_cast<uint8_t>(block);
    std::memcpy(p + 7, escaped.data(), static_cast<size_t>(e));
    p[7 + e] = static_cast<uint8_t>(block);
    p[8 + e] = FRAME_END;
    compose->length = 2 + payload;
    compose->escaped_length = e;
    return 1;
}

int frame_build_line(uint8_t *out, int capacity, int with_lead, int block, int opcode, int value,
                     const uint8_t *data, int length)
{
    if (length < 0 || length > FRAME_MAX_DATA)
        return 0;
    std::vector<uint8_t> escaped(2 * (static_cast<size_t>(length) + 3));
    const int e = build_body(escaped.data(), opcode, value, data, length);
    const int lead = with_lead ? 1 : 0;
    // The 5 stands for two start bytes, two block numbers and the end byte; with a lead byte and e
    // = 4 the line takes 10 bytes.
    if (e > FRAME_MAX_ESCAPED_BODY || lead + 5 + e > capacity)
        return 0;
    int n = 0;
    if (with_lead)
        out[n++] = FRAME_LEAD;
    out[n++] = FRAME_START;
    out[n++] = FRAME_START2;
    out[n++] = static_cast<uint8_t>(block);
    std::memcpy(out + n, escaped.data(), static_cast<size_t>(e));
    n += e;
    out[n++] = static_cast<uint8_t>(block);
    out[n++] = FRAME_END;
    return n;
}

// The caller removes *consumed bytes and calls again. FRAME_INCOMPLETE consumes nothing, so the
// same bytes must be passed again with more behind them, and the scan restarts from the first one.
frame_extract_result frame_extract(const uint8_t *input, int length, pbx_frame *frame, int *consumed)
{
    *consumed = 0;
    int start = 0;
    while (start < length && input[start] != FRAME_START)
        ++start;
    if (start >= length) {
        *consumed = length;
        return FRAME_TRASH;
    }
    int i = start + 1;
    if (i >= length)
        return FRAME_INCOMPLETE;
    if (input[i] != FRAME_START2) {
        // Not a frame start after all: drop through the 0x03 and rescan.
        *consumed = start + 1;
        return FRAME_MALFORMED;
    }
    ++i;
    if (i >= length)
        return FRAME_INCOMPLETE;
    const int block1 = input[i++];
    const int body_start = i;
    // The last body byte is the one two places before the end byte.
    for (; i < length; ++i) {
        const uint8_t b = input[i];
        // A start byte is left in the input because it may open the next frame; an end byte is
        // dropped with the rest.
        if (b == FRAME_START || b == FRAME_END) {
            // Raw start or end bytes never occur inside a body: the frame
            // was cut short. Drop it up to here and resynchronise.
            *consumed = (b == FRAME_START) ? i : i + 1;
            return FRAME_MALFORMED;
        }
        // Also bounds the wait for an end byte: without it, a stream that never sends one would
        // stay incomplete and the caller's buffer would keep growing.
        if (i - body_start + 1 > FRAME_MAX_ESCAPED_BODY) {
            *consumed = i + 1;
            return FRAME_MALFORMED;
        }
        // Looks past the second block number. With the start byte at 0 and a 5-byte body at 3 to
        // 7, the loop stops at i = 7, as the end byte is at 9, and 10 bytes are consumed.
        if (i + 2 < length && input[i + 2] == FRAME_END)
            break;
    }
    if (i >= length || i + 2 >= length)
        return FRAME_INCOMPLETE;

    const int escaped_length = i - body_start + 1;
    *consumed = i + 3;
    // The unescaped body is never longer than the escaped one, but the
    // decoded buffer is smaller than the longest escaped body.
    std::vector<uint8_t> body(static_cast<size_t>(escaped_length));
    const int n = frame_unescape(input + body_start, body.data(), escaped_length);
    // *consumed is already set, so an oversized frame is skipped whole, and frame keeps its former
    // contents.
    if (n > FRAME_DECODED_SIZE)
        return FRAME_MALFORMED;
    std::memcpy(frame->body, body.data(), static_cast<size_t>(n));
    frame->body_length = n;
    frame->block1 = block1;
    frame->block2 = input[i + 1];
    return FRAME_COMPLETE;
}

int frame_check_fcs(const pbx_frame *frame)
{
    // The shortest body is checksum, opcode and value without data.
    if (frame->body_length < 3)
        return 0;
    return frame_checksum(frame->body + 1, frame->body_length - 1) == frame->body[0] ? 1 : 0;
}
