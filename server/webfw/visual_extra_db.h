// The row action bar of the row-set editor: the edit and delete buttons of
// a row at rest, ok and cancel while the row is edited, new or asked to be
// deleted, and an empty placeholder while another row is being edited.
#pragma once

struct dbvh_row;
struct localizer;
struct navigator_page;
struct visual_object;
struct visual_registry;

// Action flags: which buttons a row at rest shows.
enum {
    DB_ROW_DELETE_CONFIRM = 1, // delete through the page's confirmation (mode 3)
    DB_ROW_DELETE = 2,         // delete at once
    DB_ROW_DELETE_ASK = 4,     // delete after the browser asked the confirmation text
    DB_ROW_EDIT = 8,
};

// A layout of one row of cells (the class-and-style text on each cell);
// its buttons run the row actions.  The page's navigator must hold the
// "vhm" manager.
visual_object *db_row_actions(navigator_page *page, visual_registry *registry, const char *class_style,
                              int flags, dbvh_row *row, const char *after_delete_target,
                              const char *after_cancel_target, const char *after_ok_target,
                              const char *confirm_text, int small_images, localizer *loc);
