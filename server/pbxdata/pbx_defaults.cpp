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
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_info.h"
#include "server/pbxdata/pbx_key_params.h"
#include "server/pbxdata/pbx_phone_types.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxdata/settings.h"
#include "server/pbxpages/components/pbx_phone_keys.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"

namespace
{

constexpr int MAX_KEY_PARAMS = 30;
constexpr int MAX_S0_COLS = 12;
constexpr int LCR_ROW = 24;
constexpr int EMPTY_KEY_CODE = 31;
constexpr std::uint32_t PHONE_MASK_TYPE_12 = 0x100;
constexpr int REMOTE_SERVICE_EDITION = 4;

// A name of pbx_values; the yes/no names that the feature rules keep as
// flags read as 0 or 1.
int value_of(cfg_pool *pool, const char *name)
{
    if (variables_get(pool->pbx_values, name))
        return variables_get_int(pool->pbx_values, name);
    return variables_get_int(pool->pbx_features, name);
}

int has(cfg_pool *pool, const char *name)
{
    return variables_get_int(pool->pbx_features, name) != 0;
}

const char *text_of(const char *key)
{
    return localize(setup_texts(), key);
}

int first_subscriber(const cfg_pool *pool)
{
    return pool->description ? pool->description->first_subscriber : PBX_FIXED_FIRST_SUBSCRIBER;
}

int subscriber_count(const cfg_pool *pool)
{
    return pool->description ? std::min(pool->description->subscriber_count, PBX_SUBSCRIBERS) : 0;
}

// The subscriber index of position i: positions count from 1 under free
// numbering, whose first subscriber is 0.
int subscriber_at(const cfg_pool *pool, int i)
{
    const int first = first_subscriber(pool);
    return first + i + (first == 0 ? 1 : 0);
}

void mark_dirty(cfg_data *element)
{
    element->flags = static_cast<std::uint8_t>((element->flags | CFGDATA_DIRTY) & ~CFGDATA_OUTSIDE);
}

// Writes defaults in one mode.  A value marked "both" is written as given
// also when clearing.
struct writer {
    cfg_pool *pool;
    int only_missing;
    int clear;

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
        std::uint8_t zeros[256] = {};
        pool_set_block(pool, g, u, i, clear && !both ? zeros : bytes, length, only_missing);
    }
    // A block of length bytes all equal to fill.
    void fill(int g, int u, int i, std::uint8_t value, int length, bool both = false) const
    {
        std::uint8_t bytes[256];
        std::memset(bytes, value, sizeof bytes);
        k(g, u, i, bytes, length, both);
    }
};

// The key element's bytes for a code: the code and its default parameters.
void write_key(cfg_pool *pool, int ogrp, int key, int index, const key_function &row, int only_missing)
{
    JX_ASSERT(row.default_count <= MAX_KEY_PARAMS);
    std::uint8_t bytes[1 + MAX_KEY_PARAMS] = {row.code};
    for (int n = 0; n < row.default_count; ++n)
        bytes[1 + n] = row.defaults[n];
    pool_set_block(pool, ogrp, key, index, bytes, 1 + row.default_count, only_missing);
}

void timers(const writer &o)
{
    const int n = value_of(o.pool, "#tmr");
    for (int i = 0; i < n; ++i) {
        cfg_data *timer = pool_timer_record(o.pool, 42, 0, i);
        if (o.only_missing || o.clear)
            continue;
        std::uint8_t *bytes = cfgdata_bytes(timer);
        if (bytes[37] != i && !(timer->flags & CFGDATA_OUTSIDE)) {
            bytes[37] = static_cast<std::uint8_t>(i);
            mark_dirty(timer);
        }
    }
}

