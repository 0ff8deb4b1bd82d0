// The catalogue of configuration elements: every element address the data
// layer reads or writes, by name.  An element is addressed by (group,
// subgroup, index); each name below expands to the three arguments that the
// pool's element functions take, so a call reads
//
//     pool_set_byte(pool, CFG_CURRENCY_DIGITS, 2, 0);
//     pool_get_byte(pool, CFG_PORT_SUBSCRIBER(port), &value, 0);
//
// A plain name is a single element (index 0); a name with an argument is a
// table whose index the caller gives (a port, a subscriber position, an
// entry).  Each comment says what the element holds, or, for the settings
// the server only carries to and from the PBX, their kind and factory value;
// a feature flag in quotes is the one that makes the element exist.  Those
// carried settings keep their subgroup number in their name.
#pragma once

// The PBX model types, as the model table maps model ids to them.
enum pbx_model_type {
    MODEL_KOLVAN_A = 1,
    MODEL_KOLVAN_B = 2,
    MODEL_KOLVAN_C = 3,
    MODEL_KOLVAN_D = 4,
    MODEL_KOLVAN_E = 5,
    MODEL_KOLVAN_F = 7,
    MODEL_KOLVAN_G = 8,
    MODEL_KOLVAN_H = 9,
    MODEL_TAMREL_A = 10,
    MODEL_SODRIN_A = 11,
    MODEL_SODRIN_B = 12,
    MODEL_SODRIN_C = 13,
    MODEL_SODRIN_D = 14,
    MODEL_SODRIN_E = 15,
    MODEL_SODRIN_F = 16,
    MODEL_SODRIN_G = 17,
    MODEL_SODRIN_H = 18,
    MODEL_SODRIN_I = 19,
    MODEL_SODRIN_J = 20,
    MODEL_SODRIN_K = 21,
    MODEL_SODRIN_L = 22,
    MODEL_SODRIN_M = 23,
    MODEL_SODRIN_N = 24,
    MODEL_SODRIN_O = 25,
    MODEL_SODRIN_P = 26,
    MODEL_SODRIN_Q = 27,
    MODEL_PENDRA_A = 30,
    MODEL_PENDRA_B = 31,
    MODEL_PENDRA_C = 32,
    MODEL_PENDRA_D = 33,
    MODEL_PENDRA_E = 34,
    MODEL_PENDRA_F = 35,
    MODEL_PENDRA_G = 36,
    MODEL_PENDRA_H = 37,
    MODEL_PENDRA_I = 38,
    MODEL_TAMREL_B = 41,
    MODEL_TAMREL_C = 42,
    MODEL_TAMREL_D = 43,
    MODEL_TAMREL_E = 44,
    MODEL_KOLVAN_I = 50,
    MODEL_TAMREL_F = 51,
    MODEL_TAMREL_G = 52,
    MODEL_KOLVAN_J = 60,
    MODEL_KOLVAN_K = 61,
    MODEL_CORVANE_A = 101,
    MODEL_CORVANE_B = 102,
    MODEL_CORVANE_C = 103,
    MODEL_KELMOR_A = 150,
    MODEL_ZARVO_A = 201,
    MODEL_ZARVO_B = 202,
    MODEL_ZARVO_C = 203,
    MODEL_ZARVO_D = 204,
    MODEL_ZARVO_E = 205,
    MODEL_ZARVO_F = 206,
    MODEL_ZARVO_G = 207,
    MODEL_ZARVO_H = 208,
    MODEL_ZARVO_I = 209,
    MODEL_ZARVO_J = 210,
    MODEL_ZARVO_K = 211,
    MODEL_ZARVO_L = 212,
    MODEL_ZARVO_M = 213,
    MODEL_ZARVO_N = 214,
    MODEL_ZARVO_O = 215,
    MODEL_ZARVO_P = 220,
    MODEL_ZARVO_Q = 221,
    MODEL_ZARVO_R = 222,
    MODEL_ZARVO_S = 223,
    MODEL_OSTREL_A = 301,
};

// Key groups: the keys of a phone are the elements (40, key, port), those of
// a key box (48, key, key box); key templates use the same layout in the
// groups 140 and 148 (pbx_button_templates.h).
constexpr int CFG_PHONE_KEY_GROUP = 40;
constexpr int CFG_KEYBOX_KEY_GROUP = 48;
#define CFG_PHONE_KEY(key, port) CFG_PHONE_KEY_GROUP, (key), (port)
#define CFG_KEYBOX_KEY(key, keybox) CFG_KEYBOX_KEY_GROUP, (key), (keybox)

// Lines: the subgroups 11 to 25 of a line are fifteen option bytes that the
// line table keeps as one block (subgroup, line).
#define CFG_LINE_OPTION_BLOCK(subgroup, line) 5, (subgroup), (line)

// LAN modules: the module in a slot has the group 55 + slot.  Its address
// texts (subgroups 0 to 8) begin with byte 0x01 until the user enters them.
constexpr int CFG_LAN_FIRST_GROUP = 55;
// Five bytes: number type 4, then each of the four channels 1 on, 2 off.
#define CFG_LAN_CHANNELS(slot) (CFG_LAN_FIRST_GROUP + (slot)), 9, 0
// Second byte: B channels of the module's WAN port.
#define CFG_LAN_WAN_CHANNELS(slot) (CFG_LAN_FIRST_GROUP + (slot)), 13, 0
// Second byte: subscriber of the module's router.
#define CFG_LAN_ROUTER(slot) (CFG_LAN_FIRST_GROUP + (slot)), 20, 0
// Second byte: DSL in use on a SIP or hybrid module.
#define CFG_LAN_DSL(slot) (CFG_LAN_FIRST_GROUP + (slot)), 33, 0
// Text: name of a SIP account of the module.
#define CFG_LAN_ACCOUNT_NAME(slot, account) (CFG_LAN_FIRST_GROUP + (slot)), 35, (account)
// Texts: the module's IP address and netmask, and further address texts
// (0, 1, and 4 to 6 with "lan_with_modules").
#define CFG_LAN_IP_ADDRESS(slot) (CFG_LAN_FIRST_GROUP + (slot)), 2, 0
#define CFG_LAN_NETMASK(slot) (CFG_LAN_FIRST_GROUP + (slot)), 3, 0
#define CFG_LAN_TEXT_0(slot) (CFG_LAN_FIRST_GROUP + (slot)), 0, 0
#define CFG_LAN_TEXT_1(slot) (CFG_LAN_FIRST_GROUP + (slot)), 1, 0
#define CFG_LAN_TEXT_4(slot) (CFG_LAN_FIRST_GROUP + (slot)), 4, 0
#define CFG_LAN_TEXT_5(slot) (CFG_LAN_FIRST_GROUP + (slot)), 5, 0
#define CFG_LAN_TEXT_6(slot) (CFG_LAN_FIRST_GROUP + (slot)), 6, 0
// Texts: two addresses on the PBX's side (with "lan_on_pbx"), index 0 and 1.
#define CFG_LAN_PBX_ADDRESS(slot, i) (CFG_LAN_FIRST_GROUP + (slot)), 8, (i)
// Text: the PBX's area code as the module keeps it, after a byte 0x01.
#define CFG_LAN_AREA_CODE(slot) (CFG_LAN_FIRST_GROUP + (slot)), 52, 0
// Access account of a port position of the module (index: position).
#define CFG_LAN_ACCESS_ACCOUNT(slot, i) (CFG_LAN_FIRST_GROUP + (slot)), 19, (i)
// Subgroups of the module's access records by kind of member (index: record).
constexpr int CFG_LAN_ACCESS_KIND_16 = 16;
constexpr int CFG_LAN_ACCESS_KIND_17 = 17;

