/*
 * Keeps the pages of one web session, decides which may be shown next and remembers where the user
 * came from. A page change has two phases: navigator_goto checks the target and stores it as
 * pending, then navigator_commit makes it current and records the page being left. Steps and
 * owners are linked by name and resolved through navigator_find, so a page has to be registered
 * before it can become a step. The page functions run callbacks from the page record, and a wizard
 * walks its own list of page names, passing over missing or disabled ones.
 */
#include "server/webfw/navigator.h"

#include <algorithm>
#include <cstring>

#include "server/base/error_log.h"
#include "server/base/key_value_gen.h"
#include "server/base/localizer.h"
#include "server/base/variables.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_smarttext.h"
#include "server/webfw/visual_text.h"

#include <cstdio>
#include <string>

namespace
{

// Frees the old string before copying the new one, so text must not point into *slot. A null text
// leaves the slot null.
void replace_text(char **slot, const char *text)
{
    jx_free(*slot);
    *slot = text ? jx_strdup(text) : nullptr;
}

// A name that was never registered counts the same as a disabled page, so callers need no separate
// lookup.
bool page_usable(navigator_object *navigator, const std::string &name)
{
    navigator_page *page = navigator_find(navigator, name.c_str());
    return page && navigator_page_is_enabled(page);
}

} // namespace

navigator_object *navigator_new()
{
    // The strings current and pending are not set here although later code tests them for null, so
    // this relies on jx_new returning zeroed memory.
    navigator_object *navigator = jx_new(navigator_object);
    navigator->vars = variables_new();
    // For direction, -1 means that the next commit records no history.
    navigator->browser = -1;
    navigator->direction = -1;
    navigator->pages = new std::unordered_map<std::string, navigator_page *>;
    navigator->stack = new std::vector<std::string>;
    for (auto &h : navigator->history)
        h = new std::vector<std::string>;
    navigator->objects = new std::vector<key_value_gen *>;
    navigator->errors = error_log_new();
    // Created last because it receives the navigator, whose other members exist by then.
    navigator->registry = visual_registry_new(navigator);
    return navigator;
}

void navigator_free(navigator_object *navigator)
{
    if (!navigator)
        return;
    // Widgets may look at the navigator while they are destroyed.
    visual_registry_free(navigator->registry);
    // Has to run before the map is deleted, since it walks the map to free the page records.
    navigator_clear_pages(navigator);
    delete navigator->pages;
    variables_free(navigator->vars);
    delete navigator->stack;
    for (auto *h : navigator->history)
        delete h;
    for (key_value_gen *kv : *navigator->objects)
        key_value_gen_free(kv);
    delete navigator->objects;
    jx_free(navigator->current);
    jx_free(navigator->pending);
    // The global may still point to this navigator's log; it is reset so that it does not outlive
    // the log.
    if (current_error_log == navigator->errors)
        current_error_log = nullptr;
    error_log_free(navigator->errors);
    jx_free(navigator);
}

// Leaves current and pending as they are. Their names resolve to no page until pages of those
// names are added again.
void navigator_clear_pages(navigator_object *navigator)
{
    JX_ASSERT(navigator);
    for (auto &[name, page] : *navigator->pages)
        navigator_page_free(page);
    navigator->pages->clear();
}

// Takes ownership of the page, which must be a fresh record and not the one already stored under
// that name. Steps and owners hold names, so existing links lead to the replacing record, but raw
// pointers to the old one become invalid. The new record starts with its own steps and owner, not
// those of the old.
int navigator_add_page(navigator_object *navigator, navigator_page *page)
{
    JX_ASSERT(navigator && page && page->name);
    page->navigator = navigator;
    auto [it, added] = navigator->pages->try_emplace(page->name, page);
    if (!added) {
        // A page registered again replaces the older record.
        navigator_page_free(it->second);
        it->second = page;
    }
    return 1;
}

navigator_page *navigator_find(navigator_object *navigator, const char *name)
{
    if (!navigator || !name)
        return nullptr;
    auto it = navigator->pages->find(name);
    return it == navigator->pages->end() ? nullptr : it->second;
}

