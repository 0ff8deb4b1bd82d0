/*
 * Draws the setup pages for LAN interconnection, remote service and the service views of DECT,
 * system phones, LAN modules and S0 ports, and handles their posts and button clicks. A page
 * function fetches the pool, walks display positions, subscribers or port records, and adds
 * widgets whose bindings address pool elements by group, subgroup and index; values are read and
 * stored through those bindings, not by the page function. Buttons carry their parameters packed
 * into the pointer-sized user data. The service actions unpack them and go through start_action,
 * which starts a job only after action_pool has accepted the user and the pool. The add and delete
 * buttons for LAN access records unpack the same way but change the pool directly.
 */
#include "server/pbxpages/service_pages.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "server/base/error_log.h"
#include "server/base/localizer.h"
#include "server/base/variables.h"
#include "server/link/job_factory.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgdata.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_lan.h"
#include "server/pbxdata/pbx_line_access.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pbx_subscribers.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/pbxpages/jxset_pages.h"
#include "server/pbxpages/network_pages.h"
#include "server/platform/jx_mem.h"
#include "server/settings/settings.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_bingobox.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

using namespace editor_kit;

namespace
{

using editor_kit::numbered;

// Module ids are compared with what module_at returns for a slot; they decide which slots a page
// shows and, for the hybrid module, whether the extra activation switches appear.
constexpr int LAN_MODULE = 176;
constexpr int HYBRID_MODULE = 2736;
constexpr int DECT_MODULE = 59;
// Bounds the scan in access_group and the index check in lan_access_entry_button, so both agree on
// the valid indices 0 to 29. The index travels in eight bits of the button data, so this must stay
// at 256 or below.
constexpr int ACCESS_RECORDS = 30;
// Limits display positions and slot indices alike. It also sets the range of LAN element groups
// that lan_access_entry_button accepts, since a slot's group is CFG_LAN_FIRST_GROUP plus the slot.
constexpr int MODULE_POSITIONS = 15;

// The number itself travels in the pointer: nothing is allocated, and the result must not be
// dereferenced or freed. The click handlers here read bits 0 to 31 at most, so the packings have
// to fit there.
void *as_arg(std::uintptr_t value)
{
    return reinterpret_cast<void *>(value);
}

// Undoes as_arg inside a click handler; the caller then shifts and masks out the packed fields.
std::uintptr_t from_arg(void *value)
{
    return reinterpret_cast<std::uintptr_t>(value);
}

// Hands back the widget it was given, as submit_on_change and enabled do, so that the calls can be
// nested directly inside add_cell.
visual_object *ajax(visual_object *widget)
{
    visual_object_set_ajax(widget, 1);
    return widget;
}

// Marks a widget whose change should post the form at once, for switches that affect what else the
// page offers.
visual_object *submit_on_change(visual_object *widget)
{
    visual_object_set_flag(widget, VO_SUBMIT_ON_CHANGE, 1);
    return widget;
}

// Affects the widget only. Where a value must not be written by a post either, the callers also
// give the binding a null setter.
visual_object *enabled(visual_object *widget, bool on)
{
    visual_object_set_enabled(widget, on ? 1 : 0);
    return widget;
}

// The slot of display position i, or -1 for none.
int position_slot(cfg_pool *pool, int i)
{
    // The result indexes the module ids and is added to CFG_LAN_FIRST_GROUP, so everything outside
    // 0 to 14 is turned into -1, which the callers skip. Slot 14 passes, 15 gives -1.
    const int s = slot_module_index(pool, i);
    return s < 0 || s >= MODULE_POSITIONS || s == 255 ? -1 : s;
}

// Without a description there are no positions, so the loops built on this do not run at all. With
// one, a module count of 20 would still give 15.
int positions(cfg_pool *pool)
{
    return pool->description ? std::min<int>(pool->module_count, MODULE_POSITIONS) : 0;
}

// Does no range check of its own; the slot has to come from position_slot and must not be -1.
int module_at(cfg_pool *pool, int slot)
{
    return slot_module_ids(pool)[slot];
}

// A slot cell, or an empty one when the slot has no text.
void add_slot_cell(navigator_page *page, visual_registry *registry, visual_table_row *row, const char *cls,
                   int slot, int width)
{
    // The row receives exactly one cell in both cases, so the cells added after it keep their
    // columns. The width applies to the filled cell only.
    if (visual_object *cell = pbx_slot_cell(page, registry, cls, slot))
        add_cell(row, cell, cls, width);
    else
        empty_cell(row, cls);
}

// The help box, and for a pool read from the PBX the button that reads
// the page's part of the configuration again.
void page_head(navigator_page *page, visual_registry *registry, visual_object *content, cfg_pool *pool,
               unsigned mask)
{
    // Added before the pool is looked at, so the help is there in print and without a pool. The
    // null test that follows lets pages call page_head ahead of their own check.
    visual_container_add(content, setup_helpbox(page, registry));
    if (registry->print_mode || !pool || pool->origin_kind != 1)
        return;
    // The mask selects what the button reads again; each page passes its own, for example 1024 for
    // the S0 status and 16384 for the LAN module page.
    visual_container_add(content, read_from_pbx_button(page, registry, text("text_update"), mask));
    visual_container_add(content, page_line_breaks(registry, 2));
}

// ---------------------------------------------------------------- service actions

// Whether the click may start an action: an administrator's, on a pool
// read from a PBX.  A refused click stays on the page with the reason.
cfg_pool *action_pool(navigator_object *navigator)
{
    // The pool is taken from the session at the moment of the click, not from the page that drew
    // the button, since it may have been replaced in between.
    cfg_pool *pool = session_pool(navigator);
    const char *reason = nullptr;
    // The administrator test comes first, so a user without that right is told so even when no
    // suitable pool is loaded. The reason is a text key, and it stays null when the click is
    // accepted.
    if (!jxset_user_is_admin(navigator))
        reason = "text_service_admin_only";
    else if (!pool || pool->origin_kind != 1)
        reason = "text_service_needs_pbx";
    if (!reason)
        return pool;
    // The action buttons have the job progress page as their target. Emptying "forward" is what
    // keeps a refused click on the present page, where the reason can be shown.
    variables_set(navigator->vars, "forward", "");
    input_error(reason, nullptr);
    return nullptr;
}

// The common way out of the service actions: p1 names the action, p2 and p3 its parameters. When
// action_pool returns null the reason has already been reported, so nothing more is done here. The
// check has to be repeated at the click because a button's enabled state only reflects the pool as
// it was when drawn.
void start_action(navigator_object *navigator, unsigned p1, unsigned p2, unsigned p3)
{
    if (cfg_pool *pool = action_pool(navigator))
        job_factory_pbx_action(navigator->session, p1, p2, p3, pool_from_remote_pbx(pool));
}

// Builds a button that leads to the job progress page and calls click with data packed into the
// user data. The label is a text key. The pool must not be null, because its origin is read for
// the enabled state.
visual_object *action_button(navigator_page *page, visual_registry *registry, cfg_pool *pool,
                             const char *label, const char *id, visual_nav_button_click click,
                             std::uintptr_t data)
{
    visual_object *button =
        visual_nav_button_new(registry, {.class_style = "pushbtn@display:block",
                                         .label = text(label),
                                         .id = id,
                                         .target = job_progress_url(page->navigator->session),
                                         .click = click,
                                         .user_data = as_arg(data)});
    // Only the origin of the pool is considered here; whether the user is an administrator is
    // decided by action_pool when the button is clicked.
    return enabled(button, pool->origin_kind == 1);
}

// ---------------------------------------------------------------- DECT

// A byte element as a list of the texts "<prefix>_0x<value>".
visual_object *localized_drop(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int index,
                              const char *prefix, int first, int last, const char *cls = "listelement")
{
    // The prefix and the range first to last are bundled into one argument for the iterator, which
    // builds the text keys from them.
    visual_object *list = item_drop(registry, cls, pool, ogrp, ugrp, index, item_kind::byte,
                                    visual_list_iter_localized, keyed_range_arg(prefix, first, last));
    // The argument made by keyed_range_arg is kept nowhere else, so the list takes it over;
    // without this call nothing would release it.
    visual_list_own_iterator_arg(list);
    return list;
}

// Shows a status as a list in order to reuse the localized texts for the values from 0 to 10. It
// is disabled because the value is a report and not a choice.
visual_object *status_list(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int index,
                           const char *prefix)
{
    return ajax(enabled(localized_drop(registry, pool, ogrp, ugrp, index, prefix, 0, 10, "status"), false));
}

// The registration (update 0) or update cell of a base module (p1 18/19)
// or a station (16/17), number n.
visual_object *dect_service_cell(navigator_page *page, visual_registry *registry, cfg_pool *pool,
                                 bool station, int n, bool update, int ogrp, int ugrp)
{
    // One cell holds the buttons for one kind of action and, below them, the status list for the
    // same number n.
    visual_object *box = visual_container_new(registry, nullptr, nullptr);
    struct action {
        const char *label;
        int p3;
    };
    // p3 is the last job parameter: 8 and 9 start a registration for a phone or a headset, 10
    // stops it. Updating has the single value 5.
    static constexpr action registration[] = {
        {"text_dect_reg_phone", 8}, {"text_dect_reg_headset", 9}, {"text_dect_reg_stop", 10}};
    static constexpr action updating[] = {{"text_dect_update", 5}};
    // The device kind gives the base number and an update adds one. A station gives 16 or 17, a
    // base module 18 or 19.
    const int p1 = (station ? 16 : 18) + (update ? 1 : 0);
    // The two arrays differ in length, three entries against one, so they are wrapped in spans to
    // give both branches of the conditional the same type.
    for (const action &a :
         update ? std::span<const action>(updating) : std::span<const action>(registration)) {
        char id[48];
        // p1, n and p3 together keep the ids apart across rows and columns; stopping the
        // registration of station 5 gives "dect_16_5_10".
        std::snprintf(id, sizeof id, "dect_%i_%i_%i", p1, n, a.p3);
        // Three fields of eight bits, which dect_service_action takes apart in the same order.
        // Station 5 with "stop" gives 16, 5 and 10, packed as 0x10050A00. n must stay below 256 or
        // it would run into p1.
        const std::uintptr_t data = static_cast<std::uintptr_t>(p1) << 24 |
                                    static_cast<std::uintptr_t>(n) << 16 |
                                    static_cast<std::uintptr_t>(a.p3) << 8;
        visual_container_add(box,
                             action_button(page, registry, pool, a.label, id, dect_service_action, data));
    }
    // The same n that went into the buttons is the index of the status element, so the list
    // belongs to the device that the buttons act on.
    visual_container_add(box, status_list(registry, pool, ogrp, ugrp, n,
                                          update ? "cfg_dect_update_status_val" : "cfg_dect_reg_status_val"));
    return box;
}

bool station_listed(cfg_pool *pool, int j)
{
    // Both values start at 0, so a read that stores nothing counts as not set. One nonzero status
    // of the two is enough to list the station.
    int a = 0, b = 0;
    pool_get_byte(pool, CFG_DECT_STATION_STATUS_3(j), &a, 0);
    pool_get_byte(pool, CFG_DECT_STATION_STATUS_6(j), &b, 0);
    return a != 0 || b != 0;
}

// ---------------------------------------------------------------- LAN interconnection

// The module's S0 ports 0 to 3 with the flags 0x22; the binding names the
// module's element group.
int lan_access_port_entries(bingobox_entry *entry, void *, void *binding)
{
    // Delivers one entry per call and returns 0 when done. The position is advanced before use, so
    // a start at -1 gives ports 0, 1, 2 and 3, and the call that finds position 3 ends the list.
    const auto *b = static_cast<const key_param_binding *>(binding);
    if (entry->position >= 3)
        return 0;
    const int port = ++entry->position;
    // A port that does not exist is still delivered, only marked unavailable, so the entry number
    // stays equal to the port number. Subtracting CFG_LAN_FIRST_GROUP recovers the slot from the
    // element group.
    entry->unavailable = !s0_port_exists(b->pool, b->ogrp - CFG_LAN_FIRST_GROUP, port, 0x22);
    // Ports count from 0 in the pool and from 1 on the page, so port 0 is labelled 1.
    std::snprintf(entry->text, sizeof entry->text, "%s %i", text("text_s0_int"), port + 1);
    return 1;
}

bool record_in_use(cfg_pool *pool, int e, int g, int n)
{
    // A missing record or one shorter than 48 bytes counts as free. The length is tested before
    // byte 1 is read, and a nonzero byte 1 marks the record as used.
    const cfg_data *r = pool_lan_access_record(pool, e, g, n);
    return r && r->dl >= 48 && cfgdata_bytes(r)[1] != 0;
}

// Edits part 0 of an access record, the address text, with at most 40 characters. It serves the
// access groups 16 and 17 as well as the connection records in group 18.
visual_object *access_input(visual_registry *registry, cfg_pool *pool, int e, int g, int n, int size)
{
    return param_input(registry, "inputelement", pool, e, g, n, 0, as_setter<lan_access_set>, lan_access_get,
                       size, 40);
}

// Shows one of the on/off parts of an access record: part 2 feeds the "active" column, part 3 the
// compression column.
visual_object *access_check(visual_registry *registry, cfg_pool *pool, int e, int g, int n, int part)
{
    return param_check(registry, nullptr, pool, e, g, n, part, as_setter<lan_access_set>, lan_access_get, 1,
                       0);
}

// Works like access_check but through the setting functions, where the second key is a setting
// number and not an access group. Setting 57 holds the server switch at index 0 and the client
// switch at index 1.
visual_object *setting_check(visual_registry *registry, cfg_pool *pool, int e, int setting, int index)
{
    return param_check(registry, nullptr, pool, e, setting, index, 0, as_setter<lan_setting_set>,
                       lan_setting_get, 1, 0);
}

// Draws the used records of one access group as rows with a delete button each, then an add button
// for the first free record.
visual_object *access_group(visual_registry *registry, cfg_pool *pool, int e, int g)
{
    visual_object *box = visual_container_new(registry, nullptr, nullptr);
    visual_container_set_legend(box,
                                text(loc_key_hex8("cfg_lan_acc_grp_val", static_cast<std::uint32_t>(g))));
    visual_object *table = visual_table_new(registry, nullptr, nullptr, 0);
    for (const char *h : {"cfg_lan_acc_ip", "cfg_lan_acc_access", "text_active"})
        visual_table_add_header_text(table, text(h), nullptr, 1, 255);
    visual_table_add_header_text(table, "", nullptr, 1, 255);
    // Remembers the lowest unused record during the scan. With records 0, 1 and 3 in use it ends
    // at 2, and the add button will fill that one; -1 means that all 30 are taken.
    int free_record = -1;
    for (int n = 0; n < ACCESS_RECORDS; ++n) {
        if (!record_in_use(pool, e, g, n)) {
            if (free_record < 0)
                free_record = n;
            continue;
        }
        visual_table_row *row = visual_table_add_row(table, nullptr);
        add_cell(row, access_input(registry, pool, e, g, n, 40));
        // The chosen ports are part 1 of the record. Group 17 may have up to four ports selected,
        // group 16 just one. The binding is allocated here and released through
        // key_param_binding_free.
        visual_object *ports =
            visual_bingobox_new(registry, {.binding = {key_param_binding_free, as_setter<lan_access_set>,
                                                       lan_access_get, key_param_binding_field_name,
                                                       new_key_param_binding(pool, e, g, n, 1, 0, 0)},
                                           .iterator = lan_access_port_entries,
                                           .entries = 4,
                                           .max_selected = g == 17 ? 4 : 1});
        add_cell(row, ajax(ports));
        // Part 2 is shown but disabled: the active state is not something the user sets on this
        // page.
        add_cell(row, enabled(access_check(registry, pool, e, g, n, 2), false));
        char id[48];
        std::snprintf(id, sizeof id, "lan_acc_del_%i_%i_%i", e, g, n);
        // The low byte of the data is 0 for delete and 1 for add; both buttons share
        // lan_access_entry_button, which tells them apart by it.
        visual_object *remove = visual_nav_button_new(
            registry, {.class_style = "flatbtn",
                       .image = "/images/delete_sm_off.gif",
                       .id = id,
                       .click = lan_access_entry_button,
                       .user_data = as_arg(static_cast<std::uintptr_t>(e << 24 | g << 16 | n << 8 | 0))});
        visual_nav_button_set_tooltip(remove, text("text_remove_cross"));
        add_cell(row, remove);
    }
    visual_container_add(box, table);
    // With every record in use there is nothing to fill, so the add button is left out.
    if (free_record >= 0) {
        char id[48];
        std::snprintf(id, sizeof id, "lan_acc_add_%i_%i", e, g);
        visual_container_add(
            box, visual_nav_button_new(registry, {.label = text("text_add_entry"),
                                                  .image = "/images/new_off.gif",
                                                  .id = id,
                                                  .click = lan_access_entry_button,
                                                  .user_data = as_arg(static_cast<std::uintptr_t>(
                                                      e << 24 | g << 16 | free_record << 8 | 1))}));
    }
    return box;
}

// Draws the access view of one module: both access groups, preceded on the hybrid module by its
// server switch. s is the slot and e the element group that belongs to it.
visual_object *access_side(visual_registry *registry, cfg_pool *pool, int s, int e)
{
    visual_object *box = visual_container_new(registry, nullptr, nullptr);
    if (module_at(pool, s) == HYBRID_MODULE) {
        visual_object *on = submit_on_change(setting_check(registry, pool, e, 57, 0));
        visual_bool_set_label(on, text("cfg_iop_server_active"));
        visual_container_add(box, on);
    }
    visual_container_add(box, page_line_breaks(registry, 1));
    // These are the two groups that lan_access_entry_button accepts; another group shown here
    // would need that check extended, or its buttons would do nothing.
    for (int g : {16, 17})
        visual_container_add(box, access_group(registry, pool, e, g));
    return box;
}

// Draws the view for the connections of a subordinate PBX, one row for each suitable S0 port. On
// the hybrid module the rows can be edited only while the client switch is on.
visual_object *sub_pbx_side(visual_registry *registry, cfg_pool *pool, int s, int e)
{
    visual_object *box = visual_container_new(registry, nullptr, nullptr);
    // Stays true for modules other than the hybrid one, which have no switch that could turn the
    // table off.
    bool table_on = true;
    if (module_at(pool, s) == HYBRID_MODULE) {
        // Submitted on change because the enabled state of the whole table below depends on the
        // stored value.
        visual_object *on = submit_on_change(setting_check(registry, pool, e, 57, 1));
        visual_bool_set_label(on, text("cfg_iop_client_active"));
        visual_container_add(box, on);
        // Reads the stored switch straight from the element. A missing element or one shorter than
        // two bytes counts as off, and the length test keeps the read of byte 1 within the data.
        const cfg_data *client = cfgp_find(pool, e, 57, 1);
        table_on = client && client->dl >= 2 && cfgdata_bytes(client)[1] != 0;
    }
    visual_container_add(box, page_line_breaks(registry, 1));
    visual_object *table = visual_table_new(registry, nullptr, nullptr, 0);
    for (const char *h :
         {"", "cfg_lan_port_name", "cfg_og_lan_master_pbx_ip", "cfg_lan_compress", "text_active"})
        visual_table_add_header_text(table, *h ? text(h) : "", nullptr, 1, 255);
    // Counts only the ports that exist and numbers their connection records without gaps. If just
    // ports 1 and 3 exist, port 1 uses record 0 and port 3 uses record 1.
    int k = 0;
    for (int p = 0; p < 4; ++p) {
        // A port without the flags 0x21 gets no row and does not advance k. For a port that stays,
        // bytes 42 to 45 of its record hold one value per port: with p = 2 they become 0, 0, 3, 0.
        // The length test of 48 covers these bytes.
        if (!s0_port_exists(pool, s, p, 0x21))
            continue;
        // The connection record serves this port alone; the PBX keeps it so.
        if (cfg_data *r = pool_lan_access_record(pool, e, 18, k); r && r->dl >= 48)
            for (int q = 0; q < 4; ++q)
                cfgdata_bytes(r)[42 + q] = q == p ? 3 : 0;
        visual_table_row *row = visual_table_add_row(table, nullptr);
        add_cell(row, visual_text_new(registry, "@white-space: nowrap",
                                      numbered("cfg_lan_port_nr", p + 1).c_str(), 0));
        // The name is stored under the port number p, unlike the fields after it, which use the
        // record number k. The two differ as soon as a lower port is missing.
        add_cell(row, enabled(param_input(registry, "inputelement", pool, e, 19, p, 0,
                                          as_setter<lan_setting_set>, lan_setting_get, 20, 20),
                              table_on));
        add_cell(row, enabled(access_input(registry, pool, e, 18, k, 40), table_on));
        add_cell(row, enabled(access_check(registry, pool, e, 18, k, 3), table_on));
        add_cell(row, enabled(access_check(registry, pool, e, 18, k, 2), false));
        // Advanced last, after all cells of the row have used k for their record.
        ++k;
    }
    visual_container_add(box, table);
    return box;
}

// ---------------------------------------------------------------- remote service

constexpr int kPbxInfoLines = 40;

// The service and update numbers, the service digits and the code are
// checked here: a refused text leaves the element as it was.
template <int Which> void checked_number_set(void *binding, const void *value, int size)
{
    // A null value is treated as an empty text, so the checks that follow always have a string to
    // work on.
    const char *posted = value ? static_cast<const char *>(value) : "";
    // The template argument picks the alphabet: 2 is for the service digits and admits digits, the
    // capitals A to F and the dot; the other numbers use the characters allowed in names.
    const char *allowed = Which == 2 ? "0123456789ABCDEF." : name_chars();
    // The limit of 24 matches the maxlength of the fields. It is checked again here because a post
    // need not respect what the form allows.
    if (!text_fits(posted, allowed, 24)) {
        input_error("text_rem_srv_number_refused", posted);
        return;
    }
    item_binding_set(binding, value, size);
}

// Four digits, or nothing posted (the code is never shown, so an empty
// field keeps it).
void checked_code_set(void *binding, const void *value, int size)
{
    const char *posted = value ? static_cast<const char *>(value) : "";
    // The length must be exactly four, which text_fits with its upper limit alone would not
    // ensure: "123" fits the limit but is refused here.
    if (std::strlen(posted) != 4 || !text_fits(posted, "0123456789", 4)) {
        // Unlike checked_number_set this passes no text along, so the message does not repeat the
        // code that was typed.
        input_error("text_rem_srv_code_refused", nullptr);
        return;
    }
    code_set(binding, value, size);
}

// Adds the two-column rows of the remote service table, label on the left and widget on the right,
// so the page function can list its rows one after the other. It only borrows the pointers it
// holds.
struct remote_rows {
    navigator_page *page;
    visual_registry *registry;
    visual_object *table;

