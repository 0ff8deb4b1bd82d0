/*
 * Builds and takes the posts of three setup pages of the PBX: the subscribers' numbers and names,
 * the groups, and the devices on the internal S0 buses. The number plan is checked as a whole: its
 * input setters just collect texts in g_posted, and the posted callback merges them with the
 * stored texts, expands ranges, looks for collisions and then writes, or moves the texts to
 * g_refused for the next build to show. The other two pages bind their widgets to setters that
 * take each value by itself, and their posted callbacks refresh the derived PBX tables afterwards.
 * Those callbacks therefore have to run after the setters, and the ISDN page needs its prepare
 * step before it is built.
 */
#include "server/pbxpages/plan_pages.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "server/base/tools.h"
#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxbindings/pbx_services.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/distinct_tree.h"
#include "server/pbxdata/pbx_description.h"
#include "server/pbxdata/pbx_display_texts.h"
#include "server/pbxdata/pbx_lan.h"
#include "server/pbxdata/pbx_s0.h"
#include "server/pbxdata/pbx_subscribers.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/lan_access_lists.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/platform/jx_mem.h"
#include "server/settings/settings.h"
#include "server/webdata/session_manager.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_bingobox.h"
#include "server/webfw/visual_bool.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_multilist.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

using namespace editor_kit;

namespace
{

using editor_kit::int_arg;

// Hands the widget back, so that a call can wrap a constructor inside an argument list. It is used
// where a choice decides which other rows or fields the page shows, so that the page is rebuilt at
// once.
visual_object *submit_on_change(visual_object *widget)
{
    visual_object_set_flag(widget, VO_SUBMIT_ON_CHANGE, 1);
    return widget;
}

// Can only disable: with enabled true the widget keeps whatever state it had.
visual_object *disabled_unless(visual_object *widget, bool enabled)
{
    if (!enabled)
        visual_object_set_enabled(widget, 0);
    return widget;
}

// A choice list over the "pbx" texts prefix_0x.. of the values first..last.
visual_object *keyed_list(visual_registry *registry, const char *class_style, widget_binding_free free,
                          widget_binding_setter set, widget_binding_getter get, widget_binding_id id,
                          void *binding, const char *prefix, int first, int last)
{
    visual_object *list = visual_list_new(registry, {.class_style = class_style,
                                                     .binding = {free, set, get, id, binding},
                                                     .iterator = visual_list_iter_localized,
                                                     .argument = keyed_range_arg(prefix, first, last)});
    // The range argument was made for this list alone and is handed over to it, so nothing here
    // frees it.
    visual_list_own_iterator_arg(list);
    return list;
}

// Reads one text item as a std::string. A failed read and a null value both give "", so callers
// cannot tell a missing item from an empty one. The buffer from the pool is released here on both
// ways.
std::string stored_text(cfg_pool *pool, int ogrp, int ugrp, int index)
{
    char *value = nullptr;
    std::string out;
    if (pool_get_string(pool, ogrp, ugrp, index, &value) && value)
        out = value;
    jx_free(value);
    return out;
}

// ---------------------------------------------------------------- number plan

// The texts one post gave the inputs of the number plan (15/1 numbers, 15/0
// names, by subscriber position), held until the posted callback takes the
// post as a whole.  A refused post's texts stay for the one build that
// shows them.
struct plan_texts {
    std::string pool; // the session pool they belong to
    std::map<int, std::string> numbers;
    std::map<int, std::string> names;
    // Set by the first build after a refusal; the build that finds it set throws the texts away.
    bool shown = false;

