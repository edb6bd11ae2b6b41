#!/usr/bin/env bash
# Sets two mappings beside ffmpeg on one thread: a 10-bit 1440x1080 source
# (W210 words here, yuv422p10le for ffmpeg) resized to 1920x1080 YUY2 with
# Lanczos-3, ours field by field; and a 1920x1080 picture with an alpha
# plane composed at 1:1 into a YUY2 picture with an alpha plane of its own
# (ffmpeg: a yuva422p main under a yuva422p overlay, premultiplied).
# ffmpeg's time per frame is its user time with the filters minus its user
# time reading the same inputs without them, each the best of three runs;
# ours is the best of five repetitions, at the level HDTK_CPU_LEVEL selects.
# Usage: bench/warp_w210_vs_ffmpeg.sh [build-folder]
set -euo pipefail
build=${1:-build/release}
bench=$build/bin/warp_bench
work=$build/bench_media
frames=40
loops=5
mkdir -p "$work"

src10=$work/warp_src_1440x1080_yuv422p10le.yuv
[[ -s $src10 ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1440x1080:rate=25 \
  -frames:v $frames -pix_fmt yuv422p10le -f rawvideo "$src10"
main=$work/warp_both_main_1920x1080_yuva422p.raw
over=$work/warp_both_over_1920x1080_yuva422p.raw
[[ -s $main ]] || ffmpeg -loglevel error -y -f lavfi -i smptehdbars=size=1920x1080:rate=25 \
  -frames:v $frames -vf "format=yuva444p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a=128,format=yuva422p" \
  -pix_fmt yuva422p -f rawvideo "$main"
[[ -s $over ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 \
  -frames:v $frames -vf "format=yuva444p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='mod(X,256)',format=yuva422p" \
  -pix_fmt yuva422p -f rawvideo "$over"

source "$(dirname "$0")/ffmpeg_user_time.sh"
raw10=(-stream_loop $((loops - 1)) -f rawvideo -video_size 1440x1080 -pix_fmt yuv422p10le -i "$src10")
base10=$(best "${raw10[@]}" -vf null)
scaled10=$(best "${raw10[@]}" -vf scale=1920:1080:flags=lanczos,format=yuyv422)
both=(-stream_loop $((loops - 1)) -f rawvideo -video_size 1920x1080 -pix_fmt yuva422p -i "$main"
  -stream_loop $((loops - 1)) -f rawvideo -video_size 1920x1080 -pix_fmt yuva422p -i "$over")
base_both=$(best "${both[@]}" -map 0:v -map 1:v)
over_both=$(best "${both[@]}" -filter_complex "[0:v][1:v]overlay=format=yuv422:alpha=premultiplied")

"$bench" --benchmark_filter='BM_map_w210_|BM_map_alpha_both_' --benchmark_format=json \
  --benchmark_min_time=0.3 --benchmark_repetitions=5 >"$work/warp_w210_ours.json"

python3 - "$work/warp_w210_ours.json" "$((frames * loops))" "$base10" "$scaled10" "$base_both" \
  "$over_both" <<'PY'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") != "aggregate"]
def ours(name):
    return min(b["real_time"] * {"ms": 1e-3, "us": 1e-6, "ns": 1e-9}[b["time_unit"]]
               for b in runs if b["name"].startswith(name))
frames = int(sys.argv[2])
t = [float(v) for v in sys.argv[3:]]
print(f"{'':36} {'ours ms':>9} {'ffmpeg ms':>10} {'ffmpeg/ours':>12}")
rows = (("W210 1440->1920x1080 Lanczos-3", "BM_map_w210_1440to1920_fields_lanczos3", t[0], t[1]),
        ("alpha over alpha YUY2 1920x1080 1:1", "BM_map_alpha_both_yuy2_1920_1to1", t[2], t[3]))
for label, name, base, full in rows:
    o = ours(name)
    f = max(full - base, 1e-9) / frames
    print(f"{label:36} {o * 1e3:9.3f} {f * 1e3:10.3f} {f / o:12.2f}")
PY
