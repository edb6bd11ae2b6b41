#!/usr/bin/env bash
# Sets chromaconv and matrixconv beside ffmpeg's own converters on
# 1920x1080 frames: 4:2:0 -> YUYV against the unscaled converter
# (-vf format=yuyv422), and BT.601 -> BT.709 against the colorspace filter
# fed yuv422p (it takes planar input only). ffmpeg's time per frame is its
# user time with the conversion minus its user time without it, single
# threaded. Usage: bench/pixels_vs_ffmpeg.sh [build-folder]
set -euo pipefail
build=${1:-build/release}
bench=$build/bin/pixels_bench
work=$build/bench_media
frames=40
loops=10  # each run reads the file this many times, for a measurable user time
mkdir -p "$work"
for fmt in yuv420p yuv422p; do
  f=$work/src_1920x1080_$fmt.yuv
  [[ -s $f ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 \
    -frames:v $frames -pix_fmt $fmt -f rawvideo "$f"
done

source "$(dirname "$0")/ffmpeg_user_time.sh"
raw=(-stream_loop $((loops - 1)) -f rawvideo -video_size 1920x1080)
base420=$(best "${raw[@]}" -pix_fmt yuv420p -i "$work/src_1920x1080_yuv420p.yuv" -vf null)
conv420=$(best "${raw[@]}" -pix_fmt yuv420p -i "$work/src_1920x1080_yuv420p.yuv" -vf format=yuyv422)
base422=$(best "${raw[@]}" -pix_fmt yuv422p -i "$work/src_1920x1080_yuv422p.yuv" -vf null)
conv709=$(best "${raw[@]}" -pix_fmt yuv422p -i "$work/src_1920x1080_yuv422p.yuv" \
  -vf colorspace=all=bt709:iall=bt601-6-625:fast=1:format=yuv422p)

"$bench" --benchmark_filter='BM_export_convert_p420to422|BM_export_opYUYV_YUYV_6x7' \
  --benchmark_format=json --benchmark_min_time=0.5 >"$work/ours.json"

python3 - "$work/ours.json" "$((frames * loops))" "$base420" "$conv420" "$base422" "$conv709" <<'PY'
import json, sys
ours = {b["name"]: b["real_time"] * {"ms": 1e-3, "us": 1e-6, "ns": 1e-9}[b["time_unit"]]
        for b in json.load(open(sys.argv[1]))["benchmarks"]}
frames = int(sys.argv[2])
b420, c420, b422, c709 = map(float, sys.argv[3:7])
ff_chroma = max(c420 - b420, 1e-9) / frames
ff_matrix = max(c709 - b422, 1e-9) / frames
rows = [("4:2:0 -> YUYV, 1920x1080", ours["BM_export_convert_p420to422"], ff_chroma),
        ("BT.601 -> BT.709, 1920x1080", ours["BM_export_opYUYV_YUYV_6x7"], ff_matrix)]
print(f"{'conversion':30} {'ours ms':>9} {'ffmpeg ms':>10} {'ffmpeg/ours':>12}")
for name, o, f in rows:
    print(f"{name:30} {o * 1e3:9.3f} {f * 1e3:10.3f} {f / o:12.2f}")
PY
