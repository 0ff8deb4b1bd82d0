/*
 * Picks the table row that describes a key code for a firmware and phone, stores, copies and
 * exchanges keys, and turns a stored key into label and display text. A key element starts with
 * its code; behind it lie parameters or, for rows with a shared-entry kind, the index of an entry
 * in the pool's table. Group and index give the phone mask, the mask gives the row, and the row
 * fixes length, defaults and display. Template keys may lie in another pool and own no entry.
 * key_release_mps must run before a key is overwritten, because it reads the old index from it.
 */
#include "server/pbxdata/pbx_phone_keys.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/base/error_log.h"
#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_answering.h"
#include "server/pbxdata/pbx_button_templates.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_diversions.h"
#include "server/pbxdata/pbx_key_params.h"
#include "server/pbxdata/pbx_phone_types.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_mem.h"

namespace
{

// Default parameter bytes, shared by the rows.
constexpr std::uint8_t K_00[] = {0x00};
constexpr std::uint8_t K_00_00[] = {0x00, 0x00};
constexpr std::uint8_t K_01[] = {0x01};
constexpr std::uint8_t K_01_00[] = {0x01, 0x00};
// Row 60 has one default but a parameter length of 2; store_key leaves the second byte zero.
constexpr std::uint8_t K_02[] = {0x02};
// 0x64 is 100, which key_display_text shows as "text_all" for editor kind 22, as in row 73.
constexpr std::uint8_t K_64[] = {0x64};
constexpr std::uint8_t K_65[] = {0x65};
// 0xF2 is 242, the parameter that key_display_text treats as nothing chosen: depending on the
// editor kind it then shows the bare label or nothing.
constexpr std::uint8_t K_F2[] = {0xf2};
// Two bytes although row 66 has a parameter length of 1: that row has a shared-entry kind, so
// store_key copies them into the entry and not into the key.
constexpr std::uint8_t K_F2_0F[] = {0xf2, 0x0f};
constexpr std::uint8_t K_FF[] = {0xff};
constexpr std::uint8_t K_FF_FF[] = {0xff, 0xff};

// Row 0 is the default (no function); the others are searched in order and
// the first that fits wins.  Columns: code, text id, editor kind, parameter
// length, defaults and their count, firmware min and max, number kind,
// phone mask, feature condition, editor options, shared-entry kind,
// reserved, categories.
constexpr key_function key_function_table[] = {
    {0, 0, 0, 1, nullptr, 0, 0, 255, 0, 0x3F2FF, nullptr, 0, 0, 3, 0xFFFF},       // 0
    {1, 1, 10, 8, K_F2, 1, 0, 41, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x204},           // 1
    {1, 1, 16, 2, K_F2, 1, 42, 255, 0, 0x3F2FF, nullptr, 0x4, 0, 3, 0x204},       // 2
    {1, 1, 16, 2, K_F2, 1, 42, 255, 0, 0x40000, nullptr, 0x20, 0, 3, 0x204},      // 3
    {2, 2, 0, 1, nullptr, 0, 0, 48, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x8},           // 4
    {2, 2, 2, 2, K_F2, 1, 49, 255, 0, 0x3F2FF, nullptr, 0x4, 0, 3, 0x8},          // 5
    {3, 3, 0, 2, nullptr, 0, 0, 255, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x1},          // 6
    {4, 4, 9, 2, K_65, 1, 0, 255, 0, 0x3F2FF, nullptr, 0x8, 0, 3, 0x4},           // 7
    {4, 4, 9, 2, K_65, 1, 0, 255, 0, 0x40000, nullptr, 0, 0, 3, 0x4},             // 8
    {6, 6, 9, 2, K_65, 1, 0, 255, 0, 0x3F2FF, nullptr, 0xe, 0, 3, 0x2},           // 9
    {6, 6, 9, 2, K_65, 1, 0, 255, 0, 0x40000, nullptr, 0x4, 0, 3, 0x2},           // 10
    {8, 8, 9, 2, K_65, 1, 0, 255, 0, 0x3F2FF, nullptr, 0xa, 0, 3, 0x2},           // 11
    {28, 28, 18, 1, K_F2, 1, 0, 255, 0, 0x3F3FF, "relay", 0x4, 0, 3, 0x100},      // 12
    {28, 28, 18, 1, K_F2, 1, 0, 255, 0, 0x40000, "relay", 0, 0, 3, 0x100},        // 13
    {15, 15, 17, 1, K_F2, 1, 0, 30, 0, 0x3F2FF, nullptr, 0x4, 0, 3, 0x100},       // 14
    {15, 15, 17, 1, K_F2, 1, 31, 255, 0, 0x3F2FF, nullptr, 0x4, 0, 3, 0x100},     // 15
    {15, 15, 17, 1, K_F2, 1, 31, 255, 0, 0x40000, nullptr, 0, 0, 3, 0x100},       // 16
    {20, 20, 6, 36, nullptr, 0, 0, 30, 17, 0x3F2FF, nullptr, 0, 0, 3, 0x4},       // 17
    {20, 20, 6, 45, nullptr, 0, 31, 255, 25, 0x7F3FF, nullptr, 0, 0, 3, 0x4},     // 18
    {29, 29, 0, 1, K_01, 1, 0, 47, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x80},           // 19
    {5, 5, 2, 2, K_F2, 1, 0, 255, 0, 0x3F3FF, nullptr, 0x4, 0, 3, 0x204},         // 20
    {5, 5, 2, 2, K_F2, 1, 0, 255, 0, 0x40000, nullptr, 0, 0, 3, 0x204},           // 21
    {9, 9, 0, 1, nullptr, 0, 0, 255, 0, 0x3E0FF, nullptr, 0, 0, 3, 0x1},          // 22
    {10, 10, 8, 3, K_00_00, 2, 0, 39, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x12},        // 23
    {10, 10, 8, 2, K_01, 1, 40, 255, 0, 0x7F3FF, nullptr, 0, 0, 3, 0x12},         // 24
    {12, 12, 0, 1, nullptr, 0, 0, 255, 0, 0x1, "legacy_buttons", 0, 0, 3, 0x400}, // 25
    {13, 13, 0, 1, nullptr, 0, 0, 255, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x10},       // 26
    {16, 16, 0, 1, nullptr, 0, 0, 47, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x2},         // 27
    {16, 1016, 0, 1, nullptr, 0, 48, 255, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x2},     // 28
    {17, 17, 0, 1, nullptr, 0, 0, 42, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x2},         // 29
    {17, 17, 2, 2, K_F2, 1, 43, 47, 0, 0x3F2FF, nullptr, 0x2d3f0004, 0, 3, 0x2},  // 30
    {17, 1017, 24, 2, K_F2, 1, 48, 255, 0, 0x3F2FF, nullptr, 0x1, 0, 3, 0x2},     // 31
    {17, 1017, 24, 2, K_F2, 1, 48, 255, 0, 0x40000, nullptr, 0, 0, 3, 0x2},       // 32
    {18, 18, 0, 1, nullptr, 0, 0, 255, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x1},        // 33
    {19, 19, 0, 1, nullptr, 0, 0, 255, 0, 0x7F3FF, nullptr, 0, 0, 3, 0x10},       // 34
    {21, 21, 0, 1, nullptr, 0, 0, 255, 0, 0x7F3FF, "ext_speaker,ext_speaker_via_relay_audio", 0, 0, 3,
     0x204},                                                                       // 35
    {22, 22, 0, 1, nullptr, 0, 0, 255, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x10},        // 36
    {24, 24, 0, 1, nullptr, 0, 0, 255, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x80},        // 37
    {25, 25, 3, 8, K_F2, 1, 0, 41, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x2},             // 38
    {25, 25, 2, 2, K_F2, 1, 42, 255, 0, 0x3F3FF, nullptr, 0x4, 0, 3, 0x2},         // 39
    {25, 25, 2, 2, K_F2, 1, 42, 255, 0, 0x40000, nullptr, 0x20, 0, 3, 0x2},        // 40
    {27, 27, 0, 1, nullptr, 0, 0, 255, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x1},         // 41
    {39, 39, 0, 1, nullptr, 0, 0, 255, 0, 0x1, "legacy_buttons", 0, 0, 3, 0x400},  // 42
    {30, 30, 0, 1, nullptr, 0, 20, 255, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x80},       // 43
    {26, 26, 0, 1, nullptr, 0, 20, 255, 0, 0x3E0FF, nullptr, 0, 0, 3, 0x4},        // 44
    {23, 23, 17, 1, K_F2, 1, 0, 255, 0, 0x3F2FF, nullptr, 0x4, 0, 3, 0x100},       // 45
    {23, 23, 17, 1, K_F2, 1, 0, 255, 0, 0x40000, nullptr, 0, 0, 3, 0x100},         // 46
    {31, 31, 12, 3, K_FF_FF, 2, 21, 255, 0, 0x7F3FF, nullptr, 0, 0, 3, 0x4},       // 47
    {32, 32, 0, 1, nullptr, 0, 24, 255, 0, 0x3E0FE, nullptr, 0, 0, 3, 0x5},        // 48
    {43, 43, 6, 36, nullptr, 0, 24, 30, 17, 0x3F2FF, nullptr, 0, 0, 3, 0x4},       // 49
    {44, 44, 12, 3, K_FF_FF, 2, 24, 30, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x4},        // 50
    {45, 45, 13, 2, nullptr, 0, 31, 255, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x4},       // 51
    {46, 46, 0, 1, nullptr, 0, 40, 47, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x10},        // 52
    {47, 47, 0, 1, nullptr, 0, 40, 255, 0, 0x3E0FF, nullptr, 0, 0, 3, 0x10},       // 53
    {48, 48, 0, 1, nullptr, 0, 40, 255, 0, 0x7F3FF, nullptr, 0, 0, 3, 0x4},        // 54
    {64, 64, 14, 2, nullptr, 0, 40, 54, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x200},      // 55
    {64, 164, 14, 2, nullptr, 0, 55, 255, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x200},    // 56
    {52, 52, 9, 2, K_64, 1, 40, 255, 0, 0x3F2FF, nullptr, 0x42, 0, 3, 0x2},        // 57
    {53, 53, 0, 1, nullptr, 0, 40, 255, 0, 0x7F3FF, nullptr, 0, 0, 3, 0x14},       // 58
    {54, 54, 15, 2, K_01_00, 2, 40, 54, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x12},       // 59
    {54, 154, 15, 2, K_02, 1, 55, 255, 0, 0x7F3FF, nullptr, 0, 0, 3, 0x12},        // 60
    {55, 55, 0, 1, nullptr, 0, 40, 255, 0, 0x3E0FF, nullptr, 0, 0, 3, 0x3},        // 61
    {57, 57, 0, 1, nullptr, 0, 40, 255, 0, 0x3E0FF, nullptr, 0, 0, 3, 0x3},        // 62
    {62, 62, 6, 45, nullptr, 0, 40, 255, 62, 0x3F2FF, nullptr, 0, 0, 3, 0x5},      // 63
    {63, 63, 9, 2, K_00, 1, 40, 255, 0, 0x3E0FF, nullptr, 0, 0, 3, 0x4},           // 64
    {65, 65, 2, 2, K_F2, 1, 42, 54, 0, 0x3E0FF, nullptr, 0x40000, 0, 3, 0x20},     // 65
    {65, 65, 27, 1, K_F2_0F, 2, 55, 255, 0, 0x3E0FF, nullptr, 0, 1, 3, 0x20},      // 66
    {67, 67, 0, 1, nullptr, 0, 42, 255, 0, 0x24088, nullptr, 0, 0, 3, 0x20},       // 67
    {68, 68, 19, 2, K_F2, 1, 42, 255, 0, 0x7F3FF, nullptr, 0x20, 0, 3, 0x202},     // 68
    {69, 69, 2, 2, K_F2, 1, 43, 255, 0, 0x3F2FF, nullptr, 0x200f0084, 0, 3, 0x4},  // 69
    {71, 71, 0, 1, nullptr, 0, 43, 255, 0, 0x3E1FF, nullptr, 0, 0, 3, 0x12},       // 70
    {72, 72, 2, 2, K_F2, 1, 45, 47, 0, 0x3F2FF, nullptr, 0x4, 0, 3, 0x2},          // 71
    {70, 70, 0, 1, nullptr, 0, 43, 255, 0, 0x3E0FF, nullptr, 0, 0, 3, 0x12},       // 72
    {75, 75, 22, 2, K_64, 1, 44, 54, 0, 0x3F2FF, "alarm", 0x40, 0, 3, 0x100},      // 73
    {75, 75, 22, 2, K_FF, 1, 55, 66, 0, 0x3F2FF, "alarm", 0x800, 0, 3, 0x100},     // 74
    {75, 75, 22, 2, K_FF, 1, 67, 255, 0, 0x3F2FF, "alarm", 0, 0, 3, 0x100},        // 75
    {76, 76, 2, 2, K_F2, 1, 45, 255, 0, 0x3F2FF, nullptr, 0x4, 0, 3, 0x40},        // 76
    {77, 77, 0, 1, nullptr, 0, 45, 255, 0, 0x24088, nullptr, 0, 0, 3, 0x20},       // 77
    {73, 73, 25, 2, K_00, 1, 49, 255, 0, 0x3F2FF, "#vio_active", 0, 0, 3, 0x100},  // 78
    {80, 80, 26, 1, K_00, 1, 48, 255, 0, 0x3F2FF, nullptr, 0, 2, 3, 0x8},          // 79
    {81, 81, 0, 1, nullptr, 0, 48, 255, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x400},      // 80
    {82, 82, 0, 1, nullptr, 0, 48, 255, 0, 0x24088, nullptr, 0x40000, 0, 3, 0x20}, // 81
    {83, 83, 0, 1, nullptr, 0, 48, 255, 0, 0x24088, nullptr, 0, 0, 3, 0x20},       // 82
    {84, 84, 0, 1, nullptr, 0, 48, 255, 0, 0x3E0FE, nullptr, 0, 0, 3, 0x40},       // 83
    {85, 85, 0, 1, nullptr, 0, 48, 255, 0, 0x7F3FF, nullptr, 0, 0, 3, 0x12},       // 84
    {86, 86, 28, 1, K_F2, 1, 48, 255, 0, 0x3F2FF, "eib", 0, 0, 3, 0x100},          // 85
    {87, 87, 28, 1, K_F2, 1, 48, 255, 0, 0x3F2FF, "eib", 0x1, 0, 3, 0x100},        // 86
    {88, 88, 28, 1, K_F2, 1, 48, 255, 0, 0x3F2FF, "eib", 0x2, 0, 3, 0x100},        // 87
    {46, 146, 0, 1, nullptr, 0, 48, 255, 0, 0x3F2FF, nullptr, 0, 0, 3, 0xC},       // 88
    {93, 93, 0, 1, nullptr, 0, 62, 255, 0, 0x3F2FF, "wlan", 0, 0, 3, 0x40},        // 89
    {95, 95, 29, 1, K_FF, 1, 65, 255, 0, 0x3F2FF, nullptr, 0x4000, 0, 3, 0x20},    // 90
    {96, 96, 29, 1, K_FF, 1, 65, 255, 0, 0x3F2FF, nullptr, 0x4000, 0, 3, 0x20},    // 91
    {97, 97, 0, 1, nullptr, 0, 65, 255, 0, 0x24088, nullptr, 0, 0, 3, 0x20},       // 92
    {98, 98, 29, 1, K_FF, 1, 65, 255, 0, 0x3F2FF, nullptr, 0x8000, 0, 3, 0x20},    // 93
    {99, 99, 0, 1, nullptr, 0, 65, 255, 0, 0x3F2FF, nullptr, 0, 0, 3, 0x1},        // 94
    {100, 100, 28, 1, nullptr, 0, 65, 255, 0, 0x3F3FF, "eib", 0x3, 0, 3, 0x100},   // 95
    {101, 101, 0, 1, K_FF, 1, 65, 255, 0, 0x3F3FF, "clip_no_scr", 0, 0, 3, 0x14},  // 96
    {255, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0, 3, 0},
};

// With every bit set the mask test in lookup_key_function passes for every row that has a nonzero
// phone mask, so code and firmware alone decide.
constexpr std::uint32_t ALL_PHONES = 0xFFFFFFFF;
// Stands in for the firmware when there is no pool. Code 10 then gives row 24 (40 to 255) and not
// row 23 (0 to 39).
constexpr int FIRMWARE_WITHOUT_POOL = 40;
constexpr int TEMPLATE_GROUPS = 100; // key groups above are templates
// In this group the index counts key boxes, not ports, so the port has to be found through the
// subscriber who owns the box.
constexpr int KEYBOX_GROUP = 48;

// The phone mask of a key of the pool's port or key box.
std::uint32_t key_phone_mask(cfg_pool *pool, int ogrp, int index)
{
    // Without a pool no port can be looked up, so the phone must not narrow the choice of row.
    if (!pool)
        return ALL_PHONES;
    // Template keys belong to no port; this test must come before index is taken as one.
    if (ogrp > TEMPLATE_GROUPS)
        return KEY_TEMPLATE_MASK;
    // Outside the key box group the index is the port number itself.
    int port = index;
    if (ogrp == KEYBOX_GROUP) {
        const pbx_description *d = pool->description;
        const int subscriber = keybox_subscriber(pool, index);
        const int first = d ? d->first_subscriber : PBX_FIXED_FIRST_SUBSCRIBER;
        // A key box whose owner lies outside the table has no port.
        if (!d || subscriber - first < 0 || subscriber - first >= PBX_SUBSCRIBERS)
            return KEY_TEMPLATE_MASK;
        // A subscriber without a port is treated like a template key, since there is no phone
        // whose mask could be asked for.
        port = subscriber_port(pool, subscriber);
        if (port == PBX_NONE)
            return KEY_TEMPLATE_MASK;
    }
    // A port that no port group holds has no known phone.
    if (port < 0 || port >= PBX_PORTS || !module_of_port(pool, port, nullptr, nullptr))
        return ALL_PHONES;
    return phone_type_mask(port_phone_type(pool, port));
}

// Clears the outside flag in the same step as it sets the dirty flag. key_label_set refuses
// elements that carry the outside flag, so a key written through here no longer fails that test.
void mark_dirty(cfg_data *element)
{
    element->flags = static_cast<std::uint8_t>((element->flags | CFGDATA_DIRTY) & ~CFGDATA_OUTSIDE);
}

} // namespace

