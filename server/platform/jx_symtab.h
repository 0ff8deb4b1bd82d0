// Symbol table: a hash dictionary from text keys to caller data.  Duplicate
// keys are kept; a lookup returns the entry inserted most recently under the
// key, and an entry is removed by its handle, never by its key.
#pragma once

#include <cstddef>

struct jx_symbol {
    jx_symbol *next; // bucket chain, newest first
    jx_symbol *prev;
    char *name;
    void *data;
    unsigned hash;
};

struct jx_symtab {
    jx_symbol **buckets;
    std::size_t bucket_count;
    std::size_t size;
};

jx_symtab *jx_symtab_new();
// Frees the table and every entry (not the entries' data).
void jx_symtab_free(jx_symtab *table);
// Adds an entry; returns its handle.
jx_symbol *jx_symtab_insert(jx_symtab *table, const char *name, void *data);
// The newest entry under the key, or none.
jx_symbol *jx_symtab_lookup(const jx_symtab *table, const char *name);
// Removes one entry by its handle.
void jx_symtab_delete(jx_symtab *table, jx_symbol *symbol);
