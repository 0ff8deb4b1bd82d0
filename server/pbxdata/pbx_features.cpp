/*
 * Works out what a telephone system can do, as flags in pbx_features and numbers in pbx_values,
 * plus a few fields of the description. The results are built in layers where a later write
 * replaces an earlier one: subscriber range and defaults first, then firmware rules, then model
 * rules. The final rules read flags the earlier layers settled, so they have to follow them. The
 * edition rules override a model flag and likewise belong after the model rules, and the limit
 * check makes sense once the model has set its port count.
 */
#include "server/pbxdata/pbx_features.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "server/base/variables.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/platform/jx_assert.h"
#include "server/settings/settings.h"

namespace
{

struct named_value {
    const char *name;
    int value;
};

// Defaults of pbx_values (two texts are set apart).
constexpr named_value default_values[] = {
    {"lcr_prefix_l", 11},
    {"#tmr", 10},
    {"#tmr_grp", 10},
    {"#events", 10},
    {"#reg", 10},
    {"#lcr_zones", 8},
    {"#lcr_profiles_in_zone", 3},
    {"#lcr_carrier", 8},
    {"#lcr_prefixes_z0", 20},
    {"#lcr_prefixes_z1", 80},
    {"#lcr_prefixes_z2", 10},
    {"#lcr_prefixes_z3", 10},
    {"#lcr_prefixes_z4", 5},
    {"#lcr_prefixes_z5", 5},
    {"#lcr_prefixes_z6", 5},
    {"#lcr_prefixes_z7", 5},
    {"#lcr_fb", 5},
    {"#div_isdn", 32},
    {"#keybox", 8},
    {"#ext_s0", 82},
    {"#int_s0", 82},
    {"#lines", 32},
    {"#door_relay", 24},
    {"is0_number", 1},
    {"#prefix_barred", 10},
    {"#prefix_free", 10},
    {"barring_prefix_l", 6},
    {"systel_p_offset_0x76", 8},
    {"#no_pin_numbers", 2},
    {"#pb", 300},
    {"def_moh", 1},
    {"#div", 48},
    {"#wav", 10},
    {"#vio_groups", 23},
    {"#vio_items", 24},
    {"#vio", 24},
    {"switchbox_extn", 50},
    {"tfe_voice_port", -1},
    {"moh_port", -1},
    {"def_curdigits", 3},
    {"#groups", 20},
    {"#vio_modes", 5},
    {"first_lan_slot", 1},
    {"#max_lan_modules", 4},
    {"#qza_channels", 2},
    {"#int_s0_extn", 40},
    {"#tam", 24},
    {"#tam_voicebox", 72},
    {"#sip_accounts", 4},
    {"#master_slots", 5},
    {"#io_malfunction", 6},
    {"extn_name_length", 11},
    {"msn_length", 15},
    {"#max_s0_cols", 6},
};

// Defaults of pbx_features.
constexpr const char *default_features_on =
    "funkzelle, sec_ext_no, costs_settings, hw, lcr, dekade, emerg_no, moh, other_stuff, pbx_rs, "
    "pbx_rs_update, pbx_rs_service, pbx_fw_ver, costs, switchbox, restart, conn_code, sio_app, "
    "can_unit_pulse, cti, timer, costs_log, costs_limit, diagnose, is0_def_nr_editable, rd_def_on, "
    "backlight, context, busy_on_busy, clir, colp, door_div, legacy_buttons, num_updates, "
    "valid_timer_00, valid_timer_01, valid_timer_02, valid_timer_03, valid_timer_04, valid_timer_05, "
    "valid_timer_06, valid_timer_08, valid_timer_09, valid_timer_0a, valid_timer_0c, valid_vxp_01, "
    "valid_vxp_02, valid_vxp_03, valid_vxp_04, valid_vxp_08";
// Written as explicit zeros; later layers switch them on, for example barring_ext by the firmware
// row for majors above 47 and ptmp_only by several models.
constexpr const char *default_features_off = "ptmp_only, switchbox_fix, barring_ext";

// One firmware rule: when the major (on 'M') or major * 1000 + minor (on
// 'V') is above the threshold, the flags are set and cleared and the values
// ("name number" pairs) stored.  The few names that depend on developer
// mode or live in the description follow in code.
struct firmware_rule {
    char on;
    // The threshold itself is excluded: 'M' 47 starts with major 48, and 'V' 46001 starts with
    // 46.2, which counts as 46002.
    int above;
    // The three lists use the comma form that each_name reads; an empty string leaves that part of
    // the rule without effect.
    const char *flags_on;
    const char *flags_off;
    const char *values;
};

// Rows are applied from top to bottom and later ones win, so they must stay in ascending order of
// threshold. For major 67, #prefix_barred goes from the default 10 to 20 (above 47) and then to 40
// (above 66); ptp_offset is switched on above 42 and off again above 47.
constexpr firmware_rule firmware_rules[] = {
    {'M', 39, "x31, call_rhythm, lcr_fb, partial_rr", "", "#lcr_profiles_in_zone 4"},
    {'M', 40, "new_callerlist", "", ""},
    {'M', 41, "groups, switchbox_ext, floatcost, ptp_group, pb_ext_right", "", ""},
    {'M', 42,
     "anlg_clip_redir, sub_pbx, lcr_xxl, rem_dial, park_code, ptp_offset, cost_del, keybox, is0_def_nr", "",
     ""},
    {'M', 43, "star_replace, phone_type, pbx_rs_ext, pbx_infos", "dekade", "#pb 800"},
    {'M', 44,
     "wt_clock, sms, timings, ext_grp, group_options, tmsrv, cti_if, direct_dial, wakeup, mute_call, "
     "door_options, bus_active, bus_type",
     "", "#sms 3, #pb 1000"},
    {'V', 45000, "tfe_adapt, module_lan, moh_gepiepse", "", ""},
    {'V', 46001, "cf_fidelio", "", ""},
    {'M', 47,
     "fnp, fnp_editable, div_ext, vxp, barring_ext, ava_sms, valid_timer_0e, am_timer, ddi_fb, "
     "call_rhythm_m, "
     "orbeld_io, felunoa_p, national_number, qza_intvl",
     "ptp_offset, valid_timer_0d, diagnose",
     "#vxp 64, #prefix_barred 20, #prefix_free 40, barring_prefix_l 20, baby_slot 15, #wav 18, "
     "switchbox_extn 40, extn_name_length 12, #mps 48, msn_length 16"},
    {'V', 48000, "door_status, cfg_ts, complex_tfe, line_9", "", ""},
    {'M', 48,
     "callerlist_devezer, ptp_group_ext, pbx_ab_wait_for_clip, call_rhythm_int, vio, lcr_s0, io_malfunc, "
     "relay_ext, national_number_s0, ab_tfe, voicebox_dtmf",
     "national_number", "#voicebox_dtmf 3, #vio_ctl_opts 2"},
    {'V', 49000, "vio_deact_switchoff, dect_hs", "", "#vio_ctl_opts 3"},
    {'M', 50, "valid_timer_0c, unique_prim, valid_vxp_10", "", "#voicebox_dtmf 4"},
    {'V', 51000, "vio_long_names", "", "#vio_ctl_opts 5"},
    {'M', 52, "act_fb", "", "#keybox 48"},
    {'M', 54,
     "dect_hs_port, felunoc, lcr_charges, limit_mode, malfunc_ext, vio_mod_outlet, vio_ctl_func, "
     "vio_down_time, dect_hs_assign, call_waiting_ext, dnd_ext, dial_mode_ext, def_buttons_7, orbela, "
     "sensor_call_options, emergency_line, mufu, bus_sync, ptp_group_for_diff_ptps, switch_settings, "
     "tam_ext, holiday, complex_line, valid_timer_0f",
     "funkzelle, sec_ext_no, legacy_buttons",
     "#door_relay 48, #tmr 20, #tmr_grp 20, #vio_modes 6, #holiday 64, #eib_objects 32, #eib_scenes 32, "
     "#eib_scene_objects 8, #eib_locations 16"},
    {'M', 55, "orbelb, vio_ctl_status_dw, qza_menu, act_input_fb, orbela_wc, remote_log", "", ""},
    {'M', 60, "acl, calllist_cb_access", "",
     "#max_s0_cols 8, #acl 125, #acl_line_entries 10, #int_s0_extn 80, #lines 64"},
    {'V', 61000, "orbelc", "", "lcr_prefix_l 15, lcr_pause 1"},
    {'M', 64, "tam, always_on, alarm_time_in_secs", "", ""},
    {'M', 66,
     "status_name, barring_regions, systel_display_selection, phone_rights, large_clock, eib_v2, batch_dial, "
     "clip_no_scr, switchbox_cb, short_alarm, valid_timer_10, valid_timer_11, valid_timer_12, "
     "valid_timer_13, valid_timer_14, edit_update_srv_num, services_ext",
     "cost_del", "#prefix_barred 40, #max_s0_cols 12, msn_length 24, #no_pin_numbers 4"},
    {'V', 67000, "remote_srv_extn, update_ripana_cfg", "", ""},
    {'M', 68, "orbelg, clip_whilst_connected, systel_lng", "", ""},
    {'M', 69, "dect_multicell, sip_internal, costs_orbelg, pb2", "", ""},
};

// Calls f with each name of a list written "a, b, c".
template <typename F> void each_name(std::string_view list, F f)
{
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        // For the last name find gives npos, and substr then takes the rest of the list.
        std::string_view name = list.substr(0, comma);
        while (!name.empty() && name.front() == ' ')
            name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ')
            name.remove_suffix(1);
        // An empty list or a doubled comma produces no call. The name is copied into a std::string
        // because the variables functions need a terminated text, which a view into the list is
        // not.
        if (!name.empty())
            f(std::string(name));
        // Without this exit npos + 1 would wrap to 0, nothing would be removed and the loop would
        // not end.
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
}

// Bundles what the rules read and write. The pointers refer to the pool's own tables, so each
// write takes effect at once and the next rule sees it; major and minor are copies taken when the
// context is made.
struct rule_context {
    cfg_pool *pool;
    variables *features;
    variables *values;
    int major;
    int minor;