// Returns a copy of the first row whose code, firmware range and phone mask all fit. Code 1 on
// firmware 45 gives row 2 for a phone with mask 0x1 and row 3 for one with mask 0x40000. On
// firmware 41 the second phone gets row 0, because row 1 covers that firmware but lacks the bit
// 0x40000. Row order therefore matters when ranges and masks overlap.
key_function lookup_key_function(int code, cfg_pool *pool, std::uint32_t phone_mask)
{
    const int firmware = pool ? pool->fw_major : FIRMWARE_WITHOUT_POOL;
    // Codes are one byte in a stored key, so higher bits are dropped: 257 is looked up as 1.
    const auto asked = static_cast<std::uint8_t>(code);
    // Starts behind the default row and stops at the end row with code 255; that row must stay
    // last, and 255 can't be used as a real code.
    for (const key_function *row = &key_function_table[1]; row->code != 255; ++row) {
        if (row->code == asked && row->fw_min <= firmware && firmware <= row->fw_max &&
            (row->phone_mask & phone_mask) != 0)
            return *row;
    }
    // Unknown codes, and known ones that don't fit the firmware or phone, end here; callers get a
    // usable row and no error.
    return key_function_table[0];
}

// Two tests in turn: the row must share a category bit with filter, and if it names conditions, at
// least one of them must hold. Row 1 with categories 0x204 passes a filter of 0x4 but not one of
// 0x2.
int key_function_allowed(cfg_pool *pool, const key_function &row, std::uint32_t filter)
{
    if ((row.categories & filter & 0xFFFF) == 0)
        return 0;
    if (!row.condition || !*row.condition)
        return 1;
    const std::string conditions = row.condition;
    std::size_t from = 0;
    // The names are alternatives separated by commas. For
    // "ext_speaker,ext_speaker_via_relay_audio" the first comma is at 11, so the second name
    // starts at 12. After the last name from becomes size + 1, which ends the loop; from equal to
    // size is still a legal start for substr and gives an empty name, which is skipped.
    while (from <= conditions.size()) {
        std::size_t to = conditions.find(',', from);
        if (to == std::string::npos)
            to = conditions.size();
        const std::string name = conditions.substr(from, to - from);
        // Without a pool no condition can be looked up, so a row that has one is refused.
        if (!name.empty() && pool) {
            // Names with '#' are counts among the PBX values and hold when above zero; the '#' is
            // part of the name looked up. Other names are features and hold only when exactly 1.
            if (name[0] == '#') {
                if (variables_get_int(pool->pbx_values, name.c_str()) > 0)
                    return 1;
            } else if (variables_get_int(pool->pbx_features, name.c_str()) == 1) {
                return 1;
            }
        }
        from = to + 1;
    }
    return 0;
}

