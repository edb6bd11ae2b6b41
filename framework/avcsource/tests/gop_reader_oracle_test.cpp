// The GOP reader on ffmpeg-made streams: how it cuts them into slots, what
// its probe run hands on and collects, and how a GOP decode that cannot
// work on its own fails so that the sequential decode can take over.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "avcsource/avc_gop_decode.h"
#include "avcsource/avc_source.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/avc_sps.h"
#include "common/job_words.h"
#include "hdtk_test/media.h"
#include "probecommon/job_error.h"
#include "reader/frame_slots.h"
#include "reader/reader_state.h"
#include "ts_source_harness.h"

namespace {

namespace fs = std::filesystem;

const SourceFileGroup* Source(const std::string& path) {
  return reinterpret_cast<const SourceFileGroup*>(path.c_str());
}

MachineInfo SmallMachine() { return MachineInfo{512ull << 20, 4}; }
MachineInfo LargeMachine() { return MachineInfo{8ull << 30, 4}; }

// A 640x360 25 Hz stream with MP2 audio; x264: more parameters.
fs::path Stream(const std::string& name, int seconds, const std::string& x264) {
  auto path = hdtk_test::ffmpegMedia(
      "avcgop_" + name + ".ts",
      "-f lavfi -i testsrc=size=640x360:rate=25:duration=" + std::to_string(seconds) +
          " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds) +
          " -ac 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 12 -bf 2 -b:v 1M "
          "-x264-params aud=1:scenecut=0" +
          x264 + " -c:a mp2 -b:a 192k -f mpegts");
  EXPECT_FALSE(path.empty()) << name;
  return path;
}

struct SlotRecord {
  uint32_t units, referenceOnly, output;
};

// Opens in GOP mode without decoders and takes each published slot as a
// worker would, recording its layout.
std::vector<SlotRecord> CollectSlots(const fs::path& path, int32_t* result) {
  std::vector<SlotRecord> slots;
  const std::string p = path.string();
  ClearJobError();
  gJobState = kJobRunning;
  gCancelFlag = 0;
  if (OpenAvcSource(Source(p), 0, 0, 1, nullptr) == 1) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const bool ended = gReaderEnded.load() != 0;
      ByteQueue* q = gSlots.filledSlots;
      bool idle = true;
      while (q != nullptr && q->stored.load() >= sizeof(FrameSlot*)) {
        FrameSlot* slot = nullptr;
        ByteQueueGet(q, &slot, sizeof slot);
        slots.push_back({slot->pictureCount, slot->trailingDrop, slot->outputCount});
        while (EsUnit* u = TakeFrameSlotUnit(slot)) ReleaseEsUnit(u);
        slot->busy = 0;
        slot->freeEvent.set();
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
  if (gJobState.load() < kJobStoppedByError) gJobState = kJobFinished;
  CloseAvcSource();
  *result = GetJobResult();
  return slots;
}

// ffprobe's key-frame flags: the number of units from each key frame to the
// next, in decode order.
std::vector<uint32_t> GopLengths(const fs::path& path) {
  std::string text;
  hdtk_test::runCommand(
      "ffprobe -v error -select_streams v:0 -show_entries packet=flags -of "
      "csv=p=0 " +
          hdtk_test::shellQuote(path.string()),
      &text);
  std::vector<uint32_t> gops;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    if (line[0] == 'K' || gops.empty()) gops.push_back(0);
    ++gops.back();
  }
  return gops;
}

// Closed GOPs: a slot ends at the first key frame once it holds g units, and
// no unit is shared; g = 0 gives one GOP per slot.
TEST(AvcGopReader, ClosedGopSlotsFollowTheLookAhead) {
  const fs::path s = Stream("closed", 2, "");
  ASSERT_FALSE(s.empty());
  const std::vector<uint32_t> gops = GopLengths(s);
  ASSERT_EQ(gops.size(), 5u);
  for (uint32_t g : {0u, 23u}) {
    std::vector<uint32_t> want;
    uint32_t held = 0;
    for (uint32_t n : gops) {
      if (held > 0 && held >= g) {
        want.push_back(held);
        held = 0;
      }
      held += n;
    }
    want.push_back(held);
    NewAvcJob(25, 1, 1, 2);
    gAvcSource.machine = g == 0 ? SmallMachine : LargeMachine;
    int32_t result = 0;
    const std::vector<SlotRecord> slots = CollectSlots(s, &result);
    gAvcSource.machine = CurrentMachine;
    EXPECT_EQ(result, 1);
    ASSERT_EQ(slots.size(), want.size()) << "g=" << g;
    for (size_t i = 0; i < slots.size(); ++i) {
      EXPECT_EQ(slots[i].output, want[i]) << "g=" << g << " slot " << i;
      EXPECT_EQ(slots[i].units, want[i]) << "g=" << g << " slot " << i;
      EXPECT_EQ(slots[i].referenceOnly, 0u) << "g=" << g << " slot " << i;
    }
    if (g == 23) {
      EXPECT_EQ(slots[0].output, 24u);
    }
  }
}

// Open GOPs at g = 0: each slot but the last ends with the next group's I
// picture as a reference only; every picture is output once.
TEST(AvcGopReader, OpenGopSlotsShareTheNextIPicture) {
  const fs::path s = Stream("open", 2, ":open-gop=1");
  ASSERT_FALSE(s.empty());
  NewAvcJob(25, 1, 1, 2);
  gAvcSource.machine = SmallMachine;
  int32_t result = 0;
  const std::vector<SlotRecord> slots = CollectSlots(s, &result);
  gAvcSource.machine = CurrentMachine;
  EXPECT_EQ(result, 1);
  ASSERT_EQ(slots.size(), 5u);
  uint32_t output = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    const uint32_t shared = i + 1 < slots.size() ? 1 : 0;
    EXPECT_EQ(slots[i].referenceOnly, shared) << i;
    EXPECT_EQ(slots[i].units, slots[i].output + shared) << i;
    output += slots[i].output;
  }
  EXPECT_EQ(output, 50u);
}

