// Tests the LCR text file (the line reader against the pool's table sizes,
// the export of every version and the import that writes only whole good
// files) and the LCR pages built for a session's pool.
#include "server/pbxpages/lcr_pages.h"
#include "server/webdata/user_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "server/base/safestring.h"
#include "server/pbxpages/components/tests/editor_fixture.h"
#include "server/webdata/tests/session_login.h"

namespace
{

// Every read in the two LcrFile tests is checked against these sizes. Indexes count from 0, so
// with two zones "ZONE 2" is already refused, as are carriers 99 and -1.
lcr_table_sizes small_tables()
{
    lcr_table_sizes s;
    s.carriers = 8;
    s.zones = 2;
    s.profiles_in_zone = 3;
    s.prefixes[0] = 3;
    s.prefixes[1] = 2;
    s.s0 = true;
    s.fallback = true;
    return s;
}

const std::string kHead = "JX-LCR\r\nver=1\r\n";
// Four lines long: after kHead and this block the next line is 7, where the "carrier 99" case
// expects its error. The block has no s0= line and is still good in version 1.
const std::string kCarrier = "CARRIER 2\r\n  name=Blue\r\n  number=0101\r\n  colour=0,0,255\r\n";

// Lines count from 1; a good file gives 0 for both error and line.
struct read_case {
    const char *what;
    std::string text;
    int error;
    int line;
};

TEST(LcrFile, ReadsWholeFilesAndNamesTheFirstBadLine)
{
    // 48 hex digits are one full profile row of 24 bytes.
    const std::string row(48, 'f');
    std::string many = kHead;
    // With the two lines of kHead the text is two lines over the limit. The error names the first
    // line beyond it, kLcrMaxLines + 1, and not the first "x".
    for (int i = 0; i < kLcrMaxLines; ++i)
        many += "x\n";
    const read_case cases[] = {
        {"empty upload", "", LCR_IMP_MAGIC, 1},
        {"carrier block", kHead + kCarrier, 0, 0},
        {"no magic", "JX-LCX\r\nver=1\r\n", LCR_IMP_MAGIC, 1},
        {"no version", "JX-LCR\r\nversion 1\r\n", LCR_IMP_VERSION, 2},
        {"empty line for name=", kHead + "CARRIER 1\r\n\r\n", LCR_IMP_NAME, 4},
        {"number= missing", kHead + "CARRIER 1\r\n  name=a\r\n  numbr=1\r\n", LCR_IMP_NUMBER, 5},
        {"carrier 99", kHead + kCarrier + "CARRIER 99\r\n  name=x\r\n", LCR_IMP_CARRIER, 7},
        {"carrier -1", kHead + "CARRIER -1\r\n", LCR_IMP_CARRIER, 3},
        {"carrier beyond an int", kHead + "CARRIER 99999999999999999999\r\n", LCR_IMP_CARRIER, 3},
        {"zone 2", kHead + "ZONE 2\r\n", LCR_IMP_ZONE, 3},
        {"zone without brace", kHead + "ZONE 1\r\n  name=z\r\n  1\r\n", LCR_IMP_BRACE, 5},
        {"prefix 3 of a zone of 2", kHead + "ZONE 1\r\n  name=z\r\n  {\r\n  1\r\n  2\r\n  3\r\n  }\r\n",
         LCR_IMP_PREFIX, 8},
        {"table without brace", kHead + "TABLE\r\n" + row + "\r\n", LCR_IMP_BRACE, 4},
        {"seven rows of six",
         kHead + "TABLE\r\n  {\r\n" +
             [&] {
                 std::string rows;
                 for (int i = 0; i < 7; ++i)
                     rows += row + "\r\n";
                 return rows;
             }() +
             "  }\r\n",
         LCR_IMP_ROW, 11},
        {"not a hex digit", kHead + "TABLE\r\n  {\r\n  ffg\r\n", LCR_IMP_HEX, 5},
        {"name over 254", kHead + "CARRIER 0\r\n  name=" + std::string(255, 'n') + "\r\n", LCR_IMP_TEXT, 4},
        {"line too long", kHead + std::string(kLcrMaxLineLength + 1, ' ') + "\r\n", LCR_IMP_LONG_LINE, 3},
        {"too many lines", many, LCR_IMP_TOO_MANY_LINES, kLcrMaxLines + 1},
        {"text after the table ignored", kHead + "TABLE\r\n  {\r\n  }\r\n  fallbackTries=2\r\nCARRIER 99\r\n",
         0, 0},
    };
    for (const read_case &c : cases) {
        SCOPED_TRACE(c.what);
        lcr_import_result r = lcr_import_read(c.text, small_tables());
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.line, c.line);
        if (c.error) {
            // This holds also where good blocks come before the bad line, as the complete carrier
            // 2 before "CARRIER 99". A caller can therefore apply the writes without having to
            // undo some of them.
            EXPECT_TRUE(r.writes.empty()); // nothing of a bad file is written
        }
    }
}

