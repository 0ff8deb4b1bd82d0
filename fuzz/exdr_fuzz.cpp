// EXDR bodies read with any format: the first bytes choose up to eight
// format letters, the rest is the body.
#include "server/kernel/exdr.h"
#include "server/platform/jx_mem.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const char kLetters[] = "bcBdwlqsmMhHx";
    if (size < 1)
        return 0;
    const std::size_t letters = 1 + data[0] % 8;
    if (size < 1 + letters)
        return 0;
    std::string format;
    for (std::size_t i = 0; i < letters; ++i)
        format += kLetters[data[1 + i] % (sizeof kLetters - 1)];
    const std::uint8_t *body = data + 1 + letters;
    const std::size_t body_size = size - 1 - letters;

    // One target per letter: numbers of the letter's width, pointers for
    // texts and blocks (left none, so the reader allocates them).
    struct slot {
        std::uint32_t number = 0;
        void *pointer = nullptr;
    };
    std::vector<slot> slots(format.size());
    std::vector<exdr_target> targets;
    for (std::size_t i = 0; i < format.size(); ++i) {
        switch (format[i]) {
        case 'b':
        case 'c':
            targets.push_back({&slots[i].number, 1});
            break;
        case 'B':
        case 'd':
        case 'w':
        case 'm':
            targets.push_back({&slots[i].number, 2});
            break;
        case 'l':
        case 'q':
        case 'h':
            targets.push_back({&slots[i].number, 4});
            break;
        case 's':
        case 'M':
        case 'H':
            targets.push_back({&slots[i].pointer, 0});
            break;
        default:
            targets.push_back({nullptr, 0});
            break;
        }
    }
    const int r = exdr_read_values(body, body_size, format.c_str(), targets.data(), targets.size());
    if (r != 0) {
        // A failed read hands out nothing.
        for (const slot &s : slots)
            if (s.pointer)
                std::abort();
    }
    for (slot &s : slots)
        jx_free(s.pointer);

    // Read in place, texts and blocks point into the body; a failed read
    // leaves no pointer set.
    std::vector<slot> views(format.size());
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (targets[i].address)
            targets[i].address = targets[i].width ? static_cast<void *>(&views[i].number)
                                                  : static_cast<void *>(&views[i].pointer);
    const int v = exdr_view_values(body, body_size, format.c_str(), targets.data(), targets.size());
    if (v != r)
        std::abort();
    for (const slot &s : views) {
        const auto *at = static_cast<const std::uint8_t *>(s.pointer);
        if (at && (v != 0 || at < body || at >= body + body_size))
            std::abort();
    }
    return 0;
}
