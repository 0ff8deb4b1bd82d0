"""Helpers for the HTTP agent's process-level tests: the test host with a
web root of its own, and curl as the client."""

import collections
import os
import select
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


TcpSocket = collections.namedtuple("TcpSocket", "state local local_port peer_port inode unread")


def tcp_sockets(*filters):
    """The TCP sockets (IPv4 and IPv6) of this machine that match the
    filter (ss's: "sport = :5081", "state", "listening", ...).  The kernel
    does the filtering: only the matches are read, however many sockets the
    machine holds (a shared one holds a hundred thousand and more).  unread:
    a connection's bytes not read yet, a listener's connections not
    accepted yet."""
    rows = []
    out = subprocess.run(["ss", "-Htane", *filters], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, check=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if fields and fields[0].isdigit():
            # A filter of one state leaves its column out.
            fields.insert(0, "LISTEN" if "listening" in filters else "")
        if len(fields) < 5:
            continue
        inode = next((f[4:] for f in fields if f.startswith("ino:")), "0")
        local, _, local_port = fields[3].rpartition(":")
        rows.append(TcpSocket(fields[0], local.strip("[]"), int(local_port), fields[4].rpartition(":")[2],
                              inode, int(fields[1])))
    return rows


def port_sockets(port):
    """The inodes of the TCP sockets bound to the local port (its listener
    and the connections accepted on it)."""
    return {row.inode for row in tcp_sockets("sport = :%d" % port) if row.inode != "0"}


def server_end(pid, port, client):
    """The descriptor of the process's end of the client's connection to the
    port once the process has accepted it; None before (a connection still
    in the accept queue has no inode yet)."""
    found = tcp_sockets("sport = :%d and dport = :%d" % (port, client.getsockname()[1]))
    inodes = {"socket:[%s]" % row.inode for row in found if row.inode != "0"}
    if not inodes:
        return None
    fds = "/proc/%d/fd" % pid
    for fd in os.listdir(fds):
        try:
            if os.readlink(os.path.join(fds, fd)) in inodes:
                return int(fd)
        except FileNotFoundError:
            continue  # closed while listed
    return None


def watched_for_input(pid, fd):
    """Whether one of the process's epoll sets waits for input on the
    descriptor (its socket layer has taken a read request for it)."""
    fds = "/proc/%d/fd" % pid
    for name in os.listdir(fds):
        try:
            if os.readlink(os.path.join(fds, name)) != "anon_inode:[eventpoll]":
                continue
            with open("/proc/%d/fdinfo/%s" % (pid, name)) as f:
                for line in f:
                    fields = line.split()
                    if len(fields) >= 4 and fields[0] == "tfd:" and int(fields[1]) == fd and \
                            int(fields[3], 16) & select.EPOLLIN:
                        return True
        except (FileNotFoundError, ProcessLookupError):
            continue
    return False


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
