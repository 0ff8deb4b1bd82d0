/*
 * Builds the parts that surround a page's own content, such as title bar, help box, menus, error
 * box and step buttons, plus small HTML fragments. Most builders take the widget registry, reach
 * the navigator through it or through the page, and return a widget for the caller to place. The
 * help box and the page menu are container subclasses whose fill functions rebuild their content
 * from the navigator's present state. Clicks come back through the page_ callbacks, which change
 * histories, variables or the error log. Page links are made from names and step lists, so pages
 * must be registered and linked first.
 */
#include "server/webfw/page_furniture.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/base/error_log.h"
#include "server/base/glossary.h"
#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/tools.h"
#include "server/base/variables.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/session_manager.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_smarttext.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

namespace
{

// Class records shared by the widgets of each kind. They are empty until classes_init runs, so
// both constructors call it first.
visual_container_class helpbox_class;
visual_container_class pagemenu_class;

// The base must stay the first member, because helpbox_fill casts the visual_object pointer back
// to this type.
struct helpbox_object {
    visual_object base;
    // Borrowed pointer, handed on to page_glossary_link when the help text is shown.
    glossary *glos;
    char prefix[128];
};

// As with the help box, the base has to come first for the cast in pagemenu_fill.
struct pagemenu_object {
    visual_object base;
    // The page whose steps are listed, not necessarily the one shown. It is not owned and is read
    // again on each refill, so it must live as long as the menu.
    navigator_page *page;
    int with_expand;
};

void cell(visual_layout_row *row, int width, int height, int colspan, int rowspan, int align,
          visual_object *widget, const char *class_style)
{
    visual_layout_add_cell(row, width, height, colspan, rowspan, align, widget, class_style);
}

// Turns a null value into an empty text, so titles and messages can be passed on without a check.
visual_object *text(visual_registry *registry, const char *class_style, const char *value)
{
    return visual_text_new(registry, class_style, value ? value : "", 0);
}

// The HTML goes in as markup, so callers must escape variable parts first, with attr_escaped or
// js_escaped as the place requires.
visual_object *fixed_html(visual_registry *registry, const std::string &html)
{
    return visual_generic_html(registry, html.c_str());
}

std::string attr_escaped(const char *value)
{
    safestring *s = safestring_new(128, 64);
    html_escape_attr(s, value ? value : "", 0);
    // The copy is needed because the buffer is freed before the function returns.
    std::string out = safestring_cstr(s);
    safestring_free(s);
    return out;
}

std::string js_escaped(const std::string &value)
{
    safestring *s = safestring_new(128, 64);
    js_escape(s, value.c_str());
    std::string out = safestring_cstr(s);
    safestring_free(s);
    return out;
}

// Percent-encodes each byte other than letters, digits and "-_.~". A space (0x20) becomes %20, and
// a two-byte UTF-8 character becomes two such groups, for example C3 A4 gives %C3%A4 where isalnum
// rejects both bytes. The value must not be null.
std::string url_encoded(const char *value)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned, since isalnum needs a non-negative value and the shift below must give an
    // index from 0 to 15.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(value); *p; ++p) {
        if (std::isalnum(*p) || std::strchr("-_.~", *p)) {
            out += static_cast<char>(*p);
        } else {
            out += '%';
            out += hex[*p >> 4];
            out += hex[*p & 15];
        }
    }
    return out;
}

navigator_object *nav_of(visual_registry *registry)
{
    return registry ? registry->navigator : nullptr;
}

