// The call-billing application, alias "bill": the record browser over
// bill.db with its filters and archives, and the print page.  The shell
// opens the database (registered as "bill"), registers the two job
// functions the call-record jobs end with ("bill_pool_to_db",
// "bill_ringbuffer_query"), installs the reading schedule, gives each
// navigator its variables and value handlers and builds the toolbar.
// Only users holding the right "bill" get its pages; others are sent to
// the menu.
#pragma once

// Registers the job functions and the schedule, opens bill.db and declares
// the agent: 0 when the agent exists afterwards, 1 when the database
// cannot be used (the application stays off), -1 when the kernel refuses.
int wsx_bill_init();

// Create-Navigator-Object: the navigator's variables ("use_pb" 1,
// "bill_arch" "stdbill", "calc_mode" 1 in an edition without the cost
// option) and value handlers (manager "vhm") once, then the page tree.
struct navigator_object;
void bill_navigator_setup(navigator_object *navigator);

// The fill figures that the job value "kw_G" gives: no value -2/-2, a value
// without "=" -1/-1, otherwise the second and third item after "=" (split
// at ",") as level and size (-1 when missing); with a step argument the
// level is 0.
void bill_fill_from_kw_g(const char *value, bool with_argument, int *size, int *level);
// Job function "bill_ringbuffer_query": sets the fill figures of bill pool
// "local" from the job's "kw_G".
int bill_ringbuffer_query(const char *argument, int job_nr);