// Requests a page without switching to it: current stays until navigator_commit. On refusal
// pending and direction keep their earlier values.
int navigator_goto(navigator_object *navigator, const char *name, int direction)
{
    JX_ASSERT(navigator && name);
    std::string target = name;
    // A name starting with "@" means the first usable step of "top". With steps A (disabled) and B
    // (enabled) the target becomes B; with no usable step it stays "top", which must then pass the
    // check below itself.
    if (name[0] == '@') {
        navigator_page *top = navigator_find(navigator, "top");
        if (!top)
            return 0; // a posted "@" on an application without top page
        target = "top";
        for (const std::string &step : top->steps) {
            if (page_usable(navigator, step)) {
                target = step;
                break;
            }
        }
    }
    if (!page_usable(navigator, target))
        return 0;
    replace_text(&navigator->pending, target.c_str());
    navigator->direction = direction;
    return 1;
}

void navigator_set_current(navigator_object *navigator, const char *name)
{
    JX_ASSERT(navigator);
    replace_text(&navigator->current, name);
}

// Completes the change asked for by navigator_goto. Going from A to B with direction 0 clears
// histories 1 and 2, pushes A on history 0 and makes B current. Direction 1 or 2 clears history 0
// instead of 1.
void navigator_commit(navigator_object *navigator)
{
    JX_ASSERT(navigator);
    // Staying on the same page, or having no request, must not leave a history entry.
    if (!navigator->pending ||
        (navigator->current && std::strcmp(navigator->pending, navigator->current) == 0))
        navigator->direction = -1;
    if (navigator->current && navigator->direction >= 0 && navigator->direction <= 2) {
        navigator_history_clear(navigator, navigator->direction == 0 ? 1 : 0);
        navigator_history_clear(navigator, 2);
        navigator_history_push(navigator, navigator->current, navigator->direction);
    }
    if (navigator->pending) {
        // The pending string is handed over rather than copied, so pending has to be nulled to
        // keep one owner.
        jx_free(navigator->current);
        navigator->current = navigator->pending;
        navigator->pending = nullptr;
    }
    // Reset so that the direction of this change does not leak into the next commit.
    navigator->direction = -1;
}

// Ask this before navigator_commit, which empties pending and so makes the answer 0.
int navigator_page_changed(navigator_object *navigator)
{
    JX_ASSERT(navigator);
    return navigator->pending &&
           (!navigator->current || std::strcmp(navigator->pending, navigator->current) != 0);
}

void navigator_history_push(navigator_object *navigator, const char *name, int index)
{
    JX_ASSERT(navigator && name && index >= 0 && index <= 2);
    auto &h = *navigator->history[index];
    // The oldest entry gives way: with 10 names stored, the first is dropped and the count stays
    // 10.
    if (h.size() >= NAVIGATOR_HISTORY_MAX)
        h.erase(h.begin());
    h.emplace_back(name);
}

// Moving back or forward also stores the current page on the opposite side. With history 0 = [A,
// B] and current C, popping 0 returns B, leaves [A] and pushes C on history 2. Popping history 1
// stores nothing. Current itself does not change here.
const char *navigator_history_pop(navigator_object *navigator, int index)
{
    JX_ASSERT(navigator && index >= 0 && index <= 2);
    static char popped[64];
    auto &h = *navigator->history[index];
    if (h.empty())
        return nullptr;
    std::string name = std::move(h.back());
    h.pop_back();
    if (navigator->current && (index == 0 || index == 2))
        navigator_history_push(navigator, navigator->current, index == 0 ? 2 : 0);
    // The local string ends with this call, so the name is copied to the static buffer, cut to 63
    // characters if longer.
    std::snprintf(popped, sizeof popped, "%s", name.c_str());
    return popped;
}

void navigator_history_clear(navigator_object *navigator, int index)
{
    JX_ASSERT(navigator && index >= 0 && index <= 2);
    navigator->history[index]->clear();
}

int navigator_history_count(navigator_object *navigator, int index)
{
    JX_ASSERT(navigator && index >= 0 && index <= 2);
    return static_cast<int>(navigator->history[index]->size());
}

