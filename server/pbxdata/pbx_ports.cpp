/*
 * Builds the table that maps port numbers to hardware groups from the pool's module list, reads
 * the stored settings of the ports into it and writes them back. pbx_info_physical_ports comes
 * first: it lays out the groups module by module with a running port number, adds the DECT
 * stations and closes the table with an entry whose slot is PBX_NONE. The lookups and
 * pbx_info_port_types then work on that table. The key-box map is a separate table in the same
 * description with its own build. Without a description the builds do nothing.
 */
#include "server/pbxdata/pbx_ports.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"

namespace
{

constexpr const char *ORIGIN = "pbx_info";
// The last entry is held back, so the closing entry at port_groups[count] still fits when the
// table is full.
constexpr int GROUP_LIMIT = PBX_PORT_GROUPS - 1;
// The write-back keeps a 112-bit set; no group port may reach it.
constexpr int PORT_LIMIT = 112;

int feature(cfg_pool *pool, const char *name)
{
    return variables_get_int(pool->pbx_features, name);
}

int value(cfg_pool *pool, const char *name)
{
    return variables_get_int(pool->pbx_values, name);
}

void set_feature(cfg_pool *pool, const char *name)
{
    variables_set_int(pool->pbx_features, name, 1);
}

int byte_of(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    int v = 0;
    pool_get_byte(pool, ogrp, ugrp, index, &v, 0);
    return v;
}

// Adds groups to the description's table. count is both the number of groups so far and the next
// free index. Once stopped is set, add returns null, and the type helpers accept null, so
// module_groups can chain calls without checks.
struct port_builder {
    cfg_pool *pool;
    pbx_description *d;
    int count = 0;
    bool stopped = false;

    // A new group, or none when the table is full (pool error) or the
    // group would lie beyond the ports the tables hold.
    port_group *add(int slot, int unit, int bus, int kind, int first, int ports, int abilities = 0,
                    const char *flag = nullptr)
    {
        if (stopped)
            return nullptr;
        if (count >= GROUP_LIMIT) {
            cfgp_set_error(pool, ORIGIN, __LINE__);
            stopped = true;
            return nullptr;
        }
        if (first < 0 || first + ports > PORT_LIMIT) {
            // A model value outside the port range: keep what fits.
            cfgp_set_error(pool, ORIGIN, __LINE__);
            // A group is cut at the limit: first 108 with 8 ports keeps 4. A negative first port
            // or one from 112 on gives no group, but the build goes on, unlike with a full table.
            ports = first < 0 || first >= PORT_LIMIT ? 0 : PORT_LIMIT - first;
            if (ports == 0)
                return nullptr;
        }
        // The table was zeroed before the build, so fields not set here, the port types among
        // them, start at 0.
        port_group *g = &d->port_groups[count++];
        g->slot = static_cast<std::uint8_t>(slot);
        g->unit = static_cast<std::uint8_t>(unit);
        g->bus = static_cast<std::uint8_t>(bus);
        g->kind = static_cast<std::uint16_t>(kind);
        g->abilities = static_cast<std::uint8_t>(abilities);
        g->first_port = static_cast<std::uint16_t>(first);
        g->port_count = static_cast<std::uint8_t>(ports);
        if (flag)
            set_feature(pool, flag);
        return g;
    }

    void types(port_group *g, std::initializer_list<int> list)
    {
        if (!g)
            return;
        // The shorter of list and group decides: surplus types are dropped, and ports beyond the
        // list keep type 0.
        int j = 0;
        for (int t : list)
            if (j < g->port_count)
                g->port_type[j++] = t;
    }

    void all_types(port_group *g, int type)
    {
        if (g)
            for (int j = 0; j < g->port_count; ++j)
                g->port_type[j] = type;
    }

    // Door-intercom voice and music-on-hold ports among analogue ones.
    void tfe_moh_types(port_group *g)
    {
        if (!g)
            return;
        // Both values are port numbers of the whole PBX, hence the comparison with first_port + j.
        // If they name the same port, door voice wins.
        const int tfe = value(pool, "tfe_voice_port");
        const int moh = value(pool, "moh_port");
        for (int j = 0; j < g->port_count; ++j) {
            const int p = g->first_port + j;
            g->port_type[j] = p == tfe ? PORT_TYPE_DOOR_VOICE : p == moh ? PORT_TYPE_MOH : PORT_TYPE_ANALOGUE;
        }
    }

