/*
 * Rewrites a pool's elements in place when its data version rises, and renumbers them when modules
 * in the slots change. The version steps run in ascending order, and later ones build on the
 * layout that earlier ones leave: the member lists made for 45 are shifted again for 48. Slot
 * changes work on a temporary pool with the new module ids; port maps come from comparing old and
 * new slot tables, elements are moved over from the originals, and the result is copied back. Both
 * paths share the helpers that copy elements, pack member sets and mark changes dirty.
 */
#include "server/pbxdata/pbx_conversion.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "server/base/localizer.h"
#include "server/base/scron.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_diversions.h"
#include "server/pbxdata/pbx_info.h"
#include "server/pbxdata/pbx_phone_keys.h"
#include "server/pbxdata/pbx_phonebook.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pbx_timer_actions.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_mem.h"

namespace
{

constexpr const char *ORIGIN = "pbx_conversion";

// Byte elements that hold a subscriber position, for indexes below count.
struct subscriber_reference {
    int ogrp, ugrp, count;
};

// Built at compile time. The rows add up to 3 + 15 + 1 + 3 + 12 + 3 = 37, the array size; one row
// more would not compile, one less would leave an idle row with count 0.
constexpr auto subscriber_references = [] {
    std::array<subscriber_reference, 37> rows{};
    int n = 0;
    rows[n++] = {0, 5, 0}; // switch box, bell: listed, no index walked
    rows[n++] = {0, 6, 0};
    rows[n++] = {0, 20, 1};
    for (int u = 11; u <= 25; u++)
        rows[n++] = {5, u, 64}; // line options
    rows[n++] = {9, 1, 82};
    rows[n++] = {10, 0, 116}; // port subscribers
    rows[n++] = {10, 1, 116};
    rows[n++] = {10, 10, 116};
    for (int u = 3; u <= 15; u++)
        if (u != 10)
            rows[n++] = {22, u, 100}; // door entries
    rows[n++] = {13, 0, 34};
    rows[n++] = {28, 0, 20};
    rows[n++] = {67, 0, 2};
    return rows;
}();

constexpr int subscriber_groups[] = {CFG_SUBSCRIBER_TEXT_GROUP, CFG_SUBSCRIBER_OPTION_GROUP,
                                     CFG_SUBSCRIBER_EXTRA_GROUP, CFG_SUBSCRIBER_SERVICE_GROUP};
constexpr int SUBSCRIBER_GROUP_HIGHEST = 100;
constexpr int SUBSCRIBER_GROUP_SUBGROUPS = 30;
constexpr int KEY_GROUPS = 20;
constexpr int PORTS = 116;
constexpr int PHONE_KEYS = 20;
constexpr int KEYBOX_KEYS = 30;
constexpr int KEYBOXES = 8;
constexpr int SET_BYTES = 16;
constexpr int MOVE_SUBGROUPS = 40;

// The pool's own values win; the feature set is asked when the name is not among them.
int value_of(cfg_pool *pool, const char *name)
{
    if (variables_get(pool->pbx_values, name))
        return variables_get_int(pool->pbx_values, name);
    return variables_get_int(pool->pbx_features, name);
}

// Code that edits bytes through cfgdata_bytes has to call this itself, because such a write does
// not touch the flags.
void mark_dirty(cfg_data *element)
{
    element->flags = static_cast<std::uint8_t>((element->flags | CFGDATA_DIRTY) & ~CFGDATA_OUTSIDE);
}

// Places the source's element (or its absence) at the destination's key, dirty.
void put_copy(cfg_pool *destination, int ogrp, int ugrp, int index, const cfg_data *source)
{
    // A missing source deletes the destination, so a moved gap stays a gap and no stale element
    // survives there.
    if (!source) {
        cfgp_remove(destination, ogrp, ugrp, index);
        return;
    }
    cfg_data *element = cfgp_find(destination, ogrp, ugrp, index);
    if (!element) {
        element = cfgdata_new(ogrp, ugrp, index, 0, nullptr, 0);
        cfgp_insert(destination, element);
    }
    cfgdata_copy(element, source);
    mark_dirty(element);
}

// The lowest bit comes first: member 10 is bit 2 of byte 1. The call-group sets in step_offset and
// step_group_lists store their bytes in reverse order and cannot use this helper.
bool member(const std::uint8_t *set, int n)
{
    return set[n / 8] >> (n % 8) & 1;
}

void set_member(std::uint8_t *set, int n)
{
    set[n / 8] = static_cast<std::uint8_t>(set[n / 8] | 1 << (n % 8));
}

// The member set of a timer (halves at 27 and 39) or event (16 and 29).
void read_set(const cfg_data *record, int first, int second, std::uint8_t *set)
{
    // Two halves of 8 bytes make 128 members, so the record must reach second + 8 bytes: 39 + 8 =
    // 47 for timers and 29 + 8 = 37 for events, the lengths the callers check.
    const std::uint8_t *bytes = cfgdata_bytes(record);
    bitset_gather(bytes + first, 8, bytes + second, 8, set, SET_BYTES);
}

void write_set(cfg_data *record, int first, int second, const std::uint8_t *set)
{
    std::uint8_t *bytes = cfgdata_bytes(record);
    bitset_scatter(bytes + first, 8, bytes + second, 8, set, SET_BYTES);
}

// Adds delta to every nonzero subscriber byte of the reference table.
void shift_subscriber_references(cfg_pool *pool, int delta)
{
    for (const subscriber_reference &row : subscriber_references)
        for (int i = 0; i < row.count; i++) {
            int value = 0;
            // Zero stays zero. The sum wraps to one byte, so with delta -10 a 15 becomes 5.
            if (pool_get_byte(pool, row.ogrp, row.ugrp, i, &value, 0) && value != 0)
                pool_set_byte(pool, row.ogrp, row.ugrp, i, (value + delta) & 0xFF, 0);
        }
}

// Step 1: the subscriber numbering loses its offset byte.
void step_offset(cfg_pool *pool)
{
    int s = 0;
    pool_get_byte(pool, CFG_NUMBER_OFFSET, &s, 0);
    if (s == 0)
        return;
    // Clearing the stored offset makes a second run return early; the shift must be applied just
    // once.
    pool_set_byte(pool, CFG_NUMBER_OFFSET, 0, 0);
    shift_subscriber_references(pool, s);
    for (int g = 0; g < KEY_GROUPS; g++) {
        cfg_data *element = cfgp_find(pool, CFG_GROUP_MEMBER_SET(g));
        if (!element || element->dl < SET_BYTES)
            continue;
        const std::uint8_t *old = cfgdata_bytes(element);
        std::uint8_t shifted[SET_BYTES] = {};
        for (int n = 0; n < 128; n++) {
            // Member n sits in byte 15 - n / 8, bit n % 8. With an offset of 3, member 6 (byte 15,
            // bit 6) moves to 9 (byte 14, bit 1).
            if (!(old[15 - n / 8] >> (n % 8) & 1))
                continue;
            const int moved = n + s;
            // A member pushed past 127 has no place in the 16 bytes; it is dropped with a pool
            // error and the conversion goes on.
            if (moved > 127) {
                cfgp_set_error(pool, ORIGIN, 1);
                continue;
            }
            shifted[15 - moved / 8] = static_cast<std::uint8_t>(shifted[15 - moved / 8] | 1 << (moved % 8));
        }
        cfgdata_set_data(element, shifted, SET_BYTES, 1);
        mark_dirty(element);
    }
    // Walks downwards so that a source is read before it is overwritten: with offset 3, 100 takes
    // 97 before 97 takes 94. A pair is copied when both elements exist, and positions below 10
    // stay as they are.
    for (int ogrp : subscriber_groups)
        for (int i = SUBSCRIBER_GROUP_HIGHEST; i >= 10; i--)
            for (int u = 0; u < SUBSCRIBER_GROUP_SUBGROUPS; u++) {
                if (i - s < 0)
                    continue;
                cfg_data *to = cfgp_find(pool, ogrp, u, i);
                const cfg_data *from = cfgp_find(pool, ogrp, u, i - s);
                if (to && from && to != from) {
                    cfgdata_copy(to, from);
                    mark_dirty(to);
                }
            }
}

// Step 2: call-group member sets become lists of up to ten members.
void step_group_lists(cfg_pool *pool)
{
    for (int g = 0; g < KEY_GROUPS; g++) {
        const cfg_data *element = cfgp_find(pool, CFG_GROUP_MEMBER_SET(g));
        if (!element || element->dl < SET_BYTES)
            continue;
        const std::uint8_t *set = cfgdata_bytes(element);
        std::uint8_t list[11] = {};
        int n = 0;
        // Position o is member 127 - o, so the walk goes from member 0 upwards. Member 0 (o = 127)
        // becomes 138 - 127 = 11, stored as 0x8B; members after the tenth are left out.
        for (int o = 127; o >= 0 && n < 10; o--)
            if (set[o / 8] >> (7 - o % 8) & 1)
                list[n++] = static_cast<std::uint8_t>((138 - o) | 0x80);
        pool_set_block(pool, CFG_GROUP_MEMBERS(g), list, sizeof list, 0);
        cfgp_remove(pool, CFG_GROUP_MEMBER_SET(g));
    }
}

void copy_number_text(std::uint8_t *record, const cfg_data *old)
{
    // At most 23 of the 24 bytes are filled, so the text keeps a terminating zero. Byte 0 of the
    // old element holds flags and is skipped.
    const int n = std::min(old->dl - 1, 23);
    std::memset(record + DIV_TARGET, 0, 24);
    for (int i = 0; i < n && cfgdata_bytes(old)[1 + i]; i++)
        record[DIV_TARGET + i] = cfgdata_bytes(old)[1 + i];
}

void set_flags(std::uint8_t *record, int flags)
{
    // Low byte first: 0x8901 is stored as 0x01, 0x89.
    record[DIV_FLAGS] = static_cast<std::uint8_t>(flags);
    record[DIV_FLAGS + 1] = static_cast<std::uint8_t>(flags >> 8);
}

// Step 3f: per-subscriber diversions become diversion records.
void convert_subscriber_diversions(cfg_pool *pool)
{
    for (int i = 0; i <= 88; i++) {
        const cfg_data *old = cfgp_find(pool, CFG_SUBSCRIBER_DIVERSION(i));
        if (!old || old->dl < 2 || cfgdata_bytes(old)[1] == 0)
            continue;
        // Old position i is subscriber i + 1, because step_version_48 has already moved the
        // subscriber entries up by one.
        cfg_data *record = diversion_for_source(pool, i + 1);
        if (!record) {
            cfgp_set_error(pool, ORIGIN, 3);
            continue;
        }
        std::uint8_t *r = cfgdata_bytes(record);
        const int f = cfgdata_bytes(old)[0];
        int flags = 0x0800;
        if (f & 0x80)
            flags |= 0x8000;
        static constexpr int way[4] = {0, 1, 4, 2};
        // Bits 4 and 5 pick the way, the low three bits decide about the number. For f = 0x93, bit
        // 7 adds 0x8000, way[1] adds 1, and the low value 3 copies the text and adds 0x0100; with
        // the base 0x0800 this gives 0x8901.
        flags |= way[(f & 0x30) >> 4];
        if ((f & 7) == 1 || (f & 7) == 3)
            copy_number_text(r, old);
        if ((f & 7) == 3)
            flags |= 0x0100;
        set_flags(r, flags);
        mark_dirty(record);
        // Removed once its record is filled; after an error above, the old element stays.
        cfgp_remove(pool, CFG_SUBSCRIBER_DIVERSION(i));
    }
}

// Step 3g: ISDN diversions become diversion records of source 255.
void convert_isdn_diversions(cfg_pool *pool)
{
    for (int i = 0; i <= 9; i++) {
        const cfg_data *old = cfgp_find(pool, CFG_ISDN_DIVERSION(i));
        if (!old || old->dl < 2 || cfgdata_bytes(old)[1] == 0)
            continue;
        cfg_data *record = diversion_for_source(pool, 255);
        if (!record) {
            cfgp_set_error(pool, ORIGIN, 3);
            continue;
        }
        std::uint8_t *r = cfgdata_bytes(record);
        const int f = cfgdata_bytes(old)[0];
        int line = 0xFF;
        pool_get_byte(pool, CFG_ISDN_DIVERSION_LINE(i), &line, 0xFF);
        // A stored line replaces the source 255 under which the record was requested.
        if (line != 0xFF)
            r[DIV_SOURCE] = static_cast<std::uint8_t>(line);
        int flags = 0x0400 | 0x0100;
        if (f & 0x80)
            flags |= 0x8000;
        static constexpr int way[4] = {0, 1, 4, 2};
        // Here the way sits in the two lowest bits and the number is copied whatever they say: f =
        // 0x82 gives 0x8000 + 0x0500 + 4 = 0x8504.
        flags |= way[f & 3];
        copy_number_text(r, old);
        set_flags(r, flags);
        mark_dirty(record);
        cfgp_remove(pool, CFG_ISDN_DIVERSION(i));
        cfgp_remove(pool, CFG_ISDN_DIVERSION_LINE(i));
    }
}

// Step 3h: timer member sets follow the subscriber renumbering.
void convert_timer_sets(cfg_pool *pool)
{
    const int timers = value_of(pool, "#tmr");
    for (int t = 0; t < timers; t++) {
        // A missing timer has no members; an older, shorter one is padded.
        const cfg_data *stored = cfgp_find(pool, CFG_TIMER_RECORD(t));
        if (!stored)
            continue;
        // Taken before pool_timer_record can pad the element, so that the growth alone marks it
        // dirty.
        const int length = stored->dl;
        cfg_data *timer = pool_timer_record(pool, CFG_TIMER_RECORD(t));
        if (!timer || timer->dl < 47)
            continue;
        if (timer->dl != length)
            mark_dirty(timer);
        const int kind = cfgdata_bytes(timer)[26];
        if (kind != 3 && kind != 7 && kind != 9 && kind != 10 && kind != 11)
            continue;
        std::uint8_t old[SET_BYTES], set[SET_BYTES] = {};
        read_set(timer, 27, 39, old);
        // Old bit j - 1 becomes subscriber j, so bit 4 turns into 5. Bit 127 has no successor
        // within the 128 positions and is not visited.
        for (int j = 1; j < 128; j++) {
            if (!member(old, j - 1))
                continue;
            if (kind != 3) {
                set_member(set, j);
                continue;
            }
            // Kind 3 ends up holding diversion indexes instead of subscribers, so the diversions
            // have to be converted before the timers. A subscriber without a diversion is dropped.
            int index = -1;
            if (!diversion_find_by_source(pool, j, &index) || index < 0)
                continue;
            if (index > 127) {
                cfgp_set_error(pool, ORIGIN, 3);
                continue;
            }
            set_member(set, index);
        }
        write_set(timer, 27, 39, set);
        mark_dirty(timer);
    }
}

// Changes byte 0 and 1 of a key in place, dirty when they changed.
void put_key(cfg_data *key, int b0, int b1)
{
    std::uint8_t *bytes = cfgdata_bytes(key);
    if (bytes[0] == b0 && bytes[1] == b1)
        return;
    bytes[0] = static_cast<std::uint8_t>(b0);
    bytes[1] = static_cast<std::uint8_t>(b1);
    mark_dirty(key);
}

// Replaces codes 29 and 72 and turns a subscriber parameter counted from 11 into one counted from
// 1. Diversion keys get a diversion index instead, so the diversion records must exist by now.
void convert_key_48(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    cfg_data *key = cfgp_find(pool, ogrp, ugrp, index);
    if (!key || key->dl < 2)
        return;
    const key_function row = key_function_for_port(cfgdata_bytes(key)[0], pool, ogrp, index);
    int b0 = cfgdata_bytes(key)[0], b1 = cfgdata_bytes(key)[1];
    if (row.code == 29) {
        b0 = KEY_CODE_DIVERSION;
        b1 = KEY_NO_DIVERSION;
    } else if (row.code == KEY_CODE_DIVERSION && b1 != KEY_NO_DIVERSION) {
        int d = -1;
        // A parameter of 15 means subscriber 15 - 10 = 5, and the key gets the index of that
        // subscriber's diversion. Without one, or with an index too large for a byte, the key
        // stays unchanged.
        if (diversion_find_by_source(pool, b1 - 10, &d) && d >= 0 && d < 256)
            put_key(key, b0, d);
        return;
    } else if (row.code == 72) {
        b0 = 69;
    }
    const int kind = row.editor_kind;
    // These editor kinds carry a subscriber in byte 1: 0 becomes KEY_NO_DIVERSION and 11 becomes
    // 1, while the value set for code 29 above passes through.
    if (kind == 2 || (kind >= 16 && kind <= 19) || kind == 22) {
        if (b1 == 0)
            b1 = KEY_NO_DIVERSION;
        else if (b1 != KEY_NO_DIVERSION)
            b1 = (b1 - 10) & 0xFF;
    }
    put_key(key, b0, b1);
    mark_dirty(key);
}

void convert_key_55(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    cfg_data *key = cfgp_find(pool, ogrp, ugrp, index);
    if (!key || key->dl < 2)
        return;
    const key_function row = key_function_for_port(cfgdata_bytes(key)[0], pool, ogrp, index);
    const int b0 = cfgdata_bytes(key)[0], b1 = cfgdata_bytes(key)[1];
    if (row.code == 54) {
        put_key(key, b0, 2);
    } else if (row.code == 10) {
        if (b1 <= 15)
            put_key(key, b0, 3);
    } else if (row.code == 65) {
        // The code is zeroed before store_key is asked for code 65; the parameter survives in b1
        // and goes into the entry.
        put_key(key, 0, b1);
        // The shared entry's layout is the one of version 55.
        const std::uint8_t major = pool->fw_major;
        pool->fw_major = 55;
        std::uint8_t *entry = store_key(pool, 65, ogrp, ugrp, index);
        // Restored at once, even when no entry came back, because fw_major must name the old
        // version for the remaining keys and steps.
        pool->fw_major = major;
        if (entry) {
            entry[2] = static_cast<std::uint8_t>(b1);
            entry[3] = 15;
        }
        mark_dirty(key);
    }
}

// The caller sets the number of key boxes: step 48 visits the fixed 8, step 55 the count the pool
// reports.
void convert_keys(cfg_pool *pool, int keyboxes, void (*convert)(cfg_pool *, int, int, int))
{
    for (int port = 0; port < PORTS; port++)
        for (int k = 0; k < PHONE_KEYS; k++)
            convert(pool, CFG_PHONE_KEY(k, port));
    for (int box = 0; box < keyboxes; box++)
        for (int k = 0; k < KEYBOX_KEYS; k++)
            convert(pool, CFG_KEYBOX_KEY(k, box));
}

// Step 3: the subscriber positions move by one and the numbering starts at 11.
void step_version_48(cfg_pool *pool)
{
    // Runs from the top down because entry i is written to i + 1; upwards, entry 0 would spread
    // over the whole group. Missing entries are not moved, and subgroup 3 of the service group
    // keeps its positions.
    for (int ogrp : subscriber_groups)
        for (int i = SUBSCRIBER_GROUP_HIGHEST; i >= 0; i--)
            for (int u = 0; u < SUBSCRIBER_GROUP_SUBGROUPS; u++) {
                if (ogrp == CFG_SUBSCRIBER_SERVICE_GROUP && u == 3)
                    continue;
                const cfg_data *old = cfgp_find(pool, ogrp, u, i);
                if (old)
                    put_copy(pool, ogrp, u, i + 1, old);
            }
    // The move leaves the old entry 0 standing beside its copy at 1, so its name and number are
    // reset here.
    pool_set_string(pool, CFG_SUBSCRIBER_NAME(0), localize(setup_texts(), "cfg_default_no"), 0);
    pool_set_string(pool, CFG_SUBSCRIBER_NUMBER(0), "", 0);
    // Subscriber 1 gets the number 11, 2 gets 12 and so on. Without a description end is 11, so 1
    // to 10 are numbered.
    const int end =
        pool->description ? pool->description->first_subscriber + pool->description->subscriber_count : 11;
    for (int i = 1; i < end; i++) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", i + 10);
        pool_set_string(pool, CFG_SUBSCRIBER_NUMBER(i), text, 0);
    }
    shift_subscriber_references(pool, -10);
    for (int g = 0; g < KEY_GROUPS; g++) {
        if (!cfgp_find(pool, CFG_GROUP_MEMBERS(g)))
            continue;
        std::uint8_t list[11] = {};
        pool_get_block(pool, CFG_GROUP_MEMBERS(g), list, sizeof list);
        // Bit 7 is kept and the low seven bits lose 10: 0x8B (11) becomes 0x81. Bytes whose low
        // bits are zero stay as they are.
        for (std::uint8_t &b : list)
            if (b & 0x7F)
                b = static_cast<std::uint8_t>((b & 0x80) | (((b & 0x7F) - 10) & 0x7F));
        pool_set_block(pool, CFG_GROUP_MEMBERS(g), list, sizeof list, 0);
    }
    // Diversions come first: the timer sets and the keys further down look up diversion indexes by
    // subscriber.
    convert_subscriber_diversions(pool);
    convert_isdn_diversions(pool);
    convert_timer_sets(pool);
    for (int i = 0; i < PORTS; i++) {
        if (!cfgp_find(pool, CFG_PHONE_BLOCK_16(i)))
            continue;
        std::uint8_t block[16] = {};
        pool_get_block(pool, CFG_PHONE_BLOCK_16(i), block, sizeof block);
        for (std::uint8_t &b : block) {
            // The order of the two tests matters: 0 becomes 0xFF, which the second test then
            // leaves alone. The other way round, 0 would turn into 246.
            if (b == 0)
                b = 0xFF;
            if (b != 0xFF)
                b = static_cast<std::uint8_t>(b - 10);
        }
        pool_set_block(pool, CFG_PHONE_BLOCK_16(i), block, sizeof block, 0);
    }
    for (int i = 0; i <= 81; i++)
        pool_set_byte(pool, CFG_S0_EXT_MODE(i), 0, 0);
    convert_keys(pool, KEYBOXES, convert_key_48);
    const int subscribers = pool->description ? pool->description->subscriber_count : 0;
    for (int i = 0; i < subscribers; i++) {
        int option = 0;
        // Option value 3 is split in two: option 1 drops to 2 and option 3 is set to 1.
        if (pool_get_byte(pool, CFG_SUBSCRIBER_OPTION_1(i), &option, 0) && option == 3) {
            pool_set_byte(pool, CFG_SUBSCRIBER_OPTION_1(i), 2, 0);
            pool_set_byte(pool, CFG_SUBSCRIBER_OPTION_3(i), 1, 0);
        }
    }
}

