// Tests who may read or change which element, and the elements the PBX owns.
#include "server/pbxdata/pbx_access.h"

#include <gtest/gtest.h>

#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/tests/pbx_pool_fixture.h"
#include "server/webdata/user_manager.h"

namespace
{

// Provides one user of each kind the access check tells apart, on top of the pool fixture. The
// base is set up first and torn down last.
class PbxAccess : public PbxPoolTest
{
  protected:
    void SetUp() override
    {
        PbxPoolTest::SetUp();
        admin_ = user_object_new("admin", "Administrator");
        rights_admin_ = user_object_new("chef", "Chef");
        // An administrator by right, not by name.
        variables_set(rights_admin_->rights, "admin", "1");
        // The kind is recognised by the # at the start of the name; no rights are set for this
        // user.
        hash_user_ = user_object_new("#service", nullptr);
        plain_ = user_object_new("anna", "Anna");
        // The extensions this user may configure, each enclosed in # marks: 21 and 22.
        variables_set(plain_->rights, "phone", "#21#22#");
    }
    void TearDown() override
    {
        for (user_object *u : {admin_, rights_admin_, hash_user_, plain_})
            user_object_free(u);
        PbxPoolTest::TearDown();
    }
    // Also gives 0 when the element does not exist, so a 0 in the tables below does not prove that
    // the element is there.
    int readonly(cfg_pool *pool, int ogrp, int ugrp, int index)
    {
        cfg_data *e = cfgp_find(pool, ogrp, ugrp, index);
        return e && (e->flags & CFGDATA_READONLY) ? 1 : 0;
    }

