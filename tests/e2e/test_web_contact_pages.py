"""The contact pages in headless Chromium against a real jxsock with
"app:contact" on: the list over seeded contacts (rows per page, letters,
filters, paging), the contact page for readers and writers, editing,
adding and deleting contacts and numbers, with sqlite3 checking what was
stored."""

import os
import re
import socket
import sqlite3
import subprocess
import time

import jxharness
from browser import BrowserTestCase, unittest
from test_control import Client
from test_pbx_config import ACCESS_CODE, DATA_TCP, READ_JOB, SETUP_UDP, PbxFixture
from webapps import ADMIN_PW, ANNA_PW, JxsockWebMixin

SETTINGS = '[app]\n    contact = "1"\n'
RIGHTS = '<right name="phone">#21#</right>'

NAMES = ["Abel", "Adler", "Bauer", "Becker", "Berg", "Christ", "Dorn", "Eck", "Fuchs", "Graf", "Haas",
         "Ilg", "Jung", "Klein", "Lang", "Mayer", "Neu", "\u00c4rger", "\u00d6l", "Zander"]


class WebContactPagesTest(JxsockWebMixin, BrowserTestCase):
    def setUp(self):
        super().setUp()
        self.start_jxsock(SETTINGS, RIGHTS)
        self.db = os.path.join(self.workdir, "var", "dbf", "contact.db")
        self.addCleanup(self.stop, self.proc)
        self.addCleanup(self.show_log_on_failure)

    def show_log_on_failure(self):
        if self.proc.poll() is not None:
            with open(os.path.join(self.workdir, "jxsock.log"), "rb") as f:
                print(f.read().decode("latin-1")[-6000:])

    def sql(self, query, *args):
        con = sqlite3.connect(self.db)
        con.text_factory = lambda b: b.decode("latin-1")
        try:
            rows = con.execute(query, args).fetchall()
            con.commit()
            return rows
        finally:
            con.close()

    def seed(self):
        for k, name in enumerate(NAMES):
            self.sql("insert into contact (name, firstname, company, owner, permissions, lng_id, greeting_id) "
                     "values (CAST(? AS TEXT), ?, ?, ?, ?, 1, 0)", name.encode("latin-1"), "Vorname%d" % k,
                     "Firma" if k == 3 else "", "admin", 1 if k < 10 else 3)

    def log_in(self, user, password):
        b = self.browser
        b.login(self.url("/contact"), user, password, "user", "pw",
                lambda: "/contact" in b.driver.current_url and b.exists("name:contact_list"), "contact list")

    def set_page_height(self, height):
        b = self.browser
        chrome = b.js("return window.outerHeight - window.innerHeight;")
        b.driver.set_window_size(1280, height + chrome)
        b.wait_for(lambda: b.js("return window.innerHeight;") == height, "window height")

    def submit(self, name):
        """Presses a page button by its field name and waits for the new page."""
        b = self.browser
        b.wait_new_page(lambda: b.js("do_submit(arguments[0], '1');", name))

    def list_names(self):
        return self.browser.js(
            "return Array.from(document.querySelectorAll('a[href*=\"do_submit(\\'cn_\"]'))"
            ".map(e => e.textContent.trim());")

    def filter_by(self, text):
        b = self.browser
        b.find("name:contact_filter").clear()
        b.find("name:contact_filter").send_keys(text)
        b.wait_new_page(lambda: b.js("jx_fill_page_fields(); document.mainform.submit();"))

    def titles(self):
        return self.browser.js("return Array.from(document.querySelectorAll('a[title]')).map(e => e.title);")

    def test_list_rows_letters_filters_and_paging(self):
        self.seed()
        self.set_page_height(300)
        self.log_in("admin", ADMIN_PW)
        b = self.browser
        self.filter_by("")
        names = self.list_names()
        self.assertEqual(len(names), 7)
        self.assertEqual(names[0], "Abel, Vorname0")
        self.assertEqual(names[3], "Becker, Vorname3, Firma")
        # Paging keeps the count: 20 contacts in pages of 7.
        seen = list(names)
        self.assertTrue(b.exists("name:page_down"))
        self.assertFalse(b.exists("name:page_up"))
        self.submit("page_down")
        seen += self.list_names()
        self.submit("page_down")
        last = self.list_names()
        seen += last
        self.assertEqual(len(last), 6)
        self.assertFalse(b.exists("name:page_down"))
        self.assertEqual(len(set(seen)), 20)
        self.submit("page_up")
        self.assertEqual(len(self.list_names()), 7)
        # Letters: "A" matches beginnings only; Ä (196) is a button of its own.
        self.submit("ls_65")
        self.assertEqual(self.list_names(), ["Abel, Vorname0", "Adler, Vorname1"])
        self.assertIn("bingosel", b.attr("xpath://input[@name='ls_65']/following-sibling::a", "class"))
        self.submit("ls_196")
        self.assertEqual(self.list_names(), ["\u00c4rger, Vorname17"])
        # Two letters match beginnings, three anywhere (names, first names, companies).
        self.filter_by("er")
        self.assertEqual(self.list_names(), [])
        self.filter_by("rge")
        self.assertEqual(self.list_names(), ["\u00c4rger, Vorname17"])
        self.filter_by("irm")
        self.assertEqual(self.list_names(), ["Becker, Vorname3, Firma"])
        self.filter_by("%")
        self.assertEqual(self.list_names(), [])
        self.submit("show_all")
        self.assertEqual(len(self.list_names()), 7)
        self.assertNoPageErrors()

    def test_short_result_dial_for_tooltips_and_a_new_birthday(self):
        self.seed()
        self.set_page_height(1200)
        self.log_in("admin", ADMIN_PW)
        b = self.browser
        # One match is one row under the header: no empty rows below it.
        self.filter_by("Zander")
        self.assertEqual(self.list_names(), ["Zander, Vorname19"])
        rows = b.js("return document.getElementsByName('contact_list')[0].nextElementSibling.rows.length;")
        self.assertEqual(rows, 2)
        # The page says what the filter searches: a number finds nothing here.
        self.assertIn("(name, first name, company)", b.text("body"))
        # Without a PBX configuration the dial-for list offers no extension,
        # and shows its own entry rather than "?".
        options = b.js("return Array.from(document.mainform.elements['dial_for'].options).map(o => o.text);")
        self.assertEqual(options, ["Dial for ..."])
        # The row buttons' tooltips are texts, not keys.
        titles = self.titles()
        self.assertIn("Delete", titles)
        self.assertEqual([t for t in titles if t.startswith("tip_")], [])
        # A new contact has no birthday until one is chosen.
        self.submit("add_contact")
        b.wait_for(lambda: b.exists("name:db_vh_contact_0_name"), "new contact form")
        birthday = b.js("return document.querySelector('input[name$=_d_inp]').value;")
        self.assertEqual(birthday, "--.--.----")
        self.assertNotIn("1900", b.text("body"))
        self.assertNoPageErrors()

    def test_help_button_opens_its_page_in_a_window_of_its_own(self):
        self.log_in("admin", ADMIN_PW)
        b = self.browser
        main = b.driver.current_window_handle
        self.addCleanup(b.driver.switch_to.window, main)
        b.click("a[href*=\"'help'\"]")
        b.wait_for(lambda: len(b.driver.window_handles) == 2, "the help window")
        helper = [h for h in b.driver.window_handles if h != main][0]
        b.driver.switch_to.window(helper)
        b.wait_for(lambda: "There is no help page" in b.text("body"), "the help page")
        self.assertTrue(b.driver.current_url.endswith("/help/contact_en.html"), b.driver.current_url)
        b.driver.close()
        b.driver.switch_to.window(main)
        # The application comes back in its own window.
        b.wait_for(lambda: b.exists("name:contact_list"), "the contact list again")
        self.assertIn("/contact", b.driver.current_url)
        self.assertNoPageErrors()

    def test_contact_form_posts_by_ajax_and_polls(self):
        self.log_in("admin", ADMIN_PW)
        b = self.browser
        self.submit("add_contact")
        b.wait_for(lambda: b.exists("name:db_vh_contact_0_name"), "new contact form")
        # The page carries the AJAX script, with its poll running.
        self.assertEqual(b.js("return typeof vext_ajax_rpc;"), "function")
        self.assertTrue(b.js("return typeof ajax_poll_timer != 'undefined' && ajax_poll_timer != 0;"))
        # Opening the birthday calendar changes the page without loading it again.
        b.js("window.jx_same_document = 1;")
        b.click("[href*=\"cal_open(\"], [onclick*=\"cal_open(\"]")
        b.wait_for(lambda: b.exists("[href*=\"cal_month(\"]"), "the opened calendar")
        b.wait_ajax()
        b.click("[href*=\"cal_month(\"]")
        b.wait_for(lambda: b.exists("[href*=\"cal_day(\"]"), "the days of the month")
        b.wait_ajax()
        self.assertEqual(b.js("return window.jx_same_document;"), 1)
        self.assertNoPageErrors()

    def open_contact(self, contact_id):
        self.submit("cn_%d" % contact_id)
        self.browser.wait_for(lambda: self.browser.exists(".contacttitle"), "contact page")

    def test_readers_and_writers_of_other_users_contacts(self):
        self.seed()
        self.log_in("anna", ANNA_PW)
        b = self.browser
        ids = dict((n, i) for i, n in self.sql("select id, name from contact"))
        self.assertTrue(b.exists("name:dial_for"))  # no desktop client here
        # An extension anna holds no "phone" for is never stored as "dial_for".
        b.js("var f = document.mainform; var l = f.elements['dial_for'];"
             "var o = document.createElement('option'); o.value = '22'; l.appendChild(o); l.value = '22';")
        b.wait_new_page(lambda: b.js("do_submit('clicked', 'ok');"))
        with open(os.path.join(self.workdir, "var", "users.xml")) as f:
            self.assertNotIn("dial_for", f.read())
        # Contacts of admin with permissions 1 (Abel) and 3 (Haas).
        self.open_contact(ids["Abel"])
        self.assertNotIn("Edit", self.titles())
        self.assertNotIn("Delete", self.titles())
        self.assertFalse(b.exists("name:add_comm"))
        # A forged post of the name field changes nothing.
        b.js("var f = document.mainform; var i = document.createElement('input'); i.type = 'hidden';"
             "i.name = 'db_vh_contact_0_name'; i.value = 'Forged'; f.appendChild(i);")
        b.wait_new_page(lambda: b.js("do_submit('clicked', 'ok');"))
        self.assertEqual(self.sql("select name from contact where id=?", ids["Abel"]), [("Abel",)])
        b.open(self.url("/contact?JXSID=%s&contactid=%d" % (self.sid(), ids["Haas"])))
        b.wait_for(lambda: b.exists(".contacttitle"), "contact page")
        self.assertIn("Edit", self.titles())
        self.assertNotIn("Delete", self.titles())
        self.assertTrue(b.exists("name:add_comm"))
        self.assertNoPageErrors()

    def sid(self):
        return re.search(r"JXSID=(\d{32})", self.browser.source()).group(1)

    def ok(self):
        """Presses the ok button of the row being edited."""
        b = self.browser
        b.wait_new_page(lambda: b.js("var a = document.querySelector('a[title=Accept]'); a.click();"))

    def cti_client(self):
        """A desktop client of admin registered from 127.0.0.1: its line reader."""
        cti = socket.create_connection(("127.0.0.1", self.base + 81), timeout=10)
        self.addCleanup(cti.close)
        stream = cti.makefile("rb")
        cti.sendall(("ctiadmin:%s\n" % ADMIN_PW).encode())
        self.assertTrue(stream.readline().startswith(b"ok "))
        return stream

    def test_dial_button_reaches_the_registered_client(self):
        self.sql("insert into contact (id, name, firstname, company, owner, permissions) "
                 "values (5, 'Dial\"er', 'Eva', 'X&Y', 'admin', 3)")
        self.sql("insert into communication (comm_id, id, number, realnumber, type_id, kind_id, standard, "
                 "powerdial, rings, pb_index) values (9, 5, '030 1234', '0301234', 0, 1, 1, 0, 4, -1)")
        # A contact none of whose numbers is marked standard: its first is listed.
        self.sql("insert into contact (id, name, owner, permissions) values (6, 'Unmarked', 'admin', 3)")
        self.sql("insert into communication (comm_id, id, number, realnumber, type_id, kind_id, standard, "
                 "powerdial, rings, pb_index) values (11, 6, '040 5555', '0405555', 0, 1, 0, 0, 4, -1)")
        stream = self.cti_client()
        self.log_in("admin", ADMIN_PW)
        b = self.browser
        self.assertIn("030 1234", b.text("body"))  # the standard business number in the list
        self.assertIn("040 5555", b.text("body"))
        self.submit("dial_9")
        self.assertEqual(stream.readline(),
                         b'dial id="5" name="Dial\\"er" firstname="Eva" company="X&Y" num="1" '
                         b'num1="030 1234" \n')
        self.assertNoPageErrors()

    def test_add_edit_numbers_and_delete(self):
        self.log_in("admin", ADMIN_PW)
        b = self.browser
        self.submit("add_contact")
        b.wait_for(lambda: b.exists("name:db_vh_contact_0_name"), "new contact form")
        b.type("name:db_vh_contact_0_name", "M\u00fcller", commit=False)
        b.type("name:db_vh_contact_0_firstname", "Hans", commit=False)
        self.ok()
        rows = self.sql("select id, name, firstname, owner, permissions from contact")
        self.assertEqual(len(rows), 1)
        cid = rows[0][0]
        self.assertEqual(rows[0][1:], ("M\u00fcller", "Hans", "admin", 3))
        # Numbers: the type follows the text.
        cases = [("a@b.de", 2), ("www.example.org", 3), ("0171 5551234", 1), ("030 1234", 0),
                 ("javascript:alert(1)//http://", 3)]
        for number, _ in cases:
            self.submit("add_comm")
            field = b.js("return document.querySelector('input[name^=db_vh_comm_][name$=_number]').name;")
            b.type("name:" + field, number, commit=False)
            self.ok()
        stored = dict(self.sql("select number, type_id from communication where id=?", cid))
        self.assertEqual(stored, dict(cases))
        hrefs = b.js("return Array.from(document.querySelectorAll('a[href]')).map(e => e.getAttribute('href'));")
        self.assertIn("mailto:a@b.de", hrefs)
        self.assertIn("http://www.example.org", hrefs)
        self.assertFalse([h for h in hrefs if h.lower().startswith("javascript:alert")])
        self.assertIn("javascript:alert(1)//http://", b.text("body"))
        # Edit the contact: the name changes.
        b.wait_new_page(lambda: b.js("document.querySelector('.contacttitle').parentNode.parentNode"
                                     ".querySelector('a[title=Edit]').click();"))
        b.type("name:db_vh_contact_0_company", "<b>ACME</b>", commit=False)
        self.ok()
        self.assertEqual(self.sql("select company from contact where id=?", cid), [("<b>ACME</b>",)])
        self.assertIn("<b>ACME</b>", b.text(".contacttitle"))
        # An address and a note, then the contact goes with all of them.
        self.sql("insert into note (owner, id, title, note) values ('anna', ?, 't', 'n')", cid)
        self.sql("insert into reminder (created_by, user, id, number) values ('admin', 'admin', ?, '0301234')", cid)
        self.sql("insert into callerlist (entry_id, id, number) values (1, ?, '0301234')", cid)
        b.wait_new_page(lambda: b.js("do_submit('contact_tab', '1');"))
        self.submit("add_address")
        b.type("name:" + b.js("return document.querySelector('input[name$=_street]').name;"), "Hauptstr. 1",
               commit=False)
        self.ok()
        self.assertEqual(self.sql("select street from address where id=?", cid), [("Hauptstr. 1",)])
        stream = self.cti_client()
        b.wait_new_page(lambda: b.js("document.querySelector('.contacttitle').parentNode.parentNode"
                                     ".querySelector('a[title=Delete]').click();"))
        self.ok()
        lines = [stream.readline() for _ in cases]
        self.assertEqual(set(lines), {b'||@|*|contact_modified id="%d" \n' % cid})
        for table in ("contact", "communication", "address", "note"):
            self.assertEqual(self.sql("select count(*) from %s where id=?" % table, cid), [(0,)], table)
        self.assertEqual(self.sql("select id from reminder"), [(-1,)])
        self.assertEqual(self.sql("select id from callerlist"), [(-1,)])
        self.assertNoPageErrors()


