/*
 * Builds the phone pages of the expert tree and the pages of the personal tree, mostly by placing
 * an editor component into a common page frame. An expert page gets its content container from
 * page_start and adds its editor through add_if; a personal page goes through personal_start,
 * which tests the user's right first and returns none on refusal, so the page function must stop
 * there. Both trees take the session's pool and look into its pbx_values and pbx_features sets to
 * decide on extra boxes, warnings and the choice of editor. Without a pool those extras are left
 * out, while the editor is still asked for.
 */
#include "server/pbxpages/phone_pages.h"

#include <cstdint>
#include <string>

#include "server/base/variables.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_diversions.h"
#include "server/pbxdata/pbx_line_access.h"
#include "server/pbxdata/pbx_ports.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/diversion_editors.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/key_editor_element.h"
#include "server/pbxpages/components/label_sheets.h"
#include "server/pbxpages/components/lcr_editors.h"
#include "server/pbxpages/components/option_editors.h"
#include "server/pbxpages/components/phonebook_editor.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/pbxpages/components/timer_editors.h"
#include "server/pbxpages/components/vxp_editor.h"
#include "server/pbxpages/jxset_pages.h"
#include "server/settings/settings.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_smarttext.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

namespace
{

using editor_kit::page_start;

// Port kinds the diversion editors list: analogue, system, DECT and ISDN
// phones, the internal S0 devices and the virtual extensions.
constexpr int kDiversionKinds = 0x80251F;

using editor_kit::item_check;

const char *pbx_text(const char *key)
{
    return editor_kit::text(key);
}

// A missing set reads as off, so callers need to test only the pool itself before they pass its
// pbx_values or pbx_features.
bool flag(variables *set, const char *name)
{
    return set && variables_get_int(set, name) != 0;
}

// Takes a null widget without complaint, which lets the pages hand on an editor's result
// unchecked; a page whose editor gives none keeps its frame and its other parts.
void add_if(visual_object *content, visual_object *widget)
{
    if (widget)
        visual_container_add(content, widget);
}

// Appends at the current end of the content, so a page has to call this before it adds its editor
// if the warning is to stand above it.
void partial_rerouting_warning(visual_registry *registry, visual_object *content)
{
    visual_container_add(content, visual_text_new(registry, "error", pbx_text("text_partial_rr_warn"), 0));
    visual_container_add(content, page_line_breaks(registry, 1));
}

// The extension page asks the lines, not the feature: the first line whose
// S0 port has partial rerouting switched on.
bool line_has_partial_rerouting(cfg_pool *pool)
{
    // The loop below reads the line records from the description, so without one there is nothing
    // to ask and the answer is no.
    if (!pool->description)
        return false;
    for (int l = 0; l < PBX_LINES; ++l) {
        // A line without an S0 port is passed over and does not end the search, because a later
        // line may still have one.
        const std::uint8_t *s0 = line_s0_port(pool, pool->description->lines[l]);
        if (!s0)
            continue;
        // Starting from 0 counts the port as off should the read leave the variable alone.
        int on = 0;
        // The option is addressed by the number stored in the port's own record, not by the line
        // index l; the two need not agree.
        pool_get_byte(pool, CFG_S0_EXT_OPTION_3(s0[S0_NUMBER]), &on, 0);
        if (on)
            return true;
    }
    return false;
}

// The personal pages: frame without foldable menu groups, help box first;
// none (the page stays empty) when the user lacks the page's right.
visual_object *personal_start(navigator_page *page, visual_registry *registry, bool help, const char *right)
{
    // The right is tested before any object is made, so a refused page does not even get a frame.
    // Callers must return on none, because everything they add afterwards goes into the returned
    // container.
    if (!personal_right_held(page, right))
        return nullptr;
    visual_object *content = make_setup_page_frame(page, registry, 0);
    if (help)
        visual_container_add(content, setup_helpbox(page, registry));
    return content;
}

// Gives jxset_read_pbx_user the signature of a button click; the user data is not used.
void read_pbx_user_click(navigator_object *navigator, void *)
{
    jxset_read_pbx_user(navigator, 0);
}

// A fieldset with the localized page title as legend around one editor.
void titled_fieldset(visual_registry *registry, visual_object *content, const char *title_key,
                     visual_object *editor)
{
    // Without an editor the box is not made either, since its legend would otherwise stand over an
    // empty fieldset.
    if (!editor)
        return;
    visual_object *box = visual_container_new(registry, nullptr, nullptr);
    visual_container_set_legend(box, pbx_text(title_key));
    visual_container_add(box, editor);
    visual_container_add(content, box);
}

} // namespace

void profi_systel_keys_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = page_start(page, registry);
    add_if(content, key_editor_element(page, registry, 0));
    // The submit goes into the registry itself and not into the content container, and it is added
    // whether or not there was an editor.
    visual_registry_add(registry, page_hidden_submit(registry));
}

void profi_systel_func_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = page_start(page, registry);
    add_if(content, systel_options_editor(page, registry));
}

