// Tests the allocator's tracking, the assertion exit and text casing.
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

TEST(Assert, ExitNamesModuleAndLine)
{
    // EXPECT_DEATH runs the statement in a child process and matches what it prints to stderr. The
    // file name is expected right after the colon, without its directory.
    EXPECT_DEATH(JX_ASSERT(1 == 2), "\nAssertion failed: platform_test.cpp, line [0-9]+\n");
}

TEST(Mem, TrackingListsLeaksWithSourcePosition)
{
    jx_mem_set_tracking(true);
    // Counts are compared with this start value, so blocks tracked earlier do not disturb the
    // test.
    std::size_t before = jx_mem_tracked_blocks();
    char *kept = jx_strdup("hello");
    // The grown block replaces the one of 8 bytes in the records, so together with kept there are
    // two new blocks, not three.
    void *grown = jx_realloc(jx_alloc(8), 4000);
    EXPECT_EQ(jx_mem_tracked_blocks(), before + 2);
    // "hello" takes 6 bytes with its NUL, and 4000 more make 4006.
    EXPECT_GE(jx_mem_tracked_bytes(), 4006u);

    char *buf = nullptr;
    std::size_t len = 0;
    std::FILE *out = open_memstream(&buf, &len);
    EXPECT_EQ(jx_mem_report_leaks(out), before + 2);
    std::fclose(out);
    EXPECT_NE(std::string(buf).find("platform_test.cpp:"), std::string::npos);
    EXPECT_NE(std::string(buf).find(" 4000\n"), std::string::npos);
    // open_memstream gets its buffer from the C library, so it goes back with std::free and not
    // jx_free. Its contents are complete only after the fclose above.
    std::free(buf);

    jx_free(kept);
    jx_free(grown);
    EXPECT_EQ(jx_mem_tracked_blocks(), before);
    jx_mem_set_tracking(false);
}

TEST(Mem, BlocksCrossTrackingModes)
{
    // One block is made untracked and freed while tracking is on, the other the reverse. Each must
    // be freed as it was allocated, whatever the mode is by then.
    jx_mem_set_tracking(false);
    char *untracked = jx_strdup("a");
    jx_mem_set_tracking(true);
    char *tracked = jx_strndup("abcdef", 3);
    EXPECT_STREQ(tracked, "abc");
    untracked = static_cast<char *>(jx_realloc(untracked, 100));
    jx_free(untracked);
    jx_mem_set_tracking(false);
    jx_free(tracked);
    EXPECT_EQ(jx_mem_tracked_blocks(), 0u);
}

// The server's thread keeps small freed blocks for its next allocations:
// a block of the same size class comes back with room for its new size,
// tracked as any block, and blocks cross threads either way.
TEST(Mem, ServerThreadReusesSmallBlocks)
{
    void *from_server = nullptr;
    std::thread server([&] {
        jx_mem_server_settings(); // this thread now keeps blocks
        char *first = static_cast<char *>(jx_alloc(20));
        jx_free(first);
        char *again = static_cast<char *>(jx_alloc(30)); // the same class of 32 bytes
        EXPECT_EQ(again, first);
        // Fills all 30 bytes, more than the first request had asked for; the realloc that follows
        // must carry them along as it leaves the size class.
        std::memset(again, 'x', 30);
        again = static_cast<char *>(jx_realloc(again, 4000));
        EXPECT_EQ(std::string(again, 30), std::string(30, 'x'));
        jx_free(again);

        jx_mem_set_tracking(true);
        const std::size_t before = jx_mem_tracked_blocks();
        std::vector<char *> texts;
        for (int round = 0; round < 3; ++round) {
            // The lengths run from 0 to 273 in steps of 7, so the blocks fall into more than one
            // size class.
            for (int i = 0; i < 40; ++i) // more than a class keeps
                texts.push_back(jx_strdup(std::string(static_cast<std::size_t>(i * 7), 'a').c_str()));
            EXPECT_EQ(jx_mem_tracked_blocks(), before + 40);
            for (int i = 0; i < 40; ++i)
                EXPECT_EQ(std::strlen(texts[static_cast<std::size_t>(i)]), static_cast<std::size_t>(i * 7));
            for (char *text : texts)
                jx_free(text);
            texts.clear();
            EXPECT_EQ(jx_mem_tracked_blocks(), before);
        }
        jx_mem_set_tracking(false);
        // A zeroed block may come from the kept ones, which hold old bytes, so the last byte is
        // checked after the join.
        from_server = jx_calloc(48);
    });
    server.join();
    EXPECT_EQ(static_cast<char *>(from_server)[47], 0);
    jx_free(from_server); // freed by a thread that keeps nothing
    char *here = jx_strdup("not kept");
    jx_free(here);
}

TEST(Text, CasingAndCaseInsensitiveCompare)
{
    char t[] = "Hello-World_9";
    EXPECT_STREQ(jx_strlwc(t), "hello-world_9");
    EXPECT_STREQ(jx_strupc(t), "HELLO-WORLD_9");
    // Only the sign of the result is compared, as its size is not part of the promise. Null sorts
    // before any text and equals null.
    struct {
        const char *a, *b;
        int sign;
    } cases[] = {{"abc", "ABC", 0},  {"abc", "abd", -1}, {"b", "A", 1},        {"ab", "abc", -1},
                 {nullptr, "a", -1}, {"a", nullptr, 1},  {nullptr, nullptr, 0}};
    for (auto &c : cases) {
        int r = jx_lexcmp(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << (c.a ? c.a : "(none)") << " / " << (c.b ? c.b : "(none)");
    }
    // The fourth characters differ but lie beyond the limit of 3.
    EXPECT_EQ(jx_lexncmp("ABCx", "abcy", 3), 0);
}
