#!/usr/bin/env bash
# Configures and builds one build tree.
# usage: scripts/build.sh [build-dir] [Release|Debug|Asan]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
kind=${2:-Release}
args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "$kind" = "Asan" ]; then
  args=(-DCMAKE_BUILD_TYPE=Debug -DLUMORA_SANITIZE=ON)
fi
cmake -S . -B "$dir" "${args[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
