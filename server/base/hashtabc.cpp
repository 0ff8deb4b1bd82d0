#include "server/base/hashtabc.h"

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

#include <cstdio>

namespace
{

uint32_t hash_of(const hashtabc *table, const void *value)
{
    return table->descriptor->hash(value);
}

uint32_t bucket_of(const hashtabc *table, const void *value)
{
    return hash_of(table, value) % static_cast<uint32_t>(table->bucket_count);
}

void destroy_value(const hashtabc *table, void *value)
{
    if (table->descriptor->destroy)
        table->descriptor->destroy(value);
}

void unlink_value(hashtabc_link *link)
{
    link->prev->next = link->next;
    link->next->prev = link->prev;
    link->next = link->prev = nullptr;
}

hashtabc_link *find_link(hashtabc *table, const void *probe)
{
    JX_ASSERT(table);
    hashtabc_link *head = table->buckets[bucket_of(table, probe)];
    if (!head)
        return nullptr;
    for (hashtabc_link *l = head->next; l != head; l = l->next)
        if (table->descriptor->compare(probe, l) == 0)
            return l;
    return nullptr;
}

} // namespace

hashtabc *hashtabc_new(int32_t bucket_count, const class_descriptor *descriptor)
{
    JX_ASSERT(bucket_count > 0);
    JX_ASSERT(descriptor && descriptor->hash && descriptor->compare);
    hashtabc *table = jx_new(hashtabc);
    table->bucket_count = bucket_count;
    table->buckets = static_cast<hashtabc_link **>(jx_calloc(sizeof(hashtabc_link *) * bucket_count));
    table->descriptor = descriptor;
    return table;
}

void hashtabc_free(hashtabc *table)
{
    JX_ASSERT(table);
    hashtabc_clear(table);
    jx_free(table->buckets);
    jx_free(table);
}

void hashtabc_clear(hashtabc *table)
{
    JX_ASSERT(table);
    for (int32_t i = 0; i < table->bucket_count; ++i) {
        hashtabc_link *head = table->buckets[i];
        if (!head)
            continue;
        while (head->next != head) {
            hashtabc_link *value = head->next;
            unlink_value(value);
            destroy_value(table, value);
        }
        jx_free(head);
        table->buckets[i] = nullptr;
    }
    table->count = 0;
    ++table->changes;
}

int hashtabc_insert(hashtabc *table, void *value)
{
    JX_ASSERT(table);
    JX_ASSERT(value);
    hashtabc_link *&head = table->buckets[bucket_of(table, value)];
    if (!head) {
        head = jx_new(hashtabc_link);
        head->next = head->prev = head;
    }
    auto *link = static_cast<hashtabc_link *>(value);
    link->next = head;
    link->prev = head->prev;
    head->prev->next = link;
    head->prev = link;
    ++table->count;
    ++table->changes;
    return 1;
}

int hashtabc_replace(hashtabc *table, void *value)
{
    JX_ASSERT(table);
    JX_ASSERT(value);
    hashtabc_link *old = find_link(table, value);
    if (!old)
        return hashtabc_insert(table, value);
    // Equal but hashed elsewhere: hash and compare disagree.
    if (hash_of(table, old) != hash_of(table, value))
        return 0;
    if (table->replace_hook)
        table->replace_hook(old, value);
    auto *link = static_cast<hashtabc_link *>(value);
    link->next = old->next;
    link->prev = old->prev;
    old->prev->next = link;
    old->next->prev = link;
    old->next = old->prev = nullptr;
    destroy_value(table, old);
    // The old value, which an iterator may hold, is gone.
    ++table->changes;
    return 1;
}

void *hashtabc_find(hashtabc *table, const void *probe)
{
    return find_link(table, probe);
}

void *hashtabc_lookup(hashtabc *table, const void *probe)
{
    return find_link(table, probe);
}

int hashtabc_unlink(hashtabc *table, const void *probe)
{
    hashtabc_link *value = find_link(table, probe);
    if (!value)
        return 0;
    unlink_value(value);
    --table->count;
    ++table->changes;
    return 1;
}

int hashtabc_remove(hashtabc *table, const void *probe)
{
    hashtabc_link *value = find_link(table, probe);
    if (!value)
        return 0;
    unlink_value(value);
    --table->count;
    ++table->changes;
    destroy_value(table, value);
    return 1;
}

int32_t hashtabc_count(const hashtabc *table)
{
    JX_ASSERT(table);
    return table->count;
}

void hashtabc_print_stats(const hashtabc *table)
{
    JX_ASSERT(table);
    int min = 999999;
    int max = 0;
    for (int32_t i = 0; i < table->bucket_count; ++i) {
        std::printf("%i: ", static_cast<int>(i));
        const hashtabc_link *head = table->buckets[i];
        if (!head) {
            std::printf("free\n");
            continue;
        }
        int length = 0;
        for (const hashtabc_link *l = head->next; l != head; l = l->next)
            ++length;
        std::printf("%i buckets\n", length);
        if (length < min)
            min = length;
        if (length > max)
            max = length;
    }
    std::printf("min: %i max: %i sum: %i\n", min, max, static_cast<int>(table->count));
}

hashtabc_iter *hashtabc_iter_new(hashtabc *table)
{
    JX_ASSERT(table);
    hashtabc_iter *iter = jx_new(hashtabc_iter);
    iter->table = table;
    hashtabc_iter_rewind(iter);
    return iter;
}

void hashtabc_iter_rewind(hashtabc_iter *iter)
{
    JX_ASSERT(iter);
    iter->bucket = 0;
    iter->current = nullptr;
    iter->changes = iter->table->changes;
}

void *hashtabc_iter_next(hashtabc_iter *iter)
{
    JX_ASSERT(iter);
    hashtabc *table = iter->table;
    if (iter->bucket >= table->bucket_count)
        return nullptr;
    if (iter->current) {
        // The current value may have been destroyed by a change; never follow it.
        JX_ASSERT(iter->changes == table->changes);
        hashtabc_link *next = iter->current->next;
        if (next != table->buckets[iter->bucket]) {
            iter->current = next;
            return next;
        }
        ++iter->bucket;
    }
    iter->changes = table->changes;
    for (; iter->bucket < table->bucket_count; ++iter->bucket) {
        hashtabc_link *head = table->buckets[iter->bucket];
        if (head && head->next != head) {
            iter->current = head->next;
            return iter->current;
        }
    }
    iter->current = nullptr;
    return nullptr;
}

void hashtabc_iter_free(hashtabc_iter *iter)
{
    jx_free(iter);
}
