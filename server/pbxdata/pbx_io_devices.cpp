/*
 * Builds the table of a pool's door and I/O devices, and converts between that table and the
 * entries of element group 22. The build collects devices from modules, analogue ports, virtual
 * I/O groups and the building bus, marks the end of the table, publishes the feature flags and
 * then lays the stored entries over the devices they address. pbx_info_door_relays is the way
 * back: it writes each device in use as entries again. The lookups and texts work on the finished
 * table in the pool's description, so the build has to run before them.
 */
#include "server/pbxdata/pbx_io_devices.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "server/base/error_log.h"
#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"

namespace
{

constexpr const char *ORIGIN = "pbx_info";
constexpr int DOOR_GROUP = 22;
constexpr int VIO_GROUP = 69;
constexpr int EMPTY_SLOT_MODULE = 63;
// Settings are kept for this many units of a device; higher units can be addressed, but are
// written back as zeros.
constexpr int UNITS = 4;

// Function-bit indexes of the number ranges.
enum {
    // Each index is the position of the function's bit, as door_function_index computes it. A
    // functions mask of 0x61 has bits 0, 5 and 6 set, so it allows bell input and sensor.
    IX_NONE = 0,
    IX_RELAY = 1,
    IX_AUDIO = 2,
    IX_BELL = 3,
    IX_INTERCOM = 4,
    IX_BELL_INPUT = 5,
    IX_SENSOR = 6,
    IX_OUTPUT = 7,
    IX_MALFUNCTION = 8
};

int feature(cfg_pool *pool, const char *name)
{
    return variables_get_int(pool->pbx_features, name);
}

int value(cfg_pool *pool, const char *name)
{
    return variables_get_int(pool->pbx_values, name);
}

// First data byte of an element, or def when missing or empty.
int first_byte(cfg_pool *pool, int ogrp, int ugrp, int index, int def = 0)
{
    const cfg_data *element = cfgp_find(pool, ogrp, ugrp, index);
    return element && element->dl > 0 ? cfgdata_bytes(element)[0] : def;
}

// Low byte first: the bytes 0x34 0x12 give 0x1234. An element of a single byte yields that byte,
// where word_at would give 0; a missing or empty one gives 0.
int first_word(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    const cfg_data *element = cfgp_find(pool, ogrp, ugrp, index);
    if (!element || element->dl < 2)
        return element && element->dl == 1 ? cfgdata_bytes(element)[0] : 0;
    return cfgdata_bytes(element)[0] | cfgdata_bytes(element)[1] << 8;
}

// 16-bit value at offset of an element's data, 0 when it is shorter.
int word_at(cfg_pool *pool, int ogrp, int ugrp, int index, int offset)
{
    const cfg_data *element = cfgp_find(pool, ogrp, ugrp, index);
    // The word takes two bytes, so offset 29 needs an element of at least 31.
    if (!element || element->dl < offset + 2)
        return 0;
    const std::uint8_t *bytes = cfgdata_bytes(element);
    return bytes[offset] | bytes[offset + 1] << 8;
}

const char *text(const char *key)
{
    return localize(setup_texts(), key);
}

// The localized text with its count put in place of the first %i or %d;
// the text is never used as a format.
std::string with_count(const char *key, int count)
{
    std::string out = text(key);
    // The whole text is searched for %i before %d is tried, and one placeholder at most is
    // replaced. A text with neither is returned unchanged.
    std::size_t at = out.find("%i");
    if (at == std::string::npos)
        at = out.find("%d");
    if (at != std::string::npos)
        out.replace(at, 2, std::to_string(count));
    return out;
}

// Only logs, at information level; the caller goes on with the table it has.
void warn(const char *key, int count)
{
    const std::string detail = with_count(key, count);
    error_log_add(current_error_log, ERROR_LOG_INFO, text("warning"), detail.c_str(), 0);
}

// Collects the devices of one build. n is both the number of devices added and the index of the
// next free record. The steps write ranges through the returned reference without checking it, so
// a refused device must still yield a record that can be written to.
struct table_builder {
    cfg_pool *pool;
    door_device *devices;
    int n = 0;
    bool full = false; // a device was refused: the build stops
    door_device scratch{};

