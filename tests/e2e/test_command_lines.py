"""Command lines a new user tries first: the simulator's usage lists every
option, and a wrong option is refused with the usage and status 2."""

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


if __name__ == "__main__":
    main()
