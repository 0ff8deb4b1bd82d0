#include "server/platform/jx_strtab.h"

#include "server/platform/jx_assert.h"

#include <map>
#include <string>

struct jx_strtab {
    std::map<std::string, std::string, std::less<>> entries;
};

jx_strtab *jx_strtab_new()
{
    return new jx_strtab;
}

void jx_strtab_free(jx_strtab *table)
{
    delete table;
}

void jx_strtab_clear(jx_strtab *table)
{
    JX_ASSERT(table);
    table->entries.clear();
}

const char *jx_strtab_get(const jx_strtab *table, const char *name)
{
    if (!table || !name)
        return nullptr;
    auto it = table->entries.find(std::string_view(name));
    return it == table->entries.end() ? nullptr : it->second.c_str();
}

void jx_strtab_set(jx_strtab *table, const char *name, const char *value)
{
    JX_ASSERT(table && name);
    auto [it, added] = table->entries.try_emplace(name);
    (void)added;
    it->second = value ? value : "";
}

int jx_strtab_remove(jx_strtab *table, const char *name)
{
    if (!table || !name)
        return 0;
    auto it = table->entries.find(std::string_view(name));
    if (it == table->entries.end())
        return 0;
    table->entries.erase(it);
    return 1;
}

std::size_t jx_strtab_count(const jx_strtab *table)
{
    return table ? table->entries.size() : 0;
}

void jx_strtab_copy(jx_strtab *target, const jx_strtab *source)
{
    JX_ASSERT(target);
    if (!source || source == target)
        return;
    for (const auto &[name, value] : source->entries)
        target->entries[name] = value;
}

int jx_strtab_next(const jx_strtab *table, const char *after, const char **name, const char **value)
{
    if (!table)
        return 0;
    auto it = after ? table->entries.upper_bound(std::string_view(after)) : table->entries.begin();
    if (it == table->entries.end())
        return 0;
    if (name)
        *name = it->first.c_str();
    if (value)
        *value = it->second.c_str();
    return 1;
}
