"""The index of the numbers' places against another program: a number
table rebuilt with Python's sqlite3 while jxsock is stopped (copied,
dropped, made again and filled back, which takes the index's triggers with
it) and a number changed after it; the next start builds the index anew and
says so, and the pieces of a number find the changed number through
ldapsearch."""

import os
import re
import sqlite3
import time

import test_ldap
from jxharness import main
from test_ldap import ADMIN_PW


class LdapNumberIndexTest(test_ldap.LdapTest):
    def found(self, filt):
        return [dn for dn, _ in self.entries(filt, attrs=["sn"], user="admin", password=ADMIN_PW)]

    def console_line(self, name, pattern, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            hit = re.search(pattern, self.output(name))
            if hit:
                return hit.group(0)
            time.sleep(0.1)
        self.fail("no console line %r:\n%s" % (pattern, self.output(name)))

    def test_a_number_table_rebuilt_by_another_program_gets_its_index_anew(self):
        hans = "id=%d" % self.ids["hans"]
        path = os.path.join(self.workdir, "dbf", "contact.db")
        con = sqlite3.connect(path)
        create = con.execute("SELECT sql FROM sqlite_master WHERE name = 'communication'").fetchone()[0]
        con.executescript("BEGIN; CREATE TABLE copy AS SELECT * FROM communication; DROP TABLE communication; "
                          + create + "; INSERT INTO communication SELECT * FROM copy; DROP TABLE copy; COMMIT;")
        con.execute("UPDATE communication SET number = '089 12345678', realnumber = '08912345678' "
                    "WHERE realnumber = '0307654321'")
        con.commit()
        con.close()

        server = self.start_server()
        line = self.console_line("jxsock", r"contact database: index of the numbers' places built anew "
                                           r"\([^)]*\) in [0-9.]+ s")
        self.assertIn("triggers", line)
        # The equality reads the numbers themselves; the pieces their places.
        for filt, want in (("(telephoneNumber=089 12345678)", [hans]),
                           ("(telephoneNumber=*12345678)", [hans]),
                           ("(telephoneNumber=*+49 89 12345678)", [hans]),
                           ("(telephoneNumber=*912345*)", [hans]),
                           ("(telephoneNumber=*7654321)", []),
                           ("(telephoneNumber=*1234567)", [hans])):
            self.assertEqual(self.found(filt), want, filt)
        # The index is kept again: a change made through the triggers is
        # found, and the next start builds nothing.
        con = sqlite3.connect(path)
        con.execute("UPDATE communication SET realnumber = '08977777777' WHERE realnumber = '08912345678'")
        con.commit()
        con.close()
        self.assertEqual(self.found("(telephoneNumber=*12345678)"), [])
        self.assertEqual(self.found("(telephoneNumber=*77777777)"), [hans])
        self.stop(server)
        self.start_server(name="jxsock-again")
        self.assertEqual(self.found("(telephoneNumber=*77777777)"), [hans])
        self.assertNotIn("built anew", self.output("jxsock-again"))


# The base class's own cases run in test_ldap.py.
for _name in dir(test_ldap.LdapTest):
    if _name.startswith("test_"):
        setattr(LdapNumberIndexTest, _name, None)


if __name__ == "__main__":
    main()
