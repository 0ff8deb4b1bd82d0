/*
 * Builds five expert pages: codes, hotlines, other settings, X.31 and the attendant channels. A
 * page function starts its content, takes the session's pool and lets helpers add rows whose
 * widgets are bound to pool elements, so posted values reach the pool through the bindings and not
 * through code in the page functions. Features and values of the pool decide which rows exist.
 * Rows that depend on another widget's value are chosen from the pool as it stands while the page
 * is built, so such a change shows once the form has been posted and the page built again.
 */
#include "server/pbxpages/system_pages.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgdata.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pbx_subscribers.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/code_inputs.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_strtab.h"
#include "server/settings/settings.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

namespace
{

using editor_kit::numbered;
using editor_kit::page_start;

using editor_kit::as_setter;
using editor_kit::feature;
using editor_kit::pool_value;
using editor_kit::text;

constexpr const char *kDigits = "0123456789";

// Reads one byte element for decisions made while a page is built. Callers pass a single CFG_
// macro that expands to the three numbers ogrp, ugrp and index; the other element helpers below
// are called the same way.
int first_byte(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    // Preset so that the result is 0 if the call leaves the variable untouched.
    int v = 0;
    pool_get_byte(pool, ogrp, ugrp, index, &v, 0);
    return v;
}

// A label cell (class "optiontext") and the widget's cell.
void option_row(visual_object *table, const char *label_key, visual_object *widget,
                const char *widget_class = nullptr)
{
    visual_table_row *row = visual_table_add_row(table, nullptr);
    visual_table_add_text_cell(row, label_key ? text(label_key) : "", "optiontext");
    visual_table_add_cell(row, widget, widget_class, -1, 0, 1, 1);
}

// ------------------------------------------------------------ bound widgets

item_binding *byte_item(cfg_pool *pool, int ogrp, int ugrp, int index, int reset_required = 0)
{
    // The binding belongs to the widget it is given to, which releases it through
    // item_binding_free. Make a new one for each widget and do not share it.
    return flag_binding(pool, ogrp, ugrp, index, {.reset_required = reset_required});
}

visual_object *check(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int index)
{
    return editor_kit::item_check(registry, nullptr, pool, ogrp, ugrp, index, item_kind::flag, 1, 0);
}

// Builds a list whose selection is the byte behind the binding. The list releases the binding but
// not the iterator's argument; an allocated argument needs owning() around the result.
visual_object *byte_list(visual_registry *registry, item_binding *binding, visual_list_iterator entries,
                         void *argument)
{
    return visual_list_new(registry, {.binding = {item_binding_free, as_setter<item_binding_set>,
                                                  item_binding_get, item_binding_field_name, binding},
                                      .iterator = entries,
                                      .argument = argument});
}

// Makes the list responsible for its iterator argument and returns the list, so the call can wrap
// a constructor. Use it only for arguments allocated for this one list. A number packed into the
// pointer, such as range() makes, is no heap block and must not come through here.
visual_object *owning(visual_object *list)
{
    visual_list_own_iterator_arg(list);
    return list;
}

// Packs both limits into the pointer value itself, so nothing is allocated or released: range(1,
// 8) becomes 0x10008, with 1 in the upper and 8 in the lower 16 bits. A last above 0xFFFF would
// spill into first, and negative limits do not fit this form.
void *range(int first, int last)
{
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(first << 16 | last));
}

// A box list of the volumes 1 to 8 (AJAX).
visual_object *volume_box(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int index)
{
    visual_object *box = editor_kit::item_box(registry, pool, ogrp, ugrp, index, item_kind::flag,
                                              visual_list_iter_range, range(1, 8));
    visual_object_set_ajax(box, 1);
    return box;
}

// Here size is the width of the field and maxlength the number of characters it takes; allowed
// lists the characters that may be typed.
visual_object *text_input(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int index, int size,
                          int maxlength, const char *allowed)
{
    return visual_input_new(registry,
                            {.binding = {item_binding_free, as_setter<item_binding_set>, item_binding_get,
                                         item_binding_field_name, text_binding(pool, ogrp, ugrp, index)},
                             .size = size,
                             .maxlength = maxlength,
                             .allowed = allowed});
}

// The input shows "<n> s" and the browser posts that back with every form:
// the number unchanged stores nothing, so a missing or out-of-range value
// is clamped into its range only when the user types one.
void seconds_set(void *binding, const void *value, int size)
{
    // A size of 4 marks the value as a text; with another size, or with null, the comparison below
    // runs against an empty text.
    const char *posted = size == 4 && value ? static_cast<const char *>(value) : "";
    char *shown = nullptr;
    // Asks the same getter that filled the input, so the comparison is made with what the user was
    // shown. The getter hands out a text that has to be released here, after it has been copied.
    duration_get(binding, &shown, size);
    std::string number = shown ? shown : "";
    jx_free(shown);
    // Cuts the unit off: "240 s" becomes "240". Without a space, find gives npos and the whole
    // text stays.
    number = number.substr(0, number.find(' '));
    // The comparison is by text and not by number. With "1 s" shown, a posted "1" leaves the
    // element alone even if its range starts at 2, while a typed "01" differs and goes on to
    // duration_set.
    if (number == posted)
        return;
    // Passes the original value and size on, since the converter does its own reading and
    // clamping.
    duration_set(binding, value, size);
}

// Seconds through the duration converter: flags 8 for a byte element,
// else a word; the posted number is clamped to first..last.
visual_object *seconds_input(visual_registry *registry, const char *class_style, cfg_pool *pool, int ogrp,
                             int ugrp, int index, int flags, int first, int last)
{
    visual_object *input = visual_input_new(
        registry,
        {.class_style = class_style,
         .binding = {key_param_binding_free, seconds_set, duration_get, key_param_binding_field_name,
                     new_key_param_binding(pool, ogrp, ugrp, index, flags, first, last)},
         .size = 20,
         .maxlength = 20,
         .allowed = kDigits});
    // The input posts by AJAX like the volume boxes, so seconds_set can run for this one field.
    visual_object_set_ajax(input, 1);
    return input;
}

