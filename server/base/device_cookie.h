// Device cookies: a browser that logged in as a user gets a cookie that
// names that user and is signed with a key of this server (HMAC-SHA-256),
// so that its later log-ins as the same user can be told from a stranger's
// guesses and served in the lane of trusted log-ins, which a flood of
// wrong passwords cannot fill.  The cookie proves only that this browser
// logged in before: the password is still checked.
//
// Value: hex(user) "." issue time "." hex(first 16 bytes of the HMAC of
// both); valid for DEVICE_COOKIE_DAYS from its issue.  The key is kept in a
// file (created once, mode 0600), so cookies stay valid across restarts.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

constexpr int DEVICE_COOKIE_DAYS = 180;
// The cookie's name in the browser.
constexpr const char *DEVICE_COOKIE_NAME = "JXDEVICE";

// Reads the key from the file, or makes one and writes it there: 1, or 0
// when there is no key (then no cookie is made nor taken as valid).
int device_cookie_open(const char *key_path);
// Forgets the key (tests).
void device_cookie_close();

// A new cookie value for the user, "" without a key.
std::string device_cookie_make(std::string_view user, std::time_t now);
// Whether the value is a cookie this server made for the user, still valid.
bool device_cookie_valid(std::string_view value, std::string_view user, std::time_t now);
// The value of the device cookie in a Cookie header's text ("" for none).
std::string device_cookie_from_header(const char *cookie_header);
