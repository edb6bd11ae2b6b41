#!/usr/bin/env bash
# Sets source-alpha composition beside ffmpeg's overlay: a 1920x1080 picture
# with an alpha plane over an opaque 1920x1080 one at 1:1, and a 1440x1080
# one resized to 1920x1080 with Lanczos-3 on the way, in YUY2 (ffmpeg:
# yuva422p over yuv422p, overlay=format=yuv422) and RGBQ (bgra over bgra,
# overlay=format=rgb), premultiplied, on one thread. ffmpeg's time per frame
# is its user time with the filter graph minus its user time reading the
# same inputs without it, each the best of three runs; ours is the best of
# five repetitions, at the level HDTK_CPU_LEVEL selects.
# Usage: bench/warp_alpha_vs_ffmpeg.sh [build-folder]
set -euo pipefail
build=${1:-build/release}
bench=$build/bin/warp_bench
work=$build/bench_media
frames=40
loops=5
mkdir -p "$work"

# Alpha X mod 256, the ramp the benchmark gives its own sources.
make_src() {  # size pix_fmt file
  [[ -s $3 ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=$1:rate=25 -frames:v $frames \
    -vf "format=yuva444p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='mod(X,256)',format=$2" \
    -pix_fmt "$2" -f rawvideo "$3"
}
make_bg() {  # pix_fmt file
  [[ -s $2 ]] || ffmpeg -loglevel error -y -f lavfi -i smptehdbars=size=1920x1080:rate=25 \
    -frames:v $frames -pix_fmt "$1" -f rawvideo "$2"
}

source "$(dirname "$0")/ffmpeg_user_time.sh"
input() {  # size pix_fmt file
  echo -stream_loop $((loops - 1)) -f rawvideo -video_size "$1" -pix_fmt "$2" -i "$3"
}

results=()
for fmt in yuv rgb; do
  if [[ $fmt == yuv ]]; then bgf=yuv422p fgf=yuva422p ov=yuv422; else bgf=bgra fgf=bgra ov=rgb; fi
  bg=$work/warp_alpha_bg_1920x1080_$bgf.raw
  fg1=$work/warp_alpha_fg_1920x1080_$fgf.raw
  fg2=$work/warp_alpha_fg_1440x1080_$fgf.raw
  make_bg "$bgf" "$bg"
  make_src 1920x1080 "$fgf" "$fg1"
  make_src 1440x1080 "$fgf" "$fg2"
  # shellcheck disable=SC2046
  read_1=$(best $(input 1920x1080 "$bgf" "$bg") $(input 1920x1080 "$fgf" "$fg1") -map 0:v -map 1:v)
  # shellcheck disable=SC2046
  over_1=$(best $(input 1920x1080 "$bgf" "$bg") $(input 1920x1080 "$fgf" "$fg1") \
    -filter_complex "[0:v][1:v]overlay=format=$ov:alpha=premultiplied")
  # shellcheck disable=SC2046
  read_2=$(best $(input 1920x1080 "$bgf" "$bg") $(input 1440x1080 "$fgf" "$fg2") -map 0:v -map 1:v)
  # shellcheck disable=SC2046
  over_2=$(best $(input 1920x1080 "$bgf" "$bg") $(input 1440x1080 "$fgf" "$fg2") \
    -filter_complex "[1:v]scale=1920:1080:flags=lanczos[o];[0:v][o]overlay=format=$ov:alpha=premultiplied")
  results+=("$read_1" "$over_1" "$read_2" "$over_2")
done

"$bench" --benchmark_filter='BM_map_alpha_' --benchmark_format=json \
  --benchmark_min_time=0.3 --benchmark_repetitions=5 >"$work/warp_alpha_ours.json"

python3 - "$work/warp_alpha_ours.json" "$((frames * loops))" "${results[@]}" <<'PY'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") != "aggregate"]
def ours(name):
    return min(b["real_time"] * {"ms": 1e-3, "us": 1e-6, "ns": 1e-9}[b["time_unit"]]
               for b in runs if b["name"].startswith(name))
frames = int(sys.argv[2])
t = [float(v) for v in sys.argv[3:]]
print(f"{'source alpha over opaque':34} {'ours ms':>9} {'ffmpeg ms':>10} {'ffmpeg/ours':>12}")
rows = (("YUY2 1920x1080 1:1", "BM_map_alpha_yuy2_1920_1to1", t[0], t[1]),
        ("YUY2 1440->1920x1080 Lanczos-3", "BM_map_alpha_yuy2_1440to1920_lanczos3", t[2], t[3]),
        ("RGBQ 1920x1080 1:1", "BM_map_alpha_rgbq_1920_1to1", t[4], t[5]),
        ("RGBQ 1440->1920x1080 Lanczos-3", "BM_map_alpha_rgbq_1440to1920_lanczos3", t[6], t[7]))
for label, name, base, full in rows:
    o = ours(name)
    f = max(full - base, 1e-9) / frames
    print(f"{label:34} {o * 1e3:9.3f} {f * 1e3:10.3f} {f / o:12.2f}")
PY
