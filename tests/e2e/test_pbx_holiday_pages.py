"""The holiday calendar pages of the configuration application in headless
Chromium, with jxsock, jxmedia and pbxsim playing a PBX whose calendars are
of 2024 and 2025, read into the session's pool: "holiday.ics" is a calendar
Python's icalendar reads; an upload with folded lines and lower-case names
imports; an event over the new year goes into the 2024 calendar as its
days of 2024, into a calendar of 2023 as its days of 2023."""

import datetime
import os

from browser import ARTIFACTS, BrowserTestCase
from jxharness import main
from test_pbx_config import ACCESS_CODE
from test_web_jxset import JxsetFixture

import icalendar

# Dates must not move with the zone's clock changes: the server runs in one.
os.environ["TZ"] = "Europe/Berlin"

MODEL = "KOLVAN_F"
BUTTON = "xpath://button[contains(@onclick, \"'%s'\")]"

# Calendar 0 of 2024 holds 24-26 December in slot 0 and 31 December in
# slot 2; calendar 1 is of 2025.  Slot bytes carry a closing 0 byte.
STORE = [ACCESS_CODE,
         "1 12 0 18 00",
         "1 13 0 19 00",
         "73 0 0 18 0C 1A 0C 00",
         "73 0 2 1F 0C 00 00 00"]

NEW_YEAR = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nSUMMARY:Turn\r\nDTSTART;VALUE=DATE:20231230\r\n"
            "DTEND;VALUE=DATE:20240103\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")


class HolidayPagesTest(JxsetFixture, BrowserTestCase):

    def setUp(self):
        super().setUp()
        self.start_with_store(STORE, "--fw", "70", model=MODEL)

    def download(self, calendar):
        status, body = self.curl("/download?JXSID=%s&page=profi_impexp_holiday&filename=holiday.ics"
                                 "&mimetype=text/calendar&p1=%d" % (self.sid, calendar))
        self.assertEqual(status, 200)
        return body

    def upload(self, calendar, text):
        """Uploads the text into the calendar; the result text."""
        b = self.browser
        self.open_page("profi_holiday")
        b.wait_new_page(lambda: b.click(BUTTON % ("cal_ul_%d" % calendar)))
        b.wait_for(lambda: b.value("cur_page") == "profi_impexp_holiday", "the upload page")
        path = os.path.join(self.workdir, "upload.ics")
        with open(path, "wb") as f:
            f.write(text.encode("utf-8"))
        b.find("name:userfile").send_keys(path)
        b.wait_new_page(lambda: b.find("xpath://form[@name='upload']//input[@type='submit']").click())
        return b.text("body")

    def slot(self, calendar, slot):
        return (self.element_bytes(73, calendar, slot) + [0] * 4)[:4]

    def test_export_is_read_by_icalendar(self):
        b = self.browser
        self.open_page("profi_holiday")
        b.screenshot(os.path.join(ARTIFACTS, "holiday.png"))
        body = b.text("body")
        for label in ("Load a calendar file", "Save as a calendar file", "Clear the calendar", "From", "To"):
            self.assertIn(label, body)
        self.assertIn("filename=holiday.ics", b.source())

        data = self.download(0)
        self.assertTrue(all(len(line) <= 75 for line in data.split(b"\r\n")))
        cal = icalendar.Calendar.from_ical(data)
        self.assertEqual(cal["PRODID"], "-//Vextor//devezer//EN")
        events = cal.walk("VEVENT")
        self.assertEqual(len(events), 2)
        christmas, last = events
        self.assertEqual(christmas["UID"], "jxsuite-0@devezer")
        self.assertEqual(christmas.decoded("DTSTART"), datetime.date(2024, 12, 24))
        self.assertEqual(christmas.decoded("DTEND"), datetime.date(2024, 12, 27))
        self.assertEqual(last.decoded("DTSTART"), datetime.date(2024, 12, 31))
        self.assertEqual(last.decoded("DTEND"), datetime.date(2025, 1, 1))
        stamp = christmas.decoded("DTSTAMP")
        self.assertIsInstance(stamp, datetime.datetime)
        self.assertEqual(stamp.utcoffset(), datetime.timedelta(0))
        self.assertIn(b"CATEGORIES:PBX Holiday\r\n", data)
        self.assertEqual(icalendar.Calendar.from_ical(self.download(1)).walk("VEVENT"), [])
        self.assertNoPageErrors()

    def test_folded_lines_and_lower_case_names_import(self):
        text = ("begin:vcalendar\r\nversion:2.0\r\nbegin:vevent\r\nuid:1\r\n"
                "summary:Tag der Deutschen\r\n  Einheit \xe4\r\ndtstart;value=date:2024\r\n 1003\r\nDtEnd;Value=Date:20241004\r\n"
                "end:vevent\r\nBEGIN:VEVENT\r\nSUMMARY:<img src=x onerror=alert(1)>\r\n"
                "DTSTART:20241225\r\nEND:VEVENT\r\nend:vcalendar\r\n")
        body = self.upload(0, text)
        self.browser.screenshot(os.path.join(ARTIFACTS, "holiday_import.png"))
        self.assertIn("2 of 2 holidays were stored.", body)
        # Slots 0 and 2 are taken: the events go on slots 1 and 3, one day each.
        self.assertEqual(self.slot(0, 1), [3, 10, 0, 0])
        self.assertEqual(self.slot(0, 0), [24, 12, 26, 12])
        self.open_page("profi_holiday")
        self.assertEqual(self.browser.value("cfg_73_0_1_2"), "Tag der Deutschen Einheit \xe4")
        # A name is text, never markup.
        self.assertEqual(self.slot(0, 3), [25, 12, 0, 0])
        self.assertEqual(self.browser.value("cfg_73_0_3_2"), "<img src=x onerror=alert(1)>")
        self.assertFalse(self.browser.exists("xpath://img[@src='x']"))
        self.assertNoPageErrors()

    def test_new_year_event_gives_the_days_of_the_calendars_year(self):
        b = self.browser
        body = self.upload(0, NEW_YEAR)
        self.assertIn("1 of 1 holidays were stored.", body)
        self.assertEqual(self.slot(0, 1), [1, 1, 2, 1])
        # Calendar 1 of 2025 skips it: read, not stored.
        self.assertIn("0 of 1 holidays were stored.", self.upload(1, NEW_YEAR))
        self.assertEqual(self.slot(1, 0), [0, 0, 0, 0])
        # Calendar 1 set to 2023 takes the days of 2023.
        self.open_page("profi_holiday")
        b.wait_new_page(lambda: b.select("name:cfg_1_13_0", ["23"]))
        self.assertEqual(self.element_bytes(1, 13, 0), [23, 0])
        self.assertIn("1 of 1 holidays were stored.", self.upload(1, NEW_YEAR))
        self.assertEqual(self.slot(1, 0), [30, 12, 31, 12])
        self.assertNoPageErrors()


if __name__ == "__main__":
    main()
