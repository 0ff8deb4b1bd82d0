// What a pool's PBX is and can do, derived from the pool's header and
// elements: feature flags, counts and limits and the PBX description.
#pragma once

#include "server/base/safestring.h"

struct cfg_pool;
struct pbx_description;

// Recomputes the pool's pbx_features, pbx_values and description after its
// content or model may have changed.  Returns 1 when a phone right was reset.
int pbx_set_features(cfg_pool *pool);

// Frees a description made by pbx_set_features; none is ignored.
void pbx_description_free(pbx_description *description);

// Appends the PBX version text of a loaded pool; nothing for none or a pool
// that is not loaded.
void pbx_version_text(cfg_pool *pool, safestring *out);
