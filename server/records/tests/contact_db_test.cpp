// The contact database: creation and upgrade of the schema (fixtures of old
// versions, a failing step leaving the file untouched), the lookups and the
// caller-list batch writer with its ageing.
#include "server/records/contact_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "server/base/safestring.h"
#include "server/platform/jx_console.h"
#include "server/settings/run_objects.h"
#include "server/settings/settings.h"
#include "server/webdata/db_manager.h"

namespace
{

namespace fs = std::filesystem;

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ContactDbTest : public ::testing::Test
{
  protected:
    fs::path dir;
    fs::path file;

    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("contact_db_test." + std::to_string(getpid()) + "." +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = dir / "contact.db";
    }
    void TearDown() override
    {
        contact_db_close();
        ini_free();
        fs::remove_all(dir);
    }

    // Runs SQL on the file through a separate connection (the fixtures and
    // what a user would check with the sqlite3 shell).
    void sql(const std::string &text)
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        char *error = nullptr;
        const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
    std::string scalar(const std::string &query)
    {
        sqlite3 *db = contact_db();
        bool own = false;
        if (!db) {
            sqlite3_open(file.c_str(), &db);
            own = true;
        }
        sqlite3_stmt *s = nullptr;
        std::string result = "<error>";
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &s, nullptr) == SQLITE_OK) {
            result = "<none>";
            if (sqlite3_step(s) == SQLITE_ROW) {
                const unsigned char *t = sqlite3_column_text(s, 0);
                result = t ? reinterpret_cast<const char *>(t) : "<null>";
            }
        }
        sqlite3_finalize(s);
        if (own)
            sqlite3_close(db);
        return result;
    }
};

// The tables as an older server left them: version 2 knew types 0 to 4 and
// no caller list; version 5 also had info rows and an old caller list.
constexpr const char *fixture_v2 =
    "CREATE TABLE contact (id INTEGER PRIMARY KEY, name TEXT, firstname TEXT, middlename TEXT, title TEXT,"
    " company TEXT, position TEXT, lng_id INTEGER, greeting_id INTEGER, birthday DATE, owner TEXT,"
    " permissions INTEGER, pb_id INTEGER);"
    "CREATE TABLE communication (comm_id INTEGER PRIMARY KEY, id INTEGER, number TEXT, realnumber TEXT,"
    " description TEXT, type_id INTEGER, kind_id INTEGER, standard INTEGER, powerdial INTEGER,"
    " pb_index INTEGER, pb_name TEXT, rings INTEGER);"
    "CREATE TABLE commkind (kind_id INTEGER, lng_id INTEGER, kind TEXT, description TEXT);"
    "INSERT INTO commkind VALUES (1, 1, 'business', 'business');"
    "CREATE TABLE commtype (type_id INTEGER, lng_id INTEGER, type TEXT, description TEXT);"
    "INSERT INTO commtype VALUES (0, 1, 'fon', 'Phone');"
    "INSERT INTO commtype VALUES (3, 1, 'web', 'Web');"
    "CREATE TABLE address (addr_id INTEGER PRIMARY KEY, id INTEGER, kind_id INTEGER, street TEXT, zip TEXT,"
    " city TEXT, country TEXT, province TEXT, description TEXT);"
    "CREATE TABLE addrkind (kind_id INTEGER, lng_id INTEGER, description TEXT);"
    "CREATE TABLE meta (key TEXT, value TEXT);"
    "INSERT INTO contact (id, name, firstname, owner, permissions) VALUES (7, 'Muster', 'Max', 'bob', 0);"
    "INSERT INTO communication (comm_id, id, number, realnumber, type_id, kind_id, standard, powerdial)"
    " VALUES (70, 7, '030 12345', '03012345', 0, 1, '', NULL);";

std::string fixture(int version)
{
    std::string text = fixture_v2;
    if (version >= 5)
        text += "INSERT INTO commtype VALUES (5, 1, 'info', 'Info');"
                "CREATE TABLE callerlist (entry_id INTEGER, time TIMESTAMP, number TEXT);"
                "INSERT INTO callerlist VALUES (1, '2001-01-01T00:00:00', '123');";
    return text + "INSERT INTO meta VALUES ('sync_ts', 0);INSERT INTO meta VALUES ('version', " +
           std::to_string(version) + ");";
}

TEST_F(ContactDbTest, NewFileIsCreatedPrivateAtVersion11)
{
    ASSERT_EQ(contact_db_open(file.c_str()), 1);
    struct stat st {
    };
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(scalar("SELECT value FROM meta WHERE key='version'"), "11");
    EXPECT_EQ(scalar("SELECT value FROM meta WHERE key='sync_ts'"), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM commtype"), "24");
    EXPECT_EQ(scalar("SELECT v FROM ainc_get"), "1");
    EXPECT_EQ(scalar("SELECT count(*) FROM greeting"), "9");
    contact_db_close();

    // A second open runs no step: the file does not change.
    const std::string before = read_file(file);
    ASSERT_EQ(contact_db_open(file.c_str()), 1);
    contact_db_close();
    EXPECT_EQ(read_file(file), before);
}

TEST_F(ContactDbTest, OldVersionsEndAt11)
{
    for (int version : {2, 5}) {
        SCOPED_TRACE(version);
        contact_db_close();
        fs::remove(file);
        sql(fixture(version));
        ASSERT_EQ(contact_db_open(file.c_str()), 1);
        EXPECT_EQ(scalar("SELECT value FROM meta WHERE key='version'"), "11");
        // Version 2 gets the info rows; version 5 had them already.
        EXPECT_EQ(scalar("SELECT count(*) FROM commtype WHERE type_id=5"), version == 2 ? "4" : "1");
        EXPECT_EQ(scalar("SELECT count(*) FROM commtype WHERE type_id=3"), "1");
        EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('address_id','comunication_id')"),
                  "2");
        // The old caller list is gone; the new one has the counter trigger.
        EXPECT_EQ(scalar("SELECT count(*) FROM callerlist"), "0");
        EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name='callerlist_insert'"), "1");
        EXPECT_EQ(scalar("SELECT standard || '/' || powerdial FROM communication WHERE comm_id=70"), "0/0");
        EXPECT_EQ(scalar("SELECT name FROM contact WHERE id=7"), "Muster");
    }
}