// Rebuilds the box for the current page. The variable help_visible decides between the open form,
// a close button beside the help text, and the closed form, one button with prefix and page title.
void helpbox_fill(visual_object *box)
{
    auto *hb = reinterpret_cast<helpbox_object *>(box);
    navigator_object *navigator = nav_of(box->registry);
    navigator_page *page = navigator ? navigator_find(navigator, navigator_current(navigator)) : nullptr;
    // Leaving before the old content is removed keeps the box as it was when there is no current
    // page.
    if (!page)
        return;
    visual_container_remove(box, nullptr);
    visual_object *layout = visual_layout_new(box->registry, nullptr, -100, nullptr);
    visual_layout_row *row = visual_layout_add_row(layout);
    bool open = std::strcmp(variables_get_or_empty(navigator->vars, "help_visible"), "1") == 0;
    visual_object *button;
    if (open) {
        button = visual_nav_button_new(
            box->registry,
            {.label = "", .image = "/images/help_close_off.gif", .id = "help", .click = page_help_toggle});
        cell(row, 30, -1, 1, 1, 0, button, "helptext");
        // The help text is the page's "info" variable. page_glossary_link is passed along with the
        // glossary to turn known words into links.
        visual_object *help = visual_smarttext_new(box->registry, nullptr, navigator_page_var(page, "info"),
                                                   page_glossary_link, hb->glos);
        cell(row, -1, -1, 1, 1, 0, help, "helptext");
    } else {
        std::string label = std::string(hb->prefix) + " " + (page->title ? page->title : "");
        button = visual_nav_button_new(box->registry, {.label = label.c_str(),
                                                       .image = "/images/help_open_off.gif",
                                                       .id = "help",
                                                       .click = page_help_toggle});
        cell(row, -1, -1, 1, 1, 8, button, "helptext");
    }
    visual_object_set_ajax(button, 1);
    // page_help_toggle flips the variable on a click, and this connection asks the box to update,
    // so that it can show the new state.
    s_object_connect(&button->base, "clicked", &box->base, "update");
    visual_container_add(box, layout);
}

// Pages listed in a page menu must carry a null-terminated group name, or null, in user_data. An
// empty string counts as no group.
const char *group_of(navigator_page *page)
{
    const char *group = static_cast<const char *>(page->user_data);
    return group && *group ? group : nullptr;
}

// Lists the enabled steps of the page in blocks, one nested layout for each run of a group. With
// with_expand set, the group heads are toggle buttons that show and hide their block, and two
// buttons above act on all groups.
void pagemenu_fill(visual_object *menu)
{
    auto *pm = reinterpret_cast<pagemenu_object *>(menu);
    visual_registry *registry = menu->registry;
    navigator_object *navigator = nav_of(registry);
    navigator_page *listed = pm->page;
    if (!navigator || !listed)
        return;
    visual_container_remove(menu, nullptr);
    visual_object *outer = visual_layout_new(registry, "@width:100%", -1, nullptr);
    visual_layout_set_cellpadding(outer, 1);
    visual_object *show_all = nullptr;
    visual_object *close_all = nullptr;
    if (pm->with_expand) {
        // Without a localizer the text keys themselves serve as labels.
        localizer *loc = visual_registry_localizer();
        visual_object *buttons = visual_container_new(registry, nullptr, nullptr);
        show_all =
            visual_nav_button_new(registry, {.label = loc ? localize(loc, "ui_show_all") : "ui_show_all"});
        close_all =
            visual_nav_button_new(registry, {.label = loc ? localize(loc, "ui_close_all") : "ui_close_all"});
        visual_object_set_ajax(show_all, 1);
        visual_object_set_ajax(close_all, 1);
        visual_container_add(buttons, show_all);
        visual_container_add(buttons, close_all);
        cell(visual_layout_add_row(outer), -1, -1, 1, 1, 2, buttons, "pagemenu_expand");
    }
    const char *current = navigator_current(navigator);
    visual_object *block = nullptr;
    visual_object *group_button = nullptr;
    std::string open_group;
    bool block_has_group = false;
    for (const std::string &step : listed->steps) {
        navigator_page *page = navigator_find(navigator, step.c_str());
        // navigator_page_add_step accepts registered pages only, so a name that no longer resolves
        // means the page set changed under the menu.
        JX_ASSERT(page);
        if (!navigator_page_is_enabled(page))
            continue;
        const char *group = group_of(page);
        // A page without a group joins the block already open. For pages with groups none, G,
        // none, G, H, blocks start at the first, second and fifth page; the third and fourth stay
        // with G.
        bool new_block = !block || (group && (!block_has_group || open_group != group));
        if (new_block) {
            block_has_group = group != nullptr;
            open_group = group ? group : "";
            // Cleared for each block so that an ungrouped one is not tied to the button of the
            // block before it.
            group_button = nullptr;
            if (group) {
                visual_object *head;
                if (pm->with_expand) {
                    char variable[300];
                    // The name joins menu id and group, so two menus with different ids get
                    // separate variables for the same group: "m" and "Setup" give m_exp_Setup.
                    std::snprintf(variable, sizeof variable, "%s_exp_%s", menu->id, group);
                    head = visual_nav_button_new(registry, {.class_style = "group",
                                                            .kind = 0,
                                                            .label = group,
                                                            .image = "/images/tree_closed.gif"});
                    visual_nav_button_set_toggle(head, variable, nullptr, "/images/tree_opened.gif");
                    visual_object_set_ajax(head, 1);
                    // Both buttons exist here, since they are created under the same with_expand
                    // condition.
                    s_object_connect(&show_all->base, "clicked", &head->base, "set_toggled_on");
                    s_object_connect(&close_all->base, "clicked", &head->base, "set_toggled_off");
                    group_button = head;
                } else {
                    head = text(registry, "group", group);
                }
                cell(visual_layout_add_row(outer), -1, -1, 1, 1, 2, head, "group");
            }
            visual_layout_add_row(outer);
            block = visual_layout_new(registry, "@width:100%", -1, nullptr);
            if (group_button) {
                visual_object_set_ajax(block, 1);
                // Takes the starting visibility from the button; the connection below then follows
                // later toggles.
                visual_object_set_visible(block, visual_nav_button_is_toggled(group_button));
                s_object_connect(&group_button->base, "toggled", &block->base, "set_visible");
            }
            cell(visual_layout_add_row(outer), -1, -1, 1, 1, 2, block, nullptr);
        }
        visual_layout_row *row = visual_layout_add_row(block);
        if (current && step == current) {
            cell(row, -1, -1, 1, 1, 2, text(registry, "currentpage@padding-left:16px", page->title),
                 "currentpage");
            // Overrides the toggle state, so the user can see the current page even when its group
            // is closed.
            visual_object_set_visible(block, 1);
        } else {
            char id[80];
            // The prefix and at most 63 characters of the name take 69 bytes with the terminator,
            // within the 80 available.
            std::snprintf(id, sizeof id, "goto_%.63s", page->name);
            visual_object *button = visual_nav_button_new(registry, {.class_style = "otherpage",
                                                                     .kind = 0,
                                                                     .label = page->title,
                                                                     .image = "/images/page.gif",
                                                                     .id = id,
                                                                     .target = page->name,
                                                                     .click = page_nav_clicked});
            cell(row, -1, -1, 1, 1, 2, button, "otherpage");
        }
    }
    visual_container_add(menu, outer);
}