    // A new device, or a scratch record once the table is full.
    door_device &add(int module_id, int slot, int sub, int number, int type, int kind, int functions)
    {
        // Refusal is permanent for this build, and the error is recorded only for the first
        // refused device.
        if (full || n >= DOOR_DEVICE_LIMIT) {
            if (!full)
                cfgp_set_error(pool, ORIGIN, __LINE__);
            full = true;
            // The same scratch record serves every refused device, so it is cleared each time.
            scratch = door_device{};
            return scratch;
        }
        door_device &d = devices[n++];
        d.module_id = static_cast<std::uint16_t>(module_id);
        d.slot = static_cast<std::uint8_t>(slot);
        d.sub = static_cast<std::uint8_t>(sub);
        d.number = static_cast<std::int16_t>(number);
        // A negative type means the low byte of the module id: 2604 is 0x0A2C, so its type becomes
        // 0x2C. Entries address a device by this type.
        d.type = static_cast<std::uint8_t>(type < 0 ? module_id & 0xFF : type);
        d.kind = static_cast<std::uint8_t>(kind);
        d.functions = static_cast<std::uint16_t>(functions);
        // A device counts as unused until lay_entries finds an entry for it; pbx_info_door_relays
        // writes nothing for it while it stays so.
        d.function = DOOR_FN_NONE;
        return d;
    }
};

// Both ends are inclusive. A range alone permits nothing: the function's bit must also be set in
// the device's functions, so a range may be set for a function the device lacks.
void range(door_device &d, int index, int first, int last)
{
    d.first_number[index] = static_cast<std::uint8_t>(first);
    d.last_number[index] = static_cast<std::uint8_t>(last);
}

// The port's group entries for a port held by some group, or none.
port_group *group_of(cfg_pool *pool, int port, int *j)
{
    return module_of_port(pool, port, j, nullptr);
}

// The voice port of a door intercom on the base unit: usable for doors only
// when a door intercom terminal sits on it, and then no subscriber's.
void door_intercom_port_check(cfg_pool *pool)
{
    int j = 0;
    // When no group holds the port, tfe_enabled keeps the 1 set at the start of the build.
    if (port_group *g = group_of(pool, value(pool, "tfe_voice_port"), &j)) {
        // The terminal kind is in the high byte, so 0x0900 and 0x0905 both count as a door
        // intercom.
        const bool intercom = (g->terminal[j] >> 8) == 9;
        variables_set_int(pool->pbx_values, "tfe_enabled", intercom ? 1 : 0);
        if (intercom)
            g->primary[j] = g->secondary[j] = 0;
    }
}

void moh_port_check(cfg_pool *pool)
{
    int j = 0;
    // A port that no group holds leaves moh_ext as the feature rules set it.
    if (port_group *g = group_of(pool, value(pool, "moh_port"), &j)) {
        const bool moh = (g->terminal[j] >> 8) == 10;
        variables_set_int(pool->pbx_features, "moh_ext", moh ? 1 : 0);
        if (moh)
            g->primary[j] = g->secondary[j] = 0;
    }
}

// What the steps found, collected here and published only at the end, so a build that stops early
// leaves the pool's earlier device flags in place.
struct build_flags {
    int relay = 0;
    int alarm = 0;
    int door = 0;
};

// Sensor devices k = 1..4 on sub 3 of a slot: sensor and bell input k..k.
void sensor_quad(table_builder &b, int module_id, int slot)
{
    for (int k = 1; k <= 4; ++k) {
        // The four devices share slot, sub and type; only their one-number ranges tell an entry
        // which of them it belongs to.
        door_device &d = b.add(module_id, slot, 3, k, -1, 5, 0x61);
        range(d, IX_SENSOR, k, k);
        range(d, IX_BELL_INPUT, k, k);
    }
}

// Devices of the module at list position i (step 2 of the build).
void module_devices(table_builder &b, build_flags &f, int id, int i, int audio)
{
    cfg_pool *pool = b.pool;
    // Ids 112, 128, 130 and the 227 group enter their devices at slot 0 with type 0x40; the others
    // use their list position and the low byte of the id. Stored entries find a device by slot,
    // sub and type, so changing one of these values detaches its entries.
    switch (id) {
    case 130: {
        range(b.add(id, 0, 0, 1, 0x40, 3, 0x3), IX_RELAY, 0, 1);
        // 0x23 allows relay (bit 1) and bell input (bit 5). Bell input 0 belongs to this device;
        // the devices added below on the same sub take inputs 1 and 2.
        door_device &d = b.add(id, 0, 1, 2, 0x40, 4, 0x23);
        range(d, IX_RELAY, 0, 1);
        range(d, IX_BELL_INPUT, 0, 0);
        if (feature(pool, "sodrinxx_door"))
            for (int k = 1; k <= 2; ++k)
                range(b.add(id, 0, 1, -1, 0x40, 7, 0x21), IX_BELL_INPUT, k, k);
        if (feature(pool, "can_alarm")) {
            for (int k = 1; k <= 2; ++k) {
                door_device &s = b.add(id, 0, 1, 2 + k, 0x40, 5, 0x61);
                range(s, IX_SENSOR, k, k);
                range(s, IX_BELL_INPUT, k, k);
            }
            f.alarm = 1;
        }
        f.relay = f.door = 1;
        break;
    }
    case 35:
    case 53: {
        range(b.add(id, i, 0, 1, -1, 1, 0x11), IX_INTERCOM, 0, 3);
        // 0xB allows relay and bell. The audio bit is added only while am_active is 0; the audio
        // range is set either way and has no effect without the bit.
        door_device &d = b.add(id, i, 1, 2, -1, 2, 0xB + audio);
        range(d, IX_RELAY, 0, 1);
        range(d, IX_AUDIO, 0, 1);
        range(d, IX_BELL, 0, 0);
        if (id == 35) {
            range(b.add(id, i, 2, 1, -1, 3, 0x3), IX_RELAY, 0, 1);
            sensor_quad(b, id, i);
            f.alarm = 1;
        }
        f.relay = f.door = 1;
        break;
    }
    case 52:
        for (int sub = 0; sub < 2; ++sub) {
            // Only the first of the two subs can get the audio bit.
            door_device &d = b.add(id, i, sub, sub + 1, -1, 2, sub == 0 ? 0xB + audio : 0xB);
            range(d, IX_RELAY, 0, 1);
            range(d, IX_AUDIO, 0, 1);
            range(d, IX_BELL, 0, 0);
        }
        f.relay = f.door = 1;
        break;
    case 112: {
        // Unlike ids 35, 52 and 53, this module allows audio on both relay devices whatever
        // am_active says.
        door_device &r = b.add(id, 0, 0, 1, 0x40, 3, 0x7);
        range(r, IX_RELAY, 0, 1);
        range(r, IX_AUDIO, 0, 1);
        door_device &d = b.add(id, 0, 1, 2, 0x40, 2, 0xF);
        range(d, IX_RELAY, 0, 1);
        range(d, IX_AUDIO, 0, 1);
        range(d, IX_BELL, 0, 0);
        range(b.add(id, 0, 2, 3, 0x40, 1, 0x11), IX_INTERCOM, 0, 3);
        f.relay = f.door = 1;
        break;
    }
    case 128: {
        range(b.add(id, 0, 0, 1, 0x40, 3, 0x3), IX_RELAY, 0, 1);
        door_device &d = b.add(id, 0, 1, 2, 0x40, 2, 0xB);
        range(d, IX_RELAY, 0, 1);
        range(d, IX_AUDIO, 0, 1);
        range(d, IX_BELL, 0, 0);
        f.relay = f.door = 1;
        break;
    }
    case 2604: {
        // Which bells exist depends on the terminals of the first two ports, so a slot without a
        // port group gets neither devices nor flags.
        const port_group *g = module_find(pool, i, -1);
        if (!g)
            break;
        sensor_quad(b, id, i);
        const bool bell0 = (g->terminal[0] >> 8) == 9;
        const bool bell1 = (g->terminal[1] >> 8) == 9;
        // Without a door intercom on port 0 the mask drops from 0x11 to 0x1, and a stored bell
        // entry no longer matches the device.
        range(b.add(id, i, 0, 1, -1, 1, bell0 ? 0x11 : 0x1), IX_INTERCOM, 0, 3);
        door_device &d = b.add(id, i, 1, 2, -1, 2, bell1 ? 0xB : 0x3);
        range(d, IX_RELAY, 0, 1);
        range(d, IX_AUDIO, 0, 1);
        range(d, IX_BELL, 0, 0);
        range(b.add(id, i, 2, 3, -1, 3, 0x3), IX_RELAY, 0, 1);
        f.alarm = f.relay = f.door = 1;
        break;
    }
    case 227:
    case 228:
    case 229:
    case 230:
    case 60643: {
        // Device numbers run on without a gap. With the relay device, the door device is 2 and the
        // inputs are 3 and 4; without it they are 1, 2 and 3.
        int next = 1;
        if (id == 227 || id == 228 || id == 60643) {
            range(b.add(id, 0, 0, 1, 0x40, 3, 0x3), IX_RELAY, 0, 1);
            next = 2;
        }
        door_intercom_port_check(pool);
        door_device &d = b.add(id, 0, 2, next, 0x40, 2, 0xB);
        // Relays 0 and 1 are the range of the separate relay device, so the door device starts at
        // 2 even on the ids that lack that device.
        range(d, IX_RELAY, 2, 3);
        range(d, IX_BELL, 0, 0);
        const bool sensors = feature(pool, "sensor_hw") != 0;
        for (int k = 1; k <= 2; ++k) {
            // Without sensor_hw the inputs serve as bell inputs only: 0x21 lacks the sensor bit,
            // so the sensor range set below stays without effect.
            door_device &s = b.add(id, 0, 1, next + k, 0x40, sensors ? 5 : 7, sensors ? 0x61 : 0x21);
            range(s, IX_SENSOR, k, k);
            range(s, IX_BELL_INPUT, k, k);
        }
        moh_port_check(pool);
        // Or-ed in, because a module earlier in the list may already have raised the flag.
        f.alarm |= sensors ? 1 : 0;
        f.relay = f.door = 1;
        break;
    }
    case 2617:
        range(b.add(id, i, 1, 1, -1, 3, 0x3), IX_RELAY, 0, 1);
        // 0x41 allows sensor but not bell input, and this module leaves the door flag alone.
        for (int k = 1; k <= 2; ++k)
            range(b.add(id, i, 3, 1 + k, -1, 5, 0x41), IX_SENSOR, k, k);
        f.alarm = f.relay = 1;
        break;
    default:
        break;
    }
}

// The function bit an entry's code selects on a device.
int selected_bit(cfg_pool *pool, const door_device &d, int code)
{
    switch (code) {
    case 0:
        // Code 0 means a bell of some sort, and the device's kind decides which: kind 2 has a door
        // bell, kinds 4, 5 and 7 a bell input, and the rest an intercom bell.
        if (d.kind == 2)
            return DOOR_FN_BELL;
        return d.kind == 4 || d.kind == 5 || d.kind == 7 ? DOOR_FN_BELL_INPUT : DOOR_FN_INTERCOM_BELL;
    case 1:
        // The relay entry of an audio device comes before its audio entry
        // and says nothing new; the device stays an audio device.
        return d.function == DOOR_FN_AUDIO ? 0 : DOOR_FN_RELAY;
    case 2:
        variables_set_int(pool->pbx_features, "ext_speaker_via_relay_audio", 1);
        return DOOR_FN_AUDIO;
    case 3:
        return DOOR_FN_SENSOR;
    case 4:
        return DOOR_FN_OUTPUT;
    case 5:
        return DOOR_FN_MALFUNCTION;
    case 6:
        return DOOR_FN_UNUSED;
    default:
        // An unknown code selects no bit, and lay_entries then passes the entry over.
        return 0;
    }
}

int entry_byte(cfg_pool *pool, int ugrp, int e)
{
    return first_byte(pool, DOOR_GROUP, ugrp, e);
}

// Copies entry e into unit u of a device.
void take_unit(cfg_pool *pool, door_device &d, int u, int e)
{
    auto b = [&](int ugrp) { return static_cast<std::uint8_t>(entry_byte(pool, ugrp, e)); };
    d.opt19[u] = b(19);
    d.opt20[u] = b(20);
    d.opt21[u] = b(21);
    d.opt22[u] = b(22);
    d.subscriber[u] = b(3);
    d.subscriber2[u] = b(4);
    // Field 23 is the only one of these read as a 16-bit value.
    d.opt23[u] = static_cast<std::uint16_t>(first_word(pool, DOOR_GROUP, 23, e));
    d.opt25[u] = b(25);
    d.opt24[u] = b(24);
    // These two may have been filled by analogue_door_ports with 1 and the port number; a stored
    // entry must not replace that.
    if (d.opt27[u] == 0)
        d.opt27[u] = b(27);
    if (d.opt28[u] == 0)
        d.opt28[u] = b(28);
    d.opt29[u] = b(29);
    d.opt30[u] = b(30);
    d.linked[u] = b(18);
    // Fields 5 to 9 and 11 to 15 form two rows of five; field 10 between them is a single value
    // and is read on its own.
    for (int m = 0; m < 5; ++m) {
        d.opt5[u][m] = b(5 + m);
        d.opt11[u][m] = b(11 + m);
    }
    d.opt10[u] = b(10);
}

// Lays each stored entry on the devices it fits. The search does not stop at the first hit, so
// devices that share an address and a number all take the entry.
void lay_entries(cfg_pool *pool, door_device *devices, int n)
{
    const int entries = value(pool, "#door_relay");
    for (int e = 0; e < entries; ++e) {
        // The address holds the slot in bits 0 to 3, the sub in bits 4 to 7 and the type in the
        // high byte: 0x4010 is slot 0, sub 1, type 0x40. Address 0 marks a free entry.
        const int address = first_word(pool, DOOR_GROUP, 0, e);
        if (address == 0)
            continue;
        const int number = entry_byte(pool, 2, e);
        const int code = entry_byte(pool, 1, e);
        for (int i = 0; i < n; ++i) {
            door_device &d = devices[i];
            // Decoded anew for each device, since the result depends on the device's kind and on
            // the function it has so far.
            const int bit = selected_bit(pool, d, code);
            const int b = door_function_index(bit);
            if (bit == 0 || d.slot != (address & 0xF) || d.sub != ((address >> 4) & 0xF) ||
                d.type != (address >> 8) || !(d.functions & bit) || number < d.first_number[b] ||
                number > d.last_number[b])
                continue;
            // A later matching entry overwrites the function, which is how the audio entry turns a
            // relay device into an audio device.
            d.function = static_cast<std::int16_t>(bit);
            // A device has at most ten units; only four carry settings.
            const int u = number - d.first_number[b];
            if (u > 9)
                cfgp_set_error(pool, ORIGIN, __LINE__);
            else if (u < UNITS)
                take_unit(pool, d, u, e);
        }
    }
}

// What the steps below count: call groups (door ports and virtual I/O
// groups) and items, the first item number being the malfunction units'.
struct device_count {
    int groups = 0;
    int items = 1;
    // Once set, no later step adds items, and the build logs a single warning at its end.
    bool too_many_items = false;
};

// Analogue ports with a door intercom.
void analogue_door_ports(table_builder &b, build_flags &f, device_count &count)
{
    cfg_pool *pool = b.pool;
    pbx_description *description = pool->description;
    // The list of groups ends at the first record whose slot is PBX_NONE.
    for (int gi = 0; gi < PBX_PORT_GROUPS - 1; ++gi) {
        port_group &g = description->port_groups[gi];
        if (g.slot == PBX_NONE)
            break;
        // The port's index becomes the device's sub, which has four bits in an entry's address,
        // hence the limit of 16.
        for (int j = 0; j < g.port_count && j < 16; ++j) {
            if ((g.terminal[j] >> 8) != 9 || g.port_type[j] == PORT_TYPE_DOOR_VOICE)
                continue;
            variables_set_int(pool->pbx_values, "tfe_enabled", 1);
            variables_set_int(pool->pbx_values, "door_dtmf", 1);
            const int port = g.first_port + j;
            const int extension = subscriber_to_extension(pool, port_subscriber(pool, port));
            // Each port gets a device of its own. Its number is the extension of the port's
            // subscriber, or -1 when there is none.
            door_device &d =
                b.add(DOOR_MODULE_ANALOGUE, g.slot, j, extension ? extension : -1, 0xB0, 16, 0x11);
            range(d, IX_INTERCOM, 0, 3);
            // Filled in before the entries are laid; take_unit keeps these values because they are
            // not zero.
            for (int u = 0; u < UNITS; ++u) {
                d.opt28[u] = static_cast<std::uint8_t>(port);
                d.opt27[u] = 1;
            }
            f.door = 1;
            // Door ports use up the same group limit as the virtual I/O groups, so each of them
            // leaves one group fewer for vio_groups.
            ++count.groups;
        }
    }
}

// One device per virtual I/O group that has items.
void vio_groups(table_builder &b, build_flags &f, device_count &count)
{
    // Walks the items of element group 69 and makes a device from the first usable item of each
    // group number. Later items of the same group change neither the device nor the counters.
    cfg_pool *pool = b.pool;
    const bool vio_on = first_byte(pool, CFG_VIO_ON) != 0;
    if (vio_on)
        variables_set_int(pool->pbx_values, "vio_active", 1);
    const int vio_count = value(pool, "#vio");
    const int group_limit = value(pool, "#vio_groups");
    const int item_limit = value(pool, "#vio_items");
    // One bit per group number; the check for numbers below 32 keeps the shift within the width of
    // the mask.
    std::uint32_t taken = 0;
    bool no_free_group = false;
    for (int i = 0; i < vio_count; ++i) {
        const int kind = first_byte(pool, VIO_GROUP, 1, i);
        const int number = first_byte(pool, VIO_GROUP, 8, i);
        if (first_byte(pool, VIO_GROUP, 2, i) == 0 || kind == 3 || kind == 4 ||
            first_byte(pool, VIO_GROUP, 4, i) == 0 || number == 0)
            continue;
        // The pages offer group numbers below 32 only; a larger one comes
        // from a damaged file and makes no device.
        if (number >= 32) {
            cfgp_set_error(pool, ORIGIN, __LINE__);
            continue;
        }
        if (taken & (1u << number))
            continue;
        // Tested after the repeat check, so further items of a group that already has its device
        // do not run into the limits.
        if (count.groups >= group_limit) {
            no_free_group = true;
            break;
        }
        if (count.items >= item_limit) {
            count.too_many_items = true;
            break;
        }
        if (kind == 1 || kind == 2) {
            // Kind 1 becomes a sensor (0x41, bit 6) and kind 2 an output (0x81, bit 7). The group
            // number serves as device number and as the only number in the range.
            door_device &d =
                b.add(DOOR_MODULE_VIO, 15, 0, number, 0xC0, kind == 1 ? 5 : 3, kind == 1 ? 0x41 : 0x81);
            d.name = text("text_vio_group");
            range(d, IX_NONE, number, number);
            range(d, kind == 1 ? IX_SENSOR : IX_OUTPUT, number, number);
            ++count.groups;
            taken |= 1u << number;
        }
        ++count.items;
    }
    if (b.full)
        return;
    // Switching virtual I/O on is enough to raise both flags, even if no group made a device.
    if (vio_on)
        f.alarm = f.relay = 1;
    if (no_free_group)
        warn("text_vio_no_free_group", group_limit);
}

// Sensors of the building-bus actors and relays of its objects.
void eib_devices(table_builder &b, build_flags &f, device_count &count)
{
    cfg_pool *pool = b.pool;
    const int item_limit = value(pool, "#vio_items");
    int sensors = 0;
    int outputs = 0;
    // The flag may already be set by vio_groups, and then neither loop here runs.
    for (int i = 0; i < 16 && !count.too_many_items; ++i) {
        if (word_at(pool, CFG_EIB_ACTOR(i), 29) != 3)
            continue;
        if (count.items >= item_limit) {
            count.too_many_items = true;
            break;
        }
        // Sensors and relays share slot 14, sub 0 and type 0xC3, and their numbers may be equal;
        // the function bits, 0x41 against 0x81, keep their entries apart.
        door_device &d = b.add(DOOR_MODULE_ANALOGUE, 14, 0, i + 1, 0xC3, 5, 0x41);
        d.name = text("text_eib_sensor");
        range(d, IX_NONE, i + 1, i + 1);
        range(d, IX_SENSOR, i + 1, i + 1);
        ++sensors;
        ++count.items;
    }
    const int objects = value(pool, "#eib_objects");
    for (int i = 0; i < objects && !count.too_many_items; ++i) {
        const cfg_data *object = cfgp_find(pool, CFG_EIB_OBJECT(i));
        // The option word at offset 37 ends at byte 39. An object that does not exist is no error:
        // word_at gives 0 for it and the next test skips it.
        if (object && object->dl < 39) {
            // Too short for the option word: a damaged record.
            cfgp_set_error(pool, ORIGIN, __LINE__);
            continue;
        }
        if (!(word_at(pool, CFG_EIB_OBJECT(i), 37) & 1))
            continue;
        if (count.items >= item_limit) {
            count.too_many_items = true;
            break;
        }
        door_device &d = b.add(DOOR_MODULE_ANALOGUE, 14, 0, i + 1, 0xC3, 3, 0x81);
        d.name = text("cfg_eib_relay");
        range(d, IX_NONE, i + 1, i + 1);
        range(d, IX_OUTPUT, i + 1, i + 1);
        ++outputs;
        ++count.items;
    }
    if (b.full)
        return;
    if (sensors > 0)
        f.alarm = 1;
    if (outputs > 0)
        f.relay = 1;
}

// The flags are written even when they are 0, so a value from an earlier rule does not survive.
// Three timer features simply follow the relay, door and alarm flags.
void publish_device_features(cfg_pool *pool, const build_flags &f)
{
    variables_set_int(pool->pbx_features, "relay", f.relay);
    variables_set_int(pool->pbx_features, "alarm", f.alarm);
    variables_set_int(pool->pbx_features, "door", f.door);
    variables_set_int(pool->pbx_features, "valid_timer_07", f.relay);
    variables_set_int(pool->pbx_features, "valid_timer_0a", f.door);
    variables_set_int(pool->pbx_features, "valid_timer_0b", f.alarm);
}

// Sensor devices with a function get their ordinal, the others none.
void number_sensors(door_device *devices, int n)
{
    // Must run after lay_entries, which sets the functions. With three sensor devices of which the
    // second is unused, the ordinals are 1, PBX_NONE and 2.
    int ordinal = 0;
    for (int i = 0; i < n; ++i) {
        door_device &d = devices[i];
        d.ordinal = (d.functions & DOOR_FN_SENSOR) && d.function != DOOR_FN_NONE
                        ? static_cast<std::uint8_t>(++ordinal)
                        : PBX_NONE;
    }
}

} // namespace

