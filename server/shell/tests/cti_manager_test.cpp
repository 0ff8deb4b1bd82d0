// The call-state table as PBX records of both formats change it, read back
// through the full list an administrator gets.
#include "server/shell/cti_manager.h"

#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/records/contact_db.h"
#include "server/settings/settings.h"
#include "server/webdata/user_manager.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct Record {
    const char *t1, *t2, *t3;
};

class CtiManager : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        web_users = user_manager_new(nullptr);
        user_object *admin = user_manager_add(web_users, "admin", "Administrator");
        variables_set(admin->rights, "admin", "1");
        cti_manager_enable();
    }
    void TearDown() override
    {
        cti_manager_disable();
        user_manager_free(web_users);
        web_users = nullptr;
    }

    void feed(std::initializer_list<Record> records, bool extended)
    {
        for (const Record &r : records)
            EXPECT_EQ(cti_manager_process(r.t1, r.t2, r.t3, extended ? 1 : 0), 1);
    }

    // One entry a row: "extension:call state=S prefix=P peer=N internal=I
    // outgoing=O cause=C msn=M", in the table's order.
    std::vector<std::string> rows()
    {
        safestring *out = safestring_new(256, 1024);
        cti_manager_dump(0, "admin", out);
        std::istringstream lines(safestring_cstr(out));
        safestring_free(out);
        std::vector<std::string> result;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("list_entry ", 0) != 0)
                continue;
            std::map<std::string, std::string> a;
            std::istringstream words(line.substr(11));
            for (std::string w; words >> w;) {
                auto eq = w.find('=');
                if (eq != std::string::npos && w.size() >= eq + 2)
                    a[w.substr(0, eq)] = w.substr(eq + 2, w.size() - eq - 3);
            }
            result.push_back(a["user"] + ":" + a["call_id"] + " state=" + a["state"] +
                             " prefix=" + a["prefix"] + " peer=" + a["peer"] + " internal=" + a["internal"] +
                             " outgoing=" + a["outgoing"] + " cause=" + a["cause"] + " msn=" + a["msn"]);
        }
        return result;
    }
};

using Rows = std::vector<std::string>;

TEST_F(CtiManager, ExternalCallThroughItsLifeInTheExtendedFormat)
{
    feed({{"1030123456", "00120005", "Amt1"}}, true);
    EXPECT_EQ(rows(), Rows{"12:5 state=2 prefix=1 peer=030123456 internal=0 outgoing=0 cause=0 msn=Amt1"});
    feed({{"21032", "00120005", ""}}, true); // alert changes no row
    EXPECT_EQ(rows(), Rows{"12:5 state=2 prefix=1 peer=030123456 internal=0 outgoing=0 cause=0 msn=Amt1"});
    feed({{"21042", "00120005", ""}}, true);
    EXPECT_EQ(rows(), Rows{"12:5 state=1 prefix=1 peer=030123456 internal=0 outgoing=0 cause=0 msn=Amt1"});
    feed({{"21062", "00120005", ""}}, true);
    EXPECT_EQ(rows(), Rows{"12:5 state=4 prefix=1 peer=030123456 internal=0 outgoing=0 cause=0 msn=Amt1"});
    feed({{"21042", "00120005", ""}, {"21052", "00120005", ""}}, true);
    EXPECT_EQ(rows(), Rows{"12:5 state=3 prefix=1 peer=030123456 internal=0 outgoing=0 cause=0 msn=Amt1"});
}

TEST_F(CtiManager, InternalCallGivesARowAtEachEnd)
{
    struct Case {
        bool extended;
        Record record;
        Rows rows;
    } cases[] = {
        {true,
         {"012", "0013", ""},
         {"12:13 state=0 prefix=0 peer=13 internal=1 outgoing=1 cause=0 msn=",
          "13:12 state=0 prefix=0 peer=12 internal=1 outgoing=0 cause=0 msn="}},
        {false,
         {"012", "13", ""},
         {"12:13 state=2 prefix=0 peer=13 internal=1 outgoing=1 cause=0 msn=",
          "13:12 state=2 prefix=0 peer=12 internal=1 outgoing=0 cause=0 msn="}},
    };
    for (const Case &c : cases) {
        cti_manager_enable(); // empty tables
        feed({c.record}, c.extended);
        EXPECT_EQ(rows(), c.rows) << (c.extended ? "X" : "S");
    }
}

