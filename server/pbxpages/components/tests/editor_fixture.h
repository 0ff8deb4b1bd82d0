// Pages in miniature for the editor tests: a web session whose pool (named
// after the session id, as the configuration application keeps it) holds
// the factory defaults of a model, a navigator and a page, and a page cycle
// of build, reset, render and post through the widget registry.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "server/base/error_log.h"
#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/cfgpool_manager.h"
#include "server/pbxdata/pbx_defaults.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_models.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxdata/tests/pbx_pool_fixture.h"
#include "server/platform/jx_http.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_strtab.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_object.h"
#include "server/webfw/visual_registry.h"

// A model with system phones on ports 6 and 7, and one without any.
constexpr const char *MODEL_WITH_SYSTELS = "PENDRA_C";
constexpr const char *MODEL_WITHOUT_SYSTELS = "SODRIN_A";

inline void editor_build_nothing(navigator_page *, visual_registry *) {}

class EditorTest : public PbxPoolTest
{
  protected:
    void SetUp() override
    {
        PbxPoolTest::SetUp();
        saved_pools_ = cfg_pools;
        cfg_pools = cfgpool_manager_new();
        saved_log_ = current_error_log;
        log_ = error_log_new();
        current_error_log = log_;
        users_ = user_manager_new(nullptr);
        admin_ = user_manager_add(users_, "admin", "Administrator");
        anna_ = user_manager_add(users_, "anna", "Anna");
        // Anna holds the extensions 12 and 15.
        variables_set(anna_->rights, "phone", "#12#15#");
        session_ = session_object_new();
        nav_ = navigator_new();
        nav_->session = session_;
        nav_->browser = 1;
        reg_ = nav_->registry;
        page_ = navigator_page_new("pb_page", "page", "top", nullptr, editor_build_nothing, 0);
        navigator_add_page(nav_, page_);
        navigator_set_current(nav_, "pb_page");
        fields_ = jx_strtab_new();
    }
    void TearDown() override
    {
        visual_registry_set_posted(reg_, nullptr);
        jx_strtab_free(fields_);
        navigator_free(nav_);
        session_object_free(session_);
        user_manager_free(users_);
        current_error_log = saved_log_;
        error_log_free(log_);
        cfgpool_manager_free(cfg_pools);
        cfg_pools = saved_pools_;
        PbxPoolTest::TearDown();
    }

    // The page under a top page "top", as the menu tree puts it.
    void under_top_page()
    {
        navigator_add_page(nav_, navigator_page_new("top", "top", "profi", nullptr, editor_build_nothing, 0));
        navigator_add_step(nav_, "top", "pb_page");
    }

    // The first ISDN line port of the pool (no a/b, unit or primary-rate
    // port); -1 when it has none.
    int first_isdn_line_port() const
    {
        for (int j = 0; j < PBX_S0_PORTS; ++j) {
            const std::uint8_t *lp = line_port_record(pool__, j);
            if (!lp || lp[LP_SLOT] == 255)
                break;
            const std::uint8_t *s0 = s0_port_record(pool__, lp[LP_S0]);
            const int flags = s0 ? s0_port_flags(s0) : 0;
            if ((flags & S0_EXTERNAL) && !(flags & (S0_AB | S0_UNIT | S0_S2M | S0_HYBRID_IDLE)))
                return j;
        }
        return -1;
    }

    // Makes the first ISDN line port point-to-point with its main line
    // described as name and its S0 port in the point-to-point group; the
    // line port, -1 when the pool has none.
    int point_to_point_port(const char *name, int group)
    {
        const int port = first_isdn_line_port();
        if (port < 0)
            return -1;
        const int mode = LINE_MODE_PTP;
        field_binding *b = new_field_binding(pool__, port, -1, 1);
        line_field_set(b, &mode, 4);
        field_binding_free(b);
        b = new_field_binding(pool__, port, line_port_record(pool__, port)[LP_MAIN], 3);
        line_field_set(b, name, 4);
        field_binding_free(b);
        const int p = s0_port_record(pool__, line_port_record(pool__, port)[LP_S0])[S0_NUMBER];
        pool_set_byte(pool__, 12, 2, p, group, 0);
        return port;
    }

    // The options of the drop-down named name in a page: value and text,
    // in order.
    static std::vector<std::pair<std::string, std::string>> select_options(const std::string &html,
                                                                           const std::string &name)
    {
        std::vector<std::pair<std::string, std::string>> out;
        std::smatch select;
        if (!std::regex_search(html, select, std::regex("<select[^>]* name=\"" + name + "\"")))
            return out;
        const std::size_t at = static_cast<std::size_t>(select.position(0));
        const std::string list = html.substr(at, html.find("</select>", at) - at);
        // An option without text closes itself.
        static const std::regex option("<option value=\"([^\"]*)\"( selected)?(/>|>([^<]*)</option>)");
        for (std::sregex_iterator it(list.begin(), list.end(), option), end; it != end; ++it)
            out.emplace_back((*it)[1], (*it)[4]);
        return out;
    }