    // 46.1 becomes 46001. The order of versions holds as long as the minor number stays below
    // 1000.
    int version() const { return major * 1000 + minor; }
    void flags(int value, const char *list)
    {
        each_name(list, [&](const std::string &name) { variables_set_int(features, name.c_str(), value); });
    }
    void flag(const char *name, int value) { variables_set_int(features, name, value); }
    void value(const char *name, int number) { variables_set_int(values, name, number); }
    // "name number, name number"
    void values_list(const char *list)
    {
        each_name(list, [&](const std::string &pair) {
            // The last blank separates name and number: "#vxp 64" stores 64 under "#vxp". A pair
            // without a number makes std::stoi throw, so every entry in these lists needs one.
            const std::size_t blank = pair.rfind(' ');
            variables_set_int(values, pair.substr(0, blank).c_str(), std::stoi(pair.substr(blank + 1)));
        });
    }
    int feature(const char *name) { return variables_get_int(features, name); }
    int first_byte(int ogrp, int ugrp, int index)
    {
        cfg_data *element = cfgp_find(pool, ogrp, ugrp, index);
        // A missing or empty element gives 0, so callers cannot tell it from a stored 0.
        return element && element->dl > 0 ? cfgdata_bytes(element)[0] : 0;
    }
};

// Both version numbers must already be in the pool; a context made earlier does not follow a later
// change.
rule_context context_of(cfg_pool *pool)
{
    return {pool, pool->pbx_features, pool->pbx_values, pool->fw_major, pool->fw_minor};
}

// Model rules.  type is the pool's model type; a row that goes on with the
// rules of another model calls that row with the same type.
void rules_sodrin_j(rule_context &c)
{
    // The base for the SODRIN_J group of models, and also for the SODRIN_K group, which adds its
    // door and analogue flags before calling it.
    c.flags(1, "moh_ext, ab_audio");
    c.flags(0, "hw");
    c.values_list("#systel 2, #port 10, #init_port 8, #pb 200");
}

// Shared by PENDRA_D, PENDRA_E, PENDRA_I and KELMOR_A, which differ here in emerg_no, the port
// counts and two rules that depend on the country code. The country element has to be in the pool
// by now; without it first_byte gives 0 and neither country rule applies.
void rules_pendra_e(rule_context &c, int type)
{
    c.flag("emerg_no", type == MODEL_PENDRA_E ? 0 : 1);
    c.flags(
        1, "basic_analogue_types, freq, vst_makeln, sio_app, switchbox_fix, simple_pbx, can_clip, can_flash, "
           "ptmp_only, use_capi_app_type, barring_ext, ava_sms");
    c.flags(0,
            "cost_del, group_options, cti_if, restart, mute_call, valid_timer_09, timings, tmsrv, sub_pbx, "
            "park_code, partial_rr, dekade, hw, wt_clock, x31, wakeup, ab_tfe");
    // Has to follow the list above, which has just set ptmp_only to 1. It needs a nonzero minor
    // version as well as the country byte 6.
    if (type == MODEL_PENDRA_E && c.minor != 0 && c.first_byte(CFG_COUNTRY_CODE) == 6)
        c.flag("ptmp_only", 0);
    if (type == MODEL_PENDRA_I && c.first_byte(CFG_COUNTRY_CODE) != 0)
        c.flag("line_9", 1);
    // These lists also lower what newer firmware raised: with major 67, #prefix_barred returns
    // from 40 to 20 and #lines from 64 to 12.
    c.values_list(
        "#prefix_barred 20, #prefix_free 40, barring_prefix_l 20, #sms 1, #keybox 0, #door_relay 0, "
        "#lines 12, #ext_s0 1, #int_s0 2, #pb 200, #groups 3");
    c.value("#port", type == MODEL_PENDRA_E ? 6 : 4);
    c.value("#init_port", type == MODEL_PENDRA_E ? 6 : 4);
}

// Serves PENDRA_F and PENDRA_G. Costs stay on for PENDRA_G alone; for PENDRA_F the caller has
// already switched off the cost log and limit as well.
void rules_pendra_g(rule_context &c, int type)
{
    c.flag("costs", type == MODEL_PENDRA_G ? 1 : 0);
    c.flags(0, "is0_def_nr_editable, rem_dial, cti, fnp_editable, ddi_fb, cost_del, group_options, sio_app, "
               "cti_if, restart, mute_call, call_rhythm_m, valid_timer_09, timings, sub_pbx, star_replace, "
               "park_code, partial_rr, dekade, hw, wt_clock, x31, wakeup, vxp");
    c.flags(1,
            "freq, basic_analogue_types, vst_makeln, switchbox_fix, tmsrv, simple_pbx, can_clip, can_flash, "
            "ptmp_only, use_capi_app_type, barring_ext, ava_sms");
    c.values_list(
        "#prefix_barred 20, #prefix_free 40, barring_prefix_l 20, #sms 1, #keybox 0, #door_relay 0, "
        "#lines 12, #ext_s0 1, #int_s0 0, #port 2, #init_port 2, #pb 200, #groups 3");
}

void rules_tamrel_d(rule_context &c)
{
    c.flags(1, "moh_ext, ab_audio");
    c.flags(0, "hw");
    // #pb goes back to 300 here, although the firmware rules raise it to 800 above major 43 and to
    // 1000 above 44.
    c.values_list("#port 8, #init_port 8, #pb 300");
}

void rules_kolvan_j(rule_context &c)
{
    c.flags(1, "lan_on_pbx, wlan, dect_station, can_clip, can_flash, valid_timer_12");
    c.flags(0, "num_updates");
    // Caps counts the firmware rules raise above major 60: #lines drops from 64 to 32 and #acl
    // from 125 to 32.
    c.values_list("first_lan_slot 1, #max_lan_modules 1, #systel 2, #port 32, dect_station_port_offset 16, "
                  "#dect_station 1, #dect_station_singlecell 1, #tam 16, #lines 32, #acl 32, #vio 53");
}

void rules_corvane_b(rule_context &c, int type)
{
    c.flags(0, "cost_del, group_options, sio_app, cti_if, restart, is0_def_nr, mute_call, call_rhythm_m, "
               "floatcost, valid_timer_09, costs, pbx_fw_ver, pbx_infos, pbx_rs_ext, pbx_rs_update, "
               "pbx_rs_service, timings, tmsrv, rem_dial, groups, anlg_clip_redir, sub_pbx, star_replace, "
               "park_code, partial_rr, dekade, hw, wt_clock, lcr, x31, wakeup");
    c.flags(1, "switchbox_fix, time_limit, simple_pbx, can_clip, can_flash, ptmp_only, use_capi_app_type");
    // CORVANE_A keeps what defaults and firmware rules gave it, so at major 47 or below
    // barring_ext stays 0 and #prefix_barred stays 10.
    if (type != MODEL_CORVANE_A) {
        c.flags(1, "barring_ext, ava_sms, ab_tfe");
        c.values_list("#prefix_barred 20, #prefix_free 40, #sms 1, barring_prefix_l 20");
    }
    // The firmware 1.2 of these models needs the reset fix.
    cfg_data *version = cfgp_find(c.pool, CFG_FIRMWARE_VERSION);
    if (version) {
        // The element's length bounds the text, so the search does not rely on a terminating zero.
        // A missing version element leaves reset_bug unset.
        const std::string_view text(reinterpret_cast<const char *>(cfgdata_bytes(version)), version->dl);
        if (text.find("1.2") != std::string_view::npos)
            c.flag("reset_bug", 1);
    }
    c.values_list("#keybox 0, #door_relay 0, #lines 12, #ext_s0 1, #int_s0 2, #pb 200");
    c.value("#port", type == MODEL_CORVANE_C ? 6 : 4);
    c.value("#init_port", type == MODEL_CORVANE_C ? 6 : 4);
}

// One body for four models, with PENDRA_C as the largest. Traced for PENDRA_B: emerg_no 0, freq 1,
// sio_app 1, vst_makeln 0, #port 4 and is0_number 1. PENDRA_C instead gets sio_app 0, vst_makeln
// 1, #port 8 and is0_number 2, and its emerg_no is not touched.
void rules_pendra_a(rule_context &c, int type)
{
    if (type == MODEL_ZARVO_A || type == MODEL_PENDRA_A) {
        c.flag("moh_ext", 1);
        c.flag("can_unit_pulse", 0);
    }
    if (type != MODEL_PENDRA_C) {
        c.flag("valid_timer_09", 0);
        c.flag("use_capi_app_type", 1);
        c.flag("emerg_no", 0);
    }
    c.flags(0,
            "wt_clock, context, backlight, cost_del, restart, sub_pbx, star_replace, park_code, partial_rr, "
            "rem_dial, dekade, hw, x31, vio");
    c.flags(1, "basic_analogue_types, switchbox_init, can_clip, can_flash, ptmp_only");
    c.flag("freq", type == MODEL_ZARVO_A || type == MODEL_PENDRA_A ? 0 : 1);
    // Both outcomes are written out, because sio_app is on by default and has to be switched off
    // for PENDRA_C.
    c.flags(type == MODEL_PENDRA_C ? 0 : 1, "sio_app, switchbox_fix, simple_pbx");
    c.flag("vst_makeln", type == MODEL_PENDRA_B ? 0 : 1);
    c.values_list(
        "#no_pin_numbers 1, #keybox 0, #door_relay 0, #lines 12, #ext_s0 1, #int_s0 2, #init_port 4, "
        "#pb 200, systel_p_offset_0x76 6, #groups 3");
    c.value("#port", type == MODEL_PENDRA_C ? 8 : 4);
    c.value("is0_number", type == MODEL_PENDRA_C ? 2 : 1);
    if (type == MODEL_PENDRA_C)
        c.values_list("#port_offset_2 6, #port_init_2 2, #port_ext_base_2 15");
}

// Runs the one branch that fits the model and overwrites defaults and firmware results. Flags that
// a branch does not name keep their earlier value. slot5_module matters to the TAMREL_A branch
// alone.
void apply_model_rules(rule_context &c, int type, int slot5_module)
{
    // The three version switches shared by many branches: m47 is 1 from major 48, dect_stations
    // goes from 2 to 4 at 67, and small_ports from 22 to 30 at 48.
    const int m47 = c.major > 47 ? 1 : 0;
    const int dect_stations = c.major > 66 ? 4 : 2;
    const int small_ports = c.major < 48 ? 22 : 30;

    switch (type) {
    case MODEL_KOLVAN_A:
    case MODEL_KOLVAN_B:
    case MODEL_KOLVAN_C:
    case MODEL_ZARVO_H:
    case MODEL_ZARVO_I:
    case MODEL_ZARVO_J:
        c.flags(1, "no_usb, pbx_modules, moh_ext, can_swap_modules, legacy_buttons");
        c.flag("am", m47);
        c.flag("dect_station", m47);
        c.values_list("#systel 32, #init_port 3, dect_station_port_offset 76, #dect_station_singlecell 2, "
                      "#vio_groups 4, baby_slot 4");
        // At major 48, where dect_station also turns on, 16 ports are added: 76 + 16 = 92. Counted
        // from 0, they begin at the dect_station_port_offset of 76.
        c.value("#port", c.major < 48 ? 76 : 92);
        c.value("#dect_station", dect_stations);
        break;
    case MODEL_KOLVAN_D:
    case MODEL_KOLVAN_E:
    case MODEL_ZARVO_K:
    case MODEL_ZARVO_L:
        c.flags(1, "no_usb, pbx_modules, moh_ext, can_swap_modules, legacy_buttons");
        c.flag("am", m47);
        c.flag("dect_station", m47);
        // Written as an explicit 0 up to major 64 and as 1 from 65 on, whereas the KOLVAN_F branch
        // sets both module flags for any version.
        c.flag("module_up0", c.major > 64);
        c.flag("module_lan_ripanb", c.major > 64);
        c.values_list(
            "#systel 32, #init_port 3, dect_station_port_offset 76, #dect_station_singlecell 2, #vio 53, "
            "#sip_accounts 10, baby_slot 4");
        c.value("#port", c.major < 48 ? 76 : 92);
        c.value("#dect_station", dect_stations);
        break;
    case MODEL_KOLVAN_F:
    case MODEL_KOLVAN_G:
    case MODEL_KOLVAN_H:
    case MODEL_ZARVO_M:
    case MODEL_ZARVO_N:
    case MODEL_ZARVO_O:
        c.flags(1,
                "am, am_on_board, anlg_clip_on_board, pbx_modules, can_swap_modules, lan_restrict_kolvanf, "
                "module_up0, module_lan_ripanb");
        c.flags(0, "tfe_adapt");
        c.flag("dect_station", m47);
        c.values_list(
            "#systel 32, #port 96, #init_port 3, dect_station_port_offset 80, #dect_station_singlecell 2, "
            "#vio 53, #sip_accounts 10, baby_slot 4");
        c.value("#dect_station", dect_stations);
        break;
    case MODEL_TAMREL_A:
    case MODEL_ZARVO_G:
        // pbx_modules is more than a yes or no: this branch stores 2, the KOLVAN_A branch 1 and
        // the SODRIN_G branch 0. Testing for nonzero and testing for 1 therefore give different
        // answers.
        c.flag("pbx_modules", 2);
        c.flags(1, "can_alarm, am, ext_speaker_on_board, moh_ext, freq, sensor_hw");
        c.flag("dect_station", m47);
        c.flag("up0", m47);
        c.values_list("#systel 14, #init_port 6, dect_station_port_offset 22, up0_port_offset 38, "
                      "#dect_station_singlecell 2, #vio 53, #tam 8");
        // From major 48 the count grows from 22 to 38, so the added ports start at the
        // dect_station_port_offset of 22 and end just before the up0_port_offset of 38.
        c.value("#port", c.major < 48 ? 22 : 38);
        // Module 63 in slot 5 turns the default of 1 into 0; any other id keeps 1.
        c.value("def_moh", slot5_module != 63 ? 1 : 0);
        c.value("#dect_station", dect_stations);
        break;
    case MODEL_SODRIN_A:
    case MODEL_ZARVO_F:
    case MODEL_SODRIN_B:
    case MODEL_ZARVO_E:
    case MODEL_SODRIN_C: {
        const bool sodrin_b = type == MODEL_SODRIN_B || type == MODEL_ZARVO_E;
        c.flag("pbx_modules", 2);
        c.flags(1, type == MODEL_SODRIN_C ? "can_alarm, freq" : "can_alarm, am, freq, sensor_hw");
        c.flags(0, "moh_ext");
        c.flag("dect_station", m47);
        c.values_list("#systel 14, dect_station_port_offset 16, #dect_station 1, #dect_station_singlecell 1, "
                      "#vio 53");
        c.value("#port", small_ports);
        c.value("#init_port", sodrin_b ? 4 : 8);
        // The two special ports are the last two of #init_port, counted from 0: ports 2 and 3 when
        // it is 4, ports 6 and 7 when it is 8. The three values have to change together.
        c.value("tfe_voice_port", sodrin_b ? 2 : 6);
        c.value("moh_port", sodrin_b ? 3 : 7);
        break;
    }
    case MODEL_SODRIN_D:
        c.flag("pbx_modules", 2);
        // Unlike the SODRIN_A branch, dect_station is on for every firmware here, and #port stays
        // at 22 from major 48 on.
        c.flags(1, "can_alarm, freq, dect_station, dect_station_inofficial");
        c.flags(0, "moh_ext");
        c.values_list("dect_station_port_offset 16, #dect_station 1, #dect_station_singlecell 1, #systel 14, "
                      "#port 22, #init_port 4, #vio 53");
        break;
    case MODEL_SODRIN_F:
    case MODEL_ZARVO_S:
    case MODEL_OSTREL_A:
        c.flags(1, "am_on_board, anlg_clip_on_board, dect_station");
        c.values_list(
            "#dect_station_singlecell 2, #systel 4, #port 96, #vio 53, dect_station_port_offset 20, "
            "def_curdigits 2");
        c.value("#dect_station", dect_stations);
        break;
    case MODEL_SODRIN_G:
    case MODEL_SODRIN_H:
    case MODEL_SODRIN_I:
        c.flag("pbx_modules", 0);
        c.flags(1, "can_alarm, freq, dect_station");
        c.flags(0, "moh_ext");
        c.values_list("#systel 4, #init_port 8, dect_station_port_offset 12, #dect_station 1, "
                      "#dect_station_singlecell 1, tfe_voice_port_dip 1, moh_port 6, #vio 53");
        c.value("#port", small_ports);
        // SODRIN_G gets -1, the same as the default for no port set. The other two use port 7,
        // next to moh_port 6, which is the reverse of the order in the SODRIN_A branch.
        c.value("tfe_voice_port", type == MODEL_SODRIN_G ? -1 : 7);
        break;
    case MODEL_SODRIN_K:
    case MODEL_SODRIN_M:
    case MODEL_SODRIN_O:
    case MODEL_SODRIN_Q:
    case MODEL_ZARVO_B:
    case MODEL_ZARVO_C:
        c.flags(1, "sodrinxx_door, can_clip, can_flash, freq");
        rules_sodrin_j(c);
        break;
    case MODEL_SODRIN_J:
    case MODEL_SODRIN_L:
    case MODEL_SODRIN_N:
    case MODEL_SODRIN_P:
        rules_sodrin_j(c);
        break;
    case MODEL_PENDRA_D:
    case MODEL_PENDRA_I:
    case MODEL_KELMOR_A:
        // Firmware above major 43 switches star_replace on and rules_pendra_e leaves it alone, so
        // it is cleared here for these three models while PENDRA_E keeps it.
        c.flags(0, "star_replace");
        rules_pendra_e(c, type);
        break;
    case MODEL_PENDRA_E:
        rules_pendra_e(c, type);
        break;
    case MODEL_PENDRA_F:
        c.flags(0, "lcr, vxp, timer, costs_log, costs_limit");
        c.flags(1, "no_usb, skip_def_0");
        rules_pendra_g(c, type);
        break;
    case MODEL_PENDRA_G:
        rules_pendra_g(c, type);
        break;
    case MODEL_PENDRA_H:
    case MODEL_ZARVO_P:
        c.flags(1,
                "no_usb, simple_phone_opt, time_limit, analogue_only, div_internal_only, skip_def_0, "
                "use_capi_app_type, basic_analogue_types, one_line_pbx, combine_ava, simple_pbx, can_clip, "
                "can_flash");
        // The list is long because it must undo both the defaults and firmware rows: floatcost and
        // tmsrv, for instance, come from the rows above 41 and 44.
        c.flags(
            0,
            "lcr_s0, clir, colp, pbx_rs, pbx_rs_update, pbx_rs_service, pbx_rs_ext, floatcost, costs, "
            "cti_if, ptp_group_ext, timings, voicebox_dtmf, complex_tfe, busy_on_busy, valid_timer_08, "
            "call_rhythm_m, tmsrv, switchbox, wt_clock, moh_ext, can_unit_pulse, freq, valid_timer_09, "
            "group_options, emerg_no, context, backlight, sio_app, cost_del, restart, vst_makeln, sub_pbx, "
            "park_code, partial_rr, rem_dial, dekade, hw, x31, vio");
        c.values_list("#no_pin_numbers 1, #keybox 0, #lines 12, #ext_s0 1, #int_s0 2, #port 4, #init_port 4, "
                      "#pb 200, #groups 3");
        break;
    case MODEL_TAMREL_B:
        c.flag("bell", 1);
        c.value("#init_port_offset", 2);
        rules_tamrel_d(c);
        break;
    case MODEL_TAMREL_D:
    case MODEL_TAMREL_E:
    case MODEL_ZARVO_D:
        rules_tamrel_d(c);
        break;
    case MODEL_TAMREL_C:
        // Has the same moh_ext and hw settings as rules_tamrel_d but not ab_audio, and 12 ports
        // instead of 8, so it does not call that function.
        c.flags(1, "bell, moh_ext");
        c.flags(0, "hw");
        c.values_list("#port 12, #init_port 12, #pb 300");
        break;
    case MODEL_KOLVAN_I:
        c.flags(1, "can_alarm, freq");
        c.flags(0, "moh_ext");
        c.flag("dect_station", m47);
        c.values_list("#systel 14, #init_port 8, dect_station_port_offset 16, #dect_station 1, "
                      "#dect_station_singlecell 1");
        c.value("#port", small_ports);
        break;
    case MODEL_TAMREL_F:
    case MODEL_TAMREL_G:
    case MODEL_ZARVO_Q:
    case MODEL_ZARVO_R:
        c.flags(1, "am_on_board, anlg_clip_on_board, can_swap_modules");
        c.flag("dect_station", m47);
        c.values_list(
            "#systel 32, #port 96, #init_port 12, dect_station_port_offset 20, #dect_station_singlecell 2, "
            "#vio 53, baby_slot 4, def_curdigits 2");
        c.value("#dect_station", dect_stations);
        break;
    case MODEL_KOLVAN_J:
        rules_kolvan_j(c);
        break;
    case MODEL_KOLVAN_K:
        rules_kolvan_j(c);
        // Follows the shared rules as the one difference from KOLVAN_J; sio_app is on by default.
        c.flag("sio_app", 0);
        break;
    case MODEL_CORVANE_A:
        // rules_corvane_b does not switch any of these four back on, so they stay off after the
        // call.
        c.flags(0, "sms, switchbox_ext, call_rhythm, emerg_no");
        rules_corvane_b(c, type);
        break;
    case MODEL_CORVANE_B:
    case MODEL_CORVANE_C:
        rules_corvane_b(c, type);
        break;
    case MODEL_ZARVO_A:
    case MODEL_PENDRA_A:
    case MODEL_PENDRA_B:
    case MODEL_PENDRA_C:
        rules_pendra_a(c, type);
        break;
    default:
        break; // no rules (15, or a model id that was not found)
    }
}

} // namespace

