#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# A private headless Wayland desktop for the tests: sway drawing in software,
# a session bus of its own, PipeWire with WirePlumber, and the ScreenCast
# portal (xdg-desktop-portal with its wlroots backend) casting the one
# output without asking. Sourced by the tests, or run:
#   wayland_desktop.sh start DIR   prints the variables to export (also DIR/env)
#   wayland_desktop.sh stop DIR
# sway refuses to run as root: under root it runs as nobody, and root's
# clients still reach its socket.
#
# LUMORA_SCREENCOPY_PRELOAD names the test-only library that lets the portal
# cast from a compositor without DMA-BUF (see screencopy_shm_preload.c).
# LUMORA_PORTAL_CHOOSER, when set, is a command the wlroots portal runs to
# ask which screen to cast (it prints the output's name), instead of casting
# HEADLESS-1 without asking.
#
# Opt-in: LUMORA_SHORTCUTS_PORTAL names the tests' global shortcuts backend
# (fake_shortcuts_portal); when set, the portal offers GlobalShortcuts
# through it, its calls logged to DIR/shortcuts.log, and it grants only the
# ids in LUMORA_SHORTCUTS_GRANT (a comma list) when that is set.

# Why the desktop cannot be started here, empty when it can.
wayland_desktop_missing() {
  local p
  for p in sway swaybg swaymsg grim pipewire wireplumber dbus-daemon dbus-send; do
    command -v "$p" >/dev/null 2>&1 || { echo "$p is not installed"; return; }
  done
  for p in /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr; do
    [ -x "$p" ] || { echo "$p is not installed"; return; }
  done
  [ -f "${LUMORA_SCREENCOPY_PRELOAD:-}" ] || echo "the portal's test library (LUMORA_SCREENCOPY_PRELOAD) is not built"
}

