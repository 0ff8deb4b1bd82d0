// Tests child processes: streams, arguments, status, ending and user.
#include "server/platform/jx_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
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

// Files the caller made for the program (0600, the daemon's) become the
// user's when asked, so that the program may open them again by name
// (/dev/stderr, /dev/stdout); without asking they stay the daemon's and
// the program cannot.
TEST(Process, StreamsGivenToTheUserCanBeOpenedByName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    for (bool given : {true, false}) {
        SCOPED_TRACE(given);
        TempDir dir;
        const fs::path output = dir.path / "out.txt", errors = dir.path / "err.txt";
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        const char *argv[] = {"sh", "-c",
                              "echo one >&2; echo two >> /dev/stderr && echo out > /dev/stdout; "
                              "echo three >&2",
                              nullptr};
        const char *envp[] = {"PATH=/usr/bin:/bin", nullptr};
        jx_process_spec spec{"sh", argv, envp, nullptr, -1, out, err, "nobody", nullptr};
        spec.streams_to_user = given;
        int error = 0;
        pid_t pid = jx_process_create(&spec, &error);
        close(out);
        close(err);
        ASSERT_GT(pid, 0) << error;
        int code = -1;
        EXPECT_EQ(jx_process_wait(pid, &code), JX_PROCESS_EXITED);
        if (given) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(read_file(errors), "one\ntwo\nthree\n");
            EXPECT_EQ(read_file(output), "out\n");
            struct stat st {
            };
            ASSERT_EQ(stat(errors.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, nobody->pw_uid);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        } else {
            EXPECT_NE(read_file(errors).find("Permission denied"), std::string::npos) << read_file(errors);
            EXPECT_EQ(read_file(output), "");
        }
    }
}

