/*
 * Checks the error page of a pool whose data failed an integrity check, and the way out of it. The
 * fixture builds a session, a navigator and a pool; the test puts an error on the pool, lets the
 * report fill the navigator's registry and searches the form rendered from that registry. Posting
 * the recover button must then clear the error and leave a pending page. The session id ties these
 * together: it is the pool's key in the manager and part of the download addresses.
 */
#include "server/apps/wsx_jxset.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "server/base/safestring.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/webdata/session_manager.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_object.h"
#include "server/webfw/visual_registry.h"

namespace
{

class IntegrityReport : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The manager is global. It is created here only if none exists yet, and TearDown frees
        // only one created here.
        own_pools = !cfg_pools;
        if (own_pools)
            cfg_pools = cfgpool_manager_new();
        session = session_object_new();
        // The id has to be in place before the pool is added under it.
        std::strcpy(session->id, "12345678901234567890123456789012");
        navigator = navigator_new();
        navigator->session = session;
        pool = cfgpool_manager_add(cfg_pools, session->id, "tovik", 0, 1);
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override
    {
        navigator_free(navigator);
        // Removal reads the key from the session, so the session must be freed after it.
        cfgpool_manager_remove(cfg_pools, session->id);
        session_object_free(session);
        if (own_pools) {
            cfgpool_manager_free(cfg_pools);
            cfg_pools = nullptr;
        }
    }
    std::string render()
    {
        html_object *form = visual_registry_build_form(navigator->registry, "/jxset");
        safestring *out = safestring_new(1024, 1024);
        html_render(form, out);
        // The text is copied out before its buffer is freed.
        std::string html = safestring_cstr(out);
        safestring_free(out);
        html_free(form);
        return html;
    }
    bool own_pools = false;
    session_object *session = nullptr;
    navigator_object *navigator = nullptr;
    cfg_pool *pool = nullptr;
};

TEST_F(IntegrityReport, NamesTheErrorOffersTheDownloadsAndRecovers)
{
    cfgp_set_error(pool, "modules/pbx_info", 57);
    ASSERT_EQ(pool->ok, 0);
    jxset_integrity_report(navigator->registry, navigator, pool);
    std::string html = render();
    // In page order; the origin loses its directory.
    const char *const expected[] = {
        "class=\"error\">err_data_integrity<",
        ">pbx_info<",
        ">line: 57<",
        "text_dl_ie_set",
        "text_dl_ie_analyse",
        ">VA-Vorir Urizod Version 3.3.20<",
        ">UNIX Type: Linux<",
        "text_ie_recover",
    };
    std::size_t at = 0;
    for (const char *piece : expected) {
        std::size_t found = html.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << "\n" << html;
        // The next search starts at this hit, so the loop proves the order of the pieces as well
        // as their presence.
        at = found;
    }
    EXPECT_EQ(html.find("modules/"), std::string::npos);
    // The two downloads go through the browser's location, escaped for the script.
    const std::string location = "window.location.href=&quot;/download?JXSID=12345678901234567890123456789012"
                                 "\\x26page=page_pool_save_as\\x26filename=integrity_error.";
    EXPECT_NE(html.find(location + "jxf\\x26mimetype=application/octet-stream&quot;"), std::string::npos)
        << html;
    EXPECT_NE(html.find(location + "qkf\\x26mimetype=application/octet-stream\\x26p1=ascii&quot;"),
              std::string::npos)
        << html;

    // The recover button goes to "top" and empties the pool.
    visual_object *recover = visual_registry_find(navigator->registry, "ie_recover");
    ASSERT_NE(recover, nullptr);
    // The page is added before the post, so that the button's move to "top" finds a page of that
    // name.
    navigator_add_page(navigator, navigator_page_new("top", "Top", "profi", nullptr, nullptr, 0));
    visual_object_post_second(recover, "1");
    EXPECT_EQ(pool->ok, 1);
    EXPECT_STREQ(navigator_pending(navigator), "top");
}

} // namespace
