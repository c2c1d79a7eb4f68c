#!/usr/bin/env bash
# Installs what is missing, makes a release build and starts the launcher.
# Without a display it runs under a virtual X server (Xvfb).
#
# Unless LD_RUN_NO_DEMO=1, the launcher runs against a generated publisher: the demo game (about
# LD_DEMO_SIZE_MB MiB, 40 by default) and the launcher's home page (launcher index, news with
# banners, issue-tracking and social bars) are written to a temporary folder and served by nginx on
# 127.0.0.1, each connection held to LD_DEMO_RATE bytes a second (nginx's limit_rate, 1m by
# default: a download takes long enough to watch, pause and cancel), and "LdConfig.json" in the
# game cache folder beside the program points every address of the launcher there. nginx stops
# and the earlier "LdConfig.json" (if any) comes back when the launcher exits.
#
# Qt's debug lines go to the launcher's log only (LD_LOG_TO_TERMINAL=1 shows them here too).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/setup.sh

build_dir="${LD_RUN_BUILD_DIR:-build-release}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLD_BUILD_TESTS=OFF -DLD_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target portal LdInstallExternal ld_demo_cdn ld_fake_game

program="$build_dir/bin/portal"

# A desktop session sets XDG_RUNTIME_DIR; without one (a console, ssh, a container) the folder Qt
# would fall back to is made private here, so that Qt has nothing to warn about and every start
# finds the others there (a second start raises the running launcher).
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  runtime="${TMPDIR:-/tmp}/runtime-$(id -un)"
  mkdir -p "$runtime" 2>/dev/null || true
  if [ -d "$runtime" ] && [ -O "$runtime" ] && chmod 700 "$runtime" 2>/dev/null; then
    export XDG_RUNTIME_DIR="$runtime"
  else
    XDG_RUNTIME_DIR="$(mktemp -d)"
    export XDG_RUNTIME_DIR
  fi
fi
run_launcher() {
  if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    "$program" "$@"
  else
    xvfb-run -a -s "-screen 0 1920x1080x24" "$program" "$@"
  fi
}

if [ "${LD_RUN_NO_DEMO:-0}" = "1" ]; then
  run_launcher "$@"
  exit $?
fi

nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
work="$(mktemp -d)"
cache="$(cd "$(dirname "$program")" && pwd)/ld_game_cache"
config="$cache/LdConfig.json"
saved=""
nginx_pid=""

cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  if [ -n "$saved" ]; then
    mv -f "$saved" "$config"
  else
    rm -f "$config"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# A free loopback port.
port=""
for p in $(seq "${LD_DEMO_PORT:-18480}" 18580); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then port="$p"; break; fi
done
[ -n "$port" ] || { echo "no free port on 127.0.0.1" >&2; exit 1; }
base="http://127.0.0.1:$port/"

mkdir -p "$cache"
if [ -f "$config" ]; then
  saved="$work/LdConfig.json.saved"
  cp -p "$config" "$saved"
fi
# The demo game's program is the fake game, so that "进入游戏" starts something after an install.
demo_tool="$(cd "$build_dir/tools/ld_demo_cdn" && pwd)/ld_demo_cdn"
"$demo_tool" --config "$config" --size-mb "${LD_DEMO_SIZE_MB:-40}" "$work/cdn" "$base" \
  "$build_dir/bin/Glimmer Reach.exe" >/dev/null

mkdir -p "$work/nginx"/{body,proxy,fastcgi,uwsgi,scgi}
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 256; }
http {
  default_type application/octet-stream;
  access_log $work/nginx/access.log;
  limit_rate ${LD_DEMO_RATE:-1m};
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/cdn;
    location / { }
  }
}
CONF
"$nginx_bin" -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

echo "Demo publisher served on ${base} from $work/cdn (nginx access log: $work/nginx/access.log)"
echo "To publish version 2 of the demo game: \"$demo_tool\" --publish 2 \"$work/cdn\""

status=0
run_launcher "$@" || status=$?
exit "$status"
