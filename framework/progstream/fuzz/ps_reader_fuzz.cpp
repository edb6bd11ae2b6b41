// Fuzz target: arbitrary bytes as a source that is not a transport stream,
// through the probe run of the reader (program streams, bare video and the
// format check), with its audio reader thread. Built with quick waits: the
// reader's 100 ms polling steps last 100 microseconds here.
//
// The seeds (fuzz/corpus/ps_reader) are a few 64x48 pictures in groups of
// three, each a whole group the probe run takes, with 48 kHz audio of each
// kind a program stream carries, and one cut short, e.g.
//   ffmpeg -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=r=48000
//     -t 0.2 -ac 1 -c:v mpeg2video -g 3 -bf 1 -c:a mp2 -b:a 64k -f dvd ps_mp2.vob
// (LPCM: stereo 16-bit at 50 pictures a second for 0.04 s; ps_mp2_cut.vob:
// the first 2,500 bytes of ps_mp2.vob.)
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/job_words.h"
#include "plat/clock.h"
#include "progstream/ps_reader.h"
#include "reader/frame_slots.h"
#include "reader/stream_reader.h"

namespace {

void TakeFirstGop(FrameSlot*) { gProbeDone = 1; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InstallProgramStreamReader();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A transport stream is the other reader's: keep to the rest.
  if (size >= 1 && data[0] == 0x47) return 0;
  // The reader opens its source by name (twice, for the audio reader): an
  // anonymous memory file reached through /proc.
  int fd = memfd_create("ps_reader_fuzz", 0);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  ResetJobWords();
  ResetReaderForJob();
  gJobState = kJobStarting;
  const auto* source = reinterpret_cast<const SourceFileGroup*>(path.c_str());
  if (OpenStreamReader(source, 0, -1, TakeFirstGop) == 1) {
    gJobState = kJobRunning;
    // As the probe waits, in polling steps, but bounded: the job is then
    // finished and the reader stopped.
    const uint64_t until = plat::monotonicMs() + 20000;
    while (gProbeDone.load() == 0 && gReaderEnded.load() == 0 && plat::monotonicMs() < until) {
      plat::sleepMs(100);
    }
    if (gProbeDone.load() != 0 && GetJobResult() == 1) {
      FinishProbeReader();
    } else {
      gJobState = kJobFinished;
      CloseStreamReader();
    }
  } else {
    gJobState = kJobStoppedByError;
    if (gReader.readerThread != nullptr || gReader.input != nullptr) CloseStreamReader();
  }
  close(fd);
  return 0;
}
