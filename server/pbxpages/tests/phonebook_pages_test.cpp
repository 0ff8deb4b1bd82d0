// Tests the phone-book text file (reading a whole upload before anything
// is written, placing entries, the export layout) and the phone-book pages
// built for a session's pool: the tool buttons, clear-all, the preview and
// the import.
#include "server/pbxpages/phonebook_pages.h"
#include "server/webdata/user_manager.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "server/base/safestring.h"
#include "server/pbxpages/components/tests/editor_fixture.h"
#include "server/pbxpages/jxset_pages.h"
#include "server/webdata/tests/session_login.h"

namespace
{

// Stands for an empty book: the reader asks this for an entry number and is told that it is free.
bool none_taken(int)
{
    return false;
}

// One file and what reading it must give. The line counts from 1 and is 0 when there is no error;
// entries is the number of entries returned.
struct read_case {
    const char *what;
    std::string text;
    bool numbered;
    int error;
    int line;
    int entries;
};

TEST(PhonebookFile, ReadsWholeFilesAndNamesTheFirstBadLine)
{
    // Each of these oversteps its limit by one: 255 characters where 254 are allowed, a line of
    // the maximum length plus one, and, because the loop runs up to and including
    // kPbImportMaxLines, one line too many.
    const std::string long_field(255, 'x');
    const std::string long_line(kPbImportMaxLineLength + 1, 'y');
    std::string many;
    for (int i = 0; i <= kPbImportMaxLines; ++i)
        many += "\"a\"\t\"1\"\n";
    const read_case cases[] = {
        {"numbered CR LF", "\"000\"\t\"Anna\"\t\"12\"\r\n\"007\"\t\"Bert\"\t\"13\"\r\n", true, 0, 0, 2},
        {"LF only", "\"000\"\t\"Anna\"\t\"12\"\n\"007\"\t\"Bert\"\t\"13\"\n", true, 0, 0, 2},
        {"no quotes, no last line end", "3\tAnna\t12", true, 0, 0, 1},
        {"empty lines skipped", "\n\r\n\"a\"\t\"1\"\n\n", false, 0, 0, 1},
        {"extra fields ignored", "\"a\"\t\"1\"\t\"x\"\t\"y\"\n", false, 0, 0, 1},
        {"empty file", "", true, 0, 0, 0},
        {"number = book size", "\"000\"\t\"a\"\t\"1\"\n\"100\"\t\"a\"\t\"1\"\n", true, 2, 2, 0},
        {"number -1", "\"-1\"\t\"a\"\t\"1\"\n", true, 2, 1, 0},
        {"huge number", "\"99999999999999999999\"\t\"a\"\t\"1\"\n", true, 2, 1, 0},
        {"line 3 has one field", "\"a\"\t\"1\"\n\"b\"\t\"2\"\n\"c\"\n\"d\"\t\"4\"\n", false, 3, 3, 0},
        {"numbered line without number field", "\"001\"\t\"a\"\n", true, 3, 1, 0},
        {"name over 254", "\"" + long_field + "\"\t\"1\"\n", false, 3, 1, 0},
        {"number over 254", "\"a\"\t\"" + long_field + "\"\n", false, 3, 1, 0},
        {"line too long", "\"a\"\t\"1\"\n" + long_line + "\n", false, 4, 2, 0},
        {"too many lines", many, false, 5, kPbImportMaxLines + 1, 0},
    };
    for (const read_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Unnumbered lines that find no free entry are dropped without an error. The row with too
        // many lines gets a book larger than the file, so the line limit is what stops it.
        const int size = c.error == 5 ? kPbImportMaxLines + 10 : 100;
        pb_import_result r = phonebook_import_read(c.text, c.numbered, size, none_taken);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.line, c.line);
        // A bad file writes nothing, not even the lines before the error.
        EXPECT_EQ(static_cast<int>(r.entries.size()), c.entries);
    }
}

