// Logs a test's session in as the log-in gate does after a right password:
// the user named by the session's "user" variable is verified when the
// password matches its hash (hashed here, in the test's own thread), and
// nobody otherwise.
#pragma once

#include "server/base/variables.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"

inline void login_session(user_manager *users, session_object *session, const char *password)
{
    const char *name = variables_get(session->vars, "user");
    user_session_verified(session, users && name ? user_manager_check_login(users, name, password) : nullptr);
}
