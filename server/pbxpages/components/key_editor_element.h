// The editor of programmable keys on the two key pages: one phone, key box
// or key template as a grid of keys with their functions and label inputs.
// In the functions mode a clicked key opens its colour panel and function
// editor; in the tools mode a second target stands beside the first and
// keys are copied, exchanged or duplicated between them.  All state lives
// in navigator variables named after the page ("key_<page>_<side>_..."),
// so the element is rebuilt from the pool on every request.
//
// Targets: 0-499 the phone on a port, 500 + n phone template n, 1000 + n
// key box n, 1500 + n key-box template n.  On the personal page a target
// counts only when it is a phone or key box of an extension whose "phone"
// right the user holds, checked on every request and in every callback;
// templates and the duplicate tools are for the expert page only.
#pragma once

#include <cstdint>

#include "server/webfw/visual_object.h"

struct cfg_pool;
struct navigator_object;
struct navigator_page;
struct visual_registry;

struct key_target {
    int number; // the target number above
    int ogrp;
    int index;
    int keys_per_level;
    int levels;
    int keys_per_row;
    int numbers; // key numbers are shown
    int subscriber;
    int port_kind;
    int phone_type;
};

visual_object *key_editor_element(navigator_page *page, visual_registry *registry, int personal);
// 1 when the side has a usable target (an unusable stored choice is
// replaced by the first usable phone and the variable rewritten).
int key_editor_select_target(cfg_pool *pool, navigator_object *navigator, int side, const char *page_name,
                             int personal, key_target *target);
visual_object *key_phone_selector(navigator_page *page, visual_registry *registry, int side, int personal);
visual_object *key_layout_grid(navigator_page *page, visual_registry *registry, int enabled, int ogrp,
                               int index, int keys_per_level, int levels, int keys_per_row, int numbers,
                               int edit_mode, int side);
visual_object *key_edit_mode_tabs(navigator_page *page, visual_registry *registry);
visual_object *key_tools_panel(navigator_page *page, visual_registry *registry, int left_ogrp, int step);
// data: key position << 24 | side << 16.
void key_clicked(navigator_object *navigator, void *data);
// data: the tool 0-6.
void key_tool_clicked(navigator_object *navigator, void *data);
// The label input's binding (parameter 100 of the key).
void key_label_post(void *binding, const void *value, int size);
void key_label_value(void *binding, void *out, int size);
int key_position(int row_block, int column, int level, int keys_per_level, int keys_per_row);
