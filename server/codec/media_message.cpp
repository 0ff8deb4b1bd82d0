/*
 * Encodes messages for the media link, rebuilds incoming ones from a byte stream, and splits the
 * device text into its fields. The reader is a state machine that keeps its place in media_reader
 * between feeds, so a message may arrive in pieces of any size. It needs media_reader_init first,
 * and a completed payload must be used before the next feed, which starts over in the same buffer.
 */
#include "server/codec/media_message.h"

#include <cstring>
#include <string_view>

namespace
{

// Indexed by error code, so the order must follow media_error_code.
constexpr const char *error_texts[] = {
    "device is open",        "could not open device",     "invalid device",       "invalid init arguments",
    "no device initialized", "error initializing device", "error uninitializing", "error connecting",
    "error disconnecting",   "datasize invalid",          "error writing",        "error setting parameter",
};

void copy_field(char *field, std::string_view text)
{
    const size_t n = text.size() < DEVICE_SPEC_TEXT - 1 ? text.size() : DEVICE_SPEC_TEXT - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

} // namespace

const char *media_error_text(int code)
{
    if (code < 0 || code >= static_cast<int>(sizeof error_texts / sizeof error_texts[0]))
        return "";
    return error_texts[code];
}

int media_message_encode(uint8_t *out, int capacity, char letter, const uint8_t *bytes, int length)
{
    // The prefix counts the letter but not itself: 4 data bytes give a prefix of 5 and a total of
    // 7.
    const int payload = length + 1;
    if (length < 0 || payload > 0xFFFF || payload + 2 > capacity)
        return 0;
    out[0] = static_cast<uint8_t>(payload >> 8);
    out[1] = static_cast<uint8_t>(payload & 0xFF);
    out[2] = static_cast<uint8_t>(letter);
    if (length > 0)
        std::memcpy(out + 3, bytes, static_cast<size_t>(length));
    return payload + 2;
}

void media_reply_encode(uint8_t out[MEDIA_REPLY_SIZE], char letter, int b, int c)
{
    out[0] = 0x00;
    out[1] = 0x03;
    out[2] = static_cast<uint8_t>(letter);
    out[3] = static_cast<uint8_t>(b & 0xFF);
    out[4] = static_cast<uint8_t>(c & 0xFF);
}

void media_reader_init(media_reader *reader, int max_length)
{
    reader->state = 0;
    reader->length = 0;
    reader->count = 0;
    // The cap keeps the terminating zero inside payload, which has one byte more than
    // MEDIA_READER_SIZE.
    reader->max_length = max_length < MEDIA_READER_SIZE ? max_length : MEDIA_READER_SIZE;
    reader->payload[0] = 0;
}

int media_reader_wanted(const media_reader *reader)
{
    // Never 0, because a full payload has already moved the state to 3. A caller that reads just
    // this many bytes cannot run into the following message.
    return reader->state == 2 ? reader->length - reader->count : 1;
}

media_read_result media_reader_feed(media_reader *reader, const uint8_t *bytes, int length, int *used)
{
    int i = 0;
    // Resetting here and not on completion leaves payload and length readable between two feeds.
    if (reader->state == 3) {
        reader->state = 0;
        reader->count = 0;
    }
    while (i < length) {
        switch (reader->state) {
        case 0:
            reader->length = bytes[i++] << 8;
            reader->state = 1;
            break;
        case 1:
            reader->length |= bytes[i++];
            // Both length bytes count as used and the next byte is taken as a new high length
            // byte; the reader does not search for a message boundary.
            if (reader->length == 0 || reader->length > reader->max_length) {
                *used = i;
                reader->state = 0;
                return MEDIA_READ_INVALID;
            }
            reader->count = 0;
            reader->state = 2;
            break;
        default: {
            int n = reader->length - reader->count;
            if (n > length - i)
                n = length - i;
            std::memcpy(reader->payload + reader->count, bytes + i, static_cast<size_t>(n));
            reader->count += n;
            i += n;
            break;
        }
        }
        // Tested after every step so that bytes of a following message stay untaken; the caller
        // feeds them again from *used on.
        if (reader->state == 2 && reader->count == reader->length) {
            reader->payload[reader->length] = 0;
            reader->state = 3;
            *used = i;
            return MEDIA_READ_COMPLETE;
        }
    }
    *used = i;
    return MEDIA_READ_MORE;
}

// For example "drv_a_b,px,one:two,three" gives driver "drv", type "a_b", mode "px" with passive 1,
// parameter "one" and options "two,three": the first underscore and the first colon split, and
// commas after the second are plain text.
int device_spec_parse(const char *text, device_spec *spec)
{
    std::memset(spec, 0, sizeof *spec);
    const std::string_view all(text);
    const size_t comma = all.find(',');
    if (comma == std::string_view::npos)
        return 0;
    std::string_view name = all.substr(0, comma);
    const size_t underscore = name.find('_');
    if (underscore != std::string_view::npos) {
        copy_field(spec->type, name.substr(underscore + 1));
        name = name.substr(0, underscore);
    }
    copy_field(spec->driver, name);

    std::string_view rest = all.substr(comma + 1);
    const size_t comma2 = rest.find(',');
    std::string_view mode = comma2 == std::string_view::npos ? rest : rest.substr(0, comma2);
    copy_field(spec->mode, mode);
    spec->passive = !mode.empty() && mode[0] == 'p';
    if (comma2 == std::string_view::npos)
        return 1;

    std::string_view param = rest.substr(comma2 + 1);
    const size_t colon = param.find(':');
    if (colon != std::string_view::npos) {
        copy_field(spec->options, param.substr(colon + 1));
        param = param.substr(0, colon);
    }
    copy_field(spec->parameter, param);
    return 1;
}
