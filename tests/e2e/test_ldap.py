"""The LDAP directory of jxsock: ldapsearch against contacts in contact.db
(filters against the test's own reading of the file, accented letters and
NOT at every depth among them), binds against users.xml, the root DSE, the
read rule, repeated numbers as values of one attribute, the operations a
read-only directory refuses with their own answer (the connection stays),
and hostile or split requests that must close only their own connection."""

import base64
import os
import socket
import sqlite3
import subprocess
import time
import warnings

from jxharness import REAL_TIMES, ProcessTestCase, binary, main

ADMIN_PW = "admin-secret-1"
ANNA_PW = "anna-secret-1"
BERT_PW = "bert-secret-1"

# The idle time-out the default suite gives the server instead of its 30 s.
IDLE_SPAN = 4

CONFIG = """[jxsock]
    var-dir = "var"
    admin-password = "%s"
[security]
    filename = ""
""" % ADMIN_PW

SETTINGS = """[path]
    files = "files"
    dbf = "%s"
[variant]
    ldap = "1"
[contact]
    ldap = "1"
"""

def password_hash(password):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            import crypt
            return crypt.crypt(password, crypt.mksalt(crypt.METHOD_SHA512))
        except ImportError:
            return subprocess.run(["openssl", "passwd", "-6", password], capture_output=True, text=True,
                                  check=True).stdout.strip()


def users_xml(anonymous):
    users = [("admin", ADMIN_PW, '<right name="admin">1</right>'), ("anna", ANNA_PW, ""), ("bert", BERT_PW, "")]
    out = ['<?xml version="1.0"?>', "<users>"]
    for number, (name, pw, rights) in enumerate(users, 1):
        out.append(" <user><name>%s</name><number>%d</number>%s<password_hash>%s</password_hash></user>"
                   % (name, number, rights, password_hash(pw)))
    if anonymous:
        out.append(" <user><name>#ldap</name><number>9</number></user>")
    out.append("</users>")
    return "\n".join(out) + "\n"


def seed(path, extra=0):
    """Contacts as the contact database stores them: texts of Latin-1 bytes
    (CAST keeps them text, not blobs)."""
    con = sqlite3.connect(path)
    con.text_factory = bytes

    def contact(name, first, owner, permissions, company=None):
        cur = con.execute("INSERT INTO contact (name, firstname, company, owner, permissions) "
                          "VALUES (CAST(? AS TEXT),CAST(? AS TEXT),CAST(? AS TEXT),CAST(? AS TEXT),?)",
                          (name.encode("latin-1"), first.encode("latin-1"),
                           company.encode("latin-1") if company else None, owner.encode(), permissions))
        return cur.lastrowid

    def comm(cid, number, real, type_id, kind_id, standard=0):
        con.execute("INSERT INTO communication (id, number, realnumber, type_id, kind_id, standard) "
                    "VALUES (?,CAST(? AS TEXT),CAST(? AS TEXT),?,?,?)", (cid, number.encode("latin-1"), real.encode(), type_id, kind_id, standard))

    ids = {}
    ids["hans"] = contact("Müller", "Hans", "anna", 1, "Müller & Söhne")
    comm(ids["hans"], "+49 30 9999", "03099999", 0, 0, 1)  # private phone, listed first
    comm(ids["hans"], "030 1234567", "0301234567", 0, 1)
    comm(ids["hans"], "030 7654321", "0307654321", 0, 1)
    comm(ids["hans"], "0171 5550123", "01715550123", 1, 1)
    comm(ids["hans"], "hans@mueller.example", "hans@mueller.example", 2, 1)
    comm(ids["hans"], "hm@private.example", "hm@private.example", 2, 0)
    con.execute("INSERT INTO address (id, kind_id, street, zip, city, country) "
                "VALUES (?,0,CAST(? AS TEXT),CAST(? AS TEXT),CAST(? AS TEXT),CAST(? AS TEXT))",
                (ids["hans"], "Hauptstraße 1".encode("latin-1"), b"10115", b"Berlin", b"DE"))
    ids["hanna"] = contact("Schmidt", "Hanna", "bert", 3)
    ids["hansi"] = contact("Private", "Hansi", "anna", 0)  # anna's own, private
    ids["berta"] = contact("Geheim", "Hans-Berta", "bert", 0)  # bert's, private
    for i in range(extra):
        contact("Person%04d" % i, "Extra", "admin", 1)
    con.commit()
    con.close()
    return ids


def parse_ldif(text):
    """Entries as [(dn, {attr: [values]})]; base64 values decoded as UTF-8."""
    entries = []
    for block in text.strip().split("\n\n"):
        attrs = {}
        dn = None
        for line in block.splitlines():
            if not line or line.startswith("#"):
                continue
            if ":: " in line:
                key, value = line.split(":: ", 1)
                value = base64.b64decode(value).decode("utf-8")
            elif ": " in line:
                key, value = line.split(": ", 1)
            else:
                key, value = line.rstrip(":"), ""
            if key == "dn":
                dn = value
            else:
                attrs.setdefault(key, []).append(value)
        if dn is not None:
            entries.append((dn, attrs))
    return entries