void step_door_relays(cfg_pool *pool)
{
    const int relays = value_of(pool, "#door_relay");
    for (int i = 0; i < relays; i++) {
        int word = 0, kind = -1;
        if (!pool_get_word(pool, CFG_DOOR_ADDRESS(i), &word, 0) ||
            !pool_get_byte(pool, CFG_DOOR_KIND(i), &kind, -1))
            continue;
        // Matches a high byte of 44 with 2 in the upper half of the low byte and turns that 2 into
        // 1: 0x2C25 becomes 0x2C15.
        if ((word >> 8) == 44 && (word & 0xF0) == 0x20 && (kind == 0 || kind == 1))
            pool_set_word(pool, CFG_DOOR_ADDRESS(i), (word & 0xFF0F) | 0x10, 0);
    }
}

// Makes one contact per old entry at the same index, with its number as the default. The caller
// must have checked that the pool has a description, as the layout is written there.
void step_phonebook(cfg_pool *pool)
{
    static constexpr std::uint8_t layout[5] = {31, 0, 32, 0, 1};
    std::memcpy(pool->description->phonebook_layout, layout, sizeof layout);
    const int entries = value_of(pool, "#pb");
    for (int i = 0; i < entries; i++) {
        char *name = nullptr, *number_text = nullptr;
        pool_get_string(pool, CFG_PHONEBOOK_NAME(i), &name);
        pool_get_string(pool, CFG_PHONEBOOK_NUMBER(i), &number_text);
        pb2_contact *contact = pb2_contact_new(pool, i);
        pb2_contact_set_name(contact, name ? name : "");
        pb2_number *number = pb2_number_new(pool, i);
        pb2_number_set_text(number, number_text ? number_text : "");
        pb2_number_set_type(number, 16);
        pb2_number_set_default(number, 1);
        pb2_contact_add_number(contact, number);
        pb2_contact_store(contact);
        pb2_contact_free(contact);
        jx_free(name);
        jx_free(number_text);
    }
}

