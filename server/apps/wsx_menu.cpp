// The menu application: the application buttons by settings and rights, and
// the information column.
#include "server/apps/wsx_menu.h"

#include <cstdio>
#include <string>

#include <sqlite3.h>

#include "server/apps/wsx_agent.h"
#include "server/apps/wsx_login.h"
#include "server/base/safestring.h"
#include "server/base/tools.h"
#include "server/link/jxframer.h"
#include "server/platform/jx_assert.h"
#include "server/settings/settings.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_text.h"

namespace
{

// The one agent of this application: wsx_menu_init binds it to kMenu, and text() looks its words
// up through it.
wsx_agent g_agent;

const char *text(const char *key)
{
    return wsx_text(&g_agent, key);
}

// Only the first character counts, so "1" and "10" both switch a setting on, while an empty value
// or "yes" leaves it off.
bool setting_on(const char *name, const char *def)
{
    return ini_get(name, def)[0] == '1';
}

// A null user has no rights, so callers can pass the result of user_of_session on without testing
// it.
bool has_right(user_object *user, const char *right)
{
    return user && user_right(user, right);
}

// Names the condition under which shown() lets a button through. LOGIN also changes how build_menu
// forms the target and pads the cell.
enum shown_when { ALWAYS, BILL_PHP, PHONE_PHP, BILL, CONTACT, SETTINGS, LOGIN };

struct app_button {
    const char *label;
    const char *image;
    const char *id;
    const char *target; // followed by the session id unless it is "/login"
    char access_key;
    shown_when when;
};

// The order of the rows is the order of the buttons from top to bottom. Labels are text keys,
// looked up only when the menu is built. The two app_bill rows share label and key but hang on
// different settings, app:bill and app:bill_n, so each can be switched on by itself.
const app_button kButtons[] = {
    {"app_set", "/images/app_set_off.gif", "app_jxset", "/jxset?JXSID=", 's', ALWAYS},
    {"app_bill", "/images/app_bill_off.gif", "app_jxbill", "/jxbill/jxbill_main.php?JXSID=", 'b', BILL_PHP},
    {"app_phone", "/images/app_phone_off.gif", "app_phone", "/jxphone/jxphone_main.php?JXSID=", 'c',
     PHONE_PHP},
    {"app_bill", "/images/app_bill_off.gif", "app_bill", "/bill?JXSID=", 'b', BILL},
    {"app_phone", "/images/app_contact_off.gif", "app_contact", "/contact?JXSID=", 'c', CONTACT},
    {"app_settings", "/images/app_settings_off.gif", "app_settings", "/settings?JXSID=", 'e', SETTINGS},
    {"app_login", "/images/app_login_off.gif", "app_login", "/login", 'a', LOGIN},
};

// Decides on one button from the settings and the user, who may be null. With no user and the
// defaults given here, only ALWAYS and LOGIN return true, so the menu shrinks to the first and the
// last row of kButtons.
bool shown(shown_when when, user_object *user)
{
    switch (when) {
    case ALWAYS:
        return true;
    case BILL_PHP:
        return setting_on("app:bill", "0") && has_right(user, "bill");
    // Needs the setting alone, unlike the bill buttons, so it can also appear when there is no
    // user.
    case PHONE_PHP:
        return setting_on("app:phone", "0");
    case BILL:
        return setting_on("app:bill_n", "0") && has_right(user, "bill");
    case CONTACT:
        return setting_on("app:contact", "0");
    // Matches the test in settings_register_pages, which gives all other users nothing but the
    // "page_sorry" page.
    case SETTINGS:
        return user && (user_is_admin(user) || has_right(user, "user"));
    case LOGIN:
        return setting_on("variant:usermanager", "1");
    }
    // Reached only by a value without a case above, so a new enumerator keeps its button hidden
    // until it gets one.
    return false;
}

const char *const kCredits[] = {
    "Built on a platform kit of portable C functions and a",
    "multithreaded event kernel, with the SQLite database library.",
};

// Puts the widget into a row of its own with a single cell, so successive calls stack their
// widgets downwards.
void add_line(visual_registry *registry, visual_object *table, visual_object *widget)
{
    visual_layout_add_cell(visual_layout_add_row(table), -1, -1, 1, 1, 2, widget, nullptr);
    (void)registry;
}

// Runs when menu_reply builds the page, not when the page is registered, so settings and rights
// are read afresh for each reply. The outer table has one row with two cells: the buttons on the
// left, the information column on the right.
void build_menu(navigator_page *page, visual_registry *registry)
{
    session_object *session = page->navigator->session;
    user_object *user = user_of_session(web_users, session);

    visual_object *outer = visual_layout_new(registry, "main", -1, nullptr);
    visual_layout_set_cellpadding(outer, 5);
    // Only the outer table is added to the registry. The two inner tables belong to its cells, and
    // adding them here as well would enter them twice.
    visual_registry_add(registry, outer);
    visual_object *left = visual_layout_new(registry, "@width:100%", -1, nullptr);
    visual_layout_set_cellspacing(left, 0);
    visual_object *right = visual_layout_new(registry, nullptr, -1, nullptr);
    visual_layout_set_cellspacing(right, 0);
    visual_layout_set_cellpadding(right, 0);
    visual_layout_row *row = visual_layout_add_row(outer);
    visual_layout_add_cell(row, -1, -1, 1, 1, 2, left, "left");
    visual_layout_add_cell(row, -1, -1, 2, 1, 2, right, "right");

    for (const app_button &b : kButtons) {
        if (!shown(b.when, user))
            continue;
        std::string target = b.target;
        // The other targets end in "JXSID=" and need the id to carry the session along: with the
        // id "abc" the first row leads to "/jxset?JXSID=abc". "/login" has no query, so an
        // appended id would become part of its path.
        if (b.when != LOGIN)
            target += session->id;
        visual_object *button = visual_nav_button_new(registry, {.class_style = "appbtn@width:100%",
                                                                 .label = text(b.label),
                                                                 .image = b.image,
                                                                 .id = b.id,
                                                                 .target = target.c_str()});
        visual_nav_button_set_accesskey(button, b.access_key);
        // The extra space above sets the login button apart from the applications.
        visual_layout_add_cell(visual_layout_add_row(left), -1, -1, 1, 1, 2, button,
                               b.when == LOGIN ? "@padding-top:25px" : nullptr);
    }
    add_line(registry, left, visual_text_new(registry, "textb", "", 0));

    // Shared by both version lines. The size passed to snprintf cuts an overlong text off instead
    // of letting it run past the end.
    char line[128];
    std::snprintf(line, sizeof line, "VA-Vorir Urizod Version %s", "3.3.20");
    add_line(registry, right, visual_text_new(registry, "textb", line, 0));
    add_line(registry, right, visual_text_new(registry, "text", system_type_text(), 0));
    // The database library actually linked, not the one the format began with.
    std::snprintf(line, sizeof line, "SQLite Version %s", sqlite3_libversion());
    add_line(registry, right, visual_text_new(registry, "text", line, 0));
    if (framer_prot2_active()) {
        add_line(registry, right, visual_text_new(registry, "text", "", 0));
        add_line(registry, right, visual_text_new(registry, "text", text("text_prot2_enabled"), 0));
    }
    add_line(registry, right, visual_text_new(registry, "text", "---", 0));
    for (const char *credit : kCredits)
        add_line(registry, right, visual_text_new(registry, "text", credit, 0));
    // No licence links: the platform kit is the server's own code, and no
    // licence texts of other kits are shipped that they could lead to.
}

// Clears the list first, so that registering again replaces the page rather than adding a second
// "top". The title is looked up here, while build_menu is only stored for later.
void menu_register_pages(wsx_agent *, navigator_object *navigator)
{
    navigator_clear_pages(navigator);
    navigator_add_page(navigator,
                       navigator_page_new("top", text("page_welcome"), "menu", nullptr, build_menu, 0));
}

// Answers one request: the request and any post are applied first, then the current page is looked
// up, built and sent. Looking the page up earlier could show the one that was current before the
// post.
void menu_reply(wsx_agent *agent, smt_thread *thread)
{
    // True means that the log-in page has already been sent as the answer, so going on would
    // answer the same request twice.
    if (wsx_login_refused_by_address(agent, thread))
        return;
    nl_state *state = agent->state;
    navigator_object *navigator = state->navigator;
    nl_check_cur_page(state);
    nl_apply_request(state);
    safestring *page_text = page_buffer_new();
    nl_dispatch_post(state);
    navigator_page *page = navigator_find(navigator, navigator_current(navigator));
    JX_ASSERT(page);
    visual_registry *registry = navigator->registry;
    visual_object *application = visual_text_new(registry, nullptr, "", 0);
    // Added before navigator_page_build lets the page add its own objects, so the title bar stands
    // ahead of them in the registry.
    visual_registry_add(registry, page_title_bar(page, registry, oem_logo_url(), nullptr, application,
                                                 nullptr, TITLE_BAR_PATH | TITLE_BAR_BACK));
    nl_invalid_spacing(state);
    navigator_page_prepare(page);
    navigator_page_build(page);
    visual_registry_reset_all(registry);
    wsx_send_page(agent, thread, page, text("title"), page_text);
}

const wsx_application kMenu = {
    .agent_name = "wsx_menu",
    .aliases = {"menu", nullptr},
    .language = "menu",
    .texts_required = 0,
    .application = "menu",
    .dialog = WSX_DIALOG_MENU,
    .register_pages = menu_register_pages,
    .reply = menu_reply,
};

} // namespace

// The application must be set before the agent is declared, since nothing else in g_agent says
// which aliases and reply function it has.
int wsx_menu_init()
{
    g_agent.app = &kMenu;
    return wsx_agent_declare(&g_agent);
}
