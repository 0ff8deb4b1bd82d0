// The fixed and table-driven option lists, the constant phone type and
// virtual I/O type tables, the timer action table and the feature
// predicates.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxbindings/pbx_services_detail.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/pbx_answering.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_diversions.h"
#include "server/pbxdata/pbx_io_devices.h"
#include "server/pbxdata/pbx_line_access.h"
#include "server/pbxdata/pbx_phone_keys.h"
#include "server/pbxdata/pbx_phone_types.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/platform/jx_assert.h"
#include "server/settings/settings.h"
#include "server/webfw/visual_bingobox.h"

using namespace services_detail;

namespace
{

// Fetches the text whose key is made of the given key and a value. Callers pass the same number
// that the entry carries or stands for, so a new value in one of the lists also needs a text under
// the matching key.
const char *key_text(const char *key, std::uint32_t value)
{
    return text_of(loc_key_hex8(key, value));
}

// Entry i of a list of n fixed positions: fill(i) fills the entry.
template <typename F> int positions(visual_list_entry *entry, int n, F fill)
{
    // A counter of -2 means the list is over, and it has to be caught here: -2 + 1 would give -1,
    // which passes the test against n and hands fill a negative index.
    if (entry->counter == -2)
        return 0;
    // The counter is the index of the last entry given, so a fresh list starts at -1. With n = 3
    // the calls fill entries 0, 1 and 2, and the fourth returns 0 and leaves the counter at 2. An
    // n of 0 gives an empty list at once.
    const int i = entry->counter + 1;
    if (i >= n)
        return 0;
    entry->counter = i;
    // Fields that fill doesn't set keep what the entry held before the call. This is why many
    // lists write kind for both outcomes instead of just setting it to 1.
    fill(i);
    return 1;
}

// The same stepping as positions, but for multi-choice boxes: the state is in position, and there
// is no -2 end mark. The position doubles as the bit number of the choice, as the boxes below
// build their keys from 1u << i.
template <typename F> int box_positions(bingobox_entry *entry, int n, F fill)
{
    const int i = entry->position + 1;
    if (i >= n)
        return 0;
    entry->position = i;
    fill(i);
    return 1;
}

// A list of values with texts of one hexadecimal key.
template <std::size_t N> int keyed_values(visual_list_entry *entry, const char *key, const int (&values)[N])
{
    return positions(entry, static_cast<int>(N), [&](int i) {
        // The entry carries the number out of the table and not its index, so values may have
        // gaps. Reordering a table changes the display order, but not what the entries stand for.
        entry->value = values[i];
        put_text(entry->text, key_text(key, static_cast<std::uint32_t>(values[i])));
    });
}

// Pairs a text with the value its entry carries. plain_keys and s0_external_mode_list look the key
// up as a localized text, while alarm_controller_list shows it as it stands.
struct keyed {
    const char *key;
    int value;
};

// Unlike keyed_values, each row names its complete text key, so key and value are independent of
// each other.
template <std::size_t N> int plain_keys(visual_list_entry *entry, const keyed (&rows)[N])
{
    return positions(entry, static_cast<int>(N), [&](int i) {
        entry->value = rows[i].value;
        put_text(entry->text, text_of(rows[i].key));
    });
}

// For texts that contain a place for one int. Most callers pass a number counted from 1 for
// display, while the entry's value counts from 0; dial_mode_list passes a character code instead.
void format_key(visual_list_entry *entry, const char *key, int x)
{
    localize_snprintf(setup_texts(), key, entry->text, TEXT_LIMIT + 1, x);
}

} // namespace

// ---------------------------------------------------------------- predicates

int barring_ext_value_hidden(cfg_pool *pool, int value)
{
    // The feature is compared with exactly 1, so another non-zero setting hides nothing. Only
    // value 3 is ever hidden. The result goes straight into an entry's kind, where 1 means hidden.
    return pool && variables_get_int(pool->pbx_features, "barring_ext") == 1 && value == 3 ? 1 : 0;
}

// Hides value 2 while am_active is 0 or when the PBX has the qza_menu feature; without a pool
// nothing is hidden. Timer action 14 uses it for its values 0 to 2, so there it takes away the
// last one.
int announcement_value_hidden(cfg_pool *pool, int value)
{
    if (!pool)
        return 0;
    if (variables_get_int(pool->pbx_values, "am_active") == 0 || has(pool, "qza_menu"))
        return value == 2 ? 1 : 0;
    return 0;
}

// Serves as an exclusion test in the timer action table: non-zero removes the row. It returns the
// raw feature value, so callers may test it for zero but not compare it with 1.
int has_div_ext(cfg_pool *pool)
{
    return pool ? variables_get_int(pool->pbx_features, "div_ext") : 0;
}

// The exact opposite of has_div_ext, also without a pool, where this gives 1 and the other 0. The
// two rows of timer action 3 rely on that: one of them applies in each case, and never both.
int lacks_div_ext(cfg_pool *pool)
{
    return !has(pool, "div_ext");
}

// Excludes timer action 18 on a PBX without the feature. Without a pool it also excludes, as has()
// is then false.
int lacks_wlan(cfg_pool *pool)
{
    return !has(pool, "wlan");
}

// Excludes timer actions 15 and 20, whose parameters or targets come from the building-bus lists
// further down.
int lacks_eib(cfg_pool *pool)
{
    return !has(pool, "eib");
}

// Decides by module type, slot and features whether a module may be placed. module_type_list uses
// the answer to hide a choice, not to drop it, so the positions in its list stay the same.
int module_allowed_in_slot(cfg_pool *pool, int slot, int module_type)
{
    // Slots up to this number count as master slots. Without a pool the count is 0, so a type
    // bound to master slots is refused for slot 1 and above.
    const int master_slots = count_of(pool, "#master_slots");
    switch (module_type) {
    case 176:
        // This feature replaces the usual rule completely: slots 1 and 3 are then allowed even if
        // they lie above the master slots, and module_lan isn't asked for.
        if (has(pool, "lan_restrict_kolvanf"))
            return slot == 1 || slot == 3;
        return has(pool, "module_lan") && slot <= master_slots;
    case 2736:
        return has(pool, "module_lan_ripanb") && slot <= master_slots;
    case 2617: {
        if (slot > master_slots)
            return 0;
        // Counts the modules of this type in the pool, whatever slot they are in. One is still
        // accepted, so the slot that holds it can go on showing its own type; with two present the
        // type is refused.
        int present = 0;
        for (int k = 0; k < std::min<int>(pool->module_count, CFGP_MODULE_SLOTS); ++k)
            if (pool->module_ids[k] == module_type)
                ++present;
        return present <= 1;
    }
    case 34:
    case 35:
        return slot == 4 && has(pool, "am");
    case 2601:
        return has(pool, "module_up0");
    // A type without a rule of its own is allowed in any slot. What a slot offers in the first
    // place is limited by the slot_choices that module_type_list walks.
    default:
        return 1;
    }
}

// ---------------------------------------------------------------- constant tables

const phone_type_row phone_type_table[PHONE_TYPE_ROWS] = {
    {0, 0x00FF, 0x00FF, "-", 0, 0xFF, "phone_type", nullptr},
    {1, 0x0006, 0x0002, "Orbel E", 3, 0x01, nullptr, nullptr},
    {0, 0x0006, 0x0063, "@text_pt_analogue_phone", 16, 0xFF, nullptr, nullptr},
    {0, 0x0006, 0x0063, "@text_pt_analogue_ab", 272, 0xFF, nullptr, nullptr},
    {0, 0x0006, 0x0063, "@text_pt_analogue_fax", 528, 0xFF, nullptr, nullptr},
    {0, 0x0006, 0x0063, "@text_pt_analogue_modem", 784, 0xFF, nullptr, nullptr},
    {0, 0x0006, 0x0063, "@text_pt_analogue_kombi", 1040, 0xFF, nullptr, nullptr},
    {0, 0x0006, 0x0063, "@text_pt_analogue_wireless", 1296, 0x05, "funkzelle", "basic_analogue_types"},
    {0, 0x0006, 0x0063, "@text_pt_analogue_audio", 1552, 0x05, "ab_audio", nullptr},
    {0, 0x0006, 0x0063, "@text_pt_analogue_gsm", 1808, 0x05, nullptr, "basic_analogue_types"},
    {0, 0x0006, 0x0063, "@text_pt_analogue_voicebox", 2064, 0x05, nullptr, "basic_analogue_types"},
    {0, 0x0006, 0x0043, "@text_pt_analogue_door", 2320, 0xFF, "ab_tfe", nullptr},
    {0, 0x0006, 0x0063, "Orbel G", 19, 0x01, "orbelg", nullptr},
    {1, 0x0011, 0x0004, "Orbel F", 4, 0x01, nullptr, nullptr},
    {1, 0x0011, 0x0004, "Orbel D", 5, 0x01, nullptr, nullptr},
    {1, 0x0011, 0x0004, "Orbel D + @text_tam", 6, 0x01, nullptr, nullptr},
    {1, 0x0011, 0x0004, "Orbel D + HS", 9, 0x01, "orbeld_io", nullptr},
    {1, 0x0011, 0x0004, "Orbel B", 10, 0x01, "orbelb", nullptr},
    {1, 0x0040, 0x0004, "Orbel B Up0", 34, 0x01, "orbelb", nullptr},
    {1, 0x0011, 0x0004, "Orbel C", 40, 0x01, "orbelc", nullptr},
    {1, 0x0011, 0x0004, "Orbel C + @text_tam", 41, 0x01, "orbelc", nullptr},
    {1, 0x0011, 0x0004, "Orbel A", 11, 0x01, "orbela", nullptr},
    {1, 0x0011, 0x0004, "Orbel A + @text_tam", 13, 0x01, "orbela", nullptr},
    {1, 0x0040, 0x0004, "Orbel A Up0", 32, 0x01, "orbela", nullptr},
    {1, 0x0040, 0x0004, "Orbel A Up0 + @text_tam", 33, 0x01, "orbela", nullptr},
    {1, 0x0028, 0x0008, "Feluno A", 7, 0x01, nullptr, nullptr},
    {1, 0x0028, 0x0008, "Feluno B", 8, 0x01, "felunoa_p", nullptr},
    {1, 0x0028, 0x0008, "Feluno C", 12, 0x01, "felunoc", nullptr},
    {1, 0x0028, 0x0008, "@text_dect_gap", 17, 0xFF, nullptr, nullptr},
    {1, 0x0028, 0x0008, "@text_dect_hs", 18, 0xFF, "dect_hs", nullptr},
    {1, 0x0006, 0x0002, "Lumeo B", 3, 0x04, nullptr, nullptr},
    {1, 0x0011, 0x0004, "Lumeo C", 4, 0x04, nullptr, nullptr},
    {1, 0x0011, 0x0004, "Lumeo A", 5, 0x04, nullptr, nullptr},
    {1, 0x0011, 0x0004, "Lumeo A + Lumeo J", 6, 0x04, nullptr, nullptr},
    {1, 0x0028, 0x0008, "Lumeo H", 7, 0x04, nullptr, nullptr},
    {1, 0x0011, 0x0004, "Lumeo F", 11, 0x04, "orbela", nullptr},
    {1, 0x0011, 0x0004, "Lumeo F + Lumeo K", 13, 0x04, "orbela", nullptr},
    {1, 0x0040, 0x0004, "Lumeo G", 32, 0x04, "orbela", nullptr},
    {1, 0x0040, 0x0004, "Lumeo G + Lumeo K", 33, 0x04, "orbela", nullptr},
    {1, 0x0040, 0x0004, "Lumeo E", 34, 0x04, "orbelb", nullptr},
    {1, 0x0011, 0x0004, "Lumeo D", 10, 0x04, "orbelb", nullptr},
};

