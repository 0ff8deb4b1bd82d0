/*
 * Drives jxpbsync_block with a hand-filled configuration pool and an in-memory contact database,
 * then compares the resulting tables as text. Each test first stores the entry count and the
 * entries in the pool, may insert contacts with SQL, runs the sync and reads the rows back.
 * Expected numbers go through normalize_number on the same pool, so they follow the settings the
 * sync works with. The pool must be marked loaded and not locked, or the sync returns false and
 * adds no contact.
 */
#include "server/shell/jxpbsync.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfgdata.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_numbers.h"
#include "server/records/contact_db.h"

namespace
{

class PbSyncTest : public ::testing::Test
{
  protected:
    cfg_pool *pool = nullptr;
    sqlite3 *db = nullptr;

    void SetUp() override
    {
        pool = cfgp_new("local", "admin", 0, 0);
        // Set by hand because nothing is loaded from a file here; with 0 the sync refuses the
        // pool.
        pool->loaded = 1;
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        ASSERT_TRUE(contact_db_upgrade(db));
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp fails, and sqlite3_close accepts the null
        // handle that is left then.
        sqlite3_close(db);
        cfgp_free(pool);
    }
    // The count covers indexes from 0 up, empty entries included: entries(3) goes with entries 0,
    // 1 and 2.
    void entries(int count) { variables_set_int(pool->pbx_values, "#pb", count); }
    void entry(int index, const std::string &name, const std::string &number)
    {
        // Name and number are two items with the same index; the second argument tells them apart,
        // 0 for the name and 1 for the number.
        cfgp_insert(pool, cfgdata_new(30, 0, index, static_cast<int>(name.size()), name.c_str(), 1));
        cfgp_insert(pool, cfgdata_new(30, 1, index, static_cast<int>(number.size()), number.c_str(), 1));
    }
    std::string normal(const std::string &number)
    {
        safestring *out = safestring_new(64, 64);
        normalize_number(pool, number.c_str(), out);
        // Copied before the safestring that owns the text is freed.
        std::string text = safestring_cstr(out);
        safestring_free(out);
        return text;
    }
    void exec(const std::string &sql)
    {
        // A failed assertion leaves just this helper, so the calling test runs on and reports
        // further mismatches.
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // Joins columns with "|" and ends each row with ";", so a count of two reads "2;" and an empty
    // result is "". If the prepare fails, the statement stays null, the loop does not run and
    // finalizing it does nothing.
    std::string rows(const std::string &query)
    {
        sqlite3_stmt *s = nullptr;
        std::string out;
        EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &s, nullptr), SQLITE_OK);
        while (sqlite3_step(s) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                // SQL NULL comes back as a null pointer, which must not reach the std::string
                // constructor.
                const unsigned char *t = sqlite3_column_text(s, c);
                out += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char *>(t) : "NULL");
            }
            out += ";";
        }
        sqlite3_finalize(s);
        return out;
    }
};

TEST_F(PbSyncTest, NewEntriesBecomeContactsOfAdmin)
{
    entries(3);
    entry(0, "Hans Mobil", "01712345678");
    entry(1, "Office", "0301234");
    entry(2, "", ""); // empty entries make nothing
    ASSERT_TRUE(jxpbsync_block(pool, db, 0, 100));
    EXPECT_EQ(rows("select name, owner, permissions, greeting_id from contact order by id"),
              "Hans Mobil|admin|3|0;Office|admin|3|0;");
    // The two numbers get different types, 1 for 0171... and 0 for 030..., while pb_index keeps
    // each entry's index.
    EXPECT_EQ(
        rows("select c.name, m.type_id, m.kind_id, m.standard, m.rings, m.pb_index, m.pb_name, m.realnumber "
             "from communication m join contact c on c.id = m.id order by m.pb_index"),
        "Hans Mobil|1|1|1|4|0|Hans Mobil|" + normal("01712345678") + ";Office|0|1|1|4|1|Office|" +
            normal("0301234") + ";");
    // A second pass changes nothing.
    ASSERT_TRUE(jxpbsync_block(pool, db, 0, 100));
    EXPECT_EQ(rows("select count(*) from contact"), "2;");
}

