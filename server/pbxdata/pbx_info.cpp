#include "server/pbxdata/pbx_info.h"

#include "server/base/scron.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_models.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_mem.h"

#include <algorithm>
#include <string>
#include <string_view>

// The rule tables, the description record and the derived tables are
// filled in here by the PBX-knowledge work; until then a recompute starts
// from empty dictionaries so that no stale knowledge survives a change.
int pbx_set_features(cfg_pool *pool)
{
    if (!pool)
        return 0;
    variables_clear(pool->pbx_values);
    variables_clear(pool->pbx_features);
    log_message("pbx_set_features: pool %s", pool->name);
    return 0;
}

void pbx_description_free(pbx_description *description)
{
    jx_free(description);
}

namespace
{
// Text of a string element, without the blanks around it.
std::string element_text(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    char *text = nullptr;
    pool_get_string(pool, ogrp, ugrp, index, &text);
    std::string_view view(text);
    view.remove_prefix(std::min(view.find_first_not_of(' '), view.size()));
    view = view.substr(0, view.find_last_not_of(' ') + 1);
    std::string result(view);
    jx_free(text);
    return result;
}
} // namespace

void pbx_version_text(cfg_pool *pool, safestring *out)
{
    if (!pool || !out || !pool->loaded)
        return;
    char *stored = nullptr;
    pool_get_string(pool, 19, 11, 0, &stored);
    bool have_stored = stored[0] != 0;
    if (have_stored)
        safestring_append(out, stored);
    jx_free(stored);
    if (have_stored)
        return;

    // No stored version text: the model's name and the firmware, from the
    // firmware element or else the firmware table.
    const pbx_description *d = pool->description;
    if (!d)
        return; // the pool's PBX knowledge has not been computed
    if (d->display_name)
        safestring_append(out, d->display_name);
    safestring_append(out, " V");
    std::string firmware = element_text(pool, 19, 0, 0);
    if (!firmware.empty())
        safestring_append(out, firmware.c_str());
    else if (const char *name = pbx_firmware_name(d->group, d->model_type, pool->fw_major, pool->fw_minor))
        safestring_append(out, name);
}
