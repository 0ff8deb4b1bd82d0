/*
 * Fills a PBX configuration pool with default values and decides whether the pool may be written
 * to the PBX. reset_pool_defaults carries one writer, made of the pool and two mode flags, through
 * a fixed chain of helpers, and feature names and counts looked up in the pool decide which
 * elements a model gets. Some elements are written by two helpers, so the order of the chain is
 * part of the result. The derived tables are computed after the last default, and the change marks
 * are cleaned after that. pbx_write_allowed is a separate gate that reads the access code and
 * remote-service numbers, which the defaults leave blank.
 */
#include "server/pbxdata/pbx_defaults.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/sdatetime.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_info.h"
#include "server/pbxdata/pbx_key_params.h"
#include "server/pbxdata/pbx_phone_keys.h"
#include "server/pbxdata/pbx_phone_types.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/settings/settings.h"

namespace
{

// Sizes the buffer in write_key, one byte for the code plus 30 parameters. A key function with
// more default parameters trips the assertion there, so raise this first when adding one.
constexpr int MAX_KEY_PARAMS = 30;
constexpr int MAX_S0_COLS = 12;
constexpr int LCR_ROW = 24;
// The code for a key without a function. It fills key box keys, the ten keys of the masked phone
// type and the second ten keys of an ordinary layout.
constexpr int EMPTY_KEY_CODE = 31;
constexpr std::uint32_t PHONE_MASK_TYPE_12 = 0x100;
constexpr int REMOTE_SERVICE_EDITION = 4;

// A name of pbx_values; the yes/no names that the feature rules keep as
// flags read as 0 or 1.
int value_of(cfg_pool *pool, const char *name)
{
    // pbx_values is asked first, so a name present there hides a feature of the same name. Names
    // that are absent fall through to pbx_features.
    if (variables_get(pool->pbx_values, name))
        return variables_get_int(pool->pbx_values, name);
    return variables_get_int(pool->pbx_features, name);
}

int has(cfg_pool *pool, const char *name)
{
    // This reads pbx_features alone. A name kept in pbx_values has to be read through value_of
    // instead.
    return variables_get_int(pool->pbx_features, name) != 0;
}

const char *text_of(const char *key)
{
    return localize(setup_texts(), key);
}

int first_subscriber(const cfg_pool *pool)
{
    // Without a description the fixed numbering is assumed. A result of 0 means free numbering,
    // which subscriber_at relies on.
    return pool->description ? pool->description->first_subscriber : PBX_FIXED_FIRST_SUBSCRIBER;
}

int subscriber_count(const cfg_pool *pool)
{
    // The count is capped at PBX_SUBSCRIBERS, so a description cannot drive the loops past the
    // subscriber elements. With no description it is 0 and the loops over subscribers do nothing.
    return pool->description ? std::min(pool->description->subscriber_count, PBX_SUBSCRIBERS) : 0;
}

// The subscriber index of position i: positions count from 1 under free
// numbering, whose first subscriber is 0.
int subscriber_at(const cfg_pool *pool, int i)
{
    // With a first subscriber of 11, position 0 gives 11 and position 9 gives 20. Under free
    // numbering position 0 gives 1 and position 9 gives 10, so index 0, the default number, is
    // never handed out for positions from 0 up.
    const int first = first_subscriber(pool);
    return first + i + (first == 0 ? 1 : 0);
}

void mark_dirty(cfg_data *element)
{
    // Setting the dirty mark and dropping the outside mark belong together: callers change the
    // bytes directly, without a pool_set function, so this is what records the change.
    element->flags = static_cast<std::uint8_t>((element->flags | CFGDATA_DIRTY) & ~CFGDATA_OUTSIDE);
}

// Writes defaults in one mode.  A value marked "both" is written as given
// also when clearing.
struct writer {
    // The pool is borrowed. The writer lives on the stack of one reset and is passed by const
    // reference, so all helpers of that reset see the same mode.
    cfg_pool *pool;
    // Handed unchanged to the pool_set functions. The helpers that edit record bytes themselves,
    // timers and default_lcr_tables, have to test it on their own.
    int only_missing;
    // Replaces a value with 0, zero bytes or an empty text unless the call says "both". Functions
    // that receive only only_missing, such as default_key_layout, do not see this flag and write
    // their normal defaults in a clearing run too.
    int clear;

