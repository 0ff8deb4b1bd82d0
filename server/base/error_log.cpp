/*
 * Keeps the entries of a log in a circular doubly linked list whose head is the log itself. An
 * empty log points to itself both ways, so adding and unlinking need no special case for the first
 * or last entry. Freeing an entry also unlinks it but leaves the count alone, which is why removal
 * and purging lower it themselves.
 */
#include "server/base/error_log.h"

#include <cstring>

#include "server/platform/jx_assert.h"
#include "server/platform/jx_date.h"
#include "server/platform/jx_mem.h"

error_log *current_error_log = nullptr;

namespace
{

// Works because links is the first member of error_log_entry, so both have the same address;
// moving that member would break it. The list head must not be passed, as it belongs to an
// error_log.
error_log_entry *entry_of(error_log_link *link)
{
    return reinterpret_cast<error_log_entry *>(link);
}

const char *text_or_empty(const char *text)
{
    return text ? text : "";
}

} // namespace

error_log *error_log_new()
{
    error_log *log = jx_new(error_log);
    log->links.next = &log->links;
    log->links.prev = &log->links;
    return log;
}

void error_log_free(error_log *log)
{
    if (!log)
        return;
    // Freeing the entry unlinks it, so links.next moves on each round until the head points to
    // itself.
    while (log->links.next != &log->links)
        error_log_entry_free(entry_of(log->links.next));
    jx_free(log);
}

error_log_entry *error_log_first(error_log *log)
{
    return log && log->links.next != &log->links ? entry_of(log->links.next) : nullptr;
}

error_log_entry *error_log_next(error_log *log, error_log_entry *entry)
{
    return entry->links.next != &log->links ? entry_of(entry->links.next) : nullptr;
}

int32_t error_log_add(error_log *log, int severity, const char *message, const char *detail, int keep)
{
    if (!log)
        return -1;
    detail = text_or_empty(detail);
    // Only the detail is compared: a second entry without a detail is refused even when its
    // message or severity differs.
    for (error_log_entry *e = error_log_first(log); e; e = error_log_next(log, e))
        if (std::strcmp(e->detail, detail) == 0)
            return -1;

    error_log_entry *entry = jx_new(error_log_entry);
    entry->severity = severity;
    entry->id = log->next_id++;
    entry->time = jx_time_now();
    entry->date = jx_date_now();
    entry->message = jx_strdup(text_or_empty(message));
    entry->detail = jx_strdup(detail);
    entry->keep = keep;

    entry->links.next = &log->links;
    entry->links.prev = log->links.prev;
    log->links.prev->next = &entry->links;
    log->links.prev = &entry->links;
    ++log->count;
    return entry->id;
}

int error_log_remove(error_log *log, int32_t id)
{
    JX_ASSERT(log);
    for (error_log_entry *e = error_log_first(log); e; e = error_log_next(log, e))
        if (e->id == id) {
            error_log_entry_free(e);
            --log->count;
            return 1;
        }
    return 0;
}

int error_log_purge(error_log *log)
{
    JX_ASSERT(log);
    for (error_log_entry *e = error_log_first(log); e;) {
        // The successor is fetched first, since the links of e cannot be read once it is freed.
        error_log_entry *next = error_log_next(log, e);
        if (!e->keep) {
            error_log_entry_free(e);
            --log->count;
        }
        e = next;
    }
    return 0;
}

void error_log_entry_free(error_log_entry *entry)
{
    if (!entry)
        return;
    entry->links.prev->next = entry->links.next;
    entry->links.next->prev = entry->links.prev;
    jx_free(entry->message);
    jx_free(entry->detail);
    jx_free(entry);
}
