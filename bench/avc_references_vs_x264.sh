#!/usr/bin/env bash
# Reference preparation beside x264: ours is the time per 1080i reference
# made ready for motion search (frame and field) and per frame split into
# its fields, at the processor's own level (AVX2 where it has it), SSE2 and
# plain; x264's is its single-thread time per frame at --preset veryfast
# --tff on the same kind of clip.
# Usage: bench/avc_references_vs_x264.sh [build-folder]
set -euo pipefail
build=${1:-build/release}
bench=$build/bin/bench_avc_references
work=$build/bench_media
frames=100
mkdir -p "$work"
clip=$work/avc_references_1080i.y4m
[[ -s $clip ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 \
  -vf setfield=tff -frames:v $frames -pix_fmt yuv420p "$clip"
best=""
for run in 1 2 3; do
  start=$(date +%s.%N)
  x264 --quiet --preset veryfast --tff --threads 1 -o /dev/null "$clip" 2>/dev/null
  end=$(date +%s.%N)
  t=$(awk -v s="$start" -v e="$end" 'BEGIN{print e - s}')
  if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=$t; fi
done
awk -v t="$best" -v n=$frames 'BEGIN{printf "x264 veryfast --tff 1080i: %.3f ms/frame\n", t * 1000 / n}'
"$bench" --benchmark_min_time=0.5
HDTK_CPU_LEVEL=sse2 "$bench" --benchmark_min_time=0.5
HDTK_CPU_LEVEL=plain "$bench" --benchmark_min_time=0.5
