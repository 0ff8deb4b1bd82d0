// The media link's message: a 16-bit big-endian length N and N payload
// bytes, the first of which is the command or reply letter.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    MEDIA_MESSAGE_MAX = 512,     // longest payload the media process accepts
    MEDIA_REPLY_DATA_MAX = 1013, // bytes of one 'R' message after the letter
    MEDIA_READER_SIZE = 1024,    // payload buffer of a reader
};

enum media_letter : char {
    media_cmd_init = 'I',
    media_cmd_uninit = 'U',
    media_cmd_connect = 'C',
    media_cmd_disconnect = 'D',
    media_cmd_set_parameter = 'P',
    media_cmd_write = 'W',

    media_reply_ok = 'O',
    media_reply_connected = 'C',
    media_reply_disconnected = 'D',
    media_reply_error = 'E',
    media_reply_data = 'R',
};

enum media_error_code {
    media_error_device_is_open = 0,
    media_error_could_not_open_device = 1,
    media_error_invalid_device = 2,
    media_error_invalid_init_arguments = 3,
    media_error_no_device_initialized = 4,
    media_error_initializing = 5,
    media_error_uninitializing = 6,
    media_error_connecting = 7,
    media_error_disconnecting = 8,
    media_error_datasize_invalid = 9,
    media_error_writing = 10,
    media_error_setting_parameter = 11,
};

// The log text of an error code ("" for an unknown one).
const char *media_error_text(int code);

// Writes one message (length prefix, letter, bytes) into out; returns its
// total length, or 0 when it does not fit or the payload exceeds 65535.
int media_message_encode(uint8_t *out, int capacity, char letter, const uint8_t *bytes, int length);

// A 3-byte reply: 0x00 0x03 letter b c.
enum { MEDIA_REPLY_SIZE = 5 };
void media_reply_encode(uint8_t out[MEDIA_REPLY_SIZE], char letter, int b, int c);

// Incremental reader: state 0 high length byte, 1 low length byte,
// 2 payload, 3 complete.
struct media_reader {
    int state;
    int length;
    int count;
    int max_length; // a longer (or zero) length is refused
    uint8_t payload[MEDIA_READER_SIZE + 1];
};

enum media_read_result {
    MEDIA_READ_MORE = 0,     // all bytes taken, message not complete
    MEDIA_READ_COMPLETE = 1, // payload/length hold one message
    MEDIA_READ_INVALID = 2,  // length 0 or above max_length
};

void media_reader_init(media_reader *reader, int max_length);
// How many bytes the reader wants next (1 for a length byte, else the rest
// of the payload).
int media_reader_wanted(const media_reader *reader);
// Takes bytes until a message completes or an invalid length is read;
// *used tells how many were taken. A complete payload gets a terminating
// zero; the next feed starts a new message.
media_read_result media_reader_feed(media_reader *reader, const uint8_t *bytes, int length, int *used);

// The device interface text: driver[_type],mode,parameter[:options].
enum { DEVICE_SPEC_TEXT = 512 };
struct device_spec {
    char driver[DEVICE_SPEC_TEXT];
    char type[DEVICE_SPEC_TEXT];
    char mode[DEVICE_SPEC_TEXT];
    int passive; // mode begins with 'p'
    char parameter[DEVICE_SPEC_TEXT];
    char options[DEVICE_SPEC_TEXT];
};

// 0 when the text has no ','; texts longer than the fields are cut.
int device_spec_parse(const char *text, device_spec *spec);
