// Page furniture shared by every web application: the title bar (logo,
// history buttons, page path or title, menu bar), the error box with the
// session's messages, the help box that opens the page's help text by AJAX
// with glossary links, the page menu of a page's steps grouped by menu
// group, and small fixed pieces.  Every text from data (titles, messages,
// details, subtitles, menu groups, names) is escaped where it is written.
#pragma once

#include "server/webfw/visual_object.h"
#include "server/webfw/visual_text.h"

struct navigator_page;
struct navigator_object;
struct glossary;

enum { TITLE_BAR_PATH = 1, TITLE_BAR_BACK = 2, TITLE_BAR_FORWARD = 4 };

visual_object *page_title_bar(navigator_page *page, visual_registry *registry, const char *logo,
                              const char *subtitle, visual_object *application, visual_object **menubar,
                              int flags);
visual_object *page_error_box(navigator_page *page, visual_registry *registry, const char *class_style);
visual_object *page_helpbox(navigator_page *page, visual_registry *registry, glossary *glos,
                            const char *label_prefix);
visual_object *page_helpbox_new(visual_registry *registry, glossary *glos, const char *label_prefix);
// The help glossary whose words the pages' help boxes link.  The glossary
// application installs it when it starts and removes it when it ends
// (server/apps/wsx_glossary.cpp); none until then.
void page_set_help_glossary(glossary *glos);
glossary *page_help_glossary();
visual_object *page_menu_of_page(navigator_page *page, visual_registry *registry, const char *class_style,
                                 const char *id, int with_expand);
visual_object *page_menu_of_parent(navigator_page *page, visual_registry *registry, const char *class_style,
                                   const char *id, int with_expand);
visual_object *page_menu_new(visual_registry *registry, const char *class_style, const char *id,
                             int with_expand, navigator_page *page);
visual_object *page_breadcrumb_box(navigator_page *page, visual_registry *registry);
void page_breadcrumb(navigator_page *page, visual_registry *registry, visual_object *container, int is_last);
visual_object *page_hidden_submit(visual_registry *registry);
visual_object *page_set_focus(visual_registry *registry, const char *id);
visual_object *page_anchor(visual_registry *registry, const char *name);
visual_object *page_jump_to_anchor(visual_registry *registry, const char *name);
visual_object *page_line_breaks(visual_registry *registry, int count);
// A container (class_style, "@text-align:left" when none) with the legend,
// holding a new table widget of class "text" without id or paging, which
// is also given back through table.
visual_object *page_fieldset_table(visual_registry *registry, const char *class_style, const char *legend,
                                   visual_object **table);
visual_object *page_color_swatch(visual_registry *registry, int red, int green, int blue);
typedef void (*page_file_callback)(const char *name, int index, void *user_data);
int page_file_list(const char *directory, const char *pattern, page_file_callback callback, void *user_data);
void page_nav_clicked(navigator_object *navigator, void *user_data);

// Builders no page of the system uses.
// A popup layout ("sibl_layout") with a button to every other step of the
// page's owner (ids "sibm_" and the step's name); the owner must exist.
visual_object *page_sibling_menu(navigator_page *page, visual_registry *registry);
// A menu layout ("nav_layout") as wide as the session's page, with buttons to
// the page's previous and next step (ids "prev" and "next").
visual_object *page_step_navigation(navigator_page *page, visual_registry *registry);
// A layout ("children_layout") with a button to each step of the page (ids
// "goto_" and the step's name).
visual_object *page_children_menu(navigator_page *page, visual_registry *registry);
// A container with a text button (id "fn_" and the file's number, the file
// name posted as its value to click) for every file of page_file_list,
// each followed by a line break.
visual_object *page_file_chooser(visual_registry *registry, const char *directory, const char *pattern,
                                 visual_text_button_click click, void *user_data);
void page_help_toggle(navigator_object *navigator, void *user_data);
void page_error_confirm(navigator_object *navigator, void *user_data);
visual_object *page_glossary_link(visual_registry *registry, void *glos, const char *word);
