// Message layer: typed faces of the EXDR bodies that the core agents
// (operator, socket, timer, transfer) exchange.  Every family has
//   std::size_t encode_<family>(unsigned char **buffer, fields...)
//       a new body of exactly its size (the caller frees it), its size;
//   int decode_<family>(const void *body, std::size_t size, <family>_msg **msg)
//       0 and a new record, or -1 (malformed body) and none;
//   void free_<family>(<family>_msg **msg)
//       frees the record's texts and blocks, then the record; empties *msg;
//   int send_<event>(to, from, accept, reject, expire, timeout, fields...)
//       the kernel's send result, -1 when nothing was sent.
// Record fields follow the body letters: d w B m -> 16 bits, q h -> 32 bits,
// s -> owned text (a text sent as none arrives empty), M H -> owned block
// (none when its size is 0).  The families are generated from the table
// below (msgtable.h).
#pragma once

#include "server/kernel/msgtable.h"
#include "server/kernel/smtlib.h"

#include <cstddef>
#include <cstdint>

#define SMTMSG_SEND_ARGS                                                                                     \
    const smt_qid *to, const smt_qid *from, const char *accept_event, const char *reject_event,              \
        const char *expire_event, std::uint16_t timeout

// clang-format off
#define SMTMSG_TABLE(MSG, RECORD, EMPTY)                                                                     \
    /* ------------------------------------------------------------ operator */                               \
    /* The log thread (agent, thread) that receives the operator's texts as PUT events. */                   \
    MSG(smtoper_set_log, ((smtoper_set_log, "SET_LOG")),                                                     \
        (s, agent_name), (s, thread_name))                                                                   \
    /* ------------------------------------------------- socket agent requests */                             \
    MSG(smtsock_read, ((smtsock_read, "READ"), (smtsock_readr, "READR")),                                    \
        (d, timeout), (q, socket), (d, max_size), (d, min_size), (q, tag))                                   \
    MSG(smtsock_readh, ((smtsock_readh, "READH"), (smtsock_readrh, "READRH")),                               \
        (d, timeout), (q, socket), (q, max_size), (q, min_size), (q, tag))                                   \
    MSG(smtsock_write, ((smtsock_write, "WRITE")),                                                           \
        (d, timeout), (q, socket), (m, size), (M, data), (q, tag))                                           \
    MSG(smtsock_writeh, ((smtsock_writeh, "WRITEH")),                                                        \
        (d, timeout), (q, socket), (h, size), (H, data), (q, tag))                                           \
    /* WRITEP: the data stay in the sender's memory; the body carries the handle of their address. */        \
    RECORD(smtsock_writep,                                                                                   \
        (d, timeout), (q, socket), (h, size), (q, address), (q, tag))                                        \
    MSG(smtsock_input, ((smtsock_input, "INPUT"), (smtsock_inputr, "INPUTR")),                               \
        (d, timeout), (q, socket), (q, tag))                                                                 \
    MSG(smtsock_output, ((smtsock_output, "OUTPUT")),                                                        \
        (d, timeout), (q, socket), (q, tag))                                                                 \
    /* Type "udp" or anything else for TCP.  Port and address (host byte order) are used when the */        \
    /* service is empty; otherwise host and service are resolved. */                                        \
    MSG(smtsock_connect, ((smtsock_connect, "CONNECT")),                                                     \
        (d, timeout), (s, type), (s, host), (s, service), (d, port), (q, address), (q, tag))                 \
    MSG(smtsock_flush, ((smtsock_flush, "FLUSH")),                                                           \
        (q, socket))                                                                                         \
    /* -------------------------------------------------- socket agent replies */                            \
    MSG(sock_read_reply, ((sock_read_ok, "SOCK_READ_OK"), (sock_closed, "SOCK_CLOSED"),                      \
                          (sock_timeout, "SOCK_TIMEOUT")),                                                   \
        (d, timeout), (q, socket), (m, size), (M, data), (q, tag))                                           \
    MSG(sock_readh_ok, ((sock_readh_ok, "SOCK_READH_OK")),                                                   \
        (d, timeout), (q, socket), (h, size), (H, data), (q, tag))                                           \
    MSG(sock_done_reply, ((sock_write_ok, "SOCK_WRITE_OK"), (sock_writeh_ok, "SOCK_WRITEH_OK"),              \
                          (sock_input_ok, "SOCK_INPUT_OK"), (sock_output_ok, "SOCK_OUTPUT_OK")),             \
        (q, socket), (q, tag))                                                                               \
    MSG(sock_error, ((sock_error, "SOCK_ERROR")),                                                            \
        (s, message), (q, socket), (q, tag))                                                                 \
    /* ---------------------------------------------------------- timer agent */                             \
    /* ALARM (days, centiseconds) and WAKEUP (date, time). */                                                \
    MSG(smttime_alarm, ((smttime_alarm, "ALARM"), (smttime_wakeup, "WAKEUP")),                               \
        (q, days), (q, csecs), (m, tag_size), (M, tag_data))                                                 \
    /* Cycles 0 = without end. */                                                                            \
    MSG(smttime_clock, ((smttime_clock, "CLOCK")),                                                           \
        (q, days), (q, csecs), (w, cycles), (m, tag_size), (M, tag_data))                                    \
    /* Also the body of TIME_ALARM. */                                                                       \
    MSG(time_reply, ((time_reply, "TIME_REPLY")),                                                            \
        (m, tag_size), (M, tag_data))                                                                        \
    MSG(specify, ((specify, "SPECIFY")),                                                                     \
        (s, text))                                                                                           \
    /* ------------------------------------------------------- transfer agent */                             \
    MSG(smttran_put_block, ((smttran_put_block, "PUT_BLOCK")),                                               \
        (q, socket), (m, size), (M, data), (s, pipe))                                                        \
    MSG(smttran_get_block, ((smttran_get_block, "GET_BLOCK")),                                               \
        (q, socket), (s, pipe))                                                                              \
    MSG(smttran_put_huge, ((smttran_put_huge, "PUT_HUGE")),                                                  \
        (q, socket), (h, size), (H, data), (s, pipe))                                                        \
    MSG(smttran_get_huge, ((smttran_get_huge, "GET_HUGE")),                                                  \
        (q, socket), (s, pipe))                                                                              \
    /* Filetype nonzero: text file; end 0 = to the end of the file. */                                      \
    MSG(smttran_put_file, ((smttran_put_file, "PUT_FILE")),                                                  \
        (q, socket), (s, filename), (d, filetype), (q, start), (q, end), (s, pipe))                          \
    /* Append is a flag; maxsize with all bits set = no limit. */                                           \
    MSG(smttran_get_file, ((smttran_get_file, "GET_FILE")),                                                  \
        (q, socket), (s, filename), (d, filetype), (q, start), (q, end), (B, append), (q, maxsize),           \
        (s, pipe))                                                                                           \
    MSG(smttran_pipe_create, ((smttran_pipe_create, "PIPE_CREATE")),                                         \
        (s, name), (q, input_rate), (q, output_rate))                                                        \
    MSG(tran_putb_ok, ((tran_putb_ok, "TRAN_PUTB_OK")),                                                      \
        (d, size))                                                                                           \
    MSG(tran_getb_ok, ((tran_getb_ok, "TRAN_GETB_OK")),                                                      \
        (m, size), (M, data))                                                                                \
    MSG(tran_puth_ok, ((tran_puth_ok, "TRAN_PUTH_OK")),                                                      \
        (q, size))                                                                                           \
    MSG(tran_geth_ok, ((tran_geth_ok, "TRAN_GETH_OK")),                                                      \
        (h, size), (H, data))                                                                                \
    MSG(tran_putf_ok, ((tran_putf_ok, "TRAN_PUTF_OK")),                                                      \
        (q, size))                                                                                           \
    MSG(tran_getf_ok, ((tran_getf_ok, "TRAN_GETF_OK")),                                                      \
        (q, size))                                                                                           \
    MSG(tran_error, ((tran_error, "TRAN_ERROR")),                                                            \
        (s, message))                                                                                        \
    EMPTY(smttran_clear_pipes, "CLEAR_PIPES")                                                                \
    EMPTY(tran_commit, "TRAN_COMMIT")                                                                        \
    EMPTY(tran_closed, "TRAN_CLOSED")
