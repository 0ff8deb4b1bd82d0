"""The README's trial, run as written: its pbxsim command line, then every
request of its walk through the control port, each compared with the reply
the README shows ("..." ends a reply shown in part; PASSWORD stands for the
administrator's password).  The README's fault strings of SOAP bodies the
service refuses in their encoding, each case it names sent as such a body."""

import os
import re
import shlex
import subprocess
import time

from jxharness import SOURCE_DIR, ProcessTestCase, binary, main
from mediatools import wait_for
from soaptools import call
from test_control import Client, attributes
from test_pbx_config import PASSWORD, PbxFixture
from webapps import ADMIN_PW, JxsockWebMixin

REQUESTS = ("jobadmin:", "cfgadmin:", "create ", "progress ", "get_meta ", "set_hex ", "get_hex ")


def readme_trial():
    """The pbxsim options and the (request, reply) pairs of the trial section."""
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        text = f.read()
    trial = text[text.index("## A trial with the PBX simulator"):text.index("### Other options")]
    lines = [l[4:] for l in trial.splitlines() if l.startswith("    ")]
    sim = next(shlex.split(l) for l in lines if l.startswith("build/tools/pbxsim/pbxsim "))
    options, skip = [], False
    for word in sim[1:]:
        if skip:
            skip = False
        elif word in ("--tcp", "--udp", "--log"):
            skip = True  # the test's own ports and log
        else:
            options.append(word)
    pairs = []
    for i, line in enumerate(lines):
        if line.startswith(REQUESTS):
            reply = lines[i + 1] if i + 1 < len(lines) and lines[i + 1].startswith(("ok", "err ", "hex ")) else None
            pairs.append((line.replace("PASSWORD", PASSWORD), reply))
    return options, pairs


class ReadmeTest(PbxFixture):
    def test_trial_gives_the_replies_shown(self):
        options, pairs = readme_trial()
        self.assertGreaterEqual(len(pairs), 10)
        sim, job = self.start_all(*options, language="en")
        cfg = Client(self.base + 81)
        self.addCleanup(cfg.close)
        for request, shown in pairs:
            # Jobs on the "job" connection, pool requests on the "cfg" one.
            conn = job if request.startswith(("jobadmin:", "create ", "progress ")) else cfg
            if request.startswith("jobadmin:"):
                continue  # start_all logged in already
            reply = conn.ask(request)
            if request.startswith("progress "):
                deadline = time.monotonic() + 60
                while attributes(reply)["state"] not in ("4", "5") and time.monotonic() < deadline:
                    time.sleep(0.1)
                    reply = conn.ask(request)
            if shown is None:
                continue
            if shown.endswith("..."):
                self.assertTrue(reply.startswith(shown[:-3].rstrip()), (request, reply))
            else:
                self.assertEqual(reply.rstrip(), shown.rstrip(), request)
        self.assertTrue(os.path.exists(os.path.join(self.workdir, "files", "trial.jxf")))

    def test_read_job_keeps_the_configuration_over_a_restart(self):
        """The README's read job, as written, saves the pool the server loads
        at its next start and tells the desktop clients; after a restart the
        pool answers as the README shows."""
        options, pairs = readme_trial()
        read = next(r for r, _ in pairs if r.startswith("create ") and "job_set_r" in r)
        meta = next(p for p in pairs if p[0].startswith("get_meta "))
        sim, job = self.start_all(*options, language="en")
        cti = Client(self.base + 81)
        self.addCleanup(cti.close)
        self.assertTrue(cti.ask("ctiadmin:" + PASSWORD).startswith("ok "))
        final = self.run_job(job, read)
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), final)
        self.assertTrue(os.path.exists(os.path.join(self.workdir, "files", "local.ljxf")))
        # The clients hear of it, as after the web page's read.
        line = cti.line()
        while not line.startswith("||@"):
            line = cti.line()
        self.assertEqual(line, '||@admin|*|changed key="config" ')

        self.stop(self.proc)
        self.proc = self.start([binary("server/main/jxsock"), "-m", "-S", "-b", str(self.base), "-l", "en"],
                               name="jxsock-again")
        self.wait_listening(self.base + 81, proc=self.proc)
        cfg = Client(self.base + 81)
        self.addCleanup(cfg.close)
        self.assertTrue(cfg.ask("cfgadmin:" + PASSWORD).startswith("ok "))
        replies = []
        self.assertTrue(wait_for(lambda: replies.append(cfg.ask(meta[0])) or replies[-1].rstrip() == meta[1].rstrip(), timeout=30),
                        replies[-3:])


