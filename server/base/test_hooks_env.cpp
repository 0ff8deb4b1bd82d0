#include "server/base/test_hooks.h"

#include <cstdlib>

// The body of the test builds' programs (jxsock-test, the unit tests): the
// hooks come from the environment.  The variables' names are only here, so
// a program without this object does not even hold them.
const char *test_hook_value(test_hook hook)
{
    switch (hook) {
    case test_hook::missing_keys:
        return std::getenv("JX_MISSING_KEYS");
    case test_hook::known_write_pause_ms:
        return std::getenv("JX_TEST_KNOWN_WRITE_PAUSE_MS");
    case test_hook::turn_histogram:
        return std::getenv("JX_TURN_HISTOGRAM");
    case test_hook::pid_file:
        return std::getenv("JX_TEST_PID_FILE");
    case test_hook::sock_counts:
        return std::getenv("JX_SOCK_COUNTS");
    case test_hook::login_counts:
        return std::getenv("JX_LOGIN_COUNTS");
    case test_hook::check_pause_ms:
        return std::getenv("JX_TEST_CHECK_PAUSE_MS");
    }
    return nullptr;
}
