#!/usr/bin/env python3
"""The log-in gate check on small trees: a costly comparison called outside
the gate is reported by file and line; the gate, the definitions and the
tests pass."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check-login-gate")

# Each costly function defined once, as the real tree does.
DEFINITIONS = [
    ("server/base/password_hash.cpp",
     "int crypt_password_matches(const char *stored, const char *password)\n{\n    return 0;\n}\n"
     "int crypt_password_check(const char *stored, const char *password)\n"
     "{\n    return crypt_password_matches(stored, password);\n}\n"),
    ("server/web/http_access.cpp",
     "int http_password_matches(const char *stored, const char *given)\n"
     "{\n    return crypt_password_check(stored, given);\n}\n"
     "int http_protection_matches(const char *stored, const char *given)\n"
     "{\n    return http_password_matches(stored, given);\n}\n"),
    ("server/webdata/user_manager.cpp",
     "user_object *user_manager_check_login(user_manager *m, const char *n, const char *p)\n{\n"
     "    return crypt_password_matches(n, p) ? nullptr : nullptr;\n}\n"
     "int user_check_password(const user_object *user, const char *password)\n"
     "{\n    return crypt_password_matches(\"\", password);\n}\n"),
    ("server/kernel/smtwork.cpp",
     "smtwork_job smtwork_password_job(std::string hash, std::string secret, int (*m)(const char *, const char *))\n"
     "{\n    return {};\n}\n"),
    ("server/kernel/login_gate.cpp",
     "int login_gate_check()\n{\n    auto job = smtwork_password_job(h, p, crypt_password_check);\n"
     "    return crypt_password_check(h, p);\n}\n"),
    ("server/base/password_hash.h", "int crypt_password_matches(const char *stored, const char *password);\n"),
]

# (file, its text, the line the check must print, or None when it must pass)
CASES = [
    ("server/shell/sqlitesrv.cpp", "bool ok()\n{\n    return user_manager_check_login(web_users, u, p);\n}\n",
     "server/shell/sqlitesrv.cpp:3: user_manager_check_login called outside the log-in gate"),
    ("server/web/smthttp_request.cpp", "    if (http_password_matches(stored, given))\n",
     "server/web/smthttp_request.cpp:1: http_password_matches called outside the log-in gate"),
    ("server/shell/ldap_agent.cpp", "x = smtwork_password_job(hash, secret, user_hash);\n",
     "server/shell/ldap_agent.cpp:1: smtwork_password_job called outside the log-in gate"),
    # A comparison handed to the gate by name is no call.
    ("server/web/smtftpc.cpp", "    attempt.matches = http_password_matches;\n", None),
    ("server/web/tests/http_access_test.cpp", "EXPECT_TRUE(http_password_matches(\"a\", \"a\"));\n", None),
    ("server/apps/soap_server.cpp", "// user_manager_check_login(web_users, name, pw) hashed here once\n", None),
]


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files:
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "a") as f:
                f.write(text)
        result = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return result.returncode, result.stdout.splitlines()


class CheckLoginGateTest(unittest.TestCase):
    def test_each_case(self):
        for path, text, expected in CASES:
            with self.subTest(path=path):
                code, lines = run_check(DEFINITIONS + [(path, text)])
                if expected is None:
                    self.assertEqual((code, lines), (0, []))
                else:
                    self.assertEqual((code, lines), (1, [expected]))

    def test_a_costly_function_defined_nowhere_is_reported(self):
        code, lines = run_check([d for d in DEFINITIONS if "http_access" not in d[0]])
        self.assertEqual(code, 1)
        self.assertIn("http_password_matches: defined nowhere (renamed? update scripts/check-login-gate)", lines)


if __name__ == "__main__":
    unittest.main()