namespace
{
// Type 255 marks a dividing row. vio_type_list turns it into an entry of kind 2, and the searches
// by type skip it, so 255 can't be used for a real type.
constexpr vio_type_row SEPARATOR = {nullptr, 255, 0, 0, 0, nullptr};
}

// The row order is the display order of vio_type_list. A type appears once per io value it
// supports, so type and io together identify a row. New rows need VIO_TYPE_ROWS raised with them:
// too many rows won't compile, and missing ones would be filled with zeros and shown as entries of
// type 0.
const vio_type_row vio_type_table[VIO_TYPE_ROWS] = {
    {"images/io_0005.png", 1, 1, 0, 1, nullptr},
    {"images/io_0002.png", 2, 1, 0, 1, nullptr},
    {"images/io_0003.png", 3, 1, 0, 1, nullptr},
    {"images/io_0004.png", 4, 1, 0, 1, nullptr},
    {"images/io_0009.png", 5, 2, 0, 1, nullptr},
    {"images/io_0010.png", 6, 2, 0, 1, nullptr},
    SEPARATOR,
    {"images/io_0028.png", 9, 1, 0, 1, "vio_mod_outlet"},
    {"images/io_0026.png", 9, 4, 0, 1, "vio_mod_outlet"},
    {"images/io_0027.png", 9, 3, 0, 1, "vio_mod_outlet"},
    {"images/io_0025.png", 9, 5, 0, 1, "vio_mod_outlet"},
    {"images/io_0021.png", 9, 2, 0, 1, "vio_mod_outlet"},
    SEPARATOR,
    {"images/io_0012.png", 7, 1, 0, 1, nullptr},
    {"images/io_0013.png", 7, 4, 0, 1, nullptr},
    {"images/io_0014.png", 7, 3, 0, 1, nullptr},
    {"images/io_0023.png", 7, 5, 0, 1, "vio_ctl_func"},
    {"images/io_0011.png", 7, 2, 0, 1, nullptr},
    SEPARATOR,
    {"images/io_0008.png", 8, 1, 8, 1, nullptr},
    {"images/io_0006.png", 8, 4, 8, 1, nullptr},
    {"images/io_0007.png", 8, 3, 8, 1, nullptr},
    {"images/io_0022.png", 8, 5, 8, 1, "vio_ctl_func"},
    SEPARATOR,
    {"images/io_0016.png", 32, 1, 32, 0, nullptr},
    {"images/io_0017.png", 32, 4, 32, 0, nullptr},
    {"images/io_0018.png", 32, 3, 32, 0, nullptr},
    {"images/io_0024.png", 32, 5, 32, 0, "vio_ctl_func"},
    {"images/io_0015.png", 32, 2, 32, 0, nullptr},
    SEPARATOR,
    {"images/io_0012.png", 16, 1, 16, 0, nullptr},
    {"images/io_0013.png", 16, 4, 16, 0, nullptr},
    {"images/io_0014.png", 16, 3, 16, 0, nullptr},
    {"images/io_0023.png", 16, 5, 16, 0, nullptr},
    {"images/io_0011.png", 17, 2, 17, 0, nullptr},
    {"images/io_0009.png", 18, 2, 18, 0, nullptr},
};

// Finds the picture for a type and io pair. The first matching row wins; a pair without a row
// falls back on a picture for its type (8 or 32) and then on a general one. For example, type 8
// with io 2 has no row and gets io_0019.png.
const char *io_icon(int type, int io)
{
    for (const vio_type_row &row : vio_type_table)
        if (row.type != 255 && row.type == type && row.io == io)
            return row.image;
    if (type == 8)
        return "/images/io_0019.png";
    if (type == 32)
        return "/images/io_0020.png";
    return "images/io_0001.png";
}

// Tells whether a type belongs to those a user may choose. One selectable row is enough, whatever
// its io value. Type 0, nothing chosen yet, counts as selectable so that a free entry can be given
// its first type.
int io_type_selectable(int type)
{
    if (type == 0)
        return 1;
    for (const vio_type_row &row : vio_type_table)
        if (row.type != 255 && row.type == type && row.selectable)
            return 1;
    return 0;
}

// ---------------------------------------------------------------- timer actions