// Builds a list of numbers to choose from, with kinds as a bit mask of what is offered. As with
// byte_list, the binding passes to the list and is released by it.
visual_object *chooser(visual_registry *registry, item_binding *binding, int kinds, int width = -1)
{
    return number_chooser_list(registry, item_binding_free, as_setter<item_binding_set>, item_binding_get,
                               item_binding_field_name, binding, kinds, 1, nullptr, width);
}

// Argument for a list whose entries run from first to last and take their texts from keys that
// begin with prefix. Each list built on it is wrapped in owning(), and a new caller has to do the
// same or the argument is not released.
visual_list_localized_arg *localized(const char *prefix, int first, int last)
{
    return static_cast<visual_list_localized_arg *>(editor_kit::keyed_range_arg(prefix, first, last));
}

// Like localized(), but the entries share one label and differ by their number. The result also
// has to end up in a list wrapped in owning().
visual_list_labelled_arg *labelled(const char *label, int first, int last)
{
    // Allocated with jx_calloc because the list uses it after this function has returned.
    auto *a = static_cast<visual_list_labelled_arg *>(jx_calloc(sizeof(visual_list_labelled_arg)));
    *a = {label, first, last, 0, nullptr, setup_texts()};
    return a;
}

// ------------------------------------------------------------ codes page

void codes_fieldset(visual_registry *registry, visual_object *content, cfg_pool *pool)
{
    // Set by page_fieldset_table to the table inside the new fieldset. The fieldset can join the
    // page first, and the rows added afterwards still appear in it.
    visual_object *table = nullptr;
    visual_container_add(content, page_fieldset_table(registry, nullptr, nullptr, &table));
    option_row(table, "cfg_codes_setup", code_input(registry, pool, CFG_ACCESS_CODE), "text");
    option_row(table, "cfg_codes_setup_active", check(registry, pool, CFG_PBX_OPTION_1), "text");
    // The set-up code is offered on every PBX, while the connection and alarm codes depend on a
    // feature each.
    if (feature(pool, "conn_code"))
        option_row(table, "cfg_codes_connection", code_input(registry, pool, CFG_CONNECTION_CODE), "text");
    if (feature(pool, "alarm"))
        option_row(table, "cfg_codes_alarm", code_input(registry, pool, CFG_ALARM_CODE), "text");
}

// Lists one row for each port of the subscribers the user may see. Code and lock belong to the
// port and not to the subscriber, so a subscriber with two ports takes two rows under the same
// name, each with its own code and lock.
void port_codes_table(navigator_page *page, visual_registry *registry, visual_object *content, cfg_pool *pool)
{
    visual_object *table = visual_table_new(registry, nullptr, "profi_costs_limit", 0);
    visual_table_enable_copy(table, 0, setup_texts());
    visual_table_set_width(table, -100);
    for (const char *key : {"cfg_user", "cfg_phone_code", "cfg_phone_lock"})
        visual_table_add_header_text(table, text(key), nullptr, 1, 255);
    const int first = editor_kit::first_subscriber(pool);
    const int count = editor_kit::subscriber_count(pool);
    // Number 0 is left out when the numbering starts there: first 0 with count 5 gives 1 to 4,
    // while first 10 with count 5 gives 10 to 14.
    for (int i = first == 0 ? 1 : 0; i < count; ++i) {
        const int subscriber = first + i;
        if (!editor_kit::may_see(pool, subscriber))
            continue;
        std::uint8_t ports[5];
        // The buffer size goes along as the limit, so at most five ports of a subscriber are
        // listed. Array and limit have to be changed together.
        const int n = subscriber_ports(pool, subscriber, ports, 5);
        // A subscriber without ports, or a failed lookup, gives no row.
        if (n <= 0)
            continue;
        // Built once per subscriber and shared by its port rows. The continue statements above
        // come before this allocation; one added below it would have to release the name first.
        safestring *name = safestring_new(64, 64);
        extension_display_name(pool, subscriber, name, 1);
        for (int k = 0; k < n; ++k) {
            // From here on the row is addressed by port; the subscriber number no longer matters
            // for the bindings.
            const int port = ports[k];
            visual_table_row *row = visual_table_add_row(table, safestring_cstr(name));
            editor_kit::add_cell(row, pbx_port_cell(page, registry, port, 1), "tabcell", -30);
            editor_kit::add_cell(row, code_input(registry, pool, CFG_PERSONAL_CODE(port)));
            editor_kit::add_cell(row, check(registry, pool, CFG_PHONE_LOCKED(port)));
        }
        safestring_free(name);
    }
    visual_container_add(content, table);
}

// ------------------------------------------------------------ hotline page

void hotline_row(visual_registry *registry, visual_object *table, cfg_pool *pool, const std::string &label,
                 int name_ugrp, int number_ugrp, int index)
{
    // Fills the first three of the table's four columns: label, name and number. Name and number
    // lie in two groups under the same index: 0 and 1 for hotlines, 2 and 3 for SMS centres, 4 and
    // 5 for the time server. The fourth column stays open for a caller that has a switch to add.
    visual_table_row *row = visual_table_add_row(table, nullptr);
    visual_table_add_text_cell(row, label.c_str(), "tabcell");
    editor_kit::add_cell(row,
                         text_input(registry, pool, CFG_TEXT_GROUP, name_ugrp, index, 16, 16, name_chars()));
    editor_kit::add_cell(
        row, text_input(registry, pool, CFG_TEXT_GROUP, number_ugrp, index, 24, 24, dial_chars()));
}

