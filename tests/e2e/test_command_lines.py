"""Command lines a new user tries first: the simulator's usage lists every
option, and a wrong option is refused with the usage and status 2; so is a
numeric option of the server whose value is missing or no number in range."""

import os
import subprocess

from jxharness import ProcessTestCase, binary, main

SIM_OPTIONS = ("--tcp", "--udp", "--addr", "--pty", "--link", "--model", "--fw", "--protocol", "--no-extended",
               "--code", "--modules", "--store", "--generate", "--extensions", "--dump", "--pace", "--log", "--script", "--block",
               "--setup-size", "--setup-kind", "--setup-silent", "--link-layer", "--ack", "--corrupt", "--withhold",
               "--wrong-block", "--split")


class CommandLineTest(ProcessTestCase):
    def run_tool(self, *args):
        return subprocess.run(list(args), cwd=self.workdir, capture_output=True, text=True, timeout=30)

    def test_pbxsim_usage(self):
        result = self.run_tool(binary("tools/pbxsim/pbxsim"), "--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        for option in SIM_OPTIONS:
            self.assertIn(option + " ", result.stdout)
        for line in ("fault corrupt|withhold|block|split", "pace BAUD|auto|0", "close", "dump", "stats"):
            self.assertIn(line, result.stdout)
        result = self.run_tool(binary("tools/pbxsim/pbxsim"), "--tpc", "5051")
        self.assertEqual(result.returncode, 2)
        self.assertIn("unknown option --tpc", result.stderr)
        self.assertIn("--generate N", result.stderr)

    def test_server_refuses_a_port_base_that_is_no_number(self):
        # Taken as 0, such a value would have the server listen on ports 80
        # and 81 of every address; it is refused before anything is made.
        cases = ((["-b", "abc"], 'not "abc"'), (["-b"], ""), (["-m", "-b"], ""), (["-b", ""], 'not ""'),
                 (["-b", "12ab"], 'not "12ab"'), (["-b", "-m"], 'not "-m"'), (["-b", "65147"], 'not "65147"'),
                 (["-b", "-1"], 'not "-1"'), (["-b", "6000", "-b", "x"], 'not "x"'))
        for args, detail in cases:
            with self.subTest(args=args):
                empty = os.path.join(self.workdir, "empty")
                os.makedirs(empty, exist_ok=True)
                result = subprocess.run([binary("server/main/jxsock")] + args, cwd=empty, capture_output=True,
                                        text=True, timeout=30)
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertIn("jxsock: -b needs a port base from 0 to 65146", result.stderr)
                self.assertIn(detail, result.stderr)
                self.assertIn("usage: ", result.stderr)
                self.assertEqual(result.stdout, "")
                # Nothing made, no password, so nothing listened either.
                self.assertEqual(os.listdir(empty), [])

    def test_server_names_each_wrong_option(self):
        # Every option the server refuses is named, not only those with a
        # value: the usage follows, status 2, nothing made.
        cases = ((["-x"], 'jxsock: unknown option "-x"'), (["--port", "6000"], 'jxsock: unknown option "--port"'),
                 (["-m", "-q"], 'jxsock: unknown option "-q"'), (["-"], 'jxsock: unknown option "-"'),
                 (["-l"], "jxsock: -l needs a language"), (["-b"], "jxsock: -b needs a port base"))
        for args, said in cases:
            with self.subTest(args=args):
                empty = os.path.join(self.workdir, "empty")
                os.makedirs(empty, exist_ok=True)
                result = subprocess.run([binary("server/main/jxsock")] + args, cwd=empty, capture_output=True,
                                        text=True, timeout=30)
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertTrue(result.stderr.splitlines()[0].startswith(said), result.stderr)
                self.assertIn("usage: ", result.stderr)
                self.assertEqual(os.listdir(empty), [])


if __name__ == "__main__":
    main()
