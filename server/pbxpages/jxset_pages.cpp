// The configuration application's frame pages, the pool pages and the
// first read of the PBX.
#include "server/pbxpages/jxset_pages.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/link/job_factory.h"
#include "server/link/joblib.h"
#include "server/pbxdata/cfgdata.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pool_file.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_object.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_smarttext.h"
#include "server/webfw/visual_text.h"

namespace
{

// Builds the error pages and the print selection, and registers them together with the pool pages
// as a table of rows. Titles are looked up while that table is filled, so jxset_pages_set_language
// has to run before jxset_register_app_pages for them to be translated. The print pages walk the
// steps of "top"; check boxes, select buttons and page build meet in the navigator's variables,
// one per step, which the boxes are bound to, print_select_all writes and print_selection reads.
// Other pages come here for the texts, the session's pool and the administrator check.
localizer *g_texts;

const char *text(const char *key)
{
    // Before a table is set the key itself is returned, so a page can still be built and shows for
    // example "page_print" instead of a title.
    return g_texts ? localize(g_texts, key) : key;
}

void error_page(visual_registry *registry, const char *key)
{
    visual_registry_add(registry, visual_text_new(registry, "error", text(key), 1));
    visual_registry_add(registry, visual_nav_button_new(registry, {.class_style = "navbutton",
                                                                   .kind = 0,
                                                                   .label = text("msg_click_for_start"),
                                                                   .image = "/images/dot.gif",
                                                                   .id = "top",
                                                                   .target = "top"}));
}

cfg_pool *session_pool(navigator_object *navigator)
{
    return jxset_pool(navigator);
}

constexpr int kEntriesPerTable = 13;

// The printable steps of "top" of that kind, in step order.
std::vector<navigator_page *> printable_steps(navigator_object *navigator, int kind)
{
    std::vector<navigator_page *> pages;
    // Without "top" the result is empty: the print pages then show no boxes and print_select_all
    // changes nothing.
    navigator_page *top = navigator_find(navigator, "top");
    if (!top)
        return pages;
    for (const std::string &step : top->steps) {
        // Steps are stored by name, so each one is looked up and a name without a page is passed
        // over. Whether a page is enabled is asked on every call, so the list can differ from one
        // request to the next.
        navigator_page *page = navigator_find(navigator, step.c_str());
        if (page && page->print_kind == kind && navigator_page_is_enabled(page))
            pages.push_back(page);
    }
    return pages;
}

std::string print_variable(const char *page)
{
    // The one place that forms the variable's name. The box's binding, the test in print_selection
    // and the writing in print_select_all all depend on getting the same string; a step named
    // "abc" gives "print_page_abc".
    return std::string("print_page_") + page;
}

visual_object *print_entry_box(visual_registry *registry, navigator_object *navigator, navigator_page *step)
{
    std::string variable = print_variable(step->name);
    std::string id = "pp_" + std::string(step->name);
    widget_binding b =
        navigator_var_binding_of(navigator_var_binding_new(navigator, id.c_str(), variable.c_str(), 1, 0));
    visual_object *box = visual_bool_new(registry, {.binding = b});
    visual_bool_set_label(box, step->title);
    // A tick submits the page at once, so the next build sees the new value and can show or drop
    // the step's extra content.
    visual_object_set_flag(box, VO_SUBMIT_ON_CHANGE, 1);
    return box;
}

} // namespace

void jxset_pages_set_language(localizer *texts)
{
    // Only the pointer is kept, so the table must outlive its use here. Setting null makes text()
    // fall back to the keys.
    g_texts = texts;
}

localizer *jxset_texts()
{
    return g_texts;
}

const char *jxset_text(const char *key)
{
    return text(key);
}

cfg_pool *jxset_pool(navigator_object *navigator)
{
    // Pools are filed under the session's id. A missing pool manager or session gives null, which
    // callers must expect; the navigator itself must exist.
    return cfg_pools && navigator->session ? cfgpool_manager_find(cfg_pools, navigator->session->id)
                                           : nullptr;
}

int jxset_user_is_admin(navigator_object *navigator)
{
    // Anything missing on the way, be it navigator, session or user manager, counts as not an
    // administrator.
    session_object *session = navigator ? navigator->session : nullptr;
    return session && web_users && user_is_admin(user_of_session(web_users, session));
}

int jxset_admin_page_enabled(navigator_page *page)
{
    return jxset_user_is_admin(page->navigator);
}

