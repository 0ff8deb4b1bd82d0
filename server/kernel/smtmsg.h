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
// (none when its size is 0).
#pragma once

#include "server/kernel/smtlib.h"

#include <cstddef>
#include <cstdint>

#define SMTMSG_SEND_ARGS                                                                                     \
    const smt_qid *to, const smt_qid *from, const char *accept_event, const char *reject_event,              \
        const char *expire_event, std::uint16_t timeout

// ------------------------------------------------------------ operator

// SET_LOG "ss": the log thread (agent, thread) that receives the operator's
// texts as PUT events.
struct smtoper_set_log_msg {
    char *agent_name;
    char *thread_name;
};
std::size_t encode_smtoper_set_log(unsigned char **buffer, const char *agent_name, const char *thread_name);
int decode_smtoper_set_log(const void *body, std::size_t size, smtoper_set_log_msg **message);
void free_smtoper_set_log(smtoper_set_log_msg **message);
int send_smtoper_set_log(SMTMSG_SEND_ARGS, const char *agent_name, const char *thread_name);

// ------------------------------------------------- socket agent requests

// READ, READR "dqddq".
struct smtsock_read_msg {
    std::uint16_t timeout;
    std::uint32_t socket;
    std::uint16_t max_size;
    std::uint16_t min_size;
    std::uint32_t tag;
};
std::size_t encode_smtsock_read(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                std::uint16_t max_size, std::uint16_t min_size, std::uint32_t tag);
int decode_smtsock_read(const void *body, std::size_t size, smtsock_read_msg **message);
void free_smtsock_read(smtsock_read_msg **message);
int send_smtsock_read(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                      std::uint16_t max_size, std::uint16_t min_size, std::uint32_t tag);
int send_smtsock_readr(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                       std::uint16_t max_size, std::uint16_t min_size, std::uint32_t tag);

// READH, READRH "dqqqq".
struct smtsock_readh_msg {
    std::uint16_t timeout;
    std::uint32_t socket;
    std::uint32_t max_size;
    std::uint32_t min_size;
    std::uint32_t tag;
};
std::size_t encode_smtsock_readh(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                 std::uint32_t max_size, std::uint32_t min_size, std::uint32_t tag);
int decode_smtsock_readh(const void *body, std::size_t size, smtsock_readh_msg **message);
void free_smtsock_readh(smtsock_readh_msg **message);
int send_smtsock_readh(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                       std::uint32_t max_size, std::uint32_t min_size, std::uint32_t tag);
int send_smtsock_readrh(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                        std::uint32_t max_size, std::uint32_t min_size, std::uint32_t tag);

// WRITE "dqmMq".
struct smtsock_write_msg {
    std::uint16_t timeout;
    std::uint32_t socket;
    std::uint16_t size;
    unsigned char *data;
    std::uint32_t tag;
};
std::size_t encode_smtsock_write(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                 std::uint16_t size, const void *data, std::uint32_t tag);
int decode_smtsock_write(const void *body, std::size_t size, smtsock_write_msg **message);
void free_smtsock_write(smtsock_write_msg **message);
int send_smtsock_write(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint16_t size,
                       const void *data, std::uint32_t tag);

// WRITEH "dqhHq".
struct smtsock_writeh_msg {
    std::uint16_t timeout;
    std::uint32_t socket;
    std::uint32_t size;
    unsigned char *data;
    std::uint32_t tag;
};
std::size_t encode_smtsock_writeh(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                  std::uint32_t size, const void *data, std::uint32_t tag);
int decode_smtsock_writeh(const void *body, std::size_t size, smtsock_writeh_msg **message);
void free_smtsock_writeh(smtsock_writeh_msg **message);
int send_smtsock_writeh(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                        std::uint32_t size, const void *data, std::uint32_t tag);

