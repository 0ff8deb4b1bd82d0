// The server's users: login name, full name, password, rights and
// per-user settings, kept in one table and stored in users.xml.
//
// Passwords live only as crypt(3) hashes (yescrypt, salt from the kernel's
// random source), in memory and in the file; a user without a password
// cannot log in.  Older files that hold a scrambled "xpassword" or a plain
// "password" are read and hashed on load, and the file is written again at
// once with only those elements replaced by the hashes (the console says
// so): its declaration, comments and what the table does not hold stay.
// That holds for every "user" element, also one nested where no user is
// read: no clear password stays on disk.  A clear password too long to
// store leaves its user without one; the console names its line.
#pragma once

#include <cstddef>

#include "server/base/hashtab.h"
#include "server/base/variables.h"
#include "server/platform/jx_list.h"

struct session_object;

struct user_object {
    char *user_id;          // 32 random digits, or the stored id
    char *name;             // login name; the table's key; none only while loading
    char *full_name;        // or none
    char *password_hash;    // crypt(3) hash, or none: no login possible
    unsigned password_code; // changes with every password change
    variables *rights;      // right name -> value; list rights hold "#member#" runs
    variables *settings;    // per-application settings
    int number;             // running user number
    int deleted;            // set by the users page; purged by user_manager_purge_deleted
};

struct user_manager {
    hashtab *users; // 13 buckets of user_object, by name
    int highest_number;
    char *path; // users.xml, or none
    // The last save failed: the users in memory differ from the file.
    int unsaved;
    // The file read declared UTF-8: saves write it so again.
    int write_utf8;
};

// The run's users, the ones the web sessions log in as: made by the daemon's
// start-up, freed by its shutdown.
extern user_manager *web_users;

// Node of user_manager_sorted_list; the users stay in the table.
struct user_list_node {
    jx_list link;
    user_object *user;
};

user_manager *user_manager_new(const char *path);
void user_manager_free(user_manager *manager);
void user_manager_set_path(user_manager *manager, const char *path);
int user_manager_highest_number(user_manager *manager);

// New user entered in the table; its number is the highest number + 1.
user_object *user_manager_add(user_manager *manager, const char *name, const char *full_name);
user_object *user_manager_find(user_manager *manager, const char *name);
user_object *user_manager_find_by_id(user_manager *manager, const char *user_id);
void user_manager_remove(user_manager *manager, const char *name);
// Iterator over the users in table order; hashtab_iter_next gives
// user_object pointers; free with hashtab_iter_free.
hashtab_iter *user_manager_iter_new(user_manager *manager);

// Writes users.xml from the table (temporary file renamed into place, mode
// 0600), in UTF-8 when the file loaded declared it, else in ISO-8859-1, as
// declared; 1, or 0 without a path or when the file cannot be written.
int user_manager_save(user_manager *manager);
// Adds the users of users.xml to the table; 1, or 0 without a path or when
// the file cannot be read or parsed (the table then keeps what it had).
// damage (optional, size bytes) gets the reason, with the line, when the
// file exists but cannot be read as users; it stays empty for a missing file.
int user_manager_load(user_manager *manager, char *damage = nullptr, std::size_t damage_size = 0);

// When the table is empty: creates "admin" ("Administrator", rights
// "phone" = "*" and "admin" = "1") with the given password or, when that is
// none or empty, a generated one; then saves the table.  A generated
// password is printed once to standard output, and only when the save
// succeeded (`unsaved` tells a failed one).  Returns the new user, or none
// when the table already held users or the password is longer than
// USER_PASSWORD_MAX (nobody is made then).
user_object *user_manager_create_first_admin(user_manager *manager, const char *password);

// The user of that name when the password matches its stored hash; none
// for no name, an unknown name, a user without password or a wrong password.
// Costly: a log-in goes through the log-in gate instead (login_gate.h),
// which hashes off the event thread; this is for tools and tests.
user_object *user_manager_check_login(user_manager *manager, const char *name, const char *password);

// The logged-in user of a session, or none.  The session keeps only the
// user the log-in gate verified (user_session_verified), which stays valid
// while "user" names that user and its password is unchanged.  A pending
// "password" variable is never checked here, nor dropped: nobody is logged
// in until the gate's check of it (server/shell/session_password.h) ends.
user_object *user_of_session(user_manager *manager, session_object *session);

// Records the outcome of a password check made elsewhere (off the event
// thread): the session is logged in as the user, or as nobody.  Drops a
// pending "password" variable.
void user_session_verified(session_object *session, const user_object *user);

// All users: "admin" first, then by name ignoring case (users without name
// last); recomputes the highest number.  Free with user_manager_free_list.
void user_manager_sorted_list(user_manager *manager, jx_list *head);
void user_manager_free_list(jx_list *head);

// 0 when the new name is none or the old one, or the user is not in the
// table; else renames it (the record stays the same) and answers 1.
int user_manager_rename(user_manager *manager, user_object *user, const char *name);
void user_manager_purge_deleted(user_manager *manager);

// Fresh random id, copies of the texts, no password, empty rights and settings.
user_object *user_object_new(const char *name, const char *full_name);
user_object *user_object_clone(const user_object *user);
void user_object_free(user_object *user);

// The right's value; a user holding "admin" gets "" for a missing right.
const char *user_right(user_object *user, const char *right);
const char *user_right_plain(user_object *user, const char *right);
// 1 when the right's value holds "#member#", or is "*" (every member).
int user_right_list_has(user_object *user, const char *right, const char *member);
int user_right_list_has_value(user_object *user, const char *right, int value);
// As user_right_list_has, but 1 for every administrator and 0 for no user.
int user_right_has_text(user_object *user, const char *right, const char *member);
int user_right_has_value(user_object *user, const char *right, int value);
// 1 when the name is "admin" or the user holds the right "admin".
int user_is_admin(const user_object *user);

const char *user_name(const user_object *user);
const char *user_id_text(const user_object *user);
// What one user may keep in settings (keys and values): every user's
// settings are written to users.xml, which must stay loadable.
constexpr std::size_t USER_SETTING_VALUE_MAX = 64 * 1024;
constexpr std::size_t USER_SETTINGS_TOTAL_MAX = 1024 * 1024;
// Bytes of the user's settings, keys and values.
std::size_t user_settings_size(const user_object *user);

// The stored crypt(3) hash, "" without password; never a clear password.
const char *user_password(const user_object *user);
const char *user_full_name(const user_object *user);
// 1 when the user has a password and it matches the text (costly, as
// user_manager_check_login).
int user_check_password(const user_object *user, const char *password);
// The longest password that can be stored: crypt(3) hashes none longer.
constexpr std::size_t USER_PASSWORD_MAX = 511;
// Stores the hash of the text; none or "" leaves the user without password.
// 1, or 0 when the text is longer than USER_PASSWORD_MAX or cannot be
// hashed: the user then keeps the password it had.
int user_set_password(user_object *user, const char *password);
void user_set_id(user_object *user, const char *user_id);
void user_set_name(user_object *user, const char *name);
void user_set_full_name(user_object *user, const char *full_name);
