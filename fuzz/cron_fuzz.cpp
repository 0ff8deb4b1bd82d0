// Cron schedule lines: checked as the settings are read (check mode), then
// matched against a date and time taken from the input's first bytes.
#include "fuzz/fuzz_util.h"
#include "server/base/scron.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    // Any day of 2000-2099 and any minute; the hundredths stay 0.
    const long date = 20000101 + (data[0] % 100) * 10000 + (data[1] % 12) * 100 + data[2] % 31;
    const long time = (data[3] % 24) * 1000000L + (data[3] / 24 % 60) * 10000L;
    const std::string schedule = fuzz::text(data + 4, size - 4);
    if (scron_match(schedule.c_str(), -1, 0))
        scron_match(schedule.c_str(), date, time);
    scron_match(schedule.c_str(), date, time);
    return 0;
}
