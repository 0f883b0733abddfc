#!/usr/bin/env bash
# The window's wait on a real X display: runs the renderer suite's
# WindowOnDisplay cases under an Xvfb of its own (they are skipped without one).
# Usage: display_wait_test.sh SCREENSHOT_TESTS
# Exits 77 (skipped) without Xvfb.
set -u
SUITE=$1
command -v Xvfb > /dev/null 2>&1 || { echo "skipped: Xvfb is not installed (Debian package: xvfb)"; exit 77; }
source "$(dirname "$0")/../support/script_lib.sh" "$(dirname "$SUITE")"
source "$(dirname "$0")/xvfb_lib.sh"
start_xvfb || { echo "FAILED: Xvfb did not start"; cat "$WORK/xvfb.log"; exit 1; }
Q7_TEST_ON_DISPLAY=1 "$SUITE" --gtest_color=no --gtest_filter='WindowOnDisplay.*' > "$WORK/out" 2>&1
rc=$?
cat "$WORK/out"
grep -q '\[  SKIPPED \]' "$WORK/out" && { echo "FAILED: the cases were skipped on the display"; exit 1; }
exit $rc