// The stack is separate from the three histories and has no size limit. Its newest entry is at the
// front.
void navigator_stack_push(navigator_object *navigator)
{
    JX_ASSERT(navigator && navigator->current);
    navigator->stack->insert(navigator->stack->begin(), navigator->current);
}

// Requests the page on top of the stack, with direction -1 so that the return adds no history. The
// entry is removed even if navigator_goto refuses it.
void navigator_back(navigator_object *navigator)
{
    JX_ASSERT(navigator && !navigator->stack->empty());
    // Copied because the erase below destroys the stored string.
    std::string front = navigator->stack->front();
    navigator->stack->erase(navigator->stack->begin());
    navigator_goto(navigator, front.c_str(), -1);
}

void navigator_stack_clear(navigator_object *navigator)
{
    JX_ASSERT(navigator);
    navigator->stack->clear();
}

void navigator_add_child_page(navigator_object *navigator, const char *page, const char *child)
{
    navigator_page *p = navigator_find(navigator, page);
    JX_ASSERT(p && child);
    navigator_page_add_child(p, child);
}

void navigator_add_step(navigator_object *navigator, const char *page, const char *step)
{
    navigator_page *p = navigator_find(navigator, page);
    JX_ASSERT(p && step);
    navigator_page_add_step(p, step);
}

// The first entry of a name wins, so adding a second object under that name does not replace the
// first. Null means not found or a stored null pointer.
void *navigator_object_get(navigator_object *navigator, const char *name)
{
    JX_ASSERT(navigator && name);
    for (key_value_gen *kv : *navigator->objects)
        if (std::strcmp(kv->key, name) == 0)
            return kv->pointer;
    return nullptr;
}

void navigator_object_add(navigator_object *navigator, const char *name, void *object,
                          void (*destroy)(void *))
{
    JX_ASSERT(navigator && name);
    navigator->objects->push_back(key_value_gen_new(name, object, destroy));
}

// With allow_empty set, a missing or empty "clicked" variable matches as well, whatever value is.
int navigator_clicked_is(navigator_object *navigator, const char *value, int allow_empty)
{
    JX_ASSERT(navigator && value);
    const char *clicked = variables_get_or_empty(navigator->vars, "clicked");
    return std::strcmp(clicked, value) == 0 || (allow_empty && !*clicked);
}

// The pointer belongs to the navigator and becomes invalid when current is replaced by
// navigator_set_current or navigator_commit.
const char *navigator_current(const navigator_object *navigator)
{
    return navigator ? navigator->current : nullptr;
}

const char *navigator_pending(const navigator_object *navigator)
{
    return navigator ? navigator->pending : nullptr;
}

// ---- pages ----------------------------------------------------------------

navigator_page *navigator_page_new(const char *name, const char *title, const char *parent, void *user_data,
                                   navigator_page_build_function build, int print_kind)
{
    JX_ASSERT(name);
    // The braces zero the record, so the callbacks not set here are null and count as absent.
    auto *page = new navigator_page{};
    page->name = name;
    page->parent = parent;
    page->title = title ? jx_strdup(title) : nullptr;
    page->build = build;
    page->user_data = user_data;
    page->print_kind = print_kind;
    return page;
}

void navigator_page_free(navigator_page *page)
{
    if (!page)
        return;
    jx_free(page->title);
    delete page;
}

// Appends without looking for an existing name. As navigator_page_var returns the first match, the
// value set first stays in effect.
void navigator_page_set_var(navigator_page *page, const char *name, const char *text)
{
    JX_ASSERT(page && name);
    page->vars.emplace_back(name, text ? text : "");
}

const char *navigator_page_var(navigator_page *page, const char *name)
{
    JX_ASSERT(page && name);
    for (const auto &[key, value] : page->vars)
        if (key == name)
            return value.c_str();
    return "";
}

void navigator_page_add_child(navigator_page *page, const char *name)
{
    JX_ASSERT(page && name);
    page->children.emplace_back(name);
}

// Makes step part of page and page its owner. Both must be registered, and a step can have one
// owner at most, which lets navigator_page_step find its neighbours without ambiguity.
void navigator_page_add_step(navigator_page *page, const char *step)
{
    JX_ASSERT(page && step && page->navigator);
    navigator_page *s = navigator_find(page->navigator, step);
    JX_ASSERT(s && s->owner.empty());
    s->owner = page->name;
    page->steps.emplace_back(step);
}

