// Tests the operator agent: console lines, cutting, silencing and shutdown reasons.
#include "server/kernel/exdr.h"
#include "server/kernel/smtlib.h"
#include "server/kernel/smtlog.h"
#include "server/kernel/smtmsg.h"
#include "server/kernel/smtoper.h"
#include "server/platform/jx_console.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Sends events to the operator agent's queue and checks what it prints on the console, and in one
// test what it forwards to a log file. A callback collects the printed lines in g_lines, and
// texts() strips their stamps so that they compare exactly. Sending only queues an event, so each
// test calls run() before looking at the result. Events are handled in the order sent, which the
// tests of DISABLE, ENABLE and the log setting rely on.
std::vector<std::string> g_lines;

class Operator : public ::testing::Test
{
  protected:
    // A copy of the operator's queue id, taken anew in SetUp because each test starts its own
    // kernel.
    smt_qid oper{};

    void SetUp() override
    {
        g_lines.clear();
        jx_console_set_echo(false);
        jx_console_set_callback([](const char *line) { g_lines.push_back(line); });
        ASSERT_EQ(smt_init(), 0);
        ASSERT_EQ(smtoper_init(), 0);
        EXPECT_EQ(smtoper_init(), 0); // once only
        smt_thread *t = smt_lookup_thread("smtoper", "");
        ASSERT_NE(t, nullptr);
        oper = t->queue->qid;
        // Lets the operator get through its start before a test sends anything.
        run();
    }
    void TearDown() override
    {
        smt_term();
        jx_console_set_callback(nullptr);
        jx_console_set_echo(true);
    }
    static void run()
    {
        // Two steps in a row must return something other than 1 before this ends, so one idle step
        // is not taken for the end of the work.
        while (smt_step() == 1 || smt_step() == 1) {
        }
    }
    // Texts printed, without their date-and-time prefix.
    static std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        // The prefix is 10 characters of date, a space, 8 of time and ": ", 21 in all. A shorter
        // line is kept whole, as substr would throw on a start past its end.
        for (auto &line : g_lines)
            out.push_back(line.size() >= 21 ? line.substr(21) : line);
        return out;
    }
};

TEST_F(Operator, PrintsOneStampedLinePerText)
{
    smt_send_text(&oper, "ERROR", "disk %s 100%% full", "/var");
    smt_send_text(&oper, "warning", "w");
    // The sender's formatting turns "%%d" into "%d". The operator must print that as it stands;
    // formatting it a second time would look for an argument that does not exist.
    smt_send_text(&oper, "INFO", "i %%d");
    run();
    ASSERT_EQ(g_lines.size(), 3u);
    std::regex stamped(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d: disk /var 100% full)");
    EXPECT_TRUE(std::regex_match(g_lines[0], stamped)) << g_lines[0];
    EXPECT_EQ(texts(), (std::vector<std::string>{"disk /var 100% full", "w", "i %d"}));
}

TEST_F(Operator, CutsLongTextsAndTakesBodiesWithoutNul)
{
    std::string text(2000, 'x');
    smt_send_text(&oper, "INFO", "%s", text.c_str());
    // Three bytes without a NUL: the operator has to go by the body size and not search for a
    // terminator.
    smt_send_event(&oper, nullptr, "ERROR", "abc", 3, nullptr, nullptr, nullptr, 0);
    run();
    EXPECT_EQ(texts(), (std::vector<std::string>{std::string(1024, 'x'), "abc"}));
}

TEST_F(Operator, DisableSilencesUntilEnable)
{
    smt_send_text(&oper, "DISABLE", "%s", "");
    // A text sent while silenced is dropped, not held back: it does not appear after ENABLE
    // either.
    smt_send_text(&oper, "ERROR", "hidden");
    run();
    smt_send_text(&oper, "ENABLE", "%s", "");
    smt_send_text(&oper, "ERROR", "shown");
    run();
    EXPECT_EQ(texts(), std::vector<std::string>{"shown"});
}

TEST_F(Operator, ShutdownReasons)
{
    struct {
        int reason;
        std::vector<std::string> printed;
    } cases[] = {{1, {"-- interrupted"}},
                 {2, {"-- terminated"}},
                 {3, {"-- segment violation"}},
                 {5, {}},
                 {7, {"-- unknown signal"}}};
    for (auto &c : cases) {
        g_lines.clear();
        unsigned char body[2];
        // The reason travels as a two-byte number, which matches the size of 2 given to the send.
        exdr_write(body, "w", c.reason);
        smt_send_event(&oper, nullptr, "SHUTDOWN", body, 2, nullptr, nullptr, nullptr, 0);
        run();
        EXPECT_EQ(texts(), c.printed) << c.reason;
    }
    // The operator outlives "SHUTDOWN", and smt_run ends while it still waits.
    smt_request_shutdown();
    EXPECT_EQ(smt_run(), 0);
    EXPECT_NE(smt_lookup_thread("smtoper", ""), nullptr);
    // The list still holds only the line from the last case, which shows that the shutdown request
    // itself printed nothing.
    EXPECT_EQ(texts(), std::vector<std::string>{"-- unknown signal"});
}

TEST_F(Operator, ForwardsToTheLogNamedBySetLog)
{
    char dir[] = "/tmp/smtoper-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/server.log";
    ASSERT_EQ(smtlog_init(), 0);
    smt_thread *log = smt_create_thread("smtlog", path.c_str());
    // Stamps are turned off so that the file holds the bare texts and can be compared exactly.
    smt_send_event(&log->queue->qid, nullptr, "PLAIN", nullptr, 0, nullptr, nullptr, nullptr, 0);
    smt_send_event(&log->queue->qid, nullptr, "OPEN", nullptr, 0, nullptr, nullptr, nullptr, 0);
    run();

    // Naming a thread that does not exist does no harm: the next text still reaches the console,
    // and the file stays empty.
    send_smtoper_set_log(&oper, nullptr, nullptr, nullptr, nullptr, 0, "smtlog", "no-such-thread");
    smt_send_text(&oper, "INFO", "before");
    run();
    send_smtoper_set_log(&oper, nullptr, nullptr, nullptr, nullptr, 0, "smtlog", path.c_str());
    smt_send_text(&oper, "INFO", "one");
    smt_send_text(&oper, "DISABLE", "%s", "");
    // DISABLE stops the forwarding as well as the printing, so "two" appears in neither place.
    smt_send_text(&oper, "INFO", "two");
    run();
    // An unknown name does not clear the log set earlier, which is why "three" still reaches the
    // file.
    send_smtoper_set_log(&oper, nullptr, nullptr, nullptr, nullptr, 0, "smtlog", "no-such-thread");
    smt_send_text(&oper, "ENABLE", "%s", "");
    smt_send_text(&oper, "INFO", "three");
    run();

    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "one\nthree\n");
    EXPECT_EQ(texts(), (std::vector<std::string>{"before", "one", "three"}));
    smt_term();
    unlink(path.c_str());
    rmdir(dir);
    // The kernel was ended above, before the file was removed, so it is started again to give
    // TearDown's smt_term one to end.
    smt_init();
}

} // namespace