// Fills both records on first use. The helpbox size doubles as the done mark, as it is nonzero
// once set.
void classes_init()
{
    if (helpbox_class.base.base.instance_size != 0)
        return;
    visual_container_class_init();
    // The container record is copied whole first; size and refill are then changed, as a later
    // copy would overwrite them.
    helpbox_class = visual_container_class_record;
    helpbox_class.base.base.instance_size = sizeof(helpbox_object);
    helpbox_class.refill = helpbox_fill;
    pagemenu_class = visual_container_class_record;
    pagemenu_class.base.base.instance_size = sizeof(pagemenu_object);
    pagemenu_class.refill = pagemenu_fill;
}

// An empty history gives a blank in place of the button, so the cell in the title bar still has
// content.
visual_object *back_or_space(visual_registry *registry, navigator_object *navigator, int history,
                             const char *id, const char *off, const char *on, const char *target, char key)
{
    if (navigator_history_count(navigator, history) == 0)
        return fixed_html(registry, "&nbsp;");
    visual_object *b = visual_nav_button_new(registry, {.class_style = "imgbtn",
                                                        .kind = 0,
                                                        .image = off,
                                                        .hover_image = on,
                                                        .id = id,
                                                        .target = target,
                                                        .click = page_nav_clicked});
    visual_nav_button_set_accesskey(b, key);
    return b;
}

} // namespace

// Shared click handler of the page links: it drops history 1. The move itself comes from the
// button's target, not from here.
void page_nav_clicked(navigator_object *navigator, void *)
{
    if (navigator)
        navigator_history_clear(navigator, 1);
}

// Anything other than "1", including a variable never set, counts as closed, so the first click
// opens the help.
void page_help_toggle(navigator_object *navigator, void *)
{
    if (!navigator)
        return;
    bool open = std::strcmp(variables_get_or_empty(navigator->vars, "help_visible"), "1") == 0;
    variables_set(navigator->vars, "help_visible", open ? "0" : "1");
    navigator_history_clear(navigator, 1);
}

