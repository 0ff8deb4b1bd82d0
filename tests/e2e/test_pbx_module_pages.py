"""The hardware modules page of the configuration application in headless
Chromium, with jxsock, jxmedia and pbxsim playing a PBX with module slots:
a configuration read from the PBX opens locked; unlocked, two clicks
exchange the modules of two slots in the session's pool, and clicking the
source twice changes nothing; a module chosen for a slot recomputes the
page.  A configuration from a file offers no unlock."""

import os

from browser import ARTIFACTS, BrowserTestCase
from jxharness import main
from test_web_jxset import JxsetFixture
from webapps import ADMIN_PW

MODEL = "KOLVAN_B"
MODULES = "82,50,63,63,58"  # S0 ports in slot 1, analogue ports in slot 4
BUTTON = "xpath://button[contains(@onclick, \"'%s'\")]"


class ModulePagesTest(JxsetFixture, BrowserTestCase):

    def setUp(self):
        super().setUp()
        self.start_all("--fw", "43.1", "--modules", MODULES, model=MODEL)
        self.sid = self.browser_login("admin", ADMIN_PW)

    def module(self, slot):
        """The module the page shows chosen for the slot."""
        return self.browser.value("cfg_wt_%d_0_1" % slot)

    def press(self, button_id):
        b = self.browser
        b.wait_new_page(lambda: b.click(BUTTON % button_id))
        b.wait_for(lambda: b.value("cur_page") == "profi_hardware", "the hardware page again")

    def test_unlock_and_exchange_two_slots(self):
        b = self.browser
        self.read_pbx()
        self.open_page("profi_hardware")
        self.assertTrue(b.exists(BUTTON % "hw_edit"), "the unlock button")
        self.assertFalse(b.exists(BUTTON % "swap_1"), "no exchange while locked")
        self.assertNotIn('name="cfg_wt_1_0_1"', b.driver.page_source, "module lists locked")

        self.press("hw_edit")
        source = next(slot for slot in range(15) if b.exists(BUTTON % ("swap_%d" % slot)))
        self.press("swap_%d" % source)
        self.press("swap_%d" % source)
        shown = {slot: self.module(slot) for slot in range(15) if b.exists("name:cfg_wt_%d_0_1" % slot)}
        # The source clicked twice cancels.
        self.press("swap_%d" % source)
        self.press("swap_%d" % source)
        self.assertEqual({slot: self.module(slot) for slot in shown}, shown)

        self.press("swap_%d" % source)
        target = next(slot for slot in shown if shown[slot] != shown[source] and
                      b.exists(BUTTON % ("swap_%d" % slot)))
        self.press("swap_%d" % target)
        expected = dict(shown)
        expected[source], expected[target] = shown[target], shown[source]
        self.assertEqual({slot: self.module(slot) for slot in shown}, expected)
        b.screenshot(os.path.join(ARTIFACTS, "hardware_swapped.png"))
        self.assertEqual(b.console_errors(), [])
        self.assertEqual(b.dialogs(), [])

    def test_module_choice_recomputes_the_page(self):
        b = self.browser
        self.read_pbx()
        self.open_page("profi_hardware")
        self.press("hw_edit")
        offered = b.js("return Array.from(document.getElementsByName('cfg_wt_0_0_1')[0].options)"
                       ".map(o => o.value);")
        self.assertIn("81", offered)
        # The choice posts the page: the second pass recomputes it for the
        # new module, whose type list is fixed and which has an S0 bus list.
        b.wait_new_page(lambda: b.select("name:cfg_wt_0_0_1", ["81"]))
        b.wait_for(lambda: b.value("cur_page") == "profi_hardware", "the hardware page again")
        for opened in ("after the choice", "opened again"):
            self.assertFalse(b.exists("name:cfg_wt_0_0_1"), opened)
            self.assertTrue(b.exists("name:cfg_wt_0_0_2"), opened)
            self.open_page("profi_hardware")
        self.assertEqual(b.console_errors(), [])

    def test_configuration_from_a_file_offers_no_unlock(self):
        b = self.browser
        self.read_pbx()
        final = self.run_job(self.job_client(), 'create num="1" job1="job_cfgpool 0 origin %s file test.cfg"'
                             % self.sid)
        self.assertEqual(final["state"], "5", final)
        self.open_page("profi_hardware")
        self.assertFalse(b.exists(BUTTON % "hw_edit"))
        self.assertTrue(b.exists("xpath://button[contains(@onclick, \"'swap_\")]"), "exchange offered at once")
        self.assertIn('name="cfg_wt_1_0_1"', b.driver.page_source, "editable module lists")


if __name__ == "__main__":
    main()
