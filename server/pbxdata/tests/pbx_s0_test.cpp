// Tests S0 ports, internal buses and lines derived from the modules and written back.
#include "server/pbxdata/pbx_s0.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "server/base/safestring.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxdata/tests/pbx_tables_fixture.h"
#include "server/platform/jx_mem.h"

namespace
{

// Builds the S0 port table from module lists, then the internal buses and external lines on top of
// it, and checks the records, the counters and what is written back into the pool elements. Tests
// set up devices and lines as elements, run the three build steps in a fixed order, read the
// records and, in some cases, store them and build again. Operations that change line records also
// have to keep the line mask of each port right. Input too large for its field or table must leave
// a pool error.
struct s0_row {
    int number, slot, port, shown, flags;
    bool operator==(const s0_row &) const = default;
};

// Flags are printed in hex because they are bits; the stream belongs to the caller, so it is set
// back to decimal.
void PrintTo(const s0_row &r, std::ostream *os)
{
    *os << "{" << r.number << "," << r.slot << "," << r.port << "," << r.shown << ",0x" << std::hex << r.flags
        << std::dec << "}";
}

class PbxS0 : public PbxTablesTest
{
  protected:
    // Stops at the first record without a slot. A full table has no such record, and there the end
    // of the array ends the loop.
    std::vector<s0_row> records()
    {
        std::vector<s0_row> rows;
        for (const auto &r : pool_->description->s0_ports) {
            if (r[S0_SLOT] == PBX_NONE)
                break;
            rows.push_back({r[0], r[1], r[2], r[3], s0_port_flags(r)});
        }
        return rows;
    }
    // The three parameters are filled by a single element macro, as in text(CFG_LINE_NUMBER(7)).
    // The string is copied before jx_free releases the one handed out by the pool, and a missing
    // string reads as empty.
    std::string text(int ogrp, int ugrp, int index)
    {
        char *t = nullptr;
        pool_get_string(pool_, ogrp, ugrp, index, &t);
        std::string result = t ? t : "";
        jx_free(t);
        return result;
    }
    // Reads up to the terminating zero, so the field in the record must be terminated even when
    // its text was cut to fit.
    std::string field(const std::uint8_t *record, int offset)
    {
        return reinterpret_cast<const char *>(record + offset);
    }
    // A line on an S0 port with a kind and a number.
    void line(int l, int s0, int kind, const char *number, const char *name = "")
    {
        // Writes elements only; the line has no effect on the description until build() runs. The
        // tests use kind 1 for a point-to-point main line, 5 for a further line of it and 2 for
        // point-to-multipoint.
        pool_set_byte(pool_, CFG_LINE_S0_PORT(l), s0, 0);
        pool_set_byte(pool_, CFG_LINE_KIND(l), kind, 0);
        pool_set_string(pool_, CFG_LINE_NUMBER(l), number, 0);
        pool_set_string(pool_, CFG_LINE_NAME(l), name, 0);
    }
    // Buses and lines refer to S0 ports by number, so the port table has to be built first.
    void build()
    {
        pbx_info_s0_ports(pool_);
        pbx_info_internal_s0(pool_);
        pbx_info_lines(pool_);
    }
};

struct s0_case {
    const char *name;
    std::initializer_list<int> modules;
    // In the flags, 1 stands for external and 2 for internal, and a port may have both, as the
    // first one of module 98. Module 145 shows the split: 2 for its port 0 and 1 for the other
    // three.
    std::vector<s0_row> rows;
    int usb, fax_switch;
};

// The first column is the port number, which need not be the row index: module 231 starts at 9.
// The slot may also differ from the list position, as 85 shows in the first row.
const s0_case s0_cases[] = {
    {"85 sits on slot 0 wherever it is", {24, 24, 24, 85}, {{0, 0, 0, 255, 0x12}}, 1, 0},
    {"145: port 0 internal",
     {145},
     {{0, 0, 0, 1, 2}, {1, 0, 1, 2, 1}, {2, 0, 2, 3, 1}, {3, 0, 3, 4, 1}},
     0,
     0},
    {"177: LAN ports",
     {177},
     {{0, 0, 0, 1, 0x22}, {1, 0, 1, 2, 0x21}, {2, 0, 2, 3, 0x21}, {3, 0, 3, 4, 0x21}},
     0,
     0},
    {"81 and 82", {81, 82}, {{0, 0, 0, 1, 1}, {1, 0, 1, 2, 1}, {2, 1, 0, 1, 1}, {3, 1, 1, 2, 2}}, 0, 0},
    {"38: a/b ports",
     {38},
     {{0, 0, 0, 1, 0x81}, {1, 0, 1, 2, 0x81}, {2, 0, 2, 3, 0x81}, {3, 0, 3, 4, 0x81}},
     0,
     1},
    {"225",
     {63, 225},
     {{0, 1, 0, 0, 1}, {1, 1, 1, 1, 1}, {2, 1, 2, 2, 2}, {3, 1, 3, 3, 2}, {4, 1, 4, 255, 0x12}},
     1,
     0},
    {"231: UP0 without bus",
     {231},
     {{9, 0, 0, 1, 0x42}, {10, 0, 1, 2, 0x42}, {11, 0, 2, 3, 0x42}, {12, 0, 3, 4, 0x42}},
     0,
     0},
    {"61069: ports 2 and 3", {61069}, {{0, 0, 2, 1, 2}, {1, 0, 3, 2, 1}}, 0, 0},
    {"98 and 2792", {98, 2792}, {{0, 0, 2, 3, 3}, {1, 0, 3, 4, 2}, {2, 1, 0, 255, 0x201}}, 0, 0},
    {"24 has no S0 port", {24}, {}, 0, 0},
};

TEST_F(PbxS0, ModuleListsGiveTheirS0Ports)
{
    for (const s0_case &c : s0_cases) {
        SCOPED_TRACE(c.name);
        pool_with(c.modules);
        pbx_info_s0_ports(pool_);
        EXPECT_EQ(records(), c.rows);
        // Counts records, not the highest number: 231 has the numbers 9 to 12 but a count of 4.
        EXPECT_EQ(value("#s0"), static_cast<int>(c.rows.size()));
        EXPECT_EQ(feature("usb"), c.usb);
        EXPECT_EQ(feature("fax_switch"), c.fax_switch);
        EXPECT_EQ(pool_->ok, 1);
    }
}

TEST_F(PbxS0, SlotListsAndHybridModes)
{
    pool_with({50, 2736});
    // Each mode gives its channel other flags: 3 becomes 0x22, 12 becomes 0x102 and 7 becomes
    // 0x101. The last four modes are zero and give no port.
    const std::uint8_t modes[8] = {3, 3, 12, 7};
    pool_set_block(pool_, CFG_SLOT_PORT_MODES(1), modes, 8, 0);
    pbx_info_s0_ports(pool_);
    EXPECT_EQ(records(), (std::vector<s0_row>{{0, 0, 0, 1, 1},
                                              {1, 0, 1, 2, 1},
                                              {2, 1, 0, 1, 0x22},
                                              {3, 1, 1, 2, 0x22},
                                              {4, 1, 2, 3, 0x102},
                                              {5, 1, 3, 4, 0x101}}));
    // Numbers run on across slots: module 50 takes 0 and 1, so slot 1 holds 2 to 5 and its list is
    // closed with 255.
    EXPECT_EQ(pool_->description->slot_s0_ports[1][0], 2);
    EXPECT_EQ(pool_->description->slot_s0_ports[1][3], 5);
    EXPECT_EQ(pool_->description->slot_s0_ports[1][4], 255);
}

TEST_F(PbxS0, InternalBusesAndTheirDevices)
{
    pool_with({48, 145}); // buses on S0 ports 0, 1 and 2
    set_values({{"#int_s0_extn", 4}});
    // Pairs of S0 port and subscriber. Port 255 means the device is on no bus, so subscriber 34
    // appears in no bus record.
    const int devices[][2] = {{1, 31}, {2, 32}, {1, 33}, {255, 34}};
    for (int j = 0; j < 4; ++j) {
        pool_set_byte(pool_, CFG_BUS_DEVICE_S0(j), devices[j][0], 0);
        pool_set_byte(pool_, CFG_BUS_DEVICE_SUBSCRIBER(j), devices[j][1], 0);
        // A different option for each device shows later whether options travel with their
        // subscriber when the order changes.
        pool_set_byte(pool_, CFG_BUS_DEVICE_OPTION_2(j), 40 + j, 0);
    }
    build();
    EXPECT_EQ(value("#s0_int"), 3);
    EXPECT_EQ(feature("no_int_s0"), 0);
    const std::uint8_t *bus = internal_s0_find(pool_, 1);
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus[BUS_SUBSCRIBER], 31);
    // Devices of one bus close up in element order: elements 0 and 2 become positions 0 and 1, and
    // position 1 carries option 40 + 2 = 42.
    EXPECT_EQ(bus[BUS_SUBSCRIBER + 1], 33);
    EXPECT_EQ(bus[BUS_OPT2 + 1], 42);
    EXPECT_EQ(internal_s0_find(pool_, 3), nullptr) << "port 3 is external";
    // 4 numbers allowed minus the 3 devices that sit on a bus; the one with port 255 does not
    // count.
    EXPECT_EQ(internal_s0_free_numbers(pool_), 1);

