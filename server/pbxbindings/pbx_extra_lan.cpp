// Converters of the LAN module settings, the ISP settings, the LAN access
// records and the building-bus object and short records.  A typed setting
// element is a type byte (1 text, 3 byte, 4 number or flags) and its
// payload.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/base/tools.h"
#include "server/base/tools_date.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_extra_detail.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_eib_addresses.h"
#include "server/pbxdata/pbx_lan.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pbx_subscribers.h"

using namespace extra_detail;

namespace
{

// Converts between the untyped value of a form widget and the stored LAN, ISP, access and
// building-bus data. For typed settings the setting number picks a form, and the store_typed and
// typed helpers write or read the payload behind the type byte. The record setters edit a copy,
// compare it with the stored bytes and write it back and mark it dirty on a difference. A LAN
// setting can pull others along: lan_setting_set re-enters itself through apply_part_setter, marks
// related settings dirty and refreshes address ranges after the store.
enum { TYPE_TEXT = 1, TYPE_BYTE = 3, TYPE_NUMBER = 4 };

// Pairs a stored payload with a widget value. The two need not agree: FORM_NUMBER is stored as two
// bytes but posted and shown as text, FORM_TIME is stored as minutes, and FORM_INT_TEXT is stored
// as text but posted as an int.
enum lan_form {
    FORM_NONE,
    FORM_TEXT,
    FORM_BYTE,
    FORM_SWITCHES,
    FORM_NUMBER,
    FORM_TIME,
    FORM_INT_TEXT,
    FORM_HW,
    FORM_STATUS
};

// lan_setting_set and lan_setting_get both switch on this result, so a setting moved to another
// form changes how it is written and read at the same time. A number without a case gets
// FORM_NONE, which the setter ignores and for which the getter leaves its output alone.
lan_form form_of(int setting)
{
    switch (setting) {
    case 0:
    case 2:
    case 3:
    case 4:
    case 5:
    case 8:
    case 19:
    case 22:
    case 23:
    case 35:
    case 36:
    case 37:
    case 38:
    case 41:
    case 45:
    case 46:
    case 47:
    case 48:
    case 50:
    case 53:
    case 54:
    case 61:
    case 65:
        return FORM_TEXT;
    case 7:
    case 20:
    case 24:
    case 28:
    case 29:
    case 33:
    case 56:
    case 57:
    case 60:
    case 62:
    case 63:
    case 64:
        return FORM_BYTE;
    case 9:
        return FORM_SWITCHES;
    case 25:
    case 26:
    case 27:
        return FORM_NUMBER;
    case 30:
    case 31:
        return FORM_TIME;
    case 39:
        return FORM_INT_TEXT;
    // The hardware and status forms have no case in lan_setting_set, so these settings can be read
    // but not written through the binding.
    case 6:
        return FORM_HW;
    case 32:
    case 42:
    case 55:
        return FORM_STATUS;
    default:
        return FORM_NONE;
    }
}

// Password and key settings: never shown, a posted text replaces them.
bool secret_setting(int setting)
{
    return setting == 23 || setting == 37 || setting == 65;
}

// Address a module of type 176 takes when it is switched to mode 2: the
// module's own factory network.
constexpr const char *LAN_176_MODE_2_ADDRESS = "192.168.100.1";
constexpr int LAN_176 = 176;

// Takes the payload up to its first zero byte or the end of the element, so a stored text needs no
// terminator. With dl 5 there are four payload bytes, and 'a', 'b', 0, 'c' read as "ab".
std::string typed_text(const cfg_data *e)
{
    if (!e || e->dl < 2)
        return "";
    const std::uint8_t *d = cfgdata_bytes(e);
    int n = 0;
    while (n < e->dl - 1 && d[1 + n])
        ++n;
    return std::string(reinterpret_cast<const char *>(d + 1), static_cast<std::size_t>(n));
}

int typed_byte(const cfg_data *e)
{
    return e && e->dl >= 2 ? cfgdata_bytes(e)[1] : 0;
}

// Reads the payload low byte first and returns false on an absent or short element without
// touching value. Callers that ignore the result must therefore initialise their variable.
bool typed_number(const cfg_data *e, int *value)
{
    if (!e || e->dl < 3)
        return false;
    const std::uint8_t *d = cfgdata_bytes(e);
    *value = d[1] | d[2] << 8;
    return true;
}

int store_typed(cfg_pool *pool, int ogrp, int ugrp, int index, const std::uint8_t *block, int length)
{
    return pool_set_block(pool, ogrp, ugrp, index, block, length, 0);
}

int store_typed_text(cfg_pool *pool, int ogrp, int ugrp, int index, const char *text, int limit)
{
    // The block holds the type byte and up to 63 characters, so limit must not exceed 63; the
    // callers here pass 61 and 62. No terminator is stored, because the element length of 1 + n
    // marks the end of the text.
    std::uint8_t block[64] = {TYPE_TEXT};
    const int n = static_cast<int>(std::min<std::size_t>(std::strlen(text), static_cast<std::size_t>(limit)));
    std::memcpy(block + 1, text, static_cast<std::size_t>(n));
    return store_typed(pool, ogrp, ugrp, index, block, 1 + n);
}

int store_typed_byte(cfg_pool *pool, int ogrp, int ugrp, int index, int value)
{
    const std::uint8_t block[2] = {TYPE_BYTE, static_cast<std::uint8_t>(value)};
    return store_typed(pool, ogrp, ugrp, index, block, 2);
}

// Keeps the low 16 bits, low byte first, the order typed_number reads. 450 is 0x01C2 and is stored
// as type, 0xC2, 0x01.
int store_typed_number(cfg_pool *pool, int ogrp, int ugrp, int index, int value)
{
    const std::uint8_t block[3] = {TYPE_NUMBER, static_cast<std::uint8_t>(value & 0xFF),
                                   static_cast<std::uint8_t>((value >> 8) & 0xFF)};
    return store_typed(pool, ogrp, ugrp, index, block, 3);
}

void mark_dirty_at(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    if (cfg_data *e = cfgp_find(pool, ogrp, ugrp, index))
        mark_dirty(e);
}

// A module's internal S0 device number moved from old to new: the device
// entry of the module's bus follows it.
void move_internal_s0_device(cfg_pool *pool, int slot, int old_byte, int new_byte)
{
    // The device table belongs to the description, so without one there is nothing to move.
    if (!pool->description)
        return;
    for (int row = 0; row < PBX_S0_PORTS; ++row) {
        std::uint8_t *r = pool->description->internal_s0[row];
        // A slot value of 255 ends the used rows; what follows is not searched.
        if (r[BUS_SLOT] == 255)
            break;
        if (r[BUS_SLOT] != slot)
            continue;
        std::uint8_t *devices = r + BUS_SUBSCRIBER;
        // Looks for the old number first and falls back to a free entry, which is a 0. A module
        // that had no number thus gets the first free place, and a new number of 0 frees the place
        // again. If neither is found, the row stays as it is.
        std::uint8_t *entry = std::find(devices, devices + BUS_DEVICES, static_cast<std::uint8_t>(old_byte));
        if (entry == devices + BUS_DEVICES)
            entry = std::find(devices, devices + BUS_DEVICES, static_cast<std::uint8_t>(0));
        if (entry != devices + BUS_DEVICES)
            *entry = static_cast<std::uint8_t>(new_byte);
        // One row per module is updated: the first whose slot matches.
        break;
    }
    // Both calls come after the edit because they work from the pool's tables, which must already
    // hold the new number.
    internal_s0_store(pool);
    pbx_info_subscriber_kinds(pool);
}

} // namespace

