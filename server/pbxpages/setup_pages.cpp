// The least page trees: the pages the application's wizard, first read and
// print selection walk.  A page shows its info text until its own content
// is added to it.
#include "server/pbxpages/setup_pages.h"

#include <cstring>
#include <string>

#include "server/base/localizer.h"
#include "server/base/variables.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_slots.h"
#include "server/pbxdata/run_objects.h"
#include "server/webfw/navigator.h"
#include "server/webfw/session_manager.h"
#include "server/webfw/user_manager.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_text.h"

namespace
{

const char *pbx_text(const char *key)
{
    localizer *texts = setup_texts();
    return texts ? localize(texts, key) : key;
}

// The page's help text, shown as the page body.
void info_page(navigator_page *page, visual_registry *registry)
{
    const char *info = navigator_page_var(page, "info");
    visual_registry_add(registry, visual_text_new(registry, "text", info ? info : "", 1));
}

int flag(variables *set, const char *name)
{
    return set && name && variables_get_int(set, name) != 0;
}

enum condition_kind { ALWAYS, FEATURE, FEATURE_OFF, RIGHT, RIGHT_AND_FEATURE, RIGHT_AND_VALUE };

struct tree_row {
    const char *id;
    const char *title;     // "page_..." key
    const char *alt_title; // used when the switch feature is set, or none
    const char *alt_info;
    const char *switch_feature;
    const char *group; // "group_..." key, or none
    condition_kind condition;
    const char *name;  // feature or right
    const char *name2; // feature or value of the combined conditions
    int print_kind;
};

// The wizard's steps and the pages around them, in menu order.
constexpr tree_row kExpert[] = {
    {"profi_hardware", "page_profi_hardware", nullptr, nullptr, nullptr, "group_pbx", FEATURE, "hw", nullptr,
     1},
    {"profi_dect_station", "page_profi_dect_station", nullptr, nullptr, nullptr, "group_pbx", ALWAYS, nullptr,
     nullptr, 1},
    {"network_wan", "page_network_wan", nullptr, nullptr, nullptr, "group_network_router", ALWAYS, nullptr,
     nullptr, 1},
    {"network_sip", "page_network_sip", nullptr, nullptr, nullptr, "group_network", ALWAYS, nullptr, nullptr,
     1},
    {"profi_lines", "page_profi_external_numbers", nullptr, nullptr, nullptr, "group_external", ALWAYS,
     nullptr, nullptr, 1},
    {"profi_phone_ports_analog", "page_profi_phone_ports_analog", nullptr, "info_profi_phone_ports", nullptr,
     "group_internal", ALWAYS, nullptr, nullptr, 1},
    {"profi_phone_ports_systel", "page_profi_phone_ports_systel", nullptr, "info_profi_phone_ports", nullptr,
     "group_internal", ALWAYS, nullptr, nullptr, 1},
    {"profi_phone_ports_dect", "page_profi_phone_ports_dect", nullptr, "info_profi_phone_ports", nullptr,
     "group_internal", ALWAYS, nullptr, nullptr, 1},
    {"profi_isdn_devices", "page_profi_isdn_devices", nullptr, nullptr, nullptr, "group_internal", ALWAYS,
     nullptr, nullptr, 1},
    {"profi_ava_1", "page_profi_ava_1", "page_profi_ava_combined", "info_profi_ava_1", "combine_ava",
     "group_incoming", ALWAYS, nullptr, nullptr, 1},
    {"profi_line_settings", "page_profi_line_settings", nullptr, nullptr, nullptr, "group_incoming", ALWAYS,
     nullptr, nullptr, 1},
    {"profi_access_class", "page_profi_access_class", nullptr, nullptr, nullptr, "group_outgoing", ALWAYS,
     nullptr, nullptr, 1},
    {"profi_prefixes", "page_profi_prefixes", "page_profi_prefixes_ext", "info_profi_prefixes_ext",
     "barring_ext", "group_outgoing", ALWAYS, nullptr, nullptr, 1},
};

constexpr tree_row kPersonal[] = {
    {"personal_diversions", "page_personal_diversions", nullptr, nullptr, nullptr, nullptr, RIGHT, "pd",
     nullptr, 1},
    {"personal_vxp", "page_personal_vxp", nullptr, nullptr, nullptr, nullptr, RIGHT, "vxp", nullptr, 1},
    {"personal_systel_keys", "page_personal_systel_keys", nullptr, nullptr, nullptr, nullptr, RIGHT_AND_VALUE,
     "pk", "has_systel", 2},
    {"personal_phone_options", "page_personal_phone_options", nullptr, nullptr, nullptr, nullptr, RIGHT, "ps",
     nullptr, 1},
    {"personal_timer", "page_personal_timer", nullptr, nullptr, nullptr, nullptr, RIGHT, "tmr", nullptr, 1},
    {"personal_phonebook", "page_personal_phonebook", nullptr, nullptr, nullptr, nullptr, RIGHT, "pb",
     nullptr, 1},
    {"profi_lcr", "page_profi_lcr", nullptr, "info_profi_lcr", nullptr, nullptr, RIGHT_AND_FEATURE, "lcr",
     "lcr", 1},
};

bool row_present(const tree_row &r, cfg_pool *pool, user_object *user)
{
    variables *features = pool ? pool->pbx_features : nullptr;
    variables *values = pool ? pool->pbx_values : nullptr;
    switch (r.condition) {
    case ALWAYS:
        return true;
    case FEATURE:
        return flag(features, r.name);
    case FEATURE_OFF:
        return !flag(features, r.name);
    case RIGHT:
        return user_right(user, r.name) != nullptr;
    case RIGHT_AND_FEATURE:
        return user_right(user, r.name) != nullptr && flag(features, r.name2);
    case RIGHT_AND_VALUE:
        return user_right(user, r.name) != nullptr && flag(values, r.name2);
    }
    return false;
}

// "page_x" -> "info_x".
std::string info_key(const char *title)
{
    return std::strncmp(title, "page_", 5) == 0 ? "info_" + std::string(title + 5) : std::string(title);
}

void add_tree(navigator_object *navigator, cfg_pool *pool, user_object *user, const char *parent,
              const tree_row *rows, std::size_t count)
{
    variables *features = pool ? pool->pbx_features : nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        const tree_row &r = rows[i];
        if (!row_present(r, pool, user))
            continue;
        bool alternative = r.switch_feature && flag(features, r.switch_feature);
        const char *title = alternative && r.alt_title ? r.alt_title : r.title;
        std::string info = r.alt_info && (alternative || !r.switch_feature) ? r.alt_info : info_key(title);
        void *group = r.group ? const_cast<char *>(pbx_text(r.group)) : nullptr;
        navigator_page *page =
            navigator_page_new(r.id, pbx_text(title), parent, group, info_page, r.print_kind);
        navigator_page_set_var(page, "info", pbx_text(info.c_str()));
        navigator_add_page(navigator, page);
        navigator_add_step(navigator, "top", r.id);
    }
}

} // namespace

void register_setup_pages(navigator_object *navigator, cfg_pool *pool)
{
    user_object *user = web_users ? user_of_session(web_users, navigator->session) : nullptr;
    if (!user)
        return;
    if (user_is_admin(user)) {
        navigator_page *top =
            navigator_page_new("top", pbx_text("page_profi_top"), "profi", nullptr, info_page, 0);
        navigator_page_set_var(top, "info", pbx_text("info_profi_top"));
        navigator_add_page(navigator, top);
        add_tree(navigator, pool, user, "profi", kExpert, std::size(kExpert));
    } else {
        navigator_page *top =
            navigator_page_new("top", pbx_text("page_personal_top"), "personal", nullptr, info_page, 1);
        navigator_page_set_var(top, "info", pbx_text("info_personal_top"));
        navigator_add_page(navigator, top);
        add_tree(navigator, pool, user, "personal", kPersonal, std::size(kPersonal));
    }
}