// The result depends on the place as well as the code: the same code can give different rows at
// two ports whose phones have different masks.
key_function key_function_for_port(int code, cfg_pool *pool, int ogrp, int index)
{
    return lookup_key_function(code, pool, key_phone_mask(pool, ogrp, index));
}

// Writes code with its default parameters into an existing key and returns the shared entry taken
// for it. Null is no sign of failure by itself: plain keys and template keys also return null. The
// key's former entry isn't released here, so a caller that replaces a key calls key_release_mps
// first, as copy_key does.
std::uint8_t *store_key(cfg_pool *pool, int code, int ogrp, int ugrp, int index)
{
    cfg_pool *holder = button_template_pool(pool, ogrp);
    cfg_data *element = holder ? cfgp_find(holder, ogrp, ugrp, index) : nullptr;
    if (!element)
        return nullptr;
    // The row follows the firmware of pool, the PBX being edited, even when the element lies in a
    // separate template pool.
    const key_function row = key_function_for_port(code, pool, ogrp, index);

    // Zeroed so that parameters without a default are stored as 0. The length is at most 1 + 62 =
    // 63, which fits.
    std::uint8_t key[64] = {};
    int length = 0;
    std::uint8_t *entry = nullptr;
    // For these rows the key is two bytes, the code and the entry index; the parameters live in
    // the entry.
    if (row.mps_kind != 0) {
        key[0] = static_cast<std::uint8_t>(code);
        length = 2;
        // A template key takes no entry: its index byte stays 0 and means nothing.
        if (holder == pool) {
            std::uint16_t taken = 0;
            entry = pbx_info_create_mps(pool, static_cast<int>(row.mps_kind), &taken);
            if (entry) {
                key[1] = static_cast<std::uint8_t>(taken);
                // The defaults go behind the first two bytes of the entry. For row 66 these are F2
                // and 0F, placed in entry bytes 2 and 3.
                const int count = std::min<int>(row.default_count, 8);
                if (count > 0)
                    std::memcpy(entry + 2, row.defaults, static_cast<std::size_t>(count));
            } else {
                // With no free entry the key must not keep a code whose index points at an entry
                // it doesn't own, so it becomes a key without function and the user is warned.
                key[0] = 0;
                error_log_add(current_error_log, ERROR_LOG_INFO, localize(setup_texts(), "warning"),
                              localize(setup_texts(), "text_mps_table_full"), 1);
            }
        }
    } else {
        key[0] = static_cast<std::uint8_t>(code);
        // Code byte plus parameters. Row 5 (code 2, length 2, default F2) is stored as the three
        // bytes 02 F2 00.
        length = 1 + std::min<int>(row.param_length, 62);
        const int count = std::min<int>(row.default_count, length - 1);
        if (count > 0)
            std::memcpy(key + 1, row.defaults, static_cast<std::size_t>(count));
    }
    cfgdata_set_data(element, key, length, 0);
    mark_dirty(element);
    return entry;
}

