#!/usr/bin/env bash
# Sets the MPEG-2 converter beside ffmpeg's mpeg2video on same-size
# conversions at the source's rate. Each source is made by ffmpeg from an
# uncompressed original that is kept (test patterns, clean and noisy, and a
# fast pan; interlaced ones are built from 50 progressive pictures, so the
# fields move), coded with a group structure other than the output's 12/2,
# so that neither re-encode lines up with the source's own I pictures.
# Both conversions run at the source's rate as a constant rate with our
# output's VBV buffer (read from our stream's sequence header): ours through
# hdtk-mp2convert -b R, ffmpeg with -b:v R -minrate R -maxrate R -bufsize
# <our VBV> -g 12 -bf 2 (+ildct+ilme -top 1 for interlaced sources).
# Printed per source: PSNR (all planes, frames paired by index) of each
# output against the decoded source and against the uncompressed original,
# the video bytes of each (ffprobe's video packets), and the wall time of
# each conversion. A script to read, not a test.
# Usage: bench/mp2_quality_vs_ffmpeg.sh [build-folder] [seconds per source]
set -euo pipefail
build=${1:-build/release}
secs=${2:-3}
conv=$build/bin/hdtk-mp2convert
work=$build/bench_media/mp2_quality
mkdir -p "$work"
[[ -x $conv ]] || { echo "no $conv: build the release preset first" >&2; exit 1; }

# name  size  pattern  bit/s  container  source GOP length  source B pictures  scan
rows=(
  "hd1440i-clean 1440x1080 clean 25000000 ts 15 0 i"
  "hd1440i-noisy 1440x1080 noisy 25000000 ts 15 0 i"
  "hd1440i-pan   1440x1080 pan   25000000 ts 9  1 i"
  "sd576i-clean  720x576   clean 8000000  ps 15 0 i"
  "sd576i-noisy  720x576   noisy 8000000  ps 9  1 i"
  "hd720p-pan    1280x720  pan   12000000 ts 15 0 p"
)

pattern_filter() {  # pattern -> the filters after testsrc2
  case $1 in
    clean) echo "null" ;;
    noisy) echo "noise=alls=12:allf=t+u" ;;
    pan) echo "scroll=h=0.01" ;;
  esac
}

source_vbv() {  # size -> the source's buffer in bits, by the level its size needs
  case $1 in
    720x576) echo 1835008 ;;
    *) echo 7340032 ;;
  esac
}

now() { date +%s.%N; }

psnr() {  # output, then the reference's input arguments -> average PSNR
  local out=$1
  shift
  ffmpeg -nostdin -hide_banner -nostats -i "$out" "$@" -lavfi \
    "[0:v]settb=1/25,setpts=N[a];[1:v]settb=1/25,setpts=N[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR .*average:\([0-9.inf]*\).*/\1/p' | tail -1
}

video_bytes() {
  ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$1" |
    awk '{ s += $1 } END { print s + 0 }'
}

video_frames() {
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
    -of default=nw=1:nk=1 "$1" | sed -n 1p
}

vbv_bits() {  # the first sequence header's vbv_buffer_size, in bits
  ffmpeg -nostdin -hide_banner -i "$1" -map 0:v:0 -c copy -bsf:v trace_headers -frames:v 1 \
    -f null - 2>&1 | awk '
      / vbv_buffer_size_value / && v == "" { v = $NF }
      / vbv_buffer_size_extension / && e == "" { e = $NF }
      END { print ((e + 0) * 1024 + v) * 16384 }'
}

