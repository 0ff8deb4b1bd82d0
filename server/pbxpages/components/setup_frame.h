// The frame every configuration page shares (page menu on the left, the
// page's content on the right; a single plain cell when printing) and the
// small blocks most pages and editors use: the editable extension chooser,
// the row class of a module slot and the cells that show a subscriber, a
// port, a slot or a unit.  All read the session's configuration pool.
#pragma once

#include <cstdint>
#include <string>

#include "server/webfw/visual_object.h"

struct cfg_pool;
struct navigator_page;
struct visual_registry;

// Returns the container for the page's content.  menu_flag 1 lets each
// menu group be folded by its group button (expert pages); 0 personal pages.
visual_object *make_setup_page_frame(navigator_page *page, visual_registry *registry, int menu_flag);
// The help box of a configuration page: label "text_help", the words of the
// help glossary linked.
visual_object *setup_helpbox(navigator_page *page, visual_registry *registry);

// An editable list of the subscribers a new number_filter lets through; the
// list owns the filter.  Typed text is turned into a subscriber by the
// chooser's text conversion.
visual_object *number_chooser_list(visual_registry *registry, widget_binding_free free,
                                   widget_binding_setter set, widget_binding_getter get, widget_binding_id id,
                                   void *binding, int kind_mask, int flags, int (*predicate)(cfg_pool *, int),
                                   int width);

// "slotodd" for a slave slot, "sloteven" otherwise (also for slot -1).
const char *slot_row_class(cfg_pool *pool, int slot);

// The subscriber's display text with its number: how cells, list entries
// and table rows name a subscriber.
std::string subscriber_display_text(cfg_pool *pool, int subscriber);

// mode -1: picture only; 1: picture and display text; other: picture and
// the user number.
visual_object *pbx_user_cell(navigator_page *page, visual_registry *registry, int subscriber, int mode);
visual_object *pbx_port_cell(navigator_page *page, visual_registry *registry, int port, int with_name);
// None when the slot has no text; callers then add no cell.
visual_object *pbx_slot_cell(navigator_page *page, visual_registry *registry, const char *class_style,
                             int slot);
// The unit's type text and number; a unit of -1, 255 or 0xFFFF has no
// number (0xFFFF also no number column).
visual_object *pbx_unit_cell(navigator_page *page, visual_registry *registry, const char *class_style,
                             int unit, const char *prefix, const char *type_text);

// A language text with its one "%i"/"%d" replaced by the number; the text
// is never used as a format.
void format_number_text(const char *text, int number, char *out, std::size_t size);
