// Tests the daemon's command-line options.
#include "server/main/main_daemon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/base/scron.h"
#include "server/platform/jx_console.h"

namespace
{

// The language points into the arguments, so they outlive the result.
struct parsed {
    // options.language points into the argument strings that belong to parse, so checks made after
    // parse returned use the copied language below.
    daemon_options options;
    std::string language; // "-" when none was given
};

// The program name is inserted before the pointers are collected, because inserting moves the
// strings and would leave earlier pointers stale.
parsed parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "jxsock");
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    daemon_options options{};
    daemon_parse_command_line(static_cast<int>(argv.size()), argv.data(), &options);
    return {options, options.language ? options.language : "-"};
}

// The parse itself is lenient: "12ab" counts as 12, "x" as 0, and a trailing "-b" is passed over.
// Refusing such input is the task of daemon_command_line_check, tested below with the same values.
TEST(DaemonCommandLine, Options)
{
    struct {
        std::vector<std::string> args;
        int port_base;
        int media_managed;
        const char *language; // none: not given
        char background;
        int tracked;
    } cases[] = {
        {{}, 5000, 1, nullptr, 0, 0},
        {{"-b", "6000", "-m"}, 6000, 0, nullptr, 0, 0},
        {{"-m", "-b"}, 5000, 0, nullptr, 0, 0},
        {{"-b", "12ab"}, 12, 1, nullptr, 0, 0},
        {{"-b", "x"}, 0, 1, nullptr, 0, 0},
        {{"-b", "-m"}, 0, 1, nullptr, 0, 0}, // the value is taken whatever it holds
        {{"-l", "en", "-d"}, 5000, 0, "en", 'd', 0},
        {{"-l"}, 5000, 1, nullptr, 0, 0},
        {{"-s", "-b", "7000"}, 7000, 1, nullptr, 's', 0},
        {{"-b", "7000", "-M"}, 7000, 1, nullptr, 0, 1},
        {{"-Mx", "-b", "100"}, 100, 1, nullptr, 0, 1},
        {{"m", "b", "6000", "-x", "-"}, 5000, 1, nullptr, 0, 0},
        {{"-mb", "9000"}, 5000, 0, nullptr, 0, 0}, // only the second character counts
    };
    for (const auto &c : cases) {
        auto [o, language] = parse(c.args);
        std::string line;
        // The joined arguments serve only to tell in a failure message which row went wrong.
        for (const auto &a : c.args)
            line += a + " ";
        EXPECT_EQ(o.port_base, c.port_base) << line;
        EXPECT_EQ(o.media_managed, c.media_managed) << line;
        // A row without a language expects "-", the same placeholder that parse puts in, so
        // absence is checked too.
        EXPECT_EQ(language, c.language ? c.language : "-") << line;
        EXPECT_EQ(o.background, c.background) << line;
        EXPECT_EQ(o.tracked_memory, c.tracked) << line;
    }
}

// Rows follow the result codes of the check. The first problem or help request met decides: in "-b
// 6000 -h" the value is skipped and -h counts, while in "-l --help" the help word is merely the
// language.
TEST(DaemonCommandLine, UsageBeforeAnythingRuns)
{
    struct {
        std::vector<std::string> args;
        int expected;        // 0 run, 1 usage and success, 2 usage and error, 3 a value wrong or missing
        const char *message; // what a 3 says, in part
    } cases[] = {
        {{}, 0, ""},
        {{"-b", "6000", "-l", "en", "-m", "-S"}, 0, ""},
        {{"-Mx", "-Sextra", "m", "b"}, 0, ""}, // only the second character counts
        {{"-h"}, 1, ""},
        {{"--help"}, 1, ""},
        {{"-b", "6000", "-h"}, 1, ""},
        {{"-l", "--help"}, 0, ""},
        {{"-x"}, 2, "unknown option \"-x\""},
        {{"--port", "6000"}, 2, "unknown option \"--port\""},
        {{"-"}, 2, "unknown option \"-\""},
        {{"-m", "-q"}, 2, "unknown option \"-q\""},
        {{"-l"}, 3, "-l needs a language"},
        {{"-b", "6000", "-l"}, 3, "-l needs a language"},
        // Every numeric value is a whole decimal number in its range.
        {{"-b", "0"}, 0, ""},
        {{"-b", "65146"}, 0, ""},
        {{"-b"}, 3, "-b needs a port base from 0 to 65146"},
        {{"-m", "-b"}, 3, "-b needs a port base"},
        {{"-b", "abc"}, 3, "not \"abc\""},
        {{"-b", ""}, 3, "not \"\""},
        {{"-b", "12ab"}, 3, "not \"12ab\""},
        {{"-b", "-5"}, 3, "not \"-5\""},
        {{"-b", "+5"}, 3, "not \"+5\""},
        {{"-b", " 5"}, 3, "not \" 5\""},
        {{"-b", "65147"}, 3, "not \"65147\""},
        {{"-b", "99999999999999999999"}, 3, "not \"99999999999999999999\""},
        {{"-b", "-h"}, 3, "not \"-h\""}, // the value of -b, not an option
        {{"-b", "-l"}, 3, "not \"-l\""},
        {{"-bx", "x"}, 3, "-b needs"}, // only the second character counts
        {{"-b", "6000", "-b", "x"}, 3, "not \"x\""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "jxsock");
        std::vector<char *> argv;
        std::string line;
        for (std::string &arg : args) {
            argv.push_back(arg.data());
            line += arg + " ";
        }
        std::string message;
        EXPECT_EQ(daemon_command_line_check(static_cast<int>(argv.size()), argv.data(), &message), c.expected)
            << line;
        // Searching for an empty text succeeds at once, so this line proves nothing for rows
        // without a message; the next check covers those.
        EXPECT_NE(message.find(c.message), std::string::npos) << line << ": " << message;
        // Results 0 and 1 must leave the message untouched, not just free of a particular text.
        if (c.expected < 2) {
            EXPECT_EQ(message, "") << line;
        }
    }
}

TEST(DaemonCommandLine, DiagnosticSwitches)
{
    // Four separate switches are set together to show that none overwrites another; "-Sextra" also
    // shows that the rest of the word is ignored.
    daemon_options o = parse({"-D", "-H", "-Q", "-Sextra"}).options;
    EXPECT_EQ(o.hex_dump, 1);
    EXPECT_EQ(o.http_dump, 1);
    EXPECT_EQ(o.sql_debug, 1);
    EXPECT_EQ(o.debug, 1);
    EXPECT_EQ(o.core_limits, 0);
    // Parsing -S also changes the process-wide log and console state, which outlives the options,
    // so both are set back for later tests.
    log_enable(0);
    jx_console_set_echo(true);

    // A fresh parse must start from zero. The sum is zero only if no switch survived from the call
    // before.
    o = parse({"-b", "5"}).options;
    EXPECT_EQ(o.hex_dump + o.http_dump + o.sql_debug + o.debug, 0);
}

} // namespace
