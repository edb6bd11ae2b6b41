#!/usr/bin/env bash
# Instructions per frame of the goal's encodes under callgrind, beside the
# times of bench/avc_goal_vs_x264.sh (which makes the clip): ours with the
# modules' AVCHD record on one thread, by stage from callgrind's inclusive
# costs, and x264 --preset veryfast with the goal's options on one thread.
# Each figure is the difference of a long and a short run over the frames
# between them, so that start-up and the first I picture drop out.
# Usage: bench/avc_goal_instructions.sh [build-folder] [rate Mb/s] [preset]
#   [long frames] [short frames]
set -euo pipefail
build=${1:-build/release}
rate=${2:-15}
preset=${3:-0}
long=${4:-8}
short=${5:-2}
work=$build/temp/avc_goal
# The goal bench names its decoded clip by its frame count: take the one
# there is (any length has the eight frames wanted here).
source=$(ls "$work"/decoded_source_*.yuv 2>/dev/null | head -n 1 || true)
[[ -n $source && -s $source ]] || {
  echo "run bench/avc_goal_vs_x264.sh first: it makes $work/decoded_source_N.yuv" >&2
  exit 1
}
vbv=$($build/bin/bench_avc_encode "$source" 1920 1080 "$work/probe.264" avchd=1 \
  bitrate=$((rate * 1000000)) fps=30000 fps_den=1001 preset="$preset" frames=1 |
  sed -n 's/.* cpb \([0-9]*\) .*/\1/p' | awk '{print int($1 / 1000)}')

# Function name patterns of the stages, as callgrind_annotate prints them.
stages=(
  "input:avce_encode_picture_header"
  "input read (driver):read_frame"
  "pre-search:me_presearch_picture"
  "pre-analysis:pa_analyse_picture"
  "reference planes:reflist_prepare_references"
  "slice loop:slice_encode"
  "deblocking:deblock_picture"
  "body:avce_encode_picture_body"
)

profile() {  # name frames command...: callgrind output file
  local name=$1 frames=$2 out=$work/callgrind.$1.$2
  shift 2
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>"$work/valgrind.txt" || {
    cat "$work/valgrind.txt" >&2
    return 1
  }
  echo "$out"
}
total() { sed -n 's/^summary: *//p' "$1"; }
inclusive() {  # file pattern: inclusive instructions of the function
  callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null |
    awk -v f="$2" 'index($0, f) { gsub(",", "", $1); if ($1 + 0 > best) best = $1 + 0 } END { print best + 0 }'
}

declare -A ours x264
for frames in $long $short; do
  ours[$frames]=$(profile ours "$frames" "$build/bin/bench_avc_encode" "$source" 1920 1080 \
    "$work/cg_ours.264" avchd=1 bitrate=$((rate * 1000000)) fps=30000 fps_den=1001 \
    preset="$preset" frames="$frames")
  x264[$frames]=$(profile x264 "$frames" x264 --quiet --preset veryfast --tff \
    --bitrate $((rate * 1000)) --vbv-maxrate $((rate * 1000)) --vbv-bufsize "$vbv" --slices 4 \
    --bframes 2 --keyint 15 --threads 1 --input-res 1920x1080 --fps 30000/1001 \
    --frames "$frames" -o "$work/cg_x264.264" "$source")
done
n=$((long - short))
per_frame() { awk -v a="$1" -v b="$2" -v n=$n 'BEGIN { printf "%.1f", (a - b) / n / 1e6 }'; }
ours_total=$(per_frame "$(total "${ours[$long]}")" "$(total "${ours[$short]}")")
x264_total=$(per_frame "$(total "${x264[$long]}")" "$(total "${x264[$short]}")")
echo "instructions per frame, frames $short..$long, $rate Mb/s, preset word $preset:"
echo "ours ${ours_total}M, x264 veryfast ${x264_total}M, ratio $(awk -v a="$ours_total" -v b="$x264_total" 'BEGIN { printf "%.2f", a / b }')"
for s in "${stages[@]}"; do
  name=${s%%:*} fn=${s#*:}
  m=$(per_frame "$(inclusive "${ours[$long]}" "$fn")" "$(inclusive "${ours[$short]}" "$fn")")
  printf "  %-22s %8sM %6.2f %%\n" "$name" "$m" "$(awk -v a="$m" -v b="$ours_total" 'BEGIN { print 100 * a / b }')"
done