void navigator_page_set_title(navigator_page *page, const char *title)
{
    JX_ASSERT(page);
    replace_text(&page->title, title);
}

const char *navigator_page_first_step(navigator_page *page)
{
    JX_ASSERT(page);
    return page->steps.empty() ? nullptr : page->steps.front().c_str();
}

// Finds the neighbour in the owner's step list. For steps [A, B, C], page B gives C for 1 and A
// for -1, while A gives null for -1. Disabled neighbours are not skipped.
const char *navigator_page_step(navigator_page *page, int delta)
{
    JX_ASSERT(page);
    if (page->owner.empty() || (delta != 1 && delta != -1))
        return nullptr;
    navigator_page *owner = navigator_find(page->navigator, page->owner.c_str());
    JX_ASSERT(owner);
    auto &steps = owner->steps;
    auto it = std::find(steps.begin(), steps.end(), std::string(page->name));
    if (it == steps.end())
        return nullptr;
    if (delta == 1)
        return it + 1 == steps.end() ? nullptr : (it + 1)->c_str();
    return it == steps.begin() ? nullptr : (it - 1)->c_str();
}

// A page without an enabled callback is enabled; other results are reduced to 0 or 1.
int navigator_page_is_enabled(navigator_page *page)
{
    JX_ASSERT(page);
    return page->enabled ? (page->enabled(page) ? 1 : 0) : 1;
}

// Unlike the callbacks below, build is mandatory, and the page must already belong to a navigator.
void navigator_page_build(navigator_page *page)
{
    JX_ASSERT(page && page->build && page->navigator);
    page->build(page, page->navigator->registry);
}

void navigator_page_prepare(navigator_page *page)
{
    if (page && page->prepare)
        page->prepare(page);
}

void navigator_page_on_post(navigator_page *page)
{
    if (page && page->posted)
        page->posted(page);
}

void navigator_page_after_post(navigator_page *page)
{
    if (page && page->second_pass)
        page->second_pass(page);
}

visual_object *navigator_page_print_html(navigator_page *page)
{
    if (!page || !page->print_html)
        return nullptr;
    return page->print_html(page, page->navigator->registry);
}

void navigator_page_print_pdf(navigator_page *page, void *document)
{
    if (page && page->print_pdf)
        page->print_pdf(page, document);
}

void navigator_page_download(navigator_page *page, safestring *out)
{
    if (page && page->download)
        page->download(page, out);
}

// ---- wizards --------------------------------------------------------------

navigator_wizard *navigator_wizard_new(navigator_object *navigator, const char *title,
                                       const char *position_format)
{
    auto *wizard = new navigator_wizard{};
    wizard->navigator = navigator;
    wizard->title = jx_strdup(title ? title : "");
    wizard->position_format = jx_strdup(position_format ? position_format : "");
    return wizard;
}

void navigator_wizard_free(navigator_wizard *wizard)
{
    if (!wizard)
        return;
    jx_free(wizard->title);
    jx_free(wizard->position_format);
    delete wizard;
}

void navigator_wizard_clear(navigator_wizard *wizard)
{
    JX_ASSERT(wizard);
    wizard->steps.clear();
}

// The name is not checked here. A step that is missing or disabled is passed over when the wizard
// is evaluated, so its state may change between requests.
void navigator_wizard_add_step(navigator_wizard *wizard, const char *page)
{
    JX_ASSERT(wizard && page);
    wizard->steps.emplace_back(page);
}

const char *navigator_wizard_first_enabled(navigator_wizard *wizard)
{
    JX_ASSERT(wizard);
    for (const std::string &step : wizard->steps)
        if (page_usable(wizard->navigator, step))
            return step.c_str();
    return nullptr;
}

