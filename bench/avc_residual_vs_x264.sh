#!/usr/bin/env bash
# The residual coders beside x264: ours is the time of one coding of every
# macroblock of a 1080i frame per kind, at the plain, SSE2 and AVX2 levels;
# x264's is its single-thread time per frame at --preset veryfast --tff on
# a 1920x1080 interlaced test pattern made by ffmpeg.
# Usage: bench/avc_residual_vs_x264.sh [build-folder]
set -euo pipefail
build=${1:-build/release}
bench=$build/bin/bench_avc_residual
work=$build/bench_media
frames=50
mkdir -p "$work"
clip=$work/avc_residual_1080i.y4m
[[ -s $clip ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=50 \
  -vf interlace=scan=tff -frames:v $frames -pix_fmt yuv420p "$clip"
best=""
for run in 1 2 3; do
  start=$(date +%s.%N)
  x264 --quiet --preset veryfast --tff --threads 1 -o /dev/null "$clip" 2>/dev/null
  end=$(date +%s.%N)
  t=$(awk -v s="$start" -v e="$end" 'BEGIN{print e - s}')
  if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=$t; fi
done
awk -v t="$best" -v n=$frames 'BEGIN{printf "x264 veryfast --tff 1080i: %.3f ms/frame\n", t * 1000 / n}'
for level in plain sse2 avx2; do
  HDTK_CPU_LEVEL=$level "$bench" --benchmark_min_time=0.5
done
