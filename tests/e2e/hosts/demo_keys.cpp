// The key editor inside the demo application: the page "keys" (not a step
// of the start page; reached with jump_page=keys) shows the expert key
// editor over a configuration pool of the session that holds two system
// phones (subscribers 11 and 12 on ports 0 and 1, ten keys on two levels).
#include "tests/e2e/hosts/demo_keys.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "server/base/variables.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_info.h"
#include "server/pbxdata/pbx_phone_keys.h"
#include "server/pbxpages/components/key_editor_element.h"
#include "server/webdata/session_manager.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_registry.h"

namespace
{

void free_pools()
{
    cfgpool_manager_free(cfg_pools);
    cfg_pools = nullptr;
}

cfg_pool *session_keys_pool(navigator_object *navigator)
{
    if (!navigator->session)
        return nullptr;
    if (!cfg_pools) {
        cfg_pools = cfgpool_manager_new();
        std::atexit(free_pools);
    }
    if (cfg_pool *pool = cfgpool_manager_find(cfg_pools, navigator->session->id))
        return pool;
    cfg_pool *pool = cfgpool_manager_add(cfg_pools, navigator->session->id, "demo", 0, 0);
    // The server's own view: no user, so nothing is refused by rights.
    pool->fw_major = 67;
    pool->loaded = 1;
    pbx_description_free(pool->description);
    pool->description = pbx_description_new();
    pbx_description *d = pool->description;
    d->first_subscriber = 11;
    d->subscriber_count = 10;
    variables_set_int(pool->pbx_features, "phone_type", 1);
    variables_set_int(pool->pbx_values, "#mps", 48);
    port_group &g = d->port_groups[0];
    g.slot = 0;
    g.first_port = 0;
    g.port_count = 2;
    g.port_type[0] = g.port_type[1] = 4;
    g.terminal[0] = g.terminal[1] = 5;
    d->port_groups[1].slot = 255;
    const char *const names[] = {"Reception", "Sales"};
    for (int port = 0; port < 2; ++port) {
        d->port_kinds[port] = 4;
        d->subscriber_kinds[port] = 0x4;
        d->subscriber_first_port[port] = static_cast<std::uint8_t>(port);
        std::snprintf(d->subscriber_names[port], sizeof d->subscriber_names[port], "%s", names[port]);
        const std::uint8_t subscriber = static_cast<std::uint8_t>(11 + port);
        cfgp_set_data(pool, 10, 0, port, 1, &subscriber);
        for (int position = 0; position < 20; ++position) {
            const std::uint8_t empty[] = {0, 0};
            cfgp_set_data(pool, 40, position, port, 2, empty);
        }
    }
    const std::uint8_t direct[] = {5, 12};
    cfgp_set_data(pool, 40, 0, 0, 2, direct);
    key_label_set(pool, 40, 1, 0, "<b>O'Brien</b>", "ff0000", "ffffff", 0);
    return pool;
}

void build_keys(navigator_page *page, visual_registry *registry)
{
    if (!session_keys_pool(page->navigator))
        return;
    visual_registry_add(registry, key_editor_element(page, registry, 0));
}

} // namespace

void demo_keys_register(navigator_object *navigator)
{
    navigator_add_page(navigator, navigator_page_new("keys", "Keys", "base", nullptr, build_keys, 2));
}
