// Dictionary of text values keyed by text: page and session state, posted
// forms, database rows, side variables of a pool and small settings files of
// key="value" lines.
//
// A store with a path is file-backed: its setters refuse keys holding '=',
// CR or LF or starting with '#', and values holding a double quote, CR, LF
// or a 0 byte (they return 0 and store nothing), since such entries could
// not be read back from the file; variables_save refuses a store that still
// holds one.
#pragma once

#include "server/base/hashtab.h"
#include "server/base/safestring.h"

struct variables {
    hashtab *table; // 53 buckets of "kv" records
    int found;      // 1 when the last lookup found its key
    char *path;     // file of load and save, or none
    int changed;    // the last tracked set or remove changed the store
    int dirty;      // changed since the last clear or save
    int tracking;   // when 1, every set compares before storing
};

variables *variables_new();
void variables_free(variables *store);

// Each stores a copy under key, replacing the old value; 1, or 0 when a
// file-backed store refuses the entry.
int variables_set(variables *store, const char *key, const char *text);
int variables_set_ss(variables *store, const char *key, const safestring *value);
int variables_set_int(variables *store, const char *key, int value);

// Values returned belong to the store and stay valid until the key is set
// again or removed, or the store is cleared, loaded or freed.
safestring *variables_get_ss(variables *store, const char *key);
const char *variables_get(variables *store, const char *key);
const char *variables_get_or_empty(variables *store, const char *key);
// The value's leading decimal number (optional sign); 0 when missing.
int variables_get_int(variables *store, const char *key);

int variables_remove(variables *store, const char *key);
void variables_clear(variables *store);
// Iterator over the store's keyvalue records; free with hashtab_iter_free.
hashtab_iter *variables_iter_new(variables *store);
// Clears target and sets every key of source in it; 1, or 0 when the
// target refused an entry (the others are copied).
int variables_copy(variables *target, const variables *source);

const char *variables_set_path(variables *store, const char *path);
// Clears the store and reads its file; 1, or 0 when the file cannot be read.
int variables_load(variables *store);
// Replaces the file (mode 0600) with the store's entries; 1, or 0 when there
// is no path, an entry cannot be written as a line, or the file cannot be
// written (the old file and the dirty flag then stay).
int variables_save(variables *store);
