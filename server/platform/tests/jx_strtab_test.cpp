// Tests the ordered text table.
#include "server/platform/jx_http.h"
#include "server/platform/jx_strtab.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <string_view>
#include <vector>

TEST(Strtab, SetReplaceRemoveCopyAndWalkInOrder)
{
    jx_strtab *table = jx_strtab_new();
    jx_strtab_set(table, "b", "2");
    jx_strtab_set(table, "a", "1");
    jx_strtab_set(table, "c", nullptr);
    jx_strtab_set(table, "b", "two");
    EXPECT_STREQ(jx_strtab_get(table, "b"), "two");
    EXPECT_STREQ(jx_strtab_get(table, "c"), "");
    EXPECT_EQ(jx_strtab_get(table, "d"), nullptr);
    EXPECT_EQ(jx_strtab_get(nullptr, "a"), nullptr);
    EXPECT_EQ(jx_strtab_count(table), 3u);

    jx_strtab *copy = jx_strtab_new();
    jx_strtab_set(copy, "a", "old");
    jx_strtab_set(copy, "z", "kept");
    jx_strtab_copy(copy, table);
    EXPECT_STREQ(jx_strtab_get(copy, "a"), "1");
    EXPECT_STREQ(jx_strtab_get(copy, "z"), "kept");

    // Removing the current entry while walking goes on with the next.
    std::vector<std::string> seen;
    const char *name = nullptr;
    while (jx_strtab_next(copy, name, &name, nullptr)) {
        seen.emplace_back(name);
        if (seen.back() == "b") {
            EXPECT_EQ(jx_strtab_remove(copy, "b"), 1);
        }
        name = seen.back().c_str();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "z"}));
    EXPECT_EQ(jx_strtab_remove(copy, "b"), 0);
    jx_strtab_free(copy);
    jx_strtab_free(table);
}

// Names that hold a NUL (a header name as a harness hands it over) read as
// their part before it: a walk still steps past each, whether it passes
// back the name it was given or a copy of it, and ends.
TEST(Strtab, WalkStepsPastNamesThatHoldANul)
{
    using namespace std::string_view_literals;
    jx_strtab *table = jx_strtab_new();
    for (std::string_view name : {"a"sv, "y\0"sv, "y"sv, "y\0b"sv, "y\0\0"sv, "ya"sv, "z\0"sv})
        jx_strtab_set_text(table, name, "v");
    struct walk_case {
        bool copies;                       // the name passed back is a copy of the one handed out
        std::vector<std::string> expected; // the names as read
    };
    const walk_case cases[] = {
        {false, {"a", "y", "y", "y", "y", "ya", "z"}},
        // A copy cannot tell the names that read alike apart: each is read once.
        {true, {"a", "y", "ya", "z"}},
    };
    for (const walk_case &c : cases) {
        std::vector<std::string> seen;
        std::string copy;
        const char *name = nullptr;
        while (seen.size() < 20 && jx_strtab_next(table, name, &name, nullptr)) {
            seen.emplace_back(name);
            if (c.copies) {
                copy = name;
                name = copy.c_str();
            }
        }
        EXPECT_EQ(seen, c.expected) << "copies " << c.copies;
    }
    jx_strtab_free(table);
}

// A table filled and cleared again and again (a request's header fields)
// reuses its entries' nodes: every round holds exactly its own entries, in
// name order and newest first, and texts set from views end where the view
// ends.
TEST(Strtab, RefilledAfterClearHoldsOnlyTheNewEntries)
{
    jx_strtab *table = jx_strtab_new();
    const std::string block = "host: a.examplecontent-length: 12";
    for (int round = 0; round < 3; ++round) {
        const int count = 4 + round * 10; // more than the nodes kept in the last round
        for (int i = 0; i < count; ++i)
            jx_strtab_set(table, ("name" + std::to_string(i)).c_str(), std::to_string(round).c_str());
        jx_strtab_set_text(table, std::string_view(block).substr(0, 4), std::string_view(block).substr(6, 9));
        EXPECT_EQ(jx_strtab_count(table), static_cast<std::size_t>(count + 1));
        EXPECT_STREQ(jx_strtab_get(table, "host"), "a.example");
        EXPECT_STREQ(jx_strtab_get(table, "name3"), std::to_string(round).c_str());
        EXPECT_EQ(jx_strtab_get(table, ("name" + std::to_string(count)).c_str()), nullptr);
        const char *first = nullptr;
        jx_strtab_walk_newest(
            table,
            [](const char *name, const char *, void *data) {
                *static_cast<const char **>(data) = name;
                return 0;
            },
            &first);
        EXPECT_STREQ(first, "host");
        jx_strtab_clear(table);
        EXPECT_EQ(jx_strtab_count(table), 0u);
        EXPECT_EQ(jx_strtab_get(table, "host"), nullptr);
    }
    jx_strtab_free(table);
}

