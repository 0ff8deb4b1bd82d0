/*
 * Hands the shared chain code a link policy in which the value itself is the list node, so a
 * lookup result, a list node and the caller's record are one address. Inserted records belong to
 * the table: clear, free, remove and replace run the descriptor's destroy on them, while unlink
 * gives them back.
 */
#include "server/base/hashtabc.h"

#include "server/base/hashtab_chain.h"

namespace
{

// The value is its own list node: its record begins with the links.
struct value_links {
    static constexpr const char *module = "hashtabc.cpp";
    using Link = hashtabc_link;
    // Valid in both directions only because the links are the record's first member; moving them
    // would break each cast here.
    static void *value(hashtabc_link *link) { return link; }
    static hashtabc_link *attach(void *value) { return static_cast<hashtabc_link *>(value); }
    static void detach(hashtabc_link *link) { link->next = link->prev = nullptr; }
    // The new value takes the old one's place in the list; the old value,
    // which a walk may hold, is about to be destroyed: a change.
    static void take_place(hashtabc *table, hashtabc_link *old, void *value)
    {
        auto *link = static_cast<hashtabc_link *>(value);
        // The old links must stay intact until both neighbours point to the new node. For a lone
        // value both neighbours are the head, so head->next and head->prev each become the new
        // link.
        link->next = old->next;
        link->prev = old->prev;
        old->prev->next = link;
        old->next->prev = link;
        detach(old);
        ++table->changes;
    }
};

using chain = hash_chain<hashtabc, hashtabc_iter, value_links>;

} // namespace

hashtabc *hashtabc_new(int32_t bucket_count, const class_descriptor *descriptor)
{
    return chain::make(bucket_count, descriptor);
}

void hashtabc_free(hashtabc *table)
{
    chain::free(table);
}

void hashtabc_clear(hashtabc *table)
{
    chain::clear(table);
}

int hashtabc_insert(hashtabc *table, void *value)
{
    JX_ASSERT(table);
    // Linking writes into the record itself, so it must exist and not already sit in a list.
    JX_ASSERT(value);
    return chain::insert(table, value);
}

int hashtabc_replace(hashtabc *table, void *value)
{
    JX_ASSERT(table);
    JX_ASSERT(value);
    return chain::replace(table, value);
}

void *hashtabc_find(hashtabc *table, const void *probe)
{
    return chain::find_value(table, probe);
}

void *hashtabc_lookup(hashtabc *table, const void *probe)
{
    return chain::find_value(table, probe);
}

int hashtabc_unlink(hashtabc *table, const void *probe)
{
    // Takes only the first inserted match; the record comes back with null links, ready for
    // another insert.
    return chain::remove(table, probe, false);
}

int hashtabc_remove(hashtabc *table, const void *probe)
{
    return chain::remove(table, probe, true);
}

int32_t hashtabc_count(const hashtabc *table)
{
    JX_ASSERT(table);
    return table->count;
}

void hashtabc_print_stats(const hashtabc *table)
{
    chain::print_stats(table);
}

hashtabc_iter *hashtabc_iter_new(hashtabc *table)
{
    JX_ASSERT(table);
    hashtabc_iter *iter = jx_new(hashtabc_iter);
    iter->table = table;
    // Changes made before the first next are accepted, since next takes the counter afresh while
    // no value is current.
    chain::rewind(iter);
    return iter;
}

void hashtabc_iter_rewind(hashtabc_iter *iter)
{
    chain::rewind(iter);
}

void *hashtabc_iter_next(hashtabc_iter *iter)
{
    return chain::next(iter);
}

void hashtabc_iter_free(hashtabc_iter *iter)
{
    jx_free(iter);
}
