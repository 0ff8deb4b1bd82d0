#!/usr/bin/env python3
"""The include check on small trees: what it must report and what it must let pass."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check-layers")

# (file, its text, the line the check must print, or None when it must pass)
CASES = [
    ("server/link/job.cpp", '#include "server/link/jxjob.h"\n#include "server/shell/jxcti.h"\n',
     "server/link/job.cpp:2: library link includes shell (server/shell/jxcti.h)"),
    ("server/pbxdata/keys.cpp", '  #  include "server/pbxpages/components/editor.h"\n',
     "server/pbxdata/keys.cpp:1: library pbxdata includes pbxcomponents"
     " (server/pbxpages/components/editor.h)"),
    ("server/records/bill_db.cpp", '#include "server/recordpages/bill_page.h"\n',
     "server/records/bill_db.cpp:1: library records includes recordpages (server/recordpages/bill_page.h)"),
    ("client/core/listener.h", '#include "client/telephony/connection.h"\n',
     "client/core/listener.h:1: library client-core includes client-telephony"
     " (client/telephony/connection.h)"),
    ("server/shell/jxcti.cpp", '#include "server/link/jxframer.h"\n#include <vector>\n', None),
    ("server/main/start.cpp", '#include "server/apps/wsx_menu.h"\n#include "server/shell/jxcti.h"\n', None),
    ("server/codec/pbx_frame.cpp", '#include "server/base/safestring.h"\n',
     "server/codec/pbx_frame.cpp:1: library codec includes base (server/base/safestring.h)"),
    ("server/link/tests/job_test.cpp", '#include "server/main/jxsock_init.h"\n', None),
    ("server/web/http.cpp", '// #include "server/apps/wsx_menu.h" is not an include\n', None),
    # A path relative to the including file, and one in angle brackets.
    ("server/link/job_ctrl.cpp", '#include "../shell/jxctrl.h"\n',
     "server/link/job_ctrl.cpp:1: library link includes shell (../shell/jxctrl.h)"),
    ("server/link/job_init.cpp", '#include <vector>\n#include <server/main/jxsock_init.h>\n',
     "server/link/job_init.cpp:2: library link includes main (server/main/jxsock_init.h)"),
    ("server/shell/jxctrl.cpp", '#include "../link/jxframer.h"\n#include <server/kernel/smtlib.h>\n', None),
    # A directory the table does not know is no way around the check.
    ("server/newlib/thing.cpp", '#include "server/base/safestring.h"\n', "server/newlib/thing.cpp: in no library"),
]


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files:
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        result = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return result.returncode, result.stdout.splitlines()


class CheckLayers(unittest.TestCase):
    def test_each_case_alone(self):
        for path, text, expected in CASES:
            with self.subTest(path=path):
                code, lines = run_check([(path, text)])
                if expected is None:
                    self.assertEqual((code, lines), (0, []))
                else:
                    self.assertEqual((code, lines), (1, [expected]))

    def test_every_finding_of_a_tree(self):
        code, lines = run_check([(path, text) for path, text, _ in CASES])
        self.assertEqual(code, 1)
        self.assertEqual(sorted(lines), sorted(e for _, _, e in CASES if e))


if __name__ == "__main__":
    unittest.main()
