"""Pool files and transfers of the configuration application in headless
Chromium, with jxsock, jxmedia and pbxsim: the administrator reads the PBX
on the receive page, an element changed in the session pool goes out alone
with the toolbar's send, the pool is saved as "backup", loaded, downloaded
and uploaded again byte for byte, and a new pool is made for a model.  Bad
names, foreign uploads, truncated pool files and files the table does not
list are refused with a message and change nothing; a plain user gets no
pool files; names from the PBX and from files show as text."""

import os
import re
import stat
import time

from browser import ARTIFACTS, BrowserTestCase
from jxharness import main
from test_web_jxset import JxsetFixture, title
from webapps import ADMIN_PW, ANNA_PW, form_action, hidden

SCRIPT_NAME = "<script>alert(2)</script>"
FILE_NAME = "<img src=x onerror=alert(1)>.jxf"


def hex_text(text):
    return " ".join("%02X" % b for b in text.encode("latin-1") + b"\0")


def read_dump(path):
    elements = {}
    with open(path) as f:
        for line in f:
            g, u, i, *data = line.split()
            elements[(int(g), int(u), int(i))] = "".join(data).upper()
    return elements


class JxsetFilesTest(JxsetFixture, BrowserTestCase):
    def start_pbx(self):
        self.dump = os.path.join(self.workdir, "pbx.dump")
        self.start_all("--fw", "43.1", "--generate", "300", "--dump", self.dump)
        self.files = os.path.join(self.workdir, "files")

    def button(self, name):
        return "xpath://button[contains(@onclick, \"'%s'\")]" % name

    def back_in_jxset(self, action, what):
        """Runs action (a click that starts a job) and waits for the
        application's page after the job: the page the click left is one of
        the application's as well."""
        b = self.browser
        b.wait_new_page(action, until=lambda: "/jxset" in b.driver.current_url and b.exists(".title_menubar"),
                        what=what, timeout=90)

    def current_page(self):
        return self.browser.find("name:cur_page").get_attribute("value")

    def pbx_dump(self):
        mtime = os.path.getmtime(self.dump) if os.path.exists(self.dump) else 0
        self.sim.stdin.write(b"dump\n")
        self.sim.stdin.flush()
        deadline = time.monotonic() + 10
        while not os.path.exists(self.dump) or os.path.getmtime(self.dump) == mtime:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        time.sleep(0.1)
        return read_dump(self.dump)

    def download(self, sid, ascii=False):
        query = ("/download?JXSID=%s&page=page_pool_save_as&filename=export.%s&mimetype=application/octet-stream%s"
                 % (sid, "qkf" if ascii else "jxf", "&p1=ascii" if ascii else ""))
        return self.curl(query)

    def upload(self, path, what):
        b = self.browser
        b.find("name:userfile").send_keys(path)
        self.back_in_jxset(lambda: b.find("xpath://form[@name='upload']//input[@type='submit']").click(), what)

    def test_receive_send_save_load_upload_and_new(self):
        self.start_pbx()
        b = self.browser
        admin = self.browser_login("admin", ADMIN_PW)
        b.open(self.url("/jxset?JXSID=" + admin))
        b.wait_for(lambda: b.exists(".title_menubar"), "top page")
        for way in ("main_pool_pbx_recv", "main_pool_new", "main_pool_load"):
            self.assertTrue(b.exists(self.button(way)), way)

        # Receive: the full read runs on the job page and ends on the top page.
        b.wait_new_page(lambda: b.click(self.button("main_pool_pbx_recv")))
        self.back_in_jxset(lambda: b.click(self.button("pool_load_force")), "top page after the read")
        b.wait_for(lambda: b.exists(".pbxname"), "model name")
        self.assertIn("The configuration was read.", b.text("body"))
        self.assertTrue(b.text(".pbxname").startswith("Kolvan A"), b.text(".pbxname"))

        # One element changed in the session pool goes out alone.
        before = self.pbx_dump()
        self.assertEqual(self.cfg.ask('set_hex pool="%s" ogrp="5" ugrp="2" index="0" value="41 42"' % admin), "ok")
        b.open(self.url("/jxset?JXSID=" + admin))
        b.wait_for(lambda: b.exists("name:pool_pbx_send"), "send button")
        # The load page warns that loading would discard the unsent change.
        b.wait_new_page(lambda: b.click(self.button("pool_load")))
        self.assertIn("loading a file discards them", b.text("body"))
        self.back_in_jxset(lambda: b.click(self.button("pool_pbx_send")), "back after the send")
        after = read_dump(self.dump)
        changed = {key for key in set(before) | set(after) if before.get(key) != after.get(key)}
        self.assertEqual(changed, {(5, 2, 0)})
        self.assertTrue(after[(5, 2, 0)].startswith("4142"), after[(5, 2, 0)])

        # Save as "backup": a 0600 file in the file directory.
        b.wait_new_page(lambda: b.click(self.button("pool_save_as")))
        self.assertEqual(self.current_page(), "page_pool_save_as")
        # The directory as the settings name it, not the server's own path.
        self.assertIn("Configuration files on the server in files/", b.text("body"))
        self.assertNotIn(os.path.realpath(self.files), b.text("body"))
        b.type("name:fn", "backup", commit=False)
        self.back_in_jxset(lambda: b.click(self.button("ok")), "back after saving")
        # The page says what happened, and why "Send" changed its label.
        b.wait_for(lambda: "The configuration was saved in the file and now belongs to it" in b.text("body"),
                   "the saving's confirmation")
        saved = os.path.join(self.files, "backup.jxf")
        self.assertTrue(os.path.exists(saved), os.listdir(self.files))
        self.assertEqual(stat.S_IMODE(os.stat(saved).st_mode), 0o600)
        self.assertEqual(title(b.source().encode("latin-1", "replace")), "Configuration file backup.jxf - admin")

        # Load it from the table; its download is the file byte for byte.
        # The send above started on the Load page, so the saving may have
        # come back to it: its own button is then shown pressed and off.
        if self.current_page() != "page_pool_load":
            b.wait_new_page(lambda: b.click(self.button("pool_load")))
        self.assertEqual(self.current_page(), "page_pool_load")
        self.assertIn("backup.jxf", b.text("body"))
        self.assertIn("Kolvan A", b.text("body"))
        self.assertNotIn("loading a file discards them", b.text("body"))
        b.screenshot(os.path.join(ARTIFACTS, "jxset_pool_load.png"))
        self.back_in_jxset(lambda: b.click("xpath://a[contains(@href, \"'fn_0'\")]"), "back after loading")
        status, pool_file = self.download(admin)
        self.assertEqual(status, 200)
        with open(saved, "rb") as f:
            self.assertEqual(pool_file, f.read())

        # Upload the download: the pool comes back the same, its origin unknown.
        uploaded = os.path.join(self.workdir, "uploaded.jxf")
        with open(uploaded, "wb") as f:
            f.write(pool_file)
        b.wait_new_page(lambda: b.click(self.button("pool_load")))
        self.upload(uploaded, "back after the upload")
        self.assertEqual(self.download(admin), (200, pool_file))
        self.assertEqual([f for f in os.listdir(self.files) if f.startswith("upload_")], [])  # the upload is gone

        # A new pool of the first model at its newest firmware.
        b.wait_new_page(lambda: b.click(self.button("pool_new")))
        self.assertEqual(self.current_page(), "page_pool_new")
        b.screenshot(os.path.join(ARTIFACTS, "jxset_pool_new.png"))
        # The first model with a firmware to choose, at its newest firmware;
        # another model brings its own newest firmware.
        def firmware():
            return b.text("xpath:(//table[contains(@class, 'dialog')]//tr)[2]/td[2]")

        self.assertTrue(b.text(".bingosel").startswith("Kolvan A"), b.text(".bingosel"))
        self.assertEqual(firmware(), "3.6/3.7")
        b.wait_new_page(lambda: b.click("xpath://a[normalize-space(.)='Kolvan D']"))
        self.assertTrue(b.text(".bingosel").startswith("Kolvan D"), b.text(".bingosel"))
        self.assertNotIn("3.6/3.7", firmware())
        self.back_in_jxset(lambda: b.click(self.button("pool_create_new")), "back after the new pool")
        self.assertTrue(self.pool_state(admin).startswith("ok"), self.pool_state(admin))
        b.wait_for(lambda: b.exists(".pbxname"), "model name")
        self.assertTrue(b.text(".pbxname").startswith("Kolvan D"), b.text(".pbxname"))
        self.assertIn("No configuration - admin", title(b.source().encode("latin-1", "replace")))
        self.assertNoPageErrors()

    def post(self, sid, page, *fields):
        args = ["-d", "cur_page=" + hidden(page, "cur_page"), "-d", "post_cookie=" + hidden(page, "post_cookie")]
        for field in fields:
            args += ["--data-urlencode", field]
        return self.curl("/jxset?JXSID=" + sid, *args)

    def post_upload(self, sid, path):
        """Posts the file as the upload form does; a refused upload comes
        back to the application once to show its message: that page."""
        status, page = self.curl("/jxset?JXSID=" + sid, "-F", "userfile=@%s;type=application/jxf" % path)
        self.assertEqual((status, form_action(page)), (200, "/jxset?JXSID=" + sid), page)
        status, page = self.curl("/jxset?JXSID=" + sid)
        self.assertEqual(status, 200)
        return page

    def goto(self, sid, page, button):
        status, page = self.post(sid, page, button + "=1")
        self.assertEqual(status, 200, self.output("jxsock")[-3000:])
        return page

    def test_refused_names_uploads_and_files_change_nothing(self):
        self.start_pbx()
        admin = self.login("admin", ADMIN_PW)
        self.curl("/jxset?JXSID=" + admin)  # the session's pool comes with the application
        jobs = self.job_client()
        final = self.run_job(jobs, 'create num="3" job1="job_cfgpool 0 init %s KOLVAN_A 43 0" '
                                   'job2="job_cfgpool 0 save %s \\"a.jxf\\" clean" '
                                   'job3="job_cfgpool 0 origin %s file a.jxf"' % ((admin,) * 3))
        self.assertEqual(final["state"], "5", final)
        _, good = self.download(admin)
        files = sorted(os.listdir(self.files))

        # Save as with names outside the file directory: a message, no job.
        _, page = self.curl("/jxset?JXSID=" + admin)
        page = self.goto(admin, page, "pool_save_as")
        self.assertEqual(hidden(page, "cur_page"), "page_pool_save_as")
        for bad in ("../x", "a/b", 'x"y'):
            status, page = self.post(admin, page, "fn=" + bad, "ok=1")
            self.assertEqual(status, 200)
            self.assertNotEqual(form_action(page), "/job?JXSID=" + admin, bad)
            self.assertIn(b"This file name cannot be used", page, bad)
            self.assertEqual(sorted(os.listdir(self.files)), files)
        self.assertFalse(os.path.exists(os.path.join(self.workdir, "x.jxf")))

        # A random 20 kB upload and a truncated pool file: the pool stays.
        page = self.goto(admin, page, "pool_load")
        self.assertEqual(hidden(page, "cur_page"), "page_pool_load")
        noise = os.path.join(self.workdir, "noise.jxf")
        with open(noise, "wb") as f:
            f.write(os.urandom(20 * 1024))
        page = self.post_upload(admin, noise)
        self.assertIn(b"The uploaded file is not a configuration file", page, self.output("jxsock")[-3000:])
        self.assertEqual(self.download(admin), (200, good))
        truncated = os.path.join(self.workdir, "truncated.jxf")
        with open(truncated, "wb") as f:
            f.write(good[:len(good) * 2 // 3])
        status, page = self.curl("/jxset?JXSID=" + admin, "-F", "userfile=@%s;type=application/jxf" % truncated)
        self.assertEqual((status, form_action(page)), (200, "/job?JXSID=" + admin))
        done = self.follow_job(admin)
        self.assertIn(b"/images/job_err.gif", done)
        self.assertEqual(self.download(admin), (200, good))
        self.assertEqual(sorted(os.listdir(self.files)), files)

        # A posted name the table does not list, and the delete button of a
        # file that became a link meanwhile: refused, nothing removed.
        status, page = self.curl("/jxset?JXSID=" + admin)
        page = self.goto(admin, page, "pool_load")
        self.assertIn(b">a.jxf<", page)
        for bad in ("../files/a.jxf", "missing.jxf", "local.ljxf"):
            status, page = self.post(admin, page, "fn_0=" + bad)
            self.assertNotEqual(form_action(page), "/job?JXSID=" + admin, bad)
            self.assertIn(b"This file is not one of the listed configuration files", page, bad)
        delete = re.search(rb"do_submit_cf\(&#39;(vo\d+)&#39;,&#39;1&#39;,&#39;Delete%20this%20file", page).group(1)
        outside = os.path.join(self.workdir, "outside.jxf")
        with open(outside, "wb") as f:
            f.write(good)
        os.rename(os.path.join(self.files, "a.jxf"), os.path.join(self.workdir, "a.keep"))
        os.symlink(outside, os.path.join(self.files, "a.jxf"))
        status, page = self.post(admin, page, delete.decode() + "=1")
        self.assertIn(b"This file is not one of the listed configuration files", page)
        self.assertTrue(os.path.islink(os.path.join(self.files, "a.jxf")))
        self.assertTrue(os.path.exists(outside))
        self.assertNotIn(b"do_submit(&#39;fn_0&#39;", page)  # links are not listed
        os.remove(os.path.join(self.files, "a.jxf"))
        os.rename(os.path.join(self.workdir, "a.keep"), os.path.join(self.files, "a.jxf"))
        # A listed file is deleted by its button.
        status, page = self.curl("/jxset?JXSID=" + admin)
        page = self.goto(admin, page, "pool_load")
        delete = re.search(rb"do_submit_cf\(&#39;(vo\d+)&#39;,&#39;1&#39;,&#39;Delete%20this%20file", page).group(1)
        status, page = self.post(admin, page, delete.decode() + "=1")
        self.assertFalse(os.path.exists(os.path.join(self.files, "a.jxf")))

    def test_plain_user_gets_no_pool_files(self):
        self.start_pbx()
        anna = self.login("anna", ANNA_PW)
        status, page = self.curl("/jxset?JXSID=" + anna)
        self.assertEqual(form_action(page), "/job?JXSID=" + anna)  # the automatic read
        self.follow_job(anna)
        self.assertTrue(self.pool_state(anna).startswith("ok"), self.pool_state(anna))
        status, page = self.curl("/jxset?JXSID=" + anna, "-d", "return_page=@", "-d", "return_rebuild=1")
        self.assertEqual(hidden(page, "cur_page"), "top")
        for target in ("page_pool_load", "page_pool_save_as", "page_pool_new", "page_pool_pbx_recv"):
            status, page = self.curl("/jxset?JXSID=" + anna, "-d", "return_page=" + target)
            self.assertEqual(status, 200)
            self.assertNotEqual(hidden(page, "cur_page"), target)
            self.assertNotIn(b"Configuration files on the server", page)
        for ascii in (False, True):
            status, body = self.download(anna, ascii)
            self.assertEqual((status, body[:10].startswith(b"RI-Dir")), (404, False))
        # An upload posted all the same loads nothing.
        upload = os.path.join(self.workdir, "up.jxf")
        with open(upload, "wb") as f:
            f.write(b"RI-Dir web\n")
        status, page = self.curl("/jxset?JXSID=" + anna, "-F", "userfile=@%s;type=application/jxf" % upload)
        self.assertEqual(status, 200)
        self.assertNotEqual(form_action(page), "/job?JXSID=" + anna)
        self.assertEqual(sorted(os.listdir(self.files)), ["local.ljxf"])

    def test_names_from_the_pbx_and_from_files_show_as_text(self):
        self.start_pbx()
        b = self.browser
        admin = self.browser_login("admin", ADMIN_PW)
        b.open(self.url("/jxset?JXSID=" + admin))
        jobs = self.job_client()
        final = self.run_job(jobs, 'create num="3" job1="job_cfgpool 0 init %s KOLVAN_A 43 0" '
                                   'job2="job_cfgpool 0 save %s \\"%s\\" clean" '
                                   'job3="job_cfgpool 0 origin %s pbx local"' % (admin, admin, FILE_NAME, admin))
        self.assertEqual(final["state"], "5", final)
        self.assertTrue(os.path.exists(os.path.join(self.files, FILE_NAME)))
        self.assertEqual(self.cfg.ask('set_hex pool="%s" ogrp="19" ugrp="6" index="0" value="%s"'
                                      % (admin, hex_text(SCRIPT_NAME))), "ok")
        b.open(self.url("/jxset?JXSID=" + admin))
        b.wait_for(lambda: b.exists(".title_menubar"), "top page")
        self.assertIn("[%s]" % SCRIPT_NAME, b.title())
        b.wait_new_page(lambda: b.click(self.button("pool_load")))
        self.assertIn(FILE_NAME, b.text("body"))
        self.assertFalse(b.exists("img[src='x']"))
        self.back_in_jxset(lambda: b.click("xpath://a[contains(@href, \"'fn_0'\")]"), "back after loading")
        self.assertIn(FILE_NAME, b.title())
        b.screenshot(os.path.join(ARTIFACTS, "jxset_names_as_text.png"))
        self.assertNoPageErrors()


if __name__ == "__main__":
    main()
