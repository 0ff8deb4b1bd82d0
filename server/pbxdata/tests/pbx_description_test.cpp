// Tests the PBX description record and its subscriber lookups.
#include "server/pbxdata/pbx_description.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_info.h"

namespace
{

// Checks how subscribers, extensions, ports and slots are looked up in the description attached to
// a pool. A test attaches one with describe(), fills its tables by hand and asks the lookup
// functions. The first subscriber decides the numbering: with 11 a subscriber's table index is its
// number minus 11, with 0 number and index are the same. Lookups report a bad index through the
// pool's ok flag and error fields, so tests that expect no error end by checking that ok is still
// 1.
class PbxDescription : public ::testing::Test
{
  protected:
    void SetUp() override { pool_ = cfgp_new("test", "admin", 0, 0); }
    void TearDown() override { cfgp_free(pool_); }

    // Attaches a new description to the pool and returns it for filling. The caller does not free
    // it.
    pbx_description *describe(int first_subscriber)
    {
        pool_->description = pbx_description_new();
        pool_->description->first_subscriber = first_subscriber;
        return pool_->description;
    }
    // Stores the subscriber of a port as one byte plus the trailing 0, so the number must fit into
    // 8 bits.
    void set_port_subscriber(int port, int subscriber)
    {
        const std::uint8_t bytes[] = {static_cast<std::uint8_t>(subscriber), 0};
        cfgp_insert(pool_, cfgdata_new(CFG_PORT_SUBSCRIBER(port), 2, bytes, 0));
    }

