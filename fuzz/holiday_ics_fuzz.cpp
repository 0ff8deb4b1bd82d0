// Uploaded iCalendar files for a holiday calendar: read whole into a
// calendar of a year with some slots taken; what reads goes only on free
// slots with real dates of that year.
#include "fuzz/fuzz_util.h"
#include "server/pbxpages/holiday_pages.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::vector<holiday_slot> slots(32, holiday_slot{0, 0, 0, 0});
    for (int s = 0; s < 32; s += 3)
        slots[static_cast<std::size_t>(s)] = holiday_slot{1, 1, 0, 0}; // 1 January, taken
    const int year = 2000 + data[0] % 100;
    const holiday_import_result r = holiday_ics_read(fuzz::text(data + 1, size - 1), year, slots);
    if (r.error != ICS_IMP_OK) {
        if (r.line < 1 || !r.writes.empty())
            std::abort();
        return 0;
    }
    if (r.stored > r.read || static_cast<std::size_t>(r.stored) != r.writes.size())
        std::abort();
    for (const holiday_slot_write &w : r.writes) {
        if (w.slot < 0 || w.slot >= 32 || w.slot % 3 == 0)
            std::abort();
        const holiday_slot &b = w.bytes;
        if (b[1] < 1 || b[1] > 12 || b[0] < 1 || b[0] > 31 || b[3] > 12)
            std::abort();
    }
    int year_out = 0, month = 0, day = 0;
    ics_line_date(fuzz::text(data, size), &year_out, &month, &day);
    return 0;
}
