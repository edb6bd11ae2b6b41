#!/usr/bin/env bash
# The encoder's loop filter beside ffmpeg's: ours is deblock_picture's time
# per 1080p frame (at the processor's own level, SSE2 and plain) and per
# 1080i MBAFF frame; ffmpeg's is its single-thread decode time per frame of
# a libx264 veryfast QP 30 stream minus the same with the loop filter
# skipped.
# Usage: bench/avc_deblock_vs_ffmpeg.sh [build-folder] [instructions]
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
# over its pictures counter). The stream is decoded ten times over in one
# run so that the filter's share stands out of the decode's own swing.
s=$build/bench-data/avc_deblock_stream.264
s10=$work/avc_deblock_stream_x10.264
for _ in 1 2 3 4 5 6 7 8 9 10; do cat "$s"; done >"$s10"
n=$(ffprobe -v fatal -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$s10")
with=$(best -i "$s10")
without=$(best -skip_loop_filter all -i "$s10")
awk -v w="$with" -v wo="$without" -v n="$n" \
  'BEGIN{printf "ffmpeg loop filter on the same stream: %.3f ms/picture\n", (w - wo) * 1000 / n}'
# Instructions (with the second argument "instructions"): callgrind counts
# deblock_picture's instructions per picture at SSE2, and ffmpeg's decode of
# the single stream with and without its loop filter.
if [[ ${2:-} == instructions ]]; then
  ir() { callgrind_annotate "$1" 2>/dev/null | awk '/PROGRAM TOTALS/{gsub(",", "", $1); print $1}'; }
  cg=$work/deblock.callgrind
  HDTK_CPU_LEVEL=sse2 valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$cg" \
    --toggle-collect='deblock_picture*' "$bench" --benchmark_filter='BM_deblock_stream_1080p$' \
    --benchmark_min_time=0.0001 >/dev/null 2>&1
  pictures=$(ffprobe -v fatal -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$s")
  for f in with without; do
    extra=()
    [[ $f == without ]] && extra=(-skip_loop_filter all)
    valgrind --tool=callgrind --callgrind-out-file="$work/ffmpeg_$f.callgrind" ffmpeg -nostdin \
      -threads 1 "${extra[@]}" -i "$s" -f null - >/dev/null 2>&1
  done
  awk -v o="$(ir "$cg")" -v w="$(ir "$work/ffmpeg_with.callgrind")" \
    -v wo="$(ir "$work/ffmpeg_without.callgrind")" -v n="$pictures" \
    'BEGIN{printf "instructions per picture: ours (SSE2) %.2fM, ffmpeg loop filter %.2fM, ratio %.2f\n",
      o / n / 1e6, (w - wo) / n / 1e6, o / (w - wo)}'
fi
