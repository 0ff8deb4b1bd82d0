// The call-billing pages: the main page "top" (the record area beside the
// filter and archive panes), its second pass that writes the page's
// handlers and decides which counting queries must run again, its CSV
// export, the print page with the printed-column switches, and the
// callbacks of the application's toolbar.
//
// The page state lives in navigator variables ("bill_arch", "view_mode",
// "calc_mode", "skip_count", "count", "billp_ts", "use_pb") and in the
// navigator's value handlers (manager "vhm"), which the bill application
// creates with the navigator.
#pragma once

#include <string>

#include "server/records/bill_sql.h"

struct localizer;
struct navigator_object;
struct navigator_page;
struct safestring;
struct sqlite3;
struct visual_registry;

// The "bill" language table the pages take their texts from.
void bill_pages_set_language(localizer *texts);
const char *bill_text(const char *key);
// The table itself, for widgets that localize their own texts.
localizer *bill_texts();

// A printed column: text key (also the settings suffix "bill:bill_print_"
// + key), width in millimetres, option kind (65535: every edition),
// alignment (0 left, 1 right) and record column.
struct bill_print_column {
    const char *key;
    int width;
    int kind;
    int align;
    const char *column;
};
extern const bill_print_column bill_print_columns[9];

// Record rows that fit the window: (page_height - 160) / 20.
int bill_record_rows(navigator_object *navigator);
void bill_page_build(navigator_page *page, visual_registry *registry);
void bill_page_second_pass(navigator_page *page);
// The download of "top": the filtered records of the shown table as CSV.
void bill_csv_export(navigator_page *page, safestring *out);
// The CSV lines of the table's rows matching the condition, by time.
void bill_csv_write(sqlite3 *db, const std::string &table, const std::string &condition,
                    const bill_values &values, safestring *out);
void bill_print_page_build(navigator_page *page, visual_registry *registry);

// Binding of a print-column checkbox; the setter changes the setting for
// administrators only.
struct bill_print_binding {
    navigator_object *navigator;
    int index;
};
void bill_print_column_set(void *binding, const void *value, int size);
void bill_print_column_get(void *binding, void *value, int size);
// "bill:bill_print_<key>" as a number (default 1).
int bill_print_column_on(int index);

// Toolbar and page buttons (user data of the read button: 0 after the last
// imported record, 1 all records).
void bill_read_pbx_click(navigator_object *navigator, void *flag);
void bill_use_pb_click(navigator_object *navigator, void *user_data);
void bill_disable_all_click(navigator_object *navigator, void *user_data);
