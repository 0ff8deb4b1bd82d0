#include "server/kernel/smtmsg.h"

#include "server/kernel/msgdef.h"

namespace
{
// WRITEP addresses in the sender's memory.
msgdef::pointer_handles g_writep;
} // namespace

// Each family once: record, body format, fields in body order.
// clang-format off
MSG_DEF(smtoper_set_log, "ss", &M::agent_name, &M::thread_name)
MSG_DEF(smtsock_read, "dqddq", &M::timeout, &M::socket, &M::max_size, &M::min_size, &M::tag)
MSG_DEF(smtsock_readh, "dqqqq", &M::timeout, &M::socket, &M::max_size, &M::min_size, &M::tag)
MSG_DEF(smtsock_write, "dqmMq", &M::timeout, &M::socket, &M::size, &M::data, &M::tag)
MSG_DEF(smtsock_writeh, "dqhHq", &M::timeout, &M::socket, &M::size, &M::data, &M::tag)
MSG_DEF(smtsock_writep, "dqhqq", &M::timeout, &M::socket, &M::size, &M::address, &M::tag)
MSG_DEF(smtsock_input, "dqq", &M::timeout, &M::socket, &M::tag)
MSG_DEF(smtsock_output, "dqq", &M::timeout, &M::socket, &M::tag)
MSG_DEF(smtsock_connect, "dsssdqq", &M::timeout, &M::type, &M::host, &M::service, &M::port, &M::address, &M::tag)
MSG_DEF(smtsock_flush, "q", &M::socket)
MSG_DEF(sock_read_reply, "dqmMq", &M::timeout, &M::socket, &M::size, &M::data, &M::tag)
MSG_DEF(sock_readh_ok, "dqhHq", &M::timeout, &M::socket, &M::size, &M::data, &M::tag)
MSG_DEF(sock_done_reply, "qq", &M::socket, &M::tag)
MSG_DEF(sock_error, "sqq", &M::message, &M::socket, &M::tag)
MSG_DEF(smttime_alarm, "qqmM", &M::days, &M::csecs, &M::tag_size, &M::tag_data)
MSG_DEF(smttime_clock, "qqwmM", &M::days, &M::csecs, &M::cycles, &M::tag_size, &M::tag_data)
MSG_DEF(time_reply, "mM", &M::tag_size, &M::tag_data)
MSG_DEF(specify, "s", &M::text)
MSG_DEF(smttran_put_block, "qmMs", &M::socket, &M::size, &M::data, &M::pipe)
MSG_DEF(smttran_get_block, "qs", &M::socket, &M::pipe)
MSG_DEF(smttran_put_huge, "qhHs", &M::socket, &M::size, &M::data, &M::pipe)
MSG_DEF(smttran_get_huge, "qs", &M::socket, &M::pipe)
MSG_DEF(smttran_put_file, "qsdqqs", &M::socket, &M::filename, &M::filetype, &M::start, &M::end, &M::pipe)
MSG_DEF(smttran_get_file, "qsdqqBqs", &M::socket, &M::filename, &M::filetype, &M::start, &M::end, &M::append, &M::maxsize, &M::pipe)
MSG_DEF(smttran_pipe_create, "sqq", &M::name, &M::input_rate, &M::output_rate)
MSG_DEF(tran_putb_ok, "d", &M::size)
MSG_DEF(tran_getb_ok, "mM", &M::size, &M::data)
MSG_DEF(tran_puth_ok, "q", &M::size)
MSG_DEF(tran_geth_ok, "hH", &M::size, &M::data)
MSG_DEF(tran_putf_ok, "q", &M::size)
MSG_DEF(tran_getf_ok, "q", &M::size)
MSG_DEF(tran_error, "s", &M::message)
// clang-format on

// Encoders and senders: the typed argument lists of the families above.
std::size_t encode_smtoper_set_log(unsigned char **buffer, const char *agent_name, const char *thread_name)
{
    return msgdef::encode<smtoper_set_log_msg>(buffer, agent_name, thread_name);
}
int send_smtoper_set_log(SMTMSG_SEND_ARGS, const char *agent_name, const char *thread_name)
{
    return msgdef::send<smtoper_set_log_msg>(to, from, "SET_LOG", accept_event, reject_event, expire_event,
                                             timeout, agent_name, thread_name);
}

