"""Helpers for the HTTP agent's process-level tests: the test host with a
web root of its own, and curl as the client."""

import os
import selectors
import socket
import struct
import subprocess
import time

from jxharness import ProcessTestCase, again_while_busy, request_deadline, web_busy


class HttpHostTestCase(ProcessTestCase):
    """Runs tests/e2e/hosts/http_host in the test's directory, with the web
    root <workdir>/webpages, temporary files in <workdir>/temp and CGI
    programs in <workdir>/cgi-bin."""

    def start_host(self, *settings):
        self.root = os.path.join(self.workdir, "webpages")
        for name in ("webpages", "temp", "logs", "cgi-bin"):
            os.makedirs(os.path.join(self.workdir, name), exist_ok=True)
        self.base = self.port_base()
        self.port = self.base + 80
        argv = [self.binary("tests/e2e/hosts/http_host"), "-b", str(self.base), "-r", self.root]
        for setting in settings:
            argv += ["-s", setting]
        self.proc = self.start(argv)
        self.wait_listening(self.port, proc=self.proc)

    def path(self, *names):
        return os.path.join(self.workdir, *names)

    def write(self, name, data, mode=None):
        """Writes a file below the test's directory."""
        full = self.path(name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        if mode is not None:
            os.chmod(full, mode)
        return full

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def curl(self, path, *args):
        """(status, headers dict with lower-case names, body bytes).  A
        request that logs in (-u) is sent again while the server answers
        that it has no room to check the password."""
        if "-u" in args or "--user" in args:
            return again_while_busy(lambda: self.curl_once(path, *args),
                                    lambda answer: web_busy(answer[0], answer[2]))
        return self.curl_once(path, *args)

    def curl_once(self, path, *args, deadline=None):
        deadline = deadline or request_deadline(path, args)
        out = subprocess.run(["curl", "-s", "-S", "-D", "-", "--max-time", str(deadline), "-H", "Expect:", *args,
                              self.url(path)],
                             capture_output=True, timeout=deadline + 10)
        head, _, body = out.stdout.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1]) if lines and lines[0].startswith("HTTP/") else 0
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        return status, headers, body


def reset_burst(port, path, count=300):
    """Opens count connections to the HTTP port at once, from ten loopback
    addresses (within the server's bound per address): a third send half a
    request, a third ask for path (a large file), a third stay silent.
    Then every one is reset (SO_LINGER 0): a download as soon as the first
    bytes of its answer arrive, while the server goes from the answer's
    header to its file, the others once every download was reset or gave
    up waiting.  Returns how many downloads had their answer begun (200)."""
    linger = struct.pack("ii", 1, 0)
    socks, downloads = [], selectors.DefaultSelector()
    begun = 0
    try:
        for i in range(count):
            sock = socket.create_connection(("127.0.0.1", port), timeout=10,
                                            source_address=("127.0.91.%d" % (1 + i % 10), 0))
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger)
            socks.append(sock)
            if i % 3 == 0:
                sock.sendall(b"GET /a.txt HTTP/1.1\r\n")
            elif i % 3 == 1:
                sock.sendall(("GET %s HTTP/1.1\r\n\r\n" % path).encode())
                downloads.register(sock, selectors.EVENT_READ)
        deadline = time.monotonic() + 30
        while downloads.get_map() and time.monotonic() < deadline:
            for key, _ in downloads.select(timeout=0.5):
                downloads.unregister(key.fileobj)
                try:
                    begun += key.fileobj.recv(12, socket.MSG_PEEK) == b"HTTP/1.1 200"
                except OSError:
                    pass  # refused or reset by the server
                key.fileobj.close()
    finally:
        downloads.close()
        for sock in socks:
            sock.close()
    return begun


def open_descriptors(pid, name=None):
    """How many descriptors the process holds; with a name, how many of
    them are open on a file of that name."""
    fds = "/proc/%d/fd" % pid
    count = 0
    for fd in os.listdir(fds):
        try:
            target = os.readlink(os.path.join(fds, fd))
        except FileNotFoundError:
            continue  # closed while listed
        count += name is None or os.path.basename(target) == name
    return count


def port_sockets(port):
    """The inodes of the TCP sockets bound to the local port (its listener
    and its connections)."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if int(fields[1].rsplit(":", 1)[1], 16) == port:
                        inodes.add(fields[9])
        except FileNotFoundError:
            pass
    return inodes


def open_sockets(pid, port=None):
    """How many sockets the process holds (listeners and connections); with
    a port, only those of that port, so that a socket another part of the
    server opens for a moment (the PBX link trying again) is not counted."""
    fds = "/proc/%d/fd" % pid
    only = port_sockets(port) if port else None
    count = 0
    for fd in os.listdir(fds):
        try:
            target = os.readlink(os.path.join(fds, fd))
        except FileNotFoundError:
            continue  # closed while listed
        if target.startswith("socket:") and (only is None or target[8:-1] in only):
            count += 1
    return count
