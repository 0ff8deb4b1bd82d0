// Test host: runs the event kernel with the SQL query server bound to one
// database file, with the users "admin" (administrator) and "user" (no
// rights), and those of a users file given with -U.
//   sqlitesrv_host -b BASE -f DATABASE -a ADMIN_PASSWORD -u USER_PASSWORD [-U USERS_XML] [-Q]
// Prints "host: ready" once the agent is declared; ends on SIGTERM.
#include "server/kernel/login_gate.h"
#include "server/kernel/smtlib.h"
#include "server/settings/run_objects.h"
#include "server/shell/sqlitesrv.h"
#include "server/webdata/db_manager.h"
#include "server/webdata/db_query.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/web_login.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
[[noreturn]] void usage()
{
    std::fprintf(
        stderr, "usage: sqlitesrv_host -b BASE -f DATABASE -a ADMIN_PASSWORD -u USER_PASSWORD [-U USERS_XML] "
                "[-Q]\n");
    std::exit(2);
}
} // namespace

int main(int argc, char **argv)
{
    int base = 5000;
    std::string file, admin_password, user_password, more_users;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-Q") {
            db_query_sql_debug(1);
            continue;
        }
        if (i + 1 >= argc)
            usage();
        const char *value = argv[++i];
        if (arg == "-b")
            base = std::atoi(value);
        else if (arg == "-f")
            file = value;
        else if (arg == "-a")
            admin_password = value;
        else if (arg == "-u")
            user_password = value;
        else if (arg == "-U")
            more_users = value;
        else
            usage();
    }
    if (file.empty() || admin_password.empty() || user_password.empty())
        usage();
    if (smt_init() != 0)
        return 2;
    web_users = user_manager_new("users.xml");
    user_manager_create_first_admin(web_users, admin_password.c_str());
    user_set_password(user_manager_add(web_users, "user", "Plain User"), user_password.c_str());
    if (!more_users.empty()) {
        user_manager_set_path(web_users, more_users.c_str());
        if (!user_manager_load(web_users)) {
            std::fprintf(stderr, "sqlitesrv_host: cannot read %s\n", more_users.c_str());
            return 2;
        }
    }
    // The log-in gate names accounts by the user manager, as the server's
    // start-up has it do.
    login_gate_set_resolver(web_login_account);
    databases = db_manager_new();
    if (!db_open(databases, "demo", file.c_str(), nullptr) || !sqlitesrv_bind("demo") ||
        sqlitesrv_init(base + 88) != 0) {
        std::fprintf(stderr, "sqlitesrv_host: cannot start\n");
        return 2;
    }
    std::printf("host: ready\n");
    std::fflush(stdout);
    smt_run();
    smt_term();
    db_manager_free(databases);
    user_manager_free(web_users);
    return 0;
}
