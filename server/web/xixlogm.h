// Messages of the log-file agent xixlog.  Every message with a body has
//   std::size_t encode_xixlog_<m>(unsigned char **buffer, fields...)
//       a new body of exactly its size (the caller frees it), its size, 0
//       when out of memory;
//   int decode_xixlog_<m>(const void *body, std::size_t size, xixlog_<m>_msg **msg)
//       0 and a new record, or -1 (malformed body) and none;
//   void free_xixlog_<m>(xixlog_<m>_msg **msg)
//       frees the record's texts and the record, empties *msg;
// and every event a sender returning the kernel's send result, -1 when
// nothing was sent.
#pragma once

#include "server/kernel/smtmsg.h"

#include <cstddef>
#include <cstdint>

// SET_RDNS "ssBB": name servers for the host-name lookups.
struct xixlog_set_rdns_msg {
    char *primary;
    char *secondary;
    std::uint16_t recurse;
    std::uint16_t debug;
};
std::size_t encode_xixlog_set_rdns(unsigned char **buffer, const char *primary, const char *secondary,
                                   std::uint16_t recurse, std::uint16_t debug);
int decode_xixlog_set_rdns(const void *body, std::size_t size, xixlog_set_rdns_msg **message);
void free_xixlog_set_rdns(xixlog_set_rdns_msg **message);
int send_xixlog_set_rdns(SMTMSG_SEND_ARGS, const char *primary, const char *secondary, std::uint16_t recurse,
                         std::uint16_t debug);

// OPEN "ssssssssssB": where the log goes, its line format and its cycling.
struct xixlog_open_msg {
    char *log_dir;
    char *file_name;
    char *format; // a built-in format's name or a template
    char *cycle_when;
    char *cycle_how;
    char *cycle_time; // "hh:mm"
    char *cycle_day;
    char *cycle_size; // kilobytes
    char *cycle_lines;
    char *cycle_arg;
    std::uint16_t translate; // look client names up
};
std::size_t encode_xixlog_open(unsigned char **buffer, const char *log_dir, const char *file_name,
                               const char *format, const char *cycle_when, const char *cycle_how,
                               const char *cycle_time, const char *cycle_day, const char *cycle_size,
                               const char *cycle_lines, const char *cycle_arg, std::uint16_t translate);
int decode_xixlog_open(const void *body, std::size_t size, xixlog_open_msg **message);
void free_xixlog_open(xixlog_open_msg **message);
int send_xixlog_open(SMTMSG_SEND_ARGS, const char *log_dir, const char *file_name, const char *format,
                     const char *cycle_when, const char *cycle_how, const char *cycle_time,
                     const char *cycle_day, const char *cycle_size, const char *cycle_lines,
                     const char *cycle_arg, std::uint16_t translate);

// LOG "ssssssssqqqsssss": one served request.
struct xixlog_log_msg {
    char *client_addr;
    char *server_addr;
    char *user;
    char *service;
    char *request; // the request line
    char *query;
    char *method;
    char *status;
    std::uint32_t recd;
    std::uint32_t sent;
    std::uint32_t duration; // milliseconds
    char *referer;
    char *agent;
    char *from;
    char *file;
    char *vhost;
};
std::size_t encode_xixlog_log(unsigned char **buffer, const char *client_addr, const char *server_addr,
                              const char *user, const char *service, const char *request, const char *query,
                              const char *method, const char *status, std::uint32_t recd, std::uint32_t sent,
                              std::uint32_t duration, const char *referer, const char *agent,
                              const char *from, const char *file, const char *vhost);
int decode_xixlog_log(const void *body, std::size_t size, xixlog_log_msg **message);
void free_xixlog_log(xixlog_log_msg **message);
// Reads the body into *message without copying: the texts point into the
// body, which must outlive them.  0, or -1 for a short or broken body.
int view_xixlog_log(const void *body, std::size_t size, xixlog_log_msg *message);
int send_xixlog_log(SMTMSG_SEND_ARGS, const char *client_addr, const char *server_addr, const char *user,
                    const char *service, const char *request, const char *query, const char *method,
                    const char *status, std::uint32_t recd, std::uint32_t sent, std::uint32_t duration,
                    const char *referer, const char *agent, const char *from_header, const char *file,
                    const char *vhost);

// PUT "s": one plain line.
struct xixlog_put_msg {
    char *text;
};
std::size_t encode_xixlog_put(unsigned char **buffer, const char *text);
int decode_xixlog_put(const void *body, std::size_t size, xixlog_put_msg **message);
void free_xixlog_put(xixlog_put_msg **message);
int send_xixlog_put(SMTMSG_SEND_ARGS, const char *text);

// CYCLE, CLEAR, CLOSE: no body.
int send_xixlog_cycle(SMTMSG_SEND_ARGS);
int send_xixlog_clear(SMTMSG_SEND_ARGS);
int send_xixlog_close(SMTMSG_SEND_ARGS);
