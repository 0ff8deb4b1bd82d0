// Resolver library of the DNS agent "smtrdns": builds PTR and A queries,
// tells when an answer has been read completely and turns an answer into a
// result (a name or an address with its time to live) or into further
// requests for the name servers it refers to.  Messages are RFC 1035 ones;
// every count, label, pointer and length of an answer is checked against
// the bytes read, so a hostile answer can only give no result.
#pragma once

#include <cstddef>
#include <cstdint>

struct jx_strtab;

constexpr std::size_t DNS_BUFFER_SIZE = 1536; // query and answer buffers
constexpr int DNS_KIND_NAME = 1;              // the name of an address (PTR)
constexpr int DNS_KIND_ADDRESS = 2;           // the address of a name (A)
constexpr int DNS_MAX_SERVERS = 3;
constexpr std::size_t DNS_SLOT_NAME = 256;

// One query still to be made by a lookup.
struct dns_request {
    dns_request *prev, *next;
    char *name;                   // asked for (kind 2) or found (kind 1)
    char *address_text;           // asked for (kind 1) or found (kind 2)
    std::uint32_t address;        // network byte order
    char *server_name;            // learnt from a referral
    std::uint32_t server_address; // network byte order
    std::uint16_t server_port;    // network byte order
    int kind;
    long ttl;
    std::uint16_t recursion;
    int configured; // made from an entry of the name-server list
    int config_index;
};

// The requests of one lookup, in the order they are tried.
struct dns_request_list {
    dns_request *head;
    dns_request *tail;
};

// A request of kind 1 (needs the address text) or kind 2 (needs the name),
// to port 53 without recursion; none when the text it needs is missing.
dns_request *dns_request_new(std::uint32_t address, const char *address_text, const char *name, int kind);
// Links a request after another (none: at the end of the list).
void dns_request_link(dns_request_list *list, dns_request *after, dns_request *request);
// Unlinks a request and frees it with its texts.
void dns_request_free(dns_request_list *list, dns_request *request);
void dns_request_free_all(dns_request_list *list);

// One answer slot: a name and the address found for it.
struct dns_slot {
    char name[DNS_SLOT_NAME];
    std::uint32_t address; // network byte order, 0 = none
    long ttl;
};

// The name servers a lookup asks, one list per process.
struct dns_name_server {
    std::uint32_t address; // network byte order
    std::uint16_t port;    // network byte order
    std::uint16_t recursion;
};
struct dns_name_server_list {
    dns_name_server entry[DNS_MAX_SERVERS];
    int count;
};
extern dns_name_server_list dns_name_servers;
extern int dns_debug; // lookup steps go to the console

// Reads "nameserver ADDRESS" lines of the resolver configuration into the
// list (up to three, recursion off) once per process; a missing file gives
// an empty list.  Does nothing once the servers have been configured with
// dns_set_name_servers, so that configured servers always win.
void dns_load_name_servers(dns_name_server_list *list);
// The two configured servers (an empty or unreadable text gives the
// all-ones address), both with the recursion flag, and the debug flag.
void dns_set_name_servers(const char *primary, const char *secondary, int recurse, int debug);
// Tests only: the resolver configuration file and the port name servers are
// asked on (host byte order; 0 restores 53).  Also forgets that the list
// was loaded or configured.
void dns_set_test_paths(const char *resolv_conf, std::uint16_t port);
// The port new requests go to, network byte order.
std::uint16_t dns_server_port();

// Queries in a new zero-filled buffer of DNS_BUFFER_SIZE bytes (free it with
// jx_free); the message length goes to *length.
unsigned char *dns_make_ptr_query(const char *address_text, std::uint16_t id, std::size_t *length,
                                  int recursion);
unsigned char *dns_make_a_query(const char *name, std::uint16_t id, std::size_t *length, int recursion);

// True when every counted question and record lies within the bytes read.
bool dns_answer_complete(const unsigned char *answer, std::size_t size);
bool dns_recursion_available(const unsigned char *answer, std::size_t size);
// Slots an answer needs: the answer count, or when that is 0 the larger of
// the authority and additional counts.  Callers make one more: slot 0 holds
// the name asked for and the answer section's result.
int dns_slot_count(const unsigned char *answer, std::size_t size);
// True when the answer gave the result of the current request (its name or
// address and time to live are set).  Otherwise requests for referred name
// servers may have been linked right after the current one.  Names in the
// invalid table are never asked again.
bool dns_parse_answer(const unsigned char *answer, std::size_t size, dns_request_list *list,
                      dns_request *current, const jx_strtab *invalid, dns_slot *slots, int slot_count);
// The slot for a name (see the agent's slot rules).
dns_slot *dns_find_slot(const char *name, dns_slot *slots, int slot_count);

const char *dns_rcode_text(int rcode);
const char *dns_type_text(int type);
const char *dns_class_text(int dns_class);

// Dotted text of an address in network byte order.
void dns_address_text(std::uint32_t address, char *text, std::size_t size);
