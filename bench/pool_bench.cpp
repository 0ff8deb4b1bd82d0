// Save and load a configuration pool of 20,000 elements through the pool
// file: the save goes through the temporary file and rename, the load
// reads the file back into a pool that already holds the same content.
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pool_file.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

constexpr int kElements = 20000;

// Element sizes as a PBX configuration has them: mostly bytes and words,
// some texts and records, a few labels as extra texts.
cfg_pool *make_pool()
{
    cfg_pool *pool = cfgp_new("bench", "tester", 0, 0);
    std::uint8_t data[64];
    for (int i = 0; i < 64; ++i)
        data[i] = static_cast<std::uint8_t>(i * 37);
    for (int i = 0; i < kElements; ++i) {
        static constexpr int sizes[] = {2, 2, 3, 3, 5, 17, 31, 48};
        const int dl = sizes[i % 8];
        cfg_data *e = cfgdata_new(i % 90, (i / 90) % 12, i / 1080, dl, data, 0);
        if (i % 50 == 0)
            cfgdata_set_extra(e, "Key label 12", 13);
        cfgp_insert(pool, e);
    }
    return pool;
}

std::string temp_path(const char *name)
{
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/" + name + "." + std::to_string(getpid());
}

void BM_PoolSave(benchmark::State &state)
{
    cfg_pool *pool = make_pool();
    const std::string path = temp_path("pool_bench_save.jxf");
    for (auto _ : state)
        benchmark::DoNotOptimize(cfgp_write_file(pool, path.c_str()));
    unlink(path.c_str());
    cfgp_free(pool);
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_PoolSave)->Unit(benchmark::kMillisecond);

void BM_PoolLoad(benchmark::State &state)
{
    cfg_pool *source = make_pool();
    const std::string path = temp_path("pool_bench_load.jxf");
    if (!cfgp_write_file(source, path.c_str())) {
        state.SkipWithError("cannot write the pool file");
        cfgp_free(source);
        return;
    }
    cfg_pool *pool = make_pool();
    for (auto _ : state) {
        std::FILE *file = std::fopen(path.c_str(), "rb");
        benchmark::DoNotOptimize(cfgp_read(pool, file));
        std::fclose(file);
    }
    if (cfgp_count(pool) != kElements)
        state.SkipWithError("pool read back incomplete");
    unlink(path.c_str());
    cfgp_free(pool);
    cfgp_free(source);
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_PoolLoad)->Unit(benchmark::kMillisecond);

} // namespace
