// Tests dates as Julian Day Numbers, times of day, arithmetic, texts and time zones.
#include "server/base/sdatetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "server/platform/jx_date.h"
#include "server/platform/jx_mem.h"

namespace
{

// Central European rules written out, so the test needs no zone database.
constexpr const char *berlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets the TZ variable of the whole process for the life of the object and puts the earlier state
// back on leaving the scope, even when an ASSERT ends the test early.
class ZoneGuard
{
  public:
    explicit ZoneGuard(const char *tz)
    {
        const char *old = std::getenv("TZ");
        // Remembers whether TZ existed at all, because an unset variable and an empty one are
        // different states to restore.
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("TZ", tz, 1);
        // Makes the C library read TZ again; localtime_r is not required to do this by itself.
        tzset();
    }
    ~ZoneGuard()
    {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        // Needed after the restore as well, or later tests would go on with the zone of this one.
        tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

struct ymd {
    int y, m, d;
};

// Turns a day number back into calendar parts, so that results can be compared as year, month and
// day.
ymd split(int32_t day)
{
    ymd r;
    s_date_to_ymd(day, &r.y, &r.m, &r.d);
    return r;
}

} // namespace

TEST(SDate, JulianDayNumbers)
{
    // Day numbers count single days without gaps, and weekdays run from 1 for Monday to 7 for
    // Sunday; 2000-01-01 was a Saturday, hence 6.
    EXPECT_EQ(s_date_from_ymd(2000, 1, 1), 2451545);
    EXPECT_EQ(s_date_weekday(s_date_from_ymd(2000, 1, 1)), 6);
    // This number is the distance between the day count and the Unix epoch. It is subtracted below
    // wherever days since 1970 are needed.
    EXPECT_EQ(s_date_from_ymd(1970, 1, 1), 2440588);
    // A year given as 99 is taken as 1999.
    EXPECT_EQ(s_date_from_ymd(99, 12, 31), s_date_from_ymd(1999, 12, 31));
    EXPECT_EQ(s_date_make(2004, 5, 6), s_date_from_ymd(2004, 5, 6));
    // Not validated: the 31st of April is the 1st of May.
    EXPECT_EQ(s_date_from_ymd(2004, 4, 31), s_date_from_ymd(2004, 5, 1));

    // The inverse and the weekday agree with the platform calendar.
    for (int32_t day = s_date_from_ymd(1600, 1, 1); day < s_date_from_ymd(2400, 1, 1); day += 13) {
        // The platform function counts days from 1970, so earlier days are passed as negative
        // numbers. The step of 13 shares no factor with 7, so successive samples go through all
        // weekdays while the 800 years stay quick to test.
        const long date = jx_days_to_date(day - 2440588);
        const ymd p = split(day);
        // The parts are packed as YYYYMMDD to match the platform's form: 2004, 3 and 1 give
        // 20040301. ASSERT stops at the first wrong day instead of reporting thousands.
        ASSERT_EQ(p.y * 10000L + p.m * 100 + p.d, date) << day;
        ASSERT_EQ(s_date_from_ymd(p.y, p.m, p.d), day);
        ASSERT_EQ(s_date_weekday(day), jx_date_weekday(date)) << date;
    }
}

TEST(SDate, CalendarParts)
{
    const int32_t d = s_date_from_ymd(2004, 3, 1);
    EXPECT_EQ(s_date_year(d), 2004);
    EXPECT_EQ(s_date_month(d), 3);
    EXPECT_EQ(s_date_day(d), 1);
    // January has 31 days and February 29 in 2004, so the first of March is day 31 + 29 + 1 = 61.
    EXPECT_EQ(s_date_day_of_year(d), 61);
    EXPECT_EQ(s_date_days_in_month(s_date_from_ymd(2004, 2, 10)), 29);
    // Full centuries are leap years only when 400 divides them: 1900 and 2100 are not, 2000 is.
    EXPECT_EQ(s_date_days_in_month(s_date_from_ymd(1900, 2, 10)), 28);
    EXPECT_EQ(s_date_days_in_month(s_date_from_ymd(2003, 11, 10)), 30);
    EXPECT_EQ(s_date_days_in_year(d), 366);
    EXPECT_EQ(s_date_days_in_year(s_date_from_ymd(2100, 6, 1)), 365);
    EXPECT_EQ(s_date_days_in_year(s_date_from_ymd(2000, 6, 1)), 366);
    EXPECT_STREQ(s_date_weekday_name(1), "Mon");
    EXPECT_STREQ(s_date_weekday_name(7), "Sun");
    // Numbers outside 1 to 7 give an empty text, not a null pointer.
    EXPECT_STREQ(s_date_weekday_name(0), "");
    EXPECT_STREQ(s_date_weekday_name(8), "");
    // Saturday 2004-05-08: the last Monday on or before it, and itself.
    const int32_t sat = s_date_from_ymd(2004, 5, 8);
    // Goes back from Saturday, 6, to Monday, 1, by five days. Asking for the day's own weekday
    // moves nothing, and Sunday is the longest way back, with six days.
    EXPECT_EQ(s_date_last_weekday(sat, 1), s_date_from_ymd(2004, 5, 3));
    EXPECT_EQ(s_date_last_weekday(sat, 6), sat);
    EXPECT_EQ(s_date_last_weekday(sat, 7), s_date_from_ymd(2004, 5, 2));
    // The difference is the second argument minus the first, so an earlier second date gives a
    // negative number.
    EXPECT_EQ(s_date_diff(sat, s_date_add_days(sat, -10)), -10);
}

// When the target month is too short, the day is cut to its last one instead of running over into
// the next month.
TEST(SDate, AddMonthsAndYearsCutTheDay)
{
    struct {
        ymd from;
        int months;
        ymd want;
    } cases[] = {
        {{2004, 1, 31}, 1, {2004, 2, 29}},   {{2003, 1, 31}, 1, {2003, 2, 28}},
        {{2004, 12, 15}, 1, {2005, 1, 15}},  {{2004, 3, 31}, -13, {2003, 2, 28}},
        {{2004, 11, 30}, 3, {2005, 2, 28}},  {{2004, 5, 6}, 25, {2006, 6, 6}},
        {{2004, 1, 10}, -1, {2003, 12, 10}}, {{2004, 5, 6}, -24, {2002, 5, 6}},
        {{2004, 5, 6}, 0, {2004, 5, 6}},     {{2004, 12, 31}, 12, {2005, 12, 31}},
    };
    // Traced for 2004-03-31 with -13 months: the month becomes February 2003, which has no 31st,
    // so the result is 2003-02-28. Zero months and whole years leave the day as it is.
    for (auto &c : cases) {
        const ymd got = split(s_date_add_months(s_date_from_ymd(c.from.y, c.from.m, c.from.d), c.months));
        EXPECT_EQ(got.y * 10000 + got.m * 100 + got.d, c.want.y * 10000 + c.want.m * 100 + c.want.d)
            << c.from.y << "-" << c.from.m << "-" << c.from.d << " + " << c.months;
    }
    // A leap day moved by one year is cut to the 28th, while four years lead to another leap year
    // and keep the 29th.
    const ymd y = split(s_date_add_years(s_date_from_ymd(2004, 2, 29), 1));
    EXPECT_EQ(y.y * 10000 + y.m * 100 + y.d, 20050228);
    EXPECT_EQ(s_date_add_years(s_date_from_ymd(2004, 2, 29), 4), s_date_from_ymd(2008, 2, 29));
}

TEST(STime, MakeAndAdd)
{
    // A time is the count of milliseconds since midnight, so the largest value is one less than
    // 86400000.
    EXPECT_EQ(s_time_make(23, 59, 59, 999), 86399999);
    // A part outside its range is not carried over into the next larger one; the whole time
    // becomes -1, which stands for no time.
    EXPECT_EQ(s_time_make(24, 0, 0, 0), -1);
    EXPECT_EQ(s_time_make(0, 60, 0, 0), -1);
    EXPECT_EQ(s_time_make(0, 0, 0, 1000), -1);
    EXPECT_EQ(s_time_make_hms(1, 2, 3), 3723000);
    EXPECT_EQ(s_time_from_seconds(61), 61000);
    const int32_t t = s_time_make(12, 34, 56, 789);
    EXPECT_EQ(s_time_hour(t), 12);
    EXPECT_EQ(s_time_minute(t), 34);
    EXPECT_EQ(s_time_second(t), 56);
    EXPECT_EQ(s_time_msec(t), 789);
    // The parts of a missing time read as 0, so a caller cannot tell it from midnight by them.
    EXPECT_EQ(s_time_msec(-1), 0);

    struct {
        int32_t t, ms, want;
    } adds[] = {
        {s_time_make_hms(23, 59, 59), 2000, s_time_make_hms(0, 0, 1)},
        {-1, -1000, s_time_make_hms(23, 59, 59)},
        {0, -86400000, 0},
        {0, -86400000 * 2 - 1, 86399999},
        {5, 86400000 * 3, 5},
    };
    // Addition wraps around the day in both directions. A missing time counts as midnight, so -1
    // plus -1000 gives 23:59:59, and minus two days and one millisecond gives 86399999.
    for (auto &c : adds)
        EXPECT_EQ(s_time_add(c.t, c.ms), c.want) << c.t << " + " << c.ms;
    // Second minus first, as with dates, and a missing time counts as 0 on either side: from -1 to
    // 500 is 500.
    EXPECT_EQ(s_time_diff(1000, 500), -500);
    EXPECT_EQ(s_time_diff(-1, 500), 500);
    EXPECT_EQ(s_time_diff(500, -1), -500);
}

// Unlike s_time_add, which drops the days it passes, this addition moves them into the day number.
TEST(SDateTime, AddMsecsCarriesAndBorrowsDays)
{
    const int32_t D = s_date_from_ymd(2004, 5, 6);
    const s_datetime v = s_datetime_from_parts(D, s_time_make(23, 59, 59, 500), S_ZONE_LOCAL);
    struct {
        int64_t ms;
        int32_t day, time;
    } cases[] = {
        {1000, D + 1, s_time_make(0, 0, 0, 500)}, {-86400000, D - 1, s_time_make(23, 59, 59, 500)},
        {-86399500 - 1, D - 1, 86399999},         {86400000LL * 400 + 500, D + 401, 0},
        {0, D, s_time_make(23, 59, 59, 500)},
    };
    // v stands at 86399500 ms. Subtracting 86399501 leaves -1, which borrows a day and becomes
    // 86399999 on D - 1; adding 400 days and 500 ms lands exactly on midnight of D + 401.
    for (auto &c : cases) {
        const s_datetime r = s_datetime_add_msecs(v, c.ms);
        EXPECT_EQ(r.day, c.day) << c.ms;
        EXPECT_EQ(r.time, c.time) << c.ms;
        EXPECT_EQ(r.zone, S_ZONE_LOCAL);
    }
    // A missing time is added to as if it were midnight, so one millisecond less is the last one
    // of the day before.
    const s_datetime none = s_datetime_from_parts(D, -1, S_ZONE_UTC);
    EXPECT_EQ(s_datetime_add_msecs(none, -1).time, 86399999);
    EXPECT_EQ(s_datetime_add_msecs(none, -1).day, D - 1);
}

TEST(SDateTime, CompareAndDiff)
{
    const s_datetime a = s_datetime_make_hms(2004, 5, 6, 12, 0, 0, S_ZONE_LOCAL);
    const s_datetime b = s_datetime_make(2004, 5, 7, 11, 59, 59, 500, S_ZONE_UTC);
    // The distance is 86399.5 seconds. The half second is cut towards zero, so both directions
    // give the same amount.
    EXPECT_EQ(s_datetime_diff_seconds(a, b), 86399);
    EXPECT_EQ(s_datetime_diff_seconds(b, a), -86399);
    EXPECT_TRUE(s_datetime_less(a, b));
    EXPECT_TRUE(s_datetime_greater(b, a));
    EXPECT_TRUE(s_datetime_less_equal(a, a));
    EXPECT_TRUE(s_datetime_greater_equal(a, a));
    EXPECT_TRUE(s_datetime_equal(a, s_datetime_from_parts(a.day, a.time, S_ZONE_UTC))); // zones not looked at
    // A missing time sorts before midnight of the same day, because -1 is less than 0, yet such a
    // value is not valid.
    const s_datetime no_time = s_datetime_from_parts(a.day, -1, S_ZONE_LOCAL);
    EXPECT_TRUE(s_datetime_less(no_time, s_datetime_from_parts(a.day, 0, S_ZONE_LOCAL)));
    EXPECT_FALSE(s_datetime_is_valid(no_time));
    // Day 0 stands for no date, so a proper time does not make the value valid.
    EXPECT_FALSE(s_datetime_is_valid(s_datetime_from_parts(0, 0, S_ZONE_LOCAL)));
    // The cleared value has a time of -1, unlike s_datetime_new, whose fields are all zero and
    // therefore read as midnight.
    const s_datetime cleared = s_datetime_clear();
    EXPECT_EQ(cleared.time, -1);
    EXPECT_EQ(cleared.day, 0);
    EXPECT_EQ(cleared.zone, S_ZONE_LOCAL);
    // A date that is not valid makes the time -1.
    EXPECT_EQ(s_datetime_make_hms(2004, 5, 6, 25, 0, 0, S_ZONE_LOCAL).time, -1);
}

// The last argument selects the format. Only 1 is accepted in these cases; 0 and 2 give an empty
// text or the value for nothing.
TEST(SDateTime, Texts)
{
    char buf[32];
    const int32_t d = s_date_from_ymd(2004, 5, 6);
    EXPECT_STREQ(s_date_to_text(d, buf, sizeof buf, 1), "2004-05-06");
    EXPECT_STREQ(s_date_to_text(d, buf, sizeof buf, 2), "");
    EXPECT_STREQ(s_date_to_text(0, buf, sizeof buf, 1), "");
    // Five bytes hold four characters and the terminating zero, so the text is cut but still
    // ended.
    EXPECT_STREQ(s_date_to_text(d, buf, 5, 1), "2004");
    EXPECT_EQ(s_date_from_text("2004-05-06", 1), d);
    // An incomplete date is refused as a whole and gives 0; an incomplete time gives -1, as 0
    // would be midnight.
    EXPECT_EQ(s_date_from_text("2004-05", 1), 0);
    EXPECT_EQ(s_date_from_text("", 1), 0);
    EXPECT_EQ(s_date_from_text(nullptr, 1), 0);
    EXPECT_EQ(s_date_from_text("2004-05-06", 0), 0);

    EXPECT_STREQ(s_time_to_text(s_time_make_hms(1, 2, 3), buf, sizeof buf, 1), "01:02:03");
    EXPECT_STREQ(s_time_to_text(-1, buf, sizeof buf, 1), "");
    EXPECT_EQ(s_time_from_text("01:02:03", 1), 3723000);
    EXPECT_EQ(s_time_from_text("01:02", 1), -1);
    EXPECT_EQ(s_time_from_text("24:00:00", 1), -1);

    const s_datetime v = s_datetime_make_hms(2004, 5, 6, 7, 8, 9, S_ZONE_UTC);
    EXPECT_STREQ(s_datetime_to_text(v, buf, sizeof buf, 1), "2004-05-06T07:08:09");
    // Without a time the whole text is empty; the date is not written alone.
    EXPECT_STREQ(s_datetime_to_text(s_datetime_from_parts(d, -1, S_ZONE_LOCAL), buf, sizeof buf, 1), "");
    const s_datetime back = s_datetime_from_text("2004-05-06T07:08:09", 1);
    EXPECT_EQ(back.day, d);
    EXPECT_EQ(back.time, v.time);
    // The text carries no zone, so the value comes back as local although v was written from UTC.
    EXPECT_EQ(back.zone, S_ZONE_LOCAL);
    const s_datetime bad_hour = s_datetime_from_text("2004-05-06T25:08:09", 1);
    // Only the time is lost when the hour is out of range; the day that was read stays.
    EXPECT_EQ(bad_hour.day, d);
    EXPECT_EQ(bad_hour.time, -1);
    // The letter T between date and time is required; with a blank there even the day is dropped.
    EXPECT_EQ(s_datetime_from_text("2004-05-06 07:08:09", 1).day, 0);
    EXPECT_EQ(s_datetime_from_text("2004-05-06T07:08:09", 2).time, -1);

    // A buffer of size 0 cannot hold even the terminating zero, so the functions abort.
    // EXPECT_DEATH runs the call in a child process and looks for the text on its error output.
    EXPECT_DEATH(s_date_to_text(d, buf, 0, 1), "Assertion failed: sdatetime.cpp");
    EXPECT_DEATH(s_time_to_text(0, buf, 0, 1), "Assertion failed: sdatetime.cpp");
    EXPECT_DEATH(s_datetime_to_text(v, buf, 0, 1), "Assertion failed: sdatetime.cpp");
}

// Local/UTC conversion across both daylight-saving changes of 2004 and
// around them, checked against mktime and localtime_r.
TEST(SDateTime, ZoneConversionMatchesTheCLibraryAcrossDst)
{
    // The rule text puts winter time one hour and summer time two hours ahead of UTC, changing on
    // the last Sundays of March and October.
    ZoneGuard zone(berlin);
    // Takes the day before, the day of and the day after each of the two changes.
    const int32_t days[] = {s_date_from_ymd(2004, 3, 27),  s_date_from_ymd(2004, 3, 28),
                            s_date_from_ymd(2004, 3, 29),  s_date_from_ymd(2004, 10, 30),
                            s_date_from_ymd(2004, 10, 31), s_date_from_ymd(2004, 11, 1)};
    for (int32_t day : days) {
        // Half-hour steps also hit local times that do not exist, such as 02:30 on March 28, and
        // ones that occur twice, such as 02:30 on October 31. For these the choice of mktime is
        // what the conversion has to reproduce.
        for (int minutes = 0; minutes < 24 * 60; minutes += 30) {
            const int h = minutes / 60, mi = minutes % 60;
            const ymd c = split(day);

            // Local to UTC against mktime (daylight saving left to the system).
            struct tm tm {
            };
            tm.tm_year = c.y - 1900;
            tm.tm_mon = c.m - 1;
            tm.tm_mday = c.d;
            tm.tm_hour = h;
            tm.tm_min = mi;
            // A negative value lets mktime decide whether summer time applies; the 0 left by the
            // initializer would claim winter time.
            tm.tm_isdst = -1;
            const time_t secs = mktime(&tm);
            struct tm utc {
            };
            gmtime_r(&secs, &utc);
            // The 123 milliseconds have no place in struct tm, so they show that the conversion
            // carries them across by itself.
            const s_datetime local = s_datetime_make(c.y, c.m, c.d, h, mi, 0, 123, S_ZONE_LOCAL);
            const s_datetime u = s_datetime_to_utc(local);
            EXPECT_EQ(u.zone, S_ZONE_UTC);
            EXPECT_EQ(u.day, s_date_from_ymd(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday))
                << h << ":" << mi;
            EXPECT_EQ(u.time, s_time_make(utc.tm_hour, utc.tm_min, utc.tm_sec, 123))
                << c.d << " " << h << ":" << mi;
            // Unix time counts whole seconds, so the 123 milliseconds do not appear in it.
            EXPECT_EQ(s_datetime_to_unix(local), static_cast<int64_t>(secs));

            // UTC to local against localtime_r.
            const s_datetime as_utc = s_datetime_make(c.y, c.m, c.d, h, mi, 0, 0, S_ZONE_UTC);
            // Computed from the day number without any zone: 2440589 at 00:30 would give 86400 +
            // 1800 = 88200.
            const time_t usecs = static_cast<time_t>(day - 2440588) * 86400 + minutes * 60;
            struct tm lt {
            };
            localtime_r(&usecs, &lt);
            const s_datetime l = s_datetime_to_local(as_utc);
            EXPECT_EQ(l.zone, S_ZONE_LOCAL);
            EXPECT_EQ(l.day, s_date_from_ymd(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday));
            EXPECT_EQ(l.time, s_time_make_hms(lt.tm_hour, lt.tm_min, lt.tm_sec))
                << c.d << " " << h << ":" << mi;
            const s_datetime from_unix = s_datetime_from_unix(static_cast<uint32_t>(usecs), S_ZONE_LOCAL);
            // Equality ignores the zone, which is why the zone is checked separately.
            EXPECT_TRUE(s_datetime_equal(from_unix, l));
            EXPECT_EQ(from_unix.zone, S_ZONE_LOCAL);
        }
    }
    // Known instants: summer time starts at 01:00 UTC on 2004-03-28.
    const s_datetime before = s_datetime_to_local(s_datetime_make_hms(2004, 3, 28, 0, 59, 59, S_ZONE_UTC));
    const s_datetime after = s_datetime_to_local(s_datetime_make_hms(2004, 3, 28, 1, 0, 0, S_ZONE_UTC));
    EXPECT_EQ(before.time, s_time_make_hms(1, 59, 59));
    EXPECT_EQ(after.time, s_time_make_hms(3, 0, 0));
}

TEST(SDateTime, ZoneConversionOutsideTheSystemRangeMovesTheYear)
{
    ZoneGuard zone(berlin);
    // Summer in 1960 and 2050 is converted with summer rules of 1971/2036.
    const s_datetime old_summer = s_datetime_to_utc(s_datetime_make_hms(1960, 7, 1, 12, 0, 0, S_ZONE_LOCAL));
    EXPECT_EQ(old_summer.day, s_date_from_ymd(1960, 7, 1));
    EXPECT_EQ(old_summer.time, s_time_make_hms(10, 0, 0));
    // The added hour crosses into January, so the year must be put back relative to the converted
    // date, giving 2051 and not 2050.
    const s_datetime late = s_datetime_to_local(s_datetime_make_hms(2050, 12, 31, 23, 30, 0, S_ZONE_UTC));
    EXPECT_EQ(late.day, s_date_from_ymd(2051, 1, 1));
    EXPECT_EQ(late.time, s_time_make_hms(0, 30, 0));
    // Values already in the asked zone come back unchanged.
    const s_datetime odd = s_datetime_from_parts(5, 7, S_ZONE_UTC);
    EXPECT_EQ(s_datetime_to_utc(odd).day, 5);
    EXPECT_EQ(s_datetime_to_utc(odd).time, 7);
    // Other zone modes are carried along by from_unix.
    const s_datetime carried = s_datetime_from_unix(86400 + 3661, 7);
    EXPECT_EQ(carried.zone, 7);
    EXPECT_EQ(carried.day, 2440589);
    EXPECT_EQ(carried.time, 3661000);
    // Moments before 1970 are reported as -1, not as a negative count, which would be -86400 here.
    EXPECT_EQ(s_datetime_to_unix(s_datetime_make_hms(1969, 12, 31, 0, 0, 0, S_ZONE_UTC)), -1);
    EXPECT_EQ(s_datetime_to_unix(s_datetime_make_hms(1970, 1, 2, 0, 0, 1, S_ZONE_UTC)), 86401);
}

TEST(SDateTime, Descriptors)
{
    const class_descriptor *dd = s_date_descriptor();
    EXPECT_STREQ(dd->type_name, "s_date");
    // The date descriptor takes the pointer itself as the value and does not follow it, so copying
    // hands back the same pointer and nothing is allocated.
    EXPECT_EQ(dd->compare(reinterpret_cast<void *>(5), reinterpret_cast<void *>(5)), 0);
    EXPECT_LT(dd->compare(reinterpret_cast<void *>(4), reinterpret_cast<void *>(5)), 0);
    EXPECT_EQ(dd->copy(reinterpret_cast<void *>(9)), reinterpret_cast<void *>(9));
    EXPECT_STREQ(s_time_descriptor()->type_name, "s_time");

    const class_descriptor *dt = s_datetime_descriptor();
    EXPECT_STREQ(dt->type_name, "s_datetime");
    EXPECT_EQ(dt->instance_size, sizeof(s_datetime));
    s_datetime *a = s_datetime_new();
    EXPECT_EQ(a->day, 0);
    EXPECT_EQ(a->time, 0);
    EXPECT_EQ(a->zone, 0);
    *a = s_datetime_make_hms(2004, 5, 6, 7, 8, 9, S_ZONE_UTC);
    // A date with time is a real object: the copy has its own memory, so the change to b below
    // leaves a alone. Both are released through the descriptor at the end.
    auto *b = static_cast<s_datetime *>(dt->copy(a));
    EXPECT_NE(a, b);
    EXPECT_EQ(dt->compare(a, b), 0);
    b->time += 1;
    // One millisecond more is enough to order the two, with day and zone equal.
    EXPECT_LT(dt->compare(a, b), 0);
    dt->destroy(a);
    dt->destroy(b);
}