std::size_t encode_smtsock_read(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                std::uint16_t max_size, std::uint16_t min_size, std::uint32_t tag)
{
    return msgdef::encode<smtsock_read_msg>(buffer, timeout, socket, max_size, min_size, tag);
}
int send_smtsock_read(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                      std::uint16_t max_size, std::uint16_t min_size, std::uint32_t tag)
{
    return msgdef::send<smtsock_read_msg>(to, from, "READ", accept_event, reject_event, expire_event, timeout,
                                          sock_timeout, socket, max_size, min_size, tag);
}
int send_smtsock_readr(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                       std::uint16_t max_size, std::uint16_t min_size, std::uint32_t tag)
{
    return msgdef::send<smtsock_read_msg>(to, from, "READR", accept_event, reject_event, expire_event,
                                          timeout, sock_timeout, socket, max_size, min_size, tag);
}

std::size_t encode_smtsock_readh(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                 std::uint32_t max_size, std::uint32_t min_size, std::uint32_t tag)
{
    return msgdef::encode<smtsock_readh_msg>(buffer, timeout, socket, max_size, min_size, tag);
}
int send_smtsock_readh(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                       std::uint32_t max_size, std::uint32_t min_size, std::uint32_t tag)
{
    return msgdef::send<smtsock_readh_msg>(to, from, "READH", accept_event, reject_event, expire_event,
                                           timeout, sock_timeout, socket, max_size, min_size, tag);
}
int send_smtsock_readrh(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                        std::uint32_t max_size, std::uint32_t min_size, std::uint32_t tag)
{
    return msgdef::send<smtsock_readh_msg>(to, from, "READRH", accept_event, reject_event, expire_event,
                                           timeout, sock_timeout, socket, max_size, min_size, tag);
}

std::size_t encode_smtsock_write(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                 std::uint16_t size, const void *data, std::uint32_t tag)
{
    return msgdef::encode<smtsock_write_msg>(buffer, timeout, socket, size, data, tag);
}
int send_smtsock_write(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint16_t size,
                       const void *data, std::uint32_t tag)
{
    return msgdef::send<smtsock_write_msg>(to, from, "WRITE", accept_event, reject_event, expire_event,
                                           timeout, sock_timeout, socket, size, data, tag);
}

std::size_t encode_smtsock_writeh(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                  std::uint32_t size, const void *data, std::uint32_t tag)
{
    return msgdef::encode<smtsock_writeh_msg>(buffer, timeout, socket, size, data, tag);
}
int send_smtsock_writeh(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                        std::uint32_t size, const void *data, std::uint32_t tag)
{
    return msgdef::send<smtsock_writeh_msg>(to, from, "WRITEH", accept_event, reject_event, expire_event,
                                            timeout, sock_timeout, socket, size, data, tag);
}

std::size_t encode_smtsock_writep(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                  std::uint32_t size, const void *address, std::uint32_t tag)
{
    return msgdef::encode<smtsock_writep_msg>(buffer, timeout, socket, size, g_writep.put(address), tag);
}
int send_smtsock_writep(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket,
                        std::uint32_t size, const void *address, std::uint32_t tag)
{
    std::uint32_t handle = g_writep.put(address);
    int rc = msgdef::send<smtsock_writep_msg>(to, from, "WRITEP", accept_event, reject_event, expire_event,
                                              timeout, sock_timeout, socket, size, handle, tag);
    if (rc != 0)
        g_writep.take(handle);
    return rc;
}
const void *smtsock_writep_take(std::uint32_t address)
{
    return g_writep.take(address);
}

