/*
 * Builds the page element that edits the phonebook entries held in the configuration pool, and
 * handles its letter, paging and entry-choice controls. phonebook_editor reads the names and
 * numbers in one pass, derives the letter bar, the next free entry and the filtered list from
 * them, and binds the inputs to the pool items through a checked setter. The view state lives in
 * navigator variables: pb_searchmask, pb_prev_searchmask, pb_offset, pb_sort and pb_ee. The click
 * handlers only change these variables, so their effect shows when phonebook_editor next builds
 * the page, which also corrects offsets and entry indexes that no longer fit.
 */
#include "server/pbxpages/components/phonebook_editor.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/pbxbindings/pbx_extra.h"
#include "server/pbxdata/cfg_elements.h"
#include "server/pbxdata/cfgpool.h"
#include "server/pbxdata/pbx_keypad_search.h"
#include "server/pbxdata/pool_access.h"
#include "server/pbxpages/components/editor_kit.h"
#include "server/pbxpages/components/setup_frame.h"
#include "server/platform/jx_mem.h"
#include "server/webdata/session_manager.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_input.h"
#include "server/webfw/visual_list.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_table.h"
#include "server/webfw/visual_text.h"

using namespace editor_kit;

namespace
{

// Must differ from NUMBER_LENGTH: checked_text_set recognises a name field solely by its Length
// being equal to this value.
constexpr int NAME_LENGTH = 16;
constexpr int NUMBER_LENGTH = 24;
// As long as NUMBER_LENGTH, so a complete number can serve as the mask. It limits the input in the
// letter bar and is enforced again in phonebook_editor.
constexpr int MASK_LENGTH = 24;
// Initial letters as the PBX sorts them (Latin-1).
constexpr const char LETTERS[] = "0123456789A\xC4"
                                 "BCDEFGHIJKLMNO\xD6"
                                 "PQRSTU\xDC"
                                 "VWXYZ\xDF";

// Undoes int_arg for values carried in a void pointer. Going through the signed intptr_t keeps
// negative values such as the page-up delta intact.
int int_of_arg(void *value)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(value));
}

unsigned char upper(unsigned char c)
{
    // In Latin-1 the small letters lie 0x20 above their capitals, accented ones included: 0xE4
    // becomes 0xC4. 0xF7 is the division sign and is left out, as it would turn into the
    // multiplication sign. 0xDF and 0xFF have no capital in Latin-1 and stay as they are.
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return static_cast<unsigned char>(c - 0x20);
    return c;
}

const char *skip_blanks(const char *text)
{
    while (*text == ' ')
        ++text;
    return text;
}

// Case-insensitive agreement over the length of the shorter text.
bool agrees(const char *a, const char *b)
{
    // The loop ends at the shorter text, so the agreement works both ways: "mi" agrees with
    // "Miller", and "Miller" agrees with the entry "Mi". An empty text agrees with everything,
    // which is why callers test for empty names and numbers first.
    for (; *a && *b; ++a, ++b)
        if (upper(static_cast<unsigned char>(*a)) != upper(static_cast<unsigned char>(*b)))
            return false;
    return true;
}

// Copies a pool string into a std::string and releases the pool's buffer, so callers own nothing.
// An item without text gives "". The CFG_PHONEBOOK_NAME and CFG_PHONEBOOK_NUMBER macros supply
// ogrp, ugrp and k together as three arguments.
std::string entry_text(cfg_pool *pool, int ogrp, int ugrp, int k)
{
    char *text = nullptr;
    pool_get_string(pool, ogrp, ugrp, k, &text);
    std::string s = text ? text : "";
    jx_free(text);
    return s;
}

// An unset variable and an empty one both return "". Only the present flag tells them apart, and
// phonebook_editor needs that to notice the first display.
std::string variable(navigator_object *navigator, const char *name, bool *present = nullptr)
{
    const char *text = navigator && navigator->vars ? variables_get(navigator->vars, name) : nullptr;
    if (present)
        *present = text != nullptr;
    return text ? text : "";
}

