#include "server/pbxdata/pbx_models.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "server/pbxdata/settings.h"

namespace
{

bool group_matches(int wanted, int group)
{
    return wanted == PBX_ANY_GROUP || wanted == group;
}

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
    static const int rows = [] {
        int n = 0;
        while (pbx_model_table[n].model_id)
            ++n;
        return n;
    }();
    if (row < 0 || row >= rows)
        return 0;
    const pbx_model_row &r = pbx_model_table[row];
    return (legacy_mode || !r.legacy) && (remote_pbx_mode || !r.remote) ? 1 : 0;
}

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
    return pbx_model_rows[0].model_type;
}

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

int pbx_firmware_latest_major(int group, int model_type, int include_developer)
{
    const bool any = developer_mode || include_developer;
    int major = 0;
    for (const pbx_firmware_row *r = pbx_firmware_rows; r->model_type != PBX_TABLE_END; ++r)
        if (r->model_type == model_type && group_matches(group, r->group) && (any || !r->developer_only))
            major = std::max(major, r->major);
    return major;
}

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
    int major = 255;
    for (const pbx_firmware_row *r = pbx_firmware_rows; r->model_type != PBX_TABLE_END; ++r)
        if (r->model_type == model_type && group_matches(group, r->group))
            major = std::min(major, r->major);
    return major;
}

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
    if (a == b)
        return 1;
    // Not symmetric: a configuration of type 1 fits types 2 to 5, not back.
    switch (a) {
    case 1:
        return in(b, {2, 3, 4, 5});
    case 2:
    case 3:
    case 4:
    case 5:
        return in(b, {2, 3, 4, 5});
    case 7:
    case 8:
    case 9:
        return in(b, {7, 8, 9});
    case 214:
    case 215:
        return in(b, {214, 215});
    case 202:
    case 203:
        return in(b, {202, 203});
    default:
        break;
    }
    if (a >= 20 && a <= 27)
        return b >= 20 && b <= 27;
    if (a >= 208 && a <= 212)
        return b >= 208 && b <= 212;
    return 0;
}
