#!/usr/bin/env bash
# Installs what is missing, makes a release build and starts the launcher. Without a display it runs
# on a virtual X server (Xvfb) of its own.
#
# Unless LD_RUN_NO_DEMO=1, the launcher runs against a generated publisher: the demo game (about
# LD_DEMO_SIZE_MB MiB, 40 by default) and the launcher's home page (launcher index, news with
# banners, issue-tracking and social bars), written once into <build>/ld_demo (again only when the
# demo program or a setting changed) and served by nginx on 127.0.0.1, the game's data at
# LD_DEMO_RATE bytes a second for the whole download (1m by default). LD_DEMO_ROUTE=whole offers
# the game as whole files instead of chunks. "LdConfig.json" in the game cache folder beside the
# program points every address of the launcher there. The demo lasts as long as the launcher this
# command started, or the launcher that one restarted itself into ("立即重启" after a language
# change), runs; then nginx stops and the earlier "LdConfig.json" (if any) comes back.
#
# A second run while a launcher runs only raises its window, and touches nothing else.
#
# LD_BUILD_JOBS sets the build's parallel jobs (all cores by default); LD_RUN_BUILD_DIR the build
# folder (build-release); LD_RUN_NO_BUILD=1 runs the programs already in it as they are.
# Qt's debug lines go to the launcher's log only (LD_LOG_TO_TERMINAL=1 shows them here too).
set -euo pipefail
# Read whole before it runs: a checkout that changes this file meanwhile (a pull while the demo
# runs) does not change the running command.
{
script="${BASH_SOURCE[0]}"
[[ "$script" == */* ]] || script="./$script"
here="$(cd "${script%/*}/.." && pwd)"
cd "$here"
# shellcheck source=lib/demo-server.sh
source scripts/lib/demo-server.sh

build_dir="${LD_RUN_BUILD_DIR:-build-release}"
program="$build_dir/bin/portal"

# A desktop session sets XDG_RUNTIME_DIR; without one (a console, ssh, a container) the folder Qt
# would fall back to is made private here, so that Qt has nothing to warn about and every start
# finds the others there (a second start raises the running launcher).
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  runtime="${TMPDIR:-/tmp}/runtime-${USER:-$(id -un)}"
  [ -d "$runtime" ] || mkdir -p "$runtime" 2>/dev/null || true
  if [ -d "$runtime" ] && [ -O "$runtime" ] && chmod 700 "$runtime" 2>/dev/null; then
    export XDG_RUNTIME_DIR="$runtime"
  else
    XDG_RUNTIME_DIR="$(mktemp -d)"
    export XDG_RUNTIME_DIR
  fi
fi

# The launcher's single-instance lock (its key is kSingleInstanceKey in src/System/LdAppInfo.cpp):
# held while a launcher runs.
instance_lock="$XDG_RUNTIME_DIR/McYovfhen-6200032N-8016-0W4U-158K-0WI846T70W71.lock"
launcher_running() {
  [ -e "$instance_lock" ] && ! flock -n "$instance_lock" true 2>/dev/null
}

have_display() {
  [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]
}

# A second start asks the running launcher to raise its window and says so; it needs no display.
raise_running() {
  if have_display; then
    "$program" "$@"
  else
    QT_QPA_PLATFORM=offscreen "$program" "$@"
  fi
}

if [ -x "$program" ] && launcher_running; then
  raise_running "$@"
  exit $?
fi

# One run command at a time: a second one while the first starts waits for its launcher.
run_lock="$XDG_RUNTIME_DIR/glimmer-reach-run.lock"
exec 9>>"$run_lock"
if ! flock -n 9; then
  for ((i = 0; i < 200; i++)); do
    if launcher_running; then
      raise_running "$@"
      exit $?
    fi
    sleep 0.1
  done
  # Still building or setting up: a start from here would be a launcher outside its demo.
  echo "another run command is starting the launcher; its window comes when it is ready"
  exit 0
fi

if [ "${LD_RUN_NO_BUILD:-0}" != "1" ]; then
  # The package check once per change of the package list, not at every start.
  setup_stamp="$build_dir/.setup-done"
  if [ ! -f "$setup_stamp" ] || [ scripts/setup.sh -nt "$setup_stamp" ]; then
    bash scripts/setup.sh
    mkdir -p "$build_dir" && touch "$setup_stamp"
  fi
  # Later runs leave the configuration to the build, which configures again when a CMake file
  # changed.
  if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLD_BUILD_TESTS=OFF -DLD_BUILD_BENCH=OFF >/dev/null
  fi
  # Nothing in the sources (a file, or a folder that gained or lost one) newer than the last build
  # of this command: no build to ask for. The build's own look, which globs the source folders
  # again, takes a second or more.
  build_stamp="$build_dir/.run-build-done"
  if [ ! -f "$build_stamp" ] || [ ! -x "$program" ] ||
    [ -n "$(find src tools tests/support cmake CMakeLists.txt -newer "$build_stamp" -print -quit)" ]; then
    # Taken before the build: a file changed while it runs is built next time.
    touch "$build_stamp.new"
    cmake --build "$build_dir" --parallel "${LD_BUILD_JOBS:-$(nproc)}" \
      --target portal LdInstallExternal ld_demo_cdn ld_fake_game
    mv -f "$build_stamp.new" "$build_stamp"
  fi
  [ -x "$program" ] || { echo "the build made no $program" >&2; exit 1; }
fi

with_demo=1
[ "${LD_RUN_NO_DEMO:-0}" = "1" ] && with_demo=0

rate="$(ld_demo_rate_bytes "${LD_DEMO_RATE:-1m}")" || {
  echo "LD_DEMO_RATE must be a rate such as 1m, 512k or 0, not \"${LD_DEMO_RATE}\"" >&2
  exit 2
}
case "${LD_DEMO_ROUTE:-chunk}" in
  chunk) route_switch="" ;;
  whole) route_switch="--whole-file" ;;
  *) echo "LD_DEMO_ROUTE must be chunk or whole, not \"${LD_DEMO_ROUTE}\"" >&2; exit 2 ;;
esac

nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
run_dir="$(mktemp -d)"
cache="$(cd "${program%/*}" && pwd)/ld_game_cache"
config="$cache/LdConfig.json"
saved=""
config_written=0
nginx_pid=""
xvfb_pid=""
launcher_pid=""
run_id="$$-$EPOCHREALTIME"
program_path="$(cd "${program%/*}" && pwd -P)/${program##*/}"

# The launchers of this run: the one started here and those it restarted into (they keep its
# environment); the game it starts is no launcher.
our_launchers() {
  local pid
  for pid in $(pgrep -x -U "$UID" "${program_path##*/}" || true); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$program_path" ] || continue
    grep -qzx "LD_RUN_DEMO_ID=$run_id" "/proc/$pid/environ" 2>/dev/null && echo "$pid"
  done
  return 0
}

cleanup() {
  trap - INT TERM HUP
  # Ended early (Ctrl-C, a signal): the launchers go first, the way the system asks them to.
  local pids i
  pids="$(our_launchers)"
  if [ -n "$pids" ]; then
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    for ((i = 0; i < 100; i++)); do
      [ -z "$(our_launchers)" ] && break
      sleep 0.1
    done
  fi
  for pid in "$nginx_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  if [ "$config_written" = "1" ]; then
    if [ -n "$saved" ]; then
      mv -f "$saved" "$config"
    else
      rm -f "$config"
    fi
  fi
  rm -rf "$run_dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# Writes the demo for $base (again only when what it is made of changed) and points the launcher's
# "LdConfig.json" at it; the earlier one is kept aside once, to come back at the end.
write_demo() {
  # The demo is written again only when what it is made of changed: the demo program, the game's
  # program, the size, the address or the route.
  demo_tool="$(cd "$build_dir/tools/ld_demo_cdn" && pwd)/ld_demo_cdn"
  game_program="$build_dir/bin/Glimmer Reach.exe"
  demo="$(cd "$build_dir" && pwd)/ld_demo"
  size_mb="${LD_DEMO_SIZE_MB:-40}"
  key="$(stat -c '%s %Y' "$demo_tool" "$game_program" | tr '\n' ' ')$size_mb $base ${route_switch:-chunk}"
  if [ ! -f "$demo/key" ] || [ "$(<"$demo/key")" != "$key" ] || [ ! -f "$demo/index.json" ]; then
    rm -rf "$demo"
    mkdir -p "$demo"
    # The demo game's program is the fake game, so that "进入游戏" starts something after an install.
    # shellcheck disable=SC2086
    index_url="$("$demo_tool" --config "$demo/LdConfig.json" --size-mb "$size_mb" $route_switch "$demo/cdn" "$base" \
      "$game_program")"
    cp "$demo/cdn/${index_url#"$base"}" "$demo/index.json"
    echo "${index_url#"$base"}" >"$demo/index.path"
    echo "$key" >"$demo/key"
  else
    # Version 2 published in an earlier run is withdrawn: every run offers version 1 first.
    cp "$demo/index.json" "$demo/cdn/$(<"$demo/index.path")"
  fi

  mkdir -p "$cache"
  if [ "$config_written" != "1" ] && [ -f "$config" ]; then
    saved="$run_dir/LdConfig.json.saved"
    cp -p "$config" "$saved"
  fi
  config_written=1
  cp "$demo/LdConfig.json" "$config"
}

# Serves the demo on $port. Fails (status 1) only when another program took the port after it was
# found free; any other failure of nginx ends the command.
serve_demo() {
  ld_demo_nginx_conf "$run_dir/nginx" "$port" "$demo/cdn" "$rate" >"$run_dir/nginx.conf"
  : >"$run_dir/nginx/error.log"
  "$nginx_bin" -p "$run_dir/nginx/" -c "$run_dir/nginx.conf" -e "$run_dir/nginx/error.log" 9>&- &
  nginx_pid=$!
  for ((i = 0; i < 500; i++)); do
    # Ours only while nginx lives: someone else may answer on a port that was taken meanwhile.
    if kill -0 "$nginx_pid" 2>/dev/null; then
      ld_demo_port_busy "$port" && ! grep -q "Address already in use" "$run_dir/nginx/error.log" && return 0
    else
      wait "$nginx_pid" 2>/dev/null || true
      nginx_pid=""
      grep -q "Address already in use" "$run_dir/nginx/error.log" && return 1
      echo "nginx did not start: $(cat "$run_dir/nginx/error.log")" >&2
      exit 1
    fi
    sleep 0.02
  done
  # nginx gives up binding within a few seconds: still running now, it holds the port.
  kill -0 "$nginx_pid" 2>/dev/null && ld_demo_port_busy "$port" && return 0
  echo "nginx did not answer on 127.0.0.1:$port: $(cat "$run_dir/nginx/error.log")" >&2
  exit 1
}

start_demo() {
  # A free loopback port; the first one by default, so that the demo written for it is used again.
  # A port that another program takes between the look and nginx's bind is passed over.
  local next="${LD_DEMO_PORT:-18480}" last attempt
  last=$((next + 100))
  for ((attempt = 1; ; attempt++)); do
    port=""
    for ((p = next; p <= last; p++)); do
      if ! ld_demo_port_busy "$p"; then port="$p"; break; fi
    done
    [ -n "$port" ] || { echo "no free port on 127.0.0.1" >&2; exit 1; }
    base="http://127.0.0.1:$port/"
    write_demo
    serve_demo && break
    [ "$attempt" -lt 5 ] || { echo "nginx did not start: $(cat "$run_dir/nginx/error.log")" >&2; exit 1; }
    echo "127.0.0.1:$port was taken meanwhile; trying the next port" >&2
    next=$((port + 1))
  done
  echo "Demo publisher served on ${base} from $demo/cdn (nginx access log: $run_dir/nginx/access.log)"
  echo "To publish version 2 of the demo game: \"$demo_tool\" --publish 2 \"$demo/cdn\""
}
[ "$with_demo" = "1" ] && start_demo

if ! have_display; then
  # Not xvfb-run: the display must outlive the first launcher when it restarts itself.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$run_dir/display" 9>&- 2>"$run_dir/xvfb.log" &
  xvfb_pid=$!
  for ((i = 0; i < 200; i++)); do
    [ -s "$run_dir/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start: $(cat "$run_dir/xvfb.log")" >&2; exit 1; }
    sleep 0.02
  done
  export DISPLAY=":$(head -n 1 "$run_dir/display")"
fi

LD_RUN_DEMO_ID="$run_id" "$program" "$@" 9>&- &
launcher_pid=$!
status=0
wait "$launcher_pid" || status=$?
# A restart ends the first launcher after it started the next one.
while [ -n "$(our_launchers)" ]; do
  sleep 0.3
done
exit "$status"
}
