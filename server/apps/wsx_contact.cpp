/*
 * Runs the contact application as one agent of the shared frame: the start opens the database,
 * registers the contact actions for remote calls and runs the hooks other modules left. Each new
 * navigator then gets its page tree, value handlers and editors. Ordinary requests go through
 * contact_reply, which applies fields and posts before it builds the page. A request with the
 * field "call" takes a short path without session or navigator and is answered by call_reply.
 * Hooks must be added before the agent starts, because they run once, at that point.
 */
#include "server/apps/wsx_contact.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <vector>

#include "server/apps/contact_rpc.h"
#include "server/apps/wsx_agent.h"
#include "server/base/error_log.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/base/xmlstr.h"
#include "server/kernel/wsxmsg.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_numbers.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_strtab.h"
#include "server/recordpages/contact_editors.h"
#include "server/recordpages/contact_pages.h"
#include "server/records/contact_db.h"
#include "server/settings/run_objects.h"
#include "server/settings/settings.h"
#include "server/shell/jxcti.h"
#include "server/webdata/db_manager.h"
#include "server/webdata/db_value_handler.h"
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
// Filled by wsx_contact_add_open_hook and run in the order of adding.
std::vector<contact_open_hook> g_open_hooks;

const char *text(const char *key)
{
    return wsx_text(&g_agent, key);
}

cfg_pool *local_pool()
{
    return cfg_pools ? cfgpool_manager_find(cfg_pools, "local") : nullptr;
}

// Never returns null: a missing environment or variable gives an empty string, which call_reply
// takes as "do not dial".
const char *remote_address(nl_state *state)
{
    const char *address = state->env ? jx_strtab_get(state->env, "REMOTE_ADDR") : nullptr;
    return address ? address : "";
}

// Without an open database the application stays off: no alias, no
// contact actions at /rpc, no open hooks.
int contact_start(wsx_agent *)
{
    // An already open database is kept, so a second start does not open it again.
    if (!contact_db()) {
        char path[512];
        contact_db_open(contact_db_path(path, sizeof path));
    }
    // Both are needed: contact_db for the open database, and the entry "contact" in the manager
    // because add_value_handlers looks it up there by name.
    if (!contact_db() || !db_find(databases, "contact")) {
        jx_console_print("could not open contact database: contact disabled");
        return 0;
    }
    // Texts are set first, so the remote actions and hooks that follow can already use them.
    contact_set_texts(g_agent.texts);
    if (rpc_methods)
        contact_rpc_register(rpc_methods);
    for (contact_open_hook hook : g_open_hooks)
        hook();
    return 1;
}

// The page tree.
void contact_register_pages(wsx_agent *, navigator_object *navigator)
{
    navigator_clear_pages(navigator);
    // step_of names the page from which this one is reached. The rows form the path top,
    // page_contact, page_contact_pb, and each page stands after its predecessor, so the step is
    // added when both exist.
    struct row {
        const char *name, *title, *parent;
        int print_kind;
        const char *step_of;
        navigator_page_build_function build;
        navigator_page_callback second_pass;
    };
    const row rows[] = {
        {"top", "page_top", "contact", 1, nullptr, contact_page_top, contact_page_top_second},
        {"page_contact", "page_contact", "contact", 0, "top", contact_page_contact,
         contact_page_contact_second},
        {"page_contact_pb", "page_contact_pb", "contact", 0, "page_contact", contact_page_pb,
         contact_page_pb_second},
    };
    for (const row &r : rows) {
        navigator_page *page =
            navigator_page_new(r.name, text(r.title), r.parent, nullptr, r.build, r.print_kind);
        page->second_pass = r.second_pass;
        navigator_add_page(navigator, page);
        if (r.step_of)
            navigator_add_step(navigator, r.step_of, r.name);
    }
}

