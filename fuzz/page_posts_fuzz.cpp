// Values posted to the configuration application's pages, as the page
// cycle hands them on: the administrator's pages of a pool with the
// factory defaults of a model with system phones are registered, the
// first byte chooses a page, it is built (its widgets and editors bound to
// the pool) and rendered, the rest of the input is the posted form
// (application/x-www-form-urlencoded, with the right post cookie) given to
// the widgets, the editors' post and second passes run, and the page is
// built and rendered again from what was stored.
#include "fuzz/fuzz_util.h"
#include "server/base/error_log.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_defaults.h"
#include "server/pbxdata/pbx_info.h"
#include "server/pbxdata/pbx_models.h"
#include "server/pbxpages/setup_pages.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_http.h"
#include "server/platform/jx_strtab.h"
#include "server/settings/settings.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

const char kModel[] = "PENDRA_C";

struct setup {
    navigator_object *navigator = nullptr;
    cfg_pool *pool = nullptr;
    std::vector<std::string> pages;
};

setup &make()
{
    static setup s = [] {
        jx_console_set_echo(false);
        oem_variant = 1;
        developer_mode = 0;
        legacy_mode = 1;
        current_error_log = error_log_new();
        cfg_pools = cfgpool_manager_new();
        web_users = user_manager_new(nullptr);
        user_object *admin = user_manager_create_first_admin(web_users, "fuzz-admin");
        session_object *session = session_object_new();
        variables_set(session->vars, "user", "admin");
        // Logged in as the log-in gate leaves a session: a session that
        // still holds a password is nobody's, and nobody gets pages.
        user_session_verified(session, admin);
        setup made;
        made.navigator = navigator_new();
        made.navigator->session = session;
        made.navigator->browser = 1;
        cfg_pool *pool = cfgpool_manager_add(cfg_pools, session->id, "admin", 0, 0);
        std::snprintf(pool->model_id, sizeof pool->model_id, "%s", kModel);
        pool->fw_major =
            static_cast<std::uint8_t>(pbx_firmware_latest_major(1, pbx_model_by_name(kModel), 0));
        pool->module_count = -1;
        pool->loaded = 1;
        pbx_set_features(pool);
        reset_pool_defaults(pool, 0, 0, 1);
        pool->user = user_of_session(web_users, session);
        made.pool = pool;
        register_setup_pages(made.navigator, pool);
        for (const auto &entry : *made.navigator->pages)
            made.pages.push_back(entry.first);
        std::sort(made.pages.begin(), made.pages.end());
        // Without pages every input would end at once: a harness that
        // reaches no code must fail, not pass.
        if (made.pages.empty()) {
            std::fprintf(stderr, "page_posts: no page registered for the administrator\n");
            std::abort();
        }
        return made;
    }();
    return s;
}

std::string render(navigator_object *navigator, navigator_page *page)
{
    visual_registry *registry = navigator->registry;
    visual_registry_clear(registry);
    navigator_page_prepare(page);
    navigator_page_build(page);
    visual_registry_reset_all(registry);
    html_object *form = visual_registry_build_form(registry, "/jxset");
    std::string html = html_to_string(form);
    html_free(form);
    return html;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    setup &s = make();
    if (size == 0)
        return 0;
    navigator_object *navigator = s.navigator;
    const std::string &name = s.pages[data[0] % s.pages.size()];
    navigator_page *page = navigator_find(navigator, name.c_str());
    if (!page || !navigator_page_is_enabled(page))
        return 0;
    navigator_set_current(navigator, name.c_str());
    navigator_commit(navigator);
    render(navigator, page);

    const std::string query = fuzz::text(data + 1, size - 1);
    nl_state *state = nl_new("jxset");
    state->navigator = navigator;
    state->session = navigator->session;
    state->valid = 1;
    state->full_reply = 1;
    state->fields = jx_strtab_new();
    jx_http_query_parse(state->fields, query.c_str());
    variables_set_int(navigator->vars, "post_cookie", navigator->registry->post_counter);
    visual_registry_set_posted(navigator->registry, state->fields);
    nl_dispatch_post(state);
    visual_registry_set_posted(navigator->registry, nullptr);
    // The page (or the one the post moved to) shows what was stored.
    if (navigator_page *now = navigator_find(navigator, navigator_current(navigator)))
        if (navigator_page_is_enabled(now))
            render(navigator, now);
    state->navigator = nullptr;
    state->session = nullptr;
    nl_free(state);
    // Every input starts from the factory defaults.
    reset_pool_defaults(s.pool, 0, 0, 1);
    return 0;
}
