#include "server/kernel/dnsmsg.h"

#include "server/kernel/msgdef.h"

MSG_DEF(smtrdns_get_host_name, "qsq", &M::address, &M::address_text, &M::tag)
MSG_DEF(smtrdns_get_host_ip, "sq", &M::host_name, &M::tag)
MSG_DEF(host_name, "qsq", &M::address, &M::host_name, &M::tag)
MSG_DEF(host_ip, "qsq", &M::address, &M::host_name, &M::tag)

std::size_t encode_smtrdns_get_host_name(unsigned char **buffer, std::uint32_t address,
                                         const char *address_text, std::uint32_t tag)
{
    return msgdef::encode<smtrdns_get_host_name_msg>(buffer, address, address_text, tag);
}
int send_smtrdns_get_host_name(SMTMSG_SEND_ARGS, std::uint32_t address, const char *address_text,
                               std::uint32_t tag)
{
    return msgdef::send<smtrdns_get_host_name_msg>(to, from, "GET_HOST_NAME", accept_event, reject_event,
                                                   expire_event, timeout, address, address_text, tag);
}

std::size_t encode_smtrdns_get_host_ip(unsigned char **buffer, const char *host_name, std::uint32_t tag)
{
    return msgdef::encode<smtrdns_get_host_ip_msg>(buffer, host_name, tag);
}
int send_smtrdns_get_host_ip(SMTMSG_SEND_ARGS, const char *host_name, std::uint32_t tag)
{
    return msgdef::send<smtrdns_get_host_ip_msg>(to, from, "GET_HOST_IP", accept_event, reject_event,
                                                 expire_event, timeout, host_name, tag);
}

std::size_t encode_host_name(unsigned char **buffer, std::uint32_t address, const char *host_name,
                             std::uint32_t tag)
{
    return msgdef::encode<host_name_msg>(buffer, address, host_name, tag);
}
int send_host_name(SMTMSG_SEND_ARGS, std::uint32_t address, const char *host_name, std::uint32_t tag)
{
    return msgdef::send<host_name_msg>(to, from, "HOST_NAME", accept_event, reject_event, expire_event,
                                       timeout, address, host_name, tag);
}

std::size_t encode_host_ip(unsigned char **buffer, std::uint32_t address, const char *host_name,
                           std::uint32_t tag)
{
    return msgdef::encode<host_ip_msg>(buffer, address, host_name, tag);
}
int send_host_ip(SMTMSG_SEND_ARGS, std::uint32_t address, const char *host_name, std::uint32_t tag)
{
    return msgdef::send<host_ip_msg>(to, from, "HOST_IP", accept_event, reject_event, expire_event, timeout,
                                     address, host_name, tag);
}
