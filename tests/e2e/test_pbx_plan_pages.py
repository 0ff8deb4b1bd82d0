"""The number plan, groups and internal ISDN device pages of the
configuration application in headless Chromium, with jxsock, jxmedia and
pbxsim playing a PBX with a free numbering plan and internal ISDN buses:
each page shows the PBX's values; one edit saved on a page is the one
element that "send" writes to the PBX; a number that is the beginning of
another is refused with the error mark and nothing of that post is kept;
a range typed as "5-3" fills three subscribers."""

import os

from browser import ARTIFACTS, BrowserTestCase
from jxharness import main
from test_pbx_config import ACCESS_CODE
from test_web_jxset import JxsetFixture

MODEL = "KOLVAN_F"
MODULES = "85,48"  # the base module, a module with two internal ISDN buses
BUTTON = "xpath://button[contains(@onclick, \"'%s'\")]"
SEND = BUTTON % "pool_pbx_send"


def hex_text(value):
    return " ".join("%02X" % b for b in value.encode("latin-1") + b"\0")


# (The markup calls alert without parentheses: the choosers read the number
# of a typed "name (number)" after the first parenthesis.)
NUMBERS = {1: ("21", "Anna"), 2: ("22", "Bert"), 3: ("23", "Cleo"), 4: ("24", "<img src=x onerror=alert`1`>"),
           5: ("60", "Sales")}
STORE = [ACCESS_CODE] \
    + ["15 1 %d %s" % (i, hex_text(n)) for i, (n, _) in NUMBERS.items()] \
    + ["15 0 %d %s" % (i, hex_text(t)) for i, (_, t) in NUMBERS.items()] \
    + ["28 0 0 05 00",  # group 0 is called as subscriber 5 ("60")
       "28 4 0 01 02 00 00 00 00 00 00 00 00 00",  # with Anna and Bert
       "9 0 0 01 00", "9 1 0 03 00", "9 2 0 00 00", "9 3 0 00 00", "9 4 0 00 00",
       "9 0 1 01 00", "9 1 1 04 00", "9 2 1 00 00", "9 3 1 00 00", "9 4 1 00 00"] \
    + ["28 %d %d 00 00" % (u, j) for j in range(20) for u in (0, 2, 3) if (u, j) != (0, 0)]  # Cleo and 24 on an internal bus