    // A pair of digital system-phone ports; sets "systels" unless told otherwise.
    void pair(int slot, int unit, int bus, int kind, int first, const char *flag = "systels")
    {
        all_types(add(slot, unit, bus, kind, first, 2, 0, flag), PORT_TYPE_DSYSTEL);
    }

    // Bit k of the id says that pair k is fitted. A missing pair keeps its two numbers: id 149
    // ends in binary 0101, so its pairs sit at start and start + 4 while start + 2 stays unused.
    void pairs_for_bits(int slot, int id, int from, int to, int kind, int start)
    {
        for (int k = from; k <= to; ++k)
            if (id & (1 << k))
                pair(slot, k, k + 1, kind, start + 2 * k);
    }
};

bool in_list(int id, std::initializer_list<int> list)
{
    for (int v : list)
        if (v == id)
            return true;
    return false;
}

// The groups of module id at list position i; returns next_port after it.
// A flag named with a group is set only when the group is created.
int module_groups(port_builder &b, int i, int id, int start)
{
    // The returned value need not match the number of ports added. Some modules reserve numbers
    // they do not use, and some place their ports at fixed numbers and leave the running number
    // alone.
    cfg_pool *pool = b.pool;
    const int s = start;
    constexpr const char *SYSTELS = "systels";
    constexpr const char *CLIP = "anlg_clip";
    if (id == 24 || id == 56) {
        b.all_types(b.add(i, 0, 255, PORT_GROUP_ANALOGUE, s, 8, 7), PORT_TYPE_ANALOGUE);
        return s + 8;
    }
    if (id == 58) {
        // Number s belongs to no group: from start 8 the ports are 9 to 15, and the next module
        // begins at 16.
        b.all_types(b.add(i, 0, 255, PORT_GROUP_ANALOGUE, s + 1, 7, 7, CLIP), PORT_TYPE_ANALOGUE);
        return s + 8;
    }
    if (id == 32) {
        // Four ports, but eight numbers are used up.
        b.all_types(b.add(i, 0, 255, PORT_GROUP_ANALOGUE, s, 4, 7), PORT_TYPE_ANALOGUE);
        return s + 8;
    }
    if (id == 48) {
        for (int k = 0; k < 2; ++k)
            b.pair(i, k, k + 1, PORT_GROUP_DSYSTEL_PAIR, s + 2 * k);
        return s + 8;
    }
    if (id == 49) {
        b.all_types(b.add(i, 0, 255, PORT_GROUP_ASYSTEL, s, 4, 4, SYSTELS), PORT_TYPE_ASYSTEL);
        return s + 8;
    }
    if (id == 51) {
        b.pair(i, 2, 2, PORT_GROUP_DSYSTEL_PAIR, s + 2);
        return s + 8;
    }
    if (id == 59) {
        b.all_types(b.add(i, 0, 255, PORT_GROUP_DECT, s, 8, 0, "dect"), PORT_TYPE_DECT);
        return s + 8;
    }
    if (in_list(id, {81, 82, 161, 162, 165, 166})) {
        b.types(b.add(i, 0, 255, PORT_GROUP_ASYSTEL, s, 3, 4, SYSTELS),
                {PORT_TYPE_ASYSTEL, PORT_TYPE_ASYSTEL, PORT_TYPE_ANALOGUE});
        // Even ids add a pair behind a gap of one: from start 0 the ports are 0 to 2 and 4 to 5,
        // and the next module begins at 6.
        if (id % 2 == 0)
            b.pair(i, 1, 2, PORT_GROUP_DSYSTEL_PAIR, s + 4);
        return s + 6;
    }
    // No ports and no numbers taken, so the next module starts at the same place.
    if (id == 85)
        return s;
    if (id == 98) {
        // The first pair serves as a line port when that record is in use.
        const int from = b.d->line_ports[2][4] ? 1 : 0;
        // The pairs have fixed places, 12 and 14, whatever the start. The null flag keeps them
        // from setting "systels".
        for (int k = from; k <= 1; ++k)
            b.pair(0, k + 2, k + 3, PORT_GROUP_DSYSTEL_PAIR, 12 + 2 * k, nullptr);
        return s;
    }
    if (id == 101) {
        // Ports 0 to 11 are fixed, so the running number is returned unchanged.
        b.types(b.add(0, 0, 255, PORT_GROUP_ASYSTEL, 0, 12, 0, SYSTELS),
                {2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1});
        return s;
    }
    if (id == 102) {
        b.types(b.add(0, 0, 255, PORT_GROUP_ASYSTEL, 2, 8, 0, SYSTELS), {2, 2, 2, 2, 2, 2, 1, 1});
        return s;
    }
    if (id == 118) {
        // The place comes from the pool's values, not from the running number.
        b.pair(0, 1, 255, PORT_GROUP_DSYSTEL_PAIR, value(pool, "systel_p_offset_0x76"));
        return s;
    }
    if (id == 119) {
        b.types(b.add(0, 0, 255, PORT_GROUP_ASYSTEL, 0, 8, 0, SYSTELS), {2, 2, 2, 2, 1, 1, 1, 1});
        return s + 8;
    }
    if (in_list(id, {120, 60792, 121, 133, 134})) {
        // Ids 120 and 60792 fall through to 4 ports. The group starts at port 0 whatever the
        // start.
        const int n = id == 121 ? 8 : id == 133 ? 6 : id == 134 ? 2 : 4;
        // The abilities are bits taken from the features: clip and flash without unit pulse give
        // 3. Bit 1 also decides whether "anlg_clip" is set.
        int abilities = 0;
        if (feature(pool, "can_unit_pulse"))
            abilities |= 4;
        if (feature(pool, "can_clip"))
            abilities |= 1;
        if (feature(pool, "can_flash"))
            abilities |= 2;
        b.all_types(b.add(0, 0, 255, PORT_GROUP_ANALOGUE, 0, n, abilities, abilities & 1 ? CLIP : nullptr),
                    PORT_TYPE_ANALOGUE);
        return s + n;
    }
    if ((id >= 144 && id <= 159) || in_list(id, {176, 177, 179, 183, 191}) || (id >= 2768 && id <= 2783)) {
        // The upper bits select the kind: 177 is 0xB1 and gives LAN pairs, while 145 is 0x91 and
        // 2769 is 0xAD1, and both give system-phone pairs. An id with its low four bits clear,
        // such as 176, adds nothing but still takes 8 numbers.
        const int kind = (id & 0xB0) == 0xB0 ? PORT_GROUP_LAN_PAIR : PORT_GROUP_DSYSTEL_PAIR;
        b.pairs_for_bits(i, id, 0, 3, kind, s);
        return s + 8;
    }
    if (in_list(id, {213, 214, 227, 228, 229, 230})) {
        const int n = id == 227 || id == 228 ? 8 : 4;
        b.tfe_moh_types(b.add(i, 0, 255, PORT_GROUP_ANALOGUE, 0, n, 7, CLIP));
        // Even ids have a pair behind the eight numbers kept for analogue ports, also when just
        // four of those are fitted.
        if (id % 2 == 0)
            b.pair(i, 1, 1, PORT_GROUP_DSYSTEL_PAIR, s + 8);
        return s + 12;
    }
    if (id == 225 || id == 226) {
        b.all_types(b.add(i, 0, 255, PORT_GROUP_ANALOGUE, 0, 6, 7, CLIP), PORT_TYPE_ANALOGUE);
        // Odd id 225 lacks the first pair: its pairs are at s + 8 and s + 10, those of 226 at s +
        // 6, s + 8 and s + 10. Both take 14 numbers.
        for (int k = id % 2 ? 2 : 1; k <= 3; ++k)
            b.pair(i, k, k, PORT_GROUP_DSYSTEL_PAIR, s + 6 + 2 * (k - 1));
        return s + 14;
    }
    if (id == 231) {
        // The place comes from up0_port_offset, so the running number stays as it is.
        b.all_types(b.add(i, 0, 255, PORT_GROUP_UP0, value(pool, "up0_port_offset"), 8, 0, SYSTELS),
                    PORT_TYPE_DSYSTEL);
        return s;
    }
    if (id == 2601) {
        b.all_types(b.add(i, 0, 255, PORT_GROUP_UP0, s, 8, 0, SYSTELS), PORT_TYPE_DSYSTEL);
        return s + 8;
    }
    if (id == 2604) {
        b.types(b.add(i, 0, 255, PORT_GROUP_ANALOGUE, s, 3, 7),
                {PORT_TYPE_DOOR_VOICE, PORT_TYPE_DOOR_VOICE, PORT_TYPE_ANALOGUE});
        return s + 8;
    }
    if (id >= 2656 && id <= 2659) {
        // The two low bits add pairs at s and s + 2. The four analogue ports at s + 4 are there in
        // either case, so 2656 has those alone.
        b.pairs_for_bits(i, id, 0, 1, PORT_GROUP_DSYSTEL_PAIR, s);
        b.all_types(b.add(i, 0, 255, PORT_GROUP_ANALOGUE, s + 4, 4, 7), PORT_TYPE_ANALOGUE);
        return s + 8;
    }
    if (in_list(id, {2736, 2737, 2739, 2743, 2751})) {
        // Here the mode of each LAN port decides, not the id: only mode 3 gives a pair, and the
        // place of port k stays s + 2 * k.
        for (int k = 0; k <= 3; ++k)
            if (lan_port_mode(pool, i, k) == 3)
                b.pair(i, k, k + 1, PORT_GROUP_LAN_PAIR, s + 2 * k);
        return s + 8;
    }
    if (id == 60420 || id == 60421) {
        b.tfe_moh_types(b.add(i, 0, 255, PORT_GROUP_ANALOGUE, 0, id == 60420 ? 4 : 8, 7, CLIP));
        return s + 8;
    }
    if (id == 60626) {
        b.pair(i, 1, 1, PORT_GROUP_DSYSTEL_PAIR, s);
        return s + 4;
    }
    if (id >= 60720 && id <= 60723) {
        // The pairs sit at the fixed ports 4 and 6: id 60722 has bit 1 alone and gets ports 6 and
        // 7.
        for (int k = 0; k <= 1; ++k)
            if (id & (1 << k))
                b.pair(i, k + 1, k + 1, PORT_GROUP_DSYSTEL_PAIR, 4 + 2 * k);
        return s + 8;
    }
    if (id == 60931 || id == 60944) {
        b.all_types(b.add(i, 0, 255, PORT_GROUP_ANALOGUE, 0, id == 60931 ? 12 : 8, 7), PORT_TYPE_ANALOGUE);
        // A fixed result, because the ports are counted from 0; with id 60944 the numbers 8 to 11
        // stay unused.
        return 12;
    }
    if (id == 61065) {
        b.pair(i, 0, 1, PORT_GROUP_DSYSTEL_PAIR, s + 2);
        return s;
    }
    if (id >= 61068 && id <= 61071) {
        // Unit and bus run apart here: bit 0 gives unit 2, bus 1 at s + 2, and bit 1 gives unit 3,
        // bus 2 at s + 4.
        for (int k = 0; k <= 1; ++k)
            if (id & (1 << k))
                b.pair(i, k + 2, k + 1, PORT_GROUP_DSYSTEL_PAIR, s + 2 * k + 2);
        return s;
    }
    if (in_list(id, {61138, 61140, 61142, 61144, 61146, 61148, 61150})) {
        // The bits count from 1, so the place is shifted by one pair: 61146 ends in binary 1010
        // and gets pairs at s and s + 4.
        for (int k = 1; k <= 3; ++k)
            if (id & (1 << k))
                b.pair(i, k, k + 1, PORT_GROUP_DSYSTEL_PAIR, s + 2 * (k - 1));
        return s;
    }
    // An unknown id adds no group but reserves 8 numbers, so that the modules behind it are
    // counted on.
    return s + 8;
}

void dect_station_groups(port_builder &b)
{
    cfg_pool *pool = b.pool;
    if (!feature(pool, "dect_station") || byte_of(pool, CFG_DECT_STATIONS_ON) == 0)
        return;
    const int offset = value(pool, "dect_station_port_offset");
    // A multicell system is one group of 16 ports; otherwise each station has a group of 8, with
    // station 2 starting at offset + 16.
    if (dect_multicell_mode(pool)) {
        b.all_types(b.add(PORT_GROUP_STATION_SLOT, 0, 255, PORT_GROUP_DECT_STATION, offset, 16, 0, "dect"),
                    PORT_TYPE_DECT);
        return;
    }
    const int stations = value(pool, "#dect_station_singlecell");
    for (int s = 0; s < stations && !b.stopped; ++s) {
        port_group *g =
            b.add(PORT_GROUP_STATION_SLOT, s, s + 1, PORT_GROUP_DECT_STATION, offset + 8 * s, 8, 0, "dect");
        // Null can mean that this station lies outside the port range; a full table ends the loop
        // through stopped.
        if (!g)
            continue;
        b.all_types(g, PORT_TYPE_DECT);
        int c1 = 255, c2 = 255;
        pool_get_byte(pool, CFG_DECT_STATION_C1(s), &c1, 255);
        pool_get_byte(pool, CFG_DECT_STATION_C2(s), &c2, 255);
        // A station counts as empty when both bytes are 255, which is also the default passed to
        // the reads.
        g->station_empty = c1 == 255 && c2 == 255 ? 1 : 0;
    }
}

// Fills the per-port settings of one group from the pool. At most 16 ports are read, the same
// limit that pbx_info_port_types checks before writing. The log line is collected piece by piece
// and written once per port.
void read_port_elements(cfg_pool *pool, port_group *g)
{
    for (int j = 0; j < g->port_count && j < 16; ++j) {
        const int p = g->first_port + j;
        char line[160];
        std::string text;
        std::snprintf(line, sizeof line, "PPT: %i module:%i io: %i  ", p, g->slot, g->first_port);
        text += line;
        g->primary[j] = static_cast<std::uint8_t>(byte_of(pool, CFG_PORT_SUBSCRIBER(p)));
        std::snprintf(line, sizeof line, " Prim: %i (%i)", g->primary[j],
                      subscriber_to_extension(pool, g->primary[j]));
        text += line;
        g->secondary[j] = static_cast<std::uint8_t>(byte_of(pool, CFG_PORT_SECOND_SUBSCRIBER(p)));
        std::snprintf(line, sizeof line, " Sek: %i (%i)", g->secondary[j],
                      subscriber_to_extension(pool, g->secondary[j]));
        text += line;
        g->terminal[j] = static_cast<std::uint16_t>(byte_of(pool, CFG_PORT_PHONE_TYPE(p)));
        g->opt4[j] = static_cast<std::uint8_t>(byte_of(pool, CFG_PORT_OPTION_4(p)));
        g->opt7[j] = static_cast<std::uint8_t>(byte_of(pool, CFG_PORT_CALLER_DISPLAY(p)));
        g->opt6[j] = static_cast<std::uint8_t>(byte_of(pool, CFG_PORT_OPTION_6(p)));
        g->opt3[j] = static_cast<std::uint8_t>(byte_of(pool, CFG_PORT_OPTION_3(p)));
        g->opt18[j] = static_cast<std::uint8_t>(byte_of(pool, CFG_PORT_OPTION_18(p)));
        g->opt19[j] = static_cast<std::uint8_t>(byte_of(pool, CFG_PORT_OPTION_19(p)));
        // An analogue device function without phone type makes the port
        // an analogue device.
        const int function = byte_of(pool, CFG_PORT_DEVICE_FUNCTION(p));
        // A function stored without a phone type turns the 0 into 16 first, so that the next step
        // can pack it.
        if (function != 0 && g->terminal[j] == 0)
            g->terminal[j] = 16;
        // Type 16 carries its function in the high byte: function 2 gives 0x0210. For other types
        // the function is dropped, and pbx_info_port_types then writes it back as 0.
        if (g->terminal[j] == 16)
            g->terminal[j] = static_cast<std::uint16_t>(16 | function << 8);
        std::snprintf(line, sizeof line, " type: %.4x\n", g->terminal[j]);
        text += line;
        log_text(text.c_str());
        g->opt14[j] = static_cast<std::uint8_t>(byte_of(pool, CFG_PORT_OPTION_14(p)));
    }
}

port_group *groups(cfg_pool *pool)
{
    return pool->description ? pool->description->port_groups : nullptr;
}

} // namespace

