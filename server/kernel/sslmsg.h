// SSL messages between the HTTP agent and an SSL agent.  No SSL agent is
// part of the server: the HTTP agent uses these only when it finds one.
#pragma once

#include "server/kernel/smtmsg.h"

#include <cstddef>
#include <cstdint>

// SSL_OPEN "s": the SSL configuration file.
struct ssl_open_msg {
    char *config_file;
};
std::size_t encode_ssl_open(unsigned char **buffer, const char *config_file);
int decode_ssl_open(const void *body, std::size_t size, ssl_open_msg **message);
void free_ssl_open(ssl_open_msg **message);
int send_ssl_open(SMTMSG_SEND_ARGS, const char *config_file);

// SSL_OPEN_OK "d": the SSL port.
struct ssl_open_ok_msg {
    std::uint16_t port;
};
std::size_t encode_ssl_open_ok(unsigned char **buffer, std::uint16_t port);
int decode_ssl_open_ok(const void *body, std::size_t size, ssl_open_ok_msg **message);
void free_ssl_open_ok(ssl_open_ok_msg **message);
int send_ssl_open_ok(SMTMSG_SEND_ARGS, std::uint16_t port);

// SSL_ACCEPTED "qssd": an accepted connection and its user; the second
// text and the number are the SSL agent's own.
struct ssl_accepted_msg {
    std::uint32_t socket;
    char *user;
    char *text;
    std::uint16_t value;
};
std::size_t encode_ssl_accepted(unsigned char **buffer, std::uint32_t socket, const char *user,
                                const char *text, std::uint16_t value);
int decode_ssl_accepted(const void *body, std::size_t size, ssl_accepted_msg **message);
void free_ssl_accepted(ssl_accepted_msg **message);
int send_ssl_accepted(SMTMSG_SEND_ARGS, std::uint32_t socket, const char *user, const char *text,
                      std::uint16_t value);

// SSL_READ_REQUEST "q".
struct ssl_read_request_msg {
    std::uint32_t socket;
};
std::size_t encode_ssl_read_request(unsigned char **buffer, std::uint32_t socket);
int decode_ssl_read_request(const void *body, std::size_t size, ssl_read_request_msg **message);
void free_ssl_read_request(ssl_read_request_msg **message);
int send_ssl_read_request(SMTMSG_SEND_ARGS, std::uint32_t socket);

// SSL_READ_OK "mM".
struct ssl_read_ok_msg {
    std::uint16_t size;
    unsigned char *data;
};
std::size_t encode_ssl_read_ok(unsigned char **buffer, std::uint16_t size, const void *data);
int decode_ssl_read_ok(const void *body, std::size_t size, ssl_read_ok_msg **message);
void free_ssl_read_ok(ssl_read_ok_msg **message);
int send_ssl_read_ok(SMTMSG_SEND_ARGS, std::uint16_t size, const void *data);

// SSL_WRITE_REQUEST "dqmMq": at most 65535 bytes per request.
struct ssl_write_request_msg {
    std::uint16_t timeout;
    std::uint32_t socket;
    std::uint16_t size;
    unsigned char *data;
    std::uint32_t tag;
};
std::size_t encode_ssl_write_request(unsigned char **buffer, std::uint16_t timeout, std::uint32_t socket,
                                     std::uint16_t size, const void *data, std::uint32_t tag);
int decode_ssl_write_request(const void *body, std::size_t size, ssl_write_request_msg **message);
void free_ssl_write_request(ssl_write_request_msg **message);
int send_ssl_write_request(SMTMSG_SEND_ARGS, std::uint16_t ssl_timeout, std::uint32_t socket,
                           std::uint16_t size, const void *data, std::uint32_t tag);

// SSL_WRITE_OK "qq".
struct ssl_write_ok_msg {
    std::uint32_t socket;
    std::uint32_t tag;
};
std::size_t encode_ssl_write_ok(unsigned char **buffer, std::uint32_t socket, std::uint32_t tag);
int decode_ssl_write_ok(const void *body, std::size_t size, ssl_write_ok_msg **message);
void free_ssl_write_ok(ssl_write_ok_msg **message);
int send_ssl_write_ok(SMTMSG_SEND_ARGS, std::uint32_t socket, std::uint32_t tag);

// SSL_PUT_SLICE "qsqq": send a file's bytes from start to end offset.
struct ssl_put_slice_msg {
    std::uint32_t socket;
    char *file_name;
    std::uint32_t start;
    std::uint32_t end;
};
std::size_t encode_ssl_put_slice(unsigned char **buffer, std::uint32_t socket, const char *file_name,
                                 std::uint32_t start, std::uint32_t end);
int decode_ssl_put_slice(const void *body, std::size_t size, ssl_put_slice_msg **message);
void free_ssl_put_slice(ssl_put_slice_msg **message);
int send_ssl_put_slice(SMTMSG_SEND_ARGS, std::uint32_t socket, const char *file_name, std::uint32_t start,
                       std::uint32_t end);

// SSL_PUT_SLICE_OK and SSL_ERROR "q".
struct ssl_put_slice_ok_msg {
    std::uint32_t value;
};
std::size_t encode_ssl_put_slice_ok(unsigned char **buffer, std::uint32_t value);
int decode_ssl_put_slice_ok(const void *body, std::size_t size, ssl_put_slice_ok_msg **message);
void free_ssl_put_slice_ok(ssl_put_slice_ok_msg **message);
int send_ssl_put_slice_ok(SMTMSG_SEND_ARGS, std::uint32_t value);

struct ssl_error_msg {
    std::uint32_t code;
};
std::size_t encode_ssl_error(unsigned char **buffer, std::uint32_t code);
int decode_ssl_error(const void *body, std::size_t size, ssl_error_msg **message);
void free_ssl_error(ssl_error_msg **message);
int send_ssl_error(SMTMSG_SEND_ARGS, std::uint32_t code);

// Events without a body: SSL_CLOSE, SSL_RESTART.
int send_ssl_close(SMTMSG_SEND_ARGS);
int send_ssl_restart(SMTMSG_SEND_ARGS);
