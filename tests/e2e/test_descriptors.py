"""Descriptors of the server: every one it holds is closed on exec, and the
media program it starts (at start-up, and again after it was killed while
clients were connected) holds none of the server's files and sockets, only
the standard streams and its own."""

import http.client
import os
import signal

from jxharness import ProcessTestCase, binary, main
from mediatools import media_pid, wait_for
from test_control import CONFIG, PASSWORD, SETTINGS, Client

O_CLOEXEC = 0o2000000


def descriptors(pid):
    """{fd: (target, identity)} of the process's descriptors above the
    standard streams; identity is (device, inode) of what the descriptor
    opens, None for an anonymous inode (shared by every epoll, eventfd ...,
    so it tells nothing) or a descriptor that went meanwhile."""
    found = {}
    fd_dir = "/proc/%d/fd" % pid
    for name in os.listdir(fd_dir):
        fd = int(name)
        if fd <= 2:
            continue
        try:
            target = os.readlink(os.path.join(fd_dir, name))
            st = os.stat(os.path.join(fd_dir, name))
        except OSError:
            continue
        identity = None if target.startswith("anon_inode:") else (st.st_dev, st.st_ino)
        found[fd] = (target, identity)
    return found


def without_cloexec(pid):
    """The descriptors of the process above the standard streams that an
    exec would pass on."""
    open_on_exec = []
    for fd, (target, _) in descriptors(pid).items():
        try:
            with open("/proc/%d/fdinfo/%d" % (pid, fd)) as f:
                flags = next(int(line.split()[1], 8) for line in f if line.startswith("flags:"))
        except (OSError, StopIteration):
            continue  # gone meanwhile
        if not flags & O_CLOEXEC:
            open_on_exec.append((fd, target))
    return open_on_exec


class DescriptorTest(ProcessTestCase):
    def setUp(self):
        super().setUp()
        # With the logs written: files the server holds open all the while.
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write(CONFIG + '[server]\n    log-dir = "logs"\n')
        for sub in ("var", "webpages", "files", "logs"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        with open(os.path.join(self.workdir, "var", "jxsock.ini"), "w") as f:
            f.write(SETTINGS)
        with open(os.path.join(self.workdir, "webpages", "index.html"), "w") as f:
            f.write("<html>index</html>\n")
        self.base = self.port_base()
        media_dir = os.path.dirname(binary("media/jxmedia/jxmedia"))
        # Without -m the server starts the media program itself.
        self.proc = self.start([binary("server/main/jxsock"), "-S", "-b", str(self.base)],
                               env={"PATH": media_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin")},
                               name="jxsock")
        self.addCleanup(self.kill_media_left)
        self.wait_listening(self.base + 81, proc=self.proc)
        self.assertTrue(wait_for(lambda: media_pid(self.base) is not None, timeout=60), self.output("jxsock"))

    def kill_media_left(self):
        pid = media_pid(self.base)
        if pid:
            os.kill(pid, signal.SIGKILL)

    def assert_media_holds_nothing_of_the_server(self, media):
        server = {identity for _, identity in descriptors(self.proc.pid).values() if identity}
        shared = [(fd, target) for fd, (target, identity) in descriptors(media).items() if identity in server]
        self.assertEqual(shared, [], "the media program holds descriptors of the server")

    def test_descriptors_stay_with_the_server(self):
        # Clients connected on the control port and the web port meanwhile.
        control, reply = Client.logged_in(self.base + 81, "cfgadmin:" + PASSWORD)
        self.addCleanup(control.close)
        self.assertTrue(reply.startswith("ok "), reply)
        web = http.client.HTTPConnection("127.0.0.1", self.base + 80, timeout=30)
        self.addCleanup(web.close)
        web.request("GET", "/index.html")
        response = web.getresponse()
        response.read()
        self.assertEqual(response.status, 200)

        self.assertEqual(without_cloexec(self.proc.pid), [])
        first = media_pid(self.base)
        self.assert_media_holds_nothing_of_the_server(first)

        # Started again while the clients hold their connections.
        os.kill(first, signal.SIGKILL)
        self.assertTrue(wait_for(lambda: media_pid(self.base) not in (None, first), timeout=120),
                        self.output("jxsock"))
        self.assert_media_holds_nothing_of_the_server(media_pid(self.base))
        self.assertEqual(without_cloexec(self.proc.pid), [])
        self.assertEqual(control.ask("logout"), "ok")


if __name__ == "__main__":
    main()