    // Maps the item's subgroup to its map: 1 is the numbers, and anything else lands in the names.
    // The reference lets the setter insert and the lookup search through the same call.
    std::map<int, std::string> &of(int ugrp) { return ugrp == 1 ? numbers : names; }
};

// One holder for the process, not one per session. The pool name inside tells whose texts they
// are, so each use compares it with the pool at hand before it reads or clears anything.
plan_texts g_posted;
plan_texts g_refused;

// Gives "" for a null pool or a pool without a name, so that the result can be compared with a
// std::string without a null check.
const char *name_of(cfg_pool *pool)
{
    return pool && pool->name ? pool->name : "";
}

// The setter of the plan's inputs. It leaves the pool alone and copies the text into g_posted
// under the subscriber's position. Size 4 marks a text value, and value is then the characters
// themselves, whereas the getter's out points to a char pointer.
void plan_text_set(void *binding, const void *value, int size)
{
    auto *b = static_cast<item_binding *>(binding);
    if (size != 4 || !value || !b->pool)
        return;
    // The first text for another pool starts a new collection, so that texts of two pools are
    // never mixed in one check.
    if (g_posted.pool != name_of(b->pool)) {
        g_posted = {};
        g_posted.pool = name_of(b->pool);
    }
    g_posted.of(b->ugrp)[b->index] = static_cast<const char *>(value);
}

// Finds the refused text of one input, or null when the refusal belongs to another pool or held no
// text for this position. The pointer leads into g_refused and is good until that is cleared or
// replaced.
const std::string *refused_text(cfg_pool *pool, int ugrp, int index)
{
    if (!pool || g_refused.pool != name_of(pool))
        return nullptr;
    const auto &texts = g_refused.of(ugrp);
    auto it = texts.find(index);
    return it == texts.end() ? nullptr : &it->second;
}

// The getter of the plan's inputs. After a refusal it shows what the user typed instead of the
// stored text, so that a long plan need not be typed again; in other cases the ordinary item
// getter answers.
void plan_text_get(void *binding, void *out, int size)
{
    auto *b = static_cast<item_binding *>(binding);
    if (size == 4)
        if (const std::string *text = refused_text(b->pool, b->ugrp, b->index)) {
            *static_cast<char **>(out) = jx_strdup(text->c_str());
            // The getter passes on a copy made with jx_strdup, so clearing g_refused later does
            // not touch the shown text.
            return;
        }
    item_binding_get(binding, out, size);
}

// Makes an input whose getter and setter are the plan's own pair. With the ordinary item setter
// each text would reach the pool before subscriber_numbers_posted could check it against the
// others.
visual_object *plan_input(visual_registry *registry, const char *class_style, cfg_pool *pool, int ogrp,
                          int ugrp, int index, int size, int maxlength, const char *allowed)
{
    visual_object *input = visual_input_new(
        registry, {.class_style = class_style,
                   .binding = {item_binding_free, plan_text_set, plan_text_get, item_binding_field_name,
                               text_binding(pool, ogrp, ugrp, index)},
                   .size = size,
                   .maxlength = maxlength,
                   .allowed = allowed});
    // Every post brings the whole plan, so that it is checked as a whole.
    visual_object_set_flag(input, VO_STORE_EVERY_POST, 1);
    return input;
}

// The dash is allowed because a range such as "100-119" may stand in a number field.
constexpr const char *kNumberChars = "0123456789-";
// Room for two four-digit ends and the dash, as in "1000-1099": 4 + 1 + 4 = 9.
constexpr int kNumberLength = 9;

int name_length(cfg_pool *pool)
{
    // At least 1, because as_posted_back casts the length to an unsigned type: a negative value
    // would turn into a huge limit and cut nothing.
    return std::max(pool_value(pool, "extn_name_length"), 1);
}

// What the input posts back for a stored text it showed unchanged: the
// text cut to the input's length, without the characters it refuses.
std::string as_posted_back(const std::string &stored, const char *allowed, int maxlength)
{
    // The cut comes before the filter, so a dropped character does not let a later one move up.
    // With maxlength 3 and digits allowed, "1x234" is cut to "1x2" and then becomes "12", not
    // "123".
    const std::string shown = stored.substr(0, static_cast<std::size_t>(maxlength));
    char *kept = string_keep_chars(shown.c_str(), allowed, web_texts_utf8());
    std::string out = kept ? kept : "";
    jx_free(kept);
    return out;
}

// Star substitution and the line-9 option take the "9".
bool nine_reserved(cfg_pool *pool)
{
    // The same conditions under which the page enters "9" into its tree and shows its warnings.
    // Both places have to agree, or the page would warn about numbers that the post accepts.
    return !feature(pool, "simple_pbx") &&
           (byte_at(pool, CFG_SYSTEM_OPTION_17) != 0 || byte_at(pool, CFG_SYSTEM_OPTION_24) != 0);
}

// An end of a range: decimal, at least 1, at most 9999.
int range_end(const std::string &text)
{
    // strtol gives 0 for an empty text, so a missing end counts as 1: "-5" runs from 1 to 5, and
    // "5-" runs from 5 down to 1. It also stops at a second dash, so in "10-12-20" the upper end
    // is 12.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value <= 0)
        return 1;
    // The comparison is made on the long, so a value too large for an int becomes 9999 before the
    // cast.
    return value > 9998 ? 9999 : static_cast<int>(value);
}

// Ranges "A-B" fill the subscribers from i on with A, A +- 1, ... B (as many
// as are left), named after T; longer numbers keep their first four digits.
void expand_ranges(std::vector<std::string> &numbers, std::vector<std::string> &names)
{
    // Works in place on the merged plan, so stored texts go through it as well as posted ones.
    // Both vectors must have the same length, since names are read and written at the positions of
    // the numbers.
    const int count = static_cast<int>(numbers.size());
    for (int i = 0; i < count;) {
        const std::string n = numbers[i];
        // A copy is needed, because the loop below overwrites names[i] in its first step. A
        // reference would make the second name out of the first, "Desk 10 11" instead of "Desk
        // 11".
        const std::string t = names[i];
        const std::size_t dash = n.find('-');
        if (dash == std::string::npos) {
            if (n.size() > 4)
                numbers[i] = n.substr(0, 4);
            ++i;
            continue;
        }
        const int a = range_end(n.substr(0, dash));
        const int b = range_end(n.substr(dash + 1));
        const int step = b < a ? -1 : 1;
        const int steps = std::abs(b - a);
        // Moves i itself, so filled subscribers are not looked at again and whatever they held is
        // replaced. For "20-22" named "Desk" at position 3 of 5, positions 3 and 4 become 20 "Desk
        // 20" and 21 "Desk 21"; i is then 5 and 22 is left out. At least one step runs, which
        // keeps the outer loop moving.
        for (int k = 0, v = a; k <= steps && i < count; ++k, v += step, ++i) {
            numbers[i] = std::to_string(v);
            // An unnamed range clears the names it covers. The cut at 12 counts the number too, so
            // a name of 12 or more characters loses it.
            names[i] = t.empty() ? std::string() : (t + " " + std::to_string(v)).substr(0, 12);
        }
    }
}

// The number as the PBX compares it ("" for none).
std::string plan_number(const std::string &text)
{
    // Leading zeros vanish, so "012" and "12" count as the same number, and "0" counts as none. A
    // range text yields its first end: "20-25" becomes "20".
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return value > 0 ? std::to_string(value) : std::string();
}

// True when one text begins with the other, equal texts included: "12" and "123" are related, "12"
// and "132" are not. An empty text would be related to everything, so the caller leaves empty ones
// out.
bool prefix_related(const std::string &a, const std::string &b)
{
    const std::size_t n = std::min(a.size(), b.size());
    return a.compare(0, n, b, 0, n) == 0;
}

// The first changed number that collides with another number or with the
// reserved "9"; none when the plan stays prefix-free where it changed.
const std::string *first_collision(const std::vector<std::string> &numbers, const std::vector<bool> &changed,
                                   bool nine)
{
    // Looks only from the changed numbers, but compares them with all others. A collision between
    // two untouched numbers therefore does not block a post that changes something else, while a
    // new "12" is refused beside an old "123". The returned pointer leads into the numbers vector,
    // which has to outlive its use.
    const int count = static_cast<int>(numbers.size());
    for (int i = 0; i < count; ++i) {
        if (!changed[i] || numbers[i].empty())
            continue;
        if (nine && numbers[i][0] == '9')
            return &numbers[i];
        for (int j = 0; j < count; ++j)
            if (j != i && !numbers[j].empty() && prefix_related(numbers[i], numbers[j]))
                return &numbers[i];
    }
    return nullptr;
}

} // namespace

