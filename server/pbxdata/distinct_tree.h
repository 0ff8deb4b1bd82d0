// Prefix trie that checks a numbering plan: no number may be the beginning
// of another, since the PBX connects as soon as the digits dialled so far
// name a number.
#pragma once

#include <cstdint>

struct distinct_node;

struct distinct_tree {
    std::uint8_t map[256]; // character -> code, 0xFF when not in the alphabet
    int size;
    distinct_node *root; // made at the first insertion
};

distinct_tree *distinct_tree_new();
// Gives the character the next code; only before the first insertion.
void distinct_tree_add_char(distinct_tree *tree, char c);
// 1 when added; 0 when the text equals, begins or is begun by an earlier text.
int distinct_tree_insert(distinct_tree *tree, const char *text);
void distinct_tree_free(distinct_tree *tree);
