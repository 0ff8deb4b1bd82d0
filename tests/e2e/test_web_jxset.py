"""Configuration application with jxsock, jxmedia and pbxsim: a user who
is not an administrator opening "/jxset" with an empty pool goes to the job
page, which reads the PBX into the session's own pool and posts back;
cancel ends the job failed; every session has a pool of its own; the
administrator downloads the session pool as a pool file, nobody else; the
toolbar, title and subtitle follow the pool and the user; the print
selection chooses the pages that /print prints."""

import os
import re
import time

from jxharness import main
from test_control import Client
from test_pbx_config import MODEL, PbxFixture, device_settings
from webapps import ADMIN_PW, ANNA_PW, JxsockWebMixin, form_action, hidden, jxsid


class JxsetFixture(JxsockWebMixin, PbxFixture):
    """jxsock with its web applications, jxmedia and pbxsim; helpers that
    log in, follow the job page and read a pool's state."""

    anna_rights = ""  # rights of the plain user anna in users.xml

    def start_all(self, *sim_options, model=MODEL, settings=""):
        self.sim = self.start_sim(*sim_options, model=model)
        self.start_jxsock(settings=device_settings(self.base) + settings, anna_rights=self.anna_rights,
                          base=self.base, args=("-S",))
        self.wait_device_ready(1)
        self.cfg, reply = Client.logged_in(self.base + 81, "cfgadmin:" + ADMIN_PW)
        self.addCleanup(self.cfg.close)
        self.assertTrue(reply.startswith("ok "), reply)

    def login(self, user, password):
        sid = jxsid(self.form_login(user, password)[1])  # a log-in goes on under a new session id
        return sid

    def pool_state(self, sid):
        return self.cfg.ask('get_meta pool="%s" func="pbx_id"' % sid)

    def follow_job(self, sid, cancel=False, timeout=60):
        """Follows the job page as the browser would; the last page."""
        deadline = time.monotonic() + timeout
        path = "/job?JXSID=" + sid + ("&cancel=1" if cancel else "")
        while True:
            status, page = self.curl(path)
            self.assertEqual(status, 200)
            if b"auto_submit(" not in page or form_action(page) != "/job":
                return page
            self.assertLess(time.monotonic(), deadline, page)
            path = "/job?JXSID=%s&c=%s" % (sid, hidden(page, "c"))
            time.sleep(0.2)

    # Helpers of the browser tests of the configuration pages.

    def browser_login(self, user, password):
        """Logs in through the login page; the session id."""
        b = self.browser
        b.login(self.url("/login"), user, password, "user", "pw", lambda: "/menu" in b.driver.current_url, "menu")
        return re.search(r"JXSID=(\d{32})", b.driver.current_url).group(1)

    def read_pbx(self):
        """Reads the PBX into the session's pool, as the toolbar's read button does."""
        b = self.browser
        way = "xpath://button[contains(@onclick, \"'%s'\")]"
        b.open(self.url("/jxset?JXSID=" + self.sid))
        b.wait_for(lambda: b.exists(".title_menubar"), "top page")
        b.wait_new_page(lambda: b.click(way % "main_pool_pbx_recv"))
        b.click(way % "pool_load_force")
        b.wait_for(lambda: "/jxset" in b.driver.current_url and b.exists(".pbxname"), "the read PBX",
                   timeout=90)

    def start_with_store(self, lines, *sim_options, model=MODEL, settings=""):
        """pbxsim with the configuration lines, jxsock, the administrator's
        session (self.sid) and the PBX read into its pool."""
        store = os.path.join(self.workdir, "store.txt")
        with open(store, "w", encoding="latin-1") as f:
            f.write("\n".join(lines) + "\n")
        self.start_all("--store", store, *sim_options, model=model, settings=settings)
        self.sid = self.browser_login("admin", ADMIN_PW)
        self.read_pbx()

    def open_page(self, name):
        b = self.browser
        b.open(self.url("/jxset?JXSID=%s&jump_page=%s" % (self.sid, name)))
        b.wait_for(lambda: b.value("cur_page") == name, "page " + name)

    def element(self, ogrp, ugrp, index):
        return self.cfg.ask('get_hex pool="%s" ogrp="%d" ugrp="%d" index="%d"' % (self.sid, ogrp, ugrp, index))

    def element_bytes(self, ogrp, ugrp, index):
        match = re.search(r'value="([^"]*)"', self.element(ogrp, ugrp, index))
        return [int(x, 16) for x in match.group(1).split()] if match else []

    def wait_ajax(self):
        self.browser.wait_ajax()

    def stored_lines(self):
        """The configuration writes pbxsim has taken, in order."""
        with open(self.simlog) as f:
            return [line.rstrip() for line in f if line.startswith("store ")]

    def send_changes(self):
        """Clicks "send changes" in the browser; the writes it made."""
        b = self.browser
        before = self.stored_lines()
        b.wait_new_page(lambda: b.click("xpath://button[contains(@onclick, \"'pool_pbx_send'\")]"))
        b.wait_for(lambda: "/jxset" in b.driver.current_url and b.exists(".title_menubar"), "sent", timeout=90)
        return self.stored_lines()[len(before):]

    def job_client(self):
        jobs, reply = Client.logged_in(self.base + 81, "jobadmin:" + ADMIN_PW)
        self.addCleanup(jobs.close)
        self.assertTrue(reply.startswith("ok "), reply)
        return jobs