def ldap_match(text, values):
    """A string filter over one contact's values (attribute in small
    letters: text or None) under LDAP's three-valued logic: True, False or
    None (undefined).  Texts compare without regard to case."""
    def parse(at):
        assert text[at] == "("
        at += 1
        if text[at] in "&|!":
            op, at, children = text[at], at + 1, []
            while text[at] == "(":
                child, at = parse(at)
                children.append(child)
            return (op, children), at + 1
        end = text.index(")", at)
        for sep in (">=", "<=", "="):
            if sep in text[at:end]:
                attr, value = text[at:end].split(sep, 1)
                return (sep, attr.lower(), value), end + 1
        raise ValueError(text)

    def evaluate(node):
        if node[0] in "&|!":
            results = [evaluate(c) for c in node[1]]
            if node[0] == "!":
                return None if results[0] is None else not results[0]
            decisive = node[0] == "|"
            if decisive in results:
                return decisive
            return None if None in results else not decisive
        op, attr, value = node
        stored = values.get(attr)
        if value == "*" and op == "=":
            return stored is not None
        if stored is None:
            return None
        stored, value = stored.lower(), value.lower()
        if op == ">=":
            return stored.encode("latin-1") >= value.encode("latin-1")
        if op == "<=":
            return stored.encode("latin-1") <= value.encode("latin-1")
        if "*" not in value:
            return stored == value
        pieces = value.split("*")
        if not stored.startswith(pieces[0]):
            return False
        at = len(pieces[0])
        for piece in pieces[1:-1]:
            found = stored.find(piece, at)
            if found < 0:
                return False
            at = found + len(piece)
        return len(stored) - at >= len(pieces[-1]) and stored.endswith(pieces[-1])

    return evaluate(parse(0)[0])