    cfg_pool *pool_ = nullptr;
};

TEST_F(PbxDescription, NewRecordHasItsGuards)
{
    pbx_description *d = describe(0);
    EXPECT_EQ(d->guard_a, 'A');
    EXPECT_EQ(d->guard_z, 'Z');
    EXPECT_EQ(d->model_type, 0);
}

TEST_F(PbxDescription, FixedNumberingWithoutDescription)
{
    struct {
        // Only 11 to 124 map to themselves; both neighbours, 10 and 125, give 0. Just the low 8
        // bits of the number count, so 256 + 20 is treated as 20.
        int subscriber, extension;
    } const cases[] = {{5, 0}, {10, 0}, {11, 11}, {124, 124}, {125, 0}, {130, 0}, {256 + 20, 20}};
    for (const auto &c : cases)
        EXPECT_EQ(subscriber_to_extension(pool_, c.subscriber), c.extension) << c.subscriber;
    EXPECT_EQ(extension_to_subscriber(pool_, 23), 23);
    EXPECT_EQ(extension_to_subscriber(pool_, 256 + 23), 23);
}

TEST_F(PbxDescription, FreeNumbering)
{
    pbx_description *d = describe(0);
    // Not loaded: the numbers follow the indices.
    EXPECT_EQ(subscriber_to_extension(pool_, 3), 13);
    // In the unloaded pool index and extension differ by 10, so 30 gives 20. Extension 5 lies
    // below that range and gives 1, not a negative index.
    EXPECT_EQ(extension_to_subscriber(pool_, 5), 1);
    EXPECT_EQ(extension_to_subscriber(pool_, 30), 20);

    // From here on the numbers come from the extension_numbers table, so index 4 gives 21 and no
    // longer 14.
    pool_->loaded = 1;
    d->extension_numbers[4] = 21;
    EXPECT_EQ(extension_to_subscriber(pool_, 21), 4);
    // An extension that is not in the table gives 0.
    EXPECT_EQ(extension_to_subscriber(pool_, 99), 0);
    EXPECT_EQ(subscriber_to_extension(pool_, 4), 21);
    EXPECT_EQ(subscriber_to_extension(pool_, 125), 0);
    // Neither the unknown extension 99 nor the index 125 counts as a pool error, unlike the
    // lookups in the next test.
    EXPECT_EQ(pool_->ok, 1);
}

// Every lookup that takes an index refuses one outside its table by a pool
// error and answers 0.
TEST_F(PbxDescription, OutOfRangeIsAPoolError)
{
    struct lookup_case {
        const char *what;
        int first_subscriber; // -1: no description
        // Returning long lets lookups with different result types, pointer or number, share one
        // table; each lambda converts its own result.
        std::function<long(cfg_pool *)> call;
    };
    // Most indices lie just outside their table: ports run from 0 to 115, slots from 0 to 14 and
    // subscribers over 125 entries. With the first subscriber 11, number 10 would be index -1 and
    // 136 index 125.
    const lookup_case cases[] = {
        {"port_kind 116", 0, [](cfg_pool *p) { return port_kind(p, 116); }},
        {"port_kind -1", 0, [](cfg_pool *p) { return port_kind(p, -1); }},
        {"kind below fixed range", 11, [](cfg_pool *p) { return (long)subscriber_kind_of(p, 10); }},
        {"kind above fixed range", 11, [](cfg_pool *p) { return (long)subscriber_kind_of(p, 136); }},
        {"kind without description", -1, [](cfg_pool *p) { return (long)subscriber_kind_of(p, 3); }},
        {"port above free range", 0, [](cfg_pool *p) { return (long)subscriber_port(p, 125); }},
        {"slot_module_id 15", 0, [](cfg_pool *p) { return (long)slot_module_id(p, 15); }},
        {"slot_module_option -1", 0, [](cfg_pool *p) { return (long)slot_module_option(p, -1); }},
        {"slot_module_index 15", 0, [](cfg_pool *p) { return (long)slot_module_index(p, 15); }},
        {"slot_attributes 20", 0, [](cfg_pool *p) { return (long)slot_attributes(p, 20); }},
        {"slot_present 15", -1, [](cfg_pool *p) { return (long)slot_present(p, 15); }},
    };
    for (const lookup_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Needed for each case: an ok flag still 0 from the case before would make the checks
        // below pass without any new error.
        cfgp_reset(pool_);
        if (c.first_subscriber >= 0) {
            pbx_description *d = describe(c.first_subscriber);
            // The tables are filled with 0xFF so that an entry read by mistake is not 0; the
            // expected 0 then has to come from the range check.
            std::memset(d->subscriber_kinds, 0xFF, sizeof d->subscriber_kinds);
            std::memset(d->port_kinds, 0xFF, sizeof d->port_kinds);
            std::memset(d->slot_module_ids, 0xFF, sizeof d->slot_module_ids);
        }
        EXPECT_EQ(c.call(pool_), 0);
        EXPECT_EQ(pool_->ok, 0);
        EXPECT_STREQ(pool_->error_origin, "pbx_info");
        EXPECT_NE(pool_->error_position, 0);
    }
}

TEST_F(PbxDescription, LookupsInRange)
{
    pbx_description *d = describe(11);
    // With the first subscriber 11, index 0 is subscriber 11 and index 124 is subscriber 135, the
    // two ends of the range.
    d->subscriber_kinds[0] = SUBSCRIBER_ANALOGUE;
    d->subscriber_kinds[124] = SUBSCRIBER_DOOR | SUBSCRIBER_SECONDARY;
    // Index 1 belongs to subscriber 12.
    d->subscriber_first_port[1] = 7;
    d->port_kinds[115] = 8;
    d->slot_module_ids[14] = 2736;
    d->slot_module_options[14] = 3;
    d->slot_position[2] = 5;
    d->slot_attributes[3] = SLOT_MASTER | 3;
    d->slot_present[4] = 1;
    d->port_groups[0].kind = 2;
    d->port_groups[3].kind = 16;
    d->port_groups[40].kind = 64; // the end entry does not count

    EXPECT_EQ(subscriber_kind_of(pool_, 11), SUBSCRIBER_ANALOGUE);
    EXPECT_EQ(subscriber_kind_of(pool_, 135), SUBSCRIBER_DOOR | SUBSCRIBER_SECONDARY);
    EXPECT_EQ(subscriber_port(pool_, 12), 7);
    EXPECT_EQ(port_kind(pool_, 115), 8);
    EXPECT_EQ(slot_module_id(pool_, 14), 2736);
    EXPECT_EQ(slot_module_option(pool_, 14), 3);
    EXPECT_EQ(slot_module_index(pool_, 2), 5);
    EXPECT_EQ(slot_attributes(pool_, 3), SLOT_MASTER | 3);
    EXPECT_EQ(slot_present(pool_, 4), 1);
    EXPECT_EQ(slot_module_ids(pool_)[14], 2736);
    // The kinds of all groups are combined by OR: 2 and 16 give 18, and the 64 in the end entry
    // must not show.
    EXPECT_EQ(module_flags_all(pool_), 2 | 16);
    EXPECT_EQ(pool_->ok, 1);
}

TEST_F(PbxDescription, SubscriberPortsAndNames)
{
    describe(0);
    // Limits the search to ports 0 to 7, so the entry on port 9 is not found.
    variables_set_int(pool_->pbx_values, "#port", 8);
    set_port_subscriber(2, 12);
    set_port_subscriber(5, 12);
    set_port_subscriber(6, 13);
    set_port_subscriber(9, 12); // beyond "#port"

    std::uint8_t ports[4] = {};
    // The result is the number of ports written to the array, in ascending order of port.
    ASSERT_EQ(subscriber_ports(pool_, 12, ports, 4), 2);
    EXPECT_EQ(ports[0], 2);
    EXPECT_EQ(ports[1], 5);
    // The last argument is the room in the array. Two ports match, but only one is written and
    // counted.
    EXPECT_EQ(subscriber_ports(pool_, 12, ports, 1), 1);
    EXPECT_EQ(subscriber_ports(pool_, 40, ports, 4), 0);
    EXPECT_EQ(port_subscriber(pool_, 6), 13);
    // Port 7 has no element, which reads as subscriber 0 and is not an error.
    EXPECT_EQ(port_subscriber(pool_, 7), 0);

    std::strcpy(pool_->description->subscriber_names[3], "Empfang");
    EXPECT_STREQ(subscriber_name(pool_, 3), "Empfang");
    // An empty name comes back as a null pointer, so callers must test for it before they use the
    // text.
    EXPECT_EQ(subscriber_name(pool_, 4), nullptr);
    // Outside the table the name lookup also answers null but sets no pool error, which the last
    // check confirms.
    EXPECT_EQ(subscriber_name(pool_, 125), nullptr);
    EXPECT_EQ(subscriber_name(pool_, -1), nullptr);
    EXPECT_EQ(pool_->ok, 1);
}

} // namespace
