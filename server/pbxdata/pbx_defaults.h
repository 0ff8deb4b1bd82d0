// Factory defaults of a pool and the corrections after a pool was loaded.
// Which elements exist, and how many, comes from the pool's pbx_features
// and pbx_values, so pbx_set_features must have run first.
#pragma once

struct cfg_pool;
struct safestring;

// Writes the default of every element a PBX of the pool's model and
// firmware has.  only_missing: existing elements are left alone.  clear:
// zero values, empty texts and zero blocks in place of the factory values
// (a few values hold in both modes).  clean: the dirty flags are cleared
// afterwards.  Ends by rebuilding and writing back the derived tables.
// Returns 1.
int reset_pool_defaults(cfg_pool *pool, int only_missing, int clear, int clean);

// The parts of reset_pool_defaults, for pages that change one of them.
void default_key_layout(cfg_pool *pool, int port, int only_missing);
void default_keybox_layout(cfg_pool *pool, int keybox, int only_missing);
void default_acl_entry(cfg_pool *pool, int entry, int only_missing);
void default_lcr_tables(cfg_pool *pool, int only_missing, int clear);
void default_vio_items(cfg_pool *pool, int only_missing);

// Corrects a pool after a file load or a read from the PBX.
void fixup_pool_after_load(cfg_pool *pool);

// A new configuration has no access code: (1,0,0) holds zero bytes until an
// administrator sets one.  1 when the code is set (at least four decimal
// digits before the first zero byte).
int pbx_code_is_set(cfg_pool *pool);
// The edition with remote service (OEM variant 4) ships no numbers of its
// own either: 1 when both remote-service numbers are set, or when the
// running edition does not need them.
int pbx_remote_service_is_set(cfg_pool *pool);
// Whether the pool may be written to its PBX.  0 with a message for the user
// appended to message (when given) while the access code or, in that
// edition, the remote-service numbers are unset.
int pbx_write_allowed(cfg_pool *pool, safestring *message);
