// Building a 1 MB reply in a safe string from 16-byte pieces, for a few
// grow steps.
#include <benchmark/benchmark.h>

#include "server/base/safestring.h"

namespace
{

constexpr std::size_t total_bytes = 1 << 20;
constexpr char piece[17] = "0123456789abcdef";

void BM_SafestringAppend16(benchmark::State &state)
{
    const auto step = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        safestring *s = safestring_new(256, step);
        for (std::size_t done = 0; done < total_bytes; done += 16)
            safestring_append_bytes(s, piece, 16);
        benchmark::DoNotOptimize(safestring_cstr(s));
        safestring_free(s);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes));
}

BENCHMARK(BM_SafestringAppend16)->Arg(128)->Arg(4096)->Arg(65536)->Unit(benchmark::kMicrosecond);

} // namespace
