#!/usr/bin/env bash
# Sets the deinterlacer beside ffmpeg's `yadif=1` and the plan's mapping
# beside `scale=...:flags=lanczos,pad=...`, one thread each, on testsrc2
# pictures in yuyv422. ffmpeg's time per output frame is its user time with
# the filter minus its user time without it, each the best of three runs;
# ours is the best processor time of five repetitions (all of it on the
# calling thread in the one-thread setting).
# Usage: bench/deinterlace_vs_ffmpeg.sh [build-folder]
set -euo pipefail
build=${1:-build/release}
bench=$build/bin/deinterlace_bench
work=$build/bench_media
frames=16
loops=5
mkdir -p "$work"
source "$(dirname "$0")/ffmpeg_user_time.sh"

source_of() {  # size, interlaced (1) or progressive (0)
  local f=$work/deint_src_$1_$2.yuv
  local vf=null
  [[ $2 == 1 ]] && vf=interlace=scan=tff:lowpass=0
  [[ -s $f ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=$1:rate=50 \
    -frames:v $((frames * 2)) -vf "$vf" -pix_fmt yuyv422 -f rawvideo "$f"
  echo "$f"
}

ours() {  # benchmark name, then environment settings
  local name=$1
  shift
  env "$@" "$bench" --benchmark_filter="^$name\$" --benchmark_format=json \
    --benchmark_min_time=0.3 --benchmark_repetitions=5 |
    python3 -c 'import json,sys
runs=[b for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type")!="aggregate"]
u={"ms":1e-3,"us":1e-6,"ns":1e-9}
print(min(b["cpu_time"]*u[b["time_unit"]] for b in runs))'
}

row() {  # label, ours seconds, ffmpeg seconds per frame
  python3 -c "import sys; o,f=float(sys.argv[2]),float(sys.argv[3]); print(f'{sys.argv[1]:44} {o*1e3:9.3f} {f*1e3:10.3f} {f/o:12.2f}')" "$@"
}

printf '%-44s %9s %10s %12s\n' "one thread" "ours ms" "ffmpeg ms" "ffmpeg/ours"
for size in 1920x1080 720x576; do
  src=$(source_of $size 1)
  raw=(-stream_loop $((loops - 1)) -f rawvideo -video_size $size -pix_fmt yuyv422 -i "$src")
  base=$(best "${raw[@]}" -vf null)
  yadif=$(best "${raw[@]}" -vf setfield=tff,yadif=1)
  ff=$(python3 -c "print(max($yadif - $base, 1e-9) / ($frames * $loops * 2))")
  tag=${size#*x}
  [[ $tag == 1080 ]] && name=BM_deinterlace_1080i_one_thread || name=BM_deinterlace_576i_one_thread
  row "deinterlace $size, a frame per field" "$(ours $name HDTK_BENCH_SOURCE_$size="$src")" "$ff"
done

map_row() {  # label, source size, benchmark, ffmpeg filter
  local src
  src=$(source_of "$2" 0)
  local raw=(-stream_loop $((loops - 1)) -f rawvideo -video_size "$2" -pix_fmt yuyv422 -i "$src")
  local base scaled
  base=$(best "${raw[@]}" -vf null)
  scaled=$(best "${raw[@]}" -vf "$4")
  local ff
  ff=$(python3 -c "print(max($scaled - $base, 1e-9) / ($frames * 2 * $loops))")
  row "$1" "$(ours "$3" HDTK_BENCH_SOURCE_$2="$src")" "$ff"
}
map_row "map 720x480 -> 1920x1080 pillarbox" 720x480 BM_map_720x480_to_1920x1080_pillarbox \
  "scale=1440:1080:flags=lanczos:interl=1,pad=1920:1080:240:0,format=yuyv422"
map_row "map 1440x1080 -> 720x480" 1440x1080 BM_map_1440x1080_to_720x480 \
  "scale=720:480:flags=lanczos:interl=1,format=yuyv422"
