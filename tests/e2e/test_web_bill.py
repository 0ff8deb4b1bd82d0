"""Call-billing application with jxsock, jxmedia and pbxsim: bill.db is
created at start-up with its schema; in headless Chromium the read button
of "/bill" runs the job that reads pbxsim's call records into stdbill and
last_id and comes back to the page; the CSV export by curl gives one
quoted line per record with the contact's name and applies the user's
filters; a user without the right "bill" is sent to the menu and gets no
export; a user whose extensions are unknown sees no record."""

import os
import re
import subprocess

from browser import BrowserTestCase
from jxharness import main
from test_control import Client
from test_pbx_config import DATA_TCP, READ_JOB, SETUP_UDP, PbxFixture
from webapps import ADMIN_PW, ANNA_PW, JxsockWebMixin, form_action, hidden, jxsid

# 2009-03-14 10:22:05 in PBX seconds since 1996-01-01.
SECONDS = 416571725
# ID_WORD SECONDS USER LINE DURATION COSTS NUMBER [PROJECT]: an incoming
# call of 90 s costing 1.50, an outgoing one, and one a minute later.
BILLS = ("0x2004 %d 11 1 90 150 0301234 Alpha\n"
         "0x0005 %d 12 2 3725 1234 0309999\n" % (SECONDS, SECONDS + 60))
READ_BILLS = ('create num="5" job1="job_connect 0 c" job2="job_rvd 0 bill_r" job3="job_bill 0 local 0" '
              'job4="job_func 0 bill_pool_to_db" job5="job_connect 1 d"')
READ_BUTTON = "xpath://button[contains(@onclick, \"'pool_pbx_rcv'\")]"
READ_ALL_BUTTON = "xpath://button[contains(@onclick, \"'pool_pbx_rcv_all'\")]"
DISABLE_BUTTON = "xpath://button[contains(@onclick, \"'disable_all'\")]"


