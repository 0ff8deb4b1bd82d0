// The page navigator of one web application in one web session: the
// application's pages (records of callbacks the page cycle calls), which
// page is shown and which one is asked for next, three page histories
// (0 back, 1 second, 2 forward; at most 10 entries each), the application's
// variables for this session, named objects, the widget registry of the
// current page and the error log shown in the page's error box.
//
// Page names and history marks come from posted forms: a missing or
// disabled page is refused with 0 and changes nothing.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

struct session_object;
struct variables;
struct visual_registry;
struct error_log;
struct key_value_gen;
struct safestring;
struct navigator_page;
struct navigator_object;

typedef void (*navigator_page_callback)(navigator_page *page);
typedef void (*navigator_page_build_function)(navigator_page *page, visual_registry *registry);
typedef struct visual_object *(*navigator_page_print_html_function)(navigator_page *page,
                                                                    visual_registry *registry);
typedef void (*navigator_page_print_pdf_function)(navigator_page *page, void *document);
typedef void (*navigator_page_download_function)(navigator_page *page, safestring *out);
typedef int (*navigator_page_enabled_function)(navigator_page *page);

struct navigator_page {
    const char *name;   // the application's constant text
    const char *parent; // the application's constant text; "error" marks error pages
    char *title;
    navigator_page_callback prepare;
    navigator_page_callback posted;
    navigator_page_callback second_pass;
    navigator_page_print_html_function print_html;
    navigator_page_print_pdf_function print_pdf;
    navigator_page_download_function download;
    navigator_page_enabled_function enabled;
    navigator_page_build_function build;
    navigator_object *navigator;
    std::vector<std::pair<std::string, std::string>> vars;
    std::vector<std::string> children;
    std::vector<std::string> steps;
    std::string owner; // empty: no owner
    void *user_data;
    int print_kind;
};

struct navigator_wizard {
    navigator_object *navigator;
    std::vector<std::string> steps;
    char *title;
    char *position_format;
};

enum { NAVIGATOR_HISTORY_MAX = 10 };

struct navigator_object {
    session_object *session; // the web session that owns the navigator; not owned
    variables *vars;         // key="value" variables, living as long as the navigator
    char *current;
    char *pending;
    int browser;
    visual_registry *registry;
    std::unordered_map<std::string, navigator_page *> *pages;
    std::vector<std::string> *stack;
    std::vector<std::string> *history[3]; // oldest first
    int direction;
    std::vector<key_value_gen *> *objects;
    error_log *errors;
};

navigator_object *navigator_new();
// Frees the navigator and everything it holds; none is ignored.
void navigator_free(navigator_object *navigator);
void navigator_clear_pages(navigator_object *navigator);
int navigator_add_page(navigator_object *navigator, navigator_page *page);
navigator_page *navigator_find(navigator_object *navigator, const char *name);
int navigator_goto(navigator_object *navigator, const char *name, int direction);
void navigator_set_current(navigator_object *navigator, const char *name);
void navigator_commit(navigator_object *navigator);
int navigator_page_changed(navigator_object *navigator);
void navigator_history_push(navigator_object *navigator, const char *name, int index);
// The popped name in a shared buffer of 64 bytes (valid until the next pop), or none.
const char *navigator_history_pop(navigator_object *navigator, int index);
void navigator_history_clear(navigator_object *navigator, int index);
int navigator_history_count(navigator_object *navigator, int index);
void navigator_stack_push(navigator_object *navigator);
void navigator_back(navigator_object *navigator);
void navigator_stack_clear(navigator_object *navigator);
void navigator_add_child_page(navigator_object *navigator, const char *page, const char *child);
void navigator_add_step(navigator_object *navigator, const char *page, const char *step);
void *navigator_object_get(navigator_object *navigator, const char *name);
void navigator_object_add(navigator_object *navigator, const char *name, void *object,
                          void (*destroy)(void *));
int navigator_clicked_is(navigator_object *navigator, const char *value, int allow_empty);
const char *navigator_current(const navigator_object *navigator);
const char *navigator_pending(const navigator_object *navigator);

navigator_page *navigator_page_new(const char *name, const char *title, const char *parent, void *user_data,
                                   navigator_page_build_function build, int print_kind);
void navigator_page_free(navigator_page *page);
void navigator_page_set_var(navigator_page *page, const char *name, const char *text);
const char *navigator_page_var(navigator_page *page, const char *name);
void navigator_page_add_child(navigator_page *page, const char *name);
void navigator_page_add_step(navigator_page *page, const char *step);
void navigator_page_set_title(navigator_page *page, const char *title);
const char *navigator_page_first_step(navigator_page *page);
const char *navigator_page_step(navigator_page *page, int delta);
int navigator_page_is_enabled(navigator_page *page);
void navigator_page_build(navigator_page *page);
void navigator_page_prepare(navigator_page *page);
void navigator_page_on_post(navigator_page *page);
void navigator_page_after_post(navigator_page *page);
struct visual_object *navigator_page_print_html(navigator_page *page);
void navigator_page_print_pdf(navigator_page *page, void *document);
void navigator_page_download(navigator_page *page, safestring *out);

navigator_wizard *navigator_wizard_new(navigator_object *navigator, const char *title,
                                       const char *position_format);
void navigator_wizard_free(navigator_wizard *wizard);
void navigator_wizard_clear(navigator_wizard *wizard);
void navigator_wizard_add_step(navigator_wizard *wizard, const char *page);
const char *navigator_wizard_first_enabled(navigator_wizard *wizard);
// Next and previous (none at the ends), 1-based position (-1 when the
// current page is not a counted step) and count of enabled steps.
void navigator_wizard_position(navigator_wizard *wizard, const char *current, const char **next,
                               const char **previous, int *position, int *count);
