// Pool files and their extra-data (.ed) files as they are loaded: the input
// up to the first line "--ed--" is the pool file, the rest the extra-data
// file read into the pool just loaded.  A pool that was read is saved and
// must read back.
#include "fuzz/fuzz_util.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pool_file.h"
#include "server/platform/jx_console.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

std::FILE *open_bytes(const std::string &bytes)
{
    std::FILE *f = std::tmpfile();
    if (!f)
        std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    jx_console_set_echo(false);
    const std::string input = fuzz::text(data, size);
    const std::size_t marker = input.find("\n--ed--\n");
    const std::string pool_bytes = input.substr(0, marker);
    const std::string extra_bytes = marker == std::string::npos ? std::string() : input.substr(marker + 8);

    cfg_pool *pool = cfgp_new("local", "admin", 0, 0);
    std::FILE *f = open_bytes(pool_bytes);
    const int read = cfgp_read(pool, f);
    std::fclose(f);
    if (!extra_bytes.empty()) {
        f = open_bytes(extra_bytes);
        cfgp_read_extra(pool, f);
        std::fclose(f);
    }
    if (read) {
        f = std::tmpfile();
        if (!f || !cfgp_write(pool, f))
            std::abort();
        std::rewind(f);
        cfg_pool *again = cfgp_new("again", "admin", 0, 0);
        if (!cfgp_read(again, f))
            std::abort(); // what was read once must read again after a save
        std::fclose(f);
        cfgp_free(again);
    }
    cfgp_free(pool);
    return 0;
}
