#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's run command after its test command compiles nothing again:
# both build the same tree, and the run command keeps how the test command
# configured it.
# usage: build_reuse_test.sh
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$source_dir/tests/support/common.sh"
make_work_dir build-reuse
tree=$work/build
target=lumora_system  # a small library: the flags are the same for every target

LUMORA_WERROR=1 "$source_dir/scripts/build.sh" "$tree" Release "$target" >/dev/null
grep -q '^LUMORA_WERROR:BOOL=ON$' "$tree/CMakeCache.txt" || fail "the test command's build does not treat warnings as errors"
again=$(env -u LUMORA_WERROR "$source_dir/scripts/build.sh" "$tree" Release "$target")
if grep -q 'Building' <<<"$again"; then
  fail "the run command's build compiled again after the test command's:
$again"
fi
grep -q '^LUMORA_WERROR:BOOL=ON$' "$tree/CMakeCache.txt" || fail "the run command changed the tree's configuration"
# Asked for explicitly, warnings stop being errors.
LUMORA_WERROR=0 "$source_dir/scripts/build.sh" "$tree" Release "$target" >/dev/null
grep -q '^LUMORA_WERROR:BOOL=OFF$' "$tree/CMakeCache.txt" || fail "LUMORA_WERROR=0 left warnings as errors"
echo "build_reuse_test: passed"
