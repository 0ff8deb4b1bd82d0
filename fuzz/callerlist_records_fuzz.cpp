// Records of the PBX's caller-list frames: every record handed out lies
// inside the frame and its texts are terminated within their fields.
#include "server/link/job_callerlist.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    // The record count comes with the frame; the first byte stands for it.
    callerlist_records(data + 1, static_cast<int>(size - 1), data[0], [&](const callerlist_record &r) {
        if (std::strlen(r.number) > 25 || std::strlen(r.line) > 27)
            std::abort();
        if (r.port_map < data + 1 || r.port_map + 14 > data + size)
            std::abort();
        int ports = 0;
        for (int p = 0; p < 112; ++p)
            ports += callerlist_port_set(r.port_map, p);
        if (ports > 112)
            std::abort();
    });
    return 0;
}
