// A node of the argument and result trees of the /rpc interface.  A node
// is a string, a 32-bit integer or a struct; it owns a copy of its name,
// its text (string nodes) and its children, which keep the order in which
// they were added.  Names need not be unique: a lookup takes the first
// child of the name.  Allocation failures are fatal assertions.
#pragma once

#include <cstdint>

enum { RPC_ARG_STRING = 0, RPC_ARG_INT = 1, RPC_ARG_STRUCT = 2 };

struct rpc_argument;
// Releases a node's value (string nodes free their text).
using rpc_arg_free_fn = void (*)(rpc_argument *node);
// A node's text form.
using rpc_arg_text_fn = const char *(*)(rpc_argument *node);

struct rpc_argument {
    rpc_argument *next, *prev;  // siblings; a root's point to itself
    rpc_argument *first, *last; // children, none when empty
    rpc_argument *parent;       // none for a root
    char *name;
    char *text;          // string nodes
    std::int32_t number; // integer nodes
    int kind;
    rpc_arg_free_fn free_value; // none: nothing to release
    rpc_arg_text_fn to_string;  // none: the text form is ""
};

// A node of the kind; text is copied for string nodes, number used for
// integer nodes.
rpc_argument *rpc_arg_new(const char *name, int kind, const char *text, std::int32_t number,
                          rpc_arg_free_fn free_value, rpc_arg_text_fn to_string);
// A copy of the text ("" when none).
rpc_argument *rpc_arg_string(const char *name, const char *text);
rpc_argument *rpc_arg_int(const char *name, std::int32_t value);
rpc_argument *rpc_arg_struct(const char *name);
// Appends child (a root) at the end of parent's children; returns child.
rpc_argument *rpc_arg_add(rpc_argument *parent, rpc_argument *child);
// The first child of exactly that name, or none.
rpc_argument *rpc_arg_find(rpc_argument *node, const char *name);
// The text form of that child, "" when there is none.
const char *rpc_arg_get(rpc_argument *node, const char *name);
// The text form: a string node's text; an integer formatted "%i" into one
// buffer shared by all integer nodes (valid until the next such call);
// "" for a struct.
const char *rpc_arg_to_string(rpc_argument *node);
// Frees the children, then the node, and unlinks it from its parent.
void rpc_arg_free(rpc_argument *node);
