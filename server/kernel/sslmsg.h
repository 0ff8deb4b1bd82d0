// SSL messages between the HTTP agent and an SSL agent.  No SSL agent is
// part of the server: the HTTP agent uses these only when it finds one.  The
// families follow the message layer's conventions (smtmsg.h) and are
// generated from the table below.
#pragma once

#include "server/kernel/msgtable.h"
#include "server/kernel/smtmsg.h"

#include <cstddef>
#include <cstdint>

// clang-format off
#define SSLMSG_TABLE(MSG, RECORD, EMPTY)                                                                     \
    /* The SSL configuration file. */                                                                        \
    MSG(ssl_open, ((ssl_open, "SSL_OPEN")),                                                                  \
        (s, config_file))                                                                                    \
    /* The SSL port. */                                                                                      \
    MSG(ssl_open_ok, ((ssl_open_ok, "SSL_OPEN_OK")),                                                         \
        (d, port))                                                                                           \
    /* An accepted connection and its user; the second text and the number are the SSL agent's own. */      \
    MSG(ssl_accepted, ((ssl_accepted, "SSL_ACCEPTED")),                                                      \
        (q, socket), (s, user), (s, text), (d, value))                                                       \
    MSG(ssl_read_request, ((ssl_read_request, "SSL_READ_REQUEST")),                                          \
        (q, socket))                                                                                         \
    MSG(ssl_read_ok, ((ssl_read_ok, "SSL_READ_OK")),                                                         \
        (m, size), (M, data))                                                                                \
    /* At most 65535 bytes per request. */                                                                   \
    MSG(ssl_write_request, ((ssl_write_request, "SSL_WRITE_REQUEST")),                                       \
        (d, timeout), (q, socket), (m, size), (M, data), (q, tag))                                           \
    MSG(ssl_write_ok, ((ssl_write_ok, "SSL_WRITE_OK")),                                                      \
        (q, socket), (q, tag))                                                                               \
    /* Send a file's bytes from start to end offset. */                                                      \
    MSG(ssl_put_slice, ((ssl_put_slice, "SSL_PUT_SLICE")),                                                   \
        (q, socket), (s, file_name), (q, start), (q, end))                                                   \
    MSG(ssl_put_slice_ok, ((ssl_put_slice_ok, "SSL_PUT_SLICE_OK")),                                          \
        (q, value))                                                                                          \
    MSG(ssl_error, ((ssl_error, "SSL_ERROR")),                                                               \
        (q, code))                                                                                           \
    EMPTY(ssl_close, "SSL_CLOSE")                                                                            \
    EMPTY(ssl_restart, "SSL_RESTART")
// clang-format on

SSLMSG_TABLE(MSGT_DECLARE, MSGT_DECLARE_RECORD, MSGT_DECLARE_EMPTY)
