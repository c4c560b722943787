#!/bin/sh
# Whole-process time of a newer mode against --ppm on the same generated
# record (24 x 1000 samples at 1 ms unless given: traces samples interval),
# with hyperfine; prints both medians and their ratio. Targets: --curve
# within twice the --ppm run, a --figure PNG (1600 x 1000 with the picked
# curve) within three times.
#   sh bench/vs_ppm.sh build-release curve|figure [traces samples interval]
set -eu
build=${1:-build-release}
mode=${2:-curve}
shift 2 || shift $#
case $mode in
  curve) output=out.csv ;;
  figure) output=out.png ;;
  *) echo "vs_ppm.sh: the mode is curve or figure" >&2; exit 1 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/sorvane_sample" "$work/record.sg2" "$@" >/dev/null
hyperfine -N --warmup 5 --runs 40 --export-json "$work/times.json" \
  "$build/app/sorvane --ppm $work/out.ppm $work/record.sg2" \
  "$build/app/sorvane --$mode $work/$output $work/record.sg2"
grep -o '"median": *[0-9.e-]*' "$work/times.json" | sed 's/.*: *//' |
  awk -v mode="$mode" 'NR == 1 { ppm = $1 } NR == 2 { other = $1 }
       END { printf "medians: --ppm %.1f ms, --%s %.1f ms, ratio %.2f\n", 1000 * ppm, mode, 1000 * other, other / ppm }'
