/*
 * Handles the tags that the smart-text parser meets in page texts. A handler gets the tag's
 * argument and the widget being filled, and returns an object to insert or null when there is
 * nothing separate to add. The two choosing tags share one path: they look up a switch in the
 * session's pool, cut the matching braced text out of the argument and parse it into the same
 * widget. Pool and current page are both reached through the widget's registry and its navigator.
 */
#include "server/pbxpages/smart_text_tags.h"

#include <string>
#include <string_view>

#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/webfw/html_escape.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_smarttext.h"
#include "server/webfw/visual_text.h"

namespace
{

cfg_pool *pool_of(visual_object *widget)
{
    navigator_object *navigator = widget->registry ? widget->registry->navigator : nullptr;
    return navigator ? session_pool(navigator) : nullptr;
}

// The first brace group at or after from: [start, end) of its inner text,
// or false.  Inner braces are kept.
bool brace_group(std::string_view text, std::size_t from, std::size_t &start, std::size_t &end)
{
    // Depth tells the group's own braces from inner ones: "{a{b}c}" gives start 1 and end 6, so
    // the text is "a{b}c". On false, start may already have been changed.
    int depth = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] == '{') {
            if (depth++ == 0)
                start = i + 1;
        } else if (text[i] == '}') {
            if (depth == 1) {
                end = i;
                return true;
            }
            if (depth > 0)
                --depth;
        }
    }
    return false;
}

visual_object *choose(const char *argument, visual_object *widget, bool from_values)
{
    std::string_view text = argument ? argument : "";
    std::size_t comma = text.find(',');
    if (comma == std::string_view::npos || comma == 0)
        return nullptr;
    std::string name(text.substr(0, comma));
    cfg_pool *pool = pool_of(widget);
    // Without a pool the switch counts as off, so the second text is chosen.
    variables *set = pool ? (from_values ? pool->pbx_values : pool->pbx_features) : nullptr;
    const bool on = set && variables_get_int(set, name.c_str()) != 0;
    std::size_t start = 0, end = 0;
    // The first group is needed even when the switch is off, because its end is where the search
    // for the second begins. In "moh,{yes}{no}" the first spans 5 to 8 and the second 10 to 12.
    // Off with a single group gives nothing.
    if (!brace_group(text, comma + 1, start, end))
        return nullptr;
    if (!on && !brace_group(text, end + 1, start, end))
        return nullptr;
    // Parsing the chosen text again lets tags nested in it work; the copy supplies the terminating
    // null that a string_view part lacks.
    visual_smarttext_parse(widget, std::string(text.substr(start, end - start)).c_str());
    return nullptr;
}

visual_object *tag_feature(const char *argument, visual_object *widget)
{
    return choose(argument, widget, false);
}

visual_object *tag_tvalue(const char *argument, visual_object *widget)
{
    return choose(argument, widget, true);
}

visual_object *tag_value(const char *argument, visual_object *widget)
{
    cfg_pool *pool = pool_of(widget);
    const char *value = pool && argument ? variables_get(pool->pbx_values, argument) : nullptr;
    return visual_generic_new(widget->registry, nullptr,
                              html_new(nullptr, nullptr, html_encode(value ? value : ""), 0));
}

visual_object *tag_section(const char *argument, visual_object *widget)
{
    return visual_generic_new(widget->registry, nullptr,
                              html_new("p", "section", html_encode(argument ? argument : ""), HTML_WITH_END));
}

visual_object *tag_wizard(const char *argument, visual_object *widget)
{
    navigator_object *navigator = widget->registry ? widget->registry->navigator : nullptr;
    const char *current = navigator ? navigator_current(navigator) : nullptr;
    navigator_page *page = current ? navigator_find(navigator, current) : nullptr;
    // The object stored under this name must be a navigator_wizard, as the cast checks nothing.
    auto *wizard = page && argument
                       ? static_cast<navigator_wizard *>(navigator_object_get(navigator, argument))
                       : nullptr;
    if (!wizard)
        return visual_text_new(widget->registry, "error", "wizard-error", 0);
    return navigator_wizard_arrows(wizard, page, "helptext", nullptr, "cw", "pagejump", "images/wiz.gif");
}

} // namespace

void smart_text_tags_register()
{
    // The function table has to exist before the tags are entered in it.
    smarttext_functions_init();
    smarttext_register_function("feature", tag_feature);
    smarttext_register_function("tvalue", tag_tvalue);
    smarttext_register_function("value", tag_value);
    smarttext_register_function("section", tag_section);
    smarttext_register_function("wizard", tag_wizard);
}

void smart_text_tags_free()
{
    smarttext_functions_release();
}
