/*
 * Holds a set of PBX configuration elements in a hash table, together with the model, firmware,
 * module and error state that belongs to them. Values from the PBX enter through cfgp_set_data,
 * while cfgp_touch marks local edits as dirty. cfgp_sync brings a mirror up to date with a source
 * pool and marks what it changed as outside; cfgp_accept_outside_changes settles those marks, and
 * cfgp_merge hands changed elements on to another pool as dirty. The table owns its elements, so a
 * pointer to one must not be used once that element is replaced, removed or cleared.
 */
#include "server/pbxdata/cfgpool.h"

#include <cstring>
#include <ctime>

#include "server/base/scron.h"
#include "server/pbxdata/pbx_info.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/settings/settings.h"

namespace
{

std::uint32_t now()
{
    return static_cast<std::uint32_t>(std::time(nullptr));
}

// A replacing element takes over the read-only mark of the one it replaces.
void keep_readonly(void *old_value, void *new_value)
{
    const auto *old_element = static_cast<const cfg_data *>(old_value);
    auto *new_element = static_cast<cfg_data *>(new_value);
    // Only this mark is carried over. A dirty or outside mark on the old element is lost unless
    // the new one brings its own.
    if (old_element->flags & CFGDATA_READONLY)
        new_element->flags |= CFGDATA_READONLY;
}

// Builds a key on the stack for lookups. Comparing and hashing read just the three key fields, so
// the rest can stay zero; the casts narrow the key exactly as cfgdata_new does.
cfg_data probe_for(int ogrp, int ugrp, int index)
{
    cfg_data probe{};
    probe.ogrp = static_cast<std::uint8_t>(ogrp);
    probe.ugrp = static_cast<std::uint8_t>(ugrp);
    probe.index = static_cast<std::uint16_t>(index);
    return probe;
}

// Flags and extra text do not count. The lengths are compared first, so memcmp stays within both
// buffers; two empty elements are equal.
bool same_bytes(const cfg_data *a, const cfg_data *b)
{
    return a->dl == b->dl && std::memcmp(cfgdata_bytes(a), cfgdata_bytes(b), a->dl) == 0;
}

// A missing key gets an empty element with no flags, owned by the pool.
cfg_data *find_or_create(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    cfg_data *element = cfgp_find(pool, ogrp, ugrp, index);
    if (!element) {
        element = cfgdata_new(ogrp, ugrp, index, 0, nullptr, 0);
        cfgp_insert(pool, element);
    }
    return element;
}

} // namespace

cfg_pool *cfgp_new(const char *name, const char *owner, std::int32_t tag_a, std::int16_t tag_b)
{
    JX_ASSERT(name && owner);
    cfg_pool *pool = jx_new(cfg_pool);
    pool->name = jx_strdup(name);
    pool->owner = jx_strdup(owner);
    pool->origin_name = jx_strdup("");
    pool->tag_a = tag_a;
    pool->tag_b = tag_b;
    pool->elements = hashtabc_new(CFGP_BUCKETS, cfg_data_descriptor());
    // Has to be in place before the first insert, or a replacement would lose its read-only mark.
    pool->elements->replace_hook = keep_readonly;
    cfgp_reset_modules(pool);
    pool->pbx_features = variables_new();
    pool->pbx_values = variables_new();
    pool->page_state = variables_new();
    pool->description_text = safestring_new(64, 256);
    pool->remote_number = safestring_new(32, 32);
    pool->error_origin = "";
    // Comes last because it clears the table, variables and strings created above.
    cfgp_reset(pool);
    return pool;
}

// error_origin is not freed: the pool only borrows that pointer.
void cfgp_free(cfg_pool *pool)
{
    if (!pool)
        return;
    hashtabc_free(pool->elements);
    variables_free(pool->pbx_features);
    variables_free(pool->pbx_values);
    variables_free(pool->page_state);
    pbx_description_free(pool->description);
    safestring_free(pool->description_text);
    safestring_free(pool->remote_number);
    jx_free(pool->name);
    jx_free(pool->owner);
    jx_free(pool->origin_name);
    jx_free(pool->sync_source);
    jx_free(pool);
}

// Returns the pool to its unloaded state. Name, owner, tags, origin name, sync source, page state,
// access callback, modules, model and firmware are kept.
void cfgp_reset(cfg_pool *pool)
{
    JX_ASSERT(pool);
    hashtabc_clear(pool->elements);
    variables_clear(pool->pbx_features);
    variables_clear(pool->pbx_values);
    pbx_description_free(pool->description);
    // Without this the next cfgp_reset or cfgp_free would free the description twice.
    pool->description = nullptr;
    pool->locked = 0;
    pool->loaded = 0;
    pool->ok = 1;
    pool->error_origin = "";
    pool->error_position = 0;
    pool->reset_required = 0;
    pool->outside_changed = 0;
    safestring_clear(pool->description_text);
    safestring_clear(pool->remote_number);
    pool->change_time = now();
}

