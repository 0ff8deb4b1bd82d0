// URL decoding: percent escapes, query strings, Basic credentials and HTTP
// dates as they come in request lines and header fields.
#include "fuzz/fuzz_util.h"
#include "server/platform/jx_http.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_strtab.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string input = fuzz::text(data, size);

    std::vector<char> unescaped(input.begin(), input.end());
    unescaped.push_back('\0');
    const std::size_t n = jx_http_unescape(unescaped.data());
    if (n > input.size())
        std::abort();

    jx_strtab *query = jx_strtab_new();
    jx_http_query_parse(query, input.c_str());
    jx_strtab_free(query);

    unsigned char decoded[256];
    std::size_t decoded_size = 0;
    if (jx_base64_decode(input.c_str(), decoded, sizeof decoded, &decoded_size) &&
        decoded_size > sizeof decoded)
        std::abort();

    std::time_t when = 0;
    jx_http_date_parse(input.c_str(), &when);
    return 0;
}
