// Settings files (jxsock.ini and the server's configuration) as the INI
// reader loads them.
#include "fuzz/fuzz_util.h"
#include "server/platform/jx_ini.h"
#include "server/platform/jx_strtab.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string path = fuzz::write_file("jxsock.ini", data, size);
    jx_strtab *table = jx_strtab_new();
    if (jx_ini_load(table, path.c_str()) != 1)
        std::abort(); // the file is there: it is read, whatever it holds
    jx_ini_get(table, "server", "port", "");
    jx_ini_changed(table);
    jx_strtab_free(table);
    return 0;
}