    // Written back in bus order, the rest marked free.
    pool_->description->internal_s0[0][BUS_SUBSCRIBER] = 30;
    // Rewrites the device elements from the bus records. The new device 30 on bus 0 comes first,
    // which pushes the others back and takes up the room of the device without a bus.
    internal_s0_store(pool_);
    const int expected[][3] = {{0, 30, 0}, {1, 31, 40}, {1, 33, 42}, {2, 32, 41}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(byte(CFG_BUS_DEVICE_S0(k)), expected[k][0]) << k;
        EXPECT_EQ(byte(CFG_BUS_DEVICE_SUBSCRIBER(k)), expected[k][1]) << k;
        EXPECT_EQ(byte(CFG_BUS_DEVICE_OPTION_2(k)), expected[k][2]) << k;
    }
}

// Sets up 45 devices on two buses where 40 are allowed; the result has to stop at 0 because
// callers get a count.
TEST_F(PbxS0, FreeNumbersNeverBelowZero)
{
    pool_with({48});
    set_values({{"#int_s0_extn", 40}});
    for (int j = 0; j < 45; ++j) {
        pool_set_byte(pool_, CFG_BUS_DEVICE_S0(j), j % 2, 0);
        pool_set_byte(pool_, CFG_BUS_DEVICE_SUBSCRIBER(j), 11 + j, 0);
    }
    build();
    EXPECT_EQ(internal_s0_free_numbers(pool_), 0);
}

