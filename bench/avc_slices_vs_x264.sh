#!/usr/bin/env bash
# The slice loop beside x264: ours is the time of the slice stage per 1080i
# frame with the decision fixed; x264's is its single-thread per-frame time
# and its bits per frame at --preset veryfast --no-cabac --tff on a
# 1920x1080 interlaced clip. Our first row copies one prepared macroblock
# everywhere (an ffmpeg test pattern); the recorded row replays the
# decisions our encoder made on the same clip as x264's at x264's own bits
# per frame.
# Usage: bench/avc_slices_vs_x264.sh [build-folder] [clip.yuv]
#   clip.yuv: raw 1920x1080 4:2:0 frames at 30000/1001 (15 or more), for
#   both; without it an ffmpeg test pattern.
set -euo pipefail
build=${1:-build/release}
source=${2:-}
bench=$build/bin/bench_avc_slices
work=$build/bench_media
frames=50
mkdir -p "$work"
if [[ -z $source ]]; then
  source=$work/avc_slices_1080i.yuv
  [[ -s $source ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=50 \
    -vf interlace=scan=tff -frames:v $frames -pix_fmt yuv420p -f rawvideo "$source"
fi
clip=$work/avc_slices_source.y4m
ffmpeg -loglevel error -y -f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 30000/1001 \
  -i "$source" -frames:v $frames -vf setfield=tff "$clip"
coded=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of csv=p=0 "$clip")
best=""
for run in 1 2 3; do
  start=$(date +%s.%N)
  x264 --quiet --preset veryfast --no-cabac --tff --threads 1 -o "$work/avc_slices_x264.264" \
    "$clip" 2>/dev/null
  end=$(date +%s.%N)
  t=$(awk -v s="$start" -v e="$end" 'BEGIN{print e - s}')
  if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=$t; fi
done
bytes=$(stat -c %s "$work/avc_slices_x264.264")
kbit=$(awk -v b="$bytes" -v n="$coded" 'BEGIN{printf "%.1f", b * 8 / n / 1000}')
awk -v t="$best" -v n="$coded" -v k="$kbit" 'BEGIN{
  printf "x264 veryfast --no-cabac --tff 1080i: %.3f ms/frame, %s kbit/frame\n", t * 1000 / n, k}'
HDTK_AVC_SLICES_CLIP=$source HDTK_AVC_SLICES_KBIT=$kbit "$bench"
