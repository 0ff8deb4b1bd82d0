// LDAP v3 messages the directory understands: bind, unbind and search
// requests decoded straight from the received bytes, and the bind response,
// search result entry and search result done (and the result that refuses
// any other operation) encoded into a `ber_buf`.
//
// Input is bounded before anything is decoded: `ldap_message_size` tells a
// complete message from a short one (wait for more) and from a malformed one
// (close the connection), refusing length fields wider than four octets and
// messages above LDAP_MAX_MESSAGE.  Filters nest at most LDAP_MAX_FILTER_DEPTH
// deep and hold at most LDAP_MAX_FILTER_NODES nodes; a search names at most
// LDAP_MAX_ATTRIBUTES attributes.  Nothing is allocated by a peer's length.
//
// Texts of decoded requests point into the received data; texts of entries
// are owned by the back end that made them, the nodes by the entry.
#pragma once

#include "server/shell/ber.h"

#include <cstddef>

constexpr std::size_t LDAP_MAX_MESSAGE = 256 * 1024;
constexpr int LDAP_MAX_FILTER_DEPTH = 32;
constexpr int LDAP_MAX_FILTER_NODES = 1024;
constexpr int LDAP_MAX_ATTRIBUTES = 256;
// Message ids are 0 .. 2^31-1; anything else is a protocol error.
constexpr long LDAP_MAX_MESSAGE_ID = 0x7FFFFFFFL;

enum {
    LDAP_OP_BIND_REQUEST = 0,
    LDAP_OP_BIND_RESPONSE = 1,
    LDAP_OP_UNBIND_REQUEST = 2,
    LDAP_OP_SEARCH_REQUEST = 3,
    LDAP_OP_SEARCH_ENTRY = 4,
    LDAP_OP_SEARCH_DONE = 5,
    LDAP_OP_MODIFY_REQUEST = 6,
    LDAP_OP_ADD_REQUEST = 8,
    LDAP_OP_DELETE_REQUEST = 10,
    LDAP_OP_MODIFY_DN_REQUEST = 12,
    LDAP_OP_COMPARE_REQUEST = 14,
    LDAP_OP_ABANDON_REQUEST = 16,
    LDAP_OP_EXTENDED_REQUEST = 23,
    LDAP_OP_EXTENDED_RESPONSE = 24,
};

// Result codes the directory answers with besides success.
enum {
    LDAP_PROTOCOL_ERROR = 2,
    LDAP_SIZE_LIMIT_EXCEEDED = 4,
    LDAP_INVALID_CREDENTIALS = 49,
    LDAP_UNWILLING_TO_PERFORM = 53,
};

enum ldap_filter_type {
    LDAP_FILTER_AND = 0,
    LDAP_FILTER_OR = 1,
    LDAP_FILTER_NOT = 2,
    LDAP_FILTER_EQUALITY = 3,
    LDAP_FILTER_SUBSTRINGS = 4,
    LDAP_FILTER_GREATER_OR_EQUAL = 5,
    LDAP_FILTER_LESS_OR_EQUAL = 6,
    LDAP_FILTER_PRESENT = 7,
    LDAP_FILTER_APPROX = 8,
};

enum {
    LDAP_SUBSTRING_INITIAL = 0,
    LDAP_SUBSTRING_ANY = 1,
    LDAP_SUBSTRING_FINAL = 2,
};

struct ldap_value {
    int len = 0;
    const char *text = nullptr;
    ldap_value *next = nullptr;
};

struct ldap_attribute {
    int len = 0;
    const char *type = nullptr;
    ldap_value *values = nullptr;
    ldap_attribute *next = nullptr;
};

struct ldap_attr_name {
    int len = 0;
    const char *text = nullptr;
    ldap_attr_name *next = nullptr;
};

struct ldap_entry {
    int dn_len = 0;
    const char *dn = nullptr;
    ldap_attribute *attributes = nullptr;
    int pooled = 0; // the nodes belong to the back end, not to the entry
};

struct ldap_substring {
    int kind = 0;
    ber_string value;
    ldap_substring *next = nullptr;
};

struct ldap_filter {
    int type = 0;
    ber_string attribute;
    ber_string value;
    ldap_substring *substrings = nullptr;
    ldap_filter *children = nullptr;
    ldap_filter *next = nullptr;
};

struct ldap_search {
    void *state = nullptr;                // the back end's search state
    void (*state_free)(void *) = nullptr; // and how to free it
    ber_string base;
    long scope = 0;
    long deref = 0;
    long size_limit = 0;
    long time_limit = 0;
    long types_only = 0;
    ldap_filter *filter = nullptr;
    ldap_attr_name *attributes = nullptr;
    int result = 0; // result code of the SearchResultDone, set by the back end
};

// Size of the first message in data: > 0 complete (its total length),
// 0 not yet complete, -1 malformed or too large (close the connection).
long ldap_message_size(const void *data, std::size_t size);

// Fails for a message id outside 0 .. LDAP_MAX_MESSAGE_ID.
int ldap_read_message(ber_reader *r, long *message_id, int *operation, long *length);
int ldap_read_bind_request(ber_reader *r, long *version, ber_string *name, ber_string *password);
int ldap_read_search_request(ber_reader *r, ldap_search *search);
// Reads one filter element; depth and node count bound the tree.
int ldap_read_filter(ber_reader *r, ldap_filter **filter, int depth = 0, int *nodes = nullptr);

// Writers: each returns the octets it encodes (measures without a buffer).
int ldap_write_result(ber_buf *b, int code, const char *matched, const char *message,
                      const char *referral = nullptr);
int ldap_write_envelope(ber_buf *b, long message_id, int operation, std::size_t body_length);
int ldap_write_entry(ber_buf *b, const ldap_entry *entry);
int ldap_write_attributes(ber_buf *b, const ldap_attribute *attributes);
int ldap_write_values(ber_buf *b, const ldap_value *values);
// Puts the envelope in front of a body written from the end of the header area.
int ldap_finish_message(ber_buf *b, long message_id, int operation);

void ldap_search_free(ldap_search *search);
void ldap_entry_free(ldap_entry *entry);
void ldap_filter_free(ldap_filter *filter);
// Append at the tail; a negative length is taken from the text.
ldap_value *ldap_add_value(ldap_value **list, const char *text, int len = -1);
ldap_attribute *ldap_add_attribute(ldap_attribute **list, const char *type, int len = -1);

// Writes the filter tree, one node a line, to standard output.
void ldap_filter_print(const ldap_filter *filter, int depth = 0);
