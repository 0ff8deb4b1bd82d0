// Insert and find 100k text keys in a hashtab of keyvalue records, with the
// bucket count the configuration pool uses (1571) and one sized to the load.
#include "server/base/hashtab.h"
#include "server/base/keyvalue.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{

// Number of distinct keys per run; at 1571 buckets that is about 64 entries a bucket, at 65521
// about 1.5.
constexpr int kKeys = 100000;

const std::vector<std::string> &keys()
{
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v;
        v.reserve(kKeys);
        // Multiplying by 7919 modulo the prime 1000003 scatters the numbers without repeating one,
        // as i stays below the modulus: i = 126 gives key.997794, i = 127 wraps to key.5710. The
        // largest product, about 792 million, still fits a 32-bit int.
        for (int i = 0; i < kKeys; ++i)
            v.push_back("key." + std::to_string(i * 7919 % 1000003));
        return v;
    }();
    return all;
}

void BM_HashtabInsert(benchmark::State &state)
{
    const auto buckets = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        hashtab *table = hashtab_new(buckets, kv_descriptor());
        for (const std::string &key : keys())
            hashtab_insert(table, keyvalue_new(key.c_str(), "value"));
        benchmark::DoNotOptimize(hashtab_count(table));
        // Freeing 100,000 records would otherwise count as insert time.
        state.PauseTiming();
        hashtab_free(table);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_HashtabFind(benchmark::State &state)
{
    const auto buckets = static_cast<int32_t>(state.range(0));
    // Filled once before the timed loop, so only lookups are measured.
    hashtab *table = hashtab_new(buckets, kv_descriptor());
    for (const std::string &key : keys())
        hashtab_insert(table, keyvalue_new(key.c_str(), "value"));
    for (auto _ : state) {
        for (const std::string &key : keys()) {
            // The probe sits on the stack and borrows the key's text, so a lookup allocates no
            // record; each key searched for was inserted above.
            keyvalue probe{const_cast<char *>(key.c_str()), nullptr};
            benchmark::DoNotOptimize(hashtab_find(table, &probe));
        }
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
    hashtab_free(table);
}

} // namespace

BENCHMARK(BM_HashtabInsert)->Arg(1571)->Arg(65521)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashtabFind)->Arg(1571)->Arg(65521)->Unit(benchmark::kMillisecond);
