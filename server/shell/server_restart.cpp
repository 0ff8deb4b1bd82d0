/*
 * Holds two process-wide flags, restart and failure, which stay set through the kernel's shutdown
 * until cleared together, and prints a stop reason to stderr and the console.
 */
#include "server/shell/server_restart.h"

#include "server/kernel/smtlib.h"
#include "server/platform/jx_console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace
{

bool restart_requested = false;
bool failure_requested = false;

} // namespace

void server_request_restart()
{
    restart_requested = true;
    smt_request_shutdown();
}

void server_set_restart_flag()
{
    restart_requested = true;
}

int server_restart_flag()
{
    return restart_requested ? 1 : 0;
}

void server_request_failure_stop()
{
    // A restart requested earlier stays set, so both flags can read 1 at once.
    failure_requested = true;
    smt_request_shutdown();
}

int server_failure_flag()
{
    return failure_requested ? 1 : 0;
}

void server_clear_restart_flag()
{
    restart_requested = false;
    failure_requested = false;
}

void server_tell_stop_reason(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer texts are cut to 1023 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string line = text;
    // Drops one trailing newline, since the print below adds its own.
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    std::fprintf(stderr, "%s\n", line.c_str());
    // The terminal has it from stderr: not again with -S's echo.
    jx_console_print_captured(line.c_str());
    jx_console_flush();
}