// ------------------------------------------------------------ other settings

bool hidden_options_shown(navigator_page *page, cfg_pool *pool)
{
    // Two conditions have to hold: the code typed into the navigator variable matches exactly, and
    // the user is an administrator. The code is checked first, so without it no user is looked up.
    navigator_object *navigator = page->navigator;
    const char *typed = navigator ? variables_get(navigator->vars, "hidden_options") : nullptr;
    if (!typed || std::strcmp(typed, hidden_options_code()) != 0)
        return false;
    // The pool's own user comes first; the session's user is asked only when the pool has none. If
    // neither is known, the options stay hidden.
    user_object *user = pool->user;
    if (!user && web_users && navigator)
        user = user_of_session(web_users, navigator->session);
    return user && user_is_admin(user);
}

void moh_fieldset(visual_registry *registry, visual_object *content, cfg_pool *pool)
{
    // Without the feature the whole fieldset is left out, so no empty frame appears.
    if (!feature(pool, "moh"))
        return;
    visual_object *table = nullptr;
    visual_container_add(content, page_fieldset_table(registry, nullptr, text("cfg_moh"), &table));
    visual_object *source = byte_list(registry, byte_item(pool, CFG_MUSIC_ON_HOLD), moh_source_list, nullptr);
    visual_object_set_flag(source, VO_SUBMIT_ON_CHANGE, 1);
    option_row(table, "cfg_moh", source);
    // The volume row depends on the pool value am_active and not on the source chosen above it.
    if (pool_value(pool, "am_active"))
        option_row(table, "cfg_qza_int_vol_moh", volume_box(registry, pool, CFG_PBX_OPTION_8));
}

// A checkbox row that exists only when the PBX has the named feature. Adding a plain switch to the
// page means adding an entry to one of the two tables that use this type.
struct switch_option {
    const char *feature;
    const char *label;
    int ugrp; // of group 0, index 0
};

// Fills up to two fieldsets. The switching rows are collected in one table first, while its
// fieldset joins the page at the very end, so that the bell's fieldset can come before it.
void switching_fieldsets(visual_registry *registry, visual_object *content, cfg_pool *pool)
{
    // The switches are split into two tables because the star and prefix rows, which are more than
    // a plain checkbox, stand between them. The order of entries is the order on the page.
    static constexpr switch_option before_prefix[] = {{"park_code", "cfg_park_code", 18},
                                                      {"vst_makeln", "cfg_vst_makeln", 15}};
    static constexpr switch_option after_prefix[] = {{"national_number", "cfg_national_number", 23},
                                                     {"switch_settings", "cfg_ext_transfer", 30}};
    visual_object *table = nullptr;
    // Only created here, not yet part of the content; table already points inside it and takes the
    // rows.
    visual_object *set = page_fieldset_table(registry, nullptr, text("cfg_switching_settings"), &table);
    for (const switch_option &o : before_prefix)
        if (feature(pool, o.feature))
            option_row(table, o.label, check(registry, pool, CFG_SYSTEM_GROUP, o.ugrp, 0));
    if (feature(pool, "star_replace")) {
        option_row(table, "cfg_star_subst", check(registry, pool, CFG_SYSTEM_OPTION_17));
        // The warning depends on a second option that is not shown in this row, and it reflects
        // the value stored when the page is built.
        if (first_byte(pool, CFG_SYSTEM_OPTION_24)) {
            // The last row is the star row just added, so this must stay directly behind it. A row
            // put in between would take the warning instead.
            auto &rows = *visual_table_rows(table);
            visual_table_add_cell(rows.back(),
                                  visual_text_new(registry, "error", text("text_line_9_warn_star_subst"), 0),
                                  "text", -1, 0, 2, 1);
        }
    }
    if (feature(pool, "sub_pbx"))
        option_row(table, "cfg_sub_pbx_prefix",
                   text_input(registry, pool, CFG_LINE_PREFIX, 1, 1, dial_chars()));
    for (const switch_option &o : after_prefix)
        if (feature(pool, o.feature))
            option_row(table, o.label, check(registry, pool, CFG_SYSTEM_GROUP, o.ugrp, 0));
    // The bell opens a fieldset of its own that takes the following rows;
    // the switching settings then follow it.
    visual_object *last = table;
    // From here last names the table that takes the remaining rows: the bell's own table if there
    // is a bell, otherwise still the switching table.
    if (feature(pool, "bell")) {
        visual_container_add(content,
                             page_fieldset_table(registry, nullptr, text("page_profi_other"), &last));
        option_row(last, "cfg_bell", chooser(registry, byte_item(pool, CFG_BELL_SUBSCRIBER), 0x8000, -100));
    }
    // Lands beside the bell in the other fieldset, or among the switching settings on a PBX
    // without a bell.
    if (feature(pool, "led_notime"))
        option_row(last, "cfg_led_notime", check(registry, pool, CFG_LED_NO_TIME));
    // Unshown, the fieldset stays in the registry unrendered.
    if (visual_table_row_count(last) > 0)
        visual_container_add(content, set);
}

