#!/usr/bin/env bash
# Runs one test that needs an X server: on $DISPLAY when there is one, else on a private Xvfb
# that lives as long as the test. Xvfb picks its own free display number (-displayfd), so tests
# started in parallel never race for one.
#
#   ld_with_display.sh [--screen WxH] [--wm] <test> [args...]
#
# --screen always starts a private Xvfb of that size (a small-screen test needs its own screen);
# --wm starts a window manager (openbox) on it and waits until it has taken the screen.
set -euo pipefail

screen=""
wm=0
while [ $# -gt 0 ]; do
  case "$1" in
    --screen) screen="$2"; shift 2 ;;
    --wm) wm=1; shift ;;
    *) break ;;
  esac
done

if [ -n "${DISPLAY:-}" ] && [ -z "$screen" ] && [ "$wm" -eq 0 ]; then
  exec "$@"
fi
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "no DISPLAY and no Xvfb (bash scripts/setup.sh installs it)" >&2
  exit 1
fi
if [ "$wm" -eq 1 ] && ! command -v openbox >/dev/null 2>&1; then
  echo "this test needs a window manager: openbox (bash scripts/setup.sh installs it)" >&2
  exit 1
fi

work="$(mktemp -d)"
xvfb_pid=""
wm_pid=""
cleanup() {
  if [ -n "$wm_pid" ]; then
    kill "$wm_pid" 2>/dev/null || true
    wait "$wm_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "${screen:-1920x1080}x24" -dpi 96 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 200); do
  if [ -s "$work/display" ]; then
    break
  fi
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    cat "$work/xvfb.log" >&2
    echo "Xvfb did not start" >&2
    exit 1
  fi
  sleep 0.05
done
display="$(tr -d '[:space:]' <"$work/display")"
if [ -z "$display" ]; then
  echo "Xvfb gave no display number" >&2
  exit 1
fi
export DISPLAY=":$display"

if [ "$wm" -eq 1 ]; then
  # A configuration of its own: no user settings, nothing that moves or decorates differently.
  mkdir -p "$work/config/openbox"
  XDG_CONFIG_HOME="$work/config" HOME="$work" openbox --sm-disable >"$work/wm.log" 2>&1 &
  wm_pid=$!
  # The window manager has taken the screen once it names itself on the root window (EWMH).
  for _ in $(seq 1 400); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
      break
    fi
    if ! kill -0 "$wm_pid" 2>/dev/null; then
      cat "$work/wm.log" >&2
      echo "the window manager did not start" >&2
      exit 1
    fi
    sleep 0.05
  done
fi

set +e
"$@"
rc=$?
set -e
exit "$rc"
