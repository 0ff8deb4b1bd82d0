/*
 * Turns marked-up text into a list of child widgets and renders them in order. The parser gathers
 * plain characters in a pending string and flushes it at each newline or function call, which
 * keeps the children in text order. A flush may offer groups of words to a callback that returns a
 * widget to show in their place. Functions are found in a process-wide table that
 * smarttext_functions_init must have built; otherwise each call becomes an error text. The
 * children are created in the parent's registry, and the parent's record only points to them.
 */
#include "server/webfw/visual_smarttext.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/base/variables.h"
#include "server/platform/jx_assert.h"
#include "server/platform/jx_mem.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigator.h"
#include "server/webfw/page_furniture.h"
#include "server/webfw/visual_generic.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_text.h"

// Starts zeroed and is filled by class_init when the first widget is created.
visual_object_class visual_smarttext_class_record;

namespace
{

// Private data of one widget. The children are not owned through this list, and user_data is
// handed to the callback as it is and not freed here.
struct smarttext_record {
    std::vector<visual_object *> children;
    smarttext_word_callback callback;
    void *user_data;
    int replace_words;
};

std::unordered_map<std::string, smarttext_handler> *functions = nullptr;
int function_users = 0;

smarttext_record *record_of(visual_object *w)
{
    return static_cast<smarttext_record *>(w->private_data);
}

// Accepts null, which a function returns when it has nothing to add. Setting list_owner makes the
// child belong to this container, so it cannot also be added to the registry's top-level list.
void add_child(visual_object *w, visual_object *child)
{
    if (!child)
        return;
    child->list_owner = w;
    record_of(w)->children.push_back(child);
}

void add_text(visual_object *w, const std::string &text)
{
    if (!text.empty())
        add_child(w, visual_text_new(w->registry, nullptr, text.c_str(), 0));
}

bool separator(char c)
{
    return c == 0 || c == '\n' || c == '\r' || c == ' ' || std::strchr("!(),.:;?", c) != nullptr;
}

// Turns the pending text into children and empties it. Without a callback, or inside noglos, it
// becomes a single text child; otherwise the longest group of words the callback knows is replaced
// first.
void flush(visual_object *w, std::string &pending)
{
    smarttext_record *r = record_of(w);
    if (!r->callback || !r->replace_words) {
        add_text(w, pending);
        pending.clear();
        return;
    }
    std::string plain;
    std::size_t pos = 0;
    const std::size_t n = pending.size();
    while (pos < n) {
        std::vector<std::size_t> ends;
        // Collects up to ten places where a candidate may end, the end of the text being the last
        // possible one. For "red apple pie" from 0 they are 3, 9 and 13.
        for (std::size_t i = pos; ends.size() < 10; ++i) {
            if (i >= n) {
                ends.push_back(n);
                break;
            }
            if (separator(pending[i]))
                ends.push_back(i);
        }
        bool won = false;
        // Goes from the longest candidate to the shortest, so "red apple" is tried before "red".
        // Empty candidates are skipped, which also ensures that a hit moves pos forward.
        for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
            std::string candidate = pending.substr(pos, std::min<std::size_t>(*it - pos, 255));
            if (candidate.empty())
                continue;
            if (visual_object *hit = r->callback(w->registry, r->user_data, candidate.c_str())) {
                // The plain text gathered so far has to become a child before the hit, or the two
                // would change places.
                add_text(w, plain);
                plain.clear();
                add_child(w, hit);
                pos = *it;
                won = true;
                break;
            }
        }
        if (won) {
            // Copies the separator after the hit, so the next round starts at the following word:
            // after "red apple" the blank at 9 is kept and pos becomes 10.
            if (pos < n)
                plain += pending[pos++];
            continue;
        }
        // No candidate matched, so one word and its separator become plain text and the search
        // resumes after them. At the last word end equals n, and pos = n + 1 ends the loop.
        std::size_t end = ends.front();
        plain.append(pending, pos, end - pos);
        if (end < n)
            plain += pending[end];
        pos = end + 1;
    }
    add_text(w, plain);
    pending.clear();
}

// An unknown name does not stop the parse: the message joins the pending text and is shown with
// whatever follows. The handler also receives the widget, so it can add children itself, as noglos
// does.
void call(visual_object *w, const std::string &name, const std::string &argument, std::string &pending)
{
    auto it = functions ? functions->find(name) : decltype(functions->end()){};
    if (!functions || it == functions->end()) {
        pending += "Error calling function " + name;
        return;
    }
    add_child(w, it->second(argument.c_str(), w));
}