class WebBillTest(JxsockWebMixin, PbxFixture, BrowserTestCase):
    def start_all(self, anna_rights="", more="", records=BILLS, sim_options=(), language="en", model="KOLVAN_B",
                  firmware="50"):
        bills = os.path.join(self.workdir, "bills.txt")
        with open(bills, "w") as f:
            f.write(records)
        self.sim = self.start_sim("--fw", firmware, "--bills", bills, *sim_options, model=model)
        spec = "ethbridge,a,127.0.0.1/%d/%d" % (self.base + DATA_TCP, self.base + SETUP_UDP)
        self.start_jxsock(settings='[path]\n    files = "files"\n[device]\n    interface = "%s"\n'
                                   '[app]\n    bill_n = "1"\n' % spec + more,
                          anna_rights=anna_rights, base=self.base, args=("-S",), language=language)
        self.wait_device_ready(1)
        # Leave the page before the servers stop: its AJAX poll would
        # report errors into the next test's console.
        self.addCleanup(self.browser.driver.get, "about:blank")
        self.db = os.path.join(self.workdir, "var", "dbf", "bill.db")
        self.contacts = os.path.join(self.workdir, "var", "dbf", "contact.db")

    def sql(self, db, query):
        return subprocess.run(["sqlite3", "-cmd", ".timeout 10000", db, query], capture_output=True, text=True,
                              check=True).stdout.strip()

    def login(self, user, password):
        _, body = self.curl("/login")
        sid = jxsid(body)
        _, page = self.curl("/login?JXSID=" + sid, "-d", "cur_page=" + hidden(body, "cur_page"), "-d",
                            "post_cookie=" + hidden(body, "post_cookie"), "--data-urlencode", "user=" + user,
                            "--data-urlencode", "pw=" + password)
        sid = jxsid(page)  # a login goes on under a new session id
        return sid

    def export(self, sid):
        status, body = self.curl("/download?JXSID=%s&page=top&filename=export.csv"
                                 "&mimetype=application/octet-stream" % sid)
        self.assertEqual(status, 200)
        return body

    def test_read_button_fills_stdbill_and_export(self):
        self.start_all(anna_rights='<right name="phone">#12#</right>')
        # A new bill.db: the tables, archives 0 and 1, version 2.
        self.assertEqual(os.stat(self.db).st_mode & 0o777, 0o600)
        self.assertEqual(self.sql(self.db, "select value from meta where key='version'"), "2")
        self.assertEqual(self.sql(self.db, "select id, tablename from archive order by id"),
                         "0|stdbill\n1|trash")
        self.assertEqual(self.sql(self.db, "select name from sqlite_master where type='table' order by name"),
                         "archive\nfilter\nlast_id\nmeta\nobjects\nstdbill\ntrash")

        admin = self.login("admin", ADMIN_PW)
        b = self.browser
        b.open(self.url("/bill?JXSID=" + admin))
        self.assertEqual(b.title(), "Bill - admin")
        for image in ("hs_0006", "pbx_recv_off", "print_off", "book_open_off", "export_off", "app_bill_off"):
            self.assertTrue(b.exists("img[src='/images/%s.gif']" % image), image)
        self.assertIn("0 records", b.text("body"))
        self.assertIn("Switch all filters off", b.text("body"))

        # The read button: the job page reads the records, then posts back.
        b.wait_new_page(lambda: b.click(READ_BUTTON))
        b.wait_for(lambda: self.sql(self.db, "select count(*) from stdbill") == "2", "records", timeout=60)
        b.wait_for(lambda: "/bill" in b.driver.current_url and b.exists(READ_BUTTON) and
                   b.js("return document.readyState") == "complete", "back to /bill", timeout=60)
        # The page says what the reading brought.
        b.wait_for(lambda: "2 call records were read." in b.text("body"), "the reading's result")
        # Each record names its line, also where the configuration gives the
        # line no number: the Line column is never empty.
        self.assertEqual(self.line_column(), ["1", "2"])
        self.assertIn("sub_job: job_bill [local 0]", self.output("jxsock"))
        self.assertEqual(self.sql(self.db, "select id, time, duration, costs, incoming, oldflag, project_id "
                                           "from stdbill order by id"),
                         "4|2009-03-14 10:22:05|90|1.5|1|0|Alpha\n5|2009-03-14 10:23:05|3725|12.34|0|0|")
        self.assertEqual(self.sql(self.db, "select last_id from last_id where object_id=0"), "5")
        self.assertEqual(b.console_errors(), [])
        # Reading every record again stores nothing new, and the page says
        # so instead of counting what the PBX sent.
        b.wait_new_page(lambda: b.click(READ_ALL_BUTTON))
        b.wait_for(lambda: "/bill" in b.driver.current_url and b.exists(READ_BUTTON) and
                   "The PBX had no new call records." in b.text("body"), "the second reading's result",
                   timeout=60)
        self.assertNotRegex(b.text("body"), r"\d+ call records were read")
        self.assertEqual(self.sql(self.db, "select count(*) from stdbill"), "2")

        # The contact's name for the number of record 4.
        number = self.sql(self.db, "select number from stdbill where id=4")
        self.sql(self.contacts, "insert into contact (id, name, firstname) values (1, 'Meier', 'Anna');"
                                "insert into communication (id, number, realnumber, type_id, kind_id) "
                                "values (1, '%s', '%s', 0, 0)" % (number, number))
        lines = self.export(admin).decode("latin-1").split("\r\n")
        self.assertEqual(lines[-1], "")
        rows = [re.findall(r'"((?:[^"]|"")*)"', line) for line in lines[:-1]]
        self.assertEqual(len(rows), 2)
        for line, fields in zip(lines, rows):
            self.assertEqual(len(fields), 13, line)
            self.assertEqual(line, ",".join('"%s"' % f for f in fields))
        self.assertEqual(rows[0][0], "2009-03-14 10:22:05")
        self.assertEqual(rows[0][1], "Meier, Anna")
        self.assertEqual(rows[0][2], number)
        self.assertEqual((rows[0][9], rows[0][10], rows[0][12]), ("00:01:30", "1,50", "1"))
        self.assertEqual((rows[1][9], rows[1][10], rows[1][12]), ("01:02:05", "12,34", "0"))

        # The user's filters apply: an active number filter leaves record 4.
        self.sql(self.db, "insert into filter (owner, type, active, p1) values ('admin', 4, 1, '%s')" % number)
        self.assertEqual(len(self.export(admin).split(b"\r\n")), 2)
        # The page's button switches every filter off.
        b.wait_new_page(lambda: b.click(DISABLE_BUTTON))
        self.assertEqual(self.sql(self.db, "select active from filter"), "0")
        self.assertEqual(len(self.export(admin).split(b"\r\n")), 3)
        # The archive tab shows the pane column's second view.
        b.click("link:Archive")
        b.wait_for(lambda: not b.exists(DISABLE_BUTTON), "archive view")
        self.assertEqual(b.console_errors(), [])

        # Without the right "bill": the menu, and no export.
        anna = self.login("anna", ANNA_PW)
        status, page = self.curl("/bill?JXSID=" + anna)
        self.assertEqual(status, 200)
        self.assertEqual(form_action(page), "/menu?JXSID=" + anna)
        self.curl("/menu?JXSID=" + anna)
        status, _ = self.curl("/download?JXSID=%s&page=top&filename=export.csv"
                              "&mimetype=application/octet-stream" % anna)
        self.assertEqual(status, 404)

    def read_and_expect(self, records, said):
        """Reads with the read button: the page says what the reading brought, once."""
        self.start_all(records=records)
        admin = self.login("admin", ADMIN_PW)
        b = self.browser
        b.open(self.url("/bill?JXSID=" + admin))
        self.assertNotIn("call records", b.text("body"))
        b.wait_new_page(lambda: b.click(READ_BUTTON))
        b.wait_for(lambda: "/bill" in b.driver.current_url and said in b.text("body"), said, timeout=60)
        b.open(self.url("/bill?JXSID=" + admin))
        self.assertNotIn(said, b.text("body"))

    def test_reading_without_records_says_so(self):
        self.read_and_expect("", "The PBX had no new call records.")

    def test_reading_one_record_says_it_in_the_singular(self):
        self.read_and_expect(BILLS.splitlines(True)[0], "1 call record was read.")

    def test_user_without_known_extensions_sees_no_record(self):
        # Without a configuration read, no extension is known to be hers.
        self.start_all(anna_rights='<right name="bill">1</right><right name="phone">#11#12#</right>')
        self.assertEqual(self.run_job_line(READ_BILLS)["state"], "5")
        self.assertEqual(self.sql(self.db, "select count(*) from stdbill"), "2")
        anna = self.login("anna", ANNA_PW)
        status, page = self.curl("/bill?JXSID=" + anna)
        self.assertEqual(status, 200)
        self.assertIn(b"<title>Bill - anna", page)
        self.assertEqual(self.export(anna), b"")
        admin = self.login("admin", ADMIN_PW)
        self.curl("/bill?JXSID=" + admin)
        self.assertEqual(self.export(admin).count(b"\r\n"), 2)

    def test_help_button_and_the_filter_buttons_style(self):
        self.start_all()
        admin = self.login("admin", ADMIN_PW)
        b = self.browser
        b.reset()
        b.open(self.url("/bill?JXSID=" + admin))
        # The button that switches every filter off has a class the page's
        # style sheets define.
        classes = b.js("return document.querySelector('button[onclick*=\"\\'disable_all\\'\"]')"
                       ".className.split(' ');")
        rules = b.js("""
            var found = [];
            function walk(sheet) {
              for (var rule of sheet.cssRules) {
                if (rule.styleSheet) walk(rule.styleSheet);
                else if (rule.selectorText) found.push(rule.selectorText);
              }
            }
            for (var sheet of document.styleSheets) walk(sheet);
            return found;""")
        for cls in classes:
            defined = re.compile(r"\.%s(?![\w-])" % re.escape(cls))
            self.assertTrue(any(defined.search(rule) for rule in rules), (cls, classes))
        # The help button opens the help page in a window of its own.
        main = b.driver.current_window_handle
        self.addCleanup(b.driver.switch_to.window, main)
        b.click("xpath://img[contains(@src, 'hs_0006.gif')]/ancestor::*[self::a or self::button][1]")
        b.wait_for(lambda: len(b.driver.window_handles) == 2, "the help window")
        b.driver.switch_to.window([h for h in b.driver.window_handles if h != main][0])
        b.wait_for(lambda: "There is no help page" in b.text("body"), "the help page")
        self.assertTrue(b.driver.current_url.endswith("/help/bill_en.html"), b.driver.current_url)
        b.driver.close()
        b.driver.switch_to.window(main)
        b.wait_for(lambda: b.exists("name:bill_list"), "the bill page again")

    def post(self, sid, page, *fields):
        args = []
        for f in ("post_cookie=" + hidden(page, "post_cookie"), "cur_page=" + hidden(page, "cur_page"),
                  "sim_ajax=0") + fields:
            args += ["-d", f]
        status, body = self.curl("/bill?JXSID=" + sid, *args)
        self.assertEqual(status, 200)
        return body

    def test_print_columns_change_for_administrators_only(self):
        self.start_all(anna_rights='<right name="bill">1</right>')
        ini = os.path.join(self.workdir, "var", "jxsock.ini")
        for user, password, changed in (("anna", ANNA_PW, False), ("admin", ADMIN_PW, True)):
            sid = self.login(user, password)
            _, page = self.curl("/bill?JXSID=" + sid)
            page = self.post(sid, page, "print=1")
            self.assertEqual(hidden(page, "cur_page"), "page_bill_print_html", user)
            self.assertIn(b"/pdfprint?filename=jxbill.pdf&amp;JXSID=" + sid.encode(), page)
            # Others see the columns without a checkbox; a forged post
            # changes nothing.
            self.assertEqual(hidden(page, "print_dbf_costs"), "1" if changed else None, user)
            self.assertIn(b"Charged costs", page)
            page = self.post(sid, page, "print_dbf_costs=0")
            with open(ini) as f:
                self.assertEqual('bill_print_dbf_costs = "0"' in f.read().lower(), changed, user)
            self.assertEqual(hidden(page, "print_dbf_costs"), "0" if changed else None, user)

    def seed(self, records):
        """records: (time, user, duration, costs[, incoming]) rows into stdbill."""
        rows = []
        for i, r in enumerate(records):
            time, user, duration, costs = r[:4]
            incoming = r[4] if len(r) > 4 else i % 2
            rows.append("(%d, '%s', '030%04d', 1, '1', '', %d, '', '', 0, %d, %s, %s, %d, 0, 0, 0)" %
                        (1000 + i, time, i, user, duration, costs, costs, incoming))
        self.sql(self.db, "insert into stdbill values " + ",".join(rows))

    def fit_rows(self, rows):
        """Sizes the window so that the record list has room for that many rows."""
        b = self.browser
        target = 160 + 20 * rows + 10
        height = target
        for _ in range(4):
            b.driver.set_window_size(1280, height)
            inner = b.js("return window.innerHeight")
            if inner == target:
                break
            height += target - inner

    def line_column(self):
        """The Line cells of the record rows of the list."""
        return self.browser.js(
            "var t = document.getElementsByName('bill_list')[0].nextElementSibling;"
            "var heads = Array.from(t.rows[0].cells).map(c => c.innerText.trim());"
            "var k = heads.indexOf('Line'), n = [];"
            "for (var r of Array.from(t.rows).slice(1))"
            "  if (r.cells.length > k && r.cells[1].innerText.trim()) n.push(r.cells[k].innerText.trim());"
            "return n;")

    def list_rows(self):
        return self.browser.js("var t = document.getElementsByName('bill_list')[0].nextElementSibling; var n = [];"
                               "for (var r of t.querySelectorAll('tr')) n.push(r.innerText.trim());"
                               "return n;")

    def test_record_list_pages_and_charts(self):
        self.start_all()
        # 25 records: 5 in January, 10 in February, 10 in March 2008.
        records = [("2008-01-%02d 10:00:00" % (i + 1), 11, 60, "0.5") for i in range(5)]
        records += [("2008-02-%02d 10:00:00" % (i + 1), 12, 120, "1.25") for i in range(10)]
        records += [("2008-03-%02d 10:00:00" % (i + 1), 11 + i % 2, 30, "0.1") for i in range(10)]
        self.seed(records)
        admin = self.login("admin", ADMIN_PW)
        b = self.browser
        b.reset()  # leave what an earlier test's page left behind
        b.open(self.url("/bill?JXSID=" + admin))
        self.fit_rows(10)

        # Comparison: a chart per user, line and project, each with its sum.
        b.wait_new_page(lambda: b.click("link:Comparison"))
        body = b.text("body")
        for head in ("Costs per user", "Costs per line", "Costs per project"):
            self.assertIn(head, body)
        sums = b.js("return Array.from(document.querySelectorAll('td.textb')).map(e => e.innerText.trim());")
        self.assertEqual(sums, ["Sum", "16.00", "Sum", "16.00", "Sum", "16.00"])
        self.assertIn("25 records", body)

        # Back to the records (the view-mode click counts again, now with
        # the window's height): records 16 to 25, the third month and the
        # end link selected.
        def shown():
            rows = self.list_rows()
            self.assertEqual(len(rows), 11)  # header and 10 rows
            return [r.split()[0] if r else "" for r in rows[1:]]

        def jumper():
            return b.js("return Array.from(document.getElementsByName('bill_jumper')[0]"
                        ".nextElementSibling.querySelectorAll('td a'))"
                        ".map(a => [a.innerText.trim(), a.parentNode.className]);")

        b.wait_new_page(lambda: b.click("link:Records"))
        self.assertEqual(shown(), ["%02d.03.2008" % d for d in range(1, 11)])
        self.assertEqual(jumper(), [["", "text"], ["2008-01", "bingounsel"], ["2008-02", "bingounsel"],
                                    ["2008-03", "bingosel"], ["-->>", "bingosel"]])
        # Page up by 10 twice (the second stops at 0), page down by 10.
        b.wait_new_page(lambda: b.click("a[href*=\"'page_up'\"]"))
        self.assertEqual(shown(), ["%02d.02.2008" % d for d in range(1, 11)])
        self.assertEqual(jumper(), [["", "text"], ["", "text"], ["2008-01", "bingounsel"],
                                    ["2008-02", "bingosel"], ["2008-03", "bingounsel"], ["-->>", "bingounsel"]])
        b.wait_new_page(lambda: b.click("a[href*=\"'page_up'\"]"))
        self.assertEqual(shown(), ["%02d.01.2008" % d for d in range(1, 6)] +
                         ["%02d.02.2008" % d for d in range(1, 6)])
        self.assertFalse(b.exists("a[href*=\"'page_up'\"]"))
        b.wait_new_page(lambda: b.click("a[href*=\"'page_down'\"]"))
        self.assertEqual(shown(), ["%02d.02.2008" % d for d in range(6, 11)] +
                         ["%02d.03.2008" % d for d in range(1, 6)])
        # A month link jumps to its first record.
        b.wait_new_page(lambda: b.click("link:2008-03"))
        self.assertEqual(shown(), ["%02d.03.2008" % d for d in range(1, 11)])

        # Progression: one chart per user; February 2008 has 29 day bars.
        b.wait_new_page(lambda: b.click("link:Progression"))
        self.assertEqual(b.js("return document.querySelectorAll('a[href*=\"2008-02\"]').length;"), 2)
        b.wait_new_page(lambda: b.click("link:Feb"))
        days = b.js("var out = [];"
                    "for (var t of document.querySelectorAll('table.tabcell')) {"
                    "  var rows = t.rows; if (rows.length != 2) continue;"
                    "  var labels = Array.from(rows[1].cells).map(c => c.innerText.trim());"
                    "  if (labels[0] == '01') out.push(labels.length);"
                    "} return out;")
        self.assertEqual(days, [29, 29])
        self.assertIn("Close the days", b.text("body"))
        self.assertEqual(b.console_errors(), [])

    def test_filters_from_rows_auto_list_projects_and_deletion(self):
        self.start_all(anna_rights='<right name="bill">1</right><right name="phone">#11#12#</right>')
        self.seed([("2009-03-14 10:22:05", 11, 3725, "1.5"), ("2009-03-31 23:59:30", 12, 30, "0.2"),
                   ("2009-04-01 00:00:10", 11, 60, "0.3"), ("2009-02-10 08:00:00", 12, 60, "0.4")])
        self.sql(self.db, "update stdbill set carrier = case id when 1000 then '010' when 1001 then '' "
                          "when 1002 then '010' else '020' end")
        admin = self.login("admin", ADMIN_PW)
        b = self.browser
        b.reset()
        b.open(self.url("/bill?JXSID=" + admin))
        self.assertIn("14.03.2009 10:22", self.list_rows()[2])
        # The month button of the record adds March to the end of its last
        # second, so the call at 23:59:30 on the 31st counts.
        b.wait_new_page(lambda: b.click("xpath://a[text()='14']/following-sibling::a[1]"))
        self.assertEqual(self.sql(self.db, "select owner, type, active, p1, p2 from filter"),
                         "admin|0|1|2009-03-01 00:00:00|2009-03-31 23:59:59")
        self.assertIn("2 records", b.text("body"))
        self.assertEqual(self.sql(self.db, "select count(*) from stdbill where time >= '2009-03-01 00:00:00' "
                                           "and time <= '2009-03-31 23:59:59'"), "2")
        self.assertIn("March 2009", b.text("body"))

        # The carrier auto list adds each carrier once, switched off.
        for _ in range(2):
            b.wait_new_page(lambda: b.click("a[href*=\"'auto_carrier'\"], button[onclick*=\"'auto_carrier'\"]"))
        self.assertEqual(self.sql(self.db, "select active, p1, ifnull(p2, 'none') from filter where type = 3 "
                                           "order by p1"), "0||-\n0|010|none\n0|020|none")

        # Project 42 to the filtered records only.
        b.wait_new_page(lambda: b.click("[onclick*='project_ewer_mode'], [href*='project_ewer_mode']"))
        b.type("input[name='project_ewer_value']", "42")
        b.wait_new_page(lambda: b.click("[onclick*='assign_filtered'], [href*='assign_filtered']"))
        self.assertEqual(self.sql(self.db, "select id, project_id from stdbill order by id"),
                         "1000|42\n1001|42\n1002|0\n1003|0")

        # Someone who is not an administrator cannot delete records.
        anna = self.login("anna", ANNA_PW)
        _, page = self.curl("/bill?JXSID=" + anna)
        self.assertNotIn(b"del_rec", page)
        self.post(anna, page, "del_rec=1")
        self.assertEqual(self.sql(self.db, "select count(*) from stdbill"), "4")

        # The record deletion removes exactly the filtered records.
        b.click("link:Archive")
        b.wait_for(lambda: b.exists("[onclick*='del_rec'], [href*='del_rec']"), "archive view")
        b.wait_new_page(lambda: b.click("[onclick*='del_rec'], [href*='del_rec']"))
        self.assertEqual(self.sql(self.db, "select id from stdbill order by id"), "1002\n1003")
        self.assertEqual(b.console_errors(), [])

    def records_of_other_extensions(self, language):
        # The configuration (free numbering) holds extensions 11 and 12, as
        # after a change of model: records of other extensions are named by
        # the name stored with them and their number, never as the
        # subscriber a failed look-up gives; a record of no extension (user
        # 0) is the unknown user, in the run's language, whatever subscriber
        # holds the default number.
        self.start_all(sim_options=("--extensions", "2"), language=language)
        self.assertEqual(self.run_job_line(READ_JOB)["state"], "5")
        self.seed([("2009-03-14 10:00:00", 12, 60, "1.00", 0), ("2009-03-14 11:00:00", 15, 60, "2.00", 0),
                   ("2009-03-14 12:00:00", 16, 60, "4.00", 0), ("2009-03-14 13:00:00", 0, 60, "8.00", 0),
                   ("2009-03-14 14:00:00", 0, 60, "16.00", 0)])
        self.sql(self.db, "update stdbill set username = case when user = 12 then 'Old name' "
                          "when user = 15 then 'Carl' when id = 1003 then 'Default number' else '' end")
        admin = self.login("admin", ADMIN_PW)
        b = self.browser
        b.reset()
        b.open(self.url("/bill?JXSID=" + admin))
        self.fit_rows(7)
        return admin

    def test_records_of_extensions_the_configuration_does_not_hold(self):
        admin = self.records_of_other_extensions("en")
        b = self.browser
        expected = ["Ext 12 (12)", "Carl (15)", "16", "Unknown user (Default number)", "Unknown user"]
        self.assertEqual(self.user_column(), expected)
        self.assertNotIn("Standardnummer", b.text("body"))
        # The Users filter offers every user with records, the unknown one
        # too, and picks it.
        entries = self.user_box()
        self.assertEqual(sorted(entries), ["15", "16", "All / none", "Ext 12 (12)", "Unknown user"])
        b.click("xpath://a[contains(@href, \"'bill_users'\") and normalize-space(.)='Unknown user']")
        b.wait_for(lambda: self.user_column() == expected[3:], "only the unknown user's records")
        self.assertEqual(self.sql(self.db, "select p1 from filter where type=5"), "0")
        b.click("xpath://a[contains(@href, \"'bill_users'\") and normalize-space(.)='15']")
        b.wait_for(lambda: self.user_column() == ["Carl (15)"] + expected[3:], "users 15 and 0")
        b.wait_new_page(lambda: b.click("link:Comparison"))
        labels = b.js("return Array.from(document.querySelectorAll('td')).map(e => e.innerText.trim());")
        self.assertIn("Carl (15)", labels)
        self.assertTrue(any(label.startswith("Unknown user") for label in labels), labels)
        # The PDF bill of the filtered records.
        _, page = self.curl("/bill?JXSID=" + admin)
        text, _ = self.pdf_text(admin, page)
        self.assertIn("Unknown user (Default number)", text)
        self.assertIn("Carl (15)", text)
        self.assertEqual(text.count("Default number"), 1, text)
        self.assertNotIn("Ext 12", text)
        self.assertEqual(b.console_errors(), [])

    def test_unknown_user_in_german(self):
        admin = self.records_of_other_extensions("de")
        b = self.browser
        users = self.user_column("Teilnehmer")
        self.assertEqual(users[1:], ["Carl (15)", "16", "Unbekannter Teilnehmer (Default number)",
                                     "Unbekannter Teilnehmer"])
        self.assertNotIn("Unknown", b.text("body"))
        self.assertIn("Unbekannter Teilnehmer", self.user_box())
        b.wait_new_page(lambda: b.click("link:Vergleich"))
        labels = b.js("return Array.from(document.querySelectorAll('td')).map(e => e.innerText.trim());")
        self.assertIn("Unbekannter Teilnehmer (Default number)", labels)
        _, page = self.curl("/bill?JXSID=" + admin)
        text, _ = self.pdf_text(admin, page)
        self.assertIn("Unbekannter Teilnehmer (Default number)", text)
        self.assertNotIn("Unknown", text)

    def test_record_list_fits_a_window_in_german(self):
        # Every column, the costs ones too, with German headings and the
        # records the PBX gives (a record of no extension names the unknown
        # user) and the contact's name of a record's number, beside the
        # filters, in a 1,280 px window beside a vertical scroll bar: no
        # column is cut.
        self.start_all(language="de", model="KOLVAN_D", firmware="70")
        self.assertEqual(self.run_job_line(READ_JOB)["state"], "5")
        self.assertEqual(self.run_job_line(READ_BILLS)["state"], "5")
        number = self.sql(self.db, "select number from stdbill where id=4")
        self.sql(self.contacts, "insert into contact (id, name, firstname) values (1, 'Schneider-Hoffmann', "
                                "'Anna-Katharina');"
                                "insert into communication (id, number, realnumber, type_id, kind_id) "
                                "values (1, '%s', '%s', 0, 0)" % (number, number))
        admin = self.login("admin", ADMIN_PW)
        b = self.browser
        b.reset()
        b.driver.set_window_size(1280, 400)  # short: the page scrolls
        b.open(self.url("/bill?JXSID=" + admin))
        facts = b.js("var t = document.getElementsByName('bill_list')[0].nextElementSibling;"
                     "var heads = Array.from(t.rows[0].cells);"
                     "return {room: document.documentElement.clientWidth,"
                     "  width: Math.max(document.documentElement.scrollWidth, document.body.scrollWidth),"
                     "  scrolls: document.documentElement.scrollHeight > document.documentElement.clientHeight,"
                     "  heads: heads.map(c => c.innerText.trim()),"
                     "  users: Array.from(t.rows).slice(1).map(r => r.cells.length > 5 ? r.cells[5].innerText.trim() : ''),"
                     "  numbers: Array.from(t.rows).slice(1).map(r => r.cells.length > 2 ? r.cells[2].innerText : ''),"
                     "  last: heads[heads.length - 1].getBoundingClientRect().right};")
        self.assertTrue(facts["scrolls"], facts)
        self.assertEqual(facts["heads"][-1], "Kommend", facts)
        self.assertIn("Berechnete Kosten", facts["heads"], facts)
        self.assertIn("Unbekannter Teilnehmer (0)", facts["users"], facts)
        self.assertTrue(any("Schneider-Hoffmann, Anna-Katharina" in " ".join(n.split()) for n in facts["numbers"]),
                        facts)
        self.assertLessEqual(facts["width"], facts["room"], facts)
        self.assertLessEqual(facts["last"], facts["room"], facts)
        self.assertEqual(b.console_errors(), [])

    def user_box(self):
        """The texts of the entries the Users filter offers."""
        return self.browser.js(
            "return Array.from(document.querySelectorAll('a')).filter(e => e.href.includes(\"'bill_users'\"))"
            ".map(e => e.innerText.trim()).filter(t => t);")

    def user_column(self, head="User"):
        """The User cells of the record rows of the list."""
        return self.browser.js(
            "var t = document.getElementsByName('bill_list')[0].nextElementSibling;"
            "var heads = Array.from(t.rows[0].cells).map(c => c.innerText.trim());"
            "var k = heads.indexOf('%s'), n = [];" % head +
            "for (var r of Array.from(t.rows).slice(1))"
            "  if (r.cells.length > k && r.cells[1].innerText.trim()) n.push(r.cells[k].innerText.trim());"
            "return n;")

    def pdf_text(self, sid, page):
        """The print page, then the PDF bill: checked by pdfinfo and qpdf, read by pdftotext."""
        page = self.post(sid, page, "print=1")
        status, body = self.curl("/pdfprint?filename=jxbill.pdf&JXSID=" + sid)
        self.assertEqual(status, 200)
        path = os.path.join(self.workdir, "jxbill.pdf")
        with open(path, "wb") as f:
            f.write(body)
        subprocess.run(["pdfinfo", path], check=True, capture_output=True)
        check = subprocess.run(["qpdf", "--check", path], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        return subprocess.run(["pdftotext", "-layout", path, "-"], check=True, capture_output=True,
                              text=True).stdout, page

    def seed_print(self):
        self.seed([("2009-03-14 10:22:05", 11, 3725, "12.34", 1), ("2009-03-15 08:00:00", 11, 90, "1.5", 0),
                   ("2009-03-16 09:00:00", 12, 100 * 3600, "0.01", 0)])
        self.sql(self.db, "update stdbill set carrier = '010'")
        # A name the administrator gave carrier 010.
        self.sql(self.db, "insert into filter (owner, type, active, p1, p2) values ('admin', 3, 0, '010', 'Tel')")

    def test_pdf_bill(self):
        self.start_all()
        self.seed_print()
        admin = self.login("admin", ADMIN_PW)
        _, page = self.curl("/bill?JXSID=" + admin)
        text, page = self.pdf_text(admin, page)
        self.assertIn("Page 1", text)
        self.assertRegex(text, r"14\.03\.2009 10:22:05 +0300000 +Tel +0 +1 +01:02:05 +12\.34")
        self.assertIn("100:00:00", text)
        self.assertIn("Sum: 13.84", text)
        self.assertIn("Sum duration: 01:03:35", text)
        self.assertIn("Carrier", text)
        # A column switched off is not printed.
        self.post(admin, page, "print_dbf_carrier=0")
        text, _ = self.pdf_text(admin, page)
        self.assertNotIn("Carrier", text)
        self.assertNotIn("Tel", text)
        self.assertIn("01:02:05", text)

    def test_pdf_bill_without_the_cost_option(self):
        self.start_all(more='[variant]\n    oem = "2"\n')
        self.seed_print()
        admin = self.login("admin", ADMIN_PW)
        _, page = self.curl("/bill?JXSID=" + admin)
        text, _ = self.pdf_text(admin, page)
        self.assertIn("01:02:05", text)
        for absent in ("Costs", "Sum", "12.34"):
            self.assertNotIn(absent, text)

    def run_job_line(self, line):
        c = Client(self.base + 81)
        self.addCleanup(c.close)
        self.assertTrue(c.ask("jobadmin:" + ADMIN_PW).startswith("ok "))
        return self.run_job(c, line)


if __name__ == "__main__":
    main()
