"""The files a start cannot go without, with a named pipe, a directory or a
device in their place: the start stops at once, with a console line that
names the file and what was wrong with it, and leaves the thing in place
as it was (a pipe never stops the start for good)."""
import os

from jxharness import ProcessTestCase, main
from startfiles import KINDS, StartFilesMixin, put_in_place, still_in_place

# The file (in the working directory) and what the console says of it.
FILES = (
    ("jxsock.cfg", r"jxsock: cannot read configuration file jxsock\.cfg: %s; not started"),
    ("defaults.cfg", r"jxsock: cannot read configuration file defaults\.cfg: %s; not started"),
    ("var/users.xml", r"jxsock: var/users\.xml is damaged \(%s\); not started"),
    ("glossary_en.lng", r"cannot read language file glossary_en\.lng: %s"),
    ("pbx_meltra_en.hlp", r"cannot read help file pbx_meltra_en\.hlp: %s"),
    # The web server's password file, named by security:filename.
    ("jxweb.aut", r"password file \(setting security:filename\) cannot be read: 'jxweb\.aut' not read - %s"),
)

REASONS = {
    "pipe": r"not a regular file \(a pipe, a device or a socket\)",
    "directory": r"Is a directory",
    "device": r"not a regular file \(a pipe, a device or a socket\)",
}


class StartFilesStopTest(StartFilesMixin, ProcessTestCase):
    def test_a_file_the_start_needs_in_another_form_stops_it_with_the_reason(self):
        self.make_template()
        for name, said in FILES:
            for kind in KINDS:
                with self.subTest(file=name, kind=kind):
                    directory = self.case_dir("%s-%s" % (name.replace("/", "_"), kind))
                    if name == "jxweb.aut":
                        with open(os.path.join(directory, "jxsock.cfg"), "a") as f:
                            f.write('[security]\n    filename = "jxweb.aut"\n')
                    path = os.path.join(directory, name)
                    put_in_place(path, kind)
                    proc = self.start_in(directory, "jxsock-%s-%s" % (os.path.basename(name), kind))
                    # A pipe opened for reading waits for a writer: the start
                    # must not (the harness ends it after the bound).
                    proc.wait(timeout=60)
                    self.assertNotEqual(proc.returncode, 0)
                    self.assertRegex(self.console_of(directory), said % REASONS[kind])
                    self.assertTrue(still_in_place(path, kind))


if __name__ == "__main__":
    main()
