// The configuration application, alias "jxset".  Each session that opens it
// gets a pool of its own, named by the session id, which lives exactly as
// long as the session's navigator; a pool that was never loaded is first
// read from the PBX through the job page.
#include "server/apps/wsx_jxset.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/apps/wsx_agent.h"
#include "server/base/error_log.h"
#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/tools.h"
#include "server/base/variables.h"
#include "server/base/xmlstr.h"
#include "server/link/job_factory.h"
#include "server/link/job_func.h"
#include "server/link/jxframer.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_info.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/label_sheets.h"
#include "server/pbxpages/jxset_pages.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/settings/settings.h"
#include "server/shell/jxcti.h"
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

// The one agent record of this application. wsx_jxset_init ties it to kJxset, and text() as well
// as the page registration read their texts through it.
wsx_agent g_agent;

const char *text(const char *key)
{
    return wsx_text(&g_agent, key);
}

// Set as destroy_navigator in kJxset, so the pool ends together with the navigator it was created
// for.
void jxset_navigator_free(void *object)
{
    auto *navigator = static_cast<navigator_object *>(object);
    // The pool goes first because its key, the session id, is reached through the navigator; after
    // navigator_free that pointer could no longer be followed. A navigator without a session has
    // no id to look up and is only freed.
    if (navigator->session)
        cfgpool_manager_remove(cfg_pools, navigator->session->id);
    navigator_free(navigator);
}

// Gives navigator_wizard_free the void pointer signature under which the wizard is stored in the
// navigator.
void wizard_free(void *wizard)
{
    navigator_wizard_free(static_cast<navigator_wizard *>(wizard));
}

// The order of the array is the order of the wizard's steps, as jxset_register_pages adds them one
// by one from the front.
constexpr const char *kWizardSteps[] = {
    "profi_hardware",
    "network_wan",
    "network_sip",
    "profi_dect_station",
    "profi_lines",
    "profi_phone_ports_analog",
    "profi_phone_ports_systel",
    "profi_phone_ports_dect",
    "profi_isdn_devices",
    "profi_ava_1",
    "profi_line_settings",
    "profi_access_class",
    "profi_prefixes",
};

// Serves as the register_pages callback and is also called by jxset_reply when the tree has to
// change, so it must bear being repeated: pages are cleared and added anew, while the pool and the
// wizard are looked up first and created only when they are missing.
void jxset_register_pages(wsx_agent *, navigator_object *navigator)
{
    session_object *session = navigator->session;
    // The pool comes with the navigator; a rebuild keeps it.
    cfg_pool *pool = cfgpool_manager_find(cfg_pools, session->id);
    if (!pool) {
        pool = cfgpool_manager_add(cfg_pools, session->id, "tovik", 0, 1);
        JX_ASSERT(pool);
        // Set only when the pool is created. title_of and jxset_reply later read the user from the
        // pool, and a rebuild that finds the pool leaves this field as it is.
        pool->user = user_of_session(web_users, session);
    }
    jxset_pages_set_language(g_agent.texts);
    // The old tree has to go before the new one is registered, or a user whose rights changed
    // would keep pages of the former tree.
    navigator_clear_pages(navigator);
    register_setup_pages(navigator, pool);
    jxset_register_app_pages(navigator);
    // The set-up wizard lives with the navigator; a rebuild keeps it.
    if (!navigator_object_get(navigator, "config")) {
        navigator_wizard *wizard =
            navigator_wizard_new(navigator, text("text_wizard_finished"), text("text_wizard_step"));
        for (const char *step : kWizardSteps)
            navigator_wizard_add_step(wizard, step);
        // From here on the navigator holds the wizard and releases it through wizard_free. The
        // name "config" is also what the test above looks for, so both must change together.
        navigator_object_add(navigator, "config", wizard, wizard_free);
    }
}