def toolbar(page):
    """(id, confirm text) of each toolbar button, in order, and the ids shown
    blue and inactive."""
    bar = page.split(b'class="title_menubar"', 1)[1].split(b"</td>", 1)[0].decode("latin-1")
    buttons = re.findall(r"do_submit(?:_cf)?\(&#39;(\w+)&#39;,&#39;1&#39;(?:,&#39;([^&]*)&#39;)?", bar)
    blue = re.findall(r'style="color:blue" type="button" onclick="do_submit(?:_cf)?\(&#39;(\w+)', bar)
    inactive = re.findall(r'class="menuactive" type="button" onclick="do_submit(?:_cf)?\(&#39;(\w+)', bar)
    return buttons, blue, inactive


def title(page):
    return re.search(rb"<title>\s*(.*?)\s*</title>", page, re.S).group(1).decode("latin-1")


def subtitle(page):
    match = re.search(rb'<span class="title_sub">([^<]*)</span>', page)
    return match.group(1).decode("latin-1") if match else ""


class WebJxsetTest(JxsetFixture):
    def test_user_reads_the_pbx_through_the_job_page(self):
        self.start_all("--fw", "43.1", "--generate", "300")
        anna = self.login("anna", ANNA_PW)
        status, page = self.curl("/jxset?JXSID=" + anna)
        self.assertEqual(status, 200)
        self.assertEqual(form_action(page), "/job?JXSID=" + anna)
        self.assertIn(b"auto_submit(100)", page)
        self.assertIn("pool not in valid state", self.pool_state(anna))

        done = self.follow_job(anna)
        self.assertIn(b"auto_submit(0)", done)
        self.assertEqual(form_action(done), "/jxset?JXSID=" + anna)
        self.assertEqual(hidden(done, "JXSID"), anna)
        self.assertEqual(hidden(done, "return_page"), "@")
        self.assertEqual(hidden(done, "return_rebuild"), "1")
        self.assertTrue(self.pool_state(anna).startswith("ok"), self.pool_state(anna))

        # Posted back: the pool is loaded, no new read.
        status, page = self.curl("/jxset?JXSID=" + anna, "-d", "return_page=@", "-d", "return_rebuild=1")
        self.assertEqual(status, 200)
        self.assertNotIn(b"/job?JXSID", page)
        # return_page and return_rebuild were passed back once.
        status, again = self.curl("/job?JXSID=" + anna)
        self.assertEqual(hidden(again, "return_page"), "")

        # A second session has a pool of its own, still empty.
        other = self.login("anna", ANNA_PW)
        self.curl("/jxset?JXSID=" + other)
        self.assertIn("pool not in valid state", self.pool_state(other))
        self.assertTrue(self.pool_state(anna).startswith("ok"))
        self.assertIn("pool not found", self.pool_state("12345678901234567890123456789012"))

        # The pool holds the access code: only an administrator downloads it.
        query = "/download?JXSID=%s&page=page_pool_save_as&filename=%s&mimetype=application/octet-stream"
        status, _ = self.curl(query % (anna, "pool.jxf"))
        self.assertEqual(status, 404)
        admin = self.login("admin", ADMIN_PW)
        self.curl("/jxset?JXSID=" + admin)
        self.assertIn("pool not in valid state", self.pool_state(admin))  # no read without always-on
        jobs, reply = Client.logged_in(self.base + 81, "jobadmin:" + ADMIN_PW)
        self.addCleanup(jobs.close)
        self.assertTrue(reply.startswith("ok "), reply)
        final = self.run_job(jobs, 'create num="1" job1="job_cfgpool 0 copy local %s 1 0"' % admin)
        self.assertEqual(final["state"], "5", final)
        status, body = self.curl(query % (admin, "pool.jxf"))
        self.assertEqual(status, 200)
        with open(self.workdir + "/files/pool.jxf", "wb") as f:
            f.write(body)
        # The pool reader loads it: into the other session's empty pool.
        final = self.run_job(jobs, 'create num="1" job1="job_cfgpool 0 load %s \\"pool.jxf\\""' % other)
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), final)
        self.assertTrue(self.pool_state(other).startswith("ok"), self.pool_state(other))
        for bad in ("pool%0d%0a.jxf", "../pool.jxf", ""):
            status, _ = self.curl(query % (admin, bad))
            self.assertEqual(status, 404, bad)
        status, _ = self.curl("/download")
        self.assertEqual(status, 404)

    def test_cancel_ends_the_job_failed(self):
        self.start_all("--fw", "43.1", "--generate", "30000")
        anna = self.login("anna", ANNA_PW)
        self.curl("/jxset?JXSID=" + anna)
        status, first = self.curl("/job?JXSID=" + anna)
        self.assertIn(b"auto_submit(0)", first)  # this request created the job
        self.assertIn(b"do_submit('cancel', '1')", first)
        page = self.follow_job(anna, cancel=True)
        self.assertNotIn(b"auto_submit", page)
        self.assertIn(b"window.location.href='/jxset?JXSID=%s" % anna.encode(), page)
        self.assertIn(b"/images/job_err.gif", page)

    def post(self, sid, page, *fields):
        """Posts the page's form back with the given fields."""
        args = ["-d", "cur_page=" + hidden(page, "cur_page"), "-d", "post_cookie=" + hidden(page, "post_cookie")]
        for field in fields:
            args += ["-d", field]
        return self.curl("/jxset?JXSID=" + sid, *args)

    def test_toolbar_title_and_print_selection_follow_the_pool(self):
        self.start_all("--fw", "43.1")
        admin = self.login("admin", ADMIN_PW)
        # No automatic read without always-on: read, new and load only.
        status, page = self.curl("/jxset?JXSID=" + admin)
        self.assertEqual(status, 200)
        self.assertEqual(toolbar(page), ([("pool_pbx_recv", ""), ("pool_new", ""),
                                          ("pool_load", "")], [], []))
        self.assertIn(b"open_glossary_window(&#39;/glossary?JXSID=%s&amp;topic=DE-Vezer%%20Set" % admin.encode(),
                      page)
        self.assertEqual(title(page), "No configuration - admin")
        self.assertEqual(subtitle(page), "")

        # A pool loaded from a file, with a change the file does not have.
        jobs = self.job_client()
        final = self.run_job(jobs, 'create num="4" job1="job_cfgpool 0 init %s KOLVAN_A 43 0" '
                                   'job2="job_cfgpool 0 save %s \\"a.jxf\\" clean" '
                                   'job3="job_cfgpool 0 load %s \\"a.jxf\\"" '
                                   'job4="job_cfgpool 0 origin %s file a.jxf"' % ((admin,) * 4))
        self.assertEqual(final["state"], "5", final)
        self.assertEqual(self.cfg.ask('set_hex pool="%s" ogrp="5" ugrp="2" index="0" value="41 42"' % admin), "ok")
        status, page = self.curl("/jxset?JXSID=" + admin)
        buttons, blue, inactive = toolbar(page)
        self.assertEqual(buttons, [("pool_pbx_recv", ""),
                                   ("pool_pbx_send", "Write this configuration to the PBX?"), ("pool_new", ""),
                                   ("pool_load", ""), ("pool_save", ""), ("pool_save_as", ""), ("print", "")])
        self.assertEqual(blue, ["pool_save", "pool_save_as"])  # the send button is not: the pool is no PBX's
        self.assertEqual(title(page), "Configuration file a.jxf - admin")
        self.assertEqual(subtitle(page), "Kolvan A V3.6/3.7")

        # The integrity report's analysis download: the pool as an ASCII dump,
        # one line per element in the order of the signed element key.
        status, dump = self.curl("/download?JXSID=%s&page=page_pool_save_as&filename=integrity_error.qkf"
                                 "&mimetype=application/octet-stream&p1=ascii" % admin)
        self.assertEqual(status, 200)
        lines = dump.decode("ascii").split("\n")
        self.assertEqual(lines.pop(), "")
        keys = []
        for line in lines:
            match = re.fullmatch(r"(\d{3}) (\d{3}) (\d{4}) \[(\d{3})\] =((?: [0-9a-f]{2})*)", line)
            self.assertTrue(match, line)
            group, subgroup, index, length = (int(g) for g in match.groups()[:4])
            self.assertEqual(len(match.group(5)) // 3, length, line)
            keys.append((group - 256 if group > 127 else group, subgroup, index))
        self.assertGreater(len(keys), 100)
        self.assertEqual(keys, sorted(keys))
        self.assertTrue("005 002 0000 [003] = 41 42 00" in lines)  # the text with its terminator

        # The print button leads to the HTML and PDF selection (the top page
        # prints nothing itself) and is inactive there.
        status, page = self.post(admin, page, "print=1")
        self.assertEqual(hidden(page, "cur_page"), "page_print_html_pdf")
        self.assertEqual(toolbar(page)[2], ["print"])
        steps = re.findall(rb'name="pp_(\w+)" value="(\d)"', page)
        names = [name.decode() for name, _ in steps]
        # The expert tree's printable steps in menu order; the wizard's pages among them.  The
        # building-bus pages are offered only for a PBX with a bus interface, the virtual I/O
        # page only for one with a virtual I/O controller, the DECT stations and network pages
        # only for one with stations and LAN modules, the DECT ports page only for one with
        # DECT ports.
        self.assertNotIn("profi_virtual_io", names)
        self.assertEqual(names[0], "profi_lines")
        self.assertFalse([n for n in names if n.startswith("eib_")])
        self.assertFalse({"profi_dect_station", "network_wan", "network_lan", "network_sip"} & set(names))
        self.assertNotIn("profi_phone_ports_dect", names)
        wizard = ["profi_lines", "profi_phone_ports_analog", "profi_phone_ports_systel", "profi_isdn_devices",
                  "profi_ava_1",
                  "profi_line_settings", "profi_access_class", "profi_prefixes"]
        self.assertEqual([n for n in names if n in wizard], wizard)
        self.assertNotIn("top", names)
        self.assertNotIn("profi_impexp_lcr", names)
        self.assertEqual({value for _, value in steps}, {b"0"})
        # Tables of 13: the HTML selection, then the PDF one (the key page) for a pool with system phones.
        html_kind = [n for n in names if n != "profi_systel_keys"]
        self.assertEqual(names[-1], "profi_systel_keys")
        self.assertEqual(page.count(b'<table class="pp"'), (len(html_kind) + 12) // 13 + 1)
        self.assertIn(b"open_print_window(&#39;/print?JXSID=%s&#39;)" % admin.encode(), page)
        # Select all, then take one page out again: /print prints the rest in step order.
        select_all = re.search(rb"do_submit\(&#39;(vo\d+)&#39;,&#39;1&#39;\)\"[^>]*><span>Select all", page)
        status, page = self.post(admin, page, select_all.group(1).decode() + "=1")
        chosen = dict(re.findall(rb'name="pp_(\w+)" value="(\d)"', page))
        self.assertEqual({chosen[n.encode()] for n in html_kind}, {b"1"})  # the HTML selection's own pages
        self.assertEqual(chosen[b"profi_systel_keys"], b"0")
        status, page = self.post(admin, page, "pp_profi_isdn_devices=0")
        status, printed = self.curl("/print?JXSID=" + admin)
        self.assertEqual(status, 200)
        # Every chosen page is printed: one with a builder of its own as its help box and
        # content, the others as their info text.
        self.assertEqual(printed.count(b'<div class="textl">') + printed.count(b'<div class="helpbox"'),
                         len(html_kind) - 1, printed)
        self.assertNotIn(b"profi_sidebar", printed)  # no page menu in print
        head = b'<div class="helpbox" style="width:100%%">%s</div>'
        lines = printed.index(head % b"External numbers")
        self.assertLess(lines, printed.index(head % b"Barred numbers"))
        self.assertLess(printed.index(head % b"Barred numbers"), printed.index(head % b"Dialling"))
        self.assertNotIn(b"The devices on the internal ISDN bus.", printed)
        self.assertNotIn(head % b"ISDN devices", printed)

        # The send button puts the write script into the session and goes on to the job page.
        status, page = self.curl("/jxset?JXSID=" + admin)
        status, page = self.post(admin, page, "pool_pbx_send=1")
        self.assertEqual(form_action(page), "/job?JXSID=" + admin)
        status, first = self.curl("/job?JXSID=" + admin)
        self.assertIn(b"auto_submit(0)", first)


if __name__ == "__main__":
    main()
