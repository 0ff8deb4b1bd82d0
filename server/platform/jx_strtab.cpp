#include "server/platform/jx_strtab.h"

#include "server/platform/jx_assert.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Entries are kept by name, each with its creation number so that the
// table can also be walked newest-created first.  Replacing a value keeps
// the entry's creation number.
struct jx_strtab_entry {
    std::string value;
    unsigned long long serial = 0;
};

// A large table (the configuration, read on every request) gets a hash
// index on its first lookup; adding or removing a name drops the index.
// Small tables (a request's header fields) never need one.
constexpr std::size_t kIndexFrom = 24;

// Every table state has its own version number, unique across tables, so a
// (table, version) pair names one content even when a freed table's address
// is reused.
namespace
{
unsigned long long g_last_version = 0;
}

struct jx_strtab {
    std::map<std::string, jx_strtab_entry, std::less<>> entries;
    unsigned long long next_serial = 1;
    unsigned long long version = 0;
    mutable std::unordered_map<std::string_view, const jx_strtab_entry *> index;
    mutable bool indexed = false;

    void drop_index()
    {
        if (indexed) {
            index.clear();
            indexed = false;
        }
    }
};

jx_strtab *jx_strtab_new()
{
    auto *table = new jx_strtab;
    table->version = ++g_last_version;
    return table;
}

unsigned long long jx_strtab_version(const jx_strtab *table)
{
    return table ? table->version : 0;
}

void jx_strtab_free(jx_strtab *table)
{
    delete table;
}

void jx_strtab_clear(jx_strtab *table)
{
    JX_ASSERT(table);
    table->entries.clear();
    table->drop_index();
    table->version = ++g_last_version;
}

const char *jx_strtab_get(const jx_strtab *table, const char *name)
{
    if (!table || !name)
        return nullptr;
    if (table->entries.size() >= kIndexFrom) {
        if (!table->indexed) {
            table->index.reserve(table->entries.size());
            for (const auto &[key, entry] : table->entries)
                table->index.emplace(std::string_view(key), &entry);
            table->indexed = true;
        }
        auto found = table->index.find(std::string_view(name));
        return found == table->index.end() ? nullptr : found->second->value.c_str();
    }
    auto it = table->entries.find(std::string_view(name));
    return it == table->entries.end() ? nullptr : it->second.value.c_str();
}

void jx_strtab_set(jx_strtab *table, const char *name, const char *value)
{
    JX_ASSERT(table && name);
    auto [it, added] = table->entries.try_emplace(name);
    if (added) {
        it->second.serial = table->next_serial++;
        table->drop_index();
    }
    it->second.value = value ? value : "";
    table->version = ++g_last_version;
}

int jx_strtab_remove(jx_strtab *table, const char *name)
{
    if (!table || !name)
        return 0;
    auto it = table->entries.find(std::string_view(name));
    if (it == table->entries.end())
        return 0;
    table->drop_index();
    table->entries.erase(it);
    table->version = ++g_last_version;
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
    for (const auto &[name, entry] : source->entries)
        jx_strtab_set(target, name.c_str(), entry.value.c_str());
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
        *value = it->second.value.c_str();
    return 1;
}

int jx_strtab_walk_newest(const jx_strtab *table,
                          int (*visit)(const char *name, const char *value, void *data), void *data)
{
    if (!table || !visit)
        return 0;
    std::vector<const std::pair<const std::string, jx_strtab_entry> *> order;
    order.reserve(table->entries.size());
    for (const auto &entry : table->entries)
        order.push_back(&entry);
    std::sort(order.begin(), order.end(),
              [](const auto *a, const auto *b) { return a->second.serial > b->second.serial; });
    int visited = 0;
    for (const auto *entry : order) {
        ++visited;
        if (!visit(entry->first.c_str(), entry->second.value.c_str(), data))
            break;
    }
    return visited;
}
