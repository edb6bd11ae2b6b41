#!/usr/bin/env bash
# The encoder's input stage beside x264: ours is the time per 1080p and
# 1080i picture of reading (callback copy, margins, activity, reduced planes,
# scene analysis) and of the half-sample planes, SSE2 and plain; x264's is
# its single-thread time per frame at --preset veryfast on the same clip.
# Usage: bench/avc_input_vs_x264.sh [build-folder]
set -euo pipefail
build=${1:-build/release}
bench=$build/bin/bench_avc_input
work=$build/bench_media
frames=100
mkdir -p "$work"
clip=$work/avc_input_1080.y4m
[[ -s $clip ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 \
  -frames:v $frames -pix_fmt yuv420p "$clip"
for kind in p i; do
  extra=()
  [[ $kind == i ]] && extra=(--tff)
  best=""
  for run in 1 2 3; do
    start=$(date +%s.%N)
    x264 --quiet --preset veryfast "${extra[@]}" --threads 1 -o /dev/null "$clip" 2>/dev/null
    end=$(date +%s.%N)
    t=$(awk -v s="$start" -v e="$end" 'BEGIN{print e - s}')
    if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=$t; fi
  done
  awk -v t="$best" -v n=$frames -v k=$kind \
    'BEGIN{printf "x264 veryfast 1080%s: %.3f ms/frame\n", k, t * 1000 / n}'
done
"$bench" --benchmark_min_time=0.5  # per_picture: time per source picture
HDTK_CPU_LEVEL=plain "$bench" --benchmark_min_time=0.5
