"""The files a start cannot go without, with a named pipe, a directory, a
device or a file of 2 GiB in their place: the start stops at once, with a
console line that names the file and what was wrong with it, and leaves the
thing in place as it was (a pipe or a huge file never stops the start for
good).  SIGTERM ends a start that waits."""
import os
import signal

from jxharness import ProcessTestCase, main
from mediatools import wait_for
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
    "large": r"(?:larger than (?:its bound|the 1 MiB a settings file may hold|the 64 MiB a list of users may "
             r"hold)|file too large)",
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
                    self.addCleanup(self.stop, proc)
                    # A pipe opened for reading waits for a writer: the start
                    # must not (the harness ends it after the bound).
                    proc.wait(timeout=60)
                    self.assertNotEqual(proc.returncode, 0)
                    self.assertRegex(self.console_of(directory), said % REASONS[kind])
                    self.assertTrue(still_in_place(path, kind))

    def test_sigterm_ends_a_start_that_waits(self):
        # A variable directory in the home ("$") has the start run
        # ./home_init.sh and wait for it: one that never ends holds the
        # start until SIGTERM, which ends the start and the script with
        # every process it started, also those that ignore SIGTERM.
        self.make_template()
        # The script's body, and how many processes it runs.
        scripts = {
            "exec": ("exec sleep 600", 1),
            "child": ("sleep 600 &\nwait", 2),
            "ignores": ("trap '' TERM\nsleep 600 &\nsleep 600", 3),
        }
        for name, (body, count) in scripts.items():
            with self.subTest(script=name):
                directory = self.case_dir("home-init-" + name)
                with open(os.path.join(directory, "jxsock.cfg"), "a") as f:
                    f.write('[jxsock]\n    var-dir = "$"\n')
                os.makedirs(os.path.join(directory, "home"))
                # The script tells its own id, then the start waits for it.
                with open(os.path.join(directory, "home_init.sh"), "w") as f:
                    f.write("echo $$ > started.tmp && mv started.tmp started\n" + body + "\n")
                proc = self.start_in(directory, "jxsock-home-init-" + name,
                                     env=("HOME=" + os.path.join(directory, "home"),))
                self.addCleanup(self.stop, proc)
                started = os.path.join(directory, "started")
                self.assertTrue(wait_for(lambda: os.path.exists(started) or proc.poll() is not None, timeout=60))
                self.assertIsNone(proc.poll(), self.console_of(directory))
                with open(started) as f:
                    script = int(f.read())
                self.assertTrue(wait_for(lambda: len(script_processes(script)) == count, timeout=60),
                                script_processes(script))
                started_ones = script_processes(script)
                self.addCleanup(kill_all, started_ones)
                proc.send_signal(signal.SIGTERM)
                # The script would hold it for ten minutes.
                proc.wait(timeout=60)
                self.assertEqual(proc.returncode, 0)
                self.assertRegex(self.console_of(directory), r"jxsock: stopped during the start, as a signal asked")
                # A child that outlived the shell is no longer its child.
                self.assertTrue(wait_for(lambda: not script_processes(script) and not any(map(alive, started_ones)),
                                         timeout=60), (started_ones, script_processes(script)))


def process_stat(pid):
    """(state, parent, group) of a process, or None when there is none."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return None
    # "pid (name) state ppid pgrp ...": the name may hold blanks.
    fields = stat[stat.rindex(")") + 2:].split()
    return fields[0], int(fields[1]), int(fields[2])


def alive(pid):
    stat = process_stat(pid)
    return stat is not None and stat[0] != "Z"


def script_processes(script):
    """The live processes of the script of that id: the shell, its children
    and every process in the group it leads."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = process_stat(int(entry))
            if stat and stat[0] != "Z" and script in (int(entry), stat[1], stat[2]):
                found.append(int(entry))
    return found


def kill_all(pids):
    for pid in pids:
        if alive(pid):
            os.kill(pid, signal.SIGKILL)


if __name__ == "__main__":
    main()
