// A parsed attribute line: the command word and its attributes by name.  A
// repeated name is kept twice; lookups find its first occurrence.  One
// record is reused line after line.
#pragma once

#include "server/base/hashtab.h"
#include "server/base/safestring.h"

#include <cstdint>

struct cmdhash {
    hashtab *table;      // 23 buckets of "kv" records
    safestring *command; // command word
};

cmdhash *cmdhash_new();
void cmdhash_free(cmdhash *parsed);
// 1 when the whole line was read; 0 when it has no command word (the
// previous command stays) or an attribute is malformed (those read before
// it stay).
int cmdhash_parse(cmdhash *parsed, const void *line, int32_t length);
const char *cmdhash_command(const cmdhash *parsed);
const char *cmdhash_get(const cmdhash *parsed, const char *name);
safestring *cmdhash_get_ss(const cmdhash *parsed, const char *name);
// The attribute's leading decimal number (optional sign); 0 when missing.
int cmdhash_get_int(const cmdhash *parsed, const char *name);
