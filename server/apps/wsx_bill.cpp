// The call-billing application, alias "bill".
#include "server/apps/wsx_bill.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "server/apps/wsx_agent.h"
#include "server/base/error_log.h"
#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/link/job_factory.h"
#include "server/link/job_func.h"
#include "server/link/jxjob.h"
#include "server/pbxdata/billpool.h"
#include "server/pbxdata/billpool_manager.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_strtab.h"
#include "server/recordpages/bill_filter.h"
#include "server/recordpages/bill_page.h"
#include "server/recordpages/bill_panes.h"
#include "server/recordpages/bill_print.h"
#include "server/records/bill_db.h"
#include "server/settings/run_objects.h"
#include "server/settings/settings.h"
#include "server/webdata/db_manager.h"
#include "server/webdata/db_value_handler.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_extra_db.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_text.h"

namespace
{

wsx_agent g_agent;

const char *text(const char *key)
{
    return wsx_text(&g_agent, key);
}

// Gives null both before the pool manager exists and when it holds no pool "local", so callers
// test one pointer for the two cases.
bill_pool *local_bills()
{
    return bill_pools ? billpool_manager_find(bill_pools, "local") : nullptr;
}

// Clearing first lets the same navigator run this again: bill_navigator_setup calls it at creation
// and bill_reply on a rebuild. The value handlers are left alone, so a rebuild renews the page
// tree without losing them.
void bill_register_pages(navigator_object *navigator)
{
    navigator_clear_pages(navigator);
    navigator_add_page(navigator, navigator_page_new("page_bill_print_html", text("page_bill_print"), "bill",
                                                     nullptr, bill_print_page_build, 0));
    navigator_page *top = navigator_page_new("top", text("page_top"), "bill", nullptr, bill_page_build, 2);
    // The page "top" carries the hooks for CSV export and printing. The toolbar's export link
    // names "top" as its page for this reason, so the two must change together.
    top->second_pass = bill_page_second_pass;
    top->download = bill_csv_export;
    top->print_pdf = bill_print;
    navigator_add_page(navigator, top);
}

// The value handlers of a navigator, in the order they are created.
struct handler_row {
    const char *name;
    const char *table;
    int automatic_key;
    const char *key;
    // This number also decides whether the handler gets an owner, a type and bill_filter_reload.
    // Both -1 and the BILL_FILTER_ values are stored as "type"; -2 skips the whole block.
    int filter_type; // -2: no filter handler; -1: all types
    int reload;      // -1: not loaded at creation
};
// A row is read from left to right: "vh_filter_carrier" works on table "filter" with the automatic
// key "id", gets the type BILL_FILTER_CARRIER and is loaded at creation with argument 3. "vh_bill"
// has -2 and -1, so it gets no owner or type and stays unloaded. The "vh_stat_" rows name no table
// or key.
constexpr handler_row kHandlers[] = {
    {"vh_bill", "stdbill", 1, "_ROWID_", -2, -1},
    {"vh_filter", "filter", 1, "id", -1, 0},
    {"vh_filter_time", "filter", 1, "id", BILL_FILTER_TIME, 0},
    {"vh_filter_number", "filter", 1, "id", BILL_FILTER_NUMBER, 0},
    {"vh_filter_line", "filter", 1, "id", BILL_FILTER_LINE, 0},
    {"vh_filter_carrier", "filter", 1, "id", BILL_FILTER_CARRIER, 3},
    {"vh_filter_project_id", "filter", 1, "id", BILL_FILTER_PROJECT, 7},
    {"vh_filter_users", "filter", 1, "id", BILL_FILTER_USER, 0},
    {"vh_filter_inout", "filter", 1, "id", BILL_FILTER_INOUT, 0},
    {"vh_filter_newold", "filter", 1, "id", BILL_FILTER_NEWOLD, 0},
    {"vh_archives", "archive", 1, "id", -2, 0},
    {"vh_jumper", "stdbill", 1, "id", -2, -1},
    {"vh_stat_comp_u", nullptr, 0, nullptr, -2, -1},
    {"vh_stat_comp_l", nullptr, 0, nullptr, -2, -1},
    {"vh_stat_comp_p", nullptr, 0, nullptr, -2, -1},
    {"vh_stat_prog", nullptr, 0, nullptr, -2, -1},
    {"vh_stat_prog_min", nullptr, 0, nullptr, -2, -1},
    {"vh_stat_prog_detail", nullptr, 0, nullptr, -2, -1},
    {"vh_meta", "meta", 0, nullptr, -2, -1},
    {"vh_objects", "objects", 1, "object_id", -2, 0},
};

// Create-Navigator-Object.
void navigator_setup(wsx_agent *, navigator_object *navigator)
{
    bill_navigator_setup(navigator);
}

// Answers with a redirect page instead of the application's own and ends the request. The state is
// freed and the agent's pointer cleared, so a caller must return at once and not touch its own
// copy of the state.
void redirect_to_menu(wsx_agent *agent, smt_thread *thread)
{
    nl_state *state = agent->state;
    nl_redirect_page(state, "/menu", nullptr);
    safestring *page = safestring_new(512, 256);
    nl_reply_headers(state, page);
    // The send needs the state, so it comes before nl_free.
    nl_send_page(state, thread, page);
    nl_free(state);
    agent->state = nullptr;
}

visual_object *tool_button(visual_registry *registry, const char *label, const char *image, const char *id,
                           const char *target, visual_nav_button_click click, void *data)
{
    return visual_nav_button_new(registry, {.class_style = "toolbtn",
                                            .label = label,
                                            .image = image,
                                            .id = id,
                                            .target = target,
                                            .click = click,
                                            .user_data = data});
}

// Fills the menubar that page_title_bar handed out, so it can run only after the title bar is
// built. The buttons appear in the order they are added here.
void build_toolbar(navigator_object *navigator, navigator_page *page, visual_object *menubar,
                   const std::string &job_url)
{
    visual_registry *registry = navigator->registry;
    session_object *session = navigator->session;
    const std::string help =
        std::string("javascript:open_help_window('/help/bill_") + ui_language() + ".html')";
    visual_container_add(menubar, visual_nav_button_new(registry, {.class_style = "toolbtn@width:4em",
                                                                   .image = "/images/hs_0006.gif",
                                                                   .target = help.c_str()}));
    visual_container_add(menubar, tool_button(registry, text("menu_read_pbx"), "/images/pbx_recv_off.gif",
                                              "pool_pbx_rcv", job_url.c_str(), bill_read_pbx_click, nullptr));
    // Shares the click function and job address with the button before it. The user data is what
    // tells them apart: null there, 1 here.
    visual_container_add(menubar, tool_button(registry, text("menu_read_pbx_all"), "/images/pbx_recv_off.gif",
                                              "pool_pbx_rcv_all", job_url.c_str(), bill_read_pbx_click,
                                              reinterpret_cast<void *>(1)));
    visual_object *print = tool_button(registry, text("menu_print"), "/images/print_off.gif", "print",
                                       "page_bill_print_html", nullptr, nullptr);
    // Matches on the start of the print page's name, so "page_bill_print_html" marks the button as
    // active while "top" does not.
    if (std::strstr(page->name, "page_bill_print_"))
        visual_nav_button_set_inactive_class(print, "menuactive");
    visual_container_add(menubar, print);
    // The button shows the present state of "use_pb": 1 gives the open book and "menu_use_pb", 0
    // the closed book and "menu_use_pb_not". New navigators start with 1.
    const bool use_pb = variables_get_int(navigator->vars, "use_pb") != 0;
    visual_container_add(menubar,
                         tool_button(registry, text(use_pb ? "menu_use_pb" : "menu_use_pb_not"),
                                     use_pb ? "/images/book_open_off.gif" : "/images/book_closed_off.gif",
                                     "use_pb", nullptr, bill_use_pb_click, nullptr));
    // The download agent serves this navigator's "top".
    variables_set(session->vars, "dl_for_task", "bill");
    // The session id travels in the address, and "page=top" selects the page whose download hook
    // is bill_csv_export.
    const std::string export_target = std::string("location:/download?JXSID=") + session->id +
                                      "&page=top&filename=export.csv&mimetype=application/octet-stream";
    visual_container_add(menubar, tool_button(registry, text("menu_export"), "/images/export_off.gif",
                                              "export", export_target.c_str(), nullptr, nullptr));
}

// What the last reading brought, for the page that asked for it.
struct read_result {
    int records = 0;
    const char *reason = nullptr; // language key when nothing was stored
};
// Written by pool_to_db at the end of a reading and read by report_reading. There is one for the
// whole process, so each reading overwrites the figures of the one before.
read_result g_last_read;

// After a reading that this page started: how many records it stored, or
// why none.
void report_reading(navigator_object *navigator)
{
    // The note lives in the session and must equal "bill"; a note left for another application is
    // neither reported nor removed here.
    const char *note = variables_get(navigator->session->vars, "job_note_done");
    if (!note || std::strcmp(note, "bill") != 0)
        return;
    // Removed before the message is written, so the next page of this session does not report the
    // same reading again.
    variables_remove(navigator->session->vars, "job_note_done");
    if (g_last_read.reason) {
        error_log_add(navigator->errors, ERROR_LOG_INFO, text("text_bills_read_none"),
                      text(g_last_read.reason), 0);
        return;
    }
    // One record has a text of its own without a number; other counts are put into
    // "text_bills_read". A count of 0 does not get here, because pool_to_db then sets a reason.
    error_log_add(navigator->errors, ERROR_LOG_INFO,
                  g_last_read.records == 1
                      ? text("text_bills_read_one")
                      : localize_format(g_agent.texts, "text_bills_read", g_last_read.records),
                  "", 0);
}

// Serves one request: check the right, settle the current page, apply fields and posts, then build
// and send. The page is looked up after the posts because they may change it. Each path ends with
// the state freed, either by redirect_to_menu or by wsx_send_page.
void bill_reply(wsx_agent *agent, smt_thread *thread)
{
    nl_state *state = agent->state;
    navigator_object *navigator = state->navigator;
    nl_force_full_reply(state);
    user_object *user = user_of_session(web_users, state->session);
    // Checked on each request and before any posted field is applied, so a user without the right
    // "bill" changes nothing in the navigator.
    if (!user || !user_right(user, "bill")) {
        redirect_to_menu(agent, thread);
        return;
    }
    // Failed statements of this request go to the page's error box.
    current_error_log = navigator->errors;
    cfg_pool *pool = cfg_pools ? cfgpool_manager_find(cfg_pools, "local") : nullptr;
    // A missing or unloaded pool only adds a notice to the error box; the stored records can still
    // be browsed.
    if (!pool || !pool->loaded)
        error_log_add(navigator->errors, ERROR_LOG_INFO, text("text_warning"), text("text_warning_pool"), 0);

    nl_return_page(state);
    const bool rebuild = nl_return_rebuild(state) != 0;
    if (rebuild)
        bill_register_pages(navigator);
    // Runs after a possible rebuild, so the current page is checked against the new page tree and
    // not the cleared one.
    nl_check_cur_page(state);
    nl_apply_request(state);
    if (const char *address = jx_strtab_get(state->env, "REMOTE_ADDR"))
        variables_set(navigator->vars, "REMOTE_ADDR", address);
    safestring *page_text = page_buffer_new();
    const std::string job_url = job_progress_url(state->session);

    nl_dispatch_post(state);
    if (variables_get_int(navigator->vars, "page_changed"))
        dbvh_manager_cancel_all(vh_manager_of(navigator));
    if (rebuild) {
        // Puts the browser back to -1, the offset that bill_navigator_setup gives a new "vh_bill".
        if (db_value_handler *bill = vh_find(navigator, "vh_bill"))
            variables_set_int(bill->vars, "limit_offset", -1);
        variables_set_int(navigator->vars, "skip_count", 0);
    }
    // Looked up again after the posts were dispatched, since a click may have moved to another
    // page. The rest of the function relies on this page existing.
    navigator_page *page = navigator_find(navigator, navigator_current(navigator));
    JX_ASSERT(page);

    if (nl_full_reply(state)) {
        visual_registry *registry = navigator->registry;
        // The application's icon leads back to the menu, as in every application.
        const std::string menu = std::string("/menu?JXSID=") + navigator->session->id;
        visual_object *application =
            visual_nav_button_new(registry, {.class_style = "imgbtn",
                                             .kind = 0,
                                             .image = "/images/app_bill_off.gif",
                                             .hover_image = "/images/app_menu_on.gif",
                                             .id = "app_menu",
                                             .target = menu.c_str()});
        visual_nav_button_set_accesskey(application, 'm');
        visual_object *menubar = nullptr;
        // The call also fills menubar, which build_toolbar needs below.
        visual_registry_add(
            registry, page_title_bar(page, registry, "/images/oem.gif", nullptr, application, &menubar, 3));
        // Comes before the error box is created, so that the result of a reading is already in the
        // log the box shows.
        report_reading(navigator);
        visual_registry_add(registry, page_error_box(page, registry, "errorlog"));
        build_toolbar(navigator, page, menubar, job_url);
        nl_invalid_spacing(state);
        nl_forward(state, page);
    }
    const std::string title = std::string(text("title")) + " - " + (user_name(user) ? user_name(user) : "");
    // Set once the page is built, so the next request finds 1 while it builds, unless a rebuild
    // puts it back to 0 first.
    variables_set_int(navigator->vars, "skip_count", 1);
    wsx_send_page(agent, thread, page, title.c_str(), page_text);
    // Reset only after the page is sent, so statements run while building it still report to this
    // navigator. The state is already freed here and must not be used.
    current_error_log = nullptr;
}

// Hands the language table to the bill pages, which are built outside this agent. The 1 lets the
// start go on; 0 would stop the server.
int start(wsx_agent *agent)
{
    bill_pages_set_language(agent->texts);
    return 1;
}

const wsx_application kBill = {
    .agent_name = "wsx_bill",
    .aliases = {"bill", nullptr},
    .language = "bill",
    .texts_required = 0,
    .application = "bill",
    .dialog = WSX_DIALOG_FULL,
    .register_pages = navigator_setup,
    .reply = bill_reply,
    .start = start,
};

// Runs as the last step of a reading job: moves the records of pool "local" into the database and
// leaves the outcome in g_last_read for the page. The return value passes the import's failure on
// to the job.
int pool_to_db(const char *, std::int32_t)
{
    bill_pool *bills = local_bills();
    cfg_pool *pool = cfg_pools ? cfgpool_manager_find(cfg_pools, "local") : nullptr;
    const int failed = bill_import_pool(bills);
    // What was stored, not what the PBX sent: after a restart the PBX may
    // send records the database holds already.
    const long stored = failed ? 0 : bill_import_last_stored();
    g_last_read.records = static_cast<int>(stored);
    // The first match wins. A failed import names the missing configuration pool if there is none,
    // otherwise a general failure. A good import that stored 0 records gives "text_bills_none";
    // one that stored 12 gives null, and the page reports the count.
    g_last_read.reason = failed && !pool ? "text_bills_no_pool"
                         : failed        ? "text_bills_failed"
                         : stored == 0   ? "text_bills_none"
                                         : nullptr;
    return failed;
}

} // namespace

