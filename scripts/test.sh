#!/bin/sh
# Builds Sorvane with its tests and runs them all; the X11 tests start their
# own Xvfb server. BUILD_DIR and CMAKE_ARGS select other builds (the
# sanitizer build of .ci/run uses them).
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build" && ctest --output-on-failure -j"$(nproc)"