// user_data is the entry id packed into the pointer by page_error_box, not an address.
void page_error_confirm(navigator_object *navigator, void *user_data)
{
    if (navigator && navigator->errors)
        error_log_remove(navigator->errors, static_cast<int32_t>(reinterpret_cast<intptr_t>(user_data)));
}

// Lays out two rows: logo, caption and application widget above, subtitle and menu bar below. The
// application cell spans both rows, so the second row adds two cells. The caption is a nested
// layout holding the history buttons and the path or title.
visual_object *page_title_bar(navigator_page *page, visual_registry *registry, const char *logo,
                              const char *subtitle, visual_object *application, visual_object **menubar,
                              int flags)
{
    JX_ASSERT(page && registry);
    navigator_object *navigator = nav_of(registry);
    visual_object *bar = visual_layout_new(registry, "title", -100, "layout");
    visual_layout_set_cellspacing(bar, 0);
    visual_layout_set_cellpadding(bar, 0);
    visual_layout_row *row1 = visual_layout_add_row(bar);
    visual_layout_row *row2 = visual_layout_add_row(bar);
    visual_object *logo_widget = text(registry, nullptr, "");
    visual_text_set_image(logo_widget, logo, 25, 120);
    cell(row1, 120, 25, 1, 1, 2, logo_widget, "title_oem");

    visual_object *caption = visual_layout_new(registry, nullptr, -100, nullptr);
    visual_layout_set_cellspacing(caption, 0);
    visual_layout_set_cellpadding(caption, 0);
    visual_layout_row *crow = visual_layout_add_row(caption);
    // The forward button depends on this flag too: TITLE_BAR_FORWARD without TITLE_BAR_BACK shows
    // neither. With back alone, a blank fills the forward cell.
    if ((flags & TITLE_BAR_BACK) && navigator) {
        cell(crow, 22, -1, 1, 1, 2,
             back_or_space(registry, navigator, 0, "nav_back", "/images/back_off.gif", "/images/back_on.gif",
                           "<", 'y'),
             "title_history");
        visual_object *forward =
            (flags & TITLE_BAR_FORWARD)
                ? back_or_space(registry, navigator, 2, "nav_forward", "/images/forward_off.gif",
                                "/images/forward_on.gif", ">", 'x')
                : fixed_html(registry, "&nbsp;");
        cell(crow, 22, -1, 1, 1, 2, forward, "title_history");
    }
    visual_object *path =
        (flags & TITLE_BAR_PATH) ? page_breadcrumb_box(page, registry) : text(registry, nullptr, page->title);
    cell(crow, -1, 25, 1, 1, 2, path, "title_path");
    cell(row1, -1, -1, 1, 1, 2, caption, "title_caption");
    cell(row1, 60, 25, 1, 2, 0, application ? application : text(registry, nullptr, ""), "title_app");

    visual_object *sub;
    // A subtitle containing "/images/" is taken as an image path, other non-empty ones as text.
    if (subtitle && std::strstr(subtitle, "/images/")) {
        sub = text(registry, nullptr, "");
        visual_text_set_image(sub, subtitle, -1, -1);
    } else if (subtitle && *subtitle) {
        sub = text(registry, "title_sub", subtitle);
    } else {
        sub = text(registry, nullptr, "");
    }
    cell(row2, 120, -1, 1, 1, 10, sub, "title_sub");
    visual_object *bar_container = visual_container_new(registry, nullptr, "menubar");
    cell(row2, -1, -1, 1, 1, 0, bar_container, "title_menubar");
    // Hands out the empty container so that the caller can fill the menu after the bar is built.
    if (menubar)
        *menubar = bar_container;
    return bar;
}

