// Event bodies of the framer agent: requests from its clients and the
// results it sends back.  Each family has encode_/decode_/free_ functions
// in the style of the kernel's message layer (server/kernel/smtmsg.h),
// generated from the table below, and the senders the clients use.
#pragma once

#include "server/kernel/msgtable.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtmsg.h"

#include <cstddef>
#include <cstdint>

// clang-format off
#define FRAMERMSG_TABLE(MSG, RECORD, EMPTY)                                                                  \
    /* WRITE, WRITE_NO_RESPONSE, WRITE_CTI, BREAK: a frame request (sender below). */                        \
    MSG(framer_write, (),                                                                                    \
        (b, opcode), (b, value), (m, size), (M, data), (q, tag))                                             \
    /* CONNECT: flag 1 connect, anything else disconnect; the connect text. */                               \
    MSG(framer_connect, ((framer_connect, "CONNECT")),                                                       \
        (b, flag), (s, text))                                                                                \
    /* ARGUMENTS, COMMAND (sender below). */                                                                 \
    MSG(framer_text, (),                                                                                     \
        (s, text))                                                                                           \
    /* The answer frame. */                                                                                  \
    MSG(framer_read_ok, ((framer_read_ok, "FRAMER_READ_OK")),                                                \
        (b, opcode), (b, value), (m, size), (M, data))                                                       \
    /* Connection state, error code, device state. */                                                        \
    MSG(framer_connect_state, ((framer_connect_state, "FRAMER_CONNECT_STATE")),                              \
        (b, state), (b, error_code), (b, device_state))                                                      \
    /* FRAMER_CTI_SIGNAL: value and data of a CTI frame. */                                                  \
    MSG(framer_cti_signal, (),                                                                               \
        (b, value), (m, size), (M, data))                                                                    \
    /* FRAME_ERROR: text, media socket, tag. */                                                              \
    MSG(frame_error, (),                                                                                     \
        (s, text), (q, socket), (q, tag))
// clang-format on

FRAMERMSG_TABLE(MSGT_DECLARE, MSGT_DECLARE_RECORD, MSGT_DECLARE_EMPTY)

// event is one of the four frame request names.
int send_framer_write(SMTMSG_SEND_ARGS, const char *event, std::uint8_t opcode, std::uint8_t value,
                      std::uint16_t size, const void *data, std::uint32_t tag);
// event is ARGUMENTS or COMMAND.
int send_framer_text(SMTMSG_SEND_ARGS, const char *event, const char *text);