// Takes 180 off the page height for everything around the list and counts 30 for each row: a
// height of 768 gives 588 / 30 = 19 rows. A small or non-numeric height would give zero or less,
// so the result is raised to 1; otherwise paging would not advance.
int rows_per_page(navigator_page *page)
{
    const session_object *session = page->navigator ? page->navigator->session : nullptr;
    const char *height = session && session->vars ? variables_get(session->vars, "page_height") : nullptr;
    // Without a known height the page shows a screenful of ten.
    const int rows = height ? (std::atoi(height) - 180) / 30 : 10;
    return std::max(rows, 1);
}

// The checked setters of names and numbers: a text with other characters
// or longer than the PBX keeps is refused and the entry stays.
template <int Length> void checked_text_set(void *binding, const void *value, int size)
{
    // A null value is checked as an empty text, but the original pointer is what goes on to
    // item_binding_set.
    const char *text = value ? static_cast<const char *>(value) : "";
    const char *allowed = Length == NAME_LENGTH ? name_chars() : dial_chars();
    if (!text_fits(text, allowed, Length)) {
        // Returning before item_binding_set is what leaves the pool item untouched; the refused
        // text is handed to the error report.
        input_error(Length == NAME_LENGTH ? "text_pb_name_refused" : "text_pb_number_refused", text);
        return;
    }
    item_binding_set(binding, value, size);
}

visual_object *entry_input(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp, int k, int size,
                           int maxlength)
{
    // Subgroup 0 holds the names and the other one the numbers, so ugrp alone selects the length
    // and character set to be checked. The maxlength given to the widget only limits the browser
    // input; the setter checks the posted text again.
    widget_binding_setter set = ugrp == 0 ? checked_text_set<NAME_LENGTH> : checked_text_set<NUMBER_LENGTH>;
    return visual_input_new(registry,
                            {.binding = {item_binding_free, set, item_binding_get, item_binding_field_name,
                                         text_binding(pool, ogrp, ugrp, k)},
                             .size = size,
                             .maxlength = maxlength});
}

// Receives its three arguments as void pointers from visual_generic_set_builder. It looks the name
// element up by index when it is called, so no element pointer has to stay valid between creating
// the widget and building the cell.
html_object *vanity_builder(void *pool, void *k, void *with_choices)
{
    auto *p = static_cast<cfg_pool *>(pool);
    return phonebook_vanity_cell(p, cfgp_find(p, CFG_PHONEBOOK_NAME(int_of_arg(k))),
                                 int_of_arg(with_choices));
}

visual_object *nav_var_widget_binding_input(visual_registry *registry, navigator_object *navigator,
                                            const char *id, const char *name, int size, int maxlength)
{
    widget_binding b = navigator_var_binding_of(navigator_var_binding_new(navigator, id, name, 0, 0));
    return visual_input_new(registry, {.binding = b, .size = size, .maxlength = maxlength});
}

} // namespace

// Strict "comes before" on names, ignoring case and leading blanks and taking null as empty.
// Letters are ordered by their Latin-1 value.
bool phonebook_compare_names(const char *a, const char *b)
{
    const unsigned char *x = reinterpret_cast<const unsigned char *>(skip_blanks(a ? a : ""));
    const unsigned char *y = reinterpret_cast<const unsigned char *>(skip_blanks(b ? b : ""));
    for (; *x && *y; ++x, ++y)
        if (upper(*x) != upper(*y))
            return upper(*x) < upper(*y);
    // Reached when one name is a prefix of the other: the shorter comes first, so "Mill" precedes
    // "Miller". Equal names give false both ways, as std::stable_sort requires of its comparison.
    return *x == 0 && *y != 0;
}

// List iterator over all phonebook entries, giving 1 for each entry filled in and 0 past the end.
// Occupied entries are listed too but cannot be selected, so the user can only pick a free one.
int phonebook_free_entries(visual_list_entry *entry, void *pool, void *)
{
    auto *p = static_cast<cfg_pool *>(pool);
    if (!p)
        return 0;
    const int count = pool_value(p, "#pb");
    int i;
    // A counter of -2 asks for the single entry whose index is already in value and leaves the
    // counter alone. Any other counter is advanced by one, so starting from -1 yields entry 0
    // first.
    if (entry->counter == -2) {
        i = entry->value;
    } else {
        i = entry->counter + 1;
        entry->counter = i;
    }
    if (i < 0 || i >= count)
        return 0;
    entry->value = i;
    const std::string name = entry_text(p, CFG_PHONEBOOK_NAME(i));
    entry->not_selectable = name.empty() ? 0 : 1;
    const std::string label =
        name.empty() ? numbered("cfg_pb_entry_new_nr", i) : numbered("cfg_pb_entry_nr", i);
    std::snprintf(entry->text, VISUAL_LIST_TEXT_SIZE, "%s", label.c_str());
    return 1;
}

