"""The jxclient program on a real X server (Xvfb) under openbox, logged in as
alice (phone right 12) against jxsock with pbxsim, keys pressed with
xdotool keydown/keyup as a desk user presses them: a key pressed while a
list, a menu or another pop-up is open is that pop-up's.  Return in the open
list of a journal filter box (direction and period, after Down or Up, also
after F7, Home, Down, Down and a missed call arriving with the list open)
picks the box's entry and dials nothing; Delete in the journal's open
context menu deletes no call; Return in the open File menu takes the
highlighted entry (Quit ends the client) and dials nothing.  And what the
user cannot dial is said, not dialled cut: a pasted number of 200 digits is
not dialled (the server would cut it to 30 digits), nor a number typed in
Arabic-Indic or full-width digits, and the status bar says why.

What reached the PBX is read from pbxsim's log, what the client did from its
debug output and its settings file."""

import os
import re
import signal
import subprocess
import time

import jxharness
import test_client_list_keys
from mediatools import wait_for

DEADLINE = test_client_list_keys.DEADLINE


class ClientPopupKeysTest(test_client_list_keys.ClientListKeysTest):
    # The list keys' own cases live in test_client_list_keys.
    test_each_list_dials_what_was_typed_or_chosen = None
    test_chosen_row_kept_through_restore_and_server_restart = None
    test_escape_from_a_clicked_menu = None

    def press(self, *keys):
        """Each key pressed and let go as a hand does, one after the other."""
        for key in keys:
            self.xdotool("keydown", key)
            self.xdotool("keyup", key)

    def setting(self, name):
        """callsettings:NAME as the client's settings file holds it, None
        while it holds none."""
        try:
            with open(os.path.join(self.workdir, "home", ".qt", "jxclient")) as f:
                found = re.findall(r"^callsettings:%s=(.*)$" % name, f.read(), re.M)
        except OSError:
            return None
        return found[-1] if found else None

    def older_calls(self):
        for number in ("030111111", "030222222", "031433333", "030444444", "030555555"):
            second = int(time.time())
            self.call(number, False)
            self.assertTrue(wait_for(lambda: int(time.time()) > second, timeout=DEADLINE))

    def dials(self):
        return [l for l in self.sim_lines() if re.match(r"cti cmd P0*12DIAL", l)]

    def popups(self, client):
        """The client's visible windows other than its main window."""
        return self.xdotool("search", "--onlyvisible", "--pid", str(client.pid)).split()

    def test_open_filter_list_takes_return(self):
        self.start_x()
        self.older_calls()
        client, out, window = self.desk()
        journal_in_step = lambda: self.journal_shown(out)

        self.assertTrue(wait_for(journal_in_step, timeout=DEADLINE), out()[-3000:])
        windows = len(self.popups(client))

        def open_list(backtabs):
            # The journal's list has the keys after F7; the filter boxes
            # stand before it (direction, reached, period, internal, then
            # the missed-calls box).  A row chosen first: Return on the
            # page would dial it.
            self.press("F7", "Home", "Down", "Down")
            self.press(*["shift+Tab"] * backtabs)
            self.press("alt+Down")
            self.assertTrue(wait_for(lambda: len(self.popups(client)) > windows, timeout=DEADLINE),
                            out()[-3000:])

        # (box, Shift+Tabs from the list, keys in the open list, the box's
        # entry Return picks, a missed call arriving with the list open)
        cases = (("showcalls", 5, ("Down",), "1", False),
                 ("showcalls", 5, ("Up",), "0", False),
                 ("calltime", 3, ("Down",), "1", False),
                 ("calltime", 3, ("Up",), "0", False),
                 ("calltime", 3, ("F7", "Home", "Down", "Down"), "2", True))
        for n, (box, backtabs, keys, entry, arriving) in enumerate(cases):
            since = len(self.dials())
            open_list(backtabs)
            self.press(*keys)
            if arriving:
                self.call("0407778%02d" % n, answered=False)
                self.assertTrue(wait_for(journal_in_step, timeout=DEADLINE), out()[-3000:])
            self.press("Return")
            # The list took the key: the box shows the entry, the list is
            # gone, and nothing went to the PBX.
            self.assertTrue(wait_for(lambda: self.setting(box) == entry, timeout=DEADLINE),
                            "%s: %s\n%s" % (box, self.setting(box), out()[-3000:]))
            self.assertTrue(wait_for(lambda: len(self.popups(client)) == windows, timeout=DEADLINE),
                            out()[-3000:])
            self.assertEqual(self.dials()[since:], [], "%s %s" % (box, keys))
            print("%s after %s and Return: %s, no dial" % (box, " ".join(keys), entry))

        # The page's Return still dials (the newest row after F7): the one
        # dial since the lists were used.
        since = len(self.dials())
        self.assertTrue(wait_for(journal_in_step, timeout=DEADLINE), out()[-3000:])
        newest = self.journal_rows()[0]
        self.press("F7", "Return")
        self.assertTrue(wait_for(lambda: len(self.dials()) > since, timeout=DEADLINE),
                        out()[-3000:] + self.diagnostics())
        self.assertEqual(len(self.dials()), since + 1, self.dials()[since:])
        self.assertTrue(re.match(r"cti cmd P0*12DIAL\d%s$" % newest, self.dials()[since]), self.dials()[since:])
        client.send_signal(signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, out()[-3000:])

    def test_open_menus_take_their_keys(self):
        self.start_x()
        self.older_calls()
        client, out, window = self.desk()
        rows = len(self.journal_rows())
        windows = len(self.popups(client))
        # The journal's context menu, opened with the Menu key on a chosen
        # row: Delete there deletes no call (Escape closes it).
        self.press("F7", "Home", "Down", "Menu")
        self.assertTrue(wait_for(lambda: len(self.popups(client)) > windows, timeout=DEADLINE), out()[-3000:])
        self.press("Delete", "Escape")
        self.assertTrue(wait_for(lambda: len(self.popups(client)) == windows, timeout=DEADLINE), out()[-3000:])
        # The page's own Delete afterwards deletes the chosen row: a delete
        # from the menu would have been sent before it.
        mark = len(out())
        self.press("Delete")
        self.assertTrue(wait_for(lambda: len(self.journal_rows()) < rows, timeout=DEADLINE), out()[-3000:])
        self.assertEqual(len(self.journal_rows()), rows - 1, out()[mark:])

        # The File menu opened with a click on its title: F7 and Home are no
        # keys of the menu, Down and Down take its first entry, then Quit
        # (preferences, quit), and Return ends the client at once; no dial.
        since = len(self.dials())
        self.xdotool("mousemove", "--window", window, "20", "10", "click", "1")
        self.assertTrue(wait_for(lambda: len(self.popups(client)) > windows, timeout=DEADLINE), out()[-3000:])
        self.press("F7", "Home", "Down", "Down", "Return")
        self.assertEqual(client.wait(timeout=60), 0, out()[-3000:])
        self.assertEqual(self.dials()[since:], [])

    def test_missed_calls_notice_keeps_the_users_sort(self):
        """The journal sorted by time ascending (as the user left it, the
        oldest call on top): a click on the missed-calls notice shows the
        missed calls with the top row of that sort current, and Return
        dials it, once."""
        self.start_x()
        self.older_calls()
        ascending = "window:calllist_header=3 0 0 100 1 40 2 100 3 100 4 100 5 100 6 100"
        client, out, window = self.desk(settings=[ascending])
        main = self.popups(client)
        # The notice: the client's window at the screen's bottom left.
        notices = []

        def notice():
            for w in self.popups(client):
                geometry = self.xdotool("getwindowgeometry", w)
                at = re.search(r"Position: (-?\d+),(-?\d+)", geometry)
                size = re.search(r"Geometry: (\d+)x(\d+)", geometry)
                if w != window and at and size and int(at.group(1)) < 100 and \
                        int(at.group(2)) + int(size.group(2)) > 900:
                    notices[:] = [(w, int(size.group(1)), int(size.group(2)))]
                    return True
            return False
        self.assertTrue(wait_for(notice, timeout=DEADLINE), "%s\n%s" % (main, out()[-3000:]))
        w, width, height = notices[0]
        oldest = self.journal_rows()[-1]
        mark = len(out())
        self.xdotool("mousemove", "--window", w, str(width // 2), str(height // 2), "click", "1")
        # The missed-calls view is a reload after the click: its rows come
        # in the user's sort, the top one current.
        journal = lambda: [l for l in out()[mark:].splitlines() if "call journal: " in l]
        self.assertTrue(wait_for(lambda: journal() and "current %s (top)" % oldest in journal()[-1],
                                 timeout=DEADLINE), "\n".join(journal()) + "\n" + out()[-3000:])
        print("after the notice: %s" % journal()[-1].split("call journal: ")[-1])
        since = len(self.dials())
        self.press("Return")
        self.assertTrue(wait_for(lambda: len(self.dials()) > since, timeout=DEADLINE), out()[-3000:] + self.diagnostics())
        self.assertEqual(len(self.dials()), since + 1, self.dials()[since:])
        self.assertTrue(re.match(r"cti cmd P0*12DIAL\d%s$" % oldest, self.dials()[since]), self.dials()[since:])
        client.send_signal(signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, out()[-3000:])

    def test_undialable_numbers_are_said(self):
        self.start_x()
        client, out, window = self.desk()
        dials = self.dials

        def said(text, since):
            return wait_for(lambda: text in out()[since:], timeout=DEADLINE)

        # 200 digits pasted on the journal go to the lookup field; Return
        # dials nothing and the status bar says why.
        long_number = "0301" + "1234567890" * 19 + "123456"
        self.assertEqual(len(long_number), 200)
        cases = (("paste", long_number, "connection manager: number too long, not dialled: 200 digits"),
                 ("type", "\u0660\u0663\u0660\u0661\u0662\u0663\u0664", "lookup tab: digits not dialable"),
                 ("type", "\uff10\uff13\uff10\uff11\uff12\uff13\uff14", "lookup tab: digits not dialable"))
        for n, (how, number, line) in enumerate(cases):
            since = len(dials())
            mark = len(out())
            if how == "paste":
                subprocess.run(["xclip", "-selection", "clipboard"], input=number.encode(),
                               env=dict(os.environ, **self.xenv), timeout=20, check=True)
                self.press("F7", "Home", "ctrl+v")
            else:
                self.press("F5", "Escape")
                self.xdotool("type", "--delay", "30", number)
            self.assertTrue(wait_for(lambda: "WhoIsDeVezer: lookup" in out()[mark:], timeout=DEADLINE),
                            out()[-3000:])
            self.press("Return")
            self.assertTrue(said(line, mark), out()[-3000:])
            print("%s %r: %s" % (how, number[:12], line))
            # A number after it still goes out whole (the sign that the keys
            # went on): 30 digits, the most the PBX takes.
            longest = "0301" + "2" * 25 + str(n)
            mark = len(out())
            self.press("F5", "Escape")
            self.xdotool("type", "--delay", "20", longest)
            self.assertTrue(wait_for(lambda: "lookup by number %s" % longest in out()[mark:], timeout=DEADLINE),
                            out()[-3000:])
            self.press("Return")
            self.assertTrue(wait_for(lambda: len(dials()) > since, timeout=DEADLINE), out()[-3000:] + self.diagnostics())
            self.assertEqual(len(dials()), since + 1, dials()[since:])
            self.assertTrue(re.match(r"cti cmd P0*12DIAL\d%s$" % longest, dials()[since]), dials()[since:])
            # The PBX ends the call.
            connected = lambda: [l for l in self.sim_lines() if re.match(r"cti record 21042 0012", l)]
            self.assertTrue(wait_for(connected, timeout=DEADLINE), self.diagnostics())
            self.pbx("cti X 21052 %s -" % connected()[-1].split()[3])
        client.send_signal(signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, out()[-3000:])


if __name__ == "__main__":
    jxharness.main()
