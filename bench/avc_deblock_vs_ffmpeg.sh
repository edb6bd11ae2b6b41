#!/usr/bin/env bash
# The encoder's loop filter beside ffmpeg's: ours is deblock_picture's time
# per 1080p frame (at the processor's own level, SSE2 and plain) and per
# 1080i MBAFF frame; ffmpeg's is its single-thread decode time per frame of
# a libx264 veryfast QP 30 stream minus the same with the loop filter
# skipped.
# Usage: bench/avc_deblock_vs_ffmpeg.sh [build-folder]
set -euo pipefail
build=${1:-build/release}
bench=$build/bin/bench_avc_deblock
work=$build/bench_media
frames=100
mkdir -p "$work"
for kind in p i; do
  f=$work/deblock_x264_$kind.h264
  extra=()
  [[ $kind == i ]] && extra=(-flags +ildct+ilme -x264-params tff=1)
  [[ -s $f ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 \
    -frames:v $frames -c:v libx264 -preset veryfast -qp 30 "${extra[@]}" -f h264 "$f"
done
source "$(dirname "$0")/ffmpeg_user_time.sh"
for kind in p i; do
  with=$(best -i "$work/deblock_x264_$kind.h264")
  without=$(best -skip_loop_filter all -i "$work/deblock_x264_$kind.h264")
  awk -v w="$with" -v wo="$without" -v n=$frames -v k=$kind \
    'BEGIN{printf "ffmpeg loop filter 1080%s: %.3f ms/frame\n", k, (w - wo) * 1000 / n}'
done
"$bench" --benchmark_min_time=0.5
HDTK_CPU_LEVEL=sse2 "$bench" --benchmark_min_time=0.5
HDTK_CPU_LEVEL=plain "$bench" --benchmark_min_time=0.5
# Like for like: the same pictures, ffmpeg's loop filter on the stream the
# benchmark wrote beside ours on its records (BM_deblock_stream_1080p's time
# over its pictures counter).
s=$build/bench-data/avc_deblock_stream.264
n=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$s")
with=$(best -i "$s")
without=$(best -skip_loop_filter all -i "$s")
awk -v w="$with" -v wo="$without" -v n="$n" \
  'BEGIN{printf "ffmpeg loop filter on the same stream: %.3f ms/picture\n", (w - wo) * 1000 / n}'
