#!/usr/bin/env bash
# Sets the job's H.264 source (bench_avc_source: start, pull of every
# picture, stop) beside ffmpeg's decode of the same 20 s 1920x1080i 25 Mb/s
# m2ts and MP4 clip, by wall time: ffmpeg -threads 1 and -threads 0 (as
# many as cores). Each benchmark is set beside ffmpeg on its own container.
# Usage: bench/avc_source_vs_ffmpeg.sh [build-folder]
set -euo pipefail
build=${1:-build/release}
bench=$build/bin/bench_avc_source
"$bench" --benchmark_format=json >"$build/bench_avc_source.json"
data=$build/bench-data/avc_source_1080i_25M_20s

wall() {  # the least wall time of three decodes of $2 on $1 threads, in seconds
  local b=
  for _ in 1 2 3; do
    local s e t
    s=$(date +%s.%N)
    ffmpeg -hide_banner -nostdin -loglevel error -threads "$1" -i "$2" -an -f null -
    e=$(date +%s.%N)
    t=$(awk "BEGIN{print $e - $s}")
    if [[ -z $b ]] || awk "BEGIN{exit !($t < $b)}"; then b=$t; fi
  done
  echo "$b"
}
times=()
for c in m2ts mp4; do times+=("$(wall 1 "$data.$c")" "$(wall 0 "$data.$c")"); done

python3 - "$build/bench_avc_source.json" "${times[@]}" <<'PY'
import json, sys
unit = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}
t = [float(v) for v in sys.argv[2:]]
ffmpeg = {"m2ts": (t[0], t[1]), "mp4": (t[2], t[3])}
print(f"{'run':40} {'seconds':>8} {'fps':>7} {'vs -threads 1':>14} {'vs -threads 0':>14}")
for c, (one, all_) in ffmpeg.items():
    print(f"{'ffmpeg -threads 1 ' + c:40} {one:8.2f} {500 / one:7.1f}")
    print(f"{'ffmpeg -threads 0 ' + c:40} {all_:8.2f} {500 / all_:7.1f}")
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    s = b["real_time"] * unit[b["time_unit"]]
    one, all_ = ffmpeg["mp4" if "_mp4_" in b["name"] else "m2ts"]
    # Throughput ratio: ffmpeg's time over ours.
    print(f"{b['name']:40} {s:8.2f} {b.get('fps', 0):7.1f} {one / s:14.2f} {all_ / s:14.2f}")
PY