// Returns null instead of an empty box when there is nothing to report, so the caller has to check
// before adding the result.
visual_object *page_error_box(navigator_page *, visual_registry *registry, const char *class_style)
{
    navigator_object *navigator = nav_of(registry);
    error_log *log = navigator ? navigator->errors : nullptr;
    if (!log || !error_log_first(log))
        return nullptr;
    visual_object *box = visual_layout_new(registry, class_style, -100, nullptr);
    visual_object *inner = visual_layout_new(registry, nullptr, -100, nullptr);
    visual_layout_set_cellpadding(inner, 5);
    cell(visual_layout_add_row(box), -1, -1, 1, 1, 0, inner, nullptr);
    static const char *const icons[] = {"/images/errlog_info.gif", "/images/errlog_error.gif",
                                        "/images/errlog_fatal.gif"};
    for (error_log_entry *e = error_log_first(log); e; e = error_log_next(log, e)) {
        visual_layout_row *row = visual_layout_add_row(inner);
        visual_object *icon = text(registry, "error", "");
        // The check guards the index into the three icons; other severities show an empty cell.
        if (e->severity >= 0 && e->severity <= 2)
            visual_text_set_image(icon, icons[e->severity], 50, 50);
        // The icon spans the rows of its entry: message and detail make 2, and the Ok button of a
        // kept entry makes 3.
        cell(row, 50, 50, 1, e->keep == 1 ? 3 : 2, 2, icon, "error");
        cell(row, -1, -1, 1, 1, 0, text(registry, "error", e->message), "error");
        cell(visual_layout_add_row(inner), -1, -1, 1, 1, 0, text(registry, "error", e->detail), "error");
        if (e->keep == 1) {
            char id[32];
            std::snprintf(id, sizeof id, "errok_%d", e->id);
            visual_object *ok = visual_nav_button_new(
                registry, {.class_style = "pushbtn@width:100px",
                           .label = "Ok",
                           .id = id,
                           .click = page_error_confirm,
                           .user_data = reinterpret_cast<void *>(static_cast<intptr_t>(e->id))});
            cell(visual_layout_add_row(inner), -1, -1, 1, 1, 2, ok, "error");
        }
    }
    // Comes after the loop, because error_log_next still needs the entries while the list is
    // walked.
    error_log_purge(current_error_log ? current_error_log : log);
    return box;
}

namespace
{
// One glossary for the whole process, shared by the sessions. The pointer is stored as given and
// not freed here, so it must stay valid while pages use it.
glossary *help_glossary = nullptr;
}

void page_set_help_glossary(glossary *glos)
{
    help_glossary = glos;
}

glossary *page_help_glossary()
{
    return help_glossary;
}

// Print mode gets the title alone, as a help button is of no use on paper. The registry is
// required, while the page may be null.
visual_object *page_helpbox(navigator_page *page, visual_registry *registry, glossary *glos,
                            const char *label_prefix)
{
    if (registry->print_mode) {
        visual_object *c = visual_container_new(registry, "helpbox@width:100%", nullptr);
        visual_container_add(c, text(registry, nullptr, page ? page->title : ""));
        return c;
    }
    return page_helpbox_new(registry, glos, label_prefix);
}

visual_object *page_helpbox_new(visual_registry *registry, glossary *glos, const char *label_prefix)
{
    classes_init();
    auto *hb = static_cast<helpbox_object *>(jx_calloc(sizeof(helpbox_object)));
    visual_container_init(&hb->base, registry, "helpbox", nullptr);
    // Set after visual_container_init so that this record is the one that remains; it carries the
    // refill function of the help box.
    hb->base.base.base.class_rec = &helpbox_class.base.base;
    hb->glos = glos;
    std::snprintf(hb->prefix, sizeof hb->prefix, "%s", label_prefix ? label_prefix : "");
    visual_object_set_ajax(&hb->base, 1);
    // The first fill is a direct call and needs glossary and prefix, so it has to stay below their
    // assignment.
    helpbox_fill(&hb->base);
    return &hb->base;
}

// Returns null for a word the glossary does not hold, or without a glossary, so that no link leads
// to a missing topic.
visual_object *page_glossary_link(visual_registry *registry, void *glos, const char *word)
{
    if (!glos || !glos_lookup(static_cast<glossary *>(glos), word, nullptr))
        return nullptr;
    navigator_object *navigator = nav_of(registry);
    const char *sid = navigator && navigator->session ? navigator->session->id : "";
    // The topic is URL-encoded, then the whole URL JS-escaped for the string.
    std::string url = std::string("/glossary?JXSID=") + sid + "&topic=" + url_encoded(word);
    std::string href = "javascript:open_glossary_window('" + js_escaped(url) + "')";
    html_object *link = html_link_button(word, nullptr, nullptr, nullptr, href.c_str(), 1);
    html_set_attr(link, "class", "helplink");
    return visual_generic_new(registry, "navbutton", link);
}

