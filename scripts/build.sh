#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Configures and builds one build tree.
# usage: scripts/build.sh [build-dir] [Release|RelWithDebInfo|Debug|Asan|Tsan] [target...]
# LUMORA_WERROR=1 in the environment turns warnings into errors, LUMORA_WERROR=0
# turns that off again.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
kind=${2:-Release}
shift $(( $# > 2 ? 2 : $# ))
case "$kind" in
  Release|RelWithDebInfo|Debug) args=(-DCMAKE_BUILD_TYPE="$kind" -DLUMORA_SANITIZE=OFF) ;;
  Asan) args=(-DCMAKE_BUILD_TYPE=Debug -DLUMORA_SANITIZE=ON) ;;
  # ThreadSanitizer slows everything down a lot; -O1 keeps the tests quick
  # enough while the reports still point at the right lines.
  Tsan) args=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 -DLUMORA_SANITIZE=OFF -DLUMORA_TSAN=ON) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
# Without it, a tree keeps what it was configured with (a new one: off), so
# the run command after the test command recompiles nothing.
case "${LUMORA_WERROR-}" in
  1) args+=(-DLUMORA_WERROR=ON) ;;
  "") ;;
  *) args+=(-DLUMORA_WERROR=OFF) ;;
esac
# ccache, when present, makes rebuilds in several checkouts cheap.
if command -v ccache >/dev/null 2>&1; then
  args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" "${args[@]}" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
