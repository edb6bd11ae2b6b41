#!/usr/bin/env bash
# The picture-level motion search and the macroblock motion estimation
# beside x264: ours is the time of one search against one reference per
# 1080p frame and per 1080i field pair, on a still and a panning test
# pattern, and of the macroblock motion estimation per 1080 frame; x264's
# is its single-thread time per frame at --preset veryfast --tff on the
# same clips.
# Usage: bench/avc_motion_vs_x264.sh [build-folder]
set -euo pipefail
build=${1:-build/release}
bench=$build/bin/bench_avc_motion
work=$build/bench_media
frames=50
mkdir -p "$work"
for kind in still pan; do
  clip=$work/avc_motion_$kind.y4m
  filter=()
  [[ $kind == pan ]] && filter=(-vf scroll=horizontal=0.004:vertical=0.002)
  [[ -s $clip ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 \
    "${filter[@]}" -frames:v $frames -pix_fmt yuv420p "$clip"
  best=""
  for run in 1 2 3; do
    start=$(date +%s.%N)
    x264 --quiet --preset veryfast --tff --threads 1 -o /dev/null "$clip" 2>/dev/null
    end=$(date +%s.%N)
    t=$(awk -v s="$start" -v e="$end" 'BEGIN{print e - s}')
    if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=$t; fi
  done
  awk -v t="$best" -v n=$frames -v k=$kind \
    'BEGIN{printf "x264 veryfast 1080p %s: %.3f ms/frame\n", k, t * 1000 / n}'
done
"$bench" --benchmark_min_time=0.5
"$build/bin/bench_avc_me" --benchmark_min_time=0.5