struct ProbeSeen {
  int calls = 0;
  uint32_t units = 0;
  uint32_t firstType = 99;
};
ProbeSeen gProbeSeen;

void RecordProbeSlot(FrameSlot* slot) {
  ++gProbeSeen.calls;
  gProbeSeen.units = slot->pictureCount;
  while (EsUnit* u = TakeFrameSlotUnit(slot)) {
    if (gProbeSeen.firstType == 99) gProbeSeen.firstType = u->pictureType;
    ReleaseEsUnit(u);
  }
  slot->busy = 0;
  slot->freeEvent.set();
  gProbeDone = 1;
}

// The probe run hands only the first unit (the I picture with its
// parameter sets) to the probe decoder, then collects the first 15 stamps
// in arrival order and follows the first and last stamp and the count.
TEST(AvcGopReader, ProbeRunTakesTheFirstUnitAndCollectsStamps) {
  const fs::path s = Stream("closed", 2, "");
  ASSERT_FALSE(s.empty());
  const std::vector<FfprobePacket> packets = FfprobeVideo(s);
  ASSERT_EQ(packets.size(), 50u);
  NewAvcJob(25, 1, -1, 0);
  gProbeSeen = ProbeSeen{};
  ClearJobError();
  gJobState = kJobRunning;
  const std::string p = s.string();
  ASSERT_EQ(OpenAvcSource(Source(p), 0, 0, -1, RecordProbeSlot), 1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (gReaderEnded.load() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(GetJobResult(), 1);
  EXPECT_EQ(gProbeSeen.calls, 1);
  EXPECT_EQ(gProbeSeen.units, 1u);
  EXPECT_EQ(gProbeSeen.firstType, 0u);
  EXPECT_EQ(gAvcSpsParsed, 1);
  ASSERT_EQ(gAvcSource.probeStampCount.load(), 15);
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(Mod33(gAvcSource.probeStamps[i]), Mod33(packets[size_t(i)].pts)) << i;
  }
  int64_t first = packets[0].pts, last = packets[0].pts;
  for (const FfprobePacket& pk : packets) {
    first = std::min(first, pk.pts);
    last = std::max(last, pk.pts);
  }
  EXPECT_EQ(Mod33(gReader.firstVideoStamp.load()), Mod33(first));
  EXPECT_EQ(Mod33(gReader.lastVideoStamp.load()), Mod33(last));
  EXPECT_EQ(gReader.queuedUnits, 50u);
  gJobState = kJobFinished;
  CloseAvcSource();
}

// Without its decode step the probe run cannot start.
TEST(AvcGopReader, ProbeRunWithoutDecoderIsRefused) {
  const fs::path s = Stream("closed", 2, "");
  ASSERT_FALSE(s.empty());
  NewAvcJob(25, 1, -1, 0);
  ClearJobError();
  const std::string p = s.string();
  EXPECT_EQ(OpenAvcSource(Source(p), 0, 0, -1, nullptr), -10);
  gJobState = kJobFinished;
  CloseAvcSource();
}

// A GOP of 120 pictures does not fit a slot: the GOP decode records -32
// and ends with its threads; the sequential decode of the same job works.
TEST(AvcGopReader, GopTooLongFailsThenSequentialDecodes) {
  const fs::path s = Stream("long", 5, ":keyint=120:min-keyint=120");
  ASSERT_FALSE(s.empty());
  const int threadsBefore = SettledThreadCount();
  NewAvcJob(25, 1, 1, 2);
  Decoded gop;
  const SourceRun run = DecodeSource(s, 2, &gop);
  EXPECT_EQ(run.result, -32);
  EXPECT_EQ(ThreadCountBackTo(threadsBefore), threadsBefore);
  NewAvcJob(25, 1, 1, 2);
  Decoded sequential;
  EXPECT_EQ(DecodeSource(s, 0, &sequential).result, 1);
  EXPECT_EQ(sequential.pictures.size(), 125u);
}

// Damaged video payload inside the slots: every worker count ends, with
// success or an error code, and leaves no thread behind.
TEST(AvcGopReader, DamagedUnitsEndCleanly) {
  const fs::path s = Stream("closed", 2, "");
  ASSERT_FALSE(s.empty());
  std::vector<uint8_t> d = hdtk_test::readFile(s);
  uint32_t seen = 0;
  for (size_t at = 0; at + 188 <= d.size(); at += 188) {
    const uint32_t pid = uint32_t(d[at + 1] & 0x1F) << 8 | d[at + 2];
    const bool start = (d[at + 1] & 0x40) != 0;
    if (pid != 0x100 || start || (d[at + 3] & 0x30) != 0x10) continue;
    if (++seen % 5 != 0) continue;
    for (size_t i = 40; i < 80; ++i) d[at + i] ^= uint8_t(0x5A + i);
  }
  ASSERT_GT(seen, 20u);
  const fs::path damaged = s.string() + ".damaged.ts";
  hdtk_test::writeFileAtomic(damaged, d);
  const int threadsBefore = SettledThreadCount();
  for (int32_t workers : {1, 4}) {
    NewAvcJob(25, 1, 1, 2);
    gAvcGopRetry = 0;
    Decoded out;
    const SourceRun run = DecodeSource(damaged, workers, &out);
    EXPECT_TRUE(run.result == 1 || run.result < 0) << run.result;
    if (run.result == -8) {
      EXPECT_EQ(gAvcGopRetry.load(), 1);
    }
    EXPECT_EQ(ThreadCountBackTo(threadsBefore), threadsBefore) << workers;
  }
}

}  // namespace