// Drops the elements alone; unlike cfgp_reset it leaves the load, error and change-time state
// untouched.
void cfgp_clear(cfg_pool *pool)
{
    JX_ASSERT(pool);
    hashtabc_clear(pool->elements);
}

int cfgp_count(const cfg_pool *pool)
{
    JX_ASSERT(pool);
    return hashtabc_count(pool->elements);
}

cfg_data *cfgp_find(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    JX_ASSERT(pool);
    const cfg_data probe = probe_for(ogrp, ugrp, index);
    return static_cast<cfg_data *>(hashtabc_find(pool->elements, &probe));
}

// The pool takes ownership. An element already under the same key is replaced, with keep_readonly
// passing its mark on, so pointers to the old one must be dropped.
void cfgp_insert(cfg_pool *pool, cfg_data *element)
{
    JX_ASSERT(pool && element);
    hashtabc_replace(pool->elements, element);
}

int cfgp_remove(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    JX_ASSERT(pool);
    const cfg_data probe = probe_for(ogrp, ugrp, index);
    return hashtabc_remove(pool->elements, &probe) ? 1 : 0;
}

cfgp_iter cfgp_iterate(cfg_pool *pool)
{
    JX_ASSERT(pool);
    return cfgp_iter{pool, 0, nullptr};
}

// Each used bucket is a ring closed by a head link that is no element; an unused one may be null.
// With A and B in a bucket, the first call returns A and saves B, the second returns B and saves
// the head, and the third meets the head and moves to the next bucket. The caller may remove the
// element just returned, but removing the one after it would leave the saved link dangling.
cfg_data *cfgp_iter_next(cfgp_iter *iter)
{
    JX_ASSERT(iter && iter->pool);
    hashtabc *table = iter->pool->elements;
    while (iter->bucket < table->bucket_count) {
        hashtabc_link *head = table->buckets[iter->bucket];
        if (head) {
            // A null next means the walk has not yet entered this bucket.
            hashtabc_link *link = iter->next ? iter->next : head->next;
            if (link != head) {
                // Fetch the successor now so that the caller may remove this one.
                iter->next = link->next;
                // Valid only while link is the first member of cfg_data.
                return reinterpret_cast<cfg_data *>(link);
            }
        }
        ++iter->bucket;
        iter->next = nullptr;
    }
    return nullptr;
}

// The read-only mark survives, since it describes the element and not a pending change.
void cfgp_clean(cfg_pool *pool)
{
    cfgp_iter it = cfgp_iterate(pool);
    while (cfg_data *e = cfgp_iter_next(&it))
        e->flags &= static_cast<std::uint8_t>(~(CFGDATA_DIRTY | CFGDATA_OUTSIDE));
}

int cfgp_is_dirty(cfg_pool *pool)
{
    cfgp_iter it = cfgp_iterate(pool);
    while (cfg_data *e = cfgp_iter_next(&it))
        if (e->flags & CFGDATA_DIRTY)
            return 1;
    return 0;
}

// Clearing the outside mark matters: cfgp_accept_outside_changes wipes the dirty mark of an
// element that still carries it, and the edit would be forgotten. Flags 6 (read-only, outside)
// become 5 (read-only, dirty).
cfg_data *cfgp_touch(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    cfg_data *element = find_or_create(pool, ogrp, ugrp, index);
    element->flags = static_cast<std::uint8_t>((element->flags | CFGDATA_DIRTY) & ~CFGDATA_OUTSIDE);
    return element;
}

// The key need not have data yet: an empty element holds the mark, and keep_readonly hands it to
// the element that cfgp_set_data later puts in its place.
cfg_data *cfgp_mark_readonly(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    cfg_data *element = find_or_create(pool, ogrp, ugrp, index);
    element->flags |= CFGDATA_READONLY;
    return element;
}

