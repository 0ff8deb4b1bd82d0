// Texts and buttons.  The text widget shows a label (escaped), a paragraph
// or raw HTML, optionally with an image.  The text button posts a fixed
// value and may change the page.  The navigation button is a link, image or
// push button that changes to a page, a URL or a history entry, runs a click
// callback, can be a toggle kept in a navigator variable, and emits
// "clicked" and "toggled".  Labels, tooltips, confirm texts and targets are
// data: they are escaped for the place they stand in.
#pragma once

#include "server/webfw/visual_object.h"

enum { TEXT_PARAGRAPH = 0x1, TEXT_RAW = 0x2, TEXT_IMAGE_TITLE = 0x4 };

typedef void (*visual_text_button_click)(navigator_object *navigator, void *user_data, const char *value);
typedef void (*visual_nav_button_click)(navigator_object *navigator, void *user_data);

extern visual_object_class visual_nav_button_class_record;
extern meta_table visual_nav_button_meta;

visual_object *visual_text_new(visual_registry *registry, const char *class_style, const char *text,
                               int paragraph);
void visual_text_set_image(visual_object *text, const char *url, int height, int width);
void visual_text_as_image_title(visual_object *text);
void visual_text_set_raw(visual_object *text, int on);
// Replaces the shown text (marks the widget changed).
void visual_text_set(visual_object *text, const char *value);

struct visual_text_button_options {
    const char *class_style = nullptr;
    const char *label = nullptr;
    const char *image = nullptr;
    // Shown while the pointer is over the image.
    const char *hover_image = nullptr;
    const char *id = nullptr;
    // Posted when the button is clicked; handed to click.
    const char *value = nullptr;
    // The page to change to, or a URL (contains "/") to forward to.
    const char *target = nullptr;
    visual_text_button_click click = nullptr;
    void *user_data = nullptr;
};
visual_object *visual_text_button_new(visual_registry *registry, const visual_text_button_options &options);

struct visual_nav_button_options {
    const char *class_style = "pushbtn";
    // 1: push button; every other kind: link or image button.
    int kind = 1;
    const char *label = nullptr;
    const char *image = nullptr;
    // Shown while the pointer is over the image.
    const char *hover_image = nullptr;
    const char *id = nullptr;
    // Where a click goes: a page name, a URL (contains "/") or a history step
    // ("<", "<2" back, ">" forward); a push button also takes "javascript:CODE"
    // and "location:URL", run in the browser.
    const char *target = nullptr;
    visual_nav_button_click click = nullptr;
    void *user_data = nullptr;
};
visual_object *visual_nav_button_new(visual_registry *registry, const visual_nav_button_options &options);
void visual_nav_button_set_inactive_class(visual_object *button, const char *class_style);
void visual_nav_button_own_user_data(visual_object *button);
void visual_nav_button_set_history(visual_object *button, int list);
void visual_nav_button_set_accesskey(visual_object *button, char key);
void visual_nav_button_set_confirm(visual_object *button, const char *text);
void visual_nav_button_set_tooltip(visual_object *button, const char *text);
void visual_nav_button_set_toggle(visual_object *button, const char *variable, const char *toggled_label,
                                  const char *toggled_image);
int visual_nav_button_is_toggled(visual_object *button);
void visual_nav_button_set_toggled(visual_object *button, int state);