// Builds the plan as one table that is filled downwards, column by column. With fnp a row holds
// user, number and name, and the shown numbers are entered into a tree that reports collisions;
// without it there are just user and name. It also ends the life of the texts held from earlier
// posts, before any input is made.
void subscriber_numbers_page(navigator_page *page, visual_registry *registry)
{
    navigator_object *navigator = page->navigator;
    cfg_pool *pool = session_pool(navigator);
    visual_object *content = page_start(page, registry);
    if (!pool)
        return;
    // Texts of a post are the posted callback's only: none outlive a build.
    if (g_posted.pool == name_of(pool))
        g_posted = {};
    // Refused texts are shown by the one build that follows the refusal.
    if (g_refused.pool == name_of(pool)) {
        // The first build after a refusal sets the flag and leaves the texts, because refused_text
        // and the inputs' getters still need them. A second build finds the flag set and clears
        // them, so a reload shows the stored plan again.
        if (g_refused.shown)
            g_refused = {};
        else
            g_refused.shown = true;
    }
    const bool fnp = feature(pool, "fnp");
    const bool simple = feature(pool, "simple_pbx");
    const bool printing = registry->print_mode != 0;

    distinct_tree *tree = distinct_tree_new();
    // The digits go in first, then a reserved "9", then the numbers in the order shown. With the
    // "9" entered before them, a clash with it is reported at the subscriber's number.
    for (char c = '0'; c <= '9'; ++c)
        distinct_tree_add_char(tree, c);
    int collisions = 0;
    if (!simple) {
        if (byte_at(pool, CFG_SYSTEM_OPTION_17)) {
            distinct_tree_insert(tree, "9");
            visual_container_add(content, visual_text_new(registry, "error", text("text_starsubst_warn"), 0));
            visual_container_add(content, page_line_breaks(registry, 1));
        }
        if (byte_at(pool, CFG_SYSTEM_OPTION_24)) {
            // With both options on, "9" is inserted twice. The result is ignored here, so the
            // second insert does not count as a collision.
            distinct_tree_insert(tree, "9");
            visual_container_add(content, visual_text_new(registry, "error", text("text_line_9_warn"), 0));
            visual_container_add(content, page_line_breaks(registry, 1));
        }
    }
    // Receives the collision warning, which stands above the table.
    visual_object *warning = visual_container_new(registry, nullptr, nullptr);
    // Added while still empty, because collisions are known only once the rows below have been
    // built; the text is put in after the loop.
    visual_container_add(content, warning);

    int height = navigator->session ? variables_get_int(navigator->session->vars, "page_height") : 0;
    // A height of 800 gives (800 - 150) / 25 = 26 rows. Without a session or a known height the
    // result is -6, which the next check turns into 2.
    int rows_per_column = (height - 150) / 25;
    if (rows_per_column <= 0)
        rows_per_column = 2;

    // With fnp the subscriber at position 0 is left out of the table; without it the table starts
    // there.
    int first_shown = 1;
    bool show_all = true;
    if (!fnp) {
        first_shown = 0;
        if (!printing && !simple) {
            visual_object *view = visual_list_new_box(
                registry, {.binding = {session_var_binding_free, as_setter<session_var_set>, session_var_get,
                                       session_var_binding_field_name,
                                       new_session_var_binding(pool, navigator, "un_view", "un_view", 1)},
                           .iterator = visual_list_iter_localized,
                           .argument = keyed_range_arg("text_un_view_val", 0, 1)});
            visual_list_own_iterator_arg(view);
            submit_on_change(view);
            visual_container_add(content, view);
            visual_container_add(content, page_line_breaks(registry, 1));
        }
        // The view defaults to 0, so subscribers of kind 0x8000 stay hidden until the user picks
        // the other view. Printing offers no list but follows the same choice.
        show_all = nav_int(navigator, "un_view", 0) != 0;
    } else if (simple) {
        show_all = false;
    }

    // The frame's content cell takes the width its contents ask for: on
    // screen the scroller asks for none (inline-size containment), so a
    // wide plan scrolls inside it and the page keeps the window's width.
    visual_object *scroller =
        visual_container_new(registry,
                             printing ? "@display:block;width:100%;overflow:auto"
                                      : "@display:block;width:100%;overflow:auto;contain:inline-size",
                             nullptr);
    visual_container_add(content, scroller);
    visual_object *table = visual_table_new(registry, nullptr, page->name, 0);
    visual_table_set_nowrap(table, 0);
    visual_container_add(scroller, table);

    const int first = first_subscriber(pool);
    const int count = subscriber_count(pool);
    const int names_length = name_length(pool);
    int r = 0;
    int c = 0;
    int shown = 0;
    for (int i = first_shown; i < count; ++i) {
        // i is the position that the pool items and the held texts are keyed by; subscriber is the
        // PBX's own index. With a first subscriber of 10, position 3 is subscriber 13. The two
        // must not be exchanged in the calls below.
        const int subscriber = i + first;
        // Skipped before r is advanced, so hidden subscribers leave no gap in the columns.
        if (!show_all && subscriber_kind_of(pool, subscriber) == 0x8000)
            continue;
        // With 26 rows per column, the 27th shown subscriber goes to the top of the second column.
        // Once c is 100 there is no further wrap, and the last column simply grows downwards.
        if (r >= rows_per_column && c < 100) {
            r = 0;
            ++c;
        }
        if (r == 0)
            visual_table_add_header_text(table, text(fnp ? "cfg_user_number_name" : "cfg_user_name_optional"),
                                         nullptr, fnp ? 3 : 2, 255);
        visual_table_row *row = nullptr;
        // The first column creates the rows and later ones append their cells to them. A later
        // column needs new rows only where it grows longer than the table, as the last one can.
        if (c == 0 || r >= visual_table_row_count(table))
            row = visual_table_add_row(table, nullptr);
        else
            row = visual_table_rows(table)->at(static_cast<std::size_t>(r));
        add_cell(row, pbx_user_cell(page, registry, subscriber, fnp ? -1 : 0));
        if (fnp) {
            bool colliding = false;
            const std::string *refused = refused_text(pool, 1, i);
            const int extension = subscriber_to_extension(pool, subscriber);
            // After a refusal the check runs on the typed number, so the marks fit what the input
            // shows. Otherwise it uses the subscriber's present extension, where 0 means none and
            // leaves the number empty.
            const std::string number =
                refused ? plan_number(*refused) : (extension ? std::to_string(extension) : "");
            // The tree refuses the later of two clashing numbers, so that one gets the error style
            // while the earlier stays plain.
            if (!number.empty() && !distinct_tree_insert(tree, number.c_str())) {
                colliding = true;
                ++collisions;
            }
            // Marks what the refused post had changed, even if this number is not the one that
            // clashed. It is not counted in collisions, so it alone does not raise the warning.
            // CFG_SUBSCRIBER_NUMBER(i) stands for three arguments: group, subgroup and index.
            if (refused && *refused != stored_text(pool, CFG_SUBSCRIBER_NUMBER(i)))
                colliding = true;
            visual_object *input = plan_input(registry, colliding ? "inputelementerror" : "inputelement",
                                              pool, CFG_SUBSCRIBER_NUMBER(i), 6, kNumberLength, kNumberChars);
            add_cell(row, disabled_unless(input, !simple));
        }
        add_cell(row, plan_input(registry, "inputelement", pool, CFG_SUBSCRIBER_NAME(i), names_length + 2,
                                 names_length, name_chars()));
        ++shown;
        ++r;
    }
    // An empty table on screen gets a button that leads to the page for the phone ports; a
    // printout does without it.
    if (!printing && shown == 0)
        visual_container_add(content,
                             visual_nav_button_new(registry, {.class_style = "navbutton",
                                                              .kind = 0,
                                                              .label = text("err_no_users"),
                                                              .image = "/images/dot.gif",
                                                              .id = "profi_phone_ports",
                                                              .target = "profi_phone_ports_analog"}));
    if (collisions > 0)
        visual_container_add(warning, visual_text_new(registry, "error", text("text_collision_warn"), 0));
    visual_registry_add(registry, page_hidden_submit(registry));
    // The one early return lies before the tree is made, so this single release is enough.
    distinct_tree_free(tree);
}

