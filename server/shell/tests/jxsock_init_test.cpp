#include "server/shell/jxsock_init.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "server/web/http_config.h"

namespace
{

namespace fs = std::filesystem;

TEST(IniSettings, GetAndSet)
{
    EXPECT_STREQ(ini_get("country:code", "0"), "0");
    ini_set("Country:Code", "49");
    EXPECT_STREQ(ini_get("country:code", "0"), "49");
    ini_set("country:code", "");
    EXPECT_STREQ(ini_get("country:code", "0"), "");
    ini_free();
    EXPECT_STREQ(ini_get("country:code", "x"), "x");
}

TEST(IniSettings, VarDir)
{
    jx_strtab *saved = server_config;
    server_config = nullptr;
    EXPECT_STREQ(var_dir(), "var");
    server_config = jx_strtab_new();
    jx_strtab_set(server_config, "jxsock:var-dir", "/srv/jx");
    EXPECT_STREQ(var_dir(), "/srv/jx");
    jx_strtab_set(server_config, "jxsock:var-dir", "$HOME");
    setenv("HOME", "/home/tester", 1);
    EXPECT_STREQ(var_dir(), "/home/tester/.jxsock");
    jx_strtab_free(server_config);
    server_config = saved;
}

class EditionChoice : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char name[] = "/tmp/edition_test.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        old = fs::current_path();
        fs::current_path(dir);
    }
    void TearDown() override
    {
        fs::current_path(old);
        fs::remove_all(dir);
        ini_free();
    }
    fs::path dir, old;
};

TEST_F(EditionChoice, ChosenFromSettingsAndMarkerFiles)
{
    struct {
        const char *oem;
        const char *dev;
        const char *oem_cfg; // none: no file
        bool testlook;
        int variant;
        int developer;
    } cases[] = {
        {nullptr, nullptr, nullptr, false, 1, 0}, {"4", nullptr, nullptr, false, 4, 0},
        {"255", nullptr, nullptr, false, 254, 0}, {"4", nullptr, "oem=2\n", false, 2, 0},
        {"4", nullptr, " oem=4\n", false, 0, 0},  {"4", nullptr, "oem=255\n", false, 254, 0},
        {"4", nullptr, "oem=2\n", true, 255, 1},  {"1", "1", nullptr, false, 1, 1},
    };
    for (const auto &c : cases) {
        ini_free();
        fs::remove("oem.cfg");
        fs::remove("testlook");
        if (c.oem)
            ini_set("variant:oem", c.oem);
        if (c.dev)
            ini_set("variant:dev", c.dev);
        ini_set("variant:legacy", "1");
        if (c.oem_cfg)
            std::ofstream("oem.cfg") << c.oem_cfg;
        if (c.testlook)
            std::ofstream("testlook") << "";
        edition_init();
        EXPECT_EQ(oem_variant, c.variant) << (c.oem_cfg ? c.oem_cfg : "-");
        EXPECT_EQ(developer_mode, c.developer);
        EXPECT_EQ(legacy_mode, 1);
    }
    oem_variant = 2;
    EXPECT_EQ(variant_has_feature(1), 0);
    EXPECT_EQ(variant_has_feature(3), 1);
    oem_variant = 1;
    EXPECT_EQ(variant_has_feature(1), 1);
    EXPECT_EQ(remote_pbx_mode, 0);
}

} // namespace
