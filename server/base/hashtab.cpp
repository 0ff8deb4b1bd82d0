#include "server/base/hashtab.h"

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

#include <cstdio>

namespace
{

uint32_t hash_of(const hashtab *table, const void *value)
{
    return table->descriptor->hash(value);
}

uint32_t bucket_of(const hashtab *table, const void *value)
{
    return hash_of(table, value) % static_cast<uint32_t>(table->bucket_count);
}

void destroy_value(const hashtab *table, void *value)
{
    if (table->descriptor->destroy)
        table->descriptor->destroy(value);
}

void unlink_entry(hashtab_entry *entry)
{
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
}

} // namespace

hashtab *hashtab_new(int32_t bucket_count, const class_descriptor *descriptor)
{
    JX_ASSERT(bucket_count > 0);
    JX_ASSERT(descriptor && descriptor->hash && descriptor->compare);
    hashtab *table = jx_new(hashtab);
    table->bucket_count = bucket_count;
    table->buckets = static_cast<hashtab_entry **>(jx_calloc(sizeof(hashtab_entry *) * bucket_count));
    table->descriptor = descriptor;
    return table;
}

void hashtab_free(hashtab *table)
{
    JX_ASSERT(table);
    hashtab_clear(table);
    jx_free(table->buckets);
    jx_free(table);
}

void hashtab_clear(hashtab *table)
{
    JX_ASSERT(table);
    for (int32_t i = 0; i < table->bucket_count; ++i) {
        hashtab_entry *head = table->buckets[i];
        if (!head)
            continue;
        while (head->next != head) {
            hashtab_entry *entry = head->next;
            // Unlink before destroying, so a destroy that looks at the
            // table never sees a dead entry.
            unlink_entry(entry);
            destroy_value(table, entry->value);
            jx_free(entry);
        }
        jx_free(head);
        table->buckets[i] = nullptr;
    }
    table->count = 0;
    ++table->changes;
}

int hashtab_insert(hashtab *table, void *value)
{
    JX_ASSERT(table);
    hashtab_entry *&head = table->buckets[bucket_of(table, value)];
    if (!head) {
        head = jx_new(hashtab_entry);
        head->next = head->prev = head;
    }
    hashtab_entry *entry = jx_new(hashtab_entry);
    entry->value = value;
    entry->next = head;
    entry->prev = head->prev;
    head->prev->next = entry;
    head->prev = entry;
    ++table->count;
    ++table->changes;
    return 1;
}

hashtab_entry *hashtab_find_entry(hashtab *table, const void *probe)
{
    JX_ASSERT(table);
    hashtab_entry *head = table->buckets[bucket_of(table, probe)];
    if (!head)
        return nullptr;
    for (hashtab_entry *e = head->next; e != head; e = e->next)
        if (table->descriptor->compare(probe, e->value) == 0)
            return e;
    return nullptr;
}

int hashtab_replace(hashtab *table, void *value)
{
    JX_ASSERT(table);
    hashtab_entry *entry = hashtab_find_entry(table, value);
    if (!entry)
        return hashtab_insert(table, value);
    // Equal but hashed elsewhere: the descriptor's hash and compare
    // disagree, and putting the value here would hide it from lookups.
    if (hash_of(table, entry->value) != hash_of(table, value))
        return 0;
    if (table->replace_hook)
        table->replace_hook(entry->value, value);
    destroy_value(table, entry->value);
    entry->value = value;
    return 1;
}

void *hashtab_find(hashtab *table, const void *probe)
{
    hashtab_entry *entry = hashtab_find_entry(table, probe);
    return entry ? entry->value : nullptr;
}

int hashtab_contains(hashtab *table, const void *probe)
{
    return hashtab_find_entry(table, probe) ? 1 : 0;
}

int hashtab_unlink(hashtab *table, const void *probe)
{
    hashtab_entry *entry = hashtab_find_entry(table, probe);
    if (!entry)
        return 0;
    unlink_entry(entry);
    jx_free(entry);
    --table->count;
    ++table->changes;
    return 1;
}

int hashtab_remove(hashtab *table, const void *probe)
{
    hashtab_entry *entry = hashtab_find_entry(table, probe);
    if (!entry)
        return 0;
    unlink_entry(entry);
    --table->count;
    ++table->changes;
    destroy_value(table, entry->value);
    jx_free(entry);
    return 1;
}

int32_t hashtab_count(const hashtab *table)
{
    JX_ASSERT(table);
    return table->count;
}

void hashtab_print_stats(const hashtab *table)
{
    JX_ASSERT(table);
    int min = 999999;
    int max = 0;
    for (int32_t i = 0; i < table->bucket_count; ++i) {
        std::printf("%i: ", static_cast<int>(i));
        const hashtab_entry *head = table->buckets[i];
        if (!head) {
            std::printf("free\n");
            continue;
        }
        int length = 0;
        for (const hashtab_entry *e = head->next; e != head; e = e->next)
            ++length;
        std::printf("%i buckets\n", length);
        if (length < min)
            min = length;
        if (length > max)
            max = length;
    }
    std::printf("min: %i max: %i sum: %i\n", min, max, static_cast<int>(table->count));
}

hashtab_iter *hashtab_iter_new(hashtab *table)
{
    return hashtab_iter_init(jx_new(hashtab_iter), table);
}

hashtab_iter *hashtab_iter_init(hashtab_iter *iter, hashtab *table)
{
    JX_ASSERT(iter);
    JX_ASSERT(table);
    iter->table = table;
    hashtab_iter_rewind(iter);
    return iter;
}

void hashtab_iter_rewind(hashtab_iter *iter)
{
    JX_ASSERT(iter);
    iter->bucket = 0;
    iter->current = nullptr;
    iter->changes = iter->table->changes;
}

void *hashtab_iter_next(hashtab_iter *iter)
{
    JX_ASSERT(iter);
    hashtab *table = iter->table;
    if (iter->bucket >= table->bucket_count)
        return nullptr;
    if (iter->current) {
        // The current entry may have been freed by a change; never follow it.
        JX_ASSERT(iter->changes == table->changes);
        hashtab_entry *next = iter->current->next;
        if (next != table->buckets[iter->bucket]) {
            iter->current = next;
            return next->value;
        }
        ++iter->bucket;
    }
    iter->changes = table->changes;
    for (; iter->bucket < table->bucket_count; ++iter->bucket) {
        hashtab_entry *head = table->buckets[iter->bucket];
        if (head && head->next != head) {
            iter->current = head->next;
            return iter->current->value;
        }
    }
    iter->current = nullptr;
    return nullptr;
}

void hashtab_iter_free(hashtab_iter *iter)
{
    jx_free(iter);
}
