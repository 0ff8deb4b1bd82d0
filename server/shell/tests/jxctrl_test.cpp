// The control line protocol's pieces: cutting received bytes into lines,
// the login line and the administrator command words.
#include "server/shell/jxctrl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Feeds the chunks in turn and collects what comes out: lines as they are,
// refusals as "<too long>".
std::vector<std::string> cut(const std::vector<std::string> &chunks)
{
    control_lines lines;
    control_lines_init(&lines);
    std::vector<std::string> out;
    for (const std::string &chunk : chunks) {
        EXPECT_EQ(control_lines_take(&lines, chunk.data(), chunk.size()), chunk.size());
        for (int rc; (rc = control_lines_next(&lines)) != CTRL_LINE_NONE;)
            out.push_back(rc == CTRL_LINE_READY ? std::string(lines.line) : "<too long>");
    }
    control_lines_free(&lines);
    return out;
}

TEST(ControlLines, CutsLinesAndRefusesOverlongOnesWhole)
{
    const std::string max(CTRL_LINE_MAX, 'a');
    const std::string over(CTRL_LINE_MAX + 1, 'b');
    const std::string huge(3000, 'c');
    struct {
        const char *what;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    } cases[] = {
        {"two lines in one chunk",
         {"progress nr=\"1\"\nget nr=\"1\" key=\"pbx\"\n"},
         {"progress nr=\"1\"", "get nr=\"1\" key=\"pbx\""}},
        {"CR dropped anywhere", {"qu\rit\r\n"}, {"quit"}},
        {"line split across reads", {"prog", "ress", "\n"}, {"progress"}},
        {"no LF yet", {"pending"}, {}},
        {"empty line", {"\n"}, {""}},
        {"exactly the limit", {max + "\n"}, {max}},
        {"one over the limit", {over + "\nnext\n"}, {"<too long>", "next"}},
        {"far over, across reads",
         {huge.substr(0, 1000), huge.substr(1000, 1500), huge.substr(2500) + "\nnext\n"},
         {"<too long>", "next"}},
        {"zero byte refuses its line", {std::string("shut\0down\nsessions\n", 19)}, {"sessions"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cut(c.chunks), c.lines) << c.what;
}

TEST(ControlLines, RingTakesOnlyWhatFits)
{
    control_lines lines;
    control_lines_init(&lines);
    std::string big(CTRL_RING_SIZE + 10, 'x');
    EXPECT_EQ(control_lines_take(&lines, big.data(), big.size()), static_cast<std::size_t>(CTRL_RING_SIZE));
    EXPECT_EQ(control_lines_room(&lines), 0u);
    EXPECT_EQ(control_lines_next(&lines), CTRL_LINE_TOO_LONG);
    // The refused line's bytes so far have left the ring.
    EXPECT_EQ(control_lines_room(&lines), static_cast<std::size_t>(CTRL_LINE_MAX + 1));
    control_lines_free(&lines);
}

TEST(ControlLogin, SplitsServiceUserAndPassword)
{
    struct {
        const char *line;
        int service;
        const char *user;
        const char *password;
    } cases[] = {
        {"jobadmin:secret", CTRL_SERVICE_JOB, "admin", "secret"},
        {"ctiadmin", CTRL_SERVICE_CTI, "admin", ""},
        {"ctladmin:pa:ss", CTRL_SERVICE_CTL, "admin", "pa:ss"},
        {"ses", CTRL_SERVICE_SES, "", ""},
        {"job:pw", CTRL_SERVICE_JOB, "", "pw"},
        {"stouser:x", CTRL_SERVICE_STO, "user", "x"},
        {"cfgu:x", CTRL_SERVICE_CFG, "u", "x"},
        {"bilu:x", CTRL_SERVICE_BIL, "u", "x"},
        {"disu:x", CTRL_SERVICE_DIS, "u", "x"},
        {"xyzadmin:pw", CTRL_SERVICE_NONE, "admin", "pw"},
        {"jo", CTRL_SERVICE_NONE, "", ""},
        {"", CTRL_SERVICE_NONE, "", ""},
    };
    for (const auto &c : cases) {
        control_login login{};
        control_login_parse(c.line, &login);
        EXPECT_EQ(login.service, c.service) << c.line;
        EXPECT_STREQ(login.user, c.user) << c.line;
        EXPECT_STREQ(login.password, c.password) << c.line;
    }
}

TEST(ControlAdmin, EveryWordFoundTakesEffect)
{
    struct {
        const char *line;
        int commands;
    } cases[] = {
        {"sessions", CTRL_CMD_SESSIONS},
        {"noqprints", CTRL_CMD_PRINTS | CTRL_CMD_QPRINTS | CTRL_CMD_NOQPRINTS},
        {"noprints", CTRL_CMD_PRINTS | CTRL_CMD_NOPRINTS},
        {"restart", CTRL_CMD_RESTART},
        {"shutdown now", CTRL_CMD_SHUTDOWN},
        {"hello", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(control_admin_commands(c.line), c.commands) << c.line;
}

// The control server awaits a reply for every job line but a cancel the
// manager accepts; a wrong guess either hangs the connection or hands a
// later request the reply of an earlier one.
TEST(ControlJob, AwaitsAReplyExactlyWhenTheManagerGivesOne)
{
    struct {
        const char *line;
        bool answered;
    } cases[] = {
        {"cancel nr=\"1\"", false},
        {"cancel", false},
        {"  cancel nr=\"1\"", false}, // the parser skips leading blanks
        {"cancel   nr=\"1\"  ", false},
        {"cancel nr=\"1", true},    // unbalanced quote: error 5
        {"cancel nr", true},        // attribute without value: error 5
        {"cancel\tnr=\"1\"", true}, // no blank: another command word, error 6
        {"cancelled nr=\"1\"", true},
        {"Cancel nr=\"1\"", true},
        {"progress nr=\"1\"", true},
        {"   ", true}, // no command word: error 5
        {"create num=\"1\" job1=\"cancel 0\"", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(control_job_answers(c.line), c.answered) << c.line;
}

} // namespace
