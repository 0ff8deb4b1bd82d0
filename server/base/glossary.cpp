/*
 * Reads length-prefixed help entries from a file into a hash table that ignores case, and answers
 * topic lookups with or without following references. Loading empties the table first, and lookups
 * return pointers into it, so their results must not be used after another load. Listing builds a
 * separate ring of topic names, which the caller releases with glos_free_topics.
 */
#include "server/base/glossary.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "server/base/key_value_char.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_path.h"

namespace
{

constexpr int bucket_count = 300;
// Field limits in bytes, without the closing NUL. A longer field in the file counts as damage and
// stops the load.
constexpr unsigned max_topic = 158;
constexpr unsigned max_title = 254;
constexpr unsigned max_text = 8190;
constexpr int max_lookups = 10;

bool read_exact(std::FILE *file, void *to, std::size_t n)
{
    return n == 0 || std::fread(to, 1, n, file) == n;
}

// The high byte comes first whatever the host's byte order: bytes 1 and 44 give 1 << 8 | 44 = 300.
bool read_u16(std::FILE *file, unsigned *value)
{
    unsigned char b[2];
    if (std::fread(b, 1, 2, file) != 2)
        return false;
    *value = static_cast<unsigned>(b[0]) << 8 | b[1];
    return true;
}

// One counted field of at most `max` bytes into `to` (max + 1 bytes).
bool read_field(std::FILE *file, char *to, unsigned max)
{
    unsigned length;
    // The length is checked before any text is read, so the field and its NUL fit the buffer: at
    // most 158 topic bytes go into 159.
    if (!read_u16(file, &length) || length > max || !read_exact(file, to, length))
        return false;
    to[length] = 0;
    return true;
}

} // namespace

glossary *glos_new()
{
    glossary *glos = jx_new(glossary);
    glos->table = hashtab_new(bucket_count, kvci_descriptor());
    return glos;
}

void glos_free(glossary *glos)
{
    if (!glos)
        return;
    hashtab_free(glos->table);
    jx_free(glos);
}

int glos_load(glossary *glos, const char *base, const char *language)
{
    JX_ASSERT(glos && base && language);
    hashtab_clear(glos->table);
    char name[256];
    // snprintf returns the length the whole name needs, so 256 or more means it was cut; 255
    // characters still fit with the NUL.
    if (std::snprintf(name, sizeof name, "%s_%s.hlp", base, language) >= static_cast<int>(sizeof name)) {
        errno = ENAMETOOLONG;
        return 0;
    }
    std::FILE *file = jx_path_fopen_regular(name, JX_PATH_LIST_MAX_BYTES);
    if (!file)
        return 0; // errno for the caller's line (loc_load_refusal)
    unsigned count = 0;
    unsigned read = 0;
    const bool have_count = read_u16(file, &count);
    if (have_count) {
        std::vector<char> topic(max_topic + 1), title(max_title + 1), text(max_text + 1);
        for (; read < count; ++read) {
            // The title is not stored, but it has to be read to reach the text that follows it.
            if (!read_field(file, topic.data(), max_topic) || !read_field(file, title.data(), max_title) ||
                !read_field(file, text.data(), max_text))
                break;
            hashtab_insert(glos->table, key_value_char_new(topic.data(), text.data()));
        }
    }
    std::fclose(file);
    if (!have_count || read != count) {
        // Set after fclose, which could otherwise change errno before the caller reads it.
        errno = EBADMSG;
        return 0;
    }
    return 1;
}

const char *glos_get(glossary *glos, const char *topic)
{
    if (!glos || !topic)
        return nullptr;
    key_value_char probe{const_cast<char *>(topic), nullptr};
    const auto *found = static_cast<key_value_char *>(hashtab_find(glos->table, &probe));
    return found ? found->text : nullptr;
}

const char *glos_lookup(glossary *glos, const char *topic, const char **out_topic)
{
    // If "a" holds "@b" and "b" holds plain text, the first round moves on to "b" and the second
    // returns its text. The limit also ends references that form a circle. When a topic is missing
    // or the limit is reached, out_topic is left untouched.
    for (int i = 0; i < max_lookups && topic; ++i) {
        key_value_char probe{const_cast<char *>(topic), nullptr};
        const auto *found = static_cast<key_value_char *>(hashtab_find(glos->table, &probe));
        if (!found)
            return nullptr;
        if (found->text && found->text[0] == '@') {
            topic = found->text + 1;
            continue;
        }
        // Without a reference this is the caller's own pointer; after one it points into the
        // stored text, just past the '@'.
        if (out_topic)
            *out_topic = topic;
        return found->text;
    }
    return nullptr;
}

void glos_list_topics(glossary *glos, key_value_list *head)
{
    JX_ASSERT(glos && head);
    hashtab_iter iter;
    hashtab_iter_init(&iter, glos->table);
    while (auto *entry = static_cast<key_value_char *>(hashtab_iter_next(&iter)))
        if (!entry->text || entry->text[0] != '@')
            key_value_list_add_text(head, entry->key, nullptr);

    // Node pointers are sorted here and the ring is relinked afterwards, so no node is copied. The
    // stable sort keeps names that differ only in case in their earlier order.
    std::vector<key_value_list *> nodes;
    for (key_value_list *n = head->next; n != head; n = n->next)
        nodes.push_back(n);
    const class_descriptor *kvci = kvci_descriptor();
    std::stable_sort(nodes.begin(), nodes.end(), [kvci](key_value_list *a, key_value_list *b) {
        key_value_char x{a->key, nullptr}, y{b->key, nullptr};
        return kvci->compare(&x, &y) < 0;
    });
    key_value_list *prev = head;
    for (key_value_list *n : nodes) {
        prev->next = n;
        n->prev = prev;
        prev = n;
    }
    // Closes the ring; with no nodes, prev is still head and the head points to itself again.
    prev->next = head;
    head->prev = prev;
}

void glos_free_topics(key_value_list *head)
{
    JX_ASSERT(head);
    // head->next is read anew each round, so no freed node is followed; this relies on
    // key_value_list_free_text unlinking the node.
    while (head->next != head)
        key_value_list_free_text(head->next);
}
