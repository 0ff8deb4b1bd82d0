// Shared fixture of the value-widget tests: a navigator with its registry,
// posted fields as the page cycle hands them over, and a bound store that
// records every setter call.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "server/platform/jx_http.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_strtab.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_registry.h"

// Supports the widget tests with a bound store and a fixture that drives widgets through the page
// cycle. A test fills the store, passes its address as the user pointer of a binding together with
// the functions below, then renders the widget or posts a query and looks at the stored value and
// at sets. Every test gets a new navigator; reg is taken from that navigator, while fields is the
// fixture's own table, which post lends to the registry.
struct bound_store {
    std::string text;
    int value = 0;
    int sets = 0;
    bool has_text = true;
    const char *id = "f";
};

inline void store_set_text(void *user, const void *value, int)
{
    auto *s = static_cast<bound_store *>(user);
    s->text = static_cast<const char *>(value);
    ++s->sets;
}

inline void store_get_text(void *user, void *out, int)
{
    auto *s = static_cast<bound_store *>(user);
    auto **slot = static_cast<char **>(out);
    // The slot must be initialised before the call, because its old string is released first; it
    // then gets a copy of its own, or null when has_text is false.
    jx_free(*slot);
    *slot = s->has_text ? jx_strdup(s->text.c_str()) : nullptr;
}

inline void store_set_int(void *user, const void *value, int)
{
    auto *s = static_cast<bound_store *>(user);
    s->value = *static_cast<const int *>(value);
    ++s->sets;
}

inline void store_get_int(void *user, void *out, int)
{
    *static_cast<int *>(out) = static_cast<bound_store *>(user)->value;
}

inline const char *store_id(void *user)
{
    return static_cast<bound_store *>(user)->id;
}

inline void fixture_build_nothing(navigator_page *, visual_registry *) {}

class ValueWidgets : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        nav = navigator_new();
        nav->browser = 1;
        reg = nav->registry;
        navigator_add_page(nav, navigator_page_new("top", "top", "top", nullptr, fixture_build_nothing, 0));
        navigator_set_current(nav, "top");
        fields = jx_strtab_new();
    }
    void TearDown() override
    {
        // The registry lets go of the posted table before that table is freed, and reg is not used
        // after navigator_free.
        visual_registry_set_posted(reg, nullptr);
        jx_strtab_free(fields);
        navigator_free(nav);
    }
    std::string render(visual_object *w)
    {
        html_object *e = visual_object_render(w);
        std::string s = e ? html_to_string(e) : "(none)";
        html_free(e);
        return s;
    }
    // The rendering with the attribute entity of "'" read back, for matching scripts.
    std::string scripts(visual_object *w)
    {
        std::string s = render(w);
        // Each pass turns one entity into a plain quote, which cannot form a new entity, so the
        // loop ends.
        for (std::size_t at; (at = s.find("&#39;")) != std::string::npos;)
            s.replace(at, 5, "'");
        return s;
    }
    void post(const char *query)
    {
        jx_strtab_clear(fields);
        jx_http_query_parse(fields, query);
        visual_registry_set_posted(reg, fields);
        visual_registry_dispatch_post(reg);
        visual_registry_dispatch_second(reg);
    }
    navigator_object *nav = nullptr;
    visual_registry *reg = nullptr;
    jx_strtab *fields = nullptr;
};
