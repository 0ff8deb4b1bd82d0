// Tests the option lists as the list and box widgets show them, over a
// small office configuration of a real model: the subscriber, line and key
// phone choosers with their filters and rights, the typed-number parser,
// the timer action table and the table-driven lists.
#include "server/pbxbindings/pbx_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/base/variables.h"
#include "server/pbxbindings/tests/pbx_form_fixture.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_info.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/platform/jx_mem.h"
#include "server/settings/settings.h"
#include "server/webdata/user_manager.h"

namespace
{

using option_list = std::vector<std::pair<std::string, std::string>>;

// Packs an integer option word into the void pointer that list and box iterators take as their
// argument. The cast goes through intptr_t, so the int is widened to pointer width first; the
// result carries bits and must never be dereferenced.
void *arg(int value)
{
    return reinterpret_cast<void *>(static_cast<std::intptr_t>(value));
}

// Every entry an iterator gives: value, kind and text.
struct listed {
    // After a call to the iterator this is what a choice would store; it means something for kind
    // 0 entries, which are the ones offered_values keeps.
    int value;
    int kind;
    std::string text;
};

// Drives a list iterator the way an open list does: start at counter -1 and call until it returns
// 0. The argument and the binding are handed through untouched, so the caller must pass the types
// that iterator expects.
std::vector<listed> entries(list_iterator it, void *argument, void *binding)
{
    std::vector<listed> out;
    visual_list_entry e{};
    // -1 means before the first entry. The loop never changes the counter itself, so moving on is
    // the iterator's job.
    e.counter = -1;
    e.value = -1;
    // The guard ends the loop after 2000 entries, so an iterator that never returns 0 makes a
    // failed comparison instead of a hanging test.
    for (int guard = 0; guard < 2000 && it(&e, argument, binding); ++guard) {
        out.push_back({e.value, e.kind, e.text});
        // The same entry is reused for the next call, so what one entry set must be cleared or it
        // would show up on a following entry that leaves these fields alone. Counter and value
        // stay, as the iterator's position.
        e.kind = 0;
        e.not_selectable = 0;
        e.text[0] = 0;
        e.image = nullptr;
    }
    return out;
}

// Keeps the values of kind 0 entries in list order and drops the others, such as breaks. The
// not_selectable mark is not recorded in listed, so an entry that is shown but cannot be picked
// still counts as offered here.
std::vector<int> offered_values(const std::vector<listed> &list)
{
    std::vector<int> v;
    for (const listed &l : list)
        if (l.kind == 0)
            v.push_back(l.value);
    return v;
}

// The bits a box offers.
std::vector<int> offered_bits(box_iterator it, void *argument, void *binding)
{
    // Same walk as in entries, but for box iterators: position takes the part of the counter,
    // starts at -1 and is also the bit number collected. Positions marked unavailable are walked
    // and left out.
    std::vector<int> out;
    bingobox_entry e{};
    e.position = -1;
    for (int guard = 0; guard < 2000 && it(&e, argument, binding); ++guard) {
        if (!e.unavailable)
            out.push_back(e.position);
        // Cleared because the entry is reused; otherwise one unavailable bit would hide the bits
        // after it.
        e.unavailable = 0;
        e.text[0] = 0;
    }
    return out;
}

// Copies a timer record out of the pool. A record that does not exist reads as 47 zero bytes, so a
// caller may index a byte such as 34 without checking first.
std::vector<int> bytes_of_timer(cfg_pool *pool, int timer)
{
    const cfg_data *e = cfgp_find(pool, CFG_TIMER_RECORD(timer));
    return e ? std::vector<int>(cfgdata_bytes(e), cfgdata_bytes(e) + e->dl) : std::vector<int>(47, 0);
}

// The smallest binding the iterators are called with here: just the pool. Lists about one port get
// a port_reference instead, which adds the module slot and the port's offset in it.
struct pool_binding {
    cfg_pool *pool;
};

// Fixture for the tests below. A test first calls office() or sets binding_.pool itself, then may
// call restrict_to(), and hands &binding_ to the iterators. A test that switches to another pool
// must also repoint binding_.pool, since the iterators look there.
class PbxServices : public PbxFormTest
{
  protected:
    // KOLVAN_D with a DECT module in slot 1 (ports 6 to 13), free numbering:
    // subscribers 1 to 5 are 201 to 205; 1 on analogue port 0, 2 and 3 on
    // the DECT ports 6 and 7, 4 without a port, 5 without a name.
    cfg_pool *office()
    {
        cfg_pool *p = make_pool("KOLVAN_D", 67, 0);
        p->loaded = 1;
        pbx_set_features(p);
        p->module_ids[1] = 59;
        const char *names[] = {"Reception", "Sales", "Lab", "Store", ""};
        // -1 marks a subscriber without a port; the loop then writes no port element at all for
        // it.
        const int ports[] = {0, 6, 7, -1, -1};
        for (int i = 0; i < 5; ++i) {
            pool_set_string(p, CFG_SUBSCRIBER_NAME(i + 1), names[i], 0);
            pool_set_string(p, CFG_SUBSCRIBER_NUMBER(i + 1), std::to_string(201 + i).c_str(), 0);
            // The port element holds the subscriber number, which counts from 1 while the loop
            // counts from 0: port 6 gets 2, which is Sales.
            if (ports[i] >= 0)
                pool_set_byte(p, CFG_PORT_SUBSCRIBER(ports[i]), i + 1, 0);
        }
        // Run again once the module and the subscribers are stored, so that the features match the
        // finished configuration and not the empty pool.
        pbx_set_features(p);
        binding_.pool = p;
        return p;
    }
    // Makes the pool act for a user whose phone right lists the given extensions, each between
    // hash signs as in "#202#". The pool must exist before the call. Call it once per test at
    // most, because TearDown frees just the user held in user_.
    void restrict_to(const char *phones)
    {
        user_ = user_object_new("clerk", "Clerk");
        variables_set(user_->rights, "phone", phones);
        pool_->user = user_;
    }
    // Takes the user out of the pool before freeing it, so the base class never tears down a pool
    // with a dangling user pointer. Both checks are needed because a test may run without a pool
    // or without a restricted user.
    void TearDown() override
    {
        if (pool_)
            pool_->user = nullptr;
        if (user_)
            user_object_free(user_);
        PbxFormTest::TearDown();
    }
    pool_binding binding_{};
    user_object *user_ = nullptr;
};

// Offsets are stored in hundredths of an hour in steps of a quarter, so entry n has the value n *
// 25 - 1200. Entry 47 gives 1175 - 1200 = -25, shown as -0:15, and entry 99 gives 1275, shown as
// +12:45.
TEST_F(PbxServices, TimeZoneListThroughTheDropDown)
{
    cfg_pool *p = office();
    // A signed word is needed because the values run from -1200 to 1275, beyond what a byte holds.
    item_binding *b =
        new_item_binding(p, CFG_WORLD_CLOCK_OFFSET(0), item_kind::signed_word, 0, 0, 0, nullptr);
    visual_object *w = visual_list_new(reg, {.class_style = nullptr,
                                             .binding = {item_binding_free, as_setter<item_binding_set>,
                                                         item_binding_get, item_binding_field_name, b},
                                             .iterator = time_zone_list});
    const option_list o = options(w);
    // Fatal on purpose: the rows below index up to entry 99.
    ASSERT_EQ(o.size(), 100u);
    struct row {
        std::size_t at;
        const char *value;
        const char *text;
    } rows[] = {{0, "-1200", "-12:00"}, {47, "-25", "-0:15"}, {48, "0", " 0:00"}, {99, "1275", "+12:45"}};
    // Entry 48 is the zero offset, whose text has a blank in the place of the sign.
    for (const row &r : rows) {
        EXPECT_EQ(o[r.at].first, r.value) << r.at;
        EXPECT_EQ(o[r.at].second, r.text) << r.at;
    }
}

// Checks which subscribers a kind mask and the flags let through, then the texts of the open list
// and of the closed one.
TEST_F(PbxServices, SubscriberListFlagsAndClosedText)
{
    office();
    struct row {
        const char *name;
        int kind_mask, flags;
        std::vector<int> offered;
    };
    // With mask 0x1 the office offers subscriber 1, on the analogue port; adding 0x8000 brings in
    // 4 and 5, which have no port. Rows two and three ask for two first or two last entries at
    // once, and one of them wins: 255 appears a single time.
    const row rows[] = {
        {"none first, all last", 0x1 | 0x8000, NF_FIRST_NONE_0 | NF_LAST_ALL_255, {0, 1, 4, 5, 255}},
        {"one first entry only", 0x1, NF_FIRST_NONE_255 | NF_FIRST_NOBODY, {255, 1}},
        {"smoke detectors before all", 0x1, NF_LAST_ALL_BAR_SMOKE | NF_LAST_ALL_100, {1, 255}},
        {"without port", ~0, NF_HIDE_WITHOUT_PORT | NF_HIDE_SECONDARY, {1, 2, 3}},
        {"no flags", ~0, 0, {1, 2, 3, 4, 5}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        number_filter *f = new_number_filter(r.kind_mask, r.flags, nullptr);
        EXPECT_EQ(offered_values(entries(subscriber_list, f, &binding_)), r.offered);
        // new_number_filter hands the filter to the caller, and the list does not free it, so the
        // test must.
        jx_free(f);
    }
    // Texts: name and number, number alone, the special entries.
    number_filter *f = new_number_filter(~0, NF_FIRST_NONE_0 | NF_LAST_ALL_255, nullptr);
    // Uses the unfiltered entries, because the index checks below count the entries that cannot be
    // chosen too: one stands between text_none and the subscribers, so subscribers 1 to 5 are at 2
    // to 6.
    const std::vector<listed> all = entries(subscriber_list, f, &binding_);
    ASSERT_GE(all.size(), 7u);
    EXPECT_EQ(all[0].text, "text_none");
    EXPECT_EQ(all[2].text, "Reception (201)");
    // Subscriber 5 has no name, so its text is the bare number without brackets.
    EXPECT_EQ(all[6].text, "205");
    EXPECT_EQ(all.back().text, "text_all");
    struct closed_row {
        int value;
        const char *text;
    } closed[] = {{0, "-"}, {255, "text_all"}, {3, "Lab (203)"}};
    for (const closed_row &c : closed) {
        visual_list_entry e{};
        // Counter -2 asks for the text of the value in the entry, as the closed list shows it,
        // instead of the next entry. Value 0 reads "-" this way although the open list calls it
        // text_none.
        e.counter = -2;
        e.value = c.value;
        EXPECT_EQ(subscriber_list(&e, f, &binding_), 1);
        EXPECT_STREQ(e.text, c.text);
    }
    jx_free(f);
}

// Without a description no subscriber can be told apart, so the list falls back to its special
// entries 0 and 255 and the box, which has none, is empty.
TEST_F(PbxServices, ChoosersWithoutDescriptionOfferNoSubscriber)
{
    cfg_pool *p = pool_with({});
    pbx_description_free(p->description);
    // The pointer is cleared right after the free, so that neither the iterators nor the teardown
    // touch the freed description.
    p->description = nullptr;
    binding_.pool = p;
    number_filter *f = new_number_filter(~0, NF_FIRST_NONE_0 | NF_LAST_ALL_255, nullptr);
    EXPECT_EQ(offered_values(entries(subscriber_list, f, &binding_)), (std::vector<int>{0, 255}));
    jx_free(f);
    user_filter *u = new_user_filter(~0, 0xFFFF, -1);
    EXPECT_TRUE(offered_bits(subscriber_box, u, &binding_).empty());
    jx_free(u);
}

// Shows that a strict list refuses posted values it does not offer, and that typed numbers pass
// through the same filter.
TEST_F(PbxServices, RestrictedUserCannotPostAHiddenExtension)
{
    cfg_pool *p = office();
    restrict_to("#202#");
    // NF_HIDE_NOT_ALLOWED makes the list check the phone right; for the clerk just subscriber 2
    // with number 202 is left.
    number_filter *f = new_number_filter(~0, NF_HIDE_NOT_ALLOWED, nullptr);
    EXPECT_EQ(offered_values(entries(subscriber_list, f, &binding_)), (std::vector<int>{2}));
    // The element itself is the clerk's to change: only the list refuses.
    p->access = [](cfg_pool *, user_object *, int, int, int, int) { return 1; };
    // The starting value is one the clerk may not choose, so a refused post can be told from an
    // accepted one by the stored byte.
    pool_set_byte(p, CFG_BELL_SUBSCRIBER, 1, 0);
    item_binding *b = new_item_binding(p, CFG_BELL_SUBSCRIBER, item_kind::byte, 0, 0, 0, nullptr);
    visual_object *w = visual_list_new(reg, {.class_style = nullptr,
                                             .binding = {item_binding_free, as_setter<item_binding_set>,
                                                         item_binding_get, item_binding_field_name, b},
                                             .iterator = subscriber_list,
                                             .argument = f});
    // Strict mode is what makes the posted value be checked against the offered entries; the
    // access callback above lets the write itself pass.
    visual_list_set_strict(w);
    // The rows build on each other. 3 is hidden and 99 does not exist, so 1 stays; 2 is offered
    // and stored; then 1 is refused although it was the value before, so 2 stays.
    struct row {
        const char *posted;
        int stored;
    } rows[] = {{"3", 1}, {"99", 1}, {"2", 2}, {"1", 2}};
    for (const row &r : rows) {
        post((std::string(w->id) + "=" + r.posted).c_str());
        EXPECT_EQ(byte(CFG_BELL_SUBSCRIBER), r.stored) << r.posted;
    }
    // 0 means no match. The last pair of brackets counts, so "Office (old) (202)" gives 2, while
    // 203 and 201 exist but are hidden from the clerk and give 0.
    struct typed_row {
        const char *text;
        int subscriber;
    } typed[] = {{"202", 2},         {"Lab (203)", 0},          {"203", 0},
                 {"Sales (202)", 2}, {"Office (old) (202)", 2}, {"201", 0}};
    for (const typed_row &t : typed)
        EXPECT_EQ(typed_number_value(t.text, 0, f, &binding_, 0), t.subscriber) << t.text;
    // Freed after the last post and the last lookup, since the widget and the parser both read the
    // filter.
    jx_free(f);
}

// The last argument of typed_number_value picks the direction: 0 turns text into a subscriber, 1
// turns a subscriber into the number to show. Free numbering comes first, fixed numbering after
// it.
TEST_F(PbxServices, TypedNumbersBothWays)
{
    office();
    number_filter *f = new_number_filter(~0, NF_FIRST_NONE_255 | NF_LAST_ALL_100, nullptr);
    // A number in brackets decides whatever name stands before it: "Lab (204)" gives 4 although
    // Lab is 203. Without brackets, text and digits mixed match nothing. The special texts give
    // the values the filter flags chose, here 255 for none and 100 for all.
    struct row {
        const char *text;
        int value;
    } rows[] = {{"203", 3}, {"Lab (204)", 4},   {"Lab 204", 0},    {"999", 0},
                {"-", 255}, {"text_none", 255}, {"text_all", 100}, {"", 0}};
    for (const row &r : rows)
        EXPECT_EQ(typed_number_value(r.text, 0, f, &binding_, 0), r.value) << r.text;
    EXPECT_EQ(typed_number_value(nullptr, 4, f, &binding_, 1), 204);
    // 255 is the value of the none entry, not a subscriber, and comes back unchanged.
    EXPECT_EQ(typed_number_value(nullptr, 255, f, &binding_, 1), 255);
    jx_free(f);
    // Fixed numbering: the typed number minus the offset, within the range.
    cfg_pool *p = pool_with({});
    // Subscribers 11 to 50 with offset 100 have the numbers 111 to 150. So "112" gives 12 and
    // "150" gives 50, while "151" and "110" fall just outside and give 0.
    p->description->first_subscriber = 11;
    p->description->subscriber_count = 40;
    p->description->number_offset = 100;
    // The parser takes its pool from the binding, so without this line it would go on using the
    // free numbering of the office.
    binding_.pool = p;
    number_filter *g = new_number_filter(~0, NF_LAST_ALL_255, nullptr);
    struct fixed_row {
        const char *text;
        int value;
    } fixed[] = {{"112", 12}, {"Sales (150)", 50}, {"151", 0}, {"110", 0}, {"255", 255}, {"text_all", 255}};
    for (const fixed_row &r : fixed)
        EXPECT_EQ(typed_number_value(r.text, 0, g, &binding_, 0), r.value) << r.text;
    EXPECT_EQ(typed_number_value(nullptr, 12, g, &binding_, 1), 112);
    // 60 lies above the last subscriber, 50, so no offset is added and 60 comes back instead of
    // 160.
    EXPECT_EQ(typed_number_value(nullptr, 60, g, &binding_, 1), 60);
    jx_free(g);
}

// Checks the order of the extra entries in the line list and which door relays follow them.
TEST_F(PbxServices, LineListExtrasInOrderAndDoorRelays)
{
    cfg_pool *p = office();
    set_values({{"#door_relay", 4}});
    // A relay is listed as 128 plus its index. Relays 0 and 1 appear as 128 and 129 under their
    // subscriber's name; relay 2 is left out for its kind 1 and relay 3 because it has no
    // subscriber.
    const int relays[][2] = {{0, 1}, {3, 2}, {1, 3}, {0, 0}}; // kind, subscriber
    for (int r = 0; r < 4; ++r) {
        pool_set_byte(p, CFG_DOOR_KIND(r), relays[r][0], 0);
        pool_set_byte(p, CFG_DOOR_SUBSCRIBER(r), relays[r][1], 0);
    }
    item_binding *b = new_item_binding(p, CFG_LINE_OPTION_4(0), item_kind::byte, 0, 0, 0, nullptr);
    // The low five bits of the argument ask for the four extra entries and the door relays. Bit
    // 0x1 alone, as in the next test, adds just text_none.
    visual_object *w = visual_list_new(reg, {.class_style = nullptr,
                                             .binding = {item_binding_free, as_setter<item_binding_set>,
                                                         item_binding_get, item_binding_field_name, b},
                                             .iterator = line_list,
                                             .argument = arg(0xFF0000 | 0x1 | 0x2 | 0x4 | 0x8 | 0x10)});
    const option_list o = options(w);
    // The value read, line 0 without number or description, by its number.
    const option_list expected = {{"0", "0"},
                                  {"255", "text_none"},
                                  {"101", "text_select"},
                                  {"100", "text_all"},
                                  {"254", "text_others"},
                                  {"128", "Reception (201)"},
                                  {"129", "Sales (202)"}};
    EXPECT_EQ(o, expected);
    visual_list_entry e{};
    e.counter = -2;
    e.value = 254;
    // The closed text of 254 is found although this argument does not ask for that entry, so a
    // stored value keeps its name in a list that no longer offers it.
    EXPECT_EQ(line_list(&e, arg(0xFF0000), &binding_), 1);
    EXPECT_STREQ(e.text, "text_others");
}

// Compares how list and box treat the same bare line: the list shows it just as the stored value,
// the box offers it.
TEST_F(PbxServices, LinesWithoutNumberOrDescriptionShowTheirLineNumber)
{
    cfg_pool *p = office();
    // Line 3 in use without number, suffix or description on no line port.
    std::uint8_t *r = line_record(p, 3);
    ASSERT_NE(r, nullptr);
    // All three sources of a text are blanked while the line stays in use, which leaves the line
    // number as the one thing to show.
    r[LINE_NUMBER] = r[LINE_SUFFIX] = r[LINE_NAME] = 0;
    r[LINE_IN_USE] = 1;
    r[LINE_PORT] = 255;
    // Not offered, but as a list's value it is named by its number.
    item_binding *b = new_item_binding(p, CFG_LINE_OPTION_4(0), item_kind::byte, 0, 0, 0, nullptr);
    pool_set_byte(p, CFG_LINE_OPTION_4(0), 3, 0);
    visual_object *w = visual_list_new(reg, {.class_style = nullptr,
                                             .binding = {item_binding_free, as_setter<item_binding_set>,
                                                         item_binding_get, item_binding_field_name, b},
                                             .iterator = line_list,
                                             .argument = arg(0xFF0001)});
    const option_list o = options(w);
    EXPECT_EQ(o, (option_list{{"3", "3"}, {"255", "text_none"}}));
    visual_list_entry e{};
    e.counter = -2;
    e.value = 3;
    ASSERT_EQ(line_list(&e, arg(0xFF0000), &binding_), 1);
    EXPECT_STREQ(e.text, "3");
    bingobox_entry box{};
    // The iterator moves on from the given position, so starting at 2 yields bit 3.
    box.position = 2;
    ASSERT_EQ(line_box(&box, arg(1), &binding_), 1);
    EXPECT_STREQ(box.text, "3");
    EXPECT_EQ(box.unavailable, 0);
}

// Phones appear under their port number, 6 and 7 here, followed by blocks of other values that
// flag 0x2 leaves out.
TEST_F(PbxServices, KeyPhoneListWithAndWithoutTheRightsFlag)
{
    office();
    const auto values = [&](int argument) {
        return offered_values(entries(key_phone_list, arg(argument), &binding_));
    };
    // Flag 0x2 is not set, so besides the two DECT ports the list has 500 to 519, 1500 to 1519
    // and, from 1000 up, one value per key box the model allows.
    const std::vector<int> all = values(0x10 << 16);
    EXPECT_EQ(std::vector<int>(all.begin(), all.begin() + 2), (std::vector<int>{6, 7}));
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](int v) { return v >= 500 && v < 520; }), 20);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](int v) { return v >= 1500 && v < 1520; }), 20);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](int v) { return v >= 1000 && v < 1500; }),
              value("#keybox"));
    EXPECT_EQ(values(0x10 << 16 | 0x2), (std::vector<int>{6, 7}));
    restrict_to("#203#");
    // The right names extension 203, which is subscriber 3 on port 7, so port 6 disappears.
    EXPECT_EQ(values(0x10 << 16 | 0x2), (std::vector<int>{7}));
}

