"""The jxclient program's dialogs on a real X server (Xvfb), with a window
manager (openbox) and without: the first-start preferences dialog, the
About box opened from the Help menu and the preferences opened again from
the File menu, each over the main window.  Each must be painted on the
screen, read back from Xvfb's own framebuffer.

Why the framebuffer: "xwd -root" shows a Qt window black wherever it lies
over another window of the same program (their windows share a colormap of
the program's own, not the installed one), while the screen itself, the
window's own image ("xwd -id", checked too) and a toolkit's grab of the
root all hold the painted dialog."""

import os
import re
import shutil
import subprocess
import unittest

import jxharness
from mediatools import wait_for
from test_client_main import client_env, write_settings
from test_client_xwindow import read_xwd, start_xvfb


def black_share(pixel, x, y, w, h):
    """The share of pure black pixels in the rectangle (every other pixel)."""
    seen = black = 0
    for row in range(y, y + h, 2):
        for col in range(x, x + w, 2):
            seen += 1
            black += pixel(col, row) == (0, 0, 0)
    return black / seen


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xdotool") and shutil.which("xwininfo")
                     and shutil.which("xwd"), "needs Xvfb, xdotool, xwininfo and xwd")
class ClientDialogsTest(jxharness.ProcessTestCase):

    def start_x(self, window_manager):
        self.fbdir = os.path.join(self.workdir, "fb")
        os.makedirs(self.fbdir)
        self.display = ":%d" % start_xvfb(self, self.fbdir)
        self.xenv = dict(os.environ, DISPLAY=self.display)
        if window_manager:
            self.start(["openbox", "--sm-disable"], env={"DISPLAY": self.display}, name="openbox")
            # openbox names itself on the root window once it manages the screen.
            self.assertTrue(wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.x(
                "xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), timeout=20), self.output("openbox"))

    def x(self, *argv):
        return subprocess.run(list(argv), env=self.xenv, capture_output=True, text=True, timeout=30).stdout

    def tree(self):
        """xwininfo's walk of the whole window tree.  A walk that meets a window
        destroyed under it (the window manager tearing down a closed dialog's
        frame) ends on an X error and leaves out every window it had not
        reached, the main window too: only a walk without an error counts."""
        walks, errors = [], []

        def walk():
            r = subprocess.run(["xwininfo", "-root", "-tree"], env=self.xenv, capture_output=True, text=True,
                               timeout=30)
            if r.returncode == 0 and "X Error" not in r.stderr:
                walks.append(r.stdout)
                return True
            errors.append(r.stderr)
            return False
        self.assertTrue(wait_for(walk, timeout=30), errors[-1:])
        return walks[-1]

    def place(self, window_id):
        """(x, y, w, h) of the window on the screen now; None while it is not viewable."""
        info = self.x("xwininfo", "-id", window_id)
        if "IsViewable" not in info:
            return None
        values = dict(re.findall(r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(-?\d+)",
                                 info, re.M))
        return tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))

    def windows(self):
        """Every mapped window of the client: id -> (title, x, y, w, h) on the screen."""
        found = {}
        for line in self.tree().splitlines():
            m = re.match(r'\s*(0x[0-9a-f]+) "([^"]*)": \("jxclient" "jxclient"\)', line)
            place = m and self.place(m.group(1))
            if place:
                found[m.group(1)] = (m.group(2),) + place
        return found

    def new_window(self, before, minimum=(200, 60)):
        """The one client window mapped since before, at least minimum large.
        The main window is never new: the window manager frames it, but its
        own id stays the same."""
        fresh = {}

        def appeared():
            fresh.clear()
            fresh.update({k: v for k, v in self.windows().items() if k not in before and k != self.main_id
                          and v[3] >= minimum[0] and v[4] >= minimum[1]})
            return len(fresh) == 1
        self.assertTrue(wait_for(appeared, timeout=30), (fresh, self.output("jxclient")[-3000:]))
        return next(iter(fresh.items()))

    def framebuffer(self):
        with open(os.path.join(self.fbdir, "Xvfb_screen0"), "rb") as f:
            return read_xwd(f.read())[2]

    def assert_painted(self, what, window):
        """The dialog's area on the screen is painted (a dialog's face, its
        text a small part of it), once its first paint is through; its place
        is read anew each time, for the window manager may still be placing
        it when it is first seen."""
        window_id, (title, *_) = window
        seen = []

        def painted():
            place = self.place(window_id)
            seen.append((place, place and black_share(self.framebuffer(), *place)))
            return place is not None and seen[-1][1] < 0.2
        self.assertTrue(wait_for(painted, timeout=20), "%s (%s) stays black on the screen: %s" % (
            what, title, seen[-3:]))
        x, y, w, h = seen[-1][0]
        # Its own image agrees.
        own = subprocess.run(["xwd", "-silent", "-id", window_id], env=self.xenv, capture_output=True,
                             timeout=30, check=True).stdout
        self.assertLess(black_share(read_xwd(own)[2], 0, 0, w, h), 0.2, what)
        return x, y, w, h

    def close(self, window):
        """Escape in the dialog, as a user would press it there."""
        self.x("xdotool", "windowfocus", "--sync", window[0], "key", "Escape")
        self.assertTrue(wait_for(lambda: window[0] not in self.windows(), timeout=20), window)

    def run_client(self, window_manager):
        self.start_x(window_manager)
        home = os.path.join(self.workdir, "home")
        os.makedirs(home)
        program_dir = os.path.dirname(self.binary("client/jxclient/jxclient"))
        for name in os.listdir(program_dir):
            if name.endswith(".lng"):
                shutil.copy(os.path.join(program_dir, name), home)
        # A first start: no server named yet, so the preferences open at once.
        write_settings(home, ["window:win_x=60", "window:win_y=60"])
        env = client_env(home)
        env.pop("QT_QPA_PLATFORM")
        env["DISPLAY"] = self.display
        env["LANG"] = "en_US.UTF-8"
        self.start([self.binary("client/jxclient/jxclient"), "-S"], cwd=home, env=env, name="jxclient")
        out = lambda: self.output("jxclient")
        self.assertTrue(wait_for(lambda: "preferences dialog open" in out(), timeout=60), out()[-3000:])
        main = {k: v for k, v in self.windows().items() if v[3:] == (450, 300)}
        self.assertEqual(len(main), 1, self.windows())
        self.main_id = next(iter(main))

        prefs = self.new_window(main)
        self.assert_painted("first-start preferences", prefs)
        self.close(prefs)

        # Opened from the menus, each over the main window.
        for keys, what in ((["alt+h", "a"], "About box"), (["alt+l", "p"], "preferences from the menu")):
            before = self.windows()
            main_place = self.place(self.main_id)
            self.assertIsNotNone(main_place, "the main window is not mapped before the %s" % what)
            mx, my, _, _ = main_place
            self.x("xdotool", "mousemove", str(mx + 200), str(my + 150), "click", "1")
            self.x("xdotool", "key", "--delay", "300", *keys)
            dialog = self.new_window(before)
            x, y, w, h = self.assert_painted(what, dialog)
            self.assertTrue(x < mx + 450 and mx < x + w and y < my + 300 and my < y + h,
                            "%s not over the main window" % what)
            self.close(dialog)

    def test_dialogs_paint_without_a_window_manager(self):
        self.run_client(window_manager=False)

    @unittest.skipUnless(shutil.which("openbox"), "needs openbox")
    def test_dialogs_paint_under_a_window_manager(self):
        self.run_client(window_manager=True)


if __name__ == "__main__":
    jxharness.main()
