#!/usr/bin/env bash
# Counts instructions, not time, for the MPEG-4 visual decoder beside
# ffmpeg's, for a loaded machine where wall times swing: callgrind's count
# of one bench_v4d_decode iteration per stream (reading the file, decoding,
# handing out every picture) and of ffmpeg's bench command on one thread
# less the same command stopping at once (start-up and probing).
# HDTK_CPU_LEVEL chooses our routine level as in the benchmark.
# Usage: bench/v4d_decode_instructions.sh [build-folder]
set -euo pipefail
build=${1:-build/release}
bench=$build/bin/bench_v4d_decode
command -v valgrind >/dev/null || { echo "valgrind is missing (scripts/setup-deps)" >&2; exit 1; }
# The benchmark makes its streams on first use.
"$bench" --benchmark_filter='BM_v4d_decode' --benchmark_min_time=0 >/dev/null 2>&1

collected() {  # instructions of one run of the command under callgrind
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' | tail -1
}
out=$(mktemp)
json=$(mktemp)
trap 'rm -f "$out" "$json"' EXIT
printf '%-24s %10s %10s %12s\n' stream 'ours Mi' 'ffmpeg Mi' 'ours/ffmpeg'
i=0
for name in hd_mv4 hd_interlaced 720_xvid_qpel_gmc; do
  src=$build/bench-data/$name.m4v
  ff=(ffmpeg -nostdin -loglevel error -threads 1 -c:v mpeg4 -i "$src")
  full=$(collected "${ff[@]}" -f rawvideo -pix_fmt yuv420p -y /dev/null)
  start=$(collected "${ff[@]}" -t 0 -f null -)
  valgrind --tool=callgrind --callgrind-out-file="$out" "$bench" \
    --benchmark_filter="BM_v4d_decode/$i/" --benchmark_min_time=0 \
    --benchmark_format=json >"$json" 2>/dev/null
  ours=$(callgrind_annotate --inclusive=yes "$out" |
    awk '/BM_v4d_decode\(/ && !n {gsub(",", "", $1); print $1; n = 1}')
  iterations=$(python3 -c "import json,sys; print(sum(b['iterations'] for b in json.load(open(sys.argv[1]))['benchmarks']))" "$json")
  python3 - "$name" "$ours" "$iterations" "$full" "$start" <<'PY'
import sys
name = sys.argv[1]
ours, iters, full, start = (int(v) for v in sys.argv[2:])
o, f = ours / iters, full - start
print(f"{name:24} {o / 1e6:10.1f} {f / 1e6:10.1f} {o / f:12.3f}")
PY
  i=$((i + 1))
done
