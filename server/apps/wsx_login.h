// Web application "login" (alias /login): the user name and password form
// where every other application sends a browser without a valid session,
// and the redirection on to the posted "return" target after the login.
#pragma once

// 0 when the agent exists afterwards, -1 when the kernel refuses it.
int wsx_login_init();
