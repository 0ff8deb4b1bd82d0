// Tests the phone-book element over a factory pool: the new-entry row, the
// search mask, paging and print, checked names and numbers, escaping and
// the letter bar.
#include "server/pbxpages/components/phonebook_editor.h"

#include <string>
#include <vector>

#include "server/pbxpages/components/tests/editor_fixture.h"

namespace
{

class PhonebookEditor : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        session_pool_of(MODEL_WITH_SYSTELS, admin_);
        // The size of the book comes from the pool, and valid entries run from 0 to entries - 1.
        entries = variables_get_int(pool__->pbx_values, "#pb");
    }
    // Writes the name to 30/0/k and the number to 30/1/k directly, past the checks that posted
    // values go through. It also marks the elements as changed, so tests that count changes call
    // clean() afterwards.
    void entry(int k, const char *name, const char *number = "")
    {
        pool_set_string(pool__, 30, 0, k, name, 0);
        pool_set_string(pool__, 30, 1, k, number, 0);
    }
    std::string editor()
    {
        return build([&] { return phonebook_editor(page_, reg_, 0); });
    }
    std::string text(int ugrp, int k)
    {
        char *t = nullptr;
        pool_get_string(pool__, 30, ugrp, k, &t);
        std::string s = t ? t : "";
        // The string handed out by pool_get_string belongs to the caller and is freed once copied.
        // A missing one is reported as empty text.
        jx_free(t);
        return s;
    }
    static bool has(const std::string &html, const std::string &what)
    {
        return html.find(what) != std::string::npos;
    }
    // The entries listed in the table (the new-entry row left out).
    std::vector<int> listed(const std::string &html)
    {
        // The new-entry row uses the same field names and stands before the table, so only the
        // text from "pb_page" on is searched. Without a table the result is empty. The closing
        // quote in the search keeps entry 1 from matching entry 12.
        const std::size_t table = html.find("name=\"pb_page\"");
        std::vector<int> out;
        if (table == std::string::npos)
            return out;
        const std::string part = html.substr(table);
        for (int k = 0; k < entries; ++k)
            if (has(part, "name=\"cfg_30_0_" + std::to_string(k) + "\""))
                out.push_back(k);
        return out;
    }
    int entries = 0;
};

TEST_F(PhonebookEditor, ANewEntryLandsInTheFirstFreeSlotAndIsShownAtOnce)
{
    ASSERT_GT(entries, 10);
    entry(0, "Anton", "11");
    entry(1, "Berta", "12");
    clean();
    std::string html = editor();
    // Entries 0 and 1 are taken, so 2 is the first free one, and the new-entry row carries the
    // field names of that entry.
    EXPECT_STREQ(nav_var("pb_ee"), "2");
    const std::size_t fresh = html.find("name=\"pb_ne\"");
    ASSERT_NE(fresh, std::string::npos);
    EXPECT_TRUE(has(html.substr(fresh), "name=\"cfg_30_0_2\""));
    post("cfg_30_0_2=Zora&cfg_30_1_2=0301234");
    EXPECT_EQ(text(0, 2), "Zora");
    EXPECT_EQ(text(1, 2), "0301234");
    // Name and number are separate elements, which makes two changes for one new entry.
    EXPECT_EQ(dirty().size(), 2u);
    // The next build notices that the offered entry has been filled: it sets the search mask to
    // the new name, so that only this entry is listed, and moves on to the next free one, 3.
    html = editor();
    EXPECT_STREQ(nav_var("pb_searchmask"), "Zora");
    EXPECT_STREQ(nav_var("pb_ee"), "3");
    EXPECT_EQ(listed(html), std::vector<int>{2});
}

TEST_F(PhonebookEditor, AFullBookHasNoNewEntryRow)
{
    for (int k = 0; k < entries; ++k)
        entry(k, ("N" + std::to_string(k)).c_str());
    const std::string html = editor();
    EXPECT_FALSE(has(html, "pb_ne"));
    // The value -1 stands for no free entry.
    EXPECT_STREQ(nav_var("pb_ee"), "-1");
    EXPECT_TRUE(has(html, ">" + std::to_string(entries) + "/" + std::to_string(entries) + "<"));
}