    // The label is a text key and is looked up here; add_plain is there for labels that come from
    // the PBX or are empty.
    void add(const char *label, visual_object *widget)
    {
        visual_table_row *row = visual_table_add_row(table, nullptr);
        visual_table_add_text_cell(row, text(label), "tabcell");
        add_cell(row, widget);
    }
    void add_text(const char *label, const std::string &value)
    {
        add(label, visual_text_new(registry, "tabcell", value.c_str(), 0));
    }
    // A row whose label is a text as it stands, not a key.
    void add_plain(const std::string &label, visual_object *widget)
    {
        visual_table_row *row = visual_table_add_row(table, nullptr);
        visual_table_add_text_cell(row, label.c_str(), "tabcell");
        add_cell(row, widget);
    }
};

// Returns a copy as std::string, so callers need not care about the allocated buffer. An element
// that cannot be read gives an empty string, which the information lines use to leave a row out.
std::string stored_text(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    char *value = nullptr;
    std::string out;
    if (pool_get_string(pool, ogrp, ugrp, index, &value) && value)
        out = value;
    // The buffer belongs to this function once it has been fetched, and it is released only after
    // the text has been copied.
    jx_free(value);
    return out;
}

// The setter is left to the caller: a checking one for numbers, the plain one for names, or null
// for a field that is only displayed.
visual_object *item_input(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int index,
                          widget_binding_setter set, int size, int maxlength, const char *allowed)
{
    return visual_input_new(registry,
                            {.binding = {item_binding_free, set, item_binding_get, item_binding_field_name,
                                         text_binding(pool, ogrp, ugrp, index)},
                             .size = size,
                             .maxlength = maxlength,
                             .allowed = allowed});
}

// Shows a stored time without letting it be changed: the binding has no setter and the widget is
// disabled. The kind travels in the binding to date_value_get; the callers pass 1 or 2.
visual_object *time_text(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int index, int kind)
{
    visual_object *w = visual_input_new(
        registry, {.class_style = "tabcell",
                   .binding = {key_param_binding_free, nullptr, date_value_get, key_param_binding_field_name,
                               new_key_param_binding(pool, ogrp, ugrp, index, 0, kind, 0)},
                   .size = 24,
                   .maxlength = 64});
    return enabled(w, false);
}

// ---------------------------------------------------------------- S0 status

constexpr int kStatusNow[] = {255, 0, 16, 3, 19, 5, 21, -1};
// Both value lists end with -1, the terminator set in s0_status_list. The element is a byte, so -1
// cannot be mistaken for one of its values.
constexpr int kStatusPast[] = {0, 21, -1};

// The subgroup decides which view is meant: 0 takes the present status with its texts and values,
// anything else the past one.
visual_object *s0_status_list(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int index)
{
    // Only this argument is allocated, and the list takes it over below. The value arrays it
    // points to are static constants and remain valid.
    auto *arg = static_cast<visual_list_array_arg *>(jx_calloc(sizeof(visual_list_array_arg)));
    arg->prefix = ugrp == 0 ? "cfg_s0_status_val" : "cfg_s0_status_past_val";
    arg->values = ugrp == 0 ? kStatusNow : kStatusPast;
    arg->terminator = -1;
    arg->loc = setup_texts();
    visual_object *list = item_drop(registry, "listelement", pool, ogrp, ugrp, index, item_kind::byte,
                                    visual_list_iter_localized_array, arg);
    visual_list_own_iterator_arg(list);
    return ajax(enabled(list, false));
}

} // namespace