void bill_navigator_setup(navigator_object *navigator)
{
    // The manager "vhm" marks a navigator that is already set up. A second call therefore keeps
    // the user's variables and handlers and renews just the page tree.
    if (!navigator_object_get(navigator, "vhm")) {
        variables_set_int(navigator->vars, "use_pb", 1);
        variables_set(navigator->vars, "bill_arch", "stdbill");
        if (!variant_has_feature(0))
            variables_set_int(navigator->vars, "calc_mode", 1);
        db_value_handler_manager *manager = dbvh_manager_new(navigator);
        navigator_object_add(navigator, "vhm", manager, dbvh_manager_free_void);
        sqlite3 *db = bill_db();
        const char *owner = bill_owner(navigator);
        for (const handler_row &row : kHandlers) {
            db_value_handler *handler = dbvh_new(db, row.name, row.table, row.automatic_key, row.key);
            dbvh_manager_add(manager, handler);
            // Owner, type and reload function must be in place before the dbvh_reload below, which
            // runs the first load with them.
            if (row.filter_type != -2) {
                // Filter handlers hold only their owner's rows.
                variables_set(handler->vars, "owner", owner);
                variables_set_int(handler->vars, "type", row.filter_type);
                handler->reload = bill_filter_reload;
            }
            if (std::strcmp(row.name, "vh_bill") == 0)
                variables_set_int(handler->vars, "limit_offset", -1);
            // The row's number is passed through the pointer argument itself, so the reload
            // function must read it as a number and not follow it. A row with 0 passes null and is
            // still loaded.
            if (row.reload >= 0)
                dbvh_reload(handler, reinterpret_cast<void *>(static_cast<long>(row.reload)));
        }
        bill_editors_install(navigator);
    }
    bill_register_pages(navigator);
}

