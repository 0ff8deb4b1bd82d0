// Node lists: intrusive circular doubly linked lists with a sentinel head.
// A record that lives in a list begins with a jx_list member; the head is a
// bare jx_list whose links point to itself when the list is empty.
#pragma once

struct jx_list {
    jx_list *next;
    jx_list *prev;
};

// Makes the head (or a lone node) an empty ring.
void jx_list_reset(jx_list *head);
int jx_list_empty(const jx_list *head);

// Links the node right before `where`; with the head as `where` this appends.
void jx_list_link_before(jx_list *where, jx_list *node);
// Links the node right after `where`; with the head as `where` this prepends.
void jx_list_link_after(jx_list *where, jx_list *node);
// Takes the node out of its ring and leaves it a lone ring; returns it.
jx_list *jx_list_unlink(jx_list *node);

// Greater-than test of two nodes for the sort; `context` is the caller's.
using jx_list_greater = int (*)(const jx_list *a, const jx_list *b, void *context);

// Sorts the nodes of the list ascending: a node never follows one it is
// greater than.  Merge sort, O(n log n); nodes are relinked, not copied.
void jx_list_sort(jx_list *head, jx_list_greater greater, void *context);
