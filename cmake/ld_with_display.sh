#!/usr/bin/env bash
# Runs one test that needs an X server: on $DISPLAY when there is one, else on a private Xvfb
# that lives as long as the test. Xvfb picks its own free display number (-displayfd), so tests
# started in parallel never race for one.
set -euo pipefail

if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "no DISPLAY and no Xvfb (bash scripts/setup.sh installs it)" >&2
  exit 1
fi

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1080x24 -dpi 96 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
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

set +e
DISPLAY=":$display" "$@"
rc=$?
set -e
exit "$rc"
