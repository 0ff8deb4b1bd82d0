// What a pool's PBX is and can do, derived from the pool's header and
// elements: feature flags, counts and limits and the PBX description.
#pragma once

#include "server/base/safestring.h"

struct cfg_pool;
struct pbx_description;

// Recomputes the pool's pbx_features, pbx_values and description after its
// content or model may have changed.  Returns 1 when a phone right was reset.
// The steps, in order (a later one overwrites what an earlier one set):
// subscriber range, number offset, model, module layout, the feature rules
// (defaults, firmware, model, final), the limit check, the hardware
// features of the modules, pbx_info_compute_all, pbx_info_module_ids, the
// subscriber kinds and names, the edition rules, the read-only elements and
// the phone-rights check.
int pbx_set_features(cfg_pool *pool);

// Rebuilds the derived tables: S0 ports, internal S0 buses, lines, physical
// ports, door and I/O devices, key boxes.
void pbx_info_compute_all(cfg_pool *pool);
// Writes the derived tables back into the elements (internal S0 devices,
// line variants, port types, door relays), then rebuilds the subscriber
// kinds and names.
void pbx_info_reset(cfg_pool *pool);
// Rewrites the pool's module list from the slots' base ids and options.
void pbx_info_module_ids(cfg_pool *pool);

// Frees a description made by pbx_set_features; none is ignored.
void pbx_description_free(pbx_description *description);

// Appends the PBX version text of a loaded pool; nothing for none or a pool
// that is not loaded.
void pbx_version_text(cfg_pool *pool, safestring *out);