// ---------------------------------------------------------------- LAN interconnection

void network_iop_page(navigator_page *page, visual_registry *registry)
{
    // Frame and help box are made before the pool is checked, so without a pool or its description
    // the page still appears, with nothing but the help.
    cfg_pool *pool = page_pool(page);
    visual_object *content = make_setup_page_frame(page, registry, 1);
    visual_container_add(content, setup_helpbox(page, registry));
    if (!pool || !pool->description)
        return;
    // Only a LAN module brings the read button here. A configuration that reaches this page
    // through the hybrid module alone gets none.
    if (pool->origin_kind == 1 && feature(pool, "update_ripana_cfg") && !registry->print_mode)
        for (int i = 0; i < positions(pool); ++i) {
            const int s = position_slot(pool, i);
            if (s < 0 || module_at(pool, s) != LAN_MODULE)
                continue;
            visual_container_add(content, read_from_pbx_button(page, registry, text("text_update"), 0x4000));
            visual_container_add(content, page_line_breaks(registry, 2));
        }
    visual_object *table = visual_table_new(registry, nullptr, page->name, 0);
    visual_table_set_width(table, -100);
    bool first = true;
    for (int i = 0; i < positions(pool); ++i) {
        const int s = position_slot(pool, i);
        if (s < 0)
            continue;
        const int id = module_at(pool, s);
        // The two channel kinds decide which views the module has: kind 3 gives the access view,
        // kind 2 the one for subordinate PBXs.
        const int access = slot_lan_channels(pool, s, 3);
        const int sub = slot_lan_channels(pool, s, 2);
        // A slot is shown only if it holds one of the two module types and has at least one
        // channel of either kind; so at least one view below is certain to exist.
        if ((id != LAN_MODULE && id != HYBRID_MODULE) || access + sub <= 0)
            continue;
        // Each slot has its own element group. The code that receives e relies on this sum, such
        // as lan_access_port_entries, which subtracts the base again.
        const int e = CFG_LAN_FIRST_GROUP + s;
        const char *cls = slot_row_class(pool, s);
        // For the first module this row is used as it is. From the second on it stays empty as a
        // gap, and another row is added for the slot heading.
        visual_table_row *row = visual_table_add_row(table, nullptr);
        if (!first)
            row = visual_table_add_row(table, nullptr);
        first = false;
        add_slot_cell(page, registry, row, cls, s, 120);
        row = visual_table_add_row(table, nullptr);
        add_cell(row,
                 pbx_unit_cell(page, registry, cls, 0xFFFF, nullptr,
                               text(loc_key_hex16("module_val", static_cast<std::uint32_t>(id)))),
                 cls, 120);

        // The slot number goes into the table id and into the variable for its tabs, so two
        // modules on the page keep their selected views apart.
        char options_id[32];
        std::snprintf(options_id, sizeof options_id, "lan_options_%i", s);
        visual_object *options = visual_table_new(registry, nullptr, options_id, 0);
        if (access > 0)
            visual_table_add_view(options, text("cfg_og_lan_access"), 0);
        if (sub > 0)
            visual_table_add_view(options, text("cfg_og_lan_sub_pbx"), 1);
        char variable[32];
        std::snprintf(variable, sizeof variable, "vtcg_lan_options_%i", s);
        // View 0 is the start when the module has access channels, otherwise view 1. With access =
        // 0 and sub = 2 the page therefore opens on the subordinate PBX view, the only one added.
        visual_table_set_view_tabs(options, variable, access > 0 ? 0 : 1, 1);
        if (access > 0)
            visual_table_add_header_text(options, text("cfg_options"), nullptr, 1, 0);
        if (sub > 0)
            visual_table_add_header_text(options, text("cfg_options"), nullptr, 1, 1);
        visual_table_hide_header(options);
        visual_table_row *views = visual_table_add_row(options, nullptr);
        if (access > 0)
            add_cell(views, access_side(registry, pool, s, e), "tabcell", -1, 2);
        if (sub > 0)
            add_cell(views, sub_pbx_side(registry, pool, s, e), "tabcell", -1, 2);
        add_cell(row, options, "tabcell");
    }
    visual_container_add(content, table);
    visual_registry_add(registry, page_hidden_submit(registry));
}

