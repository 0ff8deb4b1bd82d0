"""The jxclient program on a real X server (Xvfb) under a window manager
(openbox), logged in as alice (phone right 12) with pbxsim's numbering plan
read into the server: the chooser takes 12 as the own extension, a call
ringing at 12 opens the call pop-up in its small state (only the toggle
button, top left); a real mouse click on that button (xdotool) opens the
call rows, a second one closes them again."""

import os
import re
import shutil
import signal
import subprocess
import time
import struct
import unittest
import zlib

import jxharness
import soaptools
import test_cti
from mediatools import wait_for
from test_client_main import ALICE_PW, USERS, client_env, read_configuration, write_settings


def lock_owner(number):
    """The pid in an X server's lock file, None while it has none."""
    try:
        with open("/tmp/.X%d-lock" % number) as f:
            return int(f.read().strip() or "0") or None
    except (OSError, ValueError):
        return None


def start_xvfb(case, fbdir):
    """An Xvfb of the test's own, its framebuffer as files in fbdir; its
    display number.  Tests started at once may pick the same free number:
    the X server's lock file (made exclusively) tells whose server it is,
    and the one that lost takes the next number."""
    for n in range(90, 200):
        if os.path.exists("/tmp/.X%d-lock" % n) or os.path.exists("/tmp/.X11-unix/X%d" % n):
            continue
        proc = case.start(["Xvfb", ":%d" % n, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-fbdir", fbdir],
                          name="xvfb-%d" % n)
        case.assertTrue(wait_for(lambda: lock_owner(n) or proc.poll() is not None, timeout=20),
                        case.output("xvfb-%d" % n))
        if lock_owner(n) != proc.pid:
            case.stop(proc)
            continue
        case.assertTrue(wait_for(lambda: os.path.exists("/tmp/.X11-unix/X%d" % n), timeout=20),
                        case.output("xvfb-%d" % n))
        return n
    raise RuntimeError("no free X display")


def read_xwd(data):
    """(width, height, pixel(x, y) -> (r, g, b)) of a true-colour ZPixmap XWD
    image, 24 or 32 bits a pixel (xwd's dumps, Xvfb's framebuffer file)."""
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height, byte_order = fields[0], fields[4], fields[5], fields[7]
    bits_per_pixel, bytes_per_line, red_mask, ncolors = fields[11], fields[12], fields[14], fields[19]
    assert bits_per_pixel in (24, 32), bits_per_pixel
    step = bits_per_pixel // 8
    pixels = data[header_size + ncolors * 12:]

    def pixel(x, y):
        at = y * bytes_per_line + x * step
        value = int.from_bytes(pixels[at:at + step], "little" if byte_order == 0 else "big")
        r, g, b = (value >> 16) & 255, (value >> 8) & 255, value & 255
        return (r, g, b) if red_mask == 0xFF0000 else (b, g, r)
    return width, height, pixel


def xwd_to_png(xwd, png):
    """An XWD image file (see read_xwd) as an RGB PNG."""
    with open(xwd, "rb") as f:
        width, height, pixel = read_xwd(f.read())
    rows = [b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height)]

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    with open(png, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xdotool") and shutil.which("openbox"),
                     "needs Xvfb, xdotool and openbox")
