// Data-version conversion of a pool and the renumbering that a change of
// the modules in the slots needs.
//
// A pool carries the data version of the firmware it came from (fw_major).
// pbx_conversion_convert rewrites the elements step by step for a newer
// version; the caller then records the new version, model and features.
// Every element a step changes is marked dirty, so a changes-only write
// sends it.  A downgrade across the layout breaks at 44/45 and 47/48 is
// refused.
//
// The ports of a module are numbered by slot: swap_module_slots and
// set_slot_module renumber every element indexed by a port or holding one.
#pragma once

struct cfg_pool;

// 1 on success; 0 for a downgrade across 44/45 or 47/48 (the first two
// steps may have run), or when a needed description is missing.
int pbx_conversion_convert(cfg_pool *pool, int target_version);
// Exchanges the modules of slots a and b (0 to 14); 1, or 0 with a pool
// error for a slot out of range (nothing changed).
int swap_module_slots(cfg_pool *pool, int slot_a, int slot_b);
// Renumbers the S0 ports after the module type of the slot changed; the
// pool's header still names the old module.  1, or 0 as above.
int set_slot_module(cfg_pool *pool, int slot, int module_type);
