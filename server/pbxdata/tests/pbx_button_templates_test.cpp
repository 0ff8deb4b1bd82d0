// Tests the key-templates file: defaults, save and reload, partial files and failed saves.
#include "server/pbxdata/pbx_button_templates.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pool_access.h"
#include "server/platform/jx_strtab.h"
#include "server/web/http_config.h"

namespace fs = std::filesystem;

namespace
{

// Runs the template store through init, load, save and free, with a temporary directory of its own
// for each test. SetUp points jxsock:var-dir there before button_templates_init(), and the file
// appears only when pbxbtntp_save() has something to write. pbxbtntp_load() reads the file and
// fills in the keys it lacks, marked dirty so that the next save stores them. Both the template
// pool and server_config are global, so TearDown frees the one and puts the other back.
class ButtonTemplates : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp() replaces the six X characters in place, so this must be a writable array.
        char name[] = "/tmp/jx_buttons_test.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        saved_ = server_config;
        server_config = jx_strtab_new();
        jx_strtab_set(server_config, "jxsock:var-dir", dir_.c_str());
        button_templates_init("buttons.tpl");
    }
    void TearDown() override
    {
        // Runs while the test's own configuration is still in place; the old one comes back
        // afterwards.
        button_templates_free();
        jx_strtab_free(server_config);
        server_config = saved_;
        fs::remove_all(dir_);
    }
    // Frees and creates the templates again, as a restart does.
    void restart()
    {
        button_templates_free();
        button_templates_init("buttons.tpl");
        pbxbtntp_load();
    }
    std::string file() { return dir_ + "/buttons.tpl"; }
    std::string content()
    {
        std::ifstream in(file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    int count(int ogrp, bool dirty_only)
    {
        int n = 0;
        cfgp_iter it = cfgp_iterate(button_templates_pool_get());
        while (cfg_data *e = cfgp_iter_next(&it))
            if (e->ogrp == ogrp && (!dirty_only || (e->flags & CFGDATA_DIRTY)))
                ++n;
        return n;
    }

    std::string dir_;
    jx_strtab *saved_ = nullptr;
};

TEST_F(ButtonTemplates, WithoutFileEveryKeyIsAnEmptyKey)
{
    pbxbtntp_load();
    cfg_pool *pool = button_templates_pool_get();
    EXPECT_STREQ(pool->name, "button_templates");
    EXPECT_STREQ(pool->owner, "zurma");
    EXPECT_EQ(pool->tag_b, 1);
    EXPECT_EQ(count(140, false), 400);
    EXPECT_EQ(count(148, false), 600);
    EXPECT_EQ(count(140, true), 400);
    EXPECT_EQ(count(148, true), 600);
    EXPECT_EQ(cfgp_count(pool), 1000);
    // 600 keys are 30 times 20, and 29 with 19 is the last pair of such a grid.
    const cfg_data *key = cfgp_find(pool, TEMPLATE_KEYBOX_GROUP, 29, 19);
    ASSERT_NE(key, nullptr);
    // The bytes below are read directly, so the length has to be right first.
    ASSERT_EQ(key->dl, 4);
    EXPECT_EQ(cfgdata_bytes(key)[0], 31);
    EXPECT_EQ(cfgdata_bytes(key)[1], 0xFF);
    EXPECT_EQ(cfgdata_bytes(key)[2], 0xFF);
    EXPECT_EQ(key_byte_at(nullptr, TEMPLATE_PHONE_GROUP, 0, 0), 31)
        << "template groups use the template pool";
}

TEST_F(ButtonTemplates, SaveReloadAndNoRewriteWhenUnchanged)
{
    pbxbtntp_load();
    cfg_pool *pool = button_templates_pool_get();
    const std::uint8_t key[] = {5, 12};
    // Two bytes replace the four of the default key.
    pool_set_block(pool, TEMPLATE_PHONE_GROUP, 3, 7, key, 2, 0);
    EXPECT_EQ(pbxbtntp_save(), 1);
    ASSERT_TRUE(fs::exists(file()));
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(cfgp_is_dirty(pool), 0);
    const std::string first = content();

    restart();
    pool = button_templates_pool_get();
    EXPECT_EQ(cfgp_count(pool), 1000);
    EXPECT_EQ(cfgp_is_dirty(pool), 0) << "nothing was missing";
    EXPECT_EQ(key_byte_at(nullptr, TEMPLATE_PHONE_GROUP, 3, 7), 5) << "a stored key stays";
    EXPECT_EQ(cfgdata_bytes(cfgp_find(pool, TEMPLATE_PHONE_GROUP, 3, 7))[1], 12);

    // Unchanged: the file is not touched.
    fs::remove(file());
    // A save without dirty elements still returns 1. With the file deleted, a needless write would
    // bring it back.
    EXPECT_EQ(pbxbtntp_save(), 1);
    EXPECT_FALSE(fs::exists(file()));

    pool_set_block(pool, TEMPLATE_KEYBOX_GROUP, 0, 0, key, 2, 0);
    EXPECT_EQ(pbxbtntp_save(), 1);
    EXPECT_NE(content(), first);
}

TEST_F(ButtonTemplates, PartialFileKeepsItsKeysAndGetsTheMissingOnes)
{
    pbxbtntp_load();
    cfg_pool *pool = button_templates_pool_get();
    // With the defaults gone, the file written next holds this one key and no other.
    cfgp_clear(pool);
    const std::uint8_t key[] = {20, 0, 0};
    pool_set_block(pool, TEMPLATE_KEYBOX_GROUP, 4, 2, key, 3, 0);
    ASSERT_EQ(pbxbtntp_save(), 1);

    restart();
    pool = button_templates_pool_get();
    EXPECT_EQ(cfgp_count(pool), 1000);
    EXPECT_EQ(key_byte_at(nullptr, TEMPLATE_KEYBOX_GROUP, 4, 2), 20);
    EXPECT_FALSE(cfgp_find(pool, TEMPLATE_KEYBOX_GROUP, 4, 2)->flags & CFGDATA_DIRTY);
    // Of the 600 keys in the group one came from the file, so 599 were added.
    EXPECT_EQ(count(148, true), 599) << "only the added keys are dirty";
}

TEST_F(ButtonTemplates, FailedSaveKeepsTheChangesPending)
{
    pbxbtntp_load();
    // The path is put together at save time: changing the directory after init is enough to make
    // the save fail.
    jx_strtab_set(server_config, "jxsock:var-dir", (dir_ + "/missing").c_str());
    EXPECT_EQ(pbxbtntp_save(), 0);
    EXPECT_EQ(count(140, true), 400);
    jx_strtab_set(server_config, "jxsock:var-dir", dir_.c_str());
    // No new change is needed, since the failed save left the dirty marks set.
    EXPECT_EQ(pbxbtntp_save(), 1);
    EXPECT_TRUE(fs::exists(file()));
}

TEST_F(ButtonTemplates, PoolForGroups)
{
    cfg_pool *own = cfgp_new("own", "admin", 0, 0);
    EXPECT_EQ(button_template_pool(own, 100), own);
    EXPECT_EQ(button_template_pool(own, 40), own);
    EXPECT_EQ(button_template_pool(own, 140), button_templates_pool_get());
    const std::uint8_t key[] = {9};
    pool_set_block(own, CFG_PHONE_KEY(0, 0), key, 1, 0);
    EXPECT_EQ(key_byte_at(own, CFG_PHONE_KEY(0, 0)), 9);
    // A key that is not stored reads as 0, while an empty template key reads as 31.
    EXPECT_EQ(key_byte_at(own, CFG_PHONE_KEY(0, 1)), 0);
    EXPECT_EQ(key_byte_at(own, TEMPLATE_PHONE_GROUP, 0, 0), 0) << "not loaded: no template keys";
    cfgp_free(own);
    button_templates_free();
    EXPECT_EQ(button_template_pool(own, 140), own) << "without templates the given pool";
    // Leaves the templates set up again, as TearDown expects to free them.
    button_templates_init("buttons.tpl");
}

} // namespace
