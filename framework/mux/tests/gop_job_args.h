#pragma once
// What the in-process GOP job tests share: their MPEG-2 source, made once
// under one name by one recipe, and the entry words of a GOP-parallel job
// with one group per encode run.
#include <filesystem>
#include <string>

#include "common/host_callback.h"
#include "hdtk_test/media.h"
#include "job/entry_args.h"

// 3 s of 720x576 pictures in open groups of 12 with 2 B pictures, with MPEG
// audio.
inline std::filesystem::path Gop576iSource() {
  return hdtk_test::ffmpegMedia(
      "gp_fail_576i.ts",
      "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 3 "
      "-c:v mpeg2video -b:v 8M -g 12 -bf 2 -c:a mp2 -b:a 192k -f mpegts");
}

// The job converts `in` to `out` (both kept alive by the caller) with MPEG
// audio and the encoder's own choices, on `workers` encode workers.
inline Mp2EntryArgs GopJobArgs(const std::string& in, const std::string& out, int32_t outputPreset,
                               int32_t workers, HostCallback host) {
  Mp2EntryArgs a;
  a.source = in.c_str();
  a.outputPath = out.c_str();
  a.outputPreset = outputPreset;
  a.audioMode = kAudioLayer2;
  a.anchorDistance = -1;
  a.encoderPreset = -1;
  a.encodeWorkers = workers;
  a.runsFactor = 1;
  a.callback = host;
  return a;
}
