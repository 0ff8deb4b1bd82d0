#include "server/platform/jx_console.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <unordered_map>

namespace
{

bool g_stamp = false;
bool g_echo = true;
std::FILE *g_capture = nullptr;
std::string g_capture_path;
long g_capture_size = 0; // bytes in the capture file, as written
long g_uncycled = 0;     // of them, those a failed cycle left in it
long g_bound = 0;
jx_console_cycle_fn g_cycle = nullptr;
bool g_cycling = false;
jx_console_fn g_callback = nullptr;

long system_clock_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A kind's window: when it began, the lines counted in it and when the
// last of them came.
struct repeat_window {
    long start;
    long count;
    long last;
};
long g_window_ms = 60 * 1000;
long (*g_clock)() = system_clock_ms;
std::unordered_map<std::string, repeat_window> g_repeats;

// When the oldest line not yet flushed was printed; -1 when none waits.
long g_unflushed_since = -1;

std::FILE *open_capture(const std::string &path)
{
    // For the server's user alone: the console shows contact data.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    std::FILE *file = ::fdopen(fd, "a");
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    struct stat st {
    };
    g_capture_size = ::fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : 0;
    return file;
}

// A capture that would pass its bound with adding more bytes is moved aside
// by the cycle and begun anew, before they are written: every line after
// a cycle is in the new file, also when the cycle removes the old one.  A
// line alone longer than the bound still goes into a file of its own.  A
// cycle that left the file in place (it could not move or remove it) keeps
// its lines in it, and is tried again once another bound's worth came.
void cycle_if_due(long adding)
{
    if (!g_capture || g_bound <= 0 || !g_cycle || g_cycling || g_capture_size == g_uncycled ||
        g_capture_size - g_uncycled + adding <= g_bound)
        return;
    g_cycling = true;
    std::fclose(g_capture);
    const std::string said = g_cycle(g_capture_path.c_str());
    g_capture = open_capture(g_capture_path);
    const bool kept = g_capture_size > 0; // a moved or removed file is begun anew
    g_uncycled = g_capture_size;
    g_cycling = false;
    if (!said.empty())
        jx_console_print(said.c_str());
    if (kept)
        g_uncycled = g_capture_size;
}

void flush_outputs()
{
    // Every output stream: lines printed straight to stdout by other units
    // go out with the console's, in their order.
    std::fflush(nullptr);
    g_unflushed_since = -1;
}

// A printed line starts the wait of those behind it, or ends it once the
// oldest has waited its time: a flood gets one write a second.
void note_unflushed()
{
    const long now = g_clock();
    if (g_unflushed_since < 0)
        g_unflushed_since = now;
    else if (now - g_unflushed_since >= JX_CONSOLE_FLUSH_MS)
        flush_outputs();
}

// Writes the counts of the windows that have passed; a kind whose window
// passed without a count is forgotten, so its next line prints again.
void write_due_counts(long now)
{
    for (auto it = g_repeats.begin(); it != g_repeats.end();) {
        repeat_window &w = it->second;
        if (now - w.start < g_window_ms) {
            ++it;
            continue;
        }
        if (w.count == 0) {
            it = g_repeats.erase(it);
            continue;
        }
        jx_console_print((it->first + " ... " + jx_console_count(w.count) + " more like this").c_str());
        if (now - w.last >= g_window_ms) {
            it = g_repeats.erase(it); // quiet since: the next line prints
            continue;
        }
        w = {now, 0, now};
        ++it;
    }
}

} // namespace