# Lines the server writes to a cti client: replies, and what calls bring.
CTI_LINES = ("ok", "err ", "ping_ok", "list_", "modify_end", "incomingcall ", "alert_ind ", "connect_ind ",
             "disconnect_ind ", "||@", "...")
CALL_LINES = CTI_LINES[3:-1]


def readme_cti():
    """The users.xml line, the requests of the nc session each with the
    lines shown after it, and the pbxsim log line of the CTI section."""
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        text = f.read()
    section = text[text.index("## The CTI relay"):text.index("## The contact application")]
    lines = [l[4:] for l in section.splitlines() if l.startswith("    ")]
    user = next(l for l in lines if l.startswith("<user>"))
    session = lines[lines.index(next(l for l in lines if l.startswith("$ nc "))) + 1:]
    steps = []
    for line in session:
        if not line or line.startswith(("$", "<")):
            break
        if line.startswith(CTI_LINES):
            steps[-1][1].append(line)
        else:
            steps.append((line, []))
    logged = section.split("pbxsim logs the command as `", 1)[1].split("`", 1)[0]
    return user, steps, logged


class ReadmeCtiTest(PbxFixture):
    def test_cti_trial_as_written(self):
        user, steps, logged = readme_cti()
        self.assertGreaterEqual(len(steps), 4)
        # The README's user, beside the administrator of the fixture.
        os.makedirs(os.path.join(self.workdir, "var"), exist_ok=True)
        with open(os.path.join(self.workdir, "var", "users.xml"), "w") as f:
            f.write('<?xml version="1.0"?>\n<users>\n  <user><name>admin</name><password>%s</password>'
                    '<right name="admin">1</right></user>\n  %s\n</users>\n' % (PASSWORD, user))
        self.start_all(*readme_trial()[0], language="en")
        cti = Client(self.base + 81)
        self.addCleanup(cti.close)
        for request, shown in steps:
            cti.send(request)
            # The reply, past the lines of calls still going on; then the
            # lines shown after it, in order, up to a "...".
            got = cti.line()
            while got.startswith(CALL_LINES) and not shown[0].startswith(CALL_LINES):
                got = cti.line()
            for i, line in enumerate(shown):
                if line == "...":
                    break
                if i:
                    got = cti.line()
                if line.endswith("..."):
                    self.assertTrue(got.startswith(line[:-3].rstrip()), (request, got))
                else:
                    self.assertEqual(got.rstrip(), line.rstrip(), request)
        deadline = time.monotonic() + 20
        while True:
            with open(self.simlog, errors="replace") as f:
                if logged in f.read():
                    break
            self.assertLess(time.monotonic(), deadline, logged)
            time.sleep(0.1)


def readme_soap_faults():
    """The README's SOAP fault strings, each with the text of its list item."""
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        text = f.read()
    items = text[text.index('\n- "%s"' % NOT_WELL_FORMED) + 1:].split("\n\n", 1)[0]
    return {fault: " ".join(item.split()) for fault, item in re.findall(r'^- "([^"]+)"(.*?)(?=^- |\Z)',
                                                                          items, re.S | re.M)}


# The text of an "add" call of 1 and 2 that declares the encoding; each
# case writes it in bytes of its own choice.
def add_call(encoding, inner=""):
    return ('<?xml version="1.0" encoding="%s"?><SOAP-ENV:Envelope '
            'xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:xsi="http://www.w3.org/1999/XMLSchema-instance" xmlns:xsd="http://www.w3.org/1999/XMLSchema">'
            '<SOAP-ENV:Body><add><a xsi:type="xsd:int">1</a><b xsi:type="xsd:int">2</b>%s</add>'
            '</SOAP-ENV:Body></SOAP-ENV:Envelope>' % (encoding, inner))


