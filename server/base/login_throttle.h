// Failed logins per client address.  Each failure from an address makes
// the answer to it wait longer (nothing for the first two, then half a
// second, doubling up to three seconds), so that guessing passwords gets
// slow while a mistyped password costs nothing.  A good login forgets only
// the failures of the user who logged in (a guesser's own account does not
// wipe the guesses at another); a quarter of an hour without failures
// forgets the address.  The callers delay their refusal by the time given
// without blocking the server, and the password checker holds the
// address's next check back as long (see login_throttle_set_pause).
//
// The table is bounded: when it is full, an address whose failures delay
// it stays, and new addresses share one entry.  A failure that cost no
// hash (an empty password) is counted like any, but never keeps its
// address in a full table: a flood of them, free to send, cannot fill it
// and slow every new address's first typo.
//
// The addresses that logged in successfully are remembered per user (the
// last LOGIN_THROTTLE_KNOWN_PER_USER of each, for the last
// LOGIN_THROTTLE_KNOWN_USERS users), so that the password checker can keep
// room for them during a flood of wrong log-ins from elsewhere; one account
// logging in from ever new addresses pushes out only its own.  With a file
// to keep them in (login_throttle_keep_known) they are known again after a
// restart.  The file is written by a thread of its own, never by the
// caller: a log-in costs its own user's rows whatever the file holds.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include <sys/types.h>

constexpr int LOGIN_THROTTLE_MAX_MS = 3000;
constexpr std::time_t LOGIN_THROTTLE_FORGET_SECONDS = 15 * 60;
constexpr std::size_t LOGIN_THROTTLE_KNOWN_PER_USER = 16;
constexpr std::size_t LOGIN_THROTTLE_KNOWN_USERS = 4096;

// Records a failed login of the user (null when not known) from the
// address: the milliseconds to wait before answering it.  count (optional)
// gets the address's number of failures in a row.  hashed is false for a
// refusal that checked no password (none was given).
int login_throttle_failed(const char *address, std::time_t now, int *count = nullptr,
                          const char *user = nullptr, bool hashed = true);
// The user logged in from the address: that user's failures from there are
// forgotten, those of every other name stay.  Without a user nothing is
// forgotten.
void login_throttle_succeeded(const char *address, const char *user = nullptr);
// The address's failures in a row (0 for an address not in the table).
int login_throttle_failures(const char *address);
// Whether a login of the user (any user for null) from the address
// succeeded before.
bool login_throttle_known(const char *address, const char *user = nullptr);
// Whether a privileged user (the predicate below: an administrator) logged
// in from the address before.  One look-up, whatever the address's users.
bool login_throttle_known_privileged(const char *address);
// Who logged in from the IPv4 address (network order) before: the two
// answers above in one look-up by its number, made for every connection
// at its accept, so no text of the address is made for it.
enum class login_known { nobody, account, privileged };
login_known login_throttle_known_address(std::uint32_t address);
// Says which users are privileged; installed by the server's start-up (the
// user manager's administrators), none by default (nobody is).  Asked for
// every user known when installed, for a user at each of its log-ins, and
// when told of a change (login_throttle_restate).
using login_throttle_privileged_fn = bool (*)(const char *user);
void login_throttle_set_privileged(login_throttle_privileged_fn privileged);
// What the predicate says of the user now (false without one).
bool login_throttle_privileged(const char *user);
// The user's rights changed: the predicate is asked
// again now, and every address the user logged in from stands as it says
// from the next connection on, not from the user's next log-in.  Called by
// whoever changes users (the users page).
void login_throttle_restate(const char *user);
// The user was removed: the addresses it logged in from are no longer
// known for it (nor kept in the file); each stands by its other users.
void login_throttle_forget_user(const char *user);
// The user was renamed: its addresses are known under the new name, and
// stand as the predicate says of it now.
void login_throttle_rename_user(const char *from, const char *to);
// Forgets every address, known ones too (and every held reply); a file
// given to login_throttle_keep_known gets what is pending, then is no
// longer written.
void login_throttle_clear();

// Keeps the known addresses in the file: read now, and written again
// (whole, atomically, mode 0600) soon after a user logs in from an address
// not known for that user yet (a log-in from a known one changes only the
// order, which the next write takes along).  Writes run on a thread of
// their own, one at a time: what changes during one goes into the next,
// which writes the latest state.  Reading takes one pass: of a file beyond
// the bounds the latest users stay, and one console line says how many were
// read and that the rest was dropped; a line longer than any row is
// skipped whole.  1, or 0 when the file is there but cannot be read: then
// nothing is known from it and it is never written over.  What is pending
// is written when the process exits.
int login_throttle_keep_known(const char *path);
// Waits until everything handed to the file's writer is in the file (for
// tests, and before the file is read elsewhere): the number of writes so
// far.  At once when no file is kept.
std::uint64_t login_throttle_flush_known();
// How the file is written: jx_path_write_file unless a test installs
// another (to hold a write in flight); none restores it.  Called on the
// writer's thread.
using login_throttle_write_fn = int (*)(const char *path, const char *data, std::size_t length, mode_t mode);
void login_throttle_set_known_writer(login_throttle_write_fn write);

// Whether a file the log-ins keep can be written, told to the console once
// each way: when its writes start failing and when one goes through again,
// however many fail in between (a flood of log-ins makes many writes).
struct login_file_state {
    int failed = 0;    // errno of the last write, 0 when it went through
    bool told = false; // the console knows the file cannot be written
};
// The console line for a change of state the console has not been told
// ("" when none), which then counts as told; lost says what is not kept
// across a restart while the file at path cannot be written.
std::string login_file_state_line(login_file_state &state, const std::string &path, const char *lost);

// A reply that an application hands to the connection thread of the given
// queue must wait ms before it goes out (a refused login answered through
// the HTTP agent); the connection takes the wait with its reply.
void login_throttle_hold(std::uint32_t queue_ident, int ms);
// The wait held for the queue, 0 without one; forgets it.
int login_throttle_take_hold(std::uint32_t queue_ident);

// The failure of a password check from the address, in one line for the
// operator (name and address, never the password): records it and answers
// the milliseconds its refusal waits.  hashed as login_throttle_failed.
// The line names the user as typed; key (when given) is the name the
// failure counts for (the account, or one name for all unknown ones).
int login_throttle_refused(const char *service, const char *user, const char *address, bool hashed = true,
                           const char *key = nullptr);
// Told on the server's thread whenever an address's delay changes (a
// failure or a good login): the address, the milliseconds from now that its
// next password check must wait, and its failures in a row.  Installed by
// the work agent at start-up; none by default.
using login_throttle_pause_fn = void (*)(const char *address, int delay_ms, int failures);
void login_throttle_set_pause(login_throttle_pause_fn pause);

// Where those lines go: the operator console, once the server installs it
// at start-up; standard output before.  None restores standard output.
using login_throttle_log_fn = void (*)(const char *line);
void login_throttle_set_log(login_throttle_log_fn log);
