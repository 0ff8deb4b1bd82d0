// The phone-book element of the configuration pages on the widget sample
// host: a web session whose pool holds a model's factory defaults, and a
// page "phonebook" that shows the element and the session's error box; or
// the diagnosis page over texts that hold markup.
#include "tests/e2e/hosts/pbx_elements_sample.h"

#include <cstdio>

#include "server/base/error_log.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_defaults.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_info.h"
#include "server/pbxdata/pbx_models.h"
#include "server/pbxdata/pbx_subscribers.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/access_pages.h"
#include "server/pbxpages/components/phonebook_editor.h"
#include "server/webdata/session_manager.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_registry.h"

namespace
{

void build_phonebook(navigator_page *page, visual_registry *registry)
{
    visual_registry_add(registry, page_error_box(page, registry, "errorbox"));
    visual_registry_add(registry, phonebook_editor(page, registry, 0));
}

cfg_pool *factory_pool(navigator_object *navigator, const char *model)
{
    navigator->session = session_object_new();
    cfg_pools = cfgpool_manager_new();
    cfg_pool *pool = cfgpool_manager_add(cfg_pools, navigator->session->id, "admin", 0, 0);
    std::snprintf(pool->model_id, sizeof pool->model_id, "%s", model);
    pool->fw_major = static_cast<std::uint8_t>(pbx_firmware_latest_major(1, pbx_model_by_name(model), 0));
    pool->module_count = -1;
    pool->loaded = 1;
    pbx_set_features(pool);
    reset_pool_defaults(pool, 0, 0, 1);
    current_error_log = navigator->errors;
    return pool;
}

} // namespace

void pbx_elements_setup(navigator_object *navigator, const char *model)
{
    factory_pool(navigator, model);
    navigator_add_page(navigator,
                       navigator_page_new("phonebook", "Phone book", "top", nullptr, build_phonebook, 0));
    navigator_set_current(navigator, "phonebook");
}

void pbx_diagnosis_setup(navigator_object *navigator, const char *model)
{
    cfg_pool *pool = factory_pool(navigator, model);
    // Every subscriber in use is named with markup.
    const pbx_description *d = pool->description;
    for (int i = 0; d && i < d->subscriber_count; ++i)
        pool_set_string(pool, 15, 0, i, "<img src=x onerror=alert(1)>", 0);
    pbx_info_load_numbers(pool);
    // The page frame lists the steps of the page's owner.
    navigator_add_page(navigator,
                       navigator_page_new("top", "Top", "profi", nullptr, profi_diagnosis_page, 0));
    navigator_add_page(navigator,
                       navigator_page_new("diagnosis", "Diagnosis", "top", nullptr, profi_diagnosis_page, 0));
    navigator_add_step(navigator, "top", "diagnosis");
    navigator_set_current(navigator, "diagnosis");
}

void pbx_elements_release(navigator_object *navigator)
{
    current_error_log = nullptr;
    cfgpool_manager_free(cfg_pools);
    cfg_pools = nullptr;
    session_object_free(navigator->session);
    navigator->session = nullptr;
}
