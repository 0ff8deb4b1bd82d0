// Web application "login" (alias /login): the user name and password form
// where every other application sends a browser without a valid session,
// and the redirection on to the posted "return" target after the login.
#pragma once

struct smt_thread;
struct wsx_agent;

// 0 when the agent exists afterwards, -1 when the kernel refuses it.
int wsx_login_init();

// A request to another application (the menu) whose log-in by USER and PWD
// in its address was refused is answered with the log-in page and its
// failure text, as a refused form is, and true; false for any other
// request, which the application answers itself.
bool wsx_login_refused_by_address(wsx_agent *agent, smt_thread *thread);
