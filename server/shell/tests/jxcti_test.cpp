/*
 * Checks how received byte frames are split into records, how a command's fields become a frame
 * text, and how a command line is shown on the console. These tests are tables of cases or single
 * calls on functions that need no set-up. The last test instead starts the kernel and the module,
 * passes in one frame and collects the console lines through a callback. That state is
 * process-wide, so the test takes it down again before it checks the result.
 */
#include "server/shell/jxcti.h"

#include "server/base/scron.h"
#include "server/kernel/smtlib.h"
#include "server/platform/jx_console.h"
#include "server/shell/cti_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Builds one well-formed record: a length byte, "CI", the kind, then three texts, each behind its
// own length byte. Lengths are single bytes, so a text or a whole record above 255 bytes would
// wrap; broken records are spelled out byte by byte in the cases instead.
std::vector<std::uint8_t> record(char kind, const std::string &t1, const std::string &t2,
                                 const std::string &t3)
{
    std::vector<std::uint8_t> r = {'C', 'I', static_cast<std::uint8_t>(kind)};
    for (const std::string *t : {&t1, &t2, &t3}) {
        r.push_back(static_cast<std::uint8_t>(t->size()));
        r.insert(r.end(), t->begin(), t->end());
    }
    // Inserted last because it counts everything after itself: kind S with "9" and two empty texts
    // gives 3 + 2 + 1 + 1 = 7, in a frame of 8 bytes.
    r.insert(r.begin(), static_cast<std::uint8_t>(r.size()));
    return r;
}

// Takes the left side by value, so appending leaves the caller's record intact and "good" can be
// reused in row after row.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(CtiRecords, EveryLengthIsCheckedAgainstTheFrame)
{
    // Most bad rows put "good" behind the broken record: an empty result shows that parsing stops
    // there rather than resuming at the next one. In "L3 past the record" the 9 announced bytes
    // would still fit the frame thanks to "good", so only a check against the record's own length
    // catches it.
    const auto good = record('X', "1030", "00120005", "Amt1");
    struct Case {
        const char *name;
        int count;
        std::vector<std::uint8_t> frame;
        std::vector<std::string> t1s;
    } cases[] = {
        {"two records", 2, good + record('S', "9", "", ""), {"1030", "9"}},
        {"count limits", 1, good + record('S', "9", "", ""), {"1030"}},
        {"fewer than announced", 5, good, {"1030"}},
        {"B and C passed over", 3, record('B', "x", "", "") + record('C', "y", "", "") + good, {"1030"}},
        {"unknown kind ends", 2, record('Q', "x", "", "") + good, {}},
        {"no CI ends", 2, std::vector<std::uint8_t>{3, 'C', 'J', 'X'} + good, {}},
        {"short record ends", 2, std::vector<std::uint8_t>{2, 'C', 'I'} + good, {}},
        {"L past the frame", 1, std::vector<std::uint8_t>{200, 'C', 'I', 'X', 1, '9'}, {}},
        {"L3 past the record",
         2,
         std::vector<std::uint8_t>{9, 'C', 'I', 'X', 1, '9', 1, '9', 9, '9'} + good,
         {}},
        {"missing text ends", 2, std::vector<std::uint8_t>{6, 'C', 'I', 'X', 1, '9', 0} + good, {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> t1s;
        for (const cti_record &r :
             cti_parse_records(c.count, c.frame.data(), static_cast<int>(c.frame.size())))
            t1s.push_back(r.t1);
        EXPECT_EQ(t1s, c.t1s) << c.name;
    }
}

TEST(CtiRecords, TextsAreCutAtAZeroByteAnd250Bytes)
{
    // The explicit length 5 keeps the zero byte and "cd" in the record. The parser must cut t1 to
    // "ab" yet still advance by all 5 bytes, or t2 and t3 would be misread. The record's length is
    // 252, which still fits its byte.
    auto frame = record('X', std::string("ab\0cd", 5), std::string(240, 'x'), "z");
    auto records = cti_parse_records(1, frame.data(), static_cast<int>(frame.size()));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].t1, "ab");
    EXPECT_EQ(records[0].t2.size(), 240u);
    EXPECT_EQ(records[0].t3, "z");
}

