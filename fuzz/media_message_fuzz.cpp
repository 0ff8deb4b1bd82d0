// Bytes of the media link read by the media message reader in slices of
// any size (the first byte chooses it), and the device text parser.
#include "fuzz/fuzz_util.h"
#include "server/codec/media_message.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int slice = 1 + data[0] % 64;
    media_reader reader;
    media_reader_init(&reader, 512);
    std::size_t offset = 1;
    while (offset < size) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(slice), size - offset));
        int used = 0;
        const media_read_result r = media_reader_feed(&reader, data + offset, n, &used);
        if (used < 0 || used > n)
            std::abort();
        if (r == MEDIA_READ_COMPLETE && (reader.length < 1 || reader.length > 512))
            std::abort();
        if (r == MEDIA_READ_INVALID) {
            media_reader_init(&reader, 512);
            used = std::max(used, 1);
        }
        if (used == 0 && r == MEDIA_READ_MORE)
            std::abort();
        offset += static_cast<std::size_t>(used);
    }
    const std::string text = fuzz::text(data + 1, size - 1);
    device_spec device;
    device_spec_parse(text.c_str(), &device);
    return 0;
}