void pbx_info_physical_ports(cfg_pool *pool)
{
    pbx_description *d = pool->description;
    if (!d)
        return;
    // The table is rebuilt from nothing, so changes not yet written by pbx_info_port_types are
    // lost. In slot_ports 255 marks an unused place.
    std::memset(d->port_groups, 0, sizeof d->port_groups);
    std::memset(d->slot_ports, 255, sizeof d->slot_ports);
    // The build can only switch these flags on, so they are reset first; otherwise a removed
    // module would leave its flag behind. "anlg_clip" starts from the on-board feature.
    variables_set_int(pool->pbx_features, "anlg_clip", feature(pool, "anlg_clip_on_board") ? 1 : 0);
    variables_set_int(pool->pbx_features, "dect", 0);
    variables_set_int(pool->pbx_features, "systels", 0);

    port_builder b{pool, d};
    int next_port = 0;
    const int modules = pool->module_count < CFGP_MODULE_SLOTS ? pool->module_count : CFGP_MODULE_SLOTS;
    for (int i = 0; i < modules && !b.stopped; ++i) {
        const int before = b.count;
        // The cast brings the id into 0 to 65535, which the comparisons with ids above 32767, such
        // as 61138, rely on.
        next_port = module_groups(b, i, static_cast<std::uint16_t>(pool->module_ids[i]), next_port);
        // Counts the ports over all groups of this module, since slot_ports holds 12 per module.
        // The row is the position in the module list, which can differ from the slot of a group
        // that was added with slot 0.
        int n = 0;
        for (int g = before; g < b.count; ++g)
            for (int j = 0; j < d->port_groups[g].port_count; ++j) {
                if (n >= 12) {
                    cfgp_set_error(pool, ORIGIN, __LINE__);
                    break;
                }
                d->slot_ports[i][n++] = static_cast<std::uint8_t>(d->port_groups[g].first_port + j);
            }
    }
    // A full table ends the build before the closing entry, the reading of the ports and the
    // "has_" values.
    if (b.stopped)
        return;
    dect_station_groups(b);
    if (b.stopped)
        return;
    // Closes the table after the DECT groups. The loops over the groups stop at this slot.
    d->port_groups[b.count].slot = PBX_NONE;

    log_text("PPT table\n");
    for (int g = 0; g < GROUP_LIMIT && d->port_groups[g].slot != PBX_NONE; ++g)
        read_port_elements(pool, &d->port_groups[g]);

    // Unused entries still have kind 0 from the reset, so the whole table can be combined without
    // looking for its end.
    int kinds = 0;
    for (int g = 0; g < GROUP_LIMIT; ++g)
        kinds |= d->port_groups[g].kind;
    // The values keep the matching kind bits, so callers should test for non-zero, not for 1. 0x7B
    // is 0x51, 2 and 0x28 together, so "has_systel" covers digital, analogue system and DECT
    // groups. Kind 2 counts for "has_analog" as well.
    variables_set_int(pool->pbx_values, "has_dsystel", kinds & 0x51);
    variables_set_int(pool->pbx_values, "has_asystel", kinds & 2);
    variables_set_int(pool->pbx_values, "has_systel", kinds & 0x7B);
    variables_set_int(pool->pbx_values, "has_analog", kinds & 6);
    variables_set_int(pool->pbx_values, "has_dect", kinds & 0x28);
}