TEST_F(PbxS0, PointToPointSuffixIsWrittenBackAndReadAgain)
{
    pool_with({50});
    set_values({{"#lines", 10}});
    line(3, 0, 1, "1234", "Main");
    // A further line is stored with its full number. The build takes off the main number 1234 and
    // keeps 56 as the suffix.
    line(7, 0, 5, "123456");
    line(5, 1, 2, "777");
    build();
    const std::uint8_t *lp = line_port_record(pool_, 0);
    EXPECT_EQ(lp[LP_MODE], LINE_MODE_PTP);
    EXPECT_EQ(lp[LP_MAIN], 3);
    EXPECT_EQ(lp[LP_MASK], 0x88);
    EXPECT_EQ(line_port_record(pool_, 1)[LP_MODE], LINE_MODE_PTMP);
    EXPECT_EQ(value("has_ptp"), 1);
    EXPECT_EQ(value("#s0_ext"), 2);
    const std::uint8_t *l7 = line_record(pool_, 7);
    EXPECT_EQ(field(l7, LINE_NUMBER), "1234");
    EXPECT_EQ(field(l7, LINE_SUFFIX), "56");
    EXPECT_EQ(field(line_record(pool_, 3), LINE_NAME), "Main");
    EXPECT_EQ(warnings(), 0);

    // Joins main number and suffix again, so the elements hold full numbers as before the build.
    pbx_info_line_variants(pool_);
    EXPECT_EQ(text(CFG_LINE_NUMBER(7)), "123456");
    EXPECT_EQ(text(CFG_LINE_NUMBER(3)), "1234");
    EXPECT_EQ(byte(CFG_LINE_KIND(3)), 1);
    EXPECT_EQ(byte(CFG_LINE_KIND(7)), 5);
    EXPECT_EQ(byte(CFG_LINE_S0_PORT(5)), 1);
    EXPECT_EQ(byte(CFG_LINE_S0_PORT(0)), 255) << "an unused line gets the incoming defaults";
    EXPECT_EQ(byte(CFG_LINE_OPTION_26(0)), 3);

    // Building from the written elements must split the number the same way; a suffix stored
    // alone, or added twice, would fail here.
    build();
    EXPECT_EQ(field(line_record(pool_, 7), LINE_SUFFIX), "56");
    EXPECT_EQ(field(line_record(pool_, 7), LINE_NUMBER), "1234");
}

