// Test host of the web applications: the event kernel with the HTTP agent,
// the session table and the user manager, the echo application (/echo) and
// the test application "demo" (/demo), until SIGTERM.
//   web_host -b BASE -r WEBROOT -w WORKDIR [-t CENTISECONDS]
// HTTP listens on BASE + 80.  The users "demo" and "mallory" (password
// "secret") are written to WORKDIR/users.xml; uploads go to
// WORKDIR/upload.bin; the demo value changes every -t centiseconds.  The
// person pages use WORKDIR/var/demo.sqlite (made when missing).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "server/kernel/login_gate.h"
#include "server/kernel/smtlib.h"
#include "server/platform/jx_mem.h"
#include "server/platform/jx_strtab.h"
#include "server/settings/settings.h"
#include "server/web/http_config.h"
#include "server/web/smthttp.h"
#include "server/webdata/session_manager.h"
#include "server/webdata/user_manager.h"
#include "server/webfw/navigation_loop.h"
#include "server/webfw/web_login.h"
#include "tests/e2e/hosts/demo_app.h"
#include "tests/e2e/hosts/wsx_echo.h"

int main(int argc, char **argv)
{
    jx_mem_server_settings();
    int base = 5000;
    const char *root = nullptr;
    std::string workdir = ".";
    unsigned period = 500;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "-b")
            base = std::atoi(argv[i + 1]);
        else if (arg == "-r")
            root = argv[i + 1];
        else if (arg == "-w")
            workdir = argv[i + 1];
        else if (arg == "-t")
            period = static_cast<unsigned>(std::atoi(argv[i + 1]));
    }
    if (!root) {
        std::fprintf(stderr, "usage: web_host -b BASE -r WEBROOT -w WORKDIR [-t CENTISECONDS]\n");
        return EXIT_FAILURE;
    }
    server_config = jx_strtab_new();
    jx_strtab_set(server_config, "security:filename", "");
    jx_strtab_set(server_config, "console:capture", "0");
    jx_strtab_set(server_config, "server:refresh", "0");
    jx_strtab_set(server_config, "server:temp-dir", (workdir + "/temp").c_str());

    web_texts_set_utf8(0);
    ajax_set_enabled(1);
    web_sessions = session_manager_new();
    web_users = user_manager_new((workdir + "/users.xml").c_str());
    web_sessions->users = web_users;
    for (const char *name : {"demo", "mallory"})
        user_set_password(user_manager_add(web_users, name, name), "secret");
    user_manager_save(web_users);
    login_gate_set_resolver(web_login_account);

    mkdir((workdir + "/var").c_str(), 0700);
    if (demo_app_open_database((workdir + "/var/demo.sqlite").c_str()) != 0) {
        std::fprintf(stderr, "web_host: cannot open the person database\n");
        return EXIT_FAILURE;
    }
    if (smt_init() != 0)
        return EXIT_FAILURE;
    if (smthttp_init(root, "cgi-bin", base + 80) != 0 || wsx_echo_init() != 0 ||
        demo_app_init((workdir + "/upload.bin").c_str(), period) != 0) {
        std::fprintf(stderr, "web_host: cannot start the agents\n");
        smt_term();
        return EXIT_FAILURE;
    }
    smt_run();
    smt_term();
    session_manager_free(web_sessions);
    web_sessions = nullptr;
    user_manager_free(web_users);
    web_users = nullptr;
    jx_strtab_free(server_config);
    server_config = nullptr;
    return EXIT_SUCCESS;
}
