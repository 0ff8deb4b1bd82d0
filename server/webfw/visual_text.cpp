/*
 * Builds three kinds of widget on visual_object, each with a record behind private_data that its
 * constructor allocates and its destroy hook releases. Rendering turns the record into an
 * html_object tree; a live button normally puts out an empty hidden input for its id and a script
 * call carrying the value to post. When a post comes back, the post_second hook drops an empty
 * value, then navigates, and only then runs the click callback. Navigation buttons go on to flip
 * their toggle and emit signals. The toggle state lives in the navigator's variables, not in the
 * record, so a button must be given its variable before the state is read or set.
 */
#include "server/webfw/visual_text.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_registry.h"

// Both globals stay unfilled until nav_class_init runs for the first button, so neither is usable
// before visual_nav_button_new has been called once.
visual_object_class visual_nav_button_class_record;
meta_table visual_nav_button_meta;

namespace
{

// Keeps null apart from an empty string: the renderers test pointers such as image and hover for
// null to tell "not given".
char *dup_or_none(const char *text)
{
    return text ? jx_strdup(text) : nullptr;
}

// The slot owns its string. The old one is freed before the new one is copied, so text must not
// point into the slot's present string.
void replace(char **slot, const char *text)
{
    jx_free(*slot);
    *slot = dup_or_none(text);
}

bool empty(const char *text)
{
    return !text || !*text;
}

// Text widget ids are process-wide; the counter wraps instead of overflowing.
unsigned text_counter = 0;

// Formats the present count and then steps it: after 0x7fffffff the next id uses 0 again, so
// numbers repeat only after a full round. The longest result here, "text_2147483647", fits the
// buffer easily.
std::string next_id(const char *format, unsigned *counter)
{
    char id[32];
    std::snprintf(id, sizeof id, format, *counter);
    *counter = *counter == 0x7fffffffu ? 0 : *counter + 1;
    return id;
}

// ---- text -----------------------------------------------------------------

struct text_record {
    char *text;
    // Bit set of the TEXT_ flags; TEXT_PARAGRAPH is settled at creation, the others are changed by
    // the setters.
    int options;
    char *image;
    // For height and width -1 means not given, and the attribute is then left out; 0 is written as
    // a real size.
    int height;
    int width;
};

// Checks only that a record is there, not that the widget is a text, so the caller must pass a
// widget made by visual_text_new.
text_record *text_of(visual_object *widget)
{
    JX_ASSERT(widget && widget->private_data);
    return static_cast<text_record *>(widget->private_data);
}

// Puts the image first and the text after it, under a "p" element or a nameless root that only
// groups them.
html_object *text_render(visual_object *widget)
{
    text_record *t = text_of(widget);
    html_object *root = (t->options & TEXT_PARAGRAPH) ? html_new("p", nullptr, nullptr, HTML_WITH_END)
                                                      : html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    if (t->image) {
        html_object *img = html_new("img", nullptr, nullptr, HTML_NO_END);
        html_set_attr(img, "src", t->image);
        html_set_attr(img, "alt", "");
        if (t->height != -1)
            html_set_attr_int(img, "height", t->height);
        if (t->width != -1)
            html_set_attr_int(img, "width", t->width);
        // In this mode the text becomes the image's title, with "" standing in for a null text.
        if (t->options & TEXT_IMAGE_TITLE)
            html_set_attr(img, "title", t->text ? t->text : "");
        html_append_child(root, img);
    }
    // The text has already gone into the title, so it is not shown a second time. Without an image
    // the root stays empty.
    if (t->options & TEXT_IMAGE_TITLE)
        return root;
    // Raw text goes into the node as it stands and gets no class_style; the other branch goes
    // through html_span, which takes the style along.
    if (t->options & TEXT_RAW)
        html_append_child(root, html_new(nullptr, nullptr, t->text, HTML_NO_END));
    else
        html_append_child(root, html_span(widget->class_style, t->text));
    return root;
}

// Clearing private_data makes a second call return early. The strings come from jx_strdup and the
// record from new, so each needs its own kind of release.
void text_destroy(visual_object *widget)
{
    auto *t = static_cast<text_record *>(widget->private_data);
    if (!t)
        return;
    jx_free(t->text);
    jx_free(t->image);
    delete t;
    widget->private_data = nullptr;
}

// ---- text button ----------------------------------------------------------

struct text_button_record {
    char *label;
    char *image;
    char *hover;
    // Sent to the browser inside the submit script and expected back in text_button_second, where
    // an empty value counts as no click.
    char *value;
    char *target;
    visual_text_button_click click;
    // Belongs to the caller: it is handed to click and not freed with the record.
    void *user_data;
};

// "do_submit('<id>', '<value>')" with both JS-escaped.
std::string submit_call(const char *function, const char *id, const char *value, const char *confirm,
                        int ajax, bool with_ajax)
{
    // Arguments are added in the order id, value, confirm, ajax, 1. For id "b1", value "1",
    // confirm "Sure?" and ajax 0 with with_ajax set, the result is
    // do_submit_cf_ajax_form('b1','1','Sure?',0,1) when that function name is given.
    safestring *s = safestring_new(256, 256);
    safestring_append(s, function);
    safestring_append(s, "('");
    js_escape(s, id);
    safestring_append(s, "','");
    js_escape(s, value);
    safestring_append(s, "'");
    if (confirm) {
        safestring_append(s, ",'");
        js_escape(s, confirm);
        safestring_append(s, "'");
    }
    if (with_ajax) {
        safestring_append(s, ",");
        safestring_append_int(s, ajax);
        safestring_append(s, ",1");
    }
    safestring_append(s, ")");
    // Copied out before the safestring is freed, since the buffer goes with it.
    std::string result(safestring_cstr(s), s->length);
    safestring_free(s);
    return result;
}

// Appends "_img" and limits the whole to cut characters: "menu" gives "menu_img", while a
// 30-character id with cut 31 keeps only the "_" of the suffix.
std::string rollover_id(const char *id, std::size_t cut)
{
    std::string r = std::string(id) + "_img";
    if (r.size() > cut)
        r.resize(cut);
    return r;
}

html_object *text_button_render(visual_object *widget)
{
    auto *b = static_cast<text_button_record *>(widget->private_data);
    html_object *root = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    // The input starts empty, so a page posted through some other control brings an empty value
    // here, which text_button_second ignores.
    html_append_child(root, html_hidden_input(widget->id, ""));
    std::string script = "javascript:" + submit_call("do_submit", widget->id, b->value, nullptr, 0, false);
    html_object *link = html_link_button(b->label, rollover_id(widget->id, 31).c_str(), b->image, b->hover,
                                         script.c_str(), 1);
    if (widget->class_style)
        html_set_class_style(link, widget->class_style);
    html_append_child(root, link);
    return root;
}

// Navigation comes before the callback, so click runs with the forward variable or page change
// already requested. It receives the posted value, not the stored one, and its navigator can be
// null.
void text_button_second(visual_object *widget, const char *value)
{
    auto *b = static_cast<text_button_record *>(widget->private_data);
    if (empty(value))
        return;
    navigator_object *navigator = visual_object_navigator(widget);
    if (navigator && b->target) {
        // A slash marks a URL, which is left in "forward"; a name without one, such as "users", is
        // taken as a page and changed to directly.
        if (std::strchr(b->target, '/'))
            variables_set(navigator->vars, "forward", b->target);
        else
            navigator_goto(navigator, b->target, 0);
    }
    if (b->click)
        b->click(navigator, b->user_data, value);
}

void text_button_destroy(visual_object *widget)
{
    auto *b = static_cast<text_button_record *>(widget->private_data);
    if (!b)
        return;
    for (char *t : {b->label, b->image, b->hover, b->value, b->target})
        jx_free(t);
    delete b;
    widget->private_data = nullptr;
}

// ---- navigation button ----------------------------------------------------

struct nav_button_record {
    // 1 asks for the push button form, though nav_render still falls back to the link form for one
    // browser family.
    int kind;
    char *label;
    char *image;
    char *hover;
    char *target;
    // Borrowed, not copied: the caller's string must outlive the button. Any non-null value, even
    // "", makes the button inactive.
    const char *inactive_class;
    visual_nav_button_click click;
    void *user_data;
    // Set only through visual_nav_button_own_user_data; nav_destroy then releases user_data with
    // jx_free, so it must come from the matching allocator.
    int owns_user_data;
    // Passed to navigator_goto for plain page names; history steps pass -1 instead.
    int history;
    // Fallback key, used when the label marks no letter with "~".
    char accesskey;
    char *confirm;
    char *tooltip;
    int toggle;
    // Name of the navigator variable that holds the state; an owned copy, unlike the two toggled
    // strings below, which are borrowed and must outlive the button.
    char *toggle_variable;
    const char *toggled_label;
    const char *toggled_image;
};

// The class check catches a text or text button passed by mistake, whose private_data would
// otherwise be read as the wrong record.
nav_button_record *nav_of(visual_object *widget)
{
    JX_ASSERT(widget && widget->private_data &&
              widget->base.base.class_rec == &visual_nav_button_class_record.base);
    return static_cast<nav_button_record *>(widget->private_data);
}

// Treats a null argument as off and any other as on, which matches the way
// visual_nav_button_set_toggled packs its state into a pointer when it emits.
void slot_set_toggled(void *receiver, void *, void *argument)
{
    visual_nav_button_set_toggled(static_cast<visual_object *>(receiver), argument != nullptr);
}

void slot_set_toggled_on(void *receiver, void *, void *)
{
    visual_nav_button_set_toggled(static_cast<visual_object *>(receiver), 1);
}

void slot_set_toggled_off(void *receiver, void *, void *)
{
    visual_nav_button_set_toggled(static_cast<visual_object *>(receiver), 0);
}

void nav_class_init()
{
    // A non-zero instance_size shows that the base record has been copied in, so later buttons
    // skip the setup.
    if (visual_nav_button_class_record.base.instance_size != 0)
        return;
    visual_object_class_init();
    // The base class must be initialised before this copy, which takes over its fields; only
    // parent is then changed to point at the base.
    visual_nav_button_class_record = visual_object_class_record;
    visual_nav_button_class_record.base.parent = &visual_object_class_record.base;
    // The order matters: nav_signal is called with 0 for "clicked" and 1 for "toggled". The 5
    // passed below must match the number of rows.
    static const meta_entry own[] = {
        {"clicked", nullptr, 0},
        {"toggled", nullptr, 0},
        {"set_toggled", slot_set_toggled, 0},
        {"set_toggled_on", slot_set_toggled_on, 0},
        {"set_toggled_off", slot_set_toggled_off, 0},
    };
    meta_table_build(&visual_nav_button_meta, &visual_object_meta, own, 5);
}

// Index of the own entries in the button's meta table.
const meta_entry *nav_signal(visual_object *widget, unsigned own_index)
{
    // Own entries follow the inherited ones, so own index 1 lands at the base count plus 1.
    return &widget->base.meta->entries[visual_object_meta.count + own_index];
}

bool toggled_on(visual_object *widget, nav_button_record *b)
{
    // Tests toggle first because visual_nav_button_is_toggled asserts on a button that is no
    // toggle.
    return b->toggle && visual_nav_button_is_toggled(widget);
}

// The access-key letter marked with "~" in a label, 0 when none.
char label_key(const char *label)
{
    // The first mark wins: "Sa~ve" gives 'v'. A "~" at the very end marks nothing.
    for (const char *p = label ? label : ""; *p; ++p)
        if (*p == '~' && p[1])
            return p[1];
    return 0;
}

// Title and accesskey attributes for a button in the browser's key mode;
// with_key 0 when the element writes its accesskey itself.
void key_attributes(html_object *element, nav_button_record *b, char key, int mode, int with_key = 1)
{
    // A key hint takes precedence over the tooltip. Key 's' in mode 2 gives the title "ALT+S
    // Enter"; other non-zero modes leave out "Enter".
    if (key && mode) {
        char k[2] = {key, 0};
        if (with_key)
            html_set_attr(element, "accesskey", k);
        char title[32];
        std::snprintf(title, sizeof title, "%s+%c%c%s", "ALT", std::toupper(static_cast<unsigned char>(key)),
                      ' ', mode == 2 ? "Enter" : "");
        html_set_attr(element, "title", title);
    } else if (b->tooltip) {
        html_set_attr(element, "title", b->tooltip);
    }
}

std::string submit_script(visual_object *widget, nav_button_record *b)
{
    // The VO_AJAX flag picks the script function, while active is only handed on as a number, so
    // the two can differ.
    int active = visual_object_ajax_active(widget);
    bool ajax = (widget->flags & VO_AJAX) != 0;
    // The posted value is "1" in all four forms, which is what nav_second looks for.
    if (b->confirm)
        return ajax ? submit_call("do_submit_cf_ajax_form", widget->id, "1", b->confirm, active, true)
                    : submit_call("do_submit_cf", widget->id, "1", b->confirm, 0, false);
    return ajax ? submit_call("do_submit_ajax_form", widget->id, "1", nullptr, active, true)
                : submit_call("do_submit", widget->id, "1", nullptr, 0, false);
}

html_object *nav_link_render(visual_object *widget, nav_button_record *b)
{
    const char *label = b->label;
    const char *image = b->image;
    // A missing toggled label or image falls back to the normal one, so a toggle may change just
    // one of them.
    if (toggled_on(widget, b)) {
        label = b->toggled_label ? b->toggled_label : label;
        image = b->toggled_image ? b->toggled_image : image;
    }
    std::string script = "javascript:" + submit_script(widget, b);
    if (script.size() > 1023)
        script.resize(1023);
    std::string roll = rollover_id(widget->id, 63);
    bool print = visual_object_print_mode(widget) != 0;
    // Disabled, inactive and printed buttons get neither script nor hidden input, so they post
    // nothing. Print also drops the image and the rollover.
    if (!(widget->flags & VO_ENABLED) || b->inactive_class || print) {
        html_object *span =
            html_new("span", b->inactive_class ? b->inactive_class : "", nullptr, HTML_WITH_END);
        html_object *link = print ? html_link_button(label, nullptr, nullptr, nullptr, nullptr, 0)
                                  : html_link_button(label, roll.c_str(), image, b->hover, nullptr, 0);
        html_append_child(span, link);
        return span;
    }
    html_object *root = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    html_append_child(root, html_hidden_input(widget->id, ""));
    html_object *link = html_link_button(label, roll.c_str(), image, b->hover, script.c_str(), 1);
    if (widget->class_style)
        html_set_class_style(link, widget->class_style);
    // A "~" letter of the label is written as accesskey by the link itself.
    char marked = label_key(label);
    // The marked letter goes before the stored key. Passing !marked avoids writing the accesskey
    // attribute twice.
    key_attributes(link, b, marked ? marked : b->accesskey,
                   browser_access_key_mode(visual_object_browser(widget)), !marked);
    html_append_child(root, link);
    return root;
}

html_object *nav_push_render(visual_object *widget, nav_button_record *b)
{
    int browser = visual_object_browser(widget);
    const char *label = b->label ? b->label : "";
    const char *image = b->image;
    if (toggled_on(widget, b)) {
        label = b->toggled_label ? b->toggled_label : label;
        image = b->toggled_image ? b->toggled_image : image;
    }
    int mode = browser_access_key_mode(browser);
    const char *class_style = widget->class_style;
    if (b->inactive_class) {
        class_style = b->inactive_class;
        // With mode 0 an inactive button shows no underlined letter and no key hint, and its
        // tooltip can appear instead.
        mode = 0;
    }
    if (browser_is_old_opera(browser) && !b->image && class_style && std::strstr(class_style, "width:100%")) {
        // Stored in the record, not just used for this page, so later renders find an image set
        // and skip this branch.
        replace(&b->image, "/images/pixel.gif");
        image = b->image;
    }
    // Label HTML: the "~" letter is the access key.
    safestring *html = safestring_new(256, 256);
    char key = 0;
    safestring_append(html, "<span>");
    // "Sa~ve" comes out as "Sa", an underlined "v" and "e", with key 'v'. If several letters are
    // marked, the last one becomes the key.
    for (const char *p = label; *p; ++p) {
        if (*p == '~' && p[1]) {
            ++p;
            key = *p;
            char one[2] = {*p, 0};
            if (mode)
                safestring_append(html, "<span style=\"text-decoration: underline\">");
            html_escape_text(one, 0, html, nullptr);
            if (mode)
                safestring_append(html, "</span>");
            continue;
        }
        // Reached only by a "~" that ends the label; it is dropped because no letter follows it.
        if (*p == '~')
            continue;
        char one[2] = {*p, 0};
        html_escape_text(one, 0, html, nullptr);
    }
    safestring_append(html, "</span>");
    if (!key)
        key = b->accesskey;

    html_object *root = html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    std::string script;
    const char *target = b->target ? b->target : "";
    // The 11 and 9 are the prefix lengths, used both to compare and to skip. These two forms act
    // in the browser, so no hidden input is added and nav_second has nothing to receive.
    if (std::strncmp(target, "javascript:", 11) == 0) {
        script = target + 11; // code given by the page, not data
    } else if (std::strncmp(target, "location:", 9) == 0) {
        safestring *s = safestring_new(256, 256);
        safestring_append(s, "window.location.href=\"");
        js_escape(s, target + 9);
        safestring_append(s, "\"");
        script = safestring_cstr(s);
        safestring_free(s);
    } else {
        script = submit_script(widget, b);
        html_append_child(root, html_hidden_input(widget->id, ""));
    }
    html_object *button = html_new("button", class_style, nullptr, HTML_WITH_END);
    html_set_attr(button, "type", "button");
    html_set_attr(button, "onclick", script.c_str());
    if (!(widget->flags & VO_ENABLED) || b->inactive_class)
        html_set_attr(button, "disabled", "1");
    // Imitates a hover style by swapping class names: class "pushbtn" becomes "pushbtn_hover"
    // while the pointer is over the button and goes back when it leaves.
    if (!browser_has_css_hover(browser) && class_style) {
        char *cls = nullptr;
        char *style = nullptr;
        html_split_class_style(class_style, &cls, &style);
        // A style without a class part has no name to swap, so no handlers are written.
        if (cls) {
            safestring *s = safestring_new(128, 128);
            safestring_append(s, "this.className='");
            js_escape(s, cls);
            safestring_append(s, "'");
            html_set_attr(button, "onmouseout", safestring_cstr(s));
            safestring_clear(s);
            safestring_append(s, "this.className='");
            js_escape(s, cls);
            safestring_append(s, "_hover'");
            html_set_attr(button, "onmouseover", safestring_cstr(s));
            safestring_free(s);
        }
        jx_free(cls);
        jx_free(style);
    }
    if (image) {
        html_object *img = html_new("img", nullptr, nullptr, HTML_NO_END);
        html_set_attr(img, "border", "0");
        html_set_attr(img, "src", image);
        html_set_attr(img, "alt", "");
        html_append_child(button, img);
    }
    // The label is tested because html always holds at least the span tags and so is never empty
    // itself.
    html_append_child(button,
                      html_new(nullptr, nullptr, *label ? safestring_cstr(html) : "&nbsp;", HTML_NO_END));
    safestring_free(html);
    if (browser_is_msie(browser) && !(class_style && std::strstr(class_style, "width"))) {
        int len = static_cast<int>(std::strlen(label));
        // Estimates a width of half an em per character plus padding, with 3 more for an image and
        // 1 less for a "~". "~Save" with an image gives 3 + 3 + 2 - 1 = 7, so "width:7em".
        int em = 3 + (image ? 3 : 0) + len / 2 - (std::strchr(label, '~') ? 1 : 0);
        char style[32];
        std::snprintf(style, sizeof style, "width:%iem", em);
        html_set_attr(button, "style", style);
    }
    // With mode 0 the key is passed as 0, which lets the tooltip through.
    key_attributes(button, b, mode ? key : 0, mode);
    html_append_child(root, button);
    return root;
}

html_object *nav_render(visual_object *widget)
{
    nav_button_record *b = nav_of(widget);
    if (b->kind == 1 && !browser_is_msie4(visual_object_browser(widget)))
        return nav_push_render(widget, b);
    return nav_link_render(widget, b);
}

void nav_second(visual_object *widget, const char *value)
{
    nav_button_record *b = nav_of(widget);
    // The hidden input is rendered empty and a click posts "1", so anything else means that this
    // button was not the one pressed.
    if (!value || value[0] != '1')
        return;
    navigator_object *navigator = visual_object_navigator(widget);
    const char *target = b->target;
    // A target with "/" is a URL, a "javascript:" one too (the help
    // buttons'): the page cycle sends the browser there.  A "location:"
    // target and a script without "/" belong to push buttons, which move the
    // browser themselves and post nothing.
    const bool script = !empty(target) && std::strncmp(target, "javascript:", 11) == 0;
    const bool location = !empty(target) && std::strncmp(target, "location:", 9) == 0;
    const bool url = !empty(target) && !location && std::strchr(target, '/');
    // An empty target, or no navigator, skips navigation only; the callback, toggle and signal
    // below still run.
    if (navigator && !empty(target) && (url || (!script && !location))) {
        if (url) {
            variables_set(navigator->vars, "forward", target);
        } else if (target[0] == '<' || target[0] == '>') {
            // Maps the step to a history list: ">" is 2, "<2" is 1 and "<" is 0. An empty list
            // yields no page, and the user stays where they are.
            int list = target[0] == '>' ? 2 : target[1] == '2' ? 1 : 0;
            if (const char *page = navigator_history_pop(navigator, list)) {
                // Copied so that the name stays valid whatever navigator_goto does to the history.
                std::string name = page;
                navigator_goto(navigator, name.c_str(), -1);
            }
        } else {
            navigator_goto(navigator, target, b->history);
        }
    }
    if (b->click)
        b->click(navigator, b->user_data);
    // Runs after the callback, so click still sees the old state, while receivers of "clicked" see
    // the new one. The negation stores 0 or 1 whatever number was there before.
    if (b->toggle)
        visual_nav_button_set_toggled(widget, !visual_nav_button_is_toggled(widget));
    s_object_emit(&widget->base, nav_signal(widget, 0), b->user_data);
}

void nav_destroy(visual_object *widget)
{
    auto *b = static_cast<nav_button_record *>(widget->private_data);
    if (!b)
        return;
    // Lists just the owned strings. inactive_class, toggled_label and toggled_image are borrowed
    // and must stay out of it.
    for (char *t : {b->label, b->image, b->hover, b->target, b->confirm, b->tooltip, b->toggle_variable})
        jx_free(t);
    if (b->owns_user_data)
        jx_free(b->user_data);
    delete b;
    widget->private_data = nullptr;
}

} // namespace