TEST_F(PbxS0, PointToPointWithoutMainLineIsCorrected)
{
    pool_with({50});
    set_values({{"#lines", 10}});
    line(2, 0, 5, "10");
    line(4, 0, 5, "11");
    build();
    EXPECT_EQ(line_port_record(pool_, 0)[LP_MAIN], 2);
    EXPECT_EQ(warnings(), 1);
    EXPECT_EQ(value("has_ptp"), 0);
}

TEST_F(PbxS0, PointToPointGroups)
{
    pool_with({50});
    set_values({{"#lines", 4}});
    line(0, 0, 1, "555");
    line(1, 1, 1, "555");
    pool_set_byte(pool_, CFG_S0_EXT_PTP_GROUP(0), 3, 0);
    pool_set_byte(pool_, CFG_S0_EXT_PTP_GROUP(1), 3, 0);
    build();
    EXPECT_EQ(line_record(pool_, 0)[LINE_GROUP_STATE], 2);
    EXPECT_EQ(line_record(pool_, 0)[LINE_GROUP_MASK], 0x2);
    EXPECT_EQ(line_record(pool_, 1)[LINE_GROUP_STATE], 1);

    // Different numbers of two main lines cannot share a group.
    pool_set_string(pool_, CFG_LINE_NUMBER(1), "556", 0);
    build();
    // The build itself changes the pool here: the later port loses its group element while port 0
    // keeps group 3.
    EXPECT_EQ(byte(CFG_S0_EXT_PTP_GROUP(1)), 0);
    EXPECT_EQ(byte(CFG_S0_EXT_PTP_GROUP(0)), 3);
}

TEST_F(PbxS0, LineRecordOperations)
{
    pool_with({50});
    set_values({{"#lines", 3}});
    line(0, 0, 2, "100");
    line(1, 0, 2, "101");
    line(2, 1, 2, "102");
    build();
    EXPECT_EQ(line_by_name(pool_, "101"), line_record(pool_, 1));
    EXPECT_EQ(line_by_name(pool_, "999"), nullptr);
    EXPECT_EQ(line_free_record(pool_), nullptr);
    // line_attach takes an S0 port and looks for a free line itself, while line_detach takes a
    // line.
    EXPECT_EQ(line_attach(pool_, 1), nullptr) << "all lines in use";
    EXPECT_EQ(line_port_record(pool_, 1)[LP_MASK], 0x4);

    EXPECT_EQ(line_detach(pool_, 1), 1);
    // Detaching a line that is already free changes nothing and returns 0.
    EXPECT_EQ(line_detach(pool_, 1), 0);
    EXPECT_EQ(line_record(pool_, 1)[LINE_IN_USE], 0);
    EXPECT_EQ(field(line_record(pool_, 1), LINE_NUMBER), "");
    std::uint8_t *rec = line_attach(pool_, 1);
    ASSERT_EQ(rec, line_record(pool_, 1));
    EXPECT_EQ(rec[LINE_PORT], 1);
    EXPECT_EQ(line_port_record(pool_, 1)[LP_MASK], 0x6);

    EXPECT_EQ(line_port_clear(pool_, 0), 1);
    EXPECT_EQ(line_record(pool_, 0)[LINE_IN_USE], 0);
    EXPECT_EQ(line_record(pool_, 2)[LINE_IN_USE], 1);
}