// The top byte of the argument is a mask of editions, and the slot in the reference decides which
// phones can be connected. Rows that do not fit are still returned, with a kind other than 0,
// which is why the check skips those.
TEST_F(PbxServices, PhoneTypesByEditionAndFeature)
{
    cfg_pool *p = office();
    port_reference ref{p, 1, 0};
    struct row {
        const char *name;
        int slot;
        int argument;
        int phone_type;
        std::vector<std::string> never; // no offered label starts with these
    };
    const row rows[] = {
        {"standard edition", 1, 0x01 << 24, 1, {"Lumeo"}},
        {"nerla edition", 1, 0x04 << 24, 1, {"Orbel", "Feluno"}},
        {"no system phones without the feature",
         0,
         0xFF << 24,
         0,
         {"Orbel E", "Orbel F", "Orbel D", "Orbel A", "Orbel B", "Orbel C", "Feluno", "Lumeo", "text_dect"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        set_features({{"phone_type", r.phone_type}});
        ref.module = r.slot;
        // Counts the offered labels so that an empty list cannot pass as one without forbidden
        // labels.
        int offered = 0;
        for (const listed &l : entries(phone_type_list, arg(r.argument), &ref)) {
            if (l.kind)
                continue;
            ++offered;
            // rfind with start 0 can match at the very beginning and nowhere else, so this is a
            // prefix test.
            for (const std::string &prefix : r.never)
                EXPECT_NE(l.text.rfind(prefix, 0), 0u) << l.text;
        }
        EXPECT_GT(offered, 0);
    }
    // Every row of the table is walked once, in order.
    EXPECT_EQ(entries(phone_type_list, arg(0xFF << 24), &ref).size(),
              static_cast<std::size_t>(PHONE_TYPE_ROWS));
    // Two fixed points in the table; a row put in or taken out before them shows up here.
    EXPECT_STREQ(phone_type_table[40].label, "Lumeo D");
    EXPECT_EQ(phone_type_table[12].value, 19);
}

// The port offset runs on over all groups of the same slot: with two ports in each group, offsets
// 0 and 1 belong to the first and 2 and 3 to the second. Offset 4 is past the end and offers
// neither type.
TEST_F(PbxServices, PhoneTypesOfPortsInTheSecondGroupOfASlot)
{
    // One slot with two system phone ports, then two analogue ports.
    cfg_pool *p = office();
    set_features({{"phone_type", 1}});
    port_group *groups = p->description->port_groups;
    groups[0] = port_group{};
    groups[0].slot = 3;
    groups[0].kind = 0x01;
    groups[0].port_count = 2;
    groups[0].port_type[0] = groups[0].port_type[1] = 4;
    // The copy takes over the slot and the port count, so just kind and port types have to differ.
    groups[1] = groups[0];
    groups[1].kind = 0x04;
    groups[1].port_type[0] = groups[1].port_type[1] = 1;
    // Slot 255 ends the group list; without it the groups the model came with would still be read
    // after these two.
    groups[2].slot = 255;
    struct row {
        int offset;
        bool analogue; // "analogue phone" (16) offered
        bool systel;   // "Orbel F" (4) offered
    } rows[] = {{0, false, true}, {1, false, true}, {2, true, false}, {3, true, false}, {4, false, false}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.offset);
        port_reference ref{p, 3, r.offset};
        bool analogue = false, systel = false;
        for (const listed &l : entries(phone_type_list, arg(0x01 << 24), &ref)) {
            // An entry counts if its kind is 0; the value alone is not enough, as rows that do not
            // fit are listed too.
            analogue |= l.value == 16 && !l.kind;
            systel |= l.value == 4 && !l.kind;
        }
        EXPECT_EQ(analogue, r.analogue);
        EXPECT_EQ(systel, r.systel);
    }
}

// Walks one action table from several sides: which codes are offered, which box and filter a code
// uses, and which parameters go with it.
TEST_F(PbxServices, TimerActionsOfferedByFeatureAndTable)
{
    cfg_pool *p = office();
    for (int code = 1; code <= 20; ++code) {
        // The feature name ends in the code as two hex digits, so code 15 is valid_timer_0f. The
        // codes set to 1 are 3, 6, 9, 12, 15 and 18.
        char name[32];
        std::snprintf(name, sizeof name, "valid_timer_%02x", code);
        variables_set_int(p->pbx_features, name, code % 3 == 0 || code == 15 || code == 18 ? 1 : 0);
    }
    set_features({{"eib", 0}, {"wlan", 0}});
    item_binding *b = new_item_binding(p, 42, 1, 0, item_kind::byte, 0, 0, 0, nullptr);
    visual_object *w = visual_list_new(reg, {.class_style = nullptr,
                                             .binding = {item_binding_free, as_setter<item_binding_set>,
                                                         item_binding_get, item_binding_field_name, b},
                                             .iterator = timer_action_list});
    std::vector<std::string> values;
    for (const auto &[v, text] : options(w))
        values.push_back(v);
    // 15 lacks "eib" and 18 "wlan": their rows do not apply.
    EXPECT_EQ(values, (std::vector<std::string>{"0", "3", "6", "9", "12"}));

    // Code 3 switches subscribers without "div_ext", diversions with it.
    set_features({{"div_ext", 0}});
    // The row is looked up anew after the feature changes; a row pointer kept from before would
    // still name the old box.
    EXPECT_EQ(timer_action_row(p, 3)->box, subscriber_box);
    set_features({{"div_ext", 1}});
    EXPECT_EQ(timer_action_row(p, 3)->box, diversion_box);
    set_values({{"#div", 3}});
    // The second byte of a diversion record is its subscriber. Record 0 belongs to 2, record 2 to
    // 3, and record 1 is left unset, so the box offers bits 0 and 2.
    const std::uint8_t used[30] = {1, 2}, other[30] = {1, 3};
    pool_set_block(p, CFG_DIVERSION_RECORD(0), used, 30, 0);
    pool_set_block(p, CFG_DIVERSION_RECORD(2), other, 30, 0);
    EXPECT_EQ(offered_bits(timer_target_box, arg(3 << 24), &binding_), (std::vector<int>{0, 2}));
    restrict_to("#203#");
    // The right to 203 covers subscriber 3, whose diversion is record 2; record 0 of subscriber 2
    // drops out.
    EXPECT_EQ(offered_bits(timer_target_box, arg(3 << 24), &binding_), (std::vector<int>{2}));
    EXPECT_TRUE(offered_bits(timer_target_box, arg(18 << 24), &binding_).empty());

    // The code goes into the top byte of the argument. The expected parameter lists end with 255,
    // and for code 254 that is the sole entry.
    struct parameters {
        int code;
        std::vector<int> offered;
    } rows[] = {{254, {255}}, {13, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 255}}, {1, {0, 1, 255}}};
    for (const parameters &r : rows)
        EXPECT_EQ(offered_values(entries(timer_parameter_list, arg(r.code << 24), &binding_)), r.offered)
            << r.code;
    // With this feature code 2 offers the external access classes without 3, as
    // external_access_list does, plus 255.
    set_features({{"barring_ext", 1}});
    EXPECT_EQ(offered_values(entries(timer_parameter_list, arg(2 << 24), &binding_)),
              (std::vector<int>{1, 2, 4, 5, 6, 255}));
    const std::vector<listed> nop = entries(timer_parameter_list, arg(254 << 24), &binding_);
    ASSERT_EQ(nop.size(), 1u);
    EXPECT_EQ(nop[0].text, "cfg_timer_nop");

    struct filter_row {
        int code, mask, selector;
    } filters[] = {{2, 0x832F3F, -1}, {9, 0x4, 5}, {19, 0x80000E, 0}};
    for (const filter_row &r : filters) {
        // Returns a new filter that the caller frees, or null when the action has none, as for
        // code 13 below.
        user_filter *f = timer_action_filter(p, r.code);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->kind_mask, r.mask);
        EXPECT_EQ(f->selector, r.selector);
        EXPECT_EQ(f->word, 0xFFFF);
        jx_free(f);
    }
    EXPECT_EQ(timer_action_filter(p, 13), nullptr);
}

