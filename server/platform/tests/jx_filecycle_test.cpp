// Tests the dated and numbered names of cycled files.
#include "server/platform/jx_filecycle.h"
#include "server/platform/jx_mem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <utime.h>

namespace
{

// Cycles the same log path three times with one fixed modification date and checks that each turn
// takes the next free name. A turn writes a fresh log, asks for the name it would get, lets it be
// cycled and reads the moved file back. Files from earlier turns stay in the directory, which is
// what pushes the later turns to numbered names.
TEST(FileCycle, DatedNamesAndNumberedFallbacks)
{
    char tmpl[] = "/tmp/cycle-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string log = dir + "/server.log";
    auto make = [&](const std::string &content) {
        std::ofstream(log) << content;
        std::tm tm{};
        tm.tm_year = 124; // 2024-01-15 12:00 local time
        tm.tm_mon = 0;
        tm.tm_mday = 15;
        tm.tm_hour = 12;
        tm.tm_isdst = -1;
        utimbuf times{std::mktime(&tm), std::mktime(&tm)};
        utime(log.c_str(), &times);
    };

    // With no log there yet, there is no name to offer and nothing to cycle.
    EXPECT_EQ(jx_file_cycle_name(log.c_str()), nullptr);
    EXPECT_EQ(jx_file_cycle(log.c_str()), 0);

    // The first two letters of "server" and the date as yymmdd give se240115; once that .log
    // exists, .000 and then .001 follow.
    const char *expected[] = {"se240115.log", "se240115.000", "se240115.001"};
    for (const char *name : expected) {
        make(name);
        char *next = jx_file_cycle_name(log.c_str());
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(std::string(next), dir + "/" + name);
        jx_free(next);
        EXPECT_EQ(jx_file_cycle(log.c_str()), 1);
        struct stat st;
        EXPECT_NE(stat(log.c_str(), &st), 0);
        std::ifstream in(dir + "/" + name);
        std::string content;
        std::getline(in, content);
        EXPECT_EQ(content, name);
    }
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

} // namespace