// ---------------------------------------------------------------- 0
// System settings (one element each unless noted).

// First byte: offset of the internal numbering (0 for decade numbering).
#define CFG_NUMBER_OFFSET 0, 0, 0
// Text: the PBX's own area code.
#define CFG_AREA_CODE 0, 1, 0
// Four bytes, default zero.
#define CFG_SYSTEM_BLOCK_2 0, 2, 0
// Byte: subscriber of the switch box (with "switchbox").
#define CFG_SWITCHBOX_EXTENSION 0, 5, 0
// Byte: subscriber of the bell (with "bell").
#define CFG_BELL_SUBSCRIBER 0, 6, 0
// Digits of the remote service (remote service edition).
#define CFG_SERVICE_DIGITS 0, 7, 0
// Byte: a hidden option.
#define CFG_SYSTEM_OPTION_9 0, 9, 0
// Byte, default 1.
#define CFG_SYSTEM_OPTION_10 0, 10, 0
// Byte, default 1.
#define CFG_SYSTEM_OPTION_11 0, 11, 0
// Byte, default 0.
#define CFG_SYSTEM_OPTION_12 0, 12, 0
// Byte, default 0.
#define CFG_SYSTEM_OPTION_13 0, 13, 0
// Byte, default 0.
#define CFG_SYSTEM_OPTION_14 0, 14, 0
// Byte, default 0.
#define CFG_SYSTEM_OPTION_15 0, 15, 0
// Byte, default 0.
#define CFG_SYSTEM_OPTION_16 0, 16, 0
// Byte, default 0.
#define CFG_SYSTEM_OPTION_17 0, 17, 0
// Byte, default 0.
#define CFG_SYSTEM_OPTION_18 0, 18, 0
// Byte: subscriber of the audio device (with "am_active").
#define CFG_AUDIO_SUBSCRIBER 0, 20, 0
// Word, default 100 (with "wt_clock").
#define CFG_WORLD_CLOCK_OPTION 0, 21, 0
// Byte, default 0.
#define CFG_SYSTEM_OPTION_22 0, 22, 0
// Byte, default 0.
#define CFG_SYSTEM_OPTION_24 0, 24, 0
// Byte, default 87 (with "fax_switch").
#define CFG_FAX_SWITCH 0, 25, 0
// Byte: DECT base stations in use (with "dect_station").
#define CFG_DECT_STATIONS_ON 0, 27, 0
// Byte, default 0.
#define CFG_SYSTEM_OPTION_28 0, 28, 0
// Byte: DECT multi-cell mode (with "dect_multicell").
#define CFG_DECT_MULTICELL_MODE 0, 29, 0
// Byte, default 0 (with "switch_settings").
#define CFG_SWITCH_SETTINGS 0, 30, 0

// ---------------------------------------------------------------- 1
// Access code, music on hold, country, holiday years and further PBX settings.

// Four bytes: the PBX access code, zero bytes until set; secret, never logged.
#define CFG_ACCESS_CODE 1, 0, 0
// Byte, default 0.
#define CFG_PBX_OPTION_1 1, 1, 0
// Byte: music on hold, default "def_moh".
#define CFG_MUSIC_ON_HOLD 1, 2, 0
// Byte: the country, from "country:code"; read-only outside the developer edition.
#define CFG_COUNTRY_CODE 1, 3, 0
// Byte, default 4.
#define CFG_PBX_OPTION_5 1, 5, 0
// Byte, default 0.
#define CFG_PBX_OPTION_6 1, 6, 0
// Byte, default 4.
#define CFG_PBX_OPTION_7 1, 7, 0
// Byte, default 6.
#define CFG_PBX_OPTION_8 1, 8, 0
// Byte, default 1 (with "tfe_adapt").
#define CFG_DOOR_ADAPTER_OPTION_9 1, 9, 0
// Byte, default 4 (with "tfe_adapt").
#define CFG_DOOR_ADAPTER_OPTION_10 1, 10, 0
// Byte, default 4 (with "tfe_adapt").
#define CFG_DOOR_ADAPTER_OPTION_11 1, 11, 0
// Byte: the holiday table's first year plus 48 (with "holiday").
#define CFG_HOLIDAY_YEAR 1, 12, 0
// Byte: its second year plus 48 (with "holiday").
#define CFG_HOLIDAY_NEXT_YEAR 1, 13, 0
// Byte, default 0 (with "holiday").
#define CFG_HOLIDAY_OPTION 1, 14, 0
// Byte: call-list call-back access (with "calllist_cb_access").
#define CFG_CALL_LIST_CALLBACK 1, 15, 0

// ---------------------------------------------------------------- 2
// System timings (with "timings" unless noted).

// Word, default 45.
#define CFG_TIMING_0 2, 0, 0
// Word, default 240.
#define CFG_TIMING_1 2, 1, 0
// Byte, default 15.
#define CFG_TIMING_2 2, 2, 0
// Byte, default 10.
#define CFG_TIMING_3 2, 3, 0
// Word, default 600 (always).
#define CFG_TIMING_4 2, 4, 0
// Byte, default 90.
#define CFG_TIMING_5 2, 5, 0
// Word, default 15.
#define CFG_TIMING_6 2, 6, 0
// Word, default 45.
#define CFG_TIMING_7 2, 7, 0

// ---------------------------------------------------------------- 3
// Call costs.

// Four bytes: the connection code, zero bytes by default; secret, never logged.
#define CFG_CONNECTION_CODE 3, 0, 0
// Byte, default 0.
#define CFG_COST_OPTION_1 3, 1, 0
// Word: cost unit, 61 with "floatcost" and three decimals, else 6.
#define CFG_COST_UNIT_2 3, 2, 0
// Byte, default 0.
#define CFG_COST_OPTION_3 3, 3, 0
// Byte, default 0.
#define CFG_COST_OPTION_4 3, 4, 0
// Word: cost unit, as CFG_COST_UNIT_2.
#define CFG_COST_UNIT_5 3, 5, 0
// Text: the currency, default "EUR".
#define CFG_CURRENCY 3, 6, 0
// Byte, default 1.
#define CFG_COST_OPTION_8 3, 8, 0
// Byte, default 0; forced to 0 after a load while the virtual I/O switch is on.
#define CFG_COST_OPTION_9 3, 9, 0
// Byte, default 1 (0 in edition 4).
#define CFG_COST_OPTION_10 3, 10, 0
// Byte: decimals of the currency, default "def_curdigits".
#define CFG_CURRENCY_DIGITS 3, 11, 0
// Byte, default 0.
#define CFG_COST_OPTION_12 3, 12, 0
// Byte, default 1.
#define CFG_COST_OPTION_13 3, 13, 0
// Byte, default 0.
#define CFG_COST_OPTION_14 3, 14, 0

// ---------------------------------------------------------------- 4
// System texts (empty by default).