// Takes the post as a whole: merge the posted texts over the stored ones, expand ranges, check,
// then write the differences. Up to the check nothing is written, so a refused post changes
// neither numbers nor names.
void subscriber_numbers_posted(navigator_page *page)
{
    // Both holders are emptied before anything can return, so no text survives into a later post.
    // The explicit reset is needed because a moved-from object may still hold something.
    plan_texts posted = std::move(g_posted);
    g_posted = {};
    g_refused = {};
    cfg_pool *pool = session_pool(page->navigator);
    if (!pool || !pool->loaded)
        return;
    // Texts collected for another pool are dropped. The stored plan then goes through the rest of
    // the steps by itself.
    if (posted.pool != name_of(pool))
        posted = {};
    const int count = subscriber_count(pool);
    // Working and stored texts by subscriber position. The stored copies stay untouched, so that
    // the end of the function can tell what has to be written.
    std::vector<std::string> numbers(count), names(count), stored_numbers(count), stored_names(count);
    for (int i = 0; i < count; ++i) {
        stored_names[i] = names[i] = stored_text(pool, CFG_SUBSCRIBER_NAME(i));
        stored_numbers[i] = numbers[i] = stored_text(pool, CFG_SUBSCRIBER_NUMBER(i));
    }
    // A text posted back as it was shown is no change, also where the input
    // could not show the stored text as it is.
    const int names_length = name_length(pool);
    // The position comes from the posted input, so it is held against the present count before it
    // is used as an index. With a length of 10, the stored name "Switchboard" is shown and posted
    // back as "Switchboar"; the comparison sees no change and the full name stays.
    for (const auto &[i, t] : posted.names)
        if (i >= 0 && i < count && t != as_posted_back(stored_names[i], name_chars(), names_length))
            names[i] = t;
    const bool fnp = feature(pool, "fnp");
    if (fnp) {
        for (const auto &[i, t] : posted.numbers)
            if (i >= 0 && i < count && t != as_posted_back(stored_numbers[i], kNumberChars, kNumberLength))
                numbers[i] = t;
        // Must come before the check, so that the numbers made from a range are checked like typed
        // ones. It may rewrite names too, which is why the names are written only after it.
        expand_ranges(numbers, names);
        std::vector<std::string> compared(count);
        std::vector<bool> changed(count);
        for (int i = 0; i < count; ++i) {
            compared[i] = plan_number(numbers[i]);
            // Compared in the form the PBX uses: going from "12" to "012" is no change for the
            // collision check. The loop that writes compares the texts as they stand and still
            // stores the new one.
            changed[i] = compared[i] != plan_number(stored_numbers[i]);
        }
        if (const std::string *number = first_collision(compared, changed, nine_reserved(pool))) {
            // An input error: the plan keeps what it had.
            input_error("text_number_collision", number->c_str());
            // Keeps the texts as typed, with ranges not expanded, so that the inputs show the
            // user's own entry. The shown flag arrives false with them, which gives them their one
            // build.
            g_refused = std::move(posted);
            // Set again because the post may have been emptied above, and its pool name with it.
            g_refused.pool = name_of(pool);
            pbx_info_load_numbers(pool);
            return;
        }
        // Numbers are written only with fnp, and only after the whole plan has passed; items whose
        // text is the same are not written.
        for (int i = 0; i < count; ++i)
            if (numbers[i] != stored_numbers[i])
                pool_set_string(pool, CFG_SUBSCRIBER_NUMBER(i), numbers[i].c_str(), 0);
    }
    for (int i = 0; i < count; ++i)
        if (names[i] != stored_names[i])
            pool_set_string(pool, CFG_SUBSCRIBER_NAME(i), names[i].c_str(), 0);
    // Follows the writes, so that the numbers are loaded from the plan as it now stands.
    pbx_info_load_numbers(pool);
}

