// Tests typed element access, fixed records and the PBX character set (addresses are plain test data).
#include "server/pbxdata/pool_access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/base/scron.h"
#include "server/platform/jx_mem.h"

namespace
{

// Checks the pool's typed setters and getters, the record getters that create or pad elements, and
// the conversion between the PBX character set and Latin-1. Tests place raw elements with put,
// call one access function and compare the bytes from stored, the flags and the return value. Log
// output passes through capture into this one shared string while a LogCapture lives. The larger
// tests are tables of cases, each run on a fresh pool.
std::string captured;

// Appends, so messages add up until a test clears the string; exact comparisons need a clear
// before the call they check.
int capture(const char *text)
{
    captured += text;
    return static_cast<int>(std::strlen(text));
}

// Ties the log redirection to a scope, so that logging is off again and the callback gone even
// when an ASSERT leaves the test early. The target string is shared, so two of these must not
// overlap.
struct LogCapture {
    LogCapture()
    {
        captured.clear();
        log_enable(1);
        log_set_callback(capture);
    }
    ~LogCapture()
    {
        log_set_callback(nullptr);
        log_enable(0);
    }
};

struct PoolDeleter {
    void operator()(cfg_pool *p) const { cfgp_free(p); }
};
using pool_ptr = std::unique_ptr<cfg_pool, PoolDeleter>;

pool_ptr make_pool()
{
    return pool_ptr(cfgp_new("p", "tester", 0, 0));
}

using bytes = std::vector<std::uint8_t>;

// Bypasses the setters so that a case can start from bytes they would not write, such as a wrong
// length or a missing terminator. The flags are overwritten before the insert, giving an exact
// starting state.
void put(cfg_pool *pool, int o, int u, int i, const bytes &data, int flags = 0)
{
    cfg_data *e = cfgdata_new(o, u, i, static_cast<int>(data.size()), data.data(), 0);
    e->flags = static_cast<std::uint8_t>(flags);
    cfgp_insert(pool, e);
}

// A missing element and one of length 0 both come back as an empty vector.
bytes stored(cfg_pool *pool, int o, int u, int i)
{
    const cfg_data *e = cfgp_find(pool, o, u, i);
    return e ? bytes(cfgdata_bytes(e), cfgdata_bytes(e) + e->dl) : bytes{};
}

enum kind { byte_value, word_value, dword_value, string_value, block_value };

// before and flags_before count only when exists is true. The numeric kinds read value; string and
// block read text, which must not be null for them.
struct set_case {
    const char *name;
    kind k;
    bool exists;
    bytes before;
    int flags_before;
    std::uint32_t value;
    const char *text; // string and block values
    int only_if_missing;
    int result;
    bytes after;
    int flags_after;
};

// All kinds write to the same address, 5 1 2, which the test also reads back. The block length
// comes from strlen, so block texts cannot contain a zero byte.
int run_setter(cfg_pool *pool, const set_case &c)
{
    switch (c.k) {
    case byte_value:
        return pool_set_byte(pool, 5, 1, 2, static_cast<int>(c.value), c.only_if_missing);
    case word_value:
        return pool_set_word(pool, 5, 1, 2, static_cast<int>(c.value), c.only_if_missing);
    case dword_value:
        return pool_set_dword(pool, 5, 1, 2, c.value, c.only_if_missing);
    case string_value:
        return pool_set_string(pool, 5, 1, 2, c.text, c.only_if_missing);
    case block_value:
        return pool_set_block(pool, 5, 1, 2, c.text, static_cast<int>(std::strlen(c.text)),
                              c.only_if_missing);
    }
    // Setters are expected to return 0 or 1, so -1 makes a row with an unknown kind fail.
    return -1;
}

constexpr int D = CFGDATA_DIRTY;
constexpr int O = CFGDATA_OUTSIDE;
constexpr int R = CFGDATA_READONLY;

TEST(PoolAccess, TypedSetters)
{
    // An equal value returns 0 and leaves the flags alone; a change returns 1 and adds D, keeping
    // R. An element with O is not changed. Numbers are stored low byte first with a zero behind
    // them, so 0x1234 becomes 34 12 00, and a word found with length 4 is rewritten even though
    // its value matches.
    const set_case cases[] = {
        {"byte new", byte_value, false, {}, 0, 7, nullptr, 0, 1, {7, 0}, D},
        {"byte same", byte_value, true, {7, 0}, 0, 7, nullptr, 0, 0, {7, 0}, 0},
        {"byte other", byte_value, true, {7, 0}, R, 8, nullptr, 0, 1, {8, 0}, D | R},
        {"byte only if missing", byte_value, true, {7, 0}, 0, 8, nullptr, 1, 0, {7, 0}, 0},
        {"byte only if missing, absent", byte_value, false, {}, 0, 8, nullptr, 1, 1, {8, 0}, D},
        {"byte outside change", byte_value, true, {7, 0}, O, 9, nullptr, 0, 0, {7, 0}, O},
        {"word same", word_value, true, {0x34, 0x12, 0}, 0, 0x1234, nullptr, 0, 0, {0x34, 0x12, 0}, 0},
        {"word other", word_value, true, {0x34, 0x12, 0}, 0, 0x1235, nullptr, 0, 1, {0x35, 0x12, 0}, D},
        {"word same value, dl 4",
         word_value,
         true,
         {0x34, 0x12, 0, 0},
         0,
         0x1234,
         nullptr,
         0,
         1,
         {0x34, 0x12, 0},
         D},
        {"word outside change", word_value, true, {1, 0, 0}, O | D, 2, nullptr, 0, 0, {1, 0, 0}, O | D},
        {"dword new", dword_value, false, {}, 0, 0xA1B2C3D4, nullptr, 0, 1, {0xD4, 0xC3, 0xB2, 0xA1, 0}, D},
        {"dword same", dword_value, true, {4, 3, 2, 1, 0}, 0, 0x01020304, nullptr, 0, 0, {4, 3, 2, 1, 0}, 0},
        {"string umlaut",
         string_value,
         false,
         {},
         0,
         0,
         "M\xFC"
         "ller",
         0,
         1,
         {'M', 0x81, 'l', 'l', 'e', 'r', 0},
         D},
        {"string same", string_value, true, {'M', 0x81, 0}, 0, 0, "M\xFC", 0, 0, {'M', 0x81, 0}, 0},
        {"string empty on single zero", string_value, true, {0}, 0, 0, "", 0, 0, {0}, 0},
        {"string other", string_value, true, {'a', 'b', 0}, 0, 0, "ac", 0, 1, {'a', 'c', 0}, D},
        {"string outside change", string_value, true, {'a', 0}, O, 0, "b", 0, 0, {'a', 0}, O},
        {"block new", block_value, false, {}, 0, 0, "xyz", 0, 1, {'x', 'y', 'z', 0}, D},
        {"block same without terminator",
         block_value,
         true,
         {'x', 'y', 'z'},
         0,
         0,
         "xyz",
         0,
         0,
         {'x', 'y', 'z'},
         0},
        {"block same with terminator",
         block_value,
         true,
         {'x', 'y', 'z', 9},
         0,
         0,
         "xyz",
         0,
         0,
         {'x', 'y', 'z', 9},
         0},
        {"block other", block_value, true, {'x', 'y', 'q', 0}, 0, 0, "xyz", 0, 1, {'x', 'y', 'z', 0}, D},
    };
    for (const auto &c : cases) {
        LogCapture log;
        auto pool = make_pool();
        if (c.exists)
            put(pool.get(), 5, 1, 2, c.before, c.flags_before);
        EXPECT_EQ(run_setter(pool.get(), c), c.result) << c.name;
        EXPECT_EQ(stored(pool.get(), 5, 1, 2), c.after) << c.name;
        // The lookup is dereferenced unchecked, so each row must end with an element in the pool.
        EXPECT_EQ(cfgp_find(pool.get(), 5, 1, 2)->flags, c.flags_after) << c.name;
        // The condition does not look at the value, so a row with O must write a different one for
        // this to hold, as the present rows do. With only_if_missing an existing element is left
        // before any change is tried.
        const bool outside = c.exists && (c.flags_before & O) && !c.only_if_missing;
        EXPECT_EQ(captured == "OUTSIDE CHANGE: 5 1 2\n", outside) << c.name << ": " << captured;
    }
}

TEST(PoolAccess, ReplacingSettersDropExtraTextBlockKeepsIt)
{
    auto pool = make_pool();
    put(pool.get(), 1, 0, 0, {1, 0});
    cfgdata_set_extra(cfgp_find(pool.get(), 1, 0, 0), "n", 1);
    // The new value has to differ from the stored 1, because an equal one leaves the element as it
    // is and the extra text would stay.
    pool_set_byte(pool.get(), 1, 0, 0, 2, 0);
    EXPECT_EQ(cfgp_find(pool.get(), 1, 0, 0)->extra_length, 0);
    put(pool.get(), 2, 0, 0, {1, 0});
    cfgdata_set_extra(cfgp_find(pool.get(), 2, 0, 0), "n", 1);
    // A block change keeps the one-character extra text, unlike the byte setter above.
    pool_set_block(pool.get(), 2, 0, 0, "ab", 2, 0);
    EXPECT_EQ(cfgp_find(pool.get(), 2, 0, 0)->extra_length, 1);
}

TEST(PoolAccess, Getters)
{
    LogCapture log;
    auto pool = make_pool();
    // One byte is too short for pool_get_byte, which wants two, but it is a valid string and is
    // read as one further down.
    put(pool.get(), 1, 0, 0, {0x81});                // dl 1
    put(pool.get(), 1, 0, 1, {0xFE, 0});             // byte
    put(pool.get(), 1, 0, 2, {0x34, 0x12, 0});       // word
    put(pool.get(), 1, 0, 3, {1, 2, 3, 4, 5, 6, 7}); // too long for a word or dword
    put(pool.get(), 1, 0, 4, {4, 3, 2, 1});          // dword without terminator

    int v = 0;
    EXPECT_EQ(pool_get_byte(pool.get(), 1, 0, 0, &v, -1), 0);
    // A failed read still writes the default, so v does not keep its earlier value.
    EXPECT_EQ(v, -1);
    EXPECT_EQ(captured, "1 0 0 1 wrong dl, at least two bytes expected\n");
    EXPECT_EQ(pool_get_byte(pool.get(), 1, 0, 1, &v, -1), 1);
    // The byte is read as unsigned: 0xFE gives 254, not -2.
    EXPECT_EQ(v, 0xFE);
    EXPECT_EQ(pool_get_byte(pool.get(), 9, 0, 0, &v, 33), 0);
    EXPECT_EQ(v, 33);
    EXPECT_EQ(pool_get_word(pool.get(), 1, 0, 2, &v, -1), 1);
    EXPECT_EQ(v, 0x1234);
    // The wrong length message of the first byte read is still in the string.
    captured.clear();
    EXPECT_EQ(pool_get_word(pool.get(), 1, 0, 3, &v, 5), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(captured, "error: 1 0 3 7 wrong dl, jxword expected\n");
    std::uint32_t d = 0;
    // Four bytes without the closing zero are enough for a dword; 04 03 02 01 reads as 0x01020304.
    EXPECT_EQ(pool_get_dword(pool.get(), 1, 0, 4, &d, 0), 1);
    EXPECT_EQ(d, 0x01020304u);
    EXPECT_EQ(pool_get_dword(pool.get(), 1, 0, 3, &d, 77), 0);
    EXPECT_EQ(d, 77u);

    // Must start as null, since the getter frees what the pointer holds before storing a new text.
    // Even a missing element yields an allocated empty string, so the caller frees the last one.
    char *text = nullptr;
    EXPECT_EQ(pool_get_string(pool.get(), 1, 0, 0, &text), 1);
    EXPECT_STREQ(text, "\xFC");
    EXPECT_EQ(pool_get_string(pool.get(), 8, 8, 8, &text), 0); // frees the old text
    EXPECT_STREQ(text, "");
    jx_free(text);

    std::uint8_t block[5];
    // The filler shows which bytes the getter writes. A short element still returns 1: its three
    // bytes are copied, the last two keep 0xAA and the length is logged. A missing element returns
    // 0 and clears all five.
    std::memset(block, 0xAA, sizeof block);
    captured.clear();
    EXPECT_EQ(pool_get_block(pool.get(), 1, 0, 2, block, 5), 1);
    EXPECT_EQ(bytes(block, block + 5), (bytes{0x34, 0x12, 0, 0xAA, 0xAA}));
    EXPECT_EQ(captured, "1 0 2: 3 wrong dl, 5 expected\n");
    EXPECT_EQ(pool_get_block(pool.get(), 7, 7, 7, block, 5), 0);
    EXPECT_EQ(bytes(block, block + 5), bytes(5, 0));
}

TEST(PoolAccess, CharacterSet)
{
    // 0x81 and 0xFC both end as Latin-1 0xFC, the first by mapping and the second by passing
    // through, so the way back cannot tell them apart.
    const char pbx[] = "\x81\x84\x8E\x94\x99\x9A\xE1\xFC";
    // The ninth byte stays zero and ends the text for the string comparison, as only eight
    // characters are converted.
    char latin1[9] = {};
    EXPECT_EQ(pbx_to_latin1(latin1, pbx, 8), 8);
    EXPECT_STREQ(latin1, "\xFC\xE4\xC4\xF6\xD6\xDC\xDF\xFC");
    char back[9] = {};
    latin1_to_pbx(back, latin1, 8);
    // The mapping runs on its own in each direction: Latin-1 0xFC always becomes 0x81.
    EXPECT_STREQ(back, "\x81\x84\x8E\x94\x99\x9A\xE1\x81");
    // Codes without a mapping pass through unchanged.
    EXPECT_EQ(latin1_char_to_pbx(0x81), 0x81);
    EXPECT_EQ(pbx_char_to_latin1('A'), 'A');

    int source_length = 0;
    // Length -1 means up to the terminator, and without a buffer the result is allocated. The
    // source length reported is 2, not counting the terminator.
    char *dup = pbx_to_latin1_dup("a\x81", -1, nullptr, 0, &source_length);
    EXPECT_STREQ(dup, "a\xFC");
    EXPECT_EQ(source_length, 2);
    jx_free(dup);
    // Three bytes hold two characters and the terminator, so four characters are cut to two.
    char small[3];
    EXPECT_STREQ(latin1_to_pbx_dup("\xFC\xFC\xFC\xFC", -1, small, sizeof small, nullptr), "\x81\x81");

    EXPECT_STREQ(pbx_to_latin1_static("\xE1x", 2), "\xDFx");
    std::string long_text(255, 'a');
    // A text of 255 characters is too long here and gives an empty string, not a shortened one.
    EXPECT_STREQ(pbx_to_latin1_static(long_text.c_str(), 255), "");
}

TEST(PoolAccess, LongStringIsCut)
{
    auto pool = make_pool();
    std::string text(300, 'q');
    EXPECT_EQ(pool_set_string(pool.get(), 4, 0, 0, text.c_str(), 0), 1);
    EXPECT_EQ(cfgp_find(pool.get(), 4, 0, 0)->dl, 255);
    // The same 300 characters count as unchanged, so the comparison must use the shortened form;
    // otherwise each call would mark the element dirty again.
    EXPECT_EQ(pool_set_string(pool.get(), 4, 0, 0, text.c_str(), 0), 0);
}

// The getters share one signature, so the table can hold them as function pointers. before is used
// only when exists is true.
struct record_case {
    const char *name;
    cfg_data *(*getter)(cfg_pool *, int, int, int);
    int ogrp, ugrp, index;
    bool exists;
    bytes before;
    bytes after; // without the trailing 0 when the record is made or padded
    bool made;   // made or padded: a trailing 0 is added
};

// Works on its own copy and fills only the added bytes: with({1, 2}, 47, 5) is 1, 2 and then 45
// fives. A smaller size would cut.
bytes with(bytes b, std::size_t size, std::uint8_t fill = 0)
{
    b.resize(size, fill);
    return b;
}

TEST(PoolAccess, FixedRecords)
{
    // Distinct leading bytes and a nonzero fill tell kept content apart from padding and from a
    // new record.
    const bytes b40 = with({1, 2, 3}, 40, 7);
    const bytes b47 = with({1, 2}, 47, 5);
    // Whether old content survives depends on its length: a timer of 40 bytes is padded to 47, one
    // of 45 is replaced by zeros and one of 47 is kept. Defaults belong to new records only, so a
    // missing phone book link starts with FF FF while a padded one gets zeros. The mps record
    // keeps its length of 10 but loses its last byte.
    const record_case cases[] = {
        {"timer kept", pool_timer_record, 42, 0, 1, true, b47, b47, false},
        {"timer padded from 40", pool_timer_record, 42, 0, 1, true, b40, with(b40, 47), true},
        {"timer of 45 made anew", pool_timer_record, 42, 0, 1, true, with({}, 45, 9), with({}, 47), true},
        {"timer missing", pool_timer_record, 42, 0, 1, false, {}, with({}, 47), true},
        {"event padded from 29", pool_event_record, 46, 0, 0, true, with({}, 29, 3),
         with(with({}, 29, 3), 37), true},
        {"event kept above 36", pool_event_record, 46, 0, 0, true, with({}, 40, 3), with({}, 40, 3), false},
        {"lcr row missing", pool_lcr_profile_row, 63, 0, 0, false, {}, with({}, 24, 0xFF), true},
        {"lan access padded", pool_lan_access_record, 80, 0, 0, true, {1, 2}, with({1, 2}, 48), true},
        {"registry kept", pool_registry_record, 25, 0, 0, true, with({}, 9, 1), with({}, 9, 1), false},
        {"extension options",
         pool_extension_options_record,
         50,
         6,
         0x0107,
         false,
         {},
         bytes{0x07, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0},
         true},
        {"diversion", pool_diversion_record, 53, 0, 0, true, with({}, 12, 1), with(bytes{0, 0, 1, 9}, 30),
         true},
        {"vxp", pool_vxp_record, 65, 0, 0, false, {}, with(bytes{0, 0, 1}, 32), true},
        {"relay", pool_relay_record, 70, 0, 0, false, {}, with(bytes{0xFF}, 10), true},
        {"mps clears byte 9", pool_mps_record, 49, 0, 0, true, with({}, 10, 6), with(with({}, 9, 6), 10),
         false},
        {"eib object", pool_eib_object_record, 74, 0, 0, true, {5}, with({5}, 37), true},
        {"eib short", pool_eib_short_record, 75, 0, 0, false, {}, with({}, 6), true},
        {"eib actor", pool_eib_actor_record, 79, 0, 0, false, {}, with({}, 35), true},
        {"batch dial", pool_batch_dial_record, 86, 2, 0, false, {}, with({}, 12), true},
        {"phone book link missing",
         pool_phonebook_link_record,
         32,
         1,
         0,
         false,
         {},
         bytes{0xFF, 0xFF, 0, 0},
         true},
        {"phone book link padded", pool_phonebook_link_record, 32, 1, 0, true, {1}, bytes{1, 0, 0, 0}, true},
        {"phone book short", pool_phonebook_short_record, 31, 1, 0, true, {1, 2, 3}, bytes{1, 2, 3}, false},
    };
    for (const auto &c : cases) {
        auto pool = make_pool();
        if (c.exists)
            put(pool.get(), c.ogrp, c.ugrp, c.index, c.before, CFGDATA_READONLY);
        cfg_data *e = c.getter(pool.get(), c.ogrp, c.ugrp, c.index);
        ASSERT_NE(e, nullptr) << c.name;
        // The getter must return the element now in the pool, not one it has just replaced.
        EXPECT_EQ(e, cfgp_find(pool.get(), c.ogrp, c.ugrp, c.index)) << c.name;
        bytes expected = c.after;
        if (c.made)
            expected.push_back(0);
        EXPECT_EQ(stored(pool.get(), c.ogrp, c.ugrp, c.index), expected) << c.name;
        // Creating or repairing a record on read does not count as a change of the configuration.
        EXPECT_EQ(e->flags & CFGDATA_DIRTY, 0) << c.name;
        if (c.exists) {
            EXPECT_TRUE(e->flags & CFGDATA_READONLY) << c.name;
        }
        // A replaced record must not remain beside the new one.
        EXPECT_EQ(cfgp_count(pool.get()), 1) << c.name;
    }
}

TEST(PoolAccess, TimerRecordAlwaysUsesSubgroupZero)
{
    auto pool = make_pool();
    // Subgroup 5 is asked for, but the record is created under 0 and nothing appears at the
    // requested address.
    cfg_data *e = pool_timer_record(pool.get(), 42, 5, 3);
    EXPECT_EQ(e->ugrp, 0);
    EXPECT_EQ(cfgp_find(pool.get(), 42, 5, 3), nullptr);
}

TEST(PoolAccess, EnsureRecordAndEibLength)
{
    auto pool = make_pool();
    put(pool.get(), 1, 1, 1, {1, 2, 3});
    cfgdata_set_extra(cfgp_find(pool.get(), 1, 1, 1), "lbl", 3);
    // Starts at -1 so that a call that fails to set it is noticed.
    int existed = -1;
    // The length already matches, so the element is returned as it is, without a zero added.
    cfg_data *e = pool_ensure_record(pool.get(), 1, 1, 1, 3, &existed);
    EXPECT_EQ(existed, 1);
    EXPECT_EQ(e->dl, 3);
    // A padded record reports 0 although an element was there. The stored length becomes 6, five
    // bytes and the closing zero, and the pointer is taken anew because padding may replace the
    // element.
    e = pool_ensure_record(pool.get(), 1, 1, 1, 5, &existed);
    EXPECT_EQ(existed, 0);
    EXPECT_EQ(stored(pool.get(), 1, 1, 1), (bytes{1, 2, 3, 0, 0, 0}));
    EXPECT_EQ(e->extra_length, 3); // the element's own text survives the padding

    variables_set(pool->pbx_features, "eib_v2", "1");
    // With the feature the record is two bytes longer: 39 and the closing zero, against 37 and the
    // zero in the table above.
    EXPECT_EQ(pool_eib_object_record(pool.get(), 74, 0, 1)->dl, 40);
}

} // namespace