TEST(LcrFile, ProfileLinesAndBlocks)
{
    // These texts end their lines with LF alone; the reader takes them as well as CR LF.
    const std::string head = "JX-LCR\nver=2\n";
    lcr_import_result r =
        lcr_import_read(head + "TABLE\n{\n" + std::string(48, '0') + "AB\n0123456789\n}\n", small_tables());
    ASSERT_EQ(r.error, 0);
    // Each row of the table is one write.
    ASSERT_EQ(r.writes.size(), 2U);
    for (int i = 0; i < kLcrRowBytes; ++i)
        EXPECT_EQ(r.writes[0].row[i], 0) << i; // 50 digits: the last two are ignored
    // Ten digits give five bytes, two digits each; the rest of a short row is filled with 0xFF,
    // from the sixth byte here to the last one, row[23].
    const std::uint8_t five[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xFF};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(r.writes[1].row[i], five[i]) << i;
    EXPECT_EQ(r.writes[1].row[23], 0xFF);

    // An empty line in a zone block is an empty prefix and moves the counter.
    r = lcr_import_read(head + "ZONE 0\nname=z\n{\n11\n\n33\n}\n", small_tables());
    ASSERT_EQ(r.error, 0);
    // One write for the zone's name and one for each of the three prefix lines, the empty one
    // included.
    ASSERT_EQ(r.writes.size(), 4U);
    EXPECT_EQ(r.writes[2].text, "");
    // The counter starts at 0: "11" is prefix 0, the empty line prefix 1 and "33" prefix 2.
    EXPECT_EQ(r.writes[3].b, 2);
    EXPECT_EQ(r.writes[3].text, "33");

    // Version 3 skips the line after "ver=" and has four-line carrier blocks.
    r = lcr_import_read(
        "JX-LCR\nver=3\nCARRIER 7\nCARRIER 1\nname=a\nnumber=1\ncolour=1,2,3\nfallback=-1\ns0=9\n",
        small_tables());
    ASSERT_EQ(r.error, 0);
    // "CARRIER 7" is the skipped line, so it needs no name= after it. Carrier 1 gives a write for
    // its name and one for its number; the colour, fallback and s0 lines add none.
    ASSERT_EQ(r.writes.size(), 2U);
    EXPECT_EQ(r.writes[0].a, 1);

    // The result is the position behind the key: "s0=" starts at 2 and is three long, so 5. A
    // missing key gives no value instead of a position.
    EXPECT_EQ(find_after("  s0=12", "s0="), std::optional<std::size_t>(5));
    EXPECT_EQ(find_after("name", "s0="), std::nullopt);
}

