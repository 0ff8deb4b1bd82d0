// Tests the bound choice elements and the LAN access group tables over a
// factory pool.
#include "server/pbxpages/components/bound_elements.h"

#include <string>

#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxpages/components/lan_access_lists.h"
#include "server/pbxpages/components/tests/editor_fixture.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_table.h"

namespace
{

// A binding whose first member is the pool, as the option lists expect.
struct probe_binding {
    cfg_pool *pool;
    // Read and written by the number accessors, probe_get and probe_set.
    int value;
    // Read and written by the text accessors; probe_set also puts "set" here.
    std::string text;
    // Points to the fixture's counter, which outlives the binding and so can still be read after
    // the binding is deleted.
    int *freed;
};

// Counts before deleting, since the pointer to the counter is a member of the binding.
void probe_free(void *b)
{
    ++*static_cast<probe_binding *>(b)->freed;
    delete static_cast<probe_binding *>(b);
}
void probe_set(void *b, const void *value, int)
{
    auto *p = static_cast<probe_binding *>(b);
    p->value = *static_cast<const int *>(value);
    p->text = "set";
}
void probe_get(void *b, void *out, int)
{
    *static_cast<int *>(out) = static_cast<probe_binding *>(b)->value;
}
// Hands out a fresh copy, which the caller has to free.
void probe_get_text(void *b, void *out, int)
{
    *static_cast<char **>(out) = jx_strdup(static_cast<probe_binding *>(b)->text.c_str());
}
void probe_set_text(void *b, const void *value, int)
{
    static_cast<probe_binding *>(b)->text = static_cast<const char *>(value);
}
// The constant id is also the form field's name, hence "probe=2" in the posts below.
const char *probe_id(void *)
{
    return "probe";
}

// Runs the elements on probe bindings where only the widget matters, and on real pool records
// where the stored bytes do. An element owns the binding it is given and releases it through
// probe_free.
class BoundElements : public EditorTest
{
  protected:
    void SetUp() override
    {
        // Must come first: it creates the pool manager, the session and admin_, which
        // session_pool_of uses.
        EditorTest::SetUp();
        session_pool_of(MODEL_WITH_SYSTELS, admin_);
    }
    // Takes pool__ as it is now, so a test that changes the model must do so before calling this.
    probe_binding *probe(int value = 0) { return new probe_binding{pool__, value, "", &freed}; }
    int freed = 0;
};

TEST_F(BoundElements, SelectListByKind)
{
    // Replaces the pool made in SetUp; the old one is removed from the manager.
    session_pool_of("KOLVAN_D", admin_); // a model with access control lists
    pool_set_string(pool__, CFG_ACL_NAME(0), "Team <A>", 0);
    // Nothing to choose: an empty text, and the binding is gone at once.
    std::string html = build([&] {
        return bound_select_list(page_, reg_, 0xFFFF, probe_free, probe_set, probe_get, probe_id, probe());
    });
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(html.find("probe"), std::string::npos);

    // Kind 0x8001 lists the access control lists and kind 0 the lines, the latter with 0xFF0000 as
    // the iterator's argument.
    const struct {
        int kind;
        list_iterator entries;
        int argument;
    } cases[] = {{0x8001, acl_list, 0}, {0, line_list, 0xFF0000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        html = build([&] {
            return bound_select_list(page_, reg_, c.kind, probe_free, probe_set, probe_get, probe_id,
                                     probe());
        });
        EXPECT_NE(html.find("<select"), std::string::npos);
        EXPECT_NE(html.find("onchange"), std::string::npos) << "submits on change";
        // The same list put together by hand. Equal pages show that the element passes on the
        // right iterator, argument and submit flag. This build clears the registry, so the first
        // page had to be kept as text.
        const std::string expected = build([&] {
            visual_object *list = visual_list_new(
                reg_, {.binding = {probe_free, probe_set, probe_get, probe_id, probe()},
                       .iterator = c.entries,
                       .argument = reinterpret_cast<void *>(static_cast<std::intptr_t>(c.argument))});
            visual_object_set_flag(list, VO_SUBMIT_ON_CHANGE, 1);
            return list;
        });
        EXPECT_EQ(html, expected);
        // The list's name, escaped, may appear for the access control kind only.
        EXPECT_EQ(html.find("Team &lt;A&gt;") != std::string::npos, c.kind == 0x8001);
    }
}

TEST_F(BoundElements, ChoiceBoxOffersTheThreeAccessModes)
{
    // The box owns the binding, but b stays valid for the checks because the registry is not
    // cleared before the next build.
    probe_binding *b = probe(0);
    b->freed = &freed;
    const std::string html =
        build([&] { return bound_choice_box(page_, reg_, probe_free, probe_set, probe_get, probe_id, b); });
    for (const char *key : {"cfg_ea_mode_0x00", "cfg_ea_mode_0x01", "cfg_ea_mode_0x02"})
        EXPECT_NE(html.find(key), std::string::npos) << key;
    EXPECT_EQ(html.find("cfg_ea_mode_0x03"), std::string::npos);
    post("probe=2");
    EXPECT_EQ(b->value, 2);
    // A posted value is checked against the entries of the box, so the 2 stored before stays.
    post("probe=7"); // not an entry of the box
    EXPECT_EQ(b->value, 2);
}

TEST_F(BoundElements, TextDisplayShowsTheValueAndTakesNoInput)
{
    // Both variants have the same signature and must behave alike.
    for (auto make : {bound_text_display, bound_text_display_item}) {
        probe_binding *b = probe();
        // Markup in the value shows that it is escaped on the page.
        b->text = "<i>Line 1</i>";
        const std::string html =
            build([&] { return make(page_, reg_, probe_free, probe_set_text, probe_get_text, probe_id, b); });
        EXPECT_NE(html.find("&lt;i&gt;Line 1&lt;/i&gt;"), std::string::npos) << html;
        EXPECT_EQ(html.find("<input class"), std::string::npos);
        // The binding has a working setter, so an unchanged text means that the element itself
        // ignores the post.
        post("probe=changed");
        EXPECT_EQ(b->text, "<i>Line 1</i>");
    }
}

TEST_F(BoundElements, ExtensionBoxEditsOneSubscriberSetOfALine)
{
    EXPECT_EQ(extension_bingobox(page_, reg_, 0, 3, 0xFFFF, 4, 0), nullptr);
    std::vector<std::uint8_t> sets[3];
    auto read_sets = [&] {
        for (int kind = 0; kind < 3; ++kind) {
            field_binding *f = new_field_binding(pool__, -1, 0, kind + 5);
            // Zeroed first, so that bytes the getter does not fill compare equal.
            sets[kind].assign(16, 0);
            line_field_get(f, sets[kind].data(), 16);
            field_binding_free(f);
        }
    };
    read_sets();
    const auto before = sets;
    const std::string html = build([&] { return extension_bingobox(page_, reg_, 0, 1, 0xFFFF, 4, 1); });
    ASSERT_NE(last_, nullptr);
    EXPECT_NE(html.find("cfg_wt_"), std::string::npos) << html.substr(0, 600);
    const std::string id = last_->id;
    // Toggle the entry of the second subscriber in the second set.
    const int bit = (sets[1][0] & 0x02) ? 0 : 1;
    // "s 1" selects entry 1 and "u 1" clears it. The value is the opposite of the present bit, so
    // the post makes a change whatever the defaults hold: a first byte of 0x03 gets "u 1" and
    // becomes 0x01.
    ajax(id.c_str(), bit ? "s 1" : "u 1");
    read_sets();
    // The neighbouring sets must not change; a wrong field kind would show here.
    EXPECT_EQ(sets[0], before[0]);
    EXPECT_EQ(sets[2], before[2]);
    EXPECT_EQ((sets[1][0] >> 1) & 1, bit);
}

TEST_F(BoundElements, LanAccessTablesListTheEntriesOfAPort)
{
    // Fills record n of group g: the name from byte 1, at most 39 characters and a zero, and the
    // flag for port q at byte 42 + q.
    auto access = [&](int g, int n, const char *name, int q) {
        std::uint8_t *r = cfgdata_bytes(pool_lan_access_record(pool__, 55, g, n));
        std::snprintf(reinterpret_cast<char *>(r + 1), 40, "%s", name);
        r[42 + q] = 1;
    };
    // Record 4 is written before record 2, so the order on the page can only come from the record
    // numbers.
    access(16, 4, "Office <2>", 1);
    access(16, 2, "Hall", 1);
    // Allowed on port 2 only, so it must be missing from the table of port 1.
    access(16, 7, "Lab", 2);
    access(18, 0, "vpn", 1);
    std::string html = build([&] { return lan_access_group_table(reg_, "text", pool__, 16, 0, 1); });
    // The heading, Hall and Office.
    EXPECT_EQ(visual_table_row_count(last_), 3);
    const std::size_t hall = html.find("- Hall");
    const std::size_t office = html.find("- Office &lt;2&gt;");
    EXPECT_NE(hall, std::string::npos);
    EXPECT_LT(hall, office) << "record order";
    EXPECT_NE(html.find("cfg_lan_acc_grp_val_0x10"), std::string::npos);
    build([&] { return lan_access_group_table(reg_, "text", pool__, 16, 0, 3); });
    EXPECT_EQ(visual_table_row_count(last_), 0) << "no entry, not even the heading";

    // Account entries need the port's account text.
    build([&] { return lan_access_account_table(reg_, "text", pool__, 0, 1); });
    EXPECT_EQ(visual_table_row_count(last_), 0);
    // The literal is split because "\x00anna" would read the first "a" as part of the hex escape.
    // The length of 5 is the zero byte and the four letters.
    pool_set_block(pool__, 55, 19, 1,
                   "\x00"
                   "anna",
                   5, 0);
    html = build([&] { return lan_access_account_table(reg_, "text", pool__, 0, 1); });
    EXPECT_EQ(visual_table_row_count(last_), 2);
    // The entry joins the port's account text with the name of the record in group 18.
    EXPECT_NE(html.find("- anna@vpn"), std::string::npos);

    // A DECT station with only its first S0 port.
    pool_set_byte(pool__, 44, 1, 0, 1, 0);
    pool_set_byte(pool__, 44, 2, 0, 255, 0);
    build([&] { return lan_access_s0_ports(reg_, "text", pool__, 0); });
    EXPECT_EQ(visual_table_row_count(last_), 1);
}

} // namespace