// Text, 4 of them.
#define CFG_TEXT_0(i) 4, 0, (i)
// Text, 4 of them.
#define CFG_TEXT_1(i) 4, 1, (i)
// Text, 3 of them.
#define CFG_TEXT_2(i) 4, 2, (i)
// Text, 3 of them.
#define CFG_TEXT_3(i) 4, 3, (i)
// Text.
#define CFG_TEXT_4 4, 4, 0
// Text.
#define CFG_TEXT_5 4, 5, 0
// Text, 4 of them (with "voicebox_dtmf").
#define CFG_VOICEBOX_DTMF_TEXT(i) 4, 6, (i)
// Text, 4 of them (with "ab_tfe").
#define CFG_DOOR_INTERCOM_TEXT(i) 4, 7, (i)
// Text, 10 of them (with "clip_no_scr").
#define CFG_CLIP_TEXT_8(i) 4, 8, (i)
// Text, 10 of them (with "clip_no_scr").
#define CFG_CLIP_TEXT_9(i) 4, 9, (i)

// ---------------------------------------------------------------- 5
// Lines (index: line).

// Byte: S0 port of the line, 255 for none.
#define CFG_LINE_S0_PORT(i) 5, 0, (i)
// Byte: kind of line (point-to-point main or extra, multipoint, analogue ...), 255 for none.
#define CFG_LINE_KIND(i) 5, 1, (i)
// Text: name of the line.
#define CFG_LINE_NAME(i) 5, 2, (i)
// Text: number of the line.
#define CFG_LINE_NUMBER(i) 5, 3, (i)
// Byte.
#define CFG_LINE_OPTION_4(i) 5, 4, (i)
// Byte.
#define CFG_LINE_OPTION_5(i) 5, 5, (i)
// Byte.
#define CFG_LINE_OPTION_6(i) 5, 6, (i)
// Byte, default 3.
#define CFG_LINE_OPTION_26(i) 5, 26, (i)
// Byte.
#define CFG_LINE_OPTION_27(i) 5, 27, (i)
// Byte.
#define CFG_LINE_OPTION_29(i) 5, 29, (i)

// ---------------------------------------------------------------- 6
// Module slots (index: slot).

// Eight bytes: port modes of a hybrid module.
#define CFG_SLOT_PORT_MODES(i) 6, 0, (i)

// ---------------------------------------------------------------- 7
// Service access per S0 port (with "services_ext"; index: S0 port).

// Byte, default 255, 82 of them.
#define CFG_S0_SERVICE_0(i) 7, 0, (i)
// Byte, default 255, 82 of them.
#define CFG_S0_SERVICE_1(i) 7, 1, (i)

// ---------------------------------------------------------------- 9
// S0 bus devices (index: device entry, 80 of them).

// Byte: S0 port of the device entry, 255 for none.
#define CFG_BUS_DEVICE_S0(i) 9, 0, (i)
// Byte: subscriber of the device entry.
#define CFG_BUS_DEVICE_SUBSCRIBER(i) 9, 1, (i)
// Byte.
#define CFG_BUS_DEVICE_OPTION_2(i) 9, 2, (i)
// Byte.
#define CFG_BUS_DEVICE_OPTION_3(i) 9, 3, (i)
// Byte.
#define CFG_BUS_DEVICE_OPTION_4(i) 9, 4, (i)

// ---------------------------------------------------------------- 10
// Physical ports (index: port).

// Byte: primary subscriber of the port.
#define CFG_PORT_SUBSCRIBER(i) 10, 0, (i)
// Byte: secondary subscriber of the port.
#define CFG_PORT_SECOND_SUBSCRIBER(i) 10, 1, (i)
// Byte: analogue device function of the port.
#define CFG_PORT_DEVICE_FUNCTION(i) 10, 2, (i)
// Byte.
#define CFG_PORT_OPTION_3(i) 10, 3, (i)
// Byte, default 20.
#define CFG_PORT_OPTION_4(i) 10, 4, (i)
// Byte.
#define CFG_PORT_OPTION_5(i) 10, 5, (i)
// Byte.
#define CFG_PORT_OPTION_6(i) 10, 6, (i)
// Byte: caller-number display, 1 where the port group can.
#define CFG_PORT_CALLER_DISPLAY(i) 10, 7, (i)
// Byte.
#define CFG_PORT_OPTION_9(i) 10, 9, (i)
// Byte.
#define CFG_PORT_OPTION_10(i) 10, 10, (i)
// Byte, default "rd_def_on".
#define CFG_PORT_REDIAL_11(i) 10, 11, (i)
// Byte, default "rd_def_on".
#define CFG_PORT_REDIAL_12(i) 10, 12, (i)
// Byte: phone type on the port.
#define CFG_PORT_PHONE_TYPE(i) 10, 13, (i)
// Byte.
#define CFG_PORT_OPTION_14(i) 10, 14, (i)
// Word: caller routing of the subscriber (indexed by subscriber).
#define CFG_SUBSCRIBER_VXP(i) 10, 17, (i)
// Byte, default 255.
#define CFG_PORT_OPTION_18(i) 10, 18, (i)
// Byte.
#define CFG_PORT_OPTION_19(i) 10, 19, (i)
// Byte (with "orbelg").
#define CFG_PORT_ORBEL_20(i) 10, 20, (i)
// Byte (with "orbelg").
#define CFG_PORT_ORBEL_21(i) 10, 21, (i)

// ---------------------------------------------------------------- 11
// Subscriber line access and options (index: subscriber position).

// Five bytes: lines the subscriber may use (without "acl").
#define CFG_SUBSCRIBER_LINE_MASK(i) 11, 0, (i)
// Byte, default 1.
#define CFG_SUBSCRIBER_OPTION_1(i) 11, 1, (i)
// Byte.
#define CFG_SUBSCRIBER_OPTION_2(i) 11, 2, (i)
// Byte.
#define CFG_SUBSCRIBER_OPTION_3(i) 11, 3, (i)
// Byte.
#define CFG_SUBSCRIBER_OPTION_5(i) 11, 5, (i)
// Byte, default 1.
#define CFG_SUBSCRIBER_OPTION_6(i) 11, 6, (i)
// Word: access class of the subscriber (with "acl"), 0xFFFF for none.
#define CFG_SUBSCRIBER_ACCESS_CLASS(i) 11, 7, (i)
// Byte (with "clip_no_scr").
#define CFG_SUBSCRIBER_CLIP_8(i) 11, 8, (i)
// Byte (with "clip_no_scr").
#define CFG_SUBSCRIBER_CLIP_9(i) 11, 9, (i)

// ---------------------------------------------------------------- 12
// External S0 ports (index: S0 port).