// The standard format reads its pairs with automatic bases: "08" is an
// octal number that stops at once, and fewer than four characters read
// no pair at all.  A hold of an unknown call sets both directions, each
// with the other's number as the held kind reads it.
TEST_F(CtiManager, StandardFormatPairsUseAutomaticBases)
{
    struct Case {
        const char *t2;
        Rows rows;
    } cases[] = {
        {"1205",
         {"12:5 state=4 prefix=-1 peer=05 internal=1 outgoing=0 cause=0 msn=",
          "5:12 state=4 prefix=-1 peer=12 internal=1 outgoing=0 cause=0 msn="}},
        {"0809", {"0:0 state=4 prefix=-1 peer=08 internal=1 outgoing=0 cause=0 msn="}},
        {"120", {"0:0 state=4 prefix=-1 peer= internal=1 outgoing=0 cause=0 msn="}},
    };
    for (const Case &c : cases) {
        cti_manager_enable();
        feed({{"21062", c.t2, ""}}, false);
        EXPECT_EQ(rows(), c.rows) << c.t2;
    }
}

// A parked call is taken over by the extension that connects to it.
TEST_F(CtiManager, ParkedCallIsTakenOverByTheConnectingExtension)
{
    feed({{"1030123456", "00120005", "Amt1"}, {"21042", "00120005", ""}, {"21056", "00120005", ""}}, true);
    EXPECT_EQ(rows(), Rows{"12:5 state=8 prefix=1 peer=030123456 internal=0 outgoing=0 cause=0 msn=Amt1"});
    feed({{"21042", "00130005", ""}}, true);
    EXPECT_EQ(rows(), Rows{"13:5 state=1 prefix=1 peer=030123456 internal=0 outgoing=0 cause=0 msn=Amt1"});
}

// A disconnect with cause 0x19 of an internal call reads no number: its own
// end is ended, the far end waits for its own record, and no row (and no
// caller-list row) is made for an extension 0.
TEST_F(CtiManager, Cause19OfAnInternalCallMakesNoRowForExtensionZero)
{
    feed({{"012", "0013", ""}, {"2105219", "00120013", ""}}, true);
    EXPECT_EQ(rows(), (Rows{"12:13 state=0 prefix=0 peer=13 internal=1 outgoing=1 cause=0 msn=",
                            "13:12 state=3 prefix=0 peer= internal=1 outgoing=0 cause=25 msn="}));
    feed({{"2105219", "00130012", ""}}, true);
    EXPECT_EQ(rows(), (Rows{"12:13 state=3 prefix=0 peer= internal=1 outgoing=1 cause=25 msn=",
                            "13:12 state=3 prefix=0 peer= internal=1 outgoing=0 cause=25 msn="}));
}

// Extension status lists: "#" and five-character groups in the extended
// format, 21 characters (a decade and 20 flags) in the standard one.
TEST_F(CtiManager, ExtensionStatusListsMarkIdleAndBusyExtensions)
{
    feed({{"9", "#10012#", ""}}, true);
    EXPECT_EQ(rows(), Rows{"12:0 state=7 prefix=0 peer= internal=1 outgoing=0 cause=0 msn="});
    // Idle again: state 10, which ends the row at once; difference clients
    // are told it is gone.
    feed({{"9", "#00012", ""}}, true);
    EXPECT_EQ(rows(), Rows{});
    safestring *diff = safestring_new(64, 256);
    cti_manager_dump(1, "admin", diff);
    EXPECT_EQ(std::string(safestring_cstr(diff)).rfind("list_delete ", 0), 0u) << safestring_cstr(diff);
    safestring_free(diff);

    cti_manager_enable();
    feed({{"9", "101000000000000000000", ""}}, false); // extension 12 busy
    EXPECT_EQ(rows(), Rows{"12:0 state=7 prefix=0 peer= internal=1 outgoing=0 cause=0 msn="});
    feed({{"9", "100000000000000000000", ""}}, false);
    EXPECT_EQ(rows(), Rows{"12:0 state=3 prefix=0 peer= internal=1 outgoing=0 cause=0 msn="});
}

