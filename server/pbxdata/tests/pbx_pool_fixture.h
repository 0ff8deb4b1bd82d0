// Pools for the tests of the PBX knowledge: a pool of a model and firmware
// with the edition switches set for one test, and the feature rules run in
// the order of a recompute.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/base/variables.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_features.h"
#include "server/pbxdata/pbx_info.h"
#include "server/pbxdata/pbx_models.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/settings/settings.h"

class PbxPoolTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        saved_[0] = oem_variant;
        saved_[1] = developer_mode;
        saved_[2] = legacy_mode;
        oem_variant = 1;
        developer_mode = 0;
        legacy_mode = 1;
    }
    void TearDown() override
    {
        if (pool_)
            cfgp_free(pool_);
        oem_variant = saved_[0];
        developer_mode = saved_[1];
        legacy_mode = saved_[2];
    }

    // A pool without module list, as a new configuration has.
    cfg_pool *make_pool(const char *model_id, int major, int minor)
    {
        if (pool_)
            cfgp_free(pool_);
        pool_ = cfgp_new("test", "admin", 0, 0);
        std::snprintf(pool_->model_id, sizeof pool_->model_id, "%s", model_id);
        pool_->fw_major = static_cast<std::uint8_t>(major);
        pool_->fw_minor = static_cast<std::uint8_t>(minor);
        pool_->module_count = -1;
        return pool_;
    }

    // The rule steps of a recompute that build on the model tables.
    void compute(cfg_pool *pool)
    {
        variables_clear(pool->pbx_values);
        variables_clear(pool->pbx_features);
        pbx_description *d = pbx_description_new();
        pbx_description_free(pool->description);
        pool->description = d;
        pbx_features_subscriber_range(pool);
        d->model_type = pbx_model_by_name(pool->model_id);
        d->family = pbx_model_family(d->model_type);
        d->group = pbx_model_group(d->model_type);
        d->display_name = pbx_model_display_name(d->group, d->model_type);
        pbx_info_module_layout(pool);
        pbx_features_defaults(pool);
        pbx_features_firmware_rules(pool);
        pbx_features_model_rules(pool);
        pbx_features_final_rules(pool);
        pbx_features_check_limits(pool);
        pbx_info_hardware_features(pool);
        pbx_features_edition_rules(pool);
    }

    cfg_pool *computed(const char *model_id, int major, int minor)
    {
        cfg_pool *pool = make_pool(model_id, major, minor);
        compute(pool);
        return pool;
    }

    int feature(const char *name) { return variables_get_int(pool_->pbx_features, name); }
    const char *feature_text(const char *name) { return variables_get(pool_->pbx_features, name); }
    int value(const char *name) { return variables_get_int(pool_->pbx_values, name); }
    const char *value_text(const char *name) { return variables_get(pool_->pbx_values, name); }

    cfg_pool *pool_ = nullptr;
    int saved_[3] = {};
};
