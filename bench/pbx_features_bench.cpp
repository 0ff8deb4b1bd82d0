// Recomputing the PBX knowledge of a full pool of the largest model: the
// model with the most physical ports at its newest firmware, with every
// port, subscriber, key, door entry and virtual I/O item configured.
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_info.h"
#include "server/pbxdata/pbx_models.h"
#include "server/pbxdata/pool_access.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace
{

cfg_pool *pool_of(const pbx_model_row &model)
{
    const int group = pbx_model_group(model.model_type);
    cfg_pool *pool = cfgp_new("bench", "tester", 0, 0);
    std::snprintf(pool->model_id, sizeof pool->model_id, "%s", model.model_id);
    pool->fw_major = static_cast<std::uint8_t>(pbx_firmware_latest_major(group, model.model_type, 0));
    pool->fw_minor = static_cast<std::uint8_t>(pbx_firmware_latest_minor(group, model.model_type, 0));
    pool->module_count = -1;
    pbx_set_features(pool);
    return pool;
}

int value(cfg_pool *pool, const char *name)
{
    return variables_get_int(pool->pbx_values, name);
}

cfg_pool *largest_full_pool()
{
    const pbx_model_row *largest = nullptr;
    int most_ports = -1;
    for (int row = 0; pbx_model_table[row].model_id; ++row) {
        if (!pbx_model_row_valid(row))
            continue;
        cfg_pool *pool = pool_of(pbx_model_table[row]);
        const int ports = value(pool, "#port") * 100 + pool->module_count;
        if (ports > most_ports) {
            most_ports = ports;
            largest = &pbx_model_table[row];
        }
        cfgp_free(pool);
    }
    cfg_pool *pool = pool_of(*largest);

    // The configuration: subscribers on every port, names and numbers,
    // keys on every phone and key box, door entries and I/O items.
    const pbx_description *d = pool->description;
    for (int p = 0; p < PBX_PORTS; ++p)
        pool_set_byte(pool, 10, 0, p, d->first_subscriber + p % PBX_SUBSCRIBERS, 0);
    for (int i = 0; i < PBX_SUBSCRIBERS; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "User %d", i);
        pool_set_string(pool, 15, 0, i, text, 0);
        std::snprintf(text, sizeof text, "%d", 100 + i);
        pool_set_string(pool, 15, 1, i, text, 0);
    }
    const std::uint8_t key[] = {5, 12};
    for (int p = 0; p < PBX_PORTS; ++p)
        for (int k = 0; k < 20; ++k)
            pool_set_block(pool, 40, k, p, key, sizeof key, 0);
    for (int b = 0; b < value(pool, "#keybox"); ++b)
        for (int k = 0; k < 30; ++k)
            pool_set_block(pool, 48, k, b, key, sizeof key, 0);
    for (int i = 0; i < value(pool, "#vio"); ++i) {
        pool_set_byte(pool, 69, 1, i, 1 + i % 2, 0);
        pool_set_byte(pool, 69, 2, i, 1, 0);
        pool_set_byte(pool, 69, 4, i, 1 + i % 4, 0);
        pool_set_byte(pool, 69, 8, i, 1 + i % 20, 0);
    }
    pbx_set_features(pool);
    pbx_info_reset(pool); // writes the port and door tables as elements
    pbx_set_features(pool);
    return pool;
}

void BM_PbxSetFeatures(benchmark::State &state)
{
    cfg_pool *pool = largest_full_pool();
    for (auto _ : state)
        benchmark::DoNotOptimize(pbx_set_features(pool));
    state.SetLabel(std::string(pool->model_id) + " fw " + std::to_string(pool->fw_major) + ", " +
                   std::to_string(cfgp_count(pool)) + " elements, " + std::to_string(value(pool, "#port")) +
                   " ports");
    cfgp_free(pool);
}
BENCHMARK(BM_PbxSetFeatures)->Unit(benchmark::kMicrosecond);

} // namespace
