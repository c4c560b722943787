#!/bin/sh
# Whole-process time of one --combine of four records against the four
# --curve runs it replaces, with hyperfine; prints both medians and their
# ratio. Target: at most 1.2. The records are the four Øysand shots of
# masw-benchmarks when the data folder is given, else four generated ones.
#   sh bench/combine_vs_curve.sh build-release [data folder]
set -eu
build=${1:-build-release}
data=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "$data" ]; then
  for x in 10 15 20 30; do cp "$data/masw-benchmarks/oysand_x${x}m.sg2" "$work/shot$x.sg2"; done
else
  for x in 10 15 20 30; do "$build/tools/sorvane_sample" "$work/shot$x.sg2" 24 2000 0.001 >/dev/null; done
fi
curves="for x in 10 15 20 30; do $build/app/sorvane --curve $work/c\$x.csv $work/shot\$x.sg2 >/dev/null; done"
hyperfine --warmup 3 --runs 30 --export-json "$work/times.json" \
  "$curves" \
  "$build/app/sorvane --combine $work/out.csv $work/shot10.sg2 $work/shot15.sg2 $work/shot20.sg2 $work/shot30.sg2"
grep -o '"median": *[0-9.e-]*' "$work/times.json" | sed 's/.*: *//' |
  awk 'NR == 1 { curves = $1 } NR == 2 { combine = $1 }
       END { printf "medians: four --curve %.1f ms, --combine %.1f ms, ratio %.2f\n", 1000 * curves, 1000 * combine, combine / curves }'
