#!/usr/bin/env bash
# Sets the polygon mapping beside ffmpeg on one thread: 1440x1080 ->
# 1920x1080 YUY2 quads field by field against `scale=1920:1080:flags=bilinear`,
# and a perspective quad of a 1920x1080 frame against the `perspective`
# filter on yuv422p (each ffmpeg time minus its format-only run), with the
# rectangle mapping's linear resize of the affine case for reference.
# ffmpeg's times are user times, best of three; ours the best of five.
# Usage: bench/warp_polygon_vs_ffmpeg.sh [build-folder]
set -euo pipefail
build=${1:-build/release}
bench=$build/bin/warp_polygon_bench
work=$build/bench_media
frames=20
loops=3
mkdir -p "$work"
src=$work/warp_src_1440x1080_yuyv422.yuv
[[ -s $src ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1440x1080:rate=25 \
  -frames:v 40 -pix_fmt yuyv422 -f rawvideo "$src"
big=$work/warp_src_1920x1080_yuyv422.yuv
[[ -s $big ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 \
  -frames:v $frames -pix_fmt yuyv422 -f rawvideo "$big"

source "$(dirname "$0")/ffmpeg_user_time.sh"
raw=(-stream_loop $((loops - 1)) -f rawvideo -video_size 1440x1080 -pix_fmt yuyv422 -i "$src"
  -frames:v $((frames * loops)))
base=$(best "${raw[@]}" -vf null)
scaled=$(best "${raw[@]}" -vf scale=1920:1080:flags=bilinear)
rawb=(-stream_loop $((loops - 1)) -f rawvideo -video_size 1920x1080 -pix_fmt yuyv422 -i "$big")
pbase=$(best "${rawb[@]}" -vf format=yuv422p,format=yuyv422)
persp=$(best "${rawb[@]}" -vf format=yuv422p,perspective=200:100:1700:40:60:960:1880:1040:interpolation=linear:sense=destination,format=yuyv422)

"$bench" --benchmark_format=json --benchmark_min_time=0.3 --benchmark_repetitions=5 \
  >"$work/warp_polygon_ours.json"

python3 - "$work/warp_polygon_ours.json" "$((frames * loops))" "$base" "$scaled" "$pbase" "$persp" <<'PY'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") != "aggregate"]
def ours(name):
    unit = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9}
    return min(b["real_time"] * unit[b["time_unit"]] for b in runs if b["name"] == name)
frames = int(sys.argv[2])
ff_affine = max(float(sys.argv[4]) - float(sys.argv[3]), 1e-9) / frames
ff_persp = max(float(sys.argv[6]) - float(sys.argv[5]), 1e-9) / frames
rows = [("affine quads, per field", ours("BM_poly_yuy2_1440to1920_fields"), ff_affine),
        ("perspective quad 1920x1080", ours("BM_poly_yuy2_perspective_1920"), ff_persp),
        ("map_rectangle linear, fields", ours("BM_rect_yuy2_1440to1920_fields_linear"), ff_affine)]
print(f"{'YUY2, one thread':32} {'ours ms':>9} {'ffmpeg ms':>10} {'ffmpeg/ours':>12}")
for name, o, f in rows:
    print(f"{name:32} {o * 1e3:9.3f} {f * 1e3:10.3f} {f / o:12.2f}")
PY