// Runs whenever a navigator is created and reuses a manager "vhm" that is already there.
void add_value_handlers(navigator_object *navigator)
{
    auto *manager = static_cast<db_value_handler_manager *>(navigator_object_get(navigator, "vhm"));
    if (!manager) {
        manager = dbvh_manager_new(navigator);
        navigator_object_add(navigator, "vhm", manager, dbvh_manager_free_void);
    }
    sqlite3 *database = db_find(databases, "contact");
    struct row {
        const char *name, *table;
        int automatic_key;
        const char *key;
    };
    static constexpr row rows[] = {
        {"vh_browser", "contact", 1, "id"},         {"vh_contact", "contact", 1, "id"},
        {"vh_comm", "communication", 1, "comm_id"}, {"vh_addr", "address", 1, "addr_id"},
        {"vh_note", "note", 1, "note_id"},          {"vh_phonebook", "communication", 1, "comm_id"},
        {"vh_clip", nullptr, 0, nullptr},           {"vh_meta", "meta", 0, nullptr},
    };
    for (const row &r : rows) {
        // An existing clipboard handler is kept with what it holds; the other handlers are created
        // anew.
        if (std::strcmp(r.name, "vh_clip") == 0 && dbvh_manager_find(manager, r.name))
            continue;
        dbvh_manager_add(manager, dbvh_new(database, r.name, r.table, r.automatic_key, r.key));
    }
}

// The pages come first, then the handlers, then the editors that work on them.
void contact_create_navigator(wsx_agent *agent, navigator_object *navigator)
{
    contact_register_pages(agent, navigator);
    add_value_handlers(navigator);
    contact_editors_install(navigator);
}

// The presence of the field decides, not its value. The frame asks this before it looks at the
// session.
int is_call_request(wsx_agent *agent)
{
    return nl_field(agent->state, "call") != nullptr;
}

// Click-to-dial: no session; the client registered from the request's
// address dials.
void call_reply(wsx_agent *agent, smt_thread *thread)
{
    nl_state *state = agent->state;
    cfg_pool *pool = local_pool();
    JX_ASSERT(pool);
    const char *address = remote_address(state);
    // Without an address there is no client to pick, so nothing is dialled, but the request still
    // gets its reply below.
    if (*address) {
        safestring *number = safestring_new(64, 64);
        // The number goes through the pool's rules first, which is why the pool must exist here.
        normalize_number(pool, nl_field(state, "call"), number);
        safestring *line = safestring_new(128, 128);
        safestring_append(line, address);
        safestring_append(line, "|dial num=\"1\" num1=\"");
        // The number comes from the request and stands inside a quoted attribute; unescaped, a
        // quote in it would end the attribute early. The number 0123 gives the attribute
        // num1="0123" after the address and the dial command.
        xmlstr_put_escaped(line, safestring_cstr(number));
        safestring_append(line, "\"");
        cti_dispatch(nullptr, safestring_cstr(line));
        safestring_free(line);
        safestring_free(number);
    }
    // The blank line first: the body has no header lines.
    static constexpr char reply[] = "\n<ok/>";
    // The length leaves out the closing zero byte: the array has 7 bytes and 6 are sent, the
    // newline and the five characters of the tag. The reply queue belongs to the state, so the
    // send comes before nl_free.
    send_wsx_bin(&state->reply_queue, &thread->queue->qid, nullptr, nullptr, nullptr, 0, sizeof reply - 1,
                 reply);
    nl_free(state);
    agent->state = nullptr;
}

