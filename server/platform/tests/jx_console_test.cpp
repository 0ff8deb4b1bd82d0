// Tests console lines with and without a stamp.
#include "server/platform/jx_console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

std::vector<std::string> g_lines;

TEST(Console, LinesWithAndWithoutStamp)
{
    char path[] = "/tmp/console-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    g_lines.clear();
    jx_console_set_echo(false);
    jx_console_set_callback([](const char *line) { g_lines.push_back(line); });
    ASSERT_EQ(jx_console_capture(path), 1);

    jx_console_set_stamp(true);
    jx_console_print("100% sure");
    jx_console_set_stamp(false);
    jx_console_print("bare");

    jx_console_capture(nullptr);
    jx_console_set_callback(nullptr);
    jx_console_set_echo(true);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(g_lines[0], std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d: 100% sure)")))
        << g_lines[0];
    EXPECT_EQ(g_lines[1], "bare");
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), g_lines[0] + "\n" + g_lines[1] + "\n");
    unlink(path);
    EXPECT_EQ(jx_console_capture("/nonexistent-dir/x"), 0);
}

} // namespace
