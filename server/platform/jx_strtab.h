// Text table: texts by name, walked in name order or newest-created first.
// Used for configuration tables (names "section:key"), request headers and
// parsed query texts (the posted fields of a form).  Setting an existing
// name replaces its value and keeps its place in the creation order.
#pragma once

#include <cstddef>
#include <string_view>

struct jx_strtab;

jx_strtab *jx_strtab_new();
void jx_strtab_free(jx_strtab *table); // none is allowed
void jx_strtab_clear(jx_strtab *table);

// The value of the name, owned by the table (valid until the entry is
// replaced or removed), or none.
const char *jx_strtab_get(const jx_strtab *table, const char *name);
// Creates or replaces the entry; a none value stores the empty text.
void jx_strtab_set(jx_strtab *table, const char *name, const char *value);
// The same for texts that need not end in a zero byte.
void jx_strtab_set_text(jx_strtab *table, std::string_view name, std::string_view value);
// 1 when the entry existed and was removed.
int jx_strtab_remove(jx_strtab *table, const char *name);
std::size_t jx_strtab_count(const jx_strtab *table);
// Changes with every set, remove and clear, and differs between tables: a
// value found under one version stays valid while the version is the same.
unsigned long long jx_strtab_version(const jx_strtab *table);
// Sets every entry of source into target (target's other entries stay).
void jx_strtab_copy(jx_strtab *target, const jx_strtab *source);

// Walks the table in name order: pass none to get the first entry, then the
// previous name to get the one after it.  0 at the end.  The table may be
// changed between calls.
int jx_strtab_next(const jx_strtab *table, const char *after, const char **name, const char **value);

// Walks the table newest-created first (a posted form: its last new field
// first) and calls visit for each entry until it answers 0.  The table must
// not be changed during the walk.  Answers the number of entries visited.
int jx_strtab_walk_newest(const jx_strtab *table,
                          int (*visit)(const char *name, const char *value, void *data), void *data);