// ---- text -----------------------------------------------------------------

visual_object *visual_text_new(visual_registry *registry, const char *class_style, const char *text,
                               int paragraph)
{
    std::string id = next_id("text_%u", &text_counter);
    visual_object *widget =
        visual_object_new(id.c_str(), registry, class_style, nullptr, nullptr, text_render);
    // Starts without an image and with both sizes at -1, so a text that is never given an image
    // renders as plain text.
    widget->private_data =
        new text_record{dup_or_none(text), paragraph ? TEXT_PARAGRAPH : 0, nullptr, -1, -1};
    widget->destroy = text_destroy;
    return widget;
}

void visual_text_set_image(visual_object *text, const char *url, int height, int width)
{
    // Replaces image and both sizes together; pass -1 for a size the browser should work out. A
    // null url removes the image.
    text_record *t = text_of(text);
    replace(&t->image, url);
    t->height = height;
    t->width = width;
}

void visual_text_as_image_title(visual_object *text)
{
    // There is no call to undo this: the flag stays set for the life of the widget.
    text_of(text)->options |= TEXT_IMAGE_TITLE;
}

void visual_text_set_raw(visual_object *text, int on)
{
    text_record *t = text_of(text);
    t->options = on ? (t->options | TEXT_RAW) : (t->options & ~TEXT_RAW);
}