// clang-format on

SMTMSG_TABLE(MSGT_DECLARE, MSGT_DECLARE_RECORD, MSGT_DECLARE_EMPTY)

// Bodies of numbers only, read into the caller's record: nothing to
// allocate or free for the messages every connection sends.  0, or -1 when
// the body is shorter than its format.
int view_smtsock_read(const void *body, std::size_t size, smtsock_read_msg *message);
int view_smtsock_readh(const void *body, std::size_t size, smtsock_readh_msg *message);
int view_smtsock_writep(const void *body, std::size_t size, smtsock_writep_msg *message);
int view_smtsock_input(const void *body, std::size_t size, smtsock_input_msg *message);
int view_smtsock_output(const void *body, std::size_t size, smtsock_output_msg *message);
int view_smtsock_flush(const void *body, std::size_t size, smtsock_flush_msg *message);
int view_sock_done_reply(const void *body, std::size_t size, sock_done_reply_msg *message);
// PUT_FILE's texts point into the body: the transfer copies the one name it
// keeps.
int view_smttran_put_file(const void *body, std::size_t size, smttran_put_file_msg *message);

// WRITEP: a 32-bit field cannot carry a 64-bit address, so the encoder
// registers the address and the body carries its 32-bit handle; the socket
// agent redeems the handle once with smtsock_writep_take.
std::size_t encode_smtsock_writep(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                  std::uint32_t size, const void *address, std::uint32_t tag);
int send_smtsock_writep(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                        std::uint32_t size, const void *address, std::uint32_t tag);
// The address behind a handle, once; none for an unknown or redeemed handle.
const void *smtsock_writep_take(std::uint32_t address);
