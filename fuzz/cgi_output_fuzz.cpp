// The header lines at the start of a CGI program's output (read from its
// reply file) and of a web application's reply held in memory, as the web
// server reads them before answering: Location (local redirects and their
// next round), Status, the headers passed on.  Whatever the program wrote,
// a header passed on holds no line break or NUL of its own, the body
// starts inside the output, and a local redirect names a clean path.
#include "fuzz/fuzz_util.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_strtab.h"
#include "server/web/http_cgi.h"
#include "server/web/http_request.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

void check_headers(const http_context &context)
{
    const char *name = nullptr;
    const char *value = nullptr;
    const char *after = nullptr;
    while (context.reply_headers && jx_strtab_next(context.reply_headers, after, &name, &value)) {
        after = name;
        if (std::strpbrk(name, "\r\n"))
            std::abort();
        // A repeated header is joined as "\r\nName: value"; nothing else
        // may break the line.
        for (const char *p = value; *p; ++p)
            if ((*p == '\r' && p[1] != '\n') || (*p == '\n' && (p == value || p[-1] != '\r')))
                std::abort();
    }
}

void check_redirect(const http_context &context)
{
    const std::string url = context.url ? context.url : "";
    if (url.empty() || url[0] != '/' || url.find("/../") != std::string::npos ||
        (url.size() >= 3 && url.compare(url.size() - 3, 3, "/..") == 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static jx_strtab *config = [] {
        jx_console_set_echo(false);
        return jx_strtab_new();
    }();
    if (size == 0)
        return 0;
    // The first byte: a web application's reply or a CGI program's.
    const int kind = data[0] & 1 ? HTTP_KIND_WSX : HTTP_KIND_CGI;
    ++data;
    --size;

    // A program's reply file.
    {
        http_context context{};
        http_context_init(&context, config);
        context.url_kind = kind;
        context.url = jx_strdup("/cgi-bin/program");
        context.file_name = jx_strdup(fuzz::write_file("reply", data, size).c_str());
        const int redirect = http_reparse_output(&context);
        check_headers(context);
        if (redirect) {
            check_redirect(context);
            http_prepare_local_redirect(&context);
        } else if (context.content_offset < 0 || context.content_offset > static_cast<long>(size)) {
            std::abort();
        }
        http_context_free(&context);
    }
    // The same bytes as a reply in memory.
    {
        http_context context{};
        http_context_init(&context, config);
        context.url_kind = HTTP_KIND_WSX;
        context.url = jx_strdup("/app");
        char *body = static_cast<char *>(jx_alloc(size + 1));
        if (size)
            std::memcpy(body, data, size);
        body[size] = 0;
        context.reply_body = body;
        context.reply_size = static_cast<long>(size);
        if (http_reparse_body(&context) == 0) {
            check_headers(context);
            if (context.content_offset < 0 || context.content_offset > static_cast<long>(size))
                std::abort();
        }
        http_context_free(&context);
    }
    return 0;
}
