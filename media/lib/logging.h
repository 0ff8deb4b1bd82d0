// The media process's one logger: nowhere, standard output, standard
// error or a file. Every line is written and flushed as one piece.
#pragma once

#include <cstdio>

enum { LOG_NONE = 0, LOG_STDOUT = 1, LOG_STDERR = 2, LOG_FILE = 3 };

struct logging {
    int kind;
    FILE *file;
};

// The record that the media library and the driver modules write to; set
// by the media program before the first connection is served.
extern logging *logger;

// For LOG_FILE the file at path is truncated and opened; none when that
// fails.
logging *logging_new(int kind, const char *path);
void logging_delete(logging *record);

// Formats into 256 bytes (longer text is cut to 255 characters), with the
// local time "hh:mm:ss " before it when stamp is set. Returns the length
// of the whole formatted text; 0 for no record or kind LOG_NONE.
int log_printf(logging *record, int stamp, const char *format, ...) __attribute__((format(printf, 3, 4)));
// The same for the trace of every command and connection step: written
// only while debug lines are on (jxmedia -S), off by default.
int log_debug_printf(logging *record, int stamp, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void log_set_debug(int on);
// Writes text as it is, without stamp or length limit.
void log_write(logging *record, const char *text, size_t length);

// Profiling hooks; they do nothing.
long get_time_stamp();
void print_time_stamp(const char *label, long time);