// The phone options come first and do not depend on the checks that follow. The fieldset below
// them needs both a pool and system phones, and each early return leaves the editor already added
// in place.
void profi_phone_func_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = page_start(page, registry);
    add_if(content, phone_options_editor(page, registry, 0));
    cfg_pool *pool = session_pool(page->navigator);
    if (!pool)
        return;
    // The fieldset's rows all need system phones.
    if (!flag(pool->pbx_values, "has_systel"))
        return;
    // page_fieldset_table returns the outer box and stores the table inside it here. The box goes
    // into the content, the rows below go into the table.
    visual_object *table = nullptr;
    visual_container_add(content, page_fieldset_table(registry, nullptr, pbx_text("cfg_options"), &table));
    // The element keeps the caller list unless told to remove it: it stores
    // the inverse of the box.
    visual_object *remove = item_check(registry, nullptr, pool, CFG_SYSTEM_OPTION_14, item_kind::flag, 0, 1);
    // With the value pair 0 and 1 given to item_check above, a ticked box stores 0 and an empty
    // one stores 1, so an element holding 1 shows as not ticked.
    visual_bool_set_label(remove, pbx_text("cfg_callerlist_glob_rem"));
    visual_table_add_cell(visual_table_add_row(table, nullptr), remove, nullptr, -1, 0, 1, 1);
    // The feature alone is not enough for this row: the return above has already ended the page
    // for a PBX without system phones.
    if (flag(pool->pbx_features, "calllist_cb_access")) {
        // Here the value pair is in the direct order, 1 for ticked and 0 for empty, the reverse of
        // the box above.
        visual_object *access =
            item_check(registry, nullptr, pool, CFG_CALL_LIST_CALLBACK, item_kind::flag, 1, 0);
        visual_bool_set_label(access, pbx_text("cfg_calllist_cb_access"));
        visual_table_add_cell(visual_table_add_row(table, nullptr), access, nullptr, -1, 0, 1, 1);
    }
}

void profi_div_user_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = page_start(page, registry);
    cfg_pool *pool = session_pool(page->navigator);
    // This page asks has_partial_rerouting about the pool, where the extension page walks the
    // lines with line_has_partial_rerouting; the two tests are not interchangeable.
    if (pool && has_partial_rerouting(pool))
        partial_rerouting_warning(registry, content);
    add_if(content, user_diversions_editor(page, registry, kDiversionKinds));
}

void profi_div_isdn_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = page_start(page, registry);
    add_if(content, isdn_diversions_editor(page, registry));
}

void profi_div_ext_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = page_start(page, registry);
    cfg_pool *pool = session_pool(page->navigator);
    if (pool && line_has_partial_rerouting(pool))
        partial_rerouting_warning(registry, content);
    visual_registry_add(registry, page_hidden_submit(registry));
    add_if(content, extension_diversions_editor(page, registry, kDiversionKinds));
}

void profi_vxp_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = page_start(page, registry);
    add_if(content, vxp_editor(page, registry));
    visual_registry_add(registry, page_hidden_submit(registry));
}

// The line-9 box appears only with a pool that has the line_9 feature, while the dial options
// editor is added in either case, below the box if there is one.
void profi_dial_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = page_start(page, registry);
    cfg_pool *pool = session_pool(page->navigator);
    if (pool && flag(pool->pbx_features, "line_9")) {
        visual_object *table = nullptr;
        visual_container_add(content, page_fieldset_table(registry, nullptr, nullptr, &table));
        // The row is kept in a variable because the box and the warning share it; a second
        // visual_table_add_row would put the warning underneath.
        visual_table_row *row = visual_table_add_row(table, nullptr);
        visual_object *line_9 =
            item_check(registry, nullptr, pool, CFG_SYSTEM_OPTION_24, item_kind::flag, 1, 0);
        visual_bool_set_label(line_9, pbx_text("cfg_line_9"));
        // The star-substitution warning beside it must show at once.
        visual_object_set_flag(line_9, VO_SUBMIT_ON_CHANGE, 1);
        visual_table_add_cell(row, line_9, "text", -1, 0, 1, 1);
        int star = 0;
        pool_get_byte(pool, CFG_SYSTEM_OPTION_17, &star, 0);
        if (star)
            visual_table_add_cell(
                row, visual_text_new(registry, "error", pbx_text("text_starsubst_warn_line_9"), 0), "text",
                -1, 0, 1, 1);
    }
    add_if(content, dial_options_editor(page, registry));
}

int systel_pages_enabled(navigator_page *page)
{
    cfg_pool *pool = session_pool(page->navigator);
    if (!pool)
        return 0;
    // The conditional operator binds more loosely than the or, so the whole or is its test. With
    // has_systel at 0 and two key-device ports the result is 1; with neither it is 0.
    return flag(pool->pbx_values, "has_systel") || key_device_port_count(pool) > 0 ? 1 : 0;
}

void diversion_pages_posted(navigator_page *page)
{
    if (cfg_pool *pool = session_pool(page->navigator))
        diversions_clean(pool);
}

