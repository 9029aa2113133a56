#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source file names its licence in its first line (after a shebang):
#   // SPDX-License-Identifier: GPL-3.0-or-later     C and C++
#   # SPDX-License-Identifier: GPL-3.0-or-later      shell and CMake
# Data files (.ui, .desktop, images, AVI fixtures, suppression lists) carry no
# such line; data/copyright covers them.
# usage: scripts/spdx.sh          lists the files that lack the line, exits 1 if any
#        scripts/spdx.sh --add    adds the line to those files
set -euo pipefail
cd "$(dirname "$0")/.."
license="SPDX-License-Identifier: GPL-3.0-or-later"

case "${1:-}" in
  "") add=0 ;;
  --add) add=1 ;;
  *) echo "usage: $0 [--add]" >&2; exit 2 ;;
esac

# The line as the file's comment syntax writes it.
comment_for() {
  case "$1" in
    *.c | *.cpp | *.h) echo "// $license" ;;
    *) echo "# $license" ;;
  esac
}

missing=()
while IFS= read -r -d '' f; do
  f=${f#./}
  want=$(comment_for "$f")
  first="" second=""
  { IFS= read -r first || true; IFS= read -r second || true; } <"$f"
  # A shebang keeps the first line.
  if [[ $first == "#!"* ]]; then n=2 has=$second; else n=1 has=$first; fi
  [ "$has" = "$want" ] && continue
  if [ $add = 0 ]; then
    missing+=("$f")
    continue
  fi
  # Rewritten in place, so that the file keeps its mode (scripts stay
  # executable).
  tmp=$(mktemp)
  if [ "$n" = 2 ]; then
    { head -n 1 "$f"; echo "$want"; tail -n +2 "$f"; } >"$tmp"
  else
    { echo "$want"; cat "$f"; } >"$tmp"
  fi
  cat "$tmp" >"$f"
  rm -f "$tmp"
  echo "added: $f"
done < <(find ./CMakeLists.txt ./src ./tests ./bench ./scripts ./cmake ./data -type f \
           \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.sh' -o -name '*.cmake' \
              -o -name CMakeLists.txt \) -print0 | sort -z)

if [ ${#missing[@]} -gt 0 ]; then
  printf '%s\n' "${missing[@]}"
  echo "${#missing[@]} source files lack the line '$license' (scripts/spdx.sh --add adds it)" >&2
  exit 1
fi
