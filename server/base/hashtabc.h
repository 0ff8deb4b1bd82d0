// Chained hash table for values that carry their own list links: every
// value record begins with a hashtabc_link, so inserting links the value
// itself and no entry records are allocated.  Otherwise it behaves as
// hashtab: fixed bucket count, duplicates kept, first inserted found first.
#pragma once

#include "server/base/class_descriptor.h"

#include <cstdint>

// First member of every value held in a hashtabc.
struct hashtabc_link {
    hashtabc_link *next;
    hashtabc_link *prev;
};

typedef void (*hashtabc_replace_hook)(void *old_value, void *new_value);

struct hashtabc {
    int32_t bucket_count;
    hashtabc_link **buckets; // none, or a list head (made on first use)
    const class_descriptor *descriptor;
    hashtabc_replace_hook replace_hook; // set by the owner by assignment
    int32_t count;
    uint32_t changes; // bumped by every change that could strand an iterator
};

struct hashtabc_iter {
    hashtabc *table;
    int32_t bucket;
    hashtabc_link *current; // the current value
    uint32_t changes;
};

hashtabc *hashtabc_new(int32_t bucket_count, const class_descriptor *descriptor);
void hashtabc_free(hashtabc *table);
void hashtabc_clear(hashtabc *table);
int hashtabc_insert(hashtabc *table, void *value);
int hashtabc_replace(hashtabc *table, void *value);
void *hashtabc_find(hashtabc *table, const void *probe);
void *hashtabc_lookup(hashtabc *table, const void *probe);
int hashtabc_remove(hashtabc *table, const void *probe);
int hashtabc_unlink(hashtabc *table, const void *probe);
int32_t hashtabc_count(const hashtabc *table);
void hashtabc_print_stats(const hashtabc *table);

// As for hashtab: a change during a walk ends the process.
hashtabc_iter *hashtabc_iter_new(hashtabc *table);
void hashtabc_iter_rewind(hashtabc_iter *iter);
void *hashtabc_iter_next(hashtabc_iter *iter);
void hashtabc_iter_free(hashtabc_iter *iter);