// Byte: 0 with "ddi_fb", else 2.
#define CFG_S0_EXT_MODE(i) 12, 0, (i)
// Text: the number of the S0 port.
#define CFG_S0_EXT_NUMBER(i) 12, 1, (i)
// Byte: point-to-point group of the S0 port.
#define CFG_S0_EXT_PTP_GROUP(i) 12, 2, (i)
// Byte.
#define CFG_S0_EXT_OPTION_3(i) 12, 3, (i)
// Byte: the multipoint port runs as point-to-point; read-only.
#define CFG_S0_EXT_PTMP_AS_PTP(i) 12, 4, (i)
// Text: prefix dialled before external numbers.
#define CFG_LINE_PREFIX 12, 5, 0
// Byte.
#define CFG_S0_EXT_OPTION_6(i) 12, 6, (i)
// Byte (with "bus_active").
#define CFG_S0_EXT_BUS_ACTIVE(i) 12, 7, (i)
// Byte (with "bus_sync").
#define CFG_S0_EXT_BUS_SYNC(i) 12, 8, (i)
// Byte (with "national_number_s0").
#define CFG_S0_EXT_NATIONAL_NUMBER(i) 12, 10, (i)
// Byte (with "pbx_ab_wait_for_clip").
#define CFG_S0_EXT_WAIT_FOR_CLIP(i) 12, 11, (i)
// Byte (with "fax_switch").
#define CFG_S0_EXT_FAX_12(i) 12, 12, (i)
// Byte (with "fax_switch").
#define CFG_S0_EXT_FAX_13(i) 12, 13, (i)
// Byte.
#define CFG_S0_EXT_OPTION_14(i) 12, 14, (i)

// ---------------------------------------------------------------- 13
// Internal S0 ports (index: S0 port number).

// Byte: subscriber of the internal S0 bus, default "is0_def_nr".
#define CFG_S0_INT_SUBSCRIBER(i) 13, 0, (i)
// Byte (with "bus_type").
#define CFG_S0_INT_BUS_TYPE(i) 13, 1, (i)

// ---------------------------------------------------------------- 14
// Access-control lists (with "acl"; index: entry).

// Text: name of the access class.
#define CFG_ACL_NAME(i) 14, 0, (i)
// Ten bytes: lines of the access class.
#define CFG_ACL_LINES(i) 14, 1, (i)

// ---------------------------------------------------------------- 15
// Subscriber names and numbers (index: subscriber position).

// Text: name of the subscriber.
#define CFG_SUBSCRIBER_NAME(i) 15, 0, (i)
// Text: number of the subscriber (with "fnp").
#define CFG_SUBSCRIBER_NUMBER(i) 15, 1, (i)

// ---------------------------------------------------------------- 16
// Further subscriber settings (index: subscriber position).

// Byte.
#define CFG_SUBSCRIBER_16_0(i) 16, 0, (i)
// Double word, default 0xFFFFFFFF.
#define CFG_SUBSCRIBER_16_1(i) 16, 1, (i)

// ---------------------------------------------------------------- 17
// Phone lock codes (index: port).

// Four bytes: personal code of the phone on the port; secret, never logged.
#define CFG_PERSONAL_CODE(i) 17, 0, (i)

// ---------------------------------------------------------------- 18
// Prefix lists (index: entry).

// Text: prefix always allowed.
#define CFG_PREFIX_FREE(i) 18, 0, (i)
// Text: prefix always barred.
#define CFG_PREFIX_BARRED(i) 18, 1, (i)

// ---------------------------------------------------------------- 19
// PBX identity.

// Text: firmware version the PBX reported; read-only.
#define CFG_FIRMWARE_VERSION 19, 0, 0
// Text the PBX reports; read-only.
#define CFG_IDENTITY_1 19, 1, 0
// Text the PBX reports; read-only.
#define CFG_IDENTITY_2 19, 2, 0
// Text the PBX reports; read-only.
#define CFG_IDENTITY_3 19, 3, 0
// Text the PBX reports; read-only.
#define CFG_IDENTITY_4 19, 4, 0
// Text the PBX reports; read-only.
#define CFG_IDENTITY_5 19, 5, 0
// Text.
#define CFG_IDENTITY_6 19, 6, 0
// Text.
#define CFG_IDENTITY_7 19, 7, 0
// Text.
#define CFG_IDENTITY_8 19, 8, 0
// Date the PBX reports; read-only.
#define CFG_IDENTITY_10 19, 10, 0
// Text: version text stored with the configuration.
#define CFG_STORED_VERSION 19, 11, 0
// Date the PBX reports; read-only.
#define CFG_IDENTITY_12 19, 12, 0

// ---------------------------------------------------------------- 21
// Numbers dialled without PIN (index: entry).

// Text: number dialled without PIN.
#define CFG_NO_PIN_NUMBER(i) 21, 0, (i)
// Byte (with "switchbox_cb").
#define CFG_NO_PIN_CALLBACK(i) 21, 1, (i)
// Text (with "switchbox_cb").
#define CFG_NO_PIN_CALLBACK_TEXT(i) 21, 2, (i)

// ---------------------------------------------------------------- 22
// Door and relay entries (index: entry).

// Word: device address of the entry.
#define CFG_DOOR_ADDRESS(i) 22, 0, (i)
// Byte: kind of the entry (1, 2 or 4 as the device table writes it).
#define CFG_DOOR_KIND(i) 22, 1, (i)
// Byte: number of the door or relay.
#define CFG_DOOR_NUMBER(i) 22, 2, (i)
// Byte: subscriber of the entry.
#define CFG_DOOR_SUBSCRIBER(i) 22, 3, (i)
// Byte: second subscriber of the entry.
#define CFG_DOOR_SECOND_SUBSCRIBER(i) 22, 4, (i)
// Byte.
#define CFG_DOOR_OPTION_5(i) 22, 5, (i)
// Byte.
#define CFG_DOOR_OPTION_6(i) 22, 6, (i)
// Byte.
#define CFG_DOOR_OPTION_7(i) 22, 7, (i)
// Byte.
#define CFG_DOOR_OPTION_8(i) 22, 8, (i)
// Byte.
#define CFG_DOOR_OPTION_9(i) 22, 9, (i)
// Byte.
#define CFG_DOOR_OPTION_10(i) 22, 10, (i)
// Byte.
#define CFG_DOOR_OPTION_11(i) 22, 11, (i)
// Byte.
#define CFG_DOOR_OPTION_12(i) 22, 12, (i)
// Byte.
#define CFG_DOOR_OPTION_13(i) 22, 13, (i)
// Byte.
#define CFG_DOOR_OPTION_14(i) 22, 14, (i)
// Byte.
#define CFG_DOOR_OPTION_15(i) 22, 15, (i)
// Byte: entry linked to this one.
#define CFG_DOOR_LINK(i) 22, 18, (i)
// Byte.
#define CFG_DOOR_OPTION_19(i) 22, 19, (i)
// Byte.
#define CFG_DOOR_OPTION_20(i) 22, 20, (i)
// Byte.
#define CFG_DOOR_OPTION_21(i) 22, 21, (i)
// Byte.
#define CFG_DOOR_OPTION_22(i) 22, 22, (i)
// Word, default 3.
#define CFG_DOOR_WORD_23(i) 22, 23, (i)
// Byte.
#define CFG_DOOR_OPTION_24(i) 22, 24, (i)
// Byte.
#define CFG_DOOR_OPTION_25(i) 22, 25, (i)
// Byte.
#define CFG_DOOR_OPTION_26(i) 22, 26, (i)
// Byte.
#define CFG_DOOR_OPTION_27(i) 22, 27, (i)
// Byte.
#define CFG_DOOR_OPTION_28(i) 22, 28, (i)
// Byte.
#define CFG_DOOR_OPTION_29(i) 22, 29, (i)
// Byte.
#define CFG_DOOR_OPTION_30(i) 22, 30, (i)