void pbx_info_port_types(cfg_pool *pool)
{
    pbx_description *d = pool->description;
    if (!d)
        return;
    // Remembers which ports a group covers, for the clearing at the end.
    bool written[PORT_LIMIT] = {};
    const bool phone_type = feature(pool, "phone_type") != 0;
    const bool hs_port = feature(pool, "dect_hs_port") != 0;
    const bool clip_connected = feature(pool, "clip_whilst_connected") != 0;
    for (int i = 0; i < GROUP_LIMIT && d->port_groups[i].slot != PBX_NONE; ++i) {
        const port_group &g = d->port_groups[i];
        // Checked before the group is touched, because its per-port settings are indexed by j.
        // Earlier groups have been written by then.
        if (g.port_count > 16) {
            cfgp_set_error(pool, ORIGIN, __LINE__);
            return;
        }
        for (int j = 0; j < g.port_count; ++j) {
            const int p = g.first_port + j;
            if (p >= PORT_LIMIT) {
                cfgp_set_error(pool, ORIGIN, __LINE__);
                continue;
            }
            written[p] = true;
            pool_set_byte(pool, CFG_PORT_SUBSCRIBER(p), g.primary[j], 0);
            pool_set_byte(pool, CFG_PORT_SECOND_SUBSCRIBER(p), g.secondary[j], 0);
            pool_set_byte(pool, CFG_PORT_OPTION_4(p), g.opt4[j], 0);
            pool_set_byte(pool, CFG_PORT_CALLER_DISPLAY(p), g.opt7[j], 0);
            pool_set_byte(pool, CFG_PORT_OPTION_6(p), g.opt6[j], 0);
            pool_set_byte(pool, CFG_PORT_OPTION_3(p), g.opt3[j], 0);
            // The phone type and options 18 and 19 are written only when the pool has the matching
            // feature.
            if (phone_type)
                pool_set_byte(pool, CFG_PORT_PHONE_TYPE(p), g.terminal[j] & 0xFF, 0);
            // The reverse of the packing in read_port_elements: 0x0210 becomes type 16 and
            // function 2.
            pool_set_byte(pool, CFG_PORT_DEVICE_FUNCTION(p), g.terminal[j] >> 8, 0);
            pool_set_byte(pool, CFG_PORT_OPTION_14(p), g.opt14[j], 0);
            if (hs_port)
                pool_set_byte(pool, CFG_PORT_OPTION_18(p), g.opt18[j], 0);
            if (clip_connected)
                pool_set_byte(pool, CFG_PORT_OPTION_19(p), g.opt19[j], 0);
        }
    }
    const int ports = value(pool, "#port");
    for (int p = 0; p < ports; ++p)
        if (p >= PORT_LIMIT || !written[p]) {
            pool_set_byte(pool, CFG_PORT_SUBSCRIBER(p), 0, 0);
            pool_set_byte(pool, CFG_PORT_SECOND_SUBSCRIBER(p), 0, 0);
        }
}

