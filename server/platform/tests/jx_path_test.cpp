// Tests path normalisation and confinement to a root.
#include "server/platform/jx_path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <iterator>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

// Checks how paths are cleaned up, whether a file lies inside a root, and how files are opened and
// replaced. Normalising works on the text alone, while the checks against a root follow symbolic
// links on disk, so those tests build small trees with links leading in and out. Opening inside a
// root yields a resolved path, and the resolved open accepts that path but refuses any link in it.
// The last test stops a file replacement halfway to see what is on disk at that moment. Each tree
// is named after the process id and removed at the end.
TEST(Path, Normalise)
{
    // Each dot after the first climbs one level: "..." in /a/b/c/.../d drops c and b and leaves
    // /a/d. A climb beyond the start stops there and returns 0, yet the text is still rewritten,
    // as "/../etc/passwd" becomes "/etc/passwd". A path ending in a dot segment keeps a trailing
    // "/", and a relative path stays relative.
    struct Case {
        const char *in;
        const char *out;
        int ok;
    } cases[] = {
        {"/a/b/c", "/a/b/c", 1},
        {"//a///b/", "/a/b/", 1},
        {"/a/./b/.", "/a/b/", 1},
        {"/a/b/../c", "/a/c", 1},
        {"/a/b/c/.../d", "/a/d", 1},
        {"/a/b/..", "/a/", 1},
        {"./webpages", "webpages", 1},
        {"/../etc/passwd", "/etc/passwd", 0},
        {"/a/../../b", "/b", 0},
        {"a/..../b", "b", 0},
        {"/", "/", 1},
        {"", "", 1},
    };
    for (const Case &c : cases) {
        std::string text = c.in;
        EXPECT_EQ(jx_path_normalise(text.data()), c.ok) << c.in;
        EXPECT_STREQ(text.c_str(), c.out) << c.in;
    }
}

