// DNS lookup messages between the log agent and the lookup agent.  The tag
// is the requester's value, returned unchanged.  HOST_ERROR, HOST_END and
// HOST_TIMEOUT carry an empty text and have no family.
#pragma once

#include "server/kernel/smtmsg.h"

#include <cstddef>
#include <cstdint>

// GET_HOST_NAME "qsq": the name of an address, given as a number (0 when
// only the text is given) and as dotted text.
struct smtrdns_get_host_name_msg {
    std::uint32_t address;
    char *address_text;
    std::uint32_t tag;
};
std::size_t encode_smtrdns_get_host_name(unsigned char **buffer, std::uint32_t address,
                                         const char *address_text, std::uint32_t tag);
int decode_smtrdns_get_host_name(const void *body, std::size_t size, smtrdns_get_host_name_msg **message);
void free_smtrdns_get_host_name(smtrdns_get_host_name_msg **message);
int send_smtrdns_get_host_name(SMTMSG_SEND_ARGS, std::uint32_t address, const char *address_text,
                               std::uint32_t tag);

// GET_HOST_IP "sq": the address of a host name.
struct smtrdns_get_host_ip_msg {
    char *host_name;
    std::uint32_t tag;
};
std::size_t encode_smtrdns_get_host_ip(unsigned char **buffer, const char *host_name, std::uint32_t tag);
int decode_smtrdns_get_host_ip(const void *body, std::size_t size, smtrdns_get_host_ip_msg **message);
void free_smtrdns_get_host_ip(smtrdns_get_host_ip_msg **message);
int send_smtrdns_get_host_ip(SMTMSG_SEND_ARGS, const char *host_name, std::uint32_t tag);

// HOST_NAME and HOST_IP "qsq": the answer to every requester of a lookup.
struct host_name_msg {
    std::uint32_t address;
    char *host_name;
    std::uint32_t tag;
};
std::size_t encode_host_name(unsigned char **buffer, std::uint32_t address, const char *host_name,
                             std::uint32_t tag);
int decode_host_name(const void *body, std::size_t size, host_name_msg **message);
void free_host_name(host_name_msg **message);
int send_host_name(SMTMSG_SEND_ARGS, std::uint32_t address, const char *host_name, std::uint32_t tag);

struct host_ip_msg {
    std::uint32_t address;
    char *host_name;
    std::uint32_t tag;
};
std::size_t encode_host_ip(unsigned char **buffer, std::uint32_t address, const char *host_name,
                           std::uint32_t tag);
int decode_host_ip(const void *body, std::size_t size, host_ip_msg **message);
void free_host_ip(host_ip_msg **message);
int send_host_ip(SMTMSG_SEND_ARGS, std::uint32_t address, const char *host_name, std::uint32_t tag);
