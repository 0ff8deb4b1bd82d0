/*
 * Builds records that own copies of a key and an optional text, and describes them to hash tables
 * in two ways. Both descriptors share the record, its destroy and its printing; they differ in
 * compare and hash. Those two must change together: keys that compare equal have to hash equal, or
 * a lookup searches the wrong bucket.
 */
#include "server/base/key_value_char.h"

#include "server/base/keyvalue.h"
#include "server/base/tools.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

#include <cstdio>
#include <cstring>

namespace
{

const key_value_char *record(const void *value)
{
    return static_cast<const key_value_char *>(value);
}

unsigned char lower(unsigned char c)
{
    // Folds only A to Z, whatever the locale, so compare and hash agree on each byte; 'H' (72)
    // becomes 'h' (104).
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

int kvc_compare(const void *probe, const void *stored)
{
    return std::strcmp(record(probe)->key, record(stored)->key);
}

int kvci_compare(const void *probe, const void *stored)
{
    const auto *a = reinterpret_cast<const unsigned char *>(record(probe)->key);
    const auto *b = reinterpret_cast<const unsigned char *>(record(stored)->key);
    for (;; ++a, ++b) {
        unsigned char ca = lower(*a);
        unsigned char cb = lower(*b);
        // Stops at the first difference or at a terminator, so neither key is read past its end.
        // "Cat" against "CATS" gives 0 - 's' = -115; "Cat" against "CAT" ends with 0.
        if (ca != cb || !ca || !cb)
            return ca - cb;
    }
}

uint32_t kvc_hash(const void *value)
{
    return string_hash(record(value)->key);
}

// Keys longer than 255 bytes hash by their first 255; compare still sees
// the whole key, so only the spread suffers.
uint32_t kvci_hash(const void *value)
{
    char lowered[256];
    // The copy leaves the record's key in its original case.
    std::snprintf(lowered, sizeof lowered, "%s", record(value)->key);
    for (char &c : lowered)
        c = static_cast<char>(lower(static_cast<unsigned char>(c)));
    return string_hash(lowered);
}

void kvc_destroy(void *value)
{
    key_value_char_free(static_cast<key_value_char *>(value));
}

char *kvc_to_string(const void *value, char *buffer, std::size_t size)
{
    const key_value_char *kvc = record(value);
    // A record without text prints as one with an empty text, key="".
    return key_text_to_string(kvc->key, kvc->text ? kvc->text : "", buffer, size);
}

constexpr class_descriptor kvc_record = {
    kvc_destroy, kvc_compare, kvc_hash, nullptr, kvc_to_string, "kvc", sizeof(key_value_char),
};

constexpr class_descriptor kvci_record = {
    kvc_destroy, kvci_compare, kvci_hash, nullptr, kvc_to_string, "kvci", sizeof(key_value_char),
};

} // namespace

key_value_char *key_value_char_new(const char *key, const char *text)
{
    JX_ASSERT(key);
    key_value_char *kvc = jx_new(key_value_char);
    kvc->key = jx_strdup(key);
    kvc->text = text ? jx_strdup(text) : nullptr;
    return kvc;
}

void key_value_char_free(key_value_char *kvc)
{
    if (!kvc)
        return;
    // The record owns both copies, so callers may release their own strings right after
    // key_value_char_new.
    jx_free(kvc->key);
    jx_free(kvc->text);
    jx_free(kvc);
}

const class_descriptor *kvc_descriptor()
{
    return &kvc_record;
}

const class_descriptor *kvci_descriptor()
{
    return &kvci_record;
}