// Checks access, stores the posted value in the setting's form, then handles the dependent
// settings. The result is what the store call reported for this setting itself; results of the
// nested setter calls are not merged into it.
int lan_setting_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    cfg_pool *pool = b->pool;
    if (!may_change(b))
        return 0;
    const int ogrp = b->ogrp, setting = b->ugrp, index = b->index;
    cfg_data *e = cfgp_find(pool, ogrp, setting, index);
    // An element flagged as outside is refused before anything is written, side effects included.
    if (e && (e->flags & CFGDATA_OUTSIDE))
        return 0;
    const int slot = ogrp - CFG_LAN_FIRST_GROUP;
    int changed = 0;
    switch (form_of(setting)) {
    case FORM_TEXT:
        changed = store_typed_text(pool, ogrp, setting, index, text_in(value), 61);
        break;
    case FORM_BYTE: {
        // Cut to a byte before use, so the comparison with the old stored byte below compares like
        // with like.
        const int v = int_of(value) & 0xFF;
        // Has to be read before the store, since e refers to the element that store_typed_byte is
        // about to change.
        const int old = e && e->dl >= 2 ? cfgdata_bytes(e)[1] : 0;
        changed = store_typed_byte(pool, ogrp, setting, index, v);
        // The nested call runs this same function for setting 2. That is a text setting with no
        // further nested calls, so the recursion ends there.
        if (setting == 7 && v == 2 && slot_module_id(pool, slot) == LAN_176)
            apply_part_setter(pool, ogrp, 2, index, 0, 0, 0, LAN_176_MODE_2_ADDRESS, 4, lan_setting_set);
        // The device table is touched only on a real change of number; old is 0 when the element
        // was absent or too short.
        if (setting == 20 && old != v)
            move_internal_s0_device(pool, slot, old, v);
        // A nonzero setting 64 also rewrites setting 65 through this function. Posting 0 leaves
        // setting 65 alone.
        if (setting == 64 && v)
            apply_part_setter(pool, ogrp, 65, index, 0, 0, 0, "", 4, lan_setting_set);
        break;
    }
    case FORM_SWITCHES:
        changed = lan_store_switches(pool, ogrp, setting, index, int_of(value));
        break;
    // The number arrives as text. Text without leading digits gives 0, and the store keeps 16
    // bits.
    case FORM_NUMBER:
        changed = store_typed_number(pool, ogrp, setting, index, std::atoi(text_in(value)));
        break;
    // Times are kept as minutes of the day: 7 hours and 30 minutes become 7 * 60 + 30 = 450. Both
    // parts start at 0 in case the parser sets neither.
    case FORM_TIME: {
        int h = 0, m = 0;
        parse_time_hm(text_in(value), &h, &m);
        changed = store_typed_number(pool, ogrp, setting, index, h * 60 + m);
        break;
    }
    // Stored as decimal digits although the widget works with an int; the getter turns the digits
    // back with atoi.
    case FORM_INT_TEXT: {
        char text[16];
        std::snprintf(text, sizeof text, "%i", int_of(value));
        changed = store_typed_text(pool, ogrp, setting, index, text, 61);
        break;
    }
    default:
        break;
    }
    if (changed) {
        // Settings 2, 3 and 4 are marked together with a changed setting 7 even when their own
        // bytes stay the same. Missing ones are skipped.
        if (setting == 7)
            for (int s : {2, 3, 4})
                mark_dirty_at(pool, ogrp, s, index);
        // Runs after the store so that the refresh works from the new values. Settings 2, 3, 7 and
        // 8 trigger it, and only on a system with the lan_on_pbx feature.
        if ((setting == 2 || setting == 3 || setting == 7 || setting == 8) && has(pool, "lan_on_pbx")) {
            refresh_range_address(pool, 0, ogrp, 8);
            refresh_range_address(pool, 1, ogrp, 8);
        }
    }
    return changed;
}

