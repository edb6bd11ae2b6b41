// The decode side without ffmpeg: stamp order, output rings, the view-mode
// dispatch, slice threads and the decode thread on bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "avcsource/avc_decoder.h"
#include "avcsource/avc_source_words.h"
#include "avcsource/avc_view_mode.h"
#include "avcsource/decode_output.h"
#include "avcsource/picture_stamp_order.h"
#include "common/job_words.h"
#include "decode_harness.h"
#include "probecommon/job_error.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The stamps read in order after inserting the given ones (taking one
// whenever more than `delay` are pending, as a decoder with that much
// reordering would).
std::vector<int64_t> ReadOrder(const std::vector<int64_t>& stamps, uint32_t delay,
                               uint32_t startIndex = 0) {
  // Both indices start at the same place, so a case can begin late in the ring and run past its
  // end.
  PictureStampTable t;
  t.writeIndex = t.readIndex = startIndex;
  std::vector<int64_t> out;
  auto take = [&] {
    out.push_back(t.entries[t.readIndex].timestamp);
    t.readIndex = (t.readIndex + 1) % kPictureStampCount;
    t.pending -= 1;
  };
  for (int64_t s : stamps) {
    PictureInfo info;
    info.timestamp = s;
    InsertPictureStampSorted(t, info);
    // With delay 1, the stamps 0, 3, 1 go as follows: 0 is taken once 3 arrives, then 1 is sorted
    // before 3 and taken next.
    if (t.pending.load() > delay) take();
  }
  while (t.pending.load() > 0) take();
  return out;
}

