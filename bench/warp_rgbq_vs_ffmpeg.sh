#!/usr/bin/env bash
# Sets map_rectangle beside ffmpeg's scaler on 4-byte pixels: 1920x1080 ->
# 1280x720 bgra with Lanczos-3 on one thread, and the 2:1 area reduction.
# ffmpeg's time per frame is its user time with the scaler minus its user
# time without it, each the best of three runs; ours is the best of five
# repetitions, at the level HDTK_CPU_LEVEL selects.
# Usage: bench/warp_rgbq_vs_ffmpeg.sh [build-folder]
set -euo pipefail
build=${1:-build/release}
bench=$build/bin/warp_bench
work=$build/bench_media
frames=40
loops=5
mkdir -p "$work"
src=$work/warp_src_1920x1080_bgra.rgb
[[ -s $src ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 \
  -frames:v $frames -pix_fmt bgra -f rawvideo "$src"

source "$(dirname "$0")/ffmpeg_user_time.sh"
raw=(-stream_loop $((loops - 1)) -f rawvideo -video_size 1920x1080 -pix_fmt bgra -i "$src")
base=$(best "${raw[@]}" -vf null)
lanczos=$(best "${raw[@]}" -vf scale=1280:720:flags=lanczos)
area=$(best "${raw[@]}" -vf scale=960:540:flags=area)

"$bench" --benchmark_filter='BM_map_rgbq_' --benchmark_format=json \
  --benchmark_min_time=0.3 --benchmark_repetitions=5 >"$work/warp_rgbq_ours.json"

python3 - "$work/warp_rgbq_ours.json" "$((frames * loops))" "$base" "$lanczos" "$area" <<'PY'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") != "aggregate"]
def ours(name):
    return min(b["real_time"] * {"ms": 1e-3, "us": 1e-6, "ns": 1e-9}[b["time_unit"]]
               for b in runs if b["name"].startswith(name))
frames = int(sys.argv[2])
base = float(sys.argv[3])
print(f"{'1920x1080 RGBQ (bgra)':30} {'ours ms':>9} {'ffmpeg ms':>10} {'ffmpeg/ours':>12}")
for label, name, ff in (("-> 1280x720 Lanczos-3", "BM_map_rgbq_1920to1280_lanczos3", sys.argv[4]),
                        ("-> 960x540 area", "BM_map_rgbq_1920to960_area", sys.argv[5])):
    o = ours(name)
    f = max(float(ff) - base, 1e-9) / frames
    print(f"{label:30} {o * 1e3:9.3f} {f * 1e3:10.3f} {f / o:12.2f}")
PY
