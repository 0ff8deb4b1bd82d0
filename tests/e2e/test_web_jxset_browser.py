"""The configuration application and its job page in headless Chromium,
with jxsock, jxmedia and pbxsim: a user's first visit goes through the job
page, which reads the PBX and posts the browser back; cancel on the job
page ends the job failed with a back button; the administrator's print
selection selects all pages with one click."""

import os

from browser import ARTIFACTS, BrowserTestCase
from jxharness import main
from mediatools import wait_for
from test_web_jxset import JxsetFixture
from webapps import ADMIN_PW, ANNA_PW


class WebJxsetBrowserTest(JxsetFixture, BrowserTestCase):
    def pace(self, baud):
        """Sets the PBX's line speed (0: full speed) and waits until pbxsim took it."""
        def taken():
            with open(self.simlog) as f:
                return f.read().count("pace %d\n" % baud)

        before = taken()
        self.sim.stdin.write(b"pace %d\n" % baud)
        self.sim.stdin.flush()
        self.assertTrue(wait_for(lambda: taken() > before, timeout=30), "pbxsim never took pace %d" % baud)

    def hold_read(self):
        """The PBX answers at 1200 baud until release_read(): its listing
        then takes minutes, and a quick read would post the job page back
        before the browser showed it."""
        self.pace(1200)

    def release_read(self):
        self.pace(0)

    def test_first_visit_reads_the_pbx_through_the_job_page(self):
        # A right that gives her a page: her own settings, to be sent.
        self.anna_rights = '<right name="pd">1</right>'
        self.start_all("--fw", "43.1", "--generate", "3000")
        b = self.browser
        anna = self.browser_login("anna", ANNA_PW)
        self.hold_read()
        b.open(self.url("/jxset?JXSID=" + anna))
        # The job page: a progress bar and a cancel button while the PBX is read.
        b.wait_for(lambda: "/job" in b.driver.current_url and b.exists("xpath://input[@value='Cancel']"),
                   "job page")
        self.assertEqual(b.title(), "Data transfer")
        b.screenshot(os.path.join(ARTIFACTS, "job_page.png"))
        self.release_read()
        # Done: the page posts itself back to the application.
        b.wait_for(lambda: "/jxset" in b.driver.current_url and b.exists(".title_menubar"),
                   "back in the configuration", timeout=90)
        self.assertTrue(self.pool_state(anna).startswith("ok"), self.pool_state(anna))
        self.assertEqual(b.title(), "Configuration of the PBX - anna")
        # Back on the first page her rights give.
        self.assertEqual(b.value("cur_page"), "personal_diversions")
        self.assertTrue(b.text(".title_sub").startswith("Kolvan A V"), b.text(".title_sub"))
        self.assertTrue(b.exists("name:pool_pbx_send") and b.exists("name:print"))
        self.assertFalse(b.exists("name:pool_pbx_recv") or b.exists("name:pool_load"))
        b.screenshot(os.path.join(ARTIFACTS, "jxset_personal.png"))
        self.assertNoPageErrors()

    def test_admin_top_page_leads_to_a_configuration(self):
        self.start_all("--fw", "43.1")
        b = self.browser
        admin = self.browser_login("admin", ADMIN_PW)
        b.open(self.url("/jxset?JXSID=" + admin))
        # No pool: the three ways to a configuration, and no page menu.
        b.wait_for(lambda: b.exists(".title_menubar"), "top page")
        self.assertIn("There is no configuration yet.", b.text("body"))
        def way(name):
            return "xpath://button[contains(@onclick, \"'%s'\")]" % name

        for name in ("main_pool_pbx_recv", "main_pool_new", "main_pool_load"):
            self.assertTrue(b.exists(way(name)), name)
        self.assertFalse(b.exists("#ajax_profi_sidebar"))
        b.screenshot(os.path.join(ARTIFACTS, "jxset_top_nopool.png"))
        # The way in leads to the receive page; its full read runs the job and
        # ends on the top page, which names the model and shows the page menu.
        b.wait_new_page(lambda: b.click(way("main_pool_pbx_recv")))
        self.assertEqual(b.find("name:cur_page").get_attribute("value"), "page_pool_pbx_recv")
        b.click(way("pool_load_force"))
        b.wait_for(lambda: "/jxset" in b.driver.current_url and b.exists(".pbxname"),
                   "back on the top page", timeout=90)
        self.assertTrue(b.text(".pbxname").startswith("Kolvan A"), b.text(".pbxname"))
        self.assertIn("The configuration of the PBX, page by page.", b.text("body"))
        self.assertTrue(b.exists("#ajax_profi_sidebar .pagemenu"))
        menu = b.text("#ajax_profi_sidebar")
        for entry in ("Incoming calls", "Outgoing calls", "Maintenance"):
            self.assertIn(entry, menu)
        self.assertNotIn("Network", menu)  # no LAN module
        self.assertFalse(b.exists(way("main_pool_new")))
        b.screenshot(os.path.join(ARTIFACTS, "jxset_top.png"))
        self.assertNoPageErrors()

    def test_cancel_on_the_job_page(self):
        self.start_all("--fw", "43.1", "--generate", "30000")
        b = self.browser
        anna = self.browser_login("anna", ANNA_PW)
        self.hold_read()
        b.open(self.url("/jxset?JXSID=" + anna))
        cancel = "xpath://input[@value='Cancel']"
        # The job page asks again for its progress by itself: at once on the
        # page that created the job, then every few seconds.  The cancel is
        # meant for a page showing the running job's progress; one replaced
        # meanwhile has its button found again on the new one.
        b.wait_for(lambda: "/job" in b.driver.current_url and b.exists(cancel) and
                   b.js("return document.body && document.body.getAttribute('onload')") == "auto_submit(3000)",
                   "job page of the running job")
        b.click(cancel)
        b.wait_for(lambda: b.exists("xpath://button[text()='Back']"), "failed job", timeout=60)
        self.assertTrue(b.exists("img[src='/images/job_err.gif']"))
        self.assertFalse(b.exists(cancel))
        b.screenshot(os.path.join(ARTIFACTS, "job_cancelled.png"))
        self.assertNoPageErrors()

    def test_print_selection_selects_all(self):
        self.start_all("--fw", "43.1")
        jobs = self.job_client()
        b = self.browser
        admin = self.browser_login("admin", ADMIN_PW)
        b.open(self.url("/jxset?JXSID=" + admin))
        final = self.run_job(jobs, 'create num="2" job1="job_cfgpool 0 init %s KOLVAN_A 43 0" '
                                   'job2="job_cfgpool 0 origin %s pbx local"' % (admin, admin))
        self.assertEqual(final["state"], "5", final)
        b.open(self.url("/jxset?JXSID=" + admin))
        b.wait_new_page(lambda: b.click("xpath://button[span='Print']"))
        boxes = "input[type=checkbox][id^=cb_pp_]"
        count = len(b.find_all(boxes))
        self.assertGreater(count, 13)  # more than one table of 13
        # The HTML selection in tables of 13, then the PDF selection (the key page).
        self.assertEqual(len(b.find_all("table.pp")), (count - 1 + 12) // 13 + 1)
        self.assertFalse(any(box.is_selected() for box in b.find_all(boxes)))
        b.wait_new_page(lambda: b.click("xpath://button[span='Select all']"))
        # The HTML selection's own button: every page but the key page (PDF).
        self.assertEqual([box.get_attribute("id") for box in b.find_all(boxes) if not box.is_selected()],
                         ["cb_pp_profi_systel_keys"])
        # One box unticked submits the page at once.
        b.wait_new_page(lambda: b.click("id:cb_pp_profi_lines"))
        self.assertFalse(b.find("id:cb_pp_profi_lines").is_selected())
        self.assertEqual(sum(box.is_selected() for box in b.find_all(boxes)), count - 2)
        b.screenshot(os.path.join(ARTIFACTS, "jxset_print_selection.png"))
        self.assertNoPageErrors()


if __name__ == "__main__":
    main()
