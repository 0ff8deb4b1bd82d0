// Passwords against crypt(3) hashes, for every service that checks one.
//
// A stored yescrypt hash costs a fifth of a second and 16 MB to check, on
// purpose; but the desktop client sends its user's password with every
// SOAP call, a directory client binds again for every look-up, and a flood
// of wrong log-ins fills the password workers' queue.  So a password that
// matched a stored hash is remembered, in memory only, as an HMAC-SHA-256
// of the stored hash and the password under a key drawn from the kernel at
// the process's start: the same password again is confirmed in a
// microsecond, on the event thread, before any queue.  The stored hash has
// a salt of its own for each user and each password set, so a changed
// password (or another user) finds no remembered match.  A wrong password
// always pays the stored hash's full cost.  The functions are safe to call
// from any thread (the checks run on the password workers).
#pragma once

#include <crypt.h>
#include <cstddef>
#include <string_view>

// crypt(3)'s work area, wiped when it goes.  Large: keep it on the heap.
struct crypt_area {
    crypt_data data{};
    ~crypt_area();
};

// Equal secrets in a time that depends on their lengths only, not on
// where they differ (libcrypto's CRYPTO_memcmp).
bool secret_equal(std::string_view a, std::string_view b);

// True when the text has the form of a crypt(3) hash ("$id$...").
bool crypt_hash_text(const char *stored);

// The longest a password check may take, in processor seconds on this
// machine: a stored hash that costs more is never computed (a worker it
// held would be lost to every other log-in for as long).  A yescrypt hash
// at the library's default takes about 0.15 s here, SHA-512 crypt of
// 4,000,000 rounds 1.4 s; bcrypt 31 or SHA-crypt's 999,999,999 rounds
// take hours.
constexpr double CRYPT_HASH_SECONDS_MAX = 4.0;

// What the library says of a stored hash: one it can check; one it cannot
// (a method it does not know, characters or a form it does not write,
// a cost field out of its limits or not as it writes it); one whose check
// costs more than CRYPT_HASH_SECONDS_MAX; or unknown, when there is no
// memory now even to tell.  The form is the library's verdict on the hash
// with its cost made least, all else kept (so judging is cheap); the cost
// is the hash's work at the time the library took for a setting of its
// own, measured once per method.  seconds: the check's estimated cost.
enum class crypt_hash_verdict { checkable, malformed, too_costly, unknown };
struct crypt_hash_judgement {
    crypt_hash_verdict kind;
    double seconds;
};
crypt_hash_judgement crypt_hash_judge(const char *stored);

// True unless the library says the stored hash is not one it can read
// (crypt_hash_judge: malformed).  A hash that is not never matches any
// password.
bool crypt_hash_well_formed(const char *stored);

// 1 when the password matches the stored crypt(3) hash, else 0 (also for
// an empty password or hash, or a hash the library cannot read or whose
// cost is too high: never computed); -1 when
// a well-formed hash could not be computed (its method needs memory that
// could not be had: the library says so as for a malformed hash), which
// tells nothing of the password: never a match, never a wrong password.
int crypt_password_matches(const char *stored, const char *password);

// The check of a log-in: crypt_password_matches, but a missing hash (no
// such account, or one without a password) costs as much as a wrong
// password, against a stand-in hash, so that the time of a refusal does
// not tell whether the account exists (nor its answer: -1 when the
// stand-in could not be computed; and then a wrong password of a hash
// that needs no such memory answers -1 too, as the stand-in would).
int crypt_password_check(const char *stored, const char *password);

// 1 when the password is the one remembered for the stored hash (it
// matched it before in this process), else 0: then only the costly check
// can tell.  Cheap enough for the event thread.
int crypt_password_confirmed(const char *stored, const char *password);

// HMAC-SHA-256 (RFC 2104, libcrypto's) of the message under the key, into
// out; false (out zeroed) when the library fails, which only a lack of
// memory makes it do.
bool hmac_sha256(std::string_view key, std::string_view message, unsigned char out[32]);

// The number of passwords remembered, and forgetting them all.
std::size_t crypt_password_remembered();
void crypt_password_forget();