// Position of the highest set bit: 0x40 is shifted six times and gives 6. Both 0 and 1 give 0, so
// callers have to test for 0 themselves.
int door_function_index(int bit)
{
    int index = 0;
    while (bit > 1) {
        bit >>= 1;
        ++index;
    }
    return index;
}

void pbx_info_audio_door_vio(cfg_pool *pool)
{
    pbx_description *description = pool->description;
    if (!description)
        return;
    door_device *devices = description->door_devices;
    // Function 0 in the cleared records behind the last device makes pbx_info_door_relays skip
    // them.
    std::memset(devices, 0, sizeof description->door_devices);
    // Defaults, set before the modules are walked, because module_devices may lower the first and
    // lay_entries may raise the second.
    variables_set_int(pool->pbx_values, "tfe_enabled", 1);
    variables_set_int(pool->pbx_features, "ext_speaker_via_relay_audio", 0);
    const int audio = value(pool, "am_active") ? 0 : DOOR_FN_AUDIO;

    table_builder b{pool, devices};
    build_flags f;
    device_count count;
    count.items = first_byte(pool, CFG_IO_ITEMS, 1);
    if (count.items == 0)
        count.items = 1;
    // Saved now because the later steps raise count.items. With a stored 4 and three counted
    // virtual items the counter ends at 7, while the malfunction range stays 0 to 4.
    const int malfunction_units = count.items;

    for (int i = 0; i < pool->module_count && i < CFGP_MODULE_SLOTS; ++i) {
        // Ids above 32767 are stored as negative numbers: 60643 is held as -4893 and would miss
        // its case without the conversion.
        const int id = static_cast<std::uint16_t>(pool->module_ids[i]);
        if (id != EMPTY_SLOT_MODULE)
            module_devices(b, f, id, i, audio);
    }
    // The error is already recorded. Stopping here means that no flags are published and no
    // entries are laid.
    if (b.full)
        return;

    if (feature(pool, "ab_tfe")) {
        analogue_door_ports(b, f, count);
        if (b.full)
            return;
    }

    // Cleared even when the pool lacks the feature; vio_groups sets it again if virtual I/O is on.
    variables_set_int(pool->pbx_values, "vio_active", 0);
    if (feature(pool, "vio")) {
        vio_groups(b, f, count);
        if (b.full)
            return;
    }

    if (feature(pool, "eib_v2")) {
        eib_devices(b, f, count);
        if (b.full)
            return;
    }

    if (feature(pool, "io_malfunc")) {
        range(b.add(DOOR_MODULE_MALFUNCTION, 15, 0, -1, 0x28, 8, 0x101), IX_MALFUNCTION, 0,
              malfunction_units);
        if (b.full)
            return;
    }
    if (count.too_many_items)
        warn("text_too_many_vio_items", value(pool, "#vio_items"));

    // End mark for door_device_of_subscriber, which stops at the first record with this slot.
    devices[b.n].slot = PBX_NONE;
    publish_device_features(pool, f);
    lay_entries(pool, devices, b.n);
    number_sensors(devices, b.n);
}

