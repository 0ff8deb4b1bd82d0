// Nodes of a circular doubly linked list, each holding a key with either a
// text or an integer.  A node made without a list head is a ring of its own
// until the caller links it elsewhere.
#pragma once

#include <cstdint>

struct key_value_list {
    key_value_list *next;
    key_value_list *prev;
    char *key;
    union {
        char *text; // or none
        int32_t value;
    };
};

// New node with copies of key and text; with a head it is linked at the end
// of that list.  Returns the node.
key_value_list *key_value_list_add_text(key_value_list *head, const char *key, const char *text);
key_value_list *key_value_list_add_int(key_value_list *head, const char *key, int32_t value);
// Unlink the node and free it with its key (and text).
void key_value_list_free_text(key_value_list *node);
void key_value_list_free_int(key_value_list *node);
