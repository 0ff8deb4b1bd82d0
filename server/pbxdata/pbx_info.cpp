/*
 * Rebuilds what is derived from a pool's content and turns it back into elements or text.
 * pbx_set_features replaces the description and fills it in stages: the model facts come first,
 * because the feature rules read them, and the rules come before the tables that test their flags.
 * pbx_info_reset goes the other way and writes the tables into the elements, so it needs a
 * description that has already been filled. The pool's description and its two dictionaries are
 * the state these functions share.
 */
#include "server/pbxdata/pbx_info.h"

#include <cstdio>
#include <cstring>

#include "server/base/scron.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_access.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_features.h"
#include "server/pbxdata/pbx_io_devices.h"
#include "server/pbxdata/pbx_lan.h"
#include "server/pbxdata/pbx_models.h"
#include "server/pbxdata/pbx_phone_types.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pbx_subscribers.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_mem.h"

#include <algorithm>
#include <string>
#include <string_view>

// The door step reads the port groups of the description and may clear a port's subscribers, so it
// has to follow the port step.
void pbx_info_compute_all(cfg_pool *pool)
{
    if (!pool || !pool->description)
        return;
    pbx_info_s0_ports(pool);
    pbx_info_internal_s0(pool);
    pbx_info_lines(pool);
    pbx_info_physical_ports(pool);
    pbx_info_audio_door_vio(pool);
    pbx_info_keyboxes(pool);
}

// Nothing is recomputed from the elements first: what the description holds at the call is what
// gets stored.
void pbx_info_reset(cfg_pool *pool)
{
    if (!pool || !pool->description)
        return;
    internal_s0_store(pool);
    pbx_info_line_variants(pool);
    pbx_info_port_types(pool);
    pbx_info_door_relays(pool);
    pbx_info_subscriber_kinds(pool);
    pbx_info_load_numbers(pool);
}

namespace
{

// The four channel switches of a LAN module follow the module option,
// stored as the LAN page stores them (as the server: no user's rights apply).
void store_lan_channels(cfg_pool *pool, int slot, int option)
{
    lan_store_switches(pool, CFG_LAN_CHANNELS(slot), option & 0x0F);
}

// Joins a slot's base id and option in one of three ways. Base 227 with any non-zero option gives
// 228, base 144 with option 5 gives 149, and a base not listed, such as 35, ignores the option.
int joined_module_id(cfg_pool *pool, int slot, int base, int option)
{
    switch (base) {
    case 50:
        return option ? 51 : 50;
    case 81:
    case 161:
    case 165:
    case 213:
    case 225:
    case 227:
    case 229:
        return option ? base + 1 : base;
    case 144:
    case 2656:
    case 2768:
    case 60624:
    case 60720:
    case 61056:
    case 61064:
    case 61136:
        return base | option;
    case 176:
    case 2736:
        // These two bases also write elements, so joining an id is not a pure calculation here.
        store_lan_channels(pool, slot, option);
        return base | option;
    default:
        return base;
    }
}

} // namespace

void pbx_info_module_ids(cfg_pool *pool)
{
    if (!pool || !pool->description)
        return;
    const pbx_description *d = pool->description;
    const int count = std::min<int>(pool->module_count, PBX_SLOTS);
    // Starting from the base id, not from the stored id, keeps a second run from applying the
    // option twice. Ids above 32767 turn negative in the 16-bit list (60624 becomes -4912), so
    // readers must convert back to unsigned.
    for (int k = 0; k < count; ++k)
        pool->module_ids[k] = static_cast<std::int16_t>(
            joined_module_id(pool, k, d->slot_module_ids[k], d->slot_module_options[k]));
}

int pbx_set_features(cfg_pool *pool)
{
    if (!pool)
        return 0;
    variables_clear(pool->pbx_values);
    variables_clear(pool->pbx_features);
    log_message("pbx_set_features: pool %s", pool->name);

    pbx_description *d = pbx_description_new();
    // Pointers into the old description, such as door device records, are invalid from here on.
    pbx_description_free(pool->description);
    pool->description = d;
    pool->access = pool_access_check;

    pbx_features_subscriber_range(pool);
    const cfg_data *header = cfgp_find(pool, CFG_NUMBER_OFFSET);
    d->number_offset = header && header->dl > 0 ? cfgdata_bytes(header)[0] : 0;
    d->model_type = pbx_model_by_name(pool->model_id);
    d->family = pbx_model_family(d->model_type);
    d->group = pbx_model_group(d->model_type);
    d->display_name = pbx_model_display_name(d->group, d->model_type);
    pbx_info_module_layout(pool);

    pbx_features_defaults(pool);
    pbx_features_firmware_rules(pool);
    pbx_features_model_rules(pool);
    pbx_features_final_rules(pool);
    pbx_features_check_limits(pool);
    pbx_info_hardware_features(pool);

    // The door build in here reads module_ids, so it sees the list as it stands before
    // pbx_info_module_ids rewrites it; swapping the two can change which devices are built.
    pbx_info_compute_all(pool);
    pbx_info_module_ids(pool);
    pbx_info_subscriber_kinds(pool);
    pbx_info_load_numbers(pool);
    pbx_features_edition_rules(pool);

    mark_readonly_elements(pool);
    return phone_rights_check(pool);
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
    // For a text of blanks only, the search returns npos and the minimum empties the view; npos +
    // 1 then wraps to 0 in the next line, which gives an empty result.
    view.remove_prefix(std::min(view.find_first_not_of(' '), view.size()));
    view = view.substr(0, view.find_last_not_of(' ') + 1);
    // The view points into text, so the copy must be made before the free.
    std::string result(view);
    jx_free(text);
    return result;
}
} // namespace

// A stored version text wins outright; otherwise the parts are joined as name, " V" and firmware.
void pbx_version_text(cfg_pool *pool, safestring *out)
{
    if (!pool || !out || !pool->loaded)
        return;
    char *stored = nullptr;
    pool_get_string(pool, CFG_STORED_VERSION, &stored);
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
    std::string firmware = element_text(pool, CFG_FIRMWARE_VERSION);
    if (!firmware.empty())
        safestring_append(out, firmware.c_str());
    else if (const char *name = pbx_firmware_name(d->group, d->model_type, pool->fw_major, pool->fw_minor);
             name && std::strcmp(name, "?") != 0)
        safestring_append(out, name);
    else {
        // A firmware the table does not name: its version numbers.
        char numbers[16];
        std::snprintf(numbers, sizeof numbers, "%d.%d", pool->fw_major, pool->fw_minor);
        safestring_append(out, numbers);
    }
}
