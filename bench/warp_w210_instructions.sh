#!/usr/bin/env bash
# Counts instructions, not time, for the two mappings of
# bench/warp_w210_vs_ffmpeg.sh, for a loaded machine where wall times
# swing: callgrind's instruction count per frame of ours (the mapping calls
# alone; both fields for the resize) and of ffmpeg on one thread (its run
# with the filters less its run without them, the same four frames read
# either way). The count does not see memory waits: it says how much work
# each side does, the timing script how long it takes.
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
main=$work/warp_both_main_1920x1080_yuva422p_${frames}.raw
over=$work/warp_both_over_1920x1080_yuva422p_${frames}.raw
[[ -s $main ]] || ffmpeg -loglevel error -y -f lavfi -i smptehdbars=size=1920x1080:rate=25 \
  -frames:v $frames -vf "format=yuva444p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a=128,format=yuva422p" \
  -pix_fmt yuva422p -f rawvideo "$main"
[[ -s $over ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 \
  -frames:v $frames -vf "format=yuva444p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='mod(X,256)',format=yuva422p" \
  -pix_fmt yuva422p -f rawvideo "$over"

collected() {  # instructions of one run of the command under callgrind
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' | tail -1
}
ff=(ffmpeg -hide_banner -nostats -threads 1 -filter_threads 1)
raw10=(-f rawvideo -video_size 1440x1080 -pix_fmt yuv422p10le -i "$src")
both=(-f rawvideo -video_size 1920x1080 -pix_fmt yuva422p -i "$main"
  -f rawvideo -video_size 1920x1080 -pix_fmt yuva422p -i "$over")
base10=$(collected "${ff[@]}" "${raw10[@]}" -vf null -f null -)
scaled10=$(collected "${ff[@]}" "${raw10[@]}" -vf scale=1920:1080:flags=lanczos,format=yuyv422 -f null -)
base_both=$(collected "${ff[@]}" "${both[@]}" -map 0:v -map 1:v -f null -)
over_both=$(collected "${ff[@]}" "${both[@]}" \
  -filter_complex "[0:v][1:v]overlay=format=yuv422:alpha=premultiplied" -f null -)

out=$(mktemp)
json=$(mktemp)
trap 'rm -f "$out" "$json"' EXIT
ours() {  # instructions per call of the benchmark's mapping, and the calls
  # One iteration a repetition: under callgrind a frame takes far longer
  # than the minimum time.
  valgrind --tool=callgrind --callgrind-out-file="$out" "$bench" \
    --benchmark_filter="^$1\$" --benchmark_min_time=0.001 \
    --benchmark_repetitions=2 --benchmark_format=json >"$json" 2>/dev/null
  local inclusive iterations
  inclusive=$(callgrind_annotate --inclusive=yes "$out" |
    awk '/warp::map_rectangle_with\(/ && !n {gsub(",", "", $1); print $1; n = 1}')
  iterations=$(python3 -c "import json,sys; print(sum(b['iterations'] for b in json.load(open(sys.argv[1]))['benchmarks'] if b.get('run_type') != 'aggregate'))" "$json")
  echo "$inclusive $iterations"
}
read -r w210 w210_iters < <(ours BM_map_w210_1440to1920_fields_lanczos3)
read -r g4 g4_iters < <(ours BM_map_alpha_both_yuy2_1920_1to1)

python3 - "$frames" "$w210" "$w210_iters" "$base10" "$scaled10" "$g4" "$g4_iters" "$base_both" \
  "$over_both" <<'PY'
import sys
frames = int(sys.argv[1])
v = [int(x) for x in sys.argv[2:]]
print(f"{'':36} {'ours Mi':>9} {'ffmpeg Mi':>10} {'ffmpeg/ours':>12}")
for label, (ours, iters, base, full) in (("W210 1440->1920x1080 Lanczos-3", v[0:4]),
                                         ("alpha over alpha YUY2 1920x1080 1:1", v[4:8])):
    o = ours / iters
    f = (full - base) / frames
    print(f"{label:36} {o / 1e6:9.2f} {f / 1e6:10.2f} {f / o:12.2f}")
PY