namespace
{

// Writes the group-22 entries of a pool, never past "#door_relay".
struct entry_writer {
    cfg_pool *pool;
    int limit;
    int e = 0;

    bool room() const { return e < limit; }
    void byte(int ugrp, int v) { pool_set_byte(pool, DOOR_GROUP, ugrp, e, v & 0xFF, 0); }
    void word(int ugrp, int v) { pool_set_word(pool, DOOR_GROUP, ugrp, e, v & 0xFFFF, 0); }
    void zero(std::initializer_list<int> ugrps)
    {
        for (int u : ugrps)
            byte(u, 0);
    }
    void zero_options()
    {
        // Covers fields 5 to 9 and 11 to 15; field 10 is not among them.
        for (int m = 0; m < 5; ++m) {
            byte(5 + m, 0);
            byte(11 + m, 0);
        }
    }
};

// A per-unit byte, 0 for units beyond the device's four.
int unit_byte(const std::uint8_t *values, int u)
{
    return u < UNITS ? values[u] : 0;
}

} // namespace

// The reverse of lay_entries. Entries are written from 0 without gaps in table order, so an entry
// may change its position, and a device without a function loses its entries.
void pbx_info_door_relays(cfg_pool *pool)
{
    pbx_description *description = pool->description;
    if (!description)
        return;
    entry_writer w{pool, value(pool, "#door_relay")};
    for (int i = 0; i < DOOR_DEVICE_LIMIT && w.room(); ++i) {
        door_device &d = description->door_devices[i];
        if (d.function == 0 || d.function == DOOR_FN_NONE)
            continue;
        // The layout lay_entries takes apart: slot 0, sub 1 and type 0x40 give 16 + 16384 =
        // 0x4010.
        const int address = (d.slot & 15) + d.sub * 16 + d.type * 256;
        const int b = door_function_index(d.function);
        switch (d.function) {
        case DOOR_FN_AUDIO:
            // An audio device takes two entries, and their order matters. Read back, the relay
            // entry brings unit 0 its settings and the audio entry then sets the function; the
            // other way round, selected_bit would drop the relay entry and its subscriber.
            w.word(0, address);
            w.byte(1, 1);
            w.byte(2, 0);
            w.byte(3, d.subscriber[0]);
            w.byte(4, d.subscriber2[0]);
            w.byte(18, d.linked[0]);
            w.word(23, d.opt23[0]);
            w.byte(25, d.opt25[0]);
            w.byte(24, d.opt24[0]);
            w.zero({27, 28, 29, 30});
            ++w.e;
            // With no entry left the second half is dropped, since writing it would pass the
            // limit.
            if (!w.room())
                break;
            w.word(0, address);
            w.byte(1, 2);
            w.byte(2, 1);
            w.zero({3, 4, 25, 24, 27, 28, 29, 30});
            w.word(23, 0);
            ++w.e;
            break;
        case DOOR_FN_RELAY:
            // Both relays are written, used or not, numbered from the start of the range: 2 and 3
            // for a device whose relays start there.
            for (int u = 0; u < 2 && w.room(); ++u, ++w.e) {
                w.word(0, address);
                w.byte(1, 1);
                w.byte(2, d.first_number[b] + u);
                w.byte(3, d.subscriber[u]);
                w.byte(4, d.subscriber2[u]);
                w.byte(18, d.linked[u]);
                w.word(23, d.opt23[u]);
                w.byte(25, d.opt25[u]);
                w.byte(24, d.opt24[u]);
                w.zero({28, 29, 30});
                w.zero_options();
            }
            break;
        case DOOR_FN_OUTPUT:
            w.word(0, address);
            w.byte(1, 4);
            w.byte(2, d.first_number[b]);
            w.byte(3, d.subscriber[0]);
            w.byte(4, d.subscriber2[0]);
            w.byte(18, d.linked[0]);
            w.word(23, d.opt23[0]);
            w.byte(25, d.opt25[0]);
            w.byte(24, d.opt24[0]);
            w.zero({28, 29, 30});
            w.zero_options();
            ++w.e;
            break;
        case DOOR_FN_BELL:
        case DOOR_FN_INTERCOM_BELL:
        case DOOR_FN_BELL_INPUT:
        case DOOR_FN_SENSOR:
        case DOOR_FN_MALFUNCTION:
        case DOOR_FN_UNUSED: {
            // The inverse of selected_bit. All three bell functions share code 0, because the
            // device's kind tells them apart on reading.
            const int code = d.function == DOOR_FN_SENSOR        ? 3
                             : d.function == DOOR_FN_MALFUNCTION ? 5
                             : d.function == DOOR_FN_UNUSED      ? 6
                                                                 : 0;
            // An intercom has four bells. A malfunction device writes as many entries as its last
            // number: 4 gives the numbers 0 to 3.
            const int units = d.function == DOOR_FN_INTERCOM_BELL ? 4
                              : d.function == DOOR_FN_MALFUNCTION ? d.last_number[b]
                                                                  : 1;
            for (int u = 0; u < units && w.room(); ++u, ++w.e) {
                w.word(0, address);
                w.byte(1, code);
                w.byte(2, d.first_number[b] + u);
                w.byte(3, unit_byte(d.subscriber, u));
                w.byte(4, 0);
                w.byte(19, unit_byte(d.opt19, u));
                w.byte(20, unit_byte(d.opt20, u));
                w.byte(21, unit_byte(d.opt21, u));
                w.word(23, u < UNITS ? d.opt23[u] : 0);
                w.byte(25, unit_byte(d.opt25, u));
                w.byte(24, 0);
                const int opt27 = unit_byte(d.opt27, u);
                const int opt29 = unit_byte(d.opt29, u);
                w.byte(27, opt27);
                // Bits of opt27 decide which of the two neighbours is kept: 0x01 keeps opt28 and
                // clears field 29, 0x20 does the opposite, and 0 clears both.
                w.byte(28, opt27 & 0x0F ? unit_byte(d.opt28, u) : 0);
                w.byte(29, opt27 & 0xA0 ? opt29 : 0);
                w.byte(30, unit_byte(d.opt30, u));
                if (opt29 != 0) {
                    // The linked subscriber's own unit learns that it is linked.
                    int unit = 0;
                    // Reaches units whose entries are still to be written, as they take the mark
                    // from their record.
                    if (door_device *linked = door_device_of_subscriber(pool, opt29, &unit))
                        linked->linked[unit] = 1;
                    // Entries already written hold the old mark, so the change to the record would
                    // not reach them; they are found by their subscriber and corrected in the
                    // elements.
                    for (int earlier = 0; earlier < w.e; ++earlier)
                        if (first_byte(pool, DOOR_GROUP, 3, earlier) == opt29)
                            pool_set_byte(pool, DOOR_GROUP, 18, earlier, 1, 0);
                }
                for (int m = 0; m < 5; ++m) {
                    w.byte(5 + m, u < UNITS ? d.opt5[u][m] : 0);
                    w.byte(11 + m, u < UNITS ? d.opt11[u][m] : 0);
                }
                w.byte(10, unit_byte(d.opt10, u));
                // Written after the linking above, so a mark just set on this same unit is
                // included.
                w.byte(18, unit_byte(d.linked, u));
            }
            break;
        }
        default:
            break;
        }
    }
    // Address 0 frees the remaining entries; without this, entries of a longer earlier list would
    // be laid on devices again at the next build.
    for (; w.room(); ++w.e) {
        w.word(0, 0);
        w.word(23, 0);
        w.zero({1, 2, 3, 4, 10, 24, 25, 27, 28, 29, 30});
        w.zero_options();
    }
}

