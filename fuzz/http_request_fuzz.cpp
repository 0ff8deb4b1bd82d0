// An HTTP request as it arrives: the header is located and checked the way
// the web server agent does it, then the request line (with its URL
// decoding and traversal check), the header fields, keep-alive,
// authorization and the Range header are parsed.
#include "fuzz/fuzz_util.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_strtab.h"
#include "server/web/http_request.h"
#include "server/web/http_response.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static jx_strtab *config = [] {
        jx_console_set_echo(false);
        jx_strtab *c = jx_strtab_new();
        jx_strtab_set(c, "server:keep-alive-max", "3");
        server_config = c;
        return c;
    }();
    const char *buffer = reinterpret_cast<const char *>(data);
    std::size_t header_length = 0;
    long content_length = 0;
    int multipart = 0;
    const int info = http_request_header_info(buffer, size, &header_length, &content_length, &multipart);
    if (info == 0 && (header_length > size || content_length < 0))
        std::abort();

    http_context context{};
    http_context_init(&context, config);
    const int parsed = http_parse_request(&context, buffer, size);
    http_request_event(&context, parsed);
    if (parsed) {
        // A URL that was understood holds no ".." segment in any spelling:
        // traversal is refused before anything is mapped.
        const std::string url = context.url ? context.url : "";
        if (url.find("/../") != std::string::npos ||
            (url.size() >= 3 && url.compare(url.size() - 3, 3, "/..") == 0) || url == "..")
            std::abort();
        http_check_keep_alive(&context);
        http_parse_authorization(&context);
        http_range_set ranges;
        http_parse_ranges(http_header_value(&context, "range"), 1000, &ranges);
        for (const http_range &r : ranges.ranges)
            if (r.start < 0 || r.end < r.start || r.end >= 1000)
                std::abort();
    }
    http_context_free(&context);
    return 0;
}
