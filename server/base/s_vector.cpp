/*
 * Stores owned pointers in slots and destroys them through destroy_value. Clearing, removing and
 * tearing down empty their slots with s_vector_clear_at, while s_vector_set replaces a value
 * itself because it must also judge whether the content changed. Inserting and removing shift the
 * pointers that stay without touching their values, and neither sets the modified flag.
 */
#include "server/base/s_vector.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

namespace
{

// Without a descriptor, or with one that has no destroy function, the value is dropped without
// being freed.
void destroy_value(const class_descriptor *descriptor, void *value)
{
    if (value && descriptor && descriptor->destroy)
        descriptor->destroy(value);
}

bool inside(const s_vector *vector, std::int32_t index)
{
    return index >= 0 && index < vector->size;
}

void vector_destroy_value(void *value)
{
    s_vector_free(static_cast<s_vector *>(value));
}

const class_descriptor s_vector_type_record = {
    vector_destroy_value, nullptr, nullptr, nullptr, nullptr, "s_vector", sizeof(s_vector)};

} // namespace

s_vector *s_vector_init(s_vector *vector, const class_descriptor *descriptor, std::int32_t size)
{
    JX_ASSERT(vector && size >= 0);
    std::size_t slots = size > 0 ? static_cast<std::size_t>(size) : 1;
    vector->items = static_cast<void **>(jx_calloc(slots * sizeof(void *)));
    vector->descriptor = descriptor;
    vector->size = size;
    vector->modified = 0;
    return vector;
}

s_vector *s_vector_new(const class_descriptor *descriptor, std::int32_t size)
{
    return s_vector_init(jx_new(s_vector), descriptor, size);
}

void *s_vector_get(const s_vector *vector, std::int32_t index)
{
    if (!vector || !inside(vector, index))
        return nullptr;
    return vector->items[index];
}

int s_vector_set(s_vector *vector, std::int32_t index, void *value)
{
    JX_ASSERT(vector);
    // The vector takes the value even when it refuses it, so a caller must not use or free it
    // after a 0.
    if (!inside(vector, index)) {
        destroy_value(vector->descriptor, value);
        return 0;
    }
    void *old = vector->items[index];
    // Storing the held value again would destroy it under the caller.
    if (old == value)
        return 1;
    // True when exactly one of the two is null, so filling or emptying a slot counts as a change.
    // Two non-null values count as one when the descriptor can compare them and finds them
    // unequal.
    if (!old != !value)
        vector->modified = 1;
    else if (old && value && vector->descriptor && vector->descriptor->compare &&
             vector->descriptor->compare(value, old) != 0)
        vector->modified = 1;
    // The comparison above reads the old value, so it must be finished before this call.
    destroy_value(vector->descriptor, old);
    vector->items[index] = value;
    return 1;
}

int s_vector_clear_at(s_vector *vector, std::int32_t index)
{
    JX_ASSERT(vector);
    if (!inside(vector, index))
        return 0;
    void *old = vector->items[index];
    // Emptied before the destroy call, so code run by that call cannot find the dying value in
    // this slot.
    vector->items[index] = nullptr;
    destroy_value(vector->descriptor, old);
    return 1;
}

void s_vector_clear(s_vector *vector)
{
    JX_ASSERT(vector);
    for (std::int32_t i = 0; i < vector->size; ++i)
        s_vector_clear_at(vector, i);
    vector->modified = 1;
}

int s_vector_insert(s_vector *vector, std::int32_t position, std::int32_t count)
{
    JX_ASSERT(vector);
    // position may equal size, which inside() would refuse, because that is how slots are
    // appended.
    if (position < 0 || position > vector->size || count <= 0)
        return 0;
    if (count > std::numeric_limits<std::int32_t>::max() - vector->size)
        return 0;
    std::int32_t size = vector->size + count;
    if (static_cast<std::uint64_t>(size) > std::numeric_limits<std::size_t>::max() / sizeof(void *))
        return 0;
    vector->items =
        static_cast<void **>(jx_realloc(vector->items, static_cast<std::size_t>(size) * sizeof(void *)));
    // For size 4, position 1 and count 2, slots 1 to 3 move to 3 to 5 and slots 1 and 2 are
    // zeroed. Without the zeroing, moved pointers would be held twice and later destroyed twice.
    std::memmove(vector->items + position + count, vector->items + position,
                 static_cast<std::size_t>(vector->size - position) * sizeof(void *));
    std::memset(vector->items + position, 0, static_cast<std::size_t>(count) * sizeof(void *));
    vector->size = size;
    return 1;
}

int s_vector_remove(s_vector *vector, std::int32_t start, std::int32_t count)
{
    JX_ASSERT(vector);
    if (!inside(vector, start) || count <= 0 || count > vector->size - start)
        return 0;
    for (std::int32_t i = start; i < start + count; ++i)
        s_vector_clear_at(vector, i);
    // With size 5, start 1 and count 2, slots 3 and 4 move to 1 and 2 and size becomes 3. The
    // stale copies in slots 3 and 4 are then zeroed; the allocation is not shrunk.
    std::memmove(vector->items + start, vector->items + start + count,
                 static_cast<std::size_t>(vector->size - start - count) * sizeof(void *));
    vector->size -= count;
    std::memset(vector->items + vector->size, 0, static_cast<std::size_t>(count) * sizeof(void *));
    return 1;
}

const class_descriptor *s_vector_type(const s_vector *vector)
{
    return vector ? vector->descriptor : nullptr;
}

void s_vector_destroy(s_vector *vector)
{
    if (!vector || !vector->items)
        return;
    for (std::int32_t i = 0; i < vector->size; ++i)
        s_vector_clear_at(vector, i);
    jx_free(vector->items);
    // Marks the vector as destroyed: another destroy returns at once, and with size 0 s_vector_get
    // finds nothing.
    vector->items = nullptr;
    vector->size = 0;
}

void s_vector_free(s_vector *vector)
{
    if (!vector)
        return;
    s_vector_destroy(vector);
    jx_free(vector);
}

const class_descriptor *s_vector_descriptor()
{
    return &s_vector_type_record;
}
