// Failed logins per client address.  Each failure from an address makes
// the answer to it wait longer (nothing for the first two, then half a
// second, doubling up to three seconds), so that guessing passwords gets
// slow while a mistyped password costs nothing; a good login or a quarter
// of an hour without failures forgets them.  The callers delay their
// refusal by the time given without blocking the server.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

constexpr int LOGIN_THROTTLE_MAX_MS = 3000;
constexpr std::time_t LOGIN_THROTTLE_FORGET_SECONDS = 15 * 60;

// Records a failed login from the address: the milliseconds to wait before
// answering it.  count (optional) gets the number of failures in a row.
int login_throttle_failed(const char *address, std::time_t now, int *count = nullptr);
// A login from the address succeeded.
void login_throttle_succeeded(const char *address);
// Forgets every address (and every held reply).
void login_throttle_clear();

// A reply that an application hands to the connection thread of the given
// queue must wait ms before it goes out (a refused login answered through
// the HTTP agent); the connection takes the wait with its reply.
void login_throttle_hold(std::uint32_t queue_ident, int ms);
// The wait held for the queue, 0 without one; forgets it.
int login_throttle_take_hold(std::uint32_t queue_ident);

// The client address of a connected socket, the key of its logins ("" when
// it cannot be told).
std::string login_throttle_peer(int sock);

// The failure of a password check from the address, in one line for the
// operator (name and address, never the password): records it and answers
// the milliseconds its refusal waits.
int login_throttle_refused(const char *service, const char *user, const char *address);
// Where those lines go: the operator console, once the server installs it
// at start-up; standard output before.  None restores standard output.
using login_throttle_log_fn = void (*)(const char *line);
void login_throttle_set_log(login_throttle_log_fn log);