void jxset_register_app_pages(navigator_object *navigator)
{
    // The last three members have defaults, so a plain page stops after its builder. The order
    // counts: a row that only wants the administrator flag must still spell out null for posted
    // and download.
    struct row {
        const char *name, *title, *parent;
        navigator_page_build_function build;
        navigator_page_callback posted = nullptr;
        navigator_page_download_function download = nullptr;
        bool admin = false;
    };
    // The error pages carry fixed titles; the others come from the
    // application's texts.
    const row rows[] = {
        {"not_found", "Page not found", "error", not_found_page},
        {"invalid", "Invalid session id", "error", invalid_page},
        {"data_integrity", "Data integrity error", "error", data_integrity_page},
        {"page_print_html", text("page_print"), "top", page_print_html_page},
        {"page_print_pdf", text("page_print"), "top", page_print_pdf_page},
        {"page_print_html_pdf", text("page_print"), "top", page_print_html_pdf_page},
        {"page_pool_new", text("page_pool_new"), "top", page_pool_new_page, page_pool_new_posted, nullptr,
         true},
        {"page_pool_load", text("page_pool_load"), "top", page_pool_load_page, nullptr, nullptr, true},
        {"page_pool_pbx_recv", text("page_pool_pbx_recv"), "top", page_pool_pbx_recv_page, nullptr, nullptr,
         true},
        {"page_pool_pbx_send", text("page_pool_pbx_send"), "top", page_pool_pbx_send_page, nullptr, nullptr,
         true},
        {"page_pool_save_as", text("page_pool_save_as"), "top", page_pool_save_as_page, nullptr,
         page_pool_save_as_download, true},
    };
    for (const row &r : rows) {
        navigator_page *page = navigator_page_new(r.name, r.title, r.parent, nullptr, r.build, 0);
        page->posted = r.posted;
        page->download = r.download;
        // Rows without the flag keep whatever navigator_page_new set for enabled; the others are
        // asked again through the callback each time.
        if (r.admin)
            page->enabled = jxset_admin_page_enabled;
        navigator_add_page(navigator, page);
    }
}

void not_found_page(navigator_page *, visual_registry *registry)
{
    error_page(registry, "err_page_not_found");
}

void invalid_page(navigator_page *, visual_registry *registry)
{
    error_page(registry, "err_sess_invalid");
}

void data_integrity_page(navigator_page *, visual_registry *) {}

void pool_ascii_dump(cfg_pool *pool, safestring *out)
{
    // Only pointers are gathered and sorted. The elements stay in the pool and in its own order,
    // so the pool must not change until the dump is written.
    std::vector<const cfg_data *> elements;
    cfgp_iter iter = cfgp_iterate(pool);
    while (const cfg_data *element = cfgp_iter_next(&iter))
        elements.push_back(element);
    // Signed keys: groups 128 to 255 come first.
    auto key = [](const cfg_data *e) {
        // Group 1, subgroup 2, index 3 becomes 0x01020003. Group 128 sets the top bit, which makes
        // the key negative and sorts it ahead of group 0.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(e->ogrp) << 24 |
                                         static_cast<std::uint32_t>(e->ugrp) << 16 | e->index);
    };
    std::sort(elements.begin(), elements.end(),
              [&](const cfg_data *a, const cfg_data *b) { return key(a) < key(b); });
    char field[32];
    for (const cfg_data *e : elements) {
        // Group 1, subgroup 2, index 3 holding the bytes 10 and 255 comes out as "001 002 0003
        // [002] = 0a ff". An element of length 0 ends after the equals sign.
        std::snprintf(field, sizeof field, "%.3i %.3i %.4i [%.3i] =", e->ogrp, e->ugrp, e->index, e->dl);
        safestring_append(out, field);
        const std::uint8_t *bytes = cfgdata_bytes(e);
        for (int i = 0; i < e->dl; ++i) {
            std::snprintf(field, sizeof field, " %.2x", bytes[i]);
            safestring_append(out, field);
        }
        safestring_append_char(out, '\n');
    }
}

