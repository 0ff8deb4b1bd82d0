// The device-server list and its file.
#include "server/records/ethbridge_list.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "server/base/variables.h"
#include "server/platform/jx_assert.h"
#include "server/settings/settings.h"

namespace
{

// The text without double quotes and control characters, cut to limit.
std::string clean(const char *text, std::size_t limit)
{
    std::string out;
    // The limit counts the characters kept, not those read, so dropped ones use up none of it:
    // a"bc with limit 2 gives ab.
    for (const char *p = text; *p && out.size() < limit; ++p) {
        // Without the unsigned type, bytes from 0x80 up would be negative where char is signed,
        // fail the 0x20 test and be dropped.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F && c != '"')
            out += static_cast<char>(c);
    }
    return out;
}

// Load and save both build their names here, so they agree: index 3 and "port" give eb3_port.
std::string key(int index, const char *what)
{
    char text[32];
    std::snprintf(text, sizeof text, "eb%i_%s", index, what);
    return text;
}

} // namespace

void ethbridge_list_init(ethbridge_list *head)
{
    head->entries.clear();
}

variables *ethbridge_list_open_file()
{
    variables *store = variables_new();
    char path[1024];
    variables_set_path(store, var_path(path, sizeof path, "ethbridge.ini"));
    return store;
}

void ethbridge_list_load(ethbridge_list *head)
{
    ethbridge_list_clear(head);
    variables *store = ethbridge_list_open_file();
    if (variables_load(store)) {
        const int count = variables_get_int(store, "count");
        // The index runs over the file's numbering and the size check over what was kept, so a gap
        // in the file does not end the reading. The next save numbers the entries without gaps.
        for (int i = 0; i < count && head->entries.size() < kEthbridgeListMax; ++i) {
            const char *name = variables_get(store, key(i, "name").c_str());
            if (!name)
                continue;
            // Only a missing name skips an entry. A missing address becomes empty text and a
            // missing port 0. Unlike adding, loading does not look for an address that is already
            // in the list.
            const char *address = variables_get(store, key(i, "ip").c_str());
            const char *port = variables_get(store, key(i, "port").c_str());
            head->entries.push_back(
                {clean(name, 63), clean(address ? address : "", 39), port ? std::atoi(port) : 0});
        }
    }
    variables_free(store);
}

int ethbridge_list_save(ethbridge_list *head)
{
    // The store is filled from the list alone and the old file is never read into it. After
    // shrinking from five entries to three, it holds only eb0 to eb2 and a count of 3.
    variables *store = ethbridge_list_open_file();
    int index = 0;
    for (const ethbridge_entry &entry : head->entries) {
        variables_set(store, key(index, "name").c_str(), entry.name.c_str());
        variables_set(store, key(index, "ip").c_str(), entry.address.c_str());
        variables_set_int(store, key(index, "port").c_str(), entry.port);
        ++index;
    }
    variables_set_int(store, "count", index);
    const int saved = variables_save(store);
    variables_free(store);
    return saved;
}

int ethbridge_list_add(ethbridge_list *head, const char *name, const char *address, int port)
{
    JX_ASSERT(address);
    // Stored addresses are in cleaned form, so the search must compare that form too. Otherwise an
    // address given with quotes would miss its entry and be added twice.
    const std::string cleaned = clean(address, 39);
    ethbridge_entry *entry = nullptr;
    for (ethbridge_entry &e : head->entries)
        if (e.address == cleaned) {
            entry = &e;
            break;
        }
    if (!entry) {
        // Checked only for a new address, so a full list still accepts updates of its entries.
        if (head->entries.size() >= kEthbridgeListMax)
            return 0;
        // The new entry starts with an empty name and port 0, which stay when the caller gives a
        // null name or port 0.
        entry = &head->entries.emplace_back();
    }
    if (name)
        entry->name = clean(name, 63);
    entry->address = cleaned;
    if (port != 0)
        entry->port = port;
    return 1;
}

ethbridge_entry *ethbridge_list_nth(ethbridge_list *head, int position)
{
    if (position < 0 || static_cast<std::size_t>(position) >= head->entries.size())
        return nullptr;
    // List nodes do not move, so the pointer survives adding and removing other entries. It ends
    // with its own entry, and so with any clear or load of the list.
    return &*std::next(head->entries.begin(), position);
}

int ethbridge_list_remove_nth(ethbridge_list *head, int position)
{
    if (position < 0 || static_cast<std::size_t>(position) >= head->entries.size())
        return 0;
    head->entries.erase(std::next(head->entries.begin(), position));
    return 1;
}

void ethbridge_list_clear(ethbridge_list *head)
{
    head->entries.clear();
}
