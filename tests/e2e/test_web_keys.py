"""The key editor of system phones in headless Chromium, on the demo
application's page "keys" (tests/e2e/hosts/demo_keys.cpp): the grid shows
the keys with their labels escaped and coloured, a clicked key opens its
function chooser and colour panel, a chosen function and a typed label are
stored, a colour button recolours the key and writes the user's choice to
users.xml, and the tools tab offers the key tools."""

import os

from browser import BrowserTestCase, unittest
from webdemo import WebHostMixin


class KeyEditorBrowserTest(WebHostMixin, BrowserTestCase):
    def setUp(self):
        super().setUp()
        self.start_web_host(period_csecs=3000)
        self.b = self.browser

    def tearDown(self):
        self.assertNoPageErrors()
        super().tearDown()

    def submit(self, action):
        self.b.wait_new_page(action)

    def key_button(self, position, port=0, side=0):
        return "xpath://button[contains(@onclick, \"'pkey_40_%d_%d_%d'\")]" % (position, port, side)

    def label_input(self, position, port=0):
        return "name:cfg_40_%d_%d_100" % (position, port)

    def open_keys(self):
        b = self.b
        b.login(self.url("/login.html"), "demo", "secret")
        self.submit(lambda: b.js("var f = document.forms['mainform']; f.jump_page.value = 'keys'; f.submit();"))
        self.assertEqual(b.title(), "Keys")

    def test_grid_function_label_and_colour(self):
        b = self.b
        self.open_keys()
        self.assertTrue(b.exists("table.keybox"))
        # Twenty keys on two levels; the second level is marked with the shift image.
        self.assertEqual(len(b.find_all("xpath://button[contains(@onclick, \"'pkey_40_\")]")), 20)
        self.assertEqual(len(b.find_all("img[alt='Shift']")), 10)
        # A direct-call key without a label shows the subscriber; labels stay text.
        self.assertEqual(b.attr(self.label_input(0), "value"), "Sales")
        self.assertEqual(b.attr(self.label_input(1), "value"), "<b>O'Brien</b>")
        self.assertIn("color: rgb(255, 0, 0)", b.attr(self.label_input(1), "style"))
        self.assertFalse(b.exists("#keylayout b"))

        # A click selects the key and opens its function chooser and colours.
        self.submit(lambda: b.click(self.key_button(2)))
        self.assertTrue(b.exists("table.key_function"))
        self.assertIn("bingosel", b.attr(self.key_button(2) + "/ancestor::td[1]", "class"))
        self.assertEqual(len(b.find_all("button.flatbtn")), 40)

        # Choosing a function stores it: the key is named after it.
        self.submit(lambda: b.click("xpath://table[contains(@class,'key_function')]//*[text()='cfg_key_val_3']"))
        self.assertEqual(b.text(self.key_button(2)), "cfg_key_val_3")
        # A typed label is kept.
        self.submit(lambda: (b.type(self.label_input(2), "Night", commit=False),
                             b.js("document.forms['mainform'].submit();")))
        self.assertEqual(b.attr(self.label_input(2), "value"), "Night")

        # The first text colour of the palette recolours the label and is remembered.
        self.submit(lambda: b.click("button.flatbtn"))
        self.assertIn("color: rgb(226, 145, 145)", b.attr(self.label_input(2), "style"))
        with open(os.path.join(self.workdir, "users.xml"), encoding="latin-1") as f:
            users = f.read()
        self.assertIn("jxset:btn_style:type_3:fg", users)
        self.assertIn("e29191", users)

    def test_tools_tab_shows_both_phones_and_the_tools(self):
        b = self.b
        self.open_keys()
        self.submit(lambda: b.click("xpath://table[contains(@class,'tabunsel')]//*[text()='text_key_edit_tools'] | "
                                    "//*[contains(@class,'tabunsel')]//*[text()='text_key_edit_tools'] | "
                                    "//*[contains(@class,'tabunsel') and text()='text_key_edit_tools']"))
        self.assertEqual(len(b.find_all("table.keybox")), 2)
        for tool in ("text_key_tool_copy", "text_key_tool_exchange", "text_key_tool_duplicate"):
            self.assertTrue(b.exists("xpath://button[span='%s']" % tool), tool)
        # The copy tool: the left key, then the right one.
        self.submit(lambda: b.click("xpath://button[span='text_key_tool_copy']"))
        self.assertIn("text_key_tool_step_val_0", b.source())
        self.submit(lambda: b.click(self.key_button(0)))
        # Both sides show the first phone until another is chosen on the right.
        self.submit(lambda: b.click(self.key_button(5, 0, side=1)))
        self.assertEqual(b.attr("name:cfg_40_5_0_100", "value"), "Sales")


if __name__ == "__main__":
    unittest.main()