TEST(PictureStampOrder, Table) {
  struct Case {
    const char* name;
    std::vector<int64_t> stamps;  // in decode order
    uint32_t delay;
    uint32_t startIndex;
    std::vector<int64_t> expected;
  };
  // In the last case delay 0 takes 5 and 6 at once, so the later stamp 1 can no longer move ahead
  // of them.
  const Case cases[] = {
      {"no B pictures", {0, 1, 2, 3}, 0, 0, {0, 1, 2, 3}},
      {"one B step", {0, 3, 1, 2, 6, 4, 5}, 1, 0, {0, 1, 2, 3, 4, 5, 6}},
      {"pyramid", {0, 4, 2, 1, 3, 8, 6, 5, 7}, 2, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"pyramid across the wrap", {0, 4, 2, 1, 3, 8, 6, 5, 7}, 2, 90, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"absent stamps stay in place", {0, -1, 2, -1}, 0, 0, {0, -1, 2, -1}},
      {"taken entries are not moved", {5, 6, 1}, 0, 0, {5, 6, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadOrder(c.stamps, c.delay, c.startIndex), c.expected) << c.name;
  }
}

TEST(DecodeOutputQueues, RingsHoldHalfASecond) {
  struct Case {
    uint32_t num, den, pictures;
  };
  // Half the rate is taken up to a whole picture: 25/1 gives 12.5 and so 13, 30000/1001 gives
  // 14.99 and so 15.
  const Case cases[] = {{30000, 1001, 15}, {60000, 1001, 30}, {25, 1, 13}, {24000, 1001, 12}};
  for (const Case& c : cases) {
    ASSERT_EQ(CreateDecodeOutputQueues(c.num, c.den), 1);
    EXPECT_EQ(gAvcOutput.ringPictures, c.pictures) << c.num << "/" << c.den;
    // The ring stores picture pointers, and its capacity is counted in bytes.
    EXPECT_EQ(gAvcOutput.baseRing->capacity, c.pictures * sizeof(void*));
    DestroyDecodeOutputQueues();
  }
}

// Which rings a base-view and a dependent-view picture reach in each view
// mode.
TEST(DecodeOutputDispatch, ViewModes) {
  struct Case {
    int32_t mode;
    uint32_t base, dependent;
  };
  // Mode 0 puts both views into the base ring, modes 1 and 2 put a single view there, and mode 3
  // gives each view its own ring.
  const Case cases[] = {{0, 2, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 1}};
  uint8_t plane[64] = {};
  for (const Case& c : cases) {
    // The words and the sequence info outlive a round, so each mode starts from a reset; the job
    // state is set to running only after that.
    ResetJobWords();
    ResetAvcSourceWords();
    ClearSequenceInfo();
    gJobState = kJobRunning;
    gAvcViewMode = c.mode;
    ASSERT_EQ(CreateDecodeOutputQueues(25, 1), 1);
    // One picture of each view is dispatched, so the ring counts show directly which views a mode
    // keeps.
    for (int32_t view : {0, 1}) {
      avcd_picture p{};
      p.y = p.cb = p.cr = plane;
      p.width = p.luma_pitch = 8;
      p.height = 4;
      p.chroma_pitch = 4;
      p.chroma_height = 2;
      p.view = view;
      p.y = view == 0 ? plane : plane + 1;
      DispatchDecodedPicture(&p);
    }
    EXPECT_EQ(gAvcOutput.baseRing->stored.load(), c.base * sizeof(void*)) << c.mode;
    EXPECT_EQ(gAvcOutput.dependentRing->stored.load(), c.dependent * sizeof(void*)) << c.mode;
    if (c.mode == 2) {
      // The dependent view's picture is the one handed on.
      VideoPicture* p = nullptr;
      // No decoder thread runs here, so the done word is set by hand before pulling.
      gDecodersDone = 1;
      ASSERT_EQ(PullDecodedPicture(&p, nullptr), 1);
      EXPECT_EQ(p->plane[0][0], plane[1]);
      FreeVideoPicture(&p);
    }
    DestroyDecodeOutputQueues();
  }
  ClearSequenceInfo();
}

TEST(AvcDecoderThreads, CreateAndDestroyWithSliceThreads) {
  for (int32_t threads : {1, 3, 5}) {
    avcd_callbacks callbacks{};
    avcd_decoder* d = CreateAvcDecoder(&callbacks, threads);
    ASSERT_NE(d, nullptr);
    auto* set = static_cast<AvcSliceThreadSet*>(d->user_slot);
    EXPECT_EQ(set->count, threads);
    // A single thread needs no workers: the set stays empty and the event callbacks stay unset.
    // With 3 or 5, the list holds that many threads and the callbacks are filled in.
    EXPECT_EQ(set->threads.size(), threads > 1 ? size_t(threads) : 0u);
    EXPECT_EQ(callbacks.event_create != nullptr, threads > 1);
    const uint8_t slice[] = {0x65, 0x88, 0x80};
    // No parameter sets were fed before these slices. The loop checks that repeated hand-overs
    // return and that the decoder can be destroyed afterwards, not what is decoded.
    for (int i = 0; i < 20; ++i) DecodeSliceThreaded(d, slice, sizeof slice);
    DestroyAvcDecoder(d);
  }
}

TEST(AvcSourceWords, ResetAtJobStart) {
  // Each word first gets a value other than its reset value, so one that the reset misses fails
  // the test. The scan word goes back to -1, not 0.
  gAvcViewMode = 3;
  gAvcCameraMetadata = 1;
  gAvcSliceThreads = 4;
  gAvcFirstScanWord = 1;
  ResetAvcSourceWords();
  EXPECT_EQ(gAvcViewMode.load(), 0);
  EXPECT_EQ(gAvcCameraMetadata.load(), 0);
  EXPECT_EQ(gAvcSliceThreads.load(), 0);
  EXPECT_EQ(gAvcFirstScanWord.load(), -1);
}

std::vector<std::string> gTexts;
// Host hook that keeps a copy of each text message, so the tests can compare it after the call
// that sent it has returned; other kinds of message are ignored.
int32_t CollectText(int32_t kind, void* value, void*, void*) {
  if (kind == kHostText && value != nullptr) gTexts.emplace_back(static_cast<const char*>(value));
  return 1;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A hand-made Baseline SPS (16x16) and PPS, and an I slice header cut short.
const Bytes kAud = {0, 0, 0, 1, 0x09, 0x10};
const Bytes kSps = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x0A, 0xF8, 0x41, 0xA2};
const Bytes kPps = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
const Bytes kSliceCut = {0, 0, 0, 1, 0x65, 0x88, 0x84};
// pic_order_cnt_type 1 with a cycle of 65535 offsets, then nothing.
const Bytes kSpsHugeCycle = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x0A, 0xF1, 0x00, 0x00, 0x00, 0x01};

