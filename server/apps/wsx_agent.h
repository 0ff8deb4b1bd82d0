// The frame every web application agent shares.  An application is one
// wsx_application row (agent name, aliases, language table, navigator task,
// dialog variant, return path, pages and reply hooks); the frame declares
// the agent, starts its thread "main", installs its aliases at the HTTP
// agent, loads its language table and runs the dialog whose common modules
// (decode, session, user and navigator checks, forward to login, AJAX reply,
// shutdown) are written here once.  Every request gets exactly one reply
// and its request state is freed before the thread takes the next event.
//
// The dialog variants are row tables in wsx_agent.cpp:
//   full      session, user and navigator checks, AJAX replies
//   login     a new session for a missing or unknown id, no user check
//   menu      a valid session is enough; no user check, no AJAX reply
//   document  print and download: errors instead of forwarding to login
//   glossary  full without AJAX replies, a reload clock, and a failed start
//             that shuts the server down
//   contact   full, with a request that needs no session answered first
//             (the call request)
//   rpc       session and user checks without navigator; errors instead of
//             forwarding to login
//   service   a machine interface: each request is decoded and answered at
//             once, without session or navigator
#pragma once

#include <cstddef>

#include "server/kernel/smtlib.h"

struct localizer;
struct navigator_object;
struct navigator_page;
struct nl_state;
struct safestring;
struct visual_object;
struct wsx_agent;

enum wsx_dialog_kind {
    WSX_DIALOG_FULL,
    WSX_DIALOG_LOGIN,
    WSX_DIALOG_MENU,
    WSX_DIALOG_DOCUMENT,
    WSX_DIALOG_GLOSSARY,
    WSX_DIALOG_CONTACT,
    WSX_DIALOG_RPC,
    WSX_DIALOG_SERVICE
};

// An application's own step: runs as the dialog's module of that name.
using wsx_hook = void (*)(wsx_agent *agent, smt_thread *thread);

struct wsx_application {
    const char *agent_name = nullptr;  // "wsx_login"
    const char *aliases[2] = {};       // without the leading slash; the second may be none
    const char *language = nullptr;    // language table base, or none
    int texts_required = 0;            // a missing language file stops the server
    const char *application = nullptr; // the navigator's task name in the session
    wsx_dialog_kind dialog = WSX_DIALOG_FULL;
    void (*register_pages)(wsx_agent *agent, navigator_object *navigator) = nullptr;
    wsx_hook reply = nullptr;       // Reply-To-Wsx-Request
    wsx_hook error_reply = nullptr; // Reply-To-Wsx-Request-With-Error (document variant)
    // The application's own loading at thread start: 0 stops the server.
    int (*start)(wsx_agent *agent) = nullptr;
    wsx_hook setup_timer = nullptr; // Setup-Reload-Timer (glossary variant)
    wsx_hook alarm = nullptr;       // Reload-Glossary: each "TIME_ALARM" (glossary variant)
    // The operator notice's prefix of the session check (document variant:
    // "WSX_PRINT", "WSX_DOWNLOAD"), or none.
    const char *notice = nullptr;
    // The session variable naming the navigator's task (document variant);
    // "application" is its default.
    const char *task_variable = nullptr;
    // Frees the application's navigator with what it keeps beside it; none:
    // navigator_free.
    void (*destroy_navigator)(void *navigator) = nullptr;
    // Contact variant: whether the decoded request is a call request
    // (Check-Call-Request), and its answer (Do-Call-Request), which must
    // reply and free the request state.
    int (*is_call_request)(wsx_agent *agent) = nullptr;
    wsx_hook call_reply = nullptr;
    // Full variant: the application takes "TIME_ALARM" from the timer
    // (whose queue the frame keeps) and shuts the kernel down on it.
    int shutdown_alarm = 0;
    // The largest request body decoded (0: the HTTP server's bound); a
    // larger one is answered 413 by the HTTP agent once the request's
    // header announces it, or with an error before its fields are read.
    std::size_t max_body = 0;
};

struct wsx_agent {
    const wsx_application *app;
    nl_state *state;  // the request being served, or none
    localizer *texts; // the language table, or none
    smt_qid console;  // the operator console's queue
    smt_qid timer;    // the timer thread's queue (glossary variant)
};

// Declares the agent of the row: 0 when it exists afterwards (a second call
// does nothing), -1 when the kernel refuses it.
int wsx_agent_declare(wsx_agent *agent);

// The text of key in the agent's language table (the key itself without one).
const char *wsx_text(const wsx_agent *agent, const char *key);

// The end of every full-page reply: html, head with the title and the
// page's style, body, main form, headers, "WSX_BIN_POINTER", and the request
// state freed.
void wsx_send_page(wsx_agent *agent, smt_thread *thread, navigator_page *page, const char *title,
                   safestring *text);
// A "return" target fit to send the browser to: a local path whose first
// segment is an installed alias; anything else gives "/menu", so a session
// id is never posted to another host.
const char *wsx_return_target(const char *text);

// Answers the request with the HTTP agent's status (13: 404, 18: 502) and
// frees the request state.
void wsx_send_error(wsx_agent *agent, smt_thread *thread, int status);
