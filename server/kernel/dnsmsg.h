// DNS lookup messages between the log agent and the lookup agent.  The tag
// is the requester's value, returned unchanged.  HOST_ERROR, HOST_END and
// HOST_TIMEOUT carry an empty text and have no family.  The families follow
// the message layer's conventions (smtmsg.h) and are generated from the
// table below.
#pragma once

#include "server/kernel/msgtable.h"
#include "server/kernel/smtmsg.h"

#include <cstddef>
#include <cstdint>

// clang-format off
#define DNSMSG_TABLE(MSG, RECORD, EMPTY)                                                                     \
    /* The name of an address, given as a number (0 when only the text is given) and as dotted text. */     \
    MSG(smtrdns_get_host_name, ((smtrdns_get_host_name, "GET_HOST_NAME")),                                   \
        (q, address), (s, address_text), (q, tag))                                                           \
    /* The address of a host name. */                                                                        \
    MSG(smtrdns_get_host_ip, ((smtrdns_get_host_ip, "GET_HOST_IP")),                                         \
        (s, host_name), (q, tag))                                                                            \
    /* The answer to every requester of a lookup. */                                                         \
    MSG(host_name, ((host_name, "HOST_NAME")),                                                               \
        (q, address), (s, host_name), (q, tag))                                                              \
    MSG(host_ip, ((host_ip, "HOST_IP")),                                                                     \
        (q, address), (s, host_name), (q, tag))
// clang-format on

DNSMSG_TABLE(MSGT_DECLARE, MSGT_DECLARE_RECORD, MSGT_DECLARE_EMPTY)