// Gives back the shared entry named by the key's index byte; does nothing for keys that have none.
// The row is found from the phone that the port has now, so call this before the key bytes or the
// port's phone type change. The key itself isn't altered and still names the released entry, so it
// has to be rewritten afterwards.
void key_release_mps(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    if (!pool || button_template_pool(pool, ogrp) != pool)
        return; // template keys own no entry
    const cfg_data *element = cfgp_find(pool, ogrp, ugrp, index);
    // A key shorter than two bytes has no index byte to read.
    if (!element || element->dl < 2)
        return;
    const std::uint8_t *bytes = cfgdata_bytes(element);
    if (key_function_for_port(bytes[0], pool, ogrp, index).mps_kind == 0)
        return;
    pbx_info_release_mps(pool, bytes[1]);
}

// The entry index of a key, or -1 when the key is missing or too short, its row uses no shared
// entry, or the index lies outside the table.
int key_mps_index(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    const cfg_data *element = cfgp_find(pool, ogrp, ugrp, index);
    if (!element || element->dl < 2)
        return -1;
    const std::uint8_t *bytes = cfgdata_bytes(element);
    if (key_function_for_port(bytes[0], pool, ogrp, index).mps_kind == 0)
        return -1;
    // Read as a signed byte, so 0x80 to 0xFF become negative and give -1 whatever size "#mps"
    // reports.
    const int entry = static_cast<std::int8_t>(bytes[1]);
    return entry >= 0 && entry < variables_get_int(pool->pbx_values, "#mps") ? entry : -1;
}

