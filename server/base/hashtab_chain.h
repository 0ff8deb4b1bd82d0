// The chained hash table behind hashtab and hashtabc, written once.  Both
// hash and compare through the table's class descriptor, keep a fixed
// number of buckets, each a circular list behind a head node made on first
// use, keep duplicates and find the first inserted first.  They differ only
// in what a bucket list links, which a link policy says:
//   Link                     the list node (next, prev)
//   value(node)              the value a node holds
//   attach(value)            the node that links a new value
//   detach(node)             after the node left its list: hashtab frees
//                            its entry record, hashtabc clears the links
//   take_place(table, node, value)
//                            puts value where the node's value was and
//                            returns the node that now holds it; whether
//                            that counts as a change for iterators is the
//                            policy's to say
//   module                   the module a failed check names, the one
//                            whose function the caller called
// Only hashtab.cpp and hashtabc.cpp include this.
#pragma once

#include "server/base/class_descriptor.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

#include <cstdint>
#include <cstdio>

#define HASH_CHAIN_ASSERT(cond) ((cond) ? (void)0 : jx_assert_fail(Policy::module, __LINE__))

template <class Table, class Iter, class Policy> struct hash_chain {
    using Link = typename Policy::Link;

    static uint32_t hash_of(const Table *table, const void *value) { return table->descriptor->hash(value); }

    static uint32_t bucket_of(const Table *table, const void *value)
    {
        return hash_of(table, value) % static_cast<uint32_t>(table->bucket_count);
    }

    static void destroy_value(const Table *table, void *value)
    {
        if (table->descriptor->destroy)
            table->descriptor->destroy(value);
    }

    static void unlink(Link *node)
    {
        node->prev->next = node->next;
        node->next->prev = node->prev;
    }

    static Table *make(int32_t bucket_count, const class_descriptor *descriptor)
    {
        HASH_CHAIN_ASSERT(bucket_count > 0);
        HASH_CHAIN_ASSERT(descriptor && descriptor->hash && descriptor->compare);
        Table *table = jx_new(Table);
        table->bucket_count = bucket_count;
        table->buckets = static_cast<Link **>(jx_calloc(sizeof(Link *) * bucket_count));
        table->descriptor = descriptor;
        return table;
    }

    static void clear(Table *table)
    {
        HASH_CHAIN_ASSERT(table);
        for (int32_t i = 0; i < table->bucket_count; ++i) {
            Link *head = table->buckets[i];
            if (!head)
                continue;
            while (head->next != head) {
                Link *node = head->next;
                void *value = Policy::value(node);
                // Unlink before destroying, so a destroy that looks at the
                // table never sees a dead value.
                unlink(node);
                Policy::detach(node);
                destroy_value(table, value);
            }
            jx_free(head);
            table->buckets[i] = nullptr;
        }
        table->count = 0;
        ++table->changes;
    }

    static void free(Table *table)
    {
        HASH_CHAIN_ASSERT(table);
        clear(table);
        jx_free(table->buckets);
        jx_free(table);
    }

    static int insert(Table *table, void *value)
    {
        HASH_CHAIN_ASSERT(table);
        Link *&head = table->buckets[bucket_of(table, value)];
        if (!head) {
            head = jx_new(Link);
            head->next = head->prev = head;
        }
        Link *node = Policy::attach(value);
        node->next = head;
        node->prev = head->prev;
        head->prev->next = node;
        head->prev = node;
        ++table->count;
        ++table->changes;
        return 1;
    }

    static Link *find(Table *table, const void *probe)
    {
        HASH_CHAIN_ASSERT(table);
        Link *head = table->buckets[bucket_of(table, probe)];
        if (!head)
            return nullptr;
        for (Link *node = head->next; node != head; node = node->next)
            if (table->descriptor->compare(probe, Policy::value(node)) == 0)
                return node;
        return nullptr;
    }

    static void *find_value(Table *table, const void *probe)
    {
        Link *node = find(table, probe);
        return node ? Policy::value(node) : nullptr;
    }

    static int replace(Table *table, void *value)
    {
        HASH_CHAIN_ASSERT(table);
        Link *node = find(table, value);
        if (!node)
            return insert(table, value);
        void *old = Policy::value(node);
        // Equal but hashed elsewhere: the descriptor's hash and compare
        // disagree, and putting the value here would hide it from lookups.
        if (hash_of(table, old) != hash_of(table, value))
            return 0;
        if (table->replace_hook)
            table->replace_hook(old, value);
        Policy::take_place(table, node, value);
        destroy_value(table, old);
        return 1;
    }

    // Takes the value out of the table; destroys it as well with destroy.
    static int remove(Table *table, const void *probe, bool destroy)
    {
        Link *node = find(table, probe);
        if (!node)
            return 0;
        void *value = Policy::value(node);
        unlink(node);
        Policy::detach(node);
        --table->count;
        ++table->changes;
        if (destroy)
            destroy_value(table, value);
        return 1;
    }

    static void print_stats(const Table *table)
    {
        HASH_CHAIN_ASSERT(table);
        int min = 999999;
        int max = 0;
        for (int32_t i = 0; i < table->bucket_count; ++i) {
            std::printf("%i: ", static_cast<int>(i));
            const Link *head = table->buckets[i];
            if (!head) {
                std::printf("free\n");
                continue;
            }
            int length = 0;
            for (const Link *node = head->next; node != head; node = node->next)
                ++length;
            std::printf("%i buckets\n", length);
            if (length < min)
                min = length;
            if (length > max)
                max = length;
        }
        std::printf("min: %i max: %i sum: %i\n", min, max, static_cast<int>(table->count));
    }

    static void rewind(Iter *iter)
    {
        HASH_CHAIN_ASSERT(iter);
        iter->bucket = 0;
        iter->current = nullptr;
        iter->changes = iter->table->changes;
    }

    static void *next(Iter *iter)
    {
        HASH_CHAIN_ASSERT(iter);
        Table *table = iter->table;
        if (iter->bucket >= table->bucket_count)
            return nullptr;
        if (iter->current) {
            // The current node may have been freed by a change; never follow it.
            HASH_CHAIN_ASSERT(iter->changes == table->changes);
            Link *node = iter->current->next;
            if (node != table->buckets[iter->bucket]) {
                iter->current = node;
                return Policy::value(node);
            }
            ++iter->bucket;
        }
        iter->changes = table->changes;
        for (; iter->bucket < table->bucket_count; ++iter->bucket) {
            Link *head = table->buckets[iter->bucket];
            if (head && head->next != head) {
                iter->current = head->next;
                return Policy::value(iter->current);
            }
        }
        iter->current = nullptr;
        return nullptr;
    }
};

#undef HASH_CHAIN_ASSERT
