"""A password check whose hash cannot get its memory: jxsock's address space
is limited (a real RLIMIT_AS on the running process) so that a yescrypt
hash's 16 MiB cannot be had.  The administrator's right password is then
answered "busy" at every door, those of the users file's accounts and
those of FTP's and of a web path's (the same hash), from a new address and
from his own, never refused, and no failure is
logged or counted against him; with the memory back he logs in.  A stored
hash the server cannot check is named on the console when the file is
read, and its user's log-ins are refused as wrong passwords."""

import os
import resource
import warnings
from unittest import mock

import webapps
from jxharness import ProcessTestCase, main
from test_login_gate import (BUSY, CONFIG, OK, REFUSED, basic_auth, control_service, ftp_login, ldap_bind, soap,
                             until_answered, url_login, url_rpc, web_form)
from test_password_guessing import SETTINGS
from webapps import ADMIN_PW, JxsockWebMixin

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import crypt

ADMIN_HASH = crypt.crypt(ADMIN_PW, "$y$j9T$ReIqIpdt7/bSVj5sgpbhD/")
# The parameters of a yescrypt hash, but a salt the library does not take.
BAD_HASH = "$y$j9T$abc$def"
USERS = """<?xml version="1.0"?>
<users>
  <user><name>admin</name><password_hash>%s</password_hash><right name="admin">1</right></user>
  <user><name>anna</name><password>%s</password>%%s</user>
  <user><name>bert</name>
    <password_hash>%s</password_hash></user>
</users>
""" % (ADMIN_HASH, webapps.ANNA_PW, BAD_HASH)
# The administrator's own address (he logged in from it before) and new ones.
OWN = "127.0.99.1"
NEW = "127.0.77.%d"
ROOM = 6 << 20


def control(service):
    attempt = control_service(service)
    return lambda t, source, user, password: attempt(t, source, user, password)


def ldap(t, source, user, password):
    return ldap_bind(t, source, "uid=%s,dc=contact" % user, password)


DOORS = [
    ("web form", web_form),
    ("URL parameters of /login", url_login),
    ("URL parameters of /rpc", url_rpc),
    ("SOAP", soap),
    ("control port", control("cfg")),
    ("control ses service", control("ses")),
    ("CTI service", control("cti")),
    ("LDAP bind", ldap),
    ("FTP", ftp_login),
    ("web path with Basic auth", basic_auth),
]


def address_space(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmSize for %d" % pid)


class LoginMemoryTest(JxsockWebMixin, ProcessTestCase):
    def setUp(self):
        super().setUp()
        known = os.path.join(self.workdir, "var", "login_known")
        os.makedirs(os.path.dirname(known), exist_ok=True)
        with open(known, "w") as f:
            f.write("%s\tadmin\n" % OWN)
        os.chmod(known, 0o600)
        aut = os.path.join(self.workdir, "jxweb.aut")
        with open(aut, "w") as f:
            f.write("[/private]\nrealm=Members\nadmin=%s\n" % ADMIN_HASH)
        os.makedirs(os.path.join(self.workdir, "webpages", "private"))
        with open(os.path.join(self.workdir, "webpages", "private", "page.htm"), "w") as f:
            f.write("private page\n")
        os.makedirs(os.path.join(self.workdir, "ftproot"))
        with open(os.path.join(self.workdir, "ftpusers.aut"), "w") as f:
            f.write('[admin]\n    password = "%s"\n    access = "*"\n' % ADMIN_HASH)
        with mock.patch.object(webapps, "USERS", USERS), mock.patch.object(webapps, "CONFIG", CONFIG % aut):
            self.start_jxsock(settings=SETTINGS)
        for port in (self.base + 81, self.base + 389, self.base + 21):
            self.wait_listening(port, proc=self.proc)

    def logs(self):
        text = self.output("jxsock")
        for root, _, files in os.walk(self.workdir):
            for name in files:
                if name.endswith(".log") and name != "jxsock.log":
                    with open(os.path.join(root, name), "rb") as f:
                        text += f.read().decode("latin-1")
        return text

    def limit(self, room):
        """Lets jxsock's address space grow by room bytes past what it holds
        (None: as far as its hard limit)."""
        _, hard = resource.prlimit(self.proc.pid, resource.RLIMIT_AS)
        soft = hard if room is None else address_space(self.proc.pid) + room
        resource.prlimit(self.proc.pid, resource.RLIMIT_AS, (soft, hard))

    def test_the_right_password_without_memory_for_its_hash_is_busy_at_every_door(self):
        self.limit(ROOM)
        answers = {}
        for number, (door, attempt) in enumerate(DOORS):
            for source in (NEW % (number + 1), OWN):
                # Twice from each: no answer is a first one's chance.
                answers[door, source] = [attempt(self, source, "admin", ADMIN_PW) for _ in range(2)]
        self.assertEqual(answers, {key: [BUSY, BUSY] for key in answers})
        logs = self.logs()
        self.assertNotIn("login failed", logs)
        self.limit(None)
        for door, attempt in (DOORS[0], DOORS[4], DOORS[7], DOORS[8]):
            self.assertEqual(until_answered(lambda: attempt(self, OWN, "admin", ADMIN_PW)), OK, door)
        self.assertNotIn("login failed", self.logs())

    def test_a_hash_the_server_cannot_check_is_named_and_refused(self):
        line = ':6: the password hash of user "bert" is not one this server can check;'
        self.assertIn(line, self.output("jxsock"))
        self.assertEqual(self.output("jxsock").count("is not one this server can check"), 1)
        # With memory and without: refused like a wrong password.
        for room in (None, ROOM):
            self.limit(room)
            source = NEW % (50 + (room is None))
            for door, attempt in (DOORS[4], DOORS[7]):
                self.assertEqual(until_answered(lambda: attempt(self, source, "bert", "Any-pw1")), REFUSED, door)
        self.assertIn('login failed: user "bert"', self.logs())


if __name__ == "__main__":
    main()
