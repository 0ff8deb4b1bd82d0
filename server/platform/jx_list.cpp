/*
 * Keeps nodes in a ring closed through a head node, so linking and unlinking need no special case
 * for the ends. Both link functions share one insertion, and an unlinked node is reset to a ring
 * of its own. The sort opens the ring into a chain, orders it through the next links and then
 * closes it again.
 */
#include "server/platform/jx_list.h"

#include "server/platform/jx_assert.h"

void jx_list_reset(jx_list *head)
{
    JX_ASSERT(head);
    head->next = head;
    head->prev = head;
}

int jx_list_empty(const jx_list *head)
{
    return head->next == head;
}

void jx_list_link_before(jx_list *where, jx_list *node)
{
    JX_ASSERT(where && node);
    // The node takes over the old neighbours before they are changed; overwriting where->prev
    // first would lose the predecessor.
    node->next = where;
    node->prev = where->prev;
    where->prev->next = node;
    where->prev = node;
}

void jx_list_link_after(jx_list *where, jx_list *node)
{
    jx_list_link_before(where->next, node);
}

jx_list *jx_list_unlink(jx_list *node)
{
    JX_ASSERT(node);
    node->prev->next = node->next;
    node->next->prev = node->prev;
    // Leaves no links into the old ring, so unlinking the node again changes nothing there.
    jx_list_reset(node);
    return node;
}

namespace
{

// Merges two null-terminated singly linked runs (through `next`).
jx_list *merge(jx_list *a, jx_list *b, jx_list_greater greater, void *context)
{
    jx_list first{};
    jx_list *tail = &first;
    while (a && b) {
        // On a tie the node from a goes first. The sort passes the earlier nodes as a, which keeps
        // equal nodes in their order.
        if (greater(a, b, context)) {
            tail->next = b;
            b = b->next;
        } else {
            tail->next = a;
            a = a->next;
        }
        tail = tail->next;
    }
    tail->next = a ? a : b;
    return first.next;
}

} // namespace

void jx_list_sort(jx_list *head, jx_list_greater greater, void *context)
{
    JX_ASSERT(head && greater);
    if (head->next == head || head->next->next == head)
        return;

    // Bottom-up merge sort over a singly linked chain; runs[i] holds a
    // sorted run of 2^i nodes, so no recursion and no allocation.
    head->prev->next = nullptr;
    jx_list *rest = head->next;
    jx_list *runs[64] = {};
    int used = 0;
    while (rest) {
        jx_list *run = rest;
        rest = rest->next;
        run->next = nullptr;
        int i = 0;
        // Works like adding one to a binary number: after five nodes, runs[0] holds one and
        // runs[2] holds four; a sixth merges with the one into runs[1].
        for (; i < used && runs[i]; ++i) {
            run = merge(runs[i], run, greater, context);
            runs[i] = nullptr;
        }
        if (i == used)
            ++used;
        runs[i] = run;
    }
    jx_list *sorted = nullptr;
    // Higher slots hold earlier nodes, so each run goes in as the first argument, ahead of what is
    // already merged.
    for (int i = 0; i < used; ++i)
        if (runs[i])
            sorted = sorted ? merge(runs[i], sorted, greater, context) : runs[i];

    // Rebuild the back links and close the ring through the head.
    jx_list *prev = head;
    for (jx_list *n = sorted; n; n = n->next) {
        n->prev = prev;
        prev->next = n;
        prev = n;
    }
    prev->next = head;
    head->prev = prev;
}