// WRITEP "dqhqq": the data stay in the sender's memory.  A 32-bit field
// cannot carry a 64-bit address, so the encoder registers the address and
// the body carries its 32-bit handle; the socket agent redeems the handle
// once with smtsock_writep_take.
struct smtsock_writep_msg {
    std::uint16_t timeout;
    std::uint32_t socket;
    std::uint32_t size;
    std::uint32_t address; // handle of the registered address
    std::uint32_t tag;
};
std::size_t encode_smtsock_writep(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                  std::uint32_t size, const void *address, std::uint32_t tag);
int decode_smtsock_writep(const void *body, std::size_t size, smtsock_writep_msg **message);
void free_smtsock_writep(smtsock_writep_msg **message);
int send_smtsock_writep(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                        std::uint32_t size, const void *address, std::uint32_t tag);
// The address behind a handle, once; none for an unknown or redeemed handle.
const void *smtsock_writep_take(std::uint32_t address);

// INPUT, INPUTR "dqq".
struct smtsock_input_msg {
    std::uint16_t timeout;
    std::uint32_t socket;
    std::uint32_t tag;
};
std::size_t encode_smtsock_input(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                 std::uint32_t tag);
int decode_smtsock_input(const void *body, std::size_t size, smtsock_input_msg **message);
void free_smtsock_input(smtsock_input_msg **message);
int send_smtsock_input(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint32_t tag);
int send_smtsock_inputr(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                        std::uint32_t tag);

// OUTPUT "dqq".
struct smtsock_output_msg {
    std::uint16_t timeout;
    std::uint32_t socket;
    std::uint32_t tag;
};
std::size_t encode_smtsock_output(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                  std::uint32_t tag);
int decode_smtsock_output(const void *body, std::size_t size, smtsock_output_msg **message);
void free_smtsock_output(smtsock_output_msg **message);
int send_smtsock_output(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                        std::uint32_t tag);

// CONNECT "dsssdqq".  Port and address (host byte order) are used when the
// service is empty; otherwise host and service are resolved.
struct smtsock_connect_msg {
    std::uint16_t timeout;
    char *type; // "udp" or anything else for TCP
    char *host;
    char *service;
    std::uint16_t port;
    std::uint32_t address;
    std::uint32_t tag;
};
std::size_t encode_smtsock_connect(unsigned char **buffer, std::uint16_t timeout, const char *type,
                                   const char *host, const char *service, std::uint16_t port,
                                   std::uint32_t address, std::uint32_t tag);
int decode_smtsock_connect(const void *body, std::size_t size, smtsock_connect_msg **message);
void free_smtsock_connect(smtsock_connect_msg **message);
int send_smtsock_connect(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, const char *type, const char *host,
                         const char *service, std::uint16_t port, std::uint32_t address, std::uint32_t tag);

// FLUSH "q".
struct smtsock_flush_msg {
    std::uint32_t socket;
};
std::size_t encode_smtsock_flush(unsigned char **buffer, std::uint32_t socket);
int decode_smtsock_flush(const void *body, std::size_t size, smtsock_flush_msg **message);
void free_smtsock_flush(smtsock_flush_msg **message);
int send_smtsock_flush(SMTMSG_SEND_ARGS, std::uint32_t socket);

// -------------------------------------------------- socket agent replies

// SOCK_READ_OK, SOCK_CLOSED, SOCK_TIMEOUT "dqmMq".
struct sock_read_reply_msg {
    std::uint16_t timeout;
    std::uint32_t socket;
    std::uint16_t size;
    unsigned char *data;
    std::uint32_t tag;
};
std::size_t encode_sock_read_reply(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                   std::uint16_t size, const void *data, std::uint32_t tag);
int decode_sock_read_reply(const void *body, std::size_t size, sock_read_reply_msg **message);
void free_sock_read_reply(sock_read_reply_msg **message);
int send_sock_read_ok(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint16_t size,
                      const void *data, std::uint32_t tag);
int send_sock_closed(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint16_t size,
                     const void *data, std::uint32_t tag);
int send_sock_timeout(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint16_t size,
                      const void *data, std::uint32_t tag);

// SOCK_READH_OK "dqhHq".
struct sock_readh_ok_msg {
    std::uint16_t timeout;
    std::uint32_t socket;
    std::uint32_t size;
    unsigned char *data;
    std::uint32_t tag;
};
std::size_t encode_sock_readh_ok(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                 std::uint32_t size, const void *data, std::uint32_t tag);
int decode_sock_readh_ok(const void *body, std::size_t size, sock_readh_ok_msg **message);
void free_sock_readh_ok(sock_readh_ok_msg **message);
int send_sock_readh_ok(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint32_t size,
                       const void *data, std::uint32_t tag);