// Shows up to two fieldsets, one for the audio subscriber when am_active is set and one for the
// external speaker. Both hang on the feature ext_speaker, so the first is missing without it even
// if am_active is set.
void speaker_fieldsets(visual_registry *registry, visual_object *content, cfg_pool *pool)
{
    if (!feature(pool, "ext_speaker"))
        return;
    visual_object *table = nullptr;
    if (pool_value(pool, "am_active")) {
        visual_container_add(content, page_fieldset_table(registry, nullptr, text("cfg_qza"), &table));
        option_row(table, "cfg_qza_user",
                   chooser(registry, byte_item(pool, CFG_AUDIO_SUBSCRIBER), 0x8000, -100));
        option_row(table, "cfg_qza_out_vol", volume_box(registry, pool, CFG_PBX_OPTION_5));
    }
    // Points table at the second fieldset; rows added after this call no longer go to the first.
    visual_container_add(content, page_fieldset_table(registry, nullptr, text("cfg_ext_speaker"), &table));
    visual_object *moh = check(registry, pool, CFG_PBX_OPTION_6);
    // The volume row below exists only while this option is on. Submitting at once stores the
    // option and lets the rebuilt page show or drop that row.
    visual_object_set_flag(moh, VO_SUBMIT_ON_CHANGE, 1);
    option_row(table, "cfg_qza_out_ext_moh", moh);
    // Asks the pool, not the widget, so the row follows the stored state.
    if (first_byte(pool, CFG_PBX_OPTION_6))
        option_row(table, "cfg_qza_out_vol_ext_moh", volume_box(registry, pool, CFG_PBX_OPTION_7));
}

void timings_fieldset(visual_registry *registry, visual_object *content, cfg_pool *pool)
{
    // Timers are edited only on a PBX with this feature; the fieldset is skipped as a whole.
    if (!feature(pool, "timings"))
        return;
    struct timing {
        const char *label;
        int ugrp, flags, last;
    };
    // Flags 8: a byte element; 1: a word.
    static constexpr timing timings[] = {{"cfg_t4_0", 0, 1, 3600}, {"cfg_t4_1", 1, 1, 3600},
                                         {"cfg_t4_2", 2, 8, 240},  {"cfg_t4_3", 3, 8, 240},
                                         {"cfg_t4_5", 5, 8, 240},  {"cfg_t4_6", 6, 1, 240}};
    visual_object *table = nullptr;
    visual_container_add(content, page_fieldset_table(registry, nullptr, text("cfg_t4"), &table));
    // The lower limit is 2 for each timer and the upper one comes from the table. Typing 5000 for
    // cfg_t4_0 stores 3600, and typing 0 for cfg_t4_2 stores 2.
    for (const timing &t : timings) {
        // This one timer also needs the feature groups. The test goes by ugrp, so it keeps working
        // if the table is sorted differently.
        if (t.ugrp == 6 && !feature(pool, "groups"))
            continue;
        option_row(
            table, t.label,
            seconds_input(registry, "inputelement", pool, CFG_TIMING_GROUP, t.ugrp, 0, t.flags, 2, t.last));
    }
}

// Adds the country and registry fieldsets, which profi_other_page asks for only when
// remote_pbx_mode is set.
void remote_edition_fieldsets(visual_registry *registry, visual_object *content, cfg_pool *pool)
{
    visual_object *table = nullptr;
    visual_container_add(content, page_fieldset_table(registry, nullptr, text("cfg_country"), &table));
    visual_object *country =
        owning(byte_list(registry, byte_item(pool, CFG_COUNTRY_CODE), visual_list_iter_localized,
                         localized("text_country_val", 0, 16)));
    // With any variant other than 255 the country stays visible but cannot be changed.
    if (oem_variant != 255)
        visual_object_set_flag(country, VO_ENABLED, 0);
    option_row(table, "cfg_country", country);

    visual_container_add(content, page_fieldset_table(registry, nullptr, text("cfg_registry"), &table));
    // The rows are the used records and one free one for a new entry, so n can skip numbers and
    // must not be taken for the row's position.
    for (int n : registry_rows(pool)) {
        visual_table_row *row = visual_table_add_row(table, nullptr);
        // Both inputs of a row edit the same record and share their setter and getter. The
        // parameter, 0 here and 1 in the next cell, tells them which half is meant.
        editor_kit::add_cell(row,
                             editor_kit::param_input(registry, "inputelement", pool, CFG_REGISTRY_RECORD(n),
                                                     0, as_setter<registry_field_set>, registry_field_get, 4,
                                                     4),
                             nullptr);
        editor_kit::add_cell(row,
                             editor_kit::param_input(registry, "inputelement", pool, CFG_REGISTRY_RECORD(n),
                                                     1, as_setter<registry_field_set>, registry_field_get, 4,
                                                     4),
                             nullptr);
    }
}

void voicebox_dtmf_fieldset(visual_registry *registry, visual_object *content, cfg_pool *pool)
{
    if (!feature(pool, "voicebox_dtmf"))
        return;
    visual_object *table = nullptr;
    visual_container_add(content, page_fieldset_table(registry, nullptr, text("text_vbox_dtmf"), &table));
    // The count comes from the pool, so it is limited before it drives the loop: a negative value
    // gives no row, and 300 gives 255 rows. With a count of 0 the empty fieldset still appears.
    const int strings = std::clamp(pool_value(pool, "#voicebox_dtmf"), 0, 0xFF);
    for (int n = 0; n < strings; ++n) {
        // The label key is derived from the index, so each string needs its own text in the
        // language table.
        const std::string label = loc_key_hex8("cfg_vbox_dtmf_val", static_cast<std::uint32_t>(n));
        option_row(table, label.c_str(),
                   text_input(registry, pool, CFG_VOICEBOX_DTMF_TEXT(n), 24, 24, "0123456789#*ABCDP"));
    }
}

// ------------------------------------------------------------ attendant

constexpr int kTargetKinds = 0x8A209F;
// The same mask as kTargetKinds without the bit 0x080000. Channels without a menu use this one,
// and the menu's action table uses the other.
constexpr int kGroupKinds = 0x82209F;

// The two bytes of an action element: 0 the action, 1 its target.
key_param_binding *action_part(cfg_pool *pool, int ogrp, int ugrp, int record, int part)
{
    // The part takes the place where seconds_input passes its flags; byte_pair_get and
    // byte_pair_set use it to pick the byte. The last two arguments would be a range, which a pair
    // does not use.
    return new_key_param_binding(pool, ogrp, ugrp, record, part, 0, 0);
}

