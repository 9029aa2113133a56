#!/usr/bin/env bash
# Configures and builds one build tree.
# usage: scripts/build.sh [build-dir] [Release|Asan] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
kind=${2:-Release}
shift $(( $# > 2 ? 2 : $# ))
args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "$kind" = "Asan" ]; then
  args=(-DCMAKE_BUILD_TYPE=Debug -DLUMORA_SANITIZE=ON)
fi
# ccache, when present, makes rebuilds in several checkouts cheap.
if command -v ccache >/dev/null 2>&1; then
  args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" "${args[@]}" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
