#!/bin/sh
# Screenshots of jxclient on a real X server (Xvfb with openbox), logged in
# as alice (phone right 12) with pbxsim's extensions read into the server:
# the main window with "Dial for: Ext 12 (12)" and a call ringing at 12 (the
# call pop-up in its small state, top left) and the call pop-up opened by a
# click on its button.  Runs the window test of tests/e2e against jxsock and pbxsim of a
# built tree and keeps its screens as PNG files.
#   tools/client-screenshots.sh [OUTPUT_DIR] (default: screenshots/)
# JX_BUILD_DIR names the build tree (default: build-test).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)
export JX_BUILD_DIR=${JX_BUILD_DIR:-$root/build-test}
export JX_SCREENSHOT_DIR="$out"
cd "$root/tests/e2e"
/usr/bin/python3 test_client_xwindow.py
ls -l "$out"/ringing.png "$out"/notification-open.png