// ---------------------------------------------------------------- 25
// Registry records (index: entry).

// Registry record.
#define CFG_REGISTRY_RECORD(i) 25, 0, (i)

// ---------------------------------------------------------------- 26
// Remote service.

// Byte, default 0.
#define CFG_REMOTE_OPTION_0 26, 0, 0
// Text: first remote-service number.
#define CFG_REMOTE_SERVICE_NUMBER_1 26, 1, 0
// Text: second remote-service number.
#define CFG_REMOTE_SERVICE_NUMBER_2 26, 2, 0
// Text: time of the last remote update; read-only.
#define CFG_REMOTE_LAST_UPDATE 26, 5, 0
// Byte: result of the last remote update; read-only.
#define CFG_REMOTE_UPDATE_RESULT 26, 7, 0
// Byte: number of remote updates; read-only.
#define CFG_REMOTE_UPDATE_COUNT 26, 8, 0
// Byte: cause of the last remote update (with "pbx_rs_update"); read-only.
#define CFG_REMOTE_UPDATE_CAUSE 26, 13, 0
// Four bytes, default zero.
#define CFG_REMOTE_BLOCK 26, 14, 0
// Byte.
#define CFG_REMOTE_OPTION_15 26, 15, 0
// Byte.
#define CFG_REMOTE_OPTION_16 26, 16, 0
// Byte.
#define CFG_REMOTE_OPTION_17 26, 17, 0
// Byte.
#define CFG_REMOTE_OPTION_18 26, 18, 0
// Byte (with "remote_log").
#define CFG_REMOTE_LOG 26, 20, 0
// Double word, 0xFFFFFFFF in both modes.
#define CFG_REMOTE_OPTION_21 26, 21, 0
// Byte: subscriber of the remote service (with "remote_srv_extn").
#define CFG_REMOTE_SERVICE_SUBSCRIBER 26, 22, 0

// ---------------------------------------------------------------- 28
// Subscriber groups (index: group, 20 of them).

// Byte: subscriber of the group.
#define CFG_GROUP_SUBSCRIBER(i) 28, 0, (i)

// ---------------------------------------------------------------- 29
// Read-only status tables (index: entry, 20 of them).

// Read-only.
#define CFG_STATUS_0(i) 29, 0, (i)
// Read-only.
#define CFG_STATUS_1(i) 29, 1, (i)

// ---------------------------------------------------------------- 30
// Phone book (index: entry).

// Text: name of the phone-book entry.
#define CFG_PHONEBOOK_NAME(i) 30, 0, (i)
// Text: number of the phone-book entry.
#define CFG_PHONEBOOK_NUMBER(i) 30, 1, (i)
// Read-only.
#define CFG_PHONEBOOK_STATUS(i) 30, 2, (i)

// ---------------------------------------------------------------- 41
// System phone settings (index: port).

// Byte.
#define CFG_PHONE_OPTION_1(i) 41, 1, (i)
// Byte: caller list mode of an older phone.
#define CFG_PHONE_CALLER_LIST_MODE(i) 41, 2, (i)
// Byte, default 1.
#define CFG_PHONE_OPTION_3(i) 41, 3, (i)
// Byte, default 1.
#define CFG_PHONE_OPTION_4(i) 41, 4, (i)
// Byte, default 3.
#define CFG_PHONE_OPTION_5(i) 41, 5, (i)
// Byte, default 3.
#define CFG_PHONE_OPTION_6(i) 41, 6, (i)
// Byte, default 3.
#define CFG_PHONE_OPTION_7(i) 41, 7, (i)
// Byte, default 3.
#define CFG_PHONE_OPTION_8(i) 41, 8, (i)
// Byte, default 3.
#define CFG_PHONE_OPTION_9(i) 41, 9, (i)
// Byte, default 1.
#define CFG_PHONE_OPTION_10(i) 41, 10, (i)
// Byte (with "backlight").
#define CFG_PHONE_BACKLIGHT(i) 41, 14, (i)
// Byte, default 1.
#define CFG_PHONE_OPTION_15(i) 41, 15, (i)
// Sixteen bytes, 0xFF in both modes.
#define CFG_PHONE_BLOCK_16(i) 41, 16, (i)
// "#max_s0_cols" bytes, 0xFF in both modes.
#define CFG_PHONE_S0_COLUMNS(i) 41, 17, (i)
// Byte, default 3.
#define CFG_PHONE_OPTION_20(i) 41, 20, (i)
// Byte, default 3.
#define CFG_PHONE_OPTION_21(i) 41, 21, (i)
// Byte, default 3.
#define CFG_PHONE_OPTION_22(i) 41, 22, (i)
// Byte (with "wt_clock").
#define CFG_PHONE_WORLD_CLOCK(i) 41, 23, (i)
// Byte.
#define CFG_PHONE_OPTION_24(i) 41, 24, (i)
// Byte (with "status_name").
#define CFG_PHONE_STATUS_NAME(i) 41, 26, (i)
// Text: software version of the phone on the port (with "services_ext").
#define CFG_PHONE_SERVICES_TEXT(i) 41, 28, (i)
// Word (with "systel_display_selection").
#define CFG_PHONE_DISPLAY_SELECTION(i) 41, 29, (i)
// Byte (with "large_clock").
#define CFG_PHONE_LARGE_CLOCK(i) 41, 30, (i)

// ---------------------------------------------------------------- 42
// Timer records (index: timer).

// Timer record.
#define CFG_TIMER_RECORD(i) 42, 0, (i)

// ---------------------------------------------------------------- 43
// X.31 packet data (with "x31"; index: channel, 2 of them).

// Byte, default 255.
#define CFG_X31_OPTION_0(i) 43, 0, (i)
// Byte, default 255.
#define CFG_X31_OPTION_1(i) 43, 1, (i)
// Byte, default 255.
#define CFG_X31_OPTION_2(i) 43, 2, (i)
// Byte, default 255.
#define CFG_X31_OPTION_3(i) 43, 3, (i)
// Byte, default 255.
#define CFG_X31_OPTION_4(i) 43, 4, (i)

// ---------------------------------------------------------------- 44
// DECT base stations (with "dect_station"; index: station).

// Text.
#define CFG_DECT_STATION_TEXT_0(i) 44, 0, (i)
// Byte, 255 for an unset station.
#define CFG_DECT_STATION_C1(i) 44, 1, (i)
// Byte, 255 for an unset station.
#define CFG_DECT_STATION_C2(i) 44, 2, (i)
// Byte, read-only.
#define CFG_DECT_STATION_STATUS_3(i) 44, 3, (i)
// Text.
#define CFG_DECT_STATION_TEXT_4(i) 44, 4, (i)
// Text, read-only.
#define CFG_DECT_STATION_TEXT_5(i) 44, 5, (i)
// Byte, read-only.
#define CFG_DECT_STATION_STATUS_6(i) 44, 6, (i)
// Byte: mode of the station.
#define CFG_DECT_STATION_MODE(i) 44, 7, (i)

// ---------------------------------------------------------------- 45
// DECT settings (with "dect"; index: entry, 8 of them).

