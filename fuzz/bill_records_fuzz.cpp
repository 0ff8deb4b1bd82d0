// Call records of the PBX's record frames: texts stay terminated within
// their fields whatever the lengths say.
#include "server/link/job_bill.h"
#include "server/pbxdata/billpool.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2 || size > 65536)
        return 0;
    // The record count and the cost variant come with the frame.
    bill_records(data + 2, static_cast<int>(size - 2), data[0], data[1] & 1,
                 [](const bill_record &r, int id_word) {
                     if (strnlen(r.number, sizeof r.number) >= sizeof r.number ||
                         strnlen(r.project, sizeof r.project) >= sizeof r.project || r.number_length > 31 ||
                         id_word < 0 || id_word > 0xFFFF || r.id > 0x1FFF)
                         std::abort();
                 });
    return 0;
}