void header_and_code(const writer &o)
{
    cfg_pool *pool = o.pool;
    if (has(pool, "dekade"))
        o.b(0, 0, 0, 0);
    o.b(0, 10, 0, 1);
    o.b(0, 11, 0, 1);
    for (int u : {12, 13, 14, 15, 16, 17, 18, 22, 28, 24})
        o.b(0, u, 0, 0);
    o.t(0, 1, 0, "");
    o.fill(0, 2, 0, 0, 4);

    // No built-in access code: a new configuration holds zero bytes until an
    // administrator sets one, and pbx_write_allowed refuses it until then.
    o.fill(1, 0, 0, 0, 4);
    o.b(1, 1, 0, 0);
    o.b(1, 2, 0, value_of(pool, "def_moh"));
    o.b(1, 3, 0, std::atoi(ini_get("country:code", "0")));
}

void costs(const writer &o)
{
    cfg_pool *pool = o.pool;
    const int digits = value_of(pool, "def_curdigits");
    o.b(3, 11, 0, digits);
    for (int u : {1, 3, 4})
        o.b(3, u, 0, 0);
    o.b(3, 8, 0, 1);
    o.b(3, 12, 0, 0);
    o.b(3, 9, 0, 0);
    o.b(3, 10, 0, oem_variant == 4 ? 0 : 1);
    const int unit = has(pool, "floatcost") && digits == 3 ? 61 : 6;
    o.w(3, 5, 0, unit);
    o.w(3, 2, 0, unit);
    o.fill(3, 0, 0, 0, 4);
    o.t(3, 6, 0, "EUR");
    o.b(3, 13, 0, 1);
    o.b(3, 14, 0, 0);
}

void texts(const writer &o)
{
    cfg_pool *pool = o.pool;
    for (int i = 0; i < 4; ++i) {
        o.t(4, 0, i, "");
        o.t(4, 1, i, "");
    }
    if (has(pool, "ab_tfe"))
        for (int i = 0; i < 4; ++i)
            o.t(4, 7, i, "");
    if (has(pool, "voicebox_dtmf"))
        for (int i = 0; i < 4; ++i)
            o.t(4, 6, i, "");
    if (has(pool, "clip_no_scr"))
        for (int i = 0; i < 10; ++i) {
            o.t(4, 8, i, "");
            o.t(4, 9, i, "");
        }
    for (int i = 0; i < 3; ++i) {
        o.t(4, 2, i, "");
        o.t(4, 3, i, "");
    }
    o.t(4, 4, 0, "");
    o.t(4, 5, 0, "");
}

void switchbox_and_names(const writer &o)
{
    cfg_pool *pool = o.pool;
    const int count = subscriber_count(pool);
    int switchbox = -1; // name position of the switch box, none without one
    if (!has(pool, "switchbox_fix") && !has(pool, "switchbox_init")) {
        o.b(0, 5, 0, 0);
    } else {
        const int extension = value_of(pool, "switchbox_extn");
        o.b(0, 5, 0, extension);
        switchbox = extension - (has(pool, "fnp") ? 0 : 11);
        if (switchbox >= 0)
            o.t(15, 0, switchbox, text_of("page_profi_switchbox"));
    }

    // The switch box keeps the name it was just given.
    for (int i = 0; i < count; ++i)
        if (i != switchbox)
            o.t(15, 0, i, "");
    if (has(pool, "fnp")) {
        // The name of the default number is the one value every call puts
        // back, whatever the mode.
        pool_set_string(pool, 15, 0, 0, text_of("cfg_default_no"), 0);
        o.t(15, 1, 0, "");
        char number[16];
        for (int i = 1; i < count && i <= 88; ++i) {
            std::snprintf(number, sizeof number, "%d", i + 10);
            o.t(15, 1, i, number);
        }
    }
    for (int i = 0; i < count; ++i) {
        o.b(16, 0, i, 0);
        o.d(16, 1, i, 0xFFFFFFFFu);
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
        const int p = i + offset;
        const port_group *group = module_of_port(pool, p, nullptr, nullptr);
        o.b(10, 7, p, group && (group->abilities & 0x01) ? 1 : 0);
        o.b(10, 0, p, i < initial ? subscriber_at(pool, i) : 0);
        o.b(10, 1, p, 0);
        o.b(10, 4, p, 20);
        for (int u : {5, 9, 10})
            o.b(10, u, p, 0);
        o.b(10, 11, p, redial);
        o.b(10, 12, p, redial);
        o.b(10, 18, p, 255);
        for (int u : {19, 2, 3, 6, 13, 14})
            o.b(10, u, p, 0);
    }
    const int second = value_of(pool, "#port_init_2");
    const int second_offset = value_of(pool, "#port_offset_2");
    const int second_base = value_of(pool, "#port_ext_base_2");
    for (int i = 0; i < second; ++i)
        o.b(10, 0, i + second_offset, second_base + i);
    if (has(pool, "orbelg"))
        for (int i = 0; i < port_count; ++i) {
            o.b(10, 21, i, 0);
            o.b(10, 20, i, 0);
        }
}

