// Access control and resource updates: the password table's protected
// paths with Basic authentication, the webmask of a protected path, and the
// PUT, DELETE, MOVE and COPY of files by authorised clients.
#pragma once

#include "server/platform/jx_strtab.h"
#include "server/web/http_request.h"

#include <string>

// 1 for the keys of a password section that are never user names.
int http_reserved_key(const char *key);

// 1 when both exist, the stored value is neither "-", "*SSL" nor empty, the
// given one is not "*SSL", and they match: a stored crypt(3) hash ("$id$...")
// by hashing the given password, any other value exactly.
int http_password_matches(const char *stored, const char *given);

// The section of the password table that protects the (lower-case) URL:
// the whole path, the path without its leading "/", then each shorter path
// up to a "/", finally the section "/".  Empty when none protects it.
std::string http_url_protected(const jx_strtab *passwords, const char *url);

// "Check-If-Protected": HTTP_EV_OK, HTTP_EV_FORBIDDEN (the peer is outside
// the section's webmask) or HTTP_EV_UNAUTHORIZED (realm set).  Sets
// *update_allowed when the section allows updates and the client got in.
http_event http_check_if_protected(http_context *context, const char *local_address, const char *peer_address,
                                   int *update_allowed);

// "Update-Resource-From-Request" without the permission check: 0 with
// status 200, 201 or 204, or -1 with an error status set.
int http_update_resource(http_context *context);
