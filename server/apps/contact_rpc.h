// The contact actions of the /rpc interface: contacts looked up by name or
// number, a contact made from a number, a number added to a contact, a
// per-user scratch note, reminders and the caller list of an extension.
// Every handler reads "jx_user" (the session's user, set by the RPC agent),
// runs its statements on the database registered as "contact" with every
// outside value bound, and answers an empty result when it refuses or
// fails; none sets an error code.
#pragma once

struct hashtab;

// Registers the twelve actions and remembers the open contact database.
void contact_rpc_register(hashtab *methods);
