// Webmasks: the client address patterns of a host or protected path.
#pragma once

// The mask text for a configured value: "@file" is the file's content
// ("" when unreadable, so nobody is let in), "local" the local address of
// the socket (when one is given), "localnet" the loopback and the machine's
// networks, anything else itself.  A new text the caller frees (jx_free).
char *http_webmask_load(const char *value, int socket);

// The host's mask with "local" replaced by the connection's local address.
// 1 when the peer may connect.
int http_webmask_allows(const char *mask, const char *local_address, const char *peer_address);
// The same, the local address (none given) asked of the socket only when
// the mask is "local".
int http_webmask_allows_on(const char *mask, const char *local_address, int socket, const char *peer_address);