// Reads the element in the form lan_setting_set stores. Texts are handed out as heap copies, and
// an absent element reads as 0 or an empty text, except for the status form, which answers with a
// null pointer.
void lan_setting_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    const int setting = b->ugrp;
    const cfg_data *e = cfgp_find(b->pool, b->ogrp, setting, b->index);
    switch (form_of(setting)) {
    case FORM_TEXT:
        put_text(out, secret_setting(setting) ? "" : typed_text(e).c_str());
        break;
    case FORM_BYTE:
        put_int(out, typed_byte(e));
        break;
    // Folds four payload bytes into a bit mask, byte i into bit i, where just the value 1 counts
    // as on. Bytes 1, 0, 1, 0 give 5. An element without all four bytes reads as 0.
    case FORM_SWITCHES: {
        int v = 0;
        if (e && e->dl >= 5)
            for (int i = 0; i < 4; ++i)
                if (cfgdata_bytes(e)[1 + i] == 1)
                    v |= 1 << i;
        put_int(out, v);
        break;
    }
    case FORM_NUMBER: {
        // typed_number leaves v alone on failure, so an absent number shows as "0".
        int v = 0;
        typed_number(e, &v);
        put_text(out, std::to_string(v).c_str());
        break;
    }
    case FORM_TIME: {
        int v = 0;
        typed_number(e, &v);
        char text[16];
        // The formatter takes seconds while the element holds minutes, so 450 is passed on as
        // 27000.
        seconds_to_hm_text(text, sizeof text, static_cast<long>(v) * 60);
        put_text(out, text);
        break;
    }
    case FORM_INT_TEXT:
        put_int(out, std::atoi(typed_text(e).c_str()));
        break;
    // Needs the type byte and six payload bytes. The text made by hex_encode goes straight into
    // the output, without another copy.
    case FORM_HW:
        if (e && e->dl >= 7)
            *static_cast<char **>(out) = hex_encode(cfgdata_bytes(e) + 1, 6);
        else
            put_text(out, "");
        break;
    case FORM_STATUS: {
        // The status takes four bytes after the type byte. Without them the output is a null
        // pointer, which the caller can tell apart from an empty text.
        if (!e || e->dl <= 4) {
            *static_cast<char **>(out) = nullptr;
            break;
        }
        const std::uint8_t *d = cfgdata_bytes(e);
        // Assembled low byte first; the top byte is widened before the shift so that it cannot run
        // into the sign bit of an int. The low half is the state and the high half the cause:
        // payload 5, 0, 3, 0 gives 0x00030005, state 5 and cause 3.
        const std::uint32_t v = d[1] | d[2] << 8 | d[3] << 16 | static_cast<std::uint32_t>(d[4]) << 24;
        const char *key = setting == 32   ? "cfg_lan_status_wan_val"
                          : setting == 42 ? "cfg_lan_status_sip_line_val"
                                          : "cfg_lan_status_sip_val";
        // A state or cause the table has no text of shows through its
        // prefix's own text ("SIP status 5"), never as a key.
        char text[256];
        // Part 0 shows the state through the table of the setting; any other part shows the cause,
        // whose table all status settings share.
        if (b->part == 0)
            localize_value_int(setup_texts(), key, static_cast<std::int32_t>(v & 0xFFFF), text, sizeof text);
        else
            localize_value_int(setup_texts(), "cfg_lan_cause_val", static_cast<std::int32_t>(v >> 16), text,
                               sizeof text);
        put_text(out, text);
        break;
    }
    default:
        break;
    }
}

