#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and runs every test: once in a normal
# build and once more under AddressSanitizer and UndefinedBehaviorSanitizer;
# then the tests labelled "tsan" (recording thread, windows, command line)
# under ThreadSanitizer.
# Starts its own Xvfb when no display is given.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

source tests/support/common.sh
trap stop_private_xvfb EXIT
[ -n "${DISPLAY:-}" ] || start_private_xvfb 90 1280x1024x24 +extension MIT-SHM

# The test command's builds treat every warning as an error.
export LUMORA_WERROR=1
status=0
scripts/build.sh build Release
(cd build && ctest --output-on-failure -j2 --timeout 600) || status=1

scripts/build.sh build-asan Asan
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
# No session bus: Qt would otherwise try to start one through libdbus's
# autolaunch, which leaks its read buffer when there is none to start, and the
# tests have no business with the user's bus anyway.
export DBUS_SESSION_BUS_ADDRESS=disabled:
export LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd build-asan && ctest --output-on-failure -j2 --timeout 900 -LE nosan) || status=1
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS DBUS_SESSION_BUS_ADDRESS

# ThreadSanitizer. Qt is not instrumented: its own memory accesses are left
# out (ignore_noninstrumented_modules), and the few hand-offs inside Qt that
# ThreadSanitizer cannot see are suppressed by the Qt function making the
# access (tests/support/tsan.supp). Reports go to files, so that those of
# programs whose output a test discards are seen too.
scripts/build.sh build-tsan Tsan tsan_tests
tsan_reports="$PWD/build-tsan/tsan-reports"
rm -rf "$tsan_reports" && mkdir -p "$tsan_reports"
export TSAN_OPTIONS="suppressions=$PWD/tests/support/tsan.supp:ignore_noninstrumented_modules=1:second_deadlock_stack=1:log_path=$tsan_reports/report"
# Some kernels place memory where ThreadSanitizer cannot work ("unexpected
# memory mapping"); without address randomisation it can.
tsan_run=()
probe=$(build-tsan/tests/ui/ui_text_tests --gtest_list_tests 2>&1 || true)
if grep -qs "unexpected memory mapping" <(echo "$probe") "$tsan_reports"/*; then
  tsan_run=(setarch "$(uname -m)" -R)
fi
rm -f "$tsan_reports"/*
# One test at a time: under ThreadSanitizer the tests are several times slower,
# and two at once on two cores would stretch their deadlines.
(cd build-tsan && "${tsan_run[@]}" ctest --output-on-failure -j1 --timeout 900 -L tsan) || status=1
if compgen -G "$tsan_reports/report*" >/dev/null; then
  cat "$tsan_reports"/report*
  echo "ThreadSanitizer reported the above" >&2
  status=1
fi

if [ $status -eq 0 ]; then echo "ALL TESTS PASSED"; else echo "SOME TESTS FAILED"; fi
exit $status