void personal_top_page(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    visual_registry_add(registry, page_line_breaks(registry, 1));
    visual_object *panes = visual_layout_new(registry, nullptr, -100, "panes");
    visual_layout_set_cellpadding(panes, 10);
    visual_registry_add(registry, panes);
    cfg_pool *pool = session_pool(navigator);
    visual_layout_row *row = visual_layout_add_row(panes);
    // A pool that exists but is not loaded is handled like a missing one, so the user gets the
    // read button again and not the information text.
    if (pool && pool->loaded) {
        // Rights that give no page leave nothing to set: the page says so
        // instead of standing empty.
        const char *info = setup_pages_offered(navigator) ? "info_personal_top" : "info_personal_top_nothing";
        visual_layout_add_cell(row, -1, -1, 1, 1, 0,
                               visual_smarttext_new(registry, "text", pbx_text(info), nullptr, nullptr),
                               nullptr);
        return;
    }
    // Kept in a named string because the button receives only the character pointer, which has to
    // stay valid while the button is made. For the session id abc the target is /job?JXSID=abc;
    // without a session the id stays empty.
    std::string target = "/job?JXSID=";
    target += navigator->session ? navigator->session->id : "";
    // The button has both a click handler, which asks for the user's settings to be read, and the
    // job page as its target.
    visual_layout_add_cell(row, -1, -1, 1, 1, 0,
                           visual_nav_button_new(registry, {.class_style = "navbutton",
                                                            .kind = 0,
                                                            .label = "",
                                                            .image = "/images/mode_personal_off.gif",
                                                            .hover_image = "/images/mode_personal_on.gif",
                                                            .id = "personal",
                                                            .target = target.c_str(),
                                                            .click = read_pbx_user_click}),
                           nullptr);
    visual_layout_add_cell(
        row, -1, -1, 1, 1, 0,
        visual_smarttext_new(registry, "text", pbx_text("info_personal_top_nopool"), nullptr, nullptr),
        nullptr);
}

// The tests run from left to right and stop at the first that fails, so a missing page, navigator,
// user registry, session user or right name gives 0, and user_is_admin and user_right are reached
// only with a user at hand.
int personal_right_held(navigator_page *page, const char *right)
{
    navigator_object *navigator = page ? page->navigator : nullptr;
    user_object *user = web_users && navigator ? user_of_session(web_users, navigator->session) : nullptr;
    return user && !user_is_admin(user) && right && user_right(user, right) ? 1 : 0;
}

void personal_diversions_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = personal_start(page, registry, true, "pd");
    if (!content)
        return;
    cfg_pool *pool = session_pool(page->navigator);
    // With the div_ext feature the diversions are edited by extension, otherwise by user. A
    // missing pool also leads to the user editor.
    if (pool && flag(pool->pbx_features, "div_ext"))
        add_if(content, extension_diversions_editor(page, registry, kDiversionKinds));
    else
        add_if(content, user_diversions_editor(page, registry, kDiversionKinds));
    visual_registry_add(registry, page_hidden_submit(registry));
}

void personal_vxp_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = personal_start(page, registry, true, "vxp");
    if (!content)
        return;
    add_if(content, vxp_editor(page, registry));
    visual_registry_add(registry, page_hidden_submit(registry));
}

void personal_systel_keys_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = personal_start(page, registry, false, "pk");
    if (!content)
        return;
    add_if(content, key_editor_element(page, registry, 1));
    visual_registry_add(registry, page_hidden_submit(registry));
}

// Label sheets do not pass through personal_start, so the right is tested here on its own; none is
// returned on refusal.
visual_object *personal_key_labels_print(navigator_page *page, visual_registry *registry)
{
    return personal_right_held(page, "pk") ? key_labels_print(page, registry) : nullptr;
}

void personal_key_labels_pdf(navigator_page *page, void *document)
{
    // On refusal the document is left untouched.
    if (personal_right_held(page, "pk"))
        key_labels_pdf(page, document);
}

void personal_phone_options_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = personal_start(page, registry, true, "ps");
    if (!content)
        return;
    cfg_pool *pool = session_pool(page->navigator);
    // The fieldsets differ in their conditions: this one needs system phones and the last one the
    // wakeup feature. The two between them are always asked for, and titled_fieldset drops the box
    // when the editor gives none.
    if (pool && flag(pool->pbx_values, "has_systel"))
        titled_fieldset(registry, content, "page_profi_systel_func", systel_options_editor(page, registry));
    titled_fieldset(registry, content, "page_profi_phone_func", phone_options_editor(page, registry, 1));
    titled_fieldset(registry, content, "page_profi_dial", dial_options_editor(page, registry));
    if (pool && flag(pool->pbx_features, "wakeup"))
        titled_fieldset(registry, content, "page_profi_wakeup", wakeup_editor(page, registry));
}

void personal_timer_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = personal_start(page, registry, true, "tmr");
    if (!content)
        return;
    add_if(content, timer_editor(page, registry, 1));
}

void personal_phonebook_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = personal_start(page, registry, false, "pb");
    if (!content)
        return;
    add_if(content, phonebook_editor(page, registry, 0));
}

void personal_lcr_page(navigator_page *page, visual_registry *registry)
{
    visual_object *content = personal_start(page, registry, true, "lcr");
    if (!content)
        return;
    add_if(content, lcr_editor(page, registry));
}
