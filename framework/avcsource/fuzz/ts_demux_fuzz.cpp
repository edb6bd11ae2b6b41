// Arbitrary bytes as a transport-stream source: packet-size detection, the
// PAT, PMT and SIT, PES collection, the view join and the video handler,
// read from a file in memory. None may read outside what it was given,
// loop for ever or crash.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "avcsource/access_unit_queue.h"
#include "avcsource/audio_pid_reader.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/avc_source_words.h"
#include "avcsource/ts_demux.h"
#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"

namespace {

void Drain() {
  ByteQueue* q = gAccessUnits.units;
  while (q != nullptr && q->stored.load() >= sizeof(void*)) {
    AvcEsBuffer* u = nullptr;
    ByteQueueGet(q, &u, sizeof u);
    ReleaseEsUnit(u);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("ts", 0);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != ssize_t(size)) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  ResetJobWords();
  ResetReaderForJob();
  ResetAvcSourceWords();
  // Interlaced, so that the field rules run too; no audio reader thread.
  SetAvcStreamDescription(25, 1, size > 0 && (data[0] & 1) ? 0 : 1, 0);
  gAvcViewMode = size > 1 ? (data[1] & 3) : 0;
  gJobState = kJobRunning;
  StreamReaderState& r = gReader;
  gAvcSource.probeRun = 1;
  if (ResetTsDemuxState() == 1 && OpenSegmentedFile(&r.input, path.c_str(), 0, 65536) == 1 &&
      CreateAccessUnitQueue(25, 1) == 1) {
    // An audio PID already taken: the PMT starts no audio reader thread.
    r.audioPid = 0x1FFE;
    for (int32_t i = 0; i < 100000; ++i) {
      const int32_t rc = TsDemuxPacket();
      Drain();
      if (rc != 1) break;
    }
  }
  FreeAccessUnitQueue();
  FreeTsDemuxBuffers();
  CloseSegmentedFile(&r.input);
  gAvcSource.probeRun = 0;
  close(fd);
  return 0;
}