// A program checked in a directory runs from what was checked, whatever its
// names lead to by then.  A binary runs from its descriptor.  A script runs
// by its name in the directory held open, which its interpreter opens and
// shows as $0, so helpers beside it are found by that name: "./name" in
// that directory, or "/dev/fd/N/name" when the program has a working
// directory of its own.  A directory swapped for a link out runs nothing
// out there; a link swapped in for the script itself fails the start.
TEST(Process, RunsTheProgramItWasGivenAsADescriptor)
{
    TempDir dir;
    const fs::path inside = dir.path / "bin", outside = dir.path / "out", work = dir.path / "work";
    for (const fs::path &d : {inside, outside, work})
        fs::create_directory(d);
    std::ofstream(inside / "run.sh") << "#!/bin/sh\n. \"$(dirname \"$0\")/helper.inc\"\n"
                                        "echo own \"$1\" \"$helper\" \"$(pwd)\"\necho \"$0\"\n";
    std::ofstream(inside / "helper.inc") << "helper=found\n";
    std::ofstream(outside / "run.sh") << "#!/bin/sh\necho other\n";
    std::ofstream(outside / "helper.inc") << "helper=outside\n";
    fs::copy_file("/bin/echo", inside / "echo");
    fs::copy_file("/bin/sh", outside / "echo");
    for (const fs::path &p : {inside / "run.sh", outside / "run.sh", inside / "echo", outside / "echo"})
        fs::permissions(p, fs::perms::owner_all);
    enum class swap { none, file, directory };
    // The held directory is where the script runs, under whatever name it
    // has by then.
    const std::string own_dir = "own arg found " + inside.string() + "\n";
    const std::string moved_dir = "own arg found " + (dir.path / "kept").string() + "\n";
    struct {
        const char *leaf;
        swap swapped;
        bool own_workdir;
        std::string expected; // a pattern; none: the start fails with ELOOP
    } cases[] = {
        {"run.sh", swap::none, false, own_dir + "\\./run\\.sh\n"},
        {"run.sh", swap::none, true, "own arg found " + work.string() + "\n/dev/fd/[0-9]+/run\\.sh\n"},
        {"run.sh", swap::directory, false, moved_dir + "\\./run\\.sh\n"},
        {"run.sh", swap::directory, true, "own arg found " + work.string() + "\n/dev/fd/[0-9]+/run\\.sh\n"},
        {"run.sh", swap::file, false, ""},
        {"echo", swap::file, false, "arg\n"},
        {"echo", swap::directory, true, "arg\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.leaf) + " swap " + std::to_string(static_cast<int>(c.swapped)) +
                     (c.own_workdir ? " workdir" : ""));
        const fs::path program_path = inside / c.leaf, kept = dir.path / "kept";
        int program = open(program_path.c_str(), O_PATH | O_CLOEXEC);
        int held = open(inside.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(program, 0);
        ASSERT_GE(held, 0);
        const fs::path moved = c.swapped == swap::file ? program_path : inside;
        if (c.swapped != swap::none) {
            fs::rename(moved, kept);
            fs::create_symlink(c.swapped == swap::file ? outside / c.leaf : outside, moved);
        }
        fs::path output = dir.path / "out.txt";
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const char *argv[] = {program_path.c_str(), "arg", nullptr};
        const char *envp[] = {"PATH=/usr/bin:/bin", nullptr};
        jx_process_spec spec{c.leaf,  argv,    envp, c.own_workdir ? work.c_str() : nullptr,
                             -1,      out,     -1,   nullptr,
                             nullptr, program, held};
        int error = -1;
        pid_t pid = jx_process_create(&spec, &error);
        close(out);
        close(program);
        close(held);
        if (c.expected.empty()) {
            EXPECT_EQ(pid, -1);
            EXPECT_EQ(error, ELOOP);
            EXPECT_EQ(read_file(output), "");
        } else {
            ASSERT_GT(pid, 0) << std::strerror(error);
            int code = -1;
            EXPECT_EQ(jx_process_wait(pid, &code), JX_PROCESS_EXITED);
            const std::string got = read_file(output);
            EXPECT_TRUE(std::regex_match(got, std::regex(c.expected))) << got;
        }
        if (c.swapped != swap::none) {
            fs::remove(moved);
            fs::rename(kept, moved);
        }
    }
}

// A program in a directory is named there: a name with a "/" is refused.
TEST(Process, ProgramInADirectoryIsABareName)
{
    int held = open("/bin", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const char *argv[] = {"true", nullptr};
    jx_process_spec spec{"../bin/true", argv, nullptr, nullptr, -1, -1, -1, nullptr, nullptr, -1, held};
    int error = 0;
    EXPECT_EQ(jx_process_create(&spec, &error), -1);
    EXPECT_EQ(error, EINVAL);
    close(held);
}

TEST(Process, EndOfAGroupEndsEveryProcessInIt)
{
    // The shell leads a group of its own; a child it leaves running, or
    // one that ignores TERM as the shell does, is ended with it.
    const char *scripts[] = {
        "sleep 300 & echo $! > child.tmp && mv child.tmp child; wait",
        "trap '' TERM; sleep 300 & echo $! > child.tmp && mv child.tmp child; sleep 300",
    };
    for (const char *script : scripts) {
        TempDir dir;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setpgid(0, 0);
            if (chdir(dir.path.c_str()) == 0)
                execl("/bin/sh", "sh", "-c", script, static_cast<char *>(nullptr));
            _exit(127);
        }
        setpgid(pid, pid); // either side may come first
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(dir.path / "child") && std::chrono::steady_clock::now() < until)
            usleep(10000);
        ASSERT_TRUE(fs::exists(dir.path / "child")) << script;
        const pid_t child = std::stoi(read_file(dir.path / "child"));
        EXPECT_NE(jx_process_end(pid, 1, true), JX_PROCESS_RUNNING) << script;
        // The killed child is gone once its new parent reaped it.
        const auto gone = [&] { return kill(-pid, 0) != 0 && errno == ESRCH && kill(child, 0) != 0; };
        while (!gone() && std::chrono::steady_clock::now() < until)
            usleep(10000);
        EXPECT_TRUE(gone()) << script;
    }
}
