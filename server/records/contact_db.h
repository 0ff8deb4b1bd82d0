// The contact database contact.db: contacts with their numbers, addresses,
// notes and reminders, and the caller list of every extension.  This unit
// owns the file and is its one store: it opens it (created mode 0600),
// creates or upgrades the schema to version 11 in one transaction (a
// failing step, or a meta table without a version row, rolls everything
// back and leaves the file as it was), fills the per-language lookup of
// communication types and kinds, and holds every statement over the
// contact tables behind functions named after what they read or write
// (SOAP, RPC, the pages, the phone-book sync and the LDAP directory call
// them; none of them writes SQL about these tables).
//
// One connection on the server thread; every function that finds no open
// database does nothing and reports failure.  Outside values reach SQL only
// as bound parameters (the pages' row selects through %q).
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// True when the schema keeps a NOCASE index on the column, named as a
// search names it ("contact.name", or the full-name expression
// "contact.firstname || ' ' || contact.name"): a prefix can be a range.
bool contact_db_has_prefix_index(std::string_view column);
// Whether the prefix ranges of the lows (each up to the low with its last
// byte raised, without regard to case) in that index hold few enough rows
// that reading them for every page of a search costs less than the scan of
// the table; true where nothing can be counted (no open file, no index).
bool contact_db_prefix_ranges_narrow(std::string_view column, const std::vector<std::string> &lows);
// The column of the trigram index "contact_fts" (contentless, rowid = the
// contact's id, kept by triggers) that holds the text of a contact column
// named as a search names it; none when the open file has no such index.
// A MATCH of a phrase of at least three characters finds a superset of the
// rows whose text contains it, without regard to ASCII case.
const char *contact_db_text_index_column(std::string_view column);
// The number of contacts whose text in an index column (as
// contact_db_text_index_column names it) holds a piece of three ASCII
// characters (any case): a search matches its rarest pieces, since the
// engine's cost grows with the rows each piece lists.  Counted once and
// remembered while the database stays open; a count grown stale makes a
// search slower, never wrong.  -1 on an error.
long long contact_db_text_index_rows(const char *index_column, std::string_view piece);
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

// ------------------------------------------------------------------ store
//
// Every statement over the contact tables lives below, behind a function
// named after what it reads or writes; callers above see rows, ids and
// counts, never SQL.  Outside values are bound as the callers' services
// have always bound them (SOAP and the pages as integers where a number is
// meant, RPC and the list filter as text), so that the engine compares
// them the same way.  Functions without a connection argument use the
// open database and find nothing while it is off.

struct db_value_handler;

// The rows of one statement the store prepared and bound: stepped once,
// read by column name.  SQL errors go to the console as "SQL Error".
class contact_rows
{
  public:
    contact_rows() = default;
    contact_rows(contact_rows &&other) noexcept;
    contact_rows &operator=(contact_rows &&other) noexcept;
    ~contact_rows();
    contact_rows(const contact_rows &) = delete;
    contact_rows &operator=(const contact_rows &) = delete;
    explicit operator bool() const { return stmt_ != nullptr; }
    // The next row: true while there is one.
    bool step();
    // A column of the current row by name: none for NULL or no such column.
    const char *text(const char *column) const;
    int integer(const char *column) const;
    // The same by position, for callers that copy whole rows.
    int column_count() const;
    const char *column_name(int column) const;
    const char *column_text(int column) const;

  private:
    friend struct contact_sql;
    sqlite3_stmt *stmt_ = nullptr;
    int next_ = 1;
};

// The access rule of a query for contacts.  SOAP compares the owner with
// LIKE (an administrator passes "%") and the mask as integers; RPC and the
// pages use contact_access_sql() with text values.
struct contact_soap_rule {
    const char *owner_pattern;
    int mask;
};
struct contact_text_rule {
    bool administrator;
    std::string login; // ignored for an administrator
    int mask;
};

// Transactions of a batch on the open database (BEGIN, COMMIT, ROLLBACK);
// true on success.
bool contact_begin();
bool contact_commit();
void contact_rollback();
// Rows changed by the last write on the open database.
int contact_changes();

// Contacts.
contact_rows contact_by_id(int id);
// The same with the id as given (compared as the engine compares a text
// with the integer column).
contact_rows contact_by_id_text(const char *id);
contact_rows contact_by_id_soap(int id, const contact_soap_rule &rule);
// Readable for others or the owner's (owner compared with LIKE).
contact_rows contact_by_id_readable(int id, const char *owner_pattern);
contact_rows contact_by_id_ruled(const char *id, const contact_text_rule &rule);
// SOAP look-ups: by id and by name patterns (each pattern against name,
// first name and company, all must match), ordered by name, 30 at most.
// The patterns are bound where they lie: they must outlive the rows.
contact_rows contact_lookup_by_id_soap(int id, const contact_soap_rule &rule, bool descending);
contact_rows contact_lookup_by_patterns_soap(const std::vector<std::string> &patterns,
                                             const contact_soap_rule &rule, bool descending);