// The negative results are marks, not figures: -2 means the job had no value, -1 that the value
// lacked that item. Note the order: level comes first in the text, though size is the first
// output.
void bill_fill_from_kw_g(const char *value, bool with_argument, int *size, int *level)
{
    if (!value) {
        *size = -2;
        *level = -2;
    } else if (const char *equals = std::strchr(value, '='); !equals) {
        *size = -1;
        *level = -1;
    } else {
        // Splits by hand so that empty items keep their place. "G=1,40,500" gives the items 1, 40
        // and 500, thus level 40 and size 500. "G=1,40" gives level 40 and size -1, and "G=1" has
        // too few items, so both are -1.
        std::vector<std::string> items;
        std::string item;
        for (const char *p = equals + 1;; ++p) {
            if (*p == ',' || *p == '\0') {
                items.push_back(item);
                item.clear();
                if (!*p)
                    break;
            } else {
                item += *p;
            }
        }
        if (items.size() < 2) {
            *size = -1;
            *level = -1;
        } else {
            *level = std::atoi(items[1].c_str());
            *size = items.size() > 2 ? std::atoi(items[2].c_str()) : -1;
        }
    }
    // Applied last, so it also replaces the marks: without a value the result is size -2 and level
    // 0.
    if (with_argument)
        *level = 0;
}

