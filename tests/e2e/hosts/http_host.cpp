// Test host: runs the event kernel with the HTTP agent and the test web
// application "wsx_echo" (alias /echo) until SIGTERM.
//   http_host -b BASE -r WEBROOT [-s section:key=value]... [-H]
// HTTP listens on BASE + 80.  Settings given with -s go into the server's
// configuration table; without them the host runs with no password file,
// no console capture and no configuration clock.
#include "server/kernel/smtlib.h"
#include "server/platform/jx_strtab.h"
#include "server/web/http_config.h"
#include "server/web/smthttp.h"
#include "tests/e2e/hosts/wsx_echo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    int base = 5000;
    const char *root = nullptr;
    server_config = jx_strtab_new();
    jx_strtab_set(server_config, "security:filename", "");
    jx_strtab_set(server_config, "console:capture", "0");
    jx_strtab_set(server_config, "server:refresh", "0");
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-b" && i + 1 < argc) {
            base = std::atoi(argv[++i]);
        } else if (arg == "-r" && i + 1 < argc) {
            root = argv[++i];
        } else if (arg == "-s" && i + 1 < argc) {
            std::string setting = argv[++i];
            std::size_t eq = setting.find('=');
            if (eq == std::string::npos) {
                std::fprintf(stderr, "http_host: bad setting '%s'\n", setting.c_str());
                return EXIT_FAILURE;
            }
            jx_strtab_set(server_config, setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str());
        } else if (arg == "-H") {
            http_set_debug_dump(1);
        } else {
            std::fprintf(stderr, "usage: http_host -b BASE -r WEBROOT [-s section:key=value]... [-H]\n");
            return EXIT_FAILURE;
        }
    }
    if (!root) {
        std::fprintf(stderr, "http_host: no web root given (-r)\n");
        return EXIT_FAILURE;
    }
    if (smt_init() != 0)
        return EXIT_FAILURE;
    if (smthttp_init(root, "cgi-bin", base + 80) != 0) {
        std::fprintf(stderr, "http_host: cannot start the HTTP agent\n");
        smt_term();
        return EXIT_FAILURE;
    }
    if (wsx_echo_init() != 0) {
        std::fprintf(stderr, "http_host: cannot start the echo web application\n");
        smt_term();
        return EXIT_FAILURE;
    }
    smt_run();
    smt_term();
    jx_strtab_free(server_config);
    server_config = nullptr;
    return EXIT_SUCCESS;
}