// A version names one content of one table: every change gives a new one,
// a lookup does not, and two tables never share one.
TEST(Strtab, VersionChangesWithEveryChange)
{
    jx_strtab *table = jx_strtab_new();
    jx_strtab *other = jx_strtab_new();
    EXPECT_NE(jx_strtab_version(table), jx_strtab_version(other));
    std::vector<unsigned long long> seen{jx_strtab_version(table), jx_strtab_version(other)};
    auto changed = [&](const char *what) {
        const unsigned long long version = jx_strtab_version(table);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), version), 0) << what;
        seen.push_back(version);
    };
    jx_strtab_set(table, "a", "1");
    changed("new entry");
    jx_strtab_set(table, "a", "2");
    changed("replaced value");
    jx_strtab_get(table, "a");
    EXPECT_EQ(jx_strtab_version(table), seen.back());
    EXPECT_EQ(jx_strtab_remove(table, "nothing"), 0);
    EXPECT_EQ(jx_strtab_version(table), seen.back());
    jx_strtab_remove(table, "a");
    changed("removed entry");
    jx_strtab_clear(table);
    changed("cleared");
    EXPECT_EQ(jx_strtab_version(nullptr), 0u);
    jx_strtab_free(other);
    jx_strtab_free(table);
}

// Posted fields are handed out newest-created first: a replaced value keeps
// its name's first place, a removed and re-added name counts as new.
TEST(Strtab, WalkNewestCreatedFirst)
{
    struct Case {
        const char *query;
        std::vector<std::string> expected; // name=value, walk order
    };
    const Case cases[] = {
        {"", {}},
        {"a=1", {"a=1"}},
        {"start=8&end=9&x=", {"x=", "end=9", "start=8"}},
        {"b=1&a=2&b=3", {"a=2", "b=3"}},
        {"z=1&y=2&z=3&w=4", {"w=4", "y=2", "z=3"}},
    };
    for (const Case &c : cases) {
        jx_strtab *table = jx_strtab_new();
        jx_http_query_parse(table, c.query);
        std::vector<std::string> seen;
        int visited = jx_strtab_walk_newest(
            table,
            [](const char *name, const char *value, void *data) {
                static_cast<std::vector<std::string> *>(data)->push_back(std::string(name) + "=" + value);
                return 1;
            },
            &seen);
        EXPECT_EQ(seen, c.expected) << c.query;
        EXPECT_EQ(visited, static_cast<int>(c.expected.size()));
        jx_strtab_free(table);
    }

    jx_strtab *table = jx_strtab_new();
    jx_strtab_set(table, "a", "1");
    jx_strtab_set(table, "b", "2");
    jx_strtab_remove(table, "a");
    jx_strtab_set(table, "a", "3");
    std::vector<std::string> seen;
    // A visitor answering 0 stops the walk after the first entry.
    EXPECT_EQ(jx_strtab_walk_newest(
                  table,
                  [](const char *name, const char *, void *data) {
                      static_cast<std::vector<std::string> *>(data)->push_back(name);
                      return 0;
                  },
                  &seen),
              1);
    EXPECT_EQ(seen, (std::vector<std::string>{"a"}));
    jx_strtab_copy(table, table);
    jx_strtab_clear(table);
    EXPECT_EQ(jx_strtab_walk_newest(
                  table, [](const char *, const char *, void *) { return 1; }, nullptr),
              0);
    jx_strtab_free(table);
}
