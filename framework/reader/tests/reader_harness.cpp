/*
 * Runs the stream reader for the tests, either as a probe or as a whole conversion, and returns
 * plain records of what came out. RunProbe opens the reader with a first GOP callback and waits
 * until that has fired or the reader has ended. RunConversion passes no callback and empties the
 * video and audio queues itself. Control passes through the global job words and gReader, so one
 * run must end before the next begins. NewJob resets both; RunProbe relies on the caller for that,
 * while RunConversion resets only the job words.
 */
#include "reader_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "common/job_words.h"
#include "hdtk_test/media.h"
#include "reader/frame_slots.h"
#include "reader/stream_reader.h"
#include "reader/video_cutting.h"

namespace reader_test {

namespace {

void TakeFirstGop(FrameSlot*) { gProbeDone = 1; }

// Sets gProbeDone first, so RunProbe can go on while this callback is still held. It returns only
// when the job state reaches kJobStoppedByError or a later value.
void TakeFirstGopAndHold(FrameSlot*) {
  gProbeDone = 1;
  while (gJobState.load() < kJobStoppedByError)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The reader is given the path's characters in place of a file group. The pointer goes into the
// string, so the string must outlive the reader's use of it; both runs keep theirs in a local
// variable.
const SourceFileGroup* Source(const std::string& path) {
  return reinterpret_cast<const SourceFileGroup*>(path.c_str());
}

// Returns true as soon as either flag is set, and false when the time is up. Waiting for the
// second flag keeps a reader that ends early from costing the full time.
bool WaitFor(const std::atomic<int32_t>& a, const std::atomic<int32_t>& b, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (a.load() == 0 && b.load() == 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

void NewJob() {
  ResetJobWords();
  ResetReaderForJob();
}

ProbeResult RunProbe(const std::filesystem::path& path, bool holdAtFirstGop) {
  ProbeResult out;
  std::string p = path.string();
  gJobState = kJobStarting;
  gCancelFlag = 0;
  gProbeDone = 0;
  gReader.cameraMetadataWanted = 1;
  out.openResult =
      OpenStreamReader(Source(p), 0, -1, holdAtFirstGop ? TakeFirstGopAndHold : TakeFirstGop);
  if (out.openResult != 1) {
    // A failed open may leave a thread or an input behind, and the reader is closed only if one of
    // them exists. The job state is set first, so that the close finds a stopped job.
    gJobState = kJobStoppedByError;
    if (gReader.readerThread != nullptr || gReader.input != nullptr) CloseStreamReader();
    out.result = GetJobResult();
    return out;
  }
  gJobState = kJobRunning;
  if (!WaitFor(gProbeDone, gReaderEnded, 60)) ADD_FAILURE_AT(__FILE__, __LINE__);
  out.probeDone = gProbeDone.load() != 0;
  // What the stream information report reads before the reader is closed.
  out.audioPid = gReader.audioPid;
  out.audioStreamType = gReader.audioUnit != nullptr ? gReader.audioUnit->streamType : 0;
  // FinishProbeReader is for a probe that got its GOP without an error. Otherwise the reader is
  // closed here, with a state that tells an error from a stream that simply ended.
  if (out.probeDone && GetJobResult() == 1) {
    out.result = FinishProbeReader();
  } else {
    gJobState = GetJobResult() != 1 ? kJobStoppedByError : kJobFinished;
    CloseStreamReader();
    out.result = GetJobResult();
  }
  out.firstVideoStamp = gReader.firstVideoStamp;
  out.lastVideoStamp = gReader.lastVideoStamp;
  out.frameRateNum = gReader.frameRateNum;
  out.frameRateDen = gReader.frameRateDen;
  out.sliceCount = gReader.sliceCount;
  out.sequenceHeader = gReader.sequenceHeader;
  out.packetSize = gReader.packetSize;
  return out;
}

// Acts as the consumer of both queues until the reader has ended and a whole round finds nothing
// more. The result is read after the close, so an error met while closing is included.
RunResult RunConversion(const std::filesystem::path& path, int64_t start) {
  RunResult out;
  std::string p = path.string();
  ResetJobWords();
  gJobState = kJobStarting;
  out.openResult = OpenStreamReader(Source(p), start, 0, nullptr);
  out.startPosition = gReader.startPosition;
  if (out.openResult != 1) {
    gJobState = kJobStoppedByError;
    if (gReader.readerThread != nullptr || gReader.input != nullptr) CloseStreamReader();
    out.result = GetJobResult();
    return out;
  }
  gJobState = kJobRunning;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  uint64_t taken = 0;
  for (;;) {
    // Must be read before the queues. If it were read after them, the reader could add its last
    // data and end in between, and the loop would stop with that data still queued.
    bool ended = gReaderEnded.load() != 0;
    bool idle = true;
    ByteQueue* vq = gReader.seqVideoQueue;
    while (vq->stored.load() >= kPointerBytes) {
      EsUnit* unit = nullptr;
      ByteQueueGet(vq, &unit, kPointerBytes);
      // The values are copied before the unit is released. The display count is 1 unless the ring
      // supplies another.
      UnitRecord rec{unit->pts, unit->dts,           unit->pictureType, unit->temporalRef,
                     1,         unit->info.timeCode, unit->info.date};
      const auto& ring = gReader.displayCountRing;
      // The ring is indexed by the number of units taken so far. With 8 slots, the tenth unit has
      // taken = 9 and reads slot 1, so taken has to go up once for each unit.
      if (!ring.empty()) rec.displayCount = ring[taken % ring.size()];
      ++taken;
      out.units.push_back(rec);
      ReleaseEsUnit(unit);
      idle = false;
    }
    ByteQueue* aq = gReader.audioQueue;
    // Takes the amount seen at this moment; bytes that arrive meanwhile wait for the next round.
    if (uint32_t n = aq->stored.load(); n > 0) {
      size_t old = out.audio.size();
      out.audio.resize(old + n);
      ByteQueueGet(aq, out.audio.data() + old, n);
      idle = false;
    }
    if (ended && idle) break;
    // Checked in busy rounds too, so a reader that delivers without end also fails the test
    // instead of hanging it.
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE_AT(__FILE__, __LINE__);
      break;
    }
    if (idle) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  out.firstVideoStamp = gReader.firstVideoStamp;
  out.firstAudioStamp = gReader.firstAudioStamp;
  out.gopBytes = gReader.gopBytes;
  // The state is set before the close, which then sees a finished job and not a running one.
  gJobState = kJobFinished;
  CloseStreamReader();
  out.result = GetJobResult();
  return out;
}

// Reads one CSV line for each packet in the order pts, dts, flags. "3600,0,K__" gives PTS 3600,
// DTS 0 and a key packet.
std::vector<ProbePacket> FfprobeVideoPackets(const std::filesystem::path& path) {
  std::string text;
  hdtk_test::runCommand(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pts,dts,flags "
      "-of csv=p=0 " +
          hdtk_test::shellQuote(path.string()),
      &text);
  std::vector<ProbePacket> packets;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    ProbePacket pk;
    std::string pts, dts, flags;
    std::istringstream l(line);
    std::getline(l, pts, ',');
    std::getline(l, dts, ',');
    std::getline(l, flags, ',');
    // A missing stamp, printed as N/A or left empty, becomes kNoStamp; std::stoll would throw on
    // either.
    pk.pts = pts == "N/A" || pts.empty() ? kNoStamp : std::stoll(pts);
    pk.dts = dts == "N/A" || dts.empty() ? kNoStamp : std::stoll(dts);
    pk.key = flags.find('K') != std::string::npos;
    packets.push_back(pk);
  }
  return packets;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  return hdtk_test::readFile(path);
}

// The name alone decides the path in the media directory, so streams that must exist side by side
// need different names.
std::filesystem::path WriteMedia(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::filesystem::path final = hdtk_test::mediaDir() / name;
  hdtk_test::writeFileAtomic(final, bytes);
  return final;
}

}  // namespace reader_test
