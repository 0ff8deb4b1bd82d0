// A Range header against a file of any size (the first eight bytes): an
// accepted range set lies inside the file, asks for no more than it holds
// and has a body length that fits.
#include "server/platform/jx_console.h"
#include "server/web/http_request.h"
#include "server/web/http_response.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    jx_console_set_echo(false);
    if (size < 8)
        return 0;
    std::uint64_t raw = 0;
    std::memcpy(&raw, data, 8);
    const long file_size = static_cast<long>(raw & LONG_MAX);
    const std::string header(reinterpret_cast<const char *>(data) + 8, size - 8);
    http_range_set set;
    const http_range_result result = http_parse_ranges(header.c_str(), file_size, &set);
    if (result != HTTP_RANGE_OK) {
        if (!set.ranges.empty())
            std::abort();
        return 0;
    }
    if (set.ranges.empty() || set.ranges.size() > HTTP_RANGE_MAX_PARTS)
        std::abort();
    long total = 0;
    for (const http_range &r : set.ranges) {
        if (r.start < 0 || r.end < r.start || r.end >= file_size)
            std::abort();
        total += r.end - r.start + 1;
    }
    if (total > file_size)
        std::abort();
    http_context context{};
    if (http_range_body_length(&context, &set) < total)
        std::abort();
    return 0;
}