// Stores no field itself, since the bindings of the widgets do that. It hands the pool on to
// pbx_info_subscriber_kinds, provided there is a description.
void network_iop_posted(navigator_page *page)
{
    if (cfg_pool *pool = page_pool(page); pool && pool->description)
        pbx_info_subscriber_kinds(pool);
}

int network_iop_enabled(navigator_page *page)
{
    cfg_pool *pool = page_pool(page);
    // Asks for the same two channel kinds as the page does for each slot, but summed over the
    // whole PBX, so the page is not offered where no module could appear.
    return pool && feature(pool, "lan_with_modules") &&
           lan_channels_total(pool, 2) + lan_channels_total(pool, 3) > 0;
}

// Adds or deletes one LAN access record at a click, depending on the low byte of the data. It
// works on the pool of the session and starts no job.
void lan_access_entry_button(navigator_object *navigator, void *data)
{
    cfg_pool *pool = session_pool(navigator);
    // Takes apart what access_group packed: element group, access group, record and the add flag,
    // eight bits each. A value ending in 0x110401 means group 17, record 4, add.
    const std::uintptr_t v = from_arg(data);
    const int e = static_cast<int>(v >> 24 & 0xFF), g = static_cast<int>(v >> 16 & 0xFF);
    const int n = static_cast<int>(v >> 8 & 0xFF), add = static_cast<int>(v & 0xFF);
    // The unpacked numbers choose the pool element to be overwritten, so each is checked: e must
    // be one of the 15 slot groups, g 16 or 17, and n below 30. Otherwise the click has no effect.
    if (!pool || !is_admin(pool) || e < CFG_LAN_FIRST_GROUP || e >= CFG_LAN_FIRST_GROUP + MODULE_POSITIONS ||
        (g != 16 && g != 17) || n >= ACCESS_RECORDS)
        return;
    cfg_data *record = pool_lan_access_record(pool, e, g, n);
    // The same minimum length as in record_in_use; it also covers the direct write to byte 0
    // further down.
    if (!record || record->dl < 48)
        return;
    if (add) {
        // Stores "?" as the address text, a placeholder that the user then replaces in the new
        // row's field.
        apply_part_setter(pool, e, g, n, 0, 0, 0, "?", 4, lan_access_set);
        return;
    }
    // Deleting frees the record: all of it zero, the table marked as the
    // PBX takes it.
    cfgdata_bytes(record)[0] = 0;
    // Part 1, the port selection, is cleared with a single byte, while the on/off parts 2 and 3
    // are passed as four-byte integers. The size argument has to match the variable handed over.
    const std::uint8_t none = 0;
    apply_part_setter(pool, e, g, n, 1, 0, 0, &none, 1, lan_access_set);
    for (int part : {2, 3}) {
        const int zero = 0;
        apply_part_setter(pool, e, g, n, part, 0, 0, &zero, 4, lan_access_set);
    }
    apply_part_setter(pool, e, g, n, 0, 0, 0, "", 4, lan_access_set);
}

