"""The client's server-stored settings from the built client core
(client_host) against a real jxsock for the login and a stand-in of the
server's SOAP settings methods.  The stand-in writes SOAP as the server's
library does, checks every sid with the real jxsock ("ses" check), answers
"invalid login" (-32500) otherwise, and stores and returns the settings the
way the server's devezerSaveSettings / devezerLoadSettings do (names
"jxclient:" + key; a load splits names at ":").

A location-based setting saved by one client is found by another client at
the same address; one stored for another address is not."""

import os
import stat
from xml.sax.saxutils import escape

from jxharness import SERVICES, ProcessTestCase, binary, main
from soapstandin import ENVELOPE, SoapService, local, text

ADMIN_PW = "Client-Settings-Pw1"
SOAP_SERVICE = 90  # the stand-in's port: port base + 90
# xmlrpc-epi's parser leaks a little on some replies; the suppressions
# name its functions only.
LSAN_SUPP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "client", "core", "tests",
                         "lsan.supp")

CONFIG = """[jxsock]
    var-dir = "var"
    admin-password = "%s"
[security]
    filename = ""
""" % ADMIN_PW


class SettingsService(SoapService):
    """The settings methods of the server over HTTP."""

    def __init__(self, port, control_port, user, password):
        self.user = user
        self.settings = {}  # name -> value, in insertion order
        super().__init__(port, control_port, user, password)

    def load(self, app):
        """The entries devezerLoadSettings returns: names cut at ":"."""
        entries = []
        for name, value in self.settings.items():
            parts = name.split(":")
            if len(parts) >= 2 and parts[0] == app:
                entries.append((parts[1] + (":" + parts[2] if len(parts) > 2 else ""), value))
        return entries

    def save_settings(self, params):
        app = text(params, "app")
        for item in params.get("settings", []):
            fields = {local(f.tag): (f.text or "") for f in item}
            name = app + ":" + fields.get("key", "")
            if "value" in fields:
                self.settings[name] = fields["value"]
            else:
                self.settings.pop(name, None)
        return '  <ok xsi:type="xsd:boolean">1</ok>'

    def load_settings(self, params):
        entries = self.load(text(params, "app"))
        items = "".join(
            '   <item>\n    <key xsi:type="xsd:string">%s</key>\n'
            '    <value xsi:type="xsd:string">%s</value>\n   </item>\n' % (escape(k), escape(v))
            for k, v in entries)
        return ('  <settings SOAP-ENC:arrayType="xsd:struct[%d]" xsi:type="SOAP-ENC:Array">\n%s'
                '  </settings>' % (len(entries), items))

    methods = {"devezerSaveSettings": save_settings, "devezerLoadSettings": load_settings}


class ClientSettingsTest(ProcessTestCase):
    def start_server(self):
        with open(os.path.join(self.workdir, "jxsock.cfg"), "w") as f:
            f.write(CONFIG)
        for sub in ("var", "webpages", "files"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        base = self.port_base(SERVICES + (SOAP_SERVICE,))
        proc = self.start([binary("server/main/jxsock"), "-m", "-b", str(base)], name="jxsock")
        self.wait_listening(base + 81, proc=proc)
        service = SettingsService(base + SOAP_SERVICE, base + 81, "admin", ADMIN_PW)
        self.addCleanup(service.close)
        return base, service

    def client(self, name, host, base, *write):
        home = os.path.join(self.workdir, name)
        os.makedirs(home, exist_ok=True)
        proc = self.start([binary("tests/e2e/hosts/client_host"), "settings", host, str(base + 81), "admin",
                           ADMIN_PW, str(base + SOAP_SERVICE)] + list(write),
                          name=name, cwd=home,
                          env={"HOME": home, "LSAN_OPTIONS": "suppressions=" + os.path.abspath(LSAN_SUPP)})
        self.assertEqual(proc.wait(40), 0, self.output(name))
        return home

    def test_location_based_setting_follows_the_address(self):
        base, service = self.start_server()

        home = self.client("first", "127.0.0.1", base, "idle", "5")
        loaded = self.wait_event("first", "loaded")
        self.assertEqual((loaded["ip"], loaded["values"]), ("127.0.0.1", {}))
        self.assertEqual(self.wait_event("first", "saved")["values"], {"preferences:idle": "5"})
        # The server's stored settings, as its load returns them, hold the
        # key with the place.
        self.assertEqual(service.load("jxclient"), [("preferences:idle@127.0.0.1", "5")])
        self.assertEqual(service.calls, ["devezerLoadSettings", "devezerSaveSettings"])

        # The local file holds the local groups only, mode 0600 in a 0700 ".qt".
        path = os.path.join(home, ".qt", "jxclient")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode), 0o700)
        with open(path, "rb") as f:
            lines = f.read().decode().splitlines()
        self.assertEqual(lines, sorted(lines))
        self.assertIn("server:location_based=1", lines)
        self.assertFalse([l for l in lines if not l.startswith("server:")], lines)

        self.client("same_address", "127.0.0.1", base)
        loaded = self.wait_event("same_address", "loaded")
        self.assertEqual((loaded["ip"], loaded["values"]), ("127.0.0.1", {"preferences:idle": "5"}))

        # Every loopback connection leaves from 127.0.0.1, so the workstation
        # at another address is played by the stored data: the value now
        # belongs to 10.9.8.7, and this workstation must not see it.
        with service.lock:
            service.settings = {"jxclient:preferences:idle@10.9.8.7": "5"}
        self.client("other_address", "127.0.0.1", base)
        loaded = self.wait_event("other_address", "loaded")
        self.assertEqual((loaded["ip"], loaded["values"]), ("127.0.0.1", {}))

    def test_unknown_session_is_refused(self):
        base, service = self.start_server()
        self.assertFalse(service.session_valid("no-such-session"))
        body = (ENVELOPE % '<devezerLoadSettings><sid>no-such-session</sid><app>jxclient</app>'
                           '</devezerLoadSettings>').encode()
        self.assertIn(b"invalid login", service.answer(body))


if __name__ == "__main__":
    main()
