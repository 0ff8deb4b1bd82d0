/*
 * Each value sits in a node of its own, and the nodes form a ring closed by the list's head, which
 * holds no value and marks both ends. Look-ups by index, identity or equality all yield a node, or
 * none, which the take and remove functions accept as it comes. Every removal goes through
 * s_linked_list_take_node, the one place where a node is unlinked, counted off and freed; removing
 * then also destroys the value if the list owns it. An iterator is a pointer into the same ring.
 */
#include "server/base/s_linked_list.h"

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

namespace
{

// The link is the node's first member.
s_linked_list_node *node_of(const jx_list *link)
{
    // The cast holds only while link stays the first member of the node. Constness is dropped so
    // that look-ups in a const list can return a node the caller may change.
    return reinterpret_cast<s_linked_list_node *>(const_cast<jx_list *>(link));
}

s_linked_list_node *node_or_none(const s_linked_list *list, const jx_list *link)
{
    // The head is not inside a node: treated as one, it would give the list's own fields as a
    // value.
    return link == &list->head ? nullptr : node_of(link);
}

s_linked_list_node *node_new(void *value)
{
    auto *node = jx_new(s_linked_list_node);
    node->value = value;
    return node;
}

void destroy_value(const s_linked_list *list, void *value)
{
    // A null value, or a descriptor without destroy, is passed over silently.
    if (list->owns_values && value && list->descriptor && list->descriptor->destroy)
        list->descriptor->destroy(value);
}

int compare_of(const s_linked_list *list, const void *stored, const void *given)
{
    JX_ASSERT(list->descriptor && list->descriptor->compare);
    // The stored value goes first, the caller's second, which matters to a compare that treats its
    // arguments differently.
    return list->descriptor->compare(stored, given);
}

int node_greater(const jx_list *a, const jx_list *b, void *context)
{
    // The context points to a function pointer, not to the function itself. Equal values answer 0
    // here, so they are never reported as out of order.
    auto compare = *static_cast<const s_linked_list_compare_fn *>(context);
    return compare(node_of(a)->value, node_of(b)->value) > 0;
}

} // namespace

s_linked_list *s_linked_list_init(s_linked_list *list, const class_descriptor *descriptor)
{
    JX_ASSERT(list);
    // Nodes the list held before are forgotten, not freed, so this is for new storage or a list
    // already cleared.
    jx_list_reset(&list->head);
    list->count = 0;
    list->descriptor = descriptor;
    list->owns_values = 1;
    return list;
}

s_linked_list *s_linked_list_new(const class_descriptor *descriptor)
{
    return s_linked_list_init(jx_new(s_linked_list), descriptor);
}

void s_linked_list_append(s_linked_list *list, void *value)
{
    JX_ASSERT(list);
    // In the ring, the place before the head is the end of the list.
    jx_list_link_before(&list->head, &node_new(value)->link);
    ++list->count;
}

void s_linked_list_prepend(s_linked_list *list, void *value)
{
    JX_ASSERT(list);
    jx_list_link_after(&list->head, &node_new(value)->link);
    ++list->count;
}

void s_linked_list_insert_after(s_linked_list *list, s_linked_list_node *node, void *value)
{
    JX_ASSERT(list && node);
    // After the last node this appends. The node must belong to this list, since only this list's
    // count grows.
    jx_list_link_after(&node->link, &node_new(value)->link);
    ++list->count;
}

std::int32_t s_linked_list_count(const s_linked_list *list)
{
    return list ? list->count : 0;
}

s_linked_list_node *s_linked_list_first_node(const s_linked_list *list)
{
    return list ? node_or_none(list, list->head.next) : nullptr;
}

s_linked_list_node *s_linked_list_last_node(const s_linked_list *list)
{
    return list ? node_or_none(list, list->head.prev) : nullptr;
}

void *s_linked_list_first(const s_linked_list *list)
{
    s_linked_list_node *node = s_linked_list_first_node(list);
    return node ? node->value : nullptr;
}

void *s_linked_list_last(const s_linked_list *list)
{
    s_linked_list_node *node = s_linked_list_last_node(list);
    return node ? node->value : nullptr;
}

s_linked_list_node *s_linked_list_node_at(const s_linked_list *list, std::int32_t index)
{
    // This bound keeps the walk from reaching the head, so the result needs no end test. The walk
    // starts at the front: index 2 follows two links from the first node.
    if (!list || index < 0 || index >= list->count)
        return nullptr;
    const jx_list *link = list->head.next;
    while (index-- > 0)
        link = link->next;
    return node_of(link);
}