// A bad index or a missing description counts as an internal error here, while the two searches
// below just return null.
door_device *door_device_record(cfg_pool *pool, int index)
{
    if (!pool->description || index < 0 || index >= DOOR_DEVICE_LIMIT) {
        cfgp_set_error(pool, ORIGIN, __LINE__);
        return nullptr;
    }
    return &pool->description->door_devices[index];
}

door_device *vio_door_record(cfg_pool *pool, int number)
{
    if (!pool->description)
        return nullptr;
    for (int i = 0; i < DOOR_DEVICE_LIMIT; ++i) {
        door_device &d = pool->description->door_devices[i];
        // The malfunction device also sits in slot 15, so the module id has to be compared as
        // well. Only the low byte of the number counts.
        if (d.module_id == DOOR_MODULE_VIO && d.slot == 15 &&
            static_cast<std::uint8_t>(d.number) == static_cast<std::uint8_t>(number))
            return &d;
    }
    return nullptr;
}

// Returns the first match in table order and looks at the first subscriber of a unit only, not at
// subscriber2. Unused units hold 0, so the caller must not ask for subscriber 0.
door_device *door_device_of_subscriber(cfg_pool *pool, int subscriber, int *unit)
{
    if (!pool->description)
        return nullptr;
    for (int i = 0; i < DOOR_DEVICE_LIMIT; ++i) {
        door_device &d = pool->description->door_devices[i];
        if (d.slot == PBX_NONE)
            break;
        for (int u = 0; u < UNITS; ++u)
            if (d.subscriber[u] == static_cast<std::uint8_t>(subscriber)) {
                if (unit)
                    *unit = u;
                return &d;
            }
    }
    return nullptr;
}