// Builds the list for byte 0 of an action element. The queue form offers just the actions 0, 4 and
// 5, the general form 0 to 7. Whatever is chosen decides which widget action_target builds for
// byte 1, so the two functions have to agree on the action numbers.
visual_object *action_list(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int record,
                           bool queue)
{
    // Static because the list keeps a pointer to the array beyond this call. The -1 marks the end,
    // so new actions go before it.
    static const int queue_actions[] = {0, 4, 5, -1};
    void *argument;
    visual_list_iterator entries;
    if (queue) {
        // Each form allocates its own argument type, and the iterator set beside it must be the
        // one that reads that type. Both are released by the list through owning().
        auto *a = static_cast<visual_list_array_arg *>(jx_calloc(sizeof(visual_list_array_arg)));
        *a = {"cfg_ucde_action_val", queue_actions, -1, nullptr, setup_texts()};
        argument = a;
        entries = visual_list_iter_localized_array;
    } else {
        argument = localized("cfg_ucde_action_val", 0, 7);
        entries = visual_list_iter_localized;
    }
    visual_object *list = owning(visual_list_new(
        registry, {.binding = {key_param_binding_free, as_setter<byte_pair_set>, byte_pair_get,
                               key_param_binding_field_name, action_part(pool, ogrp, ugrp, record, 0)},
                   .iterator = entries,
                   .argument = argument}));
    // The target cell next to the list depends on the action, so a change has to be stored and the
    // page built again before the right target widget appears.
    visual_object_set_flag(list, VO_SUBMIT_ON_CHANGE, 1);
    return list;
}

// Offers the announcements 1 to 10 and stores the chosen number in the byte.
visual_object *announcement_list(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int record)
{
    return owning(byte_list(registry, byte_item(pool, ogrp, ugrp, record), visual_list_iter_labelled,
                            labelled("cfg_qza_announce", 1, 10)));
}

// A choice between the values 0 and 1 with their texts taken from the prefix, used where both
// states need a wording of their own and a checkbox would not do.
visual_object *option_list(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int record,
                           const char *prefix)
{
    return owning(byte_list(registry, byte_item(pool, ogrp, ugrp, record), visual_list_iter_localized,
                            localized(prefix, 0, 1)));
}

// The target of the action in byte 0 of the element: a text for 3 and 4,
// a number for 1 and 5, nothing for the others.
visual_object *action_target(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int record,
                             int kinds)
{
    // Starts as zeros, so an element that cannot be read counts as action 0 and has no target.
    std::uint8_t pair[2] = {};
    pool_get_block(pool, ogrp, ugrp, record, pair, 2);
    switch (pair[0]) {
    // These actions store the number of a text, 1 to 18, in byte 1.
    case 3:
    case 4:
        return owning(visual_list_new(
            registry, {.binding = {key_param_binding_free, as_setter<byte_pair_set>, byte_pair_get,
                                   key_param_binding_field_name, action_part(pool, ogrp, ugrp, record, 1)},
                       .iterator = visual_list_iter_labelled,
                       .argument = labelled("cfg_qza_text", 1, 18)}));
    // These actions store a number from the chooser in the same byte 1. A value left from a text
    // action is therefore read as such a number once the action changes from 4 to 5.
    case 1:
    case 5:
        return number_chooser_list(registry, key_param_binding_free, as_setter<byte_pair_set>, byte_pair_get,
                                   key_param_binding_field_name, action_part(pool, ogrp, ugrp, record, 1),
                                   kinds, 1, nullptr, -1);
    // Null tells the caller that there is nothing to show; a table row then goes through
    // add_target_cell, which copes with it.
    default:
        return nullptr;
    }
}

// An action without a target still gets a cell, so that the rows of the action table keep the same
// number of columns.
void add_target_cell(visual_table_row *row, visual_object *target)
{
    if (target)
        editor_kit::add_cell(row, target, "text");
    else
        editor_kit::empty_cell(row, "text");
}

// A seconds input (0 to 3600) followed by its text, kept on one line.
visual_object *timeout_with_text(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int record,
                                 const char *key)
{
    // The part of a class text behind the @ is inline style; it keeps the input and its text from
    // being wrapped apart.
    visual_object *box = visual_container_new(registry, "@white-space:nowrap", nullptr);
    visual_container_add(box, seconds_input(registry, "inputelement@margin:0px;width:4em", pool, ogrp, ugrp,
                                            record, 5, 0, 3600));
    visual_container_add(box, visual_text_new(registry, nullptr, text(key), 0));
    return box;
}

// Lays out the menu of one attendant record in three columns: digit or timeout, action and target.
// Ten rows for the digits 0 to 9 come first, followed by one row for the end-of-menu timeout and
// one for the queue timeout.
visual_object *dtmf_table(visual_registry *registry, cfg_pool *pool, int record)
{
    visual_object *table = visual_table_new(registry, "text", nullptr, -1);
    visual_table_add_header_text(table, text("cfg_ucde_dtmf_char"), nullptr, 1, 255);
    // Spans two columns, as the action and its target stand in separate cells under one heading.
    visual_table_add_header_text(table, text("cfg_ucde_action"), nullptr, 2, 255);
    for (int d = 0; d < 10; ++d) {
        visual_table_row *row = visual_table_add_row(table, nullptr);
        // A digit and its terminating null make a short text: 7 becomes "7".
        const char digit[2] = {static_cast<char>('0' + d), 0};
        visual_table_add_text_cell(row, digit, "text");
        editor_kit::add_cell(row, action_list(registry, pool, CFG_ATTENDANT_DTMF_ACTION(d, record), false),
                             "text");
        add_target_cell(row,
                        action_target(registry, pool, CFG_ATTENDANT_DTMF_ACTION(d, record), kTargetKinds));
    }
    visual_table_row *row = visual_table_add_row(table, nullptr);
    // The timeout and what follows it are separate elements: MENU_8 holds the seconds, MENU_9 the
    // action and its target.
    editor_kit::add_cell(
        row, timeout_with_text(registry, pool, CFG_ATTENDANT_MENU_8(record), "cfg_ucde_eom_timeout"), "text");
    editor_kit::add_cell(row, action_list(registry, pool, CFG_ATTENDANT_MENU_9(record), false), "text");
    add_target_cell(row, action_target(registry, pool, CFG_ATTENDANT_MENU_9(record), kTargetKinds));
    row = visual_table_add_row(table, nullptr);
    // Built like the row above from MENU_10 and MENU_11, but the queue form of the action list is
    // used, so only 0, 4 and 5 can be chosen here.
    editor_kit::add_cell(
        row, timeout_with_text(registry, pool, CFG_ATTENDANT_MENU_10(record), "cfg_ucde_queue_timeout"),
        "text");
    editor_kit::add_cell(row, action_list(registry, pool, CFG_ATTENDANT_MENU_11(record), true), "text");
    add_target_cell(row, action_target(registry, pool, CFG_ATTENDANT_MENU_11(record), kTargetKinds));
    return table;
}