// SOCK_WRITE_OK, SOCK_WRITEH_OK, SOCK_INPUT_OK, SOCK_OUTPUT_OK "qq".
struct sock_done_reply_msg {
    std::uint32_t socket;
    std::uint32_t tag;
};
std::size_t encode_sock_done_reply(unsigned char **buffer, std::uint32_t socket, std::uint32_t tag);
int decode_sock_done_reply(const void *body, std::size_t size, sock_done_reply_msg **message);
void free_sock_done_reply(sock_done_reply_msg **message);
int send_sock_write_ok(SMTMSG_SEND_ARGS, std::uint32_t socket, std::uint32_t tag);
int send_sock_writeh_ok(SMTMSG_SEND_ARGS, std::uint32_t socket, std::uint32_t tag);
int send_sock_input_ok(SMTMSG_SEND_ARGS, std::uint32_t socket, std::uint32_t tag);
int send_sock_output_ok(SMTMSG_SEND_ARGS, std::uint32_t socket, std::uint32_t tag);

// SOCK_ERROR "sqq".
struct sock_error_msg {
    char *message;
    std::uint32_t socket;
    std::uint32_t tag;
};
std::size_t encode_sock_error(unsigned char **buffer, const char *message, std::uint32_t socket,
                              std::uint32_t tag);
int decode_sock_error(const void *body, std::size_t size, sock_error_msg **message);
void free_sock_error(sock_error_msg **message);
int send_sock_error(SMTMSG_SEND_ARGS, const char *message, std::uint32_t socket, std::uint32_t tag);

// ---------------------------------------------------------- timer agent

// ALARM (days, centiseconds) and WAKEUP (date, time) "qqmM".
struct smttime_alarm_msg {
    std::uint32_t days;
    std::uint32_t csecs;
    std::uint16_t tag_size;
    unsigned char *tag_data;
};
std::size_t encode_smttime_alarm(unsigned char **buffer, std::uint32_t days, std::uint32_t csecs,
                                 std::uint16_t tag_size, const void *tag_data);
int decode_smttime_alarm(const void *body, std::size_t size, smttime_alarm_msg **message);
void free_smttime_alarm(smttime_alarm_msg **message);
int send_smttime_alarm(SMTMSG_SEND_ARGS, std::uint32_t days, std::uint32_t csecs, std::uint16_t tag_size,
                       const void *tag_data);

// CLOCK "qqwmM": cycles 0 = without end.
struct smttime_clock_msg {
    std::uint32_t days;
    std::uint32_t csecs;
    std::uint16_t cycles;
    std::uint16_t tag_size;
    unsigned char *tag_data;
};
std::size_t encode_smttime_clock(unsigned char **buffer, std::uint32_t days, std::uint32_t csecs,
                                 std::uint16_t cycles, std::uint16_t tag_size, const void *tag_data);
int decode_smttime_clock(const void *body, std::size_t size, smttime_clock_msg **message);
void free_smttime_clock(smttime_clock_msg **message);
int send_smttime_clock(SMTMSG_SEND_ARGS, std::uint32_t days, std::uint32_t csecs, std::uint16_t cycles,
                       std::uint16_t tag_size, const void *tag_data);

// TIME_REPLY "mM", also the body of TIME_ALARM.
struct time_reply_msg {
    std::uint16_t tag_size;
    unsigned char *tag_data;
};
std::size_t encode_time_reply(unsigned char **buffer, std::uint16_t tag_size, const void *tag_data);
int decode_time_reply(const void *body, std::size_t size, time_reply_msg **message);
void free_time_reply(time_reply_msg **message);
int send_time_reply(SMTMSG_SEND_ARGS, std::uint16_t tag_size, const void *tag_data);

// SPECIFY "s".
struct specify_msg {
    char *text;
};
std::size_t encode_specify(unsigned char **buffer, const char *text);
int decode_specify(const void *body, std::size_t size, specify_msg **message);
void free_specify(specify_msg **message);
int send_specify(SMTMSG_SEND_ARGS, const char *text);

// ------------------------------------------------------- transfer agent

