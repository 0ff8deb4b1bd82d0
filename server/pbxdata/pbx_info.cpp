#include "server/pbxdata/pbx_info.h"

#include "server/base/scron.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_mem.h"

// The rule tables, the description record and the derived tables are
// filled in here by the PBX-knowledge work; until then a recompute starts
// from empty dictionaries so that no stale knowledge survives a change.
int pbx_set_features(cfg_pool *pool)
{
    if (!pool)
        return 0;
    variables_clear(pool->pbx_values);
    variables_clear(pool->pbx_features);
    log_message("pbx_set_features: pool %s", pool->name);
    return 0;
}

void pbx_description_free(pbx_description *description)
{
    jx_free(description);
}

void pbx_version_text(cfg_pool *pool, safestring *out)
{
    if (!pool || !out || !pool->loaded)
        return;
    char *text = nullptr;
    if (pool_get_string(pool, 19, 11, 0, &text) && text[0])
        safestring_append(out, text);
    jx_free(text);
}
