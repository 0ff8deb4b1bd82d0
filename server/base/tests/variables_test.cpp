// Tests the variables store: values, change tracking, copies and the file form.
#include "server/base/keyvalue.h"
#include "server/base/variables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Gives a test a fresh store and an empty directory of its own. The store has no path at first, so
// it accepts any text until the test calls variables_set_path.
class Variables : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char dir[] = "/tmp/variables_testXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/store.txt";
        store_ = variables_new();
    }
    void TearDown() override
    {
        variables_free(store_);
        // rmdir removes nothing but an empty directory, so the store file has to go first. Where a
        // test wrote no file, the remove fails without effect.
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    // Binary mode keeps "\r\n" as written. The stream is a temporary that closes at the end of the
    // statement, so the content is on disk before a load follows.
    void write_file(const std::string &content) { std::ofstream(path_, std::ios::binary) << content; }
    std::string read_file()
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Collects the entries into a sorted map, so tests can compare them without depending on the
    // order of the hash table.
    std::map<std::string, std::string> contents()
    {
        std::map<std::string, std::string> m;
        hashtab_iter *iter = variables_iter_new(store_);
        while (auto *kv = static_cast<keyvalue *>(hashtab_iter_next(iter)))
            m[kv->key] = safestring_cstr(kv->value);
        hashtab_iter_free(iter);
        return m;
    }

    std::string dir_, path_;
    variables *store_ = nullptr;
};

} // namespace

TEST_F(Variables, SetGetAndIntegers)
{
    // A null value is stored as the empty text, so the key exists afterwards.
    EXPECT_EQ(variables_set(store_, "a", nullptr), 1);
    EXPECT_STREQ(variables_get(store_, "a"), "");
    // The found flag tells a stored empty value from a missing key, which matters for
    // variables_get_int, where an empty value reads as 0.
    EXPECT_EQ(store_->found, 1);
    EXPECT_EQ(variables_get_int(store_, "a"), 0);
    EXPECT_EQ(variables_get(store_, "missing"), nullptr);
    EXPECT_EQ(store_->found, 0);
    EXPECT_STREQ(variables_get_or_empty(store_, "missing"), "");
    EXPECT_EQ(variables_get_ss(store_, nullptr), nullptr);
    EXPECT_EQ(variables_get(nullptr, "a"), nullptr);

    variables_set_int(store_, "n", -12);
    EXPECT_STREQ(variables_get(store_, "n"), "-12");
    // Parsing takes an optional sign and the digits up to the first other character. Unlike strtol
    // it skips no leading blank, so " 5" is 0. A value beyond the range is clamped: 99999999999
    // becomes 2147483647.
    struct {
        const char *text;
        int value;
    } numbers[] = {{"12abc", 12},
                   {"+7", 7},
                   {"-0", 0},
                   {"abc", 0},
                   {" 5", 0},
                   {"-", 0},
                   {"99999999999", 2147483647},
                   {"-2147483648", -2147483647 - 1}};
    for (const auto &n : numbers) {
        variables_set(store_, "x", n.text);
        EXPECT_EQ(variables_get_int(store_, "x"), n.value) << n.text;
    }

    variables_set(store_, "a", "first");
    variables_set(store_, "a", "second");
    EXPECT_STREQ(variables_get(store_, "a"), "second");
    // The keys are "a", "n" and "x". Setting one again replaces its value, and looking up
    // "missing" adds nothing.
    EXPECT_EQ(hashtab_count(store_->table), 3);
}

