#pragma once
// The 1440x1080i 25 Mb/s one-minute transport stream the MPEG-2 job benches
// convert, made once with ffmpeg into the test media folder.
#include <string>

#include "hdtk_test/media.h"

inline std::string Mp2BenchSource() {
  static const std::string path =
      hdtk_test::ffmpegMedia("bench_1440i_25M_60s_g15.ts",
                             "-f lavfi -i testsrc2=size=1440x1080:rate=25 -f lavfi -i "
                             "sine=frequency=440:sample_rate=48000 -t 60 -c:v mpeg2video -b:v 25M "
                             "-maxrate 25M -bufsize 7340032 -g 15 -bf 0 -flags +ildct+ilme -top 1 "
                             "-c:a mp2 -b:a 384k -f mpegts")
          .string();
  return path;
}
