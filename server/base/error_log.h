// Messages for the user of a web session: information, errors and fatal
// errors raised while a request is served.  The web framework points
// current_error_log at the log of the request being served; producers add
// to it and the page's error box shows the entries, then purges them.
#pragma once

#include <cstdint>

enum { ERROR_LOG_INFO = 0, ERROR_LOG_ERROR = 1, ERROR_LOG_FATAL = 2 };

// Entries and the log head share their first two links, so an entry can be
// unlinked from its circular list without knowing the log.
struct error_log_link {
    error_log_link *next;
    error_log_link *prev;
};

struct error_log_entry {
    error_log_link links;
    int severity; // ERROR_LOG_INFO, ERROR_LOG_ERROR, ERROR_LOG_FATAL
    int32_t id;   // unique within the log, in order of addition
    long time;    // hhmmsscc when added
    long date;    // yyyymmdd when added
    char *message;
    char *detail;
    int keep; // 1: survives purges until removed by id
};

struct error_log {
    error_log_link links; // next: first entry, prev: last entry
    int32_t next_id;
    int32_t count;
};

extern error_log *current_error_log;

error_log *error_log_new();
void error_log_free(error_log *log);
// Appends an entry and returns its id; -1 for a none log or when an entry
// with a byte-wise equal detail text is already there (none counts as "").
int32_t error_log_add(error_log *log, int severity, const char *message, const char *detail, int keep);
int error_log_remove(error_log *log, int32_t id);
int error_log_purge(error_log *log);
// Unlinks the entry and frees it with its texts; the owner keeps the count.
void error_log_entry_free(error_log_entry *entry);

// Entries in order of addition: first, and the one after (none at the end).
error_log_entry *error_log_first(error_log *log);
error_log_entry *error_log_next(error_log *log, error_log_entry *entry);
