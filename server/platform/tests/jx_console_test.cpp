// Tests console lines with and without a stamp.
#include "server/platform/jx_console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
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

// The stamp is made once a second: lines printed across a change of the
// second carry the new one.
TEST(Console, StampFollowsTheClock)
{
    g_lines.clear();
    jx_console_set_echo(false);
    jx_console_set_callback([](const char *line) { g_lines.push_back(line); });
    jx_console_set_stamp(true);
    auto stamped = [](std::time_t t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        char text[64];
        std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S: tick", &tm);
        return std::string(text);
    };
    const std::time_t first = std::time(nullptr);
    std::time_t checked = first;
    for (const std::time_t deadline = first + 10; checked == first && std::time(nullptr) < deadline;) {
        const std::time_t before = std::time(nullptr);
        jx_console_print("tick");
        if (std::time(nullptr) == before) {
            EXPECT_EQ(g_lines.back(), stamped(before));
            checked = before;
        }
        usleep(20 * 1000);
    }
    jx_console_set_stamp(false);
    jx_console_set_callback(nullptr);
    jx_console_set_echo(true);
    EXPECT_NE(checked, first) << "no line was printed in a later second";
}

long g_now_ms = 0;

// Lines of one kind: the first of a window printed, the rest counted and
// given as one line when the window has passed; kinds count apart; a kind
// quiet for a whole window prints its next line again.
TEST(Console, RepeatedLinesAreCountedAndWrittenOncePerWindow)
{
    g_lines.clear();
    jx_console_set_echo(false);
    jx_console_set_callback([](const char *line) { g_lines.push_back(line); });
    jx_console_set_repeat_window(60000, [] { return g_now_ms; });
    g_now_ms = 1000;

    for (int i = 0; i < 1235; ++i)
        jx_console_print_repeating("soap: refused", ("soap: refused " + std::to_string(i)).c_str());
    jx_console_print_repeating("ldap: refused", "ldap: refused 1");
    jx_console_print("an ordinary line");
    EXPECT_EQ(jx_console_due_ms(), 60000); // only a kind with a count is owed
    g_now_ms += 59999;
    jx_console_flush();
    jx_console_print_repeating("soap: refused", "soap: refused again");
    EXPECT_EQ(jx_console_due_ms(), 1);
    g_now_ms += 1;
    jx_console_flush(); // the window has passed: its count is written
    EXPECT_EQ(jx_console_due_ms(), -1);
    g_now_ms += 30000;
    jx_console_print_repeating("soap: refused", "soap: refused in the next window");
    g_now_ms += 30000;
    // A line of any repeating kind writes the counts that are due first.
    jx_console_print_repeating("ldap: refused", "ldap: refused after a quiet window");
    g_now_ms += 121000;
    jx_console_flush();
    jx_console_print_repeating("soap: refused", "soap: refused after a quiet window");

    jx_console_set_repeat_window(60000, nullptr);
    jx_console_set_callback(nullptr);
    jx_console_set_echo(true);
    const std::vector<std::string> want = {
        "soap: refused 0",
        "ldap: refused 1",
        "an ordinary line",
        "soap: refused ... 1,235 more like this",
        "soap: refused ... 1 more like this",
        "ldap: refused after a quiet window",
        "soap: refused after a quiet window",
    };
    EXPECT_EQ(g_lines, want);
}

} // namespace