    // The session's pool with the factory defaults of the model, clean,
    // edited by the user.
    cfg_pool *session_pool_of(const char *model, user_object *user)
    {
        cfgpool_manager_remove(cfg_pools, session_->id);
        cfg_pool *pool = cfgpool_manager_add(cfg_pools, session_->id, "admin", 0, 0);
        std::snprintf(pool->model_id, sizeof pool->model_id, "%s", model);
        pool->fw_major = static_cast<std::uint8_t>(pbx_firmware_latest_major(1, pbx_model_by_name(model), 0));
        pool->module_count = -1;
        pool->loaded = 1;
        pbx_set_features(pool);
        reset_pool_defaults(pool, 0, 0, 1);
        pool->user = user;
        pool_ = nullptr; // the manager owns it
        pool__ = pool;
        return pool;
    }

    // One request: the registry of the last build is cleared, the element
    // is built, registered as the page's content, reset from the pool and
    // rendered.
    std::string build(const std::function<visual_object *()> &make)
    {
        visual_registry_set_posted(reg_, nullptr);
        visual_registry_clear(reg_);
        visual_object *w = make();
        last_ = w;
        if (w)
            visual_registry_add(reg_, w);
        visual_registry_reset_all(reg_);
        html_object *form = visual_registry_build_form(reg_, "/jxset");
        std::string html = html_to_string(form);
        html_free(form);
        return html;
    }

    // One request of a whole page: its build function fills the registry.
    std::string page(void (*builder)(navigator_page *, visual_registry *))
    {
        return build([&]() -> visual_object * {
            builder(page_, reg_);
            return nullptr;
        });
    }

    // Posts the query to the widgets of the last build (newest field first,
    // as the page cycle does), then the second pass.
    void post(const char *query)
    {
        jx_strtab_clear(fields_);
        jx_http_query_parse(fields_, query);
        visual_registry_set_posted(reg_, fields_);
        visual_registry_dispatch_post(reg_);
        visual_registry_dispatch_second(reg_);
        visual_registry_set_posted(reg_, nullptr);
    }

    // An AJAX post of one widget's value.
    void ajax(const char *id, const char *value)
    {
        jx_strtab_clear(fields_);
        jx_strtab_set(fields_, "ajax_o", id);
        jx_strtab_set(fields_, "ajax_a", value);
        visual_registry_set_posted(reg_, fields_);
        visual_registry_ajax_action(reg_);
        visual_registry_set_posted(reg_, nullptr);
    }

    std::vector<int> bytes(int g, int u, int i)
    {
        std::vector<int> out;
        if (const cfg_data *e = cfgp_find(pool__, g, u, i))
            for (int n = 0; n < e->dl; ++n)
                out.push_back(cfgdata_bytes(e)[n]);
        return out;
    }

    std::vector<std::string> dirty()
    {
        std::vector<std::string> out;
        cfgp_iter it = cfgp_iterate(pool__);
        while (cfg_data *e = cfgp_iter_next(&it))
            if (e->flags & CFGDATA_DIRTY)
                out.push_back(std::to_string(e->ogrp) + "," + std::to_string(e->ugrp) + "," +
                              std::to_string(e->index));
        return out;
    }

    void clean()
    {
        cfgp_iter it = cfgp_iterate(pool__);
        while (cfg_data *e = cfgp_iter_next(&it))
            e->flags = static_cast<std::uint8_t>(e->flags & ~CFGDATA_DIRTY);
    }

    void nav_var(const char *name, const char *value) { variables_set(nav_->vars, name, value); }
    const char *nav_var(const char *name) { return variables_get(nav_->vars, name); }

    static int count(const std::string &text, const std::string &what)
    {
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + what.size()))
            ++n;
        return n;
    }

    cfg_pool *pool__ = nullptr;
    visual_object *last_ = nullptr; // the element of the last build
    cfgpool_manager *saved_pools_ = nullptr;
    error_log *log_ = nullptr;
    error_log *saved_log_ = nullptr;
    user_manager *users_ = nullptr;
    user_object *admin_ = nullptr;
    user_object *anna_ = nullptr;
    session_object *session_ = nullptr;
    navigator_object *nav_ = nullptr;
    visual_registry *reg_ = nullptr;
    navigator_page *page_ = nullptr;
    jx_strtab *fields_ = nullptr;
};