// Appends the label of one unit of a device according to its current function; n counts units from
// 0. A combination without a label appends nothing.
void door_device_text(cfg_pool *pool, const door_device *device, safestring *out, int n)
{
    if (!device || !out)
        return;
    const int bit = device->function;
    // Some modules number from the start of the function's range, others from the device number or
    // from n alone.
    const int f = device->first_number[door_function_index(bit) & 15];
    const bool relay = bit == DOOR_FN_RELAY || bit == DOOR_FN_AUDIO;
    const bool bell = bit == DOOR_FN_BELL || bit == DOOR_FN_INTERCOM_BELL || bit == DOOR_FN_BELL_INPUT;
    auto put = [&](const char *key) { safestring_append(out, text(key)); };
    auto put_number = [&](int v) {
        safestring_append(out, " ");
        safestring_append_int(out, v);
    };
    switch (device->module_id) {
    case 128:
        if (bit == DOOR_FN_RELAY) {
            put("cfg_relay");
            // Each device has two relays, numbered on from device to device: device 2 with n = 0
            // is relay 3.
            put_number((device->number - 1) * 2 + n + 1);
        } else if (bit == DOOR_FN_BELL) {
            put("cfg_door_bell");
            put_number(n + 1);
        }
        break;
    case 112:
        if (relay) {
            put("cfg_relay");
            put_number((device->number - 1) * 2 + n + 1);
        } else if (bell) {
            put("cfg_door_bell");
            put_number(n + 1);
        }
        break;
    case 34:
    case 35:
    case 52:
    case 53:
    case 2604: {
        // On ids 34 and 35 the bell label carries no number.
        const bool numbered_bell = device->module_id != 34 && device->module_id != 35;
        if (relay) {
            put("cfg_relay");
            put_number(n + 1);
        } else if (bell) {
            put("cfg_door_bell");
            if (numbered_bell)
                put_number(n + 1);
        } else if (bit == DOOR_FN_SENSOR) {
            put("cfg_sensor");
        }
        break;
    }
    case 130: {
        const bool sodrinxx = variables_get_int(pool->pbx_features, "sodrinxx_door") != 0;
        if (bit == DOOR_FN_RELAY) {
            put("cfg_relay");
            safestring_append(out, " ");
            // The relays on sub 0 are numbered; the two on sub 1 are labelled TO and TS instead.
            if (device->sub == 0)
                safestring_append_int(out, n + 1);
            else
                safestring_append(out, n == 0 ? "TO" : "TS");
        } else if (bit == DOOR_FN_BELL || bit == DOOR_FN_BELL_INPUT) {
            put("cfg_door_bell");
            // Bell input 2 reads as alarm input 2 without sodrinxx_door and as KT3 with it. Input
            // 0 is plain KT without the feature and KT1 with it.
            if (!sodrinxx && f + n > 0) {
                safestring_append(out, " ");
                put("pcb_alarm");
                put_number(f + n);
            } else {
                safestring_append(out, " KT");
                if (sodrinxx)
                    safestring_append_int(out, f + n + 1);
            }
        } else if (bit == DOOR_FN_SENSOR) {
            put("cfg_sensor");
            safestring_append(out, " ");
            put("pcb_alarm");
            put_number(f + n);
        }
        break;
    }
    case 227:
    case 228:
    case 229:
    case 230:
        if (bit == DOOR_FN_RELAY) {
            put("cfg_relay");
            // Relays 2 and 3 of the door device therefore read as 3 and 4, following those of the
            // relay device.
            put_number(f + 1 + n);
        } else if (bit == DOOR_FN_BELL || bit == DOOR_FN_BELL_INPUT || bit == DOOR_FN_SENSOR) {
            put(bit == DOOR_FN_SENSOR ? "cfg_sensor" : "cfg_door_bell");
            safestring_append(out, " KT");
            // The door device's bell starts at 0 and becomes KT1; the inputs 1 and 2 become KT2
            // and KT3.
            safestring_append_int(out, f + 1 + n);
        }
        break;
    case DOOR_MODULE_VIO:
        if (bit == DOOR_FN_SENSOR)
            put("cfg_sensor");
        else if (bit == DOOR_FN_OUTPUT)
            put("cfg_relay");
        break;
    // The building-bus devices carry this module id too, but they allow only sensor or output and
    // so get no label here.
    case DOOR_MODULE_ANALOGUE:
        if (bit == DOOR_FN_INTERCOM_BELL) {
            put("cfg_door_bell");
            put_number(n + 1);
        }
        break;
    default:
        break;
    }
}