std::string file_text(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A printed line reaches the capture file at most a second after it was
// printed, also when no idle wait comes: the next line past the second
// writes it, and so does the loop's check when no line follows.
TEST(Console, LinesReachTheFileWithinASecond)
{
    char path[] = "/tmp/console-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    jx_console_set_echo(false);
    ASSERT_EQ(jx_console_capture(path), 1);
    jx_console_set_repeat_window(60000, [] { return g_now_ms; });
    g_now_ms = 5000;

    struct step {
        long at;          // the clock
        const char *line; // printed, or none: the loop's check
        const char *file; // what the file holds then
    };
    const step steps[] = {
        {5000, "a", ""},
        {5999, "b", ""},
        {5999, nullptr, ""},
        {6000, nullptr, "a\nb\n"}, // a's second has passed
        {6500, "c", "a\nb\n"},
        {7000, nullptr, "a\nb\n"},
        {7499, "d", "a\nb\n"},
        {7500, "e", "a\nb\nc\nd\ne\n"}, // c's second, at a line
        {9000, nullptr, "a\nb\nc\nd\ne\n"},
        {9000, "f", "a\nb\nc\nd\ne\n"},
        {10000, nullptr, "a\nb\nc\nd\ne\nf\n"},
    };
    for (const step &s : steps) {
        g_now_ms = s.at;
        if (s.line)
            jx_console_print(s.line);
        else
            jx_console_flush_due();
        EXPECT_EQ(file_text(path), s.file) << "at " << s.at << (s.line ? s.line : " check");
    }
    jx_console_print("g");
    jx_console_flush(); // the idle wait writes at once
    EXPECT_EQ(file_text(path), "a\nb\nc\nd\ne\nf\ng\n");

    jx_console_capture(nullptr);
    jx_console_set_repeat_window(60000, nullptr);
    jx_console_set_echo(true);
    unlink(path);
}

namespace
{

std::string file_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> g_cycled;
std::vector<std::size_t> g_cycled_at; // lines printed before each cycle
std::size_t g_printed = 0;
bool g_cycle_renames = true;

std::string cycle_for_test(const char *file)
{
    g_cycled_at.push_back(g_printed);
    if (!g_cycle_renames) {
        std::remove(file);
        return {};
    }
    const std::string aside = std::string(file) + "." + std::to_string(g_cycled.size());
    g_cycled.push_back(aside);
    std::rename(file, aside.c_str());
    return "cycled to " + aside;
}

// The capture keeps to its bound: before a line that would pass it the
// file is handed to the cycle and begun anew, the cycle's word first, so
// every line after a cycle is in the new file, whether the cycle moved the
// old one aside or removed it (the lines of a second's batch once went
// with the file removed).  One appended to that is past its bound already
// is cycled when it is opened.  No bound: it grows.
// The loop's flush before its wait skips the walk over every stream only
// while the console's streams hold nothing: bytes another unit printed
// straight to stdout still go out with it.
TEST(Console, BytesPrintedStraightToStdoutGoOutAtTheLoopsFlush)
{
    std::fflush(stdout);
    char path[] = "/tmp/console-out-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(fd, STDOUT_FILENO), STDOUT_FILENO);
    close(fd);
    std::fputs("straight", stdout); // no line end: held in stdout's buffer
    const std::string before = file_text(path);
    jx_console_flush();
    const std::string after = file_text(path);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    unlink(path);
    EXPECT_EQ(before, "");
    EXPECT_EQ(after, "straight");
}

TEST(Console, CaptureIsCycledBeforeItPassesItsBound)
{
    for (const bool renames : {true, false}) {
        SCOPED_TRACE(renames ? "rename" : "delete");
        char dir[] = "/tmp/console-bound-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string path = std::string(dir) + "/console.log";
        g_cycled.clear();
        g_cycled_at.clear();
        g_printed = 0;
        g_cycle_renames = renames;
        jx_console_set_echo(false);
        jx_console_set_bound(100, cycle_for_test);
        ASSERT_EQ(jx_console_capture(path.c_str()), 1);
        // 15 lines of 40 bytes with their line ends, in one batch.
        std::vector<std::string> lines;
        for (int i = 0; i < 15; ++i) {
            char line[40];
            std::snprintf(line, sizeof line, "line %02d %031d", i, 0);
            lines.emplace_back(line);
            jx_console_print(line);
            ++g_printed;
        }
        jx_console_flush();
        ASSERT_FALSE(g_cycled_at.empty());
        auto joined = [&lines](std::size_t from, std::size_t to) {
            std::string text;
            for (std::size_t i = from; i < to; ++i)
                text += lines[i] + "\n";
            return text;
        };
        // The lines since the last cycle are all in the file, the last
        // line printed among them.
        const std::size_t last = g_cycled_at.back();
        EXPECT_LT(last, lines.size());
        if (renames) {
            EXPECT_EQ(file_text(path), "cycled to " + g_cycled.back() + "\n" + joined(last, lines.size()));
            // Each file moved aside keeps its lines, and its bound.
            for (std::size_t k = 0; k < g_cycled.size(); ++k) {
                const std::string text = file_text(g_cycled[k]);
                EXPECT_LE(text.size(), 100u) << g_cycled[k];
                const std::string own = joined(k ? g_cycled_at[k - 1] : 0, g_cycled_at[k]);
                EXPECT_EQ(text, (k ? "cycled to " + g_cycled[k - 1] + "\n" : std::string()) + own);
            }
        } else {
            EXPECT_EQ(file_text(path), joined(last, lines.size()));
        }
        jx_console_capture(nullptr);
        std::filesystem::remove_all(dir);
    }

    char dir[] = "/tmp/console-bound-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/console.log";
    g_cycled.clear();
    g_cycled_at.clear();
    g_cycle_renames = true;
    const std::string line(39, 'x');
    // Opened again (a start that appends) past the bound: cycled at once.
    {
        std::ofstream out(path, std::ios::app);
        out << std::string(200, 'y') << "\n";
    }
    ASSERT_EQ(jx_console_capture(path.c_str()), 1);
    ASSERT_EQ(g_cycled.size(), 1u);
    jx_console_flush();
    EXPECT_EQ(file_text(path), "cycled to " + g_cycled[0] + "\n");

    // Without a bound the file grows.
    jx_console_set_bound(0, nullptr);
    for (int i = 0; i < 5; ++i)
        jx_console_print(line.c_str());
    jx_console_flush();
    EXPECT_EQ(g_cycled.size(), 1u);
    jx_console_capture(nullptr);
    jx_console_set_echo(true);
    std::filesystem::remove_all(dir);
}

std::size_t g_failed_cycles = 0;

std::string cycle_that_fails(const char *file)
{
    ++g_failed_cycles;
    return std::string("cannot rename ") + file;
}

// A cycle that cannot move the file keeps every line in it, says so, and
// tries again only once another bound's worth of lines came after its own.
TEST(Console, CycleThatFailsKeepsTheLines)
{
    char dir[] = "/tmp/console-bound-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/console.log";
    g_failed_cycles = 0;
    jx_console_set_echo(false);
    jx_console_set_bound(100, cycle_that_fails);
    ASSERT_EQ(jx_console_capture(path.c_str()), 1);
    std::string expected;
    for (int i = 0; i < 6; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "line %02d %031d", i, 0);
        jx_console_print(line);
        // The third line would take the file past its bound, the fifth
        // past another bound's worth after the failure's line.
        if (i == 2 || i == 4)
            expected += "cannot rename " + path + "\n";
        expected += std::string(line) + "\n";
    }
    jx_console_flush();
    EXPECT_EQ(file_text(path), expected);
    EXPECT_EQ(g_failed_cycles, 2u);
    jx_console_capture(nullptr);
    jx_console_set_bound(0, nullptr);
    jx_console_set_echo(true);
    std::filesystem::remove_all(dir);
}

} // namespace
