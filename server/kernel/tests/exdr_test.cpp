// Tests the EXDR encoding: layout, round trips, bounds and malformed bodies.
#include "server/kernel/exdr.h"
#include "server/platform/jx_mem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using bytes = std::vector<unsigned char>;

// Builds a body in two passes, as callers of exdr_write do: a null buffer only measures, then the
// same arguments are written for real. Both passes must give the same size, or a buffer sized by
// the first would not fit the second.
template <class... A> bytes write_all(const char *format, A... values)
{
    std::size_t size = exdr_write(nullptr, format, values...);
    bytes out(size + 4, 0xEE); // guard bytes after the body
    EXPECT_EQ(exdr_write(out.data(), format, values...), size);
    for (std::size_t i = size; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xEE) << "written past the body";
    // Drops the four guard bytes, so that callers compare the body alone.
    out.resize(size);
    return out;
}

// One format with the bytes it must give. `written` is filled while the suite's values are built,
// so the checks inside write_all run then and not in the test body.
struct LayoutCase {
    const char *label;
    bytes written;
    bytes expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the label for a failed case instead
// of dumping the struct's bytes.
void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << c.label;
}

class ExdrLayout : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(ExdrLayout, BytesAreBigEndianWithoutGaps)
{
    EXPECT_EQ(GetParam().written, GetParam().expected);
}

// Has no NUL at the end, so its length can only come from the size item written before it.
const unsigned char kAbc[] = {'a', 'b', 'c'};