// One condition of a complex look-up: "table"."attribute" LIKE %value%.
struct contact_condition {
    std::string table, attribute, value;
};
// True when the table of the contact tables has that column.
bool contact_has_column(const char *table, const char *column);
// Contacts that meet every condition (unknown columns are left out; none
// left gives no rows): id, name, firstname, company, title, permissions.
contact_rows contact_lookup_complex_soap(const std::vector<contact_condition> &conditions,
                                         const contact_soap_rule &rule);
// RPC look-up: a text under 3 characters begins the surname, a longer
// one is anywhere in surname, first name or company; 30, by name descending.
contact_rows contact_lookup_by_name_rpc(const char *name, const contact_text_rule &rule);
// Export: the contacts of an owner pattern or writable for others, each
// value somewhere in first name, name or company.
int contact_export_count(const char *owner_pattern, const std::vector<std::string> &values);
contact_rows contact_export_page(const char *owner_pattern, const std::vector<std::string> &values, int limit,
                                 int offset);
// The contact list of the pages: filter on name, first name and company
// (bytes, ASCII case folded; under 3 characters a beginning), readable by
// the rule; in name order.
int contact_list_count(sqlite3 *db, const std::string &filter, const contact_text_rule &rule);
contact_rows contact_list_page(sqlite3 *db, const std::string &filter, const contact_text_rule &rule,
                               int rows, int offset);
// The id of a contact with exactly these texts, -1 when none.
int contact_find_duplicate(const char *name, const char *firstname, const char *company);
struct contact_new {
    const char *name = "", *firstname = "", *middlename = nullptr, *company = "", *title = nullptr;
    const char *owner = "";
    int lng_id = 0;
    int permissions = 0;
};
// A contact from an import (middle name and title, no greeting); its id or -1.
long long contact_insert_imported(const contact_new &c);
// A contact from RPC (greeting 0, values bound as text); its id or -1.
long long contact_insert_rpc(const contact_new &c);
// True when the contact's owner is exactly this user.
bool contact_owned_by(int id, const char *owner);
// Removes the contact with its numbers, addresses and notes.
void contact_delete_with_children(int id);
// owner and permissions of a contact; false when there is none.
bool contact_owner_permissions(int id, std::string *owner, int *permissions);
bool contact_owner_permissions(sqlite3 *db, int id, std::string *owner, int *permissions, bool *owner_null);
// name, firstname and company; false when there is none.
bool contact_names(int id, std::string *name, std::string *firstname, std::string *company);

// Numbers.
// A contact's numbers in the order of its cards: type, kind descending,
// the standard first.
contact_rows contact_numbers_of(int id);
// A contact's numbers in power-dial order (id as text).
contact_rows contact_numbers_by_powerdial(const char *id);
// A contact's standard numbers (all its numbers when none is marked
// standard), oldest first: comm_id, type_id, kind_id, number.
contact_rows contact_standard_numbers(sqlite3 *db, int id);
// The numbers to dial: the power-dial ones in order (comm_id -1) or the one
// given; number, realnumber, rings.
contact_rows contact_dial_numbers(int id, int comm_id);
// Contact ids of numbers whose realnumber is LIKE pattern or equals number; 30.
contact_rows contact_ids_by_realnumber_soap(const char *pattern, const char *number);
// Contact ids of numbers whose realnumber begins with the text (literally).
contact_rows contact_ids_by_realnumber_prefix(const std::string &prefix);
struct contact_number {
    std::string id; // the contact, as bound
    std::string number, realnumber;
    int type_id = 0, kind_id = 1, pb_index = -1;
    int standard = -1, powerdial = -1; // -1 leaves them NULL
    bool as_text = false;              // RPC binds every value as text
};
long long contact_add_number(const contact_number &n);
// The most numbers (or addresses) any contact has of each type and kind:
// c, t, k (addresses c, k).
contact_rows contact_number_field_counts();
contact_rows contact_address_field_counts();
// One column of the number row, fallback when none or NULL.
int contact_number_contact(sqlite3 *db, int comm_id);
int contact_number_pb_index(sqlite3 *db, int comm_id);
// Links a number to a phone-book entry (-1 unlinks, the name then empty).
bool contact_number_set_link(sqlite3 *db, int comm_id, int pb_index, const char *pb_name);

