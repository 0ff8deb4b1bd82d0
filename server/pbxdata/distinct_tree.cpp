/*
 * Tests numbers for prefix conflicts by walking a trie one character at a time. The alphabet is
 * registered first and gives each character a slot code; the first non-empty insertion then closes
 * it. Insertion follows existing nodes as far as they go and adds new ones for the rest.
 */
#include "server/pbxdata/distinct_tree.h"

#include <cstring>

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

// A leaf (no children) is where a number ends.
struct distinct_node {
    distinct_node **children; // alphabet-size slots, or none for a leaf
};

namespace
{

void free_node(distinct_node *node, int size)
{
    if (!node)
        return;
    if (node->children) {
        for (int i = 0; i < size; ++i)
            free_node(node->children[i], size);
        jx_free(node->children);
    }
    jx_free(node);
}

} // namespace

distinct_tree *distinct_tree_new()
{
    distinct_tree *tree = jx_new(distinct_tree);
    std::memset(tree->map, 0xFF, sizeof tree->map);
    return tree;
}

void distinct_tree_add_char(distinct_tree *tree, char c)
{
    // Child arrays are allocated with the alphabet size of the moment, so a character added after
    // the root exists would index past their end.
    JX_ASSERT(tree && !tree->root);
    const auto u = static_cast<unsigned char>(c);
    if (tree->map[u] != 0xFF)
        return;
    JX_ASSERT(tree->size < 255);
    tree->map[u] = static_cast<std::uint8_t>(tree->size++);
}

int distinct_tree_insert(distinct_tree *tree, const char *text)
{
    JX_ASSERT(tree && text);
    if (!*text)
        return 1;
    if (!tree->root)
        tree->root = jx_new(distinct_node);
    distinct_node *node = tree->root;
    for (const char *p = text; *p; ++p) {
        const std::uint8_t code = tree->map[static_cast<unsigned char>(*p)];
        JX_ASSERT(code != 0xFF);
        // With "12" stored, "123" fails because the node for 2 is a leaf, "1" fails because it
        // ends at a node with children, and "13" gets a new leaf. New nodes appear only after the
        // last shared one, so a rejected text leaves the trie unchanged.
        distinct_node *child = node->children ? node->children[code] : nullptr;
        if (child) {
            if (!child->children)
                return 0; // an earlier number ends here
            if (p[1] == 0)
                return 0; // this number ends inside an earlier one
            node = child;
            continue;
        }
        if (!node->children)
            node->children = static_cast<distinct_node **>(
                jx_calloc(sizeof(distinct_node *) * static_cast<std::size_t>(tree->size)));
        child = jx_new(distinct_node);
        node->children[code] = child;
        node = child;
    }
    return 1;
}

void distinct_tree_free(distinct_tree *tree)
{
    if (!tree)
        return;
    free_node(tree->root, tree->size);
    jx_free(tree);
}
