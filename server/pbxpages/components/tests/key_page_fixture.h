// A session of the configuration pages in miniature for the key tests: a
// session pool with two system phones, users in a users.xml of a temporary
// directory, the two key pages, and requests that post a form to the widgets
// of the page shown and build the page anew.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/base/error_log.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_access.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_key_params.h"
#include "server/pbxdata/pbx_phone_keys.h"
#include "server/pbxpages/components/key_editor_element.h"
#include "server/platform/jx_http.h"
#include "server/platform/jx_strtab.h"
#include "server/settings/settings.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/tests/session_login.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_object.h"
#include "server/webfw/visual_registry.h"

namespace keytest
{

namespace fs = std::filesystem;

// Read by build_keys_page on each build, because the page's build callback receives just the page
// and the registry. open() sets it before building and TearDown puts it back to 0, so a value does
// not carry over into the next test.
inline int g_personal = 0;

inline void build_keys_page(navigator_page *page, visual_registry *registry)
{
    visual_registry_add(registry, key_editor_element(page, registry, g_personal));
}

// Base for tests that need a logged-in session. It swaps process-wide pointers for objects of its
// own, so two tests built on it cannot run at once in threads of one process.
class KeyEditorPage : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        saved_pools = cfg_pools;
        saved_users = web_users;
        saved_log = current_error_log;
        saved_oem = oem_variant;
        oem_variant = 1;
        // The process id keeps test programs running side by side out of each other's users.xml.
        // Tests within one process reuse the name, which works because TearDown removes the
        // directory.
        dir = fs::temp_directory_path() / ("keys-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        web_users = user_manager_new((dir / "users.xml").c_str());
        user_object *admin = user_manager_add(web_users, "admin", "Administrator");
        user_set_password(admin, "secret-a");
        user_object *anna = user_manager_add(web_users, "anna", "Anna");
        user_set_password(anna, "secret-b");
        // The subscriber number stands between # marks. 12 is the subscriber phones() puts on port
        // 1, so anna holds the second phone and not the first.
        variables_set(anna->rights, "phone", "#12#");

        cfg_pools = cfgpool_manager_new();
        session = session_object_new();
        nav = navigator_new();
        nav->session = session;
        nav->browser = 1;
        current_error_log = nav->errors;
        // The manager owns the pool: TearDown frees the manager and does not free the pool by
        // itself.
        pool = cfgpool_manager_add(cfg_pools, session->id, "admin", 0, 0);
        pool->access = pool_access_check;
        phones();
        for (const auto &[name, personal] :
             {std::pair{"profi_systel_keys", "profi"}, {"personal_systel_keys", "personal"}})
            navigator_add_page(nav, navigator_page_new(name, name, personal, nullptr, build_keys_page, 2));
        fields = jx_strtab_new();
    }
    void TearDown() override
    {
        // The registry lets go of the form before the table behind it is freed.
        visual_registry_set_posted(nav->registry, nullptr);
        jx_strtab_free(fields);
        navigator_free(nav);
        session_object_free(session);
        cfgpool_manager_free(cfg_pools);
        user_manager_free(web_users);
        fs::remove_all(dir);
        cfg_pools = saved_pools;
        web_users = saved_users;
        current_error_log = saved_log;
        oem_variant = saved_oem;
        g_personal = 0;
    }