// Builds the fieldset of one channel for the variant picked in it. A channel has two variants,
// each with a full record of its own. The stored mode of the shown record then decides between the
// layout with a dial menu and the one without.
void qza_channel(navigator_page *page, visual_registry *registry, visual_object *content, cfg_pool *pool,
                 int channel)
{
    navigator_object *navigator = page->navigator;
    char variable[32];
    // The variable name carries the channel number, so each channel remembers its shown variant
    // separately.
    std::snprintf(variable, sizeof variable, "qza_variant_%i", channel);
    // Everything except 1 counts as variant 0. This keeps the record number below within the two
    // records of the channel.
    const int variant = editor_kit::nav_int(navigator, variable, 0) == 1 ? 1 : 0;
    // Records lie in pairs: channel 0 has 0 and 1, and channel 3 with variant 1 gives 2 * 3 + 1 =
    // 7. All elements of the fieldset are addressed by this number.
    const int r = 2 * channel + variant;

    visual_object *table = nullptr;
    visual_container_add(
        content, page_fieldset_table(registry, nullptr, numbered("cfg_qza_nr", channel + 1).c_str(), &table));

    // The choice is bound to the navigator variable and not to the pool: it selects which record
    // is on display and leaves the configuration as it is.
    widget_binding chosen =
        navigator_var_binding_of(navigator_var_binding_new(navigator, variable, variable, 1, 0));
    option_row(table, nullptr,
               owning(visual_list_new_box(registry, {.class_style = "listelement",
                                                     .binding = chosen,
                                                     .iterator = visual_list_iter_localized,
                                                     .argument = localized("cfg_ucde_variant_val", 0, 1)})));
    // The subscriber number belongs to the record, so the two variants of a channel can have
    // different ones.
    option_row(table, "cfg_int_nr", chooser(registry, byte_item(pool, CFG_ATTENDANT_SUBSCRIBER(r)), 0x8000));
    option_row(
        table, "cfg_ucde_mode",
        owning(editor_kit::item_box(registry, pool, CFG_ATTENDANT_MENU_7(r), item_kind::flag,
                                    visual_list_iter_localized, localized("cfg_ucde_mode_val", 0, 1))));
    // Read from the pool, so a change of the mode above alters the layout when the page is next
    // built.
    const bool menu = first_byte(pool, CFG_ATTENDANT_MENU_7(r)) == 1;
    if (!menu)
        option_row(table, "cfg_ucd_accept",
                   option_list(registry, pool, CFG_ATTENDANT_OPTION_1(r), "cfg_ucd_accept_val"));
    // Greeting, calling mode and queue announcement appear in both layouts; the rows that test
    // menu fall away when a dial menu is used.
    option_row(table, "cfg_ucd_text_greeting", announcement_list(registry, pool, CFG_ATTENDANT_OPTION_4(r)));
    if (!menu)
        option_row(table, "cfg_ucd_mode_greeting",
                   option_list(registry, pool, CFG_ATTENDANT_OPTION_2(r), "cfg_ucd_mode_greeting_val"));
    visual_object *calling =
        option_list(registry, pool, CFG_ATTENDANT_OPTION_3(r), "cfg_ucd_mode_calling_val");
    visual_object_set_flag(calling, VO_SUBMIT_ON_CHANGE, 1);
    option_row(table, "cfg_ucd_mode_calling", calling);
    option_row(table, "cfg_ucd_text_queue", announcement_list(registry, pool, CFG_ATTENDANT_OPTION_5(r)));
    if (menu) {
        option_row(table, "cfg_ucde_text_menu", announcement_list(registry, pool, CFG_ATTENDANT_MENU_14(r)));
        // The action table stands inside a single cell of the fieldset's table.
        option_row(table, nullptr, dtmf_table(registry, pool, r));
        option_row(table, "cfg_ucde_text_invalid_dial",
                   announcement_list(registry, pool, CFG_ATTENDANT_MENU_13(r)));
        option_row(table, "cfg_ucde_text_direct_dial_busy",
                   announcement_list(registry, pool, CFG_ATTENDANT_MENU_12(r)));
        // The rows below belong to the layout without a menu. They edit MENU_9, MENU_10 and
        // MENU_11, which the menu's table also uses, so values set in one mode show up again in
        // the other.
        return;
    }
    // Binds byte 1 of MENU_9 directly, without a list for the action in byte 0. The menu layout
    // offers both bytes of this element.
    option_row(table, "cfg_ucde_fw_to_group",
               number_chooser_list(registry, key_param_binding_free, as_setter<byte_pair_set>, byte_pair_get,
                                   key_param_binding_field_name,
                                   action_part(pool, CFG_ATTENDANT_MENU_9(r), 1), kGroupKinds, 1, nullptr,
                                   -1));
    option_row(table, nullptr,
               timeout_with_text(registry, pool, CFG_ATTENDANT_MENU_10(r), "cfg_ucde_queue_timeout"));
    // Action and target stand in rows of their own here, while the menu table puts them side by
    // side.
    option_row(table, nullptr, action_list(registry, pool, CFG_ATTENDANT_MENU_11(r), true));
    // Preset to zeros, so an unreadable element counts as action 0 and no target row follows.
    std::uint8_t queue[2] = {};
    pool_get_block(pool, CFG_ATTENDANT_MENU_11(r), queue, 2);
    // Of the three queue actions, 4 and 5 have a target: 4 gives the list of texts and 5 the
    // number chooser. The test also keeps the null that action_target returns for 0 away from
    // option_row.
    if (queue[0] == 4 || queue[0] == 5)
        option_row(table, nullptr, action_target(registry, pool, CFG_ATTENDANT_MENU_11(r), kGroupKinds));
}

} // namespace

