#!/usr/bin/env bash
# The CABAC macroblock writer under callgrind's branch simulator: its
# instructions, conditional branches and mispredicted ones a 1080i frame
# (cabac_write_macroblock inclusive, over the recorded frames that
# bench_avc_cabac replays at 6 Mbit/s), then the writer's source lines that
# miss most. There are no hardware counters here: the simulated misses
# rank the sites; times come from bench/avc_cabac_vs_x264.sh.
# Usage: bench/avc_cabac_branches.sh [build-folder] [lines]
set -euo pipefail
build=${1:-build/release}
lines=${2:-12}
work=$build/bench_media
mkdir -p "$work"
out=$work/avc_cabac_branches.callgrind
# One timed replay beside the checking one: every recorded frame is
# written twice under the instrumentation.
valgrind --tool=callgrind --instr-atstart=no --branch-sim=yes --callgrind-out-file="$out" \
  "$build/bin/bench_avc_cabac" --benchmark_filter='recorded_frame/6/' \
  --benchmark_min_time=0 >"$out.log" 2>&1
iterations=$(awk '/^recorded_frame\/6\//{print $6}' "$out.log")
# Field pictures recorded, from the clip's frame count (two fields each).
frames=$(sed -n 's/.*kFrames = \([0-9]*\).*/\1/p' "$(dirname "$0")/avc_recorded_clip.h")
writes=$((frames * (iterations + 1)))
callgrind_annotate --inclusive=yes --show=Ir,Bc,Bcm "$out" 2>/dev/null |
  awk -v n="$writes" '/cabac_write_macroblock\(/ && !done {
    for (i = 1; i <= NF; i++) gsub(",", "", $i)
    printf "writer a frame: %.2fM instructions, %.1fK branches, %.1fK mispredicted\n",
      $1 / n / 1e6, $3 / n / 1e3, $5 / n / 1e3
    done = 1
  }'
echo "most missed lines (thousands a frame: branches, mispredicted):"
callgrind_annotate --auto=yes --show=Bc,Bcm --sort=Bcm "$out" 2>/dev/null |
  awk -v n="$writes" '
    /^-- Auto-annotated source:/ { file = $NF; sub(".*/engines/", "engines/", file); line = 0; next }
    /^-- line [0-9]+ / { line = $3 - 1; next }
    file == "" || /=>/ || /events annotated/ { next }
    /^ *([0-9,]+ +\( *[0-9.]+%\)|\.) +([0-9,]+ +\( *[0-9.]+%\)|\.) / {
      line++
      gsub(/\( *[0-9.]+%\)/, "")
      bc = $1; bcm = $2; gsub(",", "", bc); gsub(",", "", bcm)
      if (file ~ /^engines\/avc\/cabac\// && bcm + 0 > 0)
        printf "%9.1f %8.1f  %s:%d\n", bc / n / 1e3, bcm / n / 1e3, file, line
    }' | sort -k2 -rn | head -n "$lines"