// ---------------------------------------------------------------- groups

namespace
{

// Both kinds of member chooser, the box and the multi-list, pass this one mask to their filters,
// so that a group is offered the same kinds of subscriber in either form.
constexpr int kMemberKinds = 0x83745F;

// The announcement interval: seconds as "n s", stored as a word clamped
// to 10..3600.
void interval_get(void *binding, void *out, int size)
{
    auto *b = static_cast<key_param_binding *>(binding);
    if (size != 4)
        return;
    // The result of the read is not looked at: if the read leaves the value alone, the input shows
    // 0 with the unit.
    int value = 0;
    pool_get_word(b->pool, b->ogrp, b->ugrp, b->index, &value, 0);
    const std::string shown = std::to_string(value) + " " + text("text_s_short");
    *static_cast<char **>(out) = jx_strdup(shown.c_str());
}

void interval_set(void *binding, const void *value, int size)
{
    auto *b = static_cast<key_param_binding *>(binding);
    if (size != 4 || !value)
        return;
    const long seconds = std::strtol(static_cast<const char *>(value), nullptr, 10);
    // strtol stops at the first character that is no digit, so "30 s" is read as 30. "5" and an
    // empty text become 10, and "99999" becomes 3600. Clamping before the cast keeps a huge long
    // from being cut. The limits stand here and again in the binding made by the groups page, so
    // change both together.
    pool_set_word(b->pool, b->ogrp, b->ugrp, b->index, static_cast<int>(std::clamp(seconds, 10L, 3600L)), 0);
}

// A choice list for one setting of queue q. With a prefix the values show localized texts; with a
// null prefix they show as plain numbers.
visual_object *queue_list(visual_registry *registry, const char *class_style, cfg_pool *pool, int ogrp,
                          int ugrp, int q, const char *prefix, int first, int last)
{
    if (prefix)
        return keyed_list(registry, class_style, item_binding_free, as_setter<item_binding_set>,
                          item_binding_get, item_binding_field_name, flag_binding(pool, ogrp, ugrp, q),
                          prefix, first, last);
    return visual_list_new(registry,
                           {.class_style = class_style,
                            .binding = {item_binding_free, as_setter<item_binding_set>, item_binding_get,
                                        item_binding_field_name, flag_binding(pool, ogrp, ugrp, q)},
                            .iterator = visual_list_iter_range,
                            .argument = int_arg(first << 16 | last)});
}

void option_row(visual_object *table, const char *label, visual_object *widget,
                const char *label_class = "tabcell", int label_width = -1)
{
    // One line of an option table: label on the left, widget on the right. The registry is taken
    // from the widget, so the widget must have been made before the call.
    visual_table_row *row = visual_table_add_row(table, nullptr);
    visual_table_add_cell(row, visual_text_new(widget->registry, nullptr, text(label), 0), label_class,
                          label_width, 0, 1, 1);
    add_cell(row, widget);
}

// Queues whose owner is no group any more are freed; the number of free
// queues.
int repair_queues(cfg_pool *pool)
{
    // Starts from two free queues and takes one off for each whose owner is still a group. With
    // owners 21 and 30 and 21 as the only group, the second queue is set to 0 and the result is 1.
    // It writes to the pool although it runs while the page is being built.
    const int groups = pool_value(pool, "#groups");
    int free_queues = 2;
    for (int q = 0; q < 2; ++q) {
        const int owner = byte_at(pool, CFG_ATTENDANT_SUBSCRIBER(q));
        bool owned = false;
        // An owner of 0 skips the search; otherwise an unused group, whose number is also 0, would
        // pass for the owner of a free queue.
        for (int j = 0; j < groups && owner != 0 && !owned; ++j)
            owned = byte_at(pool, CFG_GROUP_SUBSCRIBER(j)) == owner;
        if (owned)
            --free_queues;
        else if (owner != 0)
            pool_set_byte(pool, CFG_ATTENDANT_SUBSCRIBER(q), 0, 0);
    }
    return free_queues;
}

} // namespace

