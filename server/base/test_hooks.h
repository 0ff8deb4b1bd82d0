#pragma once

// What the tests and benchmarks drive through the daemon's environment: a
// pause in the middle of a file's write, a pause of each password check
// before its hash (a check under way past a door's time-outs on any
// machine), the record of language keys looked up without a text, the
// kernel's turn histogram, the socket agent's and the log-in gate's counts,
// the pid file of a start in the background (so that runs side by side
// never share one).
//
// The lookup has two bodies, chosen when a program is linked.  The one in
// jx_base answers "not set" for every hook, so jxsock, in every build,
// obeys none of them, whatever its environment holds.  The object library
// jx_test_hooks (test_hooks_env.cpp, made only with JX_TESTS or JX_BENCH)
// reads the environment; it is linked into the daemon built for the tests
// under its own name (target jxsock-test, program server/main/test/jxsock)
// and into the unit tests.  An object given to the linker comes before the
// archives, so jx_base's body is then never taken.

enum class test_hook {
    missing_keys,         // JX_MISSING_KEYS: file that records keys without a text
    known_write_pause_ms, // JX_TEST_KNOWN_WRITE_PAUSE_MS: pause half-way through a write
    turn_histogram,       // JX_TURN_HISTOGRAM: file that keeps the kernel's turns
    pid_file,             // JX_TEST_PID_FILE: the pid file -s writes in place of the system's
    sock_counts,          // JX_SOCK_COUNTS: file that keeps the socket agent's counts
    login_counts,         // JX_LOGIN_COUNTS: file that keeps the log-in gate's counts
    check_pause_ms,       // JX_TEST_CHECK_PAUSE_MS: pause of a password check on its worker
};

// The hook's value, or nullptr when it is not set (always, in a program
// without jx_test_hooks).  Read at start-up; the text stays valid.
const char *test_hook_value(test_hook hook);
