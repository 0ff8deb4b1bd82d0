/*
 * Follows a line record to its line port and from there to its S0 port, and decides from these
 * tables and the access elements which lines a subscriber may use and which of them are
 * point-to-point. Two access schemes exist, chosen by the "acl" feature: without it a bit mask of
 * lines, with it an access word that names all lines, one line or a class of lines. Table indexes
 * are checked on the way, and a broken chain gives 0, false or a null pointer.
 */
#include "server/pbxdata/pbx_line_access.h"

#include "server/base/variables.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pool_access.h"

namespace
{

constexpr int ACCESS_ALL = 0xFFFF;
constexpr int ACCESS_CLASS = 0x8000;
constexpr int CLASS_LINES = 10;

int first_subscriber(const cfg_pool *pool)
{
    return pool->description ? pool->description->first_subscriber : PBX_FIXED_FIRST_SUBSCRIBER;
}

bool acl(cfg_pool *pool)
{
    return variables_get_int(pool->pbx_features, "acl") != 0;
}

// The line port record of a line record, or none.
const std::uint8_t *line_port_of(const cfg_pool *pool, const std::uint8_t *line)
{
    const pbx_description *d = pool->description;
    if (!d || !line || line[LINE_PORT] >= PBX_S0_PORTS)
        return nullptr;
    return d->line_ports[line[LINE_PORT]];
}

// Checks the index alone; whether the record is in use is left to the caller.
const std::uint8_t *line_of(const cfg_pool *pool, int line)
{
    if (!pool->description || line < 0 || line >= PBX_LINES)
        return nullptr;
    return pool->description->lines[line];
}

// The lines of an access class, at most 10; returns how many places it has.
int class_lines(cfg_pool *pool, int access_class, const std::uint8_t **places)
{
    // places is set only when the element exists; the 0 returned otherwise keeps callers from
    // reading it.
    const cfg_data *element = cfgp_find(pool, CFG_ACL_LINES(access_class));
    if (!element)
        return 0;
    *places = cfgdata_bytes(element);
    // An element of 6 bytes gives 6 places, one of 12 bytes gives 10.
    const int length = element->dl < 11 ? element->dl : CLASS_LINES;
    return length < CLASS_LINES ? length : CLASS_LINES;
}

} // namespace

int s0_port_exists(cfg_pool *pool, int slot, int port, int flags)
{
    const pbx_description *d = pool->description;
    if (!d)
        return 0;
    // All bits of flags must be present in the port, not just one of them; flags 0 accepts a port
    // of any kind at that place.
    for (const auto &r : d->s0_ports)
        if (r[S0_SLOT] == slot && r[S0_PORT] == port && (s0_port_flags(r) & flags) == flags)
            return 1;
    return 0;
}

std::uint8_t *line_s0_port(cfg_pool *pool, const std::uint8_t *line)
{
    const std::uint8_t *lp = line_port_of(pool, line);
    if (!lp || lp[LP_S0] >= PBX_S0_PORTS)
        return nullptr;
    return pool->description->s0_ports[lp[LP_S0]];
}

// Modes 1 to 3 are allowed on a line whose S0 port can be found and lacks S0_AB; the present mode
// of the line plays no part.
int line_mode_allowed(cfg_pool *pool, int line, int mode)
{
    const std::uint8_t *s0 = line_s0_port(pool, line_of(pool, line));
    if (!s0 || mode < 1 || mode > 3)
        return 0;
    return s0_port_flags(s0) & S0_AB ? 0 : 1;
}

int any_line_mode_allowed(cfg_pool *pool, int mode)
{
    const int lines = variables_get_int(pool->pbx_values, "#lines");
    for (int l = 0; l < lines && l < PBX_LINES; ++l)
        if (line_mode_allowed(pool, l, mode))
            return 1;
    return 0;
}

// The subscriber number is turned into an element index by subtracting the first subscriber, while
// access_class_has_ptp takes that index directly. A line not in use is refused under both schemes.
int subscriber_may_use_line(cfg_pool *pool, int subscriber, int line)
{
    const std::uint8_t *rec = line_of(pool, line);
    if (!rec || !rec[LINE_IN_USE])
        return 0;
    const int s = subscriber - first_subscriber(pool);
    if (!acl(pool)) {
        const cfg_data *mask = cfgp_find(pool, CFG_SUBSCRIBER_LINE_MASK(s));
        if (!mask || (mask->dl != 5 && mask->dl != 6) || line >= 32)
            return 0;
        return (cfgdata_bytes(mask)[line / 8] >> (line % 8)) & 1;
    }
    int access = 0;
    if (!pool_get_word(pool, CFG_SUBSCRIBER_ACCESS_CLASS(s), &access, 0))
        return 0;
    if (access == ACCESS_ALL)
        return 1;
    if (!(access & ACCESS_CLASS))
        return (access & 0x7FFF) == line ? 1 : 0;
    const std::uint8_t *places = nullptr;
    const int count = class_lines(pool, access & 0x7FFF, &places);
    for (int i = 0; i < count; ++i)
        if (places[i] == line)
            return 1;
    return 0;
}

int line_is_ptp(cfg_pool *pool, int line)
{
    const std::uint8_t *lp = line_port_of(pool, line_of(pool, line));
    return lp && (lp[LP_MODE] == LINE_MODE_PTP || lp[LP_MODE] == LINE_MODE_PTP_GROUP) ? 1 : 0;
}

int access_class_has_ptp(cfg_pool *pool, int a)
{
    if (!acl(pool)) {
        const cfg_data *mask = cfgp_find(pool, CFG_SUBSCRIBER_LINE_MASK(a));
        // Four bytes are needed because the loop below reads bits 0 to 31.
        if (!mask || mask->dl < 4)
            return 0;
        const std::uint8_t *bits = cfgdata_bytes(mask);
        for (int l = 0; l < 32; ++l)
            if ((bits[l / 8] >> (l % 8)) & 1 && line_is_ptp(pool, l))
                return 1;
        return 0;
    }
    int access = 0;
    if (!pool_get_word(pool, CFG_SUBSCRIBER_ACCESS_CLASS(a), &access, 0))
        return 0;
    // For access to all lines the stored "has_ptp" value answers, without a walk through the
    // lines.
    if (access == ACCESS_ALL)
        return variables_get_int(pool->pbx_values, "has_ptp");
    if (!(access & ACCESS_CLASS))
        return line_is_ptp(pool, access & 0x7FFF);
    const std::uint8_t *places = nullptr;
    const int count = class_lines(pool, access & 0x7FFF, &places);
    for (int i = 0; i < count; ++i)
        if (places[i] != 255)
            return line_is_ptp(pool, places[i]);
    return 0;
}

// 255 in either place fits both sides. Otherwise the slots behind the two ports must have equal
// master and slave bits, so two slots with neither bit also match.
bool s0_ports_same_side(cfg_pool *pool, int a, int b)
{
    if (a == 255 || b == 255)
        return true;
    const pbx_description *d = pool->description;
    if (!d || a < 0 || b < 0 || a >= PBX_S0_PORTS || b >= PBX_S0_PORTS ||
        d->s0_ports[a][S0_SLOT] >= PBX_SLOTS || d->s0_ports[b][S0_SLOT] >= PBX_SLOTS)
        return false;
    // Both bits are compared together and the other slot attributes are masked out.
    const int side = SLOT_MASTER | SLOT_SLAVE;
    return (d->slot_attributes[d->s0_ports[a][S0_SLOT]] & side) ==
           (d->slot_attributes[d->s0_ports[b][S0_SLOT]] & side);
}