void print_selection(navigator_page *page, visual_registry *registry, int kind)
{
    navigator_object *navigator = page->navigator;
    session_object *session = navigator->session;
    // This goes into the session's variables, whereas the state of the boxes is kept in the
    // navigator's.
    variables_set(session->vars, "print_for_task", "jxset");
    visual_registry_add(registry, page_line_breaks(registry, 1));

    visual_object *buttons = visual_layout_new(registry, nullptr, -100, nullptr);
    visual_layout_set_cellspacing(buttons, 2);
    visual_layout_row *row = visual_layout_add_row(buttons);
    for (int value : {1, 0}) {
        // Value and kind travel inside the pointer itself, so there is nothing to allocate or
        // free. Select all for kind 2 is 1 << 16 | 2 = 0x10002, which print_select_all takes apart
        // again.
        auto data = reinterpret_cast<void *>(static_cast<std::uintptr_t>(value << 16 | kind));
        visual_object *button =
            visual_nav_button_new(registry, {.class_style = "toolbtn@width:100%",
                                             .label = text(value ? "text_sel_all" : "text_sel_none"),
                                             .click = print_select_all,
                                             .user_data = data});
        visual_layout_add_cell(row, -1, -1, 1, 1, 0, button, "tabcell");
    }
    // The script call is put together in three parts: the opening with its quote, the session id,
    // and the closing quote and bracket. Kind 2 opens the PDF address, the other kind the HTML
    // one.
    std::string target = kind == 2 ? "javascript:open_print_window('/pdfprint?filename=jxset.pdf&JXSID="
                                   : "javascript:open_print_window('/print?JXSID=";
    target += session->id;
    target += "')";
    visual_object *window = visual_nav_button_new(registry, {.class_style = "toolbtn@width:100%",
                                                             .label = text("menu_print_window"),
                                                             .image = "/images/print_off.gif",
                                                             .target = target.c_str()});
    visual_layout_add_cell(row, -1, -1, 1, 1, 0, window, "tabcell");
    visual_registry_add(registry, buttons);

    int browser = navigator->browser;
    // Kind 2 gets its hint whatever the browser; for HTML only the four listed browser values get
    // one, and otherwise no text is added.
    const char *hint = kind == 2 ? "text_print_hint_acrobat"
                       : (browser == 2 || browser == 3 || browser == 4 || browser == 40)
                           ? "text_print_hint_ie"
                           : nullptr;
    if (hint)
        visual_registry_add(registry,
                            visual_smarttext_new(registry, "steptext", text(hint), nullptr, nullptr));

    // Entries fill tables of 13 side by side.
    visual_object *popup = visual_layout_new(registry, "popup@width:100%", -100, nullptr);
    visual_layout_row *popup_row = visual_layout_add_row(popup);
    visual_object *table = nullptr;
    int in_table = 0;
    for (navigator_page *step : printable_steps(navigator, kind)) {
        // The first entry finds no table and the fourteenth finds a full one; both open a new
        // table in the same row. Thirty steps thus give tables of 13, 13 and 4.
        if (!table || in_table == kEntriesPerTable) {
            table = visual_layout_new(registry, "pp", -1, nullptr);
            visual_layout_set_nowrap(table, 0);
            visual_layout_add_cell(popup_row, -1, -1, 1, 1, 0, table, nullptr);
            in_table = 0;
        }
        ++in_table;
        visual_layout_row *entry = visual_layout_add_row(table);
        visual_layout_add_cell(entry, -1, -1, 1, 1, 0, print_entry_box(registry, navigator, step), "tabcell");
        // An unset variable may come back as null and counts as not chosen. Only a chosen step is
        // asked for its extra content; the second cell is added either way, so each row has two.
        const char *chosen = variables_get(navigator->vars, print_variable(step->name).c_str());
        visual_object *extra = chosen && chosen[0] == '1' ? navigator_page_print_html(step) : nullptr;
        visual_layout_add_cell(entry, -1, -1, 1, 1, 0, extra, "tabcell");
    }
    visual_registry_add(registry, popup);
}

void page_print_html_page(navigator_page *page, visual_registry *registry)
{
    print_selection(page, registry, 1);
}

void page_print_pdf_page(navigator_page *page, visual_registry *registry)
{
    print_selection(page, registry, 2);
}

void page_print_html_pdf_page(navigator_page *page, visual_registry *registry)
{
    // Each call adds a complete block with its own buttons and boxes, and the buttons carry the
    // kind, so selecting all in one block leaves the steps of the other kind alone.
    print_selection(page, registry, 1);
    cfg_pool *pool = session_pool(page->navigator);
    // The PDF block needs a pool with PBX values and a "has_systel" other than 0; a session
    // without a pool gets the HTML block alone.
    if (pool && pool->pbx_values && variables_get_int(pool->pbx_values, "has_systel") != 0)
        print_selection(page, registry, 2);
}

void print_select_all(navigator_object *navigator, void *data)
{
    // Reverses the packing of print_selection: 0x10002 gives kind 2 and value 1.
    auto bits = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(data));
    int kind = static_cast<int>(bits & 0xFFFF);
    int value = static_cast<int>(bits >> 16);
    // Uses the same list as the page, so steps that are disabled now keep their value. The 1
    // written here is what print_selection looks for when it builds the page again.
    for (navigator_page *step : printable_steps(navigator, kind))
        variables_set_int(navigator->vars, print_variable(step->name).c_str(), value);
}
