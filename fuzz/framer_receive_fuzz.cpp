// Bytes from the media link through the framer's receive path: media
// messages, reply letters, frames, block numbers and checksums, once with
// the link in normal operation and once while it is probed.
#include "server/link/jxframer.h"
#include "server/platform/jx_console.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    jx_console_set_echo(false);
    if (size > 65536)
        return 0;
    framer_receive_path(data, static_cast<int>(size), 0);
    framer_receive_path(data, static_cast<int>(size), 1);
    return 0;
}