void parse(visual_object *w, const char *text)
{
    std::string pending;
    const char *p = text ? text : "";
    while (*p) {
        // Must be tested before the single backslash, or an escaped backslash would be read as the
        // start of a function.
        if (p[0] == '\\' && p[1] == '\\') {
            pending += '\\';
            p += 2;
        } else if (*p == '\n') {
            flush(w, pending);
            add_child(w, visual_generic_html(w->registry, "<br>"));
            ++p;
        } else if (*p == '\\') {
            // Text before the call is written out first, both to keep the order and because the
            // function may change replace_words.
            flush(w, pending);
            ++p;
            std::string name;
            // The name runs to the opening brace or is cut at 31 characters; the one character
            // after it is skipped.
            while (*p && *p != '{' && name.size() < 31)
                name += *p++;
            if (*p)
                ++p; // the brace (or the character after a cut name)
            std::string argument;
            int depth = 0;
            // Counts inner braces so that only the matching one ends the argument: \noglos{a
            // \par{2} b} gives "a \par{2} b". Past 1023 characters the rest is dropped but still
            // read, so parsing goes on behind the closing brace.
            while (*p && !(*p == '}' && depth == 0)) {
                if (*p == '{')
                    ++depth;
                else if (*p == '}')
                    --depth;
                if (argument.size() < 1023)
                    argument += *p;
                ++p;
            }
            if (*p)
                ++p;
            call(w, name, argument, pending);
        } else {
            pending += *p++;
        }
    }
    flush(w, pending);
}

// Class override that marks the children before the widget itself. It ends with mark_deleted
// because visual_object_remove would run this override again.
void smarttext_remove(visual_object *w)
{
    for (visual_object *child : record_of(w)->children)
        visual_object_remove(child);
    visual_object_mark_deleted(w);
}

// With a class_style the children are wrapped in a div, otherwise they go into a fragment without
// a tag. Children that render nothing are left out.
html_object *smarttext_render(visual_object *w)
{
    html_object *root = w->class_style ? html_new("div", w->class_style, nullptr, HTML_WITH_END)
                                       : html_new(nullptr, nullptr, nullptr, HTML_NO_END);
    for (visual_object *child : record_of(w)->children)
        if (html_object *e = visual_object_render(child))
            html_append_child(root, e);
    return root;
}

// Frees the record only; the children belong to the registry, which frees them itself.
void smarttext_destroy(visual_object *w)
{
    delete record_of(w);
    w->private_data = nullptr;
}

// Runs once, with a non-zero instance_size as the sign that it is done. The base record must be
// built before it is copied, and the copied size still fits because the widget adds no fields of
// its own.
void class_init()
{
    if (visual_smarttext_class_record.base.instance_size != 0)
        return;
    visual_object_class_init();
    visual_smarttext_class_record = visual_object_class_record;
    visual_smarttext_class_record.base.parent = &visual_object_class_record.base;
    visual_smarttext_class_record.remove = smarttext_remove;
}

visual_object *error_text(visual_object *w)
{
    return visual_text_new(w->registry, "error", "no topic given", 0);
}

// ---- built-in functions -------------------------------------------------

visual_object *fn_noglos(const char *argument, visual_object *w)
{
    record_of(w)->replace_words = 0;
    // The nested parse ends with a flush, so the last words of the argument are written before the
    // flag goes back to 1. The children were added directly, hence the null result.
    parse(w, argument);
    record_of(w)->replace_words = 1;
    return nullptr;
}

// Remembers the link's marker in the navigator's variables, where smarttext_take_hint_marker picks
// it up.
void link_click(navigator_object *navigator, void *user_data)
{
    if (user_data && navigator)
        variables_set(navigator->vars, "hint_marker", static_cast<const char *>(user_data));
}

// Takes "page,label" with an optional third part as marker: "setup,Open setup,h1" gives page
// setup, label "Open setup" and marker h1. Without a comma the error text is shown instead.
visual_object *fn_link(const char *argument, visual_object *w)
{
    std::string text = argument;
    std::size_t comma = text.find(',');
    if (comma == std::string::npos)
        return error_text(w);
    std::string page = text.substr(0, comma);
    std::string label = text.substr(comma + 1);
    char *marker = nullptr;
    if (std::size_t second = label.find(','); second != std::string::npos) {
        // The marker is copied because the click comes long after the argument is gone; the button
        // is made its owner below.
        marker = jx_strdup(label.substr(second + 1).c_str());
        label.resize(second);
    }
    char id[80];
    // At most 63 characters of the page name are used, which with the prefix and the terminator
    // fits the buffer.
    std::snprintf(id, sizeof id, "sl_%.63s", page.c_str());
    visual_object *button = visual_nav_button_new(w->registry, {.class_style = "pagejump",
                                                                .kind = 0,
                                                                .label = label.c_str(),
                                                                .image = "/images/dot.gif",
                                                                .id = id,
                                                                .target = page.c_str(),
                                                                .click = link_click,
                                                                .user_data = marker});
    visual_nav_button_set_history(button, 1);
    if (marker)
        visual_nav_button_own_user_data(button);
    return button;
}

