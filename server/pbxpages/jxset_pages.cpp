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
#include "server/pbxdata/run_objects.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/session_manager.h"
#include "server/webfw/user_manager.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_object.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_smarttext.h"
#include "server/webfw/visual_text.h"

namespace
{

localizer *g_texts;

const char *text(const char *key)
{
    return g_texts ? localize(g_texts, key) : key;
}

void error_page(visual_registry *registry, const char *key)
{
    visual_registry_add(registry, visual_text_new(registry, "error", text(key), 1));
    visual_registry_add(registry,
                        visual_nav_button_new(registry, "navbutton", 0, text("msg_click_for_start"),
                                              "/images/dot.gif", nullptr, "top", "top", nullptr, nullptr));
}

void set_return(navigator_object *navigator, const char *page)
{
    variables *vars = navigator->session->vars;
    variables_set(vars, "return", "/jxset");
    variables_set(vars, "return_page", page);
    variables_set(vars, "return_rebuild", "1");
}

cfg_pool *session_pool(navigator_object *navigator)
{
    return cfgpool_manager_find(cfg_pools, navigator->session->id);
}

constexpr int kEntriesPerTable = 13;

// The printable steps of "top" of that kind, in step order.
std::vector<navigator_page *> printable_steps(navigator_object *navigator, int kind)
{
    std::vector<navigator_page *> pages;
    navigator_page *top = navigator_find(navigator, "top");
    if (!top)
        return pages;
    for (const std::string &step : top->steps) {
        navigator_page *page = navigator_find(navigator, step.c_str());
        if (page && page->print_kind == kind && navigator_page_is_enabled(page))
            pages.push_back(page);
    }
    return pages;
}

std::string print_variable(const char *page)
{
    return std::string("print_page_") + page;
}

visual_object *print_entry_box(visual_registry *registry, navigator_object *navigator, navigator_page *step)
{
    std::string variable = print_variable(step->name);
    std::string id = "pp_" + std::string(step->name);
    widget_binding b =
        navigator_var_binding_of(navigator_var_binding_new(navigator, id.c_str(), variable.c_str(), 1, 0));
    visual_object *box = visual_bool_new(registry, nullptr, b.free, b.set, b.get, b.id, b.user_data, 1, 0);
    visual_bool_set_label(box, step->title);
    visual_object_set_flag(box, VO_SUBMIT_ON_CHANGE, 1);
    return box;
}

} // namespace

void jxset_pages_set_language(localizer *texts)
{
    g_texts = texts;
}

// Both reads are full reads of the attached PBX into the session pool.
void jxset_read_pbx(navigator_object *navigator, int force)
{
    (void)force;
    job_factory_read_config(navigator->session, 1, 0, 0);
    set_return(navigator, "top");
}

void jxset_read_pbx_user(navigator_object *navigator, int force)
{
    (void)force;
    job_factory_read_config(navigator->session, 1, 0, 0);
    cfg_pool *local = cfgpool_manager_find(cfg_pools, "local");
    set_return(navigator, local && user_is_admin(local->user) ? "top" : "@");
}

void jxset_page_not_found(navigator_page *, visual_registry *registry)
{
    error_page(registry, "err_page_not_found");
}

void jxset_page_invalid(navigator_page *, visual_registry *registry)
{
    error_page(registry, "err_sess_invalid");
}

void jxset_page_nothing(navigator_page *, visual_registry *) {}

namespace
{

void read_quick(navigator_object *navigator, void *)
{
    jxset_read_pbx(navigator, 0);
}

void read_force(navigator_object *navigator, void *)
{
    jxset_read_pbx(navigator, 1);
}

} // namespace

void page_pool_pbx_recv_page(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    visual_registry_add(registry, page_line_breaks(registry, 1));
    visual_object *menu = visual_layout_new(registry, nullptr, -100, "menu");
    visual_registry_add(registry, menu);
    visual_object *buttons = visual_layout_new(registry, nullptr, -100, nullptr);
    visual_layout_set_cellspacing(buttons, 5);
    visual_layout_set_cellpadding(buttons, 5);
    visual_layout_add_cell(visual_layout_add_row(menu), -1, -1, 1, 1, 0, buttons, nullptr);
    const std::string job = job_progress_url(navigator->session);
    const char *style = "toolbtn@width:100%;text-align:left";
    char path[4096];
    struct stat info {
    };
    if (job_file_path("local.ljxf", path, sizeof path) && ::stat(path, &info) == 0) {
        char when[32] = "";
        std::tm local{};
        localtime_r(&info.st_mtime, &local);
        std::strftime(when, sizeof when, "%d.%m. %H:%M", &local);
        std::string label = std::string(text("menu_pool_load_from_pbx_quick")) + " (" +
                            text("text_last_update") + ": " + when + ")";
        visual_layout_add_cell(visual_layout_add_row(buttons), -1, -1, 1, 1, 0,
                               visual_nav_button_new(registry, style, 1, label.c_str(),
                                                     "/images/pbx_recv_big_fast_off.gif", nullptr,
                                                     "pool_load_quick", job.c_str(), read_quick, nullptr),
                               nullptr);
    }
    visual_layout_add_cell(visual_layout_add_row(buttons), -1, -1, 1, 1, 0,
                           visual_nav_button_new(registry, style, 1, text("menu_pool_load_from_pbx_force"),
                                                 "/images/pbx_recv_big_off.gif", nullptr, "pool_load_force",
                                                 job.c_str(), read_force, nullptr),
                           nullptr);
    visual_registry_add(registry, page_set_focus(registry, nullptr));
    visual_registry_add(registry, page_hidden_submit(registry));
}

