"""Something else in the place of a file the server reads at start: a named
pipe, a directory, a device (a link to /dev/zero) or a file of 2 GiB (sparse:
it costs no disk).  The helpers put it there in a working directory of its
own and start jxsock in it."""
import os
import shutil

from jxharness import binary
from webapps import JxsockWebMixin

KINDS = ("pipe", "directory", "device", "large")
LARGE = 2 * 1024 * 1024 * 1024

# The FTP service reads its user and directory files only when it runs.
FTP_CONFIG = """[jxsock]
    ftp-dir = "ftproot"
[ftp]
    enabled = "1"
"""


def put_in_place(path, kind):
    """Replaces the file at path by a thing of the kind."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if kind == "pipe":
        os.mkfifo(path, 0o600)
    elif kind == "directory":
        os.mkdir(path, 0o700)
    elif kind == "large":
        with open(path, "wb") as f:
            f.truncate(LARGE)
    else:
        os.symlink("/dev/zero", path)


def still_in_place(path, kind):
    """True when the thing put at path is still there, as it was."""
    if kind == "pipe":
        return os.path.exists(path) and not os.path.isfile(path) and not os.path.isdir(path) \
            and not os.path.islink(path)
    if kind == "directory":
        return os.path.isdir(path) and not os.path.islink(path)
    if kind == "large":
        return os.path.isfile(path) and not os.path.islink(path) and os.path.getsize(path) == LARGE
    return os.path.islink(path) and os.readlink(path) == "/dev/zero"


class StartFilesMixin(JxsockWebMixin):
    """A working directory as the web tests use it, with FTP on, copied for
    each case; the copy's server runs in the copy."""

    more_config = FTP_CONFIG

    def make_template(self):
        """Starts the server once in the test's working directory (which
        makes every file it keeps: var/, the databases, the key), stops it,
        and adds the files the start reads when they are there."""
        os.makedirs(os.path.join(self.workdir, "ftproot"), exist_ok=True)
        for name in ("ftpusers.aut", "ftpdirs.aut"):
            with open(os.path.join(self.workdir, name), "w") as f:
                f.write("[anna]\n    password = \"-\"\n")
        with open(os.path.join(self.workdir, "oem.cfg"), "w") as f:
            f.write("oem=1\n")
        self.start_jxsock()
        self.wait_listening(self.base + 81, proc=self.proc)
        self.assertEqual(self.stop(self.proc), 0)
        for name in ("var/buttons.tpl", "files/local.ljxf"):
            path = os.path.join(self.workdir, name)
            if not os.path.exists(path):
                with open(path, "wb"):
                    pass
        os.makedirs(os.path.join(self.workdir, "cases"))

    def case_dir(self, name):
        """A copy of the template working directory for one case."""
        target = os.path.join(self.workdir, "cases", name)
        shutil.copytree(self.workdir, target, symlinks=True,
                        ignore=lambda d, names: ["cases"] if d == self.workdir else [])
        shutil.rmtree(os.path.join(target, "logs"), ignore_errors=True)
        os.makedirs(os.path.join(target, "logs"))
        return target

    def start_in(self, directory, name, env=(), args=()):
        """Starts jxsock in the directory as it is: the harness's own
        preparation of a daemon's directory (language tables, test spans)
        would read or write the things put in place, and a page that shows
        its keys for a refused table is what the case expects.  The
        interface language stays English whatever jxsock.ini holds; env
        adds NAME=VALUE texts to the environment, args options."""
        return self.start(["env", "--", "SOCK_LNG=en", *env, binary("server/main/jxsock"), "-m", *args, "-b",
                           str(self.base)], cwd=directory, name=name)

    @staticmethod
    def console_of(directory):
        try:
            with open(os.path.join(directory, "logs", "console.log"), "rb") as f:
                return f.read().decode("latin-1")
        except FileNotFoundError:
            return ""
