// The row-set editor in pages: the navigator's handler manager ("vhm"),
// column bindings that connect value widgets to one column of one row, and
// the row action bar: the edit and delete buttons of a row at rest, ok and
// cancel while the row is edited, new or asked to be deleted, and an empty
// placeholder while another row is being edited.
#pragma once

#include "server/webdata/db_value_handler.h"

struct db_value_handler;
struct dbvh_row;
struct localizer;
struct navigator_object;
struct navigator_page;
struct visual_object;
struct visual_registry;
struct widget_binding;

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
struct db_row_actions_options {
    const char *class_style = nullptr; // on each cell
    int flags = 0;                     // DB_ROW_*
    dbvh_row *row = nullptr;           // required
    // Where the delete (ok on a row asked to be deleted), cancel and ok
    // buttons lead.
    const char *after_delete_target = nullptr;
    const char *after_cancel_target = nullptr;
    const char *after_ok_target = nullptr;
    const char *confirm_text = nullptr; // asked with DB_ROW_DELETE_ASK, shown on a row asked to be deleted
    int small_images = 1;               // 0: the large edit and delete images
    localizer *loc = nullptr;
};
visual_object *db_row_actions(navigator_page *page, visual_registry *registry,
                              const db_row_actions_options &options);

// The navigator's "vhm" object; it must exist.
db_value_handler_manager *vh_manager_of(navigator_object *navigator);
db_value_handler *vh_find(navigator_object *navigator, const char *name);

// A widget bound to one column of one row.  Its id is
// "db_<handler>_<row number>_<column>", cut to 63 characters.
enum { DB_BIND_TEXT = 0, DB_BIND_INT = 1 };
struct db_column_binding {
    dbvh_row *row;
    char id[64];
    char *column;
    char *sql; // query for list entries, or none
    int mark_changed;
    int type;
};

db_column_binding *db_column_binding_new(navigator_object *navigator, dbvh_row *row, const char *column,
                                         int type, const char *sql, int mark_changed);
// value: the text itself (text) or a pointer to the int (integer), as the
// value widgets pass them; size must be 4.
void db_column_binding_set(void *binding, const void *value, int size);
// out: a heap text pointer that is replaced (text) or an int; size 4.
void db_column_binding_get(void *binding, void *out, int size);
const char *db_column_binding_id(void *binding);
void db_column_binding_free(void *binding);
// The widget binding over a column binding (the widget takes it over).
widget_binding db_column_binding_widget(db_column_binding *binding);

// Entry iterator of a list widget over the binding's SQL text (the binding
// is the list's user data): the value is the bound column read as a number,
// the text every other column joined by "|".  One query at a time: a list
// iterates to its end within one request.
struct visual_list_entry;
int db_list_iterator(visual_list_entry *entry, void *argument, void *binding);
// Empties the widget group and rebuilds the row's widgets into it through
// the handler's row builder.
struct visuals_box;
void dbvh_after_action(dbvh_row *row, navigator_object *navigator, visuals_box *group);
