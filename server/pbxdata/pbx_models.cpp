/*
 * Looks up models, their families, groups and pictures, and their firmware versions in constant
 * tables, and decides which model's configuration fits which PBX. Lookups in the model table pass
 * through pbx_model_row_valid, so their answers change with legacy and remote mode, while the
 * selection list and firmware table are filtered by group and partly by developer mode. Each table
 * is walked up to its end row, which must therefore be present. A failed search gives a fixed
 * value such as -1, a null pointer or "?", which callers have to expect.
 */
#include "server/pbxdata/pbx_models.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "server/pbxdata/cfg_elements.h"
#include "server/settings/settings.h"

namespace
{

// The wildcard works on the wanted side alone: a row whose own group is 255 is matched by a search
// for 255, not by one for group 3.
bool group_matches(int wanted, int group)
{
    return wanted == PBX_ANY_GROUP || wanted == group;
}

// A row not valid in this edition is passed over and the search goes on, so a later row with the
// same model type can still answer.
const pbx_model_row *valid_model_row(int model_type)
{
    for (int i = 0; pbx_model_table[i].model_id; ++i)
        if (pbx_model_table[i].model_type == model_type && pbx_model_row_valid(i))
            return &pbx_model_table[i];
    return nullptr;
}

bool in(int value, std::initializer_list<int> set)
{
    return std::find(set.begin(), set.end(), value) != set.end();
}

} // namespace

int pbx_model_row_valid(int row)
{
    // Counted once, on the first call, up to the end row; this lets any row number be checked
    // without reading behind the table.
    static const int rows = [] {
        int n = 0;
        while (pbx_model_table[n].model_id)
            ++n;
        return n;
    }();
    if (row < 0 || row >= rows)
        return 0;
    const pbx_model_row &r = pbx_model_table[row];
    // The two conditions add up: a row marked both legacy and remote needs both modes. An unmarked
    // row is valid in each of them.
    return (legacy_mode || !r.legacy) && (remote_pbx_mode || !r.remote) ? 1 : 0;
}

// The name must match exactly, including case. -1 covers a null name, an unknown one and one whose
// rows are not valid in this edition.
int pbx_model_by_name(const char *model_id)
{
    if (!model_id)
        return -1;
    for (int i = 0; pbx_model_table[i].model_id; ++i)
        if (std::strcmp(pbx_model_table[i].model_id, model_id) == 0 && pbx_model_row_valid(i))
            return pbx_model_table[i].model_type;
    return -1;
}

const char *pbx_model_name(int model_type)
{
    const pbx_model_row *r = valid_model_row(model_type);
    return r ? r->model_id : nullptr;
}

int pbx_model_family(int model_type)
{
    const pbx_model_row *r = valid_model_row(model_type);
    return r ? r->family : -1;
}

int pbx_model_group(int model_type)
{
    const pbx_model_row *r = valid_model_row(model_type);
    return r ? r->group : -1;
}

// Family 0 ends the table, so asking for it gives a null pointer.
const char *pbx_family_image(int family)
{
    for (const pbx_family_image_row *r = pbx_family_images; r->family; ++r)
        if (r->family == family)
            return r->image;
    return nullptr;
}

const pbx_model_list_row *pbx_model_list()
{
    return pbx_model_rows;
}

int pbx_model_first_in_group(int group)
{
    for (const pbx_model_list_row *r = pbx_model_rows; r->model_type != PBX_TABLE_END; ++r)
        if (group_matches(group, r->group) && (!r->developer_only || developer_mode))
            return r->model_type;
    // With no match the first row is returned without a look at its group or developer mark, so
    // the result may belong to another group.
    return pbx_model_rows[0].model_type;
}

// Developer-only rows are named too, whatever the mode, unlike in pbx_model_first_in_group.
const char *pbx_model_display_name(int group, int model_type)
{
    for (const pbx_model_list_row *r = pbx_model_rows; r->model_type != PBX_TABLE_END; ++r)
        if (r->model_type == model_type && group_matches(group, r->group))
            return r->display_name;
    return nullptr;
}

