#!/usr/bin/env bash
# How long the README's run command takes on a built tree, against the launcher alone on the same
# display in the same run:
#   run_command_window_ms     from "bash scripts/run.sh" to the launcher's window on screen
#   launcher_window_ms        from starting the launcher's program to its window (the reference)
#   second_command_ms         a second "bash scripts/run.sh" while the first runs, to its answer
#   launcher_raise_ms         the launcher's program started again while one runs (the reference)
# One line a figure: median, min and max of the runs, and the median's ratio to its reference.
#
#   bash bench/run_command/bench_run_command.sh [runs]     (after one "bash scripts/run.sh")
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here"
runs="${1:-5}"
build_dir="${LD_RUN_BUILD_DIR:-build-release}"
program="$build_dir/bin/portal"
[ -x "$program" ] || { echo "no $program: run bash scripts/run.sh once first" >&2; exit 1; }
command -v xwininfo >/dev/null || { echo "xwininfo is missing (bash scripts/setup.sh installs it)" >&2; exit 1; }

tmp="$(mktemp -d)"
xvfb_pid=""
finish() {
  for pid in $(pgrep -f -- "$here/$build_dir/bin/portal" || true) $(pgrep -x portal -U "$(id -u)" || true); do
    [ "$(readlink -f "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$program")" ] && kill -TERM "$pid" 2>/dev/null
  done
  sleep 1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap finish EXIT

# One display for all: the launcher's own figures and the run command's are taken on it alike.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 1 200); do [ -s "$tmp/display" ] && break; sleep 0.02; done
export DISPLAY=":$(head -n 1 "$tmp/display")"
export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
lock="$XDG_RUNTIME_DIR/McYovfhen-6200032N-8016-0W4U-158K-0WI846T70W71.lock"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# True once a window of the launcher's class is mapped.
window_shown() {
  local id
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/\("portal" / { print $1 }'); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && return 0
  done
  return 1
}
wait_window() {
  until window_shown; do sleep 0.01; done
}
stop_launcher() {
  local pid
  pid="$(head -n 1 "$lock" 2>/dev/null || true)"
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true
  while [ -e "$lock" ] && ! flock -n "$lock" true; do sleep 0.05; done
  while window_shown; do sleep 0.05; done
}

declare -a run_window launcher_window second launcher_raise
for _ in $(seq 1 "$runs"); do
  # The launcher alone, and its second start.
  t0=$(now_ms)
  "$program" >/dev/null 2>&1 &
  alone_pid=$!
  wait_window
  launcher_window+=($(($(now_ms) - t0)))
  t0=$(now_ms)
  "$program" >/dev/null 2>&1 || true
  launcher_raise+=($(($(now_ms) - t0)))
  stop_launcher
  wait "$alone_pid" || true

  # The run command, and a second one while it runs.
  t0=$(now_ms)
  bash scripts/run.sh >"$tmp/run.out" 2>&1 &
  run_pid=$!
  wait_window
  run_window+=($(($(now_ms) - t0)))
  t0=$(now_ms)
  bash scripts/run.sh >/dev/null 2>&1 || true
  second+=($(($(now_ms) - t0)))
  stop_launcher
  wait "$run_pid" || true
done

stats() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%d %d %d", v[int((NR + 1) / 2)], v[1], v[NR] }'
}
report() {
  local name="$1" ref_name="$2"
  shift 2
  local -a values=() refs=()
  local split=0
  for v in "$@"; do
    if [ "$v" = "--" ]; then split=1; continue; fi
    if [ "$split" = 0 ]; then values+=("$v"); else refs+=("$v"); fi
  done
  read -r med min max <<<"$(stats "${values[@]}")"
  read -r rmed _ _ <<<"$(stats "${refs[@]}")"
  awk -v n="$name" -v m="$med" -v a="$min" -v b="$max" -v r="$rmed" -v rn="$ref_name" \
    'BEGIN { printf "%s median %d ms (min %d, max %d), %s median %d ms, ratio %.2f\n", n, m, a, b, rn, r, (r > 0 ? m / r : 0) }'
}
echo "runs: $runs, load: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"
report run_command_window_ms launcher_window_ms "${run_window[@]}" -- "${launcher_window[@]}"
report second_command_ms launcher_raise_ms "${second[@]}" -- "${launcher_raise[@]}"
