#!/usr/bin/env bash
# The slice loop beside x264: ours is the time of the slice stage per 1080i
# frame with the decision fixed; x264's is its single-thread per-frame time
# at --preset veryfast --no-cabac --tff on a 1920x1080 interlaced test
# pattern made by ffmpeg.
# Usage: bench/avc_slices_vs_x264.sh [build-folder]
set -euo pipefail
build=${1:-build/release}
bench=$build/bin/bench_avc_slices
work=$build/bench_media
frames=50
mkdir -p "$work"
clip=$work/avc_slices_1080i.y4m
[[ -s $clip ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=50 \
  -vf interlace=scan=tff -frames:v $frames -pix_fmt yuv420p "$clip"
best=""
for run in 1 2 3; do
  start=$(date +%s.%N)
  x264 --quiet --preset veryfast --no-cabac --tff --threads 1 -o /dev/null "$clip" 2>/dev/null
  end=$(date +%s.%N)
  t=$(awk -v s="$start" -v e="$end" 'BEGIN{print e - s}')
  if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=$t; fi
done
awk -v t="$best" -v n=$frames 'BEGIN{printf "x264 veryfast --no-cabac --tff 1080i: %.3f ms/frame\n", t * 1000 / n}'
"$bench"
