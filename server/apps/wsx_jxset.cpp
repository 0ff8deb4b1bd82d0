// The configuration application, alias "jxset".  Each session that opens it
// gets a pool of its own, named by the session id, which lives exactly as
// long as the session's navigator; a pool that was never loaded is first
// read from the PBX through the job page.
#include "server/apps/wsx_jxset.h"

#include <chrono>
#include <cstring>
#include <string>

#include "server/apps/wsx_agent.h"
#include "server/base/safestring.h"
#include "server/base/scron.h"
#include "server/base/variables.h"
#include "server/base/xmlstr.h"
#include "server/link/job_factory.h"
#include "server/link/job_func.h"
#include "server/link/jxframer.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/run_objects.h"
#include "server/pbxdata/settings.h"
#include "server/pbxpages/jxset_pages.h"
#include "server/platform/jx_assert.h"
#include "server/shell/jxcti.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/session_manager.h"
#include "server/webfw/user_manager.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_text.h"

namespace
{

wsx_agent g_agent;

const char *text(const char *key)
{
    return wsx_text(&g_agent, key);
}

void jxset_navigator_free(void *object)
{
    auto *navigator = static_cast<navigator_object *>(object);
    if (navigator->session)
        cfgpool_manager_remove(cfg_pools, navigator->session->id);
    navigator_free(navigator);
}

void jxset_register_pages(wsx_agent *, navigator_object *navigator)
{
    session_object *session = navigator->session;
    // The pool comes with the navigator; a rebuild keeps it.
    cfg_pool *pool = cfgpool_manager_find(cfg_pools, session->id);
    if (!pool) {
        pool = cfgpool_manager_add(cfg_pools, session->id, "tovik", 0, 1);
        JX_ASSERT(pool);
        pool->user = user_of_session(web_users, session);
    }
    jxset_pages_set_language(g_agent.texts);
    navigator_clear_pages(navigator);
    register_setup_pages(navigator, pool);
    struct row {
        const char *name, *title, *parent;
        navigator_page_build_function build;
    };
    const row rows[] = {
        {"not_found", "Page not found", "error", jxset_page_not_found},
        {"invalid", "Invalid session id", "error", jxset_page_invalid},
        {"data_integrity", "Data integrity error", "error", jxset_page_nothing},
        {"page_pool_new", text("page_pool_new"), "top", jxset_page_pool},
        {"page_pool_load", text("page_pool_load"), "top", jxset_page_pool},
        {"page_pool_pbx_recv", text("page_pool_pbx_recv"), "top", jxset_page_pool},
        {"page_pool_pbx_send", text("page_pool_pbx_send"), "top", jxset_page_pool},
        {"page_pool_save_as", text("page_pool_save_as"), "top", jxset_page_pool},
    };
    for (const row &r : rows) {
        navigator_page *page = navigator_page_new(r.name, r.title, r.parent, nullptr, r.build, 0);
        if (std::strcmp(r.name, "page_pool_save_as") == 0)
            page->download = jxset_pool_download;
        navigator_add_page(navigator, page);
    }
}

std::string title_of(cfg_pool *pool)
{
    std::string title;
    if (pool->origin_kind == 1)
        title = text("text_pool_origin_pbx");
    else if (pool->origin_kind == 2)
        title = std::string(text("text_pool_origin_file")) + " " + cfgp_origin_name(pool);
    else
        title = text("text_pool_origin_none");
    title += " - ";
    if (pool->user && pool->user->name)
        title += pool->user->name;
    return title;
}

void jxset_reply(wsx_agent *agent, smt_thread *thread)
{
    auto started = std::chrono::steady_clock::now();
    nl_state *state = agent->state;
    navigator_object *navigator = state->navigator;
    cfg_pool *pool = jxset_session_pool(navigator);
    safestring *page_text = page_buffer_new();
    if (nl_return_rebuild(state)) {
        variables_clear(navigator->vars);
        jxset_register_pages(agent, navigator);
    }
    nl_return_page(state);

    user_object *user = pool->user;
    if (user && !pool->loaded) {
        bool admin = std::strcmp(user_right(user, "admin") ? user_right(user, "admin") : "", "1") == 0;
        if (admin && framer_always_on()) {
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
    cfgp_accept_outside_changes(pool);
    if (!pool->ok) {
        navigator_goto(navigator, "data_integrity", -1);
        navigator_commit(navigator);
    }
    navigator_page *page = navigator_find(navigator, navigator_current(navigator));
    if (page && std::strcmp(page->parent, "top") != 0 && std::strcmp(page->parent, "error") != 0 &&
        !pool->loaded) {
        navigator_goto(navigator, "top", -1);
        navigator_commit(navigator);
    }
    page = navigator_find(navigator, navigator_current(navigator));
    JX_ASSERT(page);
    if (nl_full_reply(state)) {
        visual_registry *registry = navigator->registry;
        visual_registry_add(registry, page_title_bar(page, registry, oem_logo_url(), "", nullptr, nullptr,
                                                     user_is_admin(user) ? 7 : 6));
        visual_registry_add(registry, page_error_box(page, registry, "errorlog"));
        nl_check_cur_page(state);
        nl_forward(state, page);
        if (!pool->ok)
            visual_registry_add(registry, visual_text_new(registry, "error", text("err_data_integrity"), 1));
    }
    wsx_send_page(agent, thread, page, title_of(pool).c_str(), page_text);
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    log_message("Time: %lims\n", static_cast<long>(elapsed.count()));
}

const wsx_application kJxset = {
    "wsx_jxset",
    {"jxset", nullptr},
    "jxset",
    0,
    "jxset",
    WSX_DIALOG_FULL,
    jxset_register_pages,
    jxset_reply,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    jxset_navigator_free,
};

} // namespace

cfg_pool *jxset_session_pool(navigator_object *navigator)
{
    cfg_pool *pool = cfgpool_manager_find(cfg_pools, navigator->session->id);
    JX_ASSERT(pool);
    return pool;
}

int client_cfg_notify(const char *argument, int job_nr)
{
    (void)job_nr;
    safestring *line = safestring_new(64, 64);
    safestring_append(line, "*|changed ");
    xmlstr_put(line, "key", "config");
    cti_dispatch(argument ? argument : "", safestring_cstr(line));
    safestring_free(line);
    return 0;
}

int wsx_jxset_init()
{
    g_agent.app = &kJxset;
    if (wsx_agent_declare(&g_agent) != 0)
        return -1;
    job_func_register("client_cfg_notify", [](const char *argument, std::int32_t job_nr) {
        return client_cfg_notify(argument, job_nr);
    });
    return 0;
}
