#include "server/base/safestring.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxdata/tests/pbx_pool_fixture.h"

#include <string>

namespace
{

class PbxVersionText : public PbxPoolTest
{
  protected:
    std::string text(cfg_pool *pool)
    {
        safestring *s = safestring_new(64, 64);
        pbx_version_text(pool, s);
        std::string out = safestring_cstr(s);
        safestring_free(s);
        return out;
    }
};

TEST_F(PbxVersionText, PrefersTheStoredTextThenFirmwareElementThenTable)
{
    cfg_pool *pool = computed("KOLVAN_D", 67, 0);
    const pbx_description *d = pool->description;
    ASSERT_NE(d->display_name, nullptr);
    const char *table_name = pbx_firmware_name(d->group, d->model_type, 67, 0);
    ASSERT_NE(table_name, nullptr);

    EXPECT_EQ(text(pool), "") << "a pool that is not loaded has no version text";
    pool->loaded = 1;
    EXPECT_EQ(text(pool), std::string(d->display_name) + " V" + table_name);

    pool_set_string(pool, 19, 0, 0, "  7.12b  ", 0);
    EXPECT_EQ(text(pool), std::string(d->display_name) + " V7.12b");

    pool_set_string(pool, 19, 0, 0, "   ", 0);
    EXPECT_EQ(text(pool), std::string(d->display_name) + " V" + table_name);

    pool_set_string(pool, 19, 11, 0, "XT V7.3", 0);
    EXPECT_EQ(text(pool), "XT V7.3");
}

} // namespace