void prefix_lists(const writer &o)
{
    const int barred = value_of(o.pool, "#prefix_barred");
    const int free = value_of(o.pool, "#prefix_free");
    for (int i = 0; i < std::max(barred, free); ++i) {
        if (i < barred)
            o.t(18, 1, i, "");
        if (i < free)
            o.t(18, 0, i, "");
    }
}

void system_numbers(const writer &o)
{
    cfg_pool *pool = o.pool;
    for (int i = 0; i < 40; ++i)
        o.b(9, 1, i, 0);
    const int type = pool->description ? pool->description->model_type : -1;
    const bool listed = (type >= 31 && type <= 36) || (type >= 101 && type <= 103) || type == 150;
    if (!listed)
        return;
    for (int i = 10; i < 20; ++i) {
        o.b(9, 0, i, 1);
        o.b(9, 1, i, subscriber_at(pool, i - 1));
    }
    if (type == 32)
        for (int i = 20; i < 30; ++i) {
            o.b(9, 0, i, 2);
            o.b(9, 1, i, subscriber_at(pool, i - 1));
        }
}

void s0_ports(const writer &o)
{
    cfg_pool *pool = o.pool;
    const int external = value_of(pool, "#ext_s0");
    for (int i = 0; i < external; ++i) {
        o.b(12, 0, i, has(pool, "ddi_fb") ? 0 : 2);
        for (int u : {2, 6, 3})
            o.b(12, u, i, 0);
        o.t(12, 1, i, "0");
        if (has(pool, "national_number_s0"))
            o.b(12, 10, i, 1);
        if (has(pool, "fax_switch")) {
            o.b(12, 12, i, 0);
            o.b(12, 13, i, 0);
        }
        if (has(pool, "bus_sync"))
            o.b(12, 8, i, 0);
    }
    o.t(12, 5, 0, "");
    if (has(pool, "fax_switch"))
        o.b(0, 25, 0, 87);

    if (!pool->description)
        return;
    const int number = value_of(pool, "is0_def_nr");
    for (const auto &record : pool->description->s0_ports) {
        if (!(s0_port_flags(record) & S0_INTERNAL))
            continue;
        o.b(13, 0, record[S0_NUMBER], number);
        if (has(pool, "bus_type"))
            o.b(13, 1, record[S0_NUMBER], 1);
    }
}

void barring_prefixes(const writer &o)
{
    cfg_pool *pool = o.pool;
    if (!has(pool, "barring_ext")) {
        for (int i = 0; i < 10; ++i) {
            o.t(18, 0, i, "");
            o.t(18, 1, i, "");
        }
        return;
    }
    for (int i = 0; i < value_of(pool, "#prefix_free"); ++i)
        o.t(18, 0, i, "");
    for (int i = 0; i < value_of(pool, "#prefix_barred"); ++i)
        o.t(18, 1, i, "");
}