TEST(PhonebookFile, FieldsLoseTheirQuotes)
{
    // Quotes of both kinds go from the ends of a field, several in a row if need be, but stay
    // inside it: 'O"Neil'" becomes O"Neil, and the doubled quote after +49 30 disappears. The
    // number "012" is read as decimal 12, not as octal 10.
    pb_import_result r = phonebook_import_read("\"012\"\t'O\"Neil'\"\t\"+49 30\"\"\n", true, 100, none_taken);
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.entries.size(), 1U);
    EXPECT_EQ(r.entries[0].entry, 12);
    EXPECT_EQ(r.entries[0].name, "O\"Neil");
    EXPECT_EQ(r.entries[0].number, "+49 30");
    // A text where a number belongs reads as entry 0.
    r = phonebook_import_read("\"x\"\t\"a\"\t\"1\"\n", true, 100, none_taken);
    ASSERT_EQ(r.entries.size(), 1U);
    EXPECT_EQ(r.entries[0].entry, 0);
}

TEST(PhonebookFile, UnnumberedLinesTakeTheNextFreeEntries)
{
    // With 0, 1 and 3 in use, "a" goes to 2, and "b" passes over 3 to 4. The set does not learn of
    // the new entry 2, so the reader itself has to go on behind the entry it gave out last.
    const std::set<int> used = {0, 1, 3};
    auto taken = [&](int n) { return used.count(n) > 0; };
    pb_import_result r = phonebook_import_read("\"a\"\t\"1\"\n\"b\"\t\"2\"\n", false, 10, taken);
    ASSERT_EQ(r.entries.size(), 2U);
    EXPECT_EQ(r.entries[0].entry, 2);
    EXPECT_EQ(r.entries[1].entry, 4);
    // A full book drops the rest without an error.
    r = phonebook_import_read("\"a\"\t\"1\"\n\"b\"\t\"2\"\n\"c\"\t\"3\"\n", false, 5, taken);
    EXPECT_EQ(r.error, 0);
    // A book of 5 ends at entry 4, so 2 and 4 are the free places: "a" and "b" get them, and "c"
    // is dropped.
    ASSERT_EQ(r.entries.size(), 2U);
}

// Fixture for the phone-book pages: an emptied book in the administrator's pool, and passwords for
// both users. Nobody is logged in yet, as the tests differ in whom they need. Names are kept under
// 30,0 and numbers under 30,1, both by entry number.
class PhonebookPages : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        // Saved before the next line replaces the global; the other way round, TearDown would put
        // the fixture's own manager back.
        saved_users_ = web_users;
        web_users = users_;
        user_set_password(admin_, "secret-a");
        user_set_password(anna_, "secret-b");
        under_top_page();
        session_pool_of(MODEL_WITH_SYSTELS, admin_);
        size_ = variables_get_int(pool__->pbx_values, "#pb");
        // Both strings of every entry are emptied, so the tests can name exact entries and exact
        // export text. The clean() after the loop takes these writes out of the dirty list, which
        // several tests compare as a whole.
        for (int n = 0; n < size_; ++n) {
            pool_set_string(pool__, 30, 0, n, "", 0);
            pool_set_string(pool__, 30, 1, n, "", 0);
        }
        clean();
    }
    void TearDown() override
    {
        web_users = saved_users_;
        EditorTest::TearDown();
    }
    void login(const char *user, const char *password)
    {
        variables_set(session_->vars, "user", user);
        login_session(web_users, session_, password);
        ASSERT_NE(user_of_session(web_users, session_), nullptr);
    }
    // Leaves the text in upload_data, where the import page looks for a file, without going
    // through a real upload.
    void upload(const std::string &text)
    {
        safestring *data = safestring_new(256, 256);
        safestring_append_bytes(data, text.data(), text.size());
        variables_set_ss(nav_->vars, "upload_data", data);
        safestring_free(data);
    }
    // Reads the name of entry n. The pool hands the text out through a pointer that is released
    // here with jx_free, so it is copied first; no text at all reads as empty.
    std::string name(int n)
    {
        char *text = nullptr;
        pool_get_string(pool__, 30, 0, n, &text);
        std::string value = text ? text : "";
        jx_free(text);
        return value;
    }
    // Runs the download into a buffer and returns it as a string, using the buffer's length, so
    // that the tests can compare the file byte by byte.
    std::string exported()
    {
        safestring *out = safestring_new(256, 256);
        profi_impexp_pb_download(page_, out);
        std::string text(safestring_cstr(out), out->length);
        safestring_free(out);
        return text;
    }
    user_manager *saved_users_ = nullptr;
    int size_ = 0;
};

