"""Helpers of the media process tests: a media link client and a pty pair."""

import os
import re
import select
import socket
import struct
import subprocess
import sys
import time


def media_pid(base):
    """Pid of the program that listens on the keepalive port, or None."""
    out = subprocess.run(["ss", "-ltnpH"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if ":%d " % (base + 10) in line:
            found = re.search(r"pid=(\d+),", line)
            return int(found.group(1)) if found else None
    return None


class MediaLink:
    """A client of jxmedia's media link: length-prefixed messages."""

    def __init__(self, port, timeout=10.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buf = b""

    def close(self):
        self.sock.close()

    def send(self, payload):
        self.sock.sendall(struct.pack(">H", len(payload)) + payload)

    def send_raw(self, data):
        self.sock.sendall(data)

    def _fill(self, n, timeout):
        deadline = time.monotonic() + timeout
        while len(self.buf) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            r, _, _ = select.select([self.sock], [], [], left)
            if not r:
                return False
            try:
                chunk = self.sock.recv(4096)
            except ConnectionResetError:
                return False
            if not chunk:
                return False
            self.buf += chunk
        return True

    def message(self, timeout=10.0):
        """The next message's payload, or None."""
        if not self._fill(2, timeout):
            return None
        n = struct.unpack(">H", self.buf[:2])[0]
        if not self._fill(2 + n, timeout):
            return None
        payload, self.buf = self.buf[2:2 + n], self.buf[2 + n:]
        return payload

    def data_until(self, want, timeout=10.0):
        """Collects "R" data until it holds `want`; returns all data."""
        data = b""
        deadline = time.monotonic() + timeout
        while want not in data:
            m = self.message(max(0.0, deadline - time.monotonic()))
            if m is None:
                break
            if m[:1] == b"R":
                data += m[1:]
        return data

    def closed(self, timeout=10.0):
        """True once the media process has closed the connection."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            r, _, _ = select.select([self.sock], [], [], max(0.0, deadline - time.monotonic()))
            if not r:
                return False
            try:
                chunk = self.sock.recv(4096)
            except ConnectionResetError:
                return True
            if not chunk:
                return True
            self.buf += chunk
        return False


def reply(letter, b=0, c=0):
    return letter.encode() + bytes([b, c])


def frame(block, opcode, value, data=b"", lead=True):
    """A frame as on the line (an independent encoder for the tests)."""
    body = bytes([opcode, value]) + data
    r = 0
    for b in body[:len(body) % 256]:
        r = (((r >> 1) | ((r & 1) << 7)) + b) & 0xFF
    body = bytes([r]) + body
    esc = {0x02: b"\x0c\x05", 0x03: b"\x0c\x06", 0x0C: b"\x0c\x07", 0x0D: b"\x0c\x08"}
    escaped = b"".join(esc.get(b, bytes([b])) for b in body)
    return (b"\xf0" if lead else b"") + bytes([3, 2, block]) + escaped + bytes([block, 0x0D])


def wait_for(predicate, timeout=60.0, step=0.05):
    """Whether predicate() holds before the deadline, asked every step.  The
    deadline only ends a wait for what does not come: a loaded machine may
    take many times what a quiet one takes."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


class PtyPair:
    """A pseudo terminal: the test holds the master, the device is the
    slave's path (opened by the media process itself)."""

    def __init__(self):
        import termios
        import tty
        self.master, slave = os.openpty()
        self.device = os.ttyname(slave)
        tty.setraw(slave, termios.TCSANOW)
        os.close(slave)
        os.set_blocking(self.master, False)

    def close(self):
        if self.master >= 0:
            os.close(self.master)
            self.master = -1


def read_fd_until(fd, want, timeout=10.0):
    data = b""
    deadline = time.monotonic() + timeout
    while want not in data and time.monotonic() < deadline:
        r, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if r:
            try:
                data += os.read(fd, 4096)
            except BlockingIOError:
                pass
    return data


def cpu_seconds(pid, tid=None):
    """The CPU seconds a process used so far, or one of its threads."""
    with open("/proc/%d/task/%d/stat" % (pid, tid) if tid else "/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_share(pid, reference=0.5, timeout=120.0):
    """The CPU time the process used while a spinning process of the test's
    own got `reference` seconds of CPU, as a share of that: near 0 for a
    process that sleeps in its poll, near 1 (more with several threads) for
    one that spins, however busy the machine is."""
    spinner = subprocess.Popen([sys.executable, "-c", "while True: pass"])
    try:
        used, spun = cpu_seconds(pid), cpu_seconds(spinner.pid)
        if not wait_for(lambda: cpu_seconds(spinner.pid) - spun >= reference, timeout, step=0.1):
            raise AssertionError("the spinning process got no CPU in %.0f s" % timeout)
        used, spun = cpu_seconds(pid) - used, cpu_seconds(spinner.pid) - spun
    finally:
        spinner.kill()
        spinner.wait()
    return used / spun