const pbx_firmware_row *pbx_firmware_table()
{
    return pbx_firmware_rows;
}

// Takes the highest major of the matching rows, so the order of the table does not matter here. 0
// means that no row matched. Developer rows count when either the mode or the argument asks for
// them.
int pbx_firmware_latest_major(int group, int model_type, int include_developer)
{
    const bool any = developer_mode || include_developer;
    int major = 0;
    for (const pbx_firmware_row *r = pbx_firmware_rows; r->model_type != PBX_TABLE_END; ++r)
        if (r->model_type == model_type && group_matches(group, r->group) && (any || !r->developer_only))
            major = std::max(major, r->major);
    return major;
}

// The minor is sought only among rows of the latest major: with versions 3.9 and 4.1 the answer is
// 1, not 9.
int pbx_firmware_latest_minor(int group, int model_type, int include_developer)
{
    const int major = pbx_firmware_latest_major(group, model_type, include_developer);
    int minor = 0;
    for (const pbx_firmware_row *r = pbx_firmware_rows; r->model_type != PBX_TABLE_END; ++r)
        if (r->model_type == model_type && group_matches(group, r->group) && r->major == major)
            minor = std::max(minor, r->minor);
    return minor;
}

int pbx_firmware_oldest_major(int group, int model_type)
{
    // Starts above the majors it is compared with, and 255 is also the result when no row matches.
    int major = 255;
    for (const pbx_firmware_row *r = pbx_firmware_rows; r->model_type != PBX_TABLE_END; ++r)
        if (r->model_type == model_type && group_matches(group, r->group))
            major = std::min(major, r->major);
    return major;
}

// With minor 255 the first row of that major in table order gives the name. The result can be
// shown directly, as an unknown version gives "?" and not a null pointer.
const char *pbx_firmware_name(int group, int model_type, int major, int minor)
{
    for (const pbx_firmware_row *r = pbx_firmware_rows; r->model_type != PBX_TABLE_END; ++r)
        if (r->model_type == model_type && group_matches(group, r->group) && r->major == major &&
            (minor == 255 || r->minor == minor))
            return r->version;
    return "?";
}

int pbx_models_compatible(int a, int b)
{
    // A model fits itself even when no case below names it.
    if (a == b)
        return 1;
    // Not symmetric: a KOLVAN_A configuration fits KOLVAN_B to E, not back.
    switch (a) {
    case MODEL_KOLVAN_A:
        return in(b, {MODEL_KOLVAN_B, MODEL_KOLVAN_C, MODEL_KOLVAN_D, MODEL_KOLVAN_E});
    case MODEL_KOLVAN_B:
    case MODEL_KOLVAN_C:
    case MODEL_KOLVAN_D:
    case MODEL_KOLVAN_E:
        return in(b, {MODEL_KOLVAN_B, MODEL_KOLVAN_C, MODEL_KOLVAN_D, MODEL_KOLVAN_E});
    case MODEL_KOLVAN_F:
    case MODEL_KOLVAN_G:
    case MODEL_KOLVAN_H:
        return in(b, {MODEL_KOLVAN_F, MODEL_KOLVAN_G, MODEL_KOLVAN_H});
    case MODEL_ZARVO_N:
    case MODEL_ZARVO_O:
        return in(b, {MODEL_ZARVO_N, MODEL_ZARVO_O});
    case MODEL_ZARVO_B:
    case MODEL_ZARVO_C:
        return in(b, {MODEL_ZARVO_B, MODEL_ZARVO_C});
    default:
        break;
    }
    // These range tests rely on the model constants being consecutive: a new constant with a value
    // between the two ends joins the family without a change here.
    if (a >= MODEL_SODRIN_J && a <= MODEL_SODRIN_Q)
        return b >= MODEL_SODRIN_J && b <= MODEL_SODRIN_Q;
    if (a >= MODEL_ZARVO_H && a <= MODEL_ZARVO_L)
        return b >= MODEL_ZARVO_H && b <= MODEL_ZARVO_L;
    // A model in none of the families fits nothing but itself.
    return 0;
}