// Byte.
#define CFG_DECT_OPTION_0(i) 45, 0, (i)
// Byte.
#define CFG_DECT_OPTION_1(i) 45, 1, (i)

// ---------------------------------------------------------------- 47
// Key boxes (index: key box).

// Two bytes: port and position of the key box, 0xFF in both modes.
#define CFG_KEYBOX_PLACE(i) 47, 0, (i)

// ---------------------------------------------------------------- 49
// Shared key-parameter records (index: record).

// Shared key-parameter record.
#define CFG_KEY_PARAM_RECORD(i) 49, 0, (i)

// ---------------------------------------------------------------- 50
// Subscriber options (index: subscriber position).

// Byte, default 1.
#define CFG_SUBSCRIBER_FLAG_0(i) 50, 0, (i)
// Byte, default 1.
#define CFG_SUBSCRIBER_FLAG_1(i) 50, 1, (i)
// Byte.
#define CFG_SUBSCRIBER_FLAG_2(i) 50, 2, (i)
// Diversion of the subscriber (without "div_ext"), default 17.
#define CFG_SUBSCRIBER_DIVERSION(i) 50, 3, (i)
// Byte (with "wakeup").
#define CFG_WAKEUP_4(i) 50, 4, (i)
// Byte (with "wakeup").
#define CFG_WAKEUP_5(i) 50, 5, (i)
// Options record (with "wakeup").
#define CFG_SUBSCRIBER_OPTIONS_RECORD(i) 50, 6, (i)
// Byte: wake-up also on holidays (with "wakeup").
#define CFG_WAKEUP_HOLIDAY(i) 50, 7, (i)
// Double word: phone rights (with "phone_rights").
#define CFG_SUBSCRIBER_PHONE_RIGHTS(i) 50, 8, (i)
// Byte (with "clip_no_scr").
#define CFG_SUBSCRIBER_CLIP(i) 50, 9, (i)

// ---------------------------------------------------------------- 51
// Phone port options (index: port).

// Byte; never changed through the pool access check.
#define CFG_PHONE_PORT_OPTION_0(i) 51, 0, (i)
// Byte; never changed through the pool access check.
#define CFG_PHONE_PORT_OPTION_1(i) 51, 1, (i)
// Byte: the phone on the port is locked.
#define CFG_PHONE_LOCKED(i) 51, 2, (i)
// Byte: the phone on the port rings muted.
#define CFG_PHONE_MUTE_RING(i) 51, 3, (i)
// Byte.
#define CFG_PHONE_PORT_OPTION_4(i) 51, 4, (i)
// Byte.
#define CFG_PHONE_PORT_OPTION_5(i) 51, 5, (i)
// Byte.
#define CFG_PHONE_PORT_OPTION_6(i) 51, 6, (i)
// Byte.
#define CFG_PHONE_PORT_OPTION_7(i) 51, 7, (i)

// ---------------------------------------------------------------- 52
// Diversions per ISDN number (index: entry).

// Diversion of the ISDN number (without "div_ext").
#define CFG_ISDN_DIVERSION(i) 52, 0, (i)
// Byte: line of the diversion, 255 for none.
#define CFG_ISDN_DIVERSION_LINE(i) 52, 1, (i)

// ---------------------------------------------------------------- 53
// Diversion records (with "div_ext"; index: diversion).

// Diversion record.
#define CFG_DIVERSION_RECORD(i) 53, 0, (i)

// ---------------------------------------------------------------- 60
// Least-cost routing: carriers (index: carrier).

// Text: name of the carrier.
#define CFG_LCR_CARRIER_NAME(i) 60, 0, (i)
// Text.
#define CFG_LCR_CARRIER_TEXT(i) 60, 1, (i)
// Carrier setting.
#define CFG_LCR_CARRIER_OPTION_2(i) 60, 2, (i)
// Byte, default 255 (with "lcr_s0").
#define CFG_LCR_CARRIER_S0(i) 60, 3, (i)

// ---------------------------------------------------------------- 61
// Least-cost routing: zones (index: zone).

// Text: name of the zone.
#define CFG_LCR_ZONE_NAME(i) 61, 0, (i)
// Charge of the zone.
#define CFG_LCR_ZONE_CHARGE(i) 61, 2, (i)

// ---------------------------------------------------------------- 62
// Least-cost routing: prefixes of a zone (subgroup: zone; index: prefix).

// Text: a prefix of the zone.
#define CFG_LCR_ZONE_PREFIX(zone, i) 62, (zone), (i)

// ---------------------------------------------------------------- 63
// Least-cost routing: profile rows (index: zone x profile).

// 24-byte profile row.
#define CFG_LCR_PROFILE_ROW(i) 63, 0, (i)

// ---------------------------------------------------------------- 64
// A single setting, default 0.

// Byte.
#define CFG_OPTION_64 64, 0, 0

// ---------------------------------------------------------------- 65
// Caller-routing records (with "vxp"; index: entry).

// Caller-routing record.
#define CFG_VXP_RECORD(i) 65, 0, (i)

// ---------------------------------------------------------------- 66
// World clock (with "wt_clock"; index: city, 4 of them).

// Text: name of the city.
#define CFG_WORLD_CLOCK_CITY(i) 66, 0, (i)
// Word: time offset of the city (two's complement).
#define CFG_WORLD_CLOCK_OFFSET(i) 66, 1, (i)

// ---------------------------------------------------------------- 67
// Attendant queue channels (with "ext_grp"; index: channel).

// Byte: subscriber of the queue channel.
#define CFG_ATTENDANT_SUBSCRIBER(i) 67, 0, (i)
// Byte.
#define CFG_ATTENDANT_OPTION_1(i) 67, 1, (i)
// Byte.
#define CFG_ATTENDANT_OPTION_2(i) 67, 2, (i)
// Byte.
#define CFG_ATTENDANT_OPTION_3(i) 67, 3, (i)
// Byte.
#define CFG_ATTENDANT_OPTION_4(i) 67, 4, (i)
// Byte.
#define CFG_ATTENDANT_OPTION_5(i) 67, 5, (i)
// Byte (with "qza_menu").
#define CFG_ATTENDANT_MENU_7(i) 67, 7, (i)
// Word, default 15 (with "qza_menu").
#define CFG_ATTENDANT_MENU_8(i) 67, 8, (i)
// Word (with "qza_menu").
#define CFG_ATTENDANT_MENU_9(i) 67, 9, (i)
// Word, default 60 (with "qza_menu").
#define CFG_ATTENDANT_MENU_10(i) 67, 10, (i)
// Word (with "qza_menu").
#define CFG_ATTENDANT_MENU_11(i) 67, 11, (i)
// Byte (with "qza_menu").
#define CFG_ATTENDANT_MENU_12(i) 67, 12, (i)
// Byte (with "qza_menu").
#define CFG_ATTENDANT_MENU_13(i) 67, 13, (i)
// Byte: announcement of the menu (with "qza_menu").
#define CFG_ATTENDANT_MENU_14(i) 67, 14, (i)
// Word (with "qza_menu").
#define CFG_ATTENDANT_MENU_15(i) 67, 15, (i)
// Word (with "qza_menu").
#define CFG_ATTENDANT_MENU_16(i) 67, 16, (i)
// Word (with "qza_menu").
#define CFG_ATTENDANT_MENU_17(i) 67, 17, (i)
// Word (with "qza_menu").
#define CFG_ATTENDANT_MENU_18(i) 67, 18, (i)
// Word (with "qza_menu").
#define CFG_ATTENDANT_MENU_19(i) 67, 19, (i)
// Word (with "qza_menu").
#define CFG_ATTENDANT_MENU_20(i) 67, 20, (i)
// Word (with "qza_menu").
#define CFG_ATTENDANT_MENU_21(i) 67, 21, (i)
// Word (with "qza_menu").
#define CFG_ATTENDANT_MENU_22(i) 67, 22, (i)
// Word (with "qza_menu").
#define CFG_ATTENDANT_MENU_23(i) 67, 23, (i)
// Word (with "qza_menu").
#define CFG_ATTENDANT_MENU_24(i) 67, 24, (i)

