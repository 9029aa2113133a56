#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that building, running and testing need.
# Only what is missing is installed; run as root (or with sudo available).
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libavfilter-dev libswresample-dev
  libx11-dev libxext-dev libxfixes-dev libxtst-dev libxres-dev libxrandr-dev
  xvfb xauth x11-utils x11-xserver-utils xdotool
  ffmpeg libgtest-dev ccache
  fonts-dejavu-core qt6-translations-l10n
  desktop-file-utils appstream lintian man-db groff-base file dpkg-dev
  libpulse-dev pulseaudio pulseaudio-utils
  trayer
  chromium
  libpipewire-0.3-dev qt6-wayland
  sway swaybg xwayland xdg-desktop-portal xdg-desktop-portal-wlr pipewire pipewire-bin wireplumber
  dbus-daemon dbus-bin wtype
  libwayland-dev libwayland-bin wayland-protocols grim
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
