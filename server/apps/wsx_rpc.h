// The /rpc interface: the agent "wsx_rpc" (alias "rpc") takes a request
// that names an action and carries its arguments as query or form
// parameters, checks the session and its user, calls the action from the
// method table (rpc_methods) with an argument tree and answers the result
// tree as nested XML elements, or an error code.  It renders no page.
#pragma once

struct rpc_argument;
struct safestring;

// Declares the agent and its thread; 0 when it exists afterwards (a second
// call does nothing), -1 when the kernel refuses it.
int wsx_rpc_init();

// Writes node and its children: "<name>", the escaped text form, a line
// feed and the children when there are any, "</name>" and a line feed.  A
// node whose name is no XML name is left out with its children; control
// characters that XML cannot carry are left out of texts.
void rpc_write_xml(rpc_argument *node, safestring *out);
