// Tests the small text and number helpers: hashes, scrambling, hex, digits and bits.
#include "server/base/tools.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "server/platform/jx_mem.h"

namespace
{

// Copies a heap string into a std::string and releases it with jx_free, so a test can compare the
// result of a call in one expression without leaking it. The argument must not be used afterwards.
// A null pointer becomes "(none)", which makes an unexpected null show up as a failed comparison,
// since building a std::string from null is undefined.
std::string take(char *text)
{
    std::string result = text ? text : "(none)";
    jx_free(text);
    return result;
}

TEST(ToolsTest, StringHash)
{
    // The byte at position i is shifted left by i and added to the sum: 97 for 'a' plus 98 * 2 for
    // 'b' gives 293.
    EXPECT_EQ(string_hash("ab"), 293u);
    EXPECT_EQ(string_hash(""), 0u);
    EXPECT_EQ(string_hash("\xFF"), 255u); // bytes count unsigned
    // The shift wraps every 32 positions.
    std::string text(33, '\x01');
    // The first 32 ones add up to 0xFFFFFFFF. The one at position 32 is shifted by 0 again and
    // adds 1, so the unsigned sum wraps round to 0. The remainder in the loop also keeps the shift
    // below the width of the type, as a shift by 32 would be undefined.
    std::uint32_t expected = 0;
    for (unsigned i = 0; i < 33; ++i)
        expected += 1u << (i % 32);
    EXPECT_EQ(string_hash(text.c_str()), expected);
}

TEST(ToolsTest, KeepChars)
{
    struct Case {
        const char *text;
        const char *allowed;
        int multibyte;
        const char *result;
    };
    // In multibyte mode a byte such as 0x82 starts a pair, and the pair is compared as a unit.
    // That is why 0x82 0xA1 is dropped although its first byte also occurs in the allowed set.
    const Case cases[] = {
        {"a1b2", "0123456789", 0, "12"},
        {"", "abc", 0, ""},
        {"\x82\xA0x\x82\xA1", "\x82\xA0x", 1, "\x82\xA0x"}, // pairs kept only when allowed as pairs
        {"A", "\x82\x41", 1, ""},          // a trail byte of the allowed set is no character of its own
        {"ab\x82", "ab\x82\x41", 1, "ab"}, // lead byte at the very end dropped
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(take(string_keep_chars(c.text, c.allowed, c.multibyte)), c.result);
    }
}

TEST(ToolsTest, ScrambleRoundTrip)
{
    const std::string texts[] = {"", "1234", "secret password!", std::string("\x01\x7F\x80\xE4\xFF", 5),
                                 std::string(62, 'p')};
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        // Scrambling works in place and doubles the length, and the function asks for 2 * n + 2
        // bytes. For the 62-character text that makes 126 bytes, of which 124 are letters.
        std::vector<char> buffer(2 * text.size() + 2);
        std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
        scramble_code(buffer.data(), buffer.size());
        std::string scrambled = buffer.data();
        EXPECT_EQ(scrambled.size(), 2 * text.size());
        for (char c : scrambled)
            EXPECT_TRUE(c >= 'a' && c <= 'z') << c;
        // The empty text is left out here because its scrambled form is empty too, so the two
        // would compare equal.
        if (!text.empty()) {
            EXPECT_NE(scrambled.substr(0, text.size()), text);
        }
        // Decoding runs on the same buffer the scrambled text was left in, so this checks the pair
        // of functions against each other and not against fixed output.
        unscramble_code(buffer.data(), buffer.size());
        EXPECT_EQ(std::string(buffer.data()), text);
    }
    // A stored four-character code is eight letters.
    char code[10] = "0815";
    scramble_code(code, sizeof code);
    EXPECT_EQ(std::strlen(code), 8u);
}

// Four characters become eight letters, which with the terminator would just fit in 9 bytes. The
// function still insists on 10, so this pins the exact limit: the four-character code in the round
// trip test passes with 10. The assertion ends a child process, and its message is matched with
// the line number left open.
TEST(ToolsDeathTest, ScrambleNeedsRoom)
{
    char buffer[9] = "abcd";
    EXPECT_DEATH(scramble_code(buffer, sizeof buffer), "Assertion failed: tools.cpp, line [0-9]+");
}