void phone_ports(const writer &o)
{
    cfg_pool *pool = o.pool;
    if (!pool->description)
        return;
    const int columns = value_of(pool, "#max_s0_cols");
    JX_ASSERT(columns <= MAX_S0_COLS);
    for (int g = 0; g < PBX_PORT_GROUPS - 1; ++g) {
        const port_group &group = pool->description->port_groups[g];
        if (group.slot == PBX_NONE)
            break;
        for (int j = 0; j < group.port_count && j < 16; ++j) {
            const int p = group.first_port + j;
            const int type = group.port_type[j];
            if (type & (0x02 | 0x04 | 0x08)) {
                o.b(41, 1, p, 0);
                for (int u : {3, 4, 15})
                    o.b(41, u, p, 1);
                for (int u = 5; u <= 9; ++u)
                    o.b(41, u, p, 3);
                o.b(41, 10, p, 1);
                for (int u = 20; u <= 22; ++u)
                    o.b(41, u, p, 3);
                o.b(41, 24, p, 0);
                o.fill(41, 16, p, 0xFF, 16, true);
                o.fill(41, 17, p, 0xFF, columns, true);
                if (has(pool, "wt_clock"))
                    o.b(41, 23, p, 0);
                if (has(pool, "status_name"))
                    o.b(41, 26, p, 0);
                if (has(pool, "services_ext"))
                    o.t(41, 28, 0, "");
                if (has(pool, "systel_display_selection"))
                    o.w(41, 29, p, 0);
                if (has(pool, "large_clock"))
                    o.b(41, 30, p, 0);
                default_key_layout(pool, p, o.only_missing);
            }
            if (type & 0x7F) {
                for (int u = 0; u <= 7; ++u)
                    o.b(51, u, p, 0);
                o.fill(17, 0, p, 0, 4);
            }
        }
    }
}

void subscriber_options(const writer &o)
{
    cfg_pool *pool = o.pool;
    const int count = subscriber_count(pool);
    for (int i = 0; i < count; ++i) {
        o.b(50, 0, i, 1);
        o.b(50, 1, i, 1);
        o.b(50, 2, i, 0);
        if (has(pool, "clip_no_scr"))
            o.b(50, 9, i, 0);
    }
    if (has(pool, "phone_rights"))
        for (int i = 0; i < count; ++i)
            o.d(50, 8, i, 0xFFFFFFFFu);

    const int keyboxes = value_of(pool, "#keybox");
    for (int i = 0; i < keyboxes; ++i)
        default_keybox_layout(pool, i, o.only_missing);
    for (int i = 0; i < keyboxes; ++i)
        o.fill(47, 0, i, 0xFF, 2, true);
}

void door_relays_first(const writer &o)
{
    const int n = value_of(o.pool, "#door_relay");
    for (int i = 0; i < n; ++i) {
        o.w(22, 0, i, 0);
        o.b(22, 1, i, 0);
        o.b(22, 2, i, 0);
        for (int u = 5; u <= 15; ++u)
            o.b(22, u, i, 0); // 10 included
        o.w(22, 23, i, 3);
        for (int u : {24, 25, 27, 28, 29, 30, 26})
            o.b(22, u, i, 0);
    }
}

void alarm_and_diversions(const writer &o)
{
    cfg_pool *pool = o.pool;
    if (!has(pool, "alarm_time_in_secs")) {
        o.b(68, 1, 0, 0);
        o.b(68, 2, 0, 0);
        o.b(68, 3, 0, 1);
        o.b(68, 4, 0, 0);
        o.b(68, 5, 0, 30);
    } else {
        o.w(68, 1, 0, 0);
        o.w(68, 2, 0, 0);
        o.w(68, 3, 0, 60);
        o.w(68, 4, 0, 0);
        o.w(68, 5, 0, 1800);
    }
    o.b(68, 6, 0, 30);
    o.b(68, 8, 0, 1);

    if (has(pool, "vxp"))
        for (int i = 0; i < value_of(pool, "#vxp"); ++i)
            pool_vxp_record(pool, 65, 0, i);

    if (!has(pool, "div_ext")) {
        for (int i = 0; i < subscriber_count(pool); ++i)
            o.b(50, 3, i, 17);
        for (int i = 0; i < value_of(pool, "#div_isdn"); ++i) {
            o.b(52, 0, i, 1);
            o.b(52, 1, i, 255);
        }
    } else {
        for (int i = 0; i < value_of(pool, "#div"); ++i)
            pool_diversion_record(pool, 53, 0, i);
    }
}