class LdapTest(ProcessTestCase):
    def setUp(self):
        super().setUp()
        for sub in ("var", "webpages", "files", "dbf"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write(CONFIG)
        self.settings()
        self.base = self.port_base()
        self.port = self.base + 389
        # The server makes contact.db with its own schema at its first start;
        # the contacts go into that file.
        self.stop(self.start_server(name="jxsock-first"))
        self.ids = seed(os.path.join(self.workdir, "dbf", "contact.db"))

    def settings(self, extra=""):
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), "w") as f:
            f.write(SETTINGS % os.path.join(self.workdir, "dbf") + extra)

    def start_server(self, anonymous=False, name="jxsock"):
        with open(os.path.join(self.workdir, "var", "users.xml"), "w") as f:
            f.write(users_xml(anonymous))
        os.chmod(os.path.join(self.workdir, "var", "users.xml"), 0o600)
        proc = self.start([binary("server/main/jxsock"), "-m", "-S", "-b", str(self.base)], name=name)
        self.wait_listening(self.port, proc=proc)
        return proc

    def search(self, filt="(objectClass=*)", attrs=(), user=None, password=None, extra=(), base="dc=contact",
               check=True):
        argv = ["ldapsearch", "-x", "-LLL", "-o", "ldif-wrap=no", "-H", "ldap://127.0.0.1:%d" % self.port,
                "-b", base]
        if user:
            argv += ["-D", "uid=%s,dc=contact" % user, "-w", password]
        argv += list(extra) + [filt] + list(attrs)
        r = subprocess.run(argv, capture_output=True, text=True, timeout=30)
        if check:
            self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def entries(self, *args, **kw):
        return parse_ldif(self.search(*args, **kw).stdout)

    def test_searches_by_name_and_number(self):
        self.start_server()
        got = self.entries("(cn=Hans*)", user="admin", password=ADMIN_PW)
        by_dn = dict(got)
        hans = by_dn["id=%d" % self.ids["hans"]]
        self.assertEqual(hans["objectClass"], ["person", "inetOrgPerson", "organizationalPerson"])
        self.assertEqual(hans["cn"], ["Hans Müller"])
        self.assertEqual(hans["sn"], ["Müller"])
        self.assertEqual(hans["o"], ["Müller & Söhne"])
        # Both business phones, values of one attribute.
        self.assertEqual(hans["telephoneNumber"], ["030 1234567", "030 7654321"])
        self.assertEqual(hans["homePhone"], ["+49 30 9999"])
        self.assertEqual(hans["mail"], ["hans@mueller.example"])
        self.assertEqual(hans["xmozillasecondemail"], ["hm@private.example"])
        self.assertEqual(hans["street"], ["Hauptstraße 1"])
        self.assertEqual(hans["l"], ["Berlin"])
        # The administrator sees every contact whose name starts so.
        self.assertEqual(sorted(by_dn), sorted("id=%d" % self.ids[k] for k in ("hans", "hansi", "berta")))

        got = self.entries("(telephoneNumber=030 1234567)", user="admin", password=ADMIN_PW)
        self.assertEqual([dn for dn, _ in got], ["id=%d" % self.ids["hans"]])
        # A number without a digit matches no number; its NOT every contact
        # that has one.
        self.assertEqual(self.entries("(telephoneNumber=*Name*)", user="admin", password=ADMIN_PW), [])
        got = self.entries("(!(telephoneNumber=*Name*))", user="admin", password=ADMIN_PW)
        self.assertEqual([dn for dn, _ in got], ["id=%d" % self.ids["hans"]])
        # A piece matches by the digits its user wrote: after a number's
        # start "+49" is no prefix (as one it gives "0", in every number),
        # and a "+" without a digit gives none.
        for filt, want in (("(telephoneNumber=*+49*)", []), ("(telephoneNumber=*+x*)", []),
                           ("(telephoneNumber=+x*)", []), ("(telephoneNumber=*+30 9999*)", ["hans"]),
                           ("(telephoneNumber=+49 30 9999*)", ["hans"]),
                           # A number in international form, as the PBX
                           # delivers a caller's, is that number wherever
                           # the piece stands.
                           ("(telephoneNumber=*+49 171 5550123)", ["hans"]),
                           ("(telephoneNumber=*0049 171 5550123)", ["hans"]),
                           ("(telephoneNumber=*+49171*)", ["hans"]),
                           ("(telephoneNumber=*+4930999*)", ["hans"]),
                           ("(telephoneNumber=0049 30 9999*)", ["hans"]),
                           ("(telephoneNumber=*+49)", []), ("(telephoneNumber=*+*)", []),
                           ("(telephoneNumber=*+49 171 5550124)", [])):
            got = self.entries(filt, user="admin", password=ADMIN_PW)
            self.assertEqual([dn for dn, _ in got], ["id=%d" % self.ids[k] for k in want], filt)
        got = self.entries("(&(objectClass=person)(|(sn=Schmidt)(givenName=Hansi)))", user="admin",
                           password=ADMIN_PW)
        self.assertEqual(sorted(dn for dn, _ in got), sorted("id=%d" % self.ids[k] for k in ("hanna", "hansi")))
        # An attribute the directory does not know matches nothing; NOT of it everything.
        self.assertEqual(self.entries("(nosuchattr=x)", user="admin", password=ADMIN_PW), [])
        self.assertEqual(len(self.entries("(!(nosuchattr=x))", user="admin", password=ADMIN_PW)), 4)
        # Its presence and its substrings are those of the contact's name.
        self.assertEqual(len(self.entries("(displayName=*)", user="admin", password=ADMIN_PW)), 4)
        got = self.entries("(displayName=*mid*)", user="admin", password=ADMIN_PW)
        self.assertEqual([dn for dn, _ in got], ["id=%d" % self.ids["hanna"]])
        # The full name and its prefix match without regard to case.
        for filt, want in (("(cn=Hans Müller)", ["hans"]), ("(cn=hans müller)", ["hans"]),
                           ("(cn=hANS m*)", ["hans"]), ("(cn=*ans M*)", ["hans"]),
                           ("(!(cn=*ans M*))", ["hanna", "hansi", "berta"]), ("(cn=*NNA S*)", ["hanna"])):
            got = self.entries(filt, user="admin", password=ADMIN_PW)
            self.assertEqual([dn for dn, _ in got], ["id=%d" % self.ids[k] for k in want], filt)
        # Values reach SQL only as values.
        self.assertEqual(self.entries("(sn=x' OR '1'='1)", user="admin", password=ADMIN_PW), [])
        self.assertEqual(self.entries("(sn=%)", user="admin", password=ADMIN_PW), [])

    def test_number_pieces_in_international_form(self):
        """A phone piece in international form matches in all its spellings
        however many pieces have them; one that is no more than a prefix
        ("+49 (0)") names no number; an address in a phone attribute matches
        its accented letters in either case; the numbers' pieces are found
        in a file written before their index, and follow another writer."""
        path = os.path.join(self.workdir, "dbf", "contact.db")
        con = sqlite3.connect(path)
        # As a file from before the index of the numbers' places.
        con.executescript("DROP TRIGGER communication_tail_insert; DROP TRIGGER communication_tail_delete;"
                          "DROP TRIGGER communication_tail_update; DROP TABLE communication_tail;"
                          "DROP TABLE communication_tail_at;")
        kurz = con.execute("INSERT INTO contact (name, firstname, owner, permissions) "
                           "VALUES ('Kurz', 'Karl', 'admin', 1)").lastrowid
        for number, type_id in (("030 5550000", 0), ("Ärger@Example.org", 2)):
            real = number.replace(" ", "")
            con.execute("INSERT INTO communication (id, number, realnumber, type_id, kind_id) "
                        "VALUES (?, CAST(? AS TEXT), CAST(? AS TEXT), ?, 1)",
                        (kurz, number.encode("latin-1"), real.encode("latin-1"), type_id))
        con.commit()
        con.close()
        self.start_server()
        ids = dict(self.ids, kurz=kurz)

        def found(filt):
            return [dn for dn, _ in self.entries(filt, attrs=["sn"], user="admin", password=ADMIN_PW)]

        for filt, want in (
                # "+49 (0)" is the own prefix written the German way: after
                # the start only its written digits ("490") match, at the
                # start it is the trunk prefix "0".
                ("(telephoneNumber=*+49 \\280\\29*)", []), ("(telephoneNumber=*+49\\280\\29)", []),
                ("(telephoneNumber=*0049\\280\\29*)", []),
                ("(telephoneNumber=+49 \\280\\29*)", ["hans", "kurz"]),
                ("(telephoneNumber=*+49 \\280\\2930 5550000)", ["kurz"]),
                # Every piece in all its spellings: 0305550000 holds "03",
                # "055" and "000" in turn.
                ("(telephoneNumber=+49 3*+49 55*+49 00*)", ["kurz"]),
                ("(telephoneNumber=*+49 3*+49 55*+49 00*0)", ["kurz"]),
                ("(telephoneNumber=ÄRGER@*)", ["kurz"]), ("(telephoneNumber=ärger@*)", ["kurz"]),
                ("(mail=ÄRGER@*)", ["kurz"]),
                ("(telephoneNumber=*5550000)", ["kurz"]), ("(telephoneNumber=*+49 30 5550000)", ["kurz"]),
                ("(telephoneNumber=*555*)", ["hans", "kurz"]), ("(telephoneNumber=*0000*)", ["kurz"])):
            self.assertEqual(found(filt), ["id=%d" % ids[k] for k in want], filt)
        # Another writer's numbers are found by their end at once, and
        # their old spellings no more.
        con = sqlite3.connect(path)
        con.execute("INSERT INTO communication (id, number, realnumber, type_id, kind_id) "
                    "VALUES (?, '030 5550001', '0305550001', 0, 1)", (kurz,))
        con.execute("UPDATE communication SET realnumber = '0307777777' WHERE realnumber = '0305550000'")
        con.commit()
        con.close()
        self.assertEqual(found("(telephoneNumber=*+49 30 5550001)"), ["id=%d" % kurz])
        self.assertEqual(found("(telephoneNumber=*5550000)"), [])
        self.assertEqual(found("(telephoneNumber=*7777*)"), ["id=%d" % kurz])

    def test_numbers_match_by_one_rule_in_every_spelling(self):
        """Every assertion on a number, equality and initial, any and final
        pieces alike, finds what its own form names (at the start the
        normalised value, after it the characters written), and a number
        written in international form its other stored spelling besides."""
        path = os.path.join(self.workdir, "dbf", "contact.db")
        con = sqlite3.connect(path)
        ids = dict(self.ids)
        for key, number, real in (("nummer", "0049 30 7770002", "0049307770002"),
                                  ("klammer", "+49 (0)30 7770001", "0307770001"),
                                  ("wien", "+43 1 5550107", "004315550107")):
            ids[key] = con.execute("INSERT INTO contact (name, firstname, owner, permissions) "
                                   "VALUES (?, 'X', 'admin', 1)", (key.title(),)).lastrowid
            con.execute("INSERT INTO communication (id, number, realnumber, type_id, kind_id) "
                        "VALUES (?, ?, ?, 0, 1)", (ids[key], number, real))
        con.commit()
        con.close()
        self.start_server()
        for filt, want in (
                # Initial pieces: the normalised value followed by "%".
                ("(telephoneNumber=+490*)", ["nummer", "wien"]),
                ("(telephoneNumber=+49 0*)", ["nummer", "wien"]),
                ("(telephoneNumber=00*)", ["nummer", "wien"]),
                ("(telephoneNumber=+49*)", ["hans", "nummer", "klammer", "wien"]),
                ("(telephoneNumber=+49 \\280\\29*)", ["hans", "nummer", "klammer", "wien"]),
                ("(telephoneNumber=0049\\280\\29*)", ["nummer"]),
                ("(telephoneNumber=+49 30 777*)", ["nummer", "klammer"]),
                ("(telephoneNumber=0049\\280\\2930 777*)", ["nummer", "klammer"]),
                ("(telephoneNumber=+43 1*)", ["wien"]),
                # Any and final pieces: the characters written, and an
                # international number's stored spellings.
                ("(telephoneNumber=*+49 30 777*)", ["nummer", "klammer"]),
                ("(telephoneNumber=*+490*)", []),
                ("(telephoneNumber=*0049 30 7770001)", ["klammer"]),
                ("(telephoneNumber=*+49 \\280\\2930 7770002)", ["nummer"]),
                ("(telephoneNumber=*0043 1 5550107)", ["wien"]),
                # Equalities alike.
                ("(telephoneNumber=+49 30 7770002)", ["nummer"]),
                ("(telephoneNumber=0049 30 7770001)", ["klammer"]),
                ("(telephoneNumber=+49 \\280\\2930 7770001)", ["klammer"]),
                ("(telephoneNumber=0043 1 5550107)", ["wien"]),
                ("(telephoneNumber=+49)", []),
                # An OR and an AND without terms are true for every contact.
                ("(|)", ["hans", "hanna", "hansi", "berta", "nummer", "klammer", "wien"]),
                ("(&)", ["hans", "hanna", "hansi", "berta", "nummer", "klammer", "wien"]),
                ("(!(|))", [])):
            got = [dn for dn, _ in self.entries(filt, attrs=["sn"], user="admin", password=ADMIN_PW)]
            self.assertEqual(got, ["id=%d" % ids[k] for k in want], filt)

    def test_filters_answer_what_the_stored_contacts_say(self):
        """NOT at every depth over each kind of term, accented letters in
        either case: ldapsearch finds what a reading of contact.db gives."""
        con = sqlite3.connect(os.path.join(self.workdir, "dbf", "contact.db"))
        for name, first in (("MÜLLER", "Jürgen"), ("Möller", "Ärne"), ("Méller", "Paul"), ("ärger", "Éva"),
                            ("Arger", "Eva"), ("Strauß", "Jo"), ("STRAUSS", "Jo"), ("A×B", "Ö"), ("a÷b", "ö"),
                            ("Name0001", "Ed"), ("NAME0002", "Ed")):
            con.execute("INSERT INTO contact (name, firstname, owner, permissions) "
                        "VALUES (CAST(? AS TEXT), CAST(? AS TEXT), 'admin', 1)",
                        (name.encode("latin-1"), first.encode("latin-1")))
        con.commit()
        con.text_factory = bytes
        columns = {"sn": "name", "givenname": "firstname", "o": "company"}
        rows = []
        for row in con.execute("SELECT id, name, firstname, company FROM contact ORDER BY id"):
            values = {a: (row[1 + i].decode("latin-1") if row[1 + i] is not None else None)
                      for i, a in enumerate(columns)}
            values["cn"] = (values["givenname"] + " " + values["sn"]
                            if values["givenname"] is not None and values["sn"] is not None else None)
            rows.append(("id=%d" % row[0], values))
        con.close()
        self.start_server()
        terms = ["(sn=Name*)", "(sn=m*ller)", "(sn=*ÜLL*)", "(cn=*Méller*)", "(cn=*Ä*)", "(cn=*ä*)", "(sn=*ß*)",
                 "(sn=*×*)", "(sn=müller)", "(givenName=éva)", "(sn>=ä)", "(sn<=M)", "(o=*)", "(o=*söhne)",
                 "(givenName=ö*)", "(cn=JÜRGEN M*)"]
        forms = ["%s", "(!%s)", "(!(!%s))", "(&(o=*)(!%s))", "(|(!%s)(sn=Arger))", "(!(&(!%s)(givenName=*)))"]
        for term in terms:
            for form in forms:
                filt = form % term
                got = sorted(dn for dn, _ in self.entries(filt, attrs=["sn"], user="admin", password=ADMIN_PW))
                want = sorted(dn for dn, values in rows if ldap_match(filt, values) is True)
                self.assertEqual(got, want, filt)
        # The cases that once went wrong, spelled out.
        self.assertEqual(len(self.entries("(sn=Name*)", user="admin", password=ADMIN_PW)), 2)
        self.assertEqual(len(self.entries("(!(sn=Name*))", user="admin", password=ADMIN_PW)), len(rows) - 2)
        self.assertEqual(len(self.entries("(cn=*Méller*)", user="admin", password=ADMIN_PW)), 1)

    def test_size_limit_attribute_selection_and_root_dse(self):
        self.start_server()
        r = self.search("(objectClass=*)", user="admin", password=ADMIN_PW, extra=["-z", "2"], check=False)
        self.assertEqual(len(parse_ldif(r.stdout)), 2, r.stderr)
        got = self.entries("(cn=Hans M*)", attrs=["mail"], user="admin", password=ADMIN_PW)
        self.assertEqual(got, [("id=%d" % self.ids["hans"],
                                {"objectClass": ["person", "inetOrgPerson", "organizationalPerson"],
                                 "mail": ["hans@mueller.example"]})])
        root = self.entries("(objectClass=*)", base="", extra=["-s", "base"], user="anna", password=ANNA_PW)
        self.assertEqual(root, [("", {"objectClass": ["top", "vextLDAProotDSE"]})])

    def test_server_size_limit(self):
        con = sqlite3.connect(os.path.join(self.workdir, "dbf", "contact.db"))
        con.executemany("INSERT INTO contact (name, firstname, owner, permissions) VALUES (?, 'Many', 'bert', 1)",
                        [("Many%04d" % i,) for i in range(520)])
        con.commit()
        con.close()
        # Default 500: a longer result is cut and ends with sizeLimitExceeded
        # (ldapsearch exits 4); a smaller client limit cuts as it always did.
        proc = self.start_server()
        r = self.search("(givenName=Many)", attrs=["sn"], user="admin", password=ADMIN_PW, check=False)
        self.assertEqual((r.returncode, len(parse_ldif(r.stdout))), (4, 500), r.stderr)
        r = self.search("(givenName=Many)", attrs=["sn"], user="admin", password=ADMIN_PW, extra=["-z", "3"],
                        check=False)
        self.assertEqual(len(parse_ldif(r.stdout)), 3, r.stderr)
        self.assertEqual(len(self.entries("(sn=Many00*)", user="admin", password=ADMIN_PW)), 100)
        self.stop(proc)
        # A limit just above, at and below the count, within a page and beyond it.
        for limit, filt, rc, count in (("2", "(givenName=Many)", 4, 2), ("0", "(givenName=Many)", 0, 520),
                                       ("520", "(givenName=Many)", 0, 520), ("100", "(sn=Many00*)", 0, 100),
                                       ("99", "(sn=Many00*)", 4, 99)):
            self.settings('[ldap]\n    sizelimit = "%s"\n' % limit)
            proc = self.start_server()
            r = self.search(filt, attrs=["sn"], user="anna", password=ANNA_PW, check=False)
            self.assertEqual((r.returncode, len(parse_ldif(r.stdout))), (rc, count), (limit, filt, r.stderr))
            self.stop(proc)

    def test_binds_and_read_rule(self):
        self.start_server()
        r = self.search(user="admin", password="wrong", check=False)
        self.assertEqual(r.returncode, 49, r.stderr)
        r = self.search(check=False)  # anonymous without "#ldap"
        self.assertEqual(r.returncode, 49, r.stderr)
        anna = {dn for dn, _ in self.entries("(cn=*)", user="anna", password=ANNA_PW)}
        self.assertEqual(anna, {"id=%d" % self.ids[k] for k in ("hans", "hanna", "hansi")})
        bert = {dn for dn, _ in self.entries("(cn=*)", user="bert", password=BERT_PW)}
        self.assertEqual(bert, {"id=%d" % self.ids[k] for k in ("hans", "hanna", "berta")})

    def test_anonymous_reads_public_contacts_only(self):
        self.start_server(anonymous=True)
        got = {dn for dn, _ in self.entries("(cn=*)")}
        self.assertEqual(got, {"id=%d" % self.ids[k] for k in ("hans", "hanna")})
        r = self.search(user="admin", password="wrong", check=False)
        self.assertEqual(r.returncode, 49)

    def test_repeated_numbers_are_values_of_one_attribute(self):
        # An imported contact: two numbers of each kind, three e-mail addresses.
        con = sqlite3.connect(os.path.join(self.workdir, "dbf", "contact.db"))
        cid = con.execute("INSERT INTO contact (name, firstname, owner, permissions) "
                          "VALUES ('Import', 'Ida', 'anna', 1)").lastrowid
        rows = [("030 111", 0, 1), ("030 333", 0, 1), ("0171 444", 1, 1), ("0172 555", 1, 1),
                ("089 666", 0, 0), ("089 777", 0, 0), ("030 888", 4, 1), ("030 999", 4, 1),
                ("ida@work.example", 2, 1), ("ida@home.example", 2, 0), ("ida@old.example", 2, 1)]
        con.executemany("INSERT INTO communication (id, number, realnumber, type_id, kind_id, standard) "
                        "VALUES (?, ?, ?, ?, ?, 0)", [(cid, n, n.replace(" ", ""), t, k) for n, t, k in rows])
        con.commit()
        con.close()
        self.start_server()
        got = self.entries("(sn=Import)", user="anna", password=ANNA_PW)
        self.assertEqual(len(got), 1, got)
        ida = got[0][1]
        self.assertEqual(ida["telephoneNumber"], ["030 111", "030 333"])
        self.assertEqual(ida["mobile"], ["0171 444", "0172 555"])
        self.assertEqual(ida["homePhone"], ["089 666", "089 777"])
        self.assertEqual(ida["facsimileTelephoneNumber"], ["030 888", "030 999"])
        # Business addresses first: the second is the second e-mail, a further
        # one "mail" again.
        self.assertEqual(ida["mail"], ["ida@work.example", "ida@home.example"])
        self.assertEqual(ida["xmozillasecondemail"], ["ida@old.example"])
        # Each number is found by itself; a requested attribute brings the same
        # values as in the whole entry.
        classes = ["person", "inetOrgPerson", "organizationalPerson"]
        got = self.entries("(mobile=0172 555)", attrs=["mobile"], user="anna", password=ANNA_PW)
        self.assertEqual(got, [("id=%d" % cid, {"objectClass": classes, "mobile": ["0171 444", "0172 555"]})])
        got = self.entries("(sn=Import)", attrs=["xmozillasecondemail"], user="anna", password=ANNA_PW)
        self.assertEqual(got, [("id=%d" % cid, {"objectClass": classes, "xmozillasecondemail": ["ida@old.example"]})])

    def tool(self, argv, stdin=""):
        r = subprocess.run([argv[0], "-x", "-H", "ldap://127.0.0.1:%d" % self.port, "-D", "uid=admin,dc=contact",
                            "-w", ADMIN_PW] + argv[1:], input=stdin, capture_output=True, text=True, timeout=30)
        return r.returncode, r.stdout + r.stderr

    def test_operations_of_a_writable_directory_are_refused_with_their_answer(self):
        self.start_server()
        unwilling = "Server is unwilling to perform (53)"
        cases = [
            (["ldapmodify"], "dn: id=1\nchangetype: modify\nreplace: sn\nsn: X\n", unwilling),
            (["ldapadd"], "dn: id=99\nobjectClass: person\nsn: X\ncn: X\n", unwilling),
            (["ldapdelete", "id=1"], "", unwilling),
            (["ldapmodrdn", "id=1", "id=2"], "", unwilling),
            (["ldapcompare", "id=1", "sn:Müller"], "", unwilling),
            # No extended operation is known here, "Who am I?" neither.
            (["ldapwhoami"], "", "Protocol error (2)"),
        ]
        for argv, stdin, said in cases:
            with self.subTest(tool=argv[0]):
                rc, text = self.tool(argv, stdin)
                self.assertNotEqual(rc, 0, text)
                self.assertIn(said, text)
        # StartTLS is an extended operation too: refused, and the client says so.
        r = self.search(user="admin", password=ADMIN_PW, extra=["-ZZ"], check=False)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("Protocol error", r.stderr)

        # On one connection: an abandon gets no answer, each refused request
        # its own, and the connection serves on.
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.addCleanup(s.close)
        abandon = self._message(5, 0x50, b"\x02")  # abandons message 2
        modify = self._message(6, 0x66, b"\x04\x04id=1\x30\x00")
        delete = self._message(7, 0x4A, b"id=1")
        extended = self._message(8, 0x77, b"\x80\x17" + b"1.3.6.1.4.1.4203.1.11.3")
        s.sendall(abandon + self._root_search(2) + modify + abandon + delete + extended + self._root_search(9))
        got = self._read_messages(s, 7)
        self.assertEqual(got, [(2, 0x64, None), (2, 0x65, 0), (6, 0x67, 53), (7, 0x6B, 53), (8, 0x78, 2),
                               (9, 0x64, None), (9, 0x65, 0)])
        # What is no request at all (a response sent by the client) closes it.
        s.sendall(self._message(10, 0x61, b"\x0a\x01\x00\x04\x00\x04\x00"))
        self.assertTrue(self._closed(s))

    def test_hostile_and_split_requests(self):
        self.proc = self.start_server()

        bind = bytes.fromhex("300c020101600702010304008000")  # anonymous bind, id 1
        search = self._root_search(2)

        # Byte by byte: both answered.
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.addCleanup(s.close)
        for b in bind + search:
            s.sendall(bytes([b]))
            time.sleep(0.002)
        got = self._read_messages(s, 3)
        self.assertEqual([m[1] for m in got], [0x61, 0x64, 0x65])
        self.assertEqual(got[0][2], 49)  # anonymous refused: no "#ldap"

        # Two requests in one write: both answered, in order.
        s2 = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.addCleanup(s2.close)
        s2.sendall(search + self._root_search(3))
        got = self._read_messages(s2, 4)
        self.assertEqual([(m[0], m[1]) for m in got], [(2, 0x64), (2, 0x65), (3, 0x64), (3, 0x65)])

        # 300 KiB of garbage closes only that connection.
        s3 = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.addCleanup(s3.close)
        try:
            s3.sendall(b"\x30\x84\x00\x04\x80\x00" + b"\x00" * (300 * 1024))
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.assertTrue(self._closed(s3))
        s4 = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.addCleanup(s4.close)
        try:
            s4.sendall(os.urandom(1024) * 300)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.assertTrue(self._closed(s4))
        # A message id outside 0 .. 2^31-1 is a protocol error: closed, never
        # answered under another id.
        for bad_id in (b"\x02\x01\xff", b"\x02\x05\x00\x80\x00\x00\x00"):
            s5 = socket.create_connection(("127.0.0.1", self.port), timeout=10)
            self.addCleanup(s5.close)
            good = self._root_search(6)
            inner = bad_id + good[5:]
            s5.sendall(bytes([0x30, len(inner)]) + inner)
            self.assertTrue(self._closed(s5))
        s2.sendall(self._root_search(4))
        self.assertEqual([m[1] for m in self._read_messages(s2, 2)], [0x64, 0x65])
        # A request cut short at the end does not hold up the shutdown.
        s2.sendall(self._root_search(5)[:7])
        self.assertEqual(self.stop(self.proc), 0)
        for bad in ("Sanitizer", "runtime error", "assertion"):
            self.assertNotIn(bad, self.output("jxsock"))

    def test_changes_are_seen_by_the_next_search(self):
        """A running server's substring search and numbers follow contacts
        added, renamed, deleted and given new numbers by another writer."""
        self.start_server()
        attrs = ("cn", "telephoneNumber")

        def found(filt="(cn=*ans*)"):
            return {dn: a.get("telephoneNumber", []) for dn, a in
                    self.entries(filt, attrs=attrs, user="admin", password=ADMIN_PW)}

        def dn(key):
            return "id=%d" % self.ids[key]

        self.assertEqual(sorted(found()), sorted(dn(k) for k in ("hans", "hansi", "berta")))
        self.assertEqual(found()[dn("hans")], ["030 1234567", "030 7654321"])
        con = sqlite3.connect(os.path.join(self.workdir, "dbf", "contact.db"))
        # A new contact, a renamed one, a deleted one, and a business number
        # made standard, which puts it first on the card.
        new = con.execute("INSERT INTO contact (name, firstname, owner, permissions) "
                          "VALUES ('Neu', 'Hansel', 'admin', 1)").lastrowid
        con.execute("INSERT INTO communication (id, number, realnumber, type_id, kind_id, standard) "
                    "VALUES (?, '030 555', '030555', 0, 1, 0)", (new,))
        con.execute("UPDATE contact SET firstname = 'Hanne' WHERE id = ?", (self.ids["hansi"],))
        con.execute("DELETE FROM contact WHERE id = ?", (self.ids["berta"],))
        con.execute("UPDATE communication SET standard = 1 WHERE number = '030 7654321'")
        con.commit()
        con.close()
        got = found()
        self.assertEqual(sorted(got), sorted([dn("hans"), "id=%d" % new]))
        self.assertEqual(got[dn("hans")], ["030 7654321", "030 1234567"])
        self.assertEqual(got["id=%d" % new], ["030 555"])
        self.assertEqual(list(found("(cn=*anne*)")), [dn("hansi")])

    def test_results_longer_than_a_page(self):
        self.settings('[ldap]\n    sizelimit = "0"\n')
        con = sqlite3.connect(os.path.join(self.workdir, "dbf", "contact.db"))
        con.executemany("INSERT INTO contact (name, firstname, owner, permissions) VALUES (?, 'Extra', 'bert', 1)",
                        [("Person%04d" % i,) for i in range(600)])
        # Numbers and addresses on every page, with gaps: each entry must get its own.
        extra = dict(con.execute("SELECT name, id FROM contact WHERE firstname = 'Extra'"))
        for i in range(600):
            cid = extra["Person%04d" % i]
            if i % 5 == 0:
                con.execute("INSERT INTO communication (id, number, realnumber, type_id, kind_id, standard) "
                            "VALUES (?, 'home', 'home', 0, 0, 1)", (cid,))
            if i % 3:
                con.execute("INSERT INTO communication (id, number, realnumber, type_id, kind_id, standard) "
                            "VALUES (?, ?, ?, 0, 1, 0)", (cid, "030 %04d" % i, "030%04d" % i))
            if i % 4 == 0:
                con.execute("INSERT INTO address (id, kind_id, city) VALUES (?, 1, 'Private')", (cid,))
            if i % 2 == 0:
                con.execute("INSERT INTO address (id, kind_id, city) VALUES (?, 0, ?)", (cid, "City%04d" % i))
        # An entry far above the usual buffer still goes out whole.
        con.execute("INSERT INTO contact (name, firstname, company, owner, permissions) "
                    "VALUES ('Lang', 'Lotte', CAST(? AS TEXT), 'admin', 0)", (b"\xe4" * 5000,))
        con.commit()
        con.close()
        self.start_server()
        got = self.entries("(givenName=Extra)", attrs=["sn"], user="anna", password=ANNA_PW)
        self.assertEqual(sorted(a["sn"][0] for _, a in got), ["Person%04d" % i for i in range(600)])
        got = self.entries("(givenName=Extra)", attrs=["sn", "telephoneNumber", "homePhone", "l"], user="anna",
                           password=ANNA_PW)
        self.assertEqual(len(got), 600)
        for _, a in got:
            i = int(a["sn"][0][6:])
            self.assertEqual(a.get("telephoneNumber"), ["030 %04d" % i] if i % 3 else None, a)
            self.assertEqual(a.get("homePhone"), ["home"] if i % 5 == 0 else None, a)
            self.assertEqual(a.get("l"), ["City%04d" % i] if i % 2 == 0 else None, a)
        # A filter on the numbers joins them: only contacts with one, over two pages.
        got = self.entries("(&(givenName=Extra)(telephoneNumber=*))", attrs=["sn", "telephoneNumber"], user="anna",
                           password=ANNA_PW)
        self.assertEqual(sorted((a["sn"][0], a.get("telephoneNumber")) for _, a in got),
                         [("Person%04d" % i, ["030 %04d" % i] if i % 3 else None) for i in range(600)
                          if i % 3 or i % 5 == 0])
        r = self.search("(objectClass=*)", user="admin", password=ADMIN_PW, extra=["-z", "300"], check=False)
        self.assertEqual(len(parse_ldif(r.stdout)), 300, r.stderr)
        self.assertEqual(len(self.entries("(objectClass=*)", attrs=["cn"], user="admin", password=ADMIN_PW)), 605)
        got = self.entries("(sn=Lang)", attrs=["o"], user="admin", password=ADMIN_PW)
        self.assertEqual(got[0][1]["o"], ["\u00e4" * 5000])
        # Substrings narrow through the text index by their rarest three
        # characters; what an earlier search counted hides no contact added since.
        got = self.entries("(sn=*ers*on059*)", attrs=["sn"], user="anna", password=ANNA_PW)
        self.assertEqual(sorted(a["sn"][0] for _, a in got), ["Person%04d" % i for i in range(590, 600)])
        self.assertEqual(self.entries("(sn=*qzx*)", attrs=["sn"], user="anna", password=ANNA_PW), [])
        con = sqlite3.connect(os.path.join(self.workdir, "dbf", "contact.db"))
        con.execute("INSERT INTO contact (name, firstname, owner, permissions) VALUES ('Aqzxb', 'New', 'bert', 1)")
        con.commit()
        con.close()
        got = self.entries("(sn=*qzx*)", attrs=["sn"], user="anna", password=ANNA_PW)
        self.assertEqual([a["sn"] for _, a in got], [["Aqzxb"]])

    def test_idle_connection_is_closed_after_its_idle_time(self):
        # 30 s on a real server; the default suite shortens it to IDLE_SPAN
        # (the server's "test:ldap-idle"), JX_E2E_REAL_TIMES=1 waits the real one.
        idle_span = 30 if REAL_TIMES else IDLE_SPAN
        if not REAL_TIMES:
            with open(os.path.join(self.workdir, "jxsock.cfg"), "a") as f:
                f.write('[test]\n    ldap-idle = "%d"\n' % idle_span)
        self.start_server()
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.addCleanup(s.close)
        s.sendall(self._root_search(1))
        self.assertEqual([m[1] for m in self._read_messages(s, 2)], [0x64, 0x65])
        time.sleep(idle_span * 2 / 3)  # a request restarts the idle time
        s.sendall(self._root_search(2))
        self.assertEqual([m[1] for m in self._read_messages(s, 2)], [0x64, 0x65])
        answered = time.monotonic()
        s.settimeout(idle_span + 15)
        try:
            self.assertEqual(s.recv(100), b"")
        except ConnectionResetError:
            pass
        idle = time.monotonic() - answered
        self.assertGreater(idle, idle_span - 2)
        self.assertLess(idle, idle_span + 10)

    @staticmethod
    def _message(msgid, op_tag, content):
        inner = bytes([0x02, 0x01, msgid, op_tag, len(content)]) + content
        return bytes([0x30, len(inner)]) + inner

    @staticmethod
    def _root_search(msgid):
        body = (bytes([0x04, 0x00, 0x0A, 0x01, 0x00, 0x0A, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00,
                       0x01, 0x01, 0x00, 0x87, 0x0B]) + b"objectClass" + bytes([0x30, 0x00]))
        inner = bytes([0x02, 0x01, msgid, 0x63, len(body)]) + body
        return bytes([0x30, len(inner)]) + inner

    def _read_messages(self, s, count):
        """(message id, operation tag, first result code or None) of count messages."""
        buf = b""
        out = []
        while len(out) < count:
            while True:
                if len(buf) >= 2 and buf[1] < 0x80 and len(buf) >= 2 + buf[1]:
                    n = 2 + buf[1]
                    break
                if len(buf) >= 2 and buf[1] > 0x80:
                    k = buf[1] & 0x7F
                    if len(buf) >= 2 + k:
                        n = 2 + k + int.from_bytes(buf[2:2 + k], "big")
                        if len(buf) >= n:
                            break
                chunk = s.recv(65536)
                self.assertTrue(chunk, "closed after %r" % out)
                buf += chunk
            msg, buf = buf[:n], buf[n:]
            head = 2 if msg[1] < 0x80 else 2 + (msg[1] & 0x7F)
            msgid = msg[head + 2]
            op = msg[head + 3]
            code = None
            if op in (0x61, 0x65, 0x67, 0x69, 0x6B, 0x6D, 0x6F, 0x78):
                oplen_at = head + 4
                skip = 1 if msg[oplen_at] < 0x80 else 1 + (msg[oplen_at] & 0x7F)
                code = msg[oplen_at + skip + 2]
            out.append((msgid, op, code))
        return out

    def _closed(self, s):
        s.settimeout(10)
        try:
            while True:
                if not s.recv(65536):
                    return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False


if __name__ == "__main__":
    main()
