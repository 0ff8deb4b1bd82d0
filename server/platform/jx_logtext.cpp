#include "server/platform/jx_logtext.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace
{

// Bytes a place shows as they are.
constexpr std::array<bool, 256> shown_in(jx_log_field place)
{
    std::array<bool, 256> shown{};
    for (int c = 0x20; c < 256; ++c)
        shown[static_cast<std::size_t>(c)] =
            c != 0x7F && (place == jx_log_field::plain || c != '"') &&
            (place != jx_log_field::bare || (c != ' ' && c != '[' && c != ']'));
    return shown;
}

constexpr std::array<bool, 256> kShown[] = {shown_in(jx_log_field::plain), shown_in(jx_log_field::quoted),
                                            shown_in(jx_log_field::bare)};

// The first byte from i on that the place does not show as it is (size
// when none).  Eight bytes are looked at together while none of them is
// one: a log's text is mostly such bytes.  Inlined in each place's
// escape: most fields are short (an address, a status), and a call would
// cost them about as much as their scan.
template <jx_log_field place>
[[gnu::always_inline]] inline std::size_t next_escaped(std::string_view text, std::size_t i)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    // A high bit where a byte of x is below n (n at most 0x80; bytes from
    // 0x80 pass): exact about whether there is one, which is all the scan
    // asks.
    auto below = [](std::uint64_t x, std::uint64_t n) { return (x - kOnes * n) & ~x & kHighs; };
    auto equal = [&below](std::uint64_t x, unsigned char c) { return below(x ^ (kOnes * c), 1); };
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, text.data() + i, 8);
        std::uint64_t hit = below(w, place == jx_log_field::bare ? 0x21 : 0x20) | equal(w, 0x7F);
        if constexpr (place != jx_log_field::plain)
            hit |= equal(w, '"');
        if constexpr (place == jx_log_field::bare)
            hit |= equal(w, '[') | equal(w, ']');
        if (hit)
            break;
    }
    const std::array<bool, 256> &shown = kShown[static_cast<int>(place)];
    while (i < text.size() && shown[static_cast<unsigned char>(text[i])])
        ++i;
    return i;
}

template <jx_log_field place> void escape(std::string &out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t from = 0;
    for (std::size_t i = next_escaped<place>(text, 0); i < text.size();
         i = next_escaped<place>(text, i + 1)) {
        const auto c = static_cast<unsigned char>(text[i]);
        out.append(text.substr(from, i - from));
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
        from = i + 1;
    }
    out.append(text.substr(from));
}

} // namespace

void jx_log_escape(std::string &out, std::string_view text, jx_log_field place)
{
    if (text.empty()) // an empty header or referer is common
        return;
    switch (place) {
    case jx_log_field::plain:
        return escape<jx_log_field::plain>(out, text);
    case jx_log_field::quoted:
        return escape<jx_log_field::quoted>(out, text);
    case jx_log_field::bare:
        return escape<jx_log_field::bare>(out, text);
    }
}

std::string jx_log_escaped(std::string_view text, jx_log_field place)
{
    std::string out;
    jx_log_escape(out, text, place);
    return out;
}
