"""Stored hashes as a users file may hold them, judged by what the crypt
library says of them: a yescrypt hash with the optional parameter field,
made by the library, logs in; hashes the library refuses (a cost field it
does not write, a method it cannot compute) and hashes whose check would
take hours (bcrypt 31, SHA-crypt of 999,999,999 rounds, yescrypt of a
TiB) are each named on the console at the start with the file's line and
the user, and their log-ins are refused, answered and counted like wrong
passwords: two tries at such a name hold no check worker, and the
administrator logs in from a new address right after."""

import os
import secrets
import warnings
from unittest import mock

import webapps
from jxharness import ProcessTestCase, main
from mediatools import wait_for
from test_login_gate import OK, REFUSED, control_service, until_answered
from webapps import ADMIN_PW, JxsockWebMixin

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import crypt

PW = "Stored-Hash-Pw7"
B64 = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"


def salt(length):
    return "".join(secrets.choice(B64) for _ in range(length))


def yescrypt_salt():
    """16 bytes in 22 characters, least first: the last holds two bits."""
    return salt(21) + secrets.choice("./01")


# yescrypt's optional field after N and r: "have" (one character, values
# from 1) and what it has; "/" (2) says a time factor t follows, "." its
# least value (1).
WITH_T = crypt.crypt(PW, "$y$j9T/.$%s$" % yescrypt_salt())
YESCRYPT = crypt.crypt(PW, "$y$j9T$%s$" % yescrypt_salt())
BCRYPT = crypt.crypt(PW, "$2b$04$%s" % salt(21) + secrets.choice(".Oeu"))
SHA = crypt.crypt(PW, "$6$rounds=1000$%s$" % salt(16))
SHA_TAIL = SHA[SHA.rfind("$"):]
SHA_SALT = SHA.split("$")[3]

# (user, stored hash, named at the start, logs in with PW)
HASHES = [
    ("withparams", WITH_T, False, True),
    ("tebibyte", "$y$jU." + YESCRYPT[6:], True, False),
    ("scryptbare", "$7$", True, False),
    ("rounds999", "$6$rounds=999$%s%s" % (SHA_SALT, SHA_TAIL), True, False),
    ("roundsabc", "$6$rounds=abc$%s%s" % (SHA_SALT, SHA_TAIL), True, False),
    ("rounds01000", "$6$rounds=01000$%s%s" % (SHA_SALT, SHA_TAIL), True, False),
    ("roundsbillion", "$6$rounds=1000000000$%s%s" % (SHA_SALT, SHA_TAIL), True, False),
    ("bcrypt31", "$2b$31$" + BCRYPT[7:], True, False),
    ("shamax", "$6$rounds=999999999$%s%s" % (SHA_SALT, SHA_TAIL), True, False),
]

USERS = ('<?xml version="1.0"?>\n<users>\n'
         '  <user><name>admin</name><password>%s</password><right name="admin">1</right></user>\n'
         '  <user><name>anna</name><password>%s</password>%%s</user>\n' % (ADMIN_PW, webapps.ANNA_PW) +
         "".join("  <user><name>%s</name>\n    <password_hash>%s</password_hash></user>\n" % (name, stored)
                 for name, stored, _, _ in HASHES) +
         "</users>\n")

control = control_service("cfg")


class StoredHashesTest(JxsockWebMixin, ProcessTestCase):
    def setUp(self):
        super().setUp()
        with mock.patch.object(webapps, "USERS", USERS):
            self.start_jxsock()
        self.wait_listening(self.base + 81, proc=self.proc)

    def test_each_stored_hash_is_judged_by_the_library(self):
        said = self.output("jxsock")
        for number, (name, _, named, _) in enumerate(HASHES):
            # Each hash on the line after its name, the users after admin and anna.
            line = 'users.xml:%d: the password hash of user "%s" ' % (6 + 2 * number, name)
            self.assertEqual(line in said, named, (name, said[-3000:]))
        self.assertNotIn('user "admin" ', said)
        for name, _, _, logs_in in HASHES:
            # Two tries at each name from an address of its own: answered,
            # none left running on a check worker.
            source = "127.0.81.%d" % (1 + [h[0] for h in HASHES].index(name))
            for _ in range(2):
                self.assertEqual(until_answered(lambda: control(self, source, name, PW)),
                                 OK if logs_in else REFUSED, name)
        # The workers are free: the administrator from a new address, hashed.
        self.assertEqual(until_answered(lambda: control(self, "127.0.82.1", "admin", ADMIN_PW)), OK)
        # Counted and logged as wrong passwords.
        self.assertTrue(wait_for(lambda: 'login failed: user "bcrypt31"' in self.logs(), timeout=60))

    def logs(self):
        text = ""
        for root, _, files in os.walk(self.workdir):
            for name in files:
                if name.endswith(".log") and name != "jxsock.log":
                    with open(os.path.join(root, name), "rb") as f:
                        text += f.read().decode("latin-1")
        return text


if __name__ == "__main__":
    main()
