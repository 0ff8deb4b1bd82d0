// Chained hash table over a type descriptor.  The bucket count is fixed at
// creation (no rehashing); each value sits in an entry record of its own.
// Equal values may be inserted twice: lookups, removals and replacements
// always reach the one inserted first.
#pragma once

#include "server/base/class_descriptor.h"

#include <cstdint>

struct hashtab_entry {
    hashtab_entry *next;
    hashtab_entry *prev;
    void *value;
};

// Called by hashtab_replace with the stored value and its replacement,
// before the stored one is destroyed.
typedef void (*hashtab_replace_hook)(void *old_value, void *new_value);

struct hashtab {
    int32_t bucket_count;
    hashtab_entry **buckets; // none, or the head of a circular list (made on first use)
    const class_descriptor *descriptor;
    hashtab_replace_hook replace_hook; // set by the owner by assignment
    int32_t count;
    uint32_t changes; // bumped by every change that could strand an iterator
};

struct hashtab_iter {
    hashtab *table;
    int32_t bucket;
    hashtab_entry *current;
    uint32_t changes; // table's change stamp when the walk started
};

hashtab *hashtab_new(int32_t bucket_count, const class_descriptor *descriptor);
void hashtab_free(hashtab *table);
void hashtab_clear(hashtab *table);
int hashtab_insert(hashtab *table, void *value);
int hashtab_replace(hashtab *table, void *value);
hashtab_entry *hashtab_find_entry(hashtab *table, const void *probe);
void *hashtab_find(hashtab *table, const void *probe);
int hashtab_contains(hashtab *table, const void *probe);
int hashtab_remove(hashtab *table, const void *probe);
int hashtab_unlink(hashtab *table, const void *probe);
int32_t hashtab_count(const hashtab *table);
void hashtab_print_stats(const hashtab *table);

// The table must not be changed during a walk; a walk that notices a
// change ends the process with the assertion message rather than follow a
// freed entry.  Replacing a value in place is not a change.
hashtab_iter *hashtab_iter_new(hashtab *table);
hashtab_iter *hashtab_iter_init(hashtab_iter *iter, hashtab *table);
void hashtab_iter_rewind(hashtab_iter *iter);
void *hashtab_iter_next(hashtab_iter *iter);
void hashtab_iter_free(hashtab_iter *iter);
