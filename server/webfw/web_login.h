// Log-ins at the web doors: the log-in form's fields, or USER and PWD in a
// request's address.  The log-in gate (login_gate.h) checks the password
// off the event thread while the request waits unanswered; once the check
// is done the same request comes to the agent again, from the same
// connection, and finds its outcome here.  A granted log-in logs the
// request's session in and gives the browser its device cookie; a refused
// one logs the session out and has its reply wait the refusal's delay.
#pragma once

struct login_account;
struct nl_state;
struct smt_thread;

// The log-in gate's resolver (login_gate_set_resolver), installed by the
// server's start-up: the account of web_users a typed name logs in as, with
// its stored hash; false for none.
bool web_login_account(const char *typed, login_account *account);
// Whether the account holds an administrator's rights (the throttle's
// privileged users, login_throttle_set_privileged), installed with it.
bool web_login_privileged(const char *account);

enum class web_login_step {
    held,    // the request waits for its check: send nothing; *state is freed
    decided, // the session is logged in as the user, or as nobody
    busy,    // no room for the check: answer that the server is busy; the
             // session is untouched, nothing counted
};

// The check of the posted user and password for the request; door names
// the agent in the log.
web_login_step web_login_check(nl_state **state, smt_thread *thread, const char *door, const char *user,
                               const char *password);

// The log-in by USER and PWD in the address of a request without JXSID
// (nl_find_session opened its session): true when the request is held for
// its check or was answered busy (its state is freed either way, the
// session opened for it deleted); false when there is none or it is
// decided, and the request goes on.
bool web_login_by_address(nl_state **state, smt_thread *thread, const char *door);
