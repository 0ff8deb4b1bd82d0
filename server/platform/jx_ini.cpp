/*
 * Loads settings files into a text table and looks values up in it. jx_ini_load resolves the name,
 * reads the file line by line and stores each value under its section and key, then records the
 * file's name and time in the same table. jx_ini_changed and jx_ini_mark_seen work from those
 * records, so they need a table that has been loaded. jx_ini_find builds names in the form the
 * loader stored them. The trace function is the one piece of state outside the table and must be
 * set before a load to receive that load's lines.
 */
#include "server/platform/jx_ini.h"

#include "server/platform/jx_date.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_path.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

jx_ini_trace_fn ini_trace = nullptr;

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// $(NAME) becomes the environment's value of NAME in upper case, or nothing.
std::string substitute_env(const std::string &text)
{
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = text.find("$(", pos);
        // With no closing parenthesis the rest of the text, "$(" included, is copied as it stands.
        std::size_t end = start == std::string::npos ? start : text.find(')', start + 2);
        if (end == std::string::npos) {
            out.append(text, pos);
            break;
        }
        out.append(text, pos, start - pos);
        std::string name = text.substr(start + 2, end - start - 2);
        for (char &c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (const char *value = std::getenv(name.c_str()))
            out += value;
        // Scanning resumes after the parenthesis in the source text, so a "$(" inside an
        // environment value is not expanded again.
        pos = end + 1;
    }
    return out;
}

// Quotes protect comment characters and outer blanks: a;b alone gives a, while "a;b" in quotes
// gives a;b. Substitution comes last, so it works in quoted values too, and a ";" or "#" from the
// environment does not cut the value.
std::string parse_value(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    std::string value;
    if (!text.empty() && text.front() == '"') {
        for (std::size_t i = 1; i < text.size(); ++i) {
            char c = text[i];
            // Anything after the closing quote is ignored; without one the value runs to the end
            // of the line.
            if (c == '"')
                break;
            if (c == '\\' && i + 1 < text.size()) {
                // Apart from "n", the character after a backslash stands for itself, which is how
                // a quote or a backslash gets into a value.
                c = text[++i];
                if (c == 'n')
                    c = '\n';
            }
            value += c;
        }
    } else {
        std::size_t cut = text.find_first_of(";#");
        if (cut != std::string_view::npos)
            text = text.substr(0, cut);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.remove_suffix(1);
        value.assign(text);
    }
    return substitute_env(value);
}

// A line of the file; *left counts down the bytes it may still give (a
// file that grew since it was opened is read up to its bound only).
bool read_line(std::FILE *file, std::string &line, long long *left)
{
    line.clear();
    int c;
    // The bound is tested before reading, so no byte beyond it is fetched. Newlines count towards
    // it as well.
    while (*left > 0 && (c = getc_unlocked(file)) != EOF) {
        --*left;
        if (c == '\n')
            return true;
        line += static_cast<char>(c);
    }
    // A last line without a newline is still delivered. Blank lines returned true above, so they
    // do not end the reading.
    return !line.empty();
}

bool file_stamp(const char *path, long *date, long *time)
{
    struct stat st {
    };
    if (stat(path, &st) != 0)
        return false;
    jx_date_time_local(st.st_mtime, date, time);
    return true;
}

// The file a name stands for: the name itself when something is there
// (whatever it is, so that it is refused and said rather than passed over),
// else the first regular file of that name along PATH.
char *present_path(const char *name)
{
    struct stat st {
    };
    // A null or empty name also goes to jx_ini_locate, which answers null.
    return name && *name && stat(name, &st) == 0 ? jx_strdup(name) : jx_ini_locate(name);
}

} // namespace

void jx_ini_set_trace(jx_ini_trace_fn fn)
{
    ini_trace = fn;
}

char *jx_ini_locate(const char *name)
{
    if (!name || !*name)
        return nullptr;
    struct stat st {
    };
    if (stat(name, &st) == 0 && S_ISREG(st.st_mode))
        return jx_strdup(name);
    const char *path = std::getenv("PATH");
    if (name[0] == '/' || !path)
        return nullptr;
    std::string_view dirs(path);
    while (true) {
        std::size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        // Empty PATH entries are passed over; the name as given was already tried above.
        if (!dir.empty()) {
            std::string candidate(dir);
            if (candidate.back() != '/')
                candidate += '/';
            candidate += name;
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                return jx_strdup(candidate.c_str());
        }
        // Tested after the directory has been tried, because the last one has no colon behind it.
        if (colon == std::string_view::npos)
            break;
        dirs.remove_prefix(colon + 1);
    }
    return nullptr;
}