// Joins the origin, the name stored in the pool and the user into the window title. With
// origin_kind 2, origin name a.jxf, stored name Shop and user eva, the file text is followed by "
// a.jxf [Shop] - eva". The separator is added even when there is no user name.
std::string title_of(cfg_pool *pool)
{
    std::string title = developer_mode ? "[DEV] " : "";
    if (pool->origin_kind == 1) {
        title += text("text_pool_origin_pbx");
        const char *remote = cfgp_remote_number(pool);
        // A number of "-" counts as no number, just like null and the empty string; add_toolbar
        // applies the same rule for remote_set.
        if (remote_pbx_mode && remote && *remote && std::strcmp(remote, "-") != 0)
            title += std::string(" [") + remote + "] ";
    } else if (pool->origin_kind == 2) {
        title += std::string(text("text_pool_origin_file")) + " " + cfgp_origin_name(pool);
    } else {
        title += text("text_pool_origin_none");
    }
    // Starts as null so that the jx_free below never sees a stray pointer when the read fails. The
    // string is released here, after its text has been copied into the title.
    char *name = nullptr;
    if (pool_get_string(pool, 19, 6, 0, &name) && name && *name)
        title += std::string(" [") + name + "]";
    jx_free(name);
    title += " - ";
    if (pool->user && pool->user->name)
        title += pool->user->name;
    return title;
}

// True when the user has an "admin" right at all; the value of the right is not looked at. This is
// a different test from user_is_admin, which chooses the page tree and most toolbar buttons.
// Without a user the answer is false.
bool is_admin_right(user_object *user)
{
    const char *right = user ? user_right(user, "admin") : nullptr;
    return right != nullptr;
}

// A toolbar button; "toolbtn" unless a class is given.  A button whose
// target is the current page is shown inactive.
visual_object *tool_button(visual_registry *registry, visual_object *menubar, const char *current,
                           const char *class_style, const char *label_key, const char *image, const char *id,
                           const char *target, visual_nav_button_click click, void *data, bool menuactive)
{
    visual_object *button =
        visual_nav_button_new(registry, {.class_style = class_style ? class_style : "toolbtn",
                                         .label = label_key ? text(label_key) : nullptr,
                                         .image = image,
                                         .id = id,
                                         .target = target,
                                         .click = click,
                                         .user_data = data});
    // Both names are checked before strcmp. Callers whose target is an address rather than a page
    // name pass false for menuactive, since it could not match.
    if (menuactive && target && current && std::strcmp(target, current) == 0)
        visual_nav_button_set_inactive_class(button, "menuactive");
    // Without a menu bar the button goes straight into the registry, so the toolbar does not
    // depend on the title bar having supplied one.
    if (menubar)
        visual_container_add(menubar, button);
    else
        visual_registry_add(registry, button);
    return button;
}

// Packs a yes or no into the user_data pointer of a button: 1 for yes, null for no. The value is
// not an address and must be neither followed nor freed.
void *flag_data(bool on)
{
    return on ? reinterpret_cast<void *>(1) : nullptr;
}

