// Test program: renders the widget sample page and answers its posts, for
// the browser tests of the page toolkit.  It keeps one navigator (so post
// cookies, toggles and AJAX widgets live across requests) and speaks a
// framed protocol on standard input and output with the test's web server:
//
//   request:  <content type>\n<body length>\n<body bytes>
//   reply:    <content type>\n<body length>\n<body bytes>
//
// An empty content type is a GET of the page.  A form post is dispatched to
// the widgets (both passes, stale post cookies refused) and answered with
// the rebuilt page; an "application/iajax" post is answered with the AJAX
// update script.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "server/base/safestring.h"
#include "server/base/variables.h"
#include "server/platform/jx_http.h"
#include "server/platform/jx_strtab.h"
#include "server/webfw/html_object.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/navigator.h"
#include "server/webfw/visual_container.h"
#include "server/webfw/visual_registry.h"
#include "server/webfw/visual_text.h"
#include "tests/e2e/hosts/pbx_elements_sample.h"

namespace
{

// Texts with characters that mean something in HTML, in quoted attributes, in script strings or in
// percent-encoded links. build_sample() uses them as labels, values, tooltips and targets, and
// numbers the widget ids by their position here, so a new order changes which id carries which
// text.
const char *const hostile[] = {"<script>alert(1)</script>", "O'Brien", "a\"b\\c", "%27);alert(1);('"};

// The one navigator of the process, made in main() before the first request. The widget callbacks
// reach their state through it, so none of them may run before it is set.
navigator_object *nav = nullptr;

const char *var(const char *name)
{
    return variables_get_or_empty(nav->vars, name);
}

// A widget that writes fixed markup made here (trusted) and keeps what is
// posted to it in the navigator variable "last_<id>".
struct raw_widget {
    std::string markup;
};

html_object *raw_render(visual_object *w)
{
    // The markup goes out with no escaping step here, so raw() must be given only text written in
    // this program, never posted or stored text.
    return html_new(nullptr, nullptr, static_cast<raw_widget *>(w->private_data)->markup.c_str(),
                    HTML_NO_END);
}

void raw_post(visual_object *w, const char *text)
{
    // A post to the widget "chk" ends up in the variable "last_chk".
    variables_set(nav->vars, (std::string("last_") + w->id).c_str(), text);
}

void raw_destroy(visual_object *w)
{
    delete static_cast<raw_widget *>(w->private_data);
}

// Makes the widget but does not place it; the caller adds it to a container. The private data is
// allocated here and deleted in raw_destroy(), so the destroy hook has to be set together with it.
visual_object *raw(visual_registry *reg, const char *id, std::string markup)
{
    visual_object *w = visual_object_new(id, reg, nullptr, nullptr, raw_post, raw_render);
    w->private_data = new raw_widget{std::move(markup)};
    w->destroy = raw_destroy;
    return w;
}

// The AJAX counter: shows the count and a link that posts "inc" by AJAX.
html_object *counter_render(visual_object *w)
{
    html_object *root = html_new("span", "counter", nullptr, HTML_WITH_END);
    html_set_attr(root, "id", "count");
    std::string text = "Count: " + std::to_string(variables_get_int(nav->vars, "count"));
    html_append_child(root, html_span(nullptr, text.c_str()));
    html_append_child(root, html_span(nullptr, " "));
    // The script call names the widget id "counter" given in build_sample() and the text "inc"
    // that counter_post() compares with; all three places have to agree.
    html_append_child(root, html_link_button("m~ore", "more", nullptr, nullptr,
                                             "javascript:do_submit_ajax('counter','inc',1)", 1));
    (void)w;
    return root;
}

// Raises the count in the navigator's variables, not in the widget, so it outlives the rebuilding
// of the page. The widget is looked up by id because the current page may not have it; then only
// the count changes.
void bump_counter()
{
    variables_set_int(nav->vars, "count", variables_get_int(nav->vars, "count") + 1);
    if (visual_object *c = visual_registry_find(nav->registry, "counter"))
        visual_object_update(c);
}

void counter_post(visual_object *, const char *text)
{
    // A null or any other text leaves the count as it is.
    if (text && std::strcmp(text, "inc") == 0)
        bump_counter();
}

// The AJAX echo: shows the last text posted to it.
html_object *echo_render(visual_object *)
{
    html_object *root = html_new("span", "echo", nullptr, HTML_WITH_END);
    html_set_attr(root, "id", "echo_text");
    html_append_child(root, html_span(nullptr, var("echo")));
    return root;
}

void echo_post(visual_object *w, const char *text)
{
    // A post without text is stored as an empty string, so the echo is cleared.
    variables_set(nav->vars, "echo", text ? text : "");
    visual_object_update(w);
}

// The data is the user_data of the button, here always a constant string. build_sample() casts its
// const away only to fit the field type, so nothing may write through it.
void on_nav_click(navigator_object *, void *data)
{
    variables_set(nav->vars, "last_click", static_cast<const char *>(data));
}

// Does the same as an "inc" post to the counter, but starts from a button, which shows that a
// click handler can change another widget.
void on_ajax_click(navigator_object *, void *)
{
    bump_counter();
}

// Receives the value given to the text button. Stored here, it appears in the "Last value" row of
// the next page, so a test can compare it with the text that was put in.
void on_text_button(navigator_object *, void *, const char *value)
{
    variables_set(nav->vars, "last_value", value);
}

visual_object *label(visual_registry *reg, const char *text, const char *class_style = nullptr)
{
    return visual_text_new(reg, class_style, text, 0);
}

// Both grids use this for their rows, so the captions share the fixed width of 160 and the widgets
// line up beside them.
void add_row(visual_object *layout, const char *caption, visual_object *widget)
{
    visual_layout_row *row = visual_layout_add_row(layout);
    visual_layout_add_cell(row, 160, -1, 1, 1, 2, label(layout->registry, caption, "label"), nullptr);
    visual_layout_add_cell(row, -1, -1, 1, 1, 2, widget, nullptr);
}

// Runs again for each full page, so the labels read from variables show the state after the post
// just handled. The widgets are nested in containers, the containers in the frame, and only the
// frame is added to the registry at the end. The rows are the title, then labels beside buttons,
// then AJAX widgets beside page-function fields.
void build_sample(navigator_page *page, visual_registry *reg)
{
    visual_object *frame = visual_layout_new(reg, "frame", -100, "frame");
    visual_layout_set_cellpadding(frame, 4);
    visual_layout_row *head = visual_layout_add_row(frame);
    visual_layout_add_cell(head, -100, -1, 2, 1, 2, label(reg, page->title, "title"), nullptr);

    // Hostile labels are shown as text.
    visual_object *labels = visual_container_new(reg, nullptr, "labels");
    visual_container_set_legend(labels, "Labels");
    visual_object *grid = visual_layout_new(reg, nullptr, -1, "label_grid");
    int n = 0;
    for (const char *h : hostile) {
        std::string caption = "Label " + std::to_string(++n);
        visual_object *t = visual_text_new(reg, "hostile", h, 0);
        add_row(grid, caption.c_str(), t);
    }
    // The "= " in front keeps the row visible and easy to find even when nothing has been stored
    // yet.
    add_row(grid, "Last value", label(reg, (std::string("= ") + var("last_value")).c_str(), "lastvalue"));
    add_row(grid, "Last click", label(reg, (std::string("= ") + var("last_click")).c_str(), "lastclick"));
    visual_container_add(labels, grid);

    // Buttons.
    visual_object *buttons = visual_container_new(reg, nullptr, "buttons");
    visual_container_set_legend(buttons, "Buttons");
    visual_object *bgrid = visual_layout_new(reg, nullptr, -1, "button_grid");
    // The target is the page the button stands on, so a click runs the handler and shows the same
    // page again with "link1" as the last click.
    visual_object *link = visual_nav_button_new(reg, {.class_style = "navbtn",
                                                      .kind = 0,
                                                      .label = "~Link",
                                                      .id = "link1",
                                                      .target = "sample",
                                                      .click = on_nav_click,
                                                      .user_data = const_cast<char *>("link1")});
    add_row(bgrid, "Link button", link);
    visual_object *push = visual_nav_button_new(reg, {.label = "~Push",
                                                      .image = "/images/button.gif",
                                                      .id = "push1",
                                                      .target = "sample",
                                                      .click = on_nav_click,
                                                      .user_data = const_cast<char *>("push1")});
    add_row(bgrid, "Push button", push);
    visual_object *toggle = visual_nav_button_new(reg, {.class_style = "navbtn",
                                                        .kind = 0,
                                                        .label = "Switch on",
                                                        .image = "/images/toggle_off.gif",
                                                        .id = "tog1"});
    // The button was made with the text and image of the off state; these are the ones for the on
    // state. It has no click handler, and its state goes by the name "tog1_state".
    visual_nav_button_set_toggle(toggle, "tog1_state", "Switch off", "/images/toggle_on.gif");
    add_row(bgrid, "Toggle button", toggle);
    // Leads to the other page, so the "next1" stored by its handler is seen only after going back
    // to the sample page.
    visual_object *next = visual_nav_button_new(reg, {.label = "Next page",
                                                      .image = "/images/arrow_d.gif",
                                                      .id = "next1",
                                                      .target = "second",
                                                      .click = on_nav_click,
                                                      .user_data = const_cast<char *>("next1")});
    add_row(bgrid, "Navigation button", next);
    // Counting starts again, so the four texts give the ids hb1 to hb4 and hn1 to hn4, distinct
    // from each other and from the ids above.
    n = 0;
    for (const char *h : hostile) {
        std::string id = "hb" + std::to_string(++n);
        visual_object *tb = visual_text_button_new(
            reg,
            {.class_style = "navbtn", .label = h, .id = id.c_str(), .value = h, .click = on_text_button});
        std::string caption = "Text button " + std::to_string(n);
        add_row(bgrid, caption.c_str(), tb);
        // Navigation buttons with hostile tooltips and targets (missing pages: no change).
        std::string nid = "hn" + std::to_string(n);
        // The same text serves as label, target and user data. As the click handler stores the
        // user data, a click that arrives intact shows the text in the "Last click" row.
        visual_object *nb = visual_nav_button_new(reg, {.class_style = "navbtn",
                                                        .kind = 0,
                                                        .label = h,
                                                        .id = nid.c_str(),
                                                        .target = h,
                                                        .click = on_nav_click,
                                                        .user_data = const_cast<char *>(h)});
        visual_nav_button_set_tooltip(nb, h);
        caption = "Nav button " + std::to_string(n);
        add_row(bgrid, caption.c_str(), nb);
    }
    visual_container_add(buttons, bgrid);

    // AJAX widgets.
    visual_object *ajax = visual_container_new(reg, nullptr, "ajaxbox");
    visual_container_set_legend(ajax, "AJAX");
    // The id is what the counter's link posts to and what bump_counter() searches for.
    visual_object *counter =
        visual_object_new("counter", reg, nullptr, nullptr, counter_post, counter_render);
    visual_object_set_ajax(counter, 1);
    visual_container_add(ajax, counter);
    visual_object *echo = visual_object_new("echo", reg, nullptr, nullptr, echo_post, echo_render);
    visual_object_set_ajax(echo, 1);
    visual_container_add(ajax, echo);
    // Has no target because it is not meant to change the page; its effect is seen in the counter,
    // which on_ajax_click() raises.
    visual_object *form_button =
        visual_nav_button_new(reg, {.label = "Form by AJAX", .id = "ajaxform", .click = on_ajax_click});
    visual_object_set_ajax(form_button, 1);
    visual_container_add(ajax, form_button);

    // Page-function fields: a checkbox with its hidden field, a multi-select
    // list, and a calendar field.
    visual_object *fields = visual_container_new(reg, nullptr, "fieldbox");
    visual_container_set_legend(fields, "Page functions");
    // The checkbox has no name, so the browser does not submit it. Only the hidden field is
    // posted, under the widget's own id, and raw_post() keeps it as "last_chk".
    visual_container_add(fields,
                         raw(reg, "chk",
                             "<input type=\"hidden\" name=\"chk\" value=\"0\">"
                             "<input type=\"checkbox\" id=\"cb_chk\" onclick=\"cb_h_toggle('chk', 0, 0)\">"
                             "<label for=\"cb_chk\">Check</label> "));
    // The list has no name either; its selection reaches the server only through the hidden field
    // "ms_hf", which the change handler is given as its second argument.
    visual_container_add(fields, raw(reg, "ms_hf",
                                     "<input type=\"hidden\" name=\"ms_hf\" value=\"\">"
                                     "<select id=\"ms\" multiple size=\"3\" class=\"listelement\" "
                                     "onchange=\"ms_lb_to_hf('ms', 'ms_hf')\">"
                                     "<option value=\"a\">Alpha</option><option value=\"b\">Beta</option>"
                                     "<option value=\"c\">Gamma</option></select> "));
    // The hidden field "cal" carries the combined value, with bars before the date and before the
    // time. The two visible inputs have names and are posted as well, but no widget here has those
    // ids.
    visual_container_add(fields,
                         raw(reg, "cal",
                             "<input type=\"hidden\" name=\"cal\" value=\"|31.1.2004|12:30\">"
                             "<input type=\"text\" class=\"inputelement\" name=\"cal_d_inp\" size=\"10\" "
                             "value=\"31.01.2004\" onchange=\"cal_inp_date('cal', this.value)\">"
                             "<input type=\"text\" class=\"inputelement\" name=\"cal_t_inp\" size=\"5\" "
                             "value=\"12:30\" onchange=\"cal_inp_time('cal', this.value)\">"
                             "<a class=\"imgbtn\" href=\"javascript:cal_open('cal','o',0)\">"
                             "<img alt=\"\" border=\"0\" src=\"/images/bingo_open_off.gif\"></a>"));

    visual_layout_row *body = visual_layout_add_row(frame);
    visual_layout_add_cell(body, -50, -1, 1, 1, 0, labels, nullptr);
    visual_layout_add_cell(body, -50, -1, 1, 1, 0, buttons, nullptr);
    visual_layout_row *foot = visual_layout_add_row(frame);
    visual_layout_add_cell(foot, -1, -1, 1, 1, 0, ajax, nullptr);
    visual_layout_add_cell(foot, -1, -1, 1, 1, 0, fields, nullptr);
    // The registry gets the outer frame alone; adding the inner containers too would place them on
    // the page twice.
    visual_registry_add(reg, frame);
}

void build_second(navigator_page *page, visual_registry *reg)
{
    visual_registry_add(reg, label(reg, page->title, "title"));
    visual_registry_add(reg, visual_nav_button_new(reg, {.class_style = "navbtn",
                                                         .kind = 0,
                                                         .label = "Back",
                                                         .image = "/images/arrow_u.gif",
                                                         .id = "back",
                                                         .target = "<"}));
}

// Builds the current page from nothing and returns it as text. The current page is looked up here,
// after answer() has committed the navigation, so a click on a navigation button already shows its
// target. The current name must belong to an added page, since the result is used without a check.
std::string full_page()
{
    visual_registry *reg = nav->registry;
    // The widgets of the last request have to go before the page is built, or they would stand
    // beside the new ones under the same ids.
    visual_registry_clear(reg);
    navigator_page *page = navigator_find(nav, navigator_current(nav));
    navigator_page_build(page);
    visual_registry_reset_all(reg);

    html_object *root = html_new("html", nullptr, nullptr, HTML_WITH_END);
    html_object *head = html_head(page->title, "/lib/jsfuncs.js");
    html_object *css = html_new("link", nullptr, nullptr, HTML_NO_END);
    html_set_attr(css, "rel", "stylesheet");
    html_set_attr(css, "type", "text/css");
    html_set_attr(css, "href", "/lib/styles_base.css");
    html_append_child(head, css);
    html_object *meta = html_new("meta", nullptr, nullptr, HTML_NO_END);
    html_set_attr(meta, "http-equiv", "Content-Type");
    html_set_attr(meta, "content", "text/html; charset=iso-8859-15");
    html_append_child(head, meta);
    html_append_child(root, head);
    html_object *body = html_new("body", nullptr, nullptr, HTML_WITH_END);
    html_set_attr(body, "onload", "restore_pos(0, 0)");
    html_append_child(root, body);
    // Section 1 stands before the form and section 2 after it, both outside the form element.
    html_append_child(body, visual_registry_take_section(reg, 1));
    html_object *form = visual_registry_build_form(reg, "/sample");
    // A 32-bit counter has at most ten digits, so it fits with the closing null.
    char cookie[16];
    std::snprintf(cookie, sizeof cookie, "%u", reg->post_counter);
    // State that travels with each form post. answer() compares post_cookie with the counter, so
    // the page must be built after the counter has moved on; the empty fields start without a
    // value.
    const char *const state[][2] = {{"cur_page", navigator_current(nav)},
                                    {"clicked", "ok"},
                                    {"sim_ajax", "0"},
                                    {"post_cookie", cookie},
                                    {"page_width", ""},
                                    {"page_height", ""},
                                    {"scroll_y", ""},
                                    {"scroll_x", ""},
                                    {"jump_page", ""}};
    for (const auto &field : state)
        html_insert_child(form, html_hidden_input(field[0], field[1]));
    html_append_child(body, form);
    html_append_child(body, visual_registry_take_section(reg, 2));
    html_append_child(body, visual_registry_ajax_script(reg, "/sample"));
    // The document type is put in front as plain text because it is not an element of the tree.
    // The text has to be complete before the tree is freed.
    std::string page_text = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
                            "\"http://www.w3.org/TR/html4/strict.dtd\">\n" +
                            html_to_string(root);
    html_free(root);
    return page_text;
}

// Handles one request in one of three ways: an AJAX post gives an update script, a form post is
// dispatched and gives the new page, and a GET gives the page alone. The field table belongs to
// this function.
std::string answer(const std::string &type, const std::string &body)
{
    jx_strtab *fields = jx_strtab_new();
    // Searched for and not compared, because a content type may be followed by parameters such as
    // a charset. Other types leave the field table empty, so they carry no post cookie and nothing
    // is dispatched.
    bool ajax = type.find("application/iajax") != std::string::npos;
    if (ajax || type.find("www-form") != std::string::npos)
        jx_http_query_parse(fields, body.c_str());
    visual_registry *reg = nav->registry;
    visual_registry_set_posted(reg, fields);
    std::string reply;
    if (ajax) {
        // The variable follows each AJAX request, so a request without a click does not leave the
        // previous one standing.
        if (const char *clicked = jx_strtab_get(fields, "ajax_c"))
            variables_set(nav->vars, "clicked", clicked);
        else
            variables_remove(nav->vars, "clicked");
        // With "ajax_p" the request goes through both passes like a form post; without it the
        // registry handles a single AJAX action. Neither way moves post_counter, so the cookie in
        // the page on screen stays valid for a later form post.
        if (jx_strtab_get(fields, "ajax_p")) {
            visual_registry_dispatch_post(reg);
            visual_registry_dispatch_second(reg);
        } else {
            visual_registry_ajax_action(reg);
        }
        safestring *script = safestring_new(4096, 1024);
        visual_registry_ajax_reply(reg, script);
        visual_registry_purge(reg);
        // Copied with its length before the script buffer is freed.
        reply.assign(safestring_cstr(script), script->length);
        safestring_free(script);
    } else {
        if (!type.empty()) {
            const char *posted_cookie = jx_strtab_get(fields, "post_cookie");
            // A page drawn at counter 5 carries "5". Its first post matches and is dispatched, and
            // the counter becomes 6; sending the same page again still brings "5", so the widgets
            // are not called.
            if (posted_cookie && std::strtoul(posted_cookie, nullptr, 10) == reg->post_counter) {
                visual_registry_dispatch_post(reg);
                visual_registry_dispatch_second(reg);
            }
            // Moves on for a refused post too, so the page sent back has a fresh cookie and the
            // user can go on from there.
            ++reg->post_counter;
            navigator_commit(nav);
        }
        // Taken away before the rebuild, so the new page is not built with the old post in the
        // registry.
        visual_registry_set_posted(reg, nullptr);
        reply = full_page();
    }
    // The registry must not keep the table past this point, as it is freed next.
    visual_registry_set_posted(reg, nullptr);
    jx_strtab_free(fields);
    return reply;
}

// Reads one framed request; false at the end of input or when the body is cut short, which ends
// the loop in main(). An empty line followed by "0" is a GET with no body.
bool read_request(std::string *type, std::string *body)
{
    std::string length;
    if (!std::getline(std::cin, *type) || !std::getline(std::cin, length))
        return false;
    // A length line that does not begin with a number gives 0 and so an empty body.
    std::size_t n = std::strtoul(length.c_str(), nullptr, 10);
    body->assign(n, '\0');
    // Takes exactly n bytes, line breaks included, because no separator follows the body; reading
    // more would eat into the next request.
    return n == 0 || static_cast<bool>(std::cin.read(body->data(), static_cast<std::streamsize>(n)));
}

} // namespace

