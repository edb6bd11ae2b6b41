#!/usr/bin/env bash
# Sets the job's H.264 source (bench_avc_source: start, pull of every
# picture, stop) beside ffmpeg's decode of the same 20 s 1920x1080i 25 Mb/s
# m2ts, by wall time: ffmpeg -threads 1 and -threads 0 (as many as cores).
# Usage: bench/avc_source_vs_ffmpeg.sh [build-folder]
set -euo pipefail
build=${1:-build/release}
bench=$build/bin/bench_avc_source
"$bench" --benchmark_format=json >"$build/bench_avc_source.json"
src=$build/bench-data/avc_source_1080i_25M_20s.m2ts

wall() {  # the least wall time of three decodes, in seconds
  local b=
  for _ in 1 2 3; do
    local s e t
    s=$(date +%s.%N)
    ffmpeg -hide_banner -nostdin -loglevel error -threads "$1" -i "$src" -an -f null -
    e=$(date +%s.%N)
    t=$(awk "BEGIN{print $e - $s}")
    if [[ -z $b ]] || awk "BEGIN{exit !($t < $b)}"; then b=$t; fi
  done
  echo "$b"
}
one=$(wall 1)
all=$(wall 0)

python3 - "$build/bench_avc_source.json" "$one" "$all" <<'PY'
import json, sys
unit = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}
one, all_ = float(sys.argv[2]), float(sys.argv[3])
print(f"{'run':34} {'seconds':>8} {'fps':>7} {'vs -threads 1':>14} {'vs -threads 0':>14}")
print(f"{'ffmpeg -threads 1':34} {one:8.2f} {500 / one:7.1f}")
print(f"{'ffmpeg -threads 0':34} {all_:8.2f} {500 / all_:7.1f}")
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    t = b["real_time"] * unit[b["time_unit"]]
    # Throughput ratio: ffmpeg's time over ours.
    print(f"{b['name']:34} {t:8.2f} {b.get('fps', 0):7.1f} {one / t:14.2f} {all_ / t:14.2f}")
PY