std::string jx_console_count(unsigned long n)
{
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

void jx_console_set_stamp(bool on)
{
    g_stamp = on;
}
void jx_console_set_echo(bool on)
{
    g_echo = on;
}
void jx_console_set_callback(jx_console_fn fn)
{
    g_callback = fn;
}

int jx_console_capture(const char *path)
{
    if (g_capture)
        std::fclose(g_capture);
    g_capture = nullptr;
    g_capture_path.clear();
    g_capture_size = 0;
    g_uncycled = 0;
    if (!path)
        return 1;
    g_capture_path = path;
    g_capture = open_capture(g_capture_path);
    // A file appended to may be past its bound already.
    cycle_if_due(0);
    return g_capture ? 1 : 0;
}

void jx_console_set_bound(long bytes, jx_console_cycle_fn cycle)
{
    g_bound = bytes > 0 ? bytes : 0;
    g_cycle = cycle;
}

namespace
{

// The stamp's text is made once a second, and the line is built in one
// kept buffer: a directory search prints a line per value it hands out.
std::time_t g_stamp_second = -1;
char g_stamp_text[64];
std::size_t g_stamp_len = 0;
std::string g_line;
constexpr std::size_t kLineKept = 4096; // a longer line's buffer is not kept

void print_line(const char *text, bool to_terminal)
{
    std::string line;
    line.swap(g_line); // a callback that prints again gets a buffer of its own
    line.clear();
    if (g_stamp) {
        const std::time_t now = std::time(nullptr);
        if (now != g_stamp_second) {
            std::tm tm{};
            localtime_r(&now, &tm);
            const int n = std::snprintf(g_stamp_text, sizeof g_stamp_text,
                                        "%4d/%02d/%02d %02d:%02d:%02d: ", tm.tm_year + 1900, tm.tm_mon + 1,
                                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
            g_stamp_len = n > 0 ? std::min(static_cast<std::size_t>(n), sizeof g_stamp_text - 1) : 0;
            g_stamp_second = now;
        }
        line.append(g_stamp_text, g_stamp_len);
    }
    line += text ? text : "";
    if (g_callback)
        g_callback(line.c_str());
    line += '\n';
    if (to_terminal)
        std::fwrite(line.data(), 1, line.size(), stdout);
    cycle_if_due(static_cast<long>(line.size()));
    if (g_capture) {
        std::fwrite(line.data(), 1, line.size(), g_capture);
        g_capture_size += static_cast<long>(line.size());
    }
    if (to_terminal || g_capture)
        note_unflushed();
    if (line.capacity() <= kLineKept)
        line.swap(g_line);
}

} // namespace

void jx_console_print(const char *text)
{
    print_line(text, g_echo);
}

void jx_console_print_always(const char *text)
{
    print_line(text, true);
}

void jx_console_print_captured(const char *text)
{
    print_line(text, false);
}

void jx_console_flush()
{
    if (!g_repeats.empty())
        write_due_counts(g_clock());
    // Called before every wait of the loop: the walk over every stream is
    // made only when the console's streams hold bytes (a line of its own,
    // or one printed straight to stdout by another unit).
    if (g_unflushed_since >= 0 || __fpending(stdout) > 0 || (g_capture && __fpending(g_capture) > 0))
        flush_outputs();
}

void jx_console_flush_due()
{
    if (g_unflushed_since >= 0 && g_clock() - g_unflushed_since >= JX_CONSOLE_FLUSH_MS)
        flush_outputs();
}

void jx_console_print_repeating(const char *kind, const char *text)
{
    const long now = g_clock();
    write_due_counts(now);
    auto [it, added] = g_repeats.try_emplace(kind ? kind : "", repeat_window{now, 0, now});
    if (added) {
        jx_console_print(text);
        return;
    }
    ++it->second.count;
    it->second.last = now;
}

long jx_console_due_ms()
{
    long due = -1;
    const long now = g_repeats.empty() ? 0 : g_clock();
    for (const auto &[kind, w] : g_repeats) {
        if (w.count == 0)
            continue; // nothing to write when it ends
        const long left = w.start + g_window_ms - now;
        const long ms = left > 0 ? left : 0;
        if (due < 0 || ms < due)
            due = ms;
    }
    return due;
}

void jx_console_set_repeat_window(long ms, long (*clock_ms)())
{
    g_window_ms = ms > 0 ? ms : 60 * 1000;
    g_clock = clock_ms ? clock_ms : system_clock_ms;
    g_repeats.clear();
    g_unflushed_since = -1;
}
