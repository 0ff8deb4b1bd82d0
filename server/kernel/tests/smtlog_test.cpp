// Tests the log-file agent: stamped lines, cutting, append, cycling and open failures.
#include "server/kernel/smtlib.h"
#include "server/kernel/smtlog.h"
#include "server/kernel/smtoper.h"
#include "server/platform/jx_console.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// Drives the log-file agent against real files in a temporary directory made afresh for each test.
// A test queues events to a "smtlog" thread, calls run() so the kernel delivers them, then reads
// the file back, so nothing can be checked before run(). Console output is caught in g_lines,
// which is how open failures are observed. The kernel is started and ended around each test, so
// threads and queues do not carry over.
std::vector<std::string> g_lines;

class LogFile : public ::testing::Test
{
  protected:
    std::string dir;

    void SetUp() override
    {
        char tmpl[] = "/tmp/smtlog-XXXXXX";
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // dir can be set only afterwards.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        g_lines.clear();
        jx_console_set_echo(false);
        jx_console_set_callback([](const char *line) { g_lines.push_back(line); });
        ASSERT_EQ(smt_init(), 0);
        ASSERT_EQ(smtlog_init(), 0);
        EXPECT_EQ(smtlog_init(), 0);
        EXPECT_NE(smt_lookup_thread("smtoper", ""), nullptr); // started with the log agent
    }
    void TearDown() override
    {
        // The kernel ends while the callback is still set, so anything printed on the way down is
        // captured and not echoed, and before the directory is removed.
        smt_term();
        jx_console_set_callback(nullptr);
        jx_console_set_echo(true);
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    static void run()
    {
        // The loop stops only after two successive steps that do not return 1. For results 1, 0,
        // 1, 0, 0 it goes round twice and ends on the last pair, so a single idle step does not
        // cut a test short.
        while (smt_step() == 1 || smt_step() == 1) {
        }
    }
    static void send(smt_thread *t, const char *event, const char *text = nullptr)
    {
        // The size counts the terminating NUL, so "hello" travels as 6 bytes, while a null text
        // gives an empty body.
        smt_send_event(&t->queue->qid, nullptr, event, text, text ? std::strlen(text) + 1 : 0, nullptr,
                       nullptr, nullptr, 0);
    }
    static std::string read_file(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        DIR *d = opendir(dir.c_str());
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
        // readdir promises no order, so the names are sorted to let tests index them.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(LogFile, StampedAndPlainLinesInAPrivateFile)
{
    std::string path = dir + "/app.log";
    smt_thread *t = smt_create_thread("smtlog", "");
    send(t, "PUT", "before open"); // ignored: no file yet
    send(t, "STAMP");
    send(t, "OPEN", path.c_str());
    send(t, "PUT", "hello");
    send(t, "PLAIN");
    send(t, "PUT", "hello");
    smt_send_event(&t->queue->qid, nullptr, "PUT", "raw", 3, nullptr, nullptr, nullptr, 0); // no NUL
    // Switching back to stamps here changes no line, since the only later PUT comes after CLOSE.
    send(t, "STAMP");
    send(t, "OPEN", "/elsewhere"); // ignored while open
    send(t, "CLOSE");
    send(t, "PUT", "after close");
    run();

    std::string content = read_file(path);
    std::regex expected(R"([ 0-9]\d/\d\d/\d\d [ 0-9]\d:\d\d:\d\d: hello\nhello\nraw\n)");
    EXPECT_TRUE(std::regex_match(content, expected)) << content;
    // The stamp takes 8 characters of date, a space, 8 of time and ": ", 19 in all; with the 5 of
    // "hello" the first newline sits at index 24.
    EXPECT_EQ(content.find('\n'), 19u + 5u);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFile, LongLinesAreCut)
{
    std::string path = dir + "/long.log";
    smt_thread *t = smt_create_thread("smtlog", path.c_str());
    send(t, "PLAIN");
    send(t, "OPEN"); // empty body: the thread's name is the file
    std::string text(5000, 'y');
    smt_send_text(&t->queue->qid, "PUT", "%s", text.c_str());
    run();
    EXPECT_EQ(read_file(path), std::string(4095, 'y') + "\n"); // the sender already cut at 4095
    std::string raw(5000, 'z');
    smt_send_event(&t->queue->qid, nullptr, "PUT", raw.data(), raw.size(), nullptr, nullptr, nullptr, 0);
    run();
    // The raw send bypasses the cut in smt_send_text, so the agent's own limit shows: 4096 bytes
    // of the 5000 plus a newline make 4097, added to the 4096 already in the file.
    EXPECT_EQ(read_file(path).size(), 4096u + 4097u);
}

TEST_F(LogFile, NullNameOpensNothing)
{
    // With an empty OPEN body the thread's name serves as the file name, and the name "NULL"
    // stands for no file: no handle, no file and no console complaint.
    smt_thread *t = smt_create_thread("smtlog", "NULL");
    send(t, "OPEN");
    send(t, "PUT", "dropped");
    run();
    EXPECT_EQ(static_cast<smtlog_context *>(t->context)->handle, 0);
    EXPECT_TRUE(files().empty());
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(LogFile, AppendKeepsAndCycleMovesAside)
{
    std::string path = dir + "/server.log";
    std::ofstream(path) << "old\n";
    smt_thread *t = smt_create_thread("smtlog", path.c_str());
    send(t, "PLAIN");
    send(t, "APPEND");
    send(t, "PUT", "new");
    run();
    EXPECT_EQ(read_file(path), "old\nnew\n");

    send(t, "CYCLE");
    send(t, "PUT", "fresh");
    run();
    EXPECT_EQ(read_file(path), "fresh\n");
    std::vector<std::string> names = files();
    ASSERT_EQ(names.size(), 2u);
    // Both names begin with "se", and digits sort before the "r" of "server.log", so the file
    // moved aside is names[0].
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(se\d{6}\.log)"))) << names[0];
    EXPECT_EQ(read_file(dir + "/" + names[0]), "old\nnew\n");
}

TEST_F(LogFile, OpenFailureReportsAndEndsTheThread)
{
    std::string path = dir + "/missing/x.log";
    smt_thread *t = smt_create_thread("smtlog", "");
    // The id is copied because the thread and its queue are gone after run(), when t must no
    // longer be used.
    smt_qid qid = t->queue->qid;
    send(t, "OPEN", path.c_str());
    send(t, "PUT", "kept");
    run();
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_NE(g_lines[0].find(": Could not open " + path), std::string::npos);
    EXPECT_NE(g_lines[1].find(": No such file or directory"), std::string::npos);
    EXPECT_EQ(smt_lookup_agent("smtlog")->cur_threads, 0);
    // The thread ended through its dialog, so its queue went with it.
    EXPECT_EQ(smt_lookup_queue(&qid), nullptr);
}

TEST_F(LogFile, LogThreadsOutliveShutdown)
{
    std::string path = dir + "/s.log";
    smt_thread *t = smt_create_thread("smtlog", path.c_str());
    send(t, "PLAIN");
    send(t, "OPEN");
    run();
    smt_request_shutdown();
    EXPECT_EQ(smt_run(), 0);
    // t is still valid here because smt_run returned without ending the log thread, whose file
    // also stayed open.
    send(t, "PUT", "still here");
    run();
    EXPECT_EQ(read_file(path), "still here\n");
}

} // namespace
