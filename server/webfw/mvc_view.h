// Views and delegates of the model/view layer.  A view is a widget that
// shows a model; it does not own the model.  The table view writes the
// model as a table with one editor widget per cell, made by its delegate
// and held in a container "<view id>_<row>_<column>", a remove button per
// row, a new-row button and, with paging, a pager of page numbers.  Every
// change of the model's rows rebuilds the table, and AJAX replies resend
// the view; the pager's page is the navigator variable
// "mvct_pager_<view id>".
//
// Views connect to their model in mvc_view_set_model: "model_reset" to
// the view's "reset", "rows_inserted" and "rows_removed" to its "update".
// The owner sets the delegate (view->delegate) and connects the new-row
// button to its model.  Settings made after the model was set rebuild the
// table at once.
//
// The delegate is a plain c_object whose class record makes the editors;
// the default makes a text input for a text cell and nothing otherwise.
// Pages derive their own from mvc_delegate_class_record.
#pragma once

#include <cstdint>

#include "server/base/c_object.h"
#include "server/webfw/mvc_model.h"
#include "server/webfw/visual_object.h"

struct mvc_delegate;
struct variables;

struct mvc_view {
    visual_object base;
    mvc_model *model;       // not owned
    mvc_delegate *delegate; // set by the owner
};

// The virtual slots take the slot call's arguments: (view, sender, argument).
struct mvc_view_class {
    visual_object_class base;
    meta_slot_function reset;         // argument unused
    meta_slot_function update_editor; // argument: the cell's mvc_index
};

enum : std::uint32_t {
    MVC_ROW_HEADER = 0x1,     // a row-header column
    MVC_COLUMN_HEADER = 0x2,  // a column-header row
    MVC_NEW_BUTTON = 0x4,     // the new-row button, shown while the model can insert
    MVC_REMOVE_BUTTONS = 0x8, // a remove button per row the model can remove
};

struct mvc_table_view_private {
    visual_object *table;      // built by the last rebuild
    visual_object *new_button; // the view's or the owner's
    int own_button;            // the new-row button is the view's own
    visual_object *pager;      // none without a navigator
    variables *hidden_columns; // "<column>" = 1
    const char *remove_image;  // kept by reference
    const char *remove_class;  // kept by reference
    int rows_per_page;         // -1 no paging
    int first_row;             // first row shown
};

struct mvc_table_view {
    mvc_view view;
    mvc_table_view_private *p;
    std::uint32_t flags; // MVC_*; owners change them directly
};

struct mvc_delegate {
    c_object base;
};

typedef visual_object *(*mvc_delegate_editor_function)(mvc_delegate *delegate, visual_registry *registry,
                                                       const mvc_index *index);

struct mvc_delegate_class {
    class_record base;
    visual_object *(*create_editor)(mvc_delegate *delegate, visual_registry *registry,
                                    const mvc_index *index);
    visual_object *(*create_disabled_editor)(mvc_delegate *delegate, visual_registry *registry,
                                             const mvc_index *index);
};

extern mvc_view_class mvc_view_class_record;
extern mvc_view_class mvc_table_view_class_record;
extern mvc_delegate_class mvc_delegate_class_record;
extern meta_table mvc_view_meta;
extern meta_table mvc_table_view_meta;

void mvc_view_class_init();
void mvc_table_view_class_init();
void mvc_delegate_class_init();

// Disconnects the old model from the view, connects the new one and resets
// the view.
void mvc_view_set_model(visual_object *view, mvc_model *model);
mvc_model *mvc_view_model(visual_object *view);
void mvc_view_set_delegate(visual_object *view, mvc_delegate *delegate);
// The virtual operations.
void mvc_view_reset(visual_object *view);
void mvc_view_update_editor(visual_object *view, const mvc_index *index);

visual_object *mvc_table_view_new(visual_registry *registry);
mvc_table_view *mvc_table_view_of(visual_object *view);
visual_object *mvc_table_view_new_button(visual_object *view);
// The button replaces the view's own (which is removed); the view writes
// it only when no container or layout of the page holds it.
void mvc_table_view_set_new_button(visual_object *view, visual_object *button);
void mvc_table_view_hide_column(visual_object *view, int column);
void mvc_table_view_show_column(visual_object *view, int column);
void mvc_table_view_set_remove_class(visual_object *view, const char *class_style);
void mvc_table_view_set_remove_image(visual_object *view, const char *image);
void mvc_table_view_set_page_rows(visual_object *view, int rows);
// Builds the table widget again from the model (the "update" operation
// calls it).
void mvc_table_view_rebuild(visual_object *view);
// The table widget and the pager of the last rebuild.
visual_object *mvc_table_view_table(visual_object *view);
visual_object *mvc_table_view_pager(visual_object *view);
int mvc_table_view_first_row(visual_object *view);

// A delegate as a child of parent (destroyed with it).
mvc_delegate *mvc_delegate_new(c_object *parent);
mvc_delegate *mvc_delegate_init(mvc_delegate *delegate, c_object *parent);
// A delegate, child of the view, whose editors come from create; record is
// the caller's class record (static storage), made on first use.
mvc_delegate *mvc_delegate_of_view(visual_object *view, mvc_delegate_class *record,
                                   mvc_delegate_editor_function create);
visual_object *mvc_delegate_create_editor(mvc_delegate *delegate, visual_registry *registry,
                                          const mvc_index *index);
visual_object *mvc_delegate_create_disabled_editor(mvc_delegate *delegate, visual_registry *registry,
                                                   const mvc_index *index);
