#!/usr/bin/env bash
# The engine's goal against x264 on a 1080i29.97 clip, with the record the
# converter modules fill for an AVCHD target (High 4.1, CABAC, field
# pictures, four slices, M = 3, N = 15, two references, the bit rate as
# maximum rate with the constraint mode's CPB), at one and at four picture
# workers, beside x264 --preset veryfast with the same rate, VBV, slices,
# B pictures and key interval at one and four threads.
#
# The clip: an ffmpeg test pattern panning right, a cut in the middle of a
# frame (between its fields) to a second pattern panning down that fades
# out, temporal grain, interlaced top field first; kept raw (the
# uncompressed source), then coded as an MPEG-2 camera stream with a group
# structure unlike ours (N = 12, one B picture, 25 Mb/s) and decoded again
# (the decoded source): both encoders code the decoded source. Each stream
# is decoded by ffmpeg and measured with its psnr and ssim filters against
# both sources; rates come from the file sizes. Runs alternate between the
# encoders; times are medians of the rounds (wall, and CPU = user + system
# of the whole process), with the load average before each run. A last run
# of ours per worker count prints where its CPU time goes by stage.
#
# Usage: bench/avc_goal_vs_x264.sh [build-folder] [rounds] [frames] [preset]
#   rounds: 0 rebuilds the table from the last runs without running again.
#   preset: the record's preset word, 0 (level 3, as the modules) or 2
#   (level 1, the full search). Everything lands in build-folder/temp/avc_goal.
set -euo pipefail
build=${1:-build/release}
rounds=${2:-3}
frames=${3:-320}
preset=${4:-0}
ours=$build/bin/bench_avc_encode
work=$build/temp/avc_goal
mkdir -p "$work"
size=1920x1080
frame_bytes=$((1920 * 1080 * 3 / 2))
raw_in() { echo -f rawvideo -pix_fmt yuv420p -s $size -r 30000/1001 -i "$1"; }

uncompressed=$work/uncompressed_$frames.yuv
decoded_source=$work/decoded_source_$frames.yuv
if [[ ! -s $decoded_source ]]; then
  half=$((frames / 2))
  # 59.94 progressive pictures, two to an interlaced frame: the cut at an
  # odd picture falls between the two fields of one frame.
  ffmpeg -loglevel error -y \
    -f lavfi -i "testsrc2=size=2560x1080:rate=60000/1001" \
    -f lavfi -i "testsrc=size=1920x1600:rate=60000/1001" \
    -filter_complex "[0]crop=1920:1080:x='n*2':y=0,trim=end_frame=$((frames - 5)),setpts=PTS-STARTPTS[a];\
[1]crop=1920:1080:x=0:y='n*1.5',trim=end_frame=$((frames + 5)),setpts=PTS-STARTPTS,\
fade=t=out:start_frame=$((half * 5 / 4)):nb_frames=$((half * 5 / 8))[b];\
[a][b]concat=n=2:v=1:a=0,noise=alls=5:allf=t,interlace=scan=tff,format=yuv420p" \
    -frames:v "$frames" -f rawvideo "$uncompressed"
  ffmpeg -loglevel error -y $(raw_in "$uncompressed") -c:v mpeg2video -b:v 25M -maxrate 25M \
    -minrate 25M -bufsize 7340032 -g 12 -bf 1 -flags +ilme+ildct -top 1 -field_order tt \
    "$work/source_$frames.m2v"
  ffmpeg -loglevel error -y -i "$work/source_$frames.m2v" -f rawvideo -pix_fmt yuv420p \
    "$decoded_source"
fi
[[ $(stat -L -c %s "$decoded_source") -eq $((frames * frame_bytes)) ]] || {
  echo "the decoded source does not hold $frames frames" >&2
  exit 1
}

load() { cut -d' ' -f1 /proc/loadavg; }
runs=$work/runs_p$preset.txt
# Rounds 0 only rebuilds the table from the runs already made.
((rounds == 0)) || : >"$runs"