// ---------------------------------------------------------------- 68
// Alarm settings.

// The alarm code; secret, never logged, changed by administrators only.
#define CFG_ALARM_CODE 68, 0, 0
// Byte, or word with "alarm_time_in_secs".
#define CFG_ALARM_TIME_1 68, 1, 0
// Byte, or word with "alarm_time_in_secs".
#define CFG_ALARM_TIME_2 68, 2, 0
// Byte 1, or word 60 with "alarm_time_in_secs".
#define CFG_ALARM_TIME_3 68, 3, 0
// Byte, or word with "alarm_time_in_secs".
#define CFG_ALARM_TIME_4 68, 4, 0
// Byte 30, or word 1800 with "alarm_time_in_secs".
#define CFG_ALARM_TIME_5 68, 5, 0
// Byte, default 30.
#define CFG_ALARM_OPTION_6 68, 6, 0
// Byte: first number of the I/O device items, default 1 (0 reads as 1).
#define CFG_IO_ITEMS 68, 8, 0

// ---------------------------------------------------------------- 69
// Virtual I/O items (with "vio"; index: item).

// Text: name of the item.
#define CFG_VIO_NAME(i) 69, 0, (i)
// Byte.
#define CFG_VIO_OPTION_1(i) 69, 1, (i)
// Byte: type of the item, 0 for none.
#define CFG_VIO_TYPE(i) 69, 2, (i)
// Four bytes.
#define CFG_VIO_BLOCK(i) 69, 3, (i)
// Byte: number of the item.
#define CFG_VIO_NUMBER(i) 69, 4, (i)
// Byte.
#define CFG_VIO_OPTION_5(i) 69, 5, (i)
// Word, read-only.
#define CFG_VIO_STATE(i) 69, 6, (i)
// Byte: target of the item (a subscriber or a timer group).
#define CFG_VIO_TARGET(i) 69, 7, (i)
// Byte.
#define CFG_VIO_OPTION_8(i) 69, 8, (i)

// ---------------------------------------------------------------- 70
// A read-only table (index: entry, 48 of them).

// Read-only.
#define CFG_READONLY_70(i) 70, 0, (i)

// ---------------------------------------------------------------- 71
// Virtual I/O switch (with "vio").

// Byte: the virtual I/O items are in use.
#define CFG_VIO_ON 71, 0, 0
// Byte, default 0.
#define CFG_VIO_SWITCH_1 71, 1, 0
// Word: options of the virtual I/O controller.
#define CFG_VIO_CONTROLLER_OPTIONS 71, 2, 0
// Word, or double word with "vio_ctl_status_dw": the controller's status; read-only.
#define CFG_VIO_CONTROLLER_STATUS 71, 3, 0
// The controller's times (UPS time, keep-alive).
#define CFG_VIO_CONTROLLER_TIMES 71, 5, 0
// Byte, default 3.
#define CFG_VIO_SWITCH_6 71, 6, 0

// ---------------------------------------------------------------- 73
// Holidays (with "holiday"; index: holiday).

// Four bytes.
#define CFG_HOLIDAY_0(i) 73, 0, (i)
// Four bytes.
#define CFG_HOLIDAY_1(i) 73, 1, (i)

// ---------------------------------------------------------------- 74
// Building-bus objects (with "eib"; index: object).

// Building-bus object record.
#define CFG_EIB_OBJECT(i) 74, 0, (i)

// ---------------------------------------------------------------- 75
// Building-bus scenes (with "eib"; index: scene).

// Byte: subscriber of the scene.
#define CFG_EIB_SCENE_SUBSCRIBER(i) 75, 1, (i)
// Words: the scene's slots, 0xFFFF for an empty one.
#define CFG_EIB_SCENE_SLOTS(i) 75, 2, (i)

// ---------------------------------------------------------------- 76
// Building-bus settings (with "eib").

// The PBX's own building-bus address.
#define CFG_EIB_OWN_ADDRESS 76, 0, 0
// Byte: how the time is kept, 0 sent at an interval.
#define CFG_EIB_TIME_MODE 76, 1, 0
// Building-bus address the time goes to.
#define CFG_EIB_TIME_ADDRESS 76, 2, 0
// Building-bus address the date goes to.
#define CFG_EIB_DATE_ADDRESS 76, 3, 0
// Interval of the time, in seconds.
#define CFG_EIB_TIME_INTERVAL 76, 4, 0
// Interval of the date, in seconds.
#define CFG_EIB_DATE_INTERVAL 76, 5, 0

// ---------------------------------------------------------------- 78
// Building-bus scene records (with "eib"; index: record).

// Building-bus scene record.
#define CFG_EIB_SCENE_RECORD(i) 78, 0, (i)

// ---------------------------------------------------------------- 79
// Building-bus actors (with "eib"; index: actor).

// Building-bus actor record.
#define CFG_EIB_ACTOR(i) 79, 0, (i)

// ---------------------------------------------------------------- 80
// Answering machines (with "tam"; index: machine).

// Byte: port of the answering machine, 255 for none (both modes).
#define CFG_TAM_PORT(i) 80, 0, (i)
// Byte.
#define CFG_TAM_IN_USE(i) 80, 1, (i)
// Six bytes: voice box at each position, 0xFF for none, and a 0.
#define CFG_TAM_VOICEBOXES(i) 80, 2, (i)

// ---------------------------------------------------------------- 81
// Voice boxes of the answering machines (index: voice box).

// Byte.
#define CFG_VOICEBOX_OPTION_0(i) 81, 0, (i)
// Double word.
#define CFG_VOICEBOX_FLAGS(i) 81, 1, (i)
// Byte, default 3.
#define CFG_VOICEBOX_OPTION_2(i) 81, 2, (i)
// Byte.
#define CFG_VOICEBOX_OPTION_3(i) 81, 3, (i)
// Word, default 0xFFFF.
#define CFG_VOICEBOX_WORD_4(i) 81, 4, (i)
// Word, default 0xFFFF.
#define CFG_VOICEBOX_WORD_5(i) 81, 5, (i)
// Text: name of the voice box.
#define CFG_VOICEBOX_NAME(i) 81, 6, (i)

// ---------------------------------------------------------------- 85
// Batch dialling (with "batch_dial"; index: entry, 4 of them).

