#pragma once

struct cfg_pool;

// Converts a pool's elements from its data version (fw_major) to the target
// version; 1 on success, 0 when the conversion cannot be made.
int pbx_conversion_convert(cfg_pool *pool, int target_version);