visual_object *page_menu_new(visual_registry *registry, const char *class_style, const char *id,
                             int with_expand, navigator_page *page)
{
    classes_init();
    auto *pm = static_cast<pagemenu_object *>(jx_calloc(sizeof(pagemenu_object)));
    visual_container_init(&pm->base, registry, class_style, id);
    pm->base.base.base.class_rec = &pagemenu_class.base.base;
    // Both fields are read by pagemenu_fill, so they are set before the call at the end. calloc
    // has zeroed the rest of the derived part.
    pm->page = page;
    pm->with_expand = with_expand;
    visual_object_set_ajax(&pm->base, 1);
    pagemenu_fill(&pm->base);
    return &pm->base;
}

visual_object *page_menu_of_page(navigator_page *page, visual_registry *registry, const char *class_style,
                                 const char *id, int with_expand)
{
    return page_menu_new(registry, class_style, id, with_expand, page);
}

// Lists the steps of the owner, so a step page shows itself and its siblings. It is meant for
// pages that were added as a step; others fail the assertion.
visual_object *page_menu_of_parent(navigator_page *page, visual_registry *registry, const char *class_style,
                                   const char *id, int with_expand)
{
    JX_ASSERT(page && !page->owner.empty());
    navigator_page *owner = navigator_find(page->navigator, page->owner.c_str());
    JX_ASSERT(owner);
    return page_menu_new(registry, class_style, id, with_expand, owner);
}

visual_object *page_breadcrumb_box(navigator_page *page, visual_registry *registry)
{
    visual_object *box = visual_container_new(registry, nullptr, nullptr);
    page_breadcrumb(page, registry, box, 1);
    return box;
}

// Calls itself for the owner before adding its own part, which puts the outermost page first. If A
// owns B and B owns C, page C gives the buttons "A / " and "B / " and then the plain text "C". The
// chain of owners must end in a page without one.
void page_breadcrumb(navigator_page *page, visual_registry *registry, visual_object *container, int is_last)
{
    if (!page->owner.empty()) {
        navigator_page *owner = navigator_find(page->navigator, page->owner.c_str());
        JX_ASSERT(owner);
        page_breadcrumb(owner, registry, container, 0);
    }
    if (is_last) {
        // The page shown is plain text, because a link to itself would lead nowhere new.
        visual_container_add(container, text(registry, nullptr, page->title));
        return;
    }
    char label[64];
    std::snprintf(label, sizeof label, "%s / ", page->title ? page->title : "");
    char id[32];
    std::snprintf(id, sizeof id, "hb_%s", page->name);
    visual_container_add(container, visual_nav_button_new(registry, {.class_style = "navbutton",
                                                                     .kind = 0,
                                                                     .label = label,
                                                                     .id = id,
                                                                     .target = page->name,
                                                                     .click = page_nav_clicked}));
}

// Adds an unobtrusive submit control to the form; both input types used here submit it in HTML.
// Print output needs none and gets an empty fragment.
visual_object *page_hidden_submit(visual_registry *registry)
{
    if (registry->print_mode)
        return fixed_html(registry, "");
    navigator_object *navigator = nav_of(registry);
    // navigator_new sets browser to -1, so the image form below applies until another value is
    // stored.
    if (navigator && navigator->browser == 1)
        return fixed_html(registry, "<div style=\"visibility: hidden;\"><input type=\"submit\"></div>");
    return fixed_html(registry, "<input type=\"image\" border=\"0\" src=\"/images/pixel.gif\">");
}

// A null id gives an empty fragment, so callers can add the result without a check.
visual_object *page_set_focus(visual_registry *registry, const char *id)
{
    if (!id)
        return fixed_html(registry, "");
    return fixed_html(registry,
                      "<script type=\"text/javascript\">set_focus('" + js_escaped(id) + "')</script>");
}

