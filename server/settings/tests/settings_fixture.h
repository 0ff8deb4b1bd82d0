// Test fixture for code that reads settings: each test runs in a fresh
// working directory with its own server_config and an empty settings table.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "server/settings/settings.h"

namespace fs = std::filesystem;

inline std::string read_file(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs each test in a fresh working directory with its own server_config.
class SettingsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char name[] = "/tmp/jx_settings_test.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        old = fs::current_path();
        fs::current_path(dir);
        saved_config = server_config;
        server_config = jx_strtab_new();
    }
    void TearDown() override
    {
        ini_free();
        jx_strtab_free(server_config);
        server_config = saved_config;
        fs::current_path(old);
        fs::remove_all(dir);
    }
    void set_config(const char *name, const char *value) { jx_strtab_set(server_config, name, value); }

    fs::path dir, old;
    jx_strtab *saved_config = nullptr;
};
