// Failed logins per client address.  Each failure from an address makes
// the answer to it wait longer (nothing for the first two, then half a
// second, doubling up to three seconds), so that guessing passwords gets
// slow while a mistyped password costs nothing; a good login or a quarter
// of an hour without failures forgets them.  The callers delay their
// refusal by the time given without blocking the server.
#pragma once

#include <ctime>

constexpr int LOGIN_THROTTLE_MAX_MS = 3000;
constexpr std::time_t LOGIN_THROTTLE_FORGET_SECONDS = 15 * 60;

// Records a failed login from the address: the milliseconds to wait before
// answering it.  count (optional) gets the number of failures in a row.
int login_throttle_failed(const char *address, std::time_t now, int *count = nullptr);
// A login from the address succeeded.
void login_throttle_succeeded(const char *address);
// Forgets every address.
void login_throttle_clear();
