/*
 * Makes records of a copied key and an owned growable string, describes them to hash tables by
 * key, and formats key and text for printing. Both constructors leave a string in the value, which
 * printing relies on. The formatter is shared with other record types and either allocates its
 * result or fills the caller's buffer.
 */
#include "server/base/keyvalue.h"

#include "server/base/tools.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

#include <cstdio>
#include <cstring>

namespace
{

int kv_compare(const void *probe, const void *stored)
{
    return std::strcmp(static_cast<const keyvalue *>(probe)->key, static_cast<const keyvalue *>(stored)->key);
}

uint32_t kv_hash(const void *value)
{
    return string_hash(static_cast<const keyvalue *>(value)->key);
}

void kv_destroy(void *value)
{
    keyvalue_free(static_cast<keyvalue *>(value));
}

char *kv_to_string(const void *value, char *buffer, std::size_t size)
{
    const auto *kv = static_cast<const keyvalue *>(value);
    return key_text_to_string(kv->key, safestring_cstr(kv->value), buffer, size);
}

constexpr class_descriptor kv_record = {
    kv_destroy, kv_compare, kv_hash, nullptr, kv_to_string, "kv", sizeof(keyvalue),
};

} // namespace

keyvalue *keyvalue_new(const char *key, const char *text)
{
    JX_ASSERT(key);
    if (!text)
        text = "";
    keyvalue *kv = jx_new(keyvalue);
    kv->key = jx_strdup(key);
    // The extra one is for the terminator.
    kv->value = safestring_new(static_cast<int32_t>(std::strlen(text) + 1), 32);
    safestring_append(kv->value, text);
    return kv;
}

keyvalue *keyvalue_new_ss(const char *key, const safestring *value)
{
    JX_ASSERT(key);
    JX_ASSERT(value);
    keyvalue *kv = jx_new(keyvalue);
    kv->key = jx_strdup(key);
    // The clone keeps the record independent of the caller's string, which the caller still has to
    // free.
    kv->value = safestring_clone(value);
    return kv;
}

void keyvalue_free(keyvalue *kv)
{
    if (!kv)
        return;
    jx_free(kv->key);
    safestring_free(kv->value);
    jx_free(kv);
}

const class_descriptor *kv_descriptor()
{
    return &kv_record;
}

char *key_text_to_string(const char *key, const char *text, char *buffer, std::size_t size)
{
    if (!buffer) {
        // The 4 covers the equals sign, two quotes and the terminator: key a with text bc needs 1
        // + 2 + 4 = 7 bytes for a="bc". The caller must free this text; the size passed in is
        // ignored.
        size = std::strlen(key) + std::strlen(text) + 4;
        buffer = static_cast<char *>(jx_alloc(size));
        std::snprintf(buffer, size, "%s=\"%s\"", key, text);
        return buffer;
    }
    // With less than 2, the size - 1 below would leave no room for a terminator.
    JX_ASSERT(size >= 2);
    std::memset(buffer, 0, size);
    // At most size - 2 characters, the last byte stays 0.
    std::snprintf(buffer, size - 1, "%s=\"%s\"", key, text);
    return buffer;
}