void visual_text_set(visual_object *text, const char *value)
{
    replace(&text_of(text)->text, value);
    // Marks the change, which the image, title and raw setters above do not do.
    visual_object_update(text);
}

// ---- text button ----------------------------------------------------------

visual_object *visual_text_button_new(visual_registry *registry, const visual_text_button_options &options)
{
    visual_object *widget =
        visual_object_new(options.id, registry, options.class_style, nullptr, nullptr, text_button_render);
    // The strings are copied, so the options may go away after the call; user_data is kept as a
    // bare pointer.
    widget->private_data = new text_button_record{
        dup_or_none(options.label), dup_or_none(options.image),  dup_or_none(options.hover_image),
        dup_or_none(options.value), dup_or_none(options.target), options.click,
        options.user_data};
    widget->post_second = text_button_second;
    widget->destroy = text_button_destroy;
    return widget;
}

// ---- navigation button ----------------------------------------------------

visual_object *visual_nav_button_new(visual_registry *registry, const visual_nav_button_options &options)
{
    auto *widget = static_cast<visual_object *>(jx_calloc(sizeof(visual_object)));
    // The class record and meta table are put in after this base setup, and nav_of asserts on the
    // class, so no setter may be used before they are in place.
    visual_object_init(widget, options.id, registry, options.class_style, nullptr, nullptr, nav_render);
    nav_class_init();
    widget->base.base.class_rec = &visual_nav_button_class_record.base;
    widget->base.meta = &visual_nav_button_meta;
    // The braces zero the fields that options do not cover: no toggle, no confirm text, no access
    // key, history 0 and user_data not owned.
    auto *b = new nav_button_record{};
    b->kind = options.kind;
    b->label = dup_or_none(options.label);
    b->image = dup_or_none(options.image);
    b->hover = dup_or_none(options.hover_image);
    b->target = dup_or_none(options.target);
    b->click = options.click;
    b->user_data = options.user_data;
    widget->private_data = b;
    widget->post_second = nav_second;
    widget->destroy = nav_destroy;
    return widget;
}