TEST(Path, InsideRootResolvesLinksOnComponentBoundary)
{
    namespace fs = std::filesystem;
    fs::path base = fs::temp_directory_path() / ("jx_path_" + std::to_string(getpid()));
    fs::create_directories(base / "root" / "sub");
    // Shares its first letters with "root", so comparing the paths as plain text would wrongly
    // count it as inside.
    fs::create_directories(base / "rootless");
    std::ofstream(base / "secret") << "x";
    std::ofstream(base / "root" / "sub" / "page.htm") << "x";
    fs::create_symlink(base / "secret", base / "root" / "out");
    // Leads to the parent of the root, so a path through it starts inside and ends outside.
    fs::create_symlink(base, base / "root" / "updir");
    fs::create_symlink(base / "root" / "sub" / "page.htm", base / "root" / "in");
    fs::create_symlink(base / "root" / "sub", base / "root" / "linkdir");

    std::string root = (base / "root").string();
    // A file need not exist to be inside: what exists of its path is resolved and the rest is
    // taken as written. That is why missing names below the root give 1, while a missing name
    // behind "updir" gives 0.
    struct Case {
        std::string file;
        int inside;
    } cases[] = {
        {root + "/sub/page.htm", 1},
        {root + "/sub/missing.htm", 1},
        {root + "/missing/deeper/x", 1},
        {root, 1},
        {root + "/in", 1},
        {root + "/out", 0},
        {root + "/updir/secret", 0},
        {root + "/updir/missing", 0},
        {(base / "rootless" / "x").string(), 0},
        {(base / "secret").string(), 0},
        {root + "/../secret", 0},
        {root + "/linkdir/page.htm", 1},
        {root + "/sub/page.htm/x", 1},
        {root + "/sub/./page.htm", 1},
        {root + "//sub//page.htm", 1},
        {root + "-other/x", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jx_path_inside(root.c_str(), c.file.c_str()), c.inside) << c.file;
    // The same with the root written with a trailing "/", and relative to
    // the working directory as the server names its web root.
    std::string slashed = root + "/";
    for (const Case &c : cases)
        EXPECT_EQ(jx_path_inside(slashed.c_str(), c.file.c_str()), c.inside) << c.file;
    fs::path saved = fs::current_path();
    fs::current_path(base);
    for (const Case &c : cases) {
        // Cuts the base directory and its "/" off the front, so <base>/root/in becomes "root/in",
        // which names the same file from the new working directory.
        std::string relative = c.file.compare(0, base.string().size() + 1, base.string() + "/") == 0
                                   ? c.file.substr(base.string().size() + 1)
                                   : c.file;
        EXPECT_EQ(jx_path_inside("root", relative.c_str()), c.inside) << relative;
    }
    fs::current_path(saved);
    // A root that does not exist holds nothing, not even an existing directory.
    EXPECT_EQ(jx_path_inside((base / "nope").c_str(), root.c_str()), 0);
    // A caller that saw the last segment is no link: the segments before it
    // are still resolved.
    for (const auto &[file, inside] :
         {std::pair{root + "/sub/page.htm", 1}, std::pair{root + "/updir/secret", 0},
          std::pair{root + "/linkdir/page.htm", 1}, std::pair{root + "/../secret", 0}})
        EXPECT_EQ(jx_path_inside_plain_leaf(root.c_str(), file.c_str()), inside) << file;
    fs::remove_all(base);
}

// What is opened is what the root allows: each case opened by name, its
// bytes read back (a file outside holds "OUT"), and refused with the errno
// a caller maps to its answer.
TEST(Path, OpenInsideOpensOnlyWhatStaysInside)
{
    namespace fs = std::filesystem;
    fs::path base = fs::temp_directory_path() / ("jx_open_" + std::to_string(getpid()));
    // Clears what an earlier run with the same process id may have left, since creating a link
    // over an existing name would throw.
    fs::remove_all(base);
    fs::create_directories(base / "root" / "sub");
    fs::create_directories(base / "outside");
    std::ofstream(base / "outside" / "f.txt") << "OUT";
    std::ofstream(base / "root" / "sub" / "f.txt") << "IN";
    fs::create_symlink(base / "root" / "sub" / "f.txt", base / "root" / "in-abs");
    fs::create_symlink("sub/f.txt", base / "root" / "in-rel");
    fs::create_symlink(base / "root" / "sub", base / "root" / "dir-in");
    fs::create_symlink(base / "outside" / "f.txt", base / "root" / "out");
    fs::create_symlink(base / "outside", base / "root" / "dir-out");
    // The target does not exist, though its name lies within the root.
    fs::create_symlink(base / "root" / "gone", base / "root" / "dangling");
    fs::create_symlink("../../outside/f.txt", base / "root" / "sub" / "up");

    const std::string root = (base / "root").string();
    // The errno tells the refusals apart: EACCES for a path that leads outside, ELOOP for a link
    // to nothing, ENOENT for a name that is not there. Going out and back in with ".." is allowed
    // as long as the end is inside, as /sub/../sub/f.txt shows. Creating a file follows the same
    // rule for its directory.
    struct Case {
        const char *name;
        int flags;
        const char *bytes; // read back; nullptr when refused
        int error;
    } cases[] = {
        {"/sub/f.txt", O_RDONLY, "IN", 0},
        {"/in-abs", O_RDONLY, "IN", 0},
        {"/in-rel", O_RDONLY, "IN", 0},
        {"/dir-in/f.txt", O_RDONLY, "IN", 0},
        {"/out", O_RDONLY, nullptr, EACCES},
        {"/dir-out/f.txt", O_RDONLY, nullptr, EACCES},
        {"/sub/up", O_RDONLY, nullptr, EACCES},
        {"/dangling", O_RDONLY, nullptr, ELOOP},
        {"/missing.txt", O_RDONLY, nullptr, ENOENT},
        {"/sub/../../outside/f.txt", O_RDONLY, nullptr, EACCES},
        {"/sub/../sub/f.txt", O_RDONLY, "IN", 0},
        {"/dir-out/new.txt", O_WRONLY | O_CREAT | O_EXCL, nullptr, EACCES},
        {"/dir-in/new.txt", O_WRONLY | O_CREAT | O_EXCL, "", 0},
        {"/sub", O_RDONLY | O_DIRECTORY, "", 0},
        {"/dir-out", O_RDONLY | O_DIRECTORY, nullptr, EACCES},
    };
    // Runs the whole table for one spelling of the root, with the file names built on a prefix
    // that may be spelled differently.
    auto check = [&](const std::string &rootname, const std::string &prefix) {
        for (const Case &c : cases) {
            std::string file = prefix + c.name;
            std::string real;
            errno = 0;
            int fd = jx_path_open_inside(rootname.c_str(), file.c_str(), c.flags, 0600, &real);
            if (!c.bytes) {
                EXPECT_LT(fd, 0) << file;
                EXPECT_EQ(errno, c.error) << file;
                if (fd >= 0)
                    close(fd);
                continue;
            }
            ASSERT_GE(fd, 0) << file << ": " << std::strerror(errno);
            // The descriptor must be closed on exec although no case asks for it in its flags.
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << file;
            // Zeroed and read one byte short, so it is always a terminated string. It stays empty
            // for directories and for files opened for writing, which matches the "" in their
            // cases.
            char got[8] = {};
            if ((c.flags & O_ACCMODE) == O_RDONLY && !(c.flags & O_DIRECTORY)) {
                EXPECT_GE(read(fd, got, sizeof got - 1), 0) << file;
            }
            EXPECT_STREQ(got, c.bytes) << file;
            close(fd);
            // The resolved path names no link, so it opens again the same.
            EXPECT_EQ(real.find(base.string()), 0u) << real;
            // The file exists by now, so O_EXCL together with O_CREAT would make this second open
            // fail.
            int again = jx_path_open_resolved(real.c_str(), c.flags & ~(O_CREAT | O_EXCL), 0);
            EXPECT_GE(again, 0) << real;
            if (again >= 0)
                close(again);
            // The created file is removed, as the next run of the table creates it again with
            // O_EXCL.
            if (c.flags & O_CREAT)
                fs::remove(base / "root" / "sub" / "new.txt");
        }
    };
    check(root, root);
    check(root + "/", root);
    // The server names its web root relative to its working directory.
    fs::path saved = fs::current_path();
    fs::current_path(base);
    // Even with both names relative, the resolved path must come back absolute, because the check
    // compares it with the base directory.
    check("root", "root");
    fs::current_path(saved);
    fs::remove_all(base);
}

// A resolved path is opened without following any link, whichever segment
// was swapped for one: the link is refused, never its target opened.
TEST(Path, OpenResolvedFollowsNoLink)
{
    namespace fs = std::filesystem;
    fs::path base = fs::temp_directory_path() / ("jx_resolved_" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "d");
    fs::create_directories(base / "outside");
    std::ofstream(base / "d" / "f.txt") << "IN";
    std::ofstream(base / "outside" / "f.txt") << "OUT";
    const std::string file = (base / "d" / "f.txt").string();
    int fd = jx_path_open_resolved(file.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    close(fd);
    // The file swapped for a link, then its directory.
    fs::remove(base / "d" / "f.txt");
    // The path keeps its spelling while its last segment becomes a link to a readable file, so
    // success here would mean the link was followed.
    fs::create_symlink(base / "outside" / "f.txt", base / "d" / "f.txt");
    errno = 0;
    EXPECT_LT(jx_path_open_resolved(file.c_str(), O_RDONLY, 0), 0);
    EXPECT_EQ(errno, ELOOP);
    fs::remove_all(base / "d");
    // Now the last segment is an ordinary file and the link sits in the middle of the path.
    fs::create_directory_symlink(base / "outside", base / "d");
    errno = 0;
    EXPECT_LT(jx_path_open_resolved(file.c_str(), O_RDONLY, 0), 0);
    EXPECT_EQ(errno, ELOOP);
    errno = 0;
    // Creating through the swapped directory must fail too, and the next check makes sure that
    // nothing appeared at the link's target.
    EXPECT_LT(jx_path_open_resolved((base / "d" / "new").c_str(), O_WRONLY | O_CREAT, 0600), 0);
    EXPECT_FALSE(fs::exists(base / "outside" / "new"));
    fs::remove_all(base);
}

// Without openat2 (an older kernel, or a sandbox that refuses the call) the
// open walks the path one segment at a time and decides the same: run in a
// child whose openat2 fails with ENOSYS.  Each failed check sets a bit of
// the child's exit status.
TEST(Path, OpenResolvedWithoutOpenat2)
{
    namespace fs = std::filesystem;
    fs::path base = fs::temp_directory_path() / ("jx_walk_" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "d");
    fs::create_directories(base / "outside");
    std::ofstream(base / "d" / "f.txt") << "IN";
    std::ofstream(base / "outside" / "f.txt") << "OUT";
    const std::string file = (base / "d" / "f.txt").string();
    // A seccomp filter cannot be taken off a process again, so only a child gets it and the other
    // tests keep openat2.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Loads the number of the system call and compares it with openat2. On a match the next
        // instruction returns ENOSYS; otherwise one instruction is skipped and the call is
        // allowed.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        // Without extra privileges, a process may install a filter only after giving up the gain
        // of new ones. The status 64 lies above the check bits 1 to 32, so a failed setup can be
        // told from failed checks.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(64);
        int failed = 0;
        // Null bytes mean that opening alone is enough, as for the directory and the file opened
        // for writing.
        auto opens = [](const std::string &path, int flags, const char *bytes) {
            int fd = jx_path_open_resolved(path.c_str(), flags, 0600);
            if (fd < 0)
                return false;
            char got[8] = {};
            bool same = !bytes || (read(fd, got, sizeof got - 1) >= 0 && std::strcmp(got, bytes) == 0);
            close(fd);
            return same;
        };
        // Any other errno counts as a failure, so a file that is merely missing does not pass for
        // a refused link.
        auto refused = [](const std::string &path, int flags) {
            errno = 0;
            int fd = jx_path_open_resolved(path.c_str(), flags, 0600);
            if (fd >= 0)
                close(fd);
            return fd < 0 && errno == ELOOP;
        };
        failed |= opens(file, O_RDONLY, "IN") ? 0 : 1;
        failed |= opens((base / "d").string() + "/", O_RDONLY | O_DIRECTORY, nullptr) ? 0 : 2;
        failed |= opens((base / "d" / "new").string(), O_WRONLY | O_CREAT, nullptr) ? 0 : 4;
        // From here on the tree is altered step by step, so the checks that need the plain file
        // and directory have to come before.
        fs::remove(base / "d" / "f.txt");
        fs::create_symlink(base / "outside" / "f.txt", base / "d" / "f.txt");
        failed |= refused(file, O_RDONLY) ? 0 : 8;
        // Moving the directory aside frees its name for the link that takes its place.
        fs::rename(base / "d", base / "d-own");
        fs::create_directory_symlink(base / "outside", base / "d");
        failed |= refused(file, O_RDONLY) ? 0 : 16;
        failed |= refused((base / "d" / "new").string(), O_WRONLY | O_CREAT) ? 0 : 32;
        // Ends the child at once, without running the exit handlers and test reporting it
        // inherited from the parent.
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child ended by a signal has no exit status to read the bits from.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(base / "outside" / "new"));
    fs::remove_all(base);
}

// A write stopped midway: its temporary file holds half of the bytes and
// the file is still the old one; once it goes on, the file is the new one
// and no temporary file is left.
TEST(Path, WriteStoppedMidwayLeavesTheOldFile)
{
    namespace fs = std::filesystem;
    // The callback below captures nothing, so what it uses must be static. The values are assigned
    // separately because a static initialiser would run only once if the test is repeated in one
    // process.
    static fs::path base;
    base = fs::temp_directory_path() / ("jx_path_midway_" + std::to_string(getpid()));
    fs::create_directories(base);
    const fs::path file = base / "known";
    std::ofstream(file) << "old\n";
    static std::string seen;
    seen.clear();
    static int calls;
    calls = 0;
    // An odd size shows how the half is rounded: 100001 bytes stop at 50000.
    const std::string text(100001, 'x');
    ASSERT_EQ(jx_path_write_file_midway(file.c_str(), text.data(), text.size(), 0600,
                                        [] {
                                            // Runs while the write is halted and notes name and
                                            // size of every file in the directory, the old one
                                            // with its 4 bytes and the temporary one.
                                            ++calls;
                                            for (const auto &entry : fs::directory_iterator(base))
                                                seen += entry.path().filename().string() + " " +
                                                        std::to_string(fs::file_size(entry.path())) + ";";
                                        }),
              1);
    EXPECT_EQ(calls, 1);
    // The temporary file's name is random: only its size and the old file's.
    EXPECT_NE(seen.find("known 4;"), std::string::npos) << seen;
    EXPECT_NE(seen.find(" 50000;"), std::string::npos) << seen;
    EXPECT_EQ(fs::file_size(file), text.size());
    // A single entry is left, so the temporary file has gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(base), fs::directory_iterator{}), 1);
    // The new file has exactly the requested mode 0600, whatever the old one had.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    fs::remove_all(base);
}
