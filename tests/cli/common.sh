# Shared by the command-line test scripts: sourced, never run.

fail() { echo "FAIL: $*" >&2; exit 1; }

# Polls the command until it holds or `secs` pass.
wait_for() {
  local secs=$1; shift
  local end=$((SECONDS + secs))
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.05
  done
}

# Starts a private 800x600 Xvfb on a free display from `first` on, sets
# DISPLAY and `xpid`, and waits until it answers.
start_private_xvfb() {
  local first=$1 n
  for n in $(seq "$first" 999); do
    [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ] || break
  done
  Xvfb ":$n" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
  xpid=$!
  export DISPLAY=":$n"
  wait_for 20 xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"
}