TEST_F(PhonebookPages, ExportWritesUsedEntriesOnly)
{
    login("admin", "secret-a");
    // The test writes entry 12, so the book needs at least 13 entries.
    ASSERT_GT(size_, 12);
    EXPECT_EQ(exported(), "");
    pool_set_string(pool__, 30, 0, 5, "Anna", 0);
    // An entry with a name but no number still counts as used and is written with an empty last
    // field. The entry number is padded to three digits, and the line ends in CR LF.
    EXPECT_EQ(exported(), "\"005\"\t\"Anna\"\t\"\"\r\n");
    // Separators and quotes inside a field would break the line: blanks.
    pool_set_string(pool__, 30, 0, 12, "a\tb\"c", 0);
    pool_set_string(pool__, 30, 1, 12, "1\r\n2", 0);
    // Every unwanted character becomes a blank of its own, so the CR LF inside the number gives
    // two blanks: "1  2".
    EXPECT_EQ(exported(), "\"005\"\t\"Anna\"\t\"\"\r\n\"012\"\t\"a b c\"\t\"1  2\"\r\n");
}

TEST_F(PhonebookPages, ExportAndImportNeedAnAdministrator)
{
    pool_set_string(pool__, 30, 0, 5, "Anna", 0);
    login("anna", "secret-b");
    EXPECT_EQ(exported(), "");
    upload("\"001\"\t\"x\"\t\"1\"\n");
    // Numbered lines and the import mode are set by hand, as if the preview had been passed. The
    // refusal must therefore come from the user's rights and not from a missing confirmation.
    variables_set_int(nav_->vars, "pb_imp_an", 1);
    variables_set_int(nav_->vars, "pb_imp_mode", 1);
    std::string html = page(profi_impexp_pb_page);
    EXPECT_NE(html.find("text_pb_admin_only"), std::string::npos);
    EXPECT_EQ(name(1), "");
    // The refused file is also dropped, so it cannot be imported by a later request of the same
    // session.
    EXPECT_EQ(nav_var("upload_data"), nullptr);
    EXPECT_EQ(nav_var("pb_imp_data"), nullptr);
}

TEST_F(PhonebookPages, PreviewWritesNothingAndImportRestoresTheExport)
{
    login("admin", "secret-a");
    pool_set_string(pool__, 30, 0, 3, "Anna", 0);
    pool_set_string(pool__, 30, 1, 3, "12", 0);
    pool_set_string(pool__, 30, 0, 9, "<b>Bert</b>", 0);
    // The export is kept as the reference, and then the book is emptied. Whatever the second
    // export holds must have come from the import.
    const std::string file = exported();
    phonebook_clear_all(nav_, nullptr);
    EXPECT_EQ(exported(), "");
    clean();

    upload(file);
    // The export writes entry numbers, so the import has to be told that the lines are numbered;
    // Bert then returns to entry 9 instead of the next free one.
    variables_set_int(nav_->vars, "pb_imp_an", 1);
    std::string html = page(profi_impexp_pb_page);
    EXPECT_NE(html.find("text_pb_imp_start"), std::string::npos);
    EXPECT_EQ(html.find("<b>Bert"), std::string::npos); // names are shown as text
    EXPECT_NE(html.find("&lt;b&gt;Bert"), std::string::npos);
    EXPECT_TRUE(dirty().empty());

    pb_import_confirm(nav_, nullptr);
    html = page(profi_impexp_pb_page);
    EXPECT_NE(html.find("text_pb_imp_ok"), std::string::npos);
    EXPECT_EQ(exported(), file);
    // The set leaves order and repeats out of the comparison. Entry 9 has no number, and 30,1,9 is
    // missing from the list: an empty field is not written over an empty string.
    const auto touched = dirty();
    EXPECT_EQ(std::set<std::string>(touched.begin(), touched.end()),
              (std::set<std::string>{"30,0,3", "30,1,3", "30,0,9"}));

    // The second argument picks the action: null starts the import, while the 1 passed here as a
    // pointer ends it and drops the file, the data read from it and the mode.
    pb_import_confirm(nav_, reinterpret_cast<void *>(std::intptr_t{1}));
    EXPECT_EQ(nav_var("upload_data"), nullptr);
    EXPECT_EQ(nav_var("pb_imp_data"), nullptr);
    EXPECT_EQ(nav_var("pb_imp_mode"), nullptr);
}