// Runs the pages and the download on a pool that belongs to the session. A test logs in first, as
// rights are checked against the session's user, and calls clean() before the step whose changes
// it wants to see in dirty().
class LcrPages : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        saved_users_ = web_users;
        web_users = users_;
        user_set_password(admin_, "secret-a");
        user_set_password(anna_, "secret-b");
        under_top_page();
        session_pool_of(MODEL_WITH_SYSTELS, admin_);
        clean();
    }
    void TearDown() override
    {
        // Put back before the base class tears down, so that the global no longer points to the
        // fixture's users by then.
        web_users = saved_users_;
        EditorTest::TearDown();
    }
    void login(const char *user, const char *password)
    {
        // login_session is given only the password; the user's name has to be in the session's
        // variables before the call.
        variables_set(session_->vars, "user", user);
        login_session(web_users, session_, password);
        ASSERT_NE(user_of_session(web_users, session_), nullptr);
    }
    void features(bool fallback, bool s0)
    {
        variables_set_int(pool__->pbx_features, "lcr_fb", fallback);
        variables_set_int(pool__->pbx_features, "lcr_s0", s0);
        // The rows per zone go with the fallback feature: four with it, three without. Both have
        // to change together, or the table's size would not fit the feature.
        variables_set_int(pool__->pbx_values, "#lcr_profiles_in_zone", fallback ? 4 : 3);
    }
    // Building the page is what runs the import: it takes the file from "upload_data" and shows
    // the result in the returned HTML. The bytes are appended with their size, so a NUL in the
    // text does not cut it off.
    std::string upload(const std::string &text)
    {
        safestring *data = safestring_new(256, 256);
        safestring_append_bytes(data, text.data(), text.size());
        variables_set_ss(nav_->vars, "upload_data", data);
        safestring_free(data);
        return page(profi_impexp_lcr_page);
    }
    std::string exported()
    {
        safestring *out = safestring_new(256, 256);
        profi_impexp_lcr_download(page_, out);
        // Built with the length, so that a NUL in the output would show up in the comparisons.
        // Without the right to export, the result is an empty text.
        std::string text(safestring_cstr(out), out->length);
        safestring_free(out);
        return text;
    }
    // Carriers with names, prefixes and S0 bytes, zone 1 with a gap in its
    // prefixes, two profile rows and the fallback tries.
    void fill()
    {
        pool_set_string(pool__, 60, 0, 0, "Red <b>", 0);
        pool_set_string(pool__, 60, 1, 0, "01010", 0);
        pool_set_byte(pool__, 60, 3, 0, 3, 0);
        pool_set_byte(pool__, 60, 3, 5, 0, 0);
        pool_set_string(pool__, 61, 0, 1, "Mobile", 0);
        pool_set_string(pool__, 62, 1, 0, "0171", 0);
        // Prefix 1 stays unset. The export leaves the gap out, so after reading the file back
        // "0160" is prefix 1 and no longer prefix 2.
        pool_set_string(pool__, 62, 1, 2, "0160", 0);
        std::uint8_t row[kLcrRowBytes];
        // Each byte is written as "11", so this row appears in the file as 48 ones.
        std::memset(row, 0x11, sizeof row);
        std::memcpy(cfgdata_bytes(pool_lcr_profile_row(pool__, 63, 0, 1)), row, sizeof row);
        pool_set_byte(pool__, 64, 0, 0, 2, 0);
    }
    user_manager *saved_users_ = nullptr;
};

