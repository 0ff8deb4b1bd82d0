"""The call-charge pages of the configuration application in headless
Chromium, with jxsock, jxmedia and pbxsim: the charge settings and the
extension limits show the configuration read from the PBX; one charge
factor and one extension's limit saved on the pages are the only elements
"send changes" writes to the PBX."""

import os

from browser import ARTIFACTS, BrowserTestCase
from jxharness import main
from test_pbx_config import ACCESS_CODE
import test_pbx_module_pages
from test_web_jxset import JxsetFixture

MODEL = "KOLVAN_D"  # firmware 70: decimal amounts and limit modes
MODULES = test_pbx_module_pages.MODULES  # with analogue ports
SEND = "xpath://button[contains(@onclick, \"'pool_pbx_send'\")]"


class CostPagesTest(JxsetFixture, BrowserTestCase):

    def setUp(self):
        super().setUp()
        # Two currency places, the symbol "EUR", a base factor of 6 cents
        # (0,06), limits in money; ports 0-23 with subscribers 1-24 and a
        # cost limit of 12,50 for each (the PBX closes bytes and words with
        # a zero byte).
        lines = [ACCESS_CODE, "3 11 0 02 00", "3 6 0 45 55 52 00", "3 5 0 06 00 00", "3 16 0 01 00"]
        lines += ["10 0 %d %02x 00" % (p, p + 1) for p in range(24)]
        lines += ["16 1 %d e2 04 00 00 00" % s for s in range(1, 25)]
        self.start_with_store(lines, "--fw", "70", "--modules", MODULES, model=MODEL)

    def save(self, name, text):
        b = self.browser
        field = b.find("name:" + name)
        field.clear()
        field.send_keys(text)
        b.wait_new_page(lambda: field.submit())
        b.wait_for(lambda: b.exists("name:" + name), "the page again")

    def test_charge_factor_and_limit_are_sent_alone(self):
        b = self.browser
        self.open_page("profi_connection_list")
        b.screenshot(os.path.join(ARTIFACTS, "cost_settings.png"))
        self.assertEqual(b.value("cfg_3_6_0"), "EUR")
        self.assertEqual(b.value("cfg_3_5_0_0"), "0,06")
        self.assertIn("Call charges", b.text("body"))
        self.assertNotIn("blue", b.attr(SEND, "style") or "")

        self.save("cfg_3_5_0_0", "0,09")
        self.assertEqual(b.value("cfg_3_5_0_0"), "0,09")
        self.assertEqual(self.element_bytes(3, 5, 0), [0x09, 0x00, 0x00])
        written = self.send_changes()
        self.assertEqual(written, ["store 3 5 0 09 00 00"], written)

        self.open_page("profi_costs_limit")
        b.screenshot(os.path.join(ARTIFACTS, "cost_limits.png"))
        limits = [e.get_attribute("name") for e in b.find_all("input[name^='cfg_16_1_']")]
        self.assertTrue(limits, "extension rows")
        name = limits[0]
        index = int(name.split("_")[3])
        self.assertEqual(b.value(name), "12,50")
        self.save(name, "7,5")
        self.assertEqual(b.value(name), "7,50")
        written = self.send_changes()
        self.assertEqual(written, ["store 16 1 %d ee 02 00 00 00" % index], written)
        self.assertNoPageErrors()


if __name__ == "__main__":
    main()
