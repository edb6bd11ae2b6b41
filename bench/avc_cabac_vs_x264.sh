#!/usr/bin/env bash
# The CABAC coder and writers beside x264: ours per bin, per 1080i picture of
# residual blocks and per 1080i frame of recorded macroblock decisions (five
# rates, mean QP about 22 to 34 over a group of 15 frames); x264's
# single-thread time and bits per frame at --preset veryfast --tff on the
# same pictures.
# Usage: bench/avc_cabac_vs_x264.sh [build-folder] [clip.yuv]
#   clip.yuv: raw 1920x1080 4:2:0 frames at 30000/1001 (15 or more), for
#   both; without it an ffmpeg test pattern.
set -euo pipefail
build=${1:-build/release}
source=${2:-}
bench=$build/bin/bench_avc_cabac
work=$build/bench_media
frames=50
mkdir -p "$work"
if [[ -n $source ]]; then
  clip=$work/avc_cabac_source.y4m
  ffmpeg -loglevel error -y -f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 30000/1001 \
    -i "$source" -frames:v $frames -vf setfield=tff "$clip"
  export HDTK_AVC_CABAC_CLIP=$source
else
  clip=$work/avc_cabac_1080i.y4m
  [[ -s $clip ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 \
    -frames:v $frames -vf setfield=tff -pix_fmt yuv420p "$clip"
fi
coded=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of csv=p=0 "$clip")
best=""
for run in 1 2 3; do
  start=$(date +%s.%N)
  x264 --quiet --preset veryfast --tff --threads 1 -o "$work/avc_cabac_x264.264" "$clip" 2>/dev/null
  end=$(date +%s.%N)
  t=$(awk -v s="$start" -v e="$end" 'BEGIN{print e - s}')
  if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=$t; fi
done
bytes=$(stat -c %s "$work/avc_cabac_x264.264")
awk -v t="$best" -v n="$coded" -v b="$bytes" 'BEGIN{
  printf "x264 veryfast 1080i: %.3f ms/frame, %.1f kbit/frame\n", t * 1000 / n, b * 8 / n / 1000}'
"$bench" --benchmark_min_time=0.5