// Picks the payload type by setting number: 10 to 12 text, 13 and 14 byte, 15 number posted as
// text. Other numbers are refused with 0.
int typed_setting_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    if (!may_change(b))
        return 0;
    switch (b->ugrp) {
    case 10:
    case 11:
    case 12:
        // 62 characters and the type byte make 63, which still fits the 64-byte block in
        // store_typed_text.
        return store_typed_text(b->pool, b->ogrp, b->ugrp, b->index, text_in(value), 62);
    case 13:
    case 14:
        return store_typed_byte(b->pool, b->ogrp, b->ugrp, b->index, int_of(value));
    case 15:
        return store_typed_number(b->pool, b->ogrp, b->ugrp, b->index, std::atoi(text_in(value)));
    default:
        return 0;
    }
}

void typed_setting_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    const cfg_data *e = cfgp_find(b->pool, b->ogrp, b->ugrp, b->index);
    switch (b->ugrp) {
    case 10:
    case 11:
        put_text(out, typed_text(e).c_str());
        break;
    case 12: // the ISP password: write-only
        put_text(out, "");
        break;
    case 13:
    case 14:
        put_int(out, typed_byte(e));
        break;
    case 15: {
        int v = 0;
        // An absent number shows as an empty text here, unlike in lan_setting_get, which shows
        // "0". put_text copies the text before the temporary string goes away.
        put_text(out, typed_number(e, &v) ? std::to_string(v).c_str() : "");
        break;
    }
    default:
        break;
    }
}