// Shows one row per group in use and one empty row for a new group. The group's number decides how
// much of the row is built: without one there is just the chooser, without ext_grp a box of
// members, and with it a member list and option tables.
void profi_groups_page(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = session_pool(page->navigator);
    visual_object *content = page_start(page, registry);
    if (!pool)
        return;
    const bool printing = registry->print_mode != 0;
    const bool extended = feature(pool, "ext_grp");
    const bool qza = feature(pool, "qza_menu");
    const bool announcing = pool_value(pool, "am_active") != 0;
    visual_object *table = visual_table_new(registry, nullptr, page->name, 0);
    visual_container_add(content, table);
    visual_table_add_header_text(table, text("cfg_group"), nullptr, 1, 255);
    visual_table_add_header_text(table, text("cfg_group_members"), nullptr, 1, 255);

    int free_queues = 0;
    // Runs before the rows are built, because the modes offered to each group depend on how many
    // queues are free.
    if (extended && !qza)
        free_queues = repair_queues(pool);

    bool empty_shown = false;
    bool interval_shown = false;
    const int groups = pool_value(pool, "#groups");
    for (int j = 0; j < groups; ++j) {
        const int number = byte_at(pool, CFG_GROUP_SUBSCRIBER(j));
        if (number == 0) {
            // Only the first unused group gets a row. With the numbers 21, 0, 0, 22 the page shows
            // 21, one empty row and 22, and a printout shows 21 and 22.
            if (printing || empty_shown)
                continue;
            empty_shown = true;
        }
        visual_table_row *row = visual_table_add_row(table, nullptr);
        // Submits at once, since the members and options of the row can be built only when the
        // group has a number.
        add_cell(row, submit_on_change(number_chooser_list(
                          registry, key_param_binding_free, as_setter<channel_owner_set>, channel_owner_get,
                          key_param_binding_field_name,
                          new_key_param_binding(pool, CFG_GROUP_SUBSCRIBER(j), 0, number, 0), 0x8000, 1,
                          nullptr, -100)));
        if (number == 0)
            continue;
        if (!extended) {
            visual_object *box = visual_bingobox_new(
                registry,
                {.binding = {item_binding_free, as_setter<item_binding_set>, item_binding_get,
                             item_binding_field_name, reversed_block_binding(pool, CFG_GROUP_MEMBER_SET(j))},
                 .iterator = subscriber_box,
                 .argument = new_user_filter(kMemberKinds, 0xFFFF, -1),
                 .entries = 128,
                 .max_selected = 10,
                 .layout = 8});
            visual_bingobox_own_iterator_arg(box);
            visual_object_set_ajax(box, 1);
            visual_bingobox_set_collapsible(box);
            add_cell(row, box);
            continue;
        }
        const int mode = byte_at(pool, CFG_GROUP_ANNOUNCEMENT(j));
        // Mode 2 takes up a queue, so it is offered while one is free. A group that already has
        // mode 2 keeps the choice even with both queues taken; otherwise its own value would be
        // missing from the list.
        const bool ucd = announcing && !qza && (free_queues >= 1 || mode == 2);
        visual_object *box = visual_container_new(registry, nullptr, nullptr);
        add_cell(row, box);
        visual_object *members = visual_multilist_new(
            registry, {.binding = {key_param_binding_free, as_setter<member_list_set>, member_list_get,
                                   key_param_binding_field_name,
                                   new_key_param_binding(pool, CFG_GROUP_MEMBERS(j), 0, 0, 0)},
                       .iterator = subscriber_list,
                       .argument = new_number_filter(kMemberKinds, 0, nullptr),
                       .max_chosen = 10});
        // Each member shows its flag; added members start without it.
        visual_multilist_set_mode(members, 0);
        visual_multilist_own_iterator_arg(members);
        visual_object_set_ajax(members, 1);
        visual_container_add(box, members);
        if (!feature(pool, "group_options"))
            continue;
        visual_object *options = visual_table_new(registry, nullptr, nullptr, 0);
        visual_container_add(box, options);
        option_row(options, "cfg_group_sig",
                   keyed_list(registry, "listelement", item_binding_free, as_setter<item_binding_set>,
                              item_binding_get, item_binding_field_name,
                              flag_binding(pool, CFG_GROUP_SIGNALLING(j)), "cfg_grp_sig_val", 0, 3),
                   nullptr, 200);
        // Submits on change, because the queue settings further down appear or vanish with the
        // mode.
        option_row(options, "cfg_group_mode",
                   submit_on_change(keyed_list(
                       registry, "listelement", key_param_binding_free, as_setter<channel_owner_set>,
                       channel_owner_get, key_param_binding_field_name,
                       new_key_param_binding(pool, CFG_GROUP_ANNOUNCEMENT(j), 1, number, 0),
                       "cfg_grp_mode_val", 0, ucd ? 2 : 1)));
        if (qza || !announcing)
            continue;
        // Looks for the queue this group owns and shows that queue's settings. A group that owns
        // none gets no further rows.
        for (int q = 0; q < 2; ++q) {
            if (byte_at(pool, CFG_ATTENDANT_SUBSCRIBER(q)) != number)
                continue;
            option_row(options, "cfg_ucd_accept",
                       queue_list(registry, "listelement", pool, CFG_ATTENDANT_OPTION_1(q),
                                  "cfg_ucd_accept_val", 0, 1));
            option_row(options, "cfg_ucd_text_greeting",
                       queue_list(registry, nullptr, pool, CFG_ATTENDANT_OPTION_4(q), nullptr, 1, 10));
            option_row(options, "cfg_ucd_mode_greeting",
                       queue_list(registry, nullptr, pool, CFG_ATTENDANT_OPTION_2(q),
                                  "cfg_ucd_mode_greeting_val", 0, 1));
            option_row(options, "cfg_ucd_mode_calling",
                       submit_on_change(queue_list(registry, nullptr, pool, CFG_ATTENDANT_OPTION_3(q),
                                                   "cfg_ucd_mode_calling_val", 0, 1)));
            option_row(options, "cfg_ucd_text_queue",
                       queue_list(registry, nullptr, pool, CFG_ATTENDANT_OPTION_5(q), nullptr, 1, 10));
            if (feature(pool, "qza_intvl")) {
                visual_object *interval = visual_input_new(
                    registry, {.binding = {key_param_binding_free, interval_set, interval_get,
                                           key_param_binding_field_name,
                                           new_key_param_binding(pool, CFG_TIMING_7, 5, 10, 3600)},
                               .size = 20,
                               .maxlength = 20,
                               .allowed = "0123456789"});
                // One value for the whole PBX: editable where it first stands.
                option_row(options, "cfg_ucd_announce_intvl", disabled_unless(interval, !interval_shown));
                // Remembered across the groups: where a second group shows the interval, its input
                // is disabled, so that two inputs do not compete for the same item in one post.
                interval_shown = true;
            }
        }
    }
    visual_registry_add(registry, page_hidden_submit(registry));
}

