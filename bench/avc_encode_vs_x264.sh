#!/usr/bin/env bash
# The whole encoder beside x264 on a 1080i clip: a panning ffmpeg test
# pattern with grain, interlaced top field first. Ours codes it at preset
# level 1, CABAC, four slices, M = 3, two references; x264 codes the same raw
# frames at --preset veryfast and --preset slow with --tff --threads 1 and
# its own group structure. Each stream is decoded by ffmpeg and compared with
# the raw source by its psnr filter; rates come from the file sizes, times
# are user seconds of one single-threaded run. After x264 veryfast, ours
# codes the clip again at the rate x264 veryfast reached, for the
# comparison at equal rate. A last row per rate is x264 veryfast tuned for
# PSNR (no adaptive quantisation, no psychovisual weighting), the fair peer
# of ours with aq=0.
# Usage: bench/avc_encode_vs_x264.sh [build-folder] [frames] [ours' options]
#   ours' options: extra name=value words for bench_avc_encode, for
#   example "aq=0" or "rd_sub8x8=1 rd_dirs=1".
set -euo pipefail
build=${1:-build/release}
frames=${2:-50}
read -r -a extra <<<"${3:-}"
ours=$build/bin/bench_avc_encode
work=$build/bench_media/avc_encode
fps=25
mkdir -p "$work"
clip=$work/pan_1080i_$frames.yuv
[[ -s $clip ]] || ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=2560x1080:rate=50 \
  -vf "crop=1920:1080:x='n*4':y=0,noise=alls=6:allf=t,interlace=scan=tff" \
  -frames:v "$frames" -pix_fmt yuv420p -f rawvideo "$clip"

user_seconds() {  # user seconds of one run of the command
  /usr/bin/time -f %U -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
    echo "failed: $*" >&2
    cat "$work/stderr.txt" >&2
    return 1
  }
  cat "$work/time.txt"
}

report() {  # name rate stream seconds
  local name=$1 rate=$2 stream=$3 seconds=$4 psnr decoded bytes
  # Decoded to raw frames first, so that both inputs of the filter count
  # frames alike whatever the stream's timestamps.
  ffmpeg -loglevel error -y -i "$stream" -f rawvideo -pix_fmt yuv420p "$work/decoded.yuv"
  decoded=$(($(stat -c %s "$work/decoded.yuv") / (1920 * 1080 * 3 / 2)))
  psnr=$(ffmpeg -hide_banner -nostats -f rawvideo -pix_fmt yuv420p -s 1920x1080 -i "$work/decoded.yuv" \
    -f rawvideo -pix_fmt yuv420p -s 1920x1080 -i "$clip" -lavfi psnr -f null - 2>&1 |
    sed -n 's/.*PSNR y:\([0-9.inf]*\) u:\([0-9.inf]*\) v:\([0-9.inf]*\) average:\([0-9.inf]*\).*/\1 \2 \3 \4/p' |
    tail -1)
  rm -f "$work/decoded.yuv"
  bytes=$(stat -c %s "$stream")
  awk -v n="$name" -v r="$rate" -v b="$bytes" -v f="$frames" -v d="$decoded" -v fps=$fps \
    -v s="$seconds" -v p="$psnr" 'BEGIN {
      split(p, q, " ")
      printf "%-14s %5d Mb/s  %8.1f kbit/s  %3d/%d frames  %7.2f s  %6.3f s/frame  PSNR y %6.3f u %6.3f v %6.3f avg %6.3f\n",
        n, r, b * 8 * fps / f / 1000, d, f, s, s / f, q[1], q[2], q[3], q[4] }'
}

ours_run() {  # name rate bit/s stream
  local s
  s=$(user_seconds "$ours" "$clip" 1920 1080 "$4" bitrate=$3 fps=$fps \
    level=1 cabac=1 slices=4 m=3 refs=2 interlace=1 "${extra[@]}") && report "$1" $2 "$4" "$s"
}

for rate in 8 16; do
  ours_run "ours level 1" $rate $((rate * 1000000)) "$work/ours_$rate.264"
  for preset in veryfast slow; do
    stream=$work/x264_${preset}_$rate.264
    s=$(user_seconds x264 --quiet --preset $preset --tff --threads 1 --bitrate $((rate * 1000)) \
      --input-res 1920x1080 --fps $fps -o "$stream" "$clip") &&
      report "x264 $preset" $rate "$stream" "$s"
    if [[ $preset == veryfast ]]; then
      # x264's own rate, in bit/s, from its stream's size.
      equal=$(($(stat -c %s "$stream") * 8 * fps / frames))
      ours_run "ours @vf rate" $rate $equal "$work/ours_vf_$rate.264"
    fi
  done
  stream=$work/x264_veryfast_psnr_$rate.264
  s=$(user_seconds x264 --quiet --preset veryfast --tune psnr --tff --threads 1 \
    --bitrate $((rate * 1000)) --input-res 1920x1080 --fps $fps -o "$stream" "$clip") &&
    report "x264 vf psnr" $rate "$stream" "$s"
done