# run NAME RATE THREADS ROUND STREAM command...: one timed run, one line in
# the runs file: name rate threads round wall cpu load md5.
run() {
  local name=$1 rate=$2 threads=$3 round=$4 stream=$5 before
  shift 5
  before=$(load)
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" >"$work/stdout.txt" 2>"$work/stderr.txt" || {
    echo "failed: $*" >&2
    cat "$work/stderr.txt" >&2
    return 1
  }
  read -r wall user sys <"$work/time.txt"
  echo "$name $rate $threads $round $wall $(awk -v u="$user" -v s="$sys" 'BEGIN{print u+s}') \
$before $(md5sum <"$stream" | cut -c1-12)" >>"$runs"
  if [[ $name == ours ]]; then cat "$work/stdout.txt" >>"$work/ours_p${preset}_log.txt"; fi
}

ours_cmd() {  # rate threads stream [options]
  local rate=$1 threads=$2 stream=$3
  shift 3
  echo "$ours" "$decoded_source" 1920 1080 "$stream" avchd=1 bitrate=$((rate * 1000000)) \
    fps=30000 fps_den=1001 preset="$preset" workers="$threads" "$@"
}

# The CPB the engine signals for the rate, in kbit, for x264's VBV.
cpb_kbit() {
  $(ours_cmd "$1" 1 "$work/probe.264" frames=1) | sed -n 's/.* cpb \([0-9]*\) .*/\1/p' |
    awk '{print int($1 / 1000)}'
}

x264_cmd() {  # rate threads stream
  local rate=$1 threads=$2 stream=$3
  echo x264 --quiet --preset veryfast --tff --bitrate $((rate * 1000)) \
    --vbv-maxrate $((rate * 1000)) --vbv-bufsize "${vbv[$rate]}" --slices 4 --bframes 2 \
    --keyint 15 --threads "$threads" --input-res $size --fps 30000/1001 --frames "$frames" \
    -o "$stream" "$decoded_source"
}

declare -A vbv
for rate in 15 24; do vbv[$rate]=$(cpb_kbit $rate); done
echo "frames $frames, preset word $preset, VBV 15 Mb/s ${vbv[15]} kbit, 24 Mb/s ${vbv[24]} kbit"

for round in $(seq 1 "$rounds"); do
  for rate in 15 24; do
    for threads in 1 4; do
      s_ours=$work/ours_p${preset}_${rate}_$threads.264
      s_x264=$work/x264_${rate}_$threads.264
      if ((round % 2)); then
        run ours $rate $threads $round "$s_ours" $(ours_cmd $rate $threads "$s_ours")
        run x264 $rate $threads $round "$s_x264" $(x264_cmd $rate $threads "$s_x264")
      else
        run x264 $rate $threads $round "$s_x264" $(x264_cmd $rate $threads "$s_x264")
        run ours $rate $threads $round "$s_ours" $(ours_cmd $rate $threads "$s_ours")
      fi
      tail -2 "$runs"
    done
  done
done

# quality STREAM: "bits/s psnr_y psnr_avg ssim_y ssim_all" against the
# uncompressed source, then the same against the decoded source.
quality() {
  local stream=$1 decoded=$work/decoded.yuv n
  ffmpeg -loglevel error -y -i "$stream" -f rawvideo -pix_fmt yuv420p "$decoded"
  n=$(($(stat -c %s "$decoded") / frame_bytes))
  [[ $n -eq $frames ]] || echo "warning: $stream decodes to $n of $frames frames" >&2
  ffmpeg -hide_banner -nostats $(raw_in "$decoded") $(raw_in "$uncompressed") $(raw_in "$decoded_source") \
    -filter_complex "[1]split[u1][u2];[2]split[s1][s2];[0][u1]psnr@unc=shortest=1[a];\
[a][u2]ssim@unc=shortest=1[b];[b][s1]psnr@src=shortest=1[c];[c][s2]ssim@src=shortest=1" \
    -f null - 2>"$work/quality.txt" || cat "$work/quality.txt" >&2
  rm -f "$decoded"
  local bytes
  bytes=$(stat -c %s "$stream")
  for ref in unc src; do
    sed -n "s/.*psnr@$ref .*PSNR y:\([0-9.inf]*\) .*average:\([0-9.inf]*\).*/\1 \2/p" "$work/quality.txt"
    sed -n "s/.*ssim@$ref .*SSIM Y:\([0-9.]*\) .*All:\([0-9.]*\).*/\1 \2/p" "$work/quality.txt"
  done | tr '\n' ' ' | awk -v b="$bytes" -v f="$frames" '{
    printf "%.1f %.3f %.3f %.4f %.4f %.3f %.3f %.4f %.4f\n", b * 8 * 30000 / 1001 / f / 1000, $1, $2, $3, $4, $5, $6, $7, $8 }'
}

