// users.xml as the user manager loads it; the users read are saved and
// loaded again.
#include "fuzz/fuzz_util.h"
#include "server/platform/jx_console.h"
#include "server/webdata/user_manager.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    jx_console_set_echo(false);
    const std::string path = fuzz::write_file("users.xml", data, size);
    user_manager *manager = user_manager_new(path.c_str());
    if (user_manager_load(manager) == 1) {
        user_manager_highest_number(manager);
        if (user_manager_save(manager) == 1) {
            user_manager *fresh = user_manager_new(path.c_str());
            if (user_manager_load(fresh) != 1)
                std::abort(); // a saved table must load again
            user_manager_free(fresh);
        }
    }
    user_manager_free(manager);
    return 0;
}
