// A password set on a web session by the control port's "ses" service
// (set_var "user" and "password") logs the session in once the log-in gate
// has checked it.  The check runs when the session is first used: by its
// "check" or "get_right", by a web page, or by a SOAP call, whichever comes
// first.  A session has one check at a time: a request that finds it under
// way waits for the same one, so that a wrong password is hashed, counted
// and logged once however often the session is used meanwhile.  The
// outcome reaches the session (user_session_verified, which drops the
// password) before the waiting requests come again; until then the
// password stays in place and user_of_session answers none.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "server/kernel/smtlib.h"

struct session_object;

// A request that waits for its session's check: what the gate's attempt
// takes from it (the first waiter's, when it starts the check) and how it
// comes again.
struct session_password_wait {
    const char *door = "";            // the service in the gate's log line
    std::string address;              // the client's address
    smt_qid owner{0, 0};              // the connection's queue: its reply waits a refusal's delay
    int socket = -1;                  // the connection, whose close drops the check
    std::vector<std::string> devices; // the browser's device cookies (none: empty)
    // Called once, on the kernel's thread in a later turn.  gone: nothing
    // was checked, as the client left before its check ran or no worker
    // took it in time (a connection still open is told that the server is
    // busy).  Otherwise the session
    // holds the outcome and the request is to be served again.  None: the
    // request was answered already and only starts the check.
    std::function<void(bool gone)> resume;
};

enum class session_password_step {
    none, // no password pending: user_of_session tells the session's user
    held, // the request waits; resume is called later
    busy, // no room for the check now: answer "busy"; nothing counted
};

// Whether the session holds a password the gate has not checked (an empty
// one is none: it logs nobody in).
bool session_password_pending(const session_object *session);

// Has the session's pending password checked (or joins the check under
// way) and keeps the request until it is done.
session_password_step session_password_check(session_object *session, session_password_wait wait);

// Keeps the sessions whose password is being checked from expiring as idle
// (the expiry sweep calls it first): their clients wait for the answer,
// however long the workers take under load.
void session_password_keep_checked();

// Forgets every check; their requests never come again (shutdown, tests).
void session_password_reset();
