// lngc: compiles the text sources of language tables and help glossaries
// into the binary files that the server reads.
//
//   lngc lng SOURCE OUTPUT     language table  (<base>_<language>.lng)
//   lngc hlp SOURCE OUTPUT     help glossary   (<base>_<language>.hlp)
//
// Language table source: one entry per line, "key=text".  The key runs to
// the first '=' (1 to 63 bytes); the text is the rest of the line (at most
// 4095 bytes once escapes are resolved) and may be a printf format.  In the
// text "\n" is a line break, "\t" a tab and "\\" a backslash.  Empty lines
// and lines beginning with '#' are skipped.  A key given twice is kept twice
// (the server finds the first); lngc warns about it.
//
// Help glossary source: topics introduced by directive lines.
//   .topic NAME   starts a topic (name 0 to 158 bytes)
//   .title TEXT   its title (0 to 254 bytes; optional)
//   .see NAME     makes the topic a reference to another topic
//   .# ...        a comment
//   ..text        a text line that begins with a dot
// Every other line is a line of the current topic's text (at most 8190
// bytes); blank lines at the start and end of a text are dropped.  Before
// the first topic only blank lines and comments may stand.
//
// Numbers in the output are unsigned 16-bit big-endian: the entry count,
// then per entry the length and bytes of key and text (.lng) or of topic,
// title and text (.hlp).  Errors name the source line; no output is written
// then.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace
{

constexpr std::size_t max_entries = 65535;
constexpr std::size_t lng_max_key = 63, lng_max_text = 4095;
constexpr std::size_t hlp_max_topic = 158, hlp_max_title = 254, hlp_max_text = 8190;

struct source_error {
    std::string where;
    std::string what;
};

struct output {
    std::string bytes;
    void number(std::size_t n)
    {
        bytes += static_cast<char>(n >> 8 & 0xff);
        bytes += static_cast<char>(n & 0xff);
    }
    void field(const std::string &s)
    {
        number(s.size());
        bytes += s;
    }
};

std::vector<std::string> read_lines(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw source_error{path, "cannot open: " + std::string(std::strerror(errno))};
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string unescape(const std::string &text, const std::string &where)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            throw source_error{where, "backslash at the end of the line"};
        switch (text[i]) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            throw source_error{where, std::string("unknown escape \\") + text[i]};
        }
    }
    return out;
}

std::string compile_lng(const std::string &path)
{
    const std::vector<std::string> lines = read_lines(path);
    std::vector<std::pair<std::string, std::string>> entries;
    std::set<std::string> seen;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string &line = lines[n];
        const std::string where = path + ":" + std::to_string(n + 1);
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            throw source_error{where, "expected key=text"};
        const std::string key = line.substr(0, eq);
        const std::string text = unescape(line.substr(eq + 1), where);
        if (key.empty() || key.size() > lng_max_key)
            throw source_error{where, "key must be 1 to 63 bytes"};
        if (text.size() > lng_max_text)
            throw source_error{where, "text longer than 4095 bytes"};
        if (!seen.insert(key).second)
            std::cerr << where << ": warning: key " << key << " given again; the first text is used\n";
        entries.emplace_back(key, text);
    }
    if (entries.size() > max_entries)
        throw source_error{path, "more than 65535 entries"};
    output out;
    out.number(entries.size());
    for (const auto &[key, text] : entries) {
        out.field(key);
        out.field(text);
    }
    return out.bytes;
}

struct topic {
    std::string name, title, where;
    std::vector<std::string> body;
    std::string see;
    bool has_see = false;
};

std::string topic_text(const topic &t)
{
    if (t.has_see)
        return "@" + t.see;
    std::size_t first = 0, last = t.body.size();
    while (first < last && t.body[first].find_first_not_of(" \t") == std::string::npos)
        ++first;
    while (last > first && t.body[last - 1].find_first_not_of(" \t") == std::string::npos)
        --last;
    std::string text;
    for (std::size_t i = first; i < last; ++i) {
        if (i > first)
            text += '\n';
        text += t.body[i];
    }
    return text;
}

std::string compile_hlp(const std::string &path)
{
    const std::vector<std::string> lines = read_lines(path);
    std::vector<topic> topics;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string &line = lines[n];
        const std::string where = path + ":" + std::to_string(n + 1);
        auto directive = [&](const char *name) {
            const std::size_t len = std::strlen(name);
            return line.compare(0, len, name) == 0 && (line.size() == len || line[len] == ' ');
        };
        auto argument = [&](const char *name) {
            const std::size_t len = std::strlen(name);
            return line.size() > len ? line.substr(len + 1) : std::string();
        };
        if (directive(".#"))
            continue;
        if (directive(".topic")) {
            topics.push_back(topic{argument(".topic"), "", where, {}, "", false});
            if (topics.back().name.size() > hlp_max_topic)
                throw source_error{where, "topic longer than 158 bytes"};
            continue;
        }
        if (topics.empty()) {
            if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#')
                continue;
            throw source_error{where, "text before the first .topic"};
        }
        topic &t = topics.back();
        if (directive(".title")) {
            t.title = argument(".title");
            if (t.title.size() > hlp_max_title)
                throw source_error{where, "title longer than 254 bytes"};
        } else if (directive(".see")) {
            t.see = argument(".see");
            t.has_see = true;
        } else if (line.compare(0, 2, "..") == 0) {
            t.body.push_back(line.substr(1));
        } else if (!line.empty() && line[0] == '.') {
            throw source_error{where,
                               "unknown directive (write \"..\" for a text line that begins with a dot)"};
        } else {
            t.body.push_back(line);
        }
    }
    if (topics.size() > max_entries)
        throw source_error{path, "more than 65535 topics"};
    output out;
    out.number(topics.size());
    for (const topic &t : topics) {
        const std::string text = topic_text(t);
        for (const std::string &line : t.body)
            if (t.has_see && line.find_first_not_of(" \t") != std::string::npos)
                throw source_error{t.where, "a .see topic has no text of its own"};
        if (!t.has_see && !text.empty() && text[0] == '@')
            throw source_error{t.where, "a text that begins with '@' is a reference: use .see"};
        if (text.size() > hlp_max_text)
            throw source_error{t.where, "text longer than 8190 bytes"};
        out.field(t.name);
        out.field(t.title);
        out.field(text);
    }
    return out.bytes;
}

// Writes through a temporary file, so a failed run leaves no half output.
void write_output(const std::string &path, const std::string &bytes)
{
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush())
            throw source_error{temp, "cannot write: " + std::string(std::strerror(errno))};
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        throw source_error{path, "cannot write: " + std::string(std::strerror(errno))};
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "lng") != 0 && std::strcmp(argv[1], "hlp") != 0)) {
        std::cerr << "usage: lngc lng|hlp SOURCE OUTPUT\n";
        return 2;
    }
    try {
        const std::string bytes =
            std::strcmp(argv[1], "lng") == 0 ? compile_lng(argv[2]) : compile_hlp(argv[2]);
        write_output(argv[3], bytes);
    } catch (const source_error &e) {
        std::cerr << e.where << ": " << e.what << "\n";
        return 1;
    }
    return 0;
}