table=$work/table_p$preset.txt
{
  echo "load during the runs: $(awk '{print $7}' "$runs" | sort -n | sed -n '1p;$p' | tr '\n' ' ')(min, max)"
  printf "%-5s %4s %2s %8s %8s %6s | %9s | %7s %7s %6s %6s | %7s %7s %6s %6s | %s\n" \
    enc Mb/s T wall_s cpu_s runs kbit/s Y_unc avg_unc ssimY all_unc Y_src avg_src ssimY all_src md5s
  for rate in 15 24; do
    for threads in 1 4; do
      for name in ours x264; do
        stream=$work/x264_${rate}_$threads.264
        [[ $name == x264 ]] || stream=$work/ours_p${preset}_${rate}_$threads.264
        med() {
          awk -v n=$name -v r=$rate -v t=$threads -v c="$1" '$1 == n && $2 == r && $3 == t {print $c}' \
            "$runs" | sort -g | awk '{a[NR] = $1} END {print NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'
        }
        md5s=$(awk -v n=$name -v r=$rate -v t=$threads '$1 == n && $2 == r && $3 == t {print $8}' "$runs" |
          sort -u | tr '\n' ',')
        count=$(awk -v n=$name -v r=$rate -v t=$threads '$1 == n && $2 == r && $3 == t' "$runs" | wc -l)
        read -r kbit y_unc a_unc s_unc sa_unc y_src a_src s_src sa_src <<<"$(quality "$stream")"
        printf "%-5s %4d %2d %8.2f %8.2f %6d | %9s | %7s %7s %6s %6s | %7s %7s %6s %6s | %s\n" \
          $name $rate $threads "$(med 5)" "$(med 6)" "$count" "$kbit" "$y_unc" "$a_unc" "$s_unc" \
          "$sa_unc" "$y_src" "$a_src" "$s_src" "$sa_src" "${md5s%,}"
      done
    done
  done
} | tee "$table"

# Ratios ours / x264 (time) and ours - x264 (PSNR, dB) per rate and threads.
awk 'NR > 2 { k = $2 " " $3; if ($1 == "ours") { ow[k] = $4; oc[k] = $5; oy[k] = $10; oa[k] = $11; sy[k] = $15; sa[k] = $16 }
  else { xw[k] = $4; xc[k] = $5; xy[k] = $10; xa[k] = $11; ty[k] = $15; ta[k] = $16 } }
  END { for (k in ow) printf "ratio %s Mb/s T=%s: wall %.2f cpu %.2f | PSNR-diff unc Y %+.3f avg %+.3f | src Y %+.3f avg %+.3f\n",
    substr(k, 1, index(k, " ") - 1), substr(k, index(k, " ") + 1), ow[k] / xw[k], oc[k] / xc[k],
    oy[k] - xy[k], oa[k] - xa[k], sy[k] - ty[k], sa[k] - ta[k] }' "$table" | sort -t= -k1,1 | tee -a "$table"

# Where our CPU time goes, one run per worker count at 15 Mb/s.
((rounds > 0)) || exit 0
for threads in 1 4; do
  echo "stages, 15 Mb/s, $threads worker(s), load $(load):" | tee -a "$table"
  $(ours_cmd 15 $threads "$work/stages.264" stages=1) | tee -a "$table"
done
