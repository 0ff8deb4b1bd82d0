/*
 * Guards pool elements in two ways: by flagging those the PBX owns as read-only, and by deciding
 * for a given user whether an element may be read or changed. The flagging takes several table
 * sizes from pbx_values, so these must be filled beforehand. The access check is a ladder in which
 * the first matching rule decides, so the order of its tests matters.
 */
#include "server/pbxdata/pbx_access.h"

#include "server/base/variables.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/settings/settings.h"
#include "server/webdata/user_manager.h"

void mark_readonly_elements(cfg_pool *pool)
{
    // count elements of a table, from the one given.
    auto mark_range = [pool](int ogrp, int ugrp, int first, int count) {
        // The CFG macros expand to group, subgroup and index, so the index given is where the
        // range starts. Index 0 with count 20 marks 0 to 19; a count of 0 marks nothing.
        for (int i = first; i < first + count; ++i)
            cfgp_mark_readonly(pool, ogrp, ugrp, i);
    };
    if (oem_variant != 255)
        cfgp_mark_readonly(pool, CFG_COUNTRY_CODE);
    mark_range(CFG_READONLY_70(0), 48);
    mark_range(CFG_PHONEBOOK_STATUS(0), variables_get_int(pool->pbx_values, "#pb"));
    mark_range(CFG_STATUS_0(0), 20);
    mark_range(CFG_STATUS_1(0), 20);
    const int dect_stations = variables_get_int(pool->pbx_values, "#dect_station");
    mark_range(CFG_DECT_STATION_STATUS_3(0), dect_stations);
    mark_range(CFG_DECT_STATION_STATUS_6(0), dect_stations);
    mark_range(CFG_DECT_STATION_TEXT_5(0), dect_stations);
    mark_range(CFG_VIO_STATE(0), variables_get_int(pool->pbx_values, "#vio"));
    cfgp_mark_readonly(pool, CFG_FIRMWARE_VERSION);
    cfgp_mark_readonly(pool, CFG_IDENTITY_1);
    cfgp_mark_readonly(pool, CFG_IDENTITY_2);
    cfgp_mark_readonly(pool, CFG_IDENTITY_3);
    cfgp_mark_readonly(pool, CFG_IDENTITY_4);
    cfgp_mark_readonly(pool, CFG_IDENTITY_5);
}

int pool_access_check(cfg_pool *pool, user_object *user, int mode, int ogrp, int ugrp, int index)
{
    if (!user)
        return 0;
    // This stands before the administrator test, so even an administrator cannot change these two
    // tables. Reading them continues to the rules below.
    if (mode == 0 && ogrp == 51 && (ugrp == 0 || ugrp == 1))
        return 0;
    // A name gives no rights by itself: only administrators may change
    // everything.
    if (user_is_admin(user))
        return 1;
    if (ogrp == 50 && ugrp >= 4 && ugrp <= 6) {
        // A subscriber's own settings: every user may read them, only the
        // holder of the subscriber's extension may change them.
        if (mode != 0)
            return 1;
        const int extension = subscriber_to_extension(pool, index);
        // The element index is the subscriber number. If subscriber 3 has extension 21, the user
        // needs the "phone" right with value 21. Extension 0 is refused before the right is looked
        // up.
        return extension != 0 && user_right_has_value(user, "phone", extension) ? 1 : 0;
    }
    // Unlike the final rule, this one refuses reading too: (1,3,n) is closed to users who are not
    // administrators, while (1,1,n) remains readable.
    if ((ogrp == 1 && (ugrp == 0 || ugrp == 3)) || (ogrp == 3 && ugrp == 0) || (ogrp == 17 && ugrp == 0) ||
        (ogrp >= 55 && ogrp <= 59) || (ogrp == 68 && ugrp == 0))
        return 0;
    return mode == 1 ? 1 : 0;
}
