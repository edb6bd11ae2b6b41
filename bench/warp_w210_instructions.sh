#!/usr/bin/env bash
# Counts instructions, not time, for the 10-bit 1440x1080 -> 1920x1080 YUY2
# Lanczos-3 mapping beside ffmpeg, for a loaded machine where wall times
# swing: callgrind's instruction count per frame of ours (the mapping calls
# alone, both fields) and of ffmpeg on one thread (its scale run less its
# run without the filter, the same four frames read either way).
# Usage: bench/warp_w210_instructions.sh [build-folder]
set -euo pipefail
build=${1:-build/release}
bench=$build/bin/warp_bench
work=$build/bench_media
frames=4
mkdir -p "$work"
command -v valgrind >/dev/null || { echo "valgrind is missing (scripts/setup-deps)" >&2; exit 1; }

src=$work/warp_src_1440x1080_yuv422p10le_${frames}.yuv
[[ -s $src ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1440x1080:rate=25 \
  -frames:v $frames -pix_fmt yuv422p10le -f rawvideo "$src"

collected() {  # instructions of one run of the command under callgrind
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' | tail -1
}
ff=(ffmpeg -hide_banner -nostats -threads 1 -filter_threads 1 -f rawvideo -video_size 1440x1080
  -pix_fmt yuv422p10le -i "$src")
base=$(collected "${ff[@]}" -vf null -f null -)
scaled=$(collected "${ff[@]}" -vf scale=1920:1080:flags=lanczos,format=yuyv422 -f null -)

# One iteration a repetition: under callgrind a frame takes far longer than
# the minimum time.
out=$(mktemp)
json=$(mktemp)
trap 'rm -f "$out" "$json"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out" "$bench" \
  --benchmark_filter='BM_map_w210_1440to1920_fields_lanczos3$' --benchmark_min_time=0.001 \
  --benchmark_repetitions=2 --benchmark_format=json >"$json" 2>/dev/null
ours=$(callgrind_annotate --inclusive=yes "$out" |
  awk '/warp::map_rectangle_with\(/ && !n {gsub(",", "", $1); print $1; n = 1}')
iterations=$(python3 -c "import json,sys; print(sum(b['iterations'] for b in json.load(open(sys.argv[1]))['benchmarks'] if b.get('run_type') != 'aggregate'))" "$json")

python3 - "$ours" "$iterations" "$base" "$scaled" "$frames" <<'PY'
import sys
ours, iters, base, scaled, frames = (int(v) for v in sys.argv[1:])
o = ours / iters
f = (scaled - base) / frames
print(f"{'':36} {'ours Mi':>9} {'ffmpeg Mi':>10} {'ffmpeg/ours':>12}")
print(f"{'W210 1440->1920x1080 Lanczos-3':36} {o / 1e6:9.2f} {f / 1e6:10.2f} {f / o:12.2f}")
PY
