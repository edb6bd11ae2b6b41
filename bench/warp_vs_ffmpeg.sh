#!/usr/bin/env bash
# Sets map_rectangle beside ffmpeg's scaler: 1440x1080 -> 1920x1080 packed
# 4:2:2 with Lanczos-3, ours field by field on one thread, ffmpeg's
# `-threads 1 -vf scale=1920:1080:flags=lanczos` on yuyv422. ffmpeg's time
# per frame is its user time with the scaler minus its user time without it,
# each the best of three runs; ours is the best of five repetitions.
# Usage: bench/warp_vs_ffmpeg.sh [build-folder]
set -euo pipefail
build=${1:-build/release}
bench=$build/bin/warp_bench
work=$build/bench_media
frames=40
loops=5
mkdir -p "$work"
src=$work/warp_src_1440x1080_yuyv422.yuv
[[ -s $src ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1440x1080:rate=25 \
  -frames:v $frames -pix_fmt yuyv422 -f rawvideo "$src"

source "$(dirname "$0")/ffmpeg_user_time.sh"
raw=(-stream_loop $((loops - 1)) -f rawvideo -video_size 1440x1080 -pix_fmt yuyv422 -i "$src")
base=$(best "${raw[@]}" -vf null)
scaled=$(best "${raw[@]}" -vf scale=1920:1080:flags=lanczos,format=yuyv422)

"$bench" --benchmark_filter='BM_map_1440to1920_fields_lanczos3' --benchmark_format=json \
  --benchmark_min_time=0.3 --benchmark_repetitions=5 >"$work/warp_ours.json"

python3 - "$work/warp_ours.json" "$((frames * loops))" "$base" "$scaled" <<'PY'
import json, sys
# Best of the repetitions, as ffmpeg's time is the best of three runs.
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") != "aggregate"]
ours = min(b["real_time"] * {"ms": 1e-3, "us": 1e-6, "ns": 1e-9}[b["time_unit"]] for b in runs)
frames = int(sys.argv[2])
ff = max(float(sys.argv[4]) - float(sys.argv[3]), 1e-9) / frames
print(f"{'1440x1080 -> 1920x1080 YUY2':30} {'ours ms':>9} {'ffmpeg ms':>10} {'ffmpeg/ours':>12}")
print(f"{'Lanczos-3, field by field':30} {ours * 1e3:9.3f} {ff * 1e3:10.3f} {ff / ours:12.2f}")
PY
