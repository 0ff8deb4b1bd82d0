// The table of /rpc actions: a hashtab of key_value_gen entries whose key is
// the action name (case-sensitive) and whose value holds the handler.  The
// shell creates it before any agent starts (rpc_methods); the contact
// application fills it once its database is open, and it is only read after.
#pragma once

struct hashtab;
struct rpc_argument;

// Adds its result as children of result and leaves *error 0, or sets a
// nonzero code (then nothing of the result is sent).  The return value is
// not read.
using rpc_handler = int (*)(rpc_argument *arguments, rpc_argument *result, int *error);

// Inserts name -> handler; the hashtab's insert result.
int rpc_register_method(hashtab *table, const char *name, rpc_handler handler);
// *error := 0; an unknown action sets *error 1 and returns -1; otherwise
// what the handler returns.
int rpc_dispatch(hashtab *table, const char *action, rpc_argument *arguments, rpc_argument *result,
                 int *error);
