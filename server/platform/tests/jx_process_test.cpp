// Tests child processes: streams, arguments, status, ending and user.
#include "server/platform/jx_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir()
    {
        char pattern[] = "/tmp/jx_process_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string read_file(const fs::path &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(Process, RedirectsStreamsPassesArgumentsAndEnvironmentWithoutShell)
{
    TempDir dir;
    fs::path input = dir.path / "in.txt", output = dir.path / "out.txt";
    std::ofstream(input) << "from stdin\n";
    int in = open(input.c_str(), O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The argument holds shell syntax: without a shell it stays one word.
    const char *argv[] = {
        "sh",   "-c", "cat; printf '%s|%s|%s\\n' \"$1\" \"$GREETING\" \"$(pwd)\"", "x", "a; echo INJECTED",
        nullptr};
    const char *envp[] = {"GREETING=hello", "PATH=/usr/bin:/bin", nullptr};
    jx_process_spec spec{"sh", argv, envp, dir.path.c_str(), in, out, -1, nullptr, nullptr};
    int error = -1;
    pid_t pid = jx_process_create(&spec, &error);
    close(in);
    close(out);
    ASSERT_GT(pid, 0) << error;
    int code = -1;
    EXPECT_EQ(jx_process_wait(pid, &code), JX_PROCESS_EXITED);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_file(output),
              "from stdin\na; echo INJECTED|hello|" + fs::canonical(dir.path).string() + "\n");
}

TEST(Process, StartFailuresAreReportedNotRun)
{
    TempDir dir;
    fs::path plain = dir.path / "plain.txt";
    std::ofstream(plain) << "not a program";
    struct Case {
        const char *program;
        const char *workdir;
        int error;
    } cases[] = {
        {"no-such-program-jx", nullptr, ENOENT},
        {plain.c_str(), nullptr, ENOENT}, // not executable
        {"true", "/no/such/dir", ENOENT},
    };
    for (const Case &c : cases) {
        const char *argv[] = {c.program, nullptr};
        jx_process_spec spec{c.program, argv, nullptr, c.workdir, -1, -1, -1, nullptr, nullptr};
        int error = 0;
        EXPECT_EQ(jx_process_create(&spec, &error), -1) << c.program;
        EXPECT_EQ(error, c.error) << c.program;
    }
}

TEST(Process, StatusReportsExitCodeSignalAndReapedChild)
{
    const char *argv[] = {"sh", "-c", "exit 3", nullptr};
    jx_process_spec spec{"/bin/sh", argv, nullptr, nullptr, -1, -1, -1, nullptr, nullptr};
    pid_t pid = jx_process_create(&spec, nullptr);
    ASSERT_GT(pid, 0);
    int code = 0;
    jx_process_state state;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((state = jx_process_status(pid, &code)) == JX_PROCESS_RUNNING &&
           std::chrono::steady_clock::now() < until)
        usleep(10000);
    EXPECT_EQ(state, JX_PROCESS_EXITED);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(jx_process_status(pid, &code), JX_PROCESS_UNKNOWN);

    const char *sleeper[] = {"sleep", "30", nullptr};
    jx_process_spec slow{"sleep", sleeper, nullptr, nullptr, -1, -1, -1, nullptr, nullptr};
    pid = jx_process_create(&slow, nullptr);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(jx_process_status(pid, &code), JX_PROCESS_RUNNING);
    EXPECT_EQ(jx_process_kill(pid, SIGKILL), 0);
    EXPECT_EQ(jx_process_wait(pid, &code), JX_PROCESS_SIGNALLED);
    EXPECT_EQ(code, SIGKILL);
}

TEST(Process, EndKillsAProgramThatIgnoresTerm)
{
    const char *argv[] = {"sh", "-c", "trap '' TERM; sleep 30", nullptr};
    jx_process_spec spec{"/bin/sh", argv, nullptr, nullptr, -1, -1, -1, nullptr, nullptr};
    pid_t pid = jx_process_create(&spec, nullptr);
    ASSERT_GT(pid, 0);
    usleep(200000);
    // Signalled, although TERM is ignored: killed after the grace, not
    // waited for until its sleep ends (which would be an exit).
    EXPECT_EQ(jx_process_end(pid, 1), JX_PROCESS_SIGNALLED);
}

TEST(Process, RunsAsTheGivenUserWhenRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    TempDir dir;
    fs::path output = dir.path / "id.txt";
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const char *argv[] = {"sh", "-c", "id -u; id -G", nullptr};
    const char *envp[] = {"PATH=/usr/bin:/bin", nullptr};
    jx_process_spec spec{"sh", argv, envp, nullptr, -1, out, -1, "nobody", nullptr};
    int error = 0;
    pid_t pid = jx_process_create(&spec, &error);
    close(out);
    ASSERT_GT(pid, 0) << error;
    int code = -1;
    EXPECT_EQ(jx_process_wait(pid, &code), JX_PROCESS_EXITED);
    // The user's id, and none of root's groups.
    std::string expected = std::to_string(nobody->pw_uid) + "\n" + std::to_string(nobody->pw_gid) + "\n";
    EXPECT_EQ(read_file(output), expected);

    const char *none[] = {"true", nullptr};
    jx_process_spec unknown{"true", none, nullptr, nullptr, -1, -1, -1, "no-such-user-jx", nullptr};
    EXPECT_EQ(jx_process_create(&unknown, &error), -1);
    EXPECT_EQ(error, ESRCH);
}

// A binary given as a descriptor runs as it was opened, whatever its name
// leads to by then.  A script runs by its name, which its interpreter opens
// and shows as $0; a link swapped in for that name fails the start rather
// than run what it leads to.
TEST(Process, RunsTheProgramItWasGivenAsADescriptor)
{
    TempDir dir;
    fs::path script = dir.path / "run.sh", other = dir.path / "other.sh", binary = dir.path / "echo";
    std::ofstream(script) << "#!/bin/sh\necho own \"$1\" \"$0\"\n";
    std::ofstream(other) << "#!/bin/sh\necho other\n";
    fs::copy_file("/bin/echo", binary);
    for (const fs::path &p : {script, other, binary})
        fs::permissions(p, fs::perms::owner_all);
    struct {
        fs::path program;
        bool swapped;
        std::string expected; // none: the start fails
    } cases[] = {
        {script, false, "own arg " + script.string() + "\n"},
        {script, true, ""},
        {binary, true, "arg\n"},
    };
    for (const auto &c : cases) {
        fs::path kept = dir.path / "kept";
        fs::copy_file(c.program, kept, fs::copy_options::overwrite_existing);
        int program = open(c.program.c_str(), O_PATH | O_CLOEXEC);
        ASSERT_GE(program, 0);
        if (c.swapped) {
            fs::remove(c.program);
            fs::create_symlink(other, c.program);
        }
        fs::path output = dir.path / "out.txt";
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const char *argv[] = {c.program.c_str(), "arg", nullptr};
        jx_process_spec spec{c.program.c_str(), argv,    nullptr, nullptr, -1, out, -1,
                             nullptr,           nullptr, program};
        int error = -1;
        pid_t pid = jx_process_create(&spec, &error);
        close(out);
        close(program);
        if (c.expected.empty()) {
            EXPECT_EQ(pid, -1) << c.program;
            EXPECT_EQ(error, ELOOP) << c.program;
        } else {
            ASSERT_GT(pid, 0) << std::strerror(error);
            int code = -1;
            for (int i = 0; i < 6000 && jx_process_status(pid, &code) == JX_PROCESS_RUNNING; ++i)
                usleep(10000);
        }
        EXPECT_EQ(read_file(output), c.expected) << c.program;
        fs::remove(c.program);
        fs::rename(kept, c.program);
    }
}
