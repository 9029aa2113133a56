#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window program on a private headless sway draws the region to record
# on its selection screen: a still picture of the cast in a full-screen
# window, the rectangle dragged with the mouse and confirmed with Ctrl and a
# click, the recording of that rectangle read back; Esc on the selection
# screen records nothing.
# usage: wayland_pick_test.sh VIDEO_LUMORA WAYLAND_POINTER
set -euo pipefail
app=$1
pointer=$2
tests=$(cd "$(dirname "$0")/.." && pwd)
source "$tests/support/common.sh"
source "$tests/support/wayland_desktop.sh"

start_test_desktop wayland-pick wtype

wait_for 20 _screen_shows 600 400 f0f0f0 || fail "the desktop does not show its background"

# The program's windows as sway has them: "title|fullscreen|x|y|width|height" a line.
windows() {
  swaymsg -t get_tree | jq -r '.. | objects | select(.app_id? == "video_lumora") |
    "\(.name)|\(.fullscreen_mode)|\(.rect.x)|\(.rect.y)|\(.rect.width)|\(.rect.height)"'
}
window_titled() { windows | grep -q "^$1|"; }
dialog_focused() {
  swaymsg -t get_tree | jq -e '[.. | objects | select(.name? == "Сохранить как" and .focused == true)] | length > 0' \
    >/dev/null
}
selection_shown() { windows | grep -q '^[^|]*|1|0|0|640|480$'; }
selection_gone() { ! selection_shown; }
rect_of() { windows | grep "^$1|" | head -1 | cut -d'|' -f3-6 | tr '|' ' '; }

# The red frame on, no cursor in the video, and a lossless compressor that
# takes any size: the default one rounds the region up to whole blocks of 4
# pixels, which would hide a pixel too many or too few.
mkdir -p "$XDG_CONFIG_HOME/lumora-video"
printf '[region]\nmode=0\n[recording]\nframe=true\ncursor=false\n[video]\ncompressor=ZMBV\n' \
  >"$XDG_CONFIG_HOME/lumora-video/settings.ini"
# The desktop has no keyboard of its own: one is there before the program
# starts, or the program learns of keyboards only when the first key of a
# typed name has already gone by.
wtype -M shift -m shift -s 86400000 &
pids+=("$!")
keyboard_there() { swaymsg -t get_seats | jq -e '.[0].capabilities % 4 >= 2' >/dev/null; }
wait_for 10 keyboard_there || fail "the held keyboard did not come"
"$app" --backend wayland >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
wait_for 30 window_titled "lumora video.*" || FAIL_LOG="$work/app.log" fail "the main window did not come up"
read -r mx my mw _ < <(rect_of "lumora video.*")

# The mouse: commands a line, each answered once the compositor took it.
coproc MOUSE { "$pointer" 640 480 2>&1; }
pids+=("$MOUSE_PID")
mouse() {
  local line answer
  for line in "$@"; do
    echo "$line" >&"${MOUSE[1]}"
    read -r -t 10 answer <&"${MOUSE[0]}" && [ "$answer" = ok ] || fail "the virtual pointer did not take '$line': $answer"
  done
}
click() { mouse "move $1 $2" press release; }

# Старт (the window's top-left button) asks for the file's name; a click
# that comes before the program has the new pointer is repeated.
save_as() {  # path
  local tries
  for tries in 1 2 3; do
    click $((mx + 48)) $((my + 20))
    wait_for 3 window_titled "Сохранить как" && break
  done
  window_titled "Сохранить как" || FAIL_LOG="$work/app.log" fail "Старт did not ask for a file name: $(windows)"
  # Keys go to the dialog once it has the keyboard; the name typed replaces
  # the one it offers (the last take's).
  wait_for 10 dialog_focused || fail "the save dialog did not get the keyboard: $(windows)"
  wtype -M ctrl -k a -m ctrl "$1"
  local dx dy dw dh
  read -r dx dy dw dh < <(rect_of "Сохранить как")
  # Its Сохранить button, at the dialog's bottom right.
  click $((dx + dw - 60)) $((dy + dh - 54))
}
# The same for a region drawn on the selection screen, which then comes up.
choose_file() {  # path
  save_as "$1"
  wait_for 20 selection_shown || FAIL_LOG="$work/app.log" fail "no full-screen selection screen came up: $(windows)"
}

# A rectangle right of the main window, dragged from its bottom-right
# corner to its top-left one, over the two right quadrants; of an odd
# height.
left=$((mx + mw + 6)) top=200 right=632 bottom=291
mkdir -p "$work/out"
choose_file "$work/out/drawn.avi"
# The selection screen shows the cast's still picture under its tint: the
# quadrant's green shows through.
mouse "move $right $bottom" press "move $(((left + right) / 2)) 240" "move $left $top" release
wait_for 10 _screen_shows "$left" 100 00ff00 || fail "the rectangle's left line is not drawn at $left"
wait_for 10 _screen_shows 500 "$top" 00ff00 || fail "the rectangle's top line is not drawn at $top"
# Ctrl held (a virtual keyboard of its own) while the left button clicks.
wtype -M ctrl -s 20000 -m ctrl &
ctrl=$!
pids+=("$ctrl")
keyboards() { swaymsg -t get_inputs | jq '[.[] | select(.type == "keyboard")] | length'; }
second_keyboard() { [ "$(keyboards)" -ge 2 ]; }
wait_for 10 second_keyboard || fail "the virtual keyboard did not come"
click $((left + 10)) $((top + 10))
wait_for 20 selection_gone || FAIL_LOG="$work/app.log" fail "Ctrl and a click did not confirm the rectangle"
kill "$ctrl" 2>/dev/null || true
wait_for_growth 30 "$TMPDIR/lumora-video-*/*/~vstream.avi" || FAIL_LOG="$work/app.log" fail "the recording did not start"
# The red frame is around the region, where the compositor's layer shell
# shows it, and not in the video (read below).
wait_for 20 _screen_shows $((left - 3)) $(((top + bottom) / 2)) ff0000 ||
  fail "no red frame left of the region: $(screen_pixel $((left - 3)) $(((top + bottom) / 2)))"