// Rows 70, 80 and 81 each match an entry in a different way: by number, by index with a changed
// name, and by index with a changed number. Row 82 holds index 5, past the count of 3, so it is
// unlinked to -1 but keeps its name and number.
TEST_F(PbSyncTest, EntriesFollowNamesNumbersAndLinkExistingNumbers)
{
    const std::string known = normal("0309876");
    exec("insert into contact (id, name, owner, permissions) values (7, 'Known', 'anna', 1)");
    // The number is stored with a blank and the entry has none, so the two meet through realnumber
    // and not through the text as written.
    exec("insert into communication (comm_id, id, number, realnumber, type_id, pb_index, pb_name) "
         "values (70, 7, '030 9876', '" +
         known + "', 0, -1, '')");
    exec("insert into contact (id, name, owner, permissions) values (8, 'Linked', 'admin', 3)");
    exec("insert into communication (comm_id, id, number, realnumber, type_id, pb_index, pb_name) "
         "values (80, 8, '0301111', '" +
         normal("0301111") + "', 0, 1, 'Old name')");
    exec("insert into communication (comm_id, id, number, realnumber, type_id, pb_index, pb_name) "
         "values (81, 8, '0302222', '" +
         normal("0302222") + "', 0, 2, 'Same name')");
    exec("insert into communication (comm_id, id, number, realnumber, type_id, pb_index, pb_name) "
         "values (82, 8, '0303333', '" +
         normal("0303333") + "', 0, 5, 'Gone')");
    entries(3);
    entry(0, "Known here", "0309876"); // links the stored number, no new contact
    entry(1, "New name", "0301111");   // same number, new name
    entry(2, "Same name", "0304444");  // same name, new number
    ASSERT_TRUE(jxpbsync_block(pool, db, 0, 100));
    EXPECT_EQ(rows("select comm_id, pb_index, pb_name, realnumber from communication order by comm_id"),
              "70|0|Known here|" + known + ";80|1|New name|" + normal("0301111") + ";81|2|Same name|" +
                  normal("0304444") + ";82|-1|Gone|" + normal("0303333") + ";");
    EXPECT_EQ(rows("select count(*) from contact"), "2;");
}

// Every row that holds an entry's number is linked to it, not only the
// first one; no contact is made for it.
TEST_F(PbSyncTest, EveryRowOfAStoredNumberIsLinked)
{
    const std::string known = normal("0309876");
    exec("insert into contact (id, name, owner, permissions) values (7, 'Anna', 'anna', 1)");
    exec("insert into contact (id, name, owner, permissions) values (8, 'Bernd', 'admin', 3)");
    // Each string supplies the first two values, comm_id and contact id; the rest is the same for
    // both rows.
    for (const char *row : {"70, 7", "80, 8"})
        exec(std::string("insert into communication (comm_id, id, number, realnumber, type_id, pb_index, "
                         "pb_name) values (") +
             row + ", '030 9876', '" + known + "', 0, -1, '')");
    entries(1);
    entry(0, "Zentrale", "0309876");
    ASSERT_TRUE(jxpbsync_block(pool, db, 0, 100));
    EXPECT_EQ(rows("select comm_id, pb_index, pb_name from communication order by comm_id"),
              "70|0|Zentrale;80|0|Zentrale;");
    EXPECT_EQ(rows("select count(*) from contact"), "2;");
}

TEST_F(PbSyncTest, NothingWithoutALoadedPool)
{
    entries(1);
    entry(0, "X", "0301");
    pool->loaded = 0;
    EXPECT_FALSE(jxpbsync_block(pool, db, 0, 100));
    pool->loaded = 1;
    // Loaded is back at 1, so this refusal can come from the lock alone.
    pool->locked = 1;
    EXPECT_FALSE(jxpbsync_block(pool, db, 0, 100));
    EXPECT_EQ(rows("select count(*) from contact"), "0;");
}

} // namespace
