/*
 * Builds and sends the messages that tell the log agent what to do. Each definition pairs a string
 * of field letters with the struct members it covers, and the encoders and senders pass their
 * arguments to the msgdef templates, which pick the layout by the struct type. A sender adds the
 * event's name and hands the routing, follow-up events and timeout on unchanged. LOG also has a
 * reader that fills a record the caller supplies, and three events travel without a body.
 */
#include "server/web/xixlogm.h"

#include "server/kernel/msgdef.h"

// Letters and members pair up by position: s is a text, B a 16-bit number, q a 32-bit number, so
// "ssBB" covers primary, secondary, recurse and debug in turn. Changing a field means changing the
// letters, the member list, the struct, the encoder and the sender together.
MSG_DEF(xixlog_set_rdns, "ssBB", &M::primary, &M::secondary, &M::recurse, &M::debug)
MSG_DEF(xixlog_open, "ssssssssssB", &M::log_dir, &M::file_name, &M::format, &M::cycle_when, &M::cycle_how,
        &M::cycle_time, &M::cycle_day, &M::cycle_size, &M::cycle_lines, &M::cycle_arg, &M::translate)
MSG_DEF(xixlog_log, "ssssssssqqqsssss", &M::client_addr, &M::server_addr, &M::user, &M::service, &M::request,
        &M::query, &M::method, &M::status, &M::recd, &M::sent, &M::duration, &M::referer, &M::agent, &M::from,
        &M::file, &M::vhost)
MSG_DEF(xixlog_put, "s", &M::text)

std::size_t encode_xixlog_set_rdns(unsigned char **buffer, const char *primary, const char *secondary,
                                   std::uint16_t recurse, std::uint16_t debug)
{
    return msgdef::encode<xixlog_set_rdns_msg>(buffer, primary, secondary, recurse, debug);
}

int send_xixlog_set_rdns(SMTMSG_SEND_ARGS, const char *primary, const char *secondary, std::uint16_t recurse,
                         std::uint16_t debug)
{
    // Being static, the name is made once and reused by later calls. It says which event is sent,
    // while the template argument says how the body is laid out.
    static const smt_event_name name = smt_event_name_of("SET_RDNS");
    return msgdef::send<xixlog_set_rdns_msg>(to, from, name, accept_event, reject_event, expire_event,
                                             timeout, primary, secondary, recurse, debug);
}

// The ten texts share one type, so two swapped arguments still compile and end up in each other's
// fields; keep the order of the definition. Even cycle_size and cycle_lines travel as text, not as
// numbers.
std::size_t encode_xixlog_open(unsigned char **buffer, const char *log_dir, const char *file_name,
                               const char *format, const char *cycle_when, const char *cycle_how,
                               const char *cycle_time, const char *cycle_day, const char *cycle_size,
                               const char *cycle_lines, const char *cycle_arg, std::uint16_t translate)
{
    return msgdef::encode<xixlog_open_msg>(buffer, log_dir, file_name, format, cycle_when, cycle_how,
                                           cycle_time, cycle_day, cycle_size, cycle_lines, cycle_arg,
                                           translate);
}

int send_xixlog_open(SMTMSG_SEND_ARGS, const char *log_dir, const char *file_name, const char *format,
                     const char *cycle_when, const char *cycle_how, const char *cycle_time,
                     const char *cycle_day, const char *cycle_size, const char *cycle_lines,
                     const char *cycle_arg, std::uint16_t translate)
{
    static const smt_event_name name = smt_event_name_of("OPEN");
    return msgdef::send<xixlog_open_msg>(to, from, name, accept_event, reject_event, expire_event, timeout,
                                         log_dir, file_name, format, cycle_when, cycle_how, cycle_time,
                                         cycle_day, cycle_size, cycle_lines, cycle_arg, translate);
}

// The record is the caller's own and must not go to free_xixlog_log, which would free the texts
// and the record itself.
int view_xixlog_log(const void *body, std::size_t size, xixlog_log_msg *message)
{
    return msgdef::decode_view(body, size, message);
}

// The order is eight texts, three 32-bit numbers, then five texts, matching "ssssssssqqqsssss".
std::size_t encode_xixlog_log(unsigned char **buffer, const char *client_addr, const char *server_addr,
                              const char *user, const char *service, const char *request, const char *query,
                              const char *method, const char *status, std::uint32_t recd, std::uint32_t sent,
                              std::uint32_t duration, const char *referer, const char *agent,
                              const char *from, const char *file, const char *vhost)
{
    return msgdef::encode<xixlog_log_msg>(buffer, client_addr, server_addr, user, service, request, query,
                                          method, status, recd, sent, duration, referer, agent, from, file,
                                          vhost);
}

// The logged "from" field is called from_header here because the common send arguments already
// include a from, the one passed on right after to.
int send_xixlog_log(SMTMSG_SEND_ARGS, const char *client_addr, const char *server_addr, const char *user,
                    const char *service, const char *request, const char *query, const char *method,
                    const char *status, std::uint32_t recd, std::uint32_t sent, std::uint32_t duration,
                    const char *referer, const char *agent, const char *from_header, const char *file,
                    const char *vhost)
{
    static const smt_event_name name = smt_event_name_of("LOG");
    return msgdef::send<xixlog_log_msg>(to, from, name, accept_event, reject_event, expire_event, timeout,
                                        client_addr, server_addr, user, service, request, query, method,
                                        status, recd, sent, duration, referer, agent, from_header, file,
                                        vhost);
}

std::size_t encode_xixlog_put(unsigned char **buffer, const char *text)
{
    return msgdef::encode<xixlog_put_msg>(buffer, text);
}

int send_xixlog_put(SMTMSG_SEND_ARGS, const char *text)
{
    static const smt_event_name name = smt_event_name_of("PUT");
    return msgdef::send<xixlog_put_msg>(to, from, name, accept_event, reject_event, expire_event, timeout,
                                        text);
}

// An event without a body needs no struct and no definition, just its name. Giving it fields would
// take a definition and msgdef::send in place of send_empty.
int send_xixlog_cycle(SMTMSG_SEND_ARGS)
{
    static const smt_event_name name = smt_event_name_of("CYCLE");
    return msgdef::send_empty(to, from, name, accept_event, reject_event, expire_event, timeout);
}

int send_xixlog_clear(SMTMSG_SEND_ARGS)
{
    static const smt_event_name name = smt_event_name_of("CLEAR");
    return msgdef::send_empty(to, from, name, accept_event, reject_event, expire_event, timeout);
}

int send_xixlog_close(SMTMSG_SEND_ARGS)
{
    static const smt_event_name name = smt_event_name_of("CLOSE");
    return msgdef::send_empty(to, from, name, accept_event, reject_event, expire_event, timeout);
}