"$app" --stop >/dev/null || fail "--stop found no recording"
video() { compgen -G "$work/out/*.avi" >/dev/null && decodes "$(compgen -G "$work/out/*.avi" | head -1)"; }
wait_for 30 video || FAIL_LOG="$work/app.log" fail "no video was saved: $(ls "$work/out")"
file=$(compgen -G "$work/out/*.avi" | head -1)
w=$((right - left)) h=$((bottom - top))
# A region of w x h from y=top, across the two right quadrants: green
# above the screen's middle, white below.
expect_right_quadrants() {  # file what
  [ "$(probe "$1" width)" = "$w" ] && [ "$(probe "$1" height)" = "$h" ] ||
    fail "the $2 was recorded at $(probe "$1" width)x$(probe "$1" height), not ${w}x${h}"
  near "$(pixel "$1" 2 2)" 20c040 || fail "$2, top left: $(pixel "$1" 2 2)"
  near "$(pixel "$1" $((w - 3)) $((240 - top - 3)))" 20c040 || fail "$2, above the middle"
  near "$(pixel "$1" $((w - 3)) $((240 - top + 2)))" f0f0f0 || fail "$2, below the middle"
  near "$(pixel "$1" 2 $((h - 3)))" f0f0f0 || fail "$2, bottom left"
}
expect_right_quadrants "$file" "drawn region"

# The save says it is done in a box of its own; Return closes it.
close_saved_box() {
  wait_for 20 window_titled Information || FAIL_LOG="$work/app.log" fail "the save did not say it is done: $(windows)"
  wtype -k Return
  box_gone() { ! window_titled Information; }
  wait_for 10 box_gone || fail "Return did not close the save's message: $(windows)"
}
close_saved_box

# The window's controls, from its top left corner (the recording shows its
# information page): the region's page and its choices a line each, the
# page of the region's place and size, and its four edits.
region_page=(150 20) size_page=(238 20)
drawn_item=68 fixed_item=103
left_edit=(321 57) top_edit=(321 89) width_edit=(437 57) height_edit=(437 88)
# A chosen one has a dark dot.
radio_chosen() {  # item's line
  local p
  p=$(screen_pixel $((mx + 124)) $((my + $1)))
  [ $((16#${p:0:2})) -lt 128 ]
}
choose_region_mode() {  # item's line
  click $((mx + region_page[0])) $((my + region_page[1]))
  click $((mx + 176)) $((my + $1))
  wait_for 10 radio_chosen "$1" ||
    fail "the region's choice at line $1 was not taken: $(screen_pixel $((mx + 124)) $((my + $1)))"
}
# An edit's text is cleared with BackSpace (an emptied edit shows 0, which
# stays before what is typed).
type_into() {  # x y number
  click $((mx + $1)) $((my + $2))
  wtype -k End -k BackSpace -k BackSpace -k BackSpace -k BackSpace -k BackSpace "$3"
}

# A region of fixed coordinates, set with the window's own controls: its
# size first (its place may go only as far as the size leaves room), then
# its place. Right of the main window, across the two right quadrants, again
# of an odd height. It is recorded with no selection screen.
left=$((mx + mw + 4)) top=200 w=$((640 - 4 - (mx + mw + 4))) h=91
choose_region_mode "$fixed_item"
click $((mx + size_page[0])) $((my + size_page[1]))
type_into "${width_edit[@]}" "$w"
type_into "${height_edit[@]}" "$h"
# The place's slider takes the new size as its range only at its next
# change: the first digit typed into a place cuts it to the old range and
# shows 0 there, as the user sees, who types the number again.
for _ in 1 2; do type_into "${left_edit[@]}" "$left"; done
for _ in 1 2; do type_into "${top_edit[@]}" "$top"; done
mkdir -p "$work/fixed"
save_as "$work/fixed/fixed.avi"
wait_for_growth 30 "$TMPDIR/lumora-video-*/*/~vstream.avi" ||
  FAIL_LOG="$work/app.log" fail "the fixed region's recording did not start: $(windows)"
selection_gone || fail "a region of fixed coordinates brought up the selection screen"
"$app" --stop >/dev/null || fail "--stop found no recording of the fixed region"
# Saved under the chosen name once the save's message is closed.
close_saved_box
fixed_saved() { [ -e "$work/fixed/fixed.avi" ] && decodes "$work/fixed/fixed.avi"; }
wait_for 30 fixed_saved || FAIL_LOG="$work/app.log" fail "the fixed region was not saved: $(ls "$work/fixed")"
expect_right_quadrants "$work/fixed/fixed.avi" "fixed region"

# Esc on the selection screen closes it and records nothing.
choose_region_mode "$drawn_item"
mkdir -p "$work/none"
choose_file "$work/none/none.avi"
mouse "move 600 100" press "move 620 200" release
wtype -k Escape
wait_for 20 selection_gone || FAIL_LOG="$work/app.log" fail "Esc did not close the selection screen"
stop_status=0
"$app" --stop >"$work/stop.log" 2>&1 || stop_status=$?
[ "$stop_status" -ne 0 ] || fail "a recording runs after Esc on the selection screen"
[ -z "$(ls "$work/none")" ] || fail "Esc on the selection screen left a file: $(ls "$work/none")"
running "$app_pid" || FAIL_LOG="$work/app.log" fail "the program ended"
echo "wayland_pick: all passed"
