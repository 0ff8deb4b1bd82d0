// Bytes from the PBX through the frame codec: frames are extracted the way
// the framer does it (dropping what each result consumed), checked and
// taken apart; every frame's data goes back through the builder and must
// come out of the extractor unchanged.
#include "server/codec/pbx_frame.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 16384)
        return 0;
    std::vector<std::uint8_t> rest(data, data + size);
    for (int calls = 0; calls <= static_cast<int>(size) + 1; ++calls) {
        std::vector<std::uint8_t> exact(rest); // no slack behind the last byte
        pbx_frame f;
        int consumed = -1;
        const frame_extract_result r =
            frame_extract(exact.data(), static_cast<int>(exact.size()), &f, &consumed);
        if (consumed < 0 || consumed > static_cast<int>(exact.size()))
            std::abort();
        if (r == FRAME_COMPLETE) {
            if (f.body_length < 0 || f.body_length > FRAME_DECODED_SIZE)
                std::abort();
            frame_check_fcs(&f);
            const int n = frame_data_length(&f);
            if (f.body_length >= 3 && n <= 255) {
                std::vector<std::uint8_t> line(2 * static_cast<std::size_t>(n) + 16);
                const int built = frame_build_line(line.data(), static_cast<int>(line.size()), 0, 20,
                                                   frame_opcode(&f), frame_value(&f), frame_data(&f), n);
                pbx_frame again;
                int used = 0;
                if (built <= 0 || frame_extract(line.data(), built, &again, &used) != FRAME_COMPLETE ||
                    used != built || again.body_length != f.body_length ||
                    std::memcmp(again.body + 1, f.body + 1, static_cast<std::size_t>(f.body_length - 1)) !=
                        0 ||
                    !frame_check_fcs(&again))
                    std::abort();
            }
        } else if (r == FRAME_MALFORMED) {
            if (consumed < 1)
                std::abort();
        } else
            break;
        rest.erase(rest.begin(), rest.begin() + consumed);
    }
    // The unescaper decodes in place and never writes more than it reads.
    std::vector<std::uint8_t> copy(data, data + size);
    if (frame_unescape(copy.data(), copy.data(), static_cast<int>(size)) > static_cast<int>(size))
        std::abort();
    std::vector<std::uint8_t> escaped(2 * size + 1);
    const int e = frame_escape(data, escaped.data(), static_cast<int>(size));
    if (e != static_cast<int>(size) + frame_escape_count(data, static_cast<int>(size)))
        std::abort();
    std::vector<std::uint8_t> back(size + 1);
    if (frame_unescape(escaped.data(), back.data(), e) != static_cast<int>(size) ||
        (size && std::memcmp(back.data(), data, size) != 0))
        std::abort();
    return 0;
}