TEST_F(PhonebookPages, ABadFileShowsTheErrorAndNeverImports)
{
    login("admin", "secret-a");
    // The third line has one field, which is error 3; the page shows it through the text key that
    // ends in 0x03. The two good lines before it must not get through either.
    upload("\"a\"\t\"1\"\n\"b\"\t\"2\"\n\"c\"\n");
    std::string html = page(profi_impexp_pb_page);
    EXPECT_NE(html.find("text_pb_imp_err_0x03"), std::string::npos);
    EXPECT_EQ(html.find("text_pb_imp_start"), std::string::npos);
    // Even a forced import writes nothing of a bad file.
    pb_import_confirm(nav_, nullptr);
    page(profi_impexp_pb_page);
    // Entry 0 is where "a" would have gone, since the book is empty and the lines have no numbers.
    EXPECT_EQ(name(0), "");
    EXPECT_TRUE(dirty().empty());
}

TEST_F(PhonebookPages, PreviewShowsTenRowsAndImportWritesAll)
{
    login("admin", "secret-a");
    ASSERT_GE(size_, 25);
    std::string file;
    for (int i = 0; i < 25; ++i)
        file += "\"n" + std::to_string(i) + "\"\t\"" + std::to_string(100 + i) + "\"\r\n";
    upload(file);
    std::string html = page(profi_impexp_pb_page);
    // The preview stops after ten of the 25 rows, and a single row of dots stands for the other
    // 15.
    EXPECT_EQ(count(html, "cfg_pb_entry_nr"), 10);
    EXPECT_EQ(count(html, ">...<"), 1);
    pb_import_confirm(nav_, nullptr);
    page(profi_impexp_pb_page);
    EXPECT_EQ(name(0), "n0");
    // The last entry shows that the limit of ten belongs to the preview and does not cut the
    // import short.
    EXPECT_EQ(name(24), "n24");
}

TEST_F(PhonebookPages, ImportWritesOnceHoweverOftenThePageIsBuilt)
{
    login("admin", "secret-a");
    // These entries are in use, so the two lines of the file belong in 2 and 4.
    for (int n : {0, 1, 3})
        pool_set_string(pool__, 30, 0, n, "used", 0);
    clean();
    upload("\"a\"\t\"1\"\n\"b\"\t\"2\"\n");
    page(profi_impexp_pb_page);
    EXPECT_TRUE(dirty().empty());
    pb_import_confirm(nav_, nullptr);
    // A second click of the start button (a resent post) writes nothing new.
    pb_import_confirm(nav_, nullptr);
    for (int build = 0; build < 3; ++build) { // the page itself, a reload, a page jump back
        std::string html = page(profi_impexp_pb_page);
        EXPECT_NE(html.find("text_pb_imp_ok"), std::string::npos);
    }
    EXPECT_EQ(name(2), "a");
    EXPECT_EQ(name(4), "b");
    // A repeated import would find 2 and 4 taken by the first one and put "a" and "b" into 5 and
    // 6. These entries staying empty is the proof that one import took place.
    for (int n : {5, 6, 7})
        EXPECT_EQ(name(n), "") << n;
    const auto touched = dirty();
    EXPECT_EQ(std::set<std::string>(touched.begin(), touched.end()),
              (std::set<std::string>{"30,0,2", "30,1,2", "30,0,4", "30,1,4"}));
}

TEST_F(PhonebookPages, ClearAllEmptiesOnlyUsedEntries)
{
    login("admin", "secret-a");
    pool_set_string(pool__, 30, 0, 4, "Anna", 0);
    clean();
    phonebook_clear_all(nav_, nullptr);
    // Entry 4 had a name but no number, so exactly one write is expected: clearing skips strings
    // that are already empty.
    EXPECT_EQ(dirty(), (std::vector<std::string>{"30,0,4"}));
    EXPECT_EQ(name(4), "");
}

