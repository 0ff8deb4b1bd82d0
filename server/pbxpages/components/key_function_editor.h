// The right-hand column of the key editor for one selected key: the colour
// panel (text and key colours from two palettes, remembered per function
// for the user) and the function pop-up (category list, function chooser,
// help text and the parameter editor of the function's editor kind).
// Every value widget is bound straight to the key element or to a
// navigator variable, so a posted form writes the key and the page is
// rebuilt from the pool.
#pragma once

#include <cstdint>

#include "server/webfw/visual_container.h"

struct cfg_pool;
struct navigator_object;
struct navigator_page;
struct visual_registry;
struct visual_list_entry;

// What a colour button does to its key: "F<colour>" text colour, "B<colour>"
// key colour, "A<fg>,<bg>" both colours on every key of the same function.
struct key_colour_action {
    std::uint16_t index;
    std::uint8_t ogrp;
    std::uint8_t ugrp;
    char action[64];
};

// The function chooser: a container whose class adds `rebuild`, which
// refills it with the function list of the category in "key_group".  Its
// "update" slot (connected to the category list's "selected") rebuilds it.
struct key_function_chooser_class {
    visual_container_class base;
    void (*rebuild)(visual_object *chooser);
};

struct key_function_chooser {
    visual_object base;
    cfg_pool *pool;
    std::uint8_t ogrp;
    std::uint8_t ugrp;
    std::uint16_t index;
    std::uint16_t subscriber;
    std::uint16_t port_kind;
    std::uint16_t phone_type;
};

extern key_function_chooser_class key_function_chooser_class_record;

visual_object *key_function_editor(navigator_page *page, visual_registry *registry, int ogrp, int ugrp,
                                   int index, int subscriber, int port_kind, int phone_type);
visual_object *key_parameter_editor(cfg_pool *pool, navigator_page *page, visual_registry *registry, int ogrp,
                                    int ugrp, int index, int subscriber, int port_kind);
visual_object *key_function_chooser_new(visual_registry *registry, cfg_pool *pool, int ogrp, int ugrp,
                                        int index, int subscriber, int port_kind, int phone_type);
// The key is the one selected on the left side of the page's key editor.
visual_object *key_colour_panel(navigator_page *page, visual_registry *registry, int ogrp, int index);
void key_colour_clicked(navigator_object *navigator, void *data);
// Entries of the palette drop-down: 0 "pastel", 1 "basic".
int key_palette_list(visual_list_entry *entry, void *argument, void *binding);
// The colours of a palette (0 or 1) and their count.
const char *const *key_palette(int palette, int *count);
