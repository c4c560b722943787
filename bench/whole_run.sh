#!/bin/sh
# Whole runs side by side, in one go, medians throughout:
#  1. `sorvane --ppm` (on all processors, then on one thread) against
#     bench/numpy_phase_shift.py, the same image computed by a short
#     vectorised numpy script, both timed as whole processes by hyperfine;
#  2. the transform in process against its floor, a bare loop of the same
#     sine and cosine pairs (SLEEF's, on the widest instruction set the
#     processor runs), on one thread and on all (bench/engine_bench);
#  3. the peak memory of a --ppm run on the 96 x 16384 generated record
#     against its budget: file + 8 bytes per sample + spectra + 16 MiB.
#
#   sh bench/whole_run.sh [record.sg2]
#
# Builds build-release (Release, benchmarks on; BUILD_DIR picks another
# folder) first. Without a record it takes ../shared/data/seg2/
# swprocess__wghs_11.dat when present, else a generated record of the same
# size (24 traces of 1500 samples at 1 ms). RUNS sets the hyperfine runs
# (default 40), REPS the benchmark repetitions (default 10). Needs hyperfine
# and Debian's python3-numpy.
set -eu
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSORVANE_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target sorvane sorvane_sample engine_bench >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
record=${1:-../shared/data/seg2/swprocess__wghs_11.dat}
if [ ! -f "$record" ]; then
  "$build/tools/sorvane_sample" "$tmp/record.sg2" 24 1500 0.001 >/dev/null
  record=$tmp/record.sg2
fi
python=/usr/bin/python3

echo "measuring: whole processes on $record, then the engine (a few minutes)" >&2
hyperfine -N --style none --warmup 5 --runs "${RUNS:-40}" --export-json "$tmp/all.json" \
  -n "sorvane --ppm" "$build/app/sorvane --ppm $tmp/s.ppm $record" \
  -n "numpy_phase_shift.py" "$python bench/numpy_phase_shift.py $tmp/n.ppm $record" >/dev/null
SORVANE_THREADS=1 hyperfine -N --style none --warmup 5 --runs "${RUNS:-40}" \
  --export-json "$tmp/one.json" \
  -n "sorvane --ppm, SORVANE_THREADS=1" "$build/app/sorvane --ppm $tmp/s.ppm $record" >/dev/null

"$build/bench/engine_bench" --benchmark_filter='BM_(PhaseShift|SinCosFloor)' \
  --benchmark_repetitions="${REPS:-10}" --benchmark_enable_random_interleaving=true \
  --benchmark_format=json --benchmark_out="$tmp/engine.json" >/dev/null 2>&1

"$build/tools/sorvane_sample" "$tmp/big.sg2" 96 16384 0.000125 >/dev/null
/usr/bin/time -f %M -o "$tmp/rss" "$build/app/sorvane" --ppm "$tmp/big.ppm" "$tmp/big.sg2" >"$tmp/report"

$python - "$tmp" "$(stat -c %s "$tmp/big.sg2")" "$record" "$(nproc)" <<'EOF'
import json, sys
tmp, size, record, processors = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
print(f'== whole processes on {record}, {processors} processors (median of hyperfine runs)')
whole = {r['command']: r['median'] * 1e3 for f in ('all', 'one')
         for r in json.load(open(f'{tmp}/{f}.json'))['results']}
for name, ms in whole.items():
    print(f'  {name:36} {ms:8.2f} ms')
numpy = whole['numpy_phase_shift.py']
for name in ('sorvane --ppm', 'sorvane --ppm, SORVANE_THREADS=1'):
    print(f'  {name:36} {numpy / whole[name]:8.1f}x faster than the numpy script')
print('== transform against its floor in process (engine_bench, median real time)')
engine = {b['run_name'].split('/real_time')[0]: b['real_time'] for b in
          json.load(open(f'{tmp}/engine.json'))['benchmarks'] if b.get('aggregate_name') == 'median'}
print('  record              phaseShift 1 thread / all    floor 1 thread / all    '
      'all-core shift/floor   all/1 thread')
for size_arg, label in (('0', '24 x 1000'), ('1', '48 x 4096'), ('2', '96 x 16384')):
    s1, sa = engine[f'BM_PhaseShift/{size_arg}/1'], engine[f'BM_PhaseShift/{size_arg}/0']
    f1, fa = engine[f'BM_SinCosFloor/{size_arg}/1'], engine[f'BM_SinCosFloor/{size_arg}/0']
    print(f'  {label:18} {s1:9.2f} ms / {sa:6.2f} ms {f1:11.2f} ms / {fa:6.2f} ms '
          f'{sa / fa:14.2f} {sa / s1:16.2f}')
decimation = int(open(f'{tmp}/report').read().split('decimation ')[1].rstrip('x\n'))
count = -(-16384 // decimation)
fft = 1 << (count - 1).bit_length()
budget = size + 8 * 96 * 16384 + 96 * fft * 16 + 16 * 2**20
peak = int(open(f'{tmp}/rss').read().split()[-1]) * 1024
print(f'== peak memory, --ppm on 96 x 16384: {peak / 2**20:.1f} MiB '
      f'(budget {budget / 2**20:.1f} MiB)')
EOF
