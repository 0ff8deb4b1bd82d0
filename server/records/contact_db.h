// The contact database contact.db: contacts with their numbers, addresses,
// notes and reminders, and the caller list of every extension.  This unit
// owns the file: it opens it (created mode 0600), creates or upgrades the
// schema to version 11 in one transaction (a failing step, or a meta table
// without a version row, rolls everything back and leaves the file as it
// was), fills the per-language lookup of communication types and kinds,
// looks contacts up by number and writes caller-list batches.
//
// One connection on the server thread; every function that finds no open
// database does nothing and reports failure.  Outside values reach SQL only
// as bound parameters.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

struct safestring;

// Newest schema version this server knows.
constexpr int contact_db_version = 11;

// Opens (creating when missing, mode 0600) and upgrades the database file.
// 1 when it is open and at version 11 or newer; 0 leaves no database open
// and the file unchanged.
int contact_db_open(const char *path);
// The file of "path:dbf" (default "dbf"; a relative directory lies in the
// variable directory) in the caller's buffer.
char *contact_db_path(char *buffer, int size);
void contact_db_close();
// Runs before the connection closes (the directory drops its prepared
// statements there); one hook, none by default.
void contact_db_set_close_hook(void (*hook)());
// True when the schema keeps a NOCASE index on the column, named as a
// search names it ("contact.name", or the full-name expression
// "contact.firstname || ' ' || contact.name"): a prefix can be a range.
bool contact_db_has_prefix_index(std::string_view column);
// The column of the trigram index "contact_fts" (contentless, rowid = the
// contact's id, kept by triggers) that holds the text of a contact column
// named as a search names it; none when the open file has no such index.
// A MATCH of a phrase of at least three characters finds a superset of the
// rows whose text contains it, without regard to ASCII case.
const char *contact_db_text_index_column(std::string_view column);
// The open connection, or none.
sqlite3 *contact_db();

// Creates or upgrades the schema of db, then fills the lookup table.  1 on
// success; 0 when a step failed or meta has no version row (all rolled back).
int contact_db_upgrade(sqlite3 *db);

// The lookup table of type, kind and address-kind texts per language.
void contact_lookup_table_new();
void contact_lookup_table_free();
void contact_lookup_fill();
// out := the entry for the current contact language, empty when none.
void contact_lookup_text(const char *table, const char *by, int value, const char *result, safestring *out);
// The entry for the current contact language as a number, 0 when none.
int contact_lookup_id(const char *table, const char *by, const char *text, const char *result);

void commtype_name(int type_id, safestring *out);
void commtype_description(int type_id, safestring *out);
void commkind_name(int kind_id, safestring *out);
void commkind_description(int kind_id, safestring *out);
void addrkind_description(int kind_id, safestring *out);
int commtype_id(const char *type);
int commkind_id(const char *kind);
// "business" 0 and "private" 1 (the names the client's structures use);
// otherwise the description in the current language; 0 when unknown.
int addrkind_id(const char *kind);

// The access rule on contact rows, as an SQL condition with three
// parameters: the owner (the login name, matched exactly; an administrator
// passes "%", matched with LIKE) and the permission mask twice (1 read,
// 3 write).  Numbers, addresses and notes are reached through a contact
// that passed it.
const char *contact_access_sql(bool administrator);
// The text as a LIKE pattern (with ESCAPE '\') that matches it literally:
// "%", "_" and the backslash lose their meaning.
std::string contact_like_literal(std::string_view text);

// "dk" 3, "it" 2, "en" 1, any other interface language 0.
int contact_language_id();
// At least 3 characters and beginning with a prefix of
// "contact:mobile_codes" (default "015,016,017"); empty prefixes are skipped.
bool is_mobile_number(const char *number);
// False for types 2 (e-mail), 3 (web) and 5 (info).
bool commtype_is_dialable(int type_id);

// id and comm_id := -1; 1 when a number of types 0 to 4 matches the
// normalised or the given number (the first row fills the outputs).
int contact_lookup_number(const char *number, int *id, int *comm_id, int *type_id = nullptr,
                          int *kind_id = nullptr);
// Appends "name, firstname" of the contact with that number (or the number
// itself when none) and optionally "type description, kind description".
// 1 when a contact row was read.
int contact_caller_text(const char *number, safestring *name, safestring *kind = nullptr);
// Appends "firstname name"; 1 when found.
int contact_name_by_id(int id, safestring *out);

// The variable directory's "images" directory, with "/con_<id>.img" or
// "/ext_%.4i.img" unless only the directory is wanted.
void contact_image_path(int id, safestring *out, bool directory_only);
void extension_image_path(int extension, safestring *out, bool directory_only);

// A caller-list batch: one transaction and one prepared INSERT.
struct callerlist_batch;
// None when the database is not open or the transaction cannot begin.
callerlist_batch *contact_func_add_callerlist_begin();
// Adds one row (nothing with a none batch or "cti:cl" beginning with '0').
// date yyyymmdd, time hhmmsscc, both local.
void contact_func_add_callerlist_entry(callerlist_batch *batch, int source, const char *peer,
                                       const char *line, int extension, int date, int time, int external,
                                       int outgoing, int state, int winner, int duration);
// Deletes rows older than "cti:days" days (default 7), commits and frees.
void contact_func_add_callerlist_end(callerlist_batch *batch);
