/*
 * Turns one attribute line into a command word plus a hash table of named attributes, and answers
 * lookups on the result. Each cmdhash_parse empties the table and refills it, so a record made by
 * cmdhash_new can serve any number of lines. The attribute getters share one probe lookup and
 * differ only in the form they return.
 */
#include "server/base/cmdhash.h"

#include "server/base/keyvalue.h"
#include "server/base/tools.h"
#include "server/base/xmlstr.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

namespace
{

constexpr int32_t kBuckets = 23;

keyvalue *find(const cmdhash *parsed, const char *name)
{
    JX_ASSERT(parsed);
    if (!name)
        return nullptr;
    // Lookups only read the probe's key.
    keyvalue probe{const_cast<char *>(name), nullptr};
    return static_cast<keyvalue *>(hashtab_find(parsed->table, &probe));
}

} // namespace

cmdhash *cmdhash_new()
{
    cmdhash *parsed = jx_new(cmdhash);
    parsed->table = hashtab_new(kBuckets, kv_descriptor());
    parsed->command = safestring_new(32, 32);
    return parsed;
}

void cmdhash_free(cmdhash *parsed)
{
    JX_ASSERT(parsed);
    hashtab_free(parsed->table);
    safestring_free(parsed->command);
    jx_free(parsed);
}

int cmdhash_parse(cmdhash *parsed, const void *line, int32_t length)
{
    JX_ASSERT(parsed);
    // Clearing comes before the reader is made, so a line without a command word leaves the old
    // command but none of the old attributes.
    hashtab_clear(parsed->table);
    safestring *word = safestring_new(32, 32);
    xmlstr *reader = xmlstr_new(line, length, word);
    if (!reader) {
        safestring_free(word);
        return 0;
    }
    safestring_assign(parsed->command, word);
    safestring_free(word);

    safestring *name = safestring_new(128, 32);
    safestring *value = safestring_new(128, 32);
    int result;
    // A result of 1 stands for one more attribute and 0 for the end of the line; any other result
    // also ends the loop, and the parse then reports 0.
    while ((result = xmlstr_next(reader, name, value)) == 1)
        hashtab_insert(parsed->table, keyvalue_new_ss(safestring_cstr(name), value));
    safestring_free(name);
    safestring_free(value);
    xmlstr_free(reader);
    return result == 0 ? 1 : 0;
}

const char *cmdhash_command(const cmdhash *parsed)
{
    JX_ASSERT(parsed);
    return safestring_cstr(parsed->command);
}

// The result points into the stored record and is no copy, so do not keep it past the next
// cmdhash_parse or cmdhash_free.
safestring *cmdhash_get_ss(const cmdhash *parsed, const char *name)
{
    keyvalue *kv = find(parsed, name);
    return kv ? kv->value : nullptr;
}

const char *cmdhash_get(const cmdhash *parsed, const char *name)
{
    safestring *value = cmdhash_get_ss(parsed, name);
    return value ? safestring_cstr(value) : nullptr;
}

int cmdhash_get_int(const cmdhash *parsed, const char *name)
{
    return leading_int(cmdhash_get(parsed, name));
}