// PUT_BLOCK "qmMs".
struct smttran_put_block_msg {
    std::uint32_t socket;
    std::uint16_t size;
    unsigned char *data;
    char *pipe;
};
std::size_t encode_smttran_put_block(unsigned char **buffer, std::uint32_t socket, std::uint16_t size,
                                     const void *data, const char *pipe);
int decode_smttran_put_block(const void *body, std::size_t size, smttran_put_block_msg **message);
void free_smttran_put_block(smttran_put_block_msg **message);
int send_smttran_put_block(SMTMSG_SEND_ARGS, std::uint32_t socket, std::uint16_t size, const void *data,
                           const char *pipe);

// GET_BLOCK "qs".
struct smttran_get_block_msg {
    std::uint32_t socket;
    char *pipe;
};
std::size_t encode_smttran_get_block(unsigned char **buffer, std::uint32_t socket, const char *pipe);
int decode_smttran_get_block(const void *body, std::size_t size, smttran_get_block_msg **message);
void free_smttran_get_block(smttran_get_block_msg **message);
int send_smttran_get_block(SMTMSG_SEND_ARGS, std::uint32_t socket, const char *pipe);

// PUT_HUGE "qhHs".
struct smttran_put_huge_msg {
    std::uint32_t socket;
    std::uint32_t size;
    unsigned char *data;
    char *pipe;
};
std::size_t encode_smttran_put_huge(unsigned char **buffer, std::uint32_t socket, std::uint32_t size,
                                    const void *data, const char *pipe);
int decode_smttran_put_huge(const void *body, std::size_t size, smttran_put_huge_msg **message);
void free_smttran_put_huge(smttran_put_huge_msg **message);
int send_smttran_put_huge(SMTMSG_SEND_ARGS, std::uint32_t socket, std::uint32_t size, const void *data,
                          const char *pipe);

// GET_HUGE "qs".
struct smttran_get_huge_msg {
    std::uint32_t socket;
    char *pipe;
};
std::size_t encode_smttran_get_huge(unsigned char **buffer, std::uint32_t socket, const char *pipe);
int decode_smttran_get_huge(const void *body, std::size_t size, smttran_get_huge_msg **message);
void free_smttran_get_huge(smttran_get_huge_msg **message);
int send_smttran_get_huge(SMTMSG_SEND_ARGS, std::uint32_t socket, const char *pipe);

// PUT_FILE "qsdqqs".
struct smttran_put_file_msg {
    std::uint32_t socket;
    char *filename;
    std::uint16_t filetype; // nonzero: text file
    std::uint32_t start;
    std::uint32_t end; // 0 = to the end of the file
    char *pipe;
};
std::size_t encode_smttran_put_file(unsigned char **buffer, std::uint32_t socket, const char *filename,
                                    std::uint16_t filetype, std::uint32_t start, std::uint32_t end,
                                    const char *pipe);
int decode_smttran_put_file(const void *body, std::size_t size, smttran_put_file_msg **message);
void free_smttran_put_file(smttran_put_file_msg **message);
int send_smttran_put_file(SMTMSG_SEND_ARGS, std::uint32_t socket, const char *filename,
                          std::uint16_t filetype, std::uint32_t start, std::uint32_t end, const char *pipe);

// GET_FILE "qsdqqBqs".
struct smttran_get_file_msg {
    std::uint32_t socket;
    char *filename;
    std::uint16_t filetype;
    std::uint32_t start;
    std::uint32_t end;
    std::uint16_t append;  // flag
    std::uint32_t maxsize; // all bits set = no limit
    char *pipe;
};
std::size_t encode_smttran_get_file(unsigned char **buffer, std::uint32_t socket, const char *filename,
                                    std::uint16_t filetype, std::uint32_t start, std::uint32_t end,
                                    std::uint16_t append, std::uint32_t maxsize, const char *pipe);
int decode_smttran_get_file(const void *body, std::size_t size, smttran_get_file_msg **message);
void free_smttran_get_file(smttran_get_file_msg **message);
int send_smttran_get_file(SMTMSG_SEND_ARGS, std::uint32_t socket, const char *filename,
                          std::uint16_t filetype, std::uint32_t start, std::uint32_t end,
                          std::uint16_t append, std::uint32_t maxsize, const char *pipe);

