# Sourced by the scripts that set our routines beside ffmpeg's: ffmpeg's user
# time of one run on one thread, and the least of three such runs.
utime() {  # user seconds of one ffmpeg run
  ffmpeg -hide_banner -nostats -benchmark -threads 1 -filter_threads 1 "$@" -f null - 2>&1 |
    sed -n 's/.*utime=\([0-9.]*\)s.*/\1/p' | tail -1
}
best() {  # the least of three runs
  local b=
  for _ in 1 2 3; do
    t=$(utime "$@")
    if [[ -z $b ]] || awk "BEGIN{exit !($t < $b)}"; then b=$t; fi
  done
  echo "$b"
}
