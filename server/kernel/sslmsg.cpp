#include "server/kernel/sslmsg.h"

#include "server/kernel/msgdef.h"

MSG_DEF(ssl_open, "s", &M::config_file)
MSG_DEF(ssl_open_ok, "d", &M::port)
MSG_DEF(ssl_accepted, "qssd", &M::socket, &M::user, &M::text, &M::value)
MSG_DEF(ssl_read_request, "q", &M::socket)
MSG_DEF(ssl_read_ok, "mM", &M::size, &M::data)
MSG_DEF(ssl_write_request, "dqmMq", &M::timeout, &M::socket, &M::size, &M::data, &M::tag)
MSG_DEF(ssl_write_ok, "qq", &M::socket, &M::tag)
MSG_DEF(ssl_put_slice, "qsqq", &M::socket, &M::file_name, &M::start, &M::end)
MSG_DEF(ssl_put_slice_ok, "q", &M::value)
MSG_DEF(ssl_error, "q", &M::code)

std::size_t encode_ssl_open(unsigned char **buffer, const char *config_file)
{
    return msgdef::encode<ssl_open_msg>(buffer, config_file);
}
int send_ssl_open(SMTMSG_SEND_ARGS, const char *config_file)
{
    return msgdef::send<ssl_open_msg>(to, from, "SSL_OPEN", accept_event, reject_event, expire_event, timeout,
                                      config_file);
}

std::size_t encode_ssl_open_ok(unsigned char **buffer, std::uint16_t port)
{
    return msgdef::encode<ssl_open_ok_msg>(buffer, port);
}
int send_ssl_open_ok(SMTMSG_SEND_ARGS, std::uint16_t port)
{
    return msgdef::send<ssl_open_ok_msg>(to, from, "SSL_OPEN_OK", accept_event, reject_event, expire_event,
                                         timeout, port);
}

std::size_t encode_ssl_accepted(unsigned char **buffer, std::uint32_t socket, const char *user,
                                const char *text, std::uint16_t value)
{
    return msgdef::encode<ssl_accepted_msg>(buffer, socket, user, text, value);
}
int send_ssl_accepted(SMTMSG_SEND_ARGS, std::uint32_t socket, const char *user, const char *text,
                      std::uint16_t value)
{
    return msgdef::send<ssl_accepted_msg>(to, from, "SSL_ACCEPTED", accept_event, reject_event, expire_event,
                                          timeout, socket, user, text, value);
}

std::size_t encode_ssl_read_request(unsigned char **buffer, std::uint32_t socket)
{
    return msgdef::encode<ssl_read_request_msg>(buffer, socket);
}
int send_ssl_read_request(SMTMSG_SEND_ARGS, std::uint32_t socket)
{
    return msgdef::send<ssl_read_request_msg>(to, from, "SSL_READ_REQUEST", accept_event, reject_event,
                                              expire_event, timeout, socket);
}

std::size_t encode_ssl_read_ok(unsigned char **buffer, std::uint16_t size, const void *data)
{
    return msgdef::encode<ssl_read_ok_msg>(buffer, size, data);
}
int send_ssl_read_ok(SMTMSG_SEND_ARGS, std::uint16_t size, const void *data)
{
    return msgdef::send<ssl_read_ok_msg>(to, from, "SSL_READ_OK", accept_event, reject_event, expire_event,
                                         timeout, size, data);
}

std::size_t encode_ssl_write_request(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                     std::uint16_t size, const void *data, std::uint32_t tag)
{
    return msgdef::encode<ssl_write_request_msg>(buffer, timeout, socket, size, data, tag);
}
int send_ssl_write_request(SMTMSG_SEND_ARGS, std::uint16_t ssl_timeout, std::uint32_t socket,
                           std::uint16_t size, const void *data, std::uint32_t tag)
{
    return msgdef::send<ssl_write_request_msg>(to, from, "SSL_WRITE_REQUEST", accept_event, reject_event,
                                               expire_event, timeout, ssl_timeout, socket, size, data, tag);
}

std::size_t encode_ssl_write_ok(unsigned char **buffer, std::uint32_t socket, std::uint32_t tag)
{
    return msgdef::encode<ssl_write_ok_msg>(buffer, socket, tag);
}
int send_ssl_write_ok(SMTMSG_SEND_ARGS, std::uint32_t socket, std::uint32_t tag)
{
    return msgdef::send<ssl_write_ok_msg>(to, from, "SSL_WRITE_OK", accept_event, reject_event, expire_event,
                                          timeout, socket, tag);
}

std::size_t encode_ssl_put_slice(unsigned char **buffer, std::uint32_t socket, const char *file_name,
                                 std::uint32_t start, std::uint32_t end)
{
    return msgdef::encode<ssl_put_slice_msg>(buffer, socket, file_name, start, end);
}
int send_ssl_put_slice(SMTMSG_SEND_ARGS, std::uint32_t socket, const char *file_name, std::uint32_t start,
                       std::uint32_t end)
{
    return msgdef::send<ssl_put_slice_msg>(to, from, "SSL_PUT_SLICE", accept_event, reject_event,
                                           expire_event, timeout, socket, file_name, start, end);
}

std::size_t encode_ssl_put_slice_ok(unsigned char **buffer, std::uint32_t value)
{
    return msgdef::encode<ssl_put_slice_ok_msg>(buffer, value);
}
int send_ssl_put_slice_ok(SMTMSG_SEND_ARGS, std::uint32_t value)
{
    return msgdef::send<ssl_put_slice_ok_msg>(to, from, "SSL_PUT_SLICE_OK", accept_event, reject_event,
                                              expire_event, timeout, value);
}

std::size_t encode_ssl_error(unsigned char **buffer, std::uint32_t code)
{
    return msgdef::encode<ssl_error_msg>(buffer, code);
}
int send_ssl_error(SMTMSG_SEND_ARGS, std::uint32_t code)
{
    return msgdef::send<ssl_error_msg>(to, from, "SSL_ERROR", accept_event, reject_event, expire_event,
                                       timeout, code);
}

int send_ssl_close(SMTMSG_SEND_ARGS)
{
    return msgdef::send_empty(to, from, "SSL_CLOSE", accept_event, reject_event, expire_event, timeout);
}
int send_ssl_restart(SMTMSG_SEND_ARGS)
{
    return msgdef::send_empty(to, from, "SSL_RESTART", accept_event, reject_event, expire_event, timeout);
}