// Picks the records to show: those in use and the first free one, in ascending order. With #reg at
// 5 and records 0 and 3 in use, the result is 0, 1, 3; records 2 and 4 are free as well but are
// left out.
std::vector<int> registry_rows(cfg_pool *pool)
{
    std::vector<int> rows;
    bool free_shown = false;
    // Keeps a negative count from the pool at no rows and limits a large one to 0xFFFF.
    const int records = std::clamp(pool_value(pool, "#reg"), 0, 0xFFFF);
    for (int n = 0; n < records; ++n) {
        const cfg_data *e = cfgp_find(pool, CFG_REGISTRY_RECORD(n));
        // The length is tested before the bytes are fetched, because the next line reads four of
        // them. A record that is absent or shorter ends up as null and counts as free.
        const std::uint8_t *b = e && e->dl >= 4 ? cfgdata_bytes(e) : nullptr;
        // A record is also free when its first four bytes are all zero. Clearing both fields of a
        // row therefore makes it the free row or hides it on the next build.
        if (!b || (!b[0] && !b[1] && !b[2] && !b[3])) {
            if (free_shown)
                continue;
            free_shown = true;
        }
        rows.push_back(n);
    }
    return rows;
}

const char *hidden_options_code()
{
    // An entry in the server's configuration replaces the built-in code. An empty entry counts as
    // not set, as does a server without a configuration table. The caller gets a borrowed text and
    // must not release it.
    const char *code = server_config ? jx_strtab_get(server_config, "jxset:hidden-options-code") : nullptr;
    return code && *code ? code : "7283";
}

void profi_codes_page(navigator_page *page, visual_registry *registry)
{
    // The page is started before the pool is looked at, so without a loaded pool the user still
    // gets a page, just without settings.
    visual_object *content = page_start(page, registry);
    cfg_pool *pool = session_pool(page->navigator);
    if (pool) {
        codes_fieldset(registry, content, pool);
        port_codes_table(page, registry, content, pool);
    }
    // Stands outside the test for the pool and is added in either case.
    visual_registry_add(registry, page_hidden_submit(registry));
}

void profi_hotline_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = page_start(page, registry);
    cfg_pool *pool = session_pool(page->navigator);
    // Leaves an empty page without a pool, and nothing after this line has to test for it again.
    if (!pool)
        return;
    if (feature(pool, "emergency_line")) {
        visual_object *table = nullptr;
        visual_container_add(content, page_fieldset_table(registry, nullptr, nullptr, &table));
        // Every line with a display text, then "none" (255); no restriction.
        option_row(table, "cfg_use_emergency_line",
                   byte_list(registry, byte_item(pool, CFG_EMERGENCY_LINE), line_list,
                             reinterpret_cast<void *>(static_cast<std::uintptr_t>(0xFF0001))),
                   "text");
    }
    visual_object *table = visual_table_new(registry, nullptr, nullptr, 0);
    visual_table_set_empty_class(table, "tabcell");
    // The full width is for the screen; in print mode the table keeps its natural width.
    if (!visual_object_print_mode(content))
        visual_table_set_width(table, -100);
    for (const char *key : {"cfg_hotline", "cfg_hotline_name", "cfg_hotline_number", "text_active"})
        visual_table_add_header_text(table, text(key), nullptr, 1, 255);
    // Four destinations with the feature emerg_no, otherwise two. The elements are addressed by
    // the same index, so the first two keep their place.
    const int destinations = feature(pool, "emerg_no") ? 4 : 2;
    for (int i = 0; i < destinations; ++i)
        hotline_row(registry, table, pool,
                    text(loc_key_hex8("cfg_hotline_val", static_cast<std::uint32_t>(i))), 0, 1, i);
    // A row without cells separates the blocks; its look comes from the empty class set above. It
    // is added whether or not the next block has rows.
    visual_table_add_row(table, nullptr);
    // The SMS centres appear only when the PBX has sms and lacks ava_sms.
    if (!feature(pool, "ava_sms") && feature(pool, "sms")) {
        // Limited like the other counts from the pool, so a negative value gives no rows.
        const int centres = std::clamp(pool_value(pool, "#sms"), 0, 0xFF);
        for (int i = 0; i < centres; ++i)
            hotline_row(registry, table, pool, numbered("cfg_sms_srv_nr", i), 2, 3, i);
    }
    visual_table_add_row(table, nullptr);
    if (feature(pool, "tmsrv")) {
        hotline_row(registry, table, pool, text("cfg_time_srv"), 4, 5, 0);
        // Adds the fourth cell, under the heading text_active, to the row hotline_row has just
        // appended. Nothing may add a row between the two calls.
        editor_kit::add_cell(visual_table_rows(table)->back(), check(registry, pool, CFG_SYSTEM_OPTION_22));
    }
    visual_container_add(content, table);
}

