/*
 * Keeps named texts in a hash table and can load them from and save them to a file of key="value"
 * lines. Setting a value first checks that the file format can carry it, then notes a change if
 * tracking is on, then replaces the entry. The store also carries results between calls: found
 * tells about the last lookup, changed about the last tracked set or removal, and dirty about
 * changes not yet saved. A path must be set before loading or saving.
 */
#include "server/base/variables.h"

#include "server/base/keyvalue.h"
#include "server/base/tools.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr int32_t kBuckets = 53;

// Lookups only read the probe's key.
keyvalue probe_of(const char *key)
{
    return keyvalue{const_cast<char *>(key), nullptr};
}

// Each lookup overwrites found, including the one made by note_change during a tracked set.
keyvalue *find(variables *store, const char *key)
{
    keyvalue probe = probe_of(key);
    auto *kv = static_cast<keyvalue *>(hashtab_find(store->table, &probe));
    store->found = kv ? 1 : 0;
    return kv;
}

// What a line of the file cannot carry: the reader cuts the key at the
// first '=', skips lines starting with '#', ends the value at the next
// double quote and the line at CR or LF; the writer stops at a 0 byte.
bool key_fits_file(std::string_view key)
{
    return (key.empty() || key.front() != '#') && key.find_first_of(std::string_view("=\r\n", 3)) == key.npos;
}

bool value_fits_file(std::string_view value)
{
    // The explicit length of 4 is needed because the list contains a 0 byte, which would otherwise
    // end it early.
    return value.find_first_of(std::string_view("\"\r\n\0", 4)) == value.npos;
}

// Only a store with a path is restricted; one kept purely in memory accepts any key and value.
bool refused(const variables *store, const char *key, std::string_view value)
{
    return store->path && !(key_fits_file(key) && value_fits_file(value));
}

// Must run before put, which replaces the old value it compares with. A new key counts as a change
// even when its text is empty. The comparison uses the stored length, so zero bytes inside a value
// count too.
void note_change(variables *store, const char *key, std::string_view text)
{
    store->changed = 0;
    keyvalue *old = find(store, key);
    if (old && std::string_view(safestring_cstr(old->value), old->value->length) == text)
        return;
    store->changed = 1;
    store->dirty = 1;
}

void put(variables *store, keyvalue *kv)
{
    // "kv" hashes and compares the same key, so a replacement is never refused.
    int replaced = hashtab_replace(store->table, kv);
    JX_ASSERT(replaced);
}

// One line of the file; malformed lines are skipped.
void load_line(variables *store, std::string_view line)
{
    line = line.substr(0, line.find('\n'));
    line = line.substr(0, line.find('\r'));
    line = line.substr(0, line.find('\0'));
    if (line.empty() || line.front() == '#')
        return;
    std::size_t equals = line.find('=');
    if (equals == line.npos)
        return;
    std::size_t open = line.find('"', equals + 1);
    if (open == line.npos)
        return;
    std::size_t close = line.find('"', open + 1);
    if (close == line.npos)
        return;
    std::string key(line.substr(0, equals));
    std::string value(line.substr(open + 1, close - open - 1));
    put(store, keyvalue_new(key.c_str(), value.c_str()));
}

} // namespace

variables *variables_new()
{
    variables *store = jx_new(variables);
    store->table = hashtab_new(kBuckets, kv_descriptor());
    return store;
}

void variables_free(variables *store)
{
    JX_ASSERT(store);
    hashtab_free(store->table);
    jx_free(store->path);
    jx_free(store);
}

// A null text is stored as an empty one and does not remove the key. A refused call returns 0
// before anything in the store is touched, found and changed included. Without tracking, neither
// changed nor dirty is updated.
int variables_set(variables *store, const char *key, const char *text)
{
    JX_ASSERT(store);
    JX_ASSERT(key);
    if (!text)
        text = "";
    if (refused(store, key, text))
        return 0;
    if (store->tracking)
        note_change(store, key, text);
    put(store, keyvalue_new(key, text));
    return 1;
}

int variables_set_ss(variables *store, const char *key, const safestring *value)
{
    JX_ASSERT(store);
    JX_ASSERT(key);
    JX_ASSERT(value);
    // The view takes the stored length, so zero bytes in the value are seen by the check and the
    // comparison.
    std::string_view text(safestring_cstr(value), value->length);
    if (refused(store, key, text))
        return 0;
    if (store->tracking)
        note_change(store, key, text);
    put(store, keyvalue_new_ss(key, value));
    return 1;
}

int variables_set_int(variables *store, const char *key, int value)
{
    // The longest int, "-2147483648", takes 11 characters and a terminator, so the conversion
    // always fits.
    char text[16];
    int_to_text(value, text, sizeof text, 10);
    return variables_set(store, key, text);
}

// Returns the value held in the table, not a copy, so the caller must not free it.
safestring *variables_get_ss(variables *store, const char *key)
{
    JX_ASSERT(store);
    if (!key) {
        store->found = 0;
        return nullptr;
    }
    keyvalue *kv = find(store, key);
    return kv ? kv->value : nullptr;
}