    // System phones (type 5, ten keys on two levels) on port 0 for
    // subscriber 11 and port 1 for subscriber 12; firmware 67.
    void phones()
    {
        pool->fw_major = 67;
        pool->description = pbx_description_new();
        pbx_description *d = pool->description;
        d->first_subscriber = 11;
        d->subscriber_count = 10;
        variables_set_int(pool->pbx_features, "phone_type", 1);
        variables_set_int(pool->pbx_values, "#mps", 48);
        port_group &g = d->port_groups[0];
        g.slot = 0;
        g.first_port = 0;
        g.port_count = 2;
        g.port_type[0] = g.port_type[1] = 4;
        g.terminal[0] = g.terminal[1] = 5;
        d->port_groups[1].slot = 255;
        for (int port = 0; port < 2; ++port) {
            d->port_kinds[port] = 4;
            const std::uint8_t subscriber = static_cast<std::uint8_t>(11 + port);
            cfgp_set_data(pool, 10, 0, port, 1, &subscriber);
            d->subscriber_first_port[port] = static_cast<std::uint8_t>(port);
            d->subscriber_kinds[port] = 0x4;
            // Ten keys on two levels make 20 positions: 0 to 9 are the first level, 10 to 19 the
            // second. Each starts with two zero bytes, so a test writes just the keys it is about.
            for (int position = 0; position < 20; ++position)
                key(position, port, {0, 0});
        }
    }
    void key(int position, int port, std::vector<std::uint8_t> bytes)
    {
        cfgp_set_data(pool, 40, position, port, static_cast<int>(bytes.size()), bytes.data());
    }
    // An absent element gives an empty vector, which a test can tell from a blank key, as that one
    // holds {0, 0}.
    std::vector<std::uint8_t> bytes(int position, int port)
    {
        cfg_data *e = cfgp_find(pool, 40, position, port);
        return e ? std::vector<std::uint8_t>(cfgdata_bytes(e), cfgdata_bytes(e) + e->dl)
                 : std::vector<std::uint8_t>{};
    }
    // Joins text, text colour and background so that one comparison covers all three, for example
    // "Reception|ff0000|ffffff". The colour buffers hold six hex digits and the terminator.
    std::string label(int position, int port)
    {
        char text[25], fg[7], bg[7];
        key_label_get(pool, 40, position, port, text, fg, bg);
        return std::string(text) + "|" + fg + "|" + bg;
    }
    // The name goes into the session's variables first, since login_session is handed just the
    // password. A failed ASSERT leaves this method but not the calling test, which then runs on
    // without a user.
    void login(const char *name, const char *password)
    {
        variables_set(session->vars, "user", name);
        login_session(web_users, session, password);
        pool->user = user_of_session(web_users, session);
        ASSERT_NE(pool->user, nullptr);
    }
    void open(const char *page, int personal)
    {
        g_personal = personal;
        navigator_set_current(nav, page);
        build();
    }
    // The old widgets go before the page adds its new ones, so look a widget up again with find()
    // after each build or request.
    void build()
    {
        visual_registry_clear(nav->registry);
        navigator_page_build(navigator_find(nav, navigator_current(nav)));
        visual_registry_reset_all(nav->registry);
    }
    // One request: the form goes to the widgets of the page shown, then the
    // page is built anew.
    void request(const std::string &query)
    {
        // Without this, fields of the previous request would be posted again along with the new
        // ones.
        jx_strtab_clear(fields);
        jx_http_query_parse(fields, query.c_str());
        visual_registry_set_posted(nav->registry, fields);
        visual_registry_dispatch_post(nav->registry);
        // The second pass starts after the first has gone over the registry. The form is then
        // detached, so the build that follows runs without posted fields.
        visual_registry_dispatch_second(nav->registry);
        visual_registry_set_posted(nav->registry, nullptr);
        build();
    }
    visual_object *find(const std::string &id) { return visual_registry_find(nav->registry, id.c_str()); }
    // The first widget whose class and style contain the text.
    visual_object *with_style(const char *text)
    {
        for (visual_object *w : nav->registry->widgets)
            if (w->class_style && std::strstr(w->class_style, text) && !(w->flags & VO_DELETED))
                return w;
        return nullptr;
    }
    // "(none)" stands for a variable that is not set, which keeps it apart from one set to an
    // empty string.
    std::string var(const char *name)
    {
        const char *v = variables_get(nav->vars, name);
        return v ? v : "(none)";
    }
    std::string page_html()
    {
        std::string html;
        for (visual_object *w : nav->registry->top_level) {
            html_object *e = visual_object_render(w);
            html += html_to_string(e);
            html_free(e);
        }
        return html;
    }
    // Reads the file from disk, so a test sees what was really saved and not what the user manager
    // holds in memory. A missing file gives an empty string.
    std::string users_file()
    {
        std::ifstream in(dir / "users.xml");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    cfgpool_manager *saved_pools = nullptr;
    user_manager *saved_users = nullptr;
    error_log *saved_log = nullptr;
    int saved_oem = 0;
    fs::path dir;
    session_object *session = nullptr;
    navigator_object *nav = nullptr;
    cfg_pool *pool = nullptr;
    jx_strtab *fields = nullptr;
};

} // namespace keytest