TEST_F(Variables, RemoveAndChangeTracking)
{
    variables_set(store_, "k", "v");
    EXPECT_EQ(store_->dirty, 0); // untracked sets leave the flags alone
    EXPECT_EQ(variables_remove(store_, "missing"), 0);
    EXPECT_EQ(store_->changed, 0);
    EXPECT_EQ(store_->dirty, 0);
    // Removing a key that exists sets both flags even while tracking is off, whereas setting a
    // value does not.
    EXPECT_EQ(variables_remove(store_, "k"), 1);
    EXPECT_EQ(store_->changed, 1);
    EXPECT_EQ(store_->dirty, 1);
    store_->dirty = 1;
    variables_remove(store_, "missing");
    EXPECT_EQ(store_->dirty, 1); // a missing key leaves the dirty flag

    variables_clear(store_);
    EXPECT_EQ(store_->dirty, 0);
    // With tracking on, a set compares the new value with the stored one. The changed flag
    // describes the latest call alone, while dirty stays set until something clears it, such as
    // variables_clear or a successful save.
    store_->tracking = 1;
    variables_set(store_, "k", "v");
    EXPECT_EQ(store_->changed, 1);
    EXPECT_EQ(store_->dirty, 1);
    store_->dirty = 0;
    variables_set(store_, "k", "v");
    EXPECT_EQ(store_->changed, 0);
    EXPECT_EQ(store_->dirty, 0);
    variables_set(store_, "e", "");
    variables_set(store_, "e", nullptr); // none counts as the empty text
    EXPECT_EQ(store_->changed, 0);
}

TEST_F(Variables, CopyReplacesTheTarget)
{
    variables_set(store_, "a", "1");
    variables_set(store_, "b", "2");
    variables *target = variables_new();
    variables_set(target, "old", "x");
    // The target is emptied first, so "old" is gone and the count is 2 and not 3. The result of 1
    // means that the target took every entry.
    EXPECT_EQ(variables_copy(target, store_), 1);
    EXPECT_EQ(variables_get(target, "old"), nullptr);
    EXPECT_STREQ(variables_get(target, "b"), "2");
    EXPECT_EQ(hashtab_count(target->table), 2);
    variables_free(target);
}

TEST_F(Variables, LoadReadsWellFormedLinesOnly)
{
    // A line counts when it has the form key="value". The value ends at the next quote, so name
    // gets "a", and whatever follows is ignored, including the "\r" of a DOS line. A blank before
    // the equals sign belongs to the key.
    write_file("# comment=\"no\"\n"
               "\n"
               "name=\"a\"b\"\n"
               "spaced = \"v w\" trailing\n"
               "noquotes=value\n"
               "unclosed=\"value\n"
               "no equals \"x\"\n"
               "crlf=\"dos\"\r\n"
               "empty=\"\"\n"
               "last=\"no newline\"");
    // Loading replaces the content, so this entry must be missing from the result.
    variables_set(store_, "stale", "x");
    variables_set_path(store_, path_.c_str());
    EXPECT_EQ(variables_load(store_), 1);
    std::map<std::string, std::string> expected = {
        {"name", "a"}, {"spaced ", "v w"}, {"crlf", "dos"}, {"empty", ""}, {"last", "no newline"}};
    EXPECT_EQ(contents(), expected);
}

TEST_F(Variables, LoadOfAMissingFileEmptiesTheStore)
{
    variables_set(store_, "k", "v");
    variables_set_path(store_, (dir_ + "/absent").c_str());
    // The failed load still clears the store, so a caller cannot count on the old entries after a
    // result of 0.
    EXPECT_EQ(variables_load(store_), 0);
    EXPECT_EQ(hashtab_count(store_->table), 0);
}

