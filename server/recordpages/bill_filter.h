// The filters of the call-billing application and the archive tables.
//
// Every user keeps filters in the table filter of bill.db (owner = login
// name, type 0-7, active, p1-p4).  bill_filter_where turns the user's
// active filters into one SQL condition with "?" placeholders and the list
// of values to bind: no filter value ever becomes SQL text.  Rows of one
// type are joined by OR, types by AND; the user filters (type 5) form one
// "user IN (...)" list of integers.  For a user who is not an
// administrator the extensions he holds the right "phone" for always bound
// the list (his own user filters only narrow it); with none the condition
// is false.
//
// The operations work for the user of the navigator's session.  Archives
// are the record tables listed in table archive; an archive move runs in
// one transaction and is all or nothing.
#pragma once

#include <string>
#include <vector>

#include "server/records/bill_sql.h"

struct cfg_pool;
struct db_value_handler;
struct navigator_object;
struct safestring;
struct sqlite3;
struct user_object;

enum {
    BILL_FILTER_TIME = 0,
    BILL_FILTER_INOUT = 1,
    BILL_FILTER_LINE = 2,
    BILL_FILTER_CARRIER = 3,
    BILL_FILTER_NUMBER = 4,
    BILL_FILTER_USER = 5,
    BILL_FILTER_NEWOLD = 6,
    BILL_FILTER_PROJECT = 7,
};

// The navigator's user and login name (none / "" without session or user).
user_object *bill_user(navigator_object *navigator);
const char *bill_owner(navigator_object *navigator);

// Appends the condition of the user's active filters to out and their
// values to values; the number of condition groups (0 = no condition).
int bill_filter_where(navigator_object *navigator, std::string *out, bill_values *values);
// The same for a given database, user and pool (pool "local" in the server).
int bill_filter_condition(sqlite3 *db, user_object *user, cfg_pool *pool, std::string *out,
                          bill_values *values);

// The record table the navigator shows ("bill_arch"), when it is a table
// of the archive list; else "stdbill".
std::string bill_shown_table(navigator_object *navigator);
// 1 when name is the tablename of a row of archive.
int bill_is_record_table(sqlite3 *db, const char *name);

// Makes sure the user has a filter of that type with these parameters
// (none = not given): an existing one is switched on when active is set,
// otherwise a new row is appended to "vh_filter" (written by the page's
// second pass).
void bill_filter_add(navigator_object *navigator, int active, int type, const char *p1, const char *p2,
                     const char *p3, const char *p4);
// Whether the user has filters of that type with the given parameters;
// with activate they are switched on at once.
int bill_filter_find(navigator_object *navigator, int activate, int type, const char *p1, const char *p2,
                     const char *p3, const char *p4);
// Switches all of the user's filters off and drops his user filters.
void bill_filters_disable_all(navigator_object *navigator);
// Loads the user's filters of a type into the named handler, all marked
// for deletion.
void bill_filter_delete_type(navigator_object *navigator, int type, const char *handler_name);
// "carrier" for 3, "project_id" for 7, else "".
const char *bill_filter_column(int type);
// Appends the name the owner gave a carrier or project key (p2 of his
// filter of that type whose p1 is the key), else the key.
void bill_filter_label(const char *key, int type, safestring *out, const char *owner);

// Load function of the navigator's filter handlers: the rows of the
// handler's owner (handler variable "owner"), of the type in the handler
// variable "type" when that is not -1, ordered by type.
int bill_filter_reload(db_value_handler *handler, void *argument);

// The users the user box offers, one to a bit: the subscribers of pool
// "local" by index (one not in use, without an extension or not the
// user's keeps its place, unavailable), then for an administrator every
// other user with records in the shown table by number (extensions of an
// earlier configuration or model or of a subscriber not in use, and 0 for
// records of no extension).
struct bill_user_choice {
    int extension;
    int subscriber; // in pool "local"; -1 for a user only the records know
    bool available; // offered to the navigator's user
};
std::vector<bill_user_choice> bill_user_choices(navigator_object *navigator);
// The distinct users of a record table, ascending, at most limit: one
// index look-up per user found, whatever the number of records.  steps,
// when given, gets the statement's virtual machine steps.
std::vector<long long> bill_record_users(sqlite3 *db, const std::string &table, int limit,
                                         long *steps = nullptr);
// The user box's size: every subscriber position and room for users only
// the records know.
constexpr int BILL_USER_BOX_ENTRIES = 256;

// Binding of the user box (user data: the navigator): bit i stands for
// entry i of bill_user_choices.
void bill_users_bits_set(void *navigator, const void *bits, int length);
void bill_users_bits_get(void *navigator, void *bits, int length);
// Binding of the direction list (user data: the navigator): 0 both,
// 1 incoming, 2 outgoing.
void bill_inout_set(void *navigator, const void *value, int size);
void bill_inout_get(void *navigator, void *value, int size);

// Archives.  Create: a new row of archive and its table "arch_<id>"; the id,
// or 0 on failure.  Delete: archives 2 and up; 1 when row and table went.
// Move: the rows of source matching the condition (all without one) go to
// target, which then holds only old rows; 1 on success, 0 leaves both
// tables unchanged.  Both tables must be listed in archive.
int bill_archive_create(sqlite3 *db, const char *name);
int bill_archive_delete(sqlite3 *db, int id);
int bill_archive_move(sqlite3 *db, const char *source, const char *target, const char *condition,
                      const bill_values &values);
