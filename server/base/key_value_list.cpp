/*
 * Appends keyed nodes to a ring and frees them again. The text and the integer share storage and
 * no field says which is in use, so the caller must free a node with the function matching the one
 * that added it.
 */
#include "server/base/key_value_list.h"

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

namespace
{

key_value_list *make_node(key_value_list *head, const char *key)
{
    JX_ASSERT(key);
    key_value_list *node = jx_new(key_value_list);
    node->key = jx_strdup(key);
    if (head) {
        // The node before the head is the last one, so linking there appends: head, a becomes
        // head, a, b.
        node->next = head;
        node->prev = head->prev;
        head->prev->next = node;
        head->prev = node;
    } else {
        node->next = node->prev = node;
    }
    return node;
}

void unlink_node(key_value_list *node)
{
    // A ring of one links to itself, and these writes then change nothing.
    node->prev->next = node->next;
    node->next->prev = node->prev;
}

} // namespace

key_value_list *key_value_list_add_text(key_value_list *head, const char *key, const char *text)
{
    key_value_list *node = make_node(head, key);
    node->text = text ? jx_strdup(text) : nullptr;
    return node;
}

key_value_list *key_value_list_add_int(key_value_list *head, const char *key, int32_t value)
{
    key_value_list *node = make_node(head, key);
    node->value = value;
    return node;
}

void key_value_list_free_text(key_value_list *node)
{
    if (!node)
        return;
    unlink_node(node);
    jx_free(node->key);
    jx_free(node->text);
    jx_free(node);
}

void key_value_list_free_int(key_value_list *node)
{
    if (!node)
        return;
    unlink_node(node);
    jx_free(node->key);
    jx_free(node);
}
