#include "server/kernel/ftpmsg.h"

#include "server/kernel/msgdef.h"

// clang-format off
MSG_DEF(ftpd_put_file, "qddsqqds", &M::connection, &M::passive, &M::file_type, &M::file_name, &M::restart,
        &M::address, &M::port, &M::pipe)
MSG_DEF(ftpd_get_file, "qddsqqdqs", &M::connection, &M::passive, &M::file_type, &M::file_name, &M::restart,
        &M::address, &M::port, &M::max_size, &M::pipe)
MSG_DEF(ftpd_append_file, "qddsqdqs", &M::connection, &M::passive, &M::file_type, &M::file_name, &M::address,
        &M::port, &M::max_size, &M::pipe)
MSG_DEF(ftpd_passive, "qdq", &M::connection, &M::port, &M::address)
MSG_DEF(ftpd_pass_ok, "qd", &M::address, &M::port)
MSG_DEF(ftpd_abort, "q", &M::connection)
MSG_DEF(ftpd_closectrl, "q", &M::connection)
// clang-format on

std::size_t encode_ftpd_put_file(unsigned char **buffer, std::uint32_t connection, std::uint16_t passive,
                                 std::uint16_t file_type, const char *file_name, std::uint32_t restart,
                                 std::uint32_t address, std::uint16_t port, const char *pipe)
{
    return msgdef::encode<ftpd_put_file_msg>(buffer, connection, passive, file_type, file_name, restart,
                                             address, port, pipe);
}
int send_ftpd_put_file(SMTMSG_SEND_ARGS, std::uint32_t connection, std::uint16_t passive,
                       std::uint16_t file_type, const char *file_name, std::uint32_t restart,
                       std::uint32_t address, std::uint16_t port, const char *pipe)
{
    return msgdef::send<ftpd_put_file_msg>(to, from, "FTPD_PUT_FILE", accept_event, reject_event,
                                           expire_event, timeout, connection, passive, file_type, file_name,
                                           restart, address, port, pipe);
}

std::size_t encode_ftpd_get_file(unsigned char **buffer, std::uint32_t connection, std::uint16_t passive,
                                 std::uint16_t file_type, const char *file_name, std::uint32_t restart,
                                 std::uint32_t address, std::uint16_t port, std::uint32_t max_size,
                                 const char *pipe)
{
    return msgdef::encode<ftpd_get_file_msg>(buffer, connection, passive, file_type, file_name, restart,
                                             address, port, max_size, pipe);
}
int send_ftpd_get_file(SMTMSG_SEND_ARGS, std::uint32_t connection, std::uint16_t passive,
                       std::uint16_t file_type, const char *file_name, std::uint32_t restart,
                       std::uint32_t address, std::uint16_t port, std::uint32_t max_size, const char *pipe)
{
    return msgdef::send<ftpd_get_file_msg>(to, from, "FTPD_GET_FILE", accept_event, reject_event,
                                           expire_event, timeout, connection, passive, file_type, file_name,
                                           restart, address, port, max_size, pipe);
}

std::size_t encode_ftpd_append_file(unsigned char **buffer, std::uint32_t connection, std::uint16_t passive,
                                    std::uint16_t file_type, const char *file_name, std::uint32_t address,
                                    std::uint16_t port, std::uint32_t max_size, const char *pipe)
{
    return msgdef::encode<ftpd_append_file_msg>(buffer, connection, passive, file_type, file_name, address,
                                                port, max_size, pipe);
}
int send_ftpd_append_file(SMTMSG_SEND_ARGS, std::uint32_t connection, std::uint16_t passive,
                          std::uint16_t file_type, const char *file_name, std::uint32_t address,
                          std::uint16_t port, std::uint32_t max_size, const char *pipe)
{
    return msgdef::send<ftpd_append_file_msg>(to, from, "FTPD_APPEND_FILE", accept_event, reject_event,
                                              expire_event, timeout, connection, passive, file_type,
                                              file_name, address, port, max_size, pipe);
}

std::size_t encode_ftpd_passive(unsigned char **buffer, std::uint32_t connection, std::uint16_t port,
                                std::uint32_t address)
{
    return msgdef::encode<ftpd_passive_msg>(buffer, connection, port, address);
}
int send_ftpd_passive(SMTMSG_SEND_ARGS, std::uint32_t connection, std::uint16_t port, std::uint32_t address)
{
    return msgdef::send<ftpd_passive_msg>(to, from, "FTPD_PASSIVE", accept_event, reject_event, expire_event,
                                          timeout, connection, port, address);
}

std::size_t encode_ftpd_pass_ok(unsigned char **buffer, std::uint32_t address, std::uint16_t port)
{
    return msgdef::encode<ftpd_pass_ok_msg>(buffer, address, port);
}
int send_ftpd_pass_ok(SMTMSG_SEND_ARGS, std::uint32_t address, std::uint16_t port)
{
    return msgdef::send<ftpd_pass_ok_msg>(to, from, "FTPD_PASS_OK", accept_event, reject_event, expire_event,
                                          timeout, address, port);
}

std::size_t encode_ftpd_abort(unsigned char **buffer, std::uint32_t connection)
{
    return msgdef::encode<ftpd_abort_msg>(buffer, connection);
}
int send_ftpd_abort(SMTMSG_SEND_ARGS, std::uint32_t connection)
{
    return msgdef::send<ftpd_abort_msg>(to, from, "FTPD_ABORT", accept_event, reject_event, expire_event,
                                        timeout, connection);
}

std::size_t encode_ftpd_closectrl(unsigned char **buffer, std::uint32_t connection)
{
    return msgdef::encode<ftpd_closectrl_msg>(buffer, connection);
}
int send_ftpd_closectrl(SMTMSG_SEND_ARGS, std::uint32_t connection)
{
    return msgdef::send<ftpd_closectrl_msg>(to, from, "FTPD_CLOSECTRL", accept_event, reject_event,
                                            expire_event, timeout, connection);
}
