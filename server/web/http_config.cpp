/*
 * Holds the web server's settings and its virtual hosts, with the trace, console and operator
 * messages that go with them. A setting is looked up in a table and then in the built-in defaults,
 * and the answers, the per-table settings and the alias indexes are cached under the tables'
 * version numbers, so a changed table is read afresh at its next use. Each host gets a copy of the
 * server's table overlaid with its own file, so the server's settings must be loaded before the
 * hosts. The reload functions compare files, rebuild the hosts whose files changed and refill the
 * server's table in place. The caches and tables are plain statics used without a lock here.
 */
#include "server/web/http_config.h"

#include "server/base/scron.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_ini.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_path.h"
#include "server/platform/jx_text.h"
#include "server/web/http_defaults.h"
#include "server/web/http_webmask.h"
#include "server/web/xixlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace
{

jx_strtab *defaults_table = nullptr;
bool config_owned = false;                   // server_config was loaded here
std::string config_main_file = "jxsock.cfg"; // the file reloaded on change
std::FILE *trace_file = nullptr;
bool trace_enabled = false;
// Shared by the calls of http_format_text: the next call overwrites the text, so a caller that
// needs it longer must copy it, as host_passwords does by assigning it to a string.
char message_buffer[1024];
http_operator_fn operator_fn = nullptr;
http_log_opener_fn log_opener = nullptr;
std::string given_rootdir = "webpages";
std::string given_cgidir = "cgi-bin";
// Owns the host records. The key equals the record's own name, which http_free_host relies on to
// find the entry, and the map's order is the one http_host_next walks in.
std::map<std::string, http_host *> host_table;
unsigned long long host_generation = 1; // changes with every host added or removed

char *dup_text(const char *text)
{
    return jx_strdup(text ? text : "");
}

// The path is rewritten inside the string's own buffer, so the string still has its old length
// afterwards; the resize cuts it to the terminator the rewriting left.
std::string normalised(const char *path)
{
    std::string copy(path ? path : "");
    jx_path_normalise(copy.data());
    copy.resize(std::strlen(copy.c_str()));
    return copy;
}

// An absolute file name ignores the directory, and an empty directory leaves the name relative to
// the working directory. For example "logs" and "a.log" give "logs/a.log", while "logs" and
// "/var/a.log" give "/var/a.log".
std::string join_path(const std::string &dir, const std::string &file)
{
    if (dir.empty() || (!file.empty() && file.front() == '/'))
        return file;
    return dir.back() == '/' ? dir + file : dir + "/" + file;
}

bool is_directory(const std::string &path)
{
    struct stat st {
    };
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The text goes through "%s" so that a percent sign in it is not taken as a format.
void ini_trace(const char *text)
{
    http_trace("%s", text);
}

// Loads the main file and the file named by its server:defaults.  False,
// with the file and the reason in *refused, when one is there but was
// refused (a missing one adds nothing).
bool load_server_config(jx_strtab *table, const char *main_file, std::string *refused = nullptr)
{
    auto load = [&](const char *file) {
        // errno tells a missing file, which counts as success, from one that was refused, so it
        // must be read straight after the failed load.
        if (jx_ini_load(table, file) || errno == ENOENT)
            return true;
        if (refused)
            *refused = std::string(file) + ": " + jx_ini_load_error(errno);
        return false;
    };
    if (!load(main_file))
        return false;
    // Looked up only after the main file is in the table, since that file may name it. It is
    // copied to a string because loading the second file changes the table the value belongs to.
    std::string defaults = http_config_get(table, "server:defaults");
    return defaults.empty() || load(defaults.c_str());
}

} // namespace

// Built at the first call and kept until http_config_free; a later call would build it again. A
// row without a value sets the prefix for the rows after it: after a prefix row "server:", a row
// "timeout" would be stored as "server:timeout".
const jx_strtab *http_defaults()
{
    if (!defaults_table) {
        defaults_table = jx_strtab_new();
        std::string prefix;
        for (const http_default_row &row : http_default_rows) {
            if (!row.value)
                prefix = row.name;
            else
                jx_strtab_set(defaults_table, (prefix + row.name).c_str(), row.value);
        }
    }
    return defaults_table;
}

namespace
{

// A web request reads some thirty settings by name; the answers are kept by
// the key's address and the versions of both tables, so that a repeated
// lookup is one text compare.  The key's text is compared too: a caller's
// buffer can hold another name at the same address.  A key probes a few
// neighbouring slots, so that two hot keys whose addresses share a slot do
// not evict each other on every request.
struct config_answer {
    const jx_strtab *table = nullptr;
    unsigned long long table_version = 0;
    unsigned long long defaults_version = 0;
    const char *key = nullptr;
    std::string key_text;
    // Borrowed from the table or from the defaults, or a literal empty text when neither has the
    // key. It is trusted only while both stored versions match, since a change may free the text.
    const char *value = nullptr;
    bool in_table = false; // the value is the table's own, not a default
    int number = 0;        // the value read as a number, once numbered
    bool numbered = false;
    int bounded = 0; // http_config_number's reading, -1 none, once bounded_read
    bool bounded_read = false;
};
// Tied to the shift in answer_of: shifting a 64-bit product right by 54 leaves 10 bits, which is 0
// to 1023. Changing this number means changing the shift too.
constexpr std::size_t kAnswerSlots = 1024;
constexpr std::size_t kAnswerProbes = 4;
std::array<config_answer, kAnswerSlots> config_answers;

// The key's answer, looked up again when a table changed.
config_answer &answer_of(const jx_strtab *table, const char *key)
{
    const auto address = reinterpret_cast<std::uintptr_t>(key);
    const std::size_t home =
        ((address >> 3) ^ (reinterpret_cast<std::uintptr_t>(table) >> 4)) * 0x9E3779B97F4A7C15ull >> 54;
    const unsigned long long table_version = jx_strtab_version(table);
    const unsigned long long defaults_version = jx_strtab_version(http_defaults());
    config_answer *slot = nullptr;
    for (std::size_t probe = 0; probe < kAnswerProbes; ++probe) {
        config_answer &answer = config_answers[(home + probe) % kAnswerSlots];
        if (answer.table == table && answer.key == key && std::strcmp(answer.key_text.c_str(), key) == 0) {
            if (answer.table_version == table_version && answer.defaults_version == defaults_version)
                return answer;
            // The same key with an outdated version: its own slot is refilled, so that a key does
            // not end up in two slots with different answers.
            slot = &answer;
            break;
        }
        // The first free slot is only remembered, because the key itself may still sit in a later
        // probe.
        if (!slot && !answer.key)
            slot = &answer;
    }
    // With no match and no free slot among the four probes, the home slot is overwritten. That
    // costs its former key a new lookup and nothing else.
    config_answer &answer = slot ? *slot : config_answers[home % kAnswerSlots];
    answer.table = table;
    answer.table_version = table_version;
    answer.defaults_version = defaults_version;
    answer.key = key;
    answer.key_text = key;
    answer.value = jx_strtab_get(table, key);
    answer.in_table = answer.value != nullptr;
    if (!answer.value)
        answer.value = jx_strtab_get(http_defaults(), key);
    if (!answer.value)
        answer.value = "";
    // The cached numbers were read from the former value, so both must be read again from the new
    // one.
    answer.numbered = false;
    answer.bounded_read = false;
    return answer;
}

} // namespace

const char *http_config_get(const jx_strtab *table, const char *key)
{
    if (!table || !key)
        return "";
    return answer_of(table, key).value;
}

// Gives the frequently read settings as one record, rebuilt when the table or the defaults changed
// version. The switches are on only for exactly "1"; "yes" or "true" count as off. The record
// lives in a shared slot that a later call for another table may refill, and its texts belong to
// the table, so neither should be kept across a reload. No table gives zeros, empty texts and
// everything off.
const http_settings &http_settings_of(const jx_strtab *table)
{
    static const http_settings none{0, 0, false, false, false, false, false, "", false, ""};
    if (!table)
        return none;
    // A slot per table (the server's and each virtual host's), taken in turn
    // when there are more.
    struct slot {
        const jx_strtab *table = nullptr;
        unsigned long long version = 0;
        unsigned long long defaults_version = 0;
        http_settings settings{};
    };
    static std::array<slot, 8> slots;
    static std::size_t next_slot = 0;
    const unsigned long long version = jx_strtab_version(table);
    const unsigned long long defaults_version = jx_strtab_version(http_defaults());
    slot *found = nullptr;
    for (slot &s : slots) {
        if (s.table != table)
            continue;
        if (s.version == version && s.defaults_version == defaults_version)
            return s.settings;
        found = &s;
        break;
    }
    // A table not seen before takes the next slot in turn, so with a ninth table the first slot is
    // reused. A table already known keeps its slot and is only refilled.
    if (!found) {
        found = &slots[next_slot];
        next_slot = (next_slot + 1) % slots.size();
    }
    auto on = [table](const char *key) { return std::strcmp(http_config_get(table, key), "1") == 0; };
    found->table = table;
    found->version = version;
    found->defaults_version = defaults_version;
    found->settings = http_settings{http_config_int(table, "server:timeout"),
                                    http_config_int(table, "server:keep-alive-max"),
                                    on("server:keep-alive"),
                                    on("accesslog:local"),
                                    on("errorlog:local"),
                                    on("cgi:wildcard"),
                                    on("cgi:enabled"),
                                    http_config_get(table, "server:cgi-url"),
                                    on("server:debug"),
                                    http_config_get(table, "server:header-dir")};
    return found->settings;
}

// Reads as atoi does: "30s" gives 30, and a text without a leading number gives 0. Unlike
// http_config_number it accepts the built-in default. The number is kept with the answer, so the
// text is parsed once per table version.
int http_config_int(const jx_strtab *table, const char *key)
{
    if (!table || !key)
        return 0;
    config_answer &answer = answer_of(table, key);
    if (!answer.numbered) {
        answer.number = std::atoi(answer.value);
        answer.numbered = true;
    }
    return answer.number;
}

// A server_config that is already set is used as it stands and stays the property of whoever set
// it; config_main_file then keeps naming the file that a reload reads. Only a table made here is
// marked as owned, and only that one is freed by http_config_free.
int http_config_load()
{
    jx_ini_set_trace(ini_trace);
    if (!server_config) {
        server_config = jx_strtab_new();
        config_owned = true;
        config_main_file = "jxweb.cfg";
        load_server_config(server_config, config_main_file.c_str());
    }
    http_defaults();

    if (std::strcmp(http_config_get(server_config, "server:debug"), "1") == 0) {
        std::string dir = http_config_get(server_config, "server:debug-dir");
        // Without a usable debug directory the path becomes plain "debug.log", in the working
        // directory, so tracing still starts.
        if (!is_directory(dir))
            dir.clear();
        http_trace_enable(1, join_path(dir, "debug.log").c_str());
    }
    http_console_capture();

    const char *name = nullptr;
    while (jx_strtab_next(server_config, name, &name, nullptr)) {
        if (std::strncmp(name, "virtual-hosts:", 14) == 0 && std::strchr(name, '_'))
            log_message("Warning: '_' in '%s' should probably '-'", name);
    }
    return 1;
}

// The defaults are always dropped, the server's table only when http_config_load made it. The main
// file name goes back to its first value, so that a table supplied later from outside is reloaded
// from the right file.
void http_config_free()
{
    jx_strtab_free(defaults_table);
    defaults_table = nullptr;
    if (config_owned) {
        jx_strtab_free(server_config);
        server_config = nullptr;
        config_owned = false;
        config_main_file = "jxsock.cfg";
    }
    http_trace_enable(0, nullptr);
    jx_ini_set_trace(nullptr);
}

namespace
{

// The keys of one section of a table, indexed for the alias lookups that
// every web request makes: most sections are empty or hold a few paths.
// Valid while the table keeps its version.
struct alias_section {
    const jx_strtab *table = nullptr;
    unsigned long long version = 0;
    std::string section; // lower-cased, as the table's names are looked up
    // The views and values point into the table itself, so the index must not be used after the
    // table changes; section_index checks the version before it hands an index out.
    std::unordered_map<std::string_view, const char *> keys; // into the table's names
    // Lets http_match_alias refuse a longer prefix without lowering or hashing it.
    std::size_t longest = 0;
};
std::vector<alias_section> alias_sections;

std::string lowered(const char *text)
{
    std::string out(text);
    jx_strlwc(out.data());
    return out;
}

// The returned reference points into the vector and holds only until the next call, which may grow
// or clear it. An empty section is indexed too, so that its emptiness is also remembered.
const alias_section &section_index(const jx_strtab *table, const char *section)
{
    const std::string name = lowered(section);
    const unsigned long long version = jx_strtab_version(table);
    alias_section *found = nullptr;
    for (alias_section &entry : alias_sections) {
        if (entry.table == table && entry.section == name) {
            found = &entry;
            break;
        }
    }
    if (found && found->version == version)
        return *found;
    if (!found) {
        if (alias_sections.size() >= 64) // tables come and go: forget them all
            alias_sections.clear();
        found = &alias_sections.emplace_back();
        found->table = table;
        found->section = name;
    }
    found->version = version;
    found->keys.clear();
    found->longest = 0;
    const std::string start = name + ":";
    const char *key = start.c_str();
    const char *value = nullptr;
    // The walk begins just after "section:" and stops at the first name with another beginning. It
    // therefore counts on the table giving its names in sorted order, with those of one section
    // side by side.
    while (jx_strtab_next(table, key, &key, &value) && std::strncmp(key, start.c_str(), start.size()) == 0) {
        const std::string_view rest(key + start.size());
        found->keys.emplace(rest, value);
        found->longest = std::max(found->longest, rest.size());
    }
    return *found;
}

} // namespace

// Finds the alias for a URL and points *rest at what follows the matched prefix. With the key
// "docs", the URL "/docs/a/b" is tried as "docs/a/b", "docs/a" and "docs", and rest becomes
// "/a/b". Prefixes are cut only at slashes, so "/docs2" does not match "docs". The result belongs
// to the table, and *rest is left alone when nothing matches.
const char *http_match_alias(const jx_strtab *table, const char *url, const char *section, const char **rest)
{
    if (!table || !url || !section)
        return nullptr;
    const alias_section &index = section_index(table, section);
    if (index.keys.empty())
        return nullptr;
    char buffer[256];
    std::string long_key;
    auto find = [&](std::string_view key) -> const char * {
        if (key.size() > index.longest)
            return nullptr;
        char *out = buffer;
        if (key.size() > sizeof buffer) {
            long_key.resize(key.size());
            out = long_key.data();
        }
        // Lowers ASCII letters only, to match the lower-cased names in the table; the caller's URL
        // is left unchanged. The small buffer avoids an allocation for keys up to 256 bytes.
        for (std::size_t i = 0; i < key.size(); ++i)
            out[i] = (key[i] >= 'A' && key[i] <= 'Z') ? static_cast<char>(key[i] + 32) : key[i];
        auto it = index.keys.find(std::string_view(out, key.size()));
        return it == index.keys.end() ? nullptr : it->second;
    };
    // Longest prefix first, each with and without its leading slash; the
    // url is read in place (a slash put in front when it has none).
    const std::size_t added = url[0] == '/' ? 0 : 1;
    // An alias for "/" is tested before the longer prefixes and takes every URL, leaving the whole
    // URL as the rest.
    if (const char *value = find("/")) {
        if (rest)
            *rest = url;
        return value;
    }
    const std::string_view tail(url);
    const std::size_t total = tail.size() + added;
    std::size_t length = total;
    std::string slashed;
    if (added)
        slashed = "/" + std::string(tail);
    const std::string_view path = added ? std::string_view(slashed) : tail;
    while (length > 0) {
        const std::string_view prefix = path.substr(0, length);
        const char *value = nullptr;
        // At one length the form without the leading slash is tried first, so "docs" wins over
        // "/docs" when the section holds both.
        if (prefix.size() > 1)
            value = find(prefix.substr(1));
        if (!value)
            value = find(prefix);
        if (value) {
            if (rest)
                *rest = url + (length - added);
            return value;
        }
        std::size_t cut = path.rfind('/', length - 1);
        if (cut == std::string_view::npos || cut == 0)
            break;
        length = cut;
    }
    return nullptr;
}

char *http_format_text(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(message_buffer, sizeof message_buffer, format, args);
    va_end(args);
    return message_buffer;
}

// Closes the file in use first, so calling it again switches to another path. New lines are
// appended, and the file is not passed on to started programs. If the open fails, tracing still
// counts as on but http_trace writes nothing.
void http_trace_enable(int on, const char *path)
{
    if (trace_file)
        std::fclose(trace_file);
    trace_file = nullptr;
    trace_enabled = on != 0;
    if (trace_enabled && path)
        trace_file = std::fopen(path, "ae");
}

int http_trace_on()
{
    return trace_enabled ? 1 : 0;
}

void http_trace(const char *format, ...)
{
    if (!trace_enabled || !trace_file)
        return;
    std::time_t now = std::time(nullptr);
    struct tm tm {
    };
    localtime_r(&now, &tm);
    std::fprintf(trace_file, "%2d/%02d/%02d %2d:%02d:%02d: ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_hour, tm.tm_min, tm.tm_sec);
    va_list args;
    va_start(args, format);
    std::vfprintf(trace_file, format, args);
    va_end(args);
    std::fputc('\n', trace_file);
    // Flushed line by line, so that the trace holds the last line even when the process ends
    // abruptly.
    std::fflush(trace_file);
}

namespace
{

// How the console log is cycled once past its size, as the other logs are
// by size: moved aside under the cycle argument's dated name, or begun
// anew (cycle-how "delete").
std::string g_console_dir;
std::string g_console_arg;
bool g_console_delete = false;

// Called back by the console capture when the log has passed its bound; an empty text means
// success. The directory, name and way of cycling come from the three variables above, which
// bound_console must set before it hands this function over. In the delete case a file that is
// already gone counts as done.
std::string cycle_console(const char *path)
{
    if (g_console_delete)
        return ::unlink(path) == 0 || errno == ENOENT
                   ? std::string()
                   : std::string("console capture: cannot remove ") + path + ": " + std::strerror(errno);
    const std::string target = xixlog_rename_target(g_console_dir, g_console_arg.c_str());
    // An empty target means no name could be had, so no rename was tried and errno says nothing
    // about it; EEXIST is reported in its place.
    if (target.empty() || std::rename(path, target.c_str()) != 0)
        return std::string("console capture: cannot rename ") + path + " to " +
               (target.empty() ? g_console_arg : target) + ": " +
               std::strerror(target.empty() ? EEXIST : errno) + "; its lines stay in it";
    return std::string();
}

// The directory a rename by the cycle argument puts the old console in,
// when it is missing now: the empty text when it is there.
std::string missing_cycle_directory()
{
    // Only the part before the last slash is checked: for "logs/old/console" that is "logs/old". A
    // target with no directory, or one directly under the root, needs no check.
    const std::string target = xixlog_rename_target(g_console_dir, g_console_arg.c_str());
    const std::size_t slash = target.rfind('/');
    if (target.empty() || slash == std::string::npos || slash == 0)
        return {};
    const std::string directory = target.substr(0, slash);
    struct stat st {
    };
    return ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? std::string() : directory;
}

// The bound of console:cycle "size" (cycle-size kilobytes; 0 none).  The
// line that tells a refused cycle-arg, or one whose directory is missing,
// said once the capture is open.
std::string bound_console()
{
    const char *cycle = http_config_get(server_config, "console:cycle");
    const long kilobytes = std::atol(http_config_get(server_config, "console:cycle-size"));
    const char *how = http_config_get(server_config, "console:cycle-how");
    // The settings may be given as words or numbers: "6" stands for "size" and "5" for "manual".
    // Anything else is logged and treated like manual, with no bound.
    if (jx_lexcmp(cycle, "size") != 0 && std::strcmp(cycle, "6") != 0) {
        if (jx_lexcmp(cycle, "manual") != 0 && std::strcmp(cycle, "5") != 0)
            log_message("console capture: cycle \"%s\" is not \"size\" or \"manual\": never cycled", cycle);
        jx_console_set_bound(0, nullptr);
        return {};
    }
    if (jx_lexcmp(how, "rename") != 0 && jx_lexcmp(how, "delete") != 0)
        log_message("console capture: cycle-how \"%s\" is not \"rename\" or \"delete\": renamed", how);
    g_console_dir = http_config_get(server_config, "server:log-dir");
    g_console_delete = jx_lexcmp(how, "delete") == 0;
    // The old console stays in the log directory, by the rule of every log.
    const char *arg = http_config_get(server_config, "console:cycle-arg");
    bool refused = false;
    g_console_arg = xixlog_rename_name(arg, &refused);
    // Set after the three variables, since the callback reads them. The setting is in kilobytes,
    // so 64 gives a bound of 65536 bytes; zero or a negative number gives none.
    jx_console_set_bound(kilobytes > 0 ? kilobytes * 1024 : 0, cycle_console);
    if (g_console_delete)
        return {};
    if (refused)
        return std::string("console capture: cycle-arg \"") + arg +
               "\" leads out of the log directory; cycled as \"" + g_console_arg + "\" there";
    if (const std::string missing = missing_cycle_directory(); !missing.empty())
        return std::string("console capture: cycle-arg \"") + arg + "\" names the directory " + missing +
               ", which does not exist; until it does, the console log keeps its lines past its bound";
    return {};
}

} // namespace

// Starts or stops the capture by the settings and returns whether it runs. The bound is set before
// the capture opens, while the complaint it returned is printed only afterwards, so that it lands
// in the captured log.
int http_console_capture()
{
    if (std::strcmp(http_config_get(server_config, "console:capture"), "1") != 0) {
        jx_console_capture(nullptr);
        return 0;
    }
    const std::string refused = bound_console();
    std::string path = join_path(http_config_get(server_config, "server:log-dir"),
                                 http_config_get(server_config, "console:filename"));
    if (std::strcmp(http_config_get(server_config, "console:append"), "1") != 0) {
        // Each start begins a new file; the last run's one is kept beside it
        // as "<file>.1", since it tells why that run ended.
        struct stat st {
        };
        // An empty old file is not moved, so a run that wrote nothing does not replace the useful
        // ".1" kept from before.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            std::rename(path.c_str(), (path + ".1").c_str()) != 0)
            log_message("console capture: cannot keep %s as %s.1: %s", path.c_str(), path.c_str(),
                        std::strerror(errno));
        // Mode 0600: the console shows contact data (directory searches).
        if (const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); fd >= 0)
            ::close(fd);
    }
    const int captured = jx_console_capture(path.c_str());
    // How the console log is cycled matters only where there is one (a
    // tool reading the settings away from the log directory has none).
    if (captured && !refused.empty())
        jx_console_print(refused.c_str());
    return captured;
}

void http_set_operator(http_operator_fn fn)
{
    operator_fn = fn;
}

// Messages go to the function set by http_set_operator, or to the ordinary log while none is set.
// A text longer than 1023 characters is cut.
void http_operator(const char *event, const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (operator_fn)
        operator_fn(event, text);
    else
        log_message("%s: %s", event, text);
}

void http_set_given_dirs(const char *rootdir, const char *cgidir)
{
    given_rootdir = rootdir ? rootdir : "";
    given_cgidir = cgidir ? cgidir : "";
}

void http_set_log_opener(http_log_opener_fn fn)
{
    log_opener = fn;
}

unsigned long long http_host_generation()
{
    return host_generation;
}

// True when some host's name consists only of digits and dots. The answer is worked out again only
// when the host generation moved; since that starts at 1 and the remembered one at 0, the first
// call always looks.
bool http_hosts_named_by_address()
{
    static unsigned long long seen = 0;
    static bool named = false;
    if (seen != host_generation) {
        named = std::any_of(host_table.begin(), host_table.end(), [](const auto &entry) {
            const std::string &name = entry.first;
            return !name.empty() && name.find_first_not_of("0123456789.") == std::string::npos;
        });
        seen = host_generation;
    }
    return named;
}

http_host *http_host_find(const char *name)
{
    auto it = host_table.find(name ? name : "");
    return it == host_table.end() ? nullptr : it->second;
}

http_host *http_host_next(const http_host *after)
{
    // Continues by name rather than by position, so hosts may be added or removed between two
    // calls, as long as the record passed in has not itself been freed.
    auto it = after ? host_table.upper_bound(after->name) : host_table.begin();
    return it == host_table.end() ? nullptr : it->second;
}

// Fills in a host's log: the path is set even for a log that is switched off, but the opener is
// called only for one in use. The programs' log has no "enabled" switch and is in use whenever its
// file name is not empty; the others need "enabled" to be "1".
void http_open_host_log(http_host *host, const char *section, http_log *log)
{
    auto setting = [&](const char *key) {
        std::string name = std::string(section) + ":" + key;
        return std::string(
            jx_ini_get(host->config, section, key, http_config_get(http_defaults(), name.c_str())));
    };
    log->queue = smt_qid{0, 0};
    log->created = 0;
    jx_free(log->path);
    // The programs' error log is named by cgi:errlog, none when empty.
    const bool programs = std::strcmp(section, HTTP_CGI_LOG_SECTION) == 0;
    const std::string file = setting(programs ? "errlog" : "filename");
    log->path = jx_strdup(join_path(http_config_get(host->config, "server:log-dir"), file).c_str());
    if (programs ? file.empty() : setting("enabled") != "1")
        return;
    if (log_opener)
        log_opener(host, section, log);
}

namespace
{

// A host's settings: the server's, then those of its own file.
jx_strtab *host_config(const char *file)
{
    jx_strtab *config = jx_strtab_new();
    // The server's settings go in first so that the host's file can override them. The copy is
    // made once: a later change of the server's table does not reach a host until the host is
    // loaded again.
    jx_strtab_copy(config, server_config);
    if (file && *file && !jx_ini_load(config, file) && errno != ENOENT)
        http_operator("ERROR", "%s: not read - %s; the server's settings hold for this host", file,
                      jx_ini_load_error(errno));
    return config;
}

// The password table the host's settings name (an empty one for none), or
// none with the reason when the file cannot be read.
jx_strtab *host_passwords(const jx_strtab *config, std::string *reason)
{
    const char *password_file = http_config_get(config, "security:filename");
    if (!*password_file) {
        http_trace("- no password data");
        return jx_strtab_new();
    }
    jx_strtab *passwords = jx_strtab_new();
    // Cleared so that an old error is not reported as the reason; if the load fails without
    // setting one, the file is reported as not found.
    errno = 0;
    // A list of users, bounded as users.xml is.
    if (jx_ini_load(passwords, password_file, JX_PATH_LIST_MAX_BYTES)) {
        http_trace("- loading password data from: %s", password_file);
        return passwords;
    }
    const int error = errno ? errno : ENOENT;
    *reason = error == ENOENT ? http_format_text("'%s' not found - %s", password_file, std::strerror(error))
                              : http_format_text("'%s' not read - %s", password_file,
                                                 jx_ini_load_error(error, JX_PATH_LIST_MAX_BYTES));
    jx_strtab_free(passwords);
    return nullptr;
}

} // namespace

// A trial run for the base host: it builds the same settings and reads the same password file as
// loading would, then frees both without touching the host table. The reason is set only when the
// answer is false.
bool http_base_host_passwords_readable(std::string *reason)
{
    jx_strtab *config = host_config(http_config_get(server_config, "server:base-host"));
    jx_strtab *passwords = host_passwords(config, reason);
    jx_strtab_free(config);
    jx_strtab_free(passwords);
    return passwords != nullptr;
}

// Builds the record completely before it enters the table. If the password file cannot be read it
// returns 0, and a host already loaded under that name stays in place.
int http_load_host(const char *name, const char *file)
{
    http_trace("- loading config data from %s", file);
    auto *host = jx_new(http_host);
    host->name = dup_text(name);
    host->file = dup_text(file);

    host->config = host_config(file);
    // A name that begins with a letter serves as the host name when neither the host's file nor
    // the copied server settings give one. A name beginning with a digit, such as a numeric
    // address, is not used this way.
    if (std::isalpha(static_cast<unsigned char>(host->name[0])) &&
        !jx_strtab_get(host->config, "server:hostname"))
        jx_strtab_set(host->config, "server:hostname", host->name);

    // The daemon's own root wins unless it is the built-in default.
    const char *root = given_rootdir != http_config_get(http_defaults(), "server:webpages")
                           ? given_rootdir.c_str()
                           : http_config_get(host->config, "server:webpages");
    const char *cgi = given_cgidir != http_config_get(http_defaults(), "server:cgi-bin")
                          ? given_cgidir.c_str()
                          : http_config_get(host->config, "server:cgi-bin");
    host->rootdir = jx_strdup(normalised(root).c_str());
    host->cgidir = jx_strdup(normalised(cgi).c_str());
    http_trace(" - rootdir=%s, cgi-bin=%s", host->rootdir, host->cgidir);

    std::string unreadable;
    host->passwords = host_passwords(host->config, &unreadable);
    if (!host->passwords) {
        http_operator("ERROR", "%s", unreadable.c_str());
        http_trace("- vhost '%s' password file not present", host->name);
        http_operator("INFO", "For security reasons, you must define a password file");
        http_operator("INFO", "Create a password file, or set 'security:filename=\"\"'");
        jx_strtab_free(host->config);
        jx_free(host->rootdir);
        jx_free(host->cgidir);
        jx_free(host->name);
        jx_free(host->file);
        jx_free(host);
        return 0;
    }

    host->webmask = http_webmask_load(http_config_get(host->config, "security:webmask"), -1);
    http_free_host(http_host_find(host->name)); // a record is only ever replaced whole
    host_table[host->name] = host;
    ++host_generation;
    http_open_host_log(host, "accesslog", &host->access_log);
    http_open_host_log(host, "errorlog", &host->error_log);
    http_open_host_log(host, HTTP_CGI_LOG_SECTION, &host->cgi_log);
    return 1;
}

// Accepts null. The table entry is erased only when it holds this very record, so a replacement
// under the same name is left alone. The lookup needs the name, which is why the entry goes before
// the fields are freed.
void http_free_host(http_host *host)
{
    if (!host)
        return;
    auto it = host_table.find(host->name);
    if (it != host_table.end() && it->second == host)
        host_table.erase(it);
    ++host_generation;
    jx_strtab_free(host->config);
    jx_strtab_free(host->passwords);
    jx_free(host->webmask);
    jx_free(host->rootdir);
    jx_free(host->cgidir);
    jx_free(host->access_log.path);
    jx_free(host->error_log.path);
    jx_free(host->cgi_log.path);
    jx_free(host->name);
    jx_free(host->file);
    jx_free(host);
}

void http_free_all_hosts()
{
    // Each call erases the entry it was given, which is what ends the loop.
    while (!host_table.empty())
        http_free_host(host_table.begin()->second);
}

// Replaces all hosts by those the server's table names, the base host last. The result is the base
// host's alone; a virtual host that fails is reported and skipped.
int http_load_virtual_hosts()
{
    http_free_all_hosts();
    const char *name = nullptr;
    const char *file = nullptr;
    while (jx_strtab_next(server_config, name, &name, &file)) {
        if (std::strncmp(name, "virtual-hosts:", 14) != 0)
            continue;
        const char *host = name + 14;
        http_trace("Loading HTTP VH %s from %s", host, file);
        struct stat st {
        };
        // The file is checked here because http_load_host would accept a missing one and run the
        // host on the server's settings alone.
        if (http_host_find(host))
            http_operator("ERROR", "Duplicate host '%s'", host);
        else if (stat(file, &st) == 0)
            http_load_host(host, file);
        else
            http_operator("ERROR", "Config file '%s' not found - %s", file, std::strerror(errno));
    }
    http_trace("Loading VH data for base host");
    return http_load_host(HTTP_BASE_HOST, http_config_get(server_config, "server:base-host"));
}

int http_reload_config_if_changed()
{
    if (!server_config || !jx_ini_changed(server_config))
        return 0;
    // Read aside first: a file the reload refuses leaves the running
    // settings as they were, not empty.
    jx_strtab *fresh = jx_strtab_new();
    std::string refused;
    if (!load_server_config(fresh, config_main_file.c_str(), &refused)) {
        jx_strtab_free(fresh);
        // Marks the refused version as dealt with, so that the same file is not read and reported
        // again at each check.
        jx_ini_mark_seen(server_config);
        http_operator(
            "ERROR", "%s",
            ("the changed configuration file " + refused + "; not read, the settings read before stay")
                .c_str());
        return 0;
    }
    // Refilled in place, so pointers to the table stay good, though texts taken from it earlier do
    // not. The hosts keep their own copies and are not rebuilt here; the result 1 tells the caller
    // that the server's settings changed.
    jx_strtab_clear(server_config);
    jx_strtab_copy(server_config, fresh);
    jx_strtab_free(fresh);
    return 1;
}

// Reloads each host whose files changed, then checks the server's own. The result speaks only of
// the server's settings, not of the hosts.
int http_reload_config_if_needed(http_host_moved_fn moved)
{
    std::vector<std::pair<std::string, std::string>> changed;
    // The changed hosts are collected first because reloading alters the table being walked. Names
    // and files are copied, since freeing a host frees its texts.
    for (const auto &[name, host] : host_table)
        if (jx_ini_changed(host->config))
            changed.emplace_back(name, host->file);
    for (const auto &[name, file] : changed) {
        http_host *old = http_host_find(name.c_str());
        const jx_strtab *old_config = old->config;
        const jx_strtab *old_passwords = old->passwords;
        http_free_host(old);
        http_load_host(name.c_str(), file.c_str());
        if (moved)
            moved(old_config, old_passwords, http_host_find(name.c_str()));
    }
    return http_reload_config_if_changed();
}

// Reads a whole number from 0 to 1000000: "250" gives 250, while "12x", "-3", an empty text and a
// number beyond the limit give the fallback. The cache stores -1 for an unusable value, not the
// fallback, because two callers may pass different ones for the same key.
int http_config_number(const jx_strtab *table, const char *key, int fallback)
{
    if (!table || !key)
        return fallback;
    // The table's own value only: a default does not count here.
    config_answer &answer = answer_of(table, key);
    if (!answer.bounded_read) {
        answer.bounded = -1;
        if (answer.in_table && *answer.value) {
            char *end = nullptr;
            errno = 0;
            long value = std::strtol(answer.value, &end, 10);
            if (errno == 0 && *end == '\0' && value >= 0 && value <= 1000000)
                answer.bounded = static_cast<int>(value);
        }
        answer.bounded_read = true;
    }
    return answer.bounded < 0 ? fallback : answer.bounded;
}
