/*
 * Answers what the terminal on a port can do, working from a numeric phone type code. A port is
 * resolved to its group and code first, and the code then selects a capability answer or a bit for
 * the key-function rows. Feature flags of the pool take part, so one code can give different
 * answers in different pools. The rights check at the end is independent of ports and walks the
 * subscribers' stored rights.
 */
#include "server/pbxdata/pbx_phone_types.h"

#include <initializer_list>

#include "server/base/error_log.h"
#include "server/base/localizer.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"

namespace
{

int feature(cfg_pool *pool, const char *name)
{
    return variables_get_int(pool->pbx_features, name);
}

bool in(int code, std::initializer_list<int> codes)
{
    for (int c : codes)
        if (c == code)
            return true;
    return false;
}

bool between(int code, int low, int high)
{
    return code >= low && code <= high;
}

// Key-function mask bits, indexed by phone type code.
struct phone_mask_entry {
    int code;
    std::uint32_t mask;
};

// Each code owns one bit. The rows are not sorted by code, so the lookup is a linear search. Code
// 16 has no row.
constexpr phone_mask_entry phone_masks[] = {
    {3, 0x1},     {4, 0x2},     {5, 0x4},      {6, 0x8},      {9, 0x10},     {10, 0x20},  {11, 0x40},
    {13, 0x80},   {12, 0x100},  {7, 0x200},    {17, 0x400},   {18, 0x800},   {8, 0x1000}, {32, 0x2000},
    {33, 0x4000}, {34, 0x8000}, {40, 0x10000}, {41, 0x20000}, {19, 0x40000},
};

// Rights profiles the phones know.
constexpr std::uint32_t known_rights[] = {0x134, 0x820, 0x9FC, 0xFFFFFFFF};

} // namespace

int port_phone_type(cfg_pool *pool, int port)
{
    int j = 0;
    const port_group *g = module_of_port(pool, port, &j, nullptr);
    if (!g)
        return 16;
    // Without this feature the stored terminal code is ignored and the port type from the module
    // table decides: 3 when it has the PORT_TYPE_ASYSTEL bit, else 4.
    if (!feature(pool, "phone_type"))
        return g->port_type[j] & PORT_TYPE_ASYSTEL ? 3 : 4;
    // The high byte carries an analogue device's function, so it is cut off: 0x0210 gives 16.
    return g->terminal[j] & 0xFF;
}

int phone_type_supports(cfg_pool *pool, int code, int capability)
{
    const bool typed = feature(pool, "phone_type") != 0;
    switch (capability) {
    case 0:
        if (!typed)
            return 1;
        return in(code, {5, 6, 9, 11, 13, 32, 33, 40, 41});
    case 1:
        return in(code, {3, 4, 5, 6, 9});
    case 2:
        // These three codes have it outright; the codes below get the value of the feature itself,
        // not a forced 1.
        if (in(code, {5, 6, 9}))
            return 1;
        return in(code, {11, 13, 32, 33, 40, 41}) ? feature(pool, "orbela_wc") : 0;
    case 3:
        // An untyped pool gives 8 whatever the code; a typed one gives 4 for code 8 and 5 for code
        // 12.
        if (!typed || in(code, {5, 6, 9, 10, 11, 13, 32, 33, 34, 40, 41}))
            return 8;
        return in(code, {7, 8}) ? 4 : 5;
    case 4:
        return !typed || in(code, {5, 6, 9, 11, 13, 32, 33}) ? 2 : 1;
    case 5:
        return in(code, {6, 13, 33, 41});
    case 6:
        return between(code, 5, 13) || in(code, {18, 32, 33, 34, 40, 41});
    case 7:
        return between(code, 3, 11) || in(code, {13, 32, 33, 34, 40, 41});
    case 8:
        return between(code, 4, 13) || in(code, {18, 32, 33, 34, 40, 41});
    case 9:
        return in(code, {5, 6, 10, 11, 13, 32, 33, 34, 40, 41});
    case 10:
        return code == 9;
    case 11:
        return between(code, 3, 10) || in(code, {34, 40, 41});
    case 12:
        return code != 16;
    case 13:
        return in(code, {7, 8, 10, 12, 19, 34}) ? 1 : 2;
    case 14:
        if (typed && in(code, {5, 6, 9, 10, 11, 13, 32, 33, 34, 40, 41}))
            return variables_get_int(pool->pbx_values, "#max_s0_cols");
        return 6;
    case 15:
        return between(code, 3, 11) || in(code, {13, 17, 18, 19, 32, 33, 34, 40, 41});
    case 16:
        return in(code, {5, 6, 11, 13, 32, 33, 40, 41});
    case 17:
        return in(code, {11, 13, 32, 33}) ? feature(pool, "large_clock") : 0;
    case 18:
        return in(code, {7, 8, 12}) ? 3 : code == 19 ? 1 : 2;
    case 19:
        return code == 19 ? 6 : 10;
    case 20:
        return code == 19;
    default:
        return 0;
    }
}

int port_phone_type_allowed(cfg_pool *pool, int port, int capability)
{
    return phone_type_supports(pool, port_phone_type(pool, port), capability);
}

std::uint32_t phone_type_mask(int code)
{
    for (const phone_mask_entry &e : phone_masks)
        if (e.code == code)
            return e.mask;
    // Zero shares no bit with a row's phone mask, so an unlisted type fits none of them.
    return 0;
}

int call_rhythm_m_available(cfg_pool *pool)
{
    // has_systel holds a mask of group kinds rather than 1, hence the conversion to 1 or 0. It is
    // filled by pbx_info_physical_ports, so the answer follows the last build of the port table.
    return feature(pool, "call_rhythm_m") && variables_get_int(pool->pbx_values, "has_systel") ? 1 : 0;
}

int mute_call_available(cfg_pool *pool)
{
    return feature(pool, "mute_call") && variables_get_int(pool->pbx_values, "has_systel") ? 1 : 0;
}

int phone_rights_check(cfg_pool *pool)
{
    if (!feature(pool, "phone_rights") || !pool->description)
        return 0;
    bool unknown = false;
    for (int i = 0; i < pool->description->subscriber_count; ++i) {
        std::uint32_t rights = 0;
        pool_get_dword(pool, CFG_SUBSCRIBER_PHONE_RIGHTS(i), &rights, 0);
        if (rights == 0) {
            // Never set: a new subscriber starts with all rights.
            pool_set_dword(pool, CFG_SUBSCRIBER_PHONE_RIGHTS(i), 0xFFFFFFFF, 0);
            continue;
        }
        bool known = false;
        for (std::uint32_t k : known_rights)
            known = known || rights == k;
        // Findings are gathered over the whole loop, so several odd values cause a single message.
        // A 0 that was just filled in does not count as unknown.
        unknown = unknown || !known;
    }
    if (unknown)
        error_log_add(current_error_log, ERROR_LOG_INFO, localize(setup_texts(), "warning"),
                      localize(setup_texts(), "text_unknown_phone_rights"), 0);
    return 0;
}
