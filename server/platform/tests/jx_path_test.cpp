// Tests path normalisation and confinement to a root.
#include "server/platform/jx_path.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

TEST(Path, Normalise)
{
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
    fs::create_directories(base / "rootless");
    std::ofstream(base / "secret") << "x";
    std::ofstream(base / "root" / "sub" / "page.htm") << "x";
    fs::create_symlink(base / "secret", base / "root" / "out");
    fs::create_symlink(base, base / "root" / "updir");
    fs::create_symlink(base / "root" / "sub" / "page.htm", base / "root" / "in");
    fs::create_symlink(base / "root" / "sub", base / "root" / "linkdir");

    std::string root = (base / "root").string();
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
        std::string relative = c.file.compare(0, base.string().size() + 1, base.string() + "/") == 0
                                   ? c.file.substr(base.string().size() + 1)
                                   : c.file;
        EXPECT_EQ(jx_path_inside("root", relative.c_str()), c.inside) << relative;
    }
    fs::current_path(saved);
    EXPECT_EQ(jx_path_inside((base / "nope").c_str(), root.c_str()), 0);
    // A caller that saw the last segment is no link: the segments before it
    // are still resolved.
    for (const auto &[file, inside] :
         {std::pair{root + "/sub/page.htm", 1}, std::pair{root + "/updir/secret", 0},
          std::pair{root + "/linkdir/page.htm", 1}, std::pair{root + "/../secret", 0}})
        EXPECT_EQ(jx_path_inside_plain_leaf(root.c_str(), file.c_str()), inside) << file;
    fs::remove_all(base);
}

// A write stopped midway: its temporary file holds half of the bytes and
// the file is still the old one; once it goes on, the file is the new one
// and no temporary file is left.
TEST(Path, WriteStoppedMidwayLeavesTheOldFile)
{
    namespace fs = std::filesystem;
    static fs::path base;
    base = fs::temp_directory_path() / ("jx_path_midway_" + std::to_string(getpid()));
    fs::create_directories(base);
    const fs::path file = base / "known";
    std::ofstream(file) << "old\n";
    static std::string seen;
    seen.clear();
    static int calls;
    calls = 0;
    const std::string text(100001, 'x');
    ASSERT_EQ(jx_path_write_file_midway(file.c_str(), text.data(), text.size(), 0600,
                                        [] {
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
    EXPECT_EQ(std::distance(fs::directory_iterator(base), fs::directory_iterator{}), 1);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    fs::remove_all(base);
}