int profi_groups_enabled(navigator_page *page)
{
    return feature(session_pool(page->navigator), "groups") ? 1 : 0;
}

// Runs after the setters have stored the groups, so that the subscriber kinds are worked out from
// the new state.
void profi_groups_posted(navigator_page *page)
{
    if (cfg_pool *pool = session_pool(page->navigator))
        pbx_info_subscriber_kinds(pool);
}

// ---------------------------------------------------------------- internal ISDN devices

namespace
{

// Names one value of one device by bus, place on the bus and field number. This page uses 1 for
// the subscriber, 2 and 3 for the two check boxes and 4 for the device type.
field_binding *device_field(cfg_pool *pool, int bus, int device, int field)
{
    return new_field_binding(pool, bus, device, field);
}

visual_object *device_check(visual_registry *registry, cfg_pool *pool, int bus, int device, int field)
{
    return visual_bool_new(
        registry, {.binding = {field_binding_free, as_setter<internal_s0_field_set>, internal_s0_field_get,
                               field_binding_field_name, device_field(pool, bus, device, field)}});
}

} // namespace

// Goes through the modules in order and, for each, through the bus records that belong to its
// slot, so that buses of one module stand together. Each bus gets a table of its devices and a
// second small one for its options.
void profi_isdn_devices_page(navigator_page *page, visual_registry *registry)
{
    cfg_pool *pool = session_pool(page->navigator);
    visual_object *content = page_start(page, registry);
    if (!pool)
        return;
    const bool printing = registry->print_mode != 0;
    const bool simple = feature(pool, "simple_pbx");
    const bool costs = feature(pool, "costs");
    const int free_numbers = internal_s0_free_numbers(pool);
    // Bounded by BUS_DEVICES, because l indexes the subscriber bytes of the bus record below.
    const int positions = std::min(pool_value(pool, "#int_s0_extn"), static_cast<int>(BUS_DEVICES));
    visual_object *table = visual_table_new(registry, nullptr, page->name, 0);
    visual_container_add(content, table);

    int listed = 0;
    int previous_slot = -1;
    const int modules = std::max<int>(pool->module_count, 0);
    for (int j = 0; j < modules; ++j) {
        const int slot = slot_module_index(pool, j);
        for (int k = 0; k < PBX_S0_PORTS; ++k) {
            std::uint8_t *bus = internal_s0_record(pool, k);
            // The first missing or unused record ends the search, so the records must be filled
            // without gaps.
            if (!bus || bus[BUS_SLOT] == PBX_NONE)
                break;
            if (bus[BUS_SLOT] != slot)
                continue;
            const std::uint8_t *s0 = s0_port_record(pool, bus[BUS_S0]);
            // A bus without a port record counts as port 0 with no flags, and so gets no LAN
            // access tables.
            const int flags = s0 ? s0_port_flags(s0) : 0;
            const int port_number = s0 ? s0[S0_NUMBER] : 0;
            const char *slot_class = slot_row_class(pool, bus[BUS_SLOT]);
            visual_table_row *row = visual_table_add_row(table, nullptr);
            // previous_slot is -1 until a bus has been shown. The comparison has to come before it
            // is updated below.
            const bool first_of_module = bus[BUS_SLOT] != previous_slot;
            if (first_of_module) {
                // A module after the first one uses the row just made as a spacer and takes a new
                // one for the slot cell. The bus itself then follows in a row of its own.
                if (previous_slot != -1)
                    row = visual_table_add_row(table, nullptr);
                if (visual_object *cell = pbx_slot_cell(page, registry, slot_class, bus[BUS_SLOT]))
                    add_cell(row, cell, slot_class, 120);
                row = visual_table_add_row(table, nullptr);
            }
            previous_slot = bus[BUS_SLOT];

            visual_object *unit = visual_container_new(registry, nullptr, nullptr);
            visual_container_add(
                unit, pbx_unit_cell(page, registry, nullptr, bus[BUS_SHOWN], nullptr,
                                    keyed_text("cfg_s0_unit_val", static_cast<unsigned>(flags)).c_str()));
            if (flags & S0_LAN && s0) {
                visual_container_add(unit, lan_access_group_table(registry, "text", pool,
                                                                  CFG_LAN_ACCESS_KIND_16, j, s0[S0_PORT]));
                visual_container_add(unit, lan_access_group_table(registry, "text", pool,
                                                                  CFG_LAN_ACCESS_KIND_17, j, s0[S0_PORT]));
            }
            add_cell(row, unit, slot_class, 120);

            visual_object *cell = visual_container_new(registry, nullptr, nullptr);
            add_cell(row, cell);
            visual_object *devices = visual_table_new(registry, "@width:100%", nullptr, 0);
            visual_container_add(cell, devices);
            // Column titles stand only over the first bus of a module. The later tables hide
            // theirs and rely on the fixed cell widths to line up beneath it.
            if (first_of_module) {
                visual_table_add_header_text(devices, text("cfg_internal_s0_users"), nullptr, 1, 255);
                visual_table_add_header_text(
                    devices,
                    text(feature(pool, "use_capi_app_type") ? "cfg_capi_app_type" : "cfg_phone_type"),
                    nullptr, 1, 255);
                if (costs)
                    visual_table_add_header_text(devices, text("cfg_internal_s0_connect_fac"), nullptr, 1,
                                                 255);
                visual_table_add_header_text(devices, text("cfg_internal_s0_zero_prefix"), nullptr, 1, 255);
            } else {
                visual_table_hide_header(devices);
            }
            const bool may_offer = !printing && !simple && free_numbers > 0;
            const int lan_subscriber = lan_module_subscriber(pool, bus[BUS_SLOT]);
            bool offered = false;
            int l = 0;
            // Lists the devices up to the first free place. There the loop ends, or adds one empty
            // line for a new device if that is allowed. With two devices on the bus, l stops at 2
            // and the third line is the empty one.
            for (; l < positions; ++l) {
                const int number = bus[BUS_SUBSCRIBER + l];
                if (number == 0) {
                    if (!may_offer)
                        break;
                    offered = true;
                }
                // The subscriber that belongs to the LAN module itself is shown, but cannot be
                // changed here.
                const bool read_only = number != 0 && number == lan_subscriber;
                visual_table_row *device = visual_table_add_row(devices, nullptr);
                // Submits on change, because the fields for type and options exist only for a
                // place that has a subscriber.
                visual_object *chooser = submit_on_change(number_chooser_list(
                    registry, field_binding_free, as_setter<internal_s0_field_set>, internal_s0_field_get,
                    field_binding_field_name, device_field(pool, k, l, 1), 0x8410, 1, nullptr, -100));
                add_cell(device, disabled_unless(chooser, !read_only && !simple), "tabcell@width:14em");
                if (read_only || offered) {
                    for (int e = 0; e < 3; ++e)
                        empty_cell(device, "tabcell@width:10em");
                } else {
                    add_cell(device,
                             keyed_list(registry, "listelement@width:9em", field_binding_free,
                                        as_setter<internal_s0_field_set>, internal_s0_field_get,
                                        field_binding_field_name, device_field(pool, k, l, 4),
                                        "cfg_isdn_dev_type_val", 0, 2),
                             "tabcell@width:10em");
                    if (costs)
                        add_cell(device, device_check(registry, pool, k, l, 2), "tabcell@width:10em");
                    add_cell(device, device_check(registry, pool, k, l, 3), "tabcell@width:10em");
                }
                if (offered)
                    break;
            }
            // l is the number of taken places when the loop ends without an empty line. The note
            // appears when it has reached BUS_DEVICES, or when no number is left to give to a new
            // device.
            if ((!offered && l >= BUS_DEVICES) || free_numbers == 0) {
                visual_table_row *note = visual_table_add_row(devices, nullptr);
                add_cell(note, visual_text_new(registry, "text", text("text_no_free_isdn"), 0), "tabcell", -1,
                         0, costs ? 4 : 3);
            }

            // No id of its own: every bus has one such table.
            visual_object *options = visual_table_new(registry, nullptr, nullptr, 0);
            visual_table_hide_header(options);
            visual_container_add(cell, options);
            visual_table_row *option = visual_table_add_row(options, nullptr);
            if (feature(pool, "is0_def_nr")) {
                add_cell(option, visual_text_new(registry, nullptr, text("cfg_isdn_dev_def_nr"), 0), "textb");
                visual_object *def = number_chooser_list(
                    registry, item_binding_free, as_setter<item_binding_set>, item_binding_get,
                    item_binding_field_name, flag_binding(pool, CFG_S0_INT_SUBSCRIBER(port_number)),
                    static_cast<int>(0xFFFFFFFF), 0, nullptr, -100);
                // The list is shown wherever the PBX has a default number, but can be changed only
                // where the second feature allows it.
                add_cell(option, disabled_unless(def, feature(pool, "is0_def_nr_editable")));
            }
            // The bus type is shown only in remote mode, and not for ports flagged as USB or LAN.
            if (remote_pbx_mode && !(flags & (S0_USB | S0_LAN)) && feature(pool, "bus_type")) {
                add_cell(option, visual_text_new(registry, nullptr, text("cfg_bus_type"), 0), "textb");
                add_cell(option,
                         submit_on_change(keyed_list(
                             registry, "listelement", item_binding_free, as_setter<item_binding_set>,
                             item_binding_get, item_binding_field_name,
                             flag_binding(pool, CFG_S0_INT_BUS_TYPE(port_number), {.reset_required = 1}),
                             "cfg_bus_type_val", 0, 1)));
            }
            ++listed;
        }
    }
    // Counts buses, not devices: a bus with no devices still has its row. With no bus at all, the
    // page offers the way to the hardware page.
    if (!printing && listed == 0)
        visual_container_add(content, visual_nav_button_new(registry, {.class_style = "navbutton",
                                                                       .kind = 0,
                                                                       .label = text("err_no_internal_s0"),
                                                                       .image = "/images/dot.gif",
                                                                       .id = "profi_hardware",
                                                                       .target = "profi_hardware"}));
    visual_registry_add(registry, page_hidden_submit(registry));
}

// The page is there only with a pool that has at least one internal S0 port.
int profi_isdn_devices_enabled(navigator_page *page)
{
    cfg_pool *pool = session_pool(page->navigator);
    return pool && pool_value(pool, "#s0_int") > 0 ? 1 : 0;
}

// Loads the port and bus records that the page reads through s0_port_record and
// internal_s0_record, so it has to run before the page is built.
void profi_isdn_devices_prepare(navigator_page *page)
{
    if (cfg_pool *pool = session_pool(page->navigator)) {
        pbx_info_s0_ports(pool);
        pbx_info_internal_s0(pool);
    }
}

void profi_isdn_devices_posted(navigator_page *page)
{
    if (cfg_pool *pool = session_pool(page->navigator)) {
        // The setters of this page change fields of the bus records, and this call stores those
        // together. The subscriber kinds come after it, so that they follow the stored devices.
        internal_s0_store(pool);
        pbx_info_subscriber_kinds(pool);
    }
}
