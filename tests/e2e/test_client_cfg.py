"""The client's PBX configuration values end to end: jxsock reads pool
"local" from pbxsim's store by a read job, the client test host runs
CfgManager::updateCfg over "cfg" (526 tasks) and prints the values and the
maps built from them, which must match the store; a wrong password gives
the login failure and no values."""

import os

import pbxstore
import test_pbx_config as pbx
from jxharness import binary, main
from test_control import Client, attributes


class ClientCfgTest(pbx.PbxFixture):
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
        c = Client(self.base + 81)
        self.addCleanup(c.close)
        self.assertTrue(c.ask("cfgadmin:" + pbx.PASSWORD).startswith("ok "))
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


if __name__ == "__main__":
    main()