// Gives the starting range and must run before the firmware rules: they raise subscriber_count for
// newer versions, and a later call here would put it back to 49.
void pbx_features_subscriber_range(cfg_pool *pool)
{
    JX_ASSERT(pool && pool->description);
    pbx_description *d = pool->description;
    // Before major 48 the range starts at a fixed subscriber, from 48 on at 0.
    d->first_subscriber = pool->fw_major < 48 ? PBX_FIXED_FIRST_SUBSCRIBER : 0;
    d->subscriber_count = 49;
}

// Fills the lowest layer. Running it again after the other rules would overwrite their results,
// for example #lines, is0_number and ptmp_only.
void pbx_features_defaults(cfg_pool *pool)
{
    rule_context c = context_of(pool);
    for (const named_value &v : default_values)
        c.value(v.name, v.value);
    variables_set(c.values, "dect_name", "Feluno A");
    variables_set(c.values, "qza_name", "QZA");
    c.flags(1, default_features_on);
    c.flags(0, default_features_off);
}

void pbx_features_firmware_rules(cfg_pool *pool)
{
    JX_ASSERT(pool && pool->description);
    rule_context c = context_of(pool);
    for (const firmware_rule &rule : firmware_rules) {
        const int actual = rule.on == 'M' ? c.major : c.version();
        // For 48.0 the 'M' 47 row applies, but 'V' 48000 does not, since 48000 is not above 48000;
        // 48.1 gets both. The 'M' 48 row waits for major 49.
        if (actual <= rule.above)
            continue;
        c.flags(1, rule.flags_on);
        // Clearing follows setting, so a name in both lists of a row would end up as 0.
        c.flags(0, rule.flags_off);
        c.values_list(rule.values);
    }
    if (c.major > 42)
        c.flag("bill_remote", developer_mode ? 1 : 0);
    // Replaces the default of 6 from major 67 on, with one more in developer mode.
    if (c.major > 66)
        c.value("#io_malfunction", developer_mode ? 8 : 7);

    pbx_description *d = pool->description;
    // The highest range is tested first: 55 and up gives 125, 48 to 54 gives 100, 44 to 47 gives
    // 89. Up to 43 the count stays at the 49 set by pbx_features_subscriber_range.
    if (c.major > 54)
        d->subscriber_count = 125;
    else if (c.major > 47)
        d->subscriber_count = 100;
    else if (c.major > 43)
        d->subscriber_count = 89;

    // Major 50 gets these flags ahead of the table, which grants orbelb and orbela_wc from major
    // 56, orbelc from 61.1 and remote_srv_extn from 67.1. The test is for equality, so 51 does not
    // inherit them from here.
    if (c.major == 50) {
        c.flags(1, "orbelb, orbelc, orbela_wc");
        if (c.minor == 1)
            c.flag("remote_srv_extn", 1);
    }
    // Comes after the table because lcr_xxl and vio may just have been switched on there. The new
    // qza_name replaces the default text, so the defaults have to be in place first.
    if (oem_variant == 4) {
        c.flags(0, "lcr_xxl, vio");
        variables_set(c.values, "qza_name", "Duvede Vovezuririvu");
        if (c.major > 47)
            c.flag("msn_ac_prefix", 1);
    }
}

