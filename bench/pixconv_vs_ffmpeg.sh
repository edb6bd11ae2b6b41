#!/usr/bin/env bash
# Sets pixconv beside ffmpeg's own converters on 1920x1080 frames: BGR24 ->
# YUYV (-vf format=yuyv422), YUYV -> BGRA (-vf format=bgra), BGRA -> YUYV
# and YUYV -> BGR24; then a matte member beside its plain twin, which has no
# ffmpeg counterpart (the cost of the un-matting). ffmpeg's time
# per frame is its user time with the conversion minus its user time without
# it, single threaded; ours is the exported routine's time per frame.
# Usage: bench/pixconv_vs_ffmpeg.sh [build-folder]
set -euo pipefail
build=${1:-build/release}
bench=$build/bin/pixconv_bench
work=$build/bench_media
frames=40
loops=10  # each run reads the file this many times, for a measurable user time
mkdir -p "$work"
for fmt in bgr24 yuyv422 bgra; do
  f=$work/src_1920x1080_$fmt.raw
  [[ -s $f ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 \
    -frames:v $frames -pix_fmt $fmt -f rawvideo "$f"
done

source "$(dirname "$0")/ffmpeg_user_time.sh"
raw=(-stream_loop $((loops - 1)) -f rawvideo -video_size 1920x1080)
baseBgr=$(best "${raw[@]}" -pix_fmt bgr24 -i "$work/src_1920x1080_bgr24.raw" -vf null)
convBgr=$(best "${raw[@]}" -pix_fmt bgr24 -i "$work/src_1920x1080_bgr24.raw" -vf format=yuyv422)
baseYuyv=$(best "${raw[@]}" -pix_fmt yuyv422 -i "$work/src_1920x1080_yuyv422.raw" -vf null)
convYuyv=$(best "${raw[@]}" -pix_fmt yuyv422 -i "$work/src_1920x1080_yuyv422.raw" -vf format=bgra)
baseBgra=$(best "${raw[@]}" -pix_fmt bgra -i "$work/src_1920x1080_bgra.raw" -vf null)
convBgra=$(best "${raw[@]}" -pix_fmt bgra -i "$work/src_1920x1080_bgra.raw" -vf format=yuyv422)
convYuyv24=$(best "${raw[@]}" -pix_fmt yuyv422 -i "$work/src_1920x1080_yuyv422.raw" -vf format=bgr24)

"$bench" --benchmark_filter='^export/|^op(BGR24_YUYV|YUYV_BGRA|BGRA_YUYV|YUYV_BGR24|BGRA_BlackMat_YUYV|BGRA_WhiteMat_YUYV)_601NS_SSE/' \
  --benchmark_format=json --benchmark_min_time=0.5 >"$work/pixconv_ours.json"

python3 - "$work/pixconv_ours.json" "$((frames * loops))" "$baseBgr" "$convBgr" "$baseYuyv" \
  "$convYuyv" "$baseBgra" "$convBgra" "$convYuyv24" <<'PY'
import json, sys
ours = {b["name"]: b["real_time"] * {"ms": 1e-3, "us": 1e-6, "ns": 1e-9}[b["time_unit"]]
        for b in json.load(open(sys.argv[1]))["benchmarks"]}
frames = int(sys.argv[2])
bb, cb, by, cy, ba, ca, cy24 = map(float, sys.argv[3:10])
rows = [("BGR24 -> YUYV, 1920x1080", "opBGR24_YUYV_601NS_SSE", max(cb - bb, 1e-9) / frames),
        ("YUYV -> BGRA, 1920x1080", "opYUYV_BGRA_601NS_SSE", max(cy - by, 1e-9) / frames),
        ("BGRA -> YUYV, 1920x1080", "opBGRA_YUYV_601NS_SSE", max(ca - ba, 1e-9) / frames),
        ("YUYV -> BGR24, 1920x1080", "opYUYV_BGR24_601NS_SSE", max(cy24 - by, 1e-9) / frames)]
print(f"{'conversion':26} {'ours ms':>9} {'ffmpeg ms':>10} {'ffmpeg/ours':>12} {'sse2/plain':>11}"
      f" {'avx2/sse2':>10}")
for name, member, f in rows:
    o = ours["export/" + member]
    gain = ours[member + "/plain"] / ours[member + "/sse2"]
    avx2 = ours.get(member + "/avx2")
    avx2 = f"{ours[member + '/sse2'] / avx2:10.2f}" if avx2 else f"{'-':>10}"
    print(f"{name:26} {o * 1e3:9.3f} {f * 1e3:10.3f} {f / o:12.2f} {gain:11.2f} {avx2}")
best = lambda m: min(t for n, t in ours.items() if n.startswith(m + "/"))
plain = best("opBGRA_YUYV_601NS_SSE")
print(f"\n{'matte member (fastest level)':36} {'ms':>7} {'/ plain twin':>13}")
for m in ("opBGRA_BlackMat_YUYV_601NS_SSE", "opBGRA_WhiteMat_YUYV_601NS_SSE"):
    print(f"{m:36} {best(m) * 1e3:7.3f} {best(m) / plain:13.2f}")
PY