# The fault strings a reply begins with, as the README names them.
NOT_WELL_FORMED = "parse error. not well formed."
BAD_ENCODING = "parse error. invalid character for encoding"
LATIN1_NAME = '<c xsi:type="xsd:string">M\u00fcller</c>'
# (README fault string, what the case is, the body)
ENCODING_CASES = (
    (NOT_WELL_FORMED, "Latin-1 bytes declared UTF-8", add_call("UTF-8", LATIN1_NAME).encode("latin-1")),
    (NOT_WELL_FORMED, "Latin-1 bytes without a declaration",
     add_call("UTF-8", LATIN1_NAME).replace(' encoding="UTF-8"', "").encode("latin-1")),
    (NOT_WELL_FORMED, "8-bit bytes declared US-ASCII", add_call("US-ASCII", LATIN1_NAME).encode("latin-1")),
    (BAD_ENCODING, "a UTF-8 mark before ISO-8859-1", b"\xef\xbb\xbf" + add_call("ISO-8859-1").encode()),
    (BAD_ENCODING, "a UTF-16 mark before UTF-8", add_call("UTF-8").encode("utf-16")),
    (BAD_ENCODING, "a UTF-16 mark before ISO-8859-1", add_call("ISO-8859-1").encode("utf-16")),
    (BAD_ENCODING, "UTF-16 without a mark declared UTF-8", add_call("UTF-8").encode("utf-16-le")),
    (BAD_ENCODING, "8-bit text declared UTF-16", add_call("UTF-16").encode()),
)


class ReadmeSoapTest(JxsockWebMixin, ProcessTestCase):
    def test_encoding_faults_are_the_faults_the_readme_names(self):
        faults = readme_soap_faults()
        self.assertIn("not fit the declared encoding", faults[NOT_WELL_FORMED])
        self.assertIn("byte order mark", faults[BAD_ENCODING])
        self.start_jxsock(settings='[app]\n    contact = "1"\n')
        for fault, case, body in ENCODING_CASES:
            with self.subTest(case=case):
                answer = call(self.port, "add", raw=body)
                self.assertEqual(answer.status, 200, answer.raw[:300])
                self.assertIsNotNone(answer.fault, (case, answer.raw[:300]))
                self.assertEqual(answer.fault["faultcode"], "SOAP-ENV:Client")
                self.assertTrue(answer.fault["faultstring"].startswith(fault), (case, answer.fault["faultstring"]))
                if fault == NOT_WELL_FORMED:
                    self.assertIn("not well-formed (invalid token)", answer.fault["faultstring"])
        # The same call in the encoding it declares is answered.
        for body in (add_call("UTF-8", LATIN1_NAME).encode("utf-8"),
                     add_call("ISO-8859-1", LATIN1_NAME).encode("latin-1"),
                     b"\xef\xbb\xbf" + add_call("UTF-8").encode(), add_call("UTF-16").encode("utf-16")):
            answer = call(self.port, "add", raw=body)
            self.assertIsNone(answer.fault, answer.raw[:300])
            self.assertEqual(answer.result.value, 3)


def readme_block_after(marker):
    """The indented lines of the first code block after the marker text."""
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        text = f.read()
    lines = text[text.index(marker):].splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("    "))
    block = []
    for line in lines[start:]:
        if line and not line.startswith("    "):
            break
        block.append(line[4:])
    return [line for line in block if line]


