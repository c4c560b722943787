#!/bin/sh
# Whole-process time of a --figure PNG run (1600 x 1000, the picked curve,
# default options) against --ppm on the same generated record (24 x 1000
# samples at 1 ms unless given: traces samples interval), with hyperfine.
# The figure should take at most three times as long as the image.
#   sh bench/figure_vs_ppm.sh build-release [traces samples interval]
set -eu
build=${1:-build-release}
shift || true
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/sorvane_sample" "$work/record.sg2" "$@" >/dev/null
hyperfine -N --warmup 5 --runs 40 \
  "$build/app/sorvane --ppm $work/out.ppm $work/record.sg2" \
  "$build/app/sorvane --figure $work/out.png $work/record.sg2"