// PIPE_CREATE "sqq".
struct smttran_pipe_create_msg {
    char *name;
    std::uint32_t input_rate;
    std::uint32_t output_rate;
};
std::size_t encode_smttran_pipe_create(unsigned char **buffer, const char *name, std::uint32_t input_rate,
                                       std::uint32_t output_rate);
int decode_smttran_pipe_create(const void *body, std::size_t size, smttran_pipe_create_msg **message);
void free_smttran_pipe_create(smttran_pipe_create_msg **message);
int send_smttran_pipe_create(SMTMSG_SEND_ARGS, const char *name, std::uint32_t input_rate,
                             std::uint32_t output_rate);

// TRAN_PUTB_OK "d".
struct tran_putb_ok_msg {
    std::uint16_t size;
};
std::size_t encode_tran_putb_ok(unsigned char **buffer, std::uint16_t size);
int decode_tran_putb_ok(const void *body, std::size_t size, tran_putb_ok_msg **message);
void free_tran_putb_ok(tran_putb_ok_msg **message);
int send_tran_putb_ok(SMTMSG_SEND_ARGS, std::uint16_t size);

// TRAN_GETB_OK "mM".
struct tran_getb_ok_msg {
    std::uint16_t size;
    unsigned char *data;
};
std::size_t encode_tran_getb_ok(unsigned char **buffer, std::uint16_t size, const void *data);
int decode_tran_getb_ok(const void *body, std::size_t size, tran_getb_ok_msg **message);
void free_tran_getb_ok(tran_getb_ok_msg **message);
int send_tran_getb_ok(SMTMSG_SEND_ARGS, std::uint16_t size, const void *data);

// TRAN_PUTH_OK "q".
struct tran_puth_ok_msg {
    std::uint32_t size;
};
std::size_t encode_tran_puth_ok(unsigned char **buffer, std::uint32_t size);
int decode_tran_puth_ok(const void *body, std::size_t size, tran_puth_ok_msg **message);
void free_tran_puth_ok(tran_puth_ok_msg **message);
int send_tran_puth_ok(SMTMSG_SEND_ARGS, std::uint32_t size);

// TRAN_GETH_OK "hH".
struct tran_geth_ok_msg {
    std::uint32_t size;
    unsigned char *data;
};
std::size_t encode_tran_geth_ok(unsigned char **buffer, std::uint32_t size, const void *data);
int decode_tran_geth_ok(const void *body, std::size_t size, tran_geth_ok_msg **message);
void free_tran_geth_ok(tran_geth_ok_msg **message);
int send_tran_geth_ok(SMTMSG_SEND_ARGS, std::uint32_t size, const void *data);

// TRAN_PUTF_OK "q".
struct tran_putf_ok_msg {
    std::uint32_t size;
};
std::size_t encode_tran_putf_ok(unsigned char **buffer, std::uint32_t size);
int decode_tran_putf_ok(const void *body, std::size_t size, tran_putf_ok_msg **message);
void free_tran_putf_ok(tran_putf_ok_msg **message);
int send_tran_putf_ok(SMTMSG_SEND_ARGS, std::uint32_t size);

// TRAN_GETF_OK "q".
struct tran_getf_ok_msg {
    std::uint32_t size;
};
std::size_t encode_tran_getf_ok(unsigned char **buffer, std::uint32_t size);
int decode_tran_getf_ok(const void *body, std::size_t size, tran_getf_ok_msg **message);
void free_tran_getf_ok(tran_getf_ok_msg **message);
int send_tran_getf_ok(SMTMSG_SEND_ARGS, std::uint32_t size);

// TRAN_ERROR "s".
struct tran_error_msg {
    char *message;
};
std::size_t encode_tran_error(unsigned char **buffer, const char *message);
int decode_tran_error(const void *body, std::size_t size, tran_error_msg **message);
void free_tran_error(tran_error_msg **message);
int send_tran_error(SMTMSG_SEND_ARGS, const char *message);

// Events without a body: CLEAR_PIPES, TRAN_COMMIT, TRAN_CLOSED.
int send_smttran_clear_pipes(SMTMSG_SEND_ARGS);
int send_tran_commit(SMTMSG_SEND_ARGS);
int send_tran_closed(SMTMSG_SEND_ARGS);
