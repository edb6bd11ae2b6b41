#!/usr/bin/env bash
# The residual coders beside x264: ours is the time of one coding of every
# macroblock of a 1080i frame per kind, at the plain, SSE2 and AVX2 levels;
# x264's is its single-thread CPU time (user + system) per frame at
# --preset veryfast --tff on a 1920x1080 interlaced test pattern made by
# ffmpeg. The goal compares the four kinds together (inter luma 4x4 and
# 8x8, intra 16x16, 4:2:0 chroma) at SSE2 with x264's time. On a loaded
# machine both sides drift, so the runs alternate for several rounds and
# the medians are compared, with the load average before each round.
# x264's system time (reading the clip) swings with the page cache, so
# its user time alone is given too.
# Usage: bench/avc_residual_vs_x264.sh [build-folder] [rounds]
set -euo pipefail
build=${1:-build/release}
rounds=${2:-7}
bench=$build/bin/bench_avc_residual
work=$build/bench_media
frames=50
mkdir -p "$work"
clip=$work/avc_residual_1080i.y4m
[[ -s $clip ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=50 \
  -vf interlace=scan=tff -frames:v $frames -pix_fmt yuv420p "$clip"
runs=$work/avc_residual_runs.txt
: >"$runs"
four='inter_luma_4x4$|inter_luma_8x8$|intra_16x16$|chroma_420$'
for round in $(seq 1 "$rounds"); do
  load=$(cut -d' ' -f1 /proc/loadavg)
  /usr/bin/time -f "%U %S" -o "$work/x264_time.txt" \
    x264 --quiet --preset veryfast --tff --threads 1 -o /dev/null "$clip" 2>/dev/null
  x264_ms=$(awk -v n=$frames '{printf "%.3f", ($1 + $2) * 1000 / n}' "$work/x264_time.txt")
  x264_user_ms=$(awk -v n=$frames '{printf "%.3f", $1 * 1000 / n}' "$work/x264_time.txt")
  # CPU time of each of the four rows, summed.
  ours_ms=$(HDTK_CPU_LEVEL=sse2 "$bench" --benchmark_min_time=0.3 --benchmark_filter="$four" |
    awk '/^Code\// {s += $4} END {printf "%.3f", s}')
  echo "$round $load $x264_ms $ours_ms $x264_user_ms" | tee -a "$runs"
done
median() { sort -n -k"$1" "$runs" | awk -v n="$rounds" -v k="$1" 'NR == int((n + 1) / 2) {print $k}'; }
x264_median=$(median 3)
ours_median=$(median 4)
x264_user_median=$(median 5)
awk -v x="$x264_median" -v u="$x264_user_median" -v o="$ours_median" 'BEGIN {
  printf "medians: x264 veryfast --tff 1080i %.3f ms/frame (user %.3f), the four kinds at SSE2 %.3f ms/frame = %.1f %% (%.1f %% of the user time)\n", x, u, o, 100 * o / x, 100 * o / u }'
awk '{print $2}' "$runs" | sort -n | sed -n '1p;$p' | tr '\n' ' ' | awk '{print "load " $1 " .. " $2}'
for level in plain sse2 avx2; do
  HDTK_CPU_LEVEL=$level "$bench" --benchmark_min_time=0.5
done