std::size_t encode_smtsock_input(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                 std::uint32_t tag)
{
    return msgdef::encode<smtsock_input_msg>(buffer, timeout, socket, tag);
}
int send_smtsock_input(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint32_t tag)
{
    return msgdef::send<smtsock_input_msg>(to, from, "INPUT", accept_event, reject_event, expire_event,
                                           timeout, sock_timeout, socket, tag);
}
int send_smtsock_inputr(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint32_t tag)
{
    return msgdef::send<smtsock_input_msg>(to, from, "INPUTR", accept_event, reject_event, expire_event,
                                           timeout, sock_timeout, socket, tag);
}

std::size_t encode_smtsock_output(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                  std::uint32_t tag)
{
    return msgdef::encode<smtsock_output_msg>(buffer, timeout, socket, tag);
}
int send_smtsock_output(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint32_t tag)
{
    return msgdef::send<smtsock_output_msg>(to, from, "OUTPUT", accept_event, reject_event, expire_event,
                                            timeout, sock_timeout, socket, tag);
}

std::size_t encode_smtsock_connect(unsigned char **buffer, std::uint16_t timeout, const char *type,
                                   const char *host, const char *service, std::uint16_t port,
                                   std::uint32_t address, std::uint32_t tag)
{
    return msgdef::encode<smtsock_connect_msg>(buffer, timeout, type, host, service, port, address, tag);
}
int send_smtsock_connect(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, const char *type, const char *host,
                         const char *service, std::uint16_t port, std::uint32_t address, std::uint32_t tag)
{
    return msgdef::send<smtsock_connect_msg>(to, from, "CONNECT", accept_event, reject_event, expire_event,
                                             timeout, sock_timeout, type, host, service, port, address, tag);
}

std::size_t encode_smtsock_flush(unsigned char **buffer, std::uint32_t socket)
{
    return msgdef::encode<smtsock_flush_msg>(buffer, socket);
}
int send_smtsock_flush(SMTMSG_SEND_ARGS, std::uint32_t socket)
{
    return msgdef::send<smtsock_flush_msg>(to, from, "FLUSH", accept_event, reject_event, expire_event,
                                           timeout, socket);
}

std::size_t encode_sock_read_reply(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                   std::uint16_t size, const void *data, std::uint32_t tag)
{
    return msgdef::encode<sock_read_reply_msg>(buffer, timeout, socket, size, data, tag);
}
int send_sock_read_ok(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint16_t size,
                      const void *data, std::uint32_t tag)
{
    return msgdef::send<sock_read_reply_msg>(to, from, "SOCK_READ_OK", accept_event, reject_event,
                                             expire_event, timeout, sock_timeout, socket, size, data, tag);
}
int send_sock_closed(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint16_t size,
                     const void *data, std::uint32_t tag)
{
    return msgdef::send<sock_read_reply_msg>(to, from, "SOCK_CLOSED", accept_event, reject_event,
                                             expire_event, timeout, sock_timeout, socket, size, data, tag);
}
int send_sock_timeout(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint16_t size,
                      const void *data, std::uint32_t tag)
{
    return msgdef::send<sock_read_reply_msg>(to, from, "SOCK_TIMEOUT", accept_event, reject_event,
                                             expire_event, timeout, sock_timeout, socket, size, data, tag);
}

std::size_t encode_sock_readh_ok(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                 std::uint32_t size, const void *data, std::uint32_t tag)
{
    return msgdef::encode<sock_readh_ok_msg>(buffer, timeout, socket, size, data, tag);
}
int send_sock_readh_ok(SMTMSG_SEND_ARGS, std::uint16_t sock_timeout, std::uint32_t socket, std::uint32_t size,
                       const void *data, std::uint32_t tag)
{
    return msgdef::send<sock_readh_ok_msg>(to, from, "SOCK_READH_OK", accept_event, reject_event,
                                           expire_event, timeout, sock_timeout, socket, size, data, tag);
}