struct mask_case {
    const char *mask;
    std::vector<int> listed;
};

TEST_F(PhonebookEditor, MasksMatchAnIndexOrNamesAndNumbers)
{
    entry(0, "Anna", "0301");
    entry(1, "anton", "0402");
    entry(2, "Berta");
    entry(3, " Bob");
    entry(4, "", "0309"); // a number without name
    entry(5, "Carl", "5");
    entry(6, "Dora", "#51"); // a service number
    entry(12, "Zeno");
    // Case is ignored and the shorter of mask and text decides, so "ANNABELL" finds "Anna"; an
    // empty name does not count as agreeing, or entry 4 would be listed too. A mask of "#" and
    // digits names an entry by its index and is also compared with the numbers: "#5" finds entry 5
    // and, through "#51", entry 6. A bare "#" holds no index and finds only entry 6. The empty
    // mask lists named entries, so entry 4 is left out.
    const mask_case cases[] = {
        {"", {0, 1, 2, 3, 5, 6, 12}}, // every named entry
        {"an", {0, 1}},
        {"ANNABELL", {0}}, // the name agrees with the mask's beginning
        {"bo", {3}},       // leading blanks skipped
        {"030", {0, 4}},   // numbers too
        {"#5", {5, 6}},    // entry 5, or a number that agrees
        {"#12", {12}},
        {"#4", {4}}, // a number is enough
        {"#7", {}},  // an empty entry
        {".*", {}},  // no patterns
        {"%", {}},
        {"#", {6}},
    };
    for (const mask_case &c : cases) {
        SCOPED_TRACE(std::string("mask \"") + c.mask + "\"");
        nav_var("pb_searchmask", c.mask);
        EXPECT_EQ(listed(editor()), c.listed);
    }
    // Sorted by name on request.
    nav_var("pb_searchmask", "");
    nav_var("pb_sort", "1");
    // listed() reports in index order whatever the page shows, so this checks that sorting keeps
    // all seven named entries.
    EXPECT_EQ(listed(editor()).size(), 7u);
}

TEST_F(PhonebookEditor, PagingAndPrintMode)
{
    for (int k = 0; k < 25; ++k)
        entry(k, ("Name" + std::to_string(k)).c_str());
    variables_set(session_->vars, "page_height", "480"); // (480 - 180) / 30 = 10 rows
    std::string html = editor();
    EXPECT_EQ(listed(html).size(), 10u);
    // The image appears only where its button leads somewhere: the first page has just the one for
    // down, the last page just the one for up.
    EXPECT_TRUE(has(html, "page_down_off.gif"));
    EXPECT_FALSE(has(html, "page_up_off.gif"));
    EXPECT_EQ(count(html, "delete_sm_off.gif"), 10);
    // Deleting clears name and number together. The quotes within the script are escaped, because
    // the whole call stands in an attribute.
    EXPECT_TRUE(has(
        html, "href=\"javascript:form_clear(&#39;cfg_30_0_0&#39;);%20form_clear(&#39;cfg_30_1_0&#39;)\""));
    // The offset travels as a number in the pointer argument. From 20 on, 5 of the 25 entries are
    // left.
    phonebook_page_clicked(nav_, reinterpret_cast<void *>(20));
    html = editor();
    EXPECT_EQ(listed(html).size(), 5u);
    EXPECT_FALSE(has(html, "page_down_off.gif"));
    EXPECT_TRUE(has(html, "page_up_off.gif"));
    // A new mask starts at the first match again.
    phonebook_letter_clicked(nav_, reinterpret_cast<void *>('N'));
    // The old offset is put back by hand after the letter was chosen. Keeping it would show 5
    // rows, so 10 rows prove that the changed mask reset it; all 25 names begin with N.
    nav_var("pb_offset", "20");
    html = editor();
    EXPECT_EQ(listed(html).size(), 10u);

    // Printing lists every match, without buttons, letter bar or new entry.
    reg_->print_mode = 1;
    html = editor();
    // Print mode ignores the page height that limited the earlier pages to 10 rows.
    EXPECT_EQ(count(html, "cfg_pb_entry_nr"), 25);
    EXPECT_FALSE(has(html, "delete_sm_off.gif"));
    EXPECT_FALSE(has(html, "page_down_off.gif"));
    EXPECT_FALSE(has(html, "pb_ne"));
    EXPECT_FALSE(has(html, "ls_65"));
    EXPECT_FALSE(has(html, "<input class=\"inputelement\""));
}