// Posts to the box as a browser would and reads the result back from the timer record. Diversions
// 2 and 3 belong to subscriber 3, the one the clerk may see.
TEST_F(PbxServices, TimerTargetsThroughTheMultiChoiceBox)
{
    cfg_pool *p = office();
    set_features({{"div_ext", 1}});
    set_values({{"#div", 4}, {"#tmr", 4}});
    const std::uint8_t used[30] = {1, 2}, other[30] = {1, 3};
    pool_set_block(p, CFG_DIVERSION_RECORD(0), used, 30, 0);
    pool_set_block(p, CFG_DIVERSION_RECORD(2), other, 30, 0);
    pool_set_block(p, CFG_DIVERSION_RECORD(3), other, 30, 0);
    // Clears bytes 27 to 46, the end of the 47 byte record, so that no target is set before the
    // first post.
    std::memset(cfgdata_bytes(pool_timer_record(p, 42, 0, 1)) + 27, 0, 20);
    // Grants access to each element, so a refused bit can be put down to the box iterator and not
    // to the rights on the record.
    p->access = [](cfg_pool *, user_object *, int, int, int, int) { return 1; };
    restrict_to("#203#");
    visual_object *box = visual_bingobox_new(
        reg, {.binding = {key_param_binding_free, as_setter<timer_field_set>, timer_field_get,
                          key_param_binding_field_name, new_key_param_binding(p, 42, 0, 1, 4, 0, 0)},
              .iterator = timer_target_box,
              .argument = arg(3 << 24),
              .entries = 128,
              .layout = 0,
              .selected_class = nullptr,
              .unselected_class = nullptr});
    // Reads the record from the pool at each call. Targets 0 to 7 are the bits of byte 34, lowest
    // bit first.
    const auto members = [&] {
        const std::vector<int> r = bytes_of_timer(p, 1);
        std::vector<int> bits;
        for (int n = 0; n < 8; ++n)
            if (r[34] & (1 << n))
                bits.push_back(n);
        return bits;
    };
    // The rows build on each other. Setting 0, which is hidden, or 1, which is unused, changes
    // nothing; "a" sets what the box offers, 2 and 3, and not the hidden 0; "u 3" takes one back
    // and "n" clears the rest.
    struct row {
        const char *posted;
        std::vector<int> members;
    } rows[] = {{"s 2", {2}}, {"s 0", {2}}, {"s 1", {2}}, {"a", {2, 3}}, {"u 3", {2}}, {"n", {}}};
    for (const row &r : rows) {
        post((std::string(box->id) + "=" + r.posted).c_str());
        EXPECT_EQ(members(), r.members) << r.posted;
    }
}

