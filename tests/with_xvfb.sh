#!/bin/sh
# Runs a command against a private Xvfb server on a free display number and
# stops the server afterwards. XVFB_SCREEN overrides the screen (default
# 1920x1200x24, TrueColor); an 8-bit depth gives a PseudoColor screen.
set -u
screen=${XVFB_SCREEN:-1920x1200x24}
dir=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$dir"' EXIT INT TERM
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/log" &
pid=$!
i=0
while [ ! -s "$dir/display" ]; do
  i=$((i + 1))
  if [ "$i" -gt 200 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "with_xvfb: Xvfb did not start" >&2; cat "$dir/log" >&2; exit 1
  fi
  sleep 0.05
done
DISPLAY=:$(head -n 1 "$dir/display")
export DISPLAY
"$@"
