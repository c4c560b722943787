#!/bin/sh
# Whole-process cost of a newer mode against --ppm on the same record, as
# paired ratios: each run of the mode is timed right after a --ppm run, and
# the ratio of each pair's CPU time (user + system, from wait4) is taken, so
# that load from others on a shared machine cancels out of the median. Prints
# the median and quartiles of the paired CPU-time and wall-time ratios, the
# medians themselves and the page faults of each run. Targets: --curve within
# twice the --ppm run, every --figure (1600 x 1000 with the picked curve)
# within three times.
#   sh bench/vs_ppm.sh BUILD MODE [RECORD | traces samples interval]
# MODE: curve, png, svg, pdf, figure (all three formats) or all; RECORD an
# existing SEG-2 file, otherwise a record is generated (24 x 1000 samples at
# 1 ms unless given). PAIRS (default 40) sets the number of pairs.
set -eu
build=${1:-build-release}
mode=${2:-curve}
shift 2 || shift $#
case $mode in
  curve) kinds="curve" ;;
  png|svg|pdf) kinds="$mode" ;;
  figure) kinds="png svg pdf" ;;
  all) kinds="curve png svg pdf" ;;
  *) echo "vs_ppm.sh: the mode is curve, png, svg, pdf, figure or all" >&2; exit 1 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ $# -eq 1 ] && [ -f "$1" ]; then
  record=$1
else
  record=$work/record.sg2
  "$build/tools/sorvane_sample" "$record" "$@" >/dev/null
fi
python3 - "$build/app/sorvane" "$record" "$work" "${PAIRS:-40}" $kinds <<'EOF'
import os, statistics, subprocess, sys, time
program, record, work, pairs, kinds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5:]

def run(args):
    start = time.perf_counter()
    child = subprocess.Popen([program] + args, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit("vs_ppm.sh: failed: " + " ".join(args))
    return usage.ru_utime + usage.ru_stime, wall, usage.ru_minflt + usage.ru_majflt

def command(kind):
    if kind == "curve":
        return ["--curve", work + "/out.csv", record]
    return ["--figure", work + "/out." + kind, record]

ppm = ["--ppm", work + "/out.ppm", record]
def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return "%.2f (%.2f-%.2f)" % (statistics.median(values), q[0], q[2])

for kind in kinds:
    for _ in range(5):  # warm-up: caches, the module files
        run(ppm), run(command(kind))
    cpu, wall, mine = [], [], []
    for _ in range(pairs):
        base = run(ppm)
        other = run(command(kind))
        cpu.append(other[0] / base[0])
        wall.append(other[1] / base[1])
        mine.append((base, other))
    med = lambda i, j: 1000 * statistics.median(p[i][j] for p in mine)
    faults = lambda i: statistics.median(p[i][2] for p in mine)
    name = "--curve" if kind == "curve" else "--figure " + kind
    print("%-13s CPU ratio %s, wall ratio %s; CPU %.1f ms vs --ppm %.1f ms; page faults %d vs %d"
          % (name, quartiles(cpu), quartiles(wall), med(1, 0), med(0, 0), faults(1), faults(0)))
EOF
