// Tests a session's user messages: duplicates, texts with time and date, ids and purging.
#include "server/base/error_log.h"

#include <gtest/gtest.h>

#include <vector>

#include "server/platform/jx_date.h"

namespace
{

std::vector<int32_t> ids(error_log *log)
{
    std::vector<int32_t> out;
    for (error_log_entry *e = error_log_first(log); e; e = error_log_next(log, e))
        out.push_back(e->id);
    return out;
}

} // namespace

TEST(ErrorLog, DuplicateDetailIsOneEntry)
{
    error_log *log = error_log_new();
    EXPECT_EQ(error_log_add(log, ERROR_LOG_ERROR, "SQL Error", "no such table: x", 0), 0);
    // Same detail, different message and severity: refused.
    EXPECT_EQ(error_log_add(log, ERROR_LOG_INFO, "warning", "no such table: x", 1), -1);
    EXPECT_EQ(log->count, 1);
    // Different detail with the same message is a new entry.
    EXPECT_EQ(error_log_add(log, ERROR_LOG_ERROR, "SQL Error", "no such table: y", 0), 1);
    // A none detail counts as the empty text, once.
    EXPECT_EQ(error_log_add(log, ERROR_LOG_INFO, "a", nullptr, 0), 2);
    EXPECT_EQ(error_log_add(log, ERROR_LOG_INFO, "b", "", 0), -1);
    EXPECT_EQ(log->count, 3);
    // Once purged, the same detail may come again, with a new id.
    error_log_purge(log);
    EXPECT_EQ(error_log_add(log, ERROR_LOG_ERROR, "SQL Error", "no such table: x", 0), 3);
    error_log_free(log);
}

TEST(ErrorLog, EntriesCarryTextsTimeAndDate)
{
    error_log *log = error_log_new();
    const long before = jx_date_now();
    ASSERT_EQ(error_log_add(log, ERROR_LOG_FATAL, "msg", "detail", 1), 0);
    error_log_entry *e = error_log_first(log);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->severity, ERROR_LOG_FATAL);
    EXPECT_STREQ(e->message, "msg");
    EXPECT_STREQ(e->detail, "detail");
    EXPECT_EQ(e->keep, 1);
    EXPECT_TRUE(jx_time_valid(e->time));
    EXPECT_TRUE(e->date == before || e->date == jx_date_add_days(before, 1));
    error_log_free(log);
}

TEST(ErrorLog, IdsRemovalAndPurge)
{
    error_log *log = error_log_new();
    EXPECT_EQ(error_log_add(log, 0, "m", "a", 0), 0);
    EXPECT_EQ(error_log_add(log, 0, "m", "b", 1), 1);
    EXPECT_EQ(error_log_add(log, 0, "m", "c", 0), 2);
    EXPECT_EQ(error_log_remove(log, 1), 1);
    EXPECT_EQ(error_log_remove(log, 1), 0);
    EXPECT_EQ(ids(log), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(error_log_add(log, 0, "m", "d", 1), 3);
    EXPECT_EQ(error_log_add(log, 0, "m", "e", 0), 4);
    // Purge keeps only the entries with the keep flag.
    EXPECT_EQ(error_log_purge(log), 0);
    EXPECT_EQ(ids(log), (std::vector<int32_t>{3}));
    EXPECT_EQ(log->count, 1);
    EXPECT_EQ(error_log_remove(log, 3), 1);
    EXPECT_EQ(log->count, 0);
    EXPECT_EQ(error_log_first(log), nullptr);
    error_log_free(log);
}

TEST(ErrorLog, NoLogIsASilentNoOp)
{
    EXPECT_EQ(error_log_add(nullptr, ERROR_LOG_ERROR, "SQL Error", "x", 0), -1);
    current_error_log = nullptr;
    EXPECT_EQ(error_log_add(current_error_log, 0, "m", "d", 0), -1);
    error_log_free(nullptr);
}
