"""The files a start goes on without, with a named pipe, a directory, a
device or a file of 2 GiB in their place: the server starts, one line names
each file, what was refused and what the server does instead, in the
console log and on the terminal, SIGTERM ends it, and the thing in the
file's place stays as it was.  A jxsock.ini beyond its bound is refused the
same way, and never written over; a link in the place of a state file the
server rewrites is read through and said."""
import os
import re
import shutil

from jxharness import ProcessTestCase, main
from mediatools import wait_for
from startfiles import KINDS, StartFilesMixin, put_in_place, still_in_place
from webapps import ADMIN_PW, jxsid

# The file (in the working directory) and what the console says of it; the
# reason stands at %s.
FILES = (
    ("var/jxsock.ini", r"jxsock\.ini: var/jxsock\.ini not read - %s; starting with the default settings"),
    ("var/login_known", r"login: cannot read var/login_known: %s"),
    ("var/login_distrust", r"login: cannot read var/login_distrust: %s"),
    ("var/device.key", r"device cookies: var/device\.key is (?:(?:no file|a directory), not a key|longer than a "
                       r"key)"),
    ("var/buttons.tpl", r"var/buttons\.tpl: not read - %s; the key templates start empty"),
    ("var/dbf/contact.db", r"database var/dbf/contact\.db: not opened - %s"),
    # A link that leads out of the pool directory is refused as such.
    ("files/local.ljxf", r"files/local\.ljxf: not read - (?:%s|a link that leads out of its directory); the pool is "
                         r"not loaded"),
    ("oem.cfg", r"oem\.cfg: not read - %s; the edition of the settings holds"),
    ("ftpusers.aut", r"ftpusers\.aut: not read - %s; no FTP user can log in"),
    ("ftpdirs.aut", r"ftpdirs\.aut: not read - %s; no rights per directory"),
    ("jxjob_en.lng", r"cannot read language file jxjob_en\.lng: %s; the jobs' texts"),
    ("login_en.lng", r"cannot read language file login_en\.lng: %s; its pages show their keys"),
    ("menu_en.lng", r"cannot read language file menu_en\.lng: %s; its pages show their keys"),
    ("settings_en.lng", r"cannot read language file settings_en\.lng: %s; its pages show their keys"),
    ("jxset_en.lng", r"cannot read language file jxset_en\.lng: %s; its pages show their keys"),
    ("pbx_en.lng", r"cannot read language file pbx_en\.lng: %s; the setup pages show their keys"),
)

# What another part that reads one of these files does instead, in a line
# of its own.
ALSO_SAID = (
    ("login_en.lng", r"cannot read language file login_en\.lng: %s; the busy page is in English"),
)

REASONS = {
    "pipe": r"not a regular file \(a pipe, a device or a socket\)",
    "directory": r"Is a directory",
    "device": r"not a regular file \(a pipe, a device or a socket\)",
    "large": r"larger than (?:its bound|the 1 MiB a settings file may hold|the 64 MiB a list of users may hold)",
}

# A database grows with what it holds: it has no bound.
UNBOUNDED = ("var/dbf/contact.db",)


