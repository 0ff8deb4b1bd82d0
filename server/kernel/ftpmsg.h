// FTP messages between the control-connection agent and the data-connection
// agent.  The control agent sends requests to the data agent's main thread,
// which passes each one on to the data thread named after the control
// connection's number (the first field).  Addresses are IPv4 in host byte
// order.  FTPD_CONNECTED, FTPD_END, FTPD_ERROR, FTPD_BUSY and FTPD_ABORTED
// carry an empty text and have no family.  The families follow the message layer's
// conventions (smtmsg.h) and are generated from the table below.
#pragma once

#include "server/kernel/msgtable.h"
#include "server/kernel/smtmsg.h"

#include <cstddef>
#include <cstdint>

// clang-format off
#define FTPMSG_TABLE(MSG, RECORD, EMPTY)                                                                     \
    /* Send a file to the client.  Passive 1 = the data connection is the passive one; file type */         \
    /* 1 = ASCII, else binary; restart is the offset to send from. */                                       \
    MSG(ftpd_put_file, ((ftpd_put_file, "FTPD_PUT_FILE")),                                                   \
        (q, connection), (d, passive), (d, file_type), (s, file_name), (q, restart), (q, address),           \
        (d, port), (s, pipe))                                                                                \
    /* Receive a file from the client; max size with all bits set = no limit. */                            \
    MSG(ftpd_get_file, ((ftpd_get_file, "FTPD_GET_FILE")),                                                   \
        (q, connection), (d, passive), (d, file_type), (s, file_name), (q, restart), (q, address),           \
        (d, port), (q, max_size), (s, pipe))                                                                 \
    /* As FTPD_GET_FILE without a restart offset. */                                                         \
    MSG(ftpd_append_file, ((ftpd_append_file, "FTPD_APPEND_FILE")),                                          \
        (q, connection), (d, passive), (d, file_type), (s, file_name), (q, address), (d, port),              \
        (q, max_size), (s, pipe))                                                                            \
    /* Open the passive data socket. */                                                                      \
    MSG(ftpd_passive, ((ftpd_passive, "FTPD_PASSIVE")),                                                      \
        (q, connection), (d, port), (q, address))                                                            \
    /* Address and port of the passive socket. */                                                            \
    MSG(ftpd_pass_ok, ((ftpd_pass_ok, "FTPD_PASS_OK")),                                                      \
        (q, address), (d, port))                                                                             \
    /* The control connection's number. */                                                                   \
    MSG(ftpd_abort, ((ftpd_abort, "FTPD_ABORT")),                                                            \
        (q, connection))                                                                                     \
    MSG(ftpd_closectrl, ((ftpd_closectrl, "FTPD_CLOSECTRL")),                                                \
        (q, connection))
// clang-format on

FTPMSG_TABLE(MSGT_DECLARE, MSGT_DECLARE_RECORD, MSGT_DECLARE_EMPTY)
