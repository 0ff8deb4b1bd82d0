// Runs the built lngc on small sources and checks the files byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <jx_test_paths.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{

// Each test gets its own temporary directory, where the fixture stores a source text, runs the
// built tool on it through the shell and reads back the output file and the captured stderr.
// Expected files are put together by hand from length prefixes and text, so the tests share no
// encoding code with the tool.
class Lngc : public testing::Test
{
  protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X's in place.
        char templ[] = "/tmp/lngc_test_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Runs the tool on the source text; returns its exit status.
    int run(const char *kind, const std::string &source)
    {
        // The temporary stream closes at the end of this statement, so the source is fully on disk
        // before the tool starts.
        std::ofstream(dir_ + "/src.txt", std::ios::binary) << source;
        const std::string cmd = std::string(JX_LNGC) + " " + kind + " '" + dir_ + "/src.txt' '" + dir_ +
                                "/out' 2>'" + dir_ + "/err'";
        return WEXITSTATUS(std::system(cmd.c_str()));
    }
    // Gives an empty string for a missing file too; exists() tells the two apart.
    std::string file(const char *name)
    {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(const char *name) { return access((dir_ + "/" + name).c_str(), F_OK) == 0; }

    std::string dir_;
};

std::string u16(std::size_t n)
{
    // The braces build a string of exactly two chars, so zero bytes survive: 19 gives 0x00 0x13.
    return {static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
}

} // namespace

TEST_F(Lngc, LanguageTableBytes)
{
    ASSERT_EQ(
        run("lng",
            "# comment\n\nwarning=Warning\r\ntext_x=%s files\\n\\tdone \\\\ ok\nempty=\nwarning=Again\n"),
        0);
    // Four entries, since the repeated key is kept. "Warning" counts 7 because the carriage return
    // is dropped, and text_x counts 19 because each escape shrinks to one byte.
    const std::string want = u16(4) + u16(7) + "warning" + u16(7) + "Warning" + u16(6) + "text_x" + u16(19) +
                             "%s files\n\tdone \\ ok" + u16(5) + "empty" + u16(0) + u16(7) + "warning" +
                             u16(5) + "Again";
    EXPECT_EQ(file("out"), want);
    EXPECT_NE(file("err").find(":6: warning: key warning given again"), std::string::npos);
}

TEST_F(Lngc, HelpGlossaryBytes)
{
    ASSERT_EQ(run("hlp", "# head\n.topic Phone\n.title The phone\n\nRings.\n..dot line\n\n.topic Telephone\n"
                         ".see phone\n.# note\n.topic Empty\n"),
              0);
    // The text of Phone is 6 + 1 + 9 = 16 bytes: the blank lines around it are gone and "..dot"
    // has lost one dot.
    const std::string want = u16(3) + u16(5) + "Phone" + u16(9) + "The phone" + u16(16) +
                             "Rings.\n.dot line" + u16(9) + "Telephone" + u16(0) + u16(6) + "@phone" +
                             u16(5) + "Empty" + u16(0) + u16(0);
    EXPECT_EQ(file("out"), want);
}

TEST_F(Lngc, BadSourcesWriteNothing)
{
    struct {
        const char *kind;
        std::string source;
        const char *message;
    } cases[] = {
        {"lng", "no equals sign\n", ":1: expected key=text"},
        {"lng", "ok=1\n" + std::string(64, 'k') + "=x\n", ":2: key must be 1 to 63 bytes"},
        {"lng", "=x\n", ":1: key must be"},
        {"lng", "k=" + std::string(4096, 'x') + "\n", "longer than 4095"},
        {"lng", "k=bad \\q escape\n", "unknown escape"},
        {"hlp", "text first\n.topic A\n", ":1: text before the first .topic"},
        {"hlp", ".topic A\n@B\n", ":1: a text that begins with '@'"},
        {"hlp", ".topic A\n.see B\nbody\n", "no text of its own"},
        {"hlp", ".topic " + std::string(159, 't') + "\n", "topic longer than 158"},
        {"hlp", ".topic A\n.bogus\n", ":2: unknown directive"},
        {"hlp", ".topic A\n" + std::string(8191, 'x') + "\n", "longer than 8190"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(run(c.kind, c.source), 1) << c.message;
        // All cases share one directory, so an output written by one would also fail those after
        // it.
        EXPECT_FALSE(exists("out")) << c.message;
        EXPECT_NE(file("err").find(c.message), std::string::npos) << file("err");
    }
    // A wrong kind is a usage error with status 2, unlike status 1 for a bad source.
    EXPECT_EQ(run("xyz", "a=b\n"), 2);
}