bool valid_slot(cfg_pool *pool, int slot)
{
    if (slot >= 0 && slot < CFGP_MODULE_SLOTS)
        return true;
    cfgp_set_error(pool, ORIGIN, slot);
    return false;
}

// A copy of the pool's elements and header with its own features; the
// caller changes the module ids first through adjust.
template <typename F> cfg_pool *temporary_pool(cfg_pool *pool, F adjust)
{
    cfg_pool *temp = cfgp_new("slot_change", pool->owner, 0, 0);
    cfgp_copy_header(temp, pool);
    // The new module ids must be in place before pbx_set_features runs. The caller frees the
    // returned pool.
    adjust(temp);
    pbx_set_features(temp);
    cfgp_copy(temp, pool, 1);
    return temp;
}

// Moves the entries of one group from old to new index: the temporary pool
// takes the pool's element, or loses its own when the pool has none.
void move_entries(cfg_pool *temp, cfg_pool *pool, int ogrp, int old_index, int new_index)
{
    // Reads from the original and writes to the copy, so crossing moves such as 4 to 8 and 8 to 4
    // cannot overwrite a source.
    for (int u = 0; u < MOVE_SUBGROUPS; u++)
        put_copy(temp, ogrp, u, new_index, cfgp_find(pool, ogrp, u, old_index));
}

