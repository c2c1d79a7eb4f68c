#!/usr/bin/env bash
# The run command without a display, on a copy of this build's programs: the launcher restarts
# itself the way "立即重启" does (a new process, the old one ends) and the demo is still served to
# the new one; a second command meanwhile only raises the window and changes nothing; when the
# restarted launcher ends, the demo ends with it and leaves nothing behind.
#
#   run_command_restart.sh <source folder> <build folder>
set -euo pipefail
src="$1"
build="$2"

tmp="$(mktemp -d)"
run_pid=""
fail() {
  echo "FAIL: $*" >&2
  echo "--- run command output" >&2
  cat "$tmp/run.out" >&2 2>/dev/null || true
  exit 1
}
finish() {
  local rc=$?
  # Whatever the test started ends with it.
  for pid in $(pgrep -f -- "$tmp/" || true); do
    kill -TERM "$pid" 2>/dev/null || true
  done
  [ -n "$run_pid" ] && wait "$run_pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    [ -z "$(pgrep -f -- "$tmp/" || true)" ] && break
    sleep 0.1
  done
  for pid in $(pgrep -f -- "$tmp/" || true); do
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
  exit "$rc"
}
trap finish EXIT

# Waits up to $1 seconds for the command in the remaining arguments to succeed.
wait_for() {
  local seconds="$1"
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# A build folder of the test's own: the launcher keeps its state beside its program.
mkdir -p "$tmp/build/bin" "$tmp/build/tools/ld_demo_cdn" "$tmp/home" "$tmp/tmp" "$tmp/runtime"
chmod 700 "$tmp/runtime"
cp "$build/bin/portal" "$build/bin/LdInstallExternal" "$build/bin/Glimmer Reach.exe" "$tmp/build/bin/"
cp "$build/tools/ld_demo_cdn/ld_demo_cdn" "$tmp/build/tools/ld_demo_cdn/"

unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/data" XDG_CONFIG_HOME="$tmp/home/config"
export XDG_RUNTIME_DIR="$tmp/runtime" TMPDIR="$tmp/tmp"
export LD_RUN_BUILD_DIR="$tmp/build" LD_RUN_NO_BUILD=1 LD_DEMO_SIZE_MB=1
# shellcheck source=../../scripts/lib/demo-server.sh
source "$src/scripts/lib/demo-server.sh"
LD_DEMO_PORT="$(ld_demo_test_port)"
export LD_DEMO_PORT
export LD_TEST_RESTART_AFTER_MS=1500
lock="$XDG_RUNTIME_DIR/McYovfhen-6200032N-8016-0W4U-158K-0WI846T70W71.lock"
config="$tmp/build/bin/ld_game_cache/LdConfig.json"

bash "$src/scripts/run.sh" >"$tmp/run.out" 2>&1 &
run_pid=$!

lock_held() { [ -e "$lock" ] && ! flock -n "$lock" true; }
# The pid the lock file names (its owner writes it right after taking the lock), or nothing.
owner() {
  local pid
  pid="$(head -n 1 "$lock" 2>/dev/null || true)"
  [[ "$pid" =~ ^[0-9]+$ ]] && echo "$pid"
  return 0
}
owned() { lock_held && [ -n "$(owner)" ]; }
wait_for 120 owned || fail "no launcher took the single-instance lock"
first="$(owner)"
base="$(sed -n 's/^Demo publisher served on \(http[^ ]*\) from.*/\1/p' "$tmp/run.out")"
access_log="$(sed -n 's/.*(nginx access log: \(.*\))$/\1/p' "$tmp/run.out")"
[ -n "$base" ] && [ -f "$access_log" ] || fail "the run command named no demo address and log"

# The restart: a new launcher holds the lock, and the first one has gone.
restarted() { owned && [ "$(owner)" != "$first" ] && ! kill -0 "$first" 2>/dev/null; }
wait_for 120 restarted || fail "the launcher did not restart (lock owner $(owner), first $first)"
second="$(owner)"
log_lines_at_restart="$(wc -l <"$access_log")"

kill -0 "$run_pid" 2>/dev/null || fail "the run command ended with the first launcher"
[ -f "$config" ] || fail "LdConfig.json was taken away at the restart"
curl -sf -o /dev/null "${base}game/index.json" || fail "the demo is not served after the restart"
# The new launcher talks to the demo.
asked_again() { [ "$(wc -l <"$access_log")" -gt "$log_lines_at_restart" ]; }
wait_for 120 asked_again || fail "the restarted launcher asked the demo nothing"
grep -q "restart asked by LD_TEST_RESTART_AFTER_MS" <(bash "$src/scripts/read-log.sh" $(bash "$src/scripts/read-log.sh" --list)) ||
  fail "the launcher's log, read back, does not tell of the restart"

# A second command while it runs: it raises the window and changes nothing.
config_before="$(stat -c '%Y %s' "$config") $(md5sum <"$config")"
nginx_before="$(pgrep -c -f -- "nginx.*$tmp/" || true)"
second_out="$(bash "$src/scripts/run.sh" 2>&1)" || fail "the second command failed: $second_out"
grep -q "already running; its window was raised" <<<"$second_out" || fail "second command said: $second_out"
[ "$(stat -c '%Y %s' "$config") $(md5sum <"$config")" = "$config_before" ] || fail "the second command rewrote LdConfig.json"
[ "$(pgrep -c -f -- "nginx.*$tmp/" || true)" = "$nginx_before" ] || fail "the second command started another nginx"
[ "$nginx_before" = "1" ] || fail "$nginx_before nginx processes serve the demo"
[ "$(owner)" = "$second" ] && kill -0 "$second" || fail "the second command disturbed the running launcher"

# The restarted launcher ends: so does the demo, and what it changed is undone.
kill -TERM "$second"
wait_for 60 bash -c "! kill -0 $run_pid 2>/dev/null" || fail "the run command outlived its launchers"
wait "$run_pid" || true
run_pid=""
[ ! -e "$config" ] || fail "LdConfig.json was left behind"
! curl -sf -o /dev/null "${base}game/index.json" || fail "the demo is still served"
[ -z "$(pgrep -f -- "$tmp/tmp/" || true)" ] || fail "servers left running: $(pgrep -a -f -- "$tmp/tmp/")"
echo "PASS: the demo lasted across the restart of the launcher"