TEST(CtiCommands, FrameTexts)
{
    // The extended format pads the user to four digits, "12" becoming "0012". The row with user,
    // number and prefix all empty expects "Number empty", which pins the order of the checks: the
    // number comes before both others.
    struct Case {
        const char *command, *user, *number, *prefix, *cause;
        int extended;
        const char *text, *error;
    } cases[] = {
        {"setup_req", "12", "123", "0", "", 1, "P0012DIAL0123", nullptr},
        {"setup_req", "12", "123", "0", "", 0, "P12DIAL0123", nullptr},
        {"disconnect_req", "12", "", "", "10", 0, "P12DIAL2105010", nullptr},
        {"login_req", "12", "", "", "", 1, "P0012DIAL20010", nullptr},
        {"raw_out", "12", "77", "", "", 0, "P12DIAL77", nullptr},
        {"setup_req", "", "123", "0", "", 0, "", "No user given"},
        {"setup_req", "", "", "", "", 0, "", "Number empty"},
        {"setup_req", "12", "123", "", "", 0, "", "Prefix invalid"},
        {"setup_req", "12", "", "0", "", 0, "", "Number empty"},
        {"setup_req", "12", "1\n23", "0", "", 0, "", "Parse error"},
        {"frobnicate", "12", "1", "0", "", 0, "", "invalid request name"},
        // Fields are cut to their sizes.
        {"setup_req", "123456", "123", "09", "", 0, "P1234DIAL0123", nullptr},
    };
    for (const Case &c : cases) {
        // Reset for each row, so a message from an earlier row cannot pass for this one's.
        const char *error = nullptr;
        std::string text = cti_frame_text(c.command, c.user, c.number, c.prefix, c.cause, c.extended, &error);
        EXPECT_EQ(text, c.text) << c.command << " " << c.user;
        // EXPECT_STREQ tells a null pointer from an empty string; mapping null to "" on both sides
        // makes "no error" compare equal either way.
        EXPECT_STREQ(error ? error : "", c.error ? c.error : "") << c.command << " " << c.user;
    }
}

// An escaped quote does not end the masked value, and a value left open is masked to the end of
// the line, without a closing quote being added.
TEST(CtiCommands, ConsoleLineMasksTheSessionId)
{
    const struct {
        const char *line, *console;
    } cases[] = {
        {"setup_req user=\"12\" number=\"123\" prefix=\"0\"",
         "jxcti: cmd: setup_req user=\"12\" number=\"123\" prefix=\"0\""},
        {"ping sid=\"0123456789abcdef\"", "jxcti: cmd: ping sid=\"***\""},
        {"ping sid=\"a\\\"b\" user=\"1\"", "jxcti: cmd: ping sid=\"***\" user=\"1\""},
        {"ping sid=\"open", "jxcti: cmd: ping sid=\"***"},
        // Only the attribute is a session id.
        {"raw_out number=\"sid=\"", "jxcti: cmd: raw_out number=\"sid=\""},
        // A client's control bytes reach no terminal and end no line.
        {"setup_req number=\"1\x1b[2J\r\"", "jxcti: cmd: setup_req number=\"1%1B[2J%0D\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cti_command_console_line(c.line), c.console) << c.line;
}

// At namespace scope so that the console callback, a lambda without captures, can reach it.
std::vector<std::string> g_console;

// The records' texts go to the console output, which the debug log's
// switch does not govern.
TEST(CtiRecords, ReceivedTextsGoToTheConsole)
{
    ASSERT_EQ(smt_init(), 0);
    log_enable(0);
    ASSERT_EQ(jxcti_init(), 0);
    // Runs the kernel until a step no longer returns 1, so the start-up work is done before the
    // collected lines are cleared and the callback is set.
    while (smt_step() == 1) {
    }
    g_console.clear();
    jx_console_set_callback([](const char *line) { g_console.emplace_back(line); });
    auto frame = record('X', "21042", "00120005", "");
    cti_signal(1, static_cast<int>(frame.size()), frame.data());
    // Flushed while the callback is still set, so that pending lines reach g_console before it is
    // removed.
    jx_console_flush();
    jx_console_set_callback(nullptr);
    smt_term();
    cti_manager_disable();
    int seen = 0;
    for (const std::string &line : g_console)
        seen += line.find("jxcti: rcv: 21042:00120005:") != std::string::npos;
    // Exactly one: zero means the text was lost with the debug log off, two that it was printed
    // twice.
    EXPECT_EQ(seen, 1);
}

} // namespace
