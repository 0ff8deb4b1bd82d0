// Event bodies of the framer agent: requests from its clients and the
// results it sends back.  Each family has encode_/decode_/free_ functions
// in the style of the kernel's message layer (server/kernel/smtmsg.h), and
// the senders the clients use.
#pragma once

#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"

#include <cstddef>
#include <cstdint>

// WRITE, WRITE_NO_RESPONSE, WRITE_CTI, BREAK "bbmMq": a frame request.
struct framer_write_msg {
    std::uint8_t opcode;
    std::uint8_t value;
    std::uint16_t size;
    unsigned char *data;
    std::uint32_t tag;
};
std::size_t encode_framer_write(unsigned char **buffer, std::uint8_t opcode, std::uint8_t value,
                                std::uint16_t size, const void *data, std::uint32_t tag);
int decode_framer_write(const void *body, std::size_t size, framer_write_msg **message);
void free_framer_write(framer_write_msg **message);
// event is one of the four names above.
int send_framer_write(SMTMSG_SEND_ARGS, const char *event, std::uint8_t opcode, std::uint8_t value,
                      std::uint16_t size, const void *data, std::uint32_t tag);

// CONNECT "bs": 1 connect, anything else disconnect; the connect text.
struct framer_connect_msg {
    std::uint8_t flag;
    char *text;
};
std::size_t encode_framer_connect(unsigned char **buffer, std::uint8_t flag, const char *text);
int decode_framer_connect(const void *body, std::size_t size, framer_connect_msg **message);
void free_framer_connect(framer_connect_msg **message);
int send_framer_connect(SMTMSG_SEND_ARGS, std::uint8_t flag, const char *text);

// ARGUMENTS, COMMAND "s".
struct framer_text_msg {
    char *text;
};
std::size_t encode_framer_text(unsigned char **buffer, const char *text);
int decode_framer_text(const void *body, std::size_t size, framer_text_msg **message);
void free_framer_text(framer_text_msg **message);
int send_framer_text(SMTMSG_SEND_ARGS, const char *event, const char *text);

// FRAMER_READ_OK "bbmM": the answer frame.
struct framer_read_ok_msg {
    std::uint8_t opcode;
    std::uint8_t value;
    std::uint16_t size;
    unsigned char *data;
};
std::size_t encode_framer_read_ok(unsigned char **buffer, std::uint8_t opcode, std::uint8_t value,
                                  std::uint16_t size, const void *data);
int decode_framer_read_ok(const void *body, std::size_t size, framer_read_ok_msg **message);
void free_framer_read_ok(framer_read_ok_msg **message);
int send_framer_read_ok(SMTMSG_SEND_ARGS, std::uint8_t opcode, std::uint8_t value, std::uint16_t size,
                        const void *data);

// FRAMER_CONNECT_STATE "bbb": connection state, error code, device state.
struct framer_connect_state_msg {
    std::uint8_t state;
    std::uint8_t error_code;
    std::uint8_t device_state;
};
std::size_t encode_framer_connect_state(unsigned char **buffer, std::uint8_t state, std::uint8_t error_code,
                                        std::uint8_t device_state);
int decode_framer_connect_state(const void *body, std::size_t size, framer_connect_state_msg **message);
void free_framer_connect_state(framer_connect_state_msg **message);
int send_framer_connect_state(SMTMSG_SEND_ARGS, std::uint8_t state, std::uint8_t error_code,
                              std::uint8_t device_state);

// FRAMER_CTI_SIGNAL "bmM": value and data of a CTI frame.
struct framer_cti_signal_msg {
    std::uint8_t value;
    std::uint16_t size;
    unsigned char *data;
};
std::size_t encode_framer_cti_signal(unsigned char **buffer, std::uint8_t value, std::uint16_t size,
                                     const void *data);
int decode_framer_cti_signal(const void *body, std::size_t size, framer_cti_signal_msg **message);
void free_framer_cti_signal(framer_cti_signal_msg **message);

// FRAME_ERROR "sqq": text, media socket, tag.
struct frame_error_msg {
    char *text;
    std::uint32_t socket;
    std::uint32_t tag;
};
std::size_t encode_frame_error(unsigned char **buffer, const char *text, std::uint32_t socket,
                               std::uint32_t tag);
int decode_frame_error(const void *body, std::size_t size, frame_error_msg **message);
void free_frame_error(frame_error_msg **message);
