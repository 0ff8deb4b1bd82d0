/*
 * Each add makes an owned copy of its text, empty for a null one, and append_node links it in
 * through the caller's tail pointer, with no walk along the list. stringlist_free releases both
 * texts and nodes.
 */
#include "server/base/stringlist.h"

#include "server/base/utf8.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

#include <cstring>

namespace
{

char *append_node(stringlist ***tail, char *owned_text)
{
    // The node's next is not set here, so the end of the list depends on jx_new handing out zeroed
    // memory.
    stringlist *node = jx_new(stringlist);
    node->text = owned_text;
    **tail = node;
    *tail = &node->next;
    return owned_text;
}

} // namespace

char *stringlist_add(stringlist ***tail, const char *text)
{
    JX_ASSERT(tail && *tail);
    return append_node(tail, jx_strdup(text ? text : ""));
}

char *stringlist_add_utf8(stringlist ***tail, const char *text, int *length, const char *charset)
{
    JX_ASSERT(tail && *tail);
    if (!text)
        text = "";
    // Without a character set the conversion copies and leaves the length alone.
    int converted_length = static_cast<int>(std::strlen(text));
    char *converted = utf8_from_latin1(text, -1, &converted_length, charset);
    if (length)
        *length = converted_length;
    return append_node(tail, converted);
}

void stringlist_free(stringlist *first)
{
    while (first) {
        // Read before the node is freed; afterwards it could not be.
        stringlist *next = first->next;
        jx_free(first->text);
        jx_free(first);
        first = next;
    }
}