// Adds the buttons in the order of the calls. The user's rights, the origin of the pool and the
// remote mode decide which ones appear. When the pool is dirty, blue marks the buttons that bring
// the changes to safety: apply and send for a pool from the PBX, the save buttons for others.
void add_toolbar(visual_registry *registry, visual_object *menubar, navigator_object *navigator,
                 navigator_page *page, cfg_pool *pool, user_object *user, bool dirty)
{
    const char *sid = navigator->session->id;
    const char *current = page->name;
    const std::string job = job_progress_url(navigator->session);
    bool admin = user_is_admin(user);
    // Needs all three conditions: local mode, a pool read from the PBX and a framer that is always
    // on. In remote mode it is false whatever the others say.
    bool home_server = !remote_pbx_mode && pool->origin_kind == 1 && framer_always_on();
    bool from_pbx = pool->origin_kind == 1;
    const char *remote = cfgp_remote_number(pool);
    bool remote_set = remote && *remote && std::strcmp(remote, "-") != 0;

    std::string help =
        std::string("javascript:open_glossary_window('/glossary?JXSID=") + sid + "&topic=DE-Vezer%20Set')";
    tool_button(registry, menubar, current, "toolbtn@width:4em", nullptr, "/images/hs_0006.gif", nullptr,
                help.c_str(), nullptr, nullptr, false);
    // Both variants lead to page_pool_pbx_recv. The home server variant is offered to every user,
    // the other one only to administrators.
    if (home_server)
        tool_button(registry, menubar, current, nullptr, "menu_pool_hs_restore", "/images/hs_0001.gif",
                    "pool_hs_restore", "page_pool_pbx_recv", nullptr, nullptr, true);
    else if (admin)
        tool_button(registry, menubar, current, nullptr, "menu_pool_pbx_recv", "/images/pbx_recv_off.gif",
                    "pool_pbx_recv", "page_pool_pbx_recv", nullptr, nullptr, true);
    // home_server already includes from_pbx, so here the colour follows dirty alone and the flag
    // given to the action is 1.
    if (pool->loaded && home_server)
        tool_button(registry, menubar, current, dirty && from_pbx ? "toolbtn@color:blue" : nullptr,
                    "menu_pool_hs_apply", "/images/hs_0002.gif", "pool_hs_apply", job.c_str(),
                    write_local_pbx_action, flag_data(from_pbx), false);
    // A user whose rights give no page has changed nothing that could be sent.
    if (pool->loaded && (admin || setup_pages_offered(navigator))) {
        const char *send_label = pool->reset_required ? "menu_pool_pbx_send_reset" : "menu_pool_pbx_send";
        // In remote mode a pool that did not come from a PBX goes through page_pool_pbx_send
        // first. One that did, and has a usable number, is written by the remote action directly.
        // All other cases take the local action, among them remote mode with an empty number or
        // "-".
        if (remote_pbx_mode && !from_pbx) {
            tool_button(registry, menubar, current, nullptr, send_label, "/images/pbx_send_off.gif",
                        "pool_pbx_send", "page_pool_pbx_send", nullptr, nullptr, false);
        } else if (remote_pbx_mode && remote_set) {
            // The branch above has taken the remote pools of other origin, so from_pbx is true
            // here and dirty alone decides the colour.
            tool_button(registry, menubar, current, dirty ? "toolbtn@color:blue" : nullptr, send_label,
                        "/images/pbx_send_off.gif", "pool_pbx_send", job.c_str(), write_remote_pbx_action,
                        flag_data(from_pbx), false);
        } else {
            visual_object *send =
                tool_button(registry, menubar, current, dirty && from_pbx ? "toolbtn@color:blue" : nullptr,
                            send_label, "/images/pbx_send_off.gif", "pool_pbx_send", job.c_str(),
                            write_local_pbx_action, flag_data(from_pbx), false);
            // The user is asked first when the pool requires a reset, or when its content was not
            // read from the PBX and would be written over what is there.
            if (pool->reset_required || !from_pbx)
                visual_nav_button_set_confirm(send, text("text_cf_send"));
        }
    }
    // With the setting absent the default "1" applies and the button is shown; any other value
    // hides it, even from administrators.
    if (admin && std::strcmp(ini_get("variant:fn", "1"), "1") == 0)
        tool_button(registry, menubar, current, nullptr, "menu_pool_new", "/images/pbx_file_new.gif",
                    "pool_new", "page_pool_new", nullptr, nullptr, true);
    if (admin)
        tool_button(registry, menubar, current, nullptr, "menu_pool_load", "/images/load_off.gif",
                    "pool_load", "page_pool_load", nullptr, nullptr, true);
    // Plain saving needs a file to go back to, hence origin_kind 2; other pools have only the
    // "save as" button below.
    if (pool->loaded && pool->origin_kind == 2 && admin) {
        std::string target = std::string("/job?JXSID=") + sid;
        tool_button(registry, menubar, current, dirty ? "toolbtn@color:blue" : nullptr, "menu_pool_save",
                    "/images/save_off.gif", "pool_save", target.c_str(), pool_save_action, nullptr, false);
    }
    // A changed pool from a file turns both this button and the save button blue; a pool without
    // an origin has only this one to mark.
    if (pool->loaded && admin)
        tool_button(registry, menubar, current, dirty && !from_pbx ? "toolbtn@color:blue" : nullptr,
                    "menu_pool_save_as", "/images/save_as_off.gif", "pool_save_as", "page_pool_save_as",
                    remember_return_page, nullptr, true);
    if (pool->loaded) {
        const char *target = page->print_kind == 1   ? "page_print_html"
                             : page->print_kind == 2 ? "page_print_pdf"
                                                     : "page_print_html_pdf";
        visual_object *print = tool_button(registry, menubar, current, nullptr, "menu_print",
                                           "/images/print_off.gif", "print", target, nullptr, nullptr, false);
        // The three print pages share this prefix, so the button is inactive on each of them.
        // Comparing with the target would not do: on page_print_pdf with a print_kind of 0 the
        // target is page_print_html_pdf, which differs from the current page.
        if (std::strstr(current, "page_print_"))
            visual_nav_button_set_inactive_class(print, "menuactive");
    }
    if (remote_pbx_mode && pool->pbx_features && variables_get_int(pool->pbx_features, "reset_bug") != 0) {
        visual_object *note =
            visual_text_new(registry, "error",
                            "Bitte denken Sie daran, die Corvane nach der Konfiguration neu zu starten!", 1);
        if (menubar)
            visual_container_add(menubar, note);
        else
            visual_registry_add(registry, note);
    }
}