// Addresses.
contact_rows contact_addresses_of(int id);
struct contact_address {
    int id = 0;
    const char *street = "", *zip = "", *city = "", *country = "", *province = "";
    int kind_id = 0;
};
bool contact_add_address(const contact_address &a);

// The contact a number, address or note row belongs to, by the row's
// key ("communication" comm_id, "address" addr_id, "note" note_id); -1 when
// the row is not stored.
int contact_of_child(sqlite3 *db, const char *table, const char *key_column, int key);

// Notes.
contact_rows contact_notes_titled(int id, const char *title, const char *owner);
contact_rows contact_notes_titled_text(const char *id, const char *title, const char *owner);
// Updates the text and date of the titled note; the rows changed.
int contact_note_update_titled(int id, const char *title, const char *owner, const char *text,
                               const char *date);
bool contact_note_update_text(const char *note_id, const char *text, const char *date);
long long contact_note_insert(const char *id, const char *title, const char *owner, const char *text,
                              bool as_text);
// The owner of a note; false when there is none.
bool contact_note_owner(sqlite3 *db, int note_id, std::string *owner);

// Reminders.
struct contact_reminder {
    const char *created_by = "", *user = "", *id = "", *number = "", *due_on = "", *comment = "";
};
contact_rows contact_reminders_of(const char *user, bool by_due_date);
contact_rows contact_reminder_own(int reminder_id, const char *user);
contact_rows contact_reminder_involving(const char *reminder_id, const char *user);
long long contact_reminder_insert(const contact_reminder &r);
bool contact_reminder_update(const char *reminder_id, const contact_reminder &r);
bool contact_reminder_update(int reminder_id, const contact_reminder &r);
bool contact_reminder_delete(const char *reminder_id, const char *user);
bool contact_reminder_delete(int reminder_id, const char *user);

// Caller list.
struct contact_callerlist_filter {
    int offset = 0;         // entries from this id on, when > 0
    const char *since = ""; // times after this, when not empty
    int internal = 0;       // 1 only, 2 none, else all
    int outgoing = 0;       // 1 incoming only, 2 outgoing only
    int reached = 0;        // 1 reached only, 2 missed only
};
// An extension's entries, newest first, 500 at most.
contact_rows contact_callerlist_page(const char *extension, const contact_callerlist_filter &filter);
// missed, latest: incoming unreached calls after a time.
contact_rows contact_callerlist_missed(const char *since, const char *extension, bool with_internal);
// An extension's entries in time order.
contact_rows contact_callerlist_of(const char *extension);
bool contact_callerlist_delete(int entry_id, const char *extension);
// The extension of an entry; false when there is none.
bool contact_callerlist_extension(int entry_id, std::string *extension);
bool contact_callerlist_mark(int entry_id);

// The pages' row handlers (the handler's own connection; values as the
// pages bind them).
int contact_select_readable(db_value_handler *handler, int id, bool administrator, const char *login);
int contact_select_numbers(db_value_handler *handler, int id);
int contact_select_numbers_unordered(db_value_handler *handler, int id);
int contact_select_addresses(db_value_handler *handler, int id);
int contact_select_notes(db_value_handler *handler, int id, const char *owner);
int contact_select_number(db_value_handler *handler, int comm_id);
// Removes a contact's addresses and notes and detaches its reminders and
// caller-list rows (id -1); the numbers are the caller's.  False on error.
bool contact_delete_addresses_notes(sqlite3 *db, int id);
bool contact_detach_reminders_calls(sqlite3 *db, int id);
// The option lists of the contact form.
const char *contact_language_options_sql();
std::string contact_greeting_options_sql(int lng_id);

// The phone-book sync (the caller's connection and transaction).
struct contact_pb_number {
    int comm_id;
    std::string pb_name, realnumber;
};
std::vector<contact_pb_number> contact_pb_numbers_at(sqlite3 *db, int pb_index);
std::vector<contact_pb_number> contact_pb_numbers_of(sqlite3 *db, const std::string &realnumber);
bool contact_pb_link(sqlite3 *db, int comm_id, int pb_index);
bool contact_pb_unlink(sqlite3 *db, int comm_id);
bool contact_pb_rename(sqlite3 *db, int comm_id, const std::string &pb_name, int pb_index);
bool contact_pb_renumber(sqlite3 *db, int comm_id, const std::string &realnumber, const std::string &number,
                         int pb_index);
// A contact of the administrator for a phone-book entry with its number.
bool contact_pb_insert(sqlite3 *db, const std::string &name, const std::string &realnumber,
                       const std::string &number, int pb_index);