TEST(AvcSequentialDecode, BadInputTable) {
  struct Case {
    const char* name;
    std::vector<Bytes> units;
    int32_t result;
    const char* text;  // expected host text, or null
  };
  // A missing SPS or PPS ends the job with -8 and its own text. Once both kinds of header have
  // been seen, damaged data behind them is no job error: the result stays 1 and no text is sent,
  // even when the SPS itself breaks off inside its counts.
  const Case cases[] = {
      {"no units", {}, -8, "\nno 1st SPS\n"},
      {"zero-length units", {{}, {}, {}}, -8, "\nno 1st SPS\n"},
      {"garbage", {Bytes(5000, 0x5A), Bytes(100, 0xFF)}, -8, "\nno 1st SPS\n"},
      {"no start codes", {Bytes{0x67, 0x42, 0x00, 0x0A, 0x68, 0xCE}}, -8, "\nno 1st SPS\n"},
      {"SPS without PPS", {Cat({kAud, kSps}), Cat({kAud, kSliceCut})}, -8, "\nno 1st PPS\n"},
      {"truncated NAL units",
       {Cat({kAud, kSps, kPps, kSliceCut}), Bytes{0, 0, 1}, Bytes{0, 0}},
       1,
       nullptr},
      {"huge SPS counts", {Cat({kAud, kSpsHugeCycle, kPps, kSliceCut})}, 1, nullptr},
      {"SEI size past the end",
       {Cat({kAud, kSps, kPps, {0, 0, 1, 0x06, 0x05, 0xFF, 0xFF, 0x10, 1, 2}, kSliceCut})},
       1,
       nullptr},
      {"start codes only", {Bytes{0, 0, 1, 0, 0, 1, 0, 0, 0, 1}}, -8, "\nno 1st SPS\n"},
  };
  for (const Case& c : cases) {
    gTexts.clear();
    Decoded d;
    // Installed only around the decode run, so that texts from elsewhere do not reach the list.
    gHostHook.function = CollectText;
    DecodeUnits(c.units, {}, 2, false, &d);
    gHostHook.function = nullptr;
    EXPECT_EQ(d.result, c.result) << c.name;
    // The done word has to be set after a failure as well, as the pulling side depends on it to
    // stop waiting.
    EXPECT_EQ(gDecodersDone.load(), 1) << c.name;
    if (c.text != nullptr) {
      EXPECT_EQ(gTexts, std::vector<std::string>{c.text}) << c.name;
    } else {
      EXPECT_TRUE(gTexts.empty()) << c.name;
    }
  }
}

}  // namespace

namespace {

// The libavcodec layer decodes no dependent view: a 3D source falls back to
// its base view, and the right view alone is refused.
TEST(AvcViewMode, WithoutDependentViewDecodingA3DSourceRunsOnItsBaseView) {
  // The table below holds only for a decoder layer without dependent views, so the test stops here
  // if the layer has them.
  ASSERT_FALSE(AvcLayerDecodesDependentView());
  struct Case {
    int32_t requested;
    bool twoViews;
    int32_t inForce;
    const char* text;
  };
  const char* kBaseOnly = "\n3D source: only the base (left) view is decoded\n";
  // A 2D source settles on mode 0 without a message, even when mode 2 or 3 was requested. A 3D
  // source settles on mode 1 with a notice for requests 0, 1 and 3, while request 2 fails with
  // -10.
  const Case cases[] = {
      {3, false, 0, nullptr},
      {2, false, 0, nullptr},
      {1, true, 1, kBaseOnly},
      {3, true, 1, kBaseOnly},
      {0, true, 1, kBaseOnly},  // unset: both views asked for
      {2, true, -10, "\n3D source: the right view alone cannot be decoded\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.requested << (c.twoViews ? " 3D" : " 2D"));
    // The job result is checked in each round, so an error left by an earlier one would spoil the
    // next.
    ClearJobError();
    gTexts.clear();
    gHostHook.function = CollectText;
    EXPECT_EQ(SettleAvcViewMode(c.requested, c.twoViews), c.inForce);
    gHostHook.function = nullptr;
    // A negative mode is also the job's error code: -10 must appear in both places, while a usable
    // mode leaves the result at 1.
    EXPECT_EQ(GetJobResult(), c.inForce < 0 ? c.inForce : 1);
    if (c.text != nullptr) {
      EXPECT_EQ(gTexts, std::vector<std::string>{c.text});
    } else {
      EXPECT_TRUE(gTexts.empty());
    }
  }
  // The last case leaves -10 behind, which later tests in the same process must not see.
  ClearJobError();
}

}  // namespace
