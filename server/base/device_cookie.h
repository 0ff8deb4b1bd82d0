// Device cookies: a browser that logged in as a user gets a cookie that
// names that user and is signed with a key of this server (HMAC-SHA-256),
// so that its later log-ins as the same user can be told from a stranger's
// guesses and served in the lane of trusted log-ins, which a flood of
// wrong passwords cannot fill.  The cookie proves only that this browser
// logged in before: the password is still checked.
//
// Value: hex(user) "." issue time "." hex(first 16 bytes of the HMAC of
// both and of the account's stored password hash); valid for
// DEVICE_COOKIE_DAYS from its issue, and only while the account has that
// hash: a changed password, or an account deleted and made anew, makes
// every cookie of it worthless.  The key is kept in a file (created once,
// mode 0600), so cookies stay valid across restarts.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

constexpr int DEVICE_COOKIE_DAYS = 180;
// The cookie's name in the browser.
constexpr const char *DEVICE_COOKIE_NAME = "JXDEVICE";
// The device cookies of one Cookie header that are looked at.
constexpr std::size_t DEVICE_COOKIE_HEADER_MAX = 8;

// Reads the key from the file, or makes one and writes it there: 1, or 0
// when there is no key (then no cookie is made nor taken as valid).  A key
// file that is there but no key is said on the console in one line: an
// empty or truncated one is replaced by a new key (cookies made with what
// was lost are worthless anyway); anything else (a directory, a longer
// file, one that cannot be read) is left as it is, and cookies are off.
int device_cookie_open(const char *key_path);
// Forgets the key (tests).
void device_cookie_close();

// A new cookie value for the user whose stored password hash is given, ""
// without a key, a user or a hash.
std::string device_cookie_make(std::string_view user, std::string_view password_hash, std::time_t now);
// Whether the value is a cookie this server made for the user while the
// user had that password hash, still valid.
bool device_cookie_valid(std::string_view value, std::string_view user, std::string_view password_hash,
                         std::time_t now);
// The values of the device cookies in a Cookie header's text, in order
// (the first DEVICE_COOKIE_HEADER_MAX, each cut to a length no cookie of
// ours has).
std::vector<std::string> device_cookies_from_header(const char *cookie_header);