std::size_t encode_sock_done_reply(unsigned char **buffer, std::uint32_t socket, std::uint32_t tag)
{
    return msgdef::encode<sock_done_reply_msg>(buffer, socket, tag);
}
int send_sock_write_ok(SMTMSG_SEND_ARGS, std::uint32_t socket, std::uint32_t tag)
{
    return msgdef::send<sock_done_reply_msg>(to, from, "SOCK_WRITE_OK", accept_event, reject_event,
                                             expire_event, timeout, socket, tag);
}
int send_sock_writeh_ok(SMTMSG_SEND_ARGS, std::uint32_t socket, std::uint32_t tag)
{
    return msgdef::send<sock_done_reply_msg>(to, from, "SOCK_WRITEH_OK", accept_event, reject_event,
                                             expire_event, timeout, socket, tag);
}
int send_sock_input_ok(SMTMSG_SEND_ARGS, std::uint32_t socket, std::uint32_t tag)
{
    return msgdef::send<sock_done_reply_msg>(to, from, "SOCK_INPUT_OK", accept_event, reject_event,
                                             expire_event, timeout, socket, tag);
}
int send_sock_output_ok(SMTMSG_SEND_ARGS, std::uint32_t socket, std::uint32_t tag)
{
    return msgdef::send<sock_done_reply_msg>(to, from, "SOCK_OUTPUT_OK", accept_event, reject_event,
                                             expire_event, timeout, socket, tag);
}

std::size_t encode_sock_error(unsigned char **buffer, const char *message, std::uint32_t socket,
                              std::uint32_t tag)
{
    return msgdef::encode<sock_error_msg>(buffer, message, socket, tag);
}
int send_sock_error(SMTMSG_SEND_ARGS, const char *message, std::uint32_t socket, std::uint32_t tag)
{
    return msgdef::send<sock_error_msg>(to, from, "SOCK_ERROR", accept_event, reject_event, expire_event,
                                        timeout, message, socket, tag);
}

std::size_t encode_smttime_alarm(unsigned char **buffer, std::uint32_t days, std::uint32_t csecs,
                                 std::uint16_t tag_size, const void *tag_data)
{
    return msgdef::encode<smttime_alarm_msg>(buffer, days, csecs, tag_size, tag_data);
}
int send_smttime_alarm(SMTMSG_SEND_ARGS, std::uint32_t days, std::uint32_t csecs, std::uint16_t tag_size,
                       const void *tag_data)
{
    return msgdef::send<smttime_alarm_msg>(to, from, "ALARM", accept_event, reject_event, expire_event,
                                           timeout, days, csecs, tag_size, tag_data);
}

std::size_t encode_smttime_clock(unsigned char **buffer, std::uint32_t days, std::uint32_t csecs,
                                 std::uint16_t cycles, std::uint16_t tag_size, const void *tag_data)
{
    return msgdef::encode<smttime_clock_msg>(buffer, days, csecs, cycles, tag_size, tag_data);
}
int send_smttime_clock(SMTMSG_SEND_ARGS, std::uint32_t days, std::uint32_t csecs, std::uint16_t cycles,
                       std::uint16_t tag_size, const void *tag_data)
{
    return msgdef::send<smttime_clock_msg>(to, from, "CLOCK", accept_event, reject_event, expire_event,
                                           timeout, days, csecs, cycles, tag_size, tag_data);
}

std::size_t encode_time_reply(unsigned char **buffer, std::uint16_t tag_size, const void *tag_data)
{
    return msgdef::encode<time_reply_msg>(buffer, tag_size, tag_data);
}
int send_time_reply(SMTMSG_SEND_ARGS, std::uint16_t tag_size, const void *tag_data)
{
    return msgdef::send<time_reply_msg>(to, from, "TIME_REPLY", accept_event, reject_event, expire_event,
                                        timeout, tag_size, tag_data);
}

std::size_t encode_specify(unsigned char **buffer, const char *text)
{
    return msgdef::encode<specify_msg>(buffer, text);
}
int send_specify(SMTMSG_SEND_ARGS, const char *text)
{
    return msgdef::send<specify_msg>(to, from, "SPECIFY", accept_event, reject_event, expire_event, timeout,
                                     text);
}

