// FTP messages between the control-connection agent and the data-connection
// agent.  The control agent sends requests to the data agent's main thread,
// which passes each one on to the data thread named after the control
// connection's number (the first field).  Addresses are IPv4 in host byte
// order.  FTPD_CONNECTED, FTPD_END, FTPD_ERROR and FTPD_ABORTED carry an empty
// text and have no family.
#pragma once

#include "server/kernel/smtmsg.h"

#include <cstddef>
#include <cstdint>

// FTPD_PUT_FILE "qddsqqds": send a file to the client.
struct ftpd_put_file_msg {
    std::uint32_t connection;
    std::uint16_t passive;   // 1 = the data connection is the passive one
    std::uint16_t file_type; // 1 = ASCII, else binary
    char *file_name;
    std::uint32_t restart; // offset to send from
    std::uint32_t address;
    std::uint16_t port;
    char *pipe;
};
std::size_t encode_ftpd_put_file(unsigned char **buffer, std::uint32_t connection, std::uint16_t passive,
                                 std::uint16_t file_type, const char *file_name, std::uint32_t restart,
                                 std::uint32_t address, std::uint16_t port, const char *pipe);
int decode_ftpd_put_file(const void *body, std::size_t size, ftpd_put_file_msg **message);
void free_ftpd_put_file(ftpd_put_file_msg **message);
int send_ftpd_put_file(SMTMSG_SEND_ARGS, std::uint32_t connection, std::uint16_t passive,
                       std::uint16_t file_type, const char *file_name, std::uint32_t restart,
                       std::uint32_t address, std::uint16_t port, const char *pipe);

// FTPD_GET_FILE "qddsqqdqs": receive a file from the client.
struct ftpd_get_file_msg {
    std::uint32_t connection;
    std::uint16_t passive;
    std::uint16_t file_type;
    char *file_name;
    std::uint32_t restart;
    std::uint32_t address;
    std::uint16_t port;
    std::uint32_t max_size; // all bits set = no limit
    char *pipe;
};
std::size_t encode_ftpd_get_file(unsigned char **buffer, std::uint32_t connection, std::uint16_t passive,
                                 std::uint16_t file_type, const char *file_name, std::uint32_t restart,
                                 std::uint32_t address, std::uint16_t port, std::uint32_t max_size,
                                 const char *pipe);
int decode_ftpd_get_file(const void *body, std::size_t size, ftpd_get_file_msg **message);
void free_ftpd_get_file(ftpd_get_file_msg **message);
int send_ftpd_get_file(SMTMSG_SEND_ARGS, std::uint32_t connection, std::uint16_t passive,
                       std::uint16_t file_type, const char *file_name, std::uint32_t restart,
                       std::uint32_t address, std::uint16_t port, std::uint32_t max_size, const char *pipe);

// FTPD_APPEND_FILE "qddsqdqs": as FTPD_GET_FILE without a restart offset.
struct ftpd_append_file_msg {
    std::uint32_t connection;
    std::uint16_t passive;
    std::uint16_t file_type;
    char *file_name;
    std::uint32_t address;
    std::uint16_t port;
    std::uint32_t max_size;
    char *pipe;
};
std::size_t encode_ftpd_append_file(unsigned char **buffer, std::uint32_t connection, std::uint16_t passive,
                                    std::uint16_t file_type, const char *file_name, std::uint32_t address,
                                    std::uint16_t port, std::uint32_t max_size, const char *pipe);
int decode_ftpd_append_file(const void *body, std::size_t size, ftpd_append_file_msg **message);
void free_ftpd_append_file(ftpd_append_file_msg **message);
int send_ftpd_append_file(SMTMSG_SEND_ARGS, std::uint32_t connection, std::uint16_t passive,
                          std::uint16_t file_type, const char *file_name, std::uint32_t address,
                          std::uint16_t port, std::uint32_t max_size, const char *pipe);

// FTPD_PASSIVE "qdq": open the passive data socket.
struct ftpd_passive_msg {
    std::uint32_t connection;
    std::uint16_t port;
    std::uint32_t address;
};
std::size_t encode_ftpd_passive(unsigned char **buffer, std::uint32_t connection, std::uint16_t port,
                                std::uint32_t address);
int decode_ftpd_passive(const void *body, std::size_t size, ftpd_passive_msg **message);
void free_ftpd_passive(ftpd_passive_msg **message);
int send_ftpd_passive(SMTMSG_SEND_ARGS, std::uint32_t connection, std::uint16_t port, std::uint32_t address);

// FTPD_PASS_OK "qd": address and port of the passive socket.
struct ftpd_pass_ok_msg {
    std::uint32_t address;
    std::uint16_t port;
};
std::size_t encode_ftpd_pass_ok(unsigned char **buffer, std::uint32_t address, std::uint16_t port);
int decode_ftpd_pass_ok(const void *body, std::size_t size, ftpd_pass_ok_msg **message);
void free_ftpd_pass_ok(ftpd_pass_ok_msg **message);
int send_ftpd_pass_ok(SMTMSG_SEND_ARGS, std::uint32_t address, std::uint16_t port);

// FTPD_ABORT, FTPD_CLOSECTRL "q": the control connection's number.
struct ftpd_abort_msg {
    std::uint32_t connection;
};
std::size_t encode_ftpd_abort(unsigned char **buffer, std::uint32_t connection);
int decode_ftpd_abort(const void *body, std::size_t size, ftpd_abort_msg **message);
void free_ftpd_abort(ftpd_abort_msg **message);
int send_ftpd_abort(SMTMSG_SEND_ARGS, std::uint32_t connection);

struct ftpd_closectrl_msg {
    std::uint32_t connection;
};
std::size_t encode_ftpd_closectrl(unsigned char **buffer, std::uint32_t connection);
int decode_ftpd_closectrl(const void *body, std::size_t size, ftpd_closectrl_msg **message);
void free_ftpd_closectrl(ftpd_closectrl_msg **message);
int send_ftpd_closectrl(SMTMSG_SEND_ARGS, std::uint32_t connection);
