#include "server/platform/jx_strtab.h"

#include "server/platform/jx_assert.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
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

namespace
{

// Nodes a cleared or shrunk table keeps for its next entries: a request's
// header table is filled and cleared again for every request.
constexpr std::size_t kSpareNodes = 16;

struct node_spares {
    struct spare {
        spare *next;
    };
    spare *head = nullptr;
    std::size_t count = 0;
    node_spares() = default;
    node_spares(const node_spares &) = delete;
    node_spares &operator=(const node_spares &) = delete;
    ~node_spares()
    {
        while (head) {
            spare *next = head->next;
            ::operator delete(head);
            head = next;
        }
    }
};

// The map allocates only its nodes (all of one size) one at a time.
template <class T> struct spare_allocator {
    using value_type = T;
    node_spares *spares;
    explicit spare_allocator(node_spares *s) noexcept : spares(s) {}
    template <class U> spare_allocator(const spare_allocator<U> &other) noexcept : spares(other.spares) {}
    T *allocate(std::size_t n)
    {
        static_assert(sizeof(T) >= sizeof(node_spares::spare));
        if (n == 1 && spares->head) {
            node_spares::spare *taken = spares->head;
            spares->head = taken->next;
            --spares->count;
            return reinterpret_cast<T *>(taken);
        }
        return static_cast<T *>(::operator new(n * sizeof(T)));
    }
    void deallocate(T *block, std::size_t n) noexcept
    {
        if (n == 1 && spares->count < kSpareNodes) {
            auto *kept = reinterpret_cast<node_spares::spare *>(block);
            kept->next = spares->head;
            spares->head = kept;
            ++spares->count;
            return;
        }
        ::operator delete(block);
    }
    template <class U> bool operator==(const spare_allocator<U> &other) const noexcept
    {
        return spares == other.spares;
    }
};

using entry_map = std::map<std::string, jx_strtab_entry, std::less<>,
                           spare_allocator<std::pair<const std::string, jx_strtab_entry>>>;

} // namespace

struct jx_strtab {
    node_spares spares; // before the entries: they return their nodes to it
    entry_map entries{entry_map::allocator_type(&spares)};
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
    jx_strtab_set_text(table, name, value ? std::string_view(value) : std::string_view());
}

void jx_strtab_set_text(jx_strtab *table, std::string_view name, std::string_view value)
{
    JX_ASSERT(table);
    auto it = table->entries.lower_bound(name);
    if (it == table->entries.end() || it->first != name) {
        it = table->entries.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(name),
                                         std::forward_as_tuple());
        it->second.serial = table->next_serial++;
        table->drop_index();
    }
    it->second.value.assign(value);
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
    auto it = table->entries.begin();
    if (after) {
        // A name that holds a NUL reads as its part before it, as `after`
        // does: the walk goes on after the entry whose name was handed out
        // (found by its text's address), or, for a copy of a name, after
        // every entry that reads as it.  Either way it steps past any name.
        const std::string_view key(after);
        const auto reads_as_key = [&](const std::string &name) {
            return name.size() >= key.size() && name.compare(0, key.size(), key) == 0 &&
                   (name.size() == key.size() || name[key.size()] == '\0');
        };
        it = table->entries.lower_bound(key);
        auto at = it;
        while (at != table->entries.end() && reads_as_key(at->first) && at->first.c_str() != after)
            ++at;
        if (at != table->entries.end() && at->first.c_str() == after)
            it = std::next(at);
        else
            it = at;
    }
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