TEST_F(LcrPages, EveryVersionReadsBackWithItsS0Bytes)
{
    login("admin", "secret-a");
    struct version_case {
        bool fallback, s0;
        const char *version;
        // Lines of one carrier block with its heading: CARRIER, name, number and colour make four,
        // and fallback and S0 add one each. Both together give 6.
        int carrier_lines;
    };
    for (const version_case &v :
         {version_case{true, true, "ver=4", 6}, version_case{true, false, "ver=2", 5},
          version_case{false, true, "ver=1", 5}, version_case{false, false, "ver=1", 4}}) {
        SCOPED_TRACE(v.version);
        session_pool_of(MODEL_WITH_SYSTELS, admin_);
        features(v.fallback, v.s0);
        default_lcr_tables(pool__, 0, 0);
        fill();
        const std::string file = exported();
        // rfind with position 0 matches only at the start of the text.
        ASSERT_EQ(file.rfind(std::string("JX-LCR\r\n") + v.version + "\r\n", 0), 0U) << file;
        const std::size_t zone = file.find("ZONE 0");
        const std::size_t second = file.find("CARRIER 1");
        // Only the two head lines and the block of carrier 0 come before "CARRIER 1", so for
        // version 4 this counts 2 + 6 = 8 line ends.
        EXPECT_EQ(std::count(file.begin(), file.begin() + static_cast<long>(second), '\n'),
                  2 + v.carrier_lines);
        EXPECT_NE(file.find("ZONE 1\r\n  name=Mobile\r\n  {\r\n  0171\r\n  0160\r\n  }\r\n"),
                  std::string::npos);
        EXPECT_NE(file.find("  " + std::string(48, '1') + "\r\n"), std::string::npos);
        EXPECT_NE(zone, std::string::npos);
        EXPECT_EQ(file.find("fallbackTries=2") != std::string::npos, v.fallback);

        // Reset by hand, then the file restores every value (the zone's
        // prefixes compacted), S0 bytes included in version 1.
        default_lcr_tables(pool__, 0, 0);
        // Makes sure the reset did change the tables; otherwise the equal export after the upload
        // would prove nothing.
        ASSERT_NE(exported(), file);
        clean();
        const std::string html = upload(file);
        EXPECT_NE(html.find("text_lcr_ul_ok"), std::string::npos);
        EXPECT_EQ(exported(), file);
        if (v.s0) {
            EXPECT_EQ(bytes(60, 3, 0)[0], 3);
            EXPECT_EQ(bytes(60, 3, 5)[0], 0);
        }
        EXPECT_EQ(bytes(62, 1, 1), (std::vector<int>{'0', '1', '6', '0', 0})); // moved up
        // The page drops the upload once it has read it, so building it again does not import the
        // file a second time.
        EXPECT_EQ(nav_var("upload_data"), nullptr);

        // The same file again changes nothing, so nothing is to be sent.
        clean();
        upload(file);
        EXPECT_EQ(exported(), file);
        // The text after << is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(dirty().empty()) << dirty().front();
    }
}