// Returns 0 only for a refused length; stored and unchanged data both give 1. Null bytes store an
// empty element.
int cfgp_set_data(cfg_pool *pool, int ogrp, int ugrp, int index, int length, const void *bytes)
{
    JX_ASSERT(pool);
    if (!bytes)
        length = 0;
    // The length comes from a PBX frame: one that no element can hold is
    // refused rather than allowed to end the server.
    if (length < 0 || length > 255) {
        log_message("cfgp_set_data: %.3i %.3i %.4i [%i] too long, dropped\n", ogrp, ugrp, index, length);
        return 0;
    }
    cfg_data *fresh = cfgdata_new(ogrp, ugrp, index, length, bytes, 0);
    const cfg_data *old = cfgp_find(pool, ogrp, ugrp, index);
    // Equal data keeps the old element, so its flags, a dirty mark included, and pointers to it
    // stay good.
    if (old && same_bytes(old, fresh)) {
        log_message("cfgp_set_data: %.3i %.3i %.4i [%.3i] unchanged\n", ogrp, ugrp, index, length);
        cfgdata_free(fresh);
        return 1;
    }
    // The new element has no flags of its own, so a differing value also ends a pending dirty or
    // outside mark; old must not be used from here on.
    cfgp_insert(pool, fresh);
    log_message("cfgp_set_data: %.3i %.3i %.4i [%.3i] =", ogrp, ugrp, index, length);
    // Access codes and personal codes never reach the log.
    if (!cfgdata_is_secret(ogrp, ugrp))
        log_hex_dump(cfgdata_bytes(fresh), fresh->dl);
    return 1;
}

int cfgp_copy(cfg_pool *destination, cfg_pool *source, int with_flags)
{
    JX_ASSERT(destination && source);
    log_message("cfgp_copy: copy %s to %s", source->name, destination->name);
    // Needed before the clear below, which would otherwise empty the source as well.
    if (destination == source)
        return 1;
    cfgp_clear(destination);
    cfgp_iter it = cfgp_iterate(source);
    while (const cfg_data *s = cfgp_iter_next(&it)) {
        cfg_data *d = cfgdata_new(s->ogrp, s->ugrp, s->index, 0, nullptr, 0);
        // Even without with_flags a read-only mark gets across, because cfgdata_copy adds it
        // afterwards.
        d->flags = with_flags ? s->flags : 0;
        cfgdata_copy(d, s);
        cfgp_insert(destination, d);
    }
    return 1;
}

int cfgp_copy_header(cfg_pool *destination, const cfg_pool *source)
{
    JX_ASSERT(destination && source);
    std::memcpy(destination->module_ids, source->module_ids, sizeof destination->module_ids);
    destination->module_count = source->module_count;
    std::memcpy(destination->model_id, source->model_id, sizeof destination->model_id);
    destination->fw_major = source->fw_major;
    destination->fw_minor = source->fw_minor;
    return 1;
}

int cfgp_copy_all(cfg_pool *destination, cfg_pool *source, int with_flags)
{
    cfgp_copy(destination, source, with_flags);
    return cfgp_copy_header(destination, source);
}

// Moves only the changed elements; others in the destination stay. A change the source itself got
// from outside arrives as dirty too, so it is due to be sent to the PBX from there.
int cfgp_merge(cfg_pool *destination, cfg_pool *source)
{
    JX_ASSERT(destination && source);
    log_message("cfgp_merge: merge %s to %s", source->name, destination->name);
    if (destination != source) {
        cfgp_iter it = cfgp_iterate(source);
        while (cfg_data *s = cfgp_iter_next(&it)) {
            if (!(s->flags & (CFGDATA_DIRTY | CFGDATA_OUTSIDE)))
                continue;
            cfg_data *d = cfgdata_new(s->ogrp, s->ugrp, s->index, 0, nullptr, 0);
            d->flags = CFGDATA_DIRTY;
            cfgdata_copy(d, s);
            cfgp_insert(destination, d);
            // The change now belongs to the destination; with the marks left on, the next merge
            // would hand it over again.
            s->flags &= static_cast<std::uint8_t>(~(CFGDATA_DIRTY | CFGDATA_OUTSIDE));
        }
    }
    cfgp_copy_header(destination, source);
    destination->change_time = now();
    return 1;
}

