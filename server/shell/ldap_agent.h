// The LDAP directory: the agent "ldap" answers read-only searches over TCP
// at the port it is declared with.  One master thread listens (the TCP
// server kit accepts for it) and one thread per connection reads requests
// (bind, unbind, search; an abandon is dropped unanswered, since what it
// names was answered before it is read; modify, add, delete, modify DN,
// compare and extended requests get their own response refusing them, and
// the connection stays; what is no request closes it), hands them
// to the back end chosen by DN and writes the answers one message at a
// time, each entry after the socket agent confirmed the previous one.
// Requests are taken one at a time: bytes of a following request wait in
// the buffer until the current one is answered; a client that sends more
// than one whole message ahead of its answers (a stream behind a bind whose
// password is checked) is closed.
// A connection idle for 30 s (no request, no answer owed: a bind waiting
// for its password check is not idle) is closed.
#pragma once

#include "server/shell/ldap_message.h"

#include <string>

// A back end, in registration order.  Results: bind 1 success, 4 refused;
// search begin 1 ready, 4 not bound (no entries); get next 1 an entry,
// 3 an entry and the back end reads on, 2 no more entries.
//
// A bind's password is checked by the log-in gate: bind_account answers 2
// with the user the bind name logs in as (the name reduced to its account,
// so that every spelling of one DN is one user to the gate), or the bind's
// result at once (an anonymous bind); bind_granted then ends a bind the
// gate granted for that account.
struct ldap_backend {
    ldap_backend *next = nullptr;
    const char *name = "";
    const char *suffix = ""; // empty for the root back end
    void *(*open)() = nullptr;
    int (*close)(void *session) = nullptr;
    void *unused = nullptr;
    int (*search_begin)(void *session, ldap_search *search) = nullptr;
    int (*get_next)(void *session, ldap_search *search, ldap_entry *entry) = nullptr;
    int (*bind_account)(void *session, const ber_string &name, std::string *user) = nullptr;
    int (*bind_granted)(void *session, const std::string &account) = nullptr;
};

// Declares the agent with the port it listens on and registers the back
// ends; 0, or -1.
int ldap_agent_init(int port);
// Starts the listening thread; -1 when no thread can be created.
int ldap_start();
// Stops the listening thread, if there is one.
void ldap_stop();

void ldap_backend_register(ldap_backend *backend);
ldap_backend *ldap_backend_find(const char *dn);
