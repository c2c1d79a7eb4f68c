#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test: widgets on the offscreen platform, except the tests labelled "xvfb"
# (screenshots, click-through), which need a real X server. Without a display the whole run goes
# under one Xvfb. Ends with CTest's summary.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/setup.sh

build_dir="${LD_TEST_BUILD_DIR:-build-test}"
jobs="$(nproc)"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLD_SANITIZE=ON \
      -DLD_BUILD_TESTS=ON -DLD_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" --parallel "$jobs"

export QT_QPA_PLATFORM=offscreen
cd "$build_dir"
if [ -z "${DISPLAY:-}" ]; then
  # A random first display number keeps parallel runs on one machine from racing for the same one.
  exec xvfb-run -a -n "$((100 + RANDOM % 800))" -s "-screen 0 1920x1080x24 -dpi 96" \
    ctest --output-on-failure --parallel "$jobs" --timeout 600 "$@"
fi
ctest --output-on-failure --parallel "$jobs" --timeout 600 "$@"
