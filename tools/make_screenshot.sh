#!/bin/sh
# Makes docs/viewer.png, the viewer on the generated sample record, under a
# private Xvfb server.  Usage: tools/make_screenshot.sh [build folder]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
if [ "${SORVANE_SCREENSHOT_XVFB:-}" != 1 ]; then
  SORVANE_SCREENSHOT_XVFB=1 exec "$root/tests/with_xvfb.sh" "$0" "$build"
fi

shot=$build/tools/sorvane_screenshot
version=$("$build/app/sorvane" --version)
viewer="$version - SEG-2 Phase Shift Viewer"
work=$(mktemp -d)
pid=
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT

"$build/tools/sorvane_sample" "$work/sample.sg2" >/dev/null
(cd "$work" && exec "$build/app/sorvane" sample.sg2) &
pid=$!
"$shot" key "$version - Analysis limits" Return
mkdir -p "$root/docs"
"$shot" grab "$viewer" "$root/docs/viewer.png"
"$shot" key "$viewer" q
wait "$pid"
pid=
echo "Wrote $root/docs/viewer.png"