// The widgets must not keep the freed table: a restart sets it again.
void release_jxset_texts()
{
    // The widgets are detached before the table is released; in the other order they would for a
    // moment hold a freed table.
    visual_registry_clear_localizer();
    release_setup_texts();
}

int jxset_start(wsx_agent *)
{
    // Must come first, as setup_texts() below hands the table prepared here to the widgets.
    init_setup_texts(nullptr, ui_language());
    // The pages' widgets translate their texts with the PBX table.
    visual_registry_set_localizer(setup_texts());
    // The PBX texts live until the kernel ends, after the last request.
    smt_register_term_hook(release_jxset_texts);
    init_label_sheet_layouts();
    return 1;
}

// Answers one request in fixed steps: bring the page tree up to date, start reading a pool that
// was never loaded, apply the request and its posted fields, correct the current page if the pool
// does not allow it, then build and send. The later steps rely on the pool and the tree as the
// earlier ones left them.
void jxset_reply(wsx_agent *agent, smt_thread *thread)
{
    auto started = std::chrono::steady_clock::now();
    nl_state *state = agent->state;
    navigator_object *navigator = state->navigator;
    // Asserts that the pool exists, so the pages must have been registered once for this
    // navigator. A rebuild below keeps the same pool, and the pointer stays good.
    cfg_pool *pool = jxset_session_pool(navigator);
    // There is no early return in this function, so the buffer reaches wsx_send_page on every
    // path.
    safestring *page_text = page_buffer_new();
    // The tree follows the user's rights: a user who became or stopped
    // being an administrator gets the other tree now.
    navigator_page *top = navigator_find(navigator, "top");
    // A "top" page placed under "profi" marks the administrator's tree, so the registered tree
    // itself shows for which rights it was built. If "top" is under "profi" and user_is_admin now
    // gives 0, true meets false and the tree is rebuilt. Without a "top" page no change of rights
    // is reported.
    const bool expert_tree = top && top->parent && std::strcmp(top->parent, "profi") == 0;
    const bool rights_changed =
        top && expert_tree != (user_is_admin(user_of_session(web_users, navigator->session)) != 0);
    if (nl_return_rebuild(state) || rights_changed) {
        // Has to stay ahead of the reading below: clearing the variables later would wipe the
        // "forward" entry set there.
        variables_clear(navigator->vars);
        jxset_register_pages(agent, navigator);
    }
    // A page asked for by name that this user's tree does not hold, or no
    // longer allows, is answered with the not-found page.
    const char *jump = nl_field(state, "jump_page");
    // A pending "invalid" page already tells the user what is wrong with the session, so it must
    // not be replaced by the not-found page.
    const char *pending = navigator_pending(navigator);
    const bool session_invalid = pending && std::strcmp(pending, "invalid") == 0;
    if (nl_return_page(state) && !state->valid && !session_invalid && jump && *jump &&
        !nl_field(state, "return_page") && navigator_goto(navigator, "not_found", -1))
        navigator_commit(navigator);

    user_object *user = pool->user;
    if (user && !pool->loaded) {
        // An administrator reads the PBX at once in always-on mode, and
        // otherwise gets the configuration the server already holds (read
        // by another session, the control port or loaded at start-up).
        cfg_pool *local = cfgpool_manager_find(cfg_pools, "local");
        const bool local_ready = local && local->loaded && !local->locked;
        // The two tests differ on purpose of the rule above: an administrator for whom neither
        // source is ready gets no automatic read, and the pool stays unloaded for now. A user who
        // is no administrator goes through jxset_read_pbx_user instead.
        if (is_admin_right(user) && (framer_always_on() || local_ready)) {
            jxset_read_pbx(navigator, 0);
            variables_set(navigator->vars, "forward", job_progress_url(navigator->session));
        } else if (!user_is_admin(user)) {
            jxset_read_pbx_user(navigator, 0);
            variables_set(navigator->vars, "forward", job_progress_url(navigator->session));
        }
    }
    nl_check_cur_page(state);
    nl_apply_request(state);
    nl_dispatch_post(state);
    bool dirty = cfgp_accept_outside_changes(pool) != 0;
    // Tested after the posted fields were handled, so a pool found inconsistent by then leads to
    // the report in this same reply.
    if (!pool->ok) {
        navigator_goto(navigator, "data_integrity", -1);
        navigator_commit(navigator);
    }
    navigator_page *page = navigator_find(navigator, navigator_current(navigator));
    // While the pool is not loaded, only pages directly under "top" or "error" may be shown; a
    // request for any other page ends at "top".
    if (page && std::strcmp(page->parent, "top") != 0 && std::strcmp(page->parent, "error") != 0 &&
        !pool->loaded) {
        navigator_goto(navigator, "top", -1);
        navigator_commit(navigator);
    }
    // Looked up again because both corrections above may have changed the current page.
    page = navigator_find(navigator, navigator_current(navigator));
    JX_ASSERT(page);
    // Other replies go out without the title bar and toolbar, and a waiting job note stays in the
    // session until a full reply can show it.
    if (nl_full_reply(state)) {
        visual_registry *registry = navigator->registry;
        std::string menu_target = std::string("/menu?JXSID=") + navigator->session->id;
        visual_object *app = visual_nav_button_new(registry, {.class_style = "imgbtn",
                                                              .kind = 0,
                                                              .image = "/images/app_set_off.gif",
                                                              .hover_image = "/images/app_menu_on.gif",
                                                              .id = "app_menu",
                                                              .target = menu_target.c_str()});
        visual_nav_button_set_accesskey(app, 'm');
        safestring *version = safestring_new(64, 64);
        if (pool->loaded)
            pbx_version_text(pool, version);
        visual_object *menubar = nullptr;
        // Has to run before add_toolbar, because it fills in menubar, to which the buttons are
        // then added. The flags 7 and 6 differ only in the lowest bit, which is set for holders of
        // the "admin" right.
        visual_registry_add(registry, page_title_bar(page, registry, oem_logo_url(), safestring_cstr(version),
                                                     app, &menubar, is_admin_right(user) ? 7 : 6));
        safestring_free(version);
        // A job that ended well and asked for it is confirmed here.
        const char *note = variables_get(navigator->session->vars, "job_note_done");
        constexpr const char *kNotes[] = {"text_pbx_written", "text_pbx_read", "text_pbx_copied",
                                          "text_file_saved", "text_file_saved_copy"};
        // Only the five listed keys are accepted. Any other value is neither shown nor removed.
        if (note && std::any_of(std::begin(kNotes), std::end(kNotes),
                                [note](const char *key) { return std::strcmp(note, key) == 0; })) {
            error_log_add(navigator->errors, ERROR_LOG_INFO, text(note), "", 0);
            // Removed so that the next page does not repeat the confirmation, and only after
            // text(note) was called, since note points into this variable.
            variables_remove(navigator->session->vars, "job_note_done");
        }
        visual_registry_add(registry, page_error_box(page, registry, "errorlog"));
        if (std::strcmp(ini_get("debug:pagename", "0"), "1") == 0)
            visual_registry_add(registry, visual_text_new(registry, "text", page->name, 0));
        add_toolbar(registry, menubar, navigator, page, pool, user, dirty);
        nl_check_cur_page(state);
        nl_forward(state, page);
        // An upload is taken by the page that offers it, in this request
        // only; one posted to any other page is dropped.
        variables_remove(navigator->vars, "upload_data");
        variables_remove(navigator->vars, "upload_filename");
        if (!pool->ok)
            jxset_integrity_report(registry, navigator, pool);
    }
    wsx_send_page(agent, thread, page, title_of(pool).c_str(), page_text);
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    log_message("Time: %lims\n", static_cast<long>(elapsed.count()));
}