visual_object *page_anchor(visual_registry *registry, const char *name)
{
    std::string html = "<a name=\"" + attr_escaped(name) + "\">";
    // Keeps the tag within 127 characters and closed. The fixed parts take 11, so an escaped name
    // of up to 116 characters passes unchanged; a longer one is cut to 116 and the closing quote
    // and bracket are put back.
    if (html.size() > 127)
        html = html.substr(0, 125) + "\">";
    return fixed_html(registry, html);
}

visual_object *page_jump_to_anchor(visual_registry *registry, const char *name)
{
    // The "#" is put in front before escaping, so the script receives the complete fragment; a
    // null name leaves "#" alone.
    std::string argument = js_escaped(std::string("#") + (name ? name : ""));
    return fixed_html(registry, "<script language=\"javascript\">jump_to_anchor(\"" + argument.substr(0, 80) +
                                    "\")</script>");
}

// Accepts 0 to 4; a count of 0 gives an empty fragment.
visual_object *page_line_breaks(visual_registry *registry, int count)
{
    JX_ASSERT(count >= 0 && count <= 4);
    std::string html;
    for (int i = 0; i < count; ++i)
        html += "<br>";
    return fixed_html(registry, html);
}

visual_object *page_color_swatch(visual_registry *registry, int red, int green, int blue)
{
    char html[96];
    // The mask keeps the low byte, so each colour takes exactly two digits: 300 (0x12c) is written
    // as 2c. The result is always 59 characters and fits the buffer.
    std::snprintf(html, sizeof html, "<span style=\"background-color: #%02x%02x%02x\">&nbsp;&nbsp;</span>",
                  red & 0xff, green & 0xff, blue & 0xff);
    return fixed_html(registry, html);
}

// Calls back once for each matching name in sorted order. Returns 0 when the directory is null or
// cannot be opened, and 1 otherwise, even if nothing matched.
int page_file_list(const char *directory, const char *pattern, page_file_callback callback, void *user_data)
{
    DIR *dir = directory ? opendir(directory) : nullptr;
    if (!dir)
        return 0;
    std::vector<std::string> names;
    // Names are collected first, since readdir gives no fixed order; the directory is also closed
    // before the callbacks run.
    while (dirent *entry = readdir(dir))
        names.emplace_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    // The pattern is tried as given and in upper case, so "*.jxf" finds both a.jxf and B.JXF. The
    // two tests are joined by "or", so a name matching both is reported once.
    std::string upper = pattern ? pattern : "*";
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Counts matches, not directory entries: with a.txt, b.jxf and c.jxf, "*.jxf" reports b.jxf as
    // 0 and c.jxf as 1.
    int index = 0;
    for (const std::string &name : names)
        if (wildcard_match(name.c_str(), pattern ? pattern : "*") ||
            wildcard_match(name.c_str(), upper.c_str()))
            callback(name.c_str(), index++, user_data);
    return 1;
}

// Offers the other steps of the page's owner, leaving out the page itself. The page must be a
// step, as the assertion demands.
visual_object *page_sibling_menu(navigator_page *page, visual_registry *registry)
{
    JX_ASSERT(page && !page->owner.empty());
    navigator_page *owner = navigator_find(page->navigator, page->owner.c_str());
    JX_ASSERT(owner);
    visual_object *layout = visual_layout_new(registry, "popup", -1, "sibl_layout");
    for (const std::string &step : owner->steps) {
        navigator_page *sibling = navigator_find(page->navigator, step.c_str());
        if (!sibling || sibling == page)
            continue;
        std::string id = "sibm_" + step;
        visual_layout_add_cell(visual_layout_add_row(layout), -1, -1, 1, 1, 0,
                               visual_nav_button_new(registry, {.class_style = "navbutton",
                                                                .kind = 0,
                                                                .label = sibling->title,
                                                                .id = id.c_str(),
                                                                .target = sibling->name,
                                                                .click = page_nav_clicked}),
                               nullptr);
    }
    return layout;
}