TEST_F(PhonebookEditor, NamesAndNumbersAreCheckedAndShownAsText)
{
    entry(0, "<b>Bold</b>", "12");
    std::string html = editor();
    // The stored name holds markup, which has to reach the page escaped, or the browser would take
    // it as tags.
    EXPECT_FALSE(has(html, "<b>Bold"));
    EXPECT_TRUE(has(html, "&lt;b&gt;Bold&lt;/b&gt;"));
    clean();
    struct refused {
        const char *query;
    } cases[] = {
        {"cfg_30_0_0=Zo%3Cra"},                   // a character no name may hold
        {"cfg_30_0_0=ABCDEFGHIJKLMNOPQ"},         // 17 characters
        {"cfg_30_1_0=12a"},                       // not a dial character
        {"cfg_30_1_0=1234567890123456789012345"}, // 25 digits
    };
    for (const refused &c : cases) {
        SCOPED_TRACE(c.query);
        // Emptied before each post, so that the count of 1 belongs to this query alone. A refused
        // value leaves the stored text as it was and logs one error.
        error_log_purge(log_);
        editor();
        post(c.query);
        EXPECT_EQ(text(0, 0), "<b>Bold</b>");
        EXPECT_EQ(text(1, 0), "12");
        EXPECT_EQ(log_->count, 1);
    }
    // Holds only because clean() ran after the entry was set up; refused posts must not mark
    // anything as changed.
    EXPECT_TRUE(dirty().empty());
    editor();
    // %FC arrives as the single byte 0xFC, the umlaut in Latin-1, and %23 as "#". Both are
    // permitted, the one in a name, the other in a number.
    post("cfg_30_0_0=Ute M%FCller&cfg_30_1_0=*31%2312");
    EXPECT_EQ(text(0, 0), "Ute M\xFCller");
    EXPECT_EQ(text(1, 0), "*31#12");
}

TEST_F(PhonebookEditor, LetterBarMarksTheInitialsPresent)
{
    entry(0, "anna");
    // Byte 0xD6 is 214, which gives the id ls_214 checked below. The lower-case "anna" has to mark
    // the capital A, code 65.
    entry(1, "\xD6mer");
    const std::string html = editor();
    const std::size_t a = html.find("ls_65");
    ASSERT_NE(a, std::string::npos);
    // The class may stand before or after the id within the element, so a stretch of 240
    // characters around it is searched, cut off at the start of the page.
    EXPECT_TRUE(has(html.substr(a > 120 ? a - 120 : 0, 240), "bingosel"));
    const std::size_t z = html.find("ls_90");
    ASSERT_NE(z, std::string::npos);
    EXPECT_FALSE(has(html.substr(z > 120 ? z - 120 : 0, 240), "bingosel"));
    EXPECT_TRUE(has(html, "ls_214")) << "O umlaut";
    phonebook_letter_clicked(nav_, reinterpret_cast<void *>('A'));
    EXPECT_STREQ(nav_var("pb_searchmask"), "A");
    // The star is no initial but the choice for all entries: it empties the mask.
    phonebook_letter_clicked(nav_, reinterpret_cast<void *>('*'));
    EXPECT_STREQ(nav_var("pb_searchmask"), "");
}

TEST_F(PhonebookEditor, VanityDigitsOfTheName)
{
    entry(0, "Anna");
    entry(1, "Anton");
    entry(2, "Berta");
    nav_var("pb_searchmask", "Berta");
    std::string html = editor();
    // A, A and B share key 2; E on key 3 singles out Berta.
    EXPECT_TRUE(has(html, "<span class=\"staticelement\">23</span>"));
    // A second "Anna" has the same digits, 2662, so no number of keys can tell the two apart and
    // the page shows the text for an ambiguous name instead.
    entry(3, "Anna");
    nav_var("pb_searchmask", "Anna");
    html = editor();
    EXPECT_TRUE(has(html, "text_vanity_ambig"));
}

} // namespace
