#include "server/settings/settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "server/base/safestring.h"
#include "server/base/tools.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_ini.h"
#include "server/platform/jx_path.h"

jx_strtab *server_config = nullptr;

int oem_variant = 1;
int developer_mode = 0;
int legacy_mode = 0;
const int remote_pbx_mode = 0;

namespace
{

constexpr int path_size = 502;

jx_strtab *settings = nullptr;
std::string settings_path; // where jxsock.ini was loaded from
// The start refused the file in jxsock.ini's place (a pipe, a directory, a
// device, beyond its bound): what it holds is nobody's to overwrite.
bool save_refused = false;
bool save_refusal_told = false; // a file gone bad since the start, said once

// What the file on disk held when it was last read or written, and how it
// looked then: an administrator may edit jxsock.ini while the server runs,
// and a save must not wipe that edit out.
using setting_map = std::map<std::string, std::string>;
setting_map synced;
struct file_mark {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
};
file_mark synced_mark;
std::string requested_language;
bool language_requested = false;

std::string lower(const char *text)
{
    std::string s = text ? text : "";
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string upper_first(std::string text)
{
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// Quoted so that the INI reader gives back exactly the same text.
std::string ini_quote(const char *value)
{
    std::string out = "\"";
    for (const char *p = value; *p; ++p) {
        switch (*p) {
        case '\n':
            out += "\\n";
            break;
        case '"':
        case '\\':
        case '(':
            out += '\\';
            out += *p;
            break;
        default:
            out += *p;
        }
    }
    return out + '"';
}

// Setting names sort with the colon before every other character, so that
// a section's keys come before the sections that extend its name.
std::string sort_key(const std::string &name)
{
    std::string key = name;
    std::replace(key.begin(), key.end(), ':', '\x01');
    return key;
}

std::string header_of(const std::string &path)
{
    std::FILE *file = jx_path_fopen_regular(path.c_str(), JX_INI_MAX_BYTES);
    if (!file)
        return {};
    std::string header, line;
    bool found = false;
    char chunk[1024];
    while (std::fgets(chunk, sizeof chunk, file)) {
        line += chunk;
        if (line.back() != '\n' && !std::feof(file))
            continue;
        std::string bare = line;
        while (!bare.empty() && std::isspace(static_cast<unsigned char>(bare.back())))
            bare.pop_back();
        if (bare == "#*END") {
            found = true;
            break;
        }
        header += line;
        if (header.back() != '\n')
            header += '\n';
        line.clear();
    }
    std::fclose(file);
    return found ? header : std::string();
}

// Writes the text to a temporary file beside the target, mode 0600, and
// renames it into place.
bool write_private_file(const std::string &path, const std::string &text)
{
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0600) == 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    unlink(temp.c_str());
    return false;
}

file_mark mark_of(const std::string &path)
{
    file_mark mark;
    struct stat st {
    };
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return mark;
    mark.exists = true;
    mark.dev = st.st_dev;
    mark.ino = st.st_ino;
    mark.size = st.st_size;
    mark.mtime = st.st_mtim;
    return mark;
}

bool same_mark(const file_mark &a, const file_mark &b)
{
    return a.exists == b.exists &&
           (!a.exists || (a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
                          a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec));
}

// The settings of a table (names with a colon; the reader's own entries
// such as "filename" have none).
setting_map settings_of(const jx_strtab *table)
{
    setting_map map;
    const char *name = nullptr, *value = nullptr;
    while (table && jx_strtab_next(table, name, &name, &value))
        if (std::strchr(name, ':'))
            map.emplace(name, value);
    return map;
}

void remember_disk(const std::string &path)
{
    synced = settings_of(settings);
    synced_mark = mark_of(path);
}

// The file changed on disk since the server read or wrote it: takes in
// every setting the edit added, changed or removed, except those the
// server itself changed since (the server's newer value wins there).
void merge_outside_edit(const std::string &path)
{
    jx_strtab *disk = jx_strtab_new();
    if (!jx_ini_load(disk, path.c_str())) {
        jx_strtab_free(disk);
        return;
    }
    const setting_map edited = settings_of(disk);
    jx_strtab_free(disk);
    const setting_map memory = settings_of(settings);
    auto unchanged_here = [&](const std::string &name) {
        const auto m = memory.find(name);
        const auto s = synced.find(name);
        if (m == memory.end() || s == synced.end())
            return m == memory.end() && s == synced.end();
        return m->second == s->second;
    };
    for (const auto &[name, value] : edited) {
        const auto m = memory.find(name);
        // An equal value is left alone: texts handed out by ini_get stay valid.
        if ((m == memory.end() || unchanged_here(name)) && (m == memory.end() || m->second != value))
            jx_strtab_set(settings, name.c_str(), value.c_str());
    }
    for (const auto &[name, value] : synced)
        if (edited.find(name) == edited.end() && unchanged_here(name))
            jx_strtab_remove(settings, name.c_str());
    jx_console_print(("jxsock.ini: " + path + " changed on disk, read again before saving").c_str());
    jx_console_flush();
}

const char *config_value(const char *name)
{
    return server_config ? jx_strtab_get(server_config, name) : nullptr;
}

} // namespace

// ------------------------------------------------------------ jxsock.ini

jx_strtab *ini_table()
{
    if (!settings)
        settings = jx_strtab_new();
    return settings;
}

void ini_free()
{
    jx_strtab_free(settings);
    settings = nullptr;
    synced.clear();
    synced_mark = file_mark{};
}

const char *ini_get(const char *name, const char *def)
{
    if (!name || !settings)
        return def;
    const char *value = jx_strtab_get(settings, lower(name).c_str());
    return value ? value : def;
}

void ini_set(const char *name, const char *text)
{
    if (!name)
        return;
    jx_strtab_set(ini_table(), lower(name).c_str(), text ? text : "");
}

int ini_load(const char *path)
{
    settings_path = path ? path : "";
    save_refused = false;
    save_refusal_told = false;
    jx_strtab *table = ini_table();
    // Only this path counts: the reader would otherwise look along PATH.
    struct stat st {
    };
    const int loaded = path && stat(path, &st) == 0 ? jx_ini_load(table, path) : (errno = ENOENT, 0);
    // Said on the terminal too: the server starts, but not as set.
    if (!loaded && errno != ENOENT) {
        save_refused = true;
        jx_console_print_always(("jxsock.ini: " + settings_path + " not read - " + jx_ini_load_error(errno) +
                                 "; starting with the default settings, and the file is not written this run")
                                    .c_str());
        jx_console_flush();
    } else if (const std::string link = loaded ? jx_path_link_line(path) : std::string(); !link.empty()) {
        jx_console_print_always(("jxsock.ini: " + link).c_str());
        jx_console_flush();
    }
    remember_disk(settings_path);
    return loaded;
}

int ini_save()
{
    std::string path = settings_path;
    if (path.empty()) {
        char buffer[path_size];
        path = var_path(buffer, sizeof buffer, "jxsock.ini");
    }
    ini_table();
    if (save_refused)
        return 0;
    auto refuse = [&path](const std::string &why) {
        if (!save_refusal_told)
            jx_console_print(("jxsock.ini: " + path + " not written - " + why +
                              "; the settings changed stay in memory only")
                                 .c_str());
        save_refusal_told = true;
        return 0;
    };
    // Something else put in the file's place since the start is not
    // replaced; a file removed by hand is simply written again.
    if (const int fd = jx_path_open_regular(path.c_str(), JX_INI_MAX_BYTES); fd >= 0)
        close(fd);
    else if (errno != ENOENT)
        return refuse(jx_ini_load_error(errno));
    const file_mark now = mark_of(path);
    if (now.exists && !same_mark(now, synced_mark))
        merge_outside_edit(path);
    std::vector<std::pair<std::string, std::string>> entries;
    const char *name = nullptr, *value = nullptr;
    while (jx_strtab_next(ini_table(), name, &name, &value))
        if (std::strchr(name, ':'))
            entries.emplace_back(name, value);
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return sort_key(a.first) < sort_key(b.first); });

    std::string text = header_of(path) + "#*END\n";
    std::string section;
    bool first = true;
    for (const auto &[full, val] : entries) {
        std::size_t colon = full.rfind(':');
        std::string sect = full.substr(0, colon);
        if (first || sect != section) {
            text += "\n[" + upper_first(sect) + "]\n";
            section = sect;
            first = false;
        }
        text += "    " + upper_first(full.substr(colon + 1)) + " = " + ini_quote(val.c_str()) + "\n";
    }
    // Never a file the next start would refuse.
    if (static_cast<long long>(text.size()) > JX_INI_MAX_BYTES)
        return refuse("the settings would be larger than the 1 MiB the file may hold");
    if (!write_private_file(path, text))
        return 0;
    save_refusal_told = false;
    remember_disk(path);
    return 1;
}

