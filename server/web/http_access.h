// Access control and resource updates: the password table's protected
// paths with Basic authentication, the webmask of a protected path, and the
// PUT, DELETE, MOVE and COPY of files by authorised clients.
#pragma once

#include "server/platform/jx_strtab.h"
#include "server/web/http_request.h"

#include <string>
#include <string_view>

// Name prefix of the temporary file an update (PUT, COPY) writes beside its
// target until the new file is whole.
constexpr const char HTTP_UPDATE_PREFIX[] = ".jxweb-update.";
// Whether a segment of the path names an update's temporary file, the web
// door's or an FTP upload's (one being written, or left by a crash): no
// request of either door reads, writes, lists or names one.
bool http_update_temporary(std::string_view path);

// Removes below root (links not followed) the temporary files of updates
// that a server ended mid-write left: names of exactly that form (the
// prefix, a process id, ".", a number), plain files, whose process is no
// live one of this program and that no process holds locked (a writer
// holds its file locked until it closes it, also one of a server on
// another host sharing the directory).  The daemon calls it at its start,
// before it serves; tell hears each path removed.  The number removed.
int http_remove_update_leftovers(const char *root, void (*tell)(const char *path));

// 1 for the keys of a password section that are never user names.
int http_reserved_key(const char *key);

// 1 when both exist, the stored value is neither "-", "*SSL" nor empty, the
// given one is not "*SSL", and they match: a stored crypt(3) hash ("$id$...")
// by hashing the given password, any other value exactly.  -1 when the hash
// could not be computed (crypt_password_matches).
int http_password_matches(const char *stored, const char *given);
// The same without the costly hash: a stored hash only when the password
// matched it before in this process (crypt_password_confirmed).  Cheap
// enough for the event thread; 0 says only that it is not known here.
int http_password_confirmed(const char *stored, const char *given);
// The log-in gate's comparison for a protected path: the stored text is
// one secret, or the superuser's and the section user's joined by a line
// feed (neither can hold one: each is one line of its file), and the
// password opens with either.  A password the user's entry confirmed
// before is in at once; otherwise the superuser's is tried first.
int http_protection_matches(const char *stored, const char *given);
// The log-in gate's comparison at once (login_attempt::at_once) for each of
// the two: 1 or 0 when the stored secrets are kept in the clear (compared
// in constant time) or the answer is known without hashing, -1 when only
// hashing the password can tell.
int http_password_at_once(const char *stored, const char *given);
int http_protection_at_once(const char *stored, const char *given);

// The section of the password table that protects the (lower-case) URL:
// the whole path, the path without its leading "/", then each shorter path
// up to a "/", finally the section "/".  Empty when none protects it.
std::string http_url_protected(const jx_strtab *passwords, const char *url);

// "Check-If-Protected" in two steps, so that a password is compared by the
// log-in gate, off the event thread.  First what the request needs: it is
// let in without a password (admitted: the URL is in no section, or the
// section admits all), or its password must match a stored one (check),
// or it is refused (refusal: HTTP_EV_UNAUTHORIZED, realm set, or
// HTTP_EV_FORBIDDEN when the peer is outside the section's webmask).  The
// superuser's password ("security:superuser") opens every protected path
// under any name (also outside a webmask) but updates none; a user of the
// section gets in with the section's entry too, and may update.  The
// stored text (for http_protection_matches) is the superuser's password,
// the user's entry, or both; "" when there is neither.  An unprotected
// path checks no password.  A local address not given is asked of the
// context's socket where a mask names it.
struct http_protection {
    int admitted;       // in without a password
    int check;          // in when the password matches the stored text
    int superuser;      // the superuser's password is part of it
    int user;           // the user's entry is part of it
    int updates;        // the section allows updates
    int guarded;        // the URL is in a section
    http_event refusal; // the answer when not let in
};
http_protection http_protection_of(http_context *context, const char *local_address, const char *peer_address,
                                   std::string *stored);
// Then the outcome, with whether the password matched (ignored without a
// check): HTTP_EV_OK (the client is in; *update_allowed set when the
// section allows updates and the password is the user's own, not the
// superuser's) or the refusal, with the status set.
http_event http_protection_outcome(http_context *context, const http_protection &protection, bool matched,
                                   int *update_allowed);

// "Update-Resource-From-Request" without the permission check: 0 with
// status 200, 201 or 204, or -1 with an error status set.  *error (when
// given) gets the system's error of a file operation that failed (a full
// disk, a quota), 0 when the request itself was refused.
int http_update_resource(http_context *context, int *error = nullptr);
