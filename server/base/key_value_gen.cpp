/*
 * Ties a copied key to a pointer of unknown type and the function that releases it. Tables hash
 * and compare the key alone, and their destroy call ends in key_value_gen_free, so removing a
 * record also releases what it points to.
 */
#include "server/base/key_value_gen.h"

#include "server/base/tools.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

#include <cstring>

namespace
{

int kvg_compare(const void *probe, const void *stored)
{
    return std::strcmp(static_cast<const key_value_gen *>(probe)->key,
                       static_cast<const key_value_gen *>(stored)->key);
}

uint32_t kvg_hash(const void *value)
{
    return string_hash(static_cast<const key_value_gen *>(value)->key);
}

void kvg_destroy(void *value)
{
    key_value_gen_free(static_cast<key_value_gen *>(value));
}

constexpr class_descriptor kvg_record = {
    kvg_destroy, kvg_compare, kvg_hash, nullptr, nullptr, "kvg", sizeof(key_value_gen),
};

} // namespace

key_value_gen *key_value_gen_new(const char *key, void *pointer, key_value_gen_destroy destroy)
{
    JX_ASSERT(key);
    key_value_gen *kvg = jx_new(key_value_gen);
    kvg->key = jx_strdup(key);
    kvg->pointer = pointer;
    kvg->destroy = destroy;
    return kvg;
}

void key_value_gen_free(key_value_gen *kvg)
{
    if (!kvg)
        return;
    jx_free(kvg->key);
    // Runs even when the pointer is null, so the function must accept that if such records are
    // made. The key is already gone here.
    if (kvg->destroy)
        kvg->destroy(kvg->pointer);
    jx_free(kvg);
}

const class_descriptor *kvg_descriptor()
{
    return &kvg_record;
}