using port_map = std::array<std::uint8_t, 256>;

// Pairs both tables by slot and place: if slot 2, place 0 was port 8 and is now port 4, map[8] is
// 4. Ports missing on either side stay 0xFF, which means no new port.
port_map map_ports(const std::uint8_t (*old_table)[12], const std::uint8_t (*new_table)[12])
{
    port_map map;
    map.fill(0xFF);
    for (int s = 0; s < PBX_SLOTS; s++)
        for (int k = 0; k < 12; k++)
            if (old_table[s][k] != 0xFF && new_table[s][k] != 0xFF)
                map[old_table[s][k]] = new_table[s][k];
    return map;
}

void remap_byte(cfg_pool *temp, int ogrp, int ugrp, int index, int position, int min_length,
                const port_map &map)
{
    cfg_data *element = cfgp_find(temp, ogrp, ugrp, index);
    if (!element || element->dl < min_length || element->dl <= position)
        return;
    std::uint8_t &p = cfgdata_bytes(element)[position];
    // A port that no longer exists becomes 0xFF; 0xFF maps to itself, so an empty place stays
    // empty and is not marked.
    if (map[p] != p) {
        p = map[p];
        mark_dirty(element);
    }
}

void renumber_s0_ports(cfg_pool *pool, cfg_pool *temp)
{
    const port_map map = map_ports(pool->description->slot_s0_ports, temp->description->slot_s0_ports);
    for (int p = 0; p < 256; p++)
        if (map[p] != 0xFF && map[p] != p) {
            move_entries(temp, pool, CFG_S0_INT_GROUP, p, map[p]);
            move_entries(temp, pool, CFG_S0_EXT_GROUP, p, map[p]);
        }
    for (int i = 0; i < 64; i++)
        remap_byte(temp, CFG_LINE_S0_PORT(i), 0, 1, map);
    for (int i = 0; i < 80; i++)
        remap_byte(temp, CFG_BUS_DEVICE_S0(i), 0, 1, map);
}

