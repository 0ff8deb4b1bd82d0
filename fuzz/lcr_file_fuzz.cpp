// Uploaded least-cost-routing files: read whole against a pool's table
// sizes; a file that reads names only carriers, zones, prefixes and rows
// inside the tables, its texts as the pool keeps them and the export writes
// them back, and a refused one names its line and sets nothing.
#include "fuzz/fuzz_util.h"
#include "server/pbxpages/lcr_pages.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    lcr_table_sizes sizes;
    sizes.carriers = 8;
    sizes.zones = 8;
    sizes.profiles_in_zone = 4;
    for (int z = 0; z < 8; ++z)
        sizes.prefixes[z] = 10 + z;
    sizes.s0 = (data[0] & 1) != 0;
    sizes.fallback = (data[0] & 2) != 0;
    const lcr_import_result r = lcr_import_read(fuzz::text(data + 1, size - 1), sizes);
    if (r.error != LCR_IMP_OK) {
        if (r.line < 1 || !r.writes.empty())
            std::abort();
        return 0;
    }
    for (const lcr_write &w : r.writes) {
        switch (w.kind) {
        case lcr_write::CARRIER_NAME:
        case lcr_write::CARRIER_NUMBER:
        case lcr_write::CARRIER_S0:
            if (w.a < 0 || w.a >= sizes.carriers)
                std::abort();
            break;
        case lcr_write::ZONE_NAME:
            if (w.a < 0 || w.a >= sizes.zones)
                std::abort();
            break;
        case lcr_write::PREFIX:
            if (w.a < 0 || w.a >= sizes.zones || w.b < 0 || w.b >= sizes.prefixes[w.a])
                std::abort();
            break;
        case lcr_write::ROW:
            if (w.a < 0 || w.a >= sizes.zones * sizes.profiles_in_zone)
                std::abort();
            break;
        case lcr_write::FALLBACK:
            break;
        }
        // A text is as the pool keeps it and the export writes it back: no
        // NUL, no line break, no blank at its end.
        if (w.text.size() > 254 || w.text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
            (!w.text.empty() && std::isspace(static_cast<unsigned char>(w.text.back()))))
            std::abort();
    }
    return 0;
}