TEST(ToolsTest, Hex)
{
    const unsigned char bytes[] = {0x00, 0xAB};
    EXPECT_EQ(take(hex_encode(bytes, 2)), "00ab");
    // A null source is encoded as zero bytes of the given length: 3 bytes give six '0' characters.
    EXPECT_EQ(take(hex_encode(nullptr, 3)), "000000");

    struct Case {
        const char *text;
        std::size_t max;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {"00 ab", 4, {0x00, 0xAB}},
        {"00AB", 4, {0x00, 0xAB}},
        {"0102030405", 3, {0x01, 0x02, 0x03}}, // stops at the maximum
        {"abc", 4, {0xAB, 0x0C}},              // a lone last digit is the last byte
        {"12zz34", 4, {0x12}},                 // stops at a non-digit
        {"", 4, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The start value of 99 proves that hex_decode sets the count itself, also for the empty
        // text, where it has to become 0.
        std::size_t count = 99;
        unsigned char *out = hex_decode(c.text, c.max, &count);
        EXPECT_EQ(std::vector<unsigned char>(out, out + count), c.bytes);
        // The result has room for max bytes whatever was decoded, and the unused tail is zero. For
        // "12zz34" one byte is decoded and the other three must read 0.
        for (std::size_t i = count; i < c.max; ++i)
            EXPECT_EQ(out[i], 0);
        jx_free(out);
    }
}

TEST(ToolsTest, RandomDigits)
{
    char a[33];
    char b[33];
    // The filler is no digit, so a position that random_digits failed to write would cut the
    // strspn result below 32.
    std::memset(a, 'x', sizeof a);
    EXPECT_EQ(random_digits(a, 32), a);
    random_digits(b, 32);
    EXPECT_EQ(std::strlen(a), 32u);
    EXPECT_EQ(std::strspn(a, "0123456789"), 32u);
    // Two runs of 32 digits agree by chance about once in 10^32, so equal texts mean that the
    // generator repeats itself.
    EXPECT_STRNE(a, b);

    // Every digit turns up over a long run (a broken draw would skew or miss some).
    std::vector<char> many(10001);
    random_digits(many.data(), 10000);
    int counts[10] = {};
    for (int i = 0; i < 10000; ++i)
        ++counts[many[i] - '0'];
    // Each digit is expected about 1000 times with a standard deviation of 30. The bound of 800
    // lies more than six deviations below that, so an even draw practically never fails here.
    for (int n : counts)
        EXPECT_GT(n, 800);
}

TEST(ToolsTest, IntToText)
{
    struct Case {
        long value;
        std::size_t size;
        int base;
        int result;
        const char *text;
    };
    // The size has to cover the sign, the digits and the terminator: -1 needs 3 bytes and is
    // refused with 2. Bases 2 and 35 are accepted while 1 and 36 are not. In base 35 the letters
    // start at 10, so 34 is 'y'.
    const Case cases[] = {
        {-255, 8, 16, 1, "-ff"},
        {255, 8, 36, 0, ""}, // base 36 is refused
        {255, 8, 1, 0, ""},
        {12345, 5, 10, 0, ""}, // five digits and the terminator need 6
        {12345, 6, 10, 1, "12345"},
        {-1, 3, 10, 1, "-1"},
        {-1, 2, 10, 0, ""},
        {0, 2, 10, 1, "0"},
        {5, 8, 2, 1, "101"},
        {34, 8, 35, 1, "y"},
        {LONG_MIN, 80, 2, 1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " base " << c.base << " size " << c.size);
        char buffer[80];
        // The filler shows that a refused conversion still writes an empty string here, because
        // without a terminator at the front the comparison with "" would see 'z'.
        std::memset(buffer, 'z', sizeof buffer);
        EXPECT_EQ(int_to_text(c.value, buffer, c.size, c.base), c.result);
        // The LONG_MIN row has no text because its length depends on the width of long. Its digits
        // are checked after the loop.
        if (c.text) {
            EXPECT_STREQ(buffer, c.text);
        }
    }
    char buffer[80];
    int_to_text(LONG_MIN, buffer, sizeof buffer, 2);
    // The magnitude of LONG_MIN does not fit in a long, so a plain negation would overflow. In
    // binary it is a one followed by zeros, 63 of them when long has 64 bits.
    EXPECT_EQ(std::string(buffer), "-1" + std::string(sizeof(long) * 8 - 1, '0'));

    // With a size of 1 nothing is written, not even the terminator, unlike the refusals in the
    // table above.
    char untouched[2] = {'q', 'q'};
    EXPECT_EQ(int_to_text(1, untouched, 1, 10), 0);
    EXPECT_EQ(untouched[0], 'q');
}

TEST(ToolsTest, Bits)
{
    EXPECT_EQ(highest_bit_index(1, 0), 0);
    EXPECT_EQ(highest_bit_index(0x80, 0), 7);
    EXPECT_EQ(highest_bit_index(0x80000000u, 0), 31);
    // Zero has no set bit, and the second argument decides the answer: 0 gives -1 and 1 gives 0.
    EXPECT_EQ(highest_bit_index(0, 0), -1);
    EXPECT_EQ(highest_bit_index(0, 1), 0);
    EXPECT_EQ(lowest_bit_index(0x80), 7);
    // 0x90 is 10010000 in binary, so its lowest set bit is number 4 and the higher one at 7 is
    // ignored.
    EXPECT_EQ(lowest_bit_index(0x90), 4);
    EXPECT_EQ(lowest_bit_index(0), -1);
    EXPECT_EQ(bit_count(0xFFFFFFFFu), 32);
    EXPECT_EQ(bit_count(0), 0);
    EXPECT_EQ(bit_count(0x10101), 3);
}

TEST(ToolsTest, WildcardMatch)
{
    struct Case {
        const char *text;
        const char *pattern;
        int result;
    };
    // A star followed by more text may stand for nothing, as in "settings_.lng", but a star at the
    // end needs at least one character. In "x.lng.lng" the star has to reach past the first
    // ".lng", so a matcher that settles for the first fit would fail.
    const Case cases[] = {
        {"settings_de.lng", "settings_*.lng", 1},
        {"Settings_DE.LNG", "settings_*.lng", 0}, // the part after the star is case-sensitive
        {"SETTINGS_de.lng", "settings_*.lng", 1}, // the part before it is not
        {"settings_de.lngx", "settings_*.lng", 0},
        {"settings_.lng", "settings_*.lng", 1},
        {"abc", "AB?", 1},
        {"ab", "AB?", 0},
        {"a", "a*", 0}, // '*' needs one more character
        {"ab", "a*", 1},
        {"abc", "a*", 1},
        {"abc", "abc", 1},
        {"abd", "abc", 0},
        {"", "", 1},
        {"", "*", 0},
        {"x.lng.lng", "*.lng", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " ~ " << c.pattern);
        EXPECT_EQ(wildcard_match(c.text, c.pattern), c.result);
    }
}

TEST(ToolsTest, SplitArgs)
{
    struct Case {
        const char *text;
        int n;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"one \"two three\" four", 4, {"one", "two three", "four"}},
        {"a  b", 4, {"a", "", "b"}}, // two blanks: an empty argument
        {"a b c d e", 3, {"a", "b", "c"}},
        {"\"quoted\"", 4, {"quoted"}},
        {"", 4, {}},
        {"trailing ", 4, {"trailing"}},
        {"\"open quote", 4, {"open quote"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // split_args takes a writable buffer, so it gets a copy and not the literal from the
        // table.
        std::string text = c.text;
        char *slots[4];
        // The last slot starts as a non-null value, so the check below proves that split_args
        // clears the slots it does not fill.
        slots[3] = reinterpret_cast<char *>(1);
        int filled = split_args(text.data(), slots, c.n);
        // A wrong count has to end the test here, because the loop below uses it to index the
        // expected arguments.
        ASSERT_EQ(filled, static_cast<int>(c.args.size()));
        for (int i = 0; i < filled; ++i)
            EXPECT_EQ(std::string(slots[i]), c.args[static_cast<std::size_t>(i)]);
        for (int i = filled; i < c.n; ++i)
            EXPECT_EQ(slots[i], nullptr);
        // free_args reports the number of slots it was given, not the number that held an
        // argument, and leaves them null.
        EXPECT_EQ(free_args(slots, c.n), c.n);
        for (int i = 0; i < c.n; ++i)
            EXPECT_EQ(slots[i], nullptr);
    }
}

TEST(ToolsTest, StripQuotes)
{
    struct Case {
        const char *in;
        const char *out;
    };
    // One quote of either kind is removed at the front, but a whole run of them at the end: "''x'"
    // keeps its second leading quote, while three trailing quotes vanish from the first case.
    const Case cases[] = {
        {"\"text\"''", "text"}, {"''x'", "'x"}, {"plain", "plain"}, {"\"", ""}, {"", ""},
    };
    for (const auto &c : cases) {
        std::string text = c.in;
        EXPECT_STREQ(strip_quotes(text.data()), c.out) << c.in;
    }
}

// Gives a test its own directory and points TMPDIR at it for the lifetime of the object. The
// environment belongs to the whole process, so the destructor puts the earlier value back for the
// tests that follow.
class TempDir
{
  public:
    TempDir()
    {
        // mkdtemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/jx_tools_test_XXXXXX";
        path_ = mkdtemp(pattern);
        const char *old = std::getenv("TMPDIR");
        had_old_ = old != nullptr;
        if (old)
            old_ = old;
        setenv("TMPDIR", path_.c_str(), 1);
    }
    ~TempDir()
    {
        if (had_old_)
            setenv("TMPDIR", old_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::string command = "rm -rf '" + path_ + "'";
        // ADD_FAILURE records the problem without returning, which makes it usable in a
        // destructor, where the ASSERT macros are not.
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << path_;
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
    std::string old_;
    // Tells an unset TMPDIR from one set to the empty string, so that the destructor restores the
    // right one of the two.
    bool had_old_ = false;
};

// Reads the number in a temporary file's name. strtoul stops at the dot, so "/tmp/d/0000001F.tmp"
// gives 31.
unsigned long counter_of(const std::string &path)
{
    std::string name = path.substr(path.rfind('/') + 1);
    return std::strtoul(name.c_str(), nullptr, 16);
}

TEST(ToolsTest, OpenTempFileIsPrivateAndNeverFollowsALink)
{
    TempDir dir;
    char *path = nullptr;
    std::FILE *file = open_temp_file(&path);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(path, nullptr);
    std::string first = path;
    jx_free(path);
    EXPECT_EQ(first.substr(0, dir.path().size() + 1), dir.path() + "/");
    std::string name = first.substr(dir.path().size() + 1);
    // This has to hold before the name is taken apart, as substr(8) throws on a shorter name.
    ASSERT_EQ(name.size(), 12u);
    EXPECT_EQ(std::strspn(name.c_str(), "0123456789ABCDEF"), 8u);
    EXPECT_EQ(name.substr(8), ".tmp");
    struct stat st {
    };
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::fputs("data", file);
    std::fclose(file);

    // Plant a link under the next name: it must be skipped, its target untouched.
    char next[32];
    // Consecutive calls take consecutive numbers, so the next name can be predicted: after
    // 0000001F comes 00000020. The format must match that of open_temp_file or the link would not
    // be in its way.
    std::snprintf(next, sizeof next, "%08lX.tmp", counter_of(first) + 1);
    std::string target = dir.path() + "/target";
    std::FILE *t = std::fopen(target.c_str(), "w");
    std::fputs("keep", t);
    std::fclose(t);
    ASSERT_EQ(symlink(target.c_str(), (dir.path() + "/" + next).c_str()), 0);

    file = open_temp_file(&path);
    ASSERT_NE(file, nullptr);
    std::string second = path;
    jx_free(path);
    // The planted name used up one number, so the second file is two further on.
    EXPECT_EQ(counter_of(second), counter_of(first) + 2);
    std::fputs("overwrite", file);
    std::fclose(file);
    char content[16] = {};
    t = std::fopen(target.c_str(), "r");
    ASSERT_NE(std::fgets(content, sizeof content, t), nullptr);
    std::fclose(t);
    EXPECT_STREQ(content, "keep");

    // The path argument may be null when the name is not wanted. The file is then left for TempDir
    // to remove.
    file = open_temp_file(nullptr);
    ASSERT_NE(file, nullptr);
    std::fclose(file);
}

TEST(ToolsTest, OpenTempFileInAMissingDirectoryFails)
{
    TempDir dir;
    // This overrides the value set by TempDir. The destructor is unaffected, as it restores what
    // it saved before.
    setenv("TMPDIR", (dir.path() + "/missing").c_str(), 1);
    // Starting from a non-null value shows that the failing call sets the path to null, so a
    // caller never sees a stale pointer.
    char *path = reinterpret_cast<char *>(1);
    EXPECT_EQ(open_temp_file(&path), nullptr);
    EXPECT_EQ(path, nullptr);
}

TEST(ToolsTest, ConstantsAndKeepalive)
{
    EXPECT_STREQ(system_type_text(), "UNIX Type: Linux");
    EXPECT_STREQ(default_language(), "de");
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(socket_set_keepalive(fd), 1);
    int on = 0;
    socklen_t len = sizeof on;
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len);
    // The option is read back from the system, and a nonzero value of whatever size means that it
    // is on.
    EXPECT_NE(on, 0);
    close(fd);
    EXPECT_EQ(socket_set_keepalive(-1), 0);
}

TEST(ToolsTest, FixedArrays)
{
    int a[] = {1, 2, 3};
    const int fill = 0;
    // The elements behind the gap move down and the fill value takes the last place, so {1, 2, 3}
    // becomes {2, 3, 0}.
    EXPECT_EQ(array_remove_at(a, 3, sizeof(int), 0, &fill), 1);
    EXPECT_EQ(std::vector<int>(a, a + 3), (std::vector<int>{2, 3, 0}));
    EXPECT_EQ(array_remove_at(a, 3, sizeof(int), 3, &fill), 0);
    EXPECT_EQ(array_remove_at(a, 3, sizeof(int), -1, &fill), 0);

    const int nine = 9;
    // The array keeps its length, so inserting pushes the last element out: {2, 3, 0} becomes {2,
    // 9, 3}. An index equal to the count is refused and does not append.
    EXPECT_EQ(array_insert_at(a, 3, sizeof(int), 1, &nine), 1);
    EXPECT_EQ(std::vector<int>(a, a + 3), (std::vector<int>{2, 9, 3}));
    EXPECT_EQ(array_insert_at(a, 3, sizeof(int), 3, &nine), 0);

    EXPECT_EQ(array_find(a, 3, sizeof(int), &nine), 1);
    EXPECT_EQ(array_find(a, 3, sizeof(int), &fill), -1);
    int b[] = {4, 4, 5, 4};
    const int four = 4;
    EXPECT_EQ(array_count(b, 4, sizeof(int), &four), 3);

    // The result is the address inside the array and not a copy.
    EXPECT_EQ(array_at(a, 3, sizeof(int), 2), &a[2]);
    EXPECT_EQ(array_at(a, 3, sizeof(int), 3), nullptr);
    EXPECT_EQ(array_set_at(a, 3, sizeof(int), 2, &four), 1);
    EXPECT_EQ(a[2], 4);
    EXPECT_EQ(array_set_at(a, 3, sizeof(int), -1, &four), 0);
}

TEST(ToolsTest, NodeLists)
{
    jx_list head;
    jx_list nodes[3];
    jx_list_reset(&head);
    EXPECT_EQ(list_count(&head), 0);
    EXPECT_EQ(list_at(&head, 0), nullptr);
    for (auto &node : nodes) {
        jx_list_reset(&node);
        // Linking before the head puts a node at the end of the list, so the nodes come out in the
        // order they were linked. The head itself is not counted.
        jx_list_link_before(&head, &node);
    }
    EXPECT_EQ(list_count(&head), 3);
    EXPECT_EQ(list_at(&head, 0), &nodes[0]);
    EXPECT_EQ(list_at(&head, 2), &nodes[2]);
    EXPECT_EQ(list_at(&head, 3), nullptr);
}

TEST(ToolsTest, StringReverse)
{
    char text[] = "abcde";
    // Both pointers are inclusive: this swaps 'b' and 'd' around 'c'. The end must be the last
    // character and not the terminator, hence text + 4 below.
    string_reverse(text + 1, text + 3);
    EXPECT_STREQ(text, "adcbe");
    string_reverse(text, text + 4);
    EXPECT_STREQ(text, "ebcda");
}

} // namespace
