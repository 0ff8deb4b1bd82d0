// The server's debug log (off until switched on) and the schedule matcher
// of the five-field schedule texts (minute hour day month weekday).
#pragma once

#include <cstddef>
#include <cstdio>

using log_callback = int (*)(const char *text);

// Switches the debug log on (1) or off (0); returns 0.
int log_enable(int on);
// Writes a printf-style message while the log is on: to the log file when
// set (count written), else cut to 1024 bytes and handed to the callback
// when set (its result), else to standard output (count written).  In the
// file and on standard output a message without a line end gets one.  Off: 0.
int log_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Writes a finished text while the log is on: to the callback, else to
// standard output; the log file is not used.
int log_text(const char *text);
std::FILE *log_open(const char *path);
void log_set_file(std::FILE *file);
void log_close();
log_callback log_set_callback(log_callback callback);

// Hexadecimal dumps of PBX data in the debug log (the daemon's -D option).
void log_set_hex_dump(int on);
// Writes the bytes as "%02x " each, 16 to a debug-log line; nothing unless
// hexadecimal dumps are on.
void log_hex_dump(const void *bytes, std::size_t length);

// With a date (yyyymmdd) and time (hhmmsscc): 1 when the schedule matches.
// With date -1 (check mode): 1 when every number lies within its field's
// bounds and every step is above 0.
int scron_match(const char *schedule, long date, long time);
