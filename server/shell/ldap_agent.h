// The LDAP directory: the agent "ldap" answers read-only searches over TCP
// at the port it is declared with.  One master thread listens (the TCP
// server kit accepts for it) and one thread per connection reads requests
// (bind, unbind, search; anything else closes the connection), hands them
// to the back end chosen by DN and writes the answers one message at a
// time, each entry after the socket agent confirmed the previous one.
// Requests are taken one at a time: bytes of a following request wait in
// the buffer until the current one is answered.
// A connection idle for 30 s (no request, no entry sent) is closed.
#pragma once

#include "server/shell/ldap_message.h"

#include <string>

// A back end, in registration order.  Results: bind 1 success, 4 refused;
// search begin 1 ready, 4 not bound (no entries); get next 1 an entry,
// 3 an entry and the back end reads on, 2 no more entries.
struct ldap_backend {
    ldap_backend *next = nullptr;
    const char *name = "";
    const char *suffix = ""; // empty for the root back end
    void *(*open)() = nullptr;
    int (*close)(void *session) = nullptr;
    int (*bind)(void *session, const ber_string &name, const ber_string &password) = nullptr;
    void *unused = nullptr;
    int (*search_begin)(void *session, ldap_search *search) = nullptr;
    int (*get_next)(void *session, ldap_search *search, ldap_entry *entry) = nullptr;
    // A bind whose password is hashed off the event thread.  bind_hash
    // answers 2 with the crypt(3) hash the password must match, or the
    // bind's result at once; bind_checked then ends the bind with the
    // check's outcome (the back end may have changed meanwhile).
    int (*bind_hash)(void *session, const ber_string &name, const ber_string &password,
                     std::string *hash) = nullptr;
    int (*bind_checked)(void *session, const ber_string &name, const std::string &hash,
                        bool matched) = nullptr;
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