// A slot's choice list is just the starting point: further rules depend on the modules fitted, on
// the slot and on features.
TEST_F(PbxServices, ModuleTypesAllowedInSlot)
{
    cfg_pool *p = office();
    // The list ends at 0xFFFF. It is static because the description keeps a pointer to it, which
    // must stay valid until the fixture has torn down the pool.
    static const std::uint16_t choices[] = {63, 2617, 176, 34, 0xFFFF};
    p->description->slot_choices[2] = choices;
    set_features({{"module_lan", 1}, {"am", 1}});
    set_values({{"#master_slots", 5}});
    struct row {
        const char *name;
        std::vector<int> modules;
        std::vector<int> offered;
    };
    // Slot 2 is the one asked about. In the second row 2617 sits in slots 1 and 2, and it is no
    // longer offered even for the slot that holds it. 34 is in the choice list but is not offered
    // for slot 2, while slot 4 takes it.
    const row rows[] = {
        {"one building-bus module is fine", {82, 2617, 63}, {63, 2617, 176}},
        {"a third one is not", {82, 2617, 2617}, {63, 176}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        p->module_count = static_cast<std::int16_t>(r.modules.size());
        for (std::size_t k = 0; k < r.modules.size(); ++k)
            p->module_ids[k] = static_cast<std::int16_t>(r.modules[k]);
        EXPECT_EQ(offered_values(entries(module_type_list, arg(2 << 24), &binding_)), r.offered);
    }
    EXPECT_EQ(module_allowed_in_slot(p, 4, 34), 1);
    // The restriction depends on the slot: 176 is now refused in slot 2, where it was offered
    // above, and still allowed in slot 3.
    set_features({{"lan_restrict_kolvanf", 1}});
    EXPECT_EQ(module_allowed_in_slot(p, 2, 176), 0);
    EXPECT_EQ(module_allowed_in_slot(p, 3, 176), 1);
}

// Checks the icon and the selectable flag per type, then the type list for an existing item and
// for a new one.
TEST_F(PbxServices, VirtualIoTypesIconsAndSelection)
{
    struct icon_row {
        int type, io;
        const char *image;
        // Separate from the icon: types 99 and 0 both get io_0001, yet 0 can be selected and the
        // unknown 99 cannot.
        int selectable;
    } icons[] = {{1, 1, "images/io_0005.png", 1},  {8, 5, "images/io_0022.png", 1},
                 {8, 2, "/images/io_0019.png", 1}, {32, 9, "/images/io_0020.png", 0},
                 {17, 2, "images/io_0011.png", 0}, {99, 1, "images/io_0001.png", 0},
                 {0, 0, "images/io_0001.png", 1}};
    for (const icon_row &r : icons) {
        EXPECT_STREQ(io_icon(r.type, r.io), r.image) << r.type << "/" << r.io;
        EXPECT_EQ(io_type_selectable(r.type), r.selectable) << r.type;
    }
    cfg_pool *p = office();
    set_features({{"vio_mod_outlet", 0}, {"vio_ctl_func", 1}});
    // The low byte is the item's present type, here 32. Rows that are not offered still come back
    // with another kind, so the list is as long as the table.
    const std::vector<listed> list = entries(vio_type_list, arg(1 << 24 | 7 << 16 | 32), &binding_);
    ASSERT_EQ(list.size(), static_cast<std::size_t>(VIO_TYPE_ROWS));
    int breaks = 0;
    std::set<int> offered_types;
    for (const listed &l : list) {
        breaks += l.kind == 2;
        // The type is in the top byte of the value, so several rows of one type fall together in
        // the set.
        if (l.kind == 0)
            offered_types.insert(l.value >> 24);
    }
    EXPECT_EQ(breaks, 5);
    // Type 32 cannot be changed: only its own rows are offered.
    EXPECT_EQ(offered_types, (std::set<int>{32}));
    const std::vector<listed> fresh = entries(vio_type_list, arg(1 << 24 | 7 << 16), &binding_);
    offered_types.clear();
    for (const listed &l : fresh)
        if (l.kind == 0)
            offered_types.insert(l.value >> 24);
    EXPECT_EQ(offered_types, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    (void)p;
}

// Runs lists that depend on little more than their argument through one table. The features and
// values set first hold for all rows.
TEST_F(PbxServices, FixedListsTableOfCases)
{
    cfg_pool *p = office();
    set_values({{"#lcr_fb", 2}, {"#eib_objects", 2}});
    set_features({{"barring_ext", 0}, {"relay_ext", 1}});
    // The name starts at byte 4 and the switching address is in the bytes up to 29, so a 3 there
    // reads as 0/0/3. The object is stored at index 1, which is why the list offers 1 and then 0
    // for the dash.
    std::uint8_t object[39] = {};
    object[29] = 3; // 0/0/3 for switching
    std::memcpy(object + 4, "Lamp", 4);
    pool_set_block(p, CFG_EIB_OBJECT(1), object, 39, 0);
    struct row {
        const char *name;
        list_iterator it;
        int argument;
        std::vector<int> offered;
        std::vector<std::string> texts; // of the offered entries, when given
    };
    // Stored values and texts can differ: a delay of 0 reads "10", a short delay of 20 reads "<
    // 200ms", and the hundreds are the character codes 48 to 57 of the digits. The door relay mask
    // 0x0212 is 2 + 16 + 512, one entry per bit.
    const row rows[] = {
        {"delays", delay_list, 0, {0, 10, 20, 30, 40}, {"10", "20", "30", "40", "50"}},
        {"hundreds", hundreds_list, 0, {48, 49, 50, 51, 52, 53, 54, 55, 56, 57}, {}},
        {"short delays",
         short_delay_list,
         0,
         {20, 30, 40, 50, 60},
         {"< 200ms", "< 300ms", "< 400ms", "< 500ms", "< 600ms"}},
        {"minutes 2 to 4 with dash",
         minutes_list,
         1 << 24 | 2 << 16 | 4 << 8,
         {2, 3, 4},
         {"2 text_minutes", "3 text_minutes", "4 text_minutes"}},
        {"durations",
         duration_list,
         0,
         {1, 2, 3, 4, 5, 6},
         {"0:18h", "0:36h", "1:12h", "3:00h", "4:32h", "9:10h"}},
        {"fallback",
         lcr_fallback_list,
         0,
         {0, 1, 2},
         {"cfg_lcr_nofb", "1 cfg_lcr_fb_try", "2 cfg_lcr_fb_tries"}},
        {"S0 external of an analogue port", s0_external_mode_list, 0x80, {0, 4}, {}},
        {"S0 external of a plain port", s0_external_mode_list, 0, {0, 1, 2}, {}},
        {"S0 direction masks", s0_direction_mask_list, 0, {0, 1, 3, 7, 15}, {}},
        {"external access without barring_ext", external_access_list, 0, {1, 2, 3, 4, 5, 6}, {}},
        {"relay modes hiding 2 (0 with relay_ext)", relay_mode_list, 1, {1, 4, 8, 9, 10, 11}, {}},
        {"door relay modes of a mask", door_relay_mode_list, 0x0212 << 16, {2, 16, 512}, {}},
        {"toggle modes of an I/O item", vio_toggle_mode_list, 1, {128, 64, 0, 192}, {}},
        {"group addresses for switching", eib_group_address_list, 10 << 24, {1, 0}, {"0/0/3 (Lamp)", "-"}},
        {"call rhythms with melodies", call_rhythm_list, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
        {"TEI", tei_list, 0, {}, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<listed> list = entries(r.it, arg(r.argument), &binding_);
        // Checked by its ends instead of in full: 255 first, then TEI 0 to 63, which makes 65
        // entries with TEI 63 at index 64.
        if (r.it == tei_list) {
            ASSERT_EQ(list.size(), 65u);
            EXPECT_EQ(list[0].value, 255);
            EXPECT_EQ(list[64].text, "TEI 63");
            continue;
        }
        EXPECT_EQ(offered_values(list), r.offered);
        // An empty text list in a row means that just the values are compared.
        if (r.texts.empty())
            continue;
        std::vector<std::string> texts;
        for (const listed &l : list)
            if (l.kind == 0)
                texts.push_back(l.text);
        EXPECT_EQ(texts, r.texts);
    }
    set_features({{"barring_ext", 1}});
    // With barring_ext on, class 3 is missing; the row above without it has 1 to 6.
    EXPECT_EQ(offered_values(entries(external_access_list, nullptr, &binding_)),
              (std::vector<int>{1, 2, 4, 5, 6}));
    EXPECT_EQ(offered_bits(day_box, arg(8), &binding_), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(offered_bits(door_relay_fb_box, nullptr, &binding_), (std::vector<int>{5, 7}));
    EXPECT_EQ(offered_bits(systel_display_box, nullptr, &binding_), (std::vector<int>{0, 1, 2, 3, 5, 6, 8}));
}

// Covers lists whose texts are put together from several elements, then the port modes of a LAN
// module, where one port limits the next.
TEST_F(PbxServices, KeyBoxesPhoneBookAndPortModes)
{
    cfg_pool *p = office();
    set_values({{"#keybox", 3}, {"#pb", 4}});
    // The first byte is the port the key box hangs on, and 255 means unassigned. Port 6 belongs to
    // Sales, hence the text of the first box, which is counted from 1 in the text and from 0 in
    // the value.
    const std::uint8_t places[3][2] = {{6, 0}, {255, 255}, {7, 0}};
    for (int k = 0; k < 3; ++k)
        pool_set_block(p, CFG_KEYBOX_PLACE(k), places[k], 2, 0);
    struct keybox_row {
        const char *name;
        int argument;
        std::vector<int> offered;
    } keyboxes[] = {{"every key box", 0xFF << 24, {0, 1, 2}},
                    {"those of port 7", 7 << 24, {2}},
                    {"with please-select", 0xFF << 24 | 1 << 16, {0, 1, 2, 254}}};
    for (const keybox_row &r : keyboxes)
        EXPECT_EQ(offered_values(entries(keybox_list, arg(r.argument), &binding_)), r.offered) << r.name;
    const std::vector<listed> boxes = entries(keybox_list, arg(0xFF << 24), &binding_);
    EXPECT_EQ(boxes[0].text, "text_keybox 1: Sales (202)");
    EXPECT_EQ(boxes[1].text, "text_keybox 2: text_unassigned");

    // Entry 1 has neither name nor number and is left out; entry 3 has a number alone and is still
    // offered. Flag 0x4 leaves just entry 2, whose number starts with a star.
    const char *book[4][2] = {{"Anna", "0301"}, {"", ""}, {"Doors", "*12"}, {"", "0711"}};
    for (int n = 0; n < 4; ++n) {
        pool_set_string(p, CFG_PHONEBOOK_NAME(n), book[n][0], 0);
        pool_set_string(p, CFG_PHONEBOOK_NUMBER(n), book[n][1], 0);
    }
    struct book_row {
        int flags;
        std::vector<int> offered;
    } books[] = {{0, {0, 2, 3}}, {0x1, {0, 2, 3, 0xFFFF}}, {0x2, {0, 2, 3, 0xFFFF}}, {0x4, {2}}};
    for (const book_row &r : books)
        EXPECT_EQ(offered_values(entries(phonebook_entry_list, arg(r.flags), &binding_)), r.offered)
            << r.flags;
    EXPECT_EQ(entries(phonebook_entry_list, nullptr, &binding_)[0].text, "Anna 0301 (000)");

    // LAN module port modes: no previous-port rule on the first port.
    p->module_ids[2] = 176;
    // The features are worked out again for the new module first and the single feature is set
    // after that, so the recalculation cannot overwrite it.
    pbx_set_features(p);
    set_features({{"sip_internal", 1}});
    port_reference first{p, 2, 0}, second{p, 2, 1};
    // Collects the modes that are shown but cannot be picked, which offered_values would not tell
    // apart. The loop has no guard and relies on the iterator to return 0.
    const auto current_only = [](port_reference *ref) {
        std::vector<int> out;
        visual_list_entry e{};
        e.counter = -1;
        while (lan_module_mode_list(&e, nullptr, ref)) {
            if (e.kind == 0 && e.not_selectable)
                out.push_back(e.value);
            e.kind = 0;
            e.not_selectable = 0;
        }
        return out;
    };
    const std::vector<int> on_first = current_only(&first);
    EXPECT_TRUE(std::find(on_first.begin(), on_first.end(), 2) == on_first.end());
    EXPECT_TRUE(std::find(on_first.begin(), on_first.end(), 3) == on_first.end());
    EXPECT_TRUE(std::find(on_first.begin(), on_first.end(), 12) == on_first.end());
    // Mode 7 on port 0 makes modes 2 and 3 unselectable on the port after it; on the first port
    // they stayed free.
    lan_port_mode_set(p, 2, 0, 7);
    const std::vector<int> after_7 = current_only(&second);
    EXPECT_EQ(std::count(after_7.begin(), after_7.end(), 2) + std::count(after_7.begin(), after_7.end(), 3),
              2);
    EXPECT_EQ(offered_values(entries(lan_module_mode_list, nullptr, &first)),
              (std::vector<int>{2, 3, 7, 12}));
}

// Each row sets its features and values and then reads one list. Nothing is reset between rows, so
// a row inherits what earlier ones set and must name each setting its result depends on.
TEST_F(PbxServices, ListsByFeatureTableOfCases)
{
    cfg_pool *p = office();
    pool_set_string(p, CFG_ACL_NAME(1), "Night", 0);
    pool_set_string(p, CFG_CLIP_TEXT_9(2), "0301", 0);
    struct row {
        const char *name;
        list_iterator it;
        int argument;
        std::vector<std::pair<const char *, int>> features, values;
        std::vector<int> offered;
    };
    // With tam_ext the switch list has pairs 128 apart, such as 2 and 130, led by 15 and 143. The
    // hex digits in a VXP feature name are the value offered: valid_vxp_200 gives 512. Of three
    // access classes just 1 has a name, so it alone is listed.
    const row rows[] = {
        {"music on hold from the machine",
         moh_source_list,
         0,
         {{"am", 1}, {"moh_ext", 0}, {"moh_ext_on_module", 0}},
         {{"am_active", 1}},
         {0, 1}},
        {"machine without audio hidden",
         moh_source_list,
         0,
         {{"am", 1}, {"moh_gepiepse", 0}, {"moh_ext", 1}},
         {{"am_active", 0}},
         {0, 2}},
        {"CTI interfaces",
         cti_interface_list,
         0,
         {{"sio_app", 0}},
         {{"#s0_int", 0}, {"#lan_modules", 1}},
         {0, 8}},
        {"destinations internal only", div_destination_list, 0x10000, {{"div_internal_only", 1}}, {}, {0}},
        {"destinations without internal",
         div_destination_list,
         0,
         {{"div_internal_only", 0}},
         {},
         {0x100, 0x200}},
        {"sources without lines", div_source_list, 0, {}, {}, {0x800}},
        {"only mode 1", div_ext_mode_list, 1, {}, {}, {1}},
        {"answering machine switches with lines",
         tam_onoff_list,
         0,
         {{"tam_ext", 1}},
         {},
         {15, 143, 0, 128, 1, 129, 2, 130, 3, 131, 4, 132, 5, 133}},
        {"answering machine switches", tam_onoff_list, 0, {{"tam_ext", 0}}, {}, {0, 1, 2}},
        {"all lines offered from 0x10000", tam_line_list, 0x1FFFF, {}, {}, {15, 0, 1, 2, 3, 4, 5}},
        {"lines of a machine without all", tam_line_list, 0, {{"tam_ext", 0}}, {}, {0, 1, 2, 3, 4, 5}},
        {"access classes with names", acl_list, 0, {}, {{"#acl", 3}}, {1}},
        {"line texts with a number", line_text_list, 0, {}, {}, {255, 2}},
        {"VXP actions by feature",
         vxp_action_list,
         0,
         {{"valid_vxp_01", 0},
          {"valid_vxp_02", 0},
          {"valid_vxp_04", 1},
          {"valid_vxp_08", 0},
          {"valid_vxp_10", 0},
          {"valid_vxp_200", 1}},
         {},
         {4, 512}},
        {"groups of another mode hidden", vio_group_list, 1, {}, {{"#vio_groups", 3}}, {1, 2, 3}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        for (const auto &[name, v] : r.features)
            variables_set_int(p->pbx_features, name, v);
        for (const auto &[name, v] : r.values)
            variables_set_int(p->pbx_values, name, v);
        EXPECT_EQ(offered_values(entries(r.it, arg(r.argument), &binding_)), r.offered);
    }
    struct edition_row {
        int developer;
        std::vector<int> offered;
    } editions[] = {{0, {0, 3}}, {1, {0, 1, 3, 7}}};
    for (const edition_row &r : editions) {
        // A global setting and not part of the pool, so it is set before each read of the list;
        // developer mode adds controllers 1 and 7.
        developer_mode = r.developer;
        EXPECT_EQ(offered_values(entries(alarm_controller_list, nullptr, &binding_)), r.offered);
    }
    const std::vector<listed> numbers = entries(vio_number_list, arg(6 << 16 | 3 << 8), &binding_);
    // Fatal on purpose, since the texts at 0 and 2 are read next.
    ASSERT_EQ(numbers.size(), 3u);
    EXPECT_EQ(numbers[0].text, "cfg_vio_output_flash");
    EXPECT_EQ(numbers[2].text, "cfg_vio_output_siren");
    EXPECT_EQ(entries(pb2_type_list, nullptr, &binding_)[6].text,
              "cfg_pb2_kind_val_0x01/cfg_pb2_type_val_0x00");
}

// The filter reaches the iterator as a plain void pointer, so the magic in its first field is the
// one sign that it really is a number filter. A wrong one must end the process, not be read as
// flags and masks.
TEST_F(PbxServices, FilterWithoutItsMagicStopsTheServer)
{
    office();
    // Built by hand because new_number_filter would put the right magic in.
    number_filter forged{0x12345678, ~0, 0, nullptr};
    visual_list_entry e{};
    e.counter = -1;
    // The call runs in a child process, so the test itself survives; the child must die and its
    // error output must contain "pbx_services".
    EXPECT_DEATH(subscriber_list(&e, &forged, &binding_), "pbx_services");
}

} // namespace