// A text with a CR or a NUL inside is read as the pool keeps it (up to the
// NUL) and the export writes it (a blank for the CR): the file written
// back reads the same again and changes nothing.
TEST_F(LcrPages, TextsWithACarriageReturnOrANulExportAsTheyWereRead)
{
    using namespace std::string_literals;
    login("admin", "secret-a");
    features(false, false);
    // The s suffix keeps the length of the literal; without it the text would end at the first
    // NUL. A letter or a backslash follows each \0 here, because an octal digit would become part
    // of the escape.
    const std::string file = "JX-LCR\r\nver=1\r\nCARRIER 0\r\n  name=ab\r\0cd\r\n  number=01\r1\0\r\n"
                             "  colour=0,0,255\r\nZONE 0\r\n  name=z\0one\r\n  {\r\n  0171\r\0x\r\n  }\r\n"s;
    const lcr_import_result r = lcr_import_read(file, lcr_sizes_of(pool__));
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.writes.size(), 4U);
    EXPECT_EQ(r.writes[0].text, "ab");
    // The CR between two digits becomes a blank and the text ends at the NUL. In "ab" and "0171"
    // the CR stands right before the NUL, and nothing of it remains.
    EXPECT_EQ(r.writes[1].text, "01 1");
    EXPECT_EQ(r.writes[2].text, "z");
    EXPECT_EQ(r.writes[3].text, "0171");
    EXPECT_NE(upload(file).find("text_lcr_ul_ok"), std::string::npos);
    const std::string written = exported();
    EXPECT_NE(written.find("CARRIER 0\r\n  name=ab\r\n  number=01 1\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("ZONE 0\r\n  name=z\r\n  {\r\n  0171\r\n  }\r\n"), std::string::npos) << written;
    clean();
    upload(written);
    EXPECT_EQ(exported(), written);
    EXPECT_TRUE(dirty().empty()) << dirty().front();
}

TEST_F(LcrPages, ABadFileLeavesTheTablesAsTheyWere)
{
    login("admin", "secret-a");
    fill();
    clean();
    const std::string before = exported();
    std::string file = before;
    // The line end belongs to the search text, so that only carrier 3 matches and not a number
    // that begins with 3. The replace below covers just the nine characters of "CARRIER 3".
    const std::size_t at = file.find("CARRIER 3\r\n");
    ASSERT_NE(at, std::string::npos);
    file.replace(at, 9, "CARRIER 99");
    // The line ends before the changed block, plus one, give its line number counted from 1.
    const int line =
        static_cast<int>(std::count(file.begin(), file.begin() + static_cast<long>(at), '\n')) + 1;
    const std::string html = upload(file);
    EXPECT_NE(html.find("text_lcr_ul_error"), std::string::npos);
    EXPECT_NE(html.find("text_lcr_ul_err_0x06"), std::string::npos);
    EXPECT_NE(html.find("text_pb_imp_line"), std::string::npos);
    EXPECT_EQ(lcr_import_read(file, lcr_sizes_of(pool__)).line, line);
    EXPECT_NE(html.find("cancel_off.gif"), std::string::npos);
    EXPECT_EQ(exported(), before);
    EXPECT_TRUE(dirty().empty());
    // The result shows once: the next build offers the upload form again.
    EXPECT_EQ(page(profi_impexp_lcr_page).find("text_lcr_ul_error"), std::string::npos);
}

TEST_F(LcrPages, TheFileNeedsAnAdministratorOrTheLcrRight)
{
    // Filled directly in the pool, which needs no login, so the empty export below comes from the
    // missing right and not from empty tables.
    fill();
    clean();
    login("anna", "secret-b");
    EXPECT_EQ(exported(), "");
    std::string html = upload("JX-LCR\r\nver=1\r\n");
    EXPECT_NE(html.find("text_lcr_no_right"), std::string::npos);
    // A refused upload is dropped too, so it cannot be imported later when the right has been
    // given.
    EXPECT_EQ(nav_var("upload_data"), nullptr);
    EXPECT_TRUE(dirty().empty());

    // Takes effect in the running session without a new login: the right is looked up at each
    // export and upload.
    variables_set(anna_->rights, "lcr", "1");
    EXPECT_EQ(exported().rfind("JX-LCR\r\n", 0), 0U);
    html = upload("JX-LCR\r\nver=1\r\nCARRIER 0\r\n  name=Anna's\r\n  number=1\r\n");
    EXPECT_NE(html.find("text_lcr_ul_ok"), std::string::npos);
    EXPECT_EQ(bytes(60, 0, 0)[0], 'A');
}

TEST_F(LcrPages, PageHasTheEditorWithItsToolButtons)
{
    login("admin", "secret-a");
    std::string html = page(profi_lcr_page);
    for (const char *key : {"text_ul_lcr", "text_dl_lcr", "filename=export.lcr", "profi_impexp_lcr"})
        EXPECT_NE(html.find(key), std::string::npos) << key;
    EXPECT_STREQ(variables_get(session_->vars, "dl_for_task"), "jxset");
    // An empty upload (a click without a file) is refused: the tables stay.
    fill();
    // Prefix 0 of zone 1, "0171" from fill(), stands for the tables here.
    const std::vector<int> before = bytes(62, 1, 0);
    html = upload("");
    EXPECT_NE(html.find("text_lcr_ul_error"), std::string::npos);
    EXPECT_EQ(bytes(62, 1, 0), before);
}

} // namespace
