/*
 * Answers what the module in a slot offers in LAN, WAN and DSL channels, matches the line table to
 * the SIP account names of a slot, and checks the DECT base stations. Most module questions start
 * from slot_module_id, and a module of another kind gives 0. The SIP step works on
 * pool->description, so the port tables there must be filled before it runs; it releases lines
 * whose name is gone before it attaches new ones, so that a freed record can be used again.
 */
#include "server/pbxdata/pbx_lan.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "server/base/error_log.h"
#include "server/base/localizer.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"

namespace
{

constexpr int LAN_MODULE = 176;
constexpr int HYBRID_MODULE = 2736;
constexpr int SIP_MODULE = 60736;

// Second data byte of an element, 0 when it is shorter or missing.
int second_byte(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    const cfg_data *element = cfgp_find(pool, ogrp, ugrp, index);
    return element && element->dl >= 2 ? cfgdata_bytes(element)[1] : 0;
}

// A SIP account's name: its text from the second data byte on, as far as
// a line record holds it, so that a long name still finds its line on the
// next run instead of taking a new one each time.
std::string account_name(cfg_pool *pool, int slot, int account)
{
    const cfg_data *element = cfgp_find(pool, CFG_LAN_ACCOUNT_NAME(slot, account));
    if (!element || element->dl < 2)
        return {};
    const char *text = reinterpret_cast<const char *>(cfgdata_bytes(element)) + 1;
    // The text need not end in a zero byte, so the scan is bounded by what follows the first byte:
    // an element of 6 bytes gives at most 5 characters.
    const std::size_t length = strnlen(text, element->dl - 1u);
    return std::string(text, length < LINE_NUMBER_LENGTH ? length : LINE_NUMBER_LENGTH);
}

// Bound for loops over the slots: a stored count above CFGP_MODULE_SLOTS is cut to it, so that no
// loop runs past the module table.
int module_positions(const cfg_pool *pool)
{
    return pool->module_count < CFGP_MODULE_SLOTS ? pool->module_count : CFGP_MODULE_SLOTS;
}

// A station counts as unset when both bytes are 255; a pair such as 255 and 3 is already a set
// station.
bool station_set(cfg_pool *pool, int i)
{
    int c1 = 0, c2 = 0;
    pool_get_byte(pool, CFG_DECT_STATION_C1(i), &c1, 0);
    pool_get_byte(pool, CFG_DECT_STATION_C2(i), &c2, 0);
    return c1 != 255 || c2 != 255;
}

} // namespace

// The module id is not looked at here; 0 stands for a missing or short element as well as for a
// stored zero.
int lan_module_subscriber(cfg_pool *pool, int slot)
{
    return second_byte(pool, CFG_LAN_ROUTER(slot));
}

int slot_lan_channels(cfg_pool *pool, int slot, int kind)
{
    switch (slot_module_id(pool, slot)) {
    case HYBRID_MODULE: {
        // Starts at zero, so that a place the read does not fill matches no kind but 0. Of the
        // eight modes the first four are compared.
        std::uint8_t modes[8] = {};
        pool_get_block(pool, CFG_SLOT_PORT_MODES(slot), modes, sizeof modes);
        int count = 0;
        for (int p = 0; p < 4; ++p)
            count += modes[p] == kind;
        return count;
    }
    case LAN_MODULE: {
        // Each set bit in the low byte turns one of the four channels from kind 2 to kind 3:
        // option 0x05 gives two of each.
        const int pairs = std::popcount(static_cast<unsigned>(slot_module_option(pool, slot) & 0xFF));
        return kind == 3 ? pairs : kind == 2 ? 4 - pairs : 0;
    }
    case SIP_MODULE:
        return kind == 7 ? 4 : 0;
    default:
        return 0;
    }
}

int lan_channels_total(cfg_pool *pool, int kind)
{
    int total = 0;
    for (int s = 0; s < module_positions(pool); ++s)
        total += slot_lan_channels(pool, s, kind);
    return total;
}

// The element counts only while a LAN module sits in the slot; a setting left there under another
// module reads as 0.
int lan_module_wan_b(cfg_pool *pool, int slot)
{
    return slot_module_id(pool, slot) == LAN_MODULE ? second_byte(pool, CFG_LAN_WAN_CHANNELS(slot)) : 0;
}

int lan_module_dsl_enabled(cfg_pool *pool, int slot)
{
    const int id = slot_module_id(pool, slot);
    return id == SIP_MODULE || id == HYBRID_MODULE ? second_byte(pool, CFG_LAN_DSL(slot)) : 0;
}

// The switch lies in different elements depending on the module. The stored byte is passed on as
// it is, not reduced to 1.
int lan_module_wan_enabled(cfg_pool *pool, int slot)
{
    return slot_module_id(pool, slot) == LAN_MODULE ? lan_module_wan_b(pool, slot)
                                                    : lan_module_dsl_enabled(pool, slot);
}

// Adds the stored bytes themselves, which makes a count as long as an enabled module stores 1.
int lan_dsl_count(cfg_pool *pool)
{
    int count = 0;
    for (int s = 0; s < module_positions(pool); ++s)
        count += lan_module_dsl_enabled(pool, s);
    return count;
}

int lan_store_switches(cfg_pool *pool, int ogrp, int setting, int index, int switches)
{
    // Switches 5 (bits 0 and 2) become the block 4, 1, 2, 1, 2. Off is written as 2, which keeps
    // it distinct from a byte that was never set.
    std::uint8_t block[5] = {4};
    for (int i = 0; i < 4; ++i)
        block[1 + i] = switches & (1 << i) ? 1 : 2;
    return pool_set_block(pool, ogrp, setting, index, block, 5, 0);
}

