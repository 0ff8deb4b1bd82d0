// Records of the PBX's CTI frames: every record taken lies inside the
// frame, its texts hold at most 250 bytes and no zero byte, and the call
// manager takes each of them without fault.
#include "server/shell/cti_manager.h"
#include "server/shell/jxcti.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    static bool enabled = (cti_manager_enable(), true);
    (void)enabled;
    // The record count comes with the frame; the first byte stands for it.
    const auto records = cti_parse_records(data[0], data + 1, static_cast<int>(size - 1));
    if (records.size() > data[0] || records.size() * 10 > size)
        std::abort();
    for (const cti_record &r : records) {
        for (const std::string *t : {&r.t1, &r.t2, &r.t3})
            if (t->size() > 250 || t->find('\0') != std::string::npos)
                std::abort();
        if (r.kind != 'S' && r.kind != 'X')
            std::abort();
        cti_manager_process(r.t1.c_str(), r.t2.c_str(), r.t3.c_str(), r.kind == 'X');
    }
    cti_manager_flush_calls(1);
    return 0;
}