// The entry may lie at or behind the closing one, so a caller that steps through the indexes has
// to check the slot against PBX_NONE.
port_group *module_record(cfg_pool *pool, int index)
{
    if (index < 0 || index >= GROUP_LIMIT || !pool->description) {
        cfgp_set_error(pool, ORIGIN, __LINE__);
        return nullptr;
    }
    return &pool->description->port_groups[index];
}

port_group *module_of_port(cfg_pool *pool, int port, int *offset, int *index)
{
    // The index is 0 also when no group is found, and the offset is then left untouched, so the
    // caller must check the result first.
    if (index)
        *index = 0;
    port_group *all = groups(pool);
    if (!all)
        return nullptr;
    for (int i = 0; i < GROUP_LIMIT; ++i) {
        port_group *g = &all[i];
        // Unused entries have 0 ports and cannot match, so the scan needs no end test. If groups
        // overlap, the first one in the table wins.
        if (g->first_port <= port && port < g->first_port + g->port_count) {
            if (offset)
                *offset = port - g->first_port;
            if (index)
                *index = i;
            return g;
        }
    }
    return nullptr;
}

port_group *module_find(cfg_pool *pool, int slot, int unit)
{
    port_group *all = groups(pool);
    if (!all)
        return nullptr;
    // Unit -1 accepts the first group of the slot in table order.
    for (int i = 0; i < GROUP_LIMIT; ++i)
        if (all[i].slot == slot && (unit == -1 || all[i].unit == unit))
            return &all[i];
    return nullptr;
}