// ---------------------------------------------------------------- LAN access records

int lan_access_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    if (!may_change(b))
        return 0;
    cfg_data *e = pool_lan_access_record(b->pool, b->ogrp, b->ugrp, b->index);
    // The edit below reaches byte 47, so a shorter record is refused.
    if (!e || e->dl < 48)
        return 0;
    // The edit works on a copy, so posting an unchanged value can be noticed and does not mark the
    // record by itself.
    std::uint8_t r[48];
    std::memcpy(r, cfgdata_bytes(e), sizeof r);
    switch (b->part) {
    case 0: {
        JX_ASSERT(size == 4);
        // The text field is bytes 1 to 41. Clearing it first removes the rest of a longer old
        // text, and copying at most 40 bytes leaves a terminating zero.
        std::memset(r + 1, 0, 41);
        const char *text = text_in(value);
        std::memcpy(r + 1, text, std::min<std::size_t>(std::strlen(text), 40));
        break;
    }
    case 1:
        JX_ASSERT(size == 1);
        // Spreads the four low bits of the posted byte over bytes 42 to 45, writing 3 for a set
        // bit and 0 otherwise. A post of 5 gives 3, 0, 3, 0.
        for (int i = 0; i < 4; ++i)
            r[42 + i] = *static_cast<const std::uint8_t *>(value) & (1 << i) ? 3 : 0;
        break;
    case 2:
    case 3:
        JX_ASSERT(size == 4);
        // Part 2 lands in byte 46 and part 3 in byte 47, the last of the record.
        r[44 + b->part] = static_cast<std::uint8_t>(int_of(value));
        break;
    default:
        break;
    }
    const bool changed = std::memcmp(cfgdata_bytes(e), r, sizeof r) != 0;
    if (changed) {
        std::memcpy(cfgdata_bytes(e), r, sizeof r);
        mark_dirty(e);
    }
    // The PBX takes the access table only as a whole.
    if (e->flags & (CFGDATA_DIRTY | CFGDATA_OUTSIDE))
        for (int i = 0; i < 30; ++i)
            if (cfg_data *other = pool_lan_access_record(b->pool, b->ogrp, b->ugrp, i))
                mark_dirty(other);
    // Reports a change of the addressed record alone, not that its neighbours were marked.
    return changed ? 1 : 0;
}

