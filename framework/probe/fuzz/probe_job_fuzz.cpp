// Fuzz target: arbitrary bytes as the source of a probe-only job, the call
// a front end makes for a source's stream information (the full entry with
// no output path). The stream probe's record becomes the job's stream
// format, picture sizes included; the reader's probe run reads the first
// group of pictures, the audio format and the camera metadata; the record
// goes to the host and the settings are completed from it. Built with quick
// waits: the job's 100 ms polling steps last 100 microseconds here.
//
// The seeds (fuzz/corpus/probe_job) are short ffmpeg encodes of its
// testsrc and sine sources in every container the probe takes, e.g.
//   ffmpeg -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=r=48000
//     -t 0.16 -ac 1 -c:v mpeg2video -g 3 -bf 1 -c:a mp2 -b:a 64k -f mpegts ts_mp2.ts
// and two at the sizes they stand for: ts_1080.ts, one flat grey 1920x1080
// picture (-qscale:v 31), and ts_interlaced_44k.ts, 352x240 interlaced
// (tinterlace=4, +ilme+ildct) with 44.1 kHz audio.
#include <cstdint>

#include "common/host_callback.h"
#include "common/source_stream_info.h"
#include "job/entry_points.h"
#include "memory_file.h"
#include "plat/module.h"

namespace {

int32_t Host(int32_t kind, void* value, void* info, void*) {
  // The record, as a host reads it.
  if (kind == kHostText && info != nullptr && value != nullptr) {
    volatile int32_t sink = 0;
    const auto* record = static_cast<const SourceStreamInfo*>(value);
    sink = sink + record->width + record->height + record->audioSampleRate;
  }
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The job loads the stream probe and the engine by name each time: held
  // open here, a load is one more reference rather than a mapping.
  static plat::Module probe("StreamProbe.dll");
  static plat::Module engine("mpegengine.dll");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFile file(data, size);
  if (!file.ok()) return 0;
  Mp2ToMp2Ext(file.path(), nullptr, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0,
              nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, Host, nullptr);
  return 0;
}