// ---------------------------------------------------------------- remote service

void profi_remote_service_page(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *content = make_setup_page_frame(page, registry, 1);
    visual_container_add(content, setup_helpbox(page, registry));
    if (!pool || !pool->description)
        return;
    // In print the table gets no fixed width and the row for the service code is left out.
    const bool printing = registry->print_mode != 0;
    visual_object *table = visual_table_new(registry, nullptr, "profi_lcr", 0);
    if (!printing)
        visual_table_set_width(table, -100);
    remote_rows rows{page, registry, table};
    // False only when all conditions meet: remote mode, a pool read from the PBX, and a remote
    // number that is present and not "-". So a PBX reached through a remote number shows these
    // fields locked, while a number of "-" leaves them editable.
    const char *remote_number = cfgp_remote_number(pool);
    const bool editable =
        !(remote_pbx_mode && pool->origin_kind == 1 && remote_number && std::strcmp(remote_number, "-") != 0);

    // The CFG_ names passed in this function stand for several arguments at once: here
    // CFG_REMOTE_OPTION_0 supplies group, subgroup and index together.
    if (feature(pool, "pbx_rs"))
        rows.add("cfg_rem_srv_unlock", submit_on_change(localized_drop(registry, pool, CFG_REMOTE_OPTION_0,
                                                                       "cfg_rem_srv_val", 0, 2)));
    if (feature(pool, "pbx_rs_service"))
        rows.add("cfg_rem_srv_num_1", enabled(item_input(registry, pool, CFG_REMOTE_SERVICE_NUMBER_1,
                                                         checked_number_set<1>, 24, 24, nullptr),
                                              editable));
    // The update number has a way around the lock: with the feature edit_update_srv_num it stays
    // editable even when the other fields are not.
    if (feature(pool, "pbx_rs_update"))
        rows.add("cfg_rem_srv_num_2", enabled(item_input(registry, pool, CFG_REMOTE_SERVICE_NUMBER_2,
                                                         checked_number_set<1>, 24, 24, nullptr),
                                              editable || feature(pool, "edit_update_srv_num")));
    if (feature(pool, "pbx_rs_ext")) {
        // Write-only: the field is always empty; a mark says whether a
        // code is set.  Print leaves the row out.
        if (!printing) {
            visual_object *code = visual_input_new(
                registry,
                {.binding = {key_param_binding_free, checked_code_set, code_get, key_param_binding_field_name,
                             new_key_param_binding(pool, CFG_REMOTE_BLOCK, 0, 0, 0)},
                 .size = 4,
                 .maxlength = 4});
            // Hides the digits while they are typed; whether a code exists is told only by the
            // mark added below.
            visual_input_set_password(code);
            visual_object *box = visual_container_new(registry, nullptr, nullptr);
            visual_container_add(box, enabled(code, editable));
            // Five zeroed bytes for a block of four, so the text is always terminated. Only the
            // first byte is tested, to decide about the mark; the code itself is not put on the
            // page.
            char stored[5] = {};
            if (pool_get_block(pool, CFG_REMOTE_BLOCK, stored, 4) && stored[0])
                visual_container_add(box,
                                     visual_text_new(registry, "textb", text("text_rem_srv_code_set"), 0));
            rows.add("cfg_rem_srv_code", box);
        }
        if (feature(pool, "remote_srv_extn"))
            rows.add("cfg_rem_srv_extn",
                     number_chooser_list(registry, item_binding_free, as_setter<item_binding_set>,
                                         item_binding_get, item_binding_field_name,
                                         byte_binding(pool, CFG_REMOTE_SERVICE_SUBSCRIBER), 0x8000, 1,
                                         nullptr, -100));
        // Describes one permission switch: its subgroup within CFG_REMOTE_GROUP, its label key,
        // and the feature it needs, where null means that the switch is always shown.
        struct allowed {
            int ugrp;
            const char *label;
            const char *feature;
        };
        static constexpr allowed switches[] = {{15, "cfg_rem_enable_config", nullptr},
                                               {16, "cfg_rem_enable_update", nullptr},
                                               {17, "cfg_rem_enable_lcr", nullptr},
                                               {18, "cfg_rem_enable_bill", "bill_remote"},
                                               {20, "cfg_rem_enable_log", "remote_log"}};
        for (const allowed &a : switches)
            if (!a.feature || feature(pool, a.feature))
                rows.add(a.label, enabled(item_check(registry, nullptr, pool, CFG_REMOTE_GROUP, a.ugrp, 0,
                                                     item_kind::byte),
                                          editable));
        if (remote_pbx_mode) {
            rows.add("cfg_service_digits",
                     item_input(registry, pool, CFG_SERVICE_DIGITS, checked_number_set<2>, 24, 24, nullptr));
            // The constant has its top bit set and does not fit a positive 32-bit int, hence the
            // cast; the bits stay the same, and the element is a dword.
            if (feature(pool, "remote_log"))
                rows.add("cfg_event_log", item_check(registry, nullptr, pool, CFG_REMOTE_OPTION_21,
                                                     item_kind::dword, static_cast<int>(0xFF00BFFFu), 0));
        }
    }
    rows.add_text("cfg_rem_last_update", stored_text(pool, CFG_REMOTE_LAST_UPDATE));
    // The stored result byte is made part of a text key, so each value of the PBX has its own
    // localized text. The cause below works the same way.
    rows.add_text("cfg_rem_last_update_r",
                  text(loc_key_hex8("cfg_rem_sv_lr",
                                    static_cast<std::uint32_t>(byte_at(pool, CFG_REMOTE_UPDATE_RESULT)))));
    if (feature(pool, "pbx_rs_update"))
        rows.add_text("cfg_rem_last_update_c",
                      text(loc_key_hex8("cfg_rem_sv_lc",
                                        static_cast<std::uint32_t>(byte_at(pool, CFG_REMOTE_UPDATE_CAUSE)))));
    rows.add_text("cfg_rem_last_update_n", std::to_string(byte_at(pool, CFG_REMOTE_UPDATE_COUNT)));
    if (feature(pool, "pbx_fw_ver"))
        rows.add_text("cfg_fv_main", stored_text(pool, CFG_FIRMWARE_VERSION));
    if (feature(pool, "pbx_infos")) {
        rows.add_text("cfg_cs_main", stored_text(pool, CFG_IDENTITY_2));
        rows.add_text("cfg_fv_sm", stored_text(pool, CFG_IDENTITY_1));
        rows.add_text("cfg_cs_sm", stored_text(pool, CFG_IDENTITY_3));
        rows.add("cfg_fdo", time_text(registry, pool, CFG_IDENTITY_4, 1));
        if (feature(pool, "cfg_ts")) {
            rows.add("cfg_ts", time_text(registry, pool, CFG_IDENTITY_10, 1));
            rows.add("cfg_tsw", time_text(registry, pool, CFG_IDENTITY_12, 1));
        }
        rows.add("cfg_to", time_text(registry, pool, CFG_IDENTITY_5, 2));
        rows.add("cfg_pbx_name",
                 item_input(registry, pool, CFG_IDENTITY_6, as_setter<item_binding_set>, 32, 32, nullptr));
        rows.add("cfg_pbx_admin",
                 item_input(registry, pool, CFG_IDENTITY_7, as_setter<item_binding_set>, 63, 63, nullptr));
        // Continues the administrator entry above with a second text of the same length; add_plain
        // is used since there is no label key to look up.
        rows.add_plain(
            "", item_input(registry, pool, CFG_IDENTITY_8, as_setter<item_binding_set>, 63, 63, nullptr));
        // The PBX's information lines; a value it marks with a leading "*"
        // is a fault.
        for (int i = 0; i < kPbxInfoLines; ++i) {
            const std::string name = stored_text(pool, CFG_STATUS_0(i));
            if (name.empty())
                continue;
            const std::string value = stored_text(pool, CFG_STATUS_1(i));
            // The empty test comes first so that the first character exists. A value of "*low" is
            // shown as "low" in the error style, the pointer being moved past the mark.
            const bool fault = !value.empty() && value[0] == '*';
            rows.add_plain(name, visual_text_new(registry, fault ? "error" : "tabcell",
                                                 fault ? value.c_str() + 1 : value.c_str(), 0));
        }
    }
    visual_container_add(content, table);
    visual_registry_add(registry, page_hidden_submit(registry));
}