// Counts usable steps in one pass. For A, B (disabled), C, D with current C, A becomes previous, C
// gets position 2, D becomes next and the count is 3.
void navigator_wizard_position(navigator_wizard *wizard, const char *current, const char **next,
                               const char **previous, int *position, int *count)
{
    JX_ASSERT(wizard);
    const char *n = nullptr;
    const char *p = nullptr;
    int c = 0;
    int pos = -1;
    for (const std::string &step : wizard->steps) {
        if (!page_usable(wizard->navigator, step))
            continue;
        ++c;
        if (pos < 0) {
            if (current && step == current)
                pos = c;
            else
                p = step.c_str();
        } else if (!n) {
            n = step.c_str();
        }
    }
    // Without a match, p holds the last usable step, which is no predecessor of anything.
    if (pos < 0)
        p = nullptr;
    if (next)
        *next = n;
    if (previous)
        *previous = p;
    if (position)
        *position = pos;
    if (count)
        *count = c;
}

// Builds three rows: previous button, position with title, next button. A current page that is not
// a usable step gives an empty text widget.
visual_object *navigator_wizard_arrows(navigator_wizard *wizard, navigator_page *current,
                                       const char *layout_class, const char *image_class,
                                       const char *text_class, const char *button_class, const char *image)
{
    JX_ASSERT(wizard && wizard->navigator && current);
    visual_registry *registry = wizard->navigator->registry;
    const char *next = nullptr;
    const char *previous = nullptr;
    int position = -1;
    int count = 0;
    navigator_wizard_position(wizard, current->name, &next, &previous, &position, &count);
    if (position < 0)
        return visual_text_new(registry, text_class, "", 0);
    visual_object *layout = visual_layout_new(registry, layout_class, -1, nullptr);
    // Falls back to the page name when there is no title, so the button still has a label.
    auto title_of = [&](const char *name) {
        navigator_page *page = navigator_find(wizard->navigator, name);
        return page && page->title ? page->title : name;
    };
    visual_layout_row *row1 = visual_layout_add_row(layout);
    if (image) {
        visual_object *picture = visual_text_new(registry, nullptr, "", 0);
        visual_text_set_image(picture, image, -1, -1);
        // The image cell spans the three rows, so the later rows add cells for the two columns
        // beside it.
        visual_layout_add_cell(row1, -1, -1, 1, 3, 2, picture, image_class);
    }
    if (previous)
        visual_layout_add_cell(
            row1, -100, -1, 2, 1, 2,
            visual_nav_button_new(
                registry, {.label = title_of(previous), .image = "images/arrow_u.gif", .target = previous}),
            button_class);
    visual_layout_row *row2 = visual_layout_add_row(layout);
    // The format comes from the language table: used as a format only when
    // its conversions take the two numbers, else shown as it is.
    char position_text[128];
    static constexpr loc_arg_kind kNumbers[] = {LOC_ARG_INT, LOC_ARG_INT};
    const char *format = wizard->position_format ? wizard->position_format : "%i / %i";
    if (loc_format_matches(format, kNumbers, 2))
        std::snprintf(position_text, sizeof position_text, format, position, count);
    else
        std::snprintf(position_text, sizeof position_text, "%s", format);
    // The part after "@" is inline style; it keeps a position such as "2 / 3" on one line.
    std::string nowrap = std::string(text_class ? text_class : "") + "@white-space: nowrap";
    visual_layout_add_cell(row2, -1, -1, 1, 1, 2, visual_text_new(registry, text_class, position_text, 0),
                           nowrap.c_str());
    visual_layout_add_cell(row2, -100, -1, 1, 1, 2, visual_text_new(registry, text_class, current->title, 0),
                           text_class);
    visual_layout_row *row3 = visual_layout_add_row(layout);
    if (next) {
        visual_layout_add_cell(
            row3, -1, -1, 2, 1, 2,
            visual_nav_button_new(registry,
                                  {.label = title_of(next), .image = "images/arrow_d.gif", .target = next}),
            button_class);
    } else {
        // On the last step the wizard's title takes the place of the next button, in the second of
        // two single cells.
        visual_layout_add_cell(row3, -1, -1, 1, 1, 2, visual_text_new(registry, text_class, "", 0),
                               text_class);
        visual_layout_add_cell(row3, -1, -1, 1, 1, 2,
                               visual_smarttext_new(registry, text_class, wizard->title, nullptr, nullptr),
                               text_class);
    }
    return layout;
}