class ClientXWindowTest(test_cti.CtiFixture):
    more_settings = '[app]\n    contact = "1"\n'
    users = USERS
    sim_modules = ()
    sim_options = ("--extensions", "6")

    def start_x(self):
        # The framebuffer as a file: what the screen shows ("xwd -root" shows
        # a window over another window of the same program black).
        self.fbdir = os.path.join(self.workdir, "fb")
        os.makedirs(self.fbdir)
        self.display = ":%d" % start_xvfb(self, self.fbdir)
        self.xenv = {"DISPLAY": self.display}
        self.wm = self.start(["openbox", "--sm-disable"], env=self.xenv, name="openbox")
        time.sleep(1)  # openbox takes the screen; nothing to poll for but its output

    def screenshot(self, name):
        """With JX_SCREENSHOT_DIR set (tools/client-screenshots.sh): the whole screen as NAME.png there."""
        target = os.environ.get("JX_SCREENSHOT_DIR")
        if not target:
            return
        xwd_to_png(os.path.join(self.fbdir, "Xvfb_screen0"), os.path.join(target, name + ".png"))

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + list(args), env=dict(os.environ, **self.xenv), capture_output=True,
                              text=True, timeout=20).stdout

    def start_client(self, lang=None, settings=()):
        """jxclient logged in as alice on this X server, once the configuration
        is read and the client has taken 12 as its own extension; the process
        and a reader of its output.  lang: the desk's LANG (English without);
        settings: more "group:key=value" lines of the user's settings file."""
        home = os.path.join(self.workdir, "home")
        os.makedirs(home)
        # The texts and field maps the build puts beside the program: the
        # client reads them from its working directory.
        program_dir = os.path.dirname(self.binary("client/jxclient/jxclient"))
        for name in os.listdir(program_dir):
            if name.endswith(".lng") or name.endswith(".map"):
                shutil.copy(os.path.join(program_dir, name), home)
        write_settings(home, ["server:host=127.0.0.1", "server:port=%d" % (self.base + 81),
                              "server:http_port=%d" % (self.base + 80), "server:user=alice",
                              "server:password=" + ALICE_PW] + list(settings))
        final = read_configuration(self)
        self.assertEqual((final.get("state"), final.get("err_code")), ("5", "0"), final)
        env = client_env(home)
        env.pop("QT_QPA_PLATFORM")
        env.update(self.xenv)
        if lang:
            env["LANG"] = lang
        client = self.start([self.binary("client/jxclient/jxclient"), "-S", "-o"], cwd=home, env=env,
                            name="jxclient")
        out = lambda: self.output("jxclient")
        self.assertTrue(wait_for(lambda: "cfg_manager: finished transfer" in out(), timeout=60), out()[-3000:])
        self.assertTrue(wait_for(lambda: "extension_client_select: selecting fallback 12" in out(), timeout=30),
                        out()[-3000:])
        return client, out

    def test_small_pop_up_opens_on_a_real_click(self):
        self.start_x()
        # The small pop-up (also the default), stored on the server as a
        # user who saved it would have it.
        saved = soaptools.call(self.base + 80, "devezerSaveSettings", {
            "user": "alice", "pwd": ALICE_PW, "app": "jxclient",
            "settings": [{"key": "preferences:notifywindow", "value": "0"}]})
        self.assertIsNone(saved.fault, saved.raw)
        client, out = self.start_client()
        self.pbx("cti X 1030123456 00120005 Amt1")
        self.assertTrue(wait_for(lambda: "NotifyWindow: miniState" in out(), timeout=20), out()[-3000:])
        time.sleep(1)
        self.screenshot("ringing")
        # The small state: the button alone at the top left (below the main
        # window's menu bar when the open pop-up would cover it); a real click
        # on it, and another at the same place closes it again.
        placed = re.findall(r"NotifyWindow: at (-?\d+),(-?\d+)", out())
        x, y = (int(placed[-1][0]), int(placed[-1][1])) if placed else (0, 0)
        for n, shown in ((1, "shown"), (2, "hidden")):
            self.xdotool("mousemove", str(x + 8), str(y + 8), "click", "1")
            self.assertTrue(wait_for(lambda: out().count("NotifyWindow: hideOrShow") >= n, timeout=10),
                            out()[-3000:])
            self.assertIn("NotifyWindow: hideOrShow, rows %s" % shown, out())
            time.sleep(0.5)
            if shown == "shown":
                self.screenshot("notification-open")
        # A right click on the pop-up brings the Calls tab with the call.
        self.xdotool("mousemove", str(x + 8), str(y + 8), "click", "3")
        time.sleep(1)
        self.screenshot("calls")
        client.send_signal(signal.SIGTERM)
        self.assertEqual(client.wait(timeout=30), 0, out()[-3000:])


if __name__ == "__main__":
    jxharness.main()