visual_object *fn_par(const char *argument, visual_object *w)
{
    // An empty argument means one break. Values outside 0 to 4 become 0 and are not clamped, so
    // "7" asks for none.
    int count = *argument ? std::atoi(argument) : 1;
    if (count < 0 || count > 4)
        count = 0;
    return page_line_breaks(w->registry, count);
}

// Takes "source" or "source,align"; the align attribute is written only when that part is not
// empty.
visual_object *fn_img(const char *argument, visual_object *w)
{
    std::string text = argument;
    std::string align;
    if (std::size_t comma = text.find(','); comma != std::string::npos) {
        align = text.substr(comma + 1);
        text.resize(comma);
    }
    html_object *img = html_new("img", nullptr, nullptr, HTML_NO_END);
    html_set_attr(img, "src", text.c_str());
    html_set_attr(img, "alt", "");
    if (!align.empty())
        html_set_attr(img, "align", align.c_str());
    return visual_generic_new(w->registry, nullptr, img);
}

visual_object *fn_raw(const char *argument, visual_object *w)
{
    return visual_generic_html(w->registry, argument);
}

visual_object *fn_pjump(const char *argument, visual_object *w)
{
    std::string text = argument;
    std::size_t comma = text.find(',');
    // Both parts must be non-empty: "cfg," has its comma at 3 and size 4, so it gives the error
    // text.
    if (comma == std::string::npos || comma == 0 || comma + 1 >= text.size())
        return error_text(w);
    safestring *href = safestring_new(300, 64);
    safestring_append(href, "javascript:do_submit_parent_jump('");
    // The page name, cut to 200 characters, is escaped because it stands inside a quoted script
    // string.
    js_escape(href, text.substr(0, std::min<std::size_t>(comma, 200)).c_str());
    safestring_append(href, "')");
    html_object *link = html_link_button(text.substr(comma + 1).c_str(), nullptr, "/images/dot.gif", nullptr,
                                         safestring_cstr(href), 1);
    safestring_free(href);
    html_set_attr(link, "class", "pagejump");
    return visual_generic_new(w->registry, nullptr, link);
}

} // namespace

visual_object *visual_smarttext_new(visual_registry *registry, const char *class_style, const char *text,
                                    smarttext_word_callback callback, void *user_data)
{
    class_init();
    auto *w = static_cast<visual_object *>(jx_calloc(sizeof(visual_object)));
    visual_object_init(w, nullptr, registry, class_style, nullptr, nullptr, smarttext_render);
    w->base.base.class_rec = &visual_smarttext_class_record.base;
    // The record must exist before parse runs, since adding a child and flushing both read it.
    // Word replacement starts switched on.
    w->private_data = new smarttext_record{{}, callback, user_data, 1};
    visual_object_set_destroy_hook(w, smarttext_destroy);
    parse(w, text);
    return w;
}

// Appends to the children already there and does not replace them. The render function serves as
// the type check, because private_data is cast without any other test.
int visual_smarttext_parse(visual_object *widget, const char *text)
{
    JX_ASSERT(widget && widget->render == smarttext_render);
    parse(widget, text);
    return 1;
}

// Counts its users: the first call builds the table, and each call needs its own release.
void smarttext_functions_init()
{
    if (function_users++ > 0)
        return;
    functions = new std::unordered_map<std::string, smarttext_handler>;
    smarttext_register_function("noglos", fn_noglos);
    smarttext_register_function("link", fn_link);
    smarttext_register_function("par", fn_par);
    smarttext_register_function("img", fn_img);
    smarttext_register_function("raw", fn_raw);
    smarttext_register_function("pjump", fn_pjump);
}

// The last user's release deletes the table, including functions registered from elsewhere; a
// release without a user does nothing.
void smarttext_functions_release()
{
    if (function_users == 0 || --function_users > 0)
        return;
    delete functions;
    functions = nullptr;
}

// Needs the table to exist already. Registering a name again replaces its handler.
int smarttext_register_function(const char *name, smarttext_handler handler)
{
    JX_ASSERT(functions && name && handler);
    (*functions)[name] = handler;
    return 1;
}

// Returns 1 once for a matching marker and removes it, so a second call gives 0. A marker with
// another name stays for its own taker.
int smarttext_take_hint_marker(navigator_object *navigator, const char *name)
{
    const char *marker = variables_get(navigator->vars, "hint_marker");
    if (!marker || !name || std::strcmp(marker, name) != 0)
        return 0;
    variables_remove(navigator->vars, "hint_marker");
    return 1;
}
