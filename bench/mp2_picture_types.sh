#!/usr/bin/env bash
# Where an MPEG-2 stream's quality goes, by picture type: for each output,
# per I, P and B picture (display order, paired with the reference by
# index) the count, the luma PSNR (mean over the pictures, and from their
# summed squared error, which is what ffmpeg's psnr filter calls average),
# the coded bytes a picture and the mean quantiser scale a picture (as
# ffmpeg's decoder reports it with -debug qp: the scale itself, whatever
# the q_scale_type). Meant beside bench/mp2_quality_vs_ffmpeg.sh, whose
# sources and outputs it reads: set two encoders' outputs against the
# decoded source and against the uncompressed original. A script to read,
# not a test.
# Usage: bench/mp2_picture_types.sh [-s WxH] REFERENCE OUTPUT [OUTPUT...]
#   REFERENCE: a stream ffmpeg decodes, or a raw 4:2:0 .yuv file of size WxH
#   (default 1440x1080).
set -euo pipefail
size=1440x1080
if [[ ${1:-} == -s ]]; then
  size=$2
  shift 2
fi
(($# >= 2)) || {
  sed -n '2,/^set /p' "$0" | sed '$d' >&2
  exit 1
}
ref=$1
shift
if [[ $ref == *.yuv ]]; then
  ref_in=(-f rawvideo -pix_fmt yuv420p -video_size "$size" -framerate 25 -i "$ref")
else
  ref_in=(-i "$ref")
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

printf '%-28s %4s %4s %9s %9s %9s %7s\n' output type n "Y mean" "Y of mse" "KB/pic" "q"
for out in "$@"; do
  # Per-picture luma squared error, display order.
  ffmpeg -nostdin -hide_banner -loglevel error -i "$out" "${ref_in[@]}" -lavfi \
    "[0:v]settb=1/25,setpts=N[a];[1:v]settb=1/25,setpts=N[b];[a][b]psnr=stats_file=$tmp/psnr" \
    -f null -
  sed -n 's/.*mse_y:\([0-9.]*\).*/\1/p' "$tmp/psnr" >"$tmp/mse"
  # Type and coded size of each picture, display order.
  ffprobe -v error -select_streams v:0 -show_entries frame=pict_type,pkt_size -of csv=p=0 \
    "$out" | awk -F, '$2 != "" { print $2, $1 }' >"$tmp/types"
  # Mean quantiser scale of each picture: two characters a macroblock on
  # the rows after each "New frame" line, pictures in display order.
  ffmpeg -nostdin -hide_banner -debug qp -i "$out" -an -f null - 2>&1 |
    sed 's/^.*New frame/\nNew frame/; s/^\[mpeg2video[^]]*\] //' | awk '
      /^New frame, type:/ { if (n) printf "%.3f\n", s / n; s = 0; n = 0; next }
      /^[ 0-9]+$/ { for (i = 1; i + 1 <= length($0); i += 2) { s += substr($0, i, 2) + 0; n++ } }
      END { if (n) printf "%.3f\n", s / n }' >"$tmp/q"
  paste -d' ' "$tmp/types" "$tmp/mse" "$tmp/q" | awk -v name="$(basename "$out")" '
    function psnr(m) { return m > 0 ? 10 * log(65025 / m) / log(10) : 99 }
    # The decoder reports no quantisers for the last picture it flushes.
    NF >= 3 {
      for (k = 0; k < 2; k++) {
        t = k ? "all" : $1
        n[t]++; sz[t] += $2; mse[t] += $3; fp[t] += psnr($3)
        if (NF == 4) { nq[t]++; q[t] += $4 }
      }
    }
    END {
      split("I P B all", order, " ")
      for (k = 1; k <= 4; k++) {
        t = order[k]
        if (!n[t]) continue
        printf "%-28s %4s %4d %9.2f %9.2f %9.1f %7.2f\n", name, t, n[t], fp[t] / n[t],
          psnr(mse[t] / n[t]), sz[t] / n[t] / 1000, nq[t] ? q[t] / nq[t] : 0
      }
    }'
done