// Timers and events that switch ports: members follow the port map over
// all 128 positions; members without a new port are dropped.
void remap_port_set(cfg_pool *temp, cfg_data *record, int kind_at, int first, int second, const port_map &map)
{
    const int kind = cfgdata_bytes(record)[kind_at];
    if (!timer_targets_are_ports(kind))
        return;
    std::uint8_t old[SET_BYTES], set[SET_BYTES] = {};
    read_set(record, first, second, old);
    // The bound of 128 also filters the 0xFF of vanished ports and keeps the write inside the 16
    // bytes.
    for (int p = 0; p < 128; p++)
        if (member(old, p) && map[p] < 128)
            set_member(set, map[p]);
    (void)temp;
    write_set(record, first, second, set);
    mark_dirty(record);
}

void renumber_physical_ports(cfg_pool *pool, cfg_pool *temp)
{
    // Besides the elements indexed by port, port numbers stored inside others change too: byte 0
    // of key box places, byte 1 of the routing records and the member sets of timers and events.
    const port_map map = map_ports(pool->description->slot_ports, temp->description->slot_ports);
    static constexpr int groups[] = {CFG_PORT_GROUP, CFG_PHONE_KEY_GROUP, CFG_PHONE_SETTINGS_GROUP,
                                     CFG_PORT_EXTRA_GROUP, CFG_PORT_OPTION_GROUP};
    for (int p = 0; p < 256; p++)
        if (map[p] != 0xFF && map[p] != p)
            for (int g : groups)
                move_entries(temp, pool, g, p, map[p]);
    const int keyboxes = value_of(pool, "#keybox");
    for (int i = 0; i < keyboxes; i++)
        remap_byte(temp, CFG_KEYBOX_PLACE(i), 0, 2, map);
    const int routings = value_of(pool, "#vxp");
    for (int i = 0; i < routings; i++)
        remap_byte(temp, CFG_VXP_RECORD(i), 1, 32, map);
    const int timers = value_of(pool, "#tmr");
    for (int i = 0; i < timers; i++)
        if (cfg_data *timer = cfgp_find(temp, CFG_TIMER_RECORD(i)); timer && timer->dl >= 47)
            remap_port_set(temp, timer, 26, 27, 39, map);
    const int events = value_of(pool, "#event");
    for (int i = 0; i < events; i++)
        if (cfg_data *event = cfgp_find(temp, CFG_EVENT_RECORD(i)); event && event->dl >= 37)
            remap_port_set(temp, event, 15, 16, 29, map);
}

} // namespace