namespace
{

// A row either describes its parameters by text key, first value and count, or names a list
// function that supplies them. Action 2, with first value 1 and count 6, thus runs from 1 to 6.
// Action 3 has two rows with opposite exclusion tests, which give it a different target box. The
// row with code 255 ends the search, so new rows belong above it.
constexpr struct timer_action_row timer_action_table[] = {
    {254, "", 0, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
    {1, "cfg_timer_action_0x01_val", 0, 2, nullptr, nullptr, nullptr, line_box, 1, 0, nullptr},
    {2, "cfg_ex_access_short_val", 1, 6, nullptr, nullptr, barring_ext_value_hidden, subscriber_box, 0, 0,
     timer_action_filter},
    {3, "cfg_timer_action_0x03_val", 0, 2, nullptr, has_div_ext, nullptr, subscriber_box, 0, 0,
     timer_action_filter},
    {3, "cfg_timer_action_0x03_val", 0, 2, nullptr, lacks_div_ext, nullptr, diversion_box, 0x1000000, 0,
     nullptr},
    {4, "cfg_timer_action_0x04_val", 0, 2, nullptr, nullptr, nullptr, port_subscriber_box, 0, 0,
     timer_action_filter},
    {5, "cfg_timer_action_0x05_val", 0, 4, nullptr, nullptr, nullptr, port_subscriber_box, 0, 0,
     timer_action_filter},
    {6, "cfg_timer_action_0x06_val", 0, 2, nullptr, nullptr, nullptr, line_box, 1, 0, nullptr},
    {7, "cfg_timer_action_0x07_val", 0, 2, nullptr, nullptr, nullptr, subscriber_box, 0, 0,
     timer_action_filter},
    {8, "cfg_timer_action_0x08_val", 0, 2, nullptr, nullptr, nullptr, line_box, 1, 0, nullptr},
    {9, "cfg_timer_action_0x09_val", 0, 0, tam_onoff_list, nullptr, nullptr, subscriber_box, 0, 0xFFFF,
     timer_action_filter},
    {10, "cfg_timer_action_0x0a_val", 0, 2, nullptr, nullptr, nullptr, subscriber_box, 0, 0,
     timer_action_filter},
    {11, "cfg_timer_action_0x0b_val", 0, 2, nullptr, nullptr, nullptr, subscriber_box, 0, 0,
     timer_action_filter},
    {12, "cfg_timer_action_0x0c_val", 0, 0, phonebook_entry_list, nullptr, nullptr, subscriber_box, 0, 4,
     timer_action_filter},
    {13, "cfg_timer_action_0x0d_val", 0, 0, greeting_list, nullptr, nullptr, external_group_box, 0, 0,
     nullptr},
    {14, "cfg_timer_action_0x0e_val", 0, 3, nullptr, nullptr, announcement_value_hidden, call_group_box, 0, 0,
     nullptr},
    {15, "cfg_timer_action_0x0f_val", 0, 0, eib_scene_list, lacks_eib, nullptr, nullptr, 0, 0, nullptr},
    {16, "cfg_timer_action_0x10_val", 0, 2, nullptr, nullptr, nullptr, port_subscriber_box, 0, 0,
     timer_action_filter},
    {17, "cfg_timer_action_0x11_val", 0, 2, nullptr, nullptr, nullptr, port_subscriber_box, 0, 0,
     timer_action_filter},
    {18, "cfg_timer_action_0x12_val", 0, 2, nullptr, lacks_wlan, nullptr, nullptr, 0, 0, nullptr},
    {19, "cfg_timer_action_0x13_val", 0, 3, nullptr, nullptr, nullptr, port_subscriber_box, 0, 0,
     timer_action_filter},
    {20, "cfg_timer_action_0x14_val", 0, 2, nullptr, lacks_eib, nullptr, eib_actor_box, 0, 0, nullptr},
    {255, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

} // namespace

// Returns the first row for a code that its exclusion test doesn't rule out, or null. Null
// therefore covers both an unknown code and an action this PBX can't do; code 0, "no action", has
// no row either.
const struct timer_action_row *timer_action_row(cfg_pool *pool, int code)
{
    for (const struct timer_action_row &row : timer_action_table) {
        // The end mark is tested before the comparison, so a caller that asks for code 255 gets
        // null and not the mark itself.
        if (row.code == 255)
            return nullptr;
        // Codes above 20 would never be offered, because timer_action_list stops there. Raising
        // the highest code means changing this check and that loop together.
        JX_ASSERT(row.code <= 20 || row.code == 254);
        if (row.code == code && (!row.excluded || !row.excluded(pool)))
            return &row;
    }
    return nullptr;
}

// Builds the subscriber filter for an action's target box. The result is a new object that the
// caller has to free, as timer_target_box does. Null means the code has no filter, and the box
// then stays empty, so a table row that names this function also needs an entry in filters.
user_filter *timer_action_filter(cfg_pool *, int code)
{
    static constexpr struct {
        int code;
        int mask;
        int selector;
    } filters[] = {{2, 0x832F3F, -1},  {3, 0x802D3F, -1},  {4, 0x83241F, -1},  {5, 0x83241F, -1},
                   {17, 0x83241F, -1}, {7, 0x40, -1},      {9, 0x4, 5},        {10, 0x20, -1},
                   {11, 0x800, -1},    {12, 0x907FFF, -1}, {16, 0x80000E, -1}, {19, 0x80000E, 0}};
    for (const auto &f : filters)
        if (f.code == code)
            return new_user_filter(f.mask, 0xFFFF, f.selector);
    return nullptr;
}

// Offers "-" and then the actions this PBX supports. The counter holds the action code, which
// equals the entry's value, so skipped codes leave gaps in it.
int timer_action_list(visual_list_entry *entry, void *, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    if (!pool || entry->counter == -2)
        return 0;
    // One call may pass over several codes. Storing the counter before the tests makes each round
    // move on, so the loop ends at the latest after code 20.
    for (;;) {
        const int code = entry->counter + 1;
        if (code > 20)
            return 0;
        entry->counter = code;
        if (code == 0) {
            put_text(entry->text, "-");
            entry->value = 0;
            return 1;
        }
        char feature[32];
        // The feature name has the code in two hexadecimal digits: action 10 asks for
        // valid_timer_0a and action 20 for valid_timer_14.
        std::snprintf(feature, sizeof feature, "valid_timer_%02x", code);
        // Both conditions must hold. The feature can be set while the row is still excluded, as
        // for action 18 on a PBX without wlan.
        if (!has(pool, feature) || !timer_action_row(pool, code))
            continue;
        put_text(entry->text, key_text("cfg_timer_obj_val", static_cast<std::uint32_t>(code)));
        entry->value = code;
        return 1;
    }
}

// Passes the request on to the box that the action's row names, so the targets offered depend on
// the action. Actions without a target, such as 15 and 18, give no entries.
int timer_target_box(bingobox_entry *entry, void *argument, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    // The action code is in the top byte of the argument: 0x09000000 asks for action 9.
    const struct timer_action_row *row = timer_action_row(pool, (arg_int(argument) >> 24) & 0xFF);
    if (!row || !row->box)
        return 0;
    // Without a function that makes an argument, the box gets the fixed number from the row,
    // packed into the pointer; line_box gets 1 this way.
    if (!row->make_argument)
        return row->box(entry, reinterpret_cast<void *>(static_cast<std::intptr_t>(row->box_argument)),
                        binding);
    // The filter is made anew for each entry and freed as soon as the box returns. A box must
    // therefore not keep the pointer between calls; its progress belongs in the entry.
    user_filter *filter = row->make_argument(pool, row->code);
    if (!filter)
        return 0;
    const int result = row->box(entry, filter, binding);
    jx_free(filter);
    return result;
}

// Gives the parameters of an action and then one closing entry, "no change", with value 255. The
// parameters come from the row's own list if it has one, and otherwise from its first value and
// count.
int timer_parameter_list(visual_list_entry *entry, void *argument, void *binding)
{
    // Counter past every value: the closing "no change" entry was given.
    constexpr int AFTER_NOP = 0x7FFFFFFF;
    cfg_pool *pool = pool_of(binding);
    const struct timer_action_row *row = timer_action_row(pool, (arg_int(argument) >> 24) & 0xFF);
    // The AFTER_NOP test has to come before the counting below, as adding 1 to that counter would
    // overflow.
    if (!row || entry->counter == -2 || entry->counter == AFTER_NOP)
        return 0;
    if (row->list) {
        // The inner list works on the same entry and keeps its own position in the counter. When
        // it returns 0 it is finished, and control falls through to the closing entry.
        if (row->list(entry, reinterpret_cast<void *>(static_cast<std::intptr_t>(row->list_argument)),
                      binding))
            return 1;
    } else {
        // For action 2 the indexes 0 to 5 become the values 1 to 6. Index 6 fails the test and
        // leads to the closing entry.
        const int i = entry->counter + 1;
        if (i < row->value_count) {
            entry->counter = i;
            entry->value = row->first_value + i;
            put_text(entry->text, key_text(row->value_key, static_cast<std::uint32_t>(entry->value)));
            // Rows without a kind function leave kind untouched; with one, single values can be
            // hidden, such as value 3 of action 2.
            if (row->value_kind)
                entry->kind = static_cast<unsigned char>(row->value_kind(pool, entry->value));
            return 1;
        }
    }
    // The entry may still carry the kind or picture of the parameter before it. Without the reset,
    // "no change" would be hidden whenever the last parameter was.
    entry->kind = 0;
    entry->not_selectable = 0;
    entry->image = nullptr;
    put_text(entry->text, text_of("cfg_timer_nop"));
    entry->value = 255;
    // Without this mark the next call would find the inner list finished again and give the
    // closing entry without end.
    entry->counter = AFTER_NOP;
    return 1;
}

// ---------------------------------------------------------------- multi-choice boxes

int day_box(bingobox_entry *entry, void *argument, void *)
{
    static constexpr const char *days[] = {"mo", "tue", "wed", "thu", "fri", "sat", "sun", "hol"};
    // The argument is the number of days wanted: 7 leaves out the holiday at the end, 8 includes
    // it. The clamp keeps the index inside days.
    return box_positions(entry, std::clamp(arg_int(argument), 0, 8), [&](int i) {
        const std::string key = std::string("text_day_") + days[i];
        put_text(entry->text, text_of(key.c_str()));
    });
}

int barring_region_box(bingobox_entry *entry, void *, void *)
{
    return box_positions(entry, 4,
                         [&](int i) { put_text(entry->text, key_text("cfg_barring_region_val", 1u << i)); });
}

int systel_display_box(bingobox_entry *entry, void *, void *)
{
    return box_positions(entry, 9, [&](int i) {
        put_text(entry->text, text_of(loc_key_hex16("cfg_systel_display_val", 1u << i)));
        // Choices 4 and 7 are marked unavailable and not left out, so that each remaining position
        // still matches its bit.
        entry->unavailable = i == 4 || i == 7;
    });
}

int vio_control_option_box(bingobox_entry *entry, void *, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    // Each option is one bit of a 32-bit number, so the count from the pool is cut at 32; a larger
    // shift would be undefined.
    const int count = std::min(count_of(pool, "#vio_ctl_opts"), 32);
    return box_positions(entry, count, [&](int i) {
        put_text(entry->text, key_text("cfg_vio_ctl_opts_val", 1u << i));
        int on = 0;
        pool_get_byte(pool, CFG_VIO_ON, &on, 0);
        // Option 3 depends on another setting: it is available only while the CFG_VIO_ON byte is
        // 7. The byte is read for each entry, and a missing element counts as 0.
        entry->unavailable = i == 3 && on != 7;
    });
}

int relay_callable_box(bingobox_entry *entry, void *, void *)
{
    return box_positions(entry, 2,
                         [&](int i) { put_text(entry->text, key_text("cfg_relay_callable_val", 1u << i)); });
}

int door_relay_conf_box(bingobox_entry *entry, void *, void *)
{
    return box_positions(entry, 5, [&](int i) {
        put_text(entry->text, key_text("cfg_door_relay_act_conf_val", 1u << i));
        // Of the five bits only 2 and 3 can be chosen, but all five are given, to keep position
        // and bit number equal.
        entry->unavailable = i != 2 && i != 3;
    });
}

int door_relay_fb_box(bingobox_entry *entry, void *, void *)
{
    return box_positions(entry, 8, [&](int i) {
        put_text(entry->text, key_text("cfg_door_relay_act_fb_val", 1u << i));
        // Here bits 5 and 7 are the available ones; the others just hold their positions.
        entry->unavailable = i != 5 && i != 7;
    });
}

int malfunction_box(bingobox_entry *entry, void *, void *binding)
{
    // The limit of 32 is again what keeps the shift below valid.
    const int count = std::min(count_of(pool_of(binding), "#io_malfunction"), 32);
    return box_positions(entry, count,
                         [&](int i) { put_text(entry->text, key_text("cfg_malfunc_val", 1u << i)); });
}

namespace
{

// Name of building-bus actor n (from byte 0 of its record, PBX set) or
// its number; hidden when the actor has no group address.
void eib_actor_text(cfg_pool *pool, int n, char *text, bool *hidden)
{
    const cfg_data *e = pool ? cfgp_find(pool, CFG_EIB_ACTOR(n)) : nullptr;
    // The record has the name in bytes 0 to 28 and the group address in bytes 29 and 30, low byte
    // first. A record shorter than 31 bytes has no complete address, so its actor is hidden.
    const std::uint8_t *r = e ? cfgdata_bytes(e) : nullptr;
    *hidden = !r || e->dl < 31 || (r[29] | r[30] << 8) == 0;
    // The name ends at a zero byte, at the end of the record or after 29 bytes, whichever comes
    // first, so the address bytes never get into it. It is read even for a hidden actor.
    std::string name;
    if (r)
        for (int i = 0; i < std::min<int>(e->dl, 29) && r[i]; ++i)
            name += static_cast<char>(pbx_char_to_latin1(r[i]));
    // Numbers shown start at 1: actor 0 without a name appears as "1".
    if (name.empty())
        std::snprintf(text, TEXT_LIMIT + 1, "%i", n + 1);
    else
        put_text(text, name.c_str());
}

} // namespace

// The multi-choice form of eib_actor_list. Both take text and visibility from eib_actor_text, so
// an actor without a group address is unavailable here and hidden there.
int eib_actor_box(bingobox_entry *entry, void *, void *binding)
{
    return box_positions(entry, 16, [&](int i) {
        bool hidden = false;
        eib_actor_text(pool_of(binding), i, entry->text, &hidden);
        entry->unavailable = hidden;
    });
}

// ---------------------------------------------------------------- answering machines and keys

int tam_line_list(visual_list_entry *entry, void *argument, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    const int arg = arg_int(argument);
    // The low half of the argument is the machine, with 0xFFFF for none in particular. The high
    // half decides whether "all lines" is shown: an argument below 0x10000 hides it.
    const int machine = arg & 0xFFFF;
    return positions(entry, 7, [&](int i) {
        if (i == 0) {
            put_text(entry->text, text_of("cfg_tam_lines_all"));
            entry->value = 15;
            entry->kind = arg < 0x10000 ? 1 : 0;
            return;
        }
        entry->value = i - 1;
        // Lines can have names of their own only with tam_ext and a definite machine. If no name
        // is found or it is empty, the numbered text below is used.
        if (pool && has(pool, "tam_ext") && machine != 0xFFFF) {
            safestring *s = safestring_new(32, 64);
            const int port = byte_at(pool, CFG_TAM_PORT(machine), 255);
            if (tam_position_name(pool, port, i - 1, s) && *s->buffer) {
                put_text(entry->text, s->buffer);
                safestring_free(s);
                return;
            }
            // This string belongs to this function and has to be freed on both ways out; the copy
            // in the entry is already made when the other path returns.
            safestring_free(s);
        }
        format_key(entry, "cfg_tam_line", i);
    });
}

int tam_onoff_list(visual_list_entry *entry, void *, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    // Without tam_ext there is no choice by line, and three plain values do. These use another
    // numbering than the one below, so a stored parameter has to be read with the same feature in
    // mind.
    if (!has(pool, "tam_ext")) {
        static constexpr int values[] = {0, 1, 2};
        return keyed_values(entry, "cfg_timer_action_0x09_val", values);
    }
    return positions(entry, 14, [&](int i) {
        const int line = i / 2; // 0: all lines
        const bool on = i % 2;
        std::string head;
        if (line == 0) {
            head = text_of("cfg_tam_lines_all");
            // Bit 128 means on here as well: 15 stands for all lines, and 143 is 15 + 128.
            entry->value = on ? 143 : 15;
        } else {
            // The entry's text serves as a work buffer for the line name. It has to be copied into
            // head before the final text is written, because snprintf may not read from the buffer
            // it writes to.
            localize_snprintf(setup_texts(), "cfg_tam_line", entry->text, TEXT_LIMIT + 1, line);
            head = entry->text;
            entry->value = line - 1 + (on ? 128 : 0);
        }
        const std::string state = text_of(on ? "cfg_on" : "cfg_off");
        std::snprintf(entry->text, TEXT_LIMIT + 1, "%s %s", head.c_str(), state.c_str());
    });
}

namespace
{

// The high half of the argument is the phone type, which selects the variant of the key function
// that this phone has. The low half is left to the callers, which pass it to key_function_allowed.
key_function key_row(cfg_pool *pool, int code, int argument)
{
    return lookup_key_function(code, pool, phone_type_mask((argument >> 16) & 0xFFFF));
}

} // namespace

int key_function_list(visual_list_entry *entry, void *argument, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    if (!pool || entry->counter == -2)
        return 0;
    const int arg = arg_int(argument);
    // The counter holds the last code given, so the search goes on after it. The lower limit of 1
    // keeps code 0 out even on the first call, where the counter is -1.
    for (int code = std::max(entry->counter + 1, 1); code <= 109; ++code) {
        const key_function row = key_row(pool, code, arg);
        // A row with code 0 means the phone has no such function. That is tested first, so
        // key_function_allowed sees only existing functions here.
        if (row.code == 0 || !key_function_allowed(pool, row, static_cast<std::uint32_t>(arg & 0xFFFF)))
            continue;
        entry->counter = code;
        entry->value = row.code;
        put_text(entry->text, text_of(loc_key_int("cfg_key_val", row.text_id)));
        return 1;
    }
    return 0;
}

int key_group_list(visual_list_entry *entry, void *argument, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    if (!pool || entry->counter == -2)
        return 0;
    const int arg = arg_int(argument);
    // The first call goes through all codes and gathers the categories of the allowed functions as
    // bits. The later calls only need the result, so the search isn't repeated for each entry.
    if (entry->counter == -1) {
        int groups = 0;
        for (int code = 0; code <= 109; ++code) {
            const key_function row = key_row(pool, code, arg);
            if (key_function_allowed(pool, row, static_cast<std::uint32_t>(arg & 0xFFFF)))
                groups |= row.categories;
        }
        // The bits are kept in the entry's cursor. The caller has to go on with the same entry and
        // leave the cursor alone until the list ends.
        set_scratch(entry, groups);
    }
    const int groups = scratch(entry);
    return positions(entry, 12, [&](int g) {
        // The last of the twelve entries shows everything and is never hidden. Its value has all
        // 16 bits set, while the entries before it have one bit each.
        if (g == 11) {
            put_text(entry->text, text_of("text_show_all"));
            entry->value = 0xFFFF;
            return;
        }
        entry->value = 1 << g;
        put_text(entry->text, key_text("key_group_val", 1u << g));
        // A group without an allowed function on this phone is hidden; choosing it would lead to
        // an empty key function list.
        entry->kind = groups & (1 << g) ? 0 : 1;
    });
}

// ---------------------------------------------------------------- small fixed lists

int tei_list(visual_list_entry *entry, void *, void *)
{
    // The 65 entries are "-" with value 255 and then TEI 0 to TEI 63. The entry index is thus one
    // above the TEI.
    return positions(entry, 65, [&](int i) {
        if (i == 0) {
            put_text(entry->text, "-");
            entry->value = 255;
        } else {
            std::snprintf(entry->text, TEXT_LIMIT + 1, "TEI %i", i - 1);
            entry->value = i - 1;
        }
    });
}

int seconds_list(visual_list_entry *entry, void *, void *)
{
    return positions(entry, 7, [&](int n) {
        // The value is the step and not the time: n = 0 shows 1 second, n = 3 shows 7 and n = 6
        // shows 13.
        std::snprintf(entry->text, TEXT_LIMIT + 1, "%i %s", 2 * n + 1, text_of("text_s"));
        entry->value = n;
    });
}

int delay_list(visual_list_entry *entry, void *, void *)
{
    return positions(entry, 5, [&](int n) {
        // The number shown is 10 higher than the value: the first entry shows 10 and carries 0,
        // the last shows 50 and carries 40.
        std::snprintf(entry->text, TEXT_LIMIT + 1, "%i", 10 * (n + 1));
        entry->value = 10 * n;
    });
}

int module_type_list(visual_list_entry *entry, void *argument, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    // The slot is in the top byte of the argument. It indexes slot_choices directly below, so it
    // has to be smaller than PBX_SLOTS.
    const int slot = (arg_int(argument) >> 24) & 0xFF;
    JX_ASSERT(slot < PBX_SLOTS);
    if (!pool || !pool->description || entry->counter == -2)
        return 0;
    const std::uint16_t *choices = pool->description->slot_choices[slot];
    if (!choices)
        return 0;
    const int i = entry->counter + 1;
    // The choices end at 0xFFFF and carry no count. Checking from the start up to i finds the end
    // mark even if the counter is beyond it, so nothing after the mark is read.
    for (int k = 0; k <= i; ++k)
        if (choices[k] == 0xFFFF)
            return 0;
    entry->counter = i;
    const int type = choices[i];
    entry->value = type;
    put_text(entry->text, text_of(loc_key_hex16("module_val", static_cast<std::uint32_t>(type))));
    // A module that doesn't fit now is hidden but keeps its place, so the position goes on
    // matching the index in choices.
    entry->kind = module_allowed_in_slot(pool, slot, type) ? 0 : 1;
    return 1;
}

int s0_direction_list(visual_list_entry *entry, void *, void *)
{
    static constexpr keyed rows[] = {{"cfg_s0_external", 0}, {"cfg_s0_internal", 1}};
    return plain_keys(entry, rows);
}

int analogue_mode_list(visual_list_entry *entry, void *argument, void *)
{
    const int arg = arg_int(argument);
    return positions(entry, 2, [&](int i) {
        entry->value = i;
        // The name of the second mode depends on both halves of the argument. A high half other
        // than 9 gives the moh text; with 9, a low half of 2 gives the tfe_2 text and anything
        // else the tfe_4 text.
        const char *key = i == 0                        ? "cfg_analogue_mode_analogue"
                          : ((arg >> 16) & 0xFFFF) != 9 ? "cfg_analogue_mode_moh"
                          : (arg & 0xFFFF) == 2         ? "cfg_analogue_mode_tfe_2"
                                                        : "cfg_analogue_mode_tfe_4";
        put_text(entry->text, text_of(key));
    });
}

int lan_module_mode_list(visual_list_entry *entry, void *, void *binding)
{
    // The binding is read as a port reference and not just for its pool, because the modes allowed
    // depend on the module and on the neighbouring ports.
    const auto *ref = static_cast<const port_reference *>(binding);
    cfg_pool *pool = ref ? ref->pool : nullptr;
    if (!pool)
        return 0;
    return positions(entry, 13, [&](int m) {
        entry->value = m;
        // Only four of the thirteen modes are in use. The others are given hidden and without a
        // text, so that value and position stay equal.
        if (m != 2 && m != 3 && m != 7 && m != 12) {
            entry->kind = 1;
            return;
        }
        put_text(entry->text, key_text("cfg_lan_module_mode_val", static_cast<std::uint32_t>(m)));
        if (m == 12 && !has(pool, "sip_internal"))
            entry->kind = 1;
        const bool first = ref->port == 0;
        const int previous = first ? -1 : lan_port_mode(pool, ref->module, ref->port - 1);
        // The modes of neighbouring ports have to form an order. From port 0 upwards, 3 may follow
        // only 3, mode 2 follows 2 or 3, and 12 follows 2, 3 or 12. A mode that would break the
        // order can be shown, but not newly selected.
        bool current_only = false;
        // Mode 7 grows the other way, from port 3 down: port 3 may take it freely, and port 2 only
        // once port 3 has it. The test for ports below 7 keeps port + 1 at 7 or less.
        if (m == 7)
            current_only =
                !(ref->port == 3 || (ref->port < 7 && lan_port_mode(pool, ref->module, ref->port + 1) == 7));
        else if (m == 12)
            current_only = !first && previous != 2 && previous != 3 && previous != 12;
        else if (m == 3)
            current_only = !first && previous != 3;
        else if (m == 2)
            current_only = !first && previous != 2 && previous != 3;
        // Unlike kind, not_selectable leaves the entry in view, so a port that already has this
        // mode can still show it.
        entry->not_selectable = current_only ? 1 : 0;
    });
}

int s0_direction_mask_list(visual_list_entry *entry, void *, void *)
{
    // The bits are set from the lowest up, so the internal ports come first. The value 3 reads
    // "internal internal external external" in the localized words.
    static constexpr int values[] = {0, 1, 3, 7, 15};
    return positions(entry, 5, [&](int i) {
        std::string text;
        for (int bit = 0; bit < 4; ++bit) {
            if (bit)
                text += " ";
            text += text_of(values[i] & (1 << bit) ? "text_internal" : "text_external");
        }
        put_text(entry->text, text.c_str());
        entry->value = values[i];
    });
}

int hundreds_list(visual_list_entry *entry, void *, void *)
{
    return positions(entry, 10, [&](int n) {
        std::snprintf(entry->text, TEXT_LIMIT + 1, "%i00", n);
        // The value is the character of the digit and not the number: "300" carries '3', which is
        // 51. The first entry reads "000".
        entry->value = '0' + n;
    });
}

int short_delay_list(visual_list_entry *entry, void *, void *)
{
    return positions(entry, 5, [&](int i) {
        std::snprintf(entry->text, TEXT_LIMIT + 1, "< %i00ms", i + 2);
        // The value counts in units of 10 ms: "< 200ms" carries 20 and "< 600ms" carries 60.
        entry->value = 10 * (i + 2);
    });
}

int s0_external_mode_list(visual_list_entry *entry, void *argument, void *)
{
    const int flags = arg_int(argument);
    // Three rows are the most that can occur: "unused" plus the two of the last branch. Another
    // row in a branch needs a larger array.
    keyed rows[3] = {{"cfg_s0_external_unused", 0}};
    int n = 1;
    // The flags are tested in this order and the first one set decides, so 0x80 together with
    // 0x100 offers the analogue mode. Only when none is set can the user choose between ptp and
    // ptmp. Value 2 is used for both iop and ptmp, and the flags tell which is meant.
    if (flags & 0x80)
        rows[n++] = {"cfg_s0_external_analogue", 4};
    else if (flags & 0x200)
        rows[n++] = {"cfg_s0_external_s2m", 16};
    else if (flags & 0x100)
        rows[n++] = {"cfg_s0_external_sip", 8};
    else if (flags & 0x20)
        rows[n++] = {"cfg_s0_external_iop", 2};
    else {
        rows[n++] = {"cfg_s0_external_ptp", 1};
        rows[n++] = {"cfg_s0_external_ptmp", 2};
    }
    return positions(entry, n, [&](int i) {
        put_text(entry->text, text_of(rows[i].key));
        entry->value = rows[i].value;
    });
}

int moh_source_list(visual_list_entry *entry, void *, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    return positions(entry, 3, [&](int i) {
        entry->value = i;
        if (i == 0) {
            put_text(entry->text, text_of("text_off"));
        } else if (i == 1) {
            const bool am = has(pool, "am");
            const bool active = pool && variables_get_int(pool->pbx_values, "am_active") != 0;
            // Three cases for the internal source: am present and active gives its text; am
            // present but inactive, without moh_gepiepse, gives the same text hidden; anything
            // else falls back on the text for the built-in source.
            if (am && active) {
                put_text(entry->text, text_of("cfg_moh_am"));
            } else if (am && !has(pool, "moh_gepiepse")) {
                put_text(entry->text, text_of("cfg_moh_am"));
                entry->kind = 1;
            } else {
                put_text(entry->text, text_of("cfg_moh_int"));
            }
        } else {
            put_text(entry->text, text_of("cfg_moh_ext"));
            // Either of the two features is enough to show the external source.
            entry->kind = has(pool, "moh_ext") || has(pool, "moh_ext_on_module") ? 0 : 1;
        }
    });
}

int dial_mode_list(visual_list_entry *entry, void *, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    // The third mode, direct, exists only in variants with feature 1. As it is the last, leaving
    // it out doesn't change the values of the other two.
    const int n = variant_has_feature(1) ? 3 : 2;
    return positions(entry, n, [&](int i) {
        entry->value = i;
        if (i == 0) {
            int zero = 0;
            if (pool)
                pool_get_byte(pool, CFG_SYSTEM_OPTION_24, &zero, 0);
            // The text takes a character: '9' if the option byte is set, otherwise '0'. Without a
            // pool or without the element it is '0'.
            format_key(entry, "cfg_dial_mode_zero", zero ? '9' : '0');
        } else if (i == 1) {
            put_text(entry->text,
                     text_of(oem_variant == 2 ? "cfg_dial_mode_simulated_t" : "cfg_dial_mode_simulated"));
        } else {
            put_text(entry->text, text_of("cfg_dial_mode_direct"));
        }
    });
}

int vxp_action_list(visual_list_entry *entry, void *, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    return positions(entry, 10, [&](int n) {
        const std::uint32_t v = 1u << n;
        entry->value = static_cast<int>(v);
        put_text(entry->text, key_text("text_vxp_action_val", v));
        char feature[32];
        // Two digits are only the minimum width: bit 3 asks for valid_vxp_08, while bit 9 asks for
        // valid_vxp_200.
        std::snprintf(feature, sizeof feature, "valid_vxp_%02x", v);
        entry->kind = has(pool, feature) ? 0 : 1;
    });
}

int minutes_list(visual_list_entry *entry, void *argument, void *)
{
    const int arg = arg_int(argument);
    // The argument packs three bytes. With 0x01050A00 the maximum is 10, the minimum 5 and the
    // dash is on: entries 0 to 10 are given, 0 reads "-", and 0 to 4 are hidden. Hiding the low
    // ones keeps the value equal to the position.
    const int maximum = (arg >> 8) & 0xFF, minimum = (arg >> 16) & 0xFF, dash = (arg >> 24) & 0xFF;
    return positions(entry, maximum + 1, [&](int n) {
        entry->value = n;
        if (n == 0 && dash == 1)
            put_text(entry->text, "-");
        else
            std::snprintf(entry->text, TEXT_LIMIT + 1, "%i %s", n,
                          text_of(n < 2 ? "text_minute" : "text_minutes"));
        entry->kind = n < minimum ? 1 : 0;
    });
}

int duration_list(visual_list_entry *entry, void *, void *)
{
    static constexpr int minutes[] = {18, 36, 72, 180, 272, 550};
    return positions(entry, 7, [&](int i) {
        entry->value = i;
        if (i == 0) {
            put_text(entry->text, text_of("text_off"));
            entry->kind = 1;
        } else {
            // Entry i uses minutes[i - 1], as entry 0 is "off". Entry 5 gives 272 / 60 = 4 and 272
            // % 60 = 32, shown as "4:32h".
            std::snprintf(entry->text, TEXT_LIMIT + 1, "%i:%.2ih", minutes[i - 1] / 60, minutes[i - 1] % 60);
        }
    });
}

// ---------------------------------------------------------------- virtual I/O

int vio_group_list(visual_list_entry *entry, void *argument, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    if (!pool)
        return 0;
    // The limit of 254 keeps n inside the 256 bytes of kinds, counting the additional entry 0.
    const int groups = std::min(count_of(pool, "#vio_groups"), 254);
    const int mode = arg_int(argument);
    return positions(entry, groups + 1, [&](int n) {
        std::uint8_t kinds[256];
        vio_group_kinds(pool, kinds, sizeof kinds);
        entry->value = n;
        format_key(entry, "cfg_vio_group_nr", n);
        // A group is shown if it is unused or already holds this kind of device, so one group
        // never mixes kinds. Group 0 is no real group and stays hidden; it only keeps n equal to
        // the group number.
        entry->kind = n == 0 || (kinds[n] != PBX_NONE && kinds[n] != mode) ? 1 : 0;
    });
}

int vio_number_list(visual_list_entry *entry, void *argument, void *)
{
    const int arg = arg_int(argument);
    // Three bytes of the argument: how many numbers there are, the device type, and whether
    // outputs (1) or inputs are named. Type 6 has its own texts and ignores the last one.
    const int count = (arg >> 8) & 0xFF, type = (arg >> 16) & 0xFF, output = (arg >> 24) & 0xFF;
    return positions(entry, count, [&](int n) {
        entry->value = n;
        if (type == 6)
            put_text(entry->text, text_of(n == 0 ? "cfg_vio_output_flash" : "cfg_vio_output_siren"));
        else
            format_key(entry, output == 1 ? "cfg_vio_output_nr" : "cfg_vio_input_nr", n + 1);
    });
}

int vio_key_list(visual_list_entry *entry, void *, void *)
{
    return positions(entry, 21, [&](int n) {
        entry->value = n;
        if (n == 20)
            put_text(entry->text, text_of("cfg_vio_key_panic"));
        else
            localize_snprintf(setup_texts(), "cfg_vio_key_nr", entry->text, TEXT_LIMIT + 1, n / 4 + 1,
                              n % 4 + 1);
    });
}

int vio_toggle_mode_list(visual_list_entry *entry, void *argument, void *)
{
    const bool io = arg_int(argument) == 1;
    static constexpr int values[] = {128, 64, 0, 192};
    // The value 192 is offered only when the argument is 1. It has to stay last in values, because
    // the shorter list is made by cutting off the end.
    return positions(entry, io ? 4 : 3, [&](int i) {
        entry->value = values[i];
        put_text(entry->text, values[i] == 0 && io ? key_text("cfg_vio_toggle_mode_val_io", 0)
                                                   : key_text("cfg_vio_toggle_mode_val",
                                                              static_cast<std::uint32_t>(values[i])));
    });
}

int vio_power_loss_list(visual_list_entry *entry, void *, void *)
{
    static constexpr int values[] = {0, 128, 64, 192};
    return keyed_values(entry, "cfg_vio_power_loss_mode_val", values);
}

int vio_mode_list(visual_list_entry *entry, void *argument, void *)
{
    // Entry 0 has the value 0 and those after it have one bit each: 1, 2, 4 and so on. The limit
    // of 32 makes the largest shift 30, so the value stays a positive int.
    return positions(entry, std::clamp(arg_int(argument), 0, 32), [&](int i) {
        entry->value = i == 0 ? 0 : 1 << (i - 1);
        put_text(entry->text, key_text("cfg_vio_mode_val", static_cast<std::uint32_t>(entry->value)));
    });
}

int vio_led_list(visual_list_entry *entry, void *, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    if (!pool)
        return 0;
    const int items = std::min(count_of(pool, "#vio"), 0xFF);
    return positions(entry, items + 1, [&](int i) {
        // After the devices comes one entry for the LED with the fixed value 240. It returns early
        // because it has no device elements to read.
        if (i == items) {
            put_text(entry->text, text_of("cfg_vio_led"));
            entry->value = 240;
            return;
        }
        entry->value = i;
        // Each element may be missing and then counts as 0. A type of 0 means the place is free,
        // which hides the entry below.
        int type = 0, io = 0, number = 0;
        pool_get_byte(pool, CFG_VIO_TYPE(i), &type, 0);
        pool_get_byte(pool, CFG_VIO_OPTION_1(i), &io, 0);
        pool_get_byte(pool, CFG_VIO_NUMBER(i), &number, 0);
        const std::string name = element_text(pool, CFG_VIO_NAME(i));
        std::string head;
        // Numbers below 96 are shown as they are; from 96 on the type's name stands before the
        // colon instead.
        if (number < 96)
            head = std::to_string(number);
        else
            head = key_text("cfg_vio_type_val", static_cast<std::uint32_t>(type));
        std::snprintf(entry->text, TEXT_LIMIT + 1, "%s: %s", head.c_str(), name.c_str());
        entry->image = io_icon(type, io);
        // Type 32 without an io value is shown although io 0 hides the other types. With io 2 it
        // is hidden like the rest, as the exception covers just that one pair.
        const bool excepted = type == 32 && io == 0;
        entry->kind = !type || (!excepted && (io == 0 || io == 2 || type == 8)) ? 1 : 0;
    });
}

int vio_type_list(visual_list_entry *entry, void *argument, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    const int arg = arg_int(argument);
    // The argument holds the edit right in its top byte, then the number, and the current type in
    // the low half.
    const bool editable = ((arg >> 24) & 0xFF) != 0;
    const int number = (arg >> 16) & 0xFF, current = arg & 0xFFFF;
    return positions(entry, VIO_TYPE_ROWS, [&](int i) {
        const vio_type_row &row = vio_type_table[i];
        if (row.type == 255) {
            entry->kind = 2;
            return;
        }
        // Entries start out hidden and are shown only if a test below allows it. The early return
        // for a missing feature relies on this, and it hides a row even if its type is the current
        // one.
        entry->kind = 1;
        char text[TEXT_LIMIT + 1];
        put_text(entry->text, vio_type_io_text(text, sizeof text, row.type, row.io, nullptr));
        // Type and io share one value, so a single choice sets both: type 9 with io 4 gives
        // 0x09040000.
        entry->value = row.type << 24 | row.io << 16;
        entry->image = row.image;
        if (row.feature && !has(pool, row.feature))
            return;
        // The type may be changed freely only if editing is allowed, the place is new or the only
        // one using its number, and both the current and the new type are selectable. Otherwise
        // only rows of the current type stay, so the user can still change the io value.
        const bool free_choice = editable &&
                                 (current == 0 || (pool && vio_number_count(pool, number) == 1)) &&
                                 io_type_selectable(current) && row.selectable;
        if (free_choice || current == row.type || (row.also_current && current == row.also_current))
            entry->kind = 0;
    });
}

int vio_io_list(visual_list_entry *entry, void *argument, void *)
{
    const int type = arg_int(argument);
    return positions(entry, 5, [&](int i) {
        entry->value = i;
        put_text(entry->text, key_text("cfg_vio_io_val", static_cast<std::uint32_t>(i)));
        // Io 3 and 4 exist only for types 3 and 4, and io 2 is hidden for type 4. Type 3 therefore
        // shows all five, type 4 shows 0, 1, 3 and 4, and other types show 0, 1 and 2.
        entry->kind = (i == 2 && type == 4) || ((i == 3 || i == 4) && type != 3 && type != 4) ? 1 : 0;
    });
}

// ---------------------------------------------------------------- lines, relays, LCR, samples

int ptp_group_list(visual_list_entry *entry, void *argument, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    const int arg = arg_int(argument);
    const bool named = ((arg >> 24) & 0xFF) == 1;
    return positions(entry, 10, [&](int n) {
        if (n == 0) {
            put_text(entry->text, "-");
            // The caller decides how "none" is stored: 255 if the second byte of the argument is
            // 1, otherwise 0.
            entry->value = ((arg >> 16) & 0xFF) == 1 ? 255 : 0;
            return;
        }
        entry->value = n;
        if (!named) {
            std::snprintf(entry->text, TEXT_LIMIT + 1, "%i", n);
            return;
        }
        const char *line = pool ? line_of_ptp_group(pool, n) : nullptr;
        std::snprintf(entry->text, TEXT_LIMIT + 1, "%i - %s", n,
                      line ? pbx_to_latin1_static(line, static_cast<int>(std::strlen(line))) : "");
        // Only the named form hides groups without a line. The plain form returns before this and
        // shows all nine.
        entry->kind = line ? 0 : 1;
    });
}

int external_access_list(visual_list_entry *entry, void *, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    return positions(entry, 6, [&](int i) {
        entry->value = i + 1;
        put_text(entry->text, key_text("cfg_ex_access_short_val", static_cast<std::uint32_t>(i + 1)));
        // Uses the same rule as timer action 2, which has the same texts and values, so value 3
        // disappears in both places together.
        entry->kind = static_cast<unsigned char>(barring_ext_value_hidden(pool, i + 1));
    });
}

int relay_mode_list(visual_list_entry *entry, void *argument, void *binding)
{
    const bool extended = has(pool_of(binding), "relay_ext");
    static constexpr int all[] = {0, 1, 2, 4, 8, 9, 10, 11};
    // Without relay_ext only the first two values, 0 and 1, are given. For that reason they have
    // to stay at the start of all.
    const int n = extended ? 8 : 2;
    const bool hide_2 = (arg_int(argument) & 0xFFFF) == 1;
    return positions(entry, n, [&](int i) {
        entry->value = all[i];
        put_text(entry->text, key_text("cfg_relay_mode_val", static_cast<std::uint32_t>(all[i])));
        // With relay_ext the value 0 is hidden, while in the short list it is shown. Value 2 is
        // hidden when the low half of the argument is 1.
        entry->kind = (all[i] == 0 && extended) || (all[i] == 2 && hide_2) ? 1 : 0;
    });
}

int door_relay_mode_list(visual_list_entry *entry, void *argument, void *)
{
    static constexpr const char *images[] = {"/images/dr_mode_unused.gif",
                                             "/images/dr_mode_4_wire_relay_relay.gif",
                                             "/images/dr_mode_4_wire_relay_audio.gif",
                                             "/images/dr_mode_4_wire_door.gif",
                                             "/images/dr_mode_2_wire_door.gif",
                                             "/images/dr_mode_4_wire_door_ext.gif",
                                             "/images/dr_mode_alarm.gif",
                                             "/images/dr_mode_single_relay.gif",
                                             "/images/dr_mode_malfunc.gif",
                                             "/images/dr_mode_baby.gif"};
    // The high half of the argument has one bit per mode; a mode whose bit is clear is hidden.
    const int mask = (arg_int(argument) >> 16) & 0xFFFF;
    return positions(entry, 17, [&](int bit) {
        entry->value = 1 << bit;
        // There are ten images, so this return has to come before the array is read. The remaining
        // bits up to 16 are given hidden and without a text.
        if (bit >= 10) {
            entry->kind = 1;
            return;
        }
        put_text(entry->text, key_text("cfg_door_relay_mode_val", 1u << bit));
        entry->image = images[bit];
        entry->kind = mask & (1 << bit) ? 0 : 1;
    });
}

int lcr_fallback_list(visual_list_entry *entry, void *, void *binding)
{
    const int tries = std::min(count_of(pool_of(binding), "#lcr_fb"), 0xFF);
    return positions(entry, tries + 1, [&](int n) {
        entry->value = n;
        if (n == 0)
            put_text(entry->text, text_of("cfg_lcr_nofb"));
        else
            std::snprintf(entry->text, TEXT_LIMIT + 1, "%i %s", n,
                          text_of(n == 1 ? "cfg_lcr_fb_try" : "cfg_lcr_fb_tries"));
    });
}

int lcr_carrier_list(visual_list_entry *entry, void *, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    return positions(entry, std::min(count_of(pool, "#lcr_carrier"), 0xFF), [&](int n) {
        entry->value = n;
        put_text(entry->text, element_text(pool, CFG_LCR_CARRIER_NAME(n)).c_str());
    });
}

int call_rhythm_list(visual_list_entry *entry, void *argument, void *)
{
    const bool melodies = arg_int(argument) != 0;
    return positions(entry, melodies ? 10 : 5, [&](int i) {
        entry->value = i;
        if (i == 0)
            put_text(entry->text, text_of("cfg_call_rhythm_std"));
        else if (i < 5)
            std::snprintf(entry->text, TEXT_LIMIT + 1, "%s %i", text_of("cfg_call_rhythm"), i + 1);
        else
            std::snprintf(entry->text, TEXT_LIMIT + 1, "%s %i", text_of("cfg_call_melody"), i - 4);
    });
}

int wave_sample_list(visual_list_entry *entry, void *argument, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    const int arg = arg_int(argument);
    const int samples = std::min(count_of(pool, "#wav"), 0xFF);
    return positions(entry, samples + 1, [&](int n) {
        entry->value = n;
        if (n == 0) {
            // Entry 0 means "none" or "standard", depending on whether the argument is below
            // 0x10000. The low byte selects the set that the sample names come from.
            put_text(entry->text, text_of(arg < 0x10000 ? "cfg_wav_sample_none" : "cfg_wav_sample_std"));
            return;
        }
        const std::string name = element_text(pool, CFG_WAVE_SAMPLE_NAME(arg & 0xFF, n));
        if (!name.empty())
            put_text(entry->text, name.c_str());
        else
            std::snprintf(entry->text, TEXT_LIMIT + 1, "%s %i", text_of("cfg_wav_sample"), n);
    });
}

int greeting_list(visual_list_entry *entry, void *, void *)
{
    return positions(entry, 10, [&](int n) {
        entry->value = n;
        // The text counts from 1 and the value from 0, so the parameter that timer action 13 takes
        // from this list is one below the number shown.
        format_key(entry, "cfg_ucd_text_greeting_nr", n + 1);
    });
}

int caller_list_mode_list(visual_list_entry *entry, void *, void *)
{
    static constexpr int values[] = {0, 1, 2};
    return keyed_values(entry, "cfg_callerlistmode_val", values);
}

// ---------------------------------------------------------------- phone types

namespace
{

// Everything after the '@' is taken as a text key, so a label can hold one key and only at its
// end. "X + @text_tam" becomes "X + " with the localized text behind it; a label without '@' is
// shown as it is.
std::string phone_label(const char *label)
{
    const char *at = std::strchr(label, '@');
    if (!at)
        return label;
    return std::string(label, static_cast<std::size_t>(at - label)) + text_of(at + 1);
}

// A slot may hold several port groups (system phone and analogue ports of
// one module): the offset counts through them in table order.  Returns the
// group and leaves the offset within it, or none.
const port_group *slot_port_group(cfg_pool *pool, int slot, int *offset)
{
    if (*offset < 0 || !pool->description)
        return nullptr;
    for (int k = 0; k < PBX_PORT_GROUPS - 1; ++k) {
        // Groups are read in table order until the first missing one or one with slot 255, so used
        // groups have to stand before the free ones.
        const port_group *g = module_record(pool, k);
        if (!g || g->slot == 255)
            break;
        if (g->slot != slot)
            continue;
        // At most 16 ports per group count, which keeps the returned offset below 16. With groups
        // of 4 and 8 ports in one slot, offset 6 passes the first group and becomes port 2 of the
        // second.
        const int count = g->port_count < 16 ? g->port_count : 16;
        if (*offset < count)
            return g;
        *offset -= count;
    }
    return nullptr;
}

} // namespace

int phone_type_list(visual_list_entry *entry, void *argument, void *binding)
{
    const auto *ref = static_cast<const port_reference *>(binding);
    cfg_pool *pool = ref ? ref->pool : nullptr;
    if (!pool)
        return 0;
    const int arg = arg_int(argument);
    return positions(entry, PHONE_TYPE_ROWS, [&](int i) {
        const phone_type_row &row = phone_type_table[i];
        entry->value = row.value;
        // A copy, because slot_port_group reduces the offset while it searches. The reference
        // itself has to stay unchanged for the next entry.
        int offset = ref->port;
        const port_group *g = slot_port_group(pool, ref->module, &offset);
        // If no group is found, both masks are 0. The mask tests below then fail for each row, and
        // the whole list is hidden.
        const int module_kind = g ? g->kind : 0;
        const int port_type = g ? g->port_type[offset] : 0;
        // A row is shown only if it fits the module, the port and the edition in the argument's
        // top byte, and if its features agree. not_feature works the other way round and hides the
        // row when the PBX has that feature.
        const bool hidden =
            !(module_kind & row.module_mask) || (!has(pool, "phone_type") && row.system_phone) ||
            !(port_type & row.port_mask) || !(((arg >> 24) & 0xFF) & row.editions) ||
            (row.feature && !has(pool, row.feature)) || (row.not_feature && has(pool, row.not_feature));
        entry->kind = hidden ? 1 : 0;
        if (row.value == 0) {
            put_text(entry->text, "-");
            return;
        }
        const std::string label = phone_label(row.label);
        // A non-zero second byte of the argument adds the "active" text behind the label; the "-"
        // entry returns before this and never gets it.
        if ((arg >> 16) & 0xFF)
            std::snprintf(entry->text, TEXT_LIMIT + 1, "%s %s", label.c_str(), text_of("cfg_systel_active"));
        else
            put_text(entry->text, label.c_str());
    });
}

// ---------------------------------------------------------------- diversions

int div_type_list(visual_list_entry *entry, void *, void *)
{
    static constexpr int values[] = {1, 3};
    return keyed_values(entry, "div_type_val", values);
}

int div_destination_list(visual_list_entry *entry, void *argument, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    const int arg = arg_int(argument);
    static constexpr int values[] = {0, 0x100, 0x200};
    return positions(entry, 3, [&](int i) {
        entry->value = values[i];
        // With 1 in the low half of the argument, the first entry gets another text and skips the
        // hiding rule below, whatever the high half says.
        if (i == 0 && (arg & 0xFFFF) == 1) {
            put_text(entry->text, text_of("div_ext_type_val_batch_dial"));
            return;
        }
        put_text(entry->text, key_text("div_ext_type_val", static_cast<std::uint32_t>(values[i])));
        // div_internal_only hides the second and third destinations. The first is hidden when the
        // argument is below 0x10000.
        entry->kind = (i != 0 && has(pool, "div_internal_only")) || (i == 0 && arg < 0x10000) ? 1 : 0;
    });
}

int div_source_list(visual_list_entry *entry, void *argument, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    static constexpr int values[] = {0x800, 0x400};
    return positions(entry, 2, [&](int i) {
        entry->value = values[i];
        put_text(entry->text, key_text("div_ext_source_val", static_cast<std::uint32_t>(values[i])));
        // The second source needs a non-zero argument and at least one line that may use mode 3;
        // the first is never hidden.
        entry->kind = i == 1 && (arg_int(argument) == 0 || !pool || !any_line_mode_allowed(pool, 3)) ? 1 : 0;
    });
}

int div_mode_list(visual_list_entry *entry, void *, void *)
{
    static constexpr int values[] = {0x10, 0x20, 0x30};
    return keyed_values(entry, "div_mode_val", values);
}

int div_ext_mode_list(visual_list_entry *entry, void *argument, void *)
{
    static constexpr int values[] = {1, 2, 4};
    return positions(entry, 3, [&](int i) {
        entry->value = values[i];
        put_text(entry->text, key_text("div_ext_mode_val", static_cast<std::uint32_t>(values[i])));
        // With the argument 1 only the first mode is left, as the other two are hidden.
        entry->kind = i != 0 && arg_int(argument) == 1 ? 1 : 0;
    });
}

int div_net_mode_list(visual_list_entry *entry, void *, void *)
{
    static constexpr int values[] = {1, 2, 3};
    return keyed_values(entry, "div_net_mode_val", values);
}

int timer_group_list(visual_list_entry *entry, void *, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    if (!pool)
        return 0;
    const int groups = std::min(count_of(pool, "#tmr_grp"), 0xFF);
    // The group table is read anew per entry: nothing is held between calls.
    return positions(entry, groups, [&](int n) {
        entry->value = n;
        std::uint8_t **table = timer_group_table(pool, 1);
        const std::uint8_t *timer = table ? table[n] : nullptr;
        if (timer) {
            // One byte more than the 11 characters that are copied, and zero-filled, so the name
            // always ends.
            char name[12] = {};
            for (int i = 0; i < 11 && timer[i]; ++i)
                name[i] = static_cast<char>(pbx_char_to_latin1(timer[i]));
            put_text(entry->text, name);
        }
        entry->kind = timer ? 0 : 1;
        // The name is already copied into the entry here, so nothing points into the table any
        // more.
        jx_free(table);
    });
}

int time_zone_list(visual_list_entry *entry, void *, void *)
{
    return positions(entry, 100, [&](int n) {
        // The value is in hundredths of an hour, in steps of a quarter. n = 0 gives -1200, shown
        // as "-12:00"; n = 48 gives 0; n = 70 gives 550, shown as "+5:30"; and the last, n = 99,
        // gives 1275 or "+12:45".
        const int v = 25 * n - 1200;
        // The sign is printed on its own, because the hour alone would lose it: -75 is less than
        // one hour and would otherwise appear as "0:45".
        const int a = v < 0 ? -v : v;
        entry->value = v;
        std::snprintf(entry->text, TEXT_LIMIT + 1, "%c%i:%02i",
                      v < 0   ? '-'
                      : v > 0 ? '+'
                              : ' ',
                      a / 100, (a % 100) * 60 / 100);
    });
}

int cti_interface_list(visual_list_entry *entry, void *, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    static constexpr int values[] = {0, 2, 7, 8};
    return positions(entry, 4, [&](int i) {
        entry->value = values[i];
        put_text(entry->text, key_text("cfg_cti_if_val", static_cast<std::uint32_t>(values[i])));
        // Each interface needs its hardware or feature: 2 needs sio_app, 7 an internal S0 port and
        // 8 a LAN module. Value 0 is never hidden.
        entry->kind = (values[i] == 2 && !has(pool, "sio_app")) ||
                              (values[i] == 7 && count_of(pool, "#s0_int") == 0) ||
                              (values[i] == 8 && count_of(pool, "#lan_modules") == 0)
                          ? 1
                          : 0;
    });
}

int alarm_controller_list(visual_list_entry *entry, void *, void *)
{
    static constexpr keyed rows[] = {{"-", 0},
                                     {"Brenmar Galvor (GV)", 1},
                                     {"Brenmar Galvor Radio (GVR)", 3},
                                     {"Brenmar Galvor Radio (GVR) + EIB/LON", 7},
                                     {"Brenmar Hestor", 4}};
    return positions(entry, 5, [&](int i) {
        entry->value = rows[i].value;
        put_text(entry->text, rows[i].key);
        // Values 1 and 7 appear only in developer mode, and 4 is hidden in any case. The rows stay
        // in the table with their values.
        entry->kind =
            ((rows[i].value == 1 || rows[i].value == 7) && !developer_mode) || rows[i].value == 4 ? 1 : 0;
    });
}

// ---------------------------------------------------------------- building bus

int eib_actor_list(visual_list_entry *entry, void *, void *binding)
{
    return positions(entry, 16, [&](int n) {
        bool hidden = false;
        eib_actor_text(pool_of(binding), n, entry->text, &hidden);
        entry->value = n;
        entry->kind = hidden ? 1 : 0;
    });
}

namespace
{

// "-" (242), then the name element of each entry or its numbered default.
template <typename Name>
int named_entries(visual_list_entry *entry, int count, const char *numbered, Name name)
{
    // There is one entry more than the count, for the "-" with value 242. The others carry the
    // index from 0, while the default text counts from 1. An empty name is what selects the
    // default text.
    return positions(entry, count + 1, [&](int i) {
        if (i == 0) {
            put_text(entry->text, "-");
            entry->value = 242;
            return;
        }
        const int n = i - 1;
        entry->value = n;
        const std::string text = name(n);
        if (!text.empty())
            put_text(entry->text, text.c_str());
        else
            format_key(entry, numbered, n + 1);
    });
}

std::string eib_object_name(cfg_pool *pool, int n)
{
    const cfg_data *e = cfgp_find(pool, CFG_EIB_OBJECT(n));
    std::string name;
    // In an object record the name starts at byte 4 and ends before byte 29, so it has at most 25
    // characters. A short record or a zero byte ends it earlier, and a missing record gives an
    // empty name.
    if (e)
        for (int i = 4; i < std::min<int>(e->dl, 29) && cfgdata_bytes(e)[i]; ++i)
            name += static_cast<char>(pbx_char_to_latin1(cfgdata_bytes(e)[i]));
    return name;
}

} // namespace

int eib_scene_list(visual_list_entry *entry, void *, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    return named_entries(entry, std::min(count_of(pool, "#eib_scenes"), 0xFF), "cfg_eib_scene_nr",
                         [&](int n) { return element_text(pool, CFG_EIB_SCENE_NAME(n)); });
}

int eib_object_list(visual_list_entry *entry, void *, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    return named_entries(entry, std::min(count_of(pool, "#eib_objects"), 0xFF), "cfg_eib_object_nr",
                         [&](int n) { return eib_object_name(pool, n); });
}

int eib_location_list(visual_list_entry *entry, void *, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    return named_entries(entry, std::min(count_of(pool, "#eib_locations"), 0xFF), "cfg_eib_location_nr",
                         [&](int n) { return element_text(pool, CFG_EIB_LOCATION_NAME(n)); });
}

int eib_scene_function_list(visual_list_entry *entry, void *, void *)
{
    static constexpr int values[] = {0, 10, 60};
    return keyed_values(entry, "cfg_eib_scene_func_val", values);
}

int eib_group_address_list(visual_list_entry *entry, void *argument, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    const int function = (arg_int(argument) >> 24) & 0xFF;
    const int objects = std::min(count_of(pool, "#eib_objects"), 0xFF);
    return positions(entry, objects + 1, [&](int n) {
        if (n == objects) {
            // The closing "-" clears the address.
            put_text(entry->text, "-");
            entry->value = 0;
            return;
        }
        const cfg_data *e = cfgp_find(pool, CFG_EIB_OBJECT(n));
        // An object record has two addresses: bytes 29 and 30 for function 10, and bytes 31 and 32
        // for the other one. The length test of 33 covers both.
        const int at = function == 10 ? 29 : 31;
        const int word = e && e->dl >= 33 ? cfgdata_bytes(e)[at] | cfgdata_bytes(e)[at + 1] << 8 : 0;
        entry->value = n;
        // Only functions 10 and 60 have an address here, so with another function all objects are
        // hidden. An address of 0 counts as not set.
        entry->kind = (function != 10 && function != 60) || word == 0 ? 1 : 0;
        const std::string name = eib_object_name(pool, n);
        char address[32];
        // The 16-bit address is split into 4, 3 and 8 bits: 0x0A03 gives 1, 2 and 3, shown as
        // "1/2/3".
        std::snprintf(address, sizeof address, "%i/%i/%i", word >> 11 & 15, word >> 8 & 7, word & 255);
        if (name.empty())
            put_text(entry->text, address);
        else
            std::snprintf(entry->text, TEXT_LIMIT + 1, "%s (%s)", address, name.c_str());
    });
}

int acl_list(visual_list_entry *entry, void *, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    return positions(entry, std::min(count_of(pool, "#acl"), 0xFF), [&](int n) {
        entry->value = n;
        const std::string name = element_text(pool, CFG_ACL_NAME(n));
        put_text(entry->text, name.c_str());
        // An entry without a name counts as unused and is hidden, but keeps its place, so the
        // value remains the index.
        entry->kind = name.empty() ? 1 : 0;
    });
}

int line_text_list(visual_list_entry *entry, void *, void *binding)
{
    cfg_pool *pool = pool_of(binding);
    return positions(entry, 11, [&](int i) {
        if (i == 0) {
            put_text(entry->text, "-");
            entry->value = 255;
            return;
        }
        const int n = i - 1;
        entry->value = n;
        const std::string shown = element_text(pool, CFG_CLIP_TEXT_8(n));
        const std::string number = element_text(pool, CFG_CLIP_TEXT_9(n));
        // The display text is preferred and the number stands in for it. Whether the entry is
        // shown depends on the number alone, so a text without a number stays hidden.
        put_text(entry->text, (shown.empty() ? number : shown).c_str());
        entry->kind = number.empty() ? 1 : 0;
    });
}

int pb2_type_list(visual_list_entry *entry, void *, void *)
{
    static constexpr int values[] = {0, 1, 2, 3, 4, 5, 16, 17, 18, 19, 20, 21};
    return positions(entry, 12, [&](int i) {
        // The value holds two fields: the upper four bits are the kind and the lower four the
        // type. 17 is kind 1 with type 1, and 5 is kind 0 with type 5.
        const int v = values[i];
        entry->value = v;
        // Kept as a string of its own, so the first text doesn't depend on the pointer staying
        // valid through the second lookup.
        const std::string kind = key_text("cfg_pb2_kind_val", static_cast<std::uint32_t>(v >> 4));
        std::snprintf(entry->text, TEXT_LIMIT + 1, "%s/%s", kind.c_str(),
                      key_text("cfg_pb2_type_val", static_cast<std::uint32_t>(v & 15)));
    });
}
