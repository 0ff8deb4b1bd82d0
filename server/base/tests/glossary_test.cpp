// Tests the help glossary: references, lookup limits, topic lists and damaged or missing files.
#include "server/base/glossary.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <jx_test_paths.h>
#include <string>
#include <vector>

namespace
{

// A 16-bit number, high byte first, as the help file stores its counts and lengths: 8190 is 0x1FFE
// and becomes the bytes 1F FE.
std::string u16(std::size_t n)
{
    return {static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
}
// One topic as it lies in the file: topic, title and text, each with its length in front and no
// terminating zero. A file is the number of topics followed by that many entries.
std::string entry(const std::string &topic, const std::string &title, const std::string &text)
{
    return u16(topic.size()) + topic + u16(title.size()) + title + u16(text.size()) + text;
}

class Glossary : public testing::Test
{
  protected:
    void SetUp() override
    {
        char templ[] = "/tmp/glossary_test_XXXXXX";
        // mkdtemp writes the final name over the X's, so the template has to be a writable array.
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        glos_ = glos_new();
        // The head is the sentinel of a ring, and an empty list points at itself. This must be
        // done before any topic is added, and before TearDown frees the list.
        head_.next = head_.prev = &head_;
    }
    void TearDown() override
    {
        glos_free_topics(&head_);
        glos_free(glos_);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Compiles a help source with the build tool into <dir>/<base>_en.hlp.
    void compile(const std::string &base, const std::string &source)
    {
        // The temporary stream is closed at the end of this statement, so the whole source is on
        // disk when the tool reads it.
        std::ofstream(dir_ + "/src.txt") << source;
        const std::string cmd =
            std::string(JX_LNGC) + " hlp '" + dir_ + "/src.txt' '" + dir_ + "/" + base + "_en.hlp'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void write(const std::string &base, const std::string &bytes)
    {
        // Writes the bytes exactly as given, for files the test lays out, and damages, by hand.
        std::ofstream(dir_ + "/" + base + "_en.hlp", std::ios::binary) << bytes;
    }
    // The loader gets the path without its ending and adds language and suffix itself: "help" with
    // "en" opens help_en.hlp.
    int load(const std::string &base) { return glos_load(glos_, (dir_ + "/" + base).c_str(), "en"); }

    std::vector<std::string> topics()
    {
        std::vector<std::string> out;
        for (key_value_list *n = head_.next; n != &head_; n = n->next) {
            // Checks the backward links during the forward walk, so a sort that mended only one
            // direction would show.
            EXPECT_EQ(n->next->prev, n);
            out.push_back(n->key);
        }
        return out;
    }

    std::string dir_;
    glossary *glos_ = nullptr;
    key_value_list head_{};
};

} // namespace

TEST_F(Glossary, ReferencesAreFollowedIgnoringCase)
{
    // Handset needs two steps, through TELEPHONE to phone, and each reference is spelled in
    // another case than its topic. Dangling and Loop never reach a text.
    compile("help", ".topic Phone\n.title Phone\nA device that rings.\n"
                    ".topic Telephone\n.see phone\n"
                    ".topic Handset\n.see TELEPHONE\n"
                    ".topic Dangling\n.see nowhere\n"
                    ".topic Loop\n.see loop\n");
    ASSERT_EQ(load("help"), 1);
    const char *used = nullptr;
    EXPECT_STREQ(glos_lookup(glos_, "telephone", &used), "A device that rings.");
    // The name reported is the last reference as it was written, "phone", not the topic's own
    // "Phone". A direct hit reports the caller's spelling, as with "PHONE" below.
    EXPECT_STREQ(used, "phone");
    EXPECT_STREQ(glos_lookup(glos_, "Handset", &used), "A device that rings.");
    EXPECT_STREQ(used, "phone");
    EXPECT_STREQ(glos_lookup(glos_, "PHONE", &used), "A device that rings.");
    EXPECT_STREQ(used, "PHONE");
    // A marker that shows the three failing lookups leave the caller's pointer alone.
    used = "unchanged";
    EXPECT_EQ(glos_lookup(glos_, "Dangling", &used), nullptr);
    EXPECT_EQ(glos_lookup(glos_, "Loop", &used), nullptr);
    EXPECT_EQ(glos_lookup(glos_, "absent", &used), nullptr);
    EXPECT_STREQ(used, "unchanged");
    EXPECT_STREQ(glos_lookup(glos_, "phone", nullptr), "A device that rings.");
    // glos_get does not follow references: it returns the stored text, where a reference is the
    // target's name after an @.
    EXPECT_STREQ(glos_get(glos_, "telephone"), "@phone");
    EXPECT_EQ(glos_get(glos_, "absent"), nullptr);
}

TEST_F(Glossary, TenLookupsAtMost)
{
    // t0 -> t1 -> ... -> tN, where tN holds the text.
    for (int refs : {9, 10, 11}) {
        std::string source;
        // Each reference costs one lookup and the text one more. Nine references take ten lookups,
        // t0 to t9, and succeed; ten would take eleven and give null.
        for (int i = 0; i < refs; ++i)
            source += ".topic t" + std::to_string(i) + "\n.see t" + std::to_string(i + 1) + "\n";
        source += ".topic t" + std::to_string(refs) + "\nEnd.\n";
        compile("chain", source);
        ASSERT_EQ(load("chain"), 1);
        const char *got = glos_lookup(glos_, "t0", nullptr);
        if (refs < 10)
            EXPECT_STREQ(got, "End.") << refs;
        else
            EXPECT_EQ(got, nullptr) << refs;
    }
}

TEST_F(Glossary, TopicListLeavesOutReferencesAndSorts)
{
    // Telephone is only a reference and must be missing from the list; delta has no text but is a
    // topic all the same.
    compile("help", ".topic beta\nB\n.topic Alpha\nA\n.topic gamma\nG\n.topic Telephone\n.see beta\n"
                    ".topic delta\n");
    ASSERT_EQ(load("help"), 1);
    key_value_list_add_text(&head_, "Zulu", nullptr); // what the list held before stays and is sorted in
    key_value_list_add_text(&head_, "BETA2", nullptr);
    glos_list_topics(glos_, &head_);
    // The order ignores case: by plain byte values "BETA2" and "Zulu" would both come before
    // "beta".
    EXPECT_EQ(topics(), (std::vector<std::string>{"Alpha", "beta", "BETA2", "delta", "gamma", "Zulu"}));
    glos_free_topics(&head_);
    // The ring is empty but usable again, so TearDown can free it a second time.
    EXPECT_EQ(head_.next, &head_);
    EXPECT_EQ(head_.prev, &head_);
}

TEST_F(Glossary, DamagedFilesStopAtTheDamage)
{
    // The limits are tested from both sides: 158, 254 and 8190 bytes load, one more of any of them
    // fails. Loading stops there, so in long_topic the sound entry c is not found either, while a,
    // read before the damage, stays. In count_high both entries load, but the promised third makes
    // the result 0.
    struct {
        const char *name;
        std::string bytes;
        int result;
        int loaded; // how many of the topics a, b, c are found
    } cases[] = {
        {"whole", u16(3) + entry("a", "", "A") + entry("b", "T", "B") + entry("c", "", "C"), 1, 3},
        {"max_sizes",
         u16(2) + entry("a", "", "A") +
             entry(std::string(158, 'x'), std::string(254, 'y'), std::string(8190, 'z')),
         1, 1},
        {"long_topic",
         u16(3) + entry("a", "", "A") + entry(std::string(159, 'x'), "", "B") + entry("c", "", "C"), 0, 1},
        {"long_title", u16(2) + entry("a", "", "A") + entry("b", std::string(255, 'y'), "B"), 0, 1},
        {"long_text", u16(2) + entry("a", "", "A") + entry("b", "", std::string(8191, 'z')), 0, 1},
        {"count_high", u16(3) + entry("a", "", "A") + entry("b", "", "B"), 0, 2},
        {"cut_in_text", u16(2) + entry("a", "", "A") + u16(1) + "b" + u16(0) + u16(9) + "BB", 0, 1},
        {"cut_in_length", u16(2) + entry("a", "", "A") + u16(1) + "b" + std::string(1, '\0'), 0, 1},
        {"empty", "", 0, 0},
    };
    for (auto &c : cases) {
        write(c.name, c.bytes);
        EXPECT_EQ(load(c.name), c.result) << c.name; // each load empties the glossary first
        int found = 0;
        for (const char *t : {"a", "b", "c"})
            found += glos_get(glos_, t) != nullptr;
        EXPECT_EQ(found, c.loaded) << c.name;
    }
}

TEST_F(Glossary, MissingFileLeavesItEmpty)
{
    // A good file is loaded first, so that finding nothing at the end shows the failed load
    // emptied the glossary.
    compile("help", ".topic a\nA\n");
    ASSERT_EQ(load("help"), 1);
    // The caller says why, by errno, in its own line: nothing here.
    testing::internal::CaptureStderr();
    // Cleared so that ENOENT afterwards can only come from this load.
    errno = 0;
    EXPECT_EQ(load("absent"), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(glos_get(glos_, "a"), nullptr);
}