int jx_ini_load(jx_strtab *table, const char *name, long long max_bytes)
{
    char *path = present_path(name);
    if (!path) {
        errno = ENOENT;
        return 0;
    }
    std::FILE *file = jx_path_fopen_regular(path, max_bytes);
    // Saved at once, since later calls may change errno before the caller reads it.
    const int error = errno;
    long date = 0, time = 0;
    // The time is taken before the content is read, so a file modified during the reading shows up
    // as changed later.
    bool stamped = file && file_stamp(path, &date, &time);
    jx_free(path);
    if (!file) {
        errno = error;
        return 0;
    }

    std::string section;
    std::string line;
    // A negative bound means practically unlimited reading.
    long long left = max_bytes < 0 ? (1LL << 62) : max_bytes;
    while (read_line(file, line, &left)) {
        std::string_view text = trim(line);
        if (text.empty() || text.front() == ';' || text.front() == '#')
            continue;
        if (text.front() == '!') {
            if (ini_trace)
                ini_trace(std::string(trim(text.substr(1))).c_str());
            continue;
        }
        if (text.front() == '[' && text.back() == ']') {
            section = lower(trim(text.substr(1, text.size() - 2)));
            // The section's own name is entered with an empty value, so a section without keys
            // still leaves a trace in the table.
            if (!section.empty())
                jx_strtab_set(table, section.c_str(), "");
            continue;
        }
        std::size_t eq = text.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string key = lower(trim(text.substr(0, eq)));
        if (key.empty())
            continue;
        std::string value = parse_value(text.substr(eq + 1));
        // Keys before the first section, or after "[]", are stored as ":key"; jx_ini_find with an
        // empty section builds the same name.
        jx_strtab_set(table, (section + ":" + key).c_str(), value.c_str());
    }
    std::fclose(file);

    // Set after the file's entries because a section called "filename" would otherwise replace it.
    // The name is kept as given, not as the path found, so later checks resolve it afresh.
    jx_strtab_set(table, "filename", name);
    if (stamped) {
        jx_strtab_set(table, "filedate", std::to_string(date).c_str());
        jx_strtab_set(table, "filetime", std::to_string(time).c_str());
    }
    return 1;
}

// The bound selects the wording, so it must be the one the load was given.
const char *jx_ini_load_error(int error, long long max_bytes)
{
    if (error == EFBIG && max_bytes == JX_PATH_LIST_MAX_BYTES)
        return "larger than the 64 MiB a list of users may hold";
    if (error == EFBIG && max_bytes == JX_INI_MAX_BYTES)
        return "larger than the 1 MiB a settings file may hold";
    return jx_path_open_error(error);
}

int jx_ini_changed(const jx_strtab *table)
{
    const char *name = jx_strtab_get(table, "filename");
    if (!name)
        return 0;
    char *path = present_path(name);
    if (!path)
        return 0;
    long date = 0, time = 0;
    bool found = file_stamp(path, &date, &time);
    jx_free(path);
    if (!found)
        return 0;
    const char *old_date = jx_strtab_get(table, "filedate");
    const char *old_time = jx_strtab_get(table, "filetime");
    // Any difference counts, so an older copy put back is a change too. A missing record also
    // counts as changed.
    return !old_date || !old_time || std::atol(old_date) != date || std::atol(old_time) != time;
}

void jx_ini_mark_seen(jx_strtab *table)
{
    const char *name = jx_strtab_get(table, "filename");
    char *path = name ? present_path(name) : nullptr;
    long date = 0, time = 0;
    // If the file cannot be found, the old records stay as they are.
    if (path && file_stamp(path, &date, &time)) {
        jx_strtab_set(table, "filedate", std::to_string(date).c_str());
        jx_strtab_set(table, "filetime", std::to_string(time).c_str());
    }
    jx_free(path);
}

const char *jx_ini_find(const jx_strtab *table, std::string_view section, std::string_view key)
{
    // Looked up many times per web request: the key is built on the stack.
    char buffer[256];
    const std::size_t size = section.size() + 1 + key.size();
    std::string long_name;
    char *name = buffer;
    // The size leaves out the terminating zero, so 255 characters is the longest name the buffer
    // takes.
    if (size >= sizeof buffer) {
        long_name.resize(size);
        // A std::string of this size has room for the terminating zero behind its last character,
        // so the write below stays within it.
        name = long_name.data();
    }
    // The loader stored names in lower case, so a lookup must fold them as well to find them.
    auto put = [](char *to, std::string_view text) {
        for (char c : text)
            *to++ = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        return to;
    };
    char *end = put(name, section);
    *end++ = ':';
    end = put(end, key);
    *end = '\0';
    return jx_strtab_get(table, name);
}

const char *jx_ini_get(const jx_strtab *table, const char *section, const char *key, const char *dflt)
{
    // A null section or key is looked up as empty, and the default is used only when the lookup
    // gives null.
    const char *value = jx_ini_find(table, section ? std::string_view(section) : std::string_view(),
                                    key ? std::string_view(key) : "");
    return value ? value : dflt;
}