// Handles a request that has passed the frame's session and user checks. The order matters: the
// page tree is settled first, then fields and posts are applied, and only then is the page chosen
// and built.
void contact_reply(wsx_agent *agent, smt_thread *thread)
{
    nl_state *state = agent->state;
    navigator_object *navigator = state->navigator;
    cfg_pool *pool = local_pool();
    if (!pool || !pool->loaded)
        error_log_add(navigator->errors, 0, text("text_warning"), text("text_warning_pool"), 0);

    nl_return_page(state);
    if (nl_return_rebuild(state))
        contact_register_pages(agent, navigator);
    nl_check_cur_page(state);
    contact_editors_install(navigator);
    nl_apply_request(state);
    variables_set(navigator->vars, "REMOTE_ADDR", remote_address(state));
    safestring *page_text = page_buffer_new();
    // A link with "contactid" loads that contact and moves to its page, whatever page was current.
    // This happens before the posts, so they meet the loaded contact.
    if (const char *contactid = nl_field(state, "contactid")) {
        contact_editor_load(navigator, nl_parse_int(contactid));
        navigator_goto(navigator, "page_contact", 0);
    }
    nl_dispatch_post(state);
    // A flag left in the navigator by an earlier step. It is removed after the job is started, so
    // one change writes the configuration once.
    if (variables_get(navigator->vars, "start_set_w_thread")) {
        local_config_write_job();
        variables_remove(navigator->vars, "start_set_w_thread");
    }
    // Leaving a page cancels what is open in the value handlers, so half-finished edits do not
    // appear on the next page.
    const char *changed = variables_get(navigator->vars, "page_changed");
    if (changed && std::strcmp(changed, "1") == 0)
        if (auto *manager = static_cast<db_value_handler_manager *>(navigator_object_get(navigator, "vhm")))
            dbvh_manager_cancel_all(manager);

    navigator_page *page = navigator_find(navigator, navigator_current(navigator));
    JX_ASSERT(page);
    // Page "top" is the start of the path, so the history is emptied there and the back button
    // does not lead into old pages.
    if (std::strcmp(page->name, "top") == 0)
        navigator_history_clear(navigator, 0);
    // The dialog has already checked the user, so a missing one here is a broken rule of the
    // program and not a case to answer.
    user_object *user = user_of_session(web_users, state->session);
    JX_ASSERT(user);
    if (nl_full_reply(state)) {
        visual_registry *registry = navigator->registry;
        std::string menu = std::string("/menu?JXSID=") + state->session->id;
        visual_object *application =
            visual_nav_button_new(registry, {.class_style = "imgbtn",
                                             .kind = 0,
                                             .image = "/images/app_contact_off.gif",
                                             .hover_image = "/images/app_menu_on.gif",
                                             .id = "app_menu",
                                             .target = menu.c_str()});
        visual_nav_button_set_accesskey(application, 'm');
        visual_registry_add(registry, page_title_bar(page, registry, "/images/oem.gif", nullptr, application,
                                                     nullptr, TITLE_BAR_BACK));
        visual_registry_add(registry, page_error_box(page, registry, "errorlog"));
        nl_invalid_spacing(state);
        nl_forward(state, page);
    }
    std::string title = std::string(text("title")) + " - " + (user_name(user) ? user_name(user) : "");
    wsx_send_page(agent, thread, page, title.c_str(), page_text);
}

const wsx_application kContact = {
    .agent_name = "wsx_contact",
    .aliases = {"contact", nullptr}, // installed only when the database opened
    .language = "contact",
    .texts_required = 0,
    .application = "contact",
    .dialog = WSX_DIALOG_CONTACT,
    .register_pages = contact_create_navigator,
    .reply = contact_reply,
    .start = contact_start,
    .is_call_request = is_call_request,
    .call_reply = call_reply,
};

} // namespace

// Adding the same hook twice keeps one entry, so it runs once per start. A hook added after the
// start is stored but waits for the next one.
void wsx_contact_add_open_hook(contact_open_hook hook)
{
    // A server started again in one process adds its hooks again.
    if (std::find(g_open_hooks.begin(), g_open_hooks.end(), hook) == g_open_hooks.end())
        g_open_hooks.push_back(hook);
}

// Only declares the agent. The database is opened later by contact_start in the agent's own
// thread, so a 0 here does not mean that the database could be opened.
int wsx_contact_init()
{
    g_agent.app = &kContact;
    return wsx_agent_declare(&g_agent);
}