// Acts as network_iop_posted does: the field values arrive through the bindings, and only the
// subscriber kinds are dealt with here.
void profi_remote_service_posted(navigator_page *page)
{
    if (cfg_pool *pool = page_pool(page); pool && pool->description)
        pbx_info_subscriber_kinds(pool);
}

// ---------------------------------------------------------------- service pages

void profi_service_dect_page(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *content = make_setup_page_frame(page, registry, 1);
    page_head(page, registry, content, pool, 1024);
    if (!pool || !pool->description)
        return;
    // Headers and both kinds of rows hang on this one flag, so the update column is either present
    // everywhere or nowhere.
    const bool update = remote_pbx_mode != 0;
    visual_object *table = visual_table_new(registry, nullptr, nullptr, 0);
    visual_table_set_width(table, -100);
    visual_table_add_header_text(table, "", nullptr, 1, 255);
    for (const char *h : {"cfg_ds_rfpi", "cfg_dect_register"})
        visual_table_add_header_text(table, text(h), nullptr, 1, 255);
    if (update)
        visual_table_add_header_text(table, text("cfg_dect_update"), nullptr, 1, 255);
    for (int i = 0; i < positions(pool); ++i) {
        const int s = position_slot(pool, i);
        if (s < 0 || module_at(pool, s) != DECT_MODULE)
            continue;
        visual_table_row *row = visual_table_add_row(table, nullptr);
        add_slot_cell(page, registry, row, slot_row_class(pool, s), s, -1);
        // Base modules show no identity here; the empty cell holds that column so the registration
        // cell lands under its header.
        empty_cell(row);
        // For a base module the slot serves as the number n, both in the button data and as index
        // of its status element in group 45. Stations use their own index j and group 44 instead.
        add_cell(row, dect_service_cell(page, registry, pool, false, s, false, 45, 2));
        if (update)
            add_cell(row, dect_service_cell(page, registry, pool, false, s, true, 45, 3));
    }
    // Stations are listed only when this byte is set. Their loop stops at 256 because the index
    // has to fit into the eight bits that dect_service_cell packs.
    if (byte_at(pool, CFG_DECT_STATIONS_ON) != 0)
        for (int j = 0; j < pool_value(pool, "#dect_station") && j < 256; ++j) {
            if (!station_listed(pool, j))
                continue;
            visual_table_row *row = visual_table_add_row(table, nullptr);
            add_slot_cell(page, registry, row, "sloteven", 16, -1);
            // The identity is thirteen octal digits; the field shows them all.
            visual_object *rfpi = visual_input_new(
                registry,
                {.binding = {key_param_binding_free, nullptr, rfpi_get, key_param_binding_field_name,
                             new_key_param_binding(pool, CFG_DECT_STATION_TEXT_4(j), 0, 0, 0)},
                 .size = 13,
                 .maxlength = 13,
                 .allowed = "0123456789"});
            // The binding has no setter either, so the identity can be read and refreshed but not
            // changed by a post.
            visual_input_set_read_only(rfpi);
            add_cell(row, ajax(rfpi));
            add_cell(row, dect_service_cell(page, registry, pool, true, j, false, 44, 8));
            if (update)
                add_cell(row, dect_service_cell(page, registry, pool, true, j, true, 44, 9));
        }
    visual_container_add(content, table);
}