std::size_t encode_smttran_put_block(unsigned char **buffer, std::uint32_t socket, std::uint16_t size,
                                     const void *data, const char *pipe)
{
    return msgdef::encode<smttran_put_block_msg>(buffer, socket, size, data, pipe);
}
int send_smttran_put_block(SMTMSG_SEND_ARGS, std::uint32_t socket, std::uint16_t size, const void *data,
                           const char *pipe)
{
    return msgdef::send<smttran_put_block_msg>(to, from, "PUT_BLOCK", accept_event, reject_event,
                                               expire_event, timeout, socket, size, data, pipe);
}

std::size_t encode_smttran_get_block(unsigned char **buffer, std::uint32_t socket, const char *pipe)
{
    return msgdef::encode<smttran_get_block_msg>(buffer, socket, pipe);
}
int send_smttran_get_block(SMTMSG_SEND_ARGS, std::uint32_t socket, const char *pipe)
{
    return msgdef::send<smttran_get_block_msg>(to, from, "GET_BLOCK", accept_event, reject_event,
                                               expire_event, timeout, socket, pipe);
}

std::size_t encode_smttran_put_huge(unsigned char **buffer, std::uint32_t socket, std::uint32_t size,
                                    const void *data, const char *pipe)
{
    return msgdef::encode<smttran_put_huge_msg>(buffer, socket, size, data, pipe);
}
int send_smttran_put_huge(SMTMSG_SEND_ARGS, std::uint32_t socket, std::uint32_t size, const void *data,
                          const char *pipe)
{
    return msgdef::send<smttran_put_huge_msg>(to, from, "PUT_HUGE", accept_event, reject_event, expire_event,
                                              timeout, socket, size, data, pipe);
}

std::size_t encode_smttran_get_huge(unsigned char **buffer, std::uint32_t socket, const char *pipe)
{
    return msgdef::encode<smttran_get_huge_msg>(buffer, socket, pipe);
}
int send_smttran_get_huge(SMTMSG_SEND_ARGS, std::uint32_t socket, const char *pipe)
{
    return msgdef::send<smttran_get_huge_msg>(to, from, "GET_HUGE", accept_event, reject_event, expire_event,
                                              timeout, socket, pipe);
}

std::size_t encode_smttran_put_file(unsigned char **buffer, std::uint32_t socket, const char *filename,
                                    std::uint16_t filetype, std::uint32_t start, std::uint32_t end,
                                    const char *pipe)
{
    return msgdef::encode<smttran_put_file_msg>(buffer, socket, filename, filetype, start, end, pipe);
}
int send_smttran_put_file(SMTMSG_SEND_ARGS, std::uint32_t socket, const char *filename,
                          std::uint16_t filetype, std::uint32_t start, std::uint32_t end, const char *pipe)
{
    return msgdef::send<smttran_put_file_msg>(to, from, "PUT_FILE", accept_event, reject_event, expire_event,
                                              timeout, socket, filename, filetype, start, end, pipe);
}

std::size_t encode_smttran_get_file(unsigned char **buffer, std::uint32_t socket, const char *filename,
                                    std::uint16_t filetype, std::uint32_t start, std::uint32_t end,
                                    std::uint16_t append, std::uint32_t maxsize, const char *pipe)
{
    return msgdef::encode<smttran_get_file_msg>(buffer, socket, filename, filetype, start, end, append,
                                                maxsize, pipe);
}
int send_smttran_get_file(SMTMSG_SEND_ARGS, std::uint32_t socket, const char *filename,
                          std::uint16_t filetype, std::uint32_t start, std::uint32_t end,
                          std::uint16_t append, std::uint32_t maxsize, const char *pipe)
{
    return msgdef::send<smttran_get_file_msg>(to, from, "GET_FILE", accept_event, reject_event, expire_event,
                                              timeout, socket, filename, filetype, start, end, append,
                                              maxsize, pipe);
}

std::size_t encode_smttran_pipe_create(unsigned char **buffer, const char *name, std::uint32_t input_rate,
                                       std::uint32_t output_rate)
{
    return msgdef::encode<smttran_pipe_create_msg>(buffer, name, input_rate, output_rate);
}
int send_smttran_pipe_create(SMTMSG_SEND_ARGS, const char *name, std::uint32_t input_rate,
                             std::uint32_t output_rate)
{
    return msgdef::send<smttran_pipe_create_msg>(to, from, "PIPE_CREATE", accept_event, reject_event,
                                                 expire_event, timeout, name, input_rate, output_rate);
}