TEST_F(Variables, SaveAndLoadRoundTrip)
{
    variables_set_path(store_, path_.c_str());
    std::string long_value(5000, 'x'); // longer than any fixed line buffer
    // These are the awkward texts a line can still carry: a quote in the key, and an equals sign,
    // a hash or backslashes inside the value.
    std::map<std::string, std::string> entries = {{"key ", "trailing blank"},
                                                  {"empty", ""},
                                                  {"quote\"in key", "v"},
                                                  {"umlaut", "M\xfcller"},
                                                  {"symbols", "a='b' #c \\d\\ e=f"},
                                                  {"long", long_value}};
    for (const auto &[k, v] : entries)
        ASSERT_EQ(variables_set(store_, k.c_str(), v.c_str()), 1) << k;
    // Tracking is off, so the sets above left the flag at 0. It is raised by hand to show that a
    // successful save lowers it.
    store_->dirty = 1;
    ASSERT_EQ(variables_save(store_), 1);
    EXPECT_EQ(store_->dirty, 0);

    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // Only the owner may read or write the saved file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(read_file().find("umlaut=\"M\xfcller\"\n"), std::string::npos);

    variables *loaded = variables_new();
    variables_set_path(loaded, path_.c_str());
    ASSERT_EQ(variables_load(loaded), 1);
    // contents() reads store_, so the two pointers trade places for the comparison. They have to
    // be swapped back, because the next line frees the loaded store and TearDown frees the other.
    std::swap(loaded, store_);
    EXPECT_EQ(contents(), entries);
    std::swap(loaded, store_);
    variables_free(loaded);

    // Saving again keeps the same text (hash order is stable).
    std::string first = read_file();
    ASSERT_EQ(variables_save(store_), 1);
    EXPECT_EQ(read_file(), first);
}

TEST_F(Variables, FileBackedStoreRefusesEntriesALineCannotCarry)
{
    variables_set_path(store_, path_.c_str());
    variables_set(store_, "ok", "kept");
    // A quote would end the value early and a line break would end the line. An equals sign would
    // cut the key short, and a leading hash would turn the line into a comment. Such entries are
    // refused when they are set, so they cannot come back altered after a save and a load.
    struct {
        const char *key, *value;
    } refused[] = {{"q", "say \"hi\""}, {"cr", "a\rb"},   {"lf", "a\nb"},
                   {"a=b", "v"},        {"#hidden", "v"}, {"x\ny", "v"}};
    for (const auto &r : refused) {
        EXPECT_EQ(variables_set(store_, r.key, r.value), 0) << r.key;
        EXPECT_EQ(variables_get(store_, r.key), nullptr) << r.key;
    }
    EXPECT_STREQ(variables_get(store_, "ok"), "kept");
    // A refused set leaves the earlier value in place.
    EXPECT_EQ(variables_set(store_, "ok", "bad\"quote"), 0);
    EXPECT_STREQ(variables_get(store_, "ok"), "kept");

    safestring *with_zero = safestring_new(8, 8);
    // The explicit length of 3 carries the zero byte into the string, where a C string would end
    // after "a".
    safestring_append_bytes(with_zero, "a\0b", 3);
    EXPECT_EQ(variables_set_ss(store_, "z", with_zero), 0);
    safestring_free(with_zero);

    // A store without a path takes anything (posted forms, database rows).
    variables *memory = variables_new();
    EXPECT_EQ(variables_set(memory, "q", "say \"hi\"\n"), 1);

    // ... but refuses to be saved with such a value, and the old file stays.
    ASSERT_EQ(variables_save(store_), 1);
    std::string before = read_file();
    // Giving the store a path later does not remove what it already holds, so variables_save has
    // to check the entries itself. It refuses before the existing file is harmed.
    variables_set_path(memory, path_.c_str());
    EXPECT_EQ(variables_save(memory), 0);
    EXPECT_EQ(read_file(), before);
    // Copying into a file-backed store skips what it cannot hold.
    variables_set_path(memory, nullptr);
    variables_set(memory, "fine", "yes");
    // The result of 0 reports that something was skipped, though the entries that fit have been
    // copied. A caller must not read it as an unchanged target.
    EXPECT_EQ(variables_copy(store_, memory), 0);
    EXPECT_STREQ(variables_get(store_, "fine"), "yes");
    EXPECT_EQ(variables_get(store_, "q"), nullptr);
    variables_free(memory);
}

TEST_F(Variables, SaveWithoutPathOrToAnUnwritablePlaceFails)
{
    variables_set(store_, "k", "v");
    store_->dirty = 1;
    EXPECT_EQ(variables_save(store_), 0);
    variables_set_path(store_, (dir_ + "/no/such/dir/file").c_str());
    EXPECT_EQ(variables_save(store_), 0);
    // After a failed save the store still counts as dirty, so the pending change is not forgotten.
    EXPECT_EQ(store_->dirty, 1);
}
