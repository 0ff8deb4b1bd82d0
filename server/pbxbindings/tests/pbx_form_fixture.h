// Pages in miniature for the converter and option-list tests: a navigator
// with its widget registry, widgets bound to a pool through the real
// bindings, and posts handed over by the registry's dispatch (newest field
// first, as the page cycle does).
#pragma once

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxdata/tests/pbx_tables_fixture.h"
#include "server/platform/jx_http.h"
#include "server/platform/jx_strtab.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_bingobox.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_object.h"
#include "server/webfw/visual_registry.h"

// Converters return whether they changed something; widgets want void.
template <int (*F)(void *, const void *, int)> void as_setter(void *binding, const void *value, int size)
{
    F(binding, value, size);
}

inline void form_build_nothing(navigator_page *, visual_registry *) {}

class PbxFormTest : public PbxTablesTest
{
  protected:
    void SetUp() override
    {
        PbxTablesTest::SetUp();
        nav = navigator_new();
        nav->browser = 1;
        reg = nav->registry;
        navigator_add_page(nav, navigator_page_new("top", "top", "top", nullptr, form_build_nothing, 0));
        navigator_set_current(nav, "top");
        fields = jx_strtab_new();
    }
    void TearDown() override
    {
        visual_registry_set_posted(reg, nullptr);
        jx_strtab_free(fields);
        navigator_free(nav);
        PbxTablesTest::TearDown();
    }

    // A text input over a key_param_binding; every post stores (flag 0x20)
    // when asked, as the time-range and name fields of the pages are.
    visual_object *input(cfg_pool *pool, widget_binding_setter set, widget_binding_getter get, int ogrp,
                         int ugrp, int index, int part, int a = 0, int b = 0, bool every_post = true)
    {
        visual_object *w =
            visual_input_new(reg, {.class_style = nullptr,
                                   .binding = {key_param_binding_free, set, get, key_param_binding_field_name,
                                               new_key_param_binding(pool, ogrp, ugrp, index, part, a, b)},
                                   .size = 20});
        if (every_post)
            w->flags |= VO_STORE_EVERY_POST;
        return w;
    }

    std::string render(visual_object *w)
    {
        html_object *e = visual_object_render(w);
        std::string s = e ? html_to_string(e) : "(none)";
        html_free(e);
        return s;
    }

    // Resets the widgets from their bindings (as before a page is shown),
    // then posts the query.
    void post(const char *query)
    {
        visual_registry_reset_all(reg);
        jx_strtab_clear(fields);
        jx_http_query_parse(fields, query);
        visual_registry_set_posted(reg, fields);
        visual_registry_dispatch_post(reg);
        visual_registry_dispatch_second(reg);
        visual_registry_set_posted(reg, nullptr);
    }

    // The options a drop-down renders: value and text.
    std::vector<std::pair<std::string, std::string>> options(visual_object *w)
    {
        visual_registry_reset_all(reg);
        const std::string html = render(w);
        std::vector<std::pair<std::string, std::string>> out;
        static const std::regex option(R"re(<option[^>]*value="([^"]*)"[^>]*>([^<]*)</option>)re");
        for (std::sregex_iterator it(html.begin(), html.end(), option), end; it != end; ++it)
            out.emplace_back((*it)[1].str(), (*it)[2].str());
        return out;
    }

    navigator_object *nav = nullptr;
    visual_registry *reg = nullptr;
    jx_strtab *fields = nullptr;
};
