// Tests the media process's logger: its kinds, stamped and cut file lines, and data dumps.
#include "media/lib/comm_master.h"
#include "media/lib/logging.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{

// mkstemp creates the file and writes its unique name into tmpl, so the path exists on return. The
// descriptor is closed because the tests open the file by name; the caller removes it with unlink.
std::string temp_path()
{
    char tmpl[] = "/tmp/jxlogXXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    return tmpl;
}

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(Logging, KindNoneSwallowsLines)
{
    logging *none = logging_new(LOG_NONE, nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(log_printf(none, 1, "hello %d\n", 1), 0);
    EXPECT_EQ(log_printf(nullptr, 1, "hello\n"), 0);
    logging_delete(none);
}

TEST(Logging, FileLinesAreStampedCutAndTruncatedOnOpen)
{
    const std::string path = temp_path();
    {
        std::ofstream(path) << "old content\n";
    }
    logging *log = logging_new(LOG_FILE, path.c_str());
    ASSERT_NE(log, nullptr);
    const std::string longline(300, 'a');
    // The return value counts the whole formatted text, 300, although only 255 characters reach
    // the file.
    EXPECT_EQ(log_printf(log, 0, "%s", longline.c_str()), 300);
    // With 0 as second argument no stamp is added, so this newline just ends the cut line.
    EXPECT_EQ(log_printf(log, 0, "\n"), 1);
    // 5 is the length of "x=42\n"; the stamp is not counted.
    EXPECT_EQ(log_printf(log, 1, "x=%d\n", 42), 5);
    logging_delete(log);

    const std::string text = slurp(path);
    const auto nl = text.find('\n');
    EXPECT_EQ(text.substr(0, nl), std::string(255, 'a'));
    EXPECT_TRUE(std::regex_match(text.substr(nl + 1), std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9] x=42\n")))
        << text.substr(nl + 1);
    unlink(path.c_str());
}

TEST(Logging, UnopenableFileGivesNone)
{
    EXPECT_EQ(logging_new(LOG_FILE, "/nonexistent-dir/x.log"), nullptr);
}

TEST(Logging, DataDumpWritesHexThenCharacters)
{
    const std::string path = temp_path();
    // data_dump takes no logger and writes through the global one, so the test swaps it and puts
    // the old one back.
    logging *saved = logger;
    logger = logging_new(LOG_FILE, path.c_str());
    ASSERT_NE(logger, nullptr);
    const uint8_t bytes[] = {0x41, 0x0d, 0x00, 0x7a, 0xf0};
    data_dump(bytes, sizeof bytes);
    logging_delete(logger);
    logger = saved;
    // 0x0d and 0x00 show as dots, while 0xf0 goes through as the raw byte.
    EXPECT_EQ(slurp(path), "41 0d 00 7a f0 \nA..z\xf0\n");
    unlink(path.c_str());
}

} // namespace