// Word: subscriber of the entry.
#define CFG_BATCH_DIAL_SUBSCRIBER(i) 85, 0, (i)
// Byte, default 255.
#define CFG_BATCH_DIAL_OPTION(i) 85, 1, (i)
// Eight bytes, 0xFF in both modes.
#define CFG_BATCH_DIAL_BLOCK_2(i) 85, 2, (i)
// Eight bytes, 0x80 in both modes.
#define CFG_BATCH_DIAL_BLOCK_3(i) 85, 3, (i)

// ---------------------------------------------------------------- 86
// Batch-dial numbers (with "batch_dial"; index: entry).

// Text: name of the entry.
#define CFG_BATCH_DIAL_NAME(i) 86, 0, (i)
// Text: number of the entry.
#define CFG_BATCH_DIAL_NUMBER(i) 86, 1, (i)
// Batch-dial record.
#define CFG_BATCH_DIAL_RECORD(i) 86, 2, (i)

// ---------------------------------------------------------------- 88
// Batch-dial messages (with "batch_dial"; index: message number).

// Text: the message.
#define CFG_BATCH_DIAL_MESSAGE(i) 88, 0, (i)

// ---------------------------------------------------------------- data-version conversion and slot changes
// Whole groups that the conversion and the slot changes walk.

// Groups kept per subscriber position (subgroups 0 to 29, positions up to
// 100): names and numbers, subscriber options, further subscriber settings,
// subscriber diversions and rights.
constexpr int CFG_SUBSCRIBER_TEXT_GROUP = 15;
constexpr int CFG_SUBSCRIBER_OPTION_GROUP = 11;
constexpr int CFG_SUBSCRIBER_EXTRA_GROUP = 16;
constexpr int CFG_SUBSCRIBER_SERVICE_GROUP = 50;
// Groups kept per physical port: port settings, phone keys, phone settings,
// further port settings and port options.
constexpr int CFG_PORT_GROUP = 10;
constexpr int CFG_PHONE_SETTINGS_GROUP = 41;
constexpr int CFG_PORT_EXTRA_GROUP = 51;
constexpr int CFG_PORT_OPTION_GROUP = 17;
// Groups kept per S0 port: internal and external S0 settings.
constexpr int CFG_S0_INT_GROUP = 13;
constexpr int CFG_S0_EXT_GROUP = 12;
// DECT settings, index = slot of the DECT module (subgroups 0 to 39).
constexpr int CFG_DECT_GROUP = 45;
// Byte: national number flag that older data versions kept once for all
// external S0 ports.
#define CFG_S0_EXT_NATIONAL_ALL 0, 23, 0
// Byte (with "led_notime").
#define CFG_LED_NO_TIME 0, 26, 0
// Byte: line for emergency calls, 255 for none (with "emergency_line").
#define CFG_EMERGENCY_LINE 0, 35, 0
// Byte: a hidden option.
#define CFG_SYSTEM_OPTION_37 0, 37, 0
// Byte (with "clip_no_scr").
#define CFG_CLIP_NO_SCREENING_DIVERSION 0, 42, 0
// Sixteen bytes: member set of a call group in older data versions, member
// n in bit n mod 8 of byte 15 - n / 8 (index: group 0 to 19).
#define CFG_GROUP_MEMBER_SET(i) 28, 1, (i)
// Byte: signalling of the group.
#define CFG_GROUP_SIGNALLING(i) 28, 2, (i)
// Eleven bytes: up to ten member bytes of a call group, bit 7 a flag, the
// low 7 bits the member (index: group 0 to 19).
#define CFG_GROUP_MEMBERS(i) 28, 4, (i)
// Event record: kind in byte 15, member set halves at bytes 16 and 29.
#define CFG_EVENT_RECORD(i) 46, 0, (i)
// Extended phone book (with "pb2", and every pool converted to data version
// 70 or later; index: contact or number slot 0 to 499).
// Text: name of a contact.
#define CFG_PB2_CONTACT_NAME(i) 31, 0, (i)
// Three bytes: owner (word, low byte first) and a byte kept as read.
#define CFG_PB2_CONTACT_RECORD(i) 31, 1, (i)
// Text: a number.
#define CFG_PB2_NUMBER_TEXT(i) 32, 0, (i)
// Four bytes: contact (word, low byte first, 0xFFFF free), type, default flag.
#define CFG_PB2_NUMBER_LINK(i) 32, 1, (i)

// ---------------------------------------------------------------- groups the pages index by subgroup
// Groups whose subgroup a page chooses at run time (a row of a table, a
// digit, a calendar); the elements themselves are named above.
constexpr int CFG_SYSTEM_GROUP = 0;
constexpr int CFG_PBX_SETTINGS_GROUP = 1;
constexpr int CFG_TIMING_GROUP = 2;
constexpr int CFG_COST_GROUP = 3;
constexpr int CFG_TEXT_GROUP = 4;
constexpr int CFG_S0_SERVICE_GROUP = 7;
constexpr int CFG_PREFIX_GROUP = 18;
constexpr int CFG_IDENTITY_GROUP = 19;
constexpr int CFG_REMOTE_GROUP = 26;
constexpr int CFG_PHONEBOOK_GROUP = 30;
constexpr int CFG_TIMER_GROUP = 42;
constexpr int CFG_X31_GROUP = 43;
constexpr int CFG_DECT_STATION_GROUP = 44;
constexpr int CFG_LCR_PROFILE_GROUP = 63;
constexpr int CFG_ATTENDANT_GROUP = 67;
constexpr int CFG_ALARM_GROUP = 68;
constexpr int CFG_VIO_GROUP = 69;
constexpr int CFG_VIO_RELAY_GROUP = 70;
constexpr int CFG_VIO_SWITCH_GROUP = 71;
constexpr int CFG_HOLIDAY_GROUP = 73;
constexpr int CFG_EIB_SCENE_GROUP = 75;
constexpr int CFG_BATCH_DIAL_GROUP = 85;
constexpr int CFG_BATCH_DIAL_ENTRY_GROUP = 86;
// Byte pair: action and target of DTMF digit d in an attendant menu.
#define CFG_ATTENDANT_DTMF_ACTION(d, i) CFG_ATTENDANT_GROUP, 15 + (d), (i)

// ---------------------------------------------------------------- value converters
// Byte: cost-limit mode of the extensions (with "limit_mode"); 0 when missing.
#define CFG_COST_LIMIT_MODE 3, 16, 0
// Byte: the charge mode.
#define CFG_CHARGE_MODE 3, 17, 0
// Byte: announcement of a call group, cleared when its channel owner goes.
#define CFG_GROUP_ANNOUNCEMENT(i) 28, 3, (i)
// Byte: answering-machine flags of a phone's port; bit 0 set when the phone
// has a built-in answering machine.
#define CFG_PHONE_TAM_FLAGS(port) 41, 27, (port)

// ---------------------------------------------------------------- record converters and option lists
// Byte: year of holiday calendar c, counted from 2000.
#define CFG_CALENDAR_YEAR(c) 1, 12 + (c), 0
// Text: name of building-bus scene i (with "eib").
#define CFG_EIB_SCENE_NAME(i) 75, 0, (i)
// Text: name of building-bus location i (with "eib").
#define CFG_EIB_LOCATION_NAME(i) 77, 0, (i)
// Text: name of wave sample i of a sample table (subgroup).
#define CFG_WAVE_SAMPLE_NAME(table, i) 82, (table), (i)
