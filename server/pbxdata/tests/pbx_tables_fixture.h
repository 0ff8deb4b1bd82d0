// Pools for the tests of the derived port, S0 and line tables: a pool with
// an empty description and a given module list, the features and values
// set by hand, so that each test states the PBX knowledge it relies on.
#pragma once

#include <initializer_list>
#include <utility>

#include "server/base/error_log.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxdata/tests/pbx_pool_fixture.h"

class PbxTablesTest : public PbxPoolTest
{
  protected:
    void SetUp() override
    {
        PbxPoolTest::SetUp();
        saved_log_ = current_error_log;
        log_ = error_log_new();
        current_error_log = log_;
    }
    void TearDown() override
    {
        current_error_log = saved_log_;
        error_log_free(log_);
        PbxPoolTest::TearDown();
    }

    cfg_pool *pool_with(std::initializer_list<int> modules)
    {
        cfg_pool *pool = make_pool("test", 0, 0);
        pool->description = pbx_description_new();
        pool->module_count = 0;
        for (int id : modules)
            pool->module_ids[pool->module_count++] = static_cast<std::int16_t>(id);
        return pool;
    }
    void set_features(std::initializer_list<std::pair<const char *, int>> list)
    {
        for (const auto &[name, v] : list)
            variables_set_int(pool_->pbx_features, name, v);
    }
    void set_values(std::initializer_list<std::pair<const char *, int>> list)
    {
        for (const auto &[name, v] : list)
            variables_set_int(pool_->pbx_values, name, v);
    }
    int byte(int ogrp, int ugrp, int index, int def = -1)
    {
        int v = def;
        pool_get_byte(pool_, ogrp, ugrp, index, &v, def);
        return v;
    }
    int warnings() { return log_->count; }

    error_log *log_ = nullptr;
    error_log *saved_log_ = nullptr;
};
