/*
 * Keeps entries in a chained hash table whose bucket count is a power of two, so masking the hash
 * picks the chain. Insertion puts an entry at the front of its chain and lookup scans from the
 * front, which is what makes the newest duplicate win. Names are copied and freed here, while data
 * pointers are only stored. Chains are doubly linked, so removal by handle needs no search.
 */
#include "server/platform/jx_symtab.h"

#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

#include <cstring>

namespace
{

constexpr std::size_t kInitialBuckets = 64;

unsigned hash_name(const char *name)
{
    unsigned h = 2166136261u; // FNV-1a
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
        h = (h ^ *p) * 16777619u;
    return h;
}

void link_front(jx_symtab *table, jx_symbol *sym)
{
    // The mask needs a power of two, which starting at 64 and doubling keeps: hash 0x1234 & 63
    // gives bucket 52.
    jx_symbol **head = &table->buckets[sym->hash & (table->bucket_count - 1)];
    sym->prev = nullptr;
    sym->next = *head;
    if (*head)
        (*head)->prev = sym;
    *head = sym;
}

// Doubles the bucket array.  Each old chain is re-linked from its oldest
// entry so that newer duplicates stay in front of older ones.
void grow(jx_symtab *table)
{
    jx_symbol **old = table->buckets;
    std::size_t old_count = table->bucket_count;
    table->bucket_count = old_count * 2;
    table->buckets = static_cast<jx_symbol **>(jx_calloc(table->bucket_count * sizeof(jx_symbol *)));
    for (std::size_t i = 0; i < old_count; ++i) {
        jx_symbol *tail = old[i];
        while (tail && tail->next)
            tail = tail->next;
        while (tail) {
            // Read first, because link_front overwrites the entry's prev.
            jx_symbol *prev = tail->prev;
            link_front(table, tail);
            tail = prev;
        }
    }
    jx_free(old);
}

} // namespace

jx_symtab *jx_symtab_new()
{
    auto *table = jx_new(jx_symtab);
    table->bucket_count = kInitialBuckets;
    table->buckets = static_cast<jx_symbol **>(jx_calloc(kInitialBuckets * sizeof(jx_symbol *)));
    return table;
}

void jx_symtab_free(jx_symtab *table)
{
    if (!table)
        return;
    for (std::size_t i = 0; i < table->bucket_count; ++i) {
        jx_symbol *sym = table->buckets[i];
        while (sym) {
            jx_symbol *next = sym->next;
            jx_free(sym->name);
            jx_free(sym);
            sym = next;
        }
    }
    jx_free(table->buckets);
    jx_free(table);
}

jx_symbol *jx_symtab_insert(jx_symtab *table, const char *name, void *data)
{
    JX_ASSERT(table && name);
    // Growing before linking keeps the average chain at one entry or less: the 65th insert turns
    // 64 buckets into 128.
    if (table->size >= table->bucket_count)
        grow(table);
    auto *sym = jx_new(jx_symbol);
    sym->name = jx_strdup(name);
    sym->data = data;
    sym->hash = hash_name(name);
    link_front(table, sym);
    ++table->size;
    return sym;
}

jx_symbol *jx_symtab_lookup(const jx_symtab *table, const char *name)
{
    JX_ASSERT(table && name);
    unsigned h = hash_name(name);
    for (jx_symbol *sym = table->buckets[h & (table->bucket_count - 1)]; sym; sym = sym->next)
        if (sym->hash == h && std::strcmp(sym->name, name) == 0)
            return sym;
    return nullptr;
}

void jx_symtab_delete(jx_symtab *table, jx_symbol *sym)
{
    JX_ASSERT(table && sym);
    // An entry without prev heads its chain, so the bucket itself must move on to the next one;
    // the stored hash finds that bucket at the current table size.
    if (sym->prev)
        sym->prev->next = sym->next;
    else
        table->buckets[sym->hash & (table->bucket_count - 1)] = sym->next;
    if (sym->next)
        sym->next->prev = sym->prev;
    --table->size;
    jx_free(sym->name);
    jx_free(sym);
}