void profi_service_systel_page(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *content = make_setup_page_frame(page, registry, 1);
    page_head(page, registry, content, pool, 1024);
    // Unlike the neighbouring pages this one asks only for a pool and not for its description, as
    // it walks subscribers and their ports instead of module slots.
    if (!pool)
        return;
    const bool language = feature(pool, "systel_lng");
    visual_object *table = visual_table_new(registry, nullptr, nullptr, 0);
    visual_table_add_header_text(table, "", nullptr, 1, 255);
    visual_table_add_header_text(table, text("cfg_firmware_v"), nullptr, 1, 255);
    if (language)
        visual_table_add_header_text(table, text("cfg_systel_lng"), nullptr, 1, 255);
    const int first = first_subscriber(pool);
    for (int k = 0; k < subscriber_count(pool); ++k) {
        const int subscriber = first + k;
        // The range may begin with number 0, which is not treated as a subscriber here.
        if (subscriber == 0)
            continue;
        // Room for five ports per subscriber; the size is passed along, and n tells how many
        // entries were filled.
        std::uint8_t ports[5] = {};
        const int n = subscriber_ports(pool, subscriber, ports, 5);
        for (int q = 0; q < n; ++q) {
            const int port = ports[q];
            // A port is listed if its kind has one of the bits in 0xE or if a key device is
            // attached. Kind 4 passes by itself, since 4 & 0xE is 4; kind 1 gives 0 and needs the
            // key device.
            if (!(port_kind(pool, port) & 0xE) && !port_has_key_device(pool, port))
                continue;
            visual_table_row *row = visual_table_add_row(table, nullptr);
            add_cell(row, pbx_port_cell(page, registry, port, 1), "vistableheaderv", 150);
            visual_object *version =
                item_input(registry, pool, CFG_PHONE_SERVICES_TEXT(port), nullptr, 16, 16, nullptr);
            visual_input_set_read_only(version);
            add_cell(row, ajax(version));
            if (language) {
                // The argument lives on the heap because the list needs it after this block has
                // ended; the list takes it over two calls further down.
                auto *arg =
                    static_cast<visual_list_labelled_arg *>(jx_calloc(sizeof(visual_list_labelled_arg)));
                *arg = {"cfg_systel_lng", 0, 2, 1, nullptr, setup_texts()};
                visual_object *list = item_drop(registry, "listelement", pool, CFG_PORT_ORBEL_21(port),
                                                item_kind::byte, visual_list_iter_labelled, arg);
                visual_list_own_iterator_arg(list);
                add_cell(row, list);
            }
            // The update button needs remote mode and bit 0 of the port's flags, and is left out
            // in print.
            if (remote_pbx_mode && (byte_at(pool, CFG_PHONE_TAM_FLAGS(port)) & 1) && !registry->print_mode) {
                char id[32];
                std::snprintf(id, sizeof id, "systel_update_%i", port);
                // The port goes into bits 16 and up, where systel_update_action looks for it: port
                // 7 is packed as 0x70000.
                add_cell(row, action_button(page, registry, pool, "text_systel_update", id,
                                            systel_update_action, static_cast<std::uintptr_t>(port) << 16));
            }
        }
    }
    visual_container_add(content, table);
}