// Ties the functions above to the agent. destroy_navigator is the entry that limits the pool's
// life to that of the navigator; the alias list ends with a null pointer.
const wsx_application kJxset = {
    .agent_name = "wsx_jxset",
    .aliases = {"jxset", nullptr},
    .language = "jxset",
    .texts_required = 0,
    .application = "jxset",
    .dialog = WSX_DIALOG_FULL,
    .register_pages = jxset_register_pages,
    .reply = jxset_reply,
    .start = jxset_start,
    .destroy_navigator = jxset_navigator_free,
};

} // namespace

// For callers that cannot go on without a pool: a missing one trips the assertion instead of being
// returned as null.
cfg_pool *jxset_session_pool(navigator_object *navigator)
{
    cfg_pool *pool = cfgpool_manager_find(cfg_pools, navigator->session->id);
    JX_ASSERT(pool);
    return pool;
}

void jxset_integrity_report(visual_registry *registry, navigator_object *navigator, cfg_pool *pool)
{
    // Ends in "integrity_error." so that each download only appends its extension and parameters;
    // adding "jxf&mimetype=..." gives the file name integrity_error.jxf.
    const std::string base = std::string("location:/download?JXSID=") + navigator->session->id +
                             "&page=page_pool_save_as&filename=integrity_error.";
    visual_registry_add(registry, visual_text_new(registry, "error", text("err_data_integrity"), 1));
    // A missing origin is shown as empty text. Otherwise only the part after the last slash
    // appears: "a/b/check.x" becomes "check.x", and a name without a slash is shown whole.
    const char *origin = pool->error_origin ? pool->error_origin : "";
    const char *slash = std::strrchr(origin, '/');
    visual_registry_add(registry, visual_text_new(registry, "text", slash ? slash + 1 : origin, 1));
    // Large enough for every int: "line: " takes 6 characters, the longest 32-bit number 11 with
    // its sign, and the terminator 1, together 18.
    char line[32];
    std::snprintf(line, sizeof line, "line: %i", pool->error_position);
    visual_registry_add(registry, visual_text_new(registry, "text", line, 1));
    std::string set = base + "jxf&mimetype=application/octet-stream";
    visual_registry_add(
        registry, visual_nav_button_new(registry, {.label = text("text_dl_ie_set"), .target = set.c_str()}));
    visual_registry_add(registry, page_line_breaks(registry, 1));
    std::string analyse = base + "qkf&mimetype=application/octet-stream&p1=ascii";
    visual_registry_add(registry, visual_nav_button_new(registry, {.label = text("text_dl_ie_analyse"),
                                                                   .target = analyse.c_str()}));
    char version[64];
    std::snprintf(version, sizeof version, "VA-Vorir Urizod Version %s", "3.3.20");
    visual_registry_add(registry, visual_text_new(registry, "text", version, 1));
    visual_registry_add(registry, visual_text_new(registry, "text", system_type_text(), 1));
    visual_registry_add(registry, visual_nav_button_new(registry, {.label = text("text_ie_recover"),
                                                                   .id = "ie_recover",
                                                                   .target = "top",
                                                                   .click = pool_reset_action}));
}

int client_cfg_notify(const char *argument, int job_nr)
{
    (void)job_nr;
    // The argument comes from a job line: only a known user's clients are
    // told, never a name made up in a script.
    if (!argument || !*argument || !web_users || !user_manager_find(web_users, argument))
        return 0;
    // The message says only that the key "config" changed. The user's name is not part of it but
    // goes to cti_dispatch separately, as the recipient.
    safestring *line = safestring_new(64, 64);
    safestring_append(line, "*|changed ");
    xmlstr_put(line, "key", "config");
    cti_dispatch(argument, safestring_cstr(line));
    safestring_free(line);
    return 0;
}

int wsx_jxset_init()
{
    // The application must be set before the agent is declared, as the declaration receives
    // nothing but the agent.
    g_agent.app = &kJxset;
    if (wsx_agent_declare(&g_agent) != 0)
        return -1;
    // Reached only when the agent was accepted, so a refused application leaves no job function
    // behind.
    job_func_register("client_cfg_notify", [](const char *argument, std::int32_t job_nr) {
        return client_cfg_notify(argument, job_nr);
    });
    return 0;
}