// Null means that the key is missing, while a key with an empty value gives "". Zero bytes inside
// a value end the text early for callers that treat it as a C string.
const char *variables_get(variables *store, const char *key)
{
    if (!store)
        return nullptr;
    safestring *value = variables_get_ss(store, key);
    return value ? safestring_cstr(value) : nullptr;
}

const char *variables_get_or_empty(variables *store, const char *key)
{
    JX_ASSERT(store);
    const char *text = variables_get(store, key);
    return text ? text : "";
}

// A missing key, an empty value and a real 0 all give 0; found tells the first case from the
// others.
int variables_get_int(variables *store, const char *key)
{
    JX_ASSERT(store);
    return leading_int(variables_get(store, key));
}

int variables_remove(variables *store, const char *key)
{
    JX_ASSERT(store);
    keyvalue probe = probe_of(key);
    // A null key never reaches the table. Unlike setting, removal records its change whether or
    // not tracking is on.
    store->changed = key && hashtab_remove(store->table, &probe) ? 1 : 0;
    if (store->changed)
        store->dirty = 1;
    return store->changed;
}

// The path and the tracking setting survive, and the emptied store counts as unmodified.
void variables_clear(variables *store)
{
    if (!store)
        return;
    hashtab_clear(store->table);
    store->dirty = 0;
}

hashtab_iter *variables_iter_new(variables *store)
{
    JX_ASSERT(store);
    return hashtab_iter_new(store->table);
}

int variables_copy(variables *target, const variables *source)
{
    JX_ASSERT(target);
    JX_ASSERT(source);
    // Without this check, clearing the target would empty the source before it is read.
    if (target == source)
        return 1;
    variables_clear(target);
    int result = 1;
    hashtab_iter iter;
    hashtab_iter_init(&iter, source->table);
    while (auto *kv = static_cast<keyvalue *>(hashtab_iter_next(&iter)))
        if (!variables_set_ss(target, kv->key, kv->value))
            result = 0;
    return result;
}

// A null path detaches the store from its file, after which loading and saving return 0 and values
// are no longer restricted.
const char *variables_set_path(variables *store, const char *path)
{
    if (!store)
        return nullptr;
    jx_free(store->path);
    store->path = path ? jx_strdup(path) : nullptr;
    return store->path;
}

int variables_load(variables *store)
{
    if (!store)
        return 0;
    // The old content goes before the file is opened, so a failed load leaves an empty store.
    variables_clear(store);
    if (!store->path)
        return 0;
    // Only a regular file: a pipe in its place would stop the reader.
    std::FILE *file = jx_path_fopen_regular(store->path);
    if (!file)
        return 0;
    // Lines are read whole, however long, so that what was saved comes back.
    char *line = nullptr;
    std::size_t capacity = 0;
    ssize_t length;
    // getline reuses and enlarges the same buffer for each line. It comes from the C library's
    // allocator, hence std::free and not jx_free afterwards.
    while ((length = getline(&line, &capacity, file)) >= 0)
        load_line(store, std::string_view(line, static_cast<std::size_t>(length)));
    std::free(line);
    std::fclose(file);
    return 1;
}

int variables_save(variables *store)
{
    if (!store || !store->path)
        return 0;
    // Entries may have been set before the store had a path, so they are all checked again. Doing
    // this before the temporary file is created means that a refusal leaves the existing file as
    // it was.
    hashtab_iter iter;
    hashtab_iter_init(&iter, store->table);
    while (auto *kv = static_cast<keyvalue *>(hashtab_iter_next(&iter)))
        if (!key_fits_file(kv->key) ||
            !value_fits_file(std::string_view(safestring_cstr(kv->value), kv->value->length)))
            return 0;

    // The file may hold secrets: write a private temporary file beside it
    // and rename it into place, so readers never see half a file.
    std::string temp = std::string(store->path) + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::FILE *file = fdopen(fd, "w");
    if (!file) {
        close(fd);
        unlink(temp.c_str());
        return 0;
    }
    bool ok = fchmod(fd, 0600) == 0;
    hashtab_iter_rewind(&iter);
    while (auto *kv = static_cast<keyvalue *>(hashtab_iter_next(&iter)))
        if (std::fprintf(file, "%s=\"%s\"\n", kv->key, safestring_cstr(kv->value)) < 0)
            ok = false;
    // Flushing hands the stdio buffer to the kernel, and only then can fsync bring it to the disk.
    // The call stands before "&& ok" each time so that it runs even after an earlier failure;
    // otherwise fclose could be skipped and the file left open.
    ok = std::fflush(file) == 0 && ok;
    ok = fsync(fd) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), store->path) != 0) {
        unlink(temp.c_str());
        return 0;
    }
    // Reached only after the rename has succeeded, so a failed save leaves dirty as it was and can
    // be repeated.
    store->dirty = 0;
    return 1;
}