void vio_number_bits(cfg_pool *pool, int device_number, std::uint8_t *mask, int size)
{
    // Numbers reach 31 at most, so four bytes are enough; bytes of a larger buffer beyond them are
    // left as they were.
    std::memset(mask, 0, static_cast<std::size_t>(size < 4 ? size : 4));
    const int items = value(pool, "#vio");
    for (int i = 0; i < items; ++i) {
        if (first_byte(pool, VIO_GROUP, 4, i) != device_number)
            continue;
        // Wraps into 0 to 31, so 35 counts as 3. Number 10 then sets bit 2 of byte 1.
        const int c = first_byte(pool, VIO_GROUP, 5, i) & 31;
        if (c / 8 < size)
            mask[c / 8] = static_cast<std::uint8_t>(mask[c / 8] | 1 << (c % 8));
        else
            cfgp_set_error(pool, ORIGIN, __LINE__);
    }
}

// Fills table, indexed by group number, with the kind of each group. The first item of kind 1 or 2
// decides; entry 0 and groups without such an item stay PBX_NONE, and numbers outside the table
// are ignored.
void vio_group_kinds(cfg_pool *pool, std::uint8_t *table, int size)
{
    std::memset(table, PBX_NONE, static_cast<std::size_t>(size));
    const int items = value(pool, "#vio");
    for (int i = 0; i < items; ++i) {
        const int g = first_byte(pool, VIO_GROUP, 8, i);
        const int k = first_byte(pool, VIO_GROUP, 1, i);
        if (g != 0 && g < size && (k == 1 || k == 2) && table[g] == PBX_NONE)
            table[g] = static_cast<std::uint8_t>(k);
    }
}

// Finds the first object that has the address in one of its three address words, and returns a
// pointer into the pool's own element data, which the caller must not free. Address 0 stands for
// no address and finds nothing.
std::uint8_t *eib_object_by_group_address(cfg_pool *pool, int address)
{
    if (address == 0)
        return nullptr;
    const int objects = value(pool, "#eib_objects");
    for (int i = 0; i < objects; ++i) {
        cfg_data *element = cfgp_find(pool, CFG_EIB_OBJECT(i));
        // The last of the three words starts at offset 33 and ends at byte 35, so shorter objects
        // are passed over.
        if (!element || element->dl < 35)
            continue;
        std::uint8_t *bytes = cfgdata_bytes(element);
        for (int offset : {29, 31, 33})
            if ((bytes[offset] | bytes[offset + 1] << 8) == address)
                return bytes + 4;
    }
    return nullptr;
}