// The steps are guarded by old and new version, so a jump over several versions runs the ones it
// crosses in order. A downgrade that crosses neither refused break runs no step and just loses the
// firmware version element.
int pbx_conversion_convert(cfg_pool *pool, int target_version)
{
    if (!pool)
        return 0;
    const int v = pool->fw_major, t = target_version;
    // Checked before the first change, because step_phonebook needs the description at the very
    // end, when the pool would already be largely converted.
    if (v <= 69 && t > 69 && !pool->description)
        return 0;
    if (v <= 43 && t > 43)
        step_offset(pool);
    if (v <= 44 && t > 44)
        step_group_lists(pool);
    if ((v >= 45 && t <= 44) || (v >= 48 && t <= 47))
        return 0;
    if (v <= 47 && t > 47)
        step_version_48(pool);
    // The single national setting of version 48 is copied to the 82 external S0 entries; pools
    // from before 48 skip this.
    if (v == 48 && t > 48) {
        int national = 0;
        pool_get_byte(pool, CFG_S0_EXT_NATIONAL_ALL, &national, 0);
        for (int i = 0; i <= 81; i++)
            pool_set_byte(pool, CFG_S0_EXT_NATIONAL_NUMBER(i), national, 0);
    }
    if (v <= 48 && t > 48)
        for (int i = 0; i <= 99; i++) {
            int link = -1;
            if (pool_get_byte(pool, CFG_DOOR_LINK(i), &link, -1) && link == 0) {
                pool_set_byte(pool, CFG_DOOR_LINK(i), 9, 0);
                pool_set_word(pool, CFG_DOOR_WORD_23(i), 3, 0);
            }
        }
    if (v <= 54 && t > 54)
        convert_keys(pool, value_of(pool, "#keybox"), convert_key_55);
    if (v <= 59 && t > 60)
        for (int i = 0; i <= 124; i++)
            pool_set_word(pool, CFG_SUBSCRIBER_ACCESS_CLASS(i), 0xFFFF, 0);
    if (v <= 61 && t > 61) {
        static constexpr int alarms[][3] = {{CFG_ALARM_TIME_1},
                                            {CFG_ALARM_TIME_2},
                                            {CFG_ALARM_TIME_3},
                                            {CFG_ALARM_TIME_4},
                                            {CFG_ALARM_TIME_5}};
        for (const auto &a : alarms) {
            int minutes = 0;
            // Minutes in a byte become seconds in a word: 5 becomes 300, and the largest, 255 * 60
            // = 15300, still fits 16 bits.
            if (pool_get_byte(pool, a[0], a[1], a[2], &minutes, 0))
                pool_set_word(pool, a[0], a[1], a[2], minutes * 60, 0);
        }
    }
    if (v <= 66 && t > 66) {
        for (int i = 0; i <= 124; i++)
            pool_set_dword(pool, CFG_SUBSCRIBER_PHONE_RIGHTS(i), 0xFFFFFFFFu, 0);
        step_door_relays(pool);
    }
    if (v <= 69 && t > 69)
        step_phonebook(pool);
    if (t != v)
        cfgp_remove(pool, CFG_FIRMWARE_VERSION);
    return 1;
}