void *s_linked_list_get_at(const s_linked_list *list, std::int32_t index)
{
    s_linked_list_node *node = s_linked_list_node_at(list, index);
    // A stored null value and an index outside the list give the same answer;
    // s_linked_list_node_at tells them apart.
    return node ? node->value : nullptr;
}

s_linked_list_node *s_linked_list_find_node(const s_linked_list *list, const void *value)
{
    if (!list)
        return nullptr;
    // The first match from the front wins, so of a pointer stored twice only the earlier node is
    // found. A null value can be looked up too.
    for (const jx_list *l = list->head.next; l != &list->head; l = l->next)
        if (node_of(l)->value == value)
            return node_of(l);
    return nullptr;
}

int s_linked_list_contains(const s_linked_list *list, const void *value)
{
    return s_linked_list_find_node(list, value) != nullptr;
}

s_linked_list_node *s_linked_list_find_equal_node(const s_linked_list *list, const void *value)
{
    JX_ASSERT(list);
    // Checked before the loop so that a missing compare shows even on an empty list.
    JX_ASSERT(list->descriptor && list->descriptor->compare);
    for (const jx_list *l = list->head.next; l != &list->head; l = l->next)
        if (compare_of(list, node_of(l)->value, value) == 0)
            return node_of(l);
    return nullptr;
}

int s_linked_list_contains_equal(const s_linked_list *list, const void *value)
{
    return s_linked_list_find_equal_node(list, value) != nullptr;
}

void *s_linked_list_take_node(s_linked_list *list, s_linked_list_node *node)
{
    JX_ASSERT(list);
    if (!node)
        return nullptr;
    jx_list_unlink(&node->link);
    --list->count;
    // The value must be read before its node is freed. It goes to the caller even when the list
    // owns its values.
    void *value = node->value;
    jx_free(node);
    return value;
}

void *s_linked_list_take_at(s_linked_list *list, std::int32_t index)
{
    return s_linked_list_take_node(list, s_linked_list_node_at(list, index));
}

void *s_linked_list_take(s_linked_list *list, const void *value)
{
    return s_linked_list_take_node(list, s_linked_list_find_node(list, value));
}

void *s_linked_list_take_equal(s_linked_list *list, const void *value)
{
    return s_linked_list_take_node(list, s_linked_list_find_equal_node(list, value));
}

void s_linked_list_remove_node(s_linked_list *list, s_linked_list_node *node)
{
    // The node is gone and the count lowered before the value's destroy runs.
    if (node)
        destroy_value(list, s_linked_list_take_node(list, node));
}

namespace
{

int remove_found(s_linked_list *list, s_linked_list_node *node)
{
    if (!node)
        return 0;
    s_linked_list_remove_node(list, node);
    // 1 means that a node was removed, even if its value was null or not the list's to destroy.
    return 1;
}

} // namespace

int s_linked_list_remove_at(s_linked_list *list, std::int32_t index)
{
    return remove_found(list, s_linked_list_node_at(list, index));
}

int s_linked_list_remove(s_linked_list *list, const void *value)
{
    return remove_found(list, s_linked_list_find_node(list, value));
}

int s_linked_list_remove_equal(s_linked_list *list, const void *value)
{
    return remove_found(list, s_linked_list_find_equal_node(list, value));
}

void s_linked_list_clear(s_linked_list *list)
{
    JX_ASSERT(list);
    // The first node is read anew each round, as the previous one has been freed. The descriptor
    // and ownership remain, so the list can be filled again.
    while (list->head.next != &list->head)
        s_linked_list_remove_node(list, node_of(list->head.next));
}

void s_linked_list_copy(s_linked_list *destination, const s_linked_list *source)
{
    JX_ASSERT(destination && source);
    JX_ASSERT(source->descriptor && source->descriptor->copy);
    // Copying a list onto itself would empty it first.
    if (destination == source)
        return;
    // The old values must go while the destination still has its own descriptor and ownership,
    // which decide how they are destroyed.
    s_linked_list_clear(destination);
    destination->descriptor = source->descriptor;
    // The copies are new values nobody else holds.
    destination->owns_values = 1;
    for (const jx_list *l = source->head.next; l != &source->head; l = l->next)
        s_linked_list_append(destination, source->descriptor->copy(node_of(l)->value));
}