int lan_module_has_function(int module_id, int function)
{
    switch (function) {
    case 1:
    case 4:
    case 5:
    case 6:
        return module_id == HYBRID_MODULE;
    case 2:
    case 3:
        return module_id == LAN_MODULE || module_id == HYBRID_MODULE;
    default:
        return 0;
    }
}

// Can be repeated: an account whose name already has a line keeps that record, and only names
// without one take a new line. Without a description or a line port for this slot nothing is
// changed.
void pbx_info_sip_lines(cfg_pool *pool, int slot)
{
    pbx_description *d = pool->description;
    if (!d)
        return;
    // Line port and S0 port must both name the slot, and the S0 port must carry S0_UNIT. The S0
    // index is checked before it is used on the table.
    auto sip_port = [&](const std::uint8_t *lp) {
        const std::uint8_t *s0 = lp[LP_S0] < PBX_S0_PORTS ? d->s0_ports[lp[LP_S0]] : nullptr;
        return lp[LP_SLOT] == slot && s0 && (s0_port_flags(s0) & S0_UNIT) && s0[S0_SLOT] == slot;
    };
    int p = 0;
    while (p < PBX_S0_PORTS && !sip_port(d->line_ports[p]))
        ++p;
    if (p == PBX_S0_PORTS)
        return;

    const int accounts = variables_get_int(pool->pbx_values, "#sip_accounts");
    // A set, so accounts that share a name count once when lines are compared; accounts without a
    // name are left out.
    std::set<std::string> names;
    for (int a = 0; a < accounts; ++a) {
        std::string name = account_name(pool, slot, a);
        if (!name.empty())
            names.insert(std::move(name));
    }
    // Without names the port loses its mode, and the loop below then detaches all its lines, as
    // none can match.
    d->line_ports[p][LP_MODE] = names.empty() ? 0 : LINE_MODE_7;

    std::set<std::string> served;
    const int lines = variables_get_int(pool->pbx_values, "#lines");
    for (int l = 0; l < lines && l < PBX_LINES; ++l) {
        const std::uint8_t *rec = d->lines[l];
        // Lines not in use and lines on other ports are skipped, so line_detach touches just the
        // lines of this slot. The port index is checked before the table is read.
        if (!rec[LINE_IN_USE] || rec[LINE_PORT] >= PBX_S0_PORTS || !sip_port(d->line_ports[rec[LINE_PORT]]))
            continue;
        const char *text = reinterpret_cast<const char *>(rec + LINE_NUMBER);
        const std::string name(text, strnlen(text, LINE_NUMBER_LENGTH + 1));
        if (names.count(name))
            served.insert(name);
        else
            line_detach(pool, l);
    }

    // Goes by account number and not through the sorted set, so new lines are taken in the order
    // of the accounts.
    for (int a = 0; a < accounts; ++a) {
        const std::string name = account_name(pool, slot, a);
        if (name.empty() || served.count(name))
            continue;
        // A full line table is logged for the account, and the loop goes on with the next one.
        std::uint8_t *rec = line_attach(pool, p);
        if (!rec) {
            error_log_add(current_error_log, ERROR_LOG_INFO, localize(setup_texts(), "warning"),
                          localize(setup_texts(), "text_sip_no_free_linep"), 0);
            continue;
        }
        // Clearing one byte more than the longest name leaves a closing zero, since the name is
        // copied without one and account_name cuts it to LINE_NUMBER_LENGTH.
        std::memset(rec + LINE_NUMBER, 0, LINE_NUMBER_LENGTH + 1);
        std::memcpy(rec + LINE_NUMBER, name.data(), name.size());
    }
    pbx_info_line_variants(pool);
}

int dect_station_any(cfg_pool *pool)
{
    const int stations = variables_get_int(pool->pbx_values, "#dect_station");
    for (int i = 0; i < stations; ++i)
        if (station_set(pool, i))
            return 1;
    return 0;
}

// For multicell one set station with the multicell bit is enough; otherwise no set station may
// have it. With no station set the answer is false for multicell and true for the other case.
bool dect_stations_configured(cfg_pool *pool, int multicell)
{
    const int stations = variables_get_int(pool->pbx_values, "#dect_station");
    for (int i = 0; i < stations; ++i) {
        if (!station_set(pool, i))
            continue;
        int mode = 0;
        pool_get_byte(pool, CFG_DECT_STATION_MODE(i), &mode, 0);
        const bool multi = mode & 4;
        if (multicell && multi)
            return true;
        if (!multicell && !multi)
            return false;
    }
    return multicell == 0;
}

// Free means that no device place on the bus has a subscriber and the port group behind it has no
// primary. An unknown bus or group counts as not free, while 255 is accepted without a lookup.
int dect_station_bus_free(cfg_pool *pool, int n)
{
    if (n == 255)
        return 1;
    const std::uint8_t *bus = internal_s0_find(pool, n);
    if (!bus)
        return 0;
    for (int j = 0; j < BUS_DEVICES; ++j)
        if (bus[BUS_SUBSCRIBER + j])
            return 0;
    const port_group *group = module_find(pool, bus[BUS_SLOT], bus[BUS_PORT]);
    if (!group)
        return 0;
    for (std::uint8_t primary : group->primary)
        if (primary)
            return 0;
    return 1;
}
