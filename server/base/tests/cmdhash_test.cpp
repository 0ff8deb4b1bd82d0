// Tests parsing an attribute line into its command word and attributes, and failed parses.
#include "server/base/cmdhash.h"
#include "server/base/xmlstr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

int parse(cmdhash *parsed, const std::string &line)
{
    // The length is passed along, so the parser is not left to look for a terminating zero.
    return cmdhash_parse(parsed, line.data(), static_cast<int32_t>(line.size()));
}

} // namespace

TEST(Cmdhash, ParseBuiltLine)
{
    safestring *line = safestring_new(64, 64);
    safestring_append(line, "dial ");
    // A backslash at the very end and, below, a zero byte inside the data are values easily lost
    // between writing and parsing; both must come back as they were.
    xmlstr_put(line, "number", "0301234\\");
    xmlstr_put_int(line, "line", -3);
    xmlstr_put_data(line, "raw", "a\0b", 3);

    cmdhash *parsed = cmdhash_new();
    ASSERT_EQ(cmdhash_parse(parsed, safestring_data(line), static_cast<int32_t>(line->length)), 1);
    EXPECT_STREQ(cmdhash_command(parsed), "dial");
    EXPECT_STREQ(cmdhash_get(parsed, "number"), "0301234\\");
    EXPECT_EQ(cmdhash_get_int(parsed, "line"), -3);
    safestring *raw = cmdhash_get_ss(parsed, "raw");
    ASSERT_NE(raw, nullptr);
    // Length and bytes are checked separately, since a string comparison would stop at the zero in
    // the middle.
    ASSERT_EQ(raw->length, 3u);
    EXPECT_EQ(std::memcmp(safestring_data(raw), "a\0b", 3), 0);
    EXPECT_EQ(cmdhash_get(parsed, "missing"), nullptr);
    // As an integer a missing attribute reads as 0, the same as one that holds 0; only cmdhash_get
    // tells them apart.
    EXPECT_EQ(cmdhash_get_int(parsed, "missing"), 0);
    EXPECT_EQ(cmdhash_get(parsed, nullptr), nullptr);
    cmdhash_free(parsed);
    safestring_free(line);
}

TEST(Cmdhash, RepeatedNamesAndReuse)
{
    cmdhash *parsed = cmdhash_new();
    ASSERT_EQ(parse(parsed, "ok a=\"first\" a=\"second\" "), 1);
    EXPECT_STREQ(cmdhash_get(parsed, "a"), "first");
    // The repeated attribute is kept as a second entry, although a lookup by name gives the first.
    EXPECT_EQ(hashtab_count(parsed->table), 2);

    // Each parse replaces the content.
    ASSERT_EQ(parse(parsed, "err code=\"12\""), 1);
    EXPECT_STREQ(cmdhash_command(parsed), "err");
    // The attribute of the earlier line must not show through after the object is used again.
    EXPECT_EQ(cmdhash_get(parsed, "a"), nullptr);
    EXPECT_EQ(cmdhash_get_int(parsed, "code"), 12);
    cmdhash_free(parsed);
}

TEST(Cmdhash, FailedParses)
{
    cmdhash *parsed = cmdhash_new();
    ASSERT_EQ(parse(parsed, "first x=\"1\""), 1);

    // No command word: the previous word stays, the attributes are gone.
    EXPECT_EQ(parse(parsed, "   "), 0);
    EXPECT_STREQ(cmdhash_command(parsed), "first");
    EXPECT_EQ(hashtab_count(parsed->table), 0);
    // A null line of length 0 is a failed parse, not an assertion.
    EXPECT_EQ(cmdhash_parse(parsed, nullptr, 0), 0);

    // Malformed attribute: those read before it stay.
    EXPECT_EQ(parse(parsed, "second a=\"1\" b|9|xy|"), 0);
    // The command word is replaced before the attributes are read, so after a failure the object
    // may hold part of the new line. Callers must go by the return value, not by the content.
    EXPECT_STREQ(cmdhash_command(parsed), "second");
    EXPECT_STREQ(cmdhash_get(parsed, "a"), "1");
    EXPECT_EQ(cmdhash_get(parsed, "b"), nullptr);
    cmdhash_free(parsed);

    // Null is the caller's error here, whereas stringlist_free ignores it.
    EXPECT_DEATH(cmdhash_free(nullptr), "Assertion failed: cmdhash.cpp");
}