s_linked_list *s_linked_list_clone(const s_linked_list *source)
{
    JX_ASSERT(source);
    s_linked_list *list = s_linked_list_new(source->descriptor);
    s_linked_list_copy(list, source);
    return list;
}

void s_linked_list_destroy(s_linked_list *list)
{
    // The list structure itself stays with the caller, unlike in s_linked_list_free, which is for
    // lists from s_linked_list_new.
    s_linked_list_clear(list);
}

void s_linked_list_free(s_linked_list *list)
{
    if (!list)
        return;
    s_linked_list_clear(list);
    jx_free(list);
}

void s_linked_list_sort_by(s_linked_list *list, s_linked_list_compare_fn compare)
{
    JX_ASSERT(list && compare);
    // The address of the parameter is enough, because it is used only during this call.
    jx_list_sort(&list->head, node_greater, &compare);
}

void s_linked_list_sort(s_linked_list *list)
{
    JX_ASSERT(list);
    JX_ASSERT(list->descriptor && list->descriptor->compare);
    s_linked_list_sort_by(list, list->descriptor->compare);
}

int s_linked_list_compare(const s_linked_list *a, const s_linked_list *b)
{
    JX_ASSERT(a && b);
    // Lists of 2 and 3 values give -1 in either argument order, so this answer means different,
    // not smaller.
    if (a->count != b->count)
        return -1;
    // Two empty lists are equal whatever their descriptors, even with none.
    if (a->count == 0)
        return 0;
    JX_ASSERT(a->descriptor == b->descriptor);
    JX_ASSERT(a->descriptor && a->descriptor->compare);
    const jx_list *lb = b->head.next;
    // Only the first list's end is tested: the counts are equal, so both walks end together.
    for (const jx_list *la = a->head.next; la != &a->head; la = la->next, lb = lb->next) {
        int result = a->descriptor->compare(node_of(la)->value, node_of(lb)->value);
        if (result != 0)
            return result;
    }
    return 0;
}

int s_linked_list_move_up(s_linked_list *list, std::int32_t index)
{
    s_linked_list_node *node = s_linked_list_node_at(list, index);
    if (!node || index == 0)
        return 0;
    // The neighbour is noted before unlinking. With A B C and index 2 it is B, and C linked before
    // it gives A C B. The count does not change.
    jx_list *before = node->link.prev;
    jx_list_unlink(&node->link);
    jx_list_link_before(before, &node->link);
    return 1;
}

int s_linked_list_move_down(s_linked_list *list, std::int32_t index)
{
    s_linked_list_node *node = s_linked_list_node_at(list, index);
    if (!node || index == list->count - 1)
        return 0;
    // With A B C and index 0 the neighbour is B, and A linked after it gives B A C.
    jx_list *after = node->link.next;
    jx_list_unlink(&node->link);
    jx_list_link_after(after, &node->link);
    return 1;
}

s_linked_list_iter *s_linked_list_iter_init(s_linked_list_iter *iter, s_linked_list *list, void *user)
{
    JX_ASSERT(iter);
    iter->list = list;
    iter->user = user;
    // A null list is accepted: the iteration is then at its end from the start.
    s_linked_list_iter_rewind(iter);
    return iter;
}

s_linked_list_iter *s_linked_list_iter_new(s_linked_list *list, void *user)
{
    return s_linked_list_iter_init(jx_new(s_linked_list_iter), list, user);
}

void s_linked_list_iter_free(s_linked_list_iter *iter)
{
    if (iter)
        jx_free(iter);
}

int s_linked_list_iter_has_next(const s_linked_list_iter *iter)
{
    return iter && iter->next != nullptr;
}

void *s_linked_list_iter_next(s_linked_list_iter *iter)
{
    if (!iter || !iter->next)
        return nullptr;
    s_linked_list_node *node = iter->next;
    // The step is made before the value is handed out, so the current node may be freed by the
    // caller. The node now kept as next must stay in the list until it is returned, and a value
    // inserted right after the current one is not visited.
    iter->next = node_or_none(iter->list, node->link.next);
    // A stored null looks like the end here; s_linked_list_iter_has_next tells the difference.
    return node->value;
}

void s_linked_list_iter_rewind(s_linked_list_iter *iter)
{
    JX_ASSERT(iter);
    // The first node is looked up again, so changes made at the front since the last pass are
    // seen.
    iter->next = s_linked_list_first_node(iter->list);
}