class ReadmeWebTest(JxsockWebMixin, ProcessTestCase):
    def run_shell(self, line):
        """A README command line as written, with the test's port and the
        administrator's password."""
        command = line[2:] if line.startswith("$ ") else line
        command = command.replace("5080", str(self.port)).replace("PASSWORD", ADMIN_PW)
        done = subprocess.run(command, shell=True, capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, (command, done.stderr))
        return done.stdout

    def test_rpc_takes_and_gives_latin1_as_the_readme_shows(self):
        commands = [line for line in readme_block_after("`/rpc` takes and gives its texts in ISO-8859-1")
                    if line.startswith("$ curl")]
        self.assertEqual(len(commands), 2, commands)
        self.assertIn("name=M%FCller", commands[0])
        self.start_jxsock(settings='[app]\n    contact = "1"\n')
        self.run_shell(commands[0])
        found = self.run_shell(commands[1]).decode("utf-8")
        self.assertIn("<name>M\u00fcller</name>", found)
        self.assertIn('encoding="ISO-8859-1"', found)
        # As the README warns: the same name in UTF-8 finds nothing.
        utf8 = self.run_shell(commands[1].split(" | ")[0].replace("M%FCller", "M%C3%BCller"))
        self.assertNotIn(b"<contact>", utf8)

    def test_updates_as_the_readme_sets_them_up(self):
        section = "\n".join(readme_block_after("name the password file in `etc/defaults.cfg`"))
        passwords = "\n".join(readme_block_after("and write `etc/jxweb.aut`"))
        session = readme_block_after("After a restart (the directory must exist")
        self.assertIn("http-update=1", passwords)
        with open(os.path.join(self.workdir, "jxweb.aut"), "w") as f:
            f.write(passwords + "\n")
        self.more_config = section + "\n"
        self.start_jxsock()
        # The README's commands run beside etc/, which is the server's
        # directory here.
        shell = os.path.join(self.workdir, "shell")
        os.makedirs(shell)
        os.symlink(self.workdir, os.path.join(shell, "etc"))
        steps = []
        for line in session:
            if line.startswith("$ "):
                steps.append((line, []))
            else:
                steps[-1][1].append(line)
        self.assertGreaterEqual(len(steps), 4)
        for command, shown in steps:
            command = command[2:].replace("5080", str(self.port))
            done = subprocess.run(command, shell=True, cwd=shell, capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, (command, done.stderr))
            self.assertEqual(done.stdout.splitlines(), shown, command)
        # Without the user's password nothing is changed.
        self.assertEqual(self.curl("/upload/report.txt", "-X", "DELETE")[0], 401)
        with open(os.path.join(self.workdir, "webpages", "upload", "report.txt")) as f:
            self.assertEqual(f.read(), "first report\n")

    def test_custom_access_format_as_the_readme_starts_it(self):
        block = readme_block_after("Add the section to `etc/defaults.cfg`")
        section = "\n".join(line for line in block if not line.startswith("JX_ACCESS_FORMAT="))
        start = next(line for line in block if line.startswith("JX_ACCESS_FORMAT="))
        variable, rest = start.split("=", 1)
        value, command = shlex.split(rest)[0], shlex.split(rest)[1:]
        self.assertEqual(command, ["make", "run"])
        # make run hands the environment to jxsock as it is (make would
        # expand a $(name) of a variable it exported itself).
        probe = subprocess.run(["make", "-s", "-C", SOURCE_DIR, "--eval",
                                "jx-readme-probe: ; @printf '%s' \"$$%s\"" % ("%s", variable), "jx-readme-probe"],
                               env=dict(os.environ, **{variable: value}), capture_output=True, text=True,
                               timeout=60)
        self.assertEqual(probe.stdout, value, probe.stderr)
        self.more_config = section + "\n"
        self.start_jxsock(env={variable: value})
        self.assertEqual(self.curl("/login")[0], 200)
        access = os.path.join(self.workdir, "logs", "access.log")

        def lines():
            if not os.path.exists(access):
                return []
            with open(access, encoding="latin-1") as f:
                return f.read().splitlines()
        self.assertTrue(wait_for(lambda: lines(), timeout=30))
        self.assertRegex(lines()[-1], r'^127\.0\.0\.1 200 \d+ \d+ "GET /login HTTP/1\.1"$')


if __name__ == "__main__":
    main()
