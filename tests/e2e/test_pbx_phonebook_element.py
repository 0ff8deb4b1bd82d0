"""The phone-book element of the configuration pages in a real browser: the
widget sample host shows it over a pool with a model's factory defaults
(tests/e2e/hosts/pbx_elements_sample.cpp), served with the real
web/lib/jsfuncs.js; a new entry is typed, the page posts and lists it,
letters filter, a refused name is reported and changes nothing, and the
delete button empties the entry's inputs in the browser."""

from selenium.webdriver.common.keys import Keys

from browser import BrowserTestCase, unittest
from widgethost import WidgetHost


class PhonebookElementTest(BrowserTestCase):
    def setUp(self):
        super().setUp()
        self.host = WidgetHost(self, ("phonebook",))
        self.b = self.browser
        self.b.open(self.host.url("/sample"))
        self.assertEqual(self.b.title(), "Phone book")

    def tearDown(self):
        self.assertNoPageErrors()
        super().tearDown()

    def submit_from(self, name):
        self.b.wait_new_page(lambda: self.b.find("name:" + name).send_keys(Keys.ENTER))

    def new_entry(self, name, number):
        self.b.type("name:cfg_30_1_" + self.b.value("pb_ee"), number, commit=False)
        field = "cfg_30_0_" + self.b.value("pb_ee")
        self.b.type("name:" + field, name, commit=False)
        self.submit_from(field)

    def listed_names(self):
        return [e.get_attribute("value") for e in self.b.find_all("input.inputelement[size='14'][name^='cfg_30_0_']")]

    def test_new_entries_are_listed_filtered_and_checked(self):
        b = self.b
        # An empty book: entry 0 is offered, nothing is listed, no letter is marked.
        self.assertEqual(b.value("pb_ee"), "0")
        self.assertEqual(self.listed_names(), [])
        self.new_entry("Zora", "0301234")
        # The new entry is shown at once through the mask; the next free one is offered.
        self.assertEqual(b.value("sm"), "Zora")
        self.assertEqual(self.listed_names(), ["Zora"])
        self.assertEqual(b.value("pb_ee"), "1")
        self.assertEqual(b.attr("xpath://a[text()='Z']", "class"), "bingosel")
        self.assertEqual(b.attr("xpath://a[text()='B']", "class"), "bingounsel")
        self.new_entry("Berta", "12")
        self.assertEqual(self.listed_names(), ["Berta"])
        # "Show all" lists both; a letter filters.
        b.wait_new_page(lambda: b.click("xpath://button[span[text()='text_show_all']]"))
        self.assertEqual(self.listed_names(), ["Zora", "Berta"])
        b.wait_new_page(lambda: b.click("xpath://a[text()='Z']"))
        self.assertEqual(self.listed_names(), ["Zora"])

        # A name with markup is refused with a message and changes nothing.
        b.wait_new_page(lambda: b.click("xpath://button[span[text()='text_show_all']]"))
        b.type("name:cfg_30_0_0", "<b>Zora</b>", commit=False)
        self.submit_from("cfg_30_0_0")
        self.assertIn("text_pb_name_refused", b.source())
        self.assertEqual(self.listed_names(), ["Zora", "Berta"])
        self.assertNotIn("<b>Zora", b.js("return document.body.innerHTML;"))

        # The delete button empties both inputs in the browser; the post frees the entry.
        # (Clicked again until it takes: a click while the page still settles can be lost.)
        clear = "a[href*=\"form_clear('cfg_30_0_1')\"]"
        b.wait_for(lambda: b.click(clear) or b.value("cfg_30_0_1") == "", "the cleared name")
        self.assertEqual(b.value("cfg_30_1_1"), "")
        self.submit_from("cfg_30_0_0")
        self.assertEqual(self.listed_names(), ["Zora"])


if __name__ == "__main__":
    unittest.main()
