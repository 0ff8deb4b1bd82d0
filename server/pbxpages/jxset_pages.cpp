// The configuration application's frame pages, the pool pages and the
// first read of the PBX.
#include "server/pbxpages/jxset_pages.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/base/localizer.h"
#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/link/job_factory.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pool_file.h"
#include "server/pbxdata/run_objects.h"
#include "server/webfw/navigator.h"
#include "server/webfw/session_manager.h"
#include "server/webfw/user_manager.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_text.h"

namespace
{

localizer *g_texts;

const char *text(const char *key)
{
    return g_texts ? localize(g_texts, key) : key;
}

void build_top(navigator_page *page, visual_registry *registry)
{
    (void)page;
    visual_registry_add(registry, visual_text_new(registry, "text", text("text_welcome"), 1));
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

} // namespace

void jxset_pages_set_language(localizer *texts)
{
    g_texts = texts;
}

void register_setup_pages(navigator_object *navigator, cfg_pool *pool)
{
    (void)pool;
    navigator_add_page(navigator, navigator_page_new("top", text("page_top"), "menu", nullptr, build_top, 0));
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

void jxset_page_pool(navigator_page *page, visual_registry *registry)
{
    visual_registry_add(registry, visual_text_new(registry, "text", page->title, 1));
}

void jxset_pool_download(navigator_page *page, safestring *out)
{
    cfg_pool *pool = cfgpool_manager_find(cfg_pools, page->navigator->session->id);
    if (!pool)
        return;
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