results=$work/results.txt
: >"$results"
for row in "${rows[@]}"; do
  read -r name size pattern rate container gop bframes scan <<<"$row"
  orig=$work/$name.yuv
  ext=$([[ $container == ps ]] && echo mpg || echo ts)
  src=$work/$name.$ext
  interlaced=()
  [[ $scan == i ]] && interlaced=(-flags +ildct+ilme -top 1)

  # The uncompressed original: 25 pictures a second, interlaced ones woven
  # from 50 progressive pictures.
  if [[ ! -s $orig ]]; then
    if [[ $scan == i ]]; then
      chain="testsrc2=size=$size:rate=50,$(pattern_filter "$pattern"),tinterlace=mode=interleave_top"
    else
      chain="testsrc2=size=$size:rate=25,$(pattern_filter "$pattern")"
    fi
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "$chain" -t "$secs" -pix_fmt yuv420p \
      -f rawvideo "$orig.tmp"
    mv "$orig.tmp" "$orig"
  fi
  raw=(-f rawvideo -pix_fmt yuv420p -video_size "$size" -framerate 25 -i "$orig")

  if [[ ! -s $src ]]; then
    fmt=$([[ $container == ps ]] && echo vob || echo mpegts)
    ffmpeg -nostdin -loglevel error -y "${raw[@]}" \
      -f lavfi -i sine=frequency=440:sample_rate=48000 -t "$secs" \
      -c:v mpeg2video -b:v "$rate" -maxrate "$rate" -bufsize "$(source_vbv "$size")" \
      -g "$gop" -bf "$bframes" "${interlaced[@]}" -c:a mp2 -b:a 192k -f "$fmt" "$src.tmp"
    mv "$src.tmp" "$src"
  fi

  ours=$work/$name.converted.m2t
  rm -f "$ours"
  t0=$(now)
  "$conv" -b "$rate" "$src" >/dev/null 2>"$work/$name.ours.log" ||
    { echo "$name: our conversion failed, see $work/$name.ours.log" >&2; continue; }
  t1=$(now)
  vbv=$(vbv_bits "$ours")

  theirs=$work/$name.ffmpeg.ts
  t2=$(now)
  ffmpeg -nostdin -loglevel error -y -i "$src" -map 0:v:0 -map 0:a:0 \
    -c:v mpeg2video -b:v "$rate" -minrate "$rate" -maxrate "$rate" -bufsize "$vbv" \
    -g 12 -bf 2 "${interlaced[@]}" -c:a copy -f mpegts "$theirs"
  t3=$(now)

  frames=$(video_frames "$src")
  for f in "$ours" "$theirs"; do
    n=$(video_frames "$f")
    [[ $n == "$frames" ]] || echo "$name: $(basename "$f") has $n pictures, the source $frames" >&2
  done
  printf '%s %s %s %s %s %s %s %s %s %s %s %s %s %s\n' "$name" "$rate" "$gop/$bframes" "$vbv" \
    "$(psnr "$src" "${raw[@]}")" \
    "$(psnr "$ours" -i "$src")" "$(psnr "$theirs" -i "$src")" \
    "$(psnr "$ours" "${raw[@]}")" "$(psnr "$theirs" "${raw[@]}")" \
    "$(video_bytes "$ours")" "$(video_bytes "$theirs")" \
    "$(awk "BEGIN { print $t1 - $t0 }")" "$(awk "BEGIN { print $t3 - $t2 }")" "$frames" \
    >>"$results"
done

python3 - "$results" "$secs" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
print(f"{sys.argv[2]} s per source, output GOP 12/2 at the source's rate, constant; "
      "PSNR in dB (all planes); each pair is ours / ffmpeg")
head = ("source", "Mbit/s", "src GOP", "src/orig", "vs decoded src", "vs original",
        "video bytes", "bytes ratio", "time s")
fmt = "{:14} {:>6} {:>7} {:>8} {:>15} {:>15} {:>21} {:>11} {:>11}"
print(fmt.format(*head))
for r in rows:
    name, rate, gop, vbv, src, od, fd, oo, fo, ob, fb, ot, ft, frames = r
    print(fmt.format(name, f"{int(rate) / 1e6:.1f}", gop, f"{float(src):.2f}",
                     f"{float(od):.2f} / {float(fd):.2f}", f"{float(oo):.2f} / {float(fo):.2f}",
                     f"{ob} / {fb}", f"{int(ob) / max(int(fb), 1):.3f}",
                     f"{float(ot):.1f} / {float(ft):.1f}"))
PY