// Click handler shared by the letter buttons and "show all", which passes '*' and clears the mask.
// Any other character becomes a one-character mask.
void phonebook_letter_clicked(navigator_object *navigator, void *character)
{
    if (!navigator || !navigator->vars)
        return;
    // Keeps the value within one byte, so letters above 0x7F compare and convert as Latin-1
    // characters.
    const int c = int_of_arg(character) & 0xFF;
    if (c == '*') {
        variables_set(navigator->vars, "pb_searchmask", "");
    } else {
        const char mask[2] = {static_cast<char>(c), 0};
        variables_set(navigator->vars, "pb_searchmask", mask);
    }
    // The old offset counted rows of the previous selection, so the new one starts at its first
    // page.
    variables_set_int(navigator->vars, "pb_offset", 0);
}

void phonebook_page_clicked(navigator_object *navigator, void *delta)
{
    // Only the lower end is limited here, because the number of matches is not known yet. An
    // offset beyond the last match is set back to 0 by phonebook_editor.
    nav_set_int(navigator, "pb_offset", std::max(0, nav_int(navigator, "pb_offset", 0) + int_of_arg(delta)));
}

// Shows the keypad digits that dial a name: the digits alone, an error if the input gets too long,
// or the digits with an ambiguity note and, on request, a list of the other candidates. A missing
// or empty name gives an empty cell.
html_object *phonebook_vanity_cell(cfg_pool *pool, cfg_data *name_element, int with_choices)
{
    if (!pool || !name_element || name_element->dl < 1 || cfgdata_bytes(name_element)[0] == 0)
        return html_span("staticelement", "");
    // The element's data need not end in a zero byte, so the name is read up to dl bytes at most.
    const std::string typed(
        reinterpret_cast<const char *>(cfgdata_bytes(name_element)),
        strnlen(reinterpret_cast<const char *>(cfgdata_bytes(name_element)), name_element->dl));
    // One more than the number of entries, which keeps the candidate array non-empty even for a
    // phonebook of size 0.
    const int capacity = pool_value(pool, "#pb") + 1;
    std::vector<cfg_data *> candidates(static_cast<std::size_t>(capacity), nullptr);
    safestring *used = safestring_new(32, 32);
    int count = 0;
    const int result = phonebook_keypad_search(pool, CFG_PHONEBOOK_GROUP, 0, typed.c_str(), 1, used, &count,
                                               candidates.data(), capacity);
    std::string digits;
    // The search reports the characters it used; each one is translated to its key here. This must
    // happen before the safestring is freed.
    for (const char *c = safestring_cstr(used); *c; ++c)
        digits += keypad_key(static_cast<unsigned char>(*c));
    safestring_free(used);
    if (result == KEYPAD_TOO_LONG)
        return html_span("error", text("text_vanity_too_long"));
    // Only KEYPAD_DONE goes on to the ambiguity table below; every other result left at this point
    // shows just the digits.
    if (result != KEYPAD_DONE)
        return html_span("staticelement", digits.c_str());
    html_object *table = html_table_new("tabcell", 1, 5);
    html_set_attr(table, "cellpadding", "0");
    html_set_attr(table, "cellspacing", "0");
    html_table_set_cell(table, nullptr, 0, 0, -1, -1, 1, 1, 0, html_span("staticelement", digits.c_str()));
    html_table_set_cell(table, nullptr, 0, 1, -1, -1, 1, 1, 0, html_new(nullptr, nullptr, "&nbsp;", 0));
    html_table_set_cell(table, nullptr, 0, 2, -1, -1, 1, 1, 0, html_span("error", text("text_vanity_ambig")));
    html_table_set_cell(table, nullptr, 0, 3, -1, -1, 1, 1, 0, html_new(nullptr, nullptr, "&nbsp;", 0));
    if (with_choices) {
        html_object *select = html_new("select", "listelement", nullptr, HTML_WITH_END);
        // The loop is bounded by capacity as well as by count, so a count larger than the array is
        // never followed past its end.
        for (int n = 0; n < count && n < capacity; ++n) {
            // The name being shown is itself among the possible candidates and is left out, so
            // that only the entries it collides with are listed.
            if (!candidates[n] || candidates[n] == name_element)
                continue;
            char *name = pbx_to_latin1_dup(
                reinterpret_cast<const char *>(cfgdata_bytes(candidates[n])),
                static_cast<int>(
                    strnlen(reinterpret_cast<const char *>(cfgdata_bytes(candidates[n])), candidates[n]->dl)),
                nullptr, 0, nullptr);
            // Made as a span to get its text content and then retagged as an option. The value is
            // the same for all options, because the list only informs and a choice in it selects
            // nothing.
            html_object *option = html_span(nullptr, name ? name : "");
            option->tag = "option";
            html_set_attr(option, "value", "0");
            html_append_child(select, option);
            jx_free(name);
        }
        html_table_set_cell(table, nullptr, 0, 4, -1, -1, 1, 1, 0, select);
    }
    return table;
}