// ---------------------------------------------------------------- edition

void edition_init()
{
    oem_variant = std::atoi(ini_get("variant:oem", "1"));
    // Only its first line counts; a settings file's bound still tells a
    // file put there by mistake.
    if (std::FILE *file = jx_path_fopen_regular("oem.cfg", JX_INI_MAX_BYTES)) {
        char line[32] = {};
        if (std::fgets(line, sizeof line, file) && std::strstr(line, "oem="))
            oem_variant = std::atoi(line + 4); // the line is expected to begin with "oem="
        std::fclose(file);
    } else if (errno != ENOENT) {
        jx_console_print_always((std::string("oem.cfg: not read - ") + jx_ini_load_error(errno) +
                                 "; the edition of the settings holds")
                                    .c_str());
    }
    if (oem_variant == 255)
        oem_variant = 254;
    developer_mode = 0;
    if (access("testlook", F_OK) == 0) {
        oem_variant = 255;
        developer_mode = 1;
    }
    if (std::atoi(ini_get("variant:dev", "0")) != 0)
        developer_mode = 1;
    legacy_mode = std::atoi(ini_get("variant:legacy", "0"));
}

int variant_has_feature(int kind)
{
    return oem_variant == 2 && kind >= 0 && kind <= 2 ? 0 : 1;
}