// Reads the stored terminal code whether or not the pool has "phone_type", and gives 0 for a port
// without a group, where port_phone_type gives 16.
int port_type_code(cfg_pool *pool, int port)
{
    int j = 0;
    const port_group *g = module_of_port(pool, port, &j, nullptr);
    return g ? g->terminal[j] & 0xFF : 0;
}

int port_has_key_device(cfg_pool *pool, int port)
{
    return port_type_code(pool, port) == 19 ? 1 : 0;
}

int port_has_keys(cfg_pool *pool, int port)
{
    // Kind bits 2, 4 and 8 mean keys in themselves; a port of another kind needs terminal code 19.
    return (port_kind(pool, port) & (2 | 4 | 8)) || port_has_key_device(pool, port) ? 1 : 0;
}

int key_device_port_count(cfg_pool *pool)
{
    int count = 0;
    for (int p = 0; p < PBX_PORTS; ++p)
        count += port_has_key_device(pool, p);
    return count;
}

int port_key_group(cfg_pool *pool, int port)
{
    // The key elements of a port are in group 84 when its kind has bit 1, 32 or 64, and in group
    // 40 otherwise.
    return port_kind(pool, port) & (1 | 32 | 64) ? 84 : 40;
}

void phone_port_label(cfg_pool *pool, const port_group *group, safestring *text, int j)
{
    safestring_append(text, localize(setup_texts(), loc_key_hex8("cfg_phone_port_val", group->port_type[j])));
    // Numbers normally count from 1 within the group. In the group at slot 0, unit 0 they start at
    // 5 for MODEL_SODRIN_B and at 3 for MODEL_TAMREL_B. Other groups of MODEL_TAMREL_B get -1,
    // which leaves the label without a number.
    const int model = pool->description ? pool->description->model_type : 0;
    const bool base = group->slot == 0 && group->unit == 0;
    int number = j + 1;
    if (model == MODEL_SODRIN_B && base)
        number = j + 5;
    else if (model == MODEL_TAMREL_B)
        number = base ? j + 3 : -1;
    if (number < 0)
        return;
    safestring_append_char(text, ' ');
    safestring_append_int(text, number);
}

