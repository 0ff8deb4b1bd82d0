"""Choices and row names of the configuration pages in headless Chromium,
with jxsock, jxmedia and pbxsim playing a PBX whose firmware has
point-to-point groups and S0 choices for least-cost carriers: the group
list of a point-to-point port and a carrier's S0 list offer "-" and the
line indexes a line stands behind; a line list names a line without
number or description by its line number; the row-copy dialogs list the
other rows by their subscribers."""

import os

from browser import ARTIFACTS, BrowserTestCase
from jxharness import main
from test_pbx_config import ACCESS_CODE
from test_web_jxset import JxsetFixture

MODEL = "KOLVAN_B"
# ISDN line ports in slots 0 and 1; analogue ports and system-phone ports.
MODULES = "82,50,63,63,58"
LINK = "xpath://*[contains(@onclick, \"%s\")] | //a[contains(@href, \"%s\")]"
LABELLED = "xpath://*[(self::a or self::button) and contains(., '%s')]"


def text(value):
    return " ".join("%02X" % c for c in value.encode("latin-1") + b"\0")


# Line 0: the point-to-point main line of S0 port 0, described "Head", in
# group 2; line 1: multipoint on S0 port 2 without description.  Anna,
# Bob and Carol (21 to 23) on analogue ports.  Byte elements carry a
# closing 0.
STORE = [ACCESS_CODE,
         "5 0 0 00 00", "5 1 0 01 00", "5 2 0 " + text("Head"), "5 3 0 " + text("5551234"),
         "12 2 0 02 00",
         "60 3 0 FF 00",  # carrier 0 on no S0 line
         "5 0 1 02 00", "5 1 1 02 00", "5 3 1 " + text("5559876"),
         "10 0 16 01 00", "10 0 17 02 00", "10 0 18 03 00",
         "15 1 1 " + text("21"), "15 0 1 " + text("Anna"), "15 1 2 " + text("22"), "15 0 2 " + text("Bob"),
         "15 1 3 " + text("23"), "15 0 3 " + text("Carol")]

# Line 0 multipoint with number; line 2 multipoint with neither number nor
# description, the line the first ISDN extension's diversion goes out on.
ISDN_STORE = [ACCESS_CODE,
              "5 0 0 00 00", "5 1 0 02 00", "5 3 0 " + text("5551234"),
              "5 0 2 00 00", "5 1 2 02 00", "52 1 0 02 00"]


class RowChoicesTest(JxsetFixture, BrowserTestCase):

    def setUp(self):
        super().setUp()
        # The ISDN extensions' diversions are a page of firmware before the
        # diversion table.
        if "isdn" in self._testMethodName:
            self.start_with_store(ISDN_STORE, "--fw", "43.1", "--modules", MODULES, model=MODEL)
        else:
            self.start_with_store(STORE, "--fw", "49.0", "--modules", MODULES, model=MODEL)

    def options(self, name):
        """(value, text) of each option of a drop-down."""
        return [(o.get_attribute("value"), o.text.strip())
                for o in self.browser.find_all("select[name='%s'] option" % name)]

    def test_line_indexes_and_copy_rows(self):
        b = self.browser
        self.open_page("profi_lines")
        b.wait_new_page(lambda: b.click(LABELLED % "More options"))
        b.screenshot(os.path.join(ARTIFACTS, "row_choices_lines.png"))
        self.assertEqual(self.options("cfg_12_2_0"), [("0", "-"), ("2", "2 - Head")])

        self.open_page("profi_lcr")
        b.wait_new_page(lambda: b.click(LINK % ("edit_carrier_0", "edit_carrier_0")))
        self.assertEqual(self.options("cfg_60_3_0"), [("255", "-"), ("2", "2 - Head")])
        b.wait_new_page(lambda: b.select("name:cfg_60_3_0", ["2"]) or b.js("document.forms['mainform'].submit();"))
        b.wait_for(lambda: self.element_bytes(60, 3, 0)[:1] == [2], "the carrier's S0 choice stored")

        self.open_page("profi_wakeup")
        b.wait_new_page(lambda: b.click("xpath://a[@name='profi_wakeup_profi_wakeup_0'] | "
                                        "//img[@name='profi_wakeup_imgprofi_wakeup_0']"))
        b.screenshot(os.path.join(ARTIFACTS, "row_choices_wakeup_copy.png"))
        listed = [t for _, t in self.options("vt_lb_profi_wakeup")]
        self.assertEqual(listed, ["Bob (22)", "Carol (23)"])
        self.assertNotIn("", listed)
        self.assertNoPageErrors()

    def test_isdn_diversion_names_a_line_without_description_by_its_number(self):
        b = self.browser
        self.open_page("profi_div_isdn")
        b.screenshot(os.path.join(ARTIFACTS, "row_choices_div_isdn.png"))
        shown = [t for v, t in self.options("cfg_52_1_0") if v == "2"]
        self.assertEqual(shown, ["2"])
        self.assertEqual([t for _, t in self.options("cfg_52_1_1") if not t], [], "no blank line")
        self.assertNoPageErrors()


if __name__ == "__main__":
    main()