_wl_bus_has() {
  dbus-send --bus="$DBUS_SESSION_BUS_ADDRESS" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
_wl_socket() {  # the first file the pattern matches; fails when none does
  local f
  f=$(compgen -G "$1") || return 1
  echo "${f%%$'\n'*}"
}
_wl_start() {  # name command...: started in the background, pid kept
  local name=$1; shift
  "$@" >"$wl_dir/$name.log" 2>&1 &
  echo $! >>"$wl_dir/pids"
}
_wl_wait() {  # secs what command...
  local secs=$1 what=$2 end; shift 2
  end=$((SECONDS + secs))
  until "$@" >/dev/null; do
    if [ $SECONDS -ge $end ]; then echo "the headless desktop's $what did not start" >&2; return 1; fi
    sleep 0.05
  done
}

# The tests' global shortcuts backend, and a folder of the portal's
# backends for the frontend (XDG_DESKTOP_PORTAL_DIR replaces the system's
# folder): the system's backends, and this one for the same desktop.
_wl_start_shortcuts() {
  local grant=()
  [ -z "${LUMORA_SHORTCUTS_GRANT+set}" ] || grant=(--grant "$LUMORA_SHORTCUTS_GRANT")
  mkdir -p "$wl_dir/portals"
  cp /usr/share/xdg-desktop-portal/portals/*.portal "$wl_dir/portals/"
  cat >"$wl_dir/portals/lumoratest.portal" <<CONF
[portal]
DBusName=org.freedesktop.impl.portal.desktop.lumoratest
Interfaces=org.freedesktop.impl.portal.GlobalShortcuts;
UseIn=sway;
CONF
  : >"$wl_dir/shortcuts.log"
  _wl_start shortcuts "$LUMORA_SHORTCUTS_PORTAL" "$wl_dir/shortcuts.log" "${grant[@]}"
  _wl_wait 20 "global shortcuts backend" _wl_bus_has org.freedesktop.impl.portal.desktop.lumoratest
}

# Starts the desktop in DIR (made if missing), exports WAYLAND_DISPLAY,
# XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, SWAYSOCK, XDG_CURRENT_DESKTOP
# and XDG_SESSION_TYPE, and writes them to DIR/env. The output is
# GEOMETRY (640x480 unless given) with a background of COLOUR (#RRGGBB).
# usage: start_wayland_desktop DIR [GEOMETRY [COLOUR]]
start_wayland_desktop() {
  wl_dir=$1
  local geometry=${2:-640x480} colour=${3:-#204080} runtime=$1/runtime user=() socket
  local why
  why=$(wayland_desktop_missing)
  if [ -n "$why" ]; then echo "no headless Wayland desktop: $why" >&2; return 1; fi
  mkdir -p "$runtime" "$wl_dir/config/xdg-desktop-portal-wlr" "$wl_dir/state"
  chmod 700 "$runtime"
  : >"$wl_dir/pids"
  cat >"$wl_dir/sway.conf" <<CONF
output HEADLESS-1 mode $geometry position 0 0
output * bg $colour solid_color
default_border none
default_floating_border none
focus_follows_mouse no
CONF
  cat >"$wl_dir/config/xdg-desktop-portal-wlr/config" <<CONF
[screencast]
chooser_type=none
output_name=HEADLESS-1
CONF
  if [ -n "${LUMORA_PORTAL_CHOOSER:-}" ]; then
    printf '[screencast]\nchooser_type=simple\nchooser_cmd=%s\n' "$LUMORA_PORTAL_CHOOSER" \
      >"$wl_dir/config/xdg-desktop-portal-wlr/config"
  fi
  if [ "$(id -u)" -eq 0 ]; then
    chown nobody "$runtime"
    chmod 755 "$wl_dir" "$wl_dir/sway.conf"
    user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  fi
  export XDG_RUNTIME_DIR=$runtime XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
  export XDG_CONFIG_HOME=$wl_dir/config XDG_STATE_HOME=$wl_dir/state
  unset WAYLAND_DISPLAY DISPLAY SWAYSOCK
  _wl_start sway env HOME="$wl_dir" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    "${user[@]}" sway -c "$wl_dir/sway.conf" || return 1
  _wl_wait 20 compositor _wl_socket "$runtime/wayland-[0-9]" || return 1
  socket=$(_wl_socket "$runtime/wayland-[0-9]")
  export WAYLAND_DISPLAY=${socket##*/}
  _wl_wait 20 "compositor's control socket" _wl_socket "$runtime/sway-ipc.*.sock" || return 1
  SWAYSOCK=$(_wl_socket "$runtime/sway-ipc.*.sock")
  export SWAYSOCK
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"
  _wl_start dbus dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS"
  _wl_wait 20 "session bus" _wl_bus_has org.freedesktop.DBus || return 1
  _wl_start pipewire pipewire
  _wl_wait 20 PipeWire test -S "$runtime/pipewire-0" || return 1
  _wl_start wireplumber wireplumber
  _wl_start portal-wlr env LD_PRELOAD="$LUMORA_SCREENCOPY_PRELOAD" XDPW_PERSIST_MODE=permanent \
    /usr/libexec/xdg-desktop-portal-wlr
  _wl_wait 20 "wlroots portal" _wl_bus_has org.freedesktop.impl.portal.desktop.wlr || return 1
  local portal_env=()
  if [ -n "${LUMORA_SHORTCUTS_PORTAL:-}" ]; then
    _wl_start_shortcuts || return 1
    portal_env=(XDG_DESKTOP_PORTAL_DIR="$wl_dir/portals")
  fi
  _wl_start portal env "${portal_env[@]}" /usr/libexec/xdg-desktop-portal
  _wl_wait 20 portal _wl_bus_has org.freedesktop.portal.Desktop || return 1
  declare -p XDG_RUNTIME_DIR XDG_CURRENT_DESKTOP XDG_SESSION_TYPE XDG_CONFIG_HOME XDG_STATE_HOME WAYLAND_DISPLAY \
    SWAYSOCK DBUS_SESSION_BUS_ADDRESS | sed 's/^declare -x /export /' >"$wl_dir/env"
}