TEST_F(PhonebookPages, PageHasToolButtonsUnlessPrinting)
{
    login("admin", "secret-a");
    std::string html = page(profi_phonebook_page);
    for (const char *key :
         {"text_ul_pb", "text_dl_pb", "text_clear_all_pb", "text_clear_all_pb_cf", "filename=export.txt"})
        EXPECT_NE(html.find(key), std::string::npos) << key;
    // Building the page also notes in the session which task the download belongs to, so the
    // export link depends on the page having been built first.
    EXPECT_STREQ(variables_get(session_->vars, "dl_for_task"), "jxset");
    reg_->print_mode = 1;
    html = page(profi_phonebook_page);
    EXPECT_EQ(html.find("text_ul_pb"), std::string::npos);
}

TEST_F(PhonebookPages, ContactPageFiltersAndHidesWhatTheClassicBookLacks)
{
    login("admin", "secret-a");
    pool_set_string(pool__, 30, 0, 3, "Anna", 0);
    pool_set_string(pool__, 30, 1, 3, "12", 0);
    pool_set_string(pool__, 30, 0, 9, "<b>Bert</b>", 0);
    std::string html = page(profi_phonebook2_page);
    EXPECT_NE(html.find("value=\"Anna\""), std::string::npos);
    EXPECT_NE(html.find("value=\"&lt;b&gt;Bert&lt;/b&gt;\""), std::string::npos) << "names are escaped";
    EXPECT_EQ(html.find("<b>Bert"), std::string::npos);
    for (const char *key : {"name=\"pb_filter\"", "text_ul_pb", "text_dl_pb", "filename=export.txt"})
        EXPECT_NE(html.find(key), std::string::npos) << key;
    // The classic book: one number per entry, no type, no default, no owner.
    EXPECT_EQ(html.find("cfg_pb2_set_default"), std::string::npos);
    EXPECT_EQ(html.find("new_sm_off.gif"), std::string::npos);

    // A filter typed narrows the book; the variable keeps it for the next page.
    post("pb_filter=An");
    // The post only has to store the filter; the narrowing happens when the page is built next.
    // "An" then keeps Anna and leaves Bert out.
    EXPECT_STREQ(nav_var("pb_filter"), "An");
    html = page(profi_phonebook2_page);
    EXPECT_NE(html.find("value=\"Anna\""), std::string::npos);
    EXPECT_EQ(html.find("Bert"), std::string::npos);

    // Printing shows the whole book without the filter row or the buttons.
    reg_->print_mode = 1;
    // The filter "An" is still stored at this point, so finding Bert again shows that printing
    // ignores it.
    html = page(profi_phonebook2_page);
    EXPECT_NE(html.find("Bert"), std::string::npos);
    for (const char *key : {"name=\"pb_filter\"", "text_ul_pb", "text_dl_pb"})
        EXPECT_EQ(html.find(key), std::string::npos) << key;
}

TEST_F(PhonebookPages, ContactPageOfTheExtendedBookShowsNumbersWithTypes)
{
    login("admin", "secret-a");
    const std::uint8_t layout[5] = {31, 0, 32, 0, 1};
    // The changed layout in the pool's description is what makes this an extended book, so it is
    // set before the page is built. Name and number are then written to the same entry, 3, under
    // groups other than the classic 30.
    std::memcpy(pool__->description->phonebook_layout, layout, 5);
    pool_set_string(pool__, 31, 0, 3, "Anna", 0);
    pool_set_string(pool__, 32, 0, 3, "0301", 0);
    const std::uint8_t link[4] = {3, 0, 16, 1};
    pool_set_block(pool__, 32, 1, 3, link, 4, 0);
    const std::string html = page(profi_phonebook2_page);
    EXPECT_NE(html.find("value=\"Anna\""), std::string::npos);
    EXPECT_NE(html.find("value=\"0301\""), std::string::npos);
    // These two marks are the ones the classic book must not show, so together the two tests tie
    // them to the layout.
    EXPECT_NE(html.find("cfg_pb2_set_default"), std::string::npos) << "the default number is marked";
    EXPECT_NE(html.find("new_sm_off.gif"), std::string::npos) << "numbers can be added";
}

} // namespace