// A file of the newest version made before the directory's indexes existed
// gets them at its next open, and keeps every row.
TEST_F(ContactDbTest, DirectoryIndexesAreAddedToAnExistingFile)
{
    ASSERT_EQ(contact_db_open(file.c_str()), 1);
    contact_db_close();
    const char *const indexes[] = {
        "contact_fullname",     "contact_fullname_exact",          "contact_name_nocase", "contact_title",
        "communication_number", "communication_realnumber_nocase", "address_city"};
    std::string drop = "DROP TRIGGER contact_fts_insert; DROP TRIGGER contact_fts_delete;"
                       "DROP TRIGGER contact_fts_update; DROP TABLE contact_fts;"
                       "DROP TRIGGER communication_tail_insert; DROP TRIGGER communication_tail_delete;"
                       "DROP TRIGGER communication_tail_update; DROP TABLE communication_tail;"
                       "DROP TABLE communication_tail_at;",
                rows = "BEGIN;";
    for (const char *name : indexes)
        drop += std::string("DROP INDEX ") + name + ";";
    for (int i = 1; i <= 300; ++i) {
        const std::string n = std::to_string(i);
        rows += "INSERT INTO contact (id, name, firstname, title) VALUES (" + n + ", 'Name" + n +
                "', 'First', 'Dr.');"
                "INSERT INTO communication (id, number, realnumber, type_id, kind_id) VALUES (" +
                n + ", '030 " + n + "', '030" + n +
                "', 0, 1);"
                "INSERT INTO address (id, kind_id, city) VALUES (" +
                n + ", 0, 'City" + n + "');";
    }
    sql(drop + rows + "COMMIT;");
    const std::string listed = "SELECT count(*) FROM sqlite_master WHERE type='index' AND name IN "
                               "('contact_fullname','contact_fullname_exact','contact_name_nocase',"
                               "'contact_title','communication_number','communication_realnumber_nocase',"
                               "'address_city')";
    ASSERT_EQ(scalar(listed), "0");

    ASSERT_EQ(contact_db_open(file.c_str()), 1);
    EXPECT_EQ(scalar(listed), "7");
    EXPECT_EQ(scalar("SELECT value FROM meta WHERE key='version'"), "11");
    EXPECT_EQ(scalar("SELECT count(*) || '/' || sum(id) FROM contact"), "300/45150");
    EXPECT_EQ(scalar("SELECT count(*) FROM communication WHERE realnumber = '030' || id"), "300");
    EXPECT_EQ(scalar("SELECT count(*) FROM address WHERE city = 'City' || id"), "300");
    EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
    // The text index holds the rows that were there, and follows changes.
    const std::string matches = "SELECT count(*) FROM contact_fts WHERE contact_fts MATCH 'name : \"AME12\"'";
    EXPECT_EQ(scalar(matches), "11"); // Name12, Name120 .. Name129
    sqlite3_exec(contact_db(),
                 "UPDATE contact SET name='Other' WHERE id=12; DELETE FROM contact WHERE id=120;"
                 "INSERT INTO contact (id, name) VALUES (301, 'xName12x');",
                 nullptr, nullptr, nullptr);
    EXPECT_EQ(scalar(matches), "10");
    EXPECT_EQ(scalar("SELECT count(*) FROM contact_fts WHERE contact_fts MATCH 'fullname : \"first name7\"'"),
              "11"); // First Name7, First Name70 .. First Name79
    EXPECT_STREQ(contact_db_text_index_column("contact.name"), "name");
    // So does the index of the numbers' places, with every writer's changes
    // (an update of another column leaves it as it is).
    auto holding = [&](const char *piece) {
        const auto [low, high] = contact_directory_number_place_range(piece);
        return scalar(
            "SELECT count(*) || '/' || ifnull(group_concat(id), '') FROM (SELECT id FROM communication "
            "WHERE comm_id IN (SELECT comm_id FROM communication_tail WHERE tail >= '" +
            low + "' AND tail < '" + high + "') ORDER BY id)");
    };
    EXPECT_EQ(holding("3012"), "11/12,120,121,122,123,124,125,126,127,128,129");
    EXPECT_EQ(holding("999"), "0/");
    EXPECT_EQ(holding("30300"), "1/300");
    sqlite3_exec(
        contact_db(),
        "UPDATE communication SET realnumber='0' WHERE id=12; DELETE FROM communication WHERE id=120;"
        "INSERT INTO communication (id, realnumber) VALUES (301, '99301299');"
        "UPDATE communication SET number='x' WHERE id=121;"
        "INSERT INTO communication (id, realnumber) VALUES (302, '0000000000000000000000000');"
        "INSERT INTO communication (id, realnumber) VALUES (303, printf('%.70c', '7'));"
        "INSERT INTO communication (id, realnumber) VALUES (304, NULL);"
        "INSERT INTO communication (id, realnumber) VALUES (305, 'ab12@x.org');",
        nullptr, nullptr, nullptr);
    EXPECT_EQ(holding("3012"), "10/121,122,123,124,125,126,127,128,129,301");
    EXPECT_EQ(holding("00000000000000000000"), "1/302"); // beyond the 16 characters a place keeps
    EXPECT_EQ(holding("12@"), "1/305");
    // An address has places only where a dialled character stands.
    EXPECT_EQ(scalar("SELECT group_concat(tail, ' ') FROM communication_tail WHERE comm_id = (SELECT comm_id "
                     "FROM communication WHERE id = 305)"),
              "12@x.org 2@x.org");
    // A number longer than the index's places is found by every piece.
    EXPECT_EQ(scalar("SELECT group_concat(id) FROM communication WHERE comm_id IN (SELECT comm_id FROM "
                     "communication_tail WHERE tail = '')"),
              "303");
    sqlite3_exec(contact_db(), "DELETE FROM communication WHERE id >= 302;", nullptr, nullptr, nullptr);
    // The eight places of 99301299 stay; the removed numbers' are gone.
    EXPECT_EQ(scalar("SELECT count(*) FROM communication_tail WHERE comm_id > 300"), "8");
    // The directory's name equality (without regard to case, in either case
    // of an accented letter) and its prefix ranges are index lookups.
    auto plan_of = [&](const char *condition) {
        sqlite3_stmt *q = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(
                      contact_db(),
                      (std::string("EXPLAIN QUERY PLAN SELECT id FROM contact WHERE ") + condition).c_str(),
                      -1, &q, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(contact_db());
        std::string plan;
        while (q && sqlite3_step(q) == SQLITE_ROW)
            plan += reinterpret_cast<const char *>(sqlite3_column_text(q, 3));
        sqlite3_finalize(q);
        return plan;
    };
    for (const char *condition :
         {"(contact.firstname || ' ' || contact.name) COLLATE NOCASE = 'first name7'",
          "(contact.firstname || ' ' || contact.name) COLLATE NOCASE IN ('j\xFCrgen x', 'j\xDCrgen x')",
          "((contact.firstname || ' ' || contact.name) COLLATE NOCASE >= 'j\xFCr' AND "
          "(contact.firstname || ' ' || contact.name) COLLATE NOCASE < 'j\xFCs') OR "
          "((contact.firstname || ' ' || contact.name) COLLATE NOCASE >= 'j\xDCr' AND "
          "(contact.firstname || ' ' || contact.name) COLLATE NOCASE < 'j\xDCs')"}) {
        const std::string plan = plan_of(condition);
        EXPECT_NE(plan.find("USING INDEX contact_fullname "), std::string::npos) << plan;
    }
}

// The rows the index of the numbers' places should hold, read from the
// numbers by its rule: for each number of at most 64 characters, the (up
// to) 16 characters from every place where a dialled character (a digit,
// '*' or '#') stands; for a longer number one empty tail.
std::vector<std::string> places_by_rule(sqlite3 *db)
{
    std::vector<std::string> rows;
    sqlite3_stmt *q = nullptr;
    sqlite3_prepare_v2(db, "SELECT comm_id, realnumber FROM communication", -1, &q, nullptr);
    while (q && sqlite3_step(q) == SQLITE_ROW) {
        const std::string id = std::to_string(sqlite3_column_int64(q, 0));
        const char *text = reinterpret_cast<const char *>(sqlite3_column_text(q, 1));
        const std::string number = text ? text : "";
        if (number.size() > 64) {
            rows.push_back(id + ":");
            continue;
        }
        for (std::size_t at = 0; at < number.size(); ++at)
            if (std::string_view("0123456789*#").find(number[at]) != std::string_view::npos)
                rows.push_back(id + ":" + number.substr(at, 16));
    }
    sqlite3_finalize(q);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

std::vector<std::string> places_held(sqlite3 *db)
{
    std::vector<std::string> rows;
    sqlite3_stmt *q = nullptr;
    sqlite3_prepare_v2(db, "SELECT comm_id, tail FROM communication_tail", -1, &q, nullptr);
    while (q && sqlite3_step(q) == SQLITE_ROW)
        rows.push_back(std::to_string(sqlite3_column_int64(q, 0)) + ":" +
                       reinterpret_cast<const char *>(sqlite3_column_text(q, 1)));
    sqlite3_finalize(q);
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<std::string> console_lines;

// Another program may rebuild a table (copy, drop, create, insert back:
// the triggers go with the table), drop the triggers, or remove the
// index's rows; the next open finds the index not kept, builds it anew and
// says so.  An index the triggers kept through another program's changes
// is left as it is.
TEST_F(ContactDbTest, IndexesNotKeptByTheirTriggersAreBuiltAnewAtOpen)
{
    // As a tool would rebuild a table: its own statement, the rows copied.
    auto rebuilt = [](const char *table, const std::string &create) {
        return std::string("CREATE TABLE copy AS SELECT * FROM ") + table + "; DROP TABLE " + table + "; " +
               create + "; INSERT INTO " + table + " SELECT * FROM copy; DROP TABLE copy;";
    };
    const std::string changed = "UPDATE communication SET realnumber = '0891234' || id WHERE id % 7 = 0;";
    const struct {
        const char *what;
        bool contact_table; // the writer rebuilds the contact table
        std::string writer;
        const char *line; // the console line's index, or none when kept
    } cases[] = {
        {"number table rebuilt, then numbers changed", false, "@" + changed, "index of the numbers' places"},
        {"triggers dropped, then numbers changed", false,
         "DROP TRIGGER communication_tail_update; DROP TRIGGER communication_tail_insert;" + changed +
             "INSERT INTO communication (id, realnumber) VALUES (401, '0891234401');",
         "index of the numbers' places"},
        {"index emptied", false, "DELETE FROM communication_tail;", "index of the numbers' places"},
        {"the newest number's places removed", false,
         "INSERT INTO communication (id, realnumber) VALUES (401, '0891234401');"
         "DELETE FROM communication_tail WHERE comm_id = (SELECT max(comm_id) FROM communication);",
         "index of the numbers' places"},
        {"places table cut, then numbers changed", false,
         "DELETE FROM communication_tail_at WHERE k > 4;" + changed, "index of the numbers' places"},
        {"contact table rebuilt, then names changed", true,
         "@UPDATE contact SET name = 'Changed' || id WHERE id % 7 = 0;", "text index"},
        {"kept: another program's changes through the triggers", false,
         changed + "INSERT INTO communication (id, realnumber) VALUES (401, '0891234401');"
                   "DELETE FROM communication WHERE id = 3;",
         nullptr},
    };
    jx_console_set_callback([](const char *line) { console_lines.emplace_back(line); });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        contact_db_close();
        fs::remove(file);
        ASSERT_EQ(contact_db_open(file.c_str()), 1);
        std::string rows = "BEGIN;";
        for (int i = 1; i <= 300; ++i) {
            const std::string n = std::to_string(i);
            rows += "INSERT INTO contact (id, name) VALUES (" + n + ", 'Name" + n +
                    "');"
                    "INSERT INTO communication (id, number, realnumber) VALUES (" +
                    n + ", '030 " + n + "', '030" + n + "');";
        }
        ASSERT_EQ(sqlite3_exec(contact_db(), (rows + "COMMIT;").c_str(), nullptr, nullptr, nullptr),
                  SQLITE_OK);
        const char *table = c.contact_table ? "contact" : "communication";
        const std::string create =
            scalar(std::string("SELECT sql FROM sqlite_master WHERE name = '") + table + "'");
        contact_db_close();
        sql(c.writer[0] == '@' ? rebuilt(table, create) + c.writer.substr(1) : c.writer);

        console_lines.clear();
        ASSERT_EQ(contact_db_open(file.c_str()), 1);
        std::string built;
        for (const std::string &l : console_lines)
            if (l.find("built anew") != std::string::npos)
                built += l + "\n";
        if (c.line) {
            // One line, naming the index, and the time the build took.
            EXPECT_NE(built.find(std::string(c.line) + " built anew ("), std::string::npos) << built;
            EXPECT_NE(built.find(" s\n"), std::string::npos) << built;
            EXPECT_EQ(std::count(built.begin(), built.end(), '\n'), 1) << built;
        } else {
            EXPECT_EQ(built, "");
        }
        EXPECT_EQ(places_held(contact_db()), places_by_rule(contact_db()));
        EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                         "'communication_tail_%' AND tbl_name = 'communication'"),
                  "3");
        // The text index follows the names, and goes on following them.
        EXPECT_EQ(scalar("SELECT count(*) FROM contact_fts WHERE contact_fts MATCH 'name : \"anged\"'"),
                  c.contact_table ? "42" : "0");
        ASSERT_EQ(sqlite3_exec(contact_db(), "UPDATE contact SET name = 'Other' WHERE id = 14", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        EXPECT_EQ(scalar("SELECT count(*) FROM contact_fts WHERE contact_fts MATCH 'name : \"anged\"'"),
                  c.contact_table ? "41" : "0");
        // Opened again, a kept index is not built again.
        contact_db_close();
        console_lines.clear();
        ASSERT_EQ(contact_db_open(file.c_str()), 1);
        for (const std::string &l : console_lines)
            EXPECT_EQ(l.find("built anew"), std::string::npos) << l;
    }
    jx_console_set_callback(nullptr);
}

// A search reads its matches in pages of 250 contacts, each page a run of
// the condition from the last id on.  A piece every number holds costs
// about the scan of every number, through an index or not; a rare piece
// is read through an index, far below the scan.  Costs are the engine's
// steps over all the pages of a search, a ratio in one run.
TEST_F(ContactDbTest, NumberPiecesCostNoMoreThanTheScan)
{
    ASSERT_EQ(contact_db_open(file.c_str()), 1);
    constexpr int kContacts = 3000;
    std::string rows = "BEGIN;";
    for (int i = 1; i <= kContacts; ++i) {
        const std::string n = std::to_string(i), real = std::to_string(301000000 + i);
        rows += "INSERT INTO contact (id, name, permissions) VALUES (" + n + ", 'N" + n +
                "', 1);"
                "INSERT INTO communication (id, number, realnumber, type_id, kind_id) VALUES (" +
                n + ", '0" + real + "', '0" + real + "', 0, 1);";
    }
    ASSERT_EQ(sqlite3_exec(contact_db(), (rows + "COMMIT;").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // The contacts found and the engine's steps over every page.
    auto search = [](const std::string &condition, const std::vector<std::string> &params) {
        std::pair<long long, long long> found{0, 0};
        for (long long after = -1;;) {
            std::string text;
            sqlite3_stmt *q =
                contact_directory_page("contact, communication",
                                       "(" + condition + ") AND " + contact_directory_read_rule(true) +
                                           " AND communication.id=contact.id",
                                       params, after, 250, &text);
            EXPECT_NE(q, nullptr) << text << ": " << sqlite3_errmsg(contact_db());
            if (!q)
                return found;
            long long page = 0;
            while (sqlite3_step(q) == SQLITE_ROW) {
                after = sqlite3_column_int64(q, 0);
                ++page;
            }
            found.first += page;
            found.second += sqlite3_stmt_status(q, SQLITE_STMTSTATUS_VM_STEP, 1);
            sqlite3_reset(q);
            if (page < 250)
                return found;
        }
    };
    // A piece anywhere: through the places of the numbers where they narrow.
    auto any = [&](const std::string &piece) {
        std::vector<std::string> params;
        // As the directory asks: for a piece of three characters or more.
        std::string condition =
            piece.size() >= 3 ? contact_directory_number_places_condition({piece}) : std::string();
        if (!condition.empty()) {
            const auto [low, high] = contact_directory_number_place_range(piece);
            params = {low, high};
            condition += " AND ";
        }
        params.push_back("%" + piece + "%");
        return search(condition + "directory_substrings(communication.realnumber, ?)", params);
    };
    // An initial piece: through its prefix range where it narrows.
    auto initial = [&](const std::string &piece) {
        std::vector<std::string> params;
        std::string condition;
        if (contact_db_prefix_ranges_narrow("communication.realnumber", {piece})) {
            std::string high = piece;
            ++high.back();
            params = {piece, high};
            condition =
                "(communication.realnumber) COLLATE NOCASE >= ? AND (communication.realnumber) COLLATE "
                "NOCASE < ? AND ";
        }
        params.push_back(piece + "%");
        return search(condition + "directory_substrings(communication.realnumber, ?)", params);
    };
    const auto scan = any("0"); // too short for the index: every number read
    ASSERT_EQ(scan.first, kContacts);
    for (const auto &[what, cost] : {std::pair{"*030*", any("030")}, std::pair{"030*", initial("030")}}) {
        SCOPED_TRACE(what);
        EXPECT_EQ(cost.first, kContacts);
        EXPECT_LE(cost.second, 3 * scan.second) << "the scan: " << scan.second;
    }
    for (const auto &[what, cost] :
         {std::pair{"*301001234*", any("301001234")}, std::pair{"0301001234*", initial("0301001234")}}) {
        SCOPED_TRACE(what);
        EXPECT_EQ(cost.first, 1);
        EXPECT_LE(cost.second * 100, scan.second) << "the scan: " << scan.second;
    }
}

// The directory's substring function: a piece matches by any of its
// spellings, each piece where one of them ends first.
TEST_F(ContactDbTest, DirectorySubstringsTakeAnyOfAPiecesSpellings)
{
    ASSERT_EQ(contact_db_open(file.c_str()), 1);
    const struct {
        const char *text;
        const char *pattern;
        int matches;
    } cases[] = {
        {"abc", "%ab|a%bc", 1}, // "a" ends first and leaves "bc"
        {"abc", "%a|ab%bc", 1},
        {"abc", "ab|a%c", 1},
        {"xabc", "ab|a%c", 0},
        {"ab", "ab|a", 1}, // no separator: the whole text
        {"abc", "ab|a", 0},
        {"abcab", "ab%b|ab", 1},
        {"ab", "ab%b|ab", 0}, // the pieces do not overlap
        {"aab", "a%ab|b", 1},
        {"0305550000", "03|00493%055|4955%000|4900%", 1},
        {"0305550000", "03|00493%055|4955%000|4900%000|0", 1},
        {"0305550000", "03|00493%055|4955%0000|4900%000", 0},
        {"0305550000", "%4900|000", 1},
        {"0305550000", "%4900|0001", 0},
        {"a|b", "a\\|b", 1},
        {"a|b", "%\\|%", 1},
        {"ab", "a\\|b", 0},
        {"M\xDCLLER", "%\xFCll|x%", 1},
        {"", "%", 1},
        {"b", "a|c%", 0},
    };
    sqlite3_stmt *q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(contact_db(), "SELECT directory_substrings(?, ?)", -1, &q, nullptr),
              SQLITE_OK);
    for (const auto &c : cases) {
        sqlite3_bind_text(q, 1, c.text, -1, SQLITE_STATIC);
        sqlite3_bind_text(q, 2, c.pattern, -1, SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(q, 0), c.matches) << c.text << " " << c.pattern;
        sqlite3_reset(q);
    }
    sqlite3_finalize(q);
}

// The rows the text index lists for a piece of three characters, which the
// directory uses to pick the pieces it matches.
TEST_F(ContactDbTest, TextIndexCountsTheRowsOfAPiece)
{
    ASSERT_EQ(contact_db_open(file.c_str()), 1);
    std::string rows = "BEGIN;";
    for (int i = 1; i <= 30; ++i)
        rows += "INSERT INTO contact (name, firstname, company) VALUES ('Name" + std::to_string(i) +
                "', 'First', " + (i <= 3 ? "'Say \"hi\"'" : "NULL") + ");";
    sql(rows + "COMMIT;");
    const struct {
        const char *column;
        const char *piece;
        long long rows;
    } cases[] = {
        {"name", "ame", 30},     {"name", "AME", 30},     {"name", "e12", 1},
        {"fullname", "t n", 30}, {"firstname", "t n", 0}, {"name", "zzz", 0},
        {"company", "\"hi", 3},  {"company", "y \"", 3},  {"company", "'hi", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(contact_db_text_index_rows(c.column, c.piece), c.rows) << c.column << " " << c.piece;
}

// The numbers and addresses of a page's contacts, whether the ids lie close
// together or far apart: each listed contact's rows in its card's order (the
// rows of contacts between them that may come too are skipped, as the
// directory skips them).
TEST_F(ContactDbTest, DirectoryPagesAndTheirNumbersAndAddresses)
{
    ASSERT_EQ(contact_db_open(file.c_str()), 1);
    std::string rows = "BEGIN;";
    for (int i = 1; i <= 40; ++i) {
        const std::string n = std::to_string(i);
        rows += "INSERT INTO contact (id, name) VALUES (" + n + ", 'N" + n + "');";
        // Per contact: a private number, then a business one that is standard.
        rows += "INSERT INTO communication (id, number, type_id, kind_id, standard) VALUES (" + n + ", 'p" +
                n + "', 0, 0, 0);";
        rows += "INSERT INTO communication (id, number, type_id, kind_id, standard) VALUES (" + n + ", 's" +
                n + "', 0, 1, 1);";
        if (i % 2)
            rows += "INSERT INTO address (id, kind_id, city) VALUES (" + n + ", 0, 'c" + n + "');";
    }
    sql(rows + "COMMIT;");
    const std::vector<std::vector<long long>> cases = {
        {7}, {3, 4, 5}, {2, 4, 6, 7}, {1, 40}, {2, 3, 30}, {5, 6, 7, 8, 9, 10, 11, 12, 13, 39}, {41}};
    for (const std::vector<long long> &ids : cases) {
        std::string want_numbers, want_addresses, numbers, addresses;
        for (long long id : ids) {
            if (id > 40)
                continue;
            want_numbers += "s" + std::to_string(id) + " p" + std::to_string(id) + " ";
            if (id % 2)
                want_addresses += "c" + std::to_string(id) + " ";
        }
        auto listed = [&](long long id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
        sqlite3_stmt *q = contact_directory_numbers(ids);
        ASSERT_NE(q, nullptr);
        while (sqlite3_step(q) == SQLITE_ROW)
            if (listed(sqlite3_column_int64(q, 0)))
                numbers += std::string(reinterpret_cast<const char *>(sqlite3_column_text(q, 3))) + " ";
        sqlite3_reset(q);
        q = contact_directory_addresses(ids);
        ASSERT_NE(q, nullptr);
        while (sqlite3_step(q) == SQLITE_ROW)
            if (listed(sqlite3_column_int64(q, 0)))
                addresses += std::string(reinterpret_cast<const char *>(sqlite3_column_text(q, 4))) + " ";
        sqlite3_reset(q);
        EXPECT_EQ(numbers, want_numbers) << ids.size() << " ids from " << ids.front();
        EXPECT_EQ(addresses, want_addresses) << ids.size() << " ids from " << ids.front();
        // The card's order comes from an index, not from a sort per page.
        q = contact_directory_numbers(ids);
        while (sqlite3_step(q) == SQLITE_ROW) {
        }
        EXPECT_EQ(sqlite3_stmt_status(q, SQLITE_STMTSTATUS_SORT, 1), 0) << ids.size() << " ids";
        sqlite3_reset(q);
    }
    // The page's contacts in id order, each once: over the contact table
    // alone, and joined with the numbers (two a contact).
    struct page_case {
        const char *tables, *condition, *value;
        long long after;
        const char *ids;
    };
    const page_case pages[] = {
        {"contact", "contact.name LIKE (? || '')", "N1%", -1, "1 10 11 12 13 14 15 16 17 18 19 "},
        {"contact", "contact.name LIKE (? || '')", "N1%", 12, "13 14 15 16 17 18 19 "},
        {"contact, communication", "communication.id=contact.id AND communication.number LIKE ?", "%3", -1,
         "3 13 23 33 "},
        {"contact, communication", "communication.id=contact.id AND communication.number LIKE ?", "%3", 13,
         "23 33 "},
    };
    for (const page_case &c : pages) {
        std::string text, ids;
        sqlite3_stmt *q = contact_directory_page(c.tables, c.condition, {c.value}, c.after, 250, &text);
        ASSERT_NE(q, nullptr) << c.tables;
        while (sqlite3_step(q) == SQLITE_ROW)
            ids += std::to_string(sqlite3_column_int64(q, 0)) + " ";
        sqlite3_reset(q);
        EXPECT_EQ(ids, c.ids) << text;
    }
}

// The list's numbers: the standard ones, or all of a contact none of whose
// numbers is marked, oldest first.
TEST_F(ContactDbTest, StandardNumbersOrAllWhenNoneIsMarked)
{
    ASSERT_EQ(contact_db_open(file.c_str()), 1);
    sql("INSERT INTO communication (comm_id, id, number, type_id, kind_id, standard) VALUES"
        " (11, 1, 'private', 0, 0, 0), (12, 1, 'business', 0, 1, 1), (13, 1, 'mobile', 1, 0, 0),"
        " (22, 2, 'second', 0, 1, 0), (21, 2, 'first', 0, 1, NULL), (23, 2, 'mail', 2, 0, 0),"
        " (31, 4, 'other', 0, 0, 1);");
    const struct {
        int id;
        const char *numbers;
    } cases[] = {
        {1, "business "},          // marked: that one alone
        {2, "first second mail "}, // none marked: every number, oldest first
        {3, ""},                   // no numbers
    };
    for (const auto &c : cases) {
        std::string numbers;
        contact_rows rows = contact_standard_numbers(contact_db(), c.id);
        while (rows.step())
            numbers += std::string(rows.text("number")) + " ";
        EXPECT_EQ(numbers, c.numbers) << c.id;
    }
}

TEST_F(ContactDbTest, FailingUpgradeLeavesFileByteIdentical)
{
    struct bad_case {
        const char *what;
        std::string setup;
    };
    const bad_case cases[] = {
        // The index step fails on an index of that name already there.
        {"failing step", fixture(5) + "CREATE INDEX address_id ON address (city);"},
        // A meta table without a version row is no known state.
        {"meta without version", std::string(fixture_v2) + "INSERT INTO meta VALUES ('sync_ts', 0);"},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.what);
        contact_db_close();
        fs::remove(file);
        sql(c.setup);
        const std::string before = read_file(file);
        EXPECT_EQ(contact_db_open(file.c_str()), 0);
        EXPECT_EQ(contact_db(), nullptr);
        EXPECT_EQ(read_file(file), before);
        EXPECT_FALSE(fs::exists(file.string() + "-journal"));
    }
}

TEST_F(ContactDbTest, OpenedIntoTheServersRegistry)
{
    databases = db_manager_new();
    ASSERT_EQ(contact_db_open(file.c_str()), 1);
    EXPECT_EQ(db_find(databases, "contact"), contact_db());
    contact_db_close();
    EXPECT_EQ(db_find(databases, "contact"), nullptr);

    // A failing upgrade registers nothing and leaves the file as it was.
    sql("DELETE FROM meta WHERE key='version'");
    const std::string before = read_file(file);
    EXPECT_EQ(contact_db_open(file.c_str()), 0);
    EXPECT_EQ(db_find(databases, "contact"), nullptr);
    EXPECT_EQ(contact_db(), nullptr);
    EXPECT_EQ(read_file(file), before);
    db_manager_free(databases);
    databases = nullptr;
}

TEST_F(ContactDbTest, AccessRuleAndLiteralPatterns)
{
    ASSERT_EQ(contact_db_open(file.c_str()), 1);
    sql("INSERT INTO contact (id, name, owner, permissions) VALUES (1, 'own', 'bob', 0);"
        "INSERT INTO contact (id, name, owner, permissions) VALUES (2, 'private', 'eve', 0);"
        "INSERT INTO contact (id, name, owner, permissions) VALUES (3, 'read', 'eve', 1);"
        "INSERT INTO contact (id, name, owner, permissions) VALUES (4, 'write', 'eve', 3);"
        "INSERT INTO contact (id, name, owner, permissions) VALUES (5, '50%_a\\b', 'eve', 1);");
    struct rule_case {
        bool administrator;
        const char *owner;
        int mask;
        const char *ids;
    } cases[] = {
        {false, "bob", 1, "1,3,4,5"}, {false, "bob", 3, "1,4"},    {false, "%", 1, "3,4,5"},
        {false, "b_b", 3, "4"},       {true, "%", 3, "1,2,3,4,5"},
    };
    for (const rule_case &c : cases) {
        sqlite3_stmt *s = nullptr;
        const std::string query = std::string("SELECT group_concat(id) FROM (SELECT id FROM contact WHERE ") +
                                  contact_access_sql(c.administrator) + " ORDER BY id)";
        ASSERT_EQ(sqlite3_prepare_v2(contact_db(), query.c_str(), -1, &s, nullptr), SQLITE_OK);
        const std::string mask = std::to_string(c.mask);
        sqlite3_bind_text(s, 1, c.owner, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, mask.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 3, mask.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)), c.ids) << c.owner << c.mask;
        sqlite3_finalize(s);
    }
    EXPECT_EQ(contact_like_literal("50%_a\\b"), "50\\%\\_a\\\\b");
    EXPECT_EQ(scalar("SELECT count(*) FROM contact WHERE name LIKE '" + contact_like_literal("50%_a\\") +
                     "%' ESCAPE '\\'"),
              "1");
    EXPECT_EQ(scalar("SELECT count(*) FROM contact WHERE name LIKE '" + contact_like_literal("5_") +
                     "%' ESCAPE '\\'"),
              "0");
}

TEST_F(ContactDbTest, LookupsFollowTheInterfaceLanguage)
{
    ASSERT_EQ(contact_db_open(file.c_str()), 1);
    safestring *out = safestring_new(32, 32);
    ini_set("variant:lng", "it");
    commtype_description(1, out);
    EXPECT_STREQ(safestring_cstr(out), "Cellulare");
    ini_set("variant:lng", "en");
    addrkind_description(1, out);
    EXPECT_STREQ(safestring_cstr(out), "private");
    EXPECT_EQ(commtype_id("fax"), 4);
    EXPECT_EQ(commkind_id("business"), 1);
    EXPECT_EQ(addrkind_id("private"), 1);
    EXPECT_EQ(addrkind_id("business"), 0);
    commtype_description(42, out);
    EXPECT_STREQ(safestring_cstr(out), "");
    safestring_free(out);

    const struct {
        const char *language;
        int id;
    } languages[] = {{"de", 0}, {"fr", 0}, {"en", 1}, {"it", 2}, {"dk", 3}};
    for (const auto &l : languages) {
        ini_set("variant:lng", l.language);
        EXPECT_EQ(contact_language_id(), l.id) << l.language;
    }
}

TEST_F(ContactDbTest, MobileNumbersAndDialableTypes)
{
    EXPECT_FALSE(is_mobile_number("01"));
    EXPECT_TRUE(is_mobile_number("0171234"));
    EXPECT_FALSE(is_mobile_number("0301234"));
    ini_set("contact:mobile_codes", ",015");
    EXPECT_TRUE(is_mobile_number("015"));
    EXPECT_FALSE(is_mobile_number("15"));
    EXPECT_FALSE(is_mobile_number("0171234"));
    for (int type : {0, 1, 4, 9})
        EXPECT_TRUE(commtype_is_dialable(type)) << type;
    for (int type : {2, 3, 5})
        EXPECT_FALSE(commtype_is_dialable(type)) << type;
}

TEST_F(ContactDbTest, NumberLookupAndCallerTexts)
{
    int id = 0, comm_id = 0;
    EXPECT_EQ(contact_lookup_number("03012345", &id, &comm_id), 0); // no database
    EXPECT_EQ(id, -1);
    EXPECT_EQ(comm_id, -1);
    ASSERT_EQ(contact_db_open(file.c_str()), 1);
    sql("INSERT INTO contact (id, name, firstname) VALUES (7, 'Muster', 'Max');"
        "INSERT INTO communication (comm_id, id, number, realnumber, type_id, kind_id)"
        " VALUES (70, 7, '030 12345', '03012345', 1, 1);"
        "INSERT INTO communication (comm_id, id, number, realnumber, type_id, kind_id)"
        " VALUES (71, 7, 'x', 'o''brien', 5, 0);");
    int type_id = -9, kind_id = -9;
    EXPECT_EQ(contact_lookup_number("03012345", &id, &comm_id, &type_id, &kind_id), 1);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(comm_id, 70);
    EXPECT_EQ(type_id, 1);
    EXPECT_EQ(kind_id, 1);
    // Type 5 is never matched; a quote is only data.
    EXPECT_EQ(contact_lookup_number("o'brien", &id, &comm_id), 0);
    EXPECT_EQ(contact_lookup_number("", &id, &comm_id), 0);

    safestring *name = safestring_new(32, 32);
    safestring *kind = safestring_new(32, 32);
    ini_set("variant:lng", "en");
    EXPECT_EQ(contact_caller_text("03012345", name, kind), 1);
    EXPECT_STREQ(safestring_cstr(name), "Muster, Max");
    EXPECT_STREQ(safestring_cstr(kind), "Mobile, business");
    safestring_set(name, "");
    EXPECT_EQ(contact_caller_text("0999", name), 0);
    EXPECT_STREQ(safestring_cstr(name), "0999");
    safestring_set(name, "");
    EXPECT_EQ(contact_name_by_id(7, name), 1);
    EXPECT_STREQ(safestring_cstr(name), "Max Muster");
    EXPECT_EQ(contact_name_by_id(8, name), 0);
    safestring_free(name);
    safestring_free(kind);
}

// One row of a batch, dated today so that the ageing keeps it.
// A call of now, or of ahead seconds later.
void add_row(callerlist_batch *batch, const char *peer, int external, int outgoing = 0, int duration = 5,
             int ahead = 0)
{
    const std::time_t now = std::time(nullptr) + ahead;
    std::tm local{};
    localtime_r(&now, &local);
    const int date = (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
    const int time = local.tm_hour * 1000000 + local.tm_min * 10000 + local.tm_sec * 100;
    contact_func_add_callerlist_entry(batch, 1, peer, "Line 1", 21, date, time, external, outgoing, 1, 21,
                                      duration);
}

TEST_F(ContactDbTest, CallerListRowsAndCounter)
{
    EXPECT_EQ(contact_func_add_callerlist_begin(), nullptr); // no database
    contact_func_add_callerlist_entry(nullptr, 1, "1", "", 1, 0, 0, 1, 0, 0, 0, 0);
    contact_func_add_callerlist_end(nullptr);

    ASSERT_EQ(contact_db_open(file.c_str()), 1);
    sql("INSERT INTO contact (id, name) VALUES (7, 'Muster');"
        "INSERT INTO communication (comm_id, id, realnumber, type_id) VALUES (70, 7, '03012345', 0);");
    callerlist_batch *batch = contact_func_add_callerlist_begin();
    ASSERT_NE(batch, nullptr);
    add_row(batch, "03012345", 1, 0, -3);
    add_row(batch, "2 - 2", 0, 1);
    add_row(batch, "0'1;--", 1);
    contact_func_add_callerlist_end(batch);

    EXPECT_EQ(
        scalar("SELECT entry_id || ' ' || number || ' ' || id || ' ' || comm_id || ' ' || incoming || ' ' ||"
               " internal || ' ' || duration || ' ' || line FROM callerlist ORDER BY entry_id LIMIT 1"),
        "1 03012345 7 70 1 0 0 Line 1");
    EXPECT_EQ(scalar("SELECT number || ' ' || id || ' ' || comm_id || ' ' || incoming || ' ' || internal"
                     " FROM callerlist WHERE entry_id=2"),
              "#22 -1 -1 0 1");
    EXPECT_EQ(scalar("SELECT number FROM callerlist WHERE entry_id=3"), "01");

    // Numbers are never reused after the rows are gone.
    sql("DELETE FROM callerlist");
    batch = contact_func_add_callerlist_begin();
    add_row(batch, "5", 1);
    contact_func_add_callerlist_end(batch);
    EXPECT_EQ(scalar("SELECT entry_id FROM callerlist"), "4");
}

TEST_F(ContactDbTest, CallerListAgeingAndSwitch)
{
    ASSERT_EQ(contact_db_open(file.c_str()), 1);
    sql("INSERT INTO callerlist (time, number) VALUES ('2000-01-01T00:00:00', '1');");

    // "cti:cl" 0 writes nothing but still ages out old rows.
    ini_set("cti:cl", "0");
    callerlist_batch *batch = contact_func_add_callerlist_begin();
    add_row(batch, "123", 1);
    contact_func_add_callerlist_end(batch);
    EXPECT_EQ(scalar("SELECT count(*) FROM callerlist"), "0");

    // "cti:days" 0 removes every row older than the current second.  The
    // new row is a minute ahead, so that a second passing meanwhile on a
    // busy machine does not age it out too.
    ini_set("cti:cl", "1");
    ini_set("cti:days", "0");
    sql("INSERT INTO callerlist (time, number) VALUES ('2020-01-01T00:00:00', '1');");
    batch = contact_func_add_callerlist_begin();
    add_row(batch, "123", 1, 0, 5, 60);
    contact_func_add_callerlist_end(batch);
    EXPECT_EQ(scalar("SELECT group_concat(number) FROM callerlist"), "123");
}

TEST_F(ContactDbTest, ImagePaths)
{
    safestring *out = safestring_new(64, 64);
    extension_image_path(21, out, false);
    EXPECT_TRUE(std::string(safestring_cstr(out)).ends_with("/images/ext_0021.img"));
    contact_image_path(7, out, false);
    EXPECT_TRUE(std::string(safestring_cstr(out)).ends_with("/images/con_7.img"));
    contact_image_path(7, out, true);
    EXPECT_TRUE(std::string(safestring_cstr(out)).ends_with("/images"));
    safestring_free(out);
}

} // namespace

namespace
{

std::string ids_of(contact_rows rows)
{
    std::string ids;
    while (rows.step())
        ids += (ids.empty() ? "" : ",") + std::string(rows.text("id"));
    return ids;
}

} // namespace

// The store names only its own tables and columns: names from outside that
// are not one of them never reach a statement, and a closed database finds
// nothing.
TEST_F(ContactDbTest, StoreNamesOnlyItsOwnColumns)
{
    EXPECT_FALSE(contact_by_id(1).step());
    EXPECT_EQ(contact_find_duplicate("a", "b", "c"), -1);
    ASSERT_EQ(contact_db_open(file.c_str()), 1);
    sql("INSERT INTO contact (id, name, firstname, owner, permissions) VALUES (1, 'Muster', 'Max', 'bob', 1);"
        "INSERT INTO contact (id, name, firstname, owner, permissions) VALUES (2, 'Other', 'Eve', 'eve', 0);"
        "INSERT INTO communication (comm_id, id, number, realnumber) VALUES (10, 1, '030 1', '0301');"
        "INSERT INTO address (addr_id, id, city, kind_id) VALUES (20, 2, 'Berlin', 0);");

    struct column_case {
        const char *table, *column;
        bool known;
    } columns[] = {
        {"contact", "name", true},
        {"communication", "realnumber", true},
        {"address", "city", true},
        {"contact", "realnumber", false},
        {"note", "note", false},
        {"contact", "name) OR (1=1", false},
        {"contact; DROP TABLE x", "id", false},
    };
    for (const column_case &c : columns) {
        EXPECT_EQ(contact_has_column(c.table, c.column), c.known) << c.table << "." << c.column;
        // A complex look-up skips what is unknown: nothing left finds nothing.
        if (!c.known) {
            EXPECT_FALSE(contact_lookup_complex_soap({{c.table, c.column, "e"}}, {"%", 3}));
        }
    }
    EXPECT_EQ(ids_of(contact_lookup_complex_soap({{"communication", "realnumber", "030"}}, {"%", 3})), "1");
    EXPECT_EQ(ids_of(contact_lookup_complex_soap(
                  {{"address", "city", "erl"}, {"contact", "name) OR (1=1", "x"}}, {"bob", 1})),
              "");
    EXPECT_EQ(ids_of(contact_lookup_complex_soap({{"address", "city", "erl"}}, {"eve", 1})), "2");

    EXPECT_EQ(contact_directory_column(CONTACT_TABLE_CONTACT, "fullname"),
              "contact.firstname || ' ' || contact.name");
    EXPECT_EQ(contact_directory_column(CONTACT_TABLE_COMMUNICATION, "realnumber"),
              "communication.realnumber");
    EXPECT_EQ(contact_directory_column(CONTACT_TABLE_ADDRESS, "name"), "NULL");
    EXPECT_EQ(contact_directory_column(7, "name"), "NULL");
    EXPECT_EQ(contact_of_child(contact_db(), "communication", "comm_id", 10), 1);
    EXPECT_EQ(contact_of_child(contact_db(), "contact; --", "comm_id", 10), -1);

    // The read rules as SOAP (owner LIKE, integer mask) and RPC (text values) bind them.
    EXPECT_EQ(ids_of(contact_by_id_soap(2, {"bob", 1})), "");
    EXPECT_EQ(ids_of(contact_by_id_soap(2, {"%", 1})), "2");
    EXPECT_EQ(ids_of(contact_by_id_readable(1, "nobody")), "1");
    EXPECT_EQ(ids_of(contact_by_id_ruled("2", {false, "bob", 1})), "");
    EXPECT_EQ(ids_of(contact_by_id_ruled("2", {true, "bob", 3})), "2");
    EXPECT_EQ(ids_of(contact_by_id_ruled("1", {false, "bob", 3})), "1");
}
