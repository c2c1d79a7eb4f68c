#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test: widgets on the offscreen platform, except the tests labelled "xvfb"
# (screenshots, click-through), which need a real X server. Without a display the whole run goes
# under one Xvfb. The replays of the fuzz targets' seed corpora are included. Ends with CTest's summary.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/setup.sh

build_dir="${LD_TEST_BUILD_DIR:-build-test}"
fuzz_dir="${LD_FUZZ_BUILD_DIR:-build-fuzz}"
jobs="${LD_BUILD_JOBS:-$(nproc)}"

# The fuzz targets, where clang's libFuzzer is available: built in a build of their own, their
# seed corpora replayed as tests of this one.
fuzz_build=""
if bash scripts/fuzz.sh available; then
  LD_FUZZ_JOBS="$jobs" bash scripts/fuzz.sh build "$fuzz_dir"
  fuzz_build="$(cd "$fuzz_dir" && pwd)"
else
  echo "clang's libFuzzer is not available: the fuzz targets are left out" >&2
fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLD_SANITIZE=ON \
      -DLD_BUILD_TESTS=ON -DLD_BUILD_BENCH=ON -DLD_FUZZ_BUILD_DIR="$fuzz_build" >/dev/null
cmake --build "$build_dir" --parallel "$jobs"

export QT_QPA_PLATFORM=offscreen
cd "$build_dir"
if [ -z "${DISPLAY:-}" ]; then
  # A random first display number keeps parallel runs on one machine from racing for the same one.
  # -noreset: the server never resets when its last client leaves, which refuses the connections of
  # tests that start meanwhile.
  exec xvfb-run -a -n "$((100 + RANDOM % 800))" -s "-screen 0 1920x1080x24 -dpi 96 -noreset" \
    ctest --output-on-failure --parallel "$jobs" --timeout 600 "$@"
fi
ctest --output-on-failure --parallel "$jobs" --timeout 600 "$@"