void profi_service_lan_module_page(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *content = make_setup_page_frame(page, registry, 1);
    page_head(page, registry, content, pool, 16384);
    if (!pool || !pool->description)
        return;
    visual_object *table = visual_table_new(registry, nullptr, nullptr, 0);
    for (int i = 0; i < positions(pool); ++i) {
        const int s = position_slot(pool, i);
        // Selects modules by what they can do, through function 2, and not by a fixed module id as
        // the interconnection page does.
        if (s < 0 || !lan_module_has_function(module_at(pool, s), 2))
            continue;
        const char *cls = slot_row_class(pool, s);
        add_slot_cell(page, registry, visual_table_add_row(table, nullptr), cls, s, 120);
        visual_table_row *row = visual_table_add_row(table, nullptr);
        add_cell(
            row,
            pbx_unit_cell(page, registry, cls, 0xFFFF, nullptr,
                          text(loc_key_hex16("module_val", static_cast<std::uint32_t>(module_at(pool, s))))),
            cls, 120);
        visual_object *panes = visual_layout_new(registry, nullptr, -100, "panes");
        visual_layout_row *line = visual_layout_add_row(panes);
        visual_layout_add_cell(line, -1, -1, 1, 1, 0,
                               visual_text_new(registry, "textb", text("cfg_wan_ip"), 0), "optiontext");
        // Displays the address without a way to change it: no setter and disabled. Fifteen
        // characters hold the longest dotted IPv4 address, such as 255.255.255.255.
        visual_object *ip = visual_input_new(
            registry,
            {.class_style = nullptr,
             .binding = {key_param_binding_free, nullptr, lan_setting_get, key_param_binding_field_name,
                         new_key_param_binding(pool, CFG_LAN_FIRST_GROUP + s, 2, 1, 0, 0, 0)},
             .size = 15,
             .maxlength = 15});
        visual_layout_add_cell(line, -1, -1, 1, 1, 0, ajax(enabled(ip, false)), nullptr);
        add_cell(row, panes);
    }
    visual_container_add(content, table);
    // One button serves the whole PBX and not a single module, so it stands after the table and
    // carries no data.
    if (!registry->print_mode)
        visual_container_add(content, action_button(page, registry, pool, "text_enable_lm_service",
                                                    "lm_service", lan_module_service_action, 0));
}

void profi_service_s0s_page(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = page_pool(page);
    visual_object *content = make_setup_page_frame(page, registry, 1);
    page_head(page, registry, content, pool, 1024);
    if (!pool || !pool->description)
        return;
    if (!registry->print_mode)
        visual_container_add(content, action_button(page, registry, pool, "text_reset_s0_status", "s0_reset",
                                                    s0_status_reset_action, 0));
    visual_object *table = visual_table_new(registry, nullptr, nullptr, 0);
    visual_table_add_header_text(table, "", nullptr, 1, 255);
    visual_table_add_header_text(table, text("cfg_s0_status_now"), nullptr, 1, 255);
    visual_table_add_header_text(table, text("cfg_s0_status_past"), nullptr, 1, 255);
    // The slot whose heading was written last, or -1 before the first one.
    int previous = -1;
    for (int i = 0; i < positions(pool); ++i) {
        const int s = position_slot(pool, i);
        if (s < 0)
            continue;
        // All port records are gone through again for each display position, so the rows follow
        // the order of the modules on the page and not that of the records.
        for (int r = 0; r < PBX_S0_PORTS; ++r) {
            const std::uint8_t *record = s0_port_record(pool, r);
            // A missing record or a slot byte of 255 ends the list of records; what follows it is
            // not looked at.
            if (!record || record[1] == 255)
                break;
            // The type is stored in two bytes, low byte first: 4 and 0 give 4, while 4 and 1 would
            // give 260.
            const int type = record[4] | record[5] << 8;
            // Ports of type 4 are passed over before the heading is written, so a slot that has
            // only such ports does not appear at all.
            if (record[1] != s || type == 4)
                continue;
            const char *cls = slot_row_class(pool, s);
            // The heading is written with the first port shown for a slot. An empty row goes
            // before it, except for the very first slot.
            if (record[1] != previous) {
                if (previous >= 0)
                    empty_cell(visual_table_add_row(table, nullptr));
                add_slot_cell(page, registry, visual_table_add_row(table, nullptr), cls, s, 120);
                previous = record[1];
            }
            visual_table_row *row = visual_table_add_row(table, nullptr);
            add_cell(row,
                     pbx_unit_cell(page, registry, cls, record[3], nullptr,
                                   text(loc_key_hex8("cfg_s0_unit_val", static_cast<std::uint32_t>(type)))),
                     cls, 120);
            // The status elements are addressed by byte 0 of the record and not by the loop index
            // r, since the two need not be equal.
            add_cell(row, s0_status_list(registry, pool, CFG_S0_SERVICE_0(record[0])));
            add_cell(row, s0_status_list(registry, pool, CFG_S0_SERVICE_1(record[0])));
        }
    }
    visual_container_add(content, table);
}

// Takes the three fields out as dect_service_cell packed them: 0x10050A00 becomes action 16,
// device 5 and parameter 10. The lowest eight bits are not used.
void dect_service_action(navigator_object *navigator, void *data)
{
    const std::uintptr_t v = from_arg(data);
    start_action(navigator, v >> 24 & 0xFF, v >> 16 & 0xFF, v >> 8 & 0xFF);
}

// The action number 32 and the last parameter 1 are fixed; only the port comes from the button,
// out of bits 16 to 31.
void systel_update_action(navigator_object *navigator, void *data)
{
    start_action(navigator, 32, from_arg(data) >> 16 & 0xFFFF, 1);
}

// Needs nothing from the button, so the data is ignored; action 64 takes no further parameters.
void lan_module_service_action(navigator_object *navigator, void *)
{
    start_action(navigator, 64, 0, 0);
}

// Resets through a job as the other actions do, with the fixed action number 48, so the right and
// the origin of the pool are checked here too.
void s0_status_reset_action(navigator_object *navigator, void *)
{
    start_action(navigator, 48, 0, 0);
}