class PlanPagesTest(JxsetFixture, BrowserTestCase):

    def setUp(self):
        super().setUp()
        self.start_with_store(STORE, "--fw", "70", "--modules", MODULES, model=MODEL)

    def text_of(self, ogrp, ugrp, index):
        data = bytes(self.element_bytes(ogrp, ugrp, index))
        return data.split(b"\0")[0].decode("latin-1")

    def submit(self, name):
        b = self.browser
        b.wait_new_page(lambda: b.find("name:" + name).submit())
        b.wait_for(lambda: b.exists("name:" + name), "the page again")

    def type_into(self, name, value):
        field = self.browser.find("name:" + name)
        field.clear()
        field.send_keys(value)

    def send_and_written(self):
        """Sends the changes; the elements the PBX stored."""
        b = self.browser
        before = self.stored_lines()
        self.assertIn("blue", b.attr(SEND, "style") or "", "changes to send")
        b.wait_new_page(lambda: b.click(SEND))
        b.wait_for(lambda: "/jxset" in b.driver.current_url and b.exists(".title_menubar"), "sent", timeout=90)
        return self.stored_lines()[len(before):]

    def page_errors(self):
        """Console errors other than the subscriber icons the web images lack."""
        return [e for e in self.browser.console_errors() if "/images/user_" not in e]

    def test_number_plan_shows_checks_and_expands(self):
        b = self.browser
        self.open_page("profi_number_plan")
        b.screenshot(os.path.join(ARTIFACTS, "plan_numbers.png"))
        # A plan wider than the window scrolls in its own box; the page
        # keeps the window's width.
        box = b.find("xpath://input[@name='profi_number_plan']/parent::div")
        plan = b.find("xpath://input[@name='profi_number_plan']/following-sibling::table")
        self.assertGreater(b.js("return arguments[0].offsetWidth;", plan),
                           b.js("return arguments[0].clientWidth;", box))
        self.assertGreater(b.js("return arguments[0].scrollWidth - arguments[0].clientWidth;", box), 0)
        self.assertLessEqual(b.js("return document.documentElement.scrollWidth;"), b.js("return window.innerWidth;"))
        for i, (number, name) in NUMBERS.items():
            self.assertEqual(b.value("cfg_15_1_%d" % i), number)
            self.assertEqual(b.value("cfg_15_0_%d" % i), name[:12])
        self.assertNotIn("collide", b.text("body"))
        self.assertEqual(b.dialogs(), [], "the name stays text")

        # "211" beside "21": refused with the mark; nothing of the post is kept.
        self.type_into("cfg_15_1_6", "211")
        self.type_into("cfg_15_0_6", "Ella")
        self.type_into("cfg_15_0_2", "Berta")
        self.submit("cfg_15_1_6")
        self.assertEqual(b.value("cfg_15_1_6"), "211")
        self.assertIn("inputelementerror", b.attr("name:cfg_15_1_6", "class"))
        self.assertNotIn("inputelementerror", b.attr("name:cfg_15_1_1", "class"))
        self.assertIn("beginning of another number", b.text("body"))
        self.assertEqual(self.text_of(15, 1, 6), "")
        self.assertEqual(self.text_of(15, 0, 6), "")
        self.assertEqual(self.text_of(15, 0, 2), "Bert")
        self.assertNotIn("blue", b.attr(SEND, "style") or "", "nothing changed")
        # Shown once: the page built anew shows the PBX's plan.
        self.open_page("profi_number_plan")
        self.assertEqual(b.value("cfg_15_1_6"), "")
        self.assertEqual(b.value("cfg_15_0_2"), "Bert")

        # One name changed: the one element the PBX gets.
        self.type_into("cfg_15_0_2", "Berta")
        self.submit("cfg_15_0_2")
        self.assertEqual(b.value("cfg_15_0_2"), "Berta")
        written = self.send_and_written()
        self.assertEqual(written, ["store 15 0 2 " + hex_text("Berta").lower()], written)

        # A range fills the subscribers from the one it was typed into.
        self.open_page("profi_number_plan")
        self.type_into("cfg_15_1_10", "5-3")
        self.type_into("cfg_15_0_10", "Room")
        self.submit("cfg_15_1_10")
        b.screenshot(os.path.join(ARTIFACTS, "plan_numbers_range.png"))
        for i, n in ((10, "5"), (11, "4"), (12, "3")):
            self.assertEqual(b.value("cfg_15_1_%d" % i), n)
            self.assertEqual(b.value("cfg_15_0_%d" % i), "Room " + n)
            self.assertEqual(self.text_of(15, 1, i), n)
        self.assertEqual(b.value("cfg_15_1_13"), "")
        written = self.send_and_written()
        self.assertEqual(sorted(written), sorted(
            ["store 15 1 %d %s" % (i, hex_text(n).lower()) for i, n in ((10, "5"), (11, "4"), (12, "3"))]
            + ["store 15 0 %d %s" % (i, hex_text("Room " + n).lower()) for i, n in ((10, "5"), (11, "4"), (12, "3"))]))
        self.assertEqual(self.page_errors(), [])

    def test_group_member_added_is_sent_alone(self):
        b = self.browser
        self.open_page("profi_groups")
        b.screenshot(os.path.join(ARTIFACTS, "plan_groups.png"))
        self.assertEqual(b.value("cfg_28_0_0_0"), "Sales (60)")
        self.assertIn("Anna (21)", b.text("#ajax_cfg_28_4_0_0"))
        self.assertIn("Bert (22)", b.text("#ajax_cfg_28_4_0_0"))
        self.assertNotIn("blue", b.attr(SEND, "style") or "", "building the page changed nothing")

        b.click("xpath://a[contains(@href, \"'cfg_28_4_0_0','o'\")]")
        cleo = "xpath://div[@id='ajax_cfg_28_4_0_0']//a[contains(., 'Cleo (23)')]"
        b.wait_for(lambda: b.exists(cleo), "the subscribers to add")
        # A name with markup is shown as text.
        self.assertIn(NUMBERS[4][1], b.text("#ajax_cfg_28_4_0_0"))
        self.assertEqual(b.dialogs(), [])
        b.click(cleo)
        b.wait_for(lambda: self.element_bytes(28, 4, 0)[:4] == [1, 2, 3, 0], "the member stored")
        self.open_page("profi_groups")
        self.assertIn("Cleo (23)", b.text("#ajax_cfg_28_4_0_0"))
        written = self.send_and_written()
        self.assertEqual(len(written), 1, written)
        self.assertTrue(written[0].startswith("store 28 4 0 01 02 03" + " 00" * 8), written)
        self.assertEqual(self.page_errors(), [])

    def test_isdn_device_option_is_sent_alone(self):
        b = self.browser
        self.open_page("profi_isdn_devices")
        b.screenshot(os.path.join(ARTIFACTS, "plan_isdn.png"))
        chooser = next(f for f in b.find_all("input[name^='cfg_wt_'][name$='_0_1']")
                       if f.get_attribute("value") == "Cleo (23)")
        bus = int(chooser.get_attribute("name").split("_")[2])
        zero = "id:cb_cfg_wt_%d_0_3" % bus
        self.assertFalse(b.find(zero).is_selected())
        self.assertEqual(b.value("cfg_wt_%d_1_1" % bus), NUMBERS[4][1] + " (24)")
        self.assertEqual(b.dialogs(), [], "a name with markup is shown as text")
        self.assertTrue(b.exists("name:cfg_wt_%d_2_1" % bus), "an empty entry to add a device")
        self.assertFalse(b.exists("name:cfg_wt_%d_2_4" % bus), "without type")
        self.assertNotIn("blue", b.attr(SEND, "style") or "")
        b.click(zero)
        b.wait_new_page(lambda: b.find("name:cfg_wt_%d_0_3" % bus).submit())
        b.wait_for(lambda: b.exists(zero) and b.find(zero).is_selected(), "the option shown set")
        self.assertEqual(self.element_bytes(9, 3, 0)[:1], [1])
        written = self.send_and_written()
        self.assertEqual(written, ["store 9 3 0 01 00"], written)
        self.assertEqual(self.page_errors(), [])


if __name__ == "__main__":
    main()