    // The CFG_ names used in calls to these methods expand to the three arguments g, u and i,
    // which is why a call that looks like two arguments fits four parameters. The value follows
    // them, then the optional "both".
    void b(int g, int u, int i, int v, bool both = false) const
    {
        pool_set_byte(pool, g, u, i, clear && !both ? 0 : v, only_missing);
    }
    void w(int g, int u, int i, int v, bool both = false) const
    {
        pool_set_word(pool, g, u, i, clear && !both ? 0 : v, only_missing);
    }
    void d(int g, int u, int i, std::uint32_t v, bool both = false) const
    {
        pool_set_dword(pool, g, u, i, clear && !both ? 0 : v, only_missing);
    }
    void t(int g, int u, int i, const char *text, bool both = false) const
    {
        pool_set_string(pool, g, u, i, clear && !both ? "" : text, only_missing);
    }
    void k(int g, int u, int i, const std::uint8_t *bytes, int length, bool both = false) const
    {
        // The zero block is 256 bytes long, so length must not exceed 256. The same limit holds
        // for fill, whose buffer has that size.
        std::uint8_t zeros[256] = {};
        pool_set_block(pool, g, u, i, clear && !both ? zeros : bytes, length, only_missing);
    }
    // A block of length bytes all equal to fill.
    void fill(int g, int u, int i, std::uint8_t value, int length, bool both = false) const
    {
        std::uint8_t bytes[256];
        // The whole buffer is set, not just length bytes, so k can read any permitted length. In a
        // clearing run k ignores this buffer unless both is true.
        std::memset(bytes, value, sizeof bytes);
        k(g, u, i, bytes, length, both);
    }
};

// The key element's bytes for a code: the code and its default parameters.
void write_key(cfg_pool *pool, int ogrp, int key, int index, const key_function &row, int only_missing)
{
    JX_ASSERT(row.default_count <= MAX_KEY_PARAMS);
    // Byte 0 is the code and the parameters follow it. The stored length depends on the function:
    // two default parameters give a three-byte block, and none gives just the code.
    std::uint8_t bytes[1 + MAX_KEY_PARAMS] = {row.code};
    for (int n = 0; n < row.default_count; ++n)
        bytes[1 + n] = row.defaults[n];
    pool_set_block(pool, ogrp, key, index, bytes, 1 + row.default_count, only_missing);
}

// Makes each timer record carry its own index in byte 37. The count comes from "#tmr", and the
// remaining bytes of the record are left alone.
void timers(const writer &o)
{
    const int n = value_of(o.pool, "#tmr");
    for (int i = 0; i < n; ++i) {
        cfg_data *timer = pool_timer_record(o.pool, CFG_TIMER_RECORD(i));
        // When completing or clearing, fetching the record is all that is done here; the index
        // byte is written in a plain reset only.
        if (o.only_missing || o.clear)
            continue;
        std::uint8_t *bytes = cfgdata_bytes(timer);
        // The byte is compared first so that a record already holding its index is not marked
        // dirty. Records flagged as outside are skipped, since mark_dirty would take that flag
        // away.
        if (bytes[37] != i && !(timer->flags & CFGDATA_OUTSIDE)) {
            bytes[37] = static_cast<std::uint8_t>(i);
            mark_dirty(timer);
        }
    }
}

void header_and_code(const writer &o)
{
    cfg_pool *pool = o.pool;
    // The number offset belongs to models with the "dekade" feature; on others the element is not
    // touched here.
    if (has(pool, "dekade"))
        o.b(CFG_NUMBER_OFFSET, 0);
    o.b(CFG_SYSTEM_OPTION_10, 1);
    o.b(CFG_SYSTEM_OPTION_11, 1);
    o.b(CFG_SYSTEM_OPTION_12, 0);
    o.b(CFG_SYSTEM_OPTION_13, 0);
    o.b(CFG_SYSTEM_OPTION_14, 0);
    o.b(CFG_SYSTEM_OPTION_15, 0);
    o.b(CFG_SYSTEM_OPTION_16, 0);
    o.b(CFG_SYSTEM_OPTION_17, 0);
    o.b(CFG_SYSTEM_OPTION_18, 0);
    o.b(CFG_SYSTEM_OPTION_22, 0);
    o.b(CFG_SYSTEM_OPTION_28, 0);
    o.b(CFG_SYSTEM_OPTION_24, 0);
    o.t(CFG_AREA_CODE, "");
    o.fill(CFG_SYSTEM_BLOCK_2, 0, 4);

    // No built-in access code: a new configuration holds zero bytes until an
    // administrator sets one, and pbx_write_allowed refuses it until then.
    o.fill(CFG_ACCESS_CODE, 0, 4);
    o.b(CFG_PBX_OPTION_1, 0);
    o.b(CFG_MUSIC_ON_HOLD, value_of(pool, "def_moh"));
    // The setting is text, and "0" stands in when it is absent. atoi also gives 0 for text that
    // does not start with a number. A clearing run stores 0 whatever the setting says.
    o.b(CFG_COUNTRY_CODE, std::atoi(ini_get("country:code", "0")));
}

void costs(const writer &o)
{
    cfg_pool *pool = o.pool;
    const int digits = value_of(pool, "def_curdigits");
    o.b(CFG_CURRENCY_DIGITS, digits);
    o.b(CFG_COST_OPTION_1, 0);
    o.b(CFG_COST_OPTION_3, 0);
    o.b(CFG_COST_OPTION_4, 0);
    o.b(CFG_COST_OPTION_8, 1);
    o.b(CFG_COST_OPTION_12, 0);
    o.b(CFG_COST_OPTION_9, 0);
    o.b(CFG_COST_OPTION_10, oem_variant == 4 ? 0 : 1);
    // Both conditions must hold for 61: "floatcost" with three currency digits. With two digits,
    // or without the feature, the unit is 6. The same number goes into both unit elements, so
    // change them together.
    const int unit = has(pool, "floatcost") && digits == 3 ? 61 : 6;
    o.w(CFG_COST_UNIT_5, unit);
    o.w(CFG_COST_UNIT_2, unit);
    o.fill(CFG_CONNECTION_CODE, 0, 4);
    o.t(CFG_CURRENCY, "EUR");
    o.b(CFG_COST_OPTION_13, 1);
    o.b(CFG_COST_OPTION_14, 0);
}

void texts(const writer &o)
{
    cfg_pool *pool = o.pool;
    for (int i = 0; i < 4; ++i) {
        o.t(CFG_TEXT_0(i), "");
        o.t(CFG_TEXT_1(i), "");
    }
    if (has(pool, "ab_tfe"))
        for (int i = 0; i < 4; ++i)
            o.t(CFG_DOOR_INTERCOM_TEXT(i), "");
    if (has(pool, "voicebox_dtmf"))
        for (int i = 0; i < 4; ++i)
            o.t(CFG_VOICEBOX_DTMF_TEXT(i), "");
    // answering_and_more writes these ten text pairs again with the same empty value, so a
    // different default has to be changed in both places.
    if (has(pool, "clip_no_scr"))
        for (int i = 0; i < 10; ++i) {
            o.t(CFG_CLIP_TEXT_8(i), "");
            o.t(CFG_CLIP_TEXT_9(i), "");
        }
    for (int i = 0; i < 3; ++i) {
        o.t(CFG_TEXT_2(i), "");
        o.t(CFG_TEXT_3(i), "");
    }
    o.t(CFG_TEXT_4, "");
    o.t(CFG_TEXT_5, "");
}

void switchbox_and_names(const writer &o)
{
    cfg_pool *pool = o.pool;
    const int count = subscriber_count(pool);
    // Remembers which name was set, so that the loop that blanks the names can step over it. It
    // stays -1 without a switch box, which matches no position.
    int switchbox = -1; // name position of the switch box, none without one
    if (!has(pool, "switchbox_fix") && !has(pool, "switchbox_init")) {
        o.b(CFG_SWITCHBOX_EXTENSION, 0);
    } else {
        const int extension = value_of(pool, "switchbox_extn");
        o.b(CFG_SWITCHBOX_EXTENSION, extension);
        // Turns an extension into a name position. Under fixed numbering names start at extension
        // 11, so extension 15 is position 4; with "fnp" the extension is already the position. An
        // extension below 11 gives a negative position, and the name is then not written.
        switchbox = extension - (has(pool, "fnp") ? 0 : 11);
        if (switchbox >= 0)
            o.t(CFG_SUBSCRIBER_NAME(switchbox), text_of("page_profi_switchbox"));
    }

    // The switch box keeps the name it was just given.
    for (int i = 0; i < count; ++i)
        if (i != switchbox)
            o.t(CFG_SUBSCRIBER_NAME(i), "");
    // Under free numbering each subscriber also has a number text. Position 0 is the default
    // number: it gets a name but an empty number.
    if (has(pool, "fnp")) {
        // The name of the default number is the one value every call puts
        // back, whatever the mode.
        pool_set_string(pool, CFG_SUBSCRIBER_NAME(0), text_of("cfg_default_no"), 0);
        o.t(CFG_SUBSCRIBER_NUMBER(0), "");
        char number[16];
        // Position 1 becomes "11" and position 88 becomes "98", so the generated numbers stay at
        // two digits. Subscribers past position 88 get no number here.
        for (int i = 1; i < count && i <= 88; ++i) {
            std::snprintf(number, sizeof number, "%d", i + 10);
            o.t(CFG_SUBSCRIBER_NUMBER(i), number);
        }
    }
    for (int i = 0; i < count; ++i) {
        o.b(CFG_SUBSCRIBER_16_0(i), 0);
        // All 32 bits are set in a plain reset. There is no "both" here, so a clearing run stores
        // 0.
        o.d(CFG_SUBSCRIBER_16_1(i), 0xFFFFFFFFu);
    }
}

void ports(const writer &o)
{
    cfg_pool *pool = o.pool;
    const int port_count = value_of(pool, "#port");
    const int offset = value_of(pool, "#init_port_offset");
    const int initial = value_of(pool, "#init_port");
    const int redial = value_of(pool, "rd_def_on");
    for (int i = 0; i < port_count; ++i) {
        // The description and the port elements count from the offset, while i counts from 0. The
        // choice of default subscriber below uses i, the port elements use p.
        const int p = i + offset;
        const port_group *group = module_of_port(pool, p, nullptr, nullptr);
        // The display default follows the hardware: 1 when the module that holds the port has
        // ability bit 0x01. A port for which no module is found gets 0.
        o.b(CFG_PORT_CALLER_DISPLAY(p), group && (group->abilities & 0x01) ? 1 : 0);
        // The first "#init_port" ports are given consecutive subscribers and the others get 0.
        // With a first subscriber of 11 and a count of 4, the ports get 11, 12, 13 and 14.
        o.b(CFG_PORT_SUBSCRIBER(p), i < initial ? subscriber_at(pool, i) : 0);
        o.b(CFG_PORT_SECOND_SUBSCRIBER(p), 0);
        o.b(CFG_PORT_OPTION_4(p), 20);
        o.b(CFG_PORT_OPTION_5(p), 0);
        o.b(CFG_PORT_OPTION_9(p), 0);
        o.b(CFG_PORT_OPTION_10(p), 0);
        o.b(CFG_PORT_REDIAL_11(p), redial);
        o.b(CFG_PORT_REDIAL_12(p), redial);
        o.b(CFG_PORT_OPTION_18(p), 255);
        o.b(CFG_PORT_OPTION_19(p), 0);
        o.b(CFG_PORT_DEVICE_FUNCTION(p), 0);
        o.b(CFG_PORT_OPTION_3(p), 0);
        o.b(CFG_PORT_OPTION_6(p), 0);
        o.b(CFG_PORT_PHONE_TYPE(p), 0);
        o.b(CFG_PORT_OPTION_14(p), 0);
    }
    const int second = value_of(pool, "#port_init_2");
    const int second_offset = value_of(pool, "#port_offset_2");
    const int second_base = value_of(pool, "#port_ext_base_2");
    // A second run of ports gets consecutive subscribers from its own base. It comes after the
    // main loop so that, in a plain reset, it replaces the value written there for a port in both
    // ranges.
    for (int i = 0; i < second; ++i)
        o.b(CFG_PORT_SUBSCRIBER(i + second_offset), second_base + i);
    if (has(pool, "orbelg"))
        for (int i = 0; i < port_count; ++i) {
            o.b(CFG_PORT_ORBEL_21(i), 0);
            o.b(CFG_PORT_ORBEL_20(i), 0);
        }
}

void prefix_lists(const writer &o)
{
    const int barred = value_of(o.pool, "#prefix_barred");
    const int free = value_of(o.pool, "#prefix_free");
    // The two lists can differ in length, so the loop runs to the longer one and each write is
    // guarded by its own count. With 5 barred and 10 free entries, entries 5 to 9 write the free
    // list alone.
    for (int i = 0; i < std::max(barred, free); ++i) {
        if (i < barred)
            o.t(CFG_PREFIX_BARRED(i), "");
        if (i < free)
            o.t(CFG_PREFIX_FREE(i), "");
    }
}

void system_numbers(const writer &o)
{
    cfg_pool *pool = o.pool;
    for (int i = 0; i < 40; ++i)
        o.b(CFG_BUS_DEVICE_SUBSCRIBER(i), 0);
    // A type of -1 stands for a missing description; such a pool keeps the zero subscribers
    // written above.
    const int type = pool->description ? pool->description->model_type : -1;
    // These tests depend on the order of the model constants. A constant inserted between the ends
    // of a range joins the listed models and gets the bus device numbers below.
    const bool listed = (type >= MODEL_PENDRA_B && type <= MODEL_PENDRA_G) ||
                        (type >= MODEL_CORVANE_A && type <= MODEL_CORVANE_C) || type == MODEL_KELMOR_A;
    if (!listed)
        return;
    for (int i = 10; i < 20; ++i) {
        o.b(CFG_BUS_DEVICE_S0(i), 1);
        // Entry 10 takes subscriber position 9: number 20 when subscribers start at 11, number 10
        // under free numbering. In a plain reset this replaces the 0 set above and the 255 that
        // reset_pool_defaults put in the S0 element, so it has to run after both.
        o.b(CFG_BUS_DEVICE_SUBSCRIBER(i), subscriber_at(pool, i - 1));
    }
    // This one model has a second block: entries 20 to 29 belong to S0 port 2 and continue the
    // numbering, from 30 when subscribers start at 11.
    if (type == MODEL_PENDRA_C)
        for (int i = 20; i < 30; ++i) {
            o.b(CFG_BUS_DEVICE_S0(i), 2);
            o.b(CFG_BUS_DEVICE_SUBSCRIBER(i), subscriber_at(pool, i - 1));
        }
}

void s0_ports(const writer &o)
{
    cfg_pool *pool = o.pool;
    const int external = value_of(pool, "#ext_s0");
    for (int i = 0; i < external; ++i) {
        // Models with "ddi_fb" start in mode 0, the others in mode 2.
        o.b(CFG_S0_EXT_MODE(i), has(pool, "ddi_fb") ? 0 : 2);
        o.b(CFG_S0_EXT_PTP_GROUP(i), 0);
        o.b(CFG_S0_EXT_OPTION_6(i), 0);
        o.b(CFG_S0_EXT_OPTION_3(i), 0);
        o.t(CFG_S0_EXT_NUMBER(i), "0");
        if (has(pool, "national_number_s0"))
            o.b(CFG_S0_EXT_NATIONAL_NUMBER(i), 1);
        if (has(pool, "fax_switch")) {
            o.b(CFG_S0_EXT_FAX_12(i), 0);
            o.b(CFG_S0_EXT_FAX_13(i), 0);
        }
        if (has(pool, "bus_sync"))
            o.b(CFG_S0_EXT_BUS_SYNC(i), 0);
    }
    o.t(CFG_LINE_PREFIX, "");
    if (has(pool, "fax_switch"))
        o.b(CFG_FAX_SWITCH, 87);

    // External ports are counted by a pool value and need no description. The internal ones are
    // listed only in the description, so without it the work ends here.
    if (!pool->description)
        return;
    const int number = value_of(pool, "is0_def_nr");
    for (const auto &record : pool->description->s0_ports) {
        // Elements of internal ports are indexed by the port number stored in the record, not by
        // the position in the list, so gaps in the numbering are harmless to the loop.
        if (!(s0_port_flags(record) & S0_INTERNAL))
            continue;
        o.b(CFG_S0_INT_SUBSCRIBER(record[S0_NUMBER]), number);
        if (has(pool, "bus_type"))
            o.b(CFG_S0_INT_BUS_TYPE(record[S0_NUMBER]), 1);
    }
}

void barring_prefixes(const writer &o)
{
    cfg_pool *pool = o.pool;
    // Without "barring_ext" both lists have a fixed ten entries. With it the pool's own counts
    // apply, and the two lists may differ in length.
    if (!has(pool, "barring_ext")) {
        for (int i = 0; i < 10; ++i) {
            o.t(CFG_PREFIX_FREE(i), "");
            o.t(CFG_PREFIX_BARRED(i), "");
        }
        return;
    }
    for (int i = 0; i < value_of(pool, "#prefix_free"); ++i)
        o.t(CFG_PREFIX_FREE(i), "");
    for (int i = 0; i < value_of(pool, "#prefix_barred"); ++i)
        o.t(CFG_PREFIX_BARRED(i), "");
}

void phone_ports(const writer &o)
{
    cfg_pool *pool = o.pool;
    if (!pool->description)
        return;
    const int columns = value_of(pool, "#max_s0_cols");
    // columns is the length of the block written for each system phone, so it is checked once
    // before the loops.
    JX_ASSERT(columns <= MAX_S0_COLS);
    for (int g = 0; g < PBX_PORT_GROUPS - 1; ++g) {
        const port_group &group = pool->description->port_groups[g];
        // The used groups stand at the front of the array, and the first one without a slot ends
        // the list. A gap in the middle would hide the groups behind it.
        if (group.slot == PBX_NONE)
            break;
        // At most 16 ports of a group are visited, whatever port_count says, which bounds the
        // index into port_type.
        for (int j = 0; j < group.port_count && j < 16; ++j) {
            const int p = group.first_port + j;
            const int type = group.port_type[j];
            // port_type is a set of bits. Type 0x02 passes this test and the wider one below, so
            // it gets both sets of defaults; type 0x01 gets the second set alone; a type with only
            // bit 0x80 gets neither.
            if (type & (0x02 | 0x04 | 0x08)) {
                o.b(CFG_PHONE_OPTION_1(p), 0);
                o.b(CFG_PHONE_OPTION_3(p), 1);
                o.b(CFG_PHONE_OPTION_4(p), 1);
                o.b(CFG_PHONE_OPTION_15(p), 1);
                o.b(CFG_PHONE_OPTION_5(p), 3);
                o.b(CFG_PHONE_OPTION_6(p), 3);
                o.b(CFG_PHONE_OPTION_7(p), 3);
                o.b(CFG_PHONE_OPTION_8(p), 3);
                o.b(CFG_PHONE_OPTION_9(p), 3);
                o.b(CFG_PHONE_OPTION_10(p), 1);
                o.b(CFG_PHONE_OPTION_20(p), 3);
                o.b(CFG_PHONE_OPTION_21(p), 3);
                o.b(CFG_PHONE_OPTION_22(p), 3);
                o.b(CFG_PHONE_OPTION_24(p), 0);
                // For this block and the S0 columns 0xFF is also the cleared state, hence the
                // "both" argument: a clearing run must not leave zeros there.
                o.fill(CFG_PHONE_BLOCK_16(p), 0xFF, 16, true);
                o.fill(CFG_PHONE_S0_COLUMNS(p), 0xFF, columns, true);
                if (has(pool, "wt_clock"))
                    o.b(CFG_PHONE_WORLD_CLOCK(p), 0);
                if (has(pool, "status_name"))
                    o.b(CFG_PHONE_STATUS_NAME(p), 0);
                if (has(pool, "services_ext"))
                    o.t(CFG_PHONE_SERVICES_TEXT(0), "");
                if (has(pool, "systel_display_selection"))
                    o.w(CFG_PHONE_DISPLAY_SELECTION(p), 0);
                if (has(pool, "large_clock"))
                    o.b(CFG_PHONE_LARGE_CLOCK(p), 0);
                default_key_layout(pool, p, o.only_missing);
            }
            if (type & 0x7F) {
                o.b(CFG_PHONE_PORT_OPTION_0(p), 0);
                o.b(CFG_PHONE_PORT_OPTION_1(p), 0);
                o.b(CFG_PHONE_LOCKED(p), 0);
                o.b(CFG_PHONE_MUTE_RING(p), 0);
                o.b(CFG_PHONE_PORT_OPTION_4(p), 0);
                o.b(CFG_PHONE_PORT_OPTION_5(p), 0);
                o.b(CFG_PHONE_PORT_OPTION_6(p), 0);
                o.b(CFG_PHONE_PORT_OPTION_7(p), 0);
                o.fill(CFG_PERSONAL_CODE(p), 0, 4);
            }
        }
    }
}

void subscriber_options(const writer &o)
{
    cfg_pool *pool = o.pool;
    const int count = subscriber_count(pool);
    for (int i = 0; i < count; ++i) {
        o.b(CFG_SUBSCRIBER_FLAG_0(i), 1);
        o.b(CFG_SUBSCRIBER_FLAG_1(i), 1);
        o.b(CFG_SUBSCRIBER_FLAG_2(i), 0);
        if (has(pool, "clip_no_scr"))
            o.b(CFG_SUBSCRIBER_CLIP(i), 0);
    }
    if (has(pool, "phone_rights"))
        for (int i = 0; i < count; ++i)
            o.d(CFG_SUBSCRIBER_PHONE_RIGHTS(i), 0xFFFFFFFFu);

    const int keyboxes = value_of(pool, "#keybox");
    // Key boxes are laid out with empty keys in both plain and clearing runs, because the clear
    // flag is not passed on.
    for (int i = 0; i < keyboxes; ++i)
        default_keybox_layout(pool, i, o.only_missing);
    // Two 0xFF bytes are stored as the place even when clearing, so a cleared key box does not end
    // up with place 0.
    for (int i = 0; i < keyboxes; ++i)
        o.fill(CFG_KEYBOX_PLACE(i), 0xFF, 2, true);
}

// Settings 5 to 15 of a door or relay entry, all 0; both passes write them.
void door_options_5_to_15(const writer &o, int i)
{
    o.b(CFG_DOOR_OPTION_5(i), 0);
    o.b(CFG_DOOR_OPTION_6(i), 0);
    o.b(CFG_DOOR_OPTION_7(i), 0);
    o.b(CFG_DOOR_OPTION_8(i), 0);
    o.b(CFG_DOOR_OPTION_9(i), 0);
    o.b(CFG_DOOR_OPTION_10(i), 0);
    o.b(CFG_DOOR_OPTION_11(i), 0);
    o.b(CFG_DOOR_OPTION_12(i), 0);
    o.b(CFG_DOOR_OPTION_13(i), 0);
    o.b(CFG_DOOR_OPTION_14(i), 0);
    o.b(CFG_DOOR_OPTION_15(i), 0);
}

// The first of two passes over the same entries. This one alone writes word 23 and options 24 to
// 30; door_relays_again adds the subscribers, the link and options 19 to 22. The elements common
// to both get the same values, so a changed default must be changed in both.
void door_relays_first(const writer &o)
{
    const int n = value_of(o.pool, "#door_relay");
    for (int i = 0; i < n; ++i) {
        o.w(CFG_DOOR_ADDRESS(i), 0);
        o.b(CFG_DOOR_KIND(i), 0);
        o.b(CFG_DOOR_NUMBER(i), 0);
        door_options_5_to_15(o, i);
        o.w(CFG_DOOR_WORD_23(i), 3);
        o.b(CFG_DOOR_OPTION_24(i), 0);
        o.b(CFG_DOOR_OPTION_25(i), 0);
        o.b(CFG_DOOR_OPTION_27(i), 0);
        o.b(CFG_DOOR_OPTION_28(i), 0);
        o.b(CFG_DOOR_OPTION_29(i), 0);
        o.b(CFG_DOOR_OPTION_30(i), 0);
        o.b(CFG_DOOR_OPTION_26(i), 0);
    }
}

void alarm_and_diversions(const writer &o)
{
    cfg_pool *pool = o.pool;
    // The same five elements hold bytes or words depending on the feature. The word values are the
    // byte values times 60: 1 becomes 60 and 30 becomes 1800, which would not fit in a byte.
    // Writing the wrong width would give the element the wrong length for the model.
    if (!has(pool, "alarm_time_in_secs")) {
        o.b(CFG_ALARM_TIME_1, 0);
        o.b(CFG_ALARM_TIME_2, 0);
        o.b(CFG_ALARM_TIME_3, 1);
        o.b(CFG_ALARM_TIME_4, 0);
        o.b(CFG_ALARM_TIME_5, 30);
    } else {
        o.w(CFG_ALARM_TIME_1, 0);
        o.w(CFG_ALARM_TIME_2, 0);
        o.w(CFG_ALARM_TIME_3, 60);
        o.w(CFG_ALARM_TIME_4, 0);
        o.w(CFG_ALARM_TIME_5, 1800);
    }
    o.b(CFG_ALARM_OPTION_6, 30);
    o.b(CFG_IO_ITEMS, 1);

    if (has(pool, "vxp"))
        for (int i = 0; i < value_of(pool, "#vxp"); ++i)
            pool_vxp_record(pool, CFG_VXP_RECORD(i));

    // Diversions are kept in one of two forms: single bytes per subscriber and ISDN entry, or
    // whole records with "div_ext". Just the form that the model uses is written.
    if (!has(pool, "div_ext")) {
        for (int i = 0; i < subscriber_count(pool); ++i)
            o.b(CFG_SUBSCRIBER_DIVERSION(i), 17);
        for (int i = 0; i < value_of(pool, "#div_isdn"); ++i) {
            o.b(CFG_ISDN_DIVERSION(i), 1);
            o.b(CFG_ISDN_DIVERSION_LINE(i), 255);
        }
    } else {
        for (int i = 0; i < value_of(pool, "#div"); ++i)
            pool_diversion_record(pool, CFG_DIVERSION_RECORD(i));
    }
}

void clocks_and_timings(const writer &o)
{
    cfg_pool *pool = o.pool;
    if (has(pool, "wt_clock")) {
        o.w(CFG_WORLD_CLOCK_OPTION, 100);
        struct city {
            int offset;
            const char *name;
        };
        // Offsets are in hundredths of an hour relative to London, so -800 is eight hours behind.
        // -1175 shows that the last two digits are not minutes.
        static constexpr city cities[] = {
            {-800, "Los Angeles"}, {-500, "New York"}, {0, "London"}, {-1175, "Tokuluku"}};
        for (int i = 0; i < 4; ++i) {
            // The element is an unsigned word, so a negative offset is stored in two's complement:
            // -800 becomes 64736. Code that reads it back has to treat the word as signed.
            o.w(CFG_WORLD_CLOCK_OFFSET(i), cities[i].offset & 0xFFFF);
            o.t(CFG_WORLD_CLOCK_CITY(i), cities[i].name);
        }
    }
    if (has(pool, "timings")) {
        o.w(CFG_TIMING_0, 45);
        o.w(CFG_TIMING_1, 240);
        o.b(CFG_TIMING_2, 15);
        o.b(CFG_TIMING_3, 10);
        o.b(CFG_TIMING_5, 90);
        o.w(CFG_TIMING_6, 15);
        o.w(CFG_TIMING_7, 45);
    }
    o.w(CFG_TIMING_4, 600);
    o.b(CFG_AUDIO_SUBSCRIBER, 0);
    o.b(CFG_PBX_OPTION_5, 4);
    o.b(CFG_PBX_OPTION_6, 0);
    o.b(CFG_PBX_OPTION_7, 4);
    o.b(CFG_PBX_OPTION_8, 6);
    if (has(pool, "tfe_adapt")) {
        o.b(CFG_DOOR_ADAPTER_OPTION_9, 1);
        o.b(CFG_DOOR_ADAPTER_OPTION_10, 4);
        o.b(CFG_DOOR_ADAPTER_OPTION_11, 4);
    }
}

void subscriber_records(const writer &o)
{
    cfg_pool *pool = o.pool;
    const int count = subscriber_count(pool);
    for (int i = 0; i < count; ++i) {
        o.fill(CFG_SUBSCRIBER_LINE_MASK(i), 0xFF, 5);
        o.b(CFG_SUBSCRIBER_OPTION_2(i), 0);
        o.b(CFG_SUBSCRIBER_OPTION_1(i), 1);
        o.b(CFG_SUBSCRIBER_OPTION_3(i), 0);
        o.b(CFG_SUBSCRIBER_OPTION_6(i), 1);
        o.b(CFG_SUBSCRIBER_OPTION_5(i), 0);
        if (has(pool, "clip_no_scr"))
            o.b(CFG_SUBSCRIBER_CLIP_8(i), 255);
    }
    // Access classes keep all bits set even when clearing, whereas the line masks above fall to 0
    // in that mode.
    if (has(pool, "acl"))
        for (int i = 0; i < count; ++i)
            o.w(CFG_SUBSCRIBER_ACCESS_CLASS(i), 0xFFFF, true);
}

void service_settings(const writer &o)
{
    cfg_pool *pool = o.pool;
    o.t(CFG_IDENTITY_6, "");
    o.t(CFG_IDENTITY_7, "");
    o.t(CFG_IDENTITY_8, "");
    o.b(CFG_REMOTE_OPTION_0, 0);
    o.fill(CFG_REMOTE_BLOCK, 0, 4);
    o.b(CFG_REMOTE_OPTION_15, 0);
    o.b(CFG_REMOTE_OPTION_16, 0);
    o.b(CFG_REMOTE_OPTION_17, 0);
    o.b(CFG_REMOTE_OPTION_18, 0);
    // All bits set is the value for a clearing run as well; the other remote options become 0.
    o.d(CFG_REMOTE_OPTION_21, 0xFFFFFFFFu, true);
    if (has(pool, "remote_log"))
        o.b(CFG_REMOTE_LOG, 0);
    if (has(pool, "remote_srv_extn"))
        o.b(CFG_REMOTE_SERVICE_SUBSCRIBER, 0);
    // No built-in remote-service numbers in any edition; the edition that
    // needs them refuses writing to the PBX until they are set.
    o.t(CFG_REMOTE_SERVICE_NUMBER_1, "");
    o.t(CFG_REMOTE_SERVICE_NUMBER_2, "");

    if (has(pool, "x31"))
        for (int i = 0; i < 2; ++i) {
            o.b(CFG_X31_OPTION_0(i), 255);
            o.b(CFG_X31_OPTION_1(i), 255);
            o.b(CFG_X31_OPTION_2(i), 255);
            o.b(CFG_X31_OPTION_3(i), 255);
            o.b(CFG_X31_OPTION_4(i), 255);
        }
    for (int i = 0; i < value_of(pool, "#no_pin_numbers"); ++i) {
        o.t(CFG_NO_PIN_NUMBER(i), "");
        if (has(pool, "switchbox_cb")) {
            o.b(CFG_NO_PIN_CALLBACK(i), 0);
            o.t(CFG_NO_PIN_CALLBACK_TEXT(i), "");
        }
    }
    if (has(pool, "dect"))
        for (int i = 0; i < 8; ++i) {
            o.b(CFG_DECT_OPTION_0(i), 0);
            o.b(CFG_DECT_OPTION_1(i), 0);
        }
    if (has(pool, "wakeup"))
        for (int i = 0; i < subscriber_count(pool); ++i) {
            o.b(CFG_WAKEUP_4(i), 0);
            o.b(CFG_WAKEUP_5(i), 0);
            pool_extension_options_record(pool, CFG_SUBSCRIBER_OPTIONS_RECORD(i));
        }
    if (has(pool, "ext_grp")) {
        // Two entries exist per channel, so a "#qza_channels" of 4 gives entries 0 to 7.
        const int channels = 2 * value_of(pool, "#qza_channels");
        for (int i = 0; i < channels; ++i) {
            o.b(CFG_ATTENDANT_SUBSCRIBER(i), 0);
            o.b(CFG_ATTENDANT_OPTION_1(i), 0);
            o.b(CFG_ATTENDANT_OPTION_2(i), 0);
            o.b(CFG_ATTENDANT_OPTION_3(i), 0);
            o.b(CFG_ATTENDANT_OPTION_4(i), 0);
            o.b(CFG_ATTENDANT_OPTION_5(i), 0);
            // The menu elements exist with "qza_menu" alone, so the basic options must stay above
            // this test. The words 15 and 60 are the only non-zero menu defaults.
            if (!has(pool, "qza_menu"))
                continue;
            o.b(CFG_ATTENDANT_MENU_7(i), 0);
            o.w(CFG_ATTENDANT_MENU_8(i), 15);
            o.w(CFG_ATTENDANT_MENU_9(i), 0);
            o.w(CFG_ATTENDANT_MENU_10(i), 60);
            o.w(CFG_ATTENDANT_MENU_11(i), 0);
            o.b(CFG_ATTENDANT_MENU_12(i), 0);
            o.b(CFG_ATTENDANT_MENU_13(i), 0);
            o.w(CFG_ATTENDANT_MENU_15(i), 0);
            o.w(CFG_ATTENDANT_MENU_16(i), 0);
            o.w(CFG_ATTENDANT_MENU_17(i), 0);
            o.w(CFG_ATTENDANT_MENU_18(i), 0);
            o.w(CFG_ATTENDANT_MENU_19(i), 0);
            o.w(CFG_ATTENDANT_MENU_20(i), 0);
            o.w(CFG_ATTENDANT_MENU_21(i), 0);
            o.w(CFG_ATTENDANT_MENU_22(i), 0);
            o.w(CFG_ATTENDANT_MENU_23(i), 0);
            o.w(CFG_ATTENDANT_MENU_24(i), 0);
        }
    }
    for (int i = 0; i < value_of(pool, "#pb"); ++i) {
        o.t(CFG_PHONEBOOK_NAME(i), "");
        o.t(CFG_PHONEBOOK_NUMBER(i), "");
    }
}

void stations_holidays_vio(const writer &o)
{
    cfg_pool *pool = o.pool;
    if (has(pool, "dect_station")) {
        o.b(CFG_DECT_STATIONS_ON, 0);
        for (int i = 0; i < value_of(pool, "#dect_station"); ++i) {
            o.b(CFG_DECT_STATION_C1(i), 255);
            o.b(CFG_DECT_STATION_C2(i), 255);
            o.b(CFG_DECT_STATION_STATUS_3(i), 0);
            o.b(CFG_DECT_STATION_STATUS_6(i), 0);
            o.t(CFG_DECT_STATION_TEXT_0(i), "");
            o.t(CFG_DECT_STATION_TEXT_4(i), "");
            o.t(CFG_DECT_STATION_TEXT_5(i), "");
        }
    }
    if (has(pool, "holiday")) {
        const int year = s_date_year(s_date_today());
        // Stores the year counted from 2000 in one byte: 2024 + 48 is 2072, and its low eight bits
        // are 24. Adding 49 gives 25 for the following year. The default therefore depends on the
        // day the reset runs.
        o.b(CFG_HOLIDAY_YEAR, (year + 48) & 0xFF);
        o.b(CFG_HOLIDAY_NEXT_YEAR, (year + 49) & 0xFF);
        o.b(CFG_HOLIDAY_OPTION, 0);
        for (int i = 0; i < value_of(pool, "#holiday"); ++i) {
            o.fill(CFG_HOLIDAY_0(i), 0, 4);
            o.fill(CFG_HOLIDAY_1(i), 0, 4);
        }
    }
    if (has(pool, "vio")) {
        o.b(CFG_VIO_ON, 0);
        o.b(CFG_VIO_SWITCH_1, 0);
        o.b(CFG_VIO_SWITCH_6, 3);
        // The clear flag is not passed on, but the item defaults are all zero or empty, so the
        // result is the same in both modes.
        default_vio_items(pool, o.only_missing);
    }
}

void door_relays_again(const writer &o)
{
    const int n = value_of(o.pool, "#door_relay");
    for (int i = 0; i < n; ++i) {
        o.w(CFG_DOOR_ADDRESS(i), 0);
        o.b(CFG_DOOR_KIND(i), 0);
        o.b(CFG_DOOR_NUMBER(i), 0);
        o.b(CFG_DOOR_SUBSCRIBER(i), 0);
        o.b(CFG_DOOR_SECOND_SUBSCRIBER(i), 0);
        door_options_5_to_15(o, i);
        o.b(CFG_DOOR_LINK(i), 0);
        o.b(CFG_DOOR_OPTION_19(i), 0);
        o.b(CFG_DOOR_OPTION_20(i), 0);
        o.b(CFG_DOOR_OPTION_21(i), 0);
        o.b(CFG_DOOR_OPTION_22(i), 0);
    }
}

void lan_modules(const writer &o)
{
    cfg_pool *pool = o.pool;
    const bool with_modules = has(pool, "lan_with_modules");
    const bool on_pbx = has(pool, "lan_on_pbx");
    // Either feature is enough to give a model LAN elements. Both can be present, and then the
    // groups of texts below are all written.
    if (!with_modules && !on_pbx)
        return;
    // Slots run from first up to but not including last. The loop also stops when the element
    // group, CFG_LAN_FIRST_GROUP plus the slot, would reach 256.
    const int first = value_of(pool, "first_lan_slot");
    const int last = first + value_of(pool, "#max_lan_modules");
    // Byte 0x01 first marks an address the user has not yet entered.
    for (int slot = first; slot < last && CFG_LAN_FIRST_GROUP + slot < 256; ++slot) {
        o.t(CFG_LAN_TEXT_0(slot), "\x01");
        o.t(CFG_LAN_TEXT_1(slot), "\x01");
        // The literal is split on purpose. A hexadecimal escape takes in all hex digits that
        // follow, so "\x01192" would be read as one oversized character instead of the mark and
        // the address. Keep the split in the netmask and PBX addresses too.
        o.t(CFG_LAN_IP_ADDRESS(slot), "\x01"
                                      "192.168.1.1");
        o.t(CFG_LAN_NETMASK(slot), "\x01"
                                   "255.255.255.0");
        if (with_modules) {
            o.t(CFG_LAN_TEXT_4(slot), "\x01");
            o.t(CFG_LAN_TEXT_5(slot), "\x01");
            o.t(CFG_LAN_TEXT_6(slot), "\x01");
        }
        if (on_pbx) {
            o.t(CFG_LAN_PBX_ADDRESS(slot, 0), "\x01"
                                              "192.168.1.2");
            o.t(CFG_LAN_PBX_ADDRESS(slot, 1), "\x01"
                                              "192.168.1.254");
        }
    }
}

void answering_and_more(const writer &o)
{
    cfg_pool *pool = o.pool;
    if (has(pool, "acl"))
        for (int i = 0; i < value_of(pool, "#acl"); ++i)
            default_acl_entry(pool, i, o.only_missing);
    if (has(pool, "tam")) {
        // Six 0xFF bytes and a final 0. The block is written with "both", as is the port value
        // 255, so a clearing run leaves the same unassigned state as a plain one.
        static constexpr std::uint8_t tam_numbers[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        for (int i = 0; i < value_of(pool, "#tam"); ++i) {
            o.b(CFG_TAM_PORT(i), 255, true);
            o.b(CFG_TAM_IN_USE(i), 0);
            o.k(CFG_TAM_VOICEBOXES(i), tam_numbers, sizeof tam_numbers, true);
        }
        for (int i = 0; i < value_of(pool, "#tam_voicebox"); ++i) {
            o.b(CFG_VOICEBOX_OPTION_0(i), 0);
            o.d(CFG_VOICEBOX_FLAGS(i), 0);
            o.b(CFG_VOICEBOX_OPTION_2(i), 3);
            o.b(CFG_VOICEBOX_OPTION_3(i), 0);
            o.w(CFG_VOICEBOX_WORD_4(i), 0xFFFF);
            o.w(CFG_VOICEBOX_WORD_5(i), 0xFFFF);
            o.t(CFG_VOICEBOX_NAME(i), "");
        }
    }
    if (has(pool, "calllist_cb_access"))
        o.b(CFG_CALL_LIST_CALLBACK, 0);
    if (has(pool, "switch_settings"))
        o.b(CFG_SWITCH_SETTINGS, 0);
    // The four batch dial entries are written in full with "both", so plain and clearing runs give
    // the same bytes, including the 0x80 fill of block 3.
    if (has(pool, "batch_dial"))
        for (int i = 0; i < 4; ++i) {
            o.fill(CFG_BATCH_DIAL_BLOCK_2(i), 0xFF, 8, true);
            o.fill(CFG_BATCH_DIAL_BLOCK_3(i), 0x80, 8, true);
            o.w(CFG_BATCH_DIAL_SUBSCRIBER(i), 0, true);
            o.b(CFG_BATCH_DIAL_OPTION(i), 255, true);
        }
    if (has(pool, "services_ext"))
        for (int i = 0; i < 82; ++i) {
            o.b(CFG_S0_SERVICE_0(i), 255, true);
            o.b(CFG_S0_SERVICE_1(i), 255, true);
        }
    if (has(pool, "clip_no_scr")) {
        for (int i = 0; i < subscriber_count(pool); ++i) {
            o.b(CFG_SUBSCRIBER_CLIP_9(i), 0);
            o.b(CFG_SUBSCRIBER_CLIP_8(i), 0);
        }
        for (int i = 0; i < 10; ++i) {
            o.t(CFG_CLIP_TEXT_8(i), "");
            o.t(CFG_CLIP_TEXT_9(i), "");
        }
    }
}

// The digits of the access code, or none when the element is missing.
bool code_digits(cfg_pool *pool, std::string *digits)
{
    // A missing element and an element of zero bytes are told apart: the first returns false and
    // leaves digits untouched, the second returns true with an empty string.
    const cfg_data *element = cfgp_find(pool, CFG_ACCESS_CODE);
    if (!element)
        return false;
    const std::uint8_t *bytes = cfgdata_bytes(element);
    digits->clear();
    // Reading ends at the first zero byte or at the element's length dl, so a full element needs
    // no terminator. The bytes '1', '2', '3', 0 give "123".
    for (int i = 0; i < element->dl && bytes[i]; ++i)
        digits->push_back(static_cast<char>(bytes[i]));
    return true;
}

bool text_set(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    // Starts as null so that the loop below simply finds nothing if no string is handed back. The
    // string belongs to this function, which frees it before returning.
    char *text = nullptr;
    pool_get_string(pool, ogrp, ugrp, index, &text);
    bool set = false;
    for (const char *c = text; c && *c; ++c)
        if (!std::isspace(static_cast<unsigned char>(*c)))
            set = true;
    jx_free(text);
    return set;
}

// A text of the language table, or the given English text when the table
// has none.
const char *message_text(const char *key, const char *fallback)
{
    const char *text = text_of(key);
    // A result equal to the key counts as not found, as does null. The pointer returned belongs to
    // the language table or is a literal, so callers must not free it.
    return text && std::strcmp(text, key) != 0 ? text : fallback;
}

} // namespace

void default_key_layout(cfg_pool *pool, int port, int only_missing)
{
    const int type = port_phone_type(pool, port);
    // Phones of this type get ten keys, all empty, and no second row. The key function is fetched
    // without a pool or port because an empty key is the same everywhere.
    if (phone_type_mask(type) & PHONE_MASK_TYPE_12) {
        const key_function row = key_function_for_port(EMPTY_KEY_CODE, nullptr, 0, 0);
        for (int key = 0; key < 10; ++key)
            write_key(pool, CFG_PHONE_KEY(key, port), row, only_missing);
        return;
    }
    static constexpr std::uint8_t seven[10] = {1, 54, 13, 71, 85, 70, 31, 17, 31, 5};
    static constexpr std::uint8_t standard[10] = {3, 2, 6, 10, 25, 1, 27, 13, 17, 5};
    // Both tables cover the first ten keys. In the first, the keys at index 6 and 8 hold the empty
    // code.
    const std::uint8_t *first = has(pool, "def_buttons_7") ? seven : standard;
    for (int key = 0; key < 20; ++key) {
        // Keys 10 to 19 are empty for both tables. The function is looked up per key with the pool
        // and port, so its default parameters may differ from port to port.
        const int code = key < 10 ? first[key] : EMPTY_KEY_CODE;
        write_key(pool, CFG_PHONE_KEY(key, port),
                  key_function_for_port(code, pool, CFG_PHONE_KEY_GROUP, port), only_missing);
    }
}

void default_keybox_layout(cfg_pool *pool, int keybox, int only_missing)
{
    // One row is fetched and written to all 30 keys, as an empty key does not depend on its place.
    const key_function row = key_function_for_port(EMPTY_KEY_CODE, nullptr, 0, 0);
    for (int key = 0; key < 30; ++key)
        write_key(pool, CFG_KEYBOX_KEY(key, keybox), row, only_missing);
}

void default_acl_entry(cfg_pool *pool, int entry, int only_missing)
{
    pool_set_string(pool, CFG_ACL_NAME(entry), "", only_missing);
    std::uint8_t bytes[10];
    // Ten 0xFF bytes are the default lines of an entry. There is no clearing variant: callers pass
    // only_missing alone.
    std::memset(bytes, 0xFF, sizeof bytes);
    pool_set_block(pool, CFG_ACL_LINES(entry), bytes, sizeof bytes, only_missing);
}

void default_lcr_tables(cfg_pool *pool, int only_missing, int clear)
{
    const writer o{pool, only_missing, clear};
    const int zones = value_of(pool, "#lcr_zones");
    // The rows of all zones form one continuous list, so 8 zones with 4 profiles each give rows 0
    // to 31.
    const int rows = zones * value_of(pool, "#lcr_profiles_in_zone");
    for (int i = 0; i < rows; ++i) {
        cfg_data *row = pool_lcr_profile_row(pool, CFG_LCR_PROFILE_ROW(i));
        // The code below reads and fills LCR_ROW bytes directly, so a shorter row would be
        // overrun.
        JX_ASSERT(row->dl >= LCR_ROW);
        if (only_missing || clear)
            continue;
        std::uint8_t *bytes = cfgdata_bytes(row);
        // The row is rewritten only if some byte differs from 0xFF, which keeps an already default
        // row free of the dirty mark. Rows flagged as outside are left as they are.
        if (std::any_of(bytes, bytes + LCR_ROW, [](std::uint8_t b) { return b != 0xFF; }) &&
            !(row->flags & CFGDATA_OUTSIDE)) {
            std::memset(bytes, 0xFF, LCR_ROW);
            mark_dirty(row);
        }
    }
    char text[160];
    for (int i = 0; i < zones; ++i) {
        // Names count from 1 while indexes count from 0, so zone 0 is named with a 1. A long
        // translation is cut to fit the 160-byte buffer.
        std::snprintf(text, sizeof text, "%s %i", text_of("cfg_lcr_zone"), i + 1);
        o.t(CFG_LCR_ZONE_NAME(i), text);
    }
    for (int i = 0; i < value_of(pool, "#lcr_carrier"); ++i) {
        std::snprintf(text, sizeof text, "%s %i", text_of("cfg_lcr_carrier"), i + 1);
        o.t(CFG_LCR_CARRIER_NAME(i), text);
        o.t(CFG_LCR_CARRIER_TEXT(i), "");
        if (has(pool, "lcr_s0"))
            o.b(CFG_LCR_CARRIER_S0(i), 255);
    }
    // Each of the eight prefix lists has its own length, looked up under a name built from the
    // zone, "#lcr_prefixes_z0" to "#lcr_prefixes_z7". The zone serves as the second part of the
    // element's address in group 62, which is why no CFG_ name is used.
    for (int z = 0; z < 8; ++z) {
        char name[32];
        std::snprintf(name, sizeof name, "#lcr_prefixes_z%i", z);
        for (int i = 0; i < value_of(pool, name); ++i)
            o.t(62, z, i, "");
    }
}

void default_vio_items(cfg_pool *pool, int only_missing)
{
    // The writer is built with clear set to 0, so that the shared methods can be used by callers
    // that have just a pool and the missing-only flag.
    const writer o{pool, only_missing, 0};
    for (int i = 0; i < value_of(pool, "#vio"); ++i) {
        o.b(CFG_VIO_OPTION_8(i), 0);
        o.b(CFG_VIO_OPTION_1(i), 0);
        o.b(CFG_VIO_TYPE(i), 0);
        o.b(CFG_VIO_NUMBER(i), 0);
        o.b(CFG_VIO_OPTION_5(i), 0);
        o.t(CFG_VIO_NAME(i), "");
        o.fill(CFG_VIO_BLOCK(i), 0, 4);
        o.w(CFG_VIO_STATE(i), 0);
    }
}

// Returns 0 for a null pool and 1 otherwise. only_missing completes a pool, clear blanks it, and
// clean drops the change marks at the end.
int reset_pool_defaults(cfg_pool *pool, int only_missing, int clear, int clean)
{
    if (!pool)
        return 0;
    const writer o{pool, only_missing, clear};

    header_and_code(o);
    // Gives all 80 bus device entries their base state, S0 port 255 and subscriber 0. It must stay
    // ahead of system_numbers, which assigns some of these entries on certain models.
    for (int i = 0; i < 80; ++i) {
        o.b(CFG_BUS_DEVICE_S0(i), 255);
        o.b(CFG_BUS_DEVICE_SUBSCRIBER(i), 0);
        o.b(CFG_BUS_DEVICE_OPTION_2(i), 0);
        o.b(CFG_BUS_DEVICE_OPTION_3(i), 0);
        o.b(CFG_BUS_DEVICE_OPTION_4(i), 0);
    }
    timers(o);
    for (int i = 0; i < value_of(pool, "#mps"); ++i)
        pool_mps_record(pool, CFG_KEY_PARAM_RECORD(i));
    default_lcr_tables(pool, only_missing, clear);
    for (int i = 0; i < value_of(pool, "#reg"); ++i)
        pool_registry_record(pool, CFG_REGISTRY_RECORD(i));
    for (int i = 0; i < 20; ++i)
        o.b(CFG_GROUP_SUBSCRIBER(i), 0);
    o.b(CFG_OPTION_64, 0);

    costs(o);
    texts(o);
    switchbox_and_names(o);
    ports(o);
    prefix_lists(o);
    system_numbers(o);
    for (int i = 0; i < value_of(pool, "#lines"); ++i)
        default_incoming_variant(pool, i, only_missing, clear);
    s0_ports(o);
    barring_prefixes(o);
    phone_ports(o);
    subscriber_options(o);
    door_relays_first(o);
    alarm_and_diversions(o);
    clocks_and_timings(o);
    subscriber_records(o);
    service_settings(o);
    stations_holidays_vio(o);
    door_relays_again(o);
    lan_modules(o);
    answering_and_more(o);

    log_message("write/read tables...");
    // The derived tables are computed from the finished elements, so a new default has to be
    // written above this point to be reflected in them.
    pbx_info_compute_all(pool);
    pbx_info_reset(pool);
    log_message("...done\n");
    // Cleaned last: writing the derived tables back may touch elements, and
    // a pool completed from the PBX must not look changed afterwards.
    if (clean)
        cfgp_clean(pool);
    return 1;
}

void fixup_pool_after_load(cfg_pool *pool)
{
    if (!pool)
        return;
    // The length is checked before the first byte is read, so a missing or empty element counts as
    // switched off. When it is on, cost option 9 is forced to 0 even if the loaded pool holds
    // another value.
    const cfg_data *vio = cfgp_find(pool, CFG_VIO_ON);
    if (vio && vio->dl > 0 && cfgdata_bytes(vio)[0] != 0)
        pool_set_byte(pool, CFG_COST_OPTION_9, 0, 0);
    // Runs for every loaded pool, whatever the setting tested above.
    mps_table_cleanup(pool);
}

int pbx_code_is_set(cfg_pool *pool)
{
    std::string digits;
    // The default of four zero bytes reads as an empty string and fails here, as does a missing
    // element or a code of three digits.
    if (!pool || !code_digits(pool, &digits) || digits.size() < 4)
        return 0;
    // The bytes must be the characters '0' to '9', so "12a4" is refused although it is long
    // enough.
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ? 1 : 0;
}

int pbx_remote_service_is_set(cfg_pool *pool)
{
    if (!pool)
        return 0;
    // Other editions do not need the numbers, so the check passes without looking at them. In this
    // edition both numbers must hold something other than white space.
    if (oem_variant != REMOTE_SERVICE_EDITION)
        return 1;
    return text_set(pool, CFG_REMOTE_SERVICE_NUMBER_1) && text_set(pool, CFG_REMOTE_SERVICE_NUMBER_2) ? 1 : 0;
}

int pbx_write_allowed(cfg_pool *pool, safestring *message)
{
    const char *refusal = nullptr;
    // The code is checked first and one reason at most is reported, so a pool that lacks both
    // shows the code message. A null pool also ends here, because pbx_code_is_set returns 0 for
    // it.
    if (!pbx_code_is_set(pool))
        refusal = message_text("text_pbx_code_unset",
                               "The PBX access code is not set. An administrator must set it "
                               "before the configuration can be written to the PBX.");
    else if (!pbx_remote_service_is_set(pool))
        refusal = message_text("text_remote_service_unset",
                               "The remote-service numbers are not set. An administrator must set "
                               "them before the configuration can be written to the PBX.");
    if (!refusal)
        return 1;
    // The reason is appended, so text already in message stays in front of it. Callers that need
    // just the yes or no can pass null.
    if (message)
        safestring_append(message, refusal);
    return 0;
}
