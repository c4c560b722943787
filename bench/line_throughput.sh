#!/bin/sh
# Throughput of one --line run against making the same per-record outputs
# with one single-record run after the other (--ppm, --curve and, when the
# program has it, --figure), on a generated line of 24-channel records.
# Prints the wall times, records per second, the speed-up, and the peak
# memory of --line on the whole line and on a quarter of it (the bound is
# one record per worker, whatever the length of the line).
#   sh bench/line_throughput.sh build-release [records [threads]]
set -eu
build=${1:-build-release}
records=${2:-200}
threads=${3:-2}
sorvane="$build/app/sorvane"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/line" "$work/quarter" "$work/single"
i=1
while [ "$i" -le "$records" ]; do
    name=$(printf 'shot%04d.sg2' "$i")
    "$build/tools/sorvane_sample" "$work/line/$name" --seed "$i" --spreading >/dev/null
    [ "$i" -gt $((records / 4)) ] || ln -s "$work/line/$name" "$work/quarter/$name"
    i=$((i + 1))
done
figure=no
if "$sorvane" --help | grep -q -- '--figure'; then figure=yes; fi

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
peak() { awk '/Maximum resident set size/ { printf "%.1f MiB", $NF / 1024 }' "$1"; }

start=$(now)
for record in "$work"/line/*.sg2; do
    name=$(basename "$record")
    "$sorvane" --ppm "$work/single/$name.dispersion.ppm" "$record" >/dev/null
    "$sorvane" --curve "$work/single/$name.curve.csv" "$record" >/dev/null
    if [ "$figure" = yes ]; then
        "$sorvane" --figure "$work/single/$name.dispersion.png" "$record" >/dev/null
    fi
done
single=$(seconds "$start" "$(now)")

start=$(now)
SORVANE_THREADS=$threads /usr/bin/time -v -o "$work/line.time" \
    "$sorvane" --line "$work/out" "$work/line" >/dev/null
line=$(seconds "$start" "$(now)")
SORVANE_THREADS=$threads /usr/bin/time -v -o "$work/quarter.time" \
    "$sorvane" --line "$work/out-quarter" "$work/quarter" >/dev/null

# The runs made the same files (the figures are compared only when --figure
# made them).
for record in "$work"/line/*.sg2; do
    name=$(basename "$record")
    cmp -s "$work/single/$name.dispersion.ppm" "$work/out/$name.dispersion.ppm" ||
        echo "differs: $name.dispersion.ppm" >&2
    cmp -s "$work/single/$name.curve.csv" "$work/out/$name.curve.csv" ||
        echo "differs: $name.curve.csv" >&2
done

runs="--ppm + --curve"
[ "$figure" = no ] || runs="$runs + --figure"
awk -v n="$records" -v s="$single" -v l="$line" -v runs="$runs" -v t="$threads" 'BEGIN {
    printf "%d records of 24 x 1000 samples\n", n
    printf "single-record runs (%s): %6.2f s, %6.1f records/s\n", runs, s, n / s
    printf "one --line run on %d threads:    %6.2f s, %6.1f records/s\n", t, l, n / l
    printf "speed-up: %.2fx\n", s / l
}'
echo "peak memory of --line: $(peak "$work/line.time") ($records records)," \
    "$(peak "$work/quarter.time") ($((records / 4)) records)"
[ "$figure" = yes ] || echo "(no --figure in this build: the single-record runs make no figure)"
