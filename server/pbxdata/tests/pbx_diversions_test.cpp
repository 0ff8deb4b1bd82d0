// Tests diversion, caller-routing and timer-group records.
#include "server/pbxdata/pbx_diversions.h"

#include <vector>

#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/tests/pbx_tables_fixture.h"
#include "server/platform/jx_mem.h"

namespace
{

// Checks how diversion, routing and timer records are found, taken, cleaned and deleted in a small
// pool whose limits come from the value table. The tests write record bytes directly, which leaves
// the dirty flag alone, then call one function and look at the bytes, the flag and the keys that
// refer to the record. Because of this a dirty flag on such a record comes from the function under
// test.
class Diversions : public PbxTablesTest
{
  protected:
    void SetUp() override
    {
        PbxTablesTest::SetUp();
        pool_with({});
        // These limits bound the searches: 4 diversions are records 0 to 3, and 3 timer groups are
        // groups 0 to 2. Several tests use the first index past a limit on purpose.
        set_values({{"#div", 4}, {"#vxp", 3}, {"#keybox", 2}, {"#tmr", 5}, {"#tmr_grp", 3}});
    }
    // Goes through pool_diversion_record and not cfgp_find, because use() needs a record to write
    // into even when the pool has none stored yet.
    std::uint8_t *div(int d) { return cfgdata_bytes(pool_diversion_record(pool_, CFG_DIVERSION_RECORD(d))); }
    std::uint8_t *route(int v) { return cfgdata_bytes(pool_vxp_record(pool_, CFG_VXP_RECORD(v))); }
    // The flag word is stored low byte first, so 0x8901 becomes 0x01 in byte 2 and 0x89 in byte 3.
    // Byte 6 is the start of the target, and 0 there means that there is no target.
    void use(int d, int source, int flags, int target)
    {
        std::uint8_t *b = div(d);
        b[0] = 1;
        b[1] = static_cast<std::uint8_t>(source);
        b[2] = static_cast<std::uint8_t>(flags);
        b[3] = static_cast<std::uint8_t>(flags >> 8);
        b[6] = static_cast<std::uint8_t>(target);
    }
    int flags(int d) { return div(d)[2] | div(d)[3] << 8; }
    // CFG_PHONE_KEY and CFG_KEYBOX_KEY expand to three arguments, which fill ogrp, ugrp and index.
    // The key's function code goes into byte 0 and its parameter, here the diversion number, into
    // byte 1.
    void key(int ogrp, int ugrp, int index, std::uint8_t code, std::uint8_t param)
    {
        const std::uint8_t bytes[] = {code, param, 0};
        cfgp_set_data(pool_, ogrp, ugrp, index, 3, bytes);
    }
    int key_param(int ogrp, int ugrp, int index)
    {
        return cfgdata_bytes(cfgp_find(pool_, ogrp, ugrp, index))[1];
    }
    // The element must exist, as the result of cfgp_find is used without a null check.
    bool dirty(int ogrp, int ugrp, int index)
    {
        return cfgp_find(pool_, ogrp, ugrp, index)->flags & CFGDATA_DIRTY;
    }
};

TEST_F(Diversions, RecordsAreCreatedWithDefaultsWhenIterated)
{
    int index = -1;
    // A search without a match visits all four records and creates each with its defaults, and it
    // leaves the index untouched. Creating them must not mark them dirty, or a mere lookup would
    // send them to the PBX.
    EXPECT_EQ(diversion_find_by_source(pool_, 12, &index), nullptr);
    EXPECT_EQ(index, -1);
    for (int d = 0; d < 4; ++d) {
        cfg_data *e = cfgp_find(pool_, CFG_DIVERSION_RECORD(d));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(cfgdata_bytes(e)[2] | cfgdata_bytes(e)[3] << 8, 0x0901);
        EXPECT_FALSE(e->flags & CFGDATA_DIRTY);
    }
    EXPECT_EQ(cfgp_find(pool_, CFG_DIVERSION_RECORD(4)), nullptr) << "only \"#div\" records";
    vxp_subscriber_count(pool_, 1);
    EXPECT_EQ(cfgdata_bytes(cfgp_find(pool_, CFG_VXP_RECORD(2)))[2], 1);
}

TEST_F(Diversions, ForSourceFindsOrTakesAFreeRecord)
{
    use(1, 12, 0x8901, 5);
    cfg_data *found = diversion_for_source(pool_, 12);
    EXPECT_EQ(found, pool_diversion_record(pool_, CFG_DIVERSION_RECORD(1)));
    EXPECT_EQ(flags(1), 0x8901) << "an existing record stays unchanged";
    EXPECT_FALSE(found->flags & CFGDATA_DIRTY);
    int index = -1;
    EXPECT_EQ(diversion_find_by_source(pool_, 12, &index), found);
    EXPECT_EQ(index, 1);

    // Source 13 has no record, so the first free one is taken. That is record 0, as only record 1
    // is in use.
    cfg_data *taken = diversion_for_source(pool_, 13);
    ASSERT_EQ(taken, pool_diversion_record(pool_, CFG_DIVERSION_RECORD(0)));
    EXPECT_EQ(div(0)[0], 1);
    EXPECT_EQ(div(0)[1], 13);
    EXPECT_EQ(flags(0), 0x0901);
    EXPECT_TRUE(dirty(CFG_DIVERSION_RECORD(0))) << "a taken record is sent to the PBX";

    // Source 0 always takes a free record, even when one has source 0.
    use(2, 0, 0x0901, 1);
    // Records 0, 1 and 2 are in use by now, which leaves 3. After this the pool is full and the
    // next new source gets a null pointer.
    cfg_data *zero = diversion_for_source(pool_, 0);
    EXPECT_EQ(zero, pool_diversion_record(pool_, CFG_DIVERSION_RECORD(3)));
    EXPECT_EQ(div(3)[1], 0);

    EXPECT_EQ(diversion_for_source(pool_, 14), nullptr) << "every record in use";
    EXPECT_EQ(diversion_find_by_source(pool_, 14, nullptr), nullptr);
}

TEST_F(Diversions, DeleteClearsItsKeysAndMarksThemDirty)
{
    use(2, 12, 0x8901, 5);
    // A key is cleared only if its code is 17 and its parameter is the deleted diversion. The keys
    // cover the first and last positions in range, and each of the last three misses one condition
    // and must keep its value.
    key(CFG_PHONE_KEY(0, 0), 17, 2); // phone key on the diversion
    key(CFG_PHONE_KEY(19, 115), 17, 2);
    key(CFG_KEYBOX_KEY(29, 1), 17, 2); // key box key
    key(CFG_PHONE_KEY(1, 0), 17, 3);   // another diversion
    key(CFG_PHONE_KEY(2, 0), 5, 2);    // another function
    key(CFG_KEYBOX_KEY(0, 2), 17, 2);  // beyond "#keybox"
    diversion_delete(pool_, 2);
    EXPECT_EQ(key_param(CFG_PHONE_KEY(0, 0)), KEY_NO_DIVERSION);
    EXPECT_EQ(key_param(CFG_PHONE_KEY(19, 115)), KEY_NO_DIVERSION);
    EXPECT_EQ(key_param(CFG_KEYBOX_KEY(29, 1)), KEY_NO_DIVERSION);
    EXPECT_TRUE(dirty(CFG_PHONE_KEY(0, 0)));
    EXPECT_TRUE(dirty(CFG_KEYBOX_KEY(29, 1)));
    EXPECT_EQ(key_param(CFG_PHONE_KEY(1, 0)), 3);
    EXPECT_FALSE(dirty(CFG_PHONE_KEY(1, 0)));
    EXPECT_EQ(key_param(CFG_PHONE_KEY(2, 0)), 2);
    EXPECT_EQ(key_param(CFG_KEYBOX_KEY(0, 2)), 2);
    EXPECT_EQ(std::vector<std::uint8_t>(div(2), div(2) + DIV_SIZE), std::vector<std::uint8_t>(DIV_SIZE, 0));
    cfg_data *record = cfgp_find(pool_, CFG_DIVERSION_RECORD(2));
    // The emptied record stays in the pool marked dirty, so the deletion reaches the PBX, and
    // CFGDATA_OUTSIDE must be clear.
    EXPECT_EQ(record->flags & (CFGDATA_DIRTY | CFGDATA_OUTSIDE), CFGDATA_DIRTY);

    diversion_delete(pool_, 4); // beyond "#div"
    EXPECT_FALSE(pool_->ok);
    EXPECT_EQ(cfgp_find(pool_, CFG_DIVERSION_RECORD(4)), nullptr);
}

TEST_F(Diversions, CleanDeactivatesRecordsWithoutTargetOrSource)
{
    EXPECT_EQ(diversions_clean(pool_), 0) << "no record in use";
    use(0, 12, 0x8901, 5); // complete
    use(1, 12, 0x0901, 0); // no target, already inactive
    // The result is not a sign of change: it is 1 here although no record was altered.
    EXPECT_EQ(diversions_clean(pool_), 1);
    EXPECT_EQ(flags(0), 0x8901);
    EXPECT_FALSE(dirty(CFG_DIVERSION_RECORD(1))) << "nothing changed";
    use(2, 0, 0x8801, 5);  // needs a source
    use(3, 12, 0x8101, 0); // no target
    EXPECT_EQ(diversions_clean(pool_), 1);
    // Deactivating clears only the 0x8000 bit, so 0x8801 becomes 0x0801 and the other settings
    // survive.
    EXPECT_EQ(flags(2), 0x0801);
    EXPECT_EQ(flags(3), 0x0101);
    EXPECT_TRUE(dirty(CFG_DIVERSION_RECORD(2)));
    EXPECT_EQ(flags(0), 0x8901);
}

TEST_F(Diversions, RoutingRecords)
{
    cfg_data *first = vxp_for_subscriber(pool_, 12);
    ASSERT_EQ(first, pool_vxp_record(pool_, CFG_VXP_RECORD(0)));
    EXPECT_EQ(route(0)[1], 12);
    EXPECT_TRUE(dirty(CFG_VXP_RECORD(0)));
    EXPECT_EQ(vxp_for_subscriber(pool_, 12), first);
    // Both calls with 255 take a new record, so records 1 and 2 go and none is left for 13.
    ASSERT_NE(vxp_for_subscriber(pool_, 255), nullptr) << "255 never matches: a new record";
    EXPECT_NE(vxp_for_subscriber(pool_, 255), nullptr);
    EXPECT_EQ(vxp_for_subscriber(pool_, 13), nullptr) << "all taken";

    // Two records of 12: deleting one keeps the routing switch.
    route(2)[1] = 12;
    pool_set_word(pool_, CFG_SUBSCRIBER_VXP(12), 1, 0);
    vxp_delete(pool_, 2);
    int sw = -1;
    pool_get_word(pool_, CFG_SUBSCRIBER_VXP(12), &sw, -1);
    EXPECT_EQ(sw, 1);
    EXPECT_EQ(route(2)[0], 0);
    vxp_delete(pool_, 0);
    pool_get_word(pool_, CFG_SUBSCRIBER_VXP(12), &sw, -1);
    EXPECT_EQ(sw, 0) << "the only record of 12 went";
    EXPECT_TRUE(dirty(CFG_VXP_RECORD(0)));
    // Records 0 and 2 were deleted and now hold subscriber 0, while record 1 still holds 255.
    EXPECT_EQ(vxp_subscriber_count(pool_, 0), 2) << "free records count too";
}

TEST_F(Diversions, TimerGroupTableTakesTheFirstTimerOfEachGroup)
{
    // Returns the address of the record bytes because the table holds pointers into the pool's
    // records, not copies. The expectations below compare these addresses.
    auto timer = [&](int t, int group, int active) {
        std::uint8_t *b = cfgdata_bytes(pool_timer_record(pool_, CFG_TIMER_RECORD(t)));
        b[TIMER_GROUP] = static_cast<std::uint8_t>(group);
        b[TIMER_ACTIVE] = static_cast<std::uint8_t>(active);
        return b;
    };
    std::uint8_t *t0 = timer(0, 1, 0);
    std::uint8_t *t1 = timer(1, 1, 1);
    timer(2, 3, 1); // group beyond "#tmr_grp"
    std::uint8_t *t3 = timer(3, 0, 1);
    std::uint8_t *t4 = timer(4, 1, 1);
    (void)t4;
    std::uint8_t **all = timer_group_table(pool_, 0);
    EXPECT_EQ(all[0], t3);
    EXPECT_EQ(all[1], t0);
    EXPECT_EQ(all[2], nullptr);
    // The caller owns the table and frees it with jx_free. The timer records it points to stay
    // with the pool.
    jx_free(all);
    std::uint8_t **active = timer_group_table(pool_, 1);
    EXPECT_EQ(active[1], t1) << "the inactive first timer is skipped";
    jx_free(active);
}

} // namespace