// Makes the mirror follow the source in two passes: first take over new and differing elements,
// then remove keys the source does not have. With force set, pending edits in the mirror give way
// in both passes.
int cfgp_sync(cfg_pool *mirror, cfg_pool *source, int force)
{
    JX_ASSERT(mirror && source);
    log_message("cfgp_sync: sync %s to %s", source->name, mirror->name);
    if (mirror == source)
        return 1;
    cfgp_iter it = cfgp_iterate(source);
    while (const cfg_data *s = cfgp_iter_next(&it)) {
        cfg_data *m = find_or_create(mirror, s->ogrp, s->ugrp, s->index);
        if (!force && (m->flags & CFGDATA_DIRTY))
            continue;
        // Keeps the outside mark off elements whose bytes did not change.
        if (same_bytes(m, s))
            continue;
        // Updates the element in place, so pointers into the mirror stay valid. Under force a
        // dirty mark remains beside the outside one until cfgp_accept_outside_changes clears both.
        cfgdata_copy(m, s);
        m->flags |= CFGDATA_OUTSIDE;
    }
    // A key the source lacks goes, except the user's pending element: it
    // is kept as a dirty one is kept above, else another session's merge
    // would drop a new element without notice.  Only while the source is
    // still of the mirror's model: once a pool of another model took its
    // place, such an element means something else there (or nothing) and
    // must not go out with the next write.
    const bool same_model =
        std::strncmp(mirror->model_id, source->model_id, sizeof mirror->model_id - 1) == 0;
    // The models have to be compared before the mirror's model_id is overwritten below; afterwards
    // they would match every time.
    const bool keep_pending = !force && same_model;
    // Removing the current element during the walk works because the iterator has already saved
    // its successor.
    cfgp_iter mit = cfgp_iterate(mirror);
    while (const cfg_data *m = cfgp_iter_next(&mit))
        if (!(keep_pending && (m->flags & CFGDATA_DIRTY)) && !cfgp_find(source, m->ogrp, m->ugrp, m->index))
            cfgp_remove(mirror, m->ogrp, m->ugrp, m->index);
    mirror->outside_changed = 1;
    mirror->fw_major = source->fw_major;
    mirror->fw_minor = source->fw_minor;
    // At most 31 characters and always terminated.
    const std::size_t model_length = strnlen(source->model_id, sizeof mirror->model_id - 1);
    // Clears the old name first: copying "AB" over "ABCD" would otherwise still read "ABCD".
    std::memset(mirror->model_id, 0, sizeof mirror->model_id);
    std::memcpy(mirror->model_id, source->model_id, model_length);
    return 1;
}

// Takes the synchronised values as the agreed state and returns 1 if local edits are still
// pending. Flags 3 (dirty, outside) become 0 and do not count, while flags 1 stay and do.
int cfgp_accept_outside_changes(cfg_pool *pool)
{
    JX_ASSERT(pool);
    int dirty = 0;
    cfgp_iter it = cfgp_iterate(pool);
    while (cfg_data *e = cfgp_iter_next(&it)) {
        if (e->flags & CFGDATA_OUTSIDE)
            e->flags &= static_cast<std::uint8_t>(~(CFGDATA_DIRTY | CFGDATA_OUTSIDE));
        if (e->flags & CFGDATA_DIRTY)
            dirty = 1;
    }
    pool->outside_changed = 0;
    return dirty;
}

// Without an access callback every request is denied.
int cfgp_access_allowed(cfg_pool *pool, user_object *user, int mode, int ogrp, int ugrp, int index)
{
    JX_ASSERT(pool);
    if (!pool->access)
        return 0;
    return pool->access(pool, user, mode, ogrp, ugrp, index);
}

void cfgp_set_origin_name(cfg_pool *pool, const char *text)
{
    JX_ASSERT(pool);
    // Copied before the free, so text may be the pool's current origin name. Null is stored as an
    // empty string.
    char *copy = jx_strdup(text ? text : "");
    jx_free(pool->origin_name);
    pool->origin_name = copy;
}

const char *cfgp_origin_name(const cfg_pool *pool)
{
    JX_ASSERT(pool);
    return pool->origin_name;
}

void cfgp_set_sync_source(cfg_pool *pool, const char *name)
{
    JX_ASSERT(pool);
    // Unlike the origin name, a null here is kept as null, meaning no source is set.
    char *copy = name ? jx_strdup(name) : nullptr;
    jx_free(pool->sync_source);
    pool->sync_source = copy;
}

// The old number is cleared before text is read, so text must not point into the pool's own
// number. Null leaves it empty.
void cfgp_set_remote_number(cfg_pool *pool, const char *text)
{
    JX_ASSERT(pool);
    safestring_clear(pool->remote_number);
    if (text)
        safestring_append(pool->remote_number, text);
}

const char *cfgp_remote_number(const cfg_pool *pool)
{
    JX_ASSERT(pool);
    return safestring_cstr(pool->remote_number);
}

// Outside remote mode the answer is 0. Otherwise only the first character decides: "12" gives 1,
// "-12" gives 0.
int pool_from_remote_pbx(const cfg_pool *pool)
{
    if (!remote_pbx_mode || !pool)
        return 0;
    const char *number = cfgp_remote_number(pool);
    return number && number[0] != '-';
}

// module_count is not changed. cfgp_reset does not call this, so module ids outlive a reset.
void cfgp_reset_modules(cfg_pool *pool)
{
    JX_ASSERT(pool);
    for (auto &id : pool->module_ids)
        id = CFGP_NO_MODULE;
}

// The origin pointer is stored, not copied, so the string has to outlive its use in the pool; a
// literal does. ok stays 0 until cfgp_reset, and a later error overwrites an earlier one.
void cfgp_set_error(cfg_pool *pool, const char *origin, int position)
{
    JX_ASSERT(pool);
    pool->ok = 0;
    pool->error_origin = origin ? origin : "";
    pool->error_position = position;
}
