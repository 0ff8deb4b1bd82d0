// CTI delivery to the registered desktop clients.
//
// Interim: only the entry points the web applications call.  There is no
// client registry here yet, so a line reaches no client; the CTI relay
// replaces this module with the full one.
#pragma once

// Delivers the line (target, "|", payload) on behalf of the sender (a user
// name or empty); the number of clients reached.
int cti_dispatch(const char *sender, const char *line);
