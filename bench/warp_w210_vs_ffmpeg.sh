#!/usr/bin/env bash
# Sets two mappings beside ffmpeg on one thread: a 10-bit 1440x1080 source
# (W210 words here, yuv422p10le for ffmpeg) resized to 1920x1080 YUY2 with
# Lanczos-3, ours field by field; and a 1920x1080 picture with an alpha
# plane composed at 1:1 into a YUY2 picture with an alpha plane of its own
# (ffmpeg: a yuva422p main under a yuva422p overlay, premultiplied).
#
# On a loaded machine single timings swing by a factor of two, so the two
# sides alternate: each round times ours once (the benchmark's CPU time per
# frame, at the level HDTK_CPU_LEVEL selects) and then ffmpeg's user time
# with the filters and without them (reading the same inputs), one right
# after the other. The table gives the median and the least of each side
# over the rounds, and the median of the rounds' own ratios; the load
# average before and after says how busy the machine was.
# Usage: bench/warp_w210_vs_ffmpeg.sh [build-folder]   (ROUNDS=n, default 15)
set -euo pipefail
build=${1:-build/release}
bench=$build/bin/warp_bench
work=$build/bench_media
frames=40
rounds=${ROUNDS:-15}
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
raw10=(-f rawvideo -video_size 1440x1080 -pix_fmt yuv422p10le -i "$src10")
both=(-f rawvideo -video_size 1920x1080 -pix_fmt yuva422p -i "$main"
  -f rawvideo -video_size 1920x1080 -pix_fmt yuva422p -i "$over")
w210=BM_map_w210_1440to1920_fields_lanczos3
g4=BM_map_alpha_both_yuy2_1920_1to1

log=$work/warp_w210_rounds.tsv
json=$(mktemp)
trap 'rm -f "$json"' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
: >"$log"
for ((r = 0; r < rounds; ++r)); do
  "$bench" --benchmark_filter="^($w210|$g4)\$" --benchmark_format=json \
    --benchmark_min_time=0.2 >"$json" 2>/dev/null
  ours=$(python3 -c "
import json, sys
b = {x['name']: x['cpu_time'] * {'ms': 1e-3, 'us': 1e-6, 'ns': 1e-9}[x['time_unit']]
     for x in json.load(open(sys.argv[1]))['benchmarks']}
print(b['$w210'], b['$g4'])" "$json")
  base10=$(utime "${raw10[@]}" -vf null)
  scaled10=$(utime "${raw10[@]}" -vf scale=1920:1080:flags=lanczos,format=yuyv422)
  base_both=$(utime "${both[@]}" -map 0:v -map 1:v)
  over_both=$(utime "${both[@]}" -filter_complex "[0:v][1:v]overlay=format=yuv422:alpha=premultiplied")
  echo "$ours $base10 $scaled10 $base_both $over_both" >>"$log"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$log" "$frames" "$load_before" "$load_after" <<'PY'
import statistics as st, sys
rows = [[float(v) for v in line.split()] for line in open(sys.argv[1]) if line.strip()]
frames = int(sys.argv[2])
print(f"{len(rows)} rounds; load average {sys.argv[3]} before, {sys.argv[4]} after")
print(f"{'':36} {'ours ms':>15} {'ffmpeg ms':>15} {'ffmpeg/ours':>24}")
print(f"{'':36} {'median   least':>15} {'median   least':>15} {'medians least rounds':>24}")
for label, o, b, f in (("W210 1440->1920x1080 Lanczos-3", 0, 2, 3),
                       ("alpha over alpha YUY2 1920x1080 1:1", 1, 4, 5)):
    ours = [r[o] * 1e3 for r in rows]
    ff = [max(r[f] - r[b], 1e-9) / frames * 1e3 for r in rows]
    per = [x / y for x, y in zip(ff, ours)]
    mo, mf = st.median(ours), st.median(ff)
    print(f"{label:36} {mo:7.3f} {min(ours):7.3f} {mf:7.3f} {min(ff):7.3f} "
          f"{mf / mo:7.2f} {min(ff) / min(ours):6.2f} {st.median(per):6.2f}")
PY
