// The main area of the call-billing page: the record list (one page of
// the filtered records of the shown table, the month jumper and the page
// buttons), the comparison and progression charts, the view-mode and
// calculation-mode lists, and the small buttons with which record rows and
// panes add filters.
//
// Every query reads the shown record table with the user's filter
// condition, its values bound.  Counting and grouping statements run only
// when the navigator's "skip_count" is 0; otherwise the handlers' rows of
// the last build are reused.  Sums are added in double precision.
#pragma once

#include <string>

struct dbvh_row;
struct navigator_object;
struct navigator_page;
struct visual_object;
struct visual_registry;

visual_object *bill_view_mode_list(navigator_page *page, visual_registry *registry);
visual_object *bill_calc_mode_list(navigator_page *page, visual_registry *registry);
// rows: the record rows the page has room for.
visual_object *bill_record_list(navigator_page *page, visual_registry *registry, const char *class_style,
                                int rows);
// kind 0 users, 1 lines, 2 projects.
visual_object *bill_comparison_chart(navigator_page *page, visual_registry *registry, const char *class_style,
                                     int width, int kind);
visual_object *bill_progression_charts(navigator_page *page, visual_registry *registry,
                                       const char *class_style, int height);

// A push button (filter button) or link (filter link) whose click adds the
// active filter (type, p1, p2; none = not given) with empty p3 and p4.
visual_object *bill_filter_button_new(navigator_object *navigator, visual_registry *registry,
                                      const char *class_style, const char *image, const char *label, int type,
                                      const char *p1, const char *p2);
visual_object *bill_filter_link_new(navigator_object *navigator, visual_registry *registry,
                                    const char *class_style, const char *image, const char *label, int type,
                                    const char *p1, const char *p2);
typedef void (*bill_click)(navigator_object *navigator, void *user_data);
visual_object *bill_action_button_new(navigator_object *navigator, visual_registry *registry,
                                      const char *class_style, const char *image, const char *label,
                                      void *user_data, bill_click click);
// A push button showing the on or off image by the navigator variable
// (its value copied to *value); a click toggles the variable between 0 and 1.
visual_object *bill_mode_button_new(navigator_page *page, visual_registry *registry, const char *class_style,
                                    const char *variable, const char *tooltip, const char *image_off,
                                    const char *hover_off, const char *image_on, const char *hover_on,
                                    int *value);

// Row renderer of "vh_bill" (a dbvh_row_builder; group: a visuals_box).
void bill_row_render(dbvh_row *row, navigator_object *navigator, void *group);
// Click of a row's project button: "project_ewer_value" into the row.
void bill_row_pick_project(navigator_object *navigator, void *row);

// The user of records by the extension they hold: the display text with
// number of the subscriber of pool "local" that holds the extension; an
// extension none holds (records of another configuration or model) by the
// name stored with the records and the number, else by the number.  User
// 0 (a record of no extension) is the unknown user, with the name stored
// with the record.
std::string bill_user_text(int extension, const char *stored_name);
// "HH:MM:SS" of seconds (hours may exceed 24).
std::string bill_hms(long long seconds);
// 1 when the interface language writes a decimal comma (every language
// but English).
int bill_decimal_comma();
// An amount with two decimals and the decimal mark of the interface
// language, or with a comma when comma says so (the CSV export).
std::string bill_amount(double value, int comma = bill_decimal_comma());
// The filter range of a day, a month (day 0) or a year (month 0).
void bill_period(int year, int month, int day, std::string *from, std::string *to);
// "YYYY-MM" with a month 1-12.
bool bill_is_month(const char *text);
