// The MP4/MOV source's clip parse and sample-table build over arbitrary
// bytes.
#include <cstdint>
#include <vector>

#include "camprobe/mp4_probe.h"
#include "memory_file.h"

// Parses the input as a clip and, when that succeeds, builds the video and audio sample tables and
// the LPCM blocks from the held state.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFile file(data, size);
  if (!file.ok()) return 0;
  ClearJobError();
  if (Mp4ProbeFile(reinterpret_cast<const SourceFileGroup*>(file.path())) == 1) {
    const Mp4ParseState& s = Mp4State();
    std::vector<Mp4SampleEntry> entries;
    BuildMp4SampleTable(s.video, &entries);
    BuildMp4SampleTable(s.audio, &entries);
    BuildMp4LpcmBlocks(s.audio, uint32_t(s.sound.channels) * ((s.sound.bits + 7u) / 8u),
                       s.sound.sampleRate, &entries);
  }
  // Runs after a refused parse too, so no state reaches the next input.
  Mp4FreeAll();
  return 0;
}