// Reverses lan_access_set part by part. A missing or short record leaves the output untouched, so
// the caller has to preset it.
void lan_access_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    cfg_data *e = pool_lan_access_record(b->pool, b->ogrp, b->ugrp, b->index);
    if (!e || e->dl < 48)
        return;
    const std::uint8_t *r = cfgdata_bytes(e);
    switch (b->part) {
    case 0: {
        JX_ASSERT(size == 4);
        int n = 0;
        // Bounded by the 41 bytes of the field, so the copy stays within it even if no zero byte
        // is stored.
        while (n < 41 && r[1 + n])
            ++n;
        *static_cast<char **>(out) =
            jx_strndup(reinterpret_cast<const char *>(r + 1), static_cast<std::size_t>(n));
        break;
    }
    case 1: {
        JX_ASSERT(size == 1);
        std::uint8_t v = 0;
        // Only the value 3 counts as a set bit; other nonzero bytes read as off.
        for (int i = 0; i < 4; ++i)
            if (r[42 + i] == 3)
                v = static_cast<std::uint8_t>(v | 1 << i);
        *static_cast<std::uint8_t *>(out) = v;
        break;
    }
    case 2:
    case 3:
        JX_ASSERT(size == 4);
        put_int(out, r[44 + b->part]);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- building bus

namespace
{

int word_at(const std::uint8_t *r, int at)
{
    return r[at] | r[at + 1] << 8;
}

// Counterpart of word_at: low byte first, with bits above the 16th dropped.
void word_put(std::uint8_t *r, int at, int value)
{
    r[at] = static_cast<std::uint8_t>(value & 0xFF);
    r[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

// Offset of the object record's word a part edits; -1 for none.
int object_word(int part, int param_a)
{
    switch (part) {
    case 2:
        return 0;
    case 3:
        return 2;
    case 4:
        return 35;
    case 5:
    case 6:
    case 7:
    case 8:
        // param_a picks one of three consecutive words at 29, 31 and 33. A larger index would
        // reach the word of part 4 at 35 and then bytes past a 37-byte record.
        JX_ASSERT(param_a >= 0 && param_a <= 2);
        return 29 + 2 * param_a;
    default:
        return -1;
    }
}

} // namespace

// Edits a copy of the object record and writes it back on a difference. Parts 2 and 3 are plain
// words, part 4 to 8 are group addresses posted as text, part 1 is the name and part 20 a single
// flag bit.
int eib_object_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    if (!may_change(b))
        return 0;
    cfg_data *e = pool_eib_object_record(b->pool, b->ogrp, b->ugrp, b->index);
    if (!e || e->dl < 37 || (e->flags & CFGDATA_OUTSIDE))
        return 0;
    // Records come with 37 bytes or with a further word at 37. Length limits copying and comparing
    // to what the element really has, at most 39 bytes.
    const int length = std::min<int>(e->dl, 39);
    std::uint8_t r[39] = {};
    std::memcpy(r, cfgdata_bytes(e), static_cast<std::size_t>(length));
    const int at = object_word(b->part, b->param_a);
    if (b->part == 1) {
        // The name field is 25 bytes from offset 4; at most 24 characters are converted, which
        // leaves a zero at its end.
        std::memset(r + 4, 0, 25);
        const char *text = text_in(value);
        latin1_to_pbx(reinterpret_cast<char *>(r + 4), text,
                      static_cast<int>(std::min<std::size_t>(std::strlen(text), 24)));
    } else if (b->part == 2 || b->part == 3) {
        // Parts 2 and 3 also have an offset of 0 or more, so this branch must stay ahead of the
        // group address branch, which would parse the posted int as text.
        word_put(r, at, int_of(value) & 0xFFFF);
    } else if (at >= 0) {
        word_put(r, at, eib_parse_group_address(text_in(value)));
    } else if (b->part == 20) {
        // The flag word is missing in a shorter record, so there is nowhere to store the post.
        if (length < 39)
            return 0;
        // Replaces bit 0 and keeps the other 15 bits: a word of 6 becomes 7 when switched on.
        word_put(r, 37, (word_at(r, 37) & ~1) | (int_of(value) ? 1 : 0));
    }
    if (std::memcmp(cfgdata_bytes(e), r, static_cast<std::size_t>(length)) == 0)
        return 0;
    std::memcpy(cfgdata_bytes(e), r, static_cast<std::size_t>(length));
    mark_dirty(e);
    return 1;
}

// Reads what eib_object_set writes, with the same order of branches: plain words ahead of group
// addresses.
void eib_object_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    cfg_data *e = pool_eib_object_record(b->pool, b->ogrp, b->ugrp, b->index);
    if (!e || e->dl < 37)
        return;
    const std::uint8_t *r = cfgdata_bytes(e);
    const int at = object_word(b->part, b->param_a);
    if (b->part == 1) {
        int n = 0;
        while (n < 24 && r[4 + n])
            ++n;
        *static_cast<char **>(out) =
            pbx_to_latin1_dup(reinterpret_cast<const char *>(r + 4), n, nullptr, 0, nullptr);
    } else if (b->part == 2 || b->part == 3) {
        put_int(out, word_at(r, at));
    } else if (at >= 0) {
        *static_cast<char **>(out) = eib_group_address_text(nullptr, word_at(r, at));
    } else if (b->part == 20) {
        // A record without the flag word reads as off.
        put_int(out, e->dl >= 39 ? word_at(r, 37) & 1 : 0);
    }
}

// The short record is three words: type at 0, value at 2, group address at 4. How a posted value
// text is read depends on the type.
int eib_short_set(void *binding, const void *value, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    if (!may_change(b))
        return 0;
    cfg_data *e = pool_eib_short_record(b->pool, b->ogrp, b->ugrp, b->index);
    if (!e || e->dl < 6 || (e->flags & CFGDATA_OUTSIDE))
        return 0;
    std::uint8_t r[6];
    std::memcpy(r, cfgdata_bytes(e), sizeof r);
    // Taken from the stored record, so when type and value are both posted, the type has to be set
    // first for the value to be read by the new type.
    const int type = word_at(r, 0);
    switch (b->part) {
    case 10:
        word_put(r, 0, int_of(value) & 0xFFFF);
        break;
    case 11:
        word_put(r, 4, eib_parse_group_address(text_in(value)));
        break;
    case 12: {
        const char *text = text_in(value);
        int v;
        if (type == 10) {
            const char *on = text_of("text_on_val_0x01");
            // For type 10, a nonempty post that the localized "on" text begins with gives 1; an
            // empty text or any other gives 0. If that text were "on", a post of "o" would count
            // as well.
            v = *text && std::strncmp(on, text, std::strlen(text)) == 0 ? 1 : 0;
        } else if (type == 60) {
            // Type 60 is a percentage limited to 0 to 100. atoi stops at the percent sign, so the
            // "55%" that eib_short_get shows can be posted back as it is.
            v = std::clamp(std::atoi(text), 0, 100);
        } else {
            v = std::atoi(text);
        }
        word_put(r, 2, v & 0xFFFF);
        break;
    }
    default:
        break;
    }
    if (std::memcmp(cfgdata_bytes(e), r, sizeof r) == 0)
        return 0;
    std::memcpy(cfgdata_bytes(e), r, sizeof r);
    mark_dirty(e);
    return 1;
}

void eib_short_get(void *binding, void *out, int size)
{
    key_param_binding *b = kp(binding);
    JX_ASSERT(size == 4);
    cfg_data *e = pool_eib_short_record(b->pool, b->ogrp, b->ugrp, b->index);
    if (!e || e->dl < 6)
        return;
    const std::uint8_t *r = cfgdata_bytes(e);
    // The stored type decides whether v is shown as a localized on or off text, as a percentage or
    // as a plain number.
    const int type = word_at(r, 0), v = word_at(r, 2);
    switch (b->part) {
    case 10:
        put_int(out, type);
        break;
    case 11:
        *static_cast<char **>(out) = eib_group_address_text(b->pool, word_at(r, 4));
        break;
    case 12: {
        char text[32];
        if (type == 10)
            std::snprintf(text, sizeof text, "%s", text_of(v ? "text_on_val_0x01" : "text_on_val_0x00"));
        else if (type == 60)
            std::snprintf(text, sizeof text, "%d%%", v);
        else
            std::snprintf(text, sizeof text, "%d", v);
        put_text(out, text);
        break;
    }
    default:
        break;
    }
}