// The directory's searches (LDAP).  The directory keeps its attribute map
// and its filter translation; the columns, the read rule, the join of the
// tables and the statements come from here.  Statements are prepared once
// per text and kept while the database stays open; each function returns
// one bound and ready to step (none on an error), which the caller resets
// (sqlite3_reset) before it asks for the same shape again.
enum {
    CONTACT_TABLE_CONTACT = 0,
    CONTACT_TABLE_COMMUNICATION = 1,
    CONTACT_TABLE_ADDRESS = 2,
};
// Directory strings match without regard to case, over the stored
// ISO-8859-1 bytes: A-Z and the accented capitals (0xC0-0xDE but the
// multiplication sign 0xD7) stand for their small letters, 0x20 above
// them; every other byte stands for itself (an accented letter never
// matches its bare or another accented one).
constexpr unsigned char contact_directory_fold(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)
               ? static_cast<unsigned char>(c + 0x20)
               : c;
}
// True for a byte whose case another byte is: the bytes a NOCASE index
// (which folds ASCII only) cannot range over.
constexpr bool contact_directory_cased_latin1(unsigned char c)
{
    return c >= 0xC0 && c != 0xD7 && c != 0xF7 && c != 0xDF && c != 0xFF;
}
// Every connection of the file has two SQL functions for the directory's
// conditions, both NULL for a NULL text (unknown under NOT as well):
//   directory_compare(text, value): -1, 0 or 1 as the folded texts order
//     bytewise;
//   directory_substrings(text, pattern): 1 when the folded text holds the
//     pattern's pieces in order, else 0.  The pieces are separated by "%"
//     (a leading one: the first piece need not begin the text; a trailing
//     one: the last need not end it); "|" separates a piece's spellings,
//     any one of which matches; a backslash takes the next byte as it is.
// The column (or expression) of a field as a search names it, qualified by
// its table; "fullname" of the contact is "first name, space, name".
std::string contact_directory_column(int table, const char *field);
// The condition a search adds for a MATCH (one bound value) of the text index.
const char *contact_directory_text_index_condition();
// The condition a search adds so that only numbers holding a piece of
// dialled characters ("0"-"9", "*", "#") are read: the numbers with one of
// the piece's spellings (each a range of
// contact_directory_number_place_range, two bound values) at some place,
// and those too long for the index.  Empty when the open file has no such
// index, or when the spellings stand at so many places that the scan of
// every number costs less.  A superset of the numbers that hold a
// spelling; the pattern still decides.
std::string contact_directory_number_places_condition(const std::vector<std::string> &spellings);
std::pair<std::string, std::string> contact_directory_number_place_range(std::string_view piece);
// The read rule: readable for others, or (not anonymous) also the bound
// owner's.
const char *contact_directory_read_rule(bool anonymous);
// Appends the tables of the bits 1 << CONTACT_TABLE_... and the conditions
// that join them.
void contact_directory_tables(int tables, std::string *table_list, std::string *condition);
// The statement that counts the distinct contacts of a condition, and its
// result (0 on an error).  The caller logs the statement.
std::string contact_directory_count_text(const std::string &tables, const std::string &condition);
long long contact_directory_count(const std::string &tables, const std::string &condition,
                                  const std::vector<std::string> &params);
// Up to rows contacts in id order after the id "after" (-1: from the
// first): id, fullname, name, firstname, company, title.  *text gets the
// statement's text, for the caller's log.
sqlite3_stmt *contact_directory_page(const std::string &tables, const std::string &condition,
                                     const std::vector<std::string> &params, long long after, int rows,
                                     std::string *text);
// The numbers of the contacts (id, type_id, kind_id, number, in the order a
// contact's card has them) and their addresses (id, kind_id, street, zip,
// city, country, province), ordered by contact id.  The ids ascend; rows of
// other contacts between them may come too, for the caller to skip.
sqlite3_stmt *contact_directory_numbers(const std::vector<long long> &ids);
sqlite3_stmt *contact_directory_addresses(const std::vector<long long> &ids);
// One read transaction over the statements of a page: the engine takes its
// file lock and checks the file once, not once per statement.  Only when
// none is open on the shared connection; ended when it goes.
struct contact_read_transaction {
    bool open = false;
    contact_read_transaction();
    ~contact_read_transaction();
    contact_read_transaction(const contact_read_transaction &) = delete;
    contact_read_transaction &operator=(const contact_read_transaction &) = delete;
};
// The time of the last synchronisation (meta "sync_ts"); false when none is stored.
bool contact_sync_time(sqlite3 *db, long long *synced);
// Stores the time (updates the row when stored, else makes it).
void contact_set_sync_time(sqlite3 *db, bool stored, long long now);
