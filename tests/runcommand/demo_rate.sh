#!/usr/bin/env bash
# The run command's demo at its default size and rate, served as the run command serves it,
# downloaded the way the chunk route asks for it (64 KiB ranges on ten connections at once): the
# rate holds for the download as a whole, so it takes at least the half minute the README promises.
#
#   demo_rate.sh <source folder> <build folder>
set -euo pipefail
src="$1"
build="$2"
# shellcheck source=../../scripts/lib/demo-server.sh
source "$src/scripts/lib/demo-server.sh"

readonly promised_seconds=30
readonly connections=10

tmp="$(mktemp -d)"
nginx_pid=""
finish() {
  local rc=$?
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
  exit "$rc"
}
trap finish EXIT

export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The defaults of the run command.
size_mb=40
rate="$(ld_demo_rate_bytes 1m)"
port=""
first="$(ld_demo_test_port)"
for p in $(seq "$first" $((first + 200))); do
  if ! ld_demo_port_busy "$p"; then port="$p"; break; fi
done
[ -n "$port" ] || { echo "FAIL: no free port" >&2; exit 1; }
base="http://127.0.0.1:$port/"

"$build/tools/ld_demo_cdn/ld_demo_cdn" --size-mb "$size_mb" "$tmp/demo" "$base" >/dev/null
ld_demo_nginx_conf "$tmp/nginx" "$port" "$tmp/demo" "$rate" >"$tmp/nginx.conf"
"$(command -v nginx || echo /usr/sbin/nginx)" -p "$tmp/nginx/" -c "$tmp/nginx.conf" -e "$tmp/nginx/error.log" &
nginx_pid=$!
for _ in $(seq 1 200); do
  ld_demo_port_busy "$port" && break
  sleep 0.05
done

# Version 1's large data file, as the chunk route asks for it.
file="$(cd "$tmp/demo" && find cdn -path '*/Data/movie.pak' -type f | sort | head -n 1)"
[ -n "$file" ] || { echo "FAIL: the demo has no data file" >&2; exit 1; }
size="$(stat -c %s "$tmp/demo/$file")"
[ "$size" -ge $((size_mb * 1024 * 1024)) ] || { echo "FAIL: the data file has $size bytes" >&2; exit 1; }

# One curl a connection, each with every tenth range, all at once (kept-alive connections).
chunks=$(((size + LD_DEMO_CHUNK_BYTES - 1) / LD_DEMO_CHUNK_BYTES))
for c in $(seq 0 $((connections - 1))); do
  : >"$tmp/ranges.$c"
  for ((i = c; i < chunks; i += connections)); do
    from=$((i * LD_DEMO_CHUNK_BYTES))
    to=$((from + LD_DEMO_CHUNK_BYTES - 1))
    [ "$to" -lt "$size" ] || to=$((size - 1))
    [ "$i" -eq "$c" ] || echo "next" >>"$tmp/ranges.$c"
    printf 'url = "%s%s"\nrange = %d-%d\noutput = "/dev/null"\nfail\n' "$base" "$file" "$from" "$to" >>"$tmp/ranges.$c"
  done
done
start=$(date +%s.%N)
pids=()
for c in $(seq 0 $((connections - 1))); do
  curl -s -K "$tmp/ranges.$c" &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || { echo "FAIL: a download failed" >&2; exit 1; }
done
elapsed="$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN { printf "%.1f", a - b }')"
served="$(grep -c " 206 " "$tmp/nginx/access.log" || true)"
[ "$served" -eq "$chunks" ] || { echo "FAIL: $served of $chunks ranges served" >&2; exit 1; }
echo "the $size_mb MiB demo file in $chunks ranges on $connections connections took ${elapsed} s"
awk -v e="$elapsed" -v p="$promised_seconds" 'BEGIN { exit !(e >= p) }' ||
  { echo "FAIL: faster than the promised ${promised_seconds} s: the rate does not hold for the whole download" >&2; exit 1; }
echo "PASS"
