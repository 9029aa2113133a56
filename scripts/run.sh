#!/usr/bin/env bash
# Installs what is missing, builds, and starts lumora video.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build Release video_lumora
exec build/src/app/video_lumora "$@"