// Row of controls above the list: used/total count, sort choice, letter buttons, mask input and
// "show all". letters_present holds the upper-case initials in use and decides which letters are
// highlighted; the others stay clickable.
visual_object *phonebook_letter_bar(navigator_page *page, visual_registry *registry, int per_row,
                                    const char *letters_present, int free_count, int entry_count)
{
    navigator_object *navigator = page->navigator;
    visual_object *bar = visual_layout_new(registry, "menu", -1, "alpha");
    visual_layout_set_cellspacing(bar, 0);
    visual_layout_row *row = visual_layout_add_row(bar);
    char used[48];
    // Shows occupied entries against all: with 200 entries of which 150 are free it reads
    // "50/200".
    std::snprintf(used, sizeof used, "%i/%i", entry_count - free_count, entry_count);
    visual_layout_add_cell(row, -1, -1, 1, 1, 0, visual_text_new(registry, "textb", used, 0), nullptr);

    widget_binding sort =
        navigator_var_binding_of(navigator_var_binding_new(navigator, "pb_sort", "pb_sort", 1, 0));
    visual_object *sort_box =
        visual_list_new_box(registry, {.binding = sort,
                                       .iterator = visual_list_iter_localized,
                                       .argument = keyed_range_arg("text_pb_sort_val", 0, 1),
                                       .per_line = 2});
    visual_list_own_iterator_arg(sort_box);
    visual_layout_add_cell(row, -1, -1, 1, 1, 0, sort_box, nullptr);

    visual_object *letters = visual_layout_new(registry, nullptr, -1, "letter");
    visual_layout_set_cellspacing(letters, 0);
    visual_layout_set_cellpadding(letters, 1);
    visual_layout_row *letter_row = nullptr;
    // The terminating zero is not counted, leaving 40 characters, or two rows at 20 per row. The
    // literal is broken after \xC4 because the hex escape would otherwise swallow the following
    // letters B to F.
    const int length = static_cast<int>(sizeof LETTERS - 1);
    for (int n = 0; n < length; ++n) {
        if (n % std::max(per_row, 1) == 0)
            letter_row = visual_layout_add_row(letters);
        // Unsigned, so that the button id below stays positive for umlauts: 0xC4 gives ls_196, not
        // a negative number.
        const unsigned char c = static_cast<unsigned char>(LETTERS[n]);
        const char label[2] = {static_cast<char>(c), 0};
        char id[16];
        std::snprintf(id, sizeof id, "ls_%i", c);
        const bool present = letters_present && std::strchr(letters_present, c);
        visual_object *button =
            visual_nav_button_new(registry, {.class_style = present ? "bingosel" : "bingounsel",
                                             .kind = 0,
                                             .label = label,
                                             .id = id,
                                             .click = phonebook_letter_clicked,
                                             .user_data = int_arg(c)});
        visual_layout_add_cell(letter_row, 14, -1, 1, 1, 0, button, nullptr);
    }
    visual_layout_add_cell(row, -1, -1, 1, 1, 0, letters, nullptr);
    visual_layout_add_cell(row, -1, -1, 1, 1, 0, visual_text_new(registry, nullptr, text("text_filter"), 0),
                           nullptr);
    visual_layout_add_cell(
        row, -1, -1, 1, 1, 0,
        nav_var_widget_binding_input(registry, navigator, "sm", "pb_searchmask", 10, MASK_LENGTH), nullptr);
    char all_id[16];
    std::snprintf(all_id, sizeof all_id, "ls_%i", '*');
    visual_layout_add_cell(row, -1, -1, 1, 1, 0,
                           visual_nav_button_new(registry, {.class_style = nullptr,
                                                            .label = text("text_show_all"),
                                                            .id = all_id,
                                                            .click = phonebook_letter_clicked,
                                                            .user_data = int_arg('*')}),
                           nullptr);
    return bar;
}

