#include "server/webfw/navigation_loop.h"

#include <cstring>
#include <initializer_list>

namespace
{
int ajax_switch = 1;

struct browser_rule {
    const char *needle;
    int id;
};

bool has(const char *text, const char *needle)
{
    return std::strstr(text, needle) != nullptr;
}

bool one_of(int id, std::initializer_list<int> ids)
{
    for (int i : ids)
        if (i == id)
            return true;
    return false;
}
} // namespace

void ajax_set_enabled(int on)
{
    ajax_switch = on ? 1 : 0;
}

int ajax_enabled()
{
    return ajax_switch;
}

int browser_id(const char *ua)
{
    if (!ua)
        return 3;
    static constexpr browser_rule plain[] = {
        {"Konqueror", 5}, {"Camino", 10}, {"Opera 8.0", 7}, {"Opera 8.5", 8},
        {"Opera/9", 9},   {"Opera", 6},   {"MSIE 4.", 2},
    };
    for (const browser_rule &rule : plain)
        if (has(ua, rule.needle))
            return rule.id;
    if (has(ua, "MSIE 6.0"))
        return has(ua, "NT 5.1") ? 40 : 4;
    if (has(ua, "MSIE 7.0"))
        return 40;
    if (has(ua, "MSIE"))
        return 3;
    if (has(ua, "Mozilla/4") && ua[0] == 'M')
        return 0;
    if (has(ua, "Mozilla/5") && ua[0] == 'M')
        return 1;
    return 3;
}

int browser_supports_list_height(int)
{
    return 1;
}

int browser_supports_max_height(int id)
{
    return !one_of(id, {2, 3, 4, 40});
}

int browser_is_msie4(int id)
{
    return id == 2;
}

int browser_is_msie(int id)
{
    return one_of(id, {3, 4, 40});
}

int browser_is_old_opera(int id)
{
    return one_of(id, {6, 7, 8});
}

int browser_has_css_hover(int id)
{
    return !one_of(id, {3, 4, 40});
}

int browser_access_key_mode(int id)
{
    if (one_of(id, {1, 10}))
        return 1;
    if (one_of(id, {3, 4, 40}))
        return 2;
    return 0;
}

int browser_inline_key_buttons(int id)
{
    return one_of(id, {2, 3});
}

int browser_skips_download_cache_headers(int id)
{
    return one_of(id, {2, 3});
}

int ajax_usable(int id)
{
    return ajax_switch && !one_of(id, {0, 3, 4, 5, 7});
}

int browser_body_visible(int)
{
    return 1;
}

int browser_gecko_or_generic(int id)
{
    return one_of(id, {1, 3, 10});
}