std::size_t encode_tran_putb_ok(unsigned char **buffer, std::uint16_t size)
{
    return msgdef::encode<tran_putb_ok_msg>(buffer, size);
}
int send_tran_putb_ok(SMTMSG_SEND_ARGS, std::uint16_t size)
{
    return msgdef::send<tran_putb_ok_msg>(to, from, "TRAN_PUTB_OK", accept_event, reject_event, expire_event,
                                          timeout, size);
}

std::size_t encode_tran_getb_ok(unsigned char **buffer, std::uint16_t size, const void *data)
{
    return msgdef::encode<tran_getb_ok_msg>(buffer, size, data);
}
int send_tran_getb_ok(SMTMSG_SEND_ARGS, std::uint16_t size, const void *data)
{
    return msgdef::send<tran_getb_ok_msg>(to, from, "TRAN_GETB_OK", accept_event, reject_event, expire_event,
                                          timeout, size, data);
}

std::size_t encode_tran_puth_ok(unsigned char **buffer, std::uint32_t size)
{
    return msgdef::encode<tran_puth_ok_msg>(buffer, size);
}
int send_tran_puth_ok(SMTMSG_SEND_ARGS, std::uint32_t size)
{
    return msgdef::send<tran_puth_ok_msg>(to, from, "TRAN_PUTH_OK", accept_event, reject_event, expire_event,
                                          timeout, size);
}

std::size_t encode_tran_geth_ok(unsigned char **buffer, std::uint32_t size, const void *data)
{
    return msgdef::encode<tran_geth_ok_msg>(buffer, size, data);
}
int send_tran_geth_ok(SMTMSG_SEND_ARGS, std::uint32_t size, const void *data)
{
    return msgdef::send<tran_geth_ok_msg>(to, from, "TRAN_GETH_OK", accept_event, reject_event, expire_event,
                                          timeout, size, data);
}

std::size_t encode_tran_putf_ok(unsigned char **buffer, std::uint32_t size)
{
    return msgdef::encode<tran_putf_ok_msg>(buffer, size);
}
int send_tran_putf_ok(SMTMSG_SEND_ARGS, std::uint32_t size)
{
    return msgdef::send<tran_putf_ok_msg>(to, from, "TRAN_PUTF_OK", accept_event, reject_event, expire_event,
                                          timeout, size);
}

std::size_t encode_tran_getf_ok(unsigned char **buffer, std::uint32_t size)
{
    return msgdef::encode<tran_getf_ok_msg>(buffer, size);
}
int send_tran_getf_ok(SMTMSG_SEND_ARGS, std::uint32_t size)
{
    return msgdef::send<tran_getf_ok_msg>(to, from, "TRAN_GETF_OK", accept_event, reject_event, expire_event,
                                          timeout, size);
}

std::size_t encode_tran_error(unsigned char **buffer, const char *message)
{
    return msgdef::encode<tran_error_msg>(buffer, message);
}
int send_tran_error(SMTMSG_SEND_ARGS, const char *message)
{
    return msgdef::send<tran_error_msg>(to, from, "TRAN_ERROR", accept_event, reject_event, expire_event,
                                        timeout, message);
}

int send_smttran_clear_pipes(SMTMSG_SEND_ARGS)
{
    return msgdef::send_empty(to, from, "CLEAR_PIPES", accept_event, reject_event, expire_event, timeout);
}
int send_tran_commit(SMTMSG_SEND_ARGS)
{
    return msgdef::send_empty(to, from, "TRAN_COMMIT", accept_event, reject_event, expire_event, timeout);
}
int send_tran_closed(SMTMSG_SEND_ARGS)
{
    return msgdef::send_empty(to, from, "TRAN_CLOSED", accept_event, reject_event, expire_event, timeout);
}