void jxset_page_pool(navigator_page *page, visual_registry *registry)
{
    visual_registry_add(registry, visual_text_new(registry, "text", page->title, 1));
}

void pool_ascii_dump(cfg_pool *pool, safestring *out)
{
    std::vector<const cfg_data *> elements;
    cfgp_iter iter = cfgp_iterate(pool);
    while (const cfg_data *element = cfgp_iter_next(&iter))
        elements.push_back(element);
    // Signed keys: groups 128 to 255 come first.
    auto key = [](const cfg_data *e) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(e->ogrp) << 24 |
                                         static_cast<std::uint32_t>(e->ugrp) << 16 | e->index);
    };
    std::sort(elements.begin(), elements.end(),
              [&](const cfg_data *a, const cfg_data *b) { return key(a) < key(b); });
    char field[32];
    for (const cfg_data *e : elements) {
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

void jxset_pool_download(navigator_page *page, safestring *out)
{
    navigator_object *navigator = page->navigator;
    cfg_pool *pool = session_pool(navigator);
    if (!pool)
        return;
    const char *p1 = variables_get(navigator->vars, "download_p1");
    if (p1 && std::strcmp(p1, "ascii") == 0) {
        pool_ascii_dump(pool, out);
        return;
    }
    char *data = nullptr;
    std::size_t size = 0;
    std::FILE *file = open_memstream(&data, &size);
    if (!file)
        return;
    int written = cfgp_write(pool, file);
    std::fclose(file);
    if (written)
        safestring_append_bytes(out, data, size);
    std::free(data);
}

void print_selection(navigator_page *page, visual_registry *registry, int kind)
{
    navigator_object *navigator = page->navigator;
    session_object *session = navigator->session;
    variables_set(session->vars, "print_for_task", "jxset");
    visual_registry_add(registry, page_line_breaks(registry, 1));

    visual_object *buttons = visual_layout_new(registry, nullptr, -100, nullptr);
    visual_layout_set_cellspacing(buttons, 2);
    visual_layout_row *row = visual_layout_add_row(buttons);
    for (int value : {1, 0}) {
        auto data = reinterpret_cast<void *>(static_cast<std::uintptr_t>(value << 16 | kind));
        visual_object *button = visual_nav_button_new(registry, "toolbtn@width:100%", 1,
                                                      text(value ? "text_sel_all" : "text_sel_none"), nullptr,
                                                      nullptr, nullptr, nullptr, print_select_all, data);
        visual_layout_add_cell(row, -1, -1, 1, 1, 0, button, "tabcell");
    }
    std::string target = kind == 2 ? "javascript:open_print_window('/pdfprint?filename=jxset.pdf&JXSID="
                                   : "javascript:open_print_window('/print?JXSID=";
    target += session->id;
    target += "')";
    visual_object *window =
        visual_nav_button_new(registry, "toolbtn@width:100%", 1, text("menu_print_window"),
                              "/images/print_off.gif", nullptr, nullptr, target.c_str(), nullptr, nullptr);
    visual_layout_add_cell(row, -1, -1, 1, 1, 0, window, "tabcell");
    visual_registry_add(registry, buttons);

    int browser = navigator->browser;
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
        if (!table || in_table == kEntriesPerTable) {
            table = visual_layout_new(registry, "pp", -1, nullptr);
            visual_layout_set_nowrap(table, 1);
            visual_layout_add_cell(popup_row, -1, -1, 1, 1, 0, table, nullptr);
            in_table = 0;
        }
        ++in_table;
        visual_layout_row *entry = visual_layout_add_row(table);
        visual_layout_add_cell(entry, -1, -1, 1, 1, 0, print_entry_box(registry, navigator, step), "tabcell");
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
    print_selection(page, registry, 1);
    cfg_pool *pool = session_pool(page->navigator);
    if (pool && pool->pbx_values && variables_get_int(pool->pbx_values, "has_systel") != 0)
        print_selection(page, registry, 2);
}

void print_select_all(navigator_object *navigator, void *data)
{
    auto bits = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(data));
    int kind = static_cast<int>(bits & 0xFFFF);
    int value = static_cast<int>(bits >> 16);
    for (navigator_page *step : printable_steps(navigator, kind))
        variables_set_int(navigator->vars, print_variable(step->name).c_str(), value);
}

void write_local_pbx_action(navigator_object *navigator, void *merge)
{
    job_factory_write_config(navigator->session, merge != nullptr);
}

void write_remote_pbx_action(navigator_object *navigator, void *merge)
{
    const char *typed = variables_get(navigator->session->vars, "remote_nr");
    std::string number;
    for (const char *p = typed ? typed : ""; *p; ++p)
        if (*p >= '0' && *p <= '9')
            number += *p;
    job_factory_write_remote(navigator->session, number.c_str(), merge != nullptr);
}

void pool_save_action(navigator_object *navigator, void *)
{
    cfg_pool *pool = session_pool(navigator);
    if (!pool)
        return;
    if (pool->origin_kind == 1)
        job_factory_write_config(navigator->session, 1);
    else if (pool->origin_kind == 2)
        job_factory_save_file(navigator->session, cfgp_origin_name(pool), 0);
    else
        return;
    remember_return_page(navigator, nullptr);
}

void remember_return_page(navigator_object *navigator, void *)
{
    variables_set(navigator->session->vars, "return_page", navigator_current(navigator));
}

void pool_reset_action(navigator_object *navigator, void *)
{
    if (cfg_pool *pool = session_pool(navigator))
        cfgp_reset(pool);
}