namespace
{

// Without loaded texts the key is returned as the text. The result may thus be the argument itself
// and lives no longer than that.
const char *pbx_text(const char *key)
{
    localizer *texts = setup_texts();
    return texts ? localize(texts, key) : key;
}

// The language text of a key prefix followed by "_" and the number.
std::string numbered_text(const char *prefix, int number)
{
    const std::string key = std::string(prefix) + "_" + std::to_string(number);
    // The conversion to std::string copies the text before key is destroyed; handing on the
    // pointer would dangle when pbx_text returned key itself.
    return pbx_text(key.c_str());
}

// Finds a key wherever its group is held, in the pool or in the template pool; null when pool,
// holder or element is missing.
cfg_data *key_element(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    cfg_pool *holder = pool ? button_template_pool(pool, ogrp) : nullptr;
    return holder ? cfgp_find(holder, ogrp, ugrp, index) : nullptr;
}

// Callers set the flag explicitly after cfgdata_copy, so that the read-only state goes with the
// contents.
void set_readonly(cfg_data *element, bool on)
{
    element->flags = static_cast<std::uint8_t>(on ? element->flags | CFGDATA_READONLY
                                                  : element->flags & ~CFGDATA_READONLY);
}

void warn(const char *message)
{
    error_log_add(current_error_log, ERROR_LOG_INFO, pbx_text("warning"), pbx_text(message), 1);
}

// Copies the string and frees the buffer, so callers own nothing. A text left at null becomes an
// empty string.
std::string element_string(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    char *text = nullptr;
    pool_get_string(pool, ogrp, ugrp, index, &text);
    std::string result = text ? text : "";
    jx_free(text);
    return result;
}

int element_value(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    // Stays 0 when the read stores nothing; key_display_text relies on 0 meaning no subscriber at
    // a door.
    int value = 0;
    pool_get_byte(pool, ogrp, ugrp, index, &value, 0);
    return value;
}

// PBX-character-set bytes up to the first NUL, as Latin-1.
std::string pbx_bytes_text(const std::uint8_t *bytes, int count)
{
    // count bounds the read, so a field filled to its last byte needs no NUL.
    std::string text;
    for (int i = 0; i < count && bytes[i]; ++i)
        text += static_cast<char>(pbx_char_to_latin1(bytes[i]));
    return text;
}

void append_subscriber(cfg_pool *pool, int subscriber, int with_number, safestring *out)
{
    extension_display_name(pool, subscriber, out, with_number);
}

} // namespace

