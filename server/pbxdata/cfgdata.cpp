/*
 * Stores the bytes of one configuration element either inside the element or on the heap, and
 * supplies the callbacks a hash table needs to own such elements. The length field dl decides
 * which form is live, so reads go through cfgdata_bytes and changes through cfgdata_set_data,
 * which keep dl and storage in step. The key packs into 32 bits without loss, so one number serves
 * for both hashing and comparing.
 */
#include "server/pbxdata/cfgdata.h"

#include <cstdio>
#include <cstring>

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

namespace
{

// Leaves a valid empty element. dl tells which union member is live, so it must be tested before
// it is zeroed; zeroing it first would leak the heap block.
void release_data(cfg_data *element)
{
    if (element->dl > CFGDATA_INLINE)
        jx_free(element->heap_data);
    element->dl = 0;
    std::memset(element->inline_data, 0, sizeof element->inline_data);
}

void destroy_element(void *value)
{
    cfgdata_free(static_cast<cfg_data *>(value));
}

// Index, ugrp and ogrp fill separate bits of the hash, so equal hashes mean equal keys. The order
// is by index first, then ugrp, then ogrp.
int compare_elements(const void *probe, const void *stored)
{
    const auto *a = static_cast<const cfg_data *>(probe);
    const auto *b = static_cast<const cfg_data *>(stored);
    const std::uint32_t ka = cfgdata_hash(a->ogrp, a->ugrp, a->index);
    const std::uint32_t kb = cfgdata_hash(b->ogrp, b->ugrp, b->index);
    return ka < kb ? -1 : ka > kb ? 1 : 0;
}

std::uint32_t hash_element(const void *value)
{
    const auto *e = static_cast<const cfg_data *>(value);
    return cfgdata_hash(e->ogrp, e->ugrp, e->index);
}

// Prints the key and the length but not the bytes. The longest text, "255 255 65535 [255]", is 19
// characters and fits.
char *element_to_string(const void *value, char *buffer, std::size_t size)
{
    const auto *e = static_cast<const cfg_data *>(value);
    char text[32];
    std::snprintf(text, sizeof text, "%i %i %i [%i]", e->ogrp, e->ugrp, e->index, e->dl);
    return descriptor_text(text, buffer, size);
}

const class_descriptor cfg_data_class = {
    destroy_element, compare_elements, hash_element, nullptr, element_to_string, "cfg_data", sizeof(cfg_data),
};

} // namespace

// Example: ogrp 3, ugrp 1, index 5 gives 0x00050103.
std::uint32_t cfgdata_hash(int ogrp, int ugrp, int index)
{
    return (static_cast<std::uint32_t>(index & 0xFFFF) << 16) |
           (static_cast<std::uint32_t>(ugrp & 0xFF) << 8) | static_cast<std::uint32_t>(ogrp & 0xFF);
}

const class_descriptor *cfg_data_descriptor()
{
    return &cfg_data_class;
}

std::uint8_t *cfgdata_bytes(cfg_data *element)
{
    return element->dl > CFGDATA_INLINE ? element->heap_data : element->inline_data;
}

const std::uint8_t *cfgdata_bytes(const cfg_data *element)
{
    return element->dl > CFGDATA_INLINE ? element->heap_data : element->inline_data;
}

cfg_data *cfgdata_new(int ogrp, int ugrp, int index, int length, const void *bytes, int add_terminator)
{
    // dl, flags and extra are not set here, and cfgdata_set_data reads dl at once, so this depends
    // on jx_new returning zeroed memory.
    cfg_data *element = jx_new(cfg_data);
    element->ogrp = static_cast<std::uint8_t>(ogrp);
    element->ugrp = static_cast<std::uint8_t>(ugrp);
    element->index = static_cast<std::uint16_t>(index);
    if (bytes && length > 0)
        cfgdata_set_data(element, bytes, length, add_terminator);
    return element;
}

void cfgdata_free(cfg_data *element)
{
    if (!element)
        return;
    release_data(element);
    jx_free(element->extra);
    jx_free(element);
}

void cfgdata_set_data(cfg_data *element, const void *bytes, int length, int add_terminator)
{
    JX_ASSERT(element);
    // Nothing to store empties the element; add_terminator is then ignored, and flags and extra
    // stay as they are.
    if (!bytes || length <= 0) {
        release_data(element);
        return;
    }
    // dl is one byte and counts the terminator, hence 254 + 1 or 255 at most.
    JX_ASSERT(length <= (add_terminator ? 254 : 255));
    // The bytes may be the element's own: build the new data before freeing.
    const int dl = length + (add_terminator ? 1 : 0);
    std::uint8_t staged[256];
    std::memcpy(staged, bytes, static_cast<std::size_t>(length));
    if (add_terminator)
        staged[length] = 0;
    release_data(element);
    std::uint8_t *target = element->inline_data;
    // Four bytes stay inline, but four bytes plus a terminator make dl 5 and go to the heap.
    if (dl > CFGDATA_INLINE) {
        element->heap_data = static_cast<std::uint8_t *>(jx_alloc(static_cast<std::size_t>(dl)));
        target = element->heap_data;
    }
    std::memcpy(target, staged, static_cast<std::size_t>(dl));
    element->dl = static_cast<std::uint8_t>(dl);
}

// Copies bytes and extra text but not the key. The read-only mark is added and never taken away;
// the dirty and outside marks of the destination are left to the caller.
void cfgdata_copy(cfg_data *destination, const cfg_data *source)
{
    JX_ASSERT(destination && source);
    if (destination == source)
        return;
    // dl already counts any terminator, so none is added again.
    cfgdata_set_data(destination, cfgdata_bytes(source), source->dl, 0);
    cfgdata_set_extra(destination, source->extra, source->extra_length);
    if (source->flags & CFGDATA_READONLY)
        destination->flags |= CFGDATA_READONLY;
}

void cfgdata_set_extra(cfg_data *element, const void *text, int length)
{
    JX_ASSERT(element);
    // The old text may be the one given: copy before freeing.
    const int n = length & 0xFF;
    char *copy = nullptr;
    if (text && n > 0) {
        copy = static_cast<char *>(jx_alloc(static_cast<std::size_t>(n)));
        std::memcpy(copy, text, static_cast<std::size_t>(n));
    }
    jx_free(element->extra);
    element->extra = copy;
    element->extra_length = copy ? static_cast<std::uint8_t>(n) : 0;
}

int cfgdata_is_secret(int ogrp, int ugrp)
{
    // Setup (access) code, connection code, personal codes, alarm code.
    return ugrp == 0 && (ogrp == 1 || ogrp == 3 || ogrp == 17 || ogrp == 68);
}
