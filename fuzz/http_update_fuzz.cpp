// PUT, DELETE, MOVE and COPY as an authorised client sends them: the
// request is parsed as it arrives, its URL mapped below a web root, and the
// update done with the target from Content-Location, Destination or
// New-URI, Overwrite and If-Unmodified-Since.  The root holds a few files
// and a link to a directory beside it; whatever the request, nothing
// outside the root is created, changed or removed.
#include "fuzz/fuzz_util.h"
#include "server/platform/jx_console.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_strtab.h"
#include "server/web/http_access.h"
#include "server/web/http_request.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace
{

// Every entry below the directory with its size (links not followed).
std::string snapshot(const fs::path &dir)
{
    std::string out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        out += it->path().string();
        out += it->is_regular_file(ec) ? ":" + std::to_string(it->file_size(ec)) : ":-";
        out += '\n';
    }
    return out;
}

void put(const fs::path &path, const char *text)
{
    std::ofstream(path) << text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static jx_strtab *config = [] {
        jx_console_set_echo(false);
        return jx_strtab_new();
    }();
    const fs::path base = fuzz::work_dir();
    const fs::path root = base / "root", outside = base / "outside";
    static const bool made = [&] {
        fs::create_directories(outside);
        put(outside / "secret.txt", "outside");
        return true;
    }();
    (void)made;
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root / "docs", ec);
    put(root / "index.html", "<html></html>");
    put(root / "docs" / "a.txt", "a");
    put(root / "docs" / "b.txt", "bb");
    fs::create_directory_symlink(outside, root / "docs" / "out", ec);
    fs::create_symlink(outside / "secret.txt", root / "docs" / "secret.txt", ec);
    const std::string before = snapshot(outside);

    http_context context{};
    http_context_init(&context, config);
    if (http_parse_request(&context, reinterpret_cast<const char *>(data), size) && context.url) {
        const std::string file = root.string() + context.url;
        context.file_name = jx_strdup(file.c_str());
        context.file_root = jx_strdup(root.string().c_str());
        http_update_resource(&context);
    }
    http_context_free(&context);
    if (snapshot(outside) != before)
        std::abort();
    return 0;
}
