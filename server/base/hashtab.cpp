/*
 * Offers the shared hash_chain template as plain functions, for tables whose values hang off
 * separately allocated entries. entry_links tells the template how to reach a value and how to
 * make, free or refill an entry, while the bucket and walk logic stays in the template. An
 * iterator has to be initialised with its table before it is rewound or advanced.
 */
#include "server/base/hashtab.h"

#include "server/base/hashtab_chain.h"

namespace
{

// Each value hangs off an entry record of its own.
struct entry_links {
    static constexpr const char *module = "hashtab.cpp";
    using Link = hashtab_entry;
    static void *value(hashtab_entry *entry) { return entry->value; }
    // Only the value is set here; linking the entry into a bucket is left to the template.
    static hashtab_entry *attach(void *value)
    {
        hashtab_entry *entry = jx_new(hashtab_entry);
        entry->value = value;
        return entry;
    }
    // Frees the entry alone and does not touch the value it holds.
    static void detach(hashtab_entry *entry) { jx_free(entry); }
    // The entry stays and takes the new value: not a change to a walk.
    static void take_place(hashtab *, hashtab_entry *entry, void *value) { entry->value = value; }
};

using chain = hash_chain<hashtab, hashtab_iter, entry_links>;

} // namespace

hashtab *hashtab_new(int32_t bucket_count, const class_descriptor *descriptor)
{
    return chain::make(bucket_count, descriptor);
}

void hashtab_free(hashtab *table)
{
    chain::free(table);
}

void hashtab_clear(hashtab *table)
{
    chain::clear(table);
}

int hashtab_insert(hashtab *table, void *value)
{
    return chain::insert(table, value);
}

hashtab_entry *hashtab_find_entry(hashtab *table, const void *probe)
{
    return chain::find(table, probe);
}

int hashtab_replace(hashtab *table, void *value)
{
    return chain::replace(table, value);
}

void *hashtab_find(hashtab *table, const void *probe)
{
    return chain::find_value(table, probe);
}

int hashtab_contains(hashtab *table, const void *probe)
{
    // Tests the entry, not the value: under an integer descriptor a stored 0 is a zero word, which
    // would look like a missing value.
    return chain::find(table, probe) ? 1 : 0;
}

int hashtab_unlink(hashtab *table, const void *probe)
{
    // Differs from hashtab_remove only in this last flag.
    return chain::remove(table, probe, false);
}

int hashtab_remove(hashtab *table, const void *probe)
{
    return chain::remove(table, probe, true);
}

int32_t hashtab_count(const hashtab *table)
{
    JX_ASSERT(table);
    return table->count;
}

void hashtab_print_stats(const hashtab *table)
{
    chain::print_stats(table);
}

hashtab_iter *hashtab_iter_new(hashtab *table)
{
    // For an iterator on the heap, released with hashtab_iter_free; a caller with its own storage
    // uses hashtab_iter_init directly.
    return hashtab_iter_init(jx_new(hashtab_iter), table);
}

hashtab_iter *hashtab_iter_init(hashtab_iter *iter, hashtab *table)
{
    JX_ASSERT(iter);
    JX_ASSERT(table);
    // rewind is given nothing but the iterator, so the table has to be set before it.
    iter->table = table;
    chain::rewind(iter);
    return iter;
}

void hashtab_iter_rewind(hashtab_iter *iter)
{
    chain::rewind(iter);
}

void *hashtab_iter_next(hashtab_iter *iter)
{
    return chain::next(iter);
}

void hashtab_iter_free(hashtab_iter *iter)
{
    jx_free(iter);
}
