// Tests the allocator's tracking, the assertion exit and text casing.
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Assert, ExitNamesModuleAndLine)
{
    EXPECT_DEATH(JX_ASSERT(1 == 2), "\nAssertion failed: platform_test.cpp, line [0-9]+\n");
}

TEST(Mem, TrackingListsLeaksWithSourcePosition)
{
    jx_mem_set_tracking(true);
    std::size_t before = jx_mem_tracked_blocks();
    char *kept = jx_strdup("hello");
    void *grown = jx_realloc(jx_alloc(8), 4000);
    EXPECT_EQ(jx_mem_tracked_blocks(), before + 2);
    EXPECT_GE(jx_mem_tracked_bytes(), 4006u);

    char *buf = nullptr;
    std::size_t len = 0;
    std::FILE *out = open_memstream(&buf, &len);
    EXPECT_EQ(jx_mem_report_leaks(out), before + 2);
    std::fclose(out);
    EXPECT_NE(std::string(buf).find("platform_test.cpp:"), std::string::npos);
    EXPECT_NE(std::string(buf).find(" 4000\n"), std::string::npos);
    std::free(buf);

    jx_free(kept);
    jx_free(grown);
    EXPECT_EQ(jx_mem_tracked_blocks(), before);
    jx_mem_set_tracking(false);
}

TEST(Mem, BlocksCrossTrackingModes)
{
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

TEST(Text, CasingAndCaseInsensitiveCompare)
{
    char t[] = "Hello-World_9";
    EXPECT_STREQ(jx_strlwc(t), "hello-world_9");
    EXPECT_STREQ(jx_strupc(t), "HELLO-WORLD_9");
    struct {
        const char *a, *b;
        int sign;
    } cases[] = {{"abc", "ABC", 0},  {"abc", "abd", -1}, {"b", "A", 1},        {"ab", "abc", -1},
                 {nullptr, "a", -1}, {"a", nullptr, 1},  {nullptr, nullptr, 0}};
    for (auto &c : cases) {
        int r = jx_lexcmp(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << (c.a ? c.a : "(none)") << " / " << (c.b ? c.b : "(none)");
    }
    EXPECT_EQ(jx_lexncmp("ABCx", "abcy", 3), 0);
}
