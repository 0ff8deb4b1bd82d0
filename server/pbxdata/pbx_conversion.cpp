#include "server/pbxdata/pbx_conversion.h"

#include "server/pbxdata/cfgpool.h"

// Only a pool already at the target version is accepted for now: the
// element conversions between data versions are not available yet, and a
// pool must never be reported converted when it was not.
int pbx_conversion_convert(cfg_pool *pool, int target_version)
{
    return pool && pool->fw_major == target_version ? 1 : 0;
}
