/*
 * Runs the source through its process-wide state and records the outcome, with ffprobe's view of
 * the same file to compare against. NewAvcJob comes first, as the run functions do not reset the
 * reader themselves; a second run without it keeps what the first one measured. CollectSource
 * takes the decoder's place and empties both queues, while DecodeSource pulls finished pictures.
 * Both copy the reader's values before closing the source and fetch the job result after it. The
 * shared state allows one run at a time.
 */
#include "ts_source_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "audio/audio_source_kind.h"
#include "avcsource/access_unit_queue.h"
#include "avcsource/avc_source.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/avc_source_words.h"
#include "avcsource/decode_output.h"
#include "common/job_words.h"
#include "hdtk_test/media.h"
#include "hdtk_test/threads.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"
#include "video/sequential_decoder.h"

namespace {

// The source gets the path's characters under another pointer type, without a copy. The callers
// therefore keep the string in a local variable until the run has closed the source.
const SourceFileGroup* Source(const std::string& path) {
  return reinterpret_cast<const SourceFileGroup*>(path.c_str());
}

void Keep(SourceRun& run) {
  const StreamReaderState& r = gReader;
  run.firstVideoStamp = r.firstVideoStamp;
  run.firstAudioStamp = r.firstAudioStamp;
  run.avStartOffset = r.avStartOffset;
  run.lastVideoStamp = r.lastVideoStamp;
  run.startPosition = r.startPosition;
  run.packetSize = r.packetSize;
  run.audioPid = r.audioPid;
  run.fieldPairingFailed = gAvcSource.fieldPairingFailed;
}

}  // namespace

// The description and the settings follow the resets, so that no reset can overwrite them. A test
// that wants other values, such as a read pause, sets them after this call.
void NewAvcJob(uint32_t num, uint32_t den, int32_t scan1, int32_t scan2) {
  ResetJobWords();
  ResetReaderForJob();
  ResetAvcSourceWords();
  ClearSequenceInfo();
  gAudioSourceKind = kAudioSourceNone;
  SetAvcStreamDescription(num, den, scan1, scan2);
  gAvcTiming = AvcSourceTiming{5, 5, 5};
  gAvcSource.readPauseBytes = 0;
}

SourceRun CollectSource(const std::filesystem::path& path, int64_t start) {
  const std::string p = path.string();
  return CollectSource(Source(p), start);
}

SourceRun CollectSource(const SourceFileGroup* source, int64_t start) {
  SourceRun run;
  ClearJobError();
  gJobState = kJobRunning;
  gCancelFlag = 0;
  // The start travels as low and high 32-bit halves: -501 becomes -501 and -1.
  run.openResult = OpenAvcSource(source, int32_t(uint32_t(uint64_t(start))),
                                 int32_t(uint64_t(start) >> 32), 0, nullptr);
  if (run.openResult == 1) {
    // Turns a reader that hangs into a failed test after two minutes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      // Read before the queues are emptied. Read afterwards, the reader could queue its last unit
      // and end in between, and that unit would be lost.
      const bool ended = gReaderEnded.load() != 0;
      bool idle = true;
      ByteQueue* q = gAccessUnits.units;
      // The queue counts bytes but holds pointers, so a unit is taken when a whole pointer is
      // there. The payload is copied before the unit is released.
      while (q != nullptr && q->stored.load() >= sizeof(void*)) {
        AvcEsBuffer* u = nullptr;
        ByteQueueGet(q, &u, sizeof u);
        QueuedUnit rec{u->pts, u->dts, u->pictureType,
                       std::vector<uint8_t>(AvcPayload(u), AvcPayload(u) + AvcPayloadLength(u))};
        run.units.push_back(std::move(rec));
        ReleaseEsUnit(u);
        idle = false;
      }
      ByteQueue* a = gReader.audioQueue;
      // The count is read once, so that the resize and the read agree while the reader adds more.
      // The queue may be null.
      if (const uint32_t n = a != nullptr ? a->stored.load() : 0; n > 0) {
        const size_t old = run.audio.size();
        run.audio.resize(old + n);
        ByteQueueGet(a, run.audio.data() + old, n);
        idle = false;
      }
      if (ended && idle) break;
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "the reader did not end";
        break;
      }
      if (idle) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  Keep(run);
  // An error state stays, so that the result still tells of it; other states become finished.
  if (gJobState.load() < kJobStoppedByError) gJobState = kJobFinished;
  CloseAvcSource();
  run.result = GetJobResult();
  return run;
}

SourceRun DecodeSource(const std::filesystem::path& path, int32_t workers, Decoded* out,
                       int64_t start) {
  const std::string p = path.string();
  return DecodeSource(Source(p), workers, out, start);
}

SourceRun DecodeSource(const SourceFileGroup* source, int32_t workers, Decoded* out,
                       int64_t start) {
  SourceRun run;
  ClearJobError();
  ClearSequenceInfo();
  run.openResult = StartAvcSource(source, int32_t(uint32_t(uint64_t(start))),
                                  int32_t(uint64_t(start) >> 32), workers);
  if (run.openResult == 1) {
    gJobState = kJobRunning;
    VideoPicture* picture = nullptr;
    VideoPicture* dependent = nullptr;
    while (PullDecodedPicture(&picture, &dependent) == 1) out->pictures.push_back(picture);
    // Copied while the source is still open. Without sequence information the caller's geometry
    // stays as it was.
    if (gSequenceInfo.load() != nullptr) out->geometry = *gSequenceInfo.load();
  }
  Keep(run);
  if (gJobState.load() < kJobStoppedByError) gJobState = kJobFinished;
  StopAvcSource();
  run.result = GetJobResult();
  return run;
}

std::vector<FfprobePacket> FfprobeVideo(const std::filesystem::path& path) {
  std::string text;
  hdtk_test::runCommand(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pts,dts,size -of csv=p=0 " +
          hdtk_test::shellQuote(path.string()),
      &text);
  std::vector<FfprobePacket> packets;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Skips blank lines and packets whose pts is N/A or negative, since stoll below needs a
    // number.
    if (line.empty() || !isdigit(static_cast<unsigned char>(line[0]))) continue;
    FfprobePacket pk;
    std::string pts, dts, size;
    std::istringstream l(line);
    std::getline(l, pts, ',');
    std::getline(l, dts, ',');
    std::getline(l, size, ',');
    pk.pts = std::stoll(pts);
    // A missing dts means that it equals the pts.
    pk.dts = dts == "N/A" ? pk.pts : std::stoll(dts);
    pk.size = std::stoull(size);
    packets.push_back(pk);
  }
  return packets;
}

bool FfprobeFirstStamps(const std::filesystem::path& path, int64_t* video, int64_t* audio) {
  // Packets come in decoding order, so the first stamp is found as the smallest number, not as the
  // first line. With no number at all the output is left alone and the result is false.
  auto first = [&](const char* stream, int64_t* out) {
    std::string text;
    hdtk_test::runCommand("ffprobe -v error -select_streams " + std::string(stream) +
                              " -show_entries packet=pts -of csv=p=0 " +
                              hdtk_test::shellQuote(path.string()) +
                              " | grep '^[0-9]' | sort -n | head -1",
                          &text);
    if (text.empty()) return false;
    *out = std::stoll(text);
    return true;
  };
  return first("v:0", video) && first("a:0", audio);
}
