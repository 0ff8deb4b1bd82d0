// BER reader and writer for the LDAP directory.
//
// The reader walks a byte range without copying: decoded texts point into
// the received data and live as long as it does.  Every read checks the
// element against the end of the data and fails rather than reading past it;
// lengths longer than four octets, indefinite lengths and multi-octet tag
// numbers fail as well.  Functions return 1 on success and 0 on failure.
//
// The writer fills a `ber_buf` forward.  A response is built in two steps:
// the body is written from the end of a reserved header area, then
// `ber_buf_reserve` moves the message start back by the measured envelope
// length and the envelope is written there, so the message occupies the
// buffer from `start` to `pos`.  Every writer returns the number of octets it
// encodes; given no buffer it only measures.  A write past the buffer's end,
// or past a reservation once it is written, sets `overflow` and is dropped:
// a caller never sends an overflowed buffer.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    BER_CLASS_UNIVERSAL = 0x00,
    BER_CLASS_APPLICATION = 0x40,
    BER_CLASS_CONTEXT = 0x80,
    BER_CONSTRUCTED = 0x20,
    BER_TAG_BOOLEAN = 1,
    BER_TAG_INTEGER = 2,
    BER_TAG_OCTET_STRING = 4,
    BER_TAG_ENUMERATED = 10,
    BER_TAG_SEQUENCE = 16,
    BER_TAG_SET = 17,
};

struct ber_reader {
    const unsigned char *start = nullptr;
    const unsigned char *end = nullptr; // one past the last byte
    const unsigned char *pos = nullptr;
};

// A text inside the received data.
struct ber_string {
    int len = 0;
    const char *text = nullptr;
};

void ber_reader_init(ber_reader *r, const void *data, std::size_t size);
int ber_read_tag(ber_reader *r, int *cls, int *constructed, int *number);
int ber_read_length(ber_reader *r, long *length);
int ber_read_element(ber_reader *r, int *cls, int *constructed, int *number, const unsigned char **content,
                     long *length);
int ber_read_integer(ber_reader *r, int *number, long *value);
int ber_expect_integer(ber_reader *r, int number, long *value);
int ber_expect_constructed(ber_reader *r, int number, long *length);
int ber_read_octet_string(ber_reader *r, ber_string *out);

struct ber_buf {
    unsigned char *data = nullptr;
    std::size_t size = 0;
    std::size_t header = 0;       // size of the reserved area at the front
    std::size_t start = 0;        // first octet of the message
    std::size_t pos = 0;          // write position of the body
    std::size_t reserve_left = 0; // octets still to be written into the reservation
    std::size_t reserve_pos = 0;  // write position within the reservation
    int reserved = 0;             // a reservation was made: the body is closed
    int overflow = 0;
};

int ber_buf_init(ber_buf *b, std::size_t size, std::size_t header);
void ber_buf_free(ber_buf *b);
// Empties the buffer for the next message, keeping its block.
void ber_buf_rewind(ber_buf *b);
int ber_buf_reserve(ber_buf *b, std::size_t n);
int ber_write_byte(ber_buf *b, unsigned char c);
int ber_write_bytes(ber_buf *b, const void *data, std::size_t n);
int ber_write_length(ber_buf *b, std::size_t length);
int ber_write_tag(ber_buf *b, int tag);
int ber_write_header(ber_buf *b, int tag, std::size_t length);
int ber_write_integer(ber_buf *b, int tag, long value);
int ber_write_string(ber_buf *b, int tag, const char *text, long length = -1);
