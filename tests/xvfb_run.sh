#!/usr/bin/env bash
# Runs a command on a private virtual X display (Xvfb), torn down afterwards.
# The display number comes from Xvfb itself (-displayfd), so runs in parallel
# never pick the same one. Gives the command's exit status.
set -uo pipefail

if (($# == 0)); then
  echo "usage: xvfb_run.sh COMMAND [ARG…]" >&2
  exit 2
fi
if ! command -v Xvfb >/dev/null; then
  echo "xvfb_run.sh: Xvfb is not installed (Debian package xvfb)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kovo-xvfb-XXXXXX")
xvfb_pid=
child_pid=
cleanup() {
  [[ -n $child_pid ]] && kill -TERM "$child_pid" 2>/dev/null && wait "$child_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!

display=
for _ in $(seq 1 200); do
  # Xvfb writes "N\n" once it accepts connections.
  if [[ -s $work/display ]]; then
    display=$(tr -d '[:space:]' <"$work/display")
    [[ -n $display ]] && break
  fi
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "xvfb_run.sh: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
if [[ -z $display ]]; then
  echo "xvfb_run.sh: Xvfb did not report a display" >&2
  exit 1
fi

# X11 only, no accessibility bus to wait for, and not the developer's session
# bus (a till under test must not write to the desktop's keyring).
export DISPLAY=":$display" GDK_BACKEND=x11 NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

"$@" &
child_pid=$!
wait "$child_pid"
status=$?
child_pid=
exit "$status"
