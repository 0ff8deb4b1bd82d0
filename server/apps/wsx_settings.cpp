// The settings application, alias "settings".
#include "server/apps/wsx_settings.h"

#include <cstring>
#include <string>

#include "server/apps/wsx_agent.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smttime.h"
#include "server/platform/jx_assert.h"
#include "server/recordpages/settings_fields.h"
#include "server/recordpages/settings_pages.h"
#include "server/recordpages/settings_users.h"
#include "server/settings/settings.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_text.h"

namespace
{

wsx_agent g_agent;

const char *text(const char *key)
{
    return wsx_text(&g_agent, key);
}

// Describes one page for add_page. The title, group and info are text keys, not the words shown,
// and the name is what steps and look-ups use.
struct page_row {
    const char *name;
    const char *title;
    const char *group; // none: no menu group
    const char *info;  // none: no help text
    navigator_page_build_function build;
    // Null selects settings_fields_posted, see add_page.
    navigator_page_callback posted;
};

// Registers one page from its row and looks its texts up at once. With step false the page can be
// found by name but is not listed under "top". That is used for "top" itself and for the search
// page.
void add_page(navigator_object *navigator, const page_row &row, bool step)
{
    navigator_page *page =
        navigator_page_new(row.name, text(row.title), "settings",
                           row.group ? const_cast<char *>(text(row.group)) : nullptr, row.build, 0);
    // Pages without a callback of their own still write the fields an AJAX
    // post stored; the full reply writes the file anyway.
    page->posted = row.posted ? row.posted : settings_fields_posted;
    if (row.info)
        navigator_page_set_var(page, "info", text(row.info));
    navigator_add_page(navigator, page);
    if (step)
        navigator_add_step(navigator, "top", row.name);
}

// Null counts as no administrator, so a session without a user falls through to the "page_sorry"
// page.
bool is_admin(user_object *user)
{
    return user && user_is_admin(user);
}

bool holds_user_right(user_object *user)
{
    return user && user_right(user, "user");
}

// Answers one request in a fixed order: rebuild the page tree, apply the request and the post,
// save, then build and send the page. Saving before building lets the page report a failed save.
void settings_reply(wsx_agent *agent, smt_thread *thread)
{
    nl_state *state = agent->state;
    navigator_object *navigator = state->navigator;
    user_object *user = user_of_session(web_users, state->session);
    safestring *page_text = page_buffer_new();

    nl_return_page(state);
    // The tree follows the user's rights at every request: a page the user
    // may no longer reach is neither built nor posted to.
    settings_register_pages(navigator, user);
    // This and the next two steps work on the tree just rebuilt. If they ran before it, a post
    // could still reach a page that the user's present rights no longer include.
    nl_check_cur_page(state);
    nl_apply_request(state);
    nl_dispatch_post(state);
    // A file that cannot be written (a full disk) keeps the change in memory
    // only: the user is told, and every later request writes it again.
    bool saved = ini_save() != 0;
    // The user data is written only when it has unsaved changes, while ini_save runs at every
    // request.
    if (web_users && web_users->unsaved)
        saved = user_manager_save(web_users) != 0 && saved;

    navigator_page *page = navigator_find(navigator, navigator_current(navigator));
    JX_ASSERT(page);
    // Title bar, error box and page content are made only for a full reply. A partial one goes
    // straight to sending, with its changes already saved above.
    if (nl_full_reply(state)) {
        visual_registry *registry = navigator->registry;
        // The application's icon leads back to the menu, as in every application.
        const std::string menu = std::string("/menu?JXSID=") + navigator->session->id;
        visual_object *application =
            visual_nav_button_new(registry, {.class_style = "imgbtn",
                                             .kind = 0,
                                             .image = "/images/app_settings_off.gif",
                                             .hover_image = "/images/app_menu_on.gif",
                                             .id = "app_menu",
                                             .target = menu.c_str()});
        visual_nav_button_set_accesskey(application, 'm');
        visual_object *menubar = nullptr;
        visual_registry_add(registry, page_title_bar(page, registry, oem_logo_url(), "/images/pixel.gif",
                                                     application, &menubar, 3));
        // A refused setting says why, as in the other applications.
        visual_registry_add(registry, page_error_box(page, registry, "errorlog"));
        if (!saved)
            visual_registry_add(registry, visual_text_new(registry, "error", text("text_not_saved"), 0));
        nl_invalid_spacing(state);
        nl_forward(state, page);
    }
    wsx_send_page(agent, thread, page, text("title"), page_text);

    // Comes after the page has been sent, so the user still gets an answer. The request is cleared
    // before the clock is set, so that the next reply does not set it again.
    if (settings_restart_requested()) {
        settings_restart_clear();
        settings_restart_clock(&agent->timer, &thread->queue->qid);
    }
}

// Gives a navigator its first set of pages; settings_reply replaces them at every request.
void navigator_setup(wsx_agent *, navigator_object *navigator)
{
    settings_register_pages(navigator, user_of_session(web_users, navigator->session));
}

// The page builders live in other files and cannot use text() from here, so they are handed the
// agent's texts once at the start.
int settings_start(wsx_agent *agent)
{
    settings_pages_set_language(agent->texts);
    return 1;
}

const wsx_application kSettings = {
    .agent_name = "wsx_settings",
    .aliases = {"settings", nullptr},
    .language = "settings",
    .texts_required = 0,
    .application = "settings",
    .dialog = WSX_DIALOG_FULL,
    .register_pages = navigator_setup,
    .reply = settings_reply,
    .start = settings_start,
    .shutdown_alarm = 1,
};

} // namespace

