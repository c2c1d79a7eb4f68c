#!/usr/bin/env bash
# The fuzz targets of tests/fuzz, built with clang's libFuzzer in a build of their own.
#
#   bash scripts/fuzz.sh available                      exit status 0 when clang's libFuzzer links here
#   bash scripts/fuzz.sh build [dir]                    builds every target into dir (default build-fuzz)
#   bash scripts/fuzz.sh run <target> [seconds] [dir]   a fuzzing session of one target (default 600 s)
#
# A session starts from the seeds in tests/fuzz/corpus/<target> and keeps what it finds in
# <dir>/corpus/<target> (the seeds are never written); an input that fails is saved as
# <dir>/artifacts/<target>-crash-... and replays with: <dir>/tests/fuzz/<target> <that file>.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

cxx="${LD_FUZZ_CXX:-clang++}"
cc="${LD_FUZZ_CC:-clang}"

available() {
  command -v "$cxx" >/dev/null 2>&1 && command -v "$cc" >/dev/null 2>&1 || return 1
  local probe
  probe="$(mktemp -d)"
  printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' \
    >"$probe/probe.cpp"
  local ok=0
  "$cxx" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1 || ok=1
  rm -rf "$probe"
  return $ok
}

build() {
  local dir="${1:-build-fuzz}"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$cc" \
        -DCMAKE_CXX_COMPILER="$cxx" -DLD_FUZZ=ON -DLD_BUILD_TESTS=OFF -DLD_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" --target ld_fuzzers --parallel "${LD_FUZZ_JOBS:-$(nproc)}"
}

run() {
  local target="$1" seconds="${2:-600}" dir="${3:-build-fuzz}"
  [ -x "$dir/tests/fuzz/$target" ] || build "$dir"
  mkdir -p "$dir/corpus/$target" "$dir/artifacts"
  # Leaks are looked for by the replays of the test command, with whole allocation stacks; here
  # they would cost most of the speed (LD_FUZZ_ARGS="-detect_leaks=1" and ASAN_OPTIONS turn it on).
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
  export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  # shellcheck disable=SC2086
  "$dir/tests/fuzz/$target" "$dir/corpus/$target" "tests/fuzz/corpus/$target" \
    -max_total_time="$seconds" -artifact_prefix="$dir/artifacts/$target-" -print_final_stats=1 \
    -detect_leaks=0 ${LD_FUZZ_ARGS:-}
}

case "${1:-}" in
  available) available ;;
  build) shift; build "$@" ;;
  run) shift; [ $# -ge 1 ] || { echo "usage: fuzz.sh run <target> [seconds] [dir]" >&2; exit 2; }; run "$@" ;;
  *) sed -n '2,11p' "$0" >&2; exit 2 ;;
esac
