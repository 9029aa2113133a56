#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the built program into a temporary root and checks it the way a
# desktop, a packager and a user would: the desktop entry, the AppStream
# data, the manual page, the program itself, the Debian package, and the
# licence each of them names.
# usage: install_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
license=GPL-3.0-or-later

source "$(dirname "${BASH_SOURCE[0]}")/../support/common.sh"
make_work_dir install

# 1. Install into a temporary root, as a package build would.
dest=$work/root
DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null
expected=(
  usr/bin/video_lumora
  usr/share/applications/video_lumora.desktop
  usr/share/metainfo/io.github.lumora.video_lumora.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/video_lumora.svg
  usr/share/icons/hicolor/48x48/apps/video_lumora.png
  usr/share/icons/hicolor/128x128/apps/video_lumora.png
  usr/share/icons/hicolor/256x256/apps/video_lumora.png
  usr/share/man/man1/video_lumora.1.gz
  usr/share/doc/lumora-video/copyright
  usr/share/doc/lumora-video/changelog.gz
)
for f in "${expected[@]}"; do
  [ -f "$dest/$f" ] || fail "not installed: /$f"
done
for s in 48 128 256; do
  file "$dest/usr/share/icons/hicolor/${s}x${s}/apps/video_lumora.png" | grep -q "PNG image data, $s x $s" \
    || fail "the ${s}x${s} icon is not a $s px PNG"
done
echo "installed: ${#expected[@]} files"

# 2. What the desktop reads.
desktop-file-validate "$dest/usr/share/applications/video_lumora.desktop" || fail "desktop-file-validate"
grep -qx "StartupWMClass=video_lumora" "$dest/usr/share/applications/video_lumora.desktop" || fail "StartupWMClass"
grep -qx "Exec=video_lumora" "$dest/usr/share/applications/video_lumora.desktop" || fail "Exec"
metainfo=$dest/usr/share/metainfo/io.github.lumora.video_lumora.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
grep -qx "  <project_license>$license</project_license>" "$metainfo" || fail "AppStream project_license is not $license"
grep -qx "  <metadata_license>CC0-1.0</metadata_license>" "$metainfo" || fail "AppStream metadata_license is not CC0-1.0"

# The licence: its full text beside the sources, and the copyright file in
# Debian's machine-readable format, whose first paragraph for all files names it.
head -n 2 "$source_dir/LICENSE" | tr -s ' ' | grep -qx " Version 3, 29 June 2007" || fail "LICENSE is not the GPL version 3"
copyright=$dest/usr/share/doc/lumora-video/copyright
head -n 1 "$copyright" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
  || fail "the copyright file is not in the machine-readable format"
files_all=$(awk '/^Files: \*$/ { on = 1 } on && /^$/ { exit } on' "$copyright")
grep -qx "License: $license" <<<"$files_all" || fail "the copyright file's Files: * does not name $license: $files_all"
if grep -qi "proprietary\|all rights reserved" "$copyright"; then fail "the copyright file still reserves all rights"; fi

# 3. The manual page renders without a warning.
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$dest/usr/share/man/man1/video_lumora.1.gz" 2>&1 >/dev/null || true)
[ -z "$warnings" ] || fail "man -l warns: $warnings"
page=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$dest/usr/share/man/man1/video_lumora.1.gz" 2>/dev/null)
for opt in $("$dest/usr/bin/video_lumora" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "$opt" <<<"$page" || fail "the manual page does not cover $opt"
done
for section in "EXIT STATUS" "HOT KEYS" "FILES" "COPYRIGHT"; do
  grep -q "$section" <<<"$page" || fail "the manual page has no $section"
done
grep -q "License $license:" <<<"$(tr -s "[:space:]" " " <<<"$page")" || fail "the manual page does not name $license"

# 4. The installed program runs from there.
got=$("$dest/usr/bin/video_lumora" --version)
[ "$(head -n 1 <<<"$got")" = "video_lumora $version" ] || fail "--version printed '$got'"
grep -q "^License $license: " <<<"$got" || fail "--version does not name $license: '$got'"

start_private_xvfb $((800 + $$ % 150)) 640x480x24
TMPDIR=$work "$dest/usr/bin/video_lumora" --record "$work/one.avi" --region 0,0,320,240 --duration 1 </dev/null \
  || fail "the installed program did not record"
probe=$(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=codec_name,width,height,nb_read_frames -of default=nw=1 "$work/one.avi")
grep -qx "width=320" <<<"$probe" || fail "ffprobe: $probe"
grep -qx "height=240" <<<"$probe" || fail "ffprobe: $probe"
frames=$(sed -n 's/^nb_read_frames=//p' <<<"$probe")
[ "${frames:-0}" -ge 5 ] || fail "one second at 100 ms gave $frames frames"
echo "recorded: $probe" | tr '\n' ' '; echo

# 5. The Debian package.
mkdir -p "$work/pkg"
(cd "$work/pkg" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1) \
  || { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$work/pkg/lumora-video_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/pkg")"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libavcodec59 libavformat59 libx11-6; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
listing=$(dpkg-deb -c "$deb")
grep -q "\./usr/bin/video_lumora$" <<<"$listing" || fail "the package has no program"
dpkg-deb -x "$deb" "$work/pkg/root"
cmp -s "$work/pkg/root/usr/share/doc/lumora-video/copyright" "$source_dir/data/copyright" \
  || fail "the package's copyright file is not data/copyright"
grep -q "<project_license>$license</project_license>" \
  "$work/pkg/root/usr/share/metainfo/io.github.lumora.video_lumora.metainfo.xml" \
  || fail "the package's AppStream data does not name $license"
# A warning fails as an error does: fixed in the packaging, or overridden
# with its reason in usr/share/lintian/overrides/lumora-video.
lintian --fail-on error,warning --allow-root "$deb" || fail "lintian reports errors or warnings"
apt-get install -s "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt cannot install the package"; }
echo "package: $(basename "$deb")"
echo "install test passed"
