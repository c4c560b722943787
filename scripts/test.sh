#!/bin/sh
# Builds Sorvane with its tests and runs them all; the X11 tests start their
# own Xvfb server. BUILD_DIR and CMAKE_ARGS select other builds (.ci/run uses
# them). The tests are switched on whatever the folder was configured with
# before, and a run in which no test ran fails.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DBUILD_TESTING=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build" && ctest --output-on-failure --no-tests=error -j"$(nproc)"