void profi_other_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = page_start(page, registry);
    cfg_pool *pool = session_pool(page->navigator);
    if (pool) {
        // The order of these calls is the order of the fieldsets on the page. Each helper checks
        // its own features and adds nothing when they are absent, except the switching settings,
        // which have several separate ones.
        moh_fieldset(registry, content, pool);
        switching_fieldsets(registry, content, pool);
        speaker_fieldsets(registry, content, pool);
        timings_fieldset(registry, content, pool);
        if (remote_pbx_mode)
            remote_edition_fieldsets(registry, content, pool);
        voicebox_dtmf_fieldset(registry, content, pool);
        // Asked last, so the hidden options form the end of the page.
        if (hidden_options_shown(page, pool)) {
            visual_object *table = nullptr;
            visual_container_add(content, page_fieldset_table(registry, nullptr, text("cfg_ho"), &table));
            option_row(table, "cfg_ho_np", check(registry, pool, CFG_SYSTEM_OPTION_9));
            option_row(table, "cfg_cyprus", check(registry, pool, CFG_SYSTEM_OPTION_37));
        }
    }
    visual_registry_add(registry, page_hidden_submit(registry));
}

void profi_other_posted(navigator_page *page)
{
    // The page sets the bell and audio subscribers, so pbx_info_subscriber_kinds has to run on the
    // pool once the posted values are stored. Without a pool there is nothing to do.
    if (cfg_pool *pool = session_pool(page->navigator))
        pbx_info_subscriber_kinds(pool);
}

void profi_x31_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = page_start(page, registry);
    cfg_pool *pool = session_pool(page->navigator);
    if (pool) {
        visual_object *table = visual_table_new(registry, nullptr, nullptr, 0);
        visual_table_set_width(table, -100);
        for (const char *key :
             {"cfg_s0_external", "cfg_tei_ext", "cfg_s0_internal", "cfg_tei_int", "text_active"})
            visual_table_add_header_text(table, text(key), nullptr, 1, 255);
        // S0 ports with the flag 1 (external) or 2 (internal), then "-".
        void *const external = reinterpret_cast<void *>(static_cast<std::uintptr_t>(0x1010000));
        // Differs from the external argument only in the top byte, 2 instead of 1. Both are
        // numbers in a pointer, so the lists using them are not wrapped in owning().
        void *const internal = reinterpret_cast<void *>(static_cast<std::uintptr_t>(0x2010000));
        for (int i = 0; i < 2; ++i) {
            visual_table_row *row = visual_table_add_row(table, nullptr);
            // One entry per column in the order of the headings: external port, external TEI,
            // internal port, internal TEI. The element numbers 0, 2, 1, 4 do not follow that
            // order, so the entries must not be sorted by ugrp.
            const struct {
                int ugrp;
                visual_list_iterator entries;
                void *argument;
            } lists[] = {{0, s0_port_list, external},
                         {2, tei_list, nullptr},
                         {1, s0_port_list, internal},
                         {4, tei_list, nullptr}};
            for (const auto &l : lists) {
                // The final 1 sets reset_required on the binding; the other uses of byte_item on
                // these pages leave it at 0.
                visual_object *list =
                    byte_list(registry, byte_item(pool, CFG_X31_GROUP, l.ugrp, i, 1), l.entries, l.argument);
                visual_object_set_flag(list, VO_SUBMIT_ON_CHANGE, 1);
                editor_kit::add_cell(row, list);
            }
            // The fifth column, under text_active, is a checkbox of the same index i as the lists
            // in its row.
            editor_kit::add_cell(row, check(registry, pool, CFG_X31_OPTION_3(i)));
        }
        visual_container_add(content, table);
    }
    visual_registry_add(registry, page_hidden_submit(registry));
}

int profi_x31_enabled(navigator_page *page)
{
    cfg_pool *pool = session_pool(page->navigator);
    // The page needs a pool, at least one internal S0 port and the feature x31. A missing pool is
    // tested first, so the lookups behind it have one to read.
    return pool && pool_value(pool, "#s0_int") != 0 && feature(pool, "x31") ? 1 : 0;
}

void profi_qza_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = page_start(page, registry);
    cfg_pool *pool = session_pool(page->navigator);
    if (pool) {
        // With at most 127 channels the highest record is 2 * 126 + 1 = 253, so record numbers
        // stay within a byte.
        const int channels = std::clamp(pool_value(pool, "#qza_channels"), 0, 127);
        for (int c = 0; c < channels; ++c)
            qza_channel(page, registry, content, pool, c);
        // The options fieldset holds for all channels together and follows them, even when there
        // are none.
        visual_object *table = nullptr;
        visual_container_add(content,
                             page_fieldset_table(registry, nullptr, text("cfg_qza_options"), &table));
        // The announcement interval is kept between 10 and 3600 seconds: typing 5 stores 10.
        option_row(table, "cfg_ucd_announce_intvl",
                   seconds_input(registry, "inputelement", pool, CFG_TIMING_7, 5, 10, 3600));
    }
    visual_registry_add(registry, page_hidden_submit(registry));
}

void profi_qza_posted(navigator_page *page)
{
    // The channels' subscriber numbers can change with a post, so the same refresh runs here as
    // after the page of other settings.
    if (cfg_pool *pool = session_pool(page->navigator))
        pbx_info_subscriber_kinds(pool);
}

int profi_qza_enabled(navigator_page *page)
{
    cfg_pool *pool = session_pool(page->navigator);
    // The page goes by am_active alone and not by the number of channels, and a session without a
    // pool does not get it.
    return pool && pool_value(pool, "am_active") != 0 ? 1 : 0;
}