class WebContactPbxTest(JxsockWebMixin, PbxFixture, BrowserTestCase):
    """The PBX phone-book link of a number with jxsock, jxmedia and pbxsim."""

    def setUp(self):
        super().setUp()
        store = os.path.join(self.workdir, "pbx.store")
        with open(store, "w") as f:
            f.write(ACCESS_CODE + "\n30 0 0 %s\n30 1 0 %s\n" % (b"Taken".hex() + "00", b"0309999".hex() + "00"))
        self.dump = os.path.join(self.workdir, "pbx.dump")
        self.sim = self.start_sim("--fw", "43.1", "--store", store, "--dump", self.dump, "--extensions", "6")
        spec = "ethbridge,a,127.0.0.1/%d/%d" % (self.base + DATA_TCP, self.base + SETUP_UDP)
        self.start_jxsock(settings=SETTINGS + '[path]\n    files = "files"\n[device]\n    interface = "%s"\n' % spec,
                          base=self.base, args=("-S",))
        self.addCleanup(self.stop, self.proc)
        self.wait_device_ready(1)
        self.job, reply = Client.logged_in(self.base + 81, "jobadmin:" + ADMIN_PW)
        self.addCleanup(self.job.close)
        self.assertTrue(reply.startswith("ok "), reply)
        final = self.run_job(self.job, READ_JOB)
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), final)
        self.db = os.path.join(self.workdir, "var", "dbf", "contact.db")

    def dumped(self, index):
        """(name, number) of phone-book entry index in the PBX's dump."""
        with open(self.dump) as f:
            lines = dict((tuple(l.split()[:3]), l.split()[3:]) for l in f if l.strip())
        text = lambda key: bytes.fromhex("".join(lines.get(key, []))).rstrip(b"\0").decode("latin-1")
        return text(("30", "0", str(index))), text(("30", "1", str(index)))

    def wait_dump(self, index, expected):
        deadline = time.monotonic() + 30
        while not os.path.exists(self.dump) or self.dumped(index) != expected:
            self.assertLess(time.monotonic(), deadline, "entry %d never became %r: %r\n%s" % (
                index, expected, os.path.exists(self.dump) and self.dumped(index), self.output("jxsock")[-3000:]))
            time.sleep(0.2)

    def log_in_admin(self):
        b = self.browser
        b.login(self.url("/contact"), "admin", ADMIN_PW, "user", "pw", lambda: b.exists("name:contact_list"),
                "contact list")

    def test_list_fits_1280_pixels_and_dials_for_configured_extensions_only(self):
        con = sqlite3.connect(self.db)
        con.execute("insert into contact (id, name, firstname, company, owner, permissions) values "
                    "(4, 'Schimmelpfennig-Oberhausen', 'Maximiliane', 'Gebr. Wunderlich Maschinenbau', 'admin', 3)")
        con.execute("insert into communication (comm_id, id, number, realnumber, type_id, kind_id, standard, "
                    "powerdial, rings, pb_index, pb_name) values (41, 4, '0301234567', '0301234567', 1, 1, 1, 0, "
                    "4, -1, '')")
        con.commit()
        con.close()
        b = self.browser
        b.driver.set_window_size(1280, 800)
        self.log_in_admin()
        self.assertEqual(b.js("return window.innerWidth;"), 1280)
        self.assertIn("Schimmelpfennig", b.text("body"))
        # No horizontal scrolling: the toolbar with the letters, the filter
        # and the dial-for list, and the list itself, fit the window.
        width, client = b.js("var e = document.scrollingElement; return [e.scrollWidth, e.clientWidth];")
        self.assertLessEqual(width, client)
        # Nor does it wrap: "Show all" and the filter's note stand on one line each.
        lines = b.js("var all = document.querySelector('a[href*=\"show_all\"]');"
                     "var note = Array.from(document.querySelectorAll('span, div, td'))"
                     ".filter(e => e.textContent.trim() == '(name, first name, company)').pop();"
                     "return [all.getClientRects().length, note.getClientRects().length,"
                     " note.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(note).fontSize)];")
        self.assertEqual(lines, [1, 1, True])
        # The administrator may dial for every extension; the list offers
        # those of the PBX (11 to 16), not the numbers its plan leaves free.
        values = b.js("return Array.from(document.mainform.elements['dial_for'].options).map(o => o.value);")
        self.assertEqual(values, ["0", "11", "12", "13", "14", "15", "16"])
        self.assertNoPageErrors()

    def test_link_and_cut_a_number(self):
        con = sqlite3.connect(self.db)
        con.execute("insert into contact (id, name, firstname, owner, permissions) values (3, 'Meier', 'Jo', "
                    "'admin', 3)")
        con.execute("insert into communication (comm_id, id, number, realnumber, type_id, kind_id, standard, "
                    "powerdial, rings, pb_index, pb_name) values (31, 3, '0305555', '0305555', 1, 1, 1, 0, 4, -1, '')")
        con.commit()
        con.close()
        b = self.browser
        self.log_in_admin()
        sid = re.search(r"JXSID=(\d{32})", b.source()).group(1)
        b.open(self.url("/contact?JXSID=%s&contactid=3" % sid))
        b.wait_for(lambda: b.exists("name:pb_31"), "number row")
        b.wait_new_page(lambda: b.js("do_submit('pb_31', '1');"))
        select = b.js("return document.querySelector('select[name$=_pb_index]').name;")
        values = b.js("return Array.from(document.querySelector('select[name$=_pb_index]').options)"
                      ".map(o => o.value);")
        self.assertNotIn("0", values)  # entry 0 holds a number
        self.assertIn("2", values)
        name = b.js("return document.querySelector('input[name$=_pb_name]').value;")
        self.assertEqual(name, "mobMeier Jo")
        b.select("name:" + select, ["2"])
        b.wait_new_page(lambda: b.js("document.querySelector('a[title=Accept]').click();"))
        con = sqlite3.connect(self.db)
        self.assertEqual(con.execute("select pb_index, pb_name from communication where comm_id=31").fetchall(),
                         [(2, "mobMeier Jo")])
        con.close()
        self.wait_dump(2, ("mobMeier Jo", "0305555"))
        deadline = time.monotonic() + 30
        while not os.path.exists(os.path.join(self.workdir, "files", "local.ljxf")):
            self.assertLess(time.monotonic(), deadline, "local.ljxf not saved")
            time.sleep(0.2)
        # Cutting the linked number empties its entry.
        b.wait_for(lambda: b.exists("name:cut_31"), "cut button")
        b.wait_new_page(lambda: b.js("do_submit('cut_31', '1');"))
        self.wait_dump(2, ("", ""))
        self.assertTrue(b.exists("name:paste_comm"))
        self.assertNoPageErrors()


if __name__ == "__main__":
    unittest.main()