// With the argument "phonebook" the host shows the phone-book element of
// the configuration pages instead, with "diagnosis" the diagnosis page.
int main(int argc, char **argv)
{
    const bool phonebook = argc > 1 && std::strcmp(argv[1], "phonebook") == 0;
    const bool diagnosis = argc > 1 && std::strcmp(argv[1], "diagnosis") == 0;
    nav = navigator_new();
    // A fixed browser string, so the pages come out for the same browser whichever one the test
    // drives.
    nav->browser = browser_id("Mozilla/5.0 (X11; Linux x86_64)");
    navigator_add_page(nav, navigator_page_new("sample", "Widget sample", "top", nullptr, build_sample, 0));
    navigator_add_page(nav, navigator_page_new("second", "Second page", "top", nullptr, build_second, 0));
    // The start page unless a setup function below makes its own page current. Both look at the
    // first argument, so at most one of them runs.
    navigator_set_current(nav, "sample");
    if (phonebook)
        pbx_elements_setup(nav, "PENDRA_C");
    if (diagnosis)
        pbx_diagnosis_setup(nav, "PENDRA_C");
    std::string type, body;
    while (read_request(&type, &body)) {
        std::string reply = answer(type, body);
        bool ajax = type.find("application/iajax") != std::string::npos;
        // The length is in bytes and the flush is needed: the web server waits for the whole reply
        // before it sends another request.
        std::cout << (ajax ? "text/javascript; charset=iso-8859-15" : "text/html; charset=iso-8859-15")
                  << "\n"
                  << reply.size() << "\n"
                  << reply << std::flush;
    }
    // Has to come before navigator_free(), because it frees the navigator's session and clears the
    // error log pointer that refers to the navigator's log.
    if (phonebook || diagnosis)
        pbx_elements_release(nav);
    navigator_free(nav);
    return 0;
}
