"""The files the log-in gate keeps its trust in (var/login_known,
var/login_distrust, var/device.key) with something else in their place: a
named pipe or a directory.  The start goes on, the console says which file
was refused and why, the administrator logs in, SIGTERM ends the server,
and the thing in the file's place is left as it was."""
import os
import re
import shutil

from jxharness import ProcessTestCase, binary, main
from mediatools import wait_for
from webapps import JxsockWebMixin

# What the console says of each file, by what stands in its place.
SAID = {
    ("login_known", "pipe"): r"login: cannot read \S*login_known: not a regular file",
    ("login_known", "directory"): r"login: cannot read \S*login_known: Is a directory",
    ("login_distrust", "pipe"): r"login: cannot read \S*login_distrust: not a regular file",
    ("login_distrust", "directory"): r"login: cannot read \S*login_distrust: Is a directory",
    ("device.key", "pipe"): r"device cookies: \S*device\.key is no file, not a key",
    ("device.key", "directory"): r"device cookies: \S*device\.key is a directory, not a key",
}


class LoginTrustFilesTest(JxsockWebMixin, ProcessTestCase):
    def test_a_pipe_or_a_directory_in_a_trust_files_place_is_refused_and_said(self):
        self.start_jxsock()
        self.wait_listening(self.base + 81, proc=self.proc)
        self.assertTrue(self.control_login_from("127.0.98.1").startswith("ok "))
        var = os.path.join(self.workdir, "var")
        for n, ((name, kind), said) in enumerate(SAID.items()):
            with self.subTest(file=name, kind=kind):
                self.assertEqual(self.stop(self.proc), 0)
                path = os.path.join(var, name)
                if os.path.isdir(path):
                    shutil.rmtree(path)
                elif os.path.lexists(path):
                    os.remove(path)
                if kind == "pipe":
                    os.mkfifo(path, 0o600)
                else:
                    os.mkdir(path, 0o700)
                self.proc = self.start([binary("server/main/jxsock"), "-m", "-b", str(self.base)], name="jxsock")
                # A pipe opened for reading waits for a writer: the start
                # must not.
                self.wait_listening(self.base + 81, proc=self.proc)
                self.assertTrue(wait_for(lambda: re.search(said, self.console_log()), timeout=60),
                                self.console_log()[-2000:])
                self.assertTrue(self.control_login_from("127.0.98.%d" % (n + 2)).startswith("ok "))
                # SIGTERM ends it (the harness would kill it after the bound).
                self.proc.terminate()
                self.proc.wait(timeout=60)
                self.assertEqual(self.proc.returncode, 0)
                self.assertEqual(os.path.isdir(path), kind == "directory")
                self.assertEqual(kind == "pipe", not os.path.isdir(path) and os.path.exists(path))
                # The file again as the server makes it.
                if kind == "pipe":
                    os.remove(path)
                else:
                    os.rmdir(path)
                self.proc = self.start([binary("server/main/jxsock"), "-m", "-b", str(self.base)], name="jxsock")
                self.wait_listening(self.base + 81, proc=self.proc)


if __name__ == "__main__":
    main()