int swap_module_slots(cfg_pool *pool, int slot_a, int slot_b)
{
    if (!pool || !valid_slot(pool, slot_a) || !valid_slot(pool, slot_b) || !pool->description)
        return 0;
    log_message("swap start\n");
    cfg_pool *temp =
        temporary_pool(pool, [&](cfg_pool *t) { std::swap(t->module_ids[slot_a], t->module_ids[slot_b]); });
    pbx_description *d = pool->description;
    // The old table's rows are swapped too, so that row slot_a describes the same module in both
    // tables; unswapped rows would pair ports of different modules. This has to happen before the
    // map is built.
    std::swap(d->slot_s0_ports[slot_a], d->slot_s0_ports[slot_b]);
    renumber_s0_ports(pool, temp);
    std::swap(d->slot_ports[slot_a], d->slot_ports[slot_b]);
    renumber_physical_ports(pool, temp);
    // There is one LAN group per slot. Both directions read from the original pool, so the
    // exchange needs no spare copy, and a gap on one side becomes a gap on the other.
    for (int i = 0; i < 30; i++)
        for (int u = 0; u < MOVE_SUBGROUPS; u++) {
            put_copy(temp, CFG_LAN_FIRST_GROUP + slot_a, u, i,
                     cfgp_find(pool, CFG_LAN_FIRST_GROUP + slot_b, u, i));
            put_copy(temp, CFG_LAN_FIRST_GROUP + slot_b, u, i,
                     cfgp_find(pool, CFG_LAN_FIRST_GROUP + slot_a, u, i));
        }
    const int relays = value_of(pool, "#door_relay");
    for (int i = 0; i < relays; i++) {
        cfg_data *relay = cfgp_find(temp, CFG_DOOR_ADDRESS(i));
        if (!relay || relay->dl < 2)
            continue;
        std::uint8_t &b = cfgdata_bytes(relay)[0];
        const int p = b & 0x0F;
        // The low four bits hold the slot: with slots 2 and 5, 0x12 becomes 0x15, and other slots
        // stay.
        const int q = p == slot_a ? slot_b : p == slot_b ? slot_a : p;
        if (q != p) {
            b = static_cast<std::uint8_t>((b & 0xF0) | q);
            mark_dirty(relay);
        }
    }
    for (int u = 0; u < MOVE_SUBGROUPS; u++) {
        put_copy(temp, CFG_DECT_GROUP, u, slot_a, cfgp_find(pool, CFG_DECT_GROUP, u, slot_b));
        put_copy(temp, CFG_DECT_GROUP, u, slot_b, cfgp_find(pool, CFG_DECT_GROUP, u, slot_a));
    }
    // The pool's elements are replaced here, after the last read from them; until now just its
    // description's port tables had changed.
    cfgp_copy_all(pool, temp, 1);
    pbx_info_hardware_features(pool);
    log_message("swap end\n");
    cfgp_free(temp);
    return 1;
}

int set_slot_module(cfg_pool *pool, int slot, int module_type)
{
    if (!pool || !valid_slot(pool, slot) || !pool->description)
        return 0;
    cfg_pool *temp = temporary_pool(
        pool, [&](cfg_pool *t) { t->module_ids[slot] = static_cast<std::int16_t>(module_type); });
    // The temporary pool has the new module type and the pool still the old one, so their S0
    // tables differ by this change. No rows are exchanged as in a swap, since the modules keep
    // their slots.
    renumber_s0_ports(pool, temp);
    cfgp_copy(pool, temp, 1);
    cfgp_free(temp);
    return 1;
}
