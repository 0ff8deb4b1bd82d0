/*
 * Derives what each subscriber is from the description's door, S0 bus and port group tables and
 * from single bytes in the pool; a separate function copies names and extension numbers. The entry
 * function resets the tables, then one long pass ORs kind bits into them through a marker object.
 * The steps of that pass depend on their order: the DECT station, LAN and S0 number steps test or
 * clear bits that the bus and port steps set. A subscriber outside the table stops the pass and
 * leaves the earlier marks in place. Subscriber 0 means "none" throughout the pass.
 */
#include "server/pbxdata/pbx_subscribers.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "server/base/variables.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_lan.h"
#include "server/pbxdata/pbx_phone_types.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pool_access.h"

namespace
{

constexpr const char *ORIGIN = "pbx_info";
constexpr int LAN_SLOTS = 5;
constexpr int DOOR_INTERCOM_TERMINAL = 9;

// A missing or empty element gives def, while a stored 0 is returned as 0, so the default does not
// override an explicit zero.
int first_byte(cfg_pool *pool, int ogrp, int ugrp, int index, int def = 0)
{
    const cfg_data *element = cfgp_find(pool, ogrp, ugrp, index);
    return element && element->dl > 0 ? cfgdata_bytes(element)[0] : def;
}

class kind_marker
{
  public:
    // Reads through pool->description at once, so the pool must have one;
    // pbx_info_subscriber_kinds checks that before constructing the marker.
    explicit kind_marker(cfg_pool *pool)
        : pool_(pool), d_(pool->description), first_(d_->first_subscriber),
          secondary_(variables_get_int(pool->pbx_features, "sec_ext_no") != 0)
    {
    }

    // Table position of a subscriber, -1 with the pool error outside it.
    int position(int s, int line)
    {
        // Subscriber numbers start at first_, table positions at 0: with first_ 10, subscriber 12
        // is position 2.
        const int p = s - first_;
        if (p < 0 || p >= PBX_SUBSCRIBERS) {
            cfgp_set_error(pool_, ORIGIN, line);
            return -1;
        }
        return p;
    }

    // false ends the computation.
    bool mark(int s, std::uint32_t bits, int line)
    {
        if (s == 0)
            return true;
        const int p = position(s, line);
        if (p < 0)
            return false;
        std::uint32_t &kind = d_->subscriber_kinds[p];
        // Kinds accumulate, so a subscriber claimed from two sources carries both bits. Dropping
        // SUBSCRIBER_SECONDARY makes a direct claim win over an earlier secondary one, though the
        // kind bits of the secondary claim stay.
        kind = (kind | bits) & ~(SUBSCRIBER_FREE | SUBSCRIBER_SECONDARY);
        return true;
    }

    bool mark_secondary(int s, std::uint32_t bits, int line)
    {
        // With "sec_ext_no" off the number is not even range checked, so a secondary number
        // outside the table cannot end the computation then.
        if (s == 0 || !secondary_)
            return true;
        const int p = position(s, line);
        if (p < 0)
            return false;
        std::uint32_t &kind = d_->subscriber_kinds[p];
        // Takes effect on an untouched entry alone; any earlier mark, direct or secondary, is left
        // as it is.
        if (kind == SUBSCRIBER_FREE)
            kind = bits | SUBSCRIBER_SECONDARY;
        return true;
    }

    // Unlike mark, this does not treat 0 as "none", so callers must sort out subscriber 0 first.
    std::uint32_t *kind(int s, int line)
    {
        const int p = position(s, line);
        return p < 0 ? nullptr : &d_->subscriber_kinds[p];
    }

    // No range check here: call it after mark has accepted the same nonzero subscriber.
    std::uint8_t *first_port(int s) { return &d_->subscriber_first_port[s - first_]; }

