"""The client's PBX configuration values end to end: jxsock reads pool
"local" from pbxsim's store by a read job, the client test host runs
CfgManager::updateCfg over "cfg" (526 tasks) and prints the values and the
maps built from them, which must match the store; a wrong password gives
the login failure and no values.  The client's extension cache asks
jxsock's /soap (pbxGetExtInfos) once for a burst of queries and then holds
the names, numbers, kinds and pictures the server answers."""

import os
import struct
import zlib

import pbxstore
import test_pbx_config as pbx
from jxharness import binary, main
from soaptools import call
from test_control import Client, attributes


def png(width, height):
    """A grey PNG of the given size."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"\x80" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class ClientCfgTest(pbx.PbxFixture):
    # The contact application brings the SOAP methods.
    more_settings = '[app]\n    contact = "1"\n'

    def setUp(self):
        super().setUp()
        store = os.path.join(self.workdir, "pbx.store")
        pbxstore.write_store(store)
        self.sim, self.jobs = self.start_all("--fw", "43.1", "--store", store)
        final = self.run_job(self.jobs, pbx.READ_JOB)
        self.assertEqual((final["state"], final["err_code"]), ("5", "0"), final)

    def host(self, password, *numbers):
        return self.start([binary("tests/e2e/hosts/client_host"), "cfg", "127.0.0.1", str(self.base + 81),
                           "admin", password] + list(numbers), name="client_host")

    def cfg_client(self):
        c, reply = Client.logged_in(self.base + 81, "cfgadmin:" + pbx.PASSWORD)
        self.addCleanup(c.close)
        self.assertTrue(reply.startswith("ok "), reply)
        return c

    def set_byte(self, g, s, i, value):
        reply = self.cfg_client().ask('set_str_b pool="local" ogrp="%d" ugrp="%d" index="%d" value="%d"'
                                      % (g, s, i, value))
        self.assertEqual(reply, "ok")

    def server_feature(self, name):
        c = self.cfg_client()
        reply = c.ask('get_meta pool="local" func="pbx_feature" param="%s"' % name)
        self.assertTrue(reply.startswith("ok"), reply)
        return attributes(reply).get("value", "")

    def test_values_match_the_pbx(self):
        # Subscriber 3 (203) on port 7 with CTI, subscriber 1 (202) on port 8 without.
        for g, s, i, v in ((10, 0, 7, 3), (10, 11, 7, 1), (10, 0, 8, 1), (10, 11, 8, 0)):
            self.set_byte(g, s, i, v)
        proc = self.host(pbx.PASSWORD, "5", "551", "55", "07111", "7")
        values = self.wait_event("client_host", "values", proc=proc, timeout=60)
        progress = self.wait_event("client_host", "progress", proc=proc)
        self.assertEqual((progress["received"], progress["total"]), (526, 526), progress)
        self.assertTrue(values["loaded"])
        elements = values["elements"]
        stored = pbxstore.expected_elements()
        self.assertEqual({k: elements.get(k) for k in stored}, stored)
        # Everything else the client holds is what the server's pool holds.
        server = self.cfg_client()
        for key, value in elements.items():
            if key in stored:
                continue
            g, s, i = key.split("/")
            word = "get_str_b" if key.startswith("10/") or key == "0/0/0" else "get_str"
            reply = server.ask('%s pool="local" ogrp="%s" ugrp="%s" index="%s"' % (word, g, s, i))
            self.assertEqual(attributes(reply).get("value"), value, key)
        self.assertEqual(values["count"], len(elements))
        self.assertEqual(values["prefix"], pbxstore.PREFIX)
        for name in ("fnp", "rem_dial"):
            self.assertEqual(values[name], self.server_feature(name), name)
        self.assertEqual(values["flexible"], values["fnp"] not in ("", "0"))
        self.assertEqual(values["extensions"], {"201": 0, "202": 1, "203": 3})
        self.assertEqual(elements["10/0/7"], "3")
        if values["rem_dial"] not in ("", "0"):
            self.assertEqual((values["cti"]["202"], values["cti"]["203"]), (False, True))
        else:
            self.assertEqual(values["cti"], {"201": True, "202": True, "203": True})
        self.assertEqual(values["labels"],
                         {"5": "Office", "551": "Office-51", "55": "55", "07111": "Main-1", "7": "7"})
        self.assertEqual(proc.wait(timeout=10), 0)

    def test_wrong_password_gives_no_values(self):
        proc = self.host("wrong-password")
        state = self.wait_event("client_host", "login_state", proc=proc)
        self.assertEqual(state["success"], 0)
        values = self.wait_event("client_host", "values", proc=proc)
        self.assertEqual((values["loaded"], values["count"]), (False, 0))
        self.assertNotIn("progress", [e["event"] for e in self.events("client_host")])
        self.assertNotIn("wrong-password", self.output("client_host"))

    def test_extension_cache_asks_once_and_holds_the_servers_names(self):
        admin = {"user": "admin", "pwd": pbx.PASSWORD}
        server = call(self.base + 80, "pbxGetExtInfos", dict(admin, exts=list(range(1, 129))))
        self.assertIsNone(server.fault, server.raw)
        held = {i["number"]: i for i in server.result.value}
        # One record per extension: indices without one are not answered.
        self.assertEqual(len(held), len(server.result.value), server.raw)
        by_name = {i["name"]: i["number"] for i in server.result.value}
        names = [name for _, name in pbxstore.SUBSCRIBERS.values()]
        self.assertTrue(set(names) <= set(by_name), by_name)
        lab = by_name['Lab "east"']
        # The lab gets a picture, stored and served by the server.
        status = call(self.base + 80, "pbxSetExtImages",
                      dict(admin, token="t", exts=[{"number": lab, "image": png(20, 10)}]))
        self.assertEqual(status.result.value, 1, status.raw)
        asked_before = self.output("jxsock").count("wsx_soap: method pbxGetExtInfos ")

        queries = [by_name[n] for n in names] + ["#" + by_name["Sales"], "299"]
        proc = self.start([binary("tests/e2e/hosts/client_host"), "extcache", "127.0.0.1", str(self.base + 81),
                           "admin", pbx.PASSWORD, str(self.base + 80)] + queries, name="client_host",
                          env={"QT_QPA_PLATFORM": "offscreen", "LSAN_OPTIONS": "suppressions=" + os.path.abspath(
                              os.path.join(os.path.dirname(__file__), "..", "..", "client", "core", "tests",
                                           "lsan.supp"))})
        # Twenty queries at once: fallbacks (the text itself) and one call.
        burst = self.wait_event("client_host", "burst", proc=proc, timeout=30)
        self.assertEqual(burst["labels"], [queries[i % len(queries)] for i in range(20)])
        self.assertEqual(burst["in_flight"], 1)
        records = self.wait_event("client_host", "records", proc=proc, timeout=30)["records"]
        self.assertEqual(proc.wait(timeout=10), 0, self.output("client_host"))
        self.assertEqual(self.output("jxsock").count("wsx_soap: method pbxGetExtInfos ") - asked_before, 1)

        # The records are the server's answer, in its order, with the picture.
        self.assertEqual([(r["ext"], r["number"], r["name"], r["type"]) for r in records],
                         [(i["ext"], i["number"], i["name"], i["type"]) for i in server.result.value])
        pictures = {r["number"]: r["picture"] for r in records}
        self.assertEqual(pictures.pop(lab), "20x10")
        self.assertNotIn("20x10", pictures.values())
        # Asked again, the cache answers from what it holds without a call.
        again = self.wait_event("client_host", "again")
        self.assertEqual(again["in_flight"], 0)

        def label(text):
            number = text.lstrip("#")
            name = held[number]["name"] if number in held else ""
            return text if number not in held else name if name == number else "%s (%s)" % (name, number)
        self.assertEqual(again["labels"], [label(queries[i % len(queries)]) for i in range(20)])
        self.assertIn('Lab "east" (%s)' % lab, again["labels"])

if __name__ == "__main__":
    main()
