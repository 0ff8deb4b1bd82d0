// The contact application, alias "contact": the contact pages over the
// contact database and click-to-dial.  At thread start it opens the
// database (registered as "contact"); only then does it install its alias,
// register the contact actions of /rpc and call the hooks that other
// services left for the open database.  A request with the field "call"
// needs no session: the desktop client registered from the request's
// address is told to dial the number, and the browser gets "<ok/>".
#pragma once

// Declares the agent and its thread: 0 when it exists afterwards, -1 when
// the kernel refuses it.
int wsx_contact_init();

// A hook run once at the contact application's start, right after the
// contact actions of /rpc were registered, when the database is open (the
// SOAP service registers its methods here).  Hooks are added before the
// kernel starts the threads; they run on the application's thread and must
// not block.  Without an open database none runs.
using contact_open_hook = void (*)();
void wsx_contact_add_open_hook(contact_open_hook hook);
