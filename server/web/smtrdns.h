// DNS agent: answers "GET_HOST_NAME" (the name of an IPv4 address) and
// "GET_HOST_IP" (the address of a host name) for the log agent.  A cache
// seeded from the hosts file answers at once; otherwise one thread per
// subject asks the name servers over UDP itself, following referrals, and
// answers every requester of that subject with exactly one of "HOST_NAME",
// "HOST_IP", "HOST_END", "HOST_ERROR" or "HOST_TIMEOUT".
#pragma once

#include "server/kernel/smtlib.h"
#include "server/web/rdns_resolver.h"

#include <cstdint>

struct jx_strtab;

// One requester of a lookup.
struct smtrdns_requester {
    smt_qid queue;
    std::uint32_t tag;
};

// Context of one smtrdns thread.
struct smtrdns_tcb {
    int socket; // -1 = none
    std::size_t answer_size;
    int thread_type;
    smt_qid reply_to; // master: the request being handled
    std::uint32_t tag;
    std::uint32_t server_address; // network byte order
    std::uint32_t address;        // subject, network byte order
    char *address_text;
    char *host_name;
    unsigned char *buffer; // DNS_BUFFER_SIZE bytes: the query, then the answer
    std::size_t query_length;
    std::uint16_t query_id;
    dns_request_list requests;
    smtrdns_requester *requesters;
    int requester_count;
    dns_request *current;
    jx_strtab *invalid; // names already tried in this lookup
    int kind;
    dns_slot *slots;
    int slot_count;
    int done; // the requesters have been answered
};

// Declares the agent once, starts the operator, socket and timer agents and
// the master thread: 0, or -1 on failure.  Takes the name servers of the
// log agent's "SET_RDNS".
int smtrdns_init();

// Tests only: the hosts file the cache is seeded from (none: /etc/hosts).
void smtrdns_set_hosts_file(const char *path);