// Replaces the whole page list by one of three: the "page_sorry" page alone for users without
// rights, "top" and the user page for holders of the right "user", or the full list for
// administrators. "top" is added first in each case, because add_page attaches the steps to it.
void settings_register_pages(navigator_object *navigator, user_object *user)
{
    navigator_clear_pages(navigator);
    if (!is_admin(user) && !holds_user_right(user)) {
        add_page(navigator, {"top", "page_sorry", nullptr, nullptr, settings_page_sorry, nullptr}, false);
        return;
    }
    add_page(navigator, {"top", "page_welcome", nullptr, nullptr, settings_page_welcome, nullptr}, false);
    // Kept in a variable because two branches add the same page.
    const page_row users = {"page_users", "page_users",        "group_settings",
                            "info_users", settings_page_users, settings_users_posted};
    // Here the right alone decides; the setting "variant:usermanager" is consulted only for
    // administrators below.
    if (!is_admin(user)) {
        add_page(navigator, users, true);
        return;
    }
    // In remote mode the update and PBX code pages are left out. The page "page_cfg_settings"
    // keeps its name and builder and changes only its title and help text.
    const bool remote = remote_pbx_mode != 0;
    add_page(navigator,
             {"page_interface", "page_interface", "group_settings", "info_interface", settings_page_interface,
              settings_interface_posted},
             true);
    // The whole value must be "1", which is stricter than setting_on in the menu, where the first
    // character is enough.
    if (std::strcmp(ini_get("variant:usermanager", "1"), "1") == 0)
        add_page(navigator, users, true);
    add_page(navigator, {"page_ui", "page_ui", "group_settings", "info_ui", settings_page_ui, nullptr}, true);
    if (!remote) {
        add_page(
            navigator,
            {"page_update", "page_update", "group_settings", "info_update", settings_page_update, nullptr},
            true);
        add_page(navigator,
                 {"page_pbx_code", "page_pbx_code", "group_settings", "info_pbx_code", settings_page_pbx_code,
                  nullptr},
                 true);
    }
    add_page(navigator,
             {"page_cfg_settings", remote ? "page_cfg_remote_settings" : "page_cfg_settings",
              "group_app_settings", remote ? "info_cfg_remote_settings" : "info_cfg_settings",
              settings_page_cfg, nullptr},
             true);
    // Uses the same setting as the menu's "/bill" button, so the button and this page come and go
    // together.
    if (std::strcmp(ini_get("app:bill_n", "0"), "1") == 0)
        add_page(navigator,
                 {"page_bill_settings", "page_bill_settings", "group_app_settings", "info_bill_settings",
                  settings_page_bill, settings_bill_posted},
                 true);
    if (std::strcmp(ini_get("app:contact", "0"), "1") == 0)
        add_page(navigator,
                 {"page_contact_settings", "page_contact_settings", "group_app_settings",
                  "info_contact_settings", settings_page_contact, nullptr},
                 true);
    // Registered without group or step, so it is reachable by name but does not appear among the
    // steps of "top".
    add_page(navigator,
             {"page_ethbridge_search", "page_ethbridge_search", nullptr, nullptr,
              settings_page_ethbridge_search, nullptr},
             false);
}

int wsx_settings_init()
{
    g_agent.app = &kSettings;
    return wsx_agent_declare(&g_agent);
}

// Asks the timer to send a message to the given thread's queue and passes the result of sending
// on, which settings_reply ignores. The tag is sent as 5 bytes, without its terminating zero.
int settings_restart_clock(const smt_qid *timer, const smt_qid *thread)
{
    static const char kTag[] = "TOKEN";
    return send_smttime_clock(timer, thread, nullptr, nullptr, nullptr, 0, 0, 100, 0, sizeof kTag - 1, kTag);
}
