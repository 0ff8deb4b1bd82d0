// Data of the PBX's answers to the read job: the version text, the module
// list and the element records of a listing frame.  Every record handed
// out must lie inside the data.
#include "server/link/job_rvd.h"
#include "server/link/job_set_r.h"
#include "server/platform/jx_console.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    jx_console_set_echo(false);
    if (size > 65536)
        return 0;
    const int n = static_cast<int>(size);
    for (const std::string &field : rvd_version_fields(data, n))
        if (field.size() > size)
            std::abort();
    std::vector<int> modules;
    rvd_module_list(data, n, &modules);
    if (n >= 1) {
        // The record count comes with the frame; the first byte stands for it.
        set_r_records(data + 1, n - 1, data[0], [&](int, int, int, const std::uint8_t *record, int length) {
            if (length < 0 || record < data + 1 || record + length > data + size)
                std::abort();
        });
    }
    return 0;
}
