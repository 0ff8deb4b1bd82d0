// The settings application, alias "settings": the server's own settings
// pages.  The page tree depends on the session's user (administrators get
// every page, holders of the right "user" their users page, everybody else
// an apology), and every request checks the user again, so a page outside
// the user's tree is never built or posted to.  jxsock.ini is written after
// every posted request; a page that asked for a restart gets its reply and
// the server shuts down one second later to start again.
#pragma once

#include "server/kernel/smtlib.h"

struct navigator_object;
struct user_object;

int wsx_settings_init();

// Clears the pages and registers those of the user's tree.
void settings_register_pages(navigator_object *navigator, user_object *user);

// Asks the timer for the restart's clock: every second, tagged "TOKEN", to
// the thread's queue.  The kernel's send result.
int settings_restart_clock(const smt_qid *timer, const smt_qid *thread);
