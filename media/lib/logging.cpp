/*
 * Writes log text to the stream that a record selects. The two printf-style functions share vlog,
 * which formats into a fixed buffer, adds the time if asked and hands the finished line to
 * log_write. One process-wide flag gates the debug variant alone, and the plain one ignores it.
 */
#include "media/lib/logging.h"

#include <cstdarg>
#include <ctime>
#include <string>

logging *logger = nullptr;

logging *logging_new(int kind, const char *path)
{
    FILE *file = nullptr;
    if (kind == LOG_FILE) {
        file = std::fopen(path, "w");
        if (!file)
            return nullptr;
    }
    auto *record = new (std::nothrow) logging{kind, file};
    // Without a record nobody could close the file later, so it is closed here.
    if (!record && file)
        std::fclose(file);
    return record;
}

void logging_delete(logging *record)
{
    if (!record)
        return;
    // Standard output and error have no file in the record, so deleting such a record leaves them
    // open.
    if (record->file)
        std::fclose(record->file);
    delete record;
}

namespace
{

FILE *stream_of(const logging *record)
{
    switch (record->kind) {
    case LOG_STDOUT:
        return stdout;
    case LOG_STDERR:
        return stderr;
    case LOG_FILE:
        return record->file;
    default:
        return nullptr;
    }
}

} // namespace

void log_write(logging *record, const char *text, size_t length)
{
    if (!record)
        return;
    FILE *out = stream_of(record);
    if (!out)
        return;
    // stdio locks the stream per call: one fwrite keeps the piece whole.
    std::fwrite(text, 1, length, out);
    std::fflush(out);
}

namespace
{

// Off by default: the line-by-line trace would fill the server's console.
int debug_lines = 0;

int vlog(logging *record, int stamp, const char *format, va_list args)
{
    if (!record || !stream_of(record))
        return 0;
    char text[256];
    // vsnprintf returns the uncut length: a text of 300 characters writes 255 and makes the
    // function return 300.
    const int length = std::vsnprintf(text, sizeof text, format, args);
    if (length < 0)
        return 0;

    std::string line;
    if (stamp) {
        // Formatted per call: concurrent callers never share the stamp.
        time_t now = std::time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        char when[16];
        std::snprintf(when, sizeof when, "%02d:%02d:%02d ", local.tm_hour, local.tm_min, local.tm_sec);
        line = when;
    }
    line += text;
    log_write(record, line.data(), line.size());
    return length;
}

} // namespace

int log_printf(logging *record, int stamp, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = vlog(record, stamp, format, args);
    va_end(args);
    return length;
}

void log_set_debug(int on)
{
    // Connection threads may read the flag while it changes, so both sides use atomics. Relaxed
    // order is enough because no other data depends on it.
    __atomic_store_n(&debug_lines, on ? 1 : 0, __ATOMIC_RELAXED);
}

int log_debug_printf(logging *record, int stamp, const char *format, ...)
{
    // Tested before any formatting, so a disabled trace costs little more than this load.
    if (!__atomic_load_n(&debug_lines, __ATOMIC_RELAXED))
        return 0;
    va_list args;
    va_start(args, format);
    const int length = vlog(record, stamp, format, args);
    va_end(args);
    return length;
}

long get_time_stamp()
{
    return 0;
}

void print_time_stamp(const char *, long) {}