// The marks -1 and -2 are passed to the pool like real figures. A missing pool is not an error,
// and the job step succeeds either way.
int bill_ringbuffer_query(const char *argument, int job_nr)
{
    int size, level;
    bill_fill_from_kw_g(job_value(job_nr, "kw_G"), argument != nullptr, &size, &level);
    if (bill_pool *pool = local_bills())
        billpool_set_fill(pool, size, level);
    return 0;
}

int wsx_bill_init()
{
    job_func_register("bill_pool_to_db", pool_to_db);
    job_func_register("bill_ringbuffer_query", [](const char *argument, std::int32_t job_nr) {
        return bill_ringbuffer_query(argument, job_nr);
    });
    bill_schedule_update();

    char path[1024];
    bill_db_path(path, sizeof path);
    // Keeps the path up to and including the last slash. Without a slash, find_last_of gives npos,
    // adding 1 wraps to 0, and the empty result skips the mkdir.
    const std::string directory = std::string(path).substr(0, std::string(path).find_last_of('/') + 1);
    if (!directory.empty())
        ::mkdir(directory.c_str(), 0700);
    sqlite3 *db = databases ? db_open(databases, "bill", path, bill_db_upgrade) : nullptr;
    // Version 2 is required even after db_open was given the upgrade function. On another version
    // the database is closed again, which also takes "bill" out of use for the other modules, and
    // the agent is not declared.
    if (!db || bill_db_version(db) != 2) {
        if (db)
            db_close(databases, "bill");
        jx_console_print("could not open bill database: bill disabled!");
        return 1;
    }
    // The row must be set before the declaration, which reads the agent's name and aliases from
    // it.
    g_agent.app = &kBill;
    return wsx_agent_declare(&g_agent);
}