# The pid of the desktop's process in DIR that runs the program NAME (its
# file name), to end one part of the desktop.
# usage: wayland_desktop_pid DIR NAME
wayland_desktop_pid() {
  local p args
  for p in $(cat "$1/pids"); do
    args=$(ps -o args= -p "$p" 2>/dev/null) || continue
    args=${args%% *}
    [ "${args##*/}" = "$2" ] && { echo "$p"; return 0; }
  done
  return 1
}

# Ends what start_wayland_desktop started in DIR, last first.
# usage: stop_wayland_desktop DIR
stop_wayland_desktop() {
  local p
  [ -f "$1/pids" ] || return 0
  for p in $(tac "$1/pids"); do kill "$p" 2>/dev/null || true; done
  for p in $(tac "$1/pids"); do
    for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$p" 2>/dev/null || true
  done
  rm -f "$1/pids"
}

# ---- For the tests ---------------------------------------------------------

# Starts a test's desktop: 640x480, its background four quadrants of known
# colours (C03020 top left, 20C040 top right, 2040E0 bottom left, F0F0F0
# bottom right), in a work folder of the test's own named NAME, ended with
# the test; the recorder's own files go to $TMPDIR=$work/tmp. Skips the
# test (exit 77) where no desktop can start here or a command it NEEDS is
# missing.
# usage: start_test_desktop NAME [NEEDED_COMMAND...]
start_test_desktop() {
  local name=$1 why c
  shift
  why=$(wayland_desktop_missing)
  for c in "$@"; do [ -n "$why" ] || command -v "$c" >/dev/null || why="$c is not installed"; done
  if [ -n "$why" ]; then echo "SKIP: no headless Wayland desktop here: $why"; exit 77; fi
  make_work_dir "$name"
  trap 'stop_wayland_desktop "$work/desktop"; _clean_up_work' EXIT
  # Under root the compositor runs as nobody, which must reach its folder.
  chmod 711 "$work"
  if ! start_wayland_desktop "$work/desktop" 640x480 '#204080' 2>"$work/start.log"; then
    echo "SKIP: the headless Wayland desktop does not start here: $(cat "$work/start.log")"
    exit 77
  fi
  export TMPDIR="$work/tmp"
  mkdir -m 700 "$TMPDIR"
  ffmpeg -nostdin -v error -f lavfi -i "color=c=0xC03020:s=320x240" -f lavfi -i "color=c=0x20C040:s=320x240" \
    -f lavfi -i "color=c=0x2040E0:s=320x240" -f lavfi -i "color=c=0xF0F0F0:s=320x240" \
    -filter_complex "[0][1][2][3]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0" -frames:v 1 "$work/quadrants.png"
  swaymsg output '*' bg "$work/quadrants.png" stretch >/dev/null
}

# The colour of pixel (x, y) as RRGGBB: of a video's last frame, or of the
# screen itself (grim copies it as the cast does).
pixel() {  # file x y
  ffmpeg -nostdin -v error -i "$1" -vf "crop=1:1:$2:$3,reverse" -frames:v 1 -f rawvideo -pix_fmt rgb24 - | xxd -p
}
screen_pixel() { grim -g "$1,$2 1x1" -t ppm - | tail -c 3 | xxd -p; }
# Whether two colours differ by at most 12 per channel (MSVC keeps 5 bits).
near() {
  local a=$1 b=$2 i
  for i in 0 2 4; do
    local d=$(( 16#${a:i:2} - 16#${b:i:2} ))
    [ "${d#-}" -le 12 ] || return 1
  done
}
_screen_shows() { near "$(screen_pixel "$1" "$2")" "$3"; }

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  case "${1:-}" in
    start) start_wayland_desktop "${2:?DIR}" "${3:-}" "${4:-}" && cat "$2/env" ;;
    stop) stop_wayland_desktop "${2:?DIR}" ;;
    *) echo "usage: $0 start|stop DIR [GEOMETRY [COLOUR]]" >&2; exit 2 ;;
  esac
fi
