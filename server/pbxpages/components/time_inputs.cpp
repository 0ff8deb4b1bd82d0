/*
 * Turns typed times into minutes of the day and gathers the time edges of one pool record until
 * they can be applied together. The caller passes each edge to the batch with its validity; commit
 * then replays them in the order they came, or none if one was bad. The batch holds one record at
 * a time and is empty after each commit.
 */
#include "server/pbxpages/components/time_inputs.h"

#include <cstdio>
#include <cstring>

namespace time_inputs
{

int parse_minutes(const char *text, bool end_of_day)
{
    // Null, empty or blank-led text means no time was given, which differs from a malformed one.
    if (!text || !*text || *text == ' ')
        return NO_TIME;
    int digits[2][8] = {};
    int count[2] = {0, 0};
    int group = 0;
    bool separated = false;
    for (const char *c = text; *c; ++c) {
        if (*c >= '0' && *c <= '9') {
            // Four digits per group at most, which also keeps the writes inside the array.
            if (count[group] >= 4)
                return BAD_TIME;
            // A second separator, or one before any digit, falls through to the refusal.
            digits[group][count[group]++] = *c - '0';
        } else if ((*c == ':' || *c == '.') && !separated && count[0] > 0) {
            separated = true;
            group = 1;
        } else {
            return BAD_TIME;
        }
    }
    int hours = 0;
    int minutes = 0;
    if (separated) {
        if (count[0] > 2 || count[1] < 1 || count[1] > 2)
            return BAD_TIME;
        for (int i = 0; i < count[0]; ++i)
            hours = hours * 10 + digits[0][i];
        for (int i = 0; i < count[1]; ++i)
            minutes = minutes * 10 + digits[1][i];
    } else if (count[0] <= 2) {
        // Up to two digits are whole hours ("7" is 07:00).
        for (int i = 0; i < count[0]; ++i)
            hours = hours * 10 + digits[0][i];
    } else {
        // "730", "0730": the last two digits are the minutes.
        for (int i = 0; i < count[0] - 2; ++i)
            hours = hours * 10 + digits[0][i];
        // Three or four digits reach this point: "730" gives 7 hours and 30 minutes, so 450.
        minutes = digits[0][count[0] - 2] * 10 + digits[0][count[0] - 1];
    }
    if (minutes > 59)
        return BAD_TIME;
    // 24:00 counts only as an end; as a start it fails the next check.
    if (hours == 24 && minutes == 0 && end_of_day)
        return 24 * 60;
    if (hours > 23)
        return BAD_TIME;
    return hours * 60 + minutes;
}

bool edge_batch::add(cfg_pool *pool, int record, int ugrp, int edge, int minutes, const char *text,
                     bool valid)
{
    // An edge for another pool or record drops whatever was gathered before.
    if (pool != pool_ || record != record_)
        forget();
    pool_ = pool;
    record_ = record;
    if (!valid && !bad_) {
        bad_ = true;
        std::snprintf(bad_text_, sizeof bad_text_, "%s", text ? text : "");
    }
    // Overflow spoils the whole batch, so commit never applies a truncated set.
    if (count_ >= static_cast<int>(sizeof calls_ / sizeof calls_[0])) {
        bad_ = true;
        return false;
    }
    edge_call &call = calls_[count_++];
    call.ugrp = ugrp;
    call.edge = edge;
    call.minutes = minutes;
    std::snprintf(call.text, sizeof call.text, "%s", text ? text : "");
    return valid;
}

bool edge_batch::commit(cfg_pool *pool, int record, const std::function<void(const edge_call &)> &replay,
                        const char **bad_text)
{
    // Static, so the text outlives forget(); the next commit overwrites it.
    static char refused[16];
    const bool ours = pool == pool_ && record == record_;
    const bool valid = ours && !bad_;
    if (valid)
        for (int i = 0; i < count_; ++i)
            replay(calls_[i]);
    std::snprintf(refused, sizeof refused, "%s", bad_text_);
    if (bad_text)
        *bad_text = refused;
    forget();
    return valid;
}

void edge_batch::forget()
{
    pool_ = nullptr;
    record_ = -1;
    bad_ = false;
    bad_text_[0] = 0;
    count_ = 0;
}

} // namespace time_inputs