// Numbers are cut to the width of their letter: 0x1FF as "b" leaves 0xFF, and 65538 (0x10002) as
// "w" leaves 0x0002. A null text is written like an empty one, as a single NUL. Letters the writer
// does not know take no argument and write nothing, so in "x-b" the 7 goes to "b". The labels
// become test names and must be unique, of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Exdr, ExdrLayout,
    ::testing::Values(LayoutCase{"b", write_all("b", 0x1FF), {0xFF}},
                      LayoutCase{"c", write_all("c", 'A'), {0x41}},
                      LayoutCase{"B", write_all("B", 1), {0x00, 0x01}},
                      LayoutCase{"d", write_all("d", 0x1234), {0x12, 0x34}},
                      LayoutCase{"w_low_16_bits", write_all("w", 65538), {0x00, 0x02}},
                      LayoutCase{"l", write_all("l", 0x01020304u), {0x01, 0x02, 0x03, 0x04}},
                      LayoutCase{"q", write_all("q", 0xFFFFFFFEu), {0xFF, 0xFF, 0xFF, 0xFE}},
                      LayoutCase{"s", write_all("s", "hi"), {'h', 'i', 0x00}},
                      LayoutCase{"s_empty", write_all("s", ""), {0x00}},
                      LayoutCase{"s_none", write_all("s", nullptr), {0x00}},
                      LayoutCase{"mM", write_all("mM", 3, kAbc), {0x00, 0x03, 'a', 'b', 'c'}},
                      LayoutCase{"mM_empty", write_all("mM", 0, nullptr), {0x00, 0x00}},
                      LayoutCase{"hH", write_all("hH", 3u, kAbc), {0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c'}},
                      LayoutCase{"other_letters", write_all("x-b", 7), {0x07}},
                      LayoutCase{"dqmMq",
                                 write_all("dqmMq", 30, 7, 3, kAbc, 9),
                                 {0x00, 0x1E, 0, 0, 0, 7, 0x00, 0x03, 'a', 'b', 'c', 0, 0, 0, 9}}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(Exdr, HugeBlock)
{
    bytes data(70000, 0x5A);
    bytes body = write_all("hH", 70000u, data.data());
    ASSERT_EQ(body.size(), 70004u);
    // 70000 is 0x00011170. It needs the four-byte size of "h", as the two bytes of "m" end at
    // 65535.
    EXPECT_EQ(bytes(body.begin(), body.begin() + 4), (bytes{0x00, 0x01, 0x11, 0x70}));
    std::uint32_t size = 0;
    unsigned char *block = nullptr;
    ASSERT_EQ(exdr_read(body.data(), body.size(), "hH", &size, &block), 0);
    EXPECT_EQ(size, 70000u);
    EXPECT_EQ(std::memcmp(block, data.data(), 70000), 0);
    jx_free(block);
}

TEST(Exdr, ReadsBackEveryLetter)
{
    // The first null is the block of size 0 and the second the text. 513 is 0x0201, whose two
    // bytes differ, so a swapped order would show.
    bytes body = write_all("bBdlqsmMhHs", 200, 1, 513, 70000u, 5u, "text", 3, kAbc, 0u, nullptr, nullptr);
    std::uint8_t b = 0;
    std::uint16_t flag = 0, d = 0, m = 0;
    // h starts at 9 so that the 0 read back proves it was stored.
    std::uint32_t l = 0, q = 0, h = 9;
    char *text = nullptr, *empty = nullptr;
    unsigned char *block = nullptr;
    // A block of size 0 allocates nothing and leaves its pointer alone; a marker that is not null
    // tells "untouched" from "set to null".
    unsigned char *absent = reinterpret_cast<unsigned char *>(&b); // must stay untouched
    ASSERT_EQ(exdr_read(body.data(), body.size(), "bBdlqsmMhHs", &b, &flag, &d, &l, &q, &text, &m, &block, &h,
                        &absent, &empty),
              0);
    EXPECT_EQ(b, 200);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(d, 513);
    EXPECT_EQ(l, 70000u);
    EXPECT_EQ(q, 5u);
    EXPECT_STREQ(text, "text");
    EXPECT_EQ(m, 3);
    EXPECT_EQ(std::memcmp(block, "abc", 3), 0);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(absent, reinterpret_cast<unsigned char *>(&b));
    // A text written from null comes back as an allocated empty string, never as null, and so has
    // to be freed like the others.
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    jx_free(text);
    jx_free(block);
    jx_free(empty);
}

// The pointer a text is read into decides who owns the memory: null asks for an allocation, as in
// the tests above, while one that already points somewhere has the text copied there.
TEST(Exdr, SkippedItemsAndCallerMemory)
{
    bytes body = write_all("dqqs", 1, 2u, 3u, "copy");
    std::uint16_t first = 0;
    std::uint32_t third = 0;
    char buffer[8] = {};
    char *into = buffer;
    int unknown = 77;
    // A null destination passes over its item, so the 2 is skipped and the 3 lands in `third`.
    // Unlike the writer, the reader takes an argument for the unknown "x", but it uses no bytes of
    // the body and stores nothing.
    ASSERT_EQ(exdr_read(body.data(), body.size(), "dqqxs", &first, nullptr, &third, &unknown, &into), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(third, 3u);
    EXPECT_EQ(unknown, 77);
    EXPECT_EQ(into, buffer);
    EXPECT_STREQ(buffer, "copy");
}

// Read in place, texts and blocks point into the body and nothing is
// allocated; a short body leaves no pointer behind.
TEST(Exdr, ViewPointsIntoTheBody)
{
    bytes body = write_all("sdmMs", "first", 7, 3, "abc", "");
    char *text = nullptr;
    std::uint16_t number = 0;
    std::uint16_t size = 0;
    char *block = nullptr;
    char *empty = nullptr;
    // Tracking is on just around the view call, so the equal block counts show that it allocated
    // nothing.
    jx_mem_set_tracking(true);
    const std::size_t before = jx_mem_tracked_blocks();
    ASSERT_EQ(exdr_view(body.data(), body.size(), "sdmMs", &text, &number, &size, &block, &empty), 0);
    EXPECT_EQ(jx_mem_tracked_blocks(), before);
    jx_mem_set_tracking(false);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(text), body.data());
    EXPECT_STREQ(text, "first");
    EXPECT_EQ(number, 7);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(std::string(block, 3), "abc");
    // The block starts at byte 10: "first" with its NUL takes 6, the number 2 and the size 2.
    EXPECT_EQ(reinterpret_cast<unsigned char *>(block), body.data() + 6 + 2 + 2);
    EXPECT_STREQ(empty, "");

    char *first = nullptr;
    char *second = nullptr;
    // Three bytes hold only "fir" without a NUL, so the very first text fails.
    EXPECT_EQ(exdr_view(body.data(), 3, "ss", &first, &second), -1);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
}

// Bodies that do not hold what their format says are refused, and nothing
// the failed call allocated survives (the tracked allocator would list it).
struct MalformedCase {
    const char *label;
    const char *format;
    bytes body;
};

void PrintTo(const MalformedCase &c, std::ostream *os)
{
    *os << c.label;
}

class ExdrMalformed : public ::testing::TestWithParam<MalformedCase>
{
};

TEST_P(ExdrMalformed, IsRefusedWithoutLeaksOrOverreads)
{
    const MalformedCase &c = GetParam();
    // Exact-size heap copy, so any read past the end is an ASan report.
    auto *body = static_cast<unsigned char *>(std::malloc(c.body.size() ? c.body.size() : 1));
    // An empty vector may give a null data pointer, which memcpy must not be handed even for zero
    // bytes.
    if (!c.body.empty())
        std::memcpy(body, c.body.data(), c.body.size());
    // Counting starts after the body's own allocation, so only what exdr_read takes can change the
    // number of blocks.
    jx_mem_set_tracking(true);
    std::size_t before = jx_mem_tracked_blocks();
    std::uint8_t b = 0;
    std::uint16_t w1 = 0, w2 = 0;
    std::uint32_t q1 = 0, q2 = 0;
    char *s1 = nullptr, *s2 = nullptr;
    unsigned char *m1 = nullptr;
    int rc = 0;
    // The reader is variadic and needs pointers of the types its format names, so each format has
    // its own call. A case with a format not listed here leaves rc at 0 and fails.
    std::string f = c.format;
    if (f == "b")
        rc = exdr_read(body, c.body.size(), "b", &b);
    else if (f == "d")
        rc = exdr_read(body, c.body.size(), "d", &w1);
    else if (f == "q")
        rc = exdr_read(body, c.body.size(), "q", &q1);
    else if (f == "s")
        rc = exdr_read(body, c.body.size(), "s", &s1);
    else if (f == "ss")
        rc = exdr_read(body, c.body.size(), "ss", &s1, &s2);
    else if (f == "smM")
        rc = exdr_read(body, c.body.size(), "smM", &s1, &w2, &m1);
    else if (f == "shH")
        rc = exdr_read(body, c.body.size(), "shH", &s1, &q2, &m1);
    else if (f == "dqmMq")
        rc = exdr_read(body, c.body.size(), "dqmMq", &w1, &q1, &w2, &m1, &q2);
    EXPECT_EQ(rc, -1);
    // Pointers must be null even for items read before the failure: with "ss" the first text "ok"
    // is complete, yet it is released and its pointer cleared when the second lacks its NUL.
    EXPECT_EQ(s1, nullptr);
    EXPECT_EQ(s2, nullptr);
    EXPECT_EQ(m1, nullptr);
    EXPECT_EQ(jx_mem_tracked_blocks(), before);
    jx_mem_set_tracking(false);
    std::free(body);
}

// In "block_past_end" the size says 5 while 2 bytes follow. In "huge_size" the size is 0xFFFFFFFF,
// which would wrap if it were added to a position in 32 bits. In "tail_cut" everything is whole up
// to the last number, which has 2 of its 4 bytes.
INSTANTIATE_TEST_SUITE_P(
    Exdr, ExdrMalformed,
    ::testing::Values(MalformedCase{"empty_byte", "b", {}}, MalformedCase{"short_word", "d", {0x01}},
                      MalformedCase{"short_long", "q", {0, 0, 1}}, MalformedCase{"empty_text", "s", {}},
                      MalformedCase{"text_without_nul", "s", {'a', 'b', 'c'}},
                      MalformedCase{"second_text_cut", "ss", {'o', 'k', 0, 'n', 'o'}},
                      MalformedCase{"block_past_end", "smM", {'a', 0, 0x00, 0x05, 'x', 'y'}},
                      MalformedCase{"size_cut", "smM", {'a', 0, 0x00}},
                      MalformedCase{"huge_size", "shH", {'a', 0, 0xFF, 0xFF, 0xFF, 0xFF, 'x'}},
                      MalformedCase{"tail_cut", "dqmMq", {0, 1, 0, 0, 0, 2, 0, 1, 'z', 0, 0}}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(Exdr, LongTextsAreMeasuredInFull)
{
    // A text of 65,536 characters would wrap a 16-bit length.
    std::string text(65536, 't');
    // 65,536 in 16 bits would be 0. The number behind the text shows that the reader moved on by
    // the full length.
    bytes body = write_all("sd", text.c_str(), 7);
    char *out = nullptr;
    std::uint16_t after = 0;
    ASSERT_EQ(exdr_read(body.data(), body.size(), "sd", &out, &after), 0);
    EXPECT_EQ(std::strlen(out), 65536u);
    EXPECT_EQ(after, 7);
    jx_free(out);
}

TEST(Exdr, BoundedWrite)
{
    unsigned char data[1024];
    exdr_buffer buffer{sizeof data, data};
    std::string text(1015, 'x');
    // Exactly full: 1015 characters, the NUL and two numbers of 4 bytes make 1024. One more
    // character needs 1025 and ends the process.
    EXPECT_EQ(exdr_write_bounded(&buffer, "sqq", text.c_str(), 1u, 2u), 1024u);
    text += 'x';
    EXPECT_DEATH(exdr_write_bounded(&buffer, "sqq", text.c_str(), 1u, 2u), "Assertion failed: exdr.cpp");
    unsigned char small[8] = {};
    // The bound is the size stated in the buffer, 4, not the 8 bytes of the array; the size and
    // block need 5.
    exdr_buffer tight{4, small};
    EXPECT_DEATH(exdr_write_bounded(&tight, "mM", 3, kAbc), "Assertion failed: exdr.cpp");
}

// A fitted write is one pass: the bytes of exdr_write when they fit, else
// only the size they need, with nothing written past the buffer.
TEST(Exdr, FittedWrite)
{
    struct Case {
        const char *name;
        std::size_t room;
    };
    const std::string text(20, 't');
    const bytes want = write_all("sqmM", text.c_str(), 7u, 3, kAbc);
    // The text with its NUL ends at 21, the number at 25, the block's size at 27 and the block at
    // 30. The cases below place the end of the room inside each of these parts.
    ASSERT_EQ(want.size(), 21u + 4 + 2 + 3);
    const Case cases[] = {
        {"ample room", 64},
        {"exact fit", want.size()},
        {"one byte short", want.size() - 1},
        {"block cut", 21 + 4 + 3},
        {"length cut", 21 + 4 + 1},
        {"text cut", 10},
        {"no room", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Larger than the biggest room, 64, so that there are marked bytes behind the room in
        // every case.
        unsigned char data[80];
        std::memset(data, 0xEE, sizeof data);
        const exdr_buffer buffer{c.room, data};
        // The full size comes back however small the room is, so a caller can tell a short buffer
        // by comparing the two and knows what to allocate.
        EXPECT_EQ(exdr_write_fitted(&buffer, "sqmM", text.c_str(), 7u, 3, kAbc), want.size());
        if (c.room >= want.size()) {
            EXPECT_EQ(bytes(data, data + want.size()), want);
        }
        // Checks only from the end of the room on; what a write that did not fit leaves inside the
        // room is not promised.
        for (std::size_t i = c.room; i < sizeof data; ++i)
            ASSERT_EQ(data[i], 0xEE) << "written at " << i;
    }

    // A size without its block (a handle follows instead) still fits.
    unsigned char data[16];
    const exdr_buffer buffer{sizeof data, data};
    // Here "h" stands as a plain number with no "H" after it, so the writer must not wait for a
    // block: 8 bytes in all.
    const bytes handle = write_all("hq", 0x0708090au, 5u);
    ASSERT_EQ(exdr_write_fitted(&buffer, "hq", 0x0708090au, 5u), handle.size());
    EXPECT_EQ(bytes(data, data + handle.size()), handle);
}

// Wrong arguments are a fault of the calling code, so they end the process instead of giving -1 as
// a malformed body does. Each death test runs its statement in a child process, so the next one
// still gets its turn.
TEST(Exdr, CallerFaultsEndTheProcess)
{
    EXPECT_EQ(exdr_write(nullptr, "M", nullptr), 0u); // no data and length 0: nothing
    EXPECT_DEATH(exdr_write(nullptr, "mM", 3, nullptr), "Assertion failed: exdr.cpp");
    // 70000 does not fit the 16-bit size of "m"; cutting it would give a size that disagrees with
    // the block.
    EXPECT_DEATH(exdr_write(nullptr, "mM", 70000, kAbc), "Assertion failed: exdr.cpp");
    // Two numbers are asked for and one is given: the count of arguments is checked against the
    // format.
    EXPECT_DEATH(exdr_write(nullptr, "dd", 1), "Assertion failed: exdr.cpp");
    // The body is a valid "d", so what ends the process is the destination: 32 bits wide where the
    // letter stores 16.
    std::uint32_t wide = 0;
    unsigned char body[2] = {0, 1};
    EXPECT_DEATH(exdr_read(body, 2, "d", &wide), "Assertion failed: exdr.cpp");
}

} // namespace