void clocks_and_timings(const writer &o)
{
    cfg_pool *pool = o.pool;
    if (has(pool, "wt_clock")) {
        o.w(0, 21, 0, 100);
        struct city {
            int offset;
            const char *name;
        };
        static constexpr city cities[] = {
            {-800, "Los Angeles"}, {-500, "New York"}, {0, "London"}, {-1175, "Tokuluku"}};
        for (int i = 0; i < 4; ++i) {
            o.w(66, 1, i, cities[i].offset & 0xFFFF);
            o.t(66, 0, i, cities[i].name);
        }
    }
    if (has(pool, "timings")) {
        o.w(2, 0, 0, 45);
        o.w(2, 1, 0, 240);
        o.b(2, 2, 0, 15);
        o.b(2, 3, 0, 10);
        o.b(2, 5, 0, 90);
        o.w(2, 6, 0, 15);
        o.w(2, 7, 0, 45);
    }
    o.w(2, 4, 0, 600);
    o.b(0, 20, 0, 0);
    o.b(1, 5, 0, 4);
    o.b(1, 6, 0, 0);
    o.b(1, 7, 0, 4);
    o.b(1, 8, 0, 6);
    if (has(pool, "tfe_adapt")) {
        o.b(1, 9, 0, 1);
        o.b(1, 10, 0, 4);
        o.b(1, 11, 0, 4);
    }
}

void subscriber_records(const writer &o)
{
    cfg_pool *pool = o.pool;
    const int count = subscriber_count(pool);
    for (int i = 0; i < count; ++i) {
        o.fill(11, 0, i, 0xFF, 5);
        o.b(11, 2, i, 0);
        o.b(11, 1, i, 1);
        o.b(11, 3, i, 0);
        o.b(11, 6, i, 1);
        o.b(11, 5, i, 0);
        if (has(pool, "clip_no_scr"))
            o.b(11, 8, i, 255);
    }
    if (has(pool, "acl"))
        for (int i = 0; i < count; ++i)
            o.w(11, 7, i, 0xFFFF, true);
}

void service_settings(const writer &o)
{
    cfg_pool *pool = o.pool;
    for (int u : {6, 7, 8})
        o.t(19, u, 0, "");
    o.b(26, 0, 0, 0);
    o.fill(26, 14, 0, 0, 4);
    for (int u = 15; u <= 18; ++u)
        o.b(26, u, 0, 0);
    o.d(26, 21, 0, 0xFFFFFFFFu, true);
    if (has(pool, "remote_log"))
        o.b(26, 20, 0, 0);
    if (has(pool, "remote_srv_extn"))
        o.b(26, 22, 0, 0);
    // No built-in remote-service numbers in any edition; the edition that
    // needs them refuses writing to the PBX until they are set.
    o.t(26, 1, 0, "");
    o.t(26, 2, 0, "");

    if (has(pool, "x31"))
        for (int i = 0; i < 2; ++i)
            for (int u = 0; u <= 4; ++u)
                o.b(43, u, i, 255);
    for (int i = 0; i < value_of(pool, "#no_pin_numbers"); ++i) {
        o.t(21, 0, i, "");
        if (has(pool, "switchbox_cb")) {
            o.b(21, 1, i, 0);
            o.t(21, 2, i, "");
        }
    }
    if (has(pool, "dect"))
        for (int i = 0; i < 8; ++i) {
            o.b(45, 0, i, 0);
            o.b(45, 1, i, 0);
        }
    if (has(pool, "wakeup"))
        for (int i = 0; i < subscriber_count(pool); ++i) {
            o.b(50, 4, i, 0);
            o.b(50, 5, i, 0);
            pool_extension_options_record(pool, 50, 6, i);
        }
    if (has(pool, "ext_grp")) {
        const int channels = 2 * value_of(pool, "#qza_channels");
        for (int i = 0; i < channels; ++i) {
            for (int u = 0; u <= 5; ++u)
                o.b(67, u, i, 0);
            if (!has(pool, "qza_menu"))
                continue;
            o.b(67, 7, i, 0);
            o.w(67, 8, i, 15);
            o.w(67, 9, i, 0);
            o.w(67, 10, i, 60);
            o.w(67, 11, i, 0);
            o.b(67, 12, i, 0);
            o.b(67, 13, i, 0);
            for (int u = 15; u <= 24; ++u)
                o.w(67, u, i, 0);
        }
    }
    for (int i = 0; i < value_of(pool, "#pb"); ++i) {
        o.t(30, 0, i, "");
        o.t(30, 1, i, "");
    }
}