class StartFilesGoTest(StartFilesMixin, ProcessTestCase):
    def test_files_the_start_goes_on_without_in_another_form_are_each_said(self):
        # Every file in the other form at once, one start for each form:
        # each file's line is its own.
        self.make_template()
        for kind in KINDS:
            with self.subTest(kind=kind):
                directory = self.case_dir(kind)
                files = [(name, said) for name, said in FILES if kind != "large" or name not in UNBOUNDED]
                for name, _ in files:
                    put_in_place(os.path.join(directory, name), kind)
                proc = self.start_in(directory, "jxsock-" + kind)
                self.addCleanup(self.stop, proc)
                self.wait_listening(self.base + 81, proc=proc)
                for name, said in files + list(ALSO_SAID):
                    pattern = said % REASONS[kind] if "%s" in said else said
                    self.assertTrue(wait_for(lambda: re.search(pattern, self.console_of(directory)), timeout=60),
                                    "%s: %s\n%s" % (name, pattern, self.console_of(directory)[-3000:]))
                    # The terminal shows it too: the server runs, but not as set.
                    self.assertTrue(wait_for(lambda: re.search(pattern, self.output("jxsock-" + kind)), timeout=60),
                                    "%s: %s\n%s" % (name, pattern, self.output("jxsock-" + kind)[-3000:]))
                # A file read by more than one part is refused in one line,
                # with one conclusion, and no bare system error beside it.
                named = [line for line in self.console_of(directory).splitlines() if "jxjob_en.lng" in line]
                self.assertEqual(len(named), 1, named)
                self.assertNotRegex(self.output("jxsock-" + kind), r"(?m)^(?:loc|glos)_load: ")
                # SIGTERM ends it (the harness would kill it after the bound).
                proc.terminate()
                proc.wait(timeout=60)
                self.assertEqual(proc.returncode, 0)
                for name, _ in files:
                    self.assertTrue(still_in_place(os.path.join(directory, name), kind), name)

    def test_a_missing_file_is_said_for_what_it_is(self):
        # Without the pool directory there is no pool to load, as without
        # its file: nothing to say, and no link where there is none.  A
        # file in the directory's place is named as such.  A missing job
        # text table is said.
        self.make_template()
        cases = (
            ("no-files", None),
            ("files-a-file", r"/files/local\.ljxf: not read - Not a directory; the pool is not loaded"),
        )
        for name, said in cases:
            with self.subTest(case=name):
                directory = self.case_dir(name)
                shutil.rmtree(os.path.join(directory, "files"))
                if said:
                    with open(os.path.join(directory, "files"), "w"):
                        pass
                os.remove(os.path.join(directory, "jxjob_en.lng"))
                # -S: the debug lines tell when the pool's load was tried.
                proc = self.start_in(directory, "jxsock-" + name, args=("-S",))
                self.addCleanup(self.stop, proc)
                self.wait_listening(self.base + 81, proc=proc)
                tried = said or "job_cfgpool: file name refused"
                self.assertTrue(wait_for(lambda: re.search(tried, self.output("jxsock-" + name)), timeout=60),
                                self.output("jxsock-" + name)[-3000:])
                missing = "missing language file: jxjob_en.lng; the jobs' texts and the job pages show their keys"
                self.assertTrue(wait_for(lambda: missing in self.console_of(directory), timeout=60),
                                self.console_of(directory)[-3000:])
                self.assertIn(missing, self.output("jxsock-" + name))
                pool = [line for line in self.console_of(directory).splitlines() if "local.ljxf" in line]
                if said:
                    self.assertTrue(wait_for(lambda: re.search(said, self.console_of(directory)), timeout=60),
                                    self.console_of(directory)[-3000:])
                else:
                    self.assertEqual(pool, [])
                    self.assertNotIn("local.ljxf: not read", self.output("jxsock-" + name))
                # Once on the terminal, also with -S's echo of the console.
                self.assertEqual(self.output("jxsock-" + name).count(missing), 1)
                proc.terminate()
                proc.wait(timeout=60)
                self.assertEqual(proc.returncode, 0)

    def test_a_link_at_a_state_file_is_read_through_said_and_replaced_by_a_private_file(self):
        # The server rewrites these by a rename, which puts a file of its
        # own in the link's place: never a write through the link.
        self.make_template()
        directory = self.case_dir("links")
        elsewhere = os.path.join(directory, "elsewhere")
        os.makedirs(elsewhere)
        said = {"jxsock.ini": "jxsock\\.ini", "login_known": "login"}
        held = {}
        for name in said:
            path = os.path.join(directory, "var", name)
            target = os.path.join(elsewhere, name)
            if os.path.exists(path):
                shutil.move(path, target)
            else:
                with open(target, "w"):
                    pass
            os.symlink(target, path)
            with open(target, "rb") as f:
                held[name] = f.read()
        proc = self.start_in(directory, "jxsock-links")
        self.wait_listening(self.port, proc=proc)
        for name, prefix in said.items():
            target = re.escape(os.path.join(elsewhere, name))
            pattern = r"%s: var/%s is a link to %s: read through it; its first write replaces the link by a " \
                      r"private file, and %s is left as it is" % (prefix, re.escape(name), target, target)
            for where in (lambda: self.console_of(directory), lambda: self.output("jxsock-links")):
                self.assertTrue(wait_for(lambda: re.search(pattern, where()), timeout=60), (pattern, where()))
        # A log-in writes the known addresses, the settings page the settings.
        sid = jxsid(self.form_login("admin", ADMIN_PW)[1])
        self.assertEqual(self.curl("/settings?JXSID=" + sid)[0], 200)
        for name in said:
            path = os.path.join(directory, "var", name)
            self.assertTrue(wait_for(lambda: os.path.isfile(path) and not os.path.islink(path), timeout=60), name)
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600, name)
            with open(os.path.join(elsewhere, name), "rb") as f:
                self.assertEqual(f.read(), held[name], name)
        proc.terminate()
        proc.wait(timeout=60)
        self.assertEqual(proc.returncode, 0)

    def test_a_settings_file_beyond_its_bound_is_refused_and_not_written_over(self):
        # Two MiB of settings: twice the bound, and far more than any
        # jxsock.ini holds.
        filler = "[filler]\n" + "".join('    key%d = "%s"\n' % (n, "x" * 100) for n in range(20000))
        self.start_jxsock(settings=filler)
        path = os.path.join(self.workdir, "var", "jxsock.ini")
        with open(path) as f:
            text = f.read()
        self.assertGreater(len(text), 2 * 1024 * 1024)
        self.assertTrue(wait_for(lambda: re.search(
            r"jxsock\.ini: var/jxsock\.ini not read - larger than the 1 MiB a settings file may hold; starting "
            r"with the default settings, and the file is not written this run", self.console_log()), timeout=60),
            self.console_log()[-2000:])
        # The settings application saves at each request: the file it
        # refused stays as it was.
        sid = jxsid(self.form_login("admin", ADMIN_PW)[1])
        status, _ = self.curl("/settings?JXSID=" + sid)
        self.assertEqual(status, 200)
        with open(path) as f:
            self.assertEqual(f.read(), text)


if __name__ == "__main__":
    main()