void pbx_features_model_rules(cfg_pool *pool)
{
    JX_ASSERT(pool && pool->description);
    rule_context c = context_of(pool);
    // The model type and the module ids must be known by now. An unknown type matches no branch
    // and leaves the tables as the firmware rules made them, without a #port value from here.
    apply_model_rules(c, pool->description->model_type, pool->module_ids[5]);
}

void pbx_features_final_rules(cfg_pool *pool)
{
    JX_ASSERT(pool && pool->description);
    rule_context c = context_of(pool);
    pbx_description *d = pool->description;
    // Firmware above major 47 switches valid_timer_0e on, but a model such as CORVANE_B may since
    // have removed groups, on which that timer type depends.
    if (!c.feature("groups"))
        c.flag("valid_timer_0e", 0);
    // With fnp the number is fixed at 88; otherwise it is 10 above the subscriber count, so major
    // 45 gives 89 + 10 = 99. This entry in pbx_values is separate from the flag of the same name
    // in pbx_features.
    c.value("is0_def_nr", c.feature("fnp") ? 88 : d->subscriber_count + 10);
    // dekade is on by default and off from major 44 or by model. While it is on, number_offset
    // keeps the value it already had.
    if (!c.feature("dekade"))
        d->number_offset = 0;
    static constexpr std::uint8_t layout_pb2[5] = {31, 0, 32, 0, 1};
    static constexpr std::uint8_t layout[5] = {30, 0, 30, 1, 0};
    // sizeof layout serves both choices, so the two arrays must keep the same length, and
    // phonebook_layout needs room for those 5 bytes.
    std::memcpy(d->phonebook_layout, c.feature("pb2") ? layout_pb2 : layout, sizeof layout);
}

// Compares the finished numbers with the fixed limits and changes nothing. #port comes from the
// model rules, so a check before them would miss it. A value equal to its limit passes.
void pbx_features_check_limits(cfg_pool *pool)
{
    variables *values = pool->pbx_values;
    if (variables_get_int(values, "#ext_s0") > PBX_S0_PORTS ||
        variables_get_int(values, "#int_s0") > PBX_S0_PORTS)
        jx_assert_fail("pbx_init", __LINE__);
    if (variables_get_int(values, "#port") > PBX_PORTS)
        jx_assert_fail("pbx_init", __LINE__);
    if (variables_get_int(values, "#lines") > PBX_LINES)
        jx_assert_fail("pbx_init", __LINE__);
}

void pbx_features_edition_rules(cfg_pool *pool)
{
    if (remote_pbx_mode)
        variables_set_int(pool->pbx_features, "remote_cfg", 1);
    // Several models set ptmp_only to 1, so this has to come after the model rules for the 0 to
    // last.
    if (developer_mode)
        variables_set_int(pool->pbx_features, "ptmp_only", 0);
}