void stations_holidays_vio(const writer &o)
{
    cfg_pool *pool = o.pool;
    if (has(pool, "dect_station")) {
        o.b(0, 27, 0, 0);
        for (int i = 0; i < value_of(pool, "#dect_station"); ++i) {
            o.b(44, 1, i, 255);
            o.b(44, 2, i, 255);
            o.b(44, 3, i, 0);
            o.b(44, 6, i, 0);
            for (int u : {0, 4, 5})
                o.t(44, u, i, "");
        }
    }
    if (has(pool, "holiday")) {
        const int year = s_date_year(s_date_today());
        o.b(1, 12, 0, (year + 48) & 0xFF);
        o.b(1, 13, 0, (year + 49) & 0xFF);
        o.b(1, 14, 0, 0);
        for (int i = 0; i < value_of(pool, "#holiday"); ++i) {
            o.fill(73, 0, i, 0, 4);
            o.fill(73, 1, i, 0, 4);
        }
    }
    if (has(pool, "vio")) {
        o.b(71, 0, 0, 0);
        o.b(71, 1, 0, 0);
        o.b(71, 6, 0, 3);
        default_vio_items(pool, o.only_missing);
    }
}

void door_relays_again(const writer &o)
{
    const int n = value_of(o.pool, "#door_relay");
    for (int i = 0; i < n; ++i) {
        o.w(22, 0, i, 0);
        for (int u = 1; u <= 4; ++u)
            o.b(22, u, i, 0);
        for (int u = 5; u <= 15; ++u)
            o.b(22, u, i, 0);
        for (int u = 18; u <= 22; ++u)
            o.b(22, u, i, 0);
    }
}

