// Tests that a pointer key-value releases its pointer only through its destroy function.
#include "server/base/hashtab.h"
#include "server/base/key_value_gen.h"

#include <gtest/gtest.h>

namespace
{

int released;
void release(void *pointer)
{
    ++released;
    delete static_cast<int *>(pointer);
}

} // namespace

TEST(KeyValueGen, FreeReleasesThePointerOnlyThroughItsDestroy)
{
    released = 0;
    int plain = 7;
    key_value_gen_free(key_value_gen_new("plain", &plain, nullptr)); // frees key and record only
    EXPECT_EQ(released, 0);
    EXPECT_EQ(plain, 7);

    hashtab *registry = hashtab_new(13, kvg_descriptor());
    hashtab_insert(registry, key_value_gen_new("owned", new int(1), release));
    const char *probe[] = {"owned"};
    auto *kvg = static_cast<key_value_gen *>(hashtab_find(registry, probe));
    ASSERT_NE(kvg, nullptr);
    EXPECT_EQ(*static_cast<int *>(kvg->pointer), 1);
    EXPECT_EQ(kvg_descriptor()->to_string, nullptr);
    hashtab_free(registry);
    EXPECT_EQ(released, 1);
}