TEST_F(PbxS0, PortGroupOfALine)
{
    pool_with({50});
    set_values({{"#lines", 2}});
    line(0, 1, 2, "1");
    build();
    EXPECT_EQ(line_ptp_group(pool_, 0), 0);
    line_ptp_group_set(pool_, 0, 4);
    EXPECT_EQ(byte(CFG_S0_EXT_PTP_GROUP(1)), 4);
    EXPECT_EQ(line_ptp_group(pool_, 0), 4);
    EXPECT_EQ(line_ptp_group(pool_, 1), 0) << "a line without S0 port";
}

TEST_F(PbxS0, ClipNoScreeningAndPartialRerouting)
{
    pool_with({});
    set_values({{"#ext_s0", 2}});
    // The option alone is not enough; the feature must be on too. With both features on, partial
    // rerouting still reads 0, because option 14 does not stand for it.
    pool_set_byte(pool_, CFG_S0_EXT_OPTION_14(1), 1, 0);
    EXPECT_EQ(has_clip_no_screening(pool_), 0);
    set_features({{"clip_no_scr", 1}, {"partial_rr", 1}});
    EXPECT_EQ(has_clip_no_screening(pool_), 1);
    EXPECT_EQ(has_partial_rerouting(pool_), 0);
}

TEST_F(PbxS0, DisplayNames)
{
    pool_with({50});
    pbx_info_s0_ports(pool_);
    safestring *out = safestring_new(64, 64);
    // Module 50 has the ports 0 and 1, so number 2 has no record and shows as a question mark.
    s0_port_display_name(pool_, 2, out);
    EXPECT_STREQ(safestring_cstr(out), "?");
    safestring_clear(out);
    s0_port_display_name(pool_, 1, out);
    const std::string name = safestring_cstr(out);
    // Only the end of the name is compared; it counts ports from 1, so port 1 shows as 2. Were the
    // name shorter than this ending, the position would wrap around and substr would throw, which
    // fails the test.
    EXPECT_EQ(name.substr(name.size() - std::string(" cfg_s0 2 text_external").size()),
              " cfg_s0 2 text_external");
    safestring_free(out);
}

TEST_F(PbxS0, MalformedInputIsAPoolError)
{
    struct bad_case {
        const char *name;
        std::function<void()> run;
    };
    const bad_case cases[] = {
        {"more than 82 S0 ports",
         [this] {
             // Eleven equal modules ask for more ports than the table holds; the count has to stop
             // at 82 and not run on.
             pool_with({2601, 2601, 2601, 2601, 2601, 2601, 2601, 2601, 2601, 2601, 2601});
             pbx_info_s0_ports(pool_);
             EXPECT_EQ(value("#s0"), 82);
         }},
        {"a line name longer than its field",
         [this] {
             pool_with({50});
             set_values({{"#lines", 2}});
             line(0, 0, 2, "1", "A very long line name");
             build();
             // The name is cut to its first 16 characters.
             EXPECT_EQ(field(line_record(pool_, 0), LINE_NAME), "A very long line");
         }},
        {"a line number longer than its field",
         [this] {
             pool_with({50});
             set_values({{"#lines", 2}});
             line(0, 0, 2, "12345678901234567890123456789");
             build();
             EXPECT_EQ(field(line_record(pool_, 0), LINE_NUMBER).size(), 25u);
         }},
        {"a suffix longer than its field keeps the whole number",
         [this] {
             pool_with({50});
             set_values({{"#lines", 2}});
             line(0, 0, 1, "12");
             // Without the main number 12 the suffix would be 345678, too long for its field. The
             // number is then left unsplit, so no digits are lost.
             line(1, 0, 5, "12345678");
             build();
             EXPECT_EQ(field(line_record(pool_, 1), LINE_NUMBER), "12345678");
             EXPECT_EQ(field(line_record(pool_, 1), LINE_SUFFIX), "");
         }},
        {"a line above 63",
         [this] {
             pool_with({50});
             set_values({{"#lines", 70}});
             line(65, 0, 2, "1");
             build();
         }},
        {"line record 64",
         [this] {
             pool_with({50});
             EXPECT_EQ(line_record(pool_, 64), nullptr);
         }},
        {"S0 port record 82",
         [this] {
             pool_with({50});
             EXPECT_EQ(s0_port_record(pool_, 82), nullptr);
         }},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        EXPECT_EQ(pool_->ok, 0);
        EXPECT_STREQ(pool_->error_origin, "pbx_info");
    }
}

} // namespace