void pbx_info_keyboxes(cfg_pool *pool)
{
    pbx_description *d = pool->description;
    if (!d)
        return;
    std::memset(d->port_keyboxes, 0, sizeof d->port_keyboxes);
    // In the four places of each port 255 means no key box. It cannot be 0, since 0 is a valid box
    // number.
    std::memset(d->port_keyboxes, 255, PBX_PORTS * 4);
    const int keyboxes = value(pool, "#keybox");
    for (int k = 0; k < keyboxes; ++k) {
        std::uint8_t place[2];
        cfg_data *element = cfgp_find(pool, CFG_KEYBOX_PLACE(k));
        // Both place bytes are needed: the port and the position on it. A box without them stays
        // out of the map.
        if (!element || element->dl < 2)
            continue;
        std::memcpy(place, cfgdata_bytes(element), 2);
        if (place[0] >= PBX_PORTS)
            continue;
        // A position above 3 ends the build: boxes entered so far stay, later ones are left out.
        if (place[1] > 3) {
            cfgp_set_error(pool, ORIGIN, __LINE__);
            return;
        }
        // Box 2 at port 5, position 1 is entered as port_keyboxes[5][1] = 2. When two boxes name
        // the same place, the higher number remains.
        d->port_keyboxes[place[0]][place[1]] = static_cast<std::uint8_t>(k);
    }
}

std::uint8_t *keybox_of_port(cfg_pool *pool, int port)
{
    if (port < 0 || port >= PBX_PORTS || !pool->description) {
        cfgp_set_error(pool, ORIGIN, __LINE__);
        return nullptr;
    }
    // Points at the four entries in the description itself, so a write through it changes the map.
    return pool->description->port_keyboxes[port];
}

int keybox_subscriber(cfg_pool *pool, int keybox)
{
    cfg_data *element = cfgp_find(pool, CFG_KEYBOX_PLACE(keybox));
    // A box without a port belongs to the last subscriber of the PBX: first 20 and count 64 give
    // 83. The result is kept to one byte; without a description a fixed number stands in.
    if (!element || element->dl < 1 || cfgdata_bytes(element)[0] == 255) {
        const pbx_description *d = pool->description;
        return d ? (d->first_subscriber + d->subscriber_count - 1) & 0xFF : PBX_FIXED_FIRST_SUBSCRIBER - 1;
    }
    return port_subscriber(pool, cfgdata_bytes(element)[0]);
}
