// Doubly linked circular list of pointer-sized values typed by a
// class_descriptor, with index access, lookups by identity or by the
// descriptor's compare, sorting and reordering.  While it owns its values
// (from initialisation on) removing a node destroys its value; taking one
// out hands the value to the caller.
#pragma once

#include <cstdint>

#include "server/base/class_descriptor.h"
#include "server/platform/jx_list.h"

struct s_linked_list_node {
    jx_list link; // next, previous
    void *value;
};

struct s_linked_list {
    jx_list head; // first and last node; linked to itself when empty
    std::int32_t count;
    const class_descriptor *descriptor; // may be none until set
    std::int32_t owns_values;
};

struct s_linked_list_iter {
    s_linked_list *list;
    s_linked_list_node *next; // node to return next, none at the end
    void *user;               // the caller's value
};

using s_linked_list_compare_fn = int (*)(const void *a, const void *b);

s_linked_list *s_linked_list_new(const class_descriptor *descriptor);
s_linked_list *s_linked_list_init(s_linked_list *list, const class_descriptor *descriptor);

void s_linked_list_append(s_linked_list *list, void *value);
void s_linked_list_prepend(s_linked_list *list, void *value);
void s_linked_list_insert_after(s_linked_list *list, s_linked_list_node *node, void *value);

std::int32_t s_linked_list_count(const s_linked_list *list);
void *s_linked_list_first(const s_linked_list *list);
void *s_linked_list_last(const s_linked_list *list);
s_linked_list_node *s_linked_list_first_node(const s_linked_list *list);
s_linked_list_node *s_linked_list_last_node(const s_linked_list *list);
s_linked_list_node *s_linked_list_node_at(const s_linked_list *list, std::int32_t index);
void *s_linked_list_get_at(const s_linked_list *list, std::int32_t index);

// By identity: the stored pointer is the given one.
s_linked_list_node *s_linked_list_find_node(const s_linked_list *list, const void *value);
int s_linked_list_contains(const s_linked_list *list, const void *value);
// By equality: compare(stored, given) is 0; the descriptor must compare.
s_linked_list_node *s_linked_list_find_equal_node(const s_linked_list *list, const void *value);
int s_linked_list_contains_equal(const s_linked_list *list, const void *value);

// Removing destroys the value when the list owns its values.
void s_linked_list_remove_node(s_linked_list *list, s_linked_list_node *node);
int s_linked_list_remove_at(s_linked_list *list, std::int32_t index);
int s_linked_list_remove(s_linked_list *list, const void *value);
int s_linked_list_remove_equal(s_linked_list *list, const void *value);
void s_linked_list_clear(s_linked_list *list);

// Taking out returns the value without destroying it; none when nothing matched.
void *s_linked_list_take_node(s_linked_list *list, s_linked_list_node *node);
void *s_linked_list_take_at(s_linked_list *list, std::int32_t index);
void *s_linked_list_take(s_linked_list *list, const void *value);
void *s_linked_list_take_equal(s_linked_list *list, const void *value);

// Empties destination and fills it with copies of source's values, in
// order, under source's descriptor (which must copy).
void s_linked_list_copy(s_linked_list *destination, const s_linked_list *source);
s_linked_list *s_linked_list_clone(const s_linked_list *source);

void s_linked_list_destroy(s_linked_list *list);
void s_linked_list_free(s_linked_list *list);

// Ascending by the descriptor's compare, or by the caller's.  Values that
// compare equal keep their order.
void s_linked_list_sort(s_linked_list *list);
void s_linked_list_sort_by(s_linked_list *list, s_linked_list_compare_fn compare);
// -1 when the counts differ, else the first nonzero compare of
// corresponding values, else 0.
int s_linked_list_compare(const s_linked_list *a, const s_linked_list *b);

// One place towards the front / the end; 0 outside or already there.
int s_linked_list_move_up(s_linked_list *list, std::int32_t index);
int s_linked_list_move_down(s_linked_list *list, std::int32_t index);

// The iterator keeps the next node, so the current value may be taken out
// of the list while iterating.
s_linked_list_iter *s_linked_list_iter_new(s_linked_list *list, void *user);
s_linked_list_iter *s_linked_list_iter_init(s_linked_list_iter *iter, s_linked_list *list, void *user);
void s_linked_list_iter_free(s_linked_list_iter *iter);
int s_linked_list_iter_has_next(const s_linked_list_iter *iter);
void *s_linked_list_iter_next(s_linked_list_iter *iter);
void s_linked_list_iter_rewind(s_linked_list_iter *iter);
