// The pane column of the call-billing page and the editors of its rows.
//
// The filter view holds the direction list, the time, number, line,
// carrier and project panes and the user box; the archive view the list of
// record tables with the record deletion and the ring-buffer state.  Each
// pane lists the rows of one value handler through the handler's row
// renderer; "new" buttons append a new row that the user confirms.
//
// What the page hides from users who are not administrators is refused
// here as well: record deletion, archive creation, moves and deletion, and
// the ring-buffer actions.  Filter rows are always written with the
// session user's login name; record edits touch only records inside the
// user's filter condition.
#pragma once

struct db_value_handler;
struct dbvh_row;
struct navigator_object;
struct navigator_page;
struct visual_list_entry;
struct bingobox_entry;
struct visual_object;
struct visual_registry;

visual_object *bill_direction_list(navigator_page *page, visual_registry *registry);
visual_object *bill_time_pane(navigator_page *page, visual_registry *registry, const char *class_style);
visual_object *bill_number_pane(navigator_page *page, visual_registry *registry, const char *class_style);
visual_object *bill_line_pane(navigator_page *page, visual_registry *registry, const char *class_style);
// type 3 carriers, 7 projects.
visual_object *bill_list_pane(navigator_page *page, visual_registry *registry, const char *class_style,
                              int type);
visual_object *bill_user_box(navigator_page *page, visual_registry *registry, const char *class_style);
visual_object *bill_archive_pane(navigator_page *page, visual_registry *registry, const char *class_style);
visual_object *bill_ringbuffer_pane(navigator_page *page, visual_registry *registry, const char *class_style);

// Click callbacks (user data as named).
void bill_auto_list_click(navigator_object *navigator, void *type);
void bill_assign_project_view_click(navigator_object *navigator, void *);
void bill_assign_project_filtered_click(navigator_object *navigator, void *);
void bill_delete_records_click(navigator_object *navigator, void *);
void bill_ringbuffer_query_click(navigator_object *navigator, void *);
void bill_ringbuffer_clear_click(navigator_object *navigator, void *);

// Option iterators of the user box and of the line-filter editor.
int bill_user_options(bingobox_entry *entry, void *argument, void *navigator);
int bill_line_options(visual_list_entry *entry, void *argument, void *user_data);

// Row renderers and new-row clicks of the filter and archive handlers.
void filter_time_row_render(dbvh_row *row, navigator_object *navigator, void *group);
void filter_number_row_render(dbvh_row *row, navigator_object *navigator, void *group);
void filter_line_row_render(dbvh_row *row, navigator_object *navigator, void *group);
void filter_typed_row_render(dbvh_row *row, navigator_object *navigator, void *group);
void archive_row_render(dbvh_row *row, navigator_object *navigator, void *group);
void filter_time_new_row(navigator_object *navigator, void *);
void filter_number_new_row(navigator_object *navigator, void *);
void filter_line_new_row(navigator_object *navigator, void *);
void filter_typed_new_row(navigator_object *navigator, void *type);
void archive_new_row(navigator_object *navigator, void *);
void archive_view_click(navigator_object *navigator, void *row);
void archive_move_click(navigator_object *navigator, void *row);

// Write functions: filter rows carry the session user as owner (the line
// filter also its line's name text in p1); records change only their
// project, and only inside the user's filter condition; archives are
// created and deleted by administrators only.
int filter_insert(db_value_handler *handler, dbvh_row *row);
int filter_update(db_value_handler *handler, dbvh_row *row);
int filter_line_insert(db_value_handler *handler, dbvh_row *row);
int filter_line_update(db_value_handler *handler, dbvh_row *row);
int bill_record_update(db_value_handler *handler, dbvh_row *row);
int archive_insert(db_value_handler *handler, dbvh_row *row);
int archive_delete(db_value_handler *handler, dbvh_row *row);
int archive_refuse(db_value_handler *handler, dbvh_row *row);

// Sets the renderers and write functions on a new navigator's handlers.
void bill_editors_install(navigator_object *navigator);
