/*
 * Builds, searches and frees trees of named values. The typed constructors go through rpc_arg_new,
 * which copies the name and stores the two function pointers that carry a kind's behaviour;
 * rpc_arg_to_string and rpc_arg_free act through those pointers and never look at kind. Siblings
 * form a ring, so a walk ends when it is back at the first child, and adding or freeing a node has
 * to keep the ring and the parent's first and last in step.
 */
#include "server/apps/rpc_argument.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/platform/jx_assert.h"

namespace
{

char *copy(const char *text)
{
    char *result = strdup(text ? text : "");
    JX_ASSERT(result);
    return result;
}

void free_text(rpc_argument *node)
{
    std::free(node->text);
    node->text = nullptr;
}

const char *string_text(rpc_argument *node)
{
    return node->text ? node->text : "";
}

const char *int_text(rpc_argument *node)
{
    static char buffer[32];
    // The longest output, -2147483648, takes 11 characters and the terminator, so it fits the
    // buffer.
    std::snprintf(buffer, sizeof buffer, "%i", static_cast<int>(node->number));
    return buffer;
}

} // namespace

rpc_argument *rpc_arg_new(const char *name, int kind, const char *text, std::int32_t number,
                          rpc_arg_free_fn free_value, rpc_arg_text_fn to_string)
{
    auto *node = static_cast<rpc_argument *>(std::calloc(1, sizeof(rpc_argument)));
    JX_ASSERT(node);
    // A ring of one. rpc_arg_free relies on this form to recognise an only child.
    node->next = node->prev = node;
    node->name = copy(name);
    node->kind = kind;
    if (kind == RPC_ARG_STRING)
        node->text = copy(text);
    node->number = number;
    node->free_value = free_value;
    node->to_string = to_string;
    return node;
}

rpc_argument *rpc_arg_string(const char *name, const char *text)
{
    return rpc_arg_new(name, RPC_ARG_STRING, text, 0, free_text, string_text);
}

rpc_argument *rpc_arg_int(const char *name, std::int32_t value)
{
    return rpc_arg_new(name, RPC_ARG_INT, nullptr, value, nullptr, int_text);
}

rpc_argument *rpc_arg_struct(const char *name)
{
    return rpc_arg_new(name, RPC_ARG_STRUCT, nullptr, 0, nullptr, nullptr);
}

rpc_argument *rpc_arg_add(rpc_argument *parent, rpc_argument *child)
{
    JX_ASSERT(parent && child && !child->parent);
    child->parent = parent;
    if (!parent->first) {
        parent->first = parent->last = child;
        child->next = child->prev = child;
        return child;
    }
    // Children form a ring; first->prev is the last child.
    child->prev = parent->last;
    child->next = parent->first;
    parent->last->next = child;
    parent->first->prev = child;
    // Moved last, because the links above still need the old last child: adding C to A and B gives
    // B.next = C and A.prev = C.
    parent->last = child;
    return child;
}

rpc_argument *rpc_arg_find(rpc_argument *node, const char *name)
{
    if (!node || !node->first || !name)
        return nullptr;
    rpc_argument *child = node->first;
    do {
        if (std::strcmp(child->name, name) == 0)
            return child;
        child = child->next;
    } while (child != node->first);
    return nullptr;
}

const char *rpc_arg_get(rpc_argument *node, const char *name)
{
    rpc_argument *child = rpc_arg_find(node, name);
    return child ? rpc_arg_to_string(child) : "";
}

const char *rpc_arg_to_string(rpc_argument *node)
{
    return node && node->to_string ? node->to_string(node) : "";
}

void rpc_arg_free(rpc_argument *node)
{
    if (!node)
        return;
    // Each recursive call unlinks the child it frees, so first advances and ends null; without
    // that unlinking the loop would free the same child twice.
    while (node->first)
        rpc_arg_free(node->first);
    std::free(node->name);
    if (node->free_value)
        node->free_value(node);
    if (rpc_argument *parent = node->parent) {
        if (node->next == node) {
            parent->first = parent->last = nullptr;
        } else {
            node->prev->next = node->next;
            node->next->prev = node->prev;
            if (parent->first == node)
                parent->first = node->next;
            if (parent->last == node)
                parent->last = node->prev;
        }
    }
    std::free(node);
}