// Overwrites the target with the source and returns 1; returns 0 with nothing changed when both
// are the same key, one is missing, or one holds no byte behind its code.
int copy_key(cfg_pool *pool, int source_ogrp, int source_ugrp, int source_index, int target_ogrp,
             int target_ugrp, int target_index)
{
    // Must come first: releasing the target's entry below would otherwise release the entry of the
    // source.
    if (source_ogrp == target_ogrp && source_ugrp == target_ugrp && source_index == target_index)
        return 0;
    const cfg_data *source = key_element(pool, source_ogrp, source_ugrp, source_index);
    cfg_data *target = key_element(pool, target_ogrp, target_ugrp, target_index);
    if (!source || !target || source->dl <= 1 || target->dl <= 1)
        return 0;
    // Needs the target's old index byte, which the copy on the next line overwrites.
    key_release_mps(pool, target_ogrp, target_ugrp, target_index);
    cfgdata_copy(target, source);
    set_readonly(target, source->flags & CFGDATA_READONLY);

    const int code = cfgdata_bytes(source)[0];
    if (key_function_for_port(code, pool, source_ogrp, source_index).mps_kind != 0) {
        // The target must never share the source's entry: it takes its own
        // (a template target none), with the source entry's parameters when
        // the source has one.
        std::uint8_t params[MPS_SIZE - MPS_PARAMS];
        // -1 when the source has no usable entry; the target then keeps the defaults that
        // store_key gives it.
        const int from = key_mps_index(pool, source_ogrp, source_ugrp, source_index);
        const cfg_data *from_entry = from >= 0 ? cfgp_find(pool, CFG_KEY_PARAM_RECORD(from)) : nullptr;
        const bool has_params = from_entry && from_entry->dl >= MPS_SIZE;
        // Saved in a local buffer before store_key takes a new entry, so changes to the table
        // can't affect them.
        if (has_params)
            std::memcpy(params, cfgdata_bytes(from_entry) + MPS_PARAMS, sizeof params);
        // Rewrites the bytes just copied, because they hold the source's index. The row is looked
        // up again for the target's port, so entry is null when the code uses no shared entry
        // there.
        std::uint8_t *entry = store_key(pool, code, target_ogrp, target_ugrp, target_index);
        if (entry && has_params) {
            std::memcpy(entry + MPS_PARAMS, params, sizeof params);
            // The last byte of the entry is forced to zero, whatever the source held there.
            entry[MPS_SIZE - 1] = 0;
            // The index is read back from the target, where store_key has just put it.
            mps_mark_dirty(pool, cfgdata_bytes(target)[1]);
        }
    }
    mark_dirty(target);
    return 1;
}

// Swaps two keys and returns 1, also when both are the same key. Within one pool the index bytes
// move with the keys, so shared entries keep exactly the owners they had and, unlike in copy_key,
// need no release or new entry.
int exchange_keys(cfg_pool *pool, int first_ogrp, int first_ugrp, int first_index, int second_ogrp,
                  int second_ugrp, int second_index)
{
    cfg_data *first = key_element(pool, first_ogrp, first_ugrp, first_index);
    cfg_data *second = key_element(pool, second_ogrp, second_ugrp, second_index);
    if (!first || !second || first->dl < 2 || second->dl < 2)
        return 0;
    // Different holders mean that one key is a template key and can't own an entry. One key with a
    // shared-entry row is enough to refuse the exchange, before anything is changed.
    if (button_template_pool(pool, first_ogrp) != button_template_pool(pool, second_ogrp)) {
        // A shared entry cannot move between a phone and a template.
        const int a = cfgdata_bytes(first)[0], b = cfgdata_bytes(second)[0];
        if (lookup_key_function(a, pool, KEY_TEMPLATE_MASK).mps_kind != 0 ||
            lookup_key_function(b, pool, KEY_TEMPLATE_MASK).mps_kind != 0) {
            warn("text_mps_cannot_exchange");
            return 0;
        }
    }
    if (first == second)
        return 1;
    // Belongs to no pool; it keeps the contents of first while second is copied over them, and is
    // freed here.
    cfg_data *temporary = cfgdata_new(0, 0, 0, 0, nullptr, 0);
    cfgdata_copy(temporary, first);
    set_readonly(temporary, first->flags & CFGDATA_READONLY);
    cfgdata_copy(first, second);
    set_readonly(first, second->flags & CFGDATA_READONLY);
    cfgdata_copy(second, temporary);
    set_readonly(second, temporary->flags & CFGDATA_READONLY);
    cfgdata_free(temporary);
    mark_dirty(first);
    mark_dirty(second);
    return 1;
}

