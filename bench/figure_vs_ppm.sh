#!/bin/sh
# Whole-process time of a --figure PNG run (1600 x 1000 with the picked
# curve, default options) against --ppm on the same generated record (24 x
# 1000 samples at 1 ms unless given: traces samples interval), with
# hyperfine; prints both medians and their ratio. Target: the figure within
# three times the image.
#   sh bench/figure_vs_ppm.sh build-release [traces samples interval]
set -eu
build=${1:-build-release}
shift || true
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/sorvane_sample" "$work/record.sg2" "$@" >/dev/null
hyperfine -N --warmup 5 --runs 40 --export-json "$work/times.json" \
  "$build/app/sorvane --ppm $work/out.ppm $work/record.sg2" \
  "$build/app/sorvane --figure $work/out.png $work/record.sg2"
grep -o '"median": *[0-9.e-]*' "$work/times.json" | sed 's/.*: *//' |
  awk 'NR == 1 { ppm = $1 } NR == 2 { png = $1 }
       END { printf "medians: --ppm %.1f ms, --figure %.1f ms, ratio %.2f\n", 1000 * ppm, 1000 * png, png / ppm }'
