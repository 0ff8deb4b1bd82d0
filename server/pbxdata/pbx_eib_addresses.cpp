#include "server/pbxdata/pbx_eib_addresses.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "server/pbxdata/pbx_io_devices.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_mem.h"

char *eib_group_address_text(cfg_pool *pool, int word)
{
    if (word == 0)
        return jx_strdup("-");
    char text[64];
    int n = std::snprintf(text, sizeof text, "%i/%i/%i", word >> 11 & 15, word >> 8 & 7, word & 255);
    // The name of a building-bus object on that address (up to 25 characters
    // before the object's addresses).
    const std::uint8_t *name = pool ? eib_object_by_group_address(pool, word) : nullptr;
    if (name && name[0]) {
        char latin1[26] = {};
        pbx_to_latin1(latin1, reinterpret_cast<const char *>(name),
                      static_cast<int>(strnlen(reinterpret_cast<const char *>(name), 25)));
        std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " (%s)", latin1);
    }
    text[31] = '\0'; // lists and cells hold 31 characters
    return jx_strdup(text);
}

char *eib_physical_address_text(cfg_pool *, int word)
{
    if (word == 0)
        return jx_strdup("-");
    char text[32];
    std::snprintf(text, sizeof text, "%i.%i.%i", word >> 12 & 15, word >> 8 & 15, word & 255);
    return jx_strdup(text);
}

namespace
{

int limited(int value, int high)
{
    return std::clamp(value, 0, high);
}

} // namespace

int eib_parse_group_address(const char *text)
{
    int a = 0, b = 0, c = 0;
    if (!text || text[0] == '-' ||
        (std::sscanf(text, "%d/%d/%d", &a, &b, &c) != 3 && std::sscanf(text, "%d.%d.%d", &a, &b, &c) != 3))
        return 0;
    // The middle group has three bits: a larger one would spill into the main group.
    return limited(a, 15) * 2048 + limited(b, 7) * 256 + limited(c, 255);
}

int eib_parse_physical_address(const char *text)
{
    int a = 0, b = 0, c = 0;
    if (!text || text[0] == '-' || std::sscanf(text, "%d.%d.%d", &a, &b, &c) != 3)
        return 0;
    return limited(a, 15) * 4096 + limited(b, 15) * 256 + limited(c, 255);
}