void lan_modules(const writer &o)
{
    cfg_pool *pool = o.pool;
    const bool with_modules = has(pool, "lan_with_modules");
    const bool on_pbx = has(pool, "lan_on_pbx");
    if (!with_modules && !on_pbx)
        return;
    const int first = 55 + value_of(pool, "first_lan_slot");
    const int last = first + value_of(pool, "#max_lan_modules");
    // Byte 0x01 first marks an address the user has not yet entered.
    for (int g = first; g < last && g < 256; ++g) {
        o.t(g, 0, 0, "\x01");
        o.t(g, 1, 0, "\x01");
        o.t(g, 2, 0,
            "\x01"
            "192.168.1.1");
        o.t(g, 3, 0,
            "\x01"
            "255.255.255.0");
        if (with_modules)
            for (int u : {4, 5, 6})
                o.t(g, u, 0, "\x01");
        if (on_pbx) {
            o.t(g, 8, 0,
                "\x01"
                "192.168.1.2");
            o.t(g, 8, 1,
                "\x01"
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
        static constexpr std::uint8_t tam_numbers[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        for (int i = 0; i < value_of(pool, "#tam"); ++i) {
            o.b(80, 0, i, 255, true);
            o.b(80, 1, i, 0);
            o.k(80, 2, i, tam_numbers, sizeof tam_numbers, true);
        }
        for (int i = 0; i < value_of(pool, "#tam_voicebox"); ++i) {
            o.b(81, 0, i, 0);
            o.d(81, 1, i, 0);
            o.b(81, 2, i, 3);
            o.b(81, 3, i, 0);
            o.w(81, 4, i, 0xFFFF);
            o.w(81, 5, i, 0xFFFF);
            o.t(81, 6, i, "");
        }
    }
    if (has(pool, "calllist_cb_access"))
        o.b(1, 15, 0, 0);
    if (has(pool, "switch_settings"))
        o.b(0, 30, 0, 0);
    if (has(pool, "batch_dial"))
        for (int i = 0; i < 4; ++i) {
            o.fill(85, 2, i, 0xFF, 8, true);
            o.fill(85, 3, i, 0x80, 8, true);
            o.w(85, 0, i, 0, true);
            o.b(85, 1, i, 255, true);
        }
    if (has(pool, "services_ext"))
        for (int i = 0; i < 82; ++i) {
            o.b(7, 0, i, 255, true);
            o.b(7, 1, i, 255, true);
        }
    if (has(pool, "clip_no_scr")) {
        for (int i = 0; i < subscriber_count(pool); ++i) {
            o.b(11, 9, i, 0);
            o.b(11, 8, i, 0);
        }
        for (int i = 0; i < 10; ++i) {
            o.t(4, 8, i, "");
            o.t(4, 9, i, "");
        }
    }
}

// The digits of the access code, or none when the element is missing.
bool code_digits(cfg_pool *pool, std::string *digits)
{
    const cfg_data *element = cfgp_find(pool, 1, 0, 0);
    if (!element)
        return false;
    const std::uint8_t *bytes = cfgdata_bytes(element);
    digits->clear();
    for (int i = 0; i < element->dl && bytes[i]; ++i)
        digits->push_back(static_cast<char>(bytes[i]));
    return true;
}

bool text_set(cfg_pool *pool, int ogrp, int ugrp, int index)
{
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
    return text && std::strcmp(text, key) != 0 ? text : fallback;
}

} // namespace

void default_key_layout(cfg_pool *pool, int port, int only_missing)
{
    const int type = port_phone_type(pool, port);
    if (phone_type_mask(type) & PHONE_MASK_TYPE_12) {
        const key_function row = key_function_for_port(EMPTY_KEY_CODE, nullptr, 0, 0);
        for (int key = 0; key < 10; ++key)
            write_key(pool, 40, key, port, row, only_missing);
        return;
    }
    static constexpr std::uint8_t seven[10] = {1, 54, 13, 71, 85, 70, 31, 17, 31, 5};
    static constexpr std::uint8_t standard[10] = {3, 2, 6, 10, 25, 1, 27, 13, 17, 5};
    const std::uint8_t *first = has(pool, "def_buttons_7") ? seven : standard;
    for (int key = 0; key < 20; ++key) {
        const int code = key < 10 ? first[key] : EMPTY_KEY_CODE;
        write_key(pool, 40, key, port, key_function_for_port(code, pool, 40, port), only_missing);
    }
}

void default_keybox_layout(cfg_pool *pool, int keybox, int only_missing)
{
    const key_function row = key_function_for_port(EMPTY_KEY_CODE, nullptr, 0, 0);
    for (int key = 0; key < 30; ++key)
        write_key(pool, 48, key, keybox, row, only_missing);
}

void default_acl_entry(cfg_pool *pool, int entry, int only_missing)
{
    pool_set_string(pool, 14, 0, entry, "", only_missing);
    std::uint8_t bytes[10];
    std::memset(bytes, 0xFF, sizeof bytes);
    pool_set_block(pool, 14, 1, entry, bytes, sizeof bytes, only_missing);
}

void default_lcr_tables(cfg_pool *pool, int only_missing, int clear)
{
    const writer o{pool, only_missing, clear};
    const int zones = value_of(pool, "#lcr_zones");
    const int rows = zones * value_of(pool, "#lcr_profiles_in_zone");
    for (int i = 0; i < rows; ++i) {
        cfg_data *row = pool_lcr_profile_row(pool, 63, 0, i);
        JX_ASSERT(row->dl >= LCR_ROW);
        if (only_missing || clear)
            continue;
        std::uint8_t *bytes = cfgdata_bytes(row);
        if (std::any_of(bytes, bytes + LCR_ROW, [](std::uint8_t b) { return b != 0xFF; }) &&
            !(row->flags & CFGDATA_OUTSIDE)) {
            std::memset(bytes, 0xFF, LCR_ROW);
            mark_dirty(row);
        }
    }
    char text[160];
    for (int i = 0; i < zones; ++i) {
        std::snprintf(text, sizeof text, "%s %i", text_of("cfg_lcr_zone"), i + 1);
        o.t(61, 0, i, text);
    }
    for (int i = 0; i < value_of(pool, "#lcr_carrier"); ++i) {
        std::snprintf(text, sizeof text, "%s %i", text_of("cfg_lcr_carrier"), i + 1);
        o.t(60, 0, i, text);
        o.t(60, 1, i, "");
        if (has(pool, "lcr_s0"))
            o.b(60, 3, i, 255);
    }
    for (int z = 0; z < 8; ++z) {
        char name[32];
        std::snprintf(name, sizeof name, "#lcr_prefixes_z%i", z);
        for (int i = 0; i < value_of(pool, name); ++i)
            o.t(62, z, i, "");
    }
}

void default_vio_items(cfg_pool *pool, int only_missing)
{
    const writer o{pool, only_missing, 0};
    for (int i = 0; i < value_of(pool, "#vio"); ++i) {
        for (int u : {8, 1, 2, 4, 5})
            o.b(69, u, i, 0);
        o.t(69, 0, i, "");
        o.fill(69, 3, i, 0, 4);
        o.w(69, 6, i, 0);
    }
}

int reset_pool_defaults(cfg_pool *pool, int only_missing, int clear, int clean)
{
    if (!pool)
        return 0;
    const writer o{pool, only_missing, clear};

    header_and_code(o);
    for (int i = 0; i < 80; ++i) {
        o.b(9, 0, i, 255);
        for (int u = 1; u <= 4; ++u)
            o.b(9, u, i, 0);
    }
    timers(o);
    for (int i = 0; i < value_of(pool, "#mps"); ++i)
        pool_mps_record(pool, 49, 0, i);
    default_lcr_tables(pool, only_missing, clear);
    for (int i = 0; i < value_of(pool, "#reg"); ++i)
        pool_registry_record(pool, 25, 0, i);
    for (int i = 0; i < 20; ++i)
        o.b(28, 0, i, 0);
    o.b(64, 0, 0, 0);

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
    const cfg_data *vio = cfgp_find(pool, 71, 0, 0);
    if (vio && vio->dl > 0 && cfgdata_bytes(vio)[0] != 0)
        pool_set_byte(pool, 3, 9, 0, 0, 0);
    mps_table_cleanup(pool);
}

int pbx_code_is_set(cfg_pool *pool)
{
    std::string digits;
    if (!pool || !code_digits(pool, &digits) || digits.size() < 4)
        return 0;
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ? 1 : 0;
}

int pbx_remote_service_is_set(cfg_pool *pool)
{
    if (!pool)
        return 0;
    if (oem_variant != REMOTE_SERVICE_EDITION)
        return 1;
    return text_set(pool, 26, 1, 0) && text_set(pool, 26, 2, 0) ? 1 : 0;
}

int pbx_write_allowed(cfg_pool *pool, safestring *message)
{
    const char *refusal = nullptr;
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
    if (message)
        safestring_append(message, refusal);
    return 0;
}