// Shows buttons for the neighbours within the owner's steps. A page without an owner, or with a
// single step in the list, gets a layout with an empty row.
visual_object *page_step_navigation(navigator_page *page, visual_registry *registry)
{
    JX_ASSERT(page);
    navigator_object *navigator = page->navigator;
    // Without a session or a positive page_width the width stays open, and -1 is passed on for
    // layout and cells.
    const int width =
        navigator && navigator->session ? variables_get_int(navigator->session->vars, "page_width") : 0;
    visual_object *layout = visual_layout_new(registry, "menu", width > 0 ? width : -1, "nav_layout");
    visual_layout_row *row = visual_layout_add_row(layout);
    const char *previous = navigator_page_step(page, -1);
    const char *next = navigator_page_step(page, 1);
    // Two buttons share the width in thirds, one takes half of it.
    const int cell = width > 0 ? width / (previous && next ? 3 : 2) : -1;
    // Adds an image cell and a button cell to the shared row, so the order of the calls is the
    // order on the page.
    auto button = [&](const char *step, const char *class_style, const char *id, const char *image) {
        navigator_page *target = navigator ? navigator_find(navigator, step) : nullptr;
        visual_object *picture = visual_text_new(registry, nullptr, "", 0);
        visual_text_set_image(picture, image, -1, -1);
        visual_layout_add_cell(row, 15, -1, 1, 1, 2, picture, nullptr);
        visual_layout_add_cell(row, cell, -1, 1, 1, 2,
                               visual_nav_button_new(registry, {.class_style = class_style,
                                                                .kind = 0,
                                                                .label = target ? target->title : step,
                                                                .id = id,
                                                                .target = step,
                                                                .click = page_nav_clicked}),
                               nullptr);
    };
    if (previous)
        button(previous, "navbutton_prev", "prev", "/images/nav_prev.gif");
    if (next)
        button(next, "navbutton_next", "next", "/images/nav_next.gif");
    return layout;
}

// Goes through the steps of the page, not its children list. A step that does not resolve is still
// listed, with its name as the label.
visual_object *page_children_menu(navigator_page *page, visual_registry *registry)
{
    JX_ASSERT(page);
    visual_object *layout = visual_layout_new(registry, nullptr, -1, "children_layout");
    for (const std::string &step : page->steps) {
        navigator_page *child = navigator_find(page->navigator, step.c_str());
        std::string id = "goto_" + step;
        visual_layout_add_cell(visual_layout_add_row(layout), -1, -1, 1, 1, 0,
                               visual_nav_button_new(registry, {.class_style = "navbutton",
                                                                .kind = 0,
                                                                .label = child ? child->title : step.c_str(),
                                                                .id = id.c_str(),
                                                                .target = step.c_str(),
                                                                .click = page_nav_clicked}),
                               nullptr);
    }
    return layout;
}

// Shows one button for each matching file, in the order given by page_file_list. An unreadable
// directory gives an empty container.
visual_object *page_file_chooser(visual_registry *registry, const char *directory, const char *pattern,
                                 visual_text_button_click click, void *user_data)
{
    // Carries the arguments through the void pointer, because a lambda used as a plain function
    // pointer cannot capture. It lives on the stack, which is enough since page_file_list makes
    // its callbacks before it returns.
    struct chooser {
        visual_registry *registry;
        visual_object *box;
        visual_text_button_click click;
        void *user_data;
    } c{registry, visual_container_new(registry, nullptr, nullptr), click, user_data};
    page_file_list(
        directory, pattern,
        [](const char *name, int index, void *data) {
            auto *c = static_cast<chooser *>(data);
            char id[32];
            // The id follows the position among the matches, so it may shift when files are added
            // or removed; the value holds the file name itself.
            std::snprintf(id, sizeof id, "fn_%i", index);
            visual_container_add(c->box, visual_text_button_new(c->registry, {.label = name,
                                                                              .image = "/images/file_jxf.gif",
                                                                              .id = id,
                                                                              .value = name,
                                                                              .click = c->click,
                                                                              .user_data = c->user_data}));
            visual_container_add(c->box, page_line_breaks(c->registry, 1));
        },
        &c);
    return c.box;
}

// Returns the surrounding container and hands out the table inside it, so the caller adds rows to
// *table and places the returned widget.
visual_object *page_fieldset_table(visual_registry *registry, const char *class_style, const char *legend,
                                   visual_object **table)
{
    JX_ASSERT(registry && table);
    visual_object *set =
        visual_container_new(registry, class_style ? class_style : "@text-align:left", nullptr);
    visual_container_set_legend(set, legend);
    *table = visual_table_new(registry, "text", nullptr, -1);
    visual_container_add(set, *table);
    return set;
}