  private:
    cfg_pool *pool_;
    pbx_description *d_;
    int first_;
    bool secondary_;
};

int feature(cfg_pool *pool, const char *name)
{
    return variables_get_int(pool->pbx_features, name);
}

int value(cfg_pool *pool, const char *name)
{
    return variables_get_int(pool->pbx_values, name);
}

// The kind bits of port j of a group; sets the port's kind.  false: the
// port's subscriber is not marked.
bool port_bits(cfg_pool *pool, const port_group &g, int j, int p, std::uint32_t &b)
{
    std::int32_t *port_kinds = pool->description->port_kinds;
    const int type = g.port_type[j];
    const int t = port_phone_type(pool, p);
    // The terminal's upper part holds the function: 0x0900 >> 8 gives 9, the door intercom
    // terminal.
    const int function = g.terminal[j] >> 8;
    const bool typed = feature(pool, "phone_type") != 0;
    // Default for every type; the cases below overwrite it where the configured phone type changes
    // what the port counts as.
    port_kinds[p] = type;
    switch (type) {
    case 4:
        // Phone type 0 counts as analogue only when "phone_type" is on; without the feature t is
        // disregarded and the port stays a system port.
        if (t == 0 && typed) {
            b = SUBSCRIBER_ANALOGUE;
            port_kinds[p] = 0;
        } else {
            b = SUBSCRIBER_DIGITAL_SYSTEL;
            port_kinds[p] = 4;
        }
        return true;
    case 1:
    case 32:
    case 64:
        if (function == DOOR_INTERCOM_TERMINAL) {
            // Returning false makes the caller skip the port entirely: neither primary nor
            // secondary subscriber is marked and no first port is recorded, but port_kinds already
            // holds the type.
            if (!feature(pool, "ab_tfe") || type == 32)
                return false;
            b = SUBSCRIBER_ANALOGUE;
        } else {
            b = port_has_keys(pool, p) ? SUBSCRIBER_KEY_PHONE : SUBSCRIBER_ANALOGUE;
        }
        return true;
    case 2:
        if (function == DOOR_INTERCOM_TERMINAL || ((t == 0 || t == 16) && typed)) {
            b = SUBSCRIBER_ANALOGUE;
            port_kinds[p] = 1;
        } else {
            b = SUBSCRIBER_ANALOGUE_SYSTEL;
        }
        return true;
    case 8:
        b = SUBSCRIBER_DECT;
        // Without "phone_type" each port of type 8 stays plain SUBSCRIBER_DECT. With it, 7, 8 and
        // 12 stay plain, 18 gets its own bit, and the rest become SUBSCRIBER_DECT_OTHER with port
        // kind 16.
        if (typed) {
            if (t == 18) {
                b = SUBSCRIBER_DECT_18;
                port_kinds[p] = 8;
            } else if (t != 7 && t != 8 && t != 12) {
                b = SUBSCRIBER_DECT_OTHER;
                port_kinds[p] = 16;
            }
        }
        return true;
    default:
        // No kind bits, yet still true: the caller's mark then clears SUBSCRIBER_FREE, so the
        // subscriber counts as taken without a kind.
        b = 0;
        return true;
    }
}

bool compute(cfg_pool *pool, kind_marker &m)
{
    pbx_description *d = pool->description;

    for (int i = 0; i < PBX_DOOR_DEVICES - 1; ++i) {
        const door_device &dev = d->door_devices[i];
        // The first entry without a slot ends the table, so entries must be filled without gaps;
        // the bus and port group loops rely on the same rule.
        if (dev.slot == PBX_NONE)
            break;
        // What the device is configured as decides what its subscribers are.
        const int f = dev.function;
        const std::uint32_t b = f == 64 || f == 256 || f == 512 ? SUBSCRIBER_ALARM
                                : f == 2 || f == 4 || f == 128  ? SUBSCRIBER_RELAY
                                                                : SUBSCRIBER_DOOR;
        for (int u = 0; u < 4; ++u)
            if (!m.mark(dev.subscriber[u], b, __LINE__) || !m.mark_secondary(dev.subscriber2[u], b, __LINE__))
                return false;
    }

    for (int i = 0; i < PBX_S0_PORTS; ++i) {
        const std::uint8_t *bus = d->internal_s0[i];
        if (bus[BUS_SLOT] == PBX_NONE)
            break;
        for (int k = 0; k < BUS_DEVICES; ++k)
            if (!m.mark(bus[BUS_SUBSCRIBER + k], SUBSCRIBER_ISDN, __LINE__))
                return false;
    }

    for (int gi = 0; gi < PBX_PORT_GROUPS - 1; ++gi) {
        const port_group &g = d->port_groups[gi];
        if (g.slot == PBX_NONE)
            break;
        // The per-port arrays of a group are read up to index 15, so a larger count ends the
        // computation with the pool error.
        if (g.port_count > 16) {
            cfgp_set_error(pool, ORIGIN, __LINE__);
            return false;
        }
        for (int j = 0; j < g.port_count; ++j) {
            const int p = g.first_port + j;
            if (p >= PBX_PORTS) {
                cfgp_set_error(pool, ORIGIN, __LINE__);
                return false;
            }
            std::uint32_t b = 0;
            if (!port_bits(pool, g, j, p, b))
                continue;
            if (!m.mark(g.primary[j], b, __LINE__))
                return false;
            // The first port visited wins, so a subscriber on ports 3 and 7 keeps 3 when 3 comes
            // first. Secondary subscribers get no first port.
            if (g.primary[j] != 0 && *m.first_port(g.primary[j]) == PBX_NONE)
                *m.first_port(g.primary[j]) = static_cast<std::uint8_t>(p);
            if (!m.mark_secondary(g.secondary[j], b, __LINE__))
                return false;
        }
    }

    // Needs its own pass after all ports are marked, because opt18 can name a port of a later
    // group whose SUBSCRIBER_DECT_18 bit would not be set yet.
    for (int gi = 0; gi < PBX_PORT_GROUPS - 1; ++gi) {
        const port_group &g = d->port_groups[gi];
        if (g.slot == PBX_NONE)
            break;
        for (int j = 0; j < g.port_count && j < 16; ++j) {
            if (g.opt18[j] == PBX_NONE)
                continue;
            const int s = port_subscriber(pool, g.opt18[j]);
            if (s == 0)
                continue;
            std::uint32_t *kind = m.kind(s, __LINE__);
            if (!kind)
                return false;
            // The station bit replaces SUBSCRIBER_DECT_18 instead of joining it; a subscriber
            // without that bit is left unchanged.
            if (*kind & SUBSCRIBER_DECT_18)
                *kind = (*kind & ~SUBSCRIBER_DECT_18) | SUBSCRIBER_DECT_18_STATION;
        }
    }

    if (feature(pool, "groups"))
        for (int i = 0; i < 20; ++i)
            if (!m.mark(first_byte(pool, CFG_GROUP_SUBSCRIBER(i)), SUBSCRIBER_GROUP, __LINE__))
                return false;
    if (feature(pool, "switchbox") &&
        !m.mark(first_byte(pool, CFG_SWITCHBOX_EXTENSION), SUBSCRIBER_SWITCHBOX, __LINE__))
        return false;
    if (value(pool, "am_active") &&
        !m.mark(first_byte(pool, CFG_AUDIO_SUBSCRIBER), SUBSCRIBER_AUDIO, __LINE__))
        return false;
    if (feature(pool, "bell") && !m.mark(first_byte(pool, CFG_BELL_SUBSCRIBER), SUBSCRIBER_BELL, __LINE__))
        return false;
    if (feature(pool, "remote_srv_extn")) {
        const int s = first_byte(pool, CFG_REMOTE_SERVICE_SUBSCRIBER);
        // PBX_NONE must be filtered here, because mark knows 0 alone as "none" and would take it
        // for a subscriber number.
        if (s != PBX_NONE && !m.mark(s, SUBSCRIBER_REMOTE_SERVICE, __LINE__))
            return false;
    }

    for (int slot = 0; slot < LAN_SLOTS; ++slot) {
        const int s = lan_module_subscriber(pool, slot);
        if (!m.mark(s, SUBSCRIBER_ROUTER, __LINE__))
            return false;
        // A LAN module's subscriber may already be marked as ISDN by the bus step; the router kind
        // takes that bit away, so this loop must follow it. The pointer cannot be null, since mark
        // has just accepted s.
        if (s != 0)
            *m.kind(s, __LINE__) &= ~SUBSCRIBER_ISDN;
    }

    if (value(pool, "#s0_int") > 0 || value(pool, "#usb") > 0) {
        for (int i = 0; i < PBX_S0_PORTS; ++i) {
            const std::uint8_t *record = d->s0_ports[i];
            const int flags = s0_port_flags(record);
            if (!(flags & S0_INTERNAL) || (flags & S0_NO_BUS))
                continue;
            const int n = record[S0_NUMBER];
            // The default number applies when the element is missing or empty, not when it holds
            // 0.
            int s = first_byte(pool, CFG_S0_INT_SUBSCRIBER(n), value(pool, "is0_def_nr"));
            // Normalises PBX_NONE to 0 in the pool as well, so computing the kinds can change
            // configuration data.
            if (s == PBX_NONE) {
                pool_set_byte(pool, CFG_S0_INT_SUBSCRIBER(n), 0, 0);
                s = 0;
            }
            if (s == 0)
                continue;
            std::uint32_t *kind = m.kind(s, __LINE__);
            if (!kind)
                return false;
            // A subscriber already found as a device on an internal bus stays ISDN and does not
            // get the S0 number bit, which is why the bus step must run first.
            if (!(*kind & SUBSCRIBER_ISDN) && !m.mark(s, SUBSCRIBER_S0_NUMBER, __LINE__))
                return false;
        }
    }

    if (feature(pool, "eib")) {
        const int scenes = value(pool, "#eib_scenes");
        for (int i = 0; i < scenes; ++i)
            if (!m.mark(first_byte(pool, CFG_EIB_SCENE_SUBSCRIBER(i)), SUBSCRIBER_EIB_SCENE, __LINE__))
                return false;
    }
    if (feature(pool, "qza_menu")) {
        // Two subscribers per channel: 3 channels read the elements 0 to 5.
        const int channels = 2 * value(pool, "#qza_channels");
        for (int i = 0; i < channels; ++i)
            if (!m.mark(first_byte(pool, CFG_ATTENDANT_SUBSCRIBER(i)), SUBSCRIBER_ATTENDANT, __LINE__))
                return false;
    }
    if (feature(pool, "batch_dial"))
        for (int i = 0; i < 4; ++i)
            if (!m.mark(first_byte(pool, CFG_BATCH_DIAL_SUBSCRIBER(i)), SUBSCRIBER_BATCH_DIAL, __LINE__))
                return false;
    return true;
}

} // namespace