const char *oem_name()
{
    return oem_variant == 2 ? "d_halvard" : oem_variant == 4 ? "nerla" : "brenmar";
}

const char *oem_logo_url()
{
    static char buffer[32];
    std::snprintf(buffer, sizeof buffer, "/images/oem.gif?%i", oem_variant);
    return buffer;
}

const char *pbx_module_name()
{
    return oem_variant == 2 ? "pbx_corvane" : oem_variant == 4 ? "pbx_zarvo" : "pbx_meltra";
}

// --------------------------------------------------------------- language

const char *ui_language()
{
    if (const char *env = std::getenv("SOCK_LNG"))
        return env;
    return ini_get("variant:lng", "de");
}

int language_was_requested()
{
    return language_requested ? 1 : 0;
}

void language_request(const char *language)
{
    language_requested = language != nullptr;
    requested_language = language ? language : "";
}

void language_check()
{
    if (!language_requested)
        return;
    std::string line = "locale: " + requested_language + "... ";
    std::string file = "pbx_" + requested_language + ".lng";
    if (access(file.c_str(), F_OK) == 0) {
        line += "found localization.";
        ini_set("variant:lng", requested_language.c_str());
    } else {
        line += "no localization found, using english.";
        ini_set("variant:lng", "en");
    }
    jx_console_print_always(line.c_str());
    jx_console_flush();
}

// ---------------------------------------------------------------- utility

const char *var_dir()
{
    static char buffer[1024];
    const char *value = config_value("jxsock:var-dir");
    if (!value)
        value = "";
    if (value[0] == '$') {
        const char *home = std::getenv("HOME");
        std::snprintf(buffer, sizeof buffer, "%s/.jxsock", home ? home : "");
    } else {
        std::snprintf(buffer, sizeof buffer, "%s", value);
    }
    return buffer;
}

char *var_path(char *buffer, int size, const char *name)
{
    const char *dir = var_dir();
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s%s%s", dir, *dir ? "/" : "", name);
    return buffer;
}

namespace
{

// The span "test:<key>" when it is a whole number from 1 to longest, else
// longest.  Only shortens: a test machine may run a time rule faster,
// nothing can make the server slower to notice a dead link or an idle
// session.
int test_span(const char *key, int longest)
{
    const char *value = config_value((std::string("test:") + key).c_str());
    if (!value || !*value)
        return longest;
    char *end = nullptr;
    const long wanted = std::strtol(value, &end, 10);
    if (*end != '\0' || wanted < 1 || wanted > longest)
        return longest;
    return static_cast<int>(wanted);
}

} // namespace

int test_span_seconds(const char *key, int seconds)
{
    return test_span(key, seconds);
}

int test_span_csecs(const char *key, int csecs)
{
    return test_span(key, csecs);
}

char *admin_pbx_code(char *buffer, int size)
{
    if (!buffer || size <= 0)
        return buffer;
    // Any code length the PBX allows (two scramble letters a character); a
    // text that does not scramble back to itself is no stored code.
    const std::string stored = ini_get("admin:pbx_code", "");
    std::string code = stored;
    if (!code.empty() && code.size() % 2 == 0) {
        unscramble_code(code.data(), code.size());
        code.resize(std::strlen(code.c_str()));
    }
    std::string again = code;
    again.resize(2 * code.size() + 2);
    scramble_code(again.data(), again.size());
    const bool valid = !stored.empty() && std::strcmp(again.c_str(), stored.c_str()) == 0 &&
                       code.size() < static_cast<std::size_t>(size);
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", valid ? code.c_str() : "");
    return buffer;
}

int always_on_supported()
{
    return 0;
}

namespace
{
constexpr std::uint32_t kPageBufferMin = 512 * 1024;
constexpr std::uint32_t kPageBufferMax = 32 * 1024 * 1024; // beyond it the buffer grows in steps
std::uint32_t g_page_buffer_size = kPageBufferMin;
} // namespace

safestring *page_buffer_new()
{
    return safestring_new(static_cast<std::int32_t>(g_page_buffer_size), 262144);
}

void page_buffer_sent(std::uint32_t length)
{
    // A little room above the last page: the same page again differs in
    // its values, not much in its size.  Small replies in between (AJAX
    // updates of the same page) shrink the size only slowly.
    const std::uint64_t wanted = std::uint64_t(length) + length / 16 + 1;
    const std::uint64_t kept = g_page_buffer_size - g_page_buffer_size / 32;
    g_page_buffer_size = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(std::max(wanted, kept), kPageBufferMin, kPageBufferMax));
}

long profile_clock()
{
    return 0;
}

void profile_mark(const char *, long) {}