// Builds the whole element: letter bar, input row for a new entry, filtered list and paging
// buttons. With no_list set only the input row appears; when printing only the list does,
// unfiltered and unpaged. Without a pool or navigator variables the container comes back empty.
visual_object *phonebook_editor(navigator_page *page, visual_registry *registry, int no_list)
{
    cfg_pool *pool = page_pool(page);
    navigator_object *navigator = page->navigator;
    visual_object *container = visual_container_new(registry, nullptr, nullptr);
    if (!pool || !navigator || !navigator->vars)
        return container;
    const bool printing = registry->print_mode != 0;
    const int rows = rows_per_page(page);
    int offset = nav_int(navigator, "pb_offset", 0);
    const int count = pool_value(pool, "#pb");
    int pb_ee = nav_int(navigator, "pb_ee", -1);
    // Start of the search for the next free entry behind the current one, or -1 if the current one
    // is the last or none is set.
    int candidate = pb_ee != -1 && pb_ee < count - 1 ? pb_ee + 1 : -1;

    std::string letters;
    int free_count = 0;
    int first_free = -1;
    std::vector<std::string> names(static_cast<std::size_t>(count)), numbers(static_cast<std::size_t>(count));
    // One pass gathers the texts, the distinct initials, the number of free entries and the first
    // of them. An entry counts as free when its name is empty, even if it has a number.
    for (int k = 0; k < count; ++k) {
        names[k] = entry_text(pool, CFG_PHONEBOOK_NAME(k));
        numbers[k] = entry_text(pool, CFG_PHONEBOOK_NUMBER(k));
        if (!names[k].empty()) {
            const char initial = static_cast<char>(upper(static_cast<unsigned char>(names[k][0])));
            if (letters.find(initial) == std::string::npos)
                letters += initial;
        } else {
            ++free_count;
            if (first_free < 0)
                first_free = k;
        }
        // Pushes the candidate on past occupied entries as the loop reaches them. With pb_ee at 4
        // and entries 5 and 6 occupied it moves from 5 to 6 to 7; if nothing is free up to the end
        // it becomes -1.
        if (k == candidate && !names[k].empty())
            candidate = k + 1 < count ? k + 1 : -1;
    }
    // An entry just filled in: show it through the mask at once.
    if (pb_ee >= 0 && pb_ee < count && !names[pb_ee].empty()) {
        // Has to happen before the letter bar and the list are built, since both take the mask
        // from this variable.
        variables_set(navigator->vars, "pb_searchmask", names[pb_ee].c_str());
        variables_remove(navigator->vars, "pb_ee");
        pb_ee = -1;
    }
    // A free entry chosen by the user is kept. Otherwise the next free one behind the old position
    // is taken, or the first free one from the start; -1 remains when the phonebook is full.
    if (pb_ee < 0 || pb_ee >= count || !names[pb_ee].empty())
        pb_ee = candidate != -1 ? candidate : first_free;
    nav_set_int(navigator, "pb_ee", pb_ee);

    if (!printing && !no_list) {
        visual_container_add(container,
                             phonebook_letter_bar(page, registry, 20, letters.c_str(), free_count, count));
        visual_container_add(container, page_line_breaks(registry, 1));
    }

    // Left out when the phonebook is full, as pb_ee would then be no valid index for the inputs
    // below.
    if (!printing && pb_ee != -1) {
        visual_object *fresh = visual_table_new(registry, nullptr, "pb_ne", 0);
        visual_table_set_width(fresh, -100);
        visual_table_set_nowrap(fresh, 0);
        visual_table_add_header_text(fresh, "", nullptr, 1, 255);
        visual_table_add_header_text(fresh, text("cfg_name"), nullptr, 1, 255);
        visual_table_add_header_text(fresh, text("cfg_number"), nullptr, 1, 255);
        visual_table_row *row = visual_table_add_row(fresh, nullptr);
        widget_binding b =
            navigator_var_binding_of(navigator_var_binding_new(navigator, "pb_ee", "pb_ee", 1, 0));
        visual_object *choice =
            visual_list_new(registry, {.binding = b, .iterator = phonebook_free_entries, .argument = pool});
        // The two inputs are bound to entry pb_ee while the page is built, so choosing another
        // entry has to submit at once to have them bound to the new one.
        visual_object_set_flag(choice, VO_SUBMIT_ON_CHANGE, 1);
        add_cell(row, choice, "tabcell", 140);
        add_cell(row, entry_input(registry, pool, CFG_PHONEBOOK_NAME(pb_ee), 16, NAME_LENGTH));
        add_cell(row, entry_input(registry, pool, CFG_PHONEBOOK_NUMBER(pb_ee), 24, NUMBER_LENGTH));
        visual_container_add(container, fresh);
    }

    // Leaves before the list state is touched, so pb_offset and pb_prev_searchmask keep their
    // values.
    if (no_list)
        return container;

    bool had_previous = false;
    std::string mask = printing ? "" : variable(navigator, "pb_searchmask");
    if (mask.size() > MASK_LENGTH)
        mask.resize(MASK_LENGTH);
    // The mask can also change through the input field, which runs no click handler. Comparing
    // with the mask of the last display catches that and starts again at the first page.
    const std::string previous = variable(navigator, "pb_prev_searchmask", &had_previous);
    if (!had_previous || previous != mask)
        offset = 0;
    variables_set(navigator->vars, "pb_prev_searchmask", mask.c_str());

    // "#n" names entry n; the mask is also compared as plain text, so that
    // numbers beginning with "#" are found by it too.
    int wanted_index = -1;
    // At most six digits are accepted after "#", so the value fits an int. "#12" means index 12,
    // counted from 0 like the entry numbers shown in the list.
    if (mask.size() > 1 && mask[0] == '#' &&
        std::all_of(mask.begin() + 1, mask.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        mask.size() <= 7)
        wanted_index = std::atoi(mask.c_str() + 1);
    std::vector<int> matches;
    for (int k = 0; k < count; ++k) {
        const std::string &name = names[k];
        const std::string &number = numbers[k];
        const char *trimmed = skip_blanks(name.c_str());
        // An empty mask lists only entries with a name. With a mask, an entry that has just a
        // number is found too, by its index or by that number. "mi" finds "Miller", and "#12"
        // finds entry 12 as well as the number "#123".
        const bool match = mask.empty() ? !name.empty()
                                        : (k == wanted_index && (!name.empty() || !number.empty())) ||
                                              (*trimmed && agrees(trimmed, mask.c_str())) ||
                                              (!number.empty() && agrees(number.c_str(), mask.c_str()));
        if (match)
            matches.push_back(k);
    }
    // Without sorting the matches stay in entry order. The stable sort keeps that order among
    // equal names, so rows do not change places between displays.
    if (nav_int(navigator, "pb_sort", 0) != 0)
        std::stable_sort(matches.begin(), matches.end(), [&](int a, int b) {
            return phonebook_compare_names(names[a].c_str(), names[b].c_str());
        });

    const int total = static_cast<int>(matches.size());
    // Covers a list that became shorter than the stored offset, for instance after entries were
    // cleared. The corrected value is stored so that the paging buttons count from what is shown.
    if (offset >= total || offset < 0)
        offset = 0;
    nav_set_int(navigator, "pb_offset", offset);

    visual_object *table = visual_table_new(registry, nullptr, page->name, 0);
    visual_table_set_width(table, -100);
    visual_table_set_nowrap(table, 0);
    for (const char *key : {"", "cfg_name", "cfg_number", "cfg_vanity"})
        visual_table_add_header_text(table, *key ? text(key) : "", nullptr, 1, 255);
    if (!printing)
        visual_table_add_header_text(table, "", nullptr, 1, 255);
    // Printing covers all matches. On screen the page ends at the last match: with 45 matches, 19
    // rows and offset 38 it shows matches 38 to 44.
    const int last = printing ? total : std::min(total, offset + rows);
    for (int m = printing ? 0 : offset; m < last; ++m) {
        const int k = matches[m];
        visual_table_row *row = visual_table_add_row(table, nullptr);
        add_cell(row, visual_text_new(registry, "firstcol", numbered("cfg_pb_entry_nr", k).c_str(), 0),
                 "tabcell", 140);
        add_cell(row, entry_input(registry, pool, CFG_PHONEBOOK_NAME(k), 14, NAME_LENGTH));
        add_cell(row, entry_input(registry, pool, CFG_PHONEBOOK_NUMBER(k), 14, NUMBER_LENGTH));
        visual_object *vanity = visual_generic_new(registry, "staticelement", nullptr);
        // The list of colliding names is left out when printing, where it could not be opened.
        visual_generic_set_builder(vanity, vanity_builder, pool, int_arg(k), int_arg(printing ? 0 : 1));
        add_cell(row, vanity);
        if (!printing) {
            char script[128];
            // Names the input fields by group, subgroup and index, with 0 for the name and 1 for
            // the number. These must stay in step with the fields that entry_input binds for the
            // same row.
            std::snprintf(script, sizeof script,
                          "javascript:form_clear('cfg_%i_%i_%i'); form_clear('cfg_%i_%i_%i')",
                          CFG_PHONEBOOK_GROUP, 0, k, CFG_PHONEBOOK_GROUP, 1, k);
            // Empties both inputs in the browser; the post then frees the entry.
            html_object *link =
                html_link_button(nullptr, nullptr, "/images/delete_sm_off.gif", nullptr, script, 1);
            html_object *span = html_new("span", "flatbtn", nullptr, HTML_WITH_END);
            html_append_child(span, link);
            add_cell(row, visual_generic_new(registry, nullptr, span));
        }
    }
    visual_container_add(container, table);

    visual_object *panes = visual_layout_new(registry, nullptr, -1, "panes");
    visual_layout_row *pane_row = visual_layout_add_row(panes);
    // With 45 matches and 19 rows, offset 19 shows both buttons, since 38 is still below 45;
    // offset 38 shows only page up. A missing button is replaced by an empty cell of the same
    // width, so the other one keeps its place.
    if (!printing && offset >= 1)
        visual_layout_add_cell(pane_row, 40, -1, 1, 1, 0,
                               visual_nav_button_new(registry, {.class_style = "imgbtn",
                                                                .kind = 0,
                                                                .image = "/images/page_up_off.gif",
                                                                .hover_image = "/images/page_up_on.gif",
                                                                .click = phonebook_page_clicked,
                                                                .user_data = int_arg(-rows)}),
                               nullptr);
    else
        visual_layout_add_cell(pane_row, 40, -1, 1, 1, 0, visual_text_new(registry, "textb", "", 0), "textb");
    if (!printing && offset + rows < total)
        visual_layout_add_cell(pane_row, 40, -1, 1, 1, 0,
                               visual_nav_button_new(registry, {.class_style = "imgbtn",
                                                                .kind = 0,
                                                                .image = "/images/page_down_off.gif",
                                                                .hover_image = "/images/page_down_on.gif",
                                                                .click = phonebook_page_clicked,
                                                                .user_data = int_arg(rows)}),
                               nullptr);
    else
        visual_layout_add_cell(pane_row, 40, -1, 1, 1, 0, visual_text_new(registry, "textb", "", 0), "textb");
    visual_container_add(container, panes);
    visual_container_add(container, page_hidden_submit(registry));
    return container;
}