void pbx_info_subscriber_kinds(cfg_pool *pool)
{
    pbx_description *d = pool->description;
    if (!d)
        return;
    // Everything is reset first, because marks are only added to and first ports only fill entries
    // holding PBX_NONE; a second run would otherwise mix with old results.
    std::fill(std::begin(d->subscriber_kinds), std::end(d->subscriber_kinds), SUBSCRIBER_FREE);
    std::fill(std::begin(d->subscriber_first_port), std::end(d->subscriber_first_port), PBX_NONE);
    std::fill(std::begin(d->port_kinds), std::end(d->port_kinds), 0);
    kind_marker marker(pool);
    if (!compute(pool, marker))
        return;
    // When numbering starts at 0, entry 0 cannot be marked in compute, where 0 means "none", so it
    // gets its kind here. After an error this step is skipped.
    if (d->first_subscriber == 0)
        d->subscriber_kinds[0] = SUBSCRIBER_S0_NUMBER;
}

void pbx_info_load_numbers(cfg_pool *pool)
{
    pbx_description *d = pool->description;
    if (!d)
        return;
    for (int i = 0; i < PBX_SUBSCRIBERS; ++i) {
        char *name = d->subscriber_names[i];
        std::memset(name, 0, sizeof d->subscriber_names[i]);
        if (const cfg_data *element = cfgp_find(pool, CFG_SUBSCRIBER_NAME(i))) {
            // Keeps one byte for the terminator; longer names are cut. The bytes are copied as
            // stored, without character conversion.
            const int n = std::min<int>(element->dl, sizeof d->subscriber_names[i] - 1);
            std::memcpy(name, cfgdata_bytes(element), static_cast<std::size_t>(n));
        }
        int number = 0;
        if (const cfg_data *element = cfgp_find(pool, CFG_SUBSCRIBER_NUMBER(i))) {
            const std::uint8_t *bytes = cfgdata_bytes(element);
            // Reads up to the first non-digit and caps at 0xFFFF after each digit, so the int
            // cannot overflow: "12a4" gives 12, "70000" gives 65535. A missing element gives 0.
            for (int k = 0; k < element->dl && bytes[k] >= '0' && bytes[k] <= '9'; ++k)
                number = std::min(number * 10 + (bytes[k] - '0'), 0xFFFF);
        }
        d->extension_numbers[i] = static_cast<std::uint16_t>(number);
    }
}
