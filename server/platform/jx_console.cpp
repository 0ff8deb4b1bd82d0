#include "server/platform/jx_console.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace
{

bool g_stamp = false;
bool g_echo = true;
std::FILE *g_capture = nullptr;
jx_console_fn g_callback = nullptr;

} // namespace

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
    if (!path)
        return 1;
    g_capture = std::fopen(path, "a");
    return g_capture ? 1 : 0;
}

void jx_console_print(const char *text)
{
    std::string line;
    if (g_stamp) {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%4d/%02d/%02d %02d:%02d:%02d: ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        line = stamp;
    }
    line += text ? text : "";
    if (g_callback)
        g_callback(line.c_str());
    line += '\n';
    if (g_echo) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (g_capture) {
        std::fwrite(line.data(), 1, line.size(), g_capture);
        std::fflush(g_capture);
    }
}
