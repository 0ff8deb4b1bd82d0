"""The key and diversion pages of the configuration application in headless
Chromium, with jxsock, jxmedia and pbxsim, over a pool of the model's
defaults for the local PBX: the key page shows the system phone's keys, a
label typed on a key is kept in the pool without touching the key's
function, and the user diversions page lists the subscribers."""

import os

from browser import ARTIFACTS, BrowserTestCase
from jxharness import main
from test_web_jxset import JxsetFixture
from webapps import ADMIN_PW


class PhonePagesTest(JxsetFixture, BrowserTestCase):

    def setUp(self):
        super().setUp()
        self.start_all("--fw", "43.1")
        self.sid = self.browser_login("admin", ADMIN_PW)
        self.browser.open(self.url("/jxset?JXSID=" + self.sid))  # the session's pool
        # A pool of the model's defaults (with system phones) for the local PBX.
        final = self.run_job(self.job_client(), 'create num="2" job1="job_cfgpool 0 init %s KOLVAN_A 43 0" '
                                                'job2="job_cfgpool 0 origin %s pbx local"' % (self.sid, self.sid))
        self.assertEqual(final["state"], "5", final)

    def test_key_label_and_diversion_are_stored(self):
        b = self.browser
        self.open_page("profi_systel_keys")
        labels = b.find_all("input[name$='_100']")
        self.assertTrue(labels, "the key grid's label inputs")
        name = labels[0].get_attribute("name")
        group, subgroup, index = (int(x) for x in name.split("_")[1:4])
        b.screenshot(os.path.join(ARTIFACTS, "phone_keys.png"))
        field = b.find("name:" + name)
        field.clear()
        field.send_keys("Desk")
        b.wait_new_page(lambda: field.submit())
        b.wait_for(lambda: b.value(name) == "Desk", "the label shown again")
        # The label lives in the pool: the page built anew shows it, the key's function stays.
        function = self.element_bytes(group, subgroup, index)
        self.open_page("profi_systel_keys")
        self.assertEqual(b.value(name), "Desk")
        self.assertEqual(self.element_bytes(group, subgroup, index), function)

        self.open_page("profi_div_user")
        b.screenshot(os.path.join(ARTIFACTS, "phone_div_user.png"))
        self.assertIn("11", b.text("body"))
        self.assertEqual(b.console_errors(), [])
        self.assertEqual(b.dialogs(), [])


if __name__ == "__main__":
    main()