// Exactly six hex digits in either case: "00ff7F" passes, "#00ff7F" has seven characters and
// fails. Null is allowed and gives 0.
int key_colour_valid(const char *text)
{
    if (!text || std::strlen(text) != 6)
        return 0;
    // The cast is needed because isxdigit is undefined for negative char values.
    for (int i = 0; i < 6; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return 0;
    return 1;
}

// Splits the key's extra text, name TAB foreground TAB background. label needs room for 25 bytes
// and each colour for 7; an output may be null if not wanted. The outputs get their defaults
// first, so they are valid even when the result is 0 for a key without label.
int key_label_get(cfg_pool *pool, int ogrp, int ugrp, int index, char *label, char *foreground,
                  char *background)
{
    if (label)
        std::memset(label, 0, 25);
    if (foreground)
        std::snprintf(foreground, 7, "000000");
    if (background)
        std::snprintf(background, 7, "ffffff");
    const cfg_data *key = key_element(pool, ogrp, ugrp, index);
    if (!key || !key->extra || key->extra_length == 0)
        return 0;
    // Built with the explicit length because the extra bytes need not end in NUL; a NUL inside
    // still ends the text.
    std::string text(key->extra, key->extra_length);
    text = text.substr(0, text.find('\0'));
    const std::size_t tab1 = text.find('\t');
    const std::string name = text.substr(0, tab1);
    // Parts that are too long are ignored, never cut.
    if (label && name.size() <= 24)
        std::snprintf(label, 25, "%s", name.c_str());
    if (tab1 == std::string::npos)
        return 1;
    const std::size_t tab2 = text.find('\t', tab1 + 1);
    if (tab2 == std::string::npos)
        return 1; // one tab only: the default colours stay
    // For "Lobby TAB ff0000 TAB ffffff" the tabs are at 5 and 12, so the foreground is the 6
    // characters from 6 and the background starts at 13.
    const std::string fg = text.substr(tab1 + 1, tab2 - tab1 - 1);
    std::string bg = text.substr(tab2 + 1);
    // A third tab ends the background, so anything behind it is ignored.
    bg = bg.substr(0, bg.find('\t'));
    if (foreground && key_colour_valid(fg.c_str()))
        std::snprintf(foreground, 7, "%s", fg.c_str());
    if (background && key_colour_valid(bg.c_str()))
        std::snprintf(background, 7, "%s", bg.c_str());
    return 1;
}

// Stores the text that key_label_get splits. Returns 0 without a holder for the group or when the
// key is read-only or outside. A null label is stored as empty.
int key_label_set(cfg_pool *pool, int ogrp, int ugrp, int index, const char *label, const char *foreground,
                  const char *background, int mark)
{
    cfg_pool *owner = pool ? button_template_pool(pool, ogrp) : nullptr;
    if (!owner)
        return 0;
    cfg_data *key = cfgp_find(owner, ogrp, ugrp, index);
    if (key && (key->flags & (CFGDATA_READONLY | CFGDATA_OUTSIDE)))
        return 0;
    // The label needs an element to hang on, so a missing key is created with the single byte 0,
    // the code for no function.
    if (!key) {
        const std::uint8_t zero = 0;
        key = cfgdata_new(ogrp, ugrp, index, 1, &zero, 0);
        cfgp_insert(owner, key);
    }
    // Only six hex digits ever reach a style attribute.
    const char *fg = key_colour_valid(foreground) ? foreground : "000000";
    const char *bg = key_colour_valid(background) ? background : "ffffff";
    // 42 characters and the NUL. Two tabs and twelve colour digits take 14, which leaves 28 for
    // the label, more than the 24 that key_label_get accepts.
    char text[43];
    const int n = std::snprintf(text, sizeof text, "%s\t%s\t%s", label ? label : "", fg, bg);
    // snprintf returns the length the full text would have had, so it is capped at what the buffer
    // holds: a label of 40 characters gives n = 54, but 42 are stored.
    cfgdata_set_extra(key, text, std::min<int>(n, static_cast<int>(sizeof text) - 1));
    // With mark 0 the label changes but the key isn't flagged for later handling as dirty.
    if (mark)
        mark_dirty(key);
    return 1;
}

// Appends a readable text for the key to out, which isn't cleared. The row's editor kind tells how
// the parameter bytes are read. A nonzero label_mode puts the function's label in front for
// several kinds and shows subscribers without their number; 0 leaves the label out there and asks
// for the number.
void key_display_text(cfg_pool *pool, int ogrp, int ugrp, int index, int label_mode, safestring *out)
{
    const cfg_data *key = key_element(pool, ogrp, ugrp, index);
    if (!key || key->dl == 0)
        return;
    const std::uint8_t *bytes = cfgdata_bytes(key);
    const key_function row = key_function_for_port(bytes[0], pool, ogrp, index);
    // The first parameter byte, or 0 for a key that holds its code alone.
    const int v = key->dl > 1 ? bytes[1] : 0;
    // Kept in a named string because label points into it until the function returns.
    const std::string label_text = numbered_text("cfg_key_label", row.text_id);
    const char *label = label_text.c_str();
    switch (row.editor_kind) {
    case 2:
    case 16:
    case 17:
    case 18:
    case 19:
    case 22:
        // In label mode, code 5 with a subscriber shows the subscriber alone, while other codes
        // show label and name. With 242, nobody chosen, the label stands alone for code 5 too.
        if (label_mode && (bytes[0] != 5 || v == 242)) {
            safestring_append(out, label);
            if (*label)
                safestring_append(out, " ");
            if (v == 242)
                return;
        }
        if (v == 100)
            safestring_append(out, pbx_text("text_all"));
        else
            append_subscriber(pool, v, !label_mode, out);
        return;
    case 6:
        // The fallback name takes bytes 20 to 44, so at least 45 bytes are needed. Rows 18 and 63
        // store 1 + 45 = 46 and qualify; rows 17 and 49 store 37 and show "?".
        if (key->dl > 44) {
            std::string name = pbx_bytes_text(bytes + 4, 16);
            // The first name field, 16 bytes from byte 4, is in the PBX character set and is
            // preferred; this one is taken as it stands.
            if (name.empty())
                name.assign(reinterpret_cast<const char *>(bytes + 20),
                            strnlen(reinterpret_cast<const char *>(bytes + 20), 25));
            safestring_append(out, name.c_str());
        } else {
            safestring_append(out, "?");
        }
        return;
    case 9:
        if (label_mode) {
            safestring_append(out, label);
            safestring_append(out, " ");
        }
        // One byte covers two ranges: below 128 it is a line, from 128 on a door, so 130 is door
        // 2.
        if (v < 128) {
            line_display_name(pool, v, out, 0);
        } else {
            const int subscriber = element_value(pool, CFG_DOOR_SUBSCRIBER(v - 128));
            if (subscriber != 0)
                append_subscriber(pool, subscriber, !label_mode, out);
        }
        return;
    case 12:
        // The phone book index is 16 bits with the low byte first: 01 02 gives 1 + 512 = 513.
        if (key->dl >= 3)
            safestring_append(out,
                              element_string(pool, CFG_PHONEBOOK_NAME(bytes[1] | bytes[2] << 8)).c_str());
        return;
    case 13:
        safestring_append(out, element_string(pool, CFG_LCR_CARRIER_NAME(v)).c_str());
        return;
    case 14:
        // The low six bits select the timer group, so 0x45 gives group 5; the two high bits don't
        // count here. The limit keeps the index inside the table.
        if ((v & 63) < variables_get_int(pool->pbx_values, "#tmr_grp")) {
            std::uint8_t **table = timer_group_table(pool, 1);
            const std::uint8_t *timer = table ? table[v & 63] : nullptr;
            if (timer)
                safestring_append(out, pbx_bytes_text(timer, 11).c_str());
            // Frees the table itself, so the text has to be appended before this.
            jx_free(table);
        }
        return;
    case 24:
        // Without a chosen diversion nothing is appended, not even in label mode.
        if (v != 242) {
            safestring *text = safestring_new(64, 64);
            diversion_display_name(pool, v, 0, text);
            safestring_append_ss(out, text);
            safestring_free(text);
        }
        return;
    case 25:
        // 240 has a fixed text of its own and must not be used as an index into the elements read
        // below.
        if (v == 240) {
            safestring_append(out, pbx_text("cfg_vio_led"));
            return;
        }
        // Numbers from 96 on are replaced by a text for the type: type 3 looks up
        // "cfg_vio_type_val_0x03". Smaller ones are shown as they are, and the name follows after
        // a colon.
        if (const int number = element_value(pool, CFG_VIO_NUMBER(v)); number >= 96) {
            char name[64];
            std::snprintf(name, sizeof name, "cfg_vio_type_val_0x%02x",
                          element_value(pool, CFG_VIO_TYPE(v)) & 0xFF);
            safestring_append(out, pbx_text(name));
        } else {
            safestring_append_int(out, number);
        }
        safestring_append(out, ": ");
        safestring_append(out, element_string(pool, CFG_VIO_NAME(v)).c_str());
        return;
    case 26: {
        std::string text;
        // Template keys own no entry; their index byte names none.
        if (button_template_pool(pool, ogrp) == pool && key->dl >= 2) {
            const cfg_data *entry = cfgp_find(pool, CFG_KEY_PARAM_RECORD(v));
            if (entry && entry->dl >= MPS_SIZE) {
                // At most 7 characters are taken, so the text needs no NUL when it fills them.
                const char *chars = reinterpret_cast<const char *>(cfgdata_bytes(entry) + MPS_PARAMS);
                text.assign(chars, strnlen(chars, 7));
            }
        }
        if (!text.empty()) {
            safestring_append(out, label);
            safestring_append(out, " ");
            safestring_append(out, text.c_str());
        } else {
            // Without a text of its own the key shows the row's value text in place of the label.
            safestring_append(out, numbered_text("cfg_key_val", row.text_id).c_str());
        }
        return;
    }
    case 28: {
        std::string name;
        if (v != 242) {
            // The row's editor options tell what v indexes: 0 an object, 1 a scene, 2 a location.
            // Row 95 has 3, which finds no name and ends at the numbered label below.
            if (row.editor_options == 0) {
                const cfg_data *object = cfgp_find(pool, CFG_EIB_OBJECT(v));
                // The object's name starts at byte 4, so an element of four bytes or fewer has
                // none.
                if (object && object->dl > 4)
                    name = pbx_bytes_text(cfgdata_bytes(object) + 4, object->dl - 4);
            } else if (row.editor_options == 1) {
                name = element_string(pool, CFG_EIB_SCENE_NAME(v));
            } else if (row.editor_options == 2) {
                name = element_string(pool, CFG_EIB_LOCATION_NAME(v));
            }
        }
        if (!name.empty()) {
            safestring_append(out, name.c_str());
            return;
        }
        // Without a name the label is shown with the number counted from 1, so v = 0 gives "1"
        // behind it; 242 leaves the label alone.
        safestring_append(out, label);
        if (v != 242) {
            safestring_append(out, " ");
            safestring_append_int(out, v + 1);
        }
        return;
    }
    case 29:
        tam_display_name(pool, v, out);
        return;
    // The remaining kinds have no text for their parameters, so outside label mode nothing is
    // appended.
    default:
        if (label_mode)
            safestring_append(out, label);
        return;
    }
}