void visual_nav_button_set_inactive_class(visual_object *button, const char *class_style)
{
    nav_of(button)->inactive_class = class_style;
}

void visual_nav_button_own_user_data(visual_object *button)
{
    nav_of(button)->owns_user_data = 1;
}

void visual_nav_button_set_history(visual_object *button, int list)
{
    nav_of(button)->history = list;
}

void visual_nav_button_set_accesskey(visual_object *button, char key)
{
    nav_of(button)->accesskey = key;
}

void visual_nav_button_set_confirm(visual_object *button, const char *text)
{
    replace(&nav_of(button)->confirm, text);
}

void visual_nav_button_set_tooltip(visual_object *button, const char *text)
{
    replace(&nav_of(button)->tooltip, text);
}

void visual_nav_button_set_toggle(visual_object *button, const char *variable, const char *toggled_label,
                                  const char *toggled_image)
{
    nav_button_record *b = nav_of(button);
    // The variable name is required, since reading and writing the state both look it up by that
    // name.
    JX_ASSERT(variable);
    b->toggle = 1;
    replace(&b->toggle_variable, variable);
    b->toggled_label = toggled_label;
    b->toggled_image = toggled_image;
}

int visual_nav_button_is_toggled(visual_object *button)
{
    nav_button_record *b = nav_of(button);
    JX_ASSERT(b->toggle);
    navigator_object *navigator = visual_object_navigator(button);
    const char *value = navigator ? variables_get(navigator->vars, b->toggle_variable) : nullptr;
    // The state is the number in the variable: "1" gives 1, and text that is no number, an unset
    // variable or a missing navigator gives 0.
    return value ? std::atoi(value) : 0;
}

void visual_nav_button_set_toggled(visual_object *button, int state)
{
    nav_button_record *b = nav_of(button);
    JX_ASSERT(b->toggle);
    // Must be read before the write below, or the comparison would see the new value and "toggled"
    // would not be emitted.
    int old = visual_nav_button_is_toggled(button);
    if (navigator_object *navigator = visual_object_navigator(button))
        variables_set_int(navigator->vars, b->toggle_variable, state);
    // Emits only on a real change, compared as numbers, so going from 1 to 2 counts. The update
    // below happens either way.
    if (old != state)
        s_object_emit(&button->base, nav_signal(button, 1),
                      reinterpret_cast<void *>(static_cast<intptr_t>(state)));
    visual_object_update(button);
}