    user_object *admin_ = nullptr;
    user_object *rights_admin_ = nullptr;
    user_object *hash_user_ = nullptr;
    user_object *plain_ = nullptr;
};

enum who { NOBODY, ADMIN, RIGHTS_ADMIN, HASH_NAME, PLAIN };

struct access_case {
    who user;
    int mode; // 1 read, 0 change
    // The CFG_ names in the table each expand to these three numbers, which is why most rows look
    // shorter than the struct.
    int ogrp, ugrp, index;
    int allowed;
};

// In these cases nobody gets nothing, and both kinds of administrator change elements but not the
// phone port options. The # user reads without changing, and the plain user reads what is not
// withheld, such as codes, and changes only the settings of an extension listed in the phone
// right.
TEST_F(PbxAccess, Decisions)
{
    // Fixed numbering (no description): subscriber 21 has extension 21.
    const access_case cases[] = {
        {NOBODY, 1, CFG_TIMING_0, 0},
        {ADMIN, 0, CFG_PHONE_PORT_OPTION_0(0), 0},
        {ADMIN, 0, CFG_PHONE_PORT_OPTION_1(7), 0},
        {ADMIN, 1, CFG_PHONE_PORT_OPTION_1(7), 1},
        {ADMIN, 0, CFG_ACCESS_CODE, 1},
        {ADMIN, 0, 57, 2, 0, 1},
        {RIGHTS_ADMIN, 0, CFG_ALARM_CODE, 1},
        {RIGHTS_ADMIN, 0, CFG_PHONE_PORT_OPTION_0(0), 0},
        {HASH_NAME, 1, CFG_TIMING_0, 1},
        {HASH_NAME, 0, CFG_TIMING_0, 0},
        {HASH_NAME, 1, CFG_ACCESS_CODE, 0},
        {HASH_NAME, 0, CFG_WAKEUP_5(30), 0},
        {PLAIN, 1, CFG_TIMING_0, 1},
        {PLAIN, 0, CFG_TIMING_0, 0},
        {PLAIN, 1, CFG_ACCESS_CODE, 0},
        {PLAIN, 1, CFG_COUNTRY_CODE, 0},
        {PLAIN, 1, CFG_PBX_OPTION_1, 1},
        {PLAIN, 1, CFG_CONNECTION_CODE, 0},
        {PLAIN, 1, CFG_PERSONAL_CODE(0), 0},
        {PLAIN, 1, 17, 1, 0, 1},
        {PLAIN, 1, 54, 0, 0, 1},
        {PLAIN, 1, 55, 9, 0, 0},
        {PLAIN, 1, 59, 0, 0, 0},
        {PLAIN, 1, CFG_LCR_CARRIER_NAME(0), 1},
        {PLAIN, 1, CFG_ALARM_CODE, 0},
        {PLAIN, 1, CFG_ALARM_TIME_1, 1},
        {PLAIN, 1, CFG_PHONE_PORT_OPTION_0(0), 1},
        {PLAIN, 0, CFG_PHONE_PORT_OPTION_0(0), 0},
        // A subscriber's own settings: changed only through the phone right.
        {PLAIN, 0, CFG_WAKEUP_5(21), 1},
        {PLAIN, 0, CFG_WAKEUP_4(22), 1},
        {PLAIN, 0, CFG_SUBSCRIBER_OPTIONS_RECORD(21), 1},
        {PLAIN, 0, CFG_WAKEUP_5(23), 0},
        {PLAIN, 0, CFG_WAKEUP_5(2), 0}, // no extension under fixed numbering
        {PLAIN, 1, CFG_WAKEUP_5(23), 1},
        {PLAIN, 0, 50, 7, 21, 0},
    };
    cfg_pool *pool = make_pool("KOLVAN_B", 45, 0);
    // Indexed by the enum who, so the order here must match it.
    user_object *users[] = {nullptr, admin_, rights_admin_, hash_user_, plain_};
    for (const access_case &c : cases)
        EXPECT_EQ(pool_access_check(pool, users[c.user], c.mode, c.ogrp, c.ugrp, c.index), c.allowed)
            << "user " << c.user << " mode " << c.mode << " (" << c.ogrp << "," << c.ugrp << "," << c.index
            << ")";
}

// With free numbering the subscriber's index is not the extension; the number comes from the
// pool's description.
TEST_F(PbxAccess, OwnSettingsUnderFreeNumbering)
{
    cfg_pool *pool = computed("KOLVAN_B", 49, 0);
    pool->loaded = 1;
    // Subscriber 4 has extension 22, which is in the phone right, so the change is allowed.
    // Subscriber 5 has 35, which is not.
    pool->description->extension_numbers[4] = 22;
    pool->description->extension_numbers[5] = 35;
    EXPECT_EQ(pool_access_check(pool, plain_, 0, CFG_SUBSCRIBER_OPTIONS_RECORD(4)), 1);
    EXPECT_EQ(pool_access_check(pool, plain_, 0, CFG_SUBSCRIBER_OPTIONS_RECORD(5)), 0);
}

TEST_F(PbxAccess, ReadonlyElements)
{
    cfg_pool *pool = computed("KOLVAN_D", 67, 0);
    mark_readonly_elements(pool);
    // The table below tests the last marked index and the one after it, and those follow from
    // these counts: 1000 phonebook entries end at 999, 4 stations at 3 and 53 states at 52. If a
    // count changed, the rows would test the wrong places, so the test stops here.
    ASSERT_EQ(value("#pb"), 1000);
    ASSERT_EQ(value("#dect_station"), 4);
    ASSERT_EQ(value("#vio"), 53);
    struct {
        int ogrp, ugrp, index, readonly;
    } const cases[] = {
        {CFG_COUNTRY_CODE, 1},
        {CFG_READONLY_70(47), 1},
        {CFG_READONLY_70(48), 0},
        {CFG_PHONEBOOK_STATUS(999), 1},
        {CFG_PHONEBOOK_STATUS(1000), 0},
        {CFG_STATUS_0(19), 1},
        {CFG_STATUS_1(19), 1},
        {CFG_STATUS_1(20), 0},
        {CFG_DECT_STATION_STATUS_3(3), 1},
        {CFG_DECT_STATION_STATUS_6(3), 1},
        {CFG_DECT_STATION_TEXT_5(3), 1},
        {CFG_DECT_STATION_TEXT_5(4), 0},
        {CFG_VIO_STATE(52), 1},
        {CFG_VIO_STATE(53), 0},
        {CFG_FIRMWARE_VERSION, 1},
        {CFG_IDENTITY_5, 1},
        {CFG_IDENTITY_6, 0},
        {19, 0, 1, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(readonly(pool, c.ogrp, c.ugrp, c.index), c.readonly)
            << "(" << c.ogrp << "," << c.ugrp << "," << c.index << ")";

    // With this variant the country code is no longer marked, while the firmware version still is,
    // so only part of the list depends on the variant. The pool is computed and marked again after
    // the switch, because the marks are set at that moment.
    oem_variant = 255;
    pool = computed("KOLVAN_D", 67, 0);
    mark_readonly_elements(pool);
    EXPECT_EQ(readonly(pool, CFG_COUNTRY_CODE), 0);
    EXPECT_EQ(readonly(pool, CFG_FIRMWARE_VERSION), 1);
}

} // namespace