// An ended external call becomes caller-list rows three seconds after its
// last record, and the agent wakes for that moment; a call still going
// names none, nor does an internal one (the regular check writes it).
TEST_F(CtiManager, EndedExternalCallIsDueThreeSecondsAfterItsLastRecord)
{
    using clock = std::chrono::steady_clock;
    struct Case {
        const char *name;
        std::vector<Record> records;
        bool due;
    } cases[] = {
        {"ringing", {{"1030123456", "00120005", "Amt1"}}, false},
        {"answered", {{"1030123456", "00120005", "Amt1"}, {"21042", "00120005", ""}}, false},
        {"answered and ended",
         {{"1030123456", "00120005", "Amt1"}, {"21042", "00120005", ""}, {"21052", "00120005", ""}},
         true},
        {"missed", {{"1030123456", "00120005", "Amt1"}, {"21052", "00120005", ""}}, true},
        {"internal, ended at both sides",
         {{"012", "0013", ""},
          {"21042", "00130012", ""},
          {"21052", "00120013", ""},
          {"21052", "00130012", ""}},
         false},
    };
    for (const Case &c : cases) {
        cti_manager_enable();
        for (std::size_t i = 0; i + 1 < c.records.size(); ++i)
            feed({c.records[i]}, true);
        // The last record sets the moment: it is taken between these two.
        const auto before = clock::now();
        feed({c.records.back()}, true);
        const auto after = clock::now();
        clock::time_point due{};
        ASSERT_EQ(cti_manager_next_flush(&due), c.due) << c.name;
        if (c.due) {
            EXPECT_GT(due, before + std::chrono::seconds(3)) << c.name;
            EXPECT_LE(due, after + std::chrono::seconds(3) + std::chrono::milliseconds(1)) << c.name;
        }
    }
    cti_manager_disable();
    clock::time_point due{};
    EXPECT_FALSE(cti_manager_next_flush(&due));
}

// A journal row's duration is the time between the answer and the end in
// whole seconds, read from the monotonic clock: calls of one length get one
// duration wherever the wall clock's seconds turn over.
TEST_F(CtiManager, DurationIsTheTimeTalkedInWholeSeconds)
{
    namespace fs = std::filesystem;
    using std::chrono::milliseconds;
    const fs::path dir = fs::temp_directory_path() / ("cti_manager_test." + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(contact_db_open((dir / "contact.db").c_str()), 1);
    static std::chrono::steady_clock::time_point fake;
    const cti_clock previous = cti_manager_set_clock([] { return fake; });
    const auto base = std::chrono::steady_clock::now();
    struct Case {
        const char *name;
        int answered_ms; // after the call came in; -1: never answered
        int ended_ms;
        int duration;
    } cases[] = {
        // Like lengths, answered at other moments.
        {"0.2 s", 100, 300, 0},
        {"0.2 s, answered later", 900, 1100, 0},
        {"2.2 s", 0, 2200, 2},
        {"2.2 s, answered later", 950, 3150, 2},
        {"just under a second", 10, 1009, 0},
        {"one second", 10, 1010, 1},
        {"1 h 2 min 5.9 s", 400, 3726300, 3725},
        {"missed", -1, 5000, 0},
    };
    for (const Case &c : cases) {
        cti_manager_enable();
        fake = base;
        feed({{"1030123456", "00120005", "Amt1"}, {"21032", "00120005", ""}}, true);
        if (c.answered_ms >= 0) {
            fake = base + milliseconds(c.answered_ms);
            feed({{"21042", "00120005", ""}}, true);
        }
        fake = base + milliseconds(c.ended_ms);
        feed({{"21052", "00120005", ""}}, true);
        fake += std::chrono::seconds(4); // past the wait for more records
        cti_manager_flush_calls(0);
        sqlite3_stmt *s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(contact_db(), "SELECT count(*), max(duration) FROM callerlist", -1, &s,
                                     nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(s, 0), 1) << c.name;
        EXPECT_EQ(sqlite3_column_int(s, 1), c.duration) << c.name;
        sqlite3_finalize(s);
        ASSERT_EQ(sqlite3_exec(contact_db(), "DELETE FROM callerlist", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    cti_manager_set_clock(previous);
    contact_db_close();
    ini_free();
    fs::remove_all(dir);
}

TEST_F(CtiManager, DisabledManagerTakesNothing)
{
    cti_manager_disable();
    EXPECT_EQ(cti_manager_process("1030123456", "00120005", "Amt1", 1), 0);
    cti_manager_enable();
    EXPECT_EQ(rows(), Rows{});
}

} // namespace
