#!/usr/bin/env bash
# The CABAC coder and residual writers beside x264: ours per bin and per
# 1080i picture of blocks; x264's single-thread time per frame at
# --preset veryfast --tff on an ffmpeg-made 1080i clip.
# Usage: bench/avc_cabac_vs_x264.sh [build-folder]
set -euo pipefail
build=${1:-build/release}
bench=$build/bin/bench_avc_cabac
work=$build/bench_media
frames=50
mkdir -p "$work"
clip=$work/avc_cabac_1080i.y4m
[[ -s $clip ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 \
  -frames:v $frames -vf setfield=tff -pix_fmt yuv420p "$clip"
best=""
for run in 1 2 3; do
  start=$(date +%s.%N)
  x264 --quiet --preset veryfast --tff --threads 1 -o /dev/null "$clip" 2>/dev/null
  end=$(date +%s.%N)
  t=$(awk -v s="$start" -v e="$end" 'BEGIN{print e - s}')
  if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=$t; fi
done
awk -v t="$best" -v n=$frames 'BEGIN{printf "x264 veryfast 1080i: %.3f ms/frame\n", t * 1000 / n}'
"$bench" --benchmark_min_time=0.5
