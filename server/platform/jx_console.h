// Console printer: one line per text, optionally prefixed with the local date
// and time ("2024/01/15 19:05:07: text"), to standard output when echo is on
// and to a capture file and a callback when they are set.
#pragma once

typedef void (*jx_console_fn)(const char *line);

// Prefix each line with date and time (on) or print texts bare (off).
void jx_console_set_stamp(bool on);
// Standard output on or off (on by default).
void jx_console_set_echo(bool on);
// Also append every line to a file; none stops capturing.  0 when the file
// cannot be opened, else 1.
int jx_console_capture(const char *path);
// Also hand every line (without its newline) to a function; none removes it.
void jx_console_set_callback(jx_console_fn fn);
// Prints the text literally as one line.
void jx_console_print(const char *text);
