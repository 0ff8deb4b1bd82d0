// Tests the text key-value descriptors: case sensitivity and none texts.
#include "server/base/hashtab.h"
#include "server/base/key_value_char.h"
#include "server/platform/jx_mem.h"

#include <gtest/gtest.h>

namespace
{

// Reduces a compare result to -1, 0 or 1, because only its sign is checked: for -32 it yields 0 -
// 1 = -1.
int sign(int v)
{
    return (v > 0) - (v < 0);
}

} // namespace

TEST(KeyValueChar, CaseSensitivityOfTheTwoDescriptors)
{
    // "Help" sorts before "help" by case since 'H' is 72 and 'h' is 104; ignoring case they are
    // equal. "\xe4" is 228 as an unsigned byte and so sorts after 'a', 97.
    struct {
        const char *a, *b;
        int kvc, kvci; // sign of compare
    } cases[] = {
        {"Help", "help", -1, 0}, {"ABC", "abd", -1, -1}, {"abc", "ab", 1, 1},
        {"", "", 0, 0},          {"x", "x", 0, 0},       {"\xe4", "a", 1, 1}, // unsigned bytes
    };
    for (const auto &c : cases) {
        // The two records get different texts on purpose: equal keys must compare as 0 whatever
        // the texts are.
        key_value_char *a = key_value_char_new(c.a, nullptr);
        key_value_char *b = key_value_char_new(c.b, "t");
        EXPECT_EQ(sign(kvc_descriptor()->compare(a, b)), c.kvc) << c.a << " " << c.b;
        EXPECT_EQ(sign(kvci_descriptor()->compare(a, b)), c.kvci) << c.a << " " << c.b;
        // Keys that compare equal must hash equally, or a lookup would search the wrong bucket.
        if (c.kvci == 0) {
            EXPECT_EQ(kvci_descriptor()->hash(a), kvci_descriptor()->hash(b));
        }
        key_value_char_free(a);
        key_value_char_free(b);
    }
    key_value_char *upper = key_value_char_new("KEY", nullptr);
    key_value_char *lower = key_value_char_new("key", nullptr);
    EXPECT_NE(kvc_descriptor()->hash(upper), kvc_descriptor()->hash(lower));
    key_value_char_free(upper);
    key_value_char_free(lower);
}

TEST(KeyValueChar, GlossaryLookupIgnoresCase)
{
    hashtab *t = hashtab_new(300, kvci_descriptor());
    hashtab_insert(t, key_value_char_new("Anrufbeantworter", "box"));
    // The descriptor reads the key from the first word of a record, so an array of one pointer
    // serves as a probe.
    const char *probe[] = {"ANRUFBEANTWORTER"};
    auto *found = static_cast<key_value_char *>(hashtab_find(t, probe));
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->text, "box");
    hashtab_free(t);
}

TEST(KeyValueChar, NoneTextStaysNoneAndPrintsEmpty)
{
    key_value_char *kvc = key_value_char_new("k", nullptr);
    EXPECT_EQ(kvc->text, nullptr);
    // With no buffer given, the result is allocated and the caller releases it with jx_free.
    char *text = kvc_descriptor()->to_string(kvc, nullptr, 0);
    EXPECT_STREQ(text, "k=\"\"");
    jx_free(text);
    key_value_char_free(kvc);
}
