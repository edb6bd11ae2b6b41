// The audio start aligned with the video start: silence first or decoded
// frames dropped, and the split stereo pair.
#include "audio/pcm_delivery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "audio/decoded_audio_format.h"
#include "common/job_words.h"
#include "reader/reader_state.h"

namespace {

std::string gTexts;
int32_t CaptureText(int32_t kind, void* value, void* info, void*) {
  if (kind == kHostText && info == nullptr) gTexts += static_cast<const char*>(value);
  return 1;
}

class PcmDeliveryTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetJobWords();
    ResetDecodedAudioFormat();
    gJobState = kJobRunning;
    gTexts.clear();
    gHostHook = HostHook{CaptureText, nullptr};
    ResetAudioDecodeFormatToStereo();
    FillWaveDescription(48000);
  }
  void TearDown() override {
    DestroyPcmQueues();
    gHostHook = HostHook{};
    gReader.avStartOffset = kUnknownStamp;
  }

  static std::vector<int16_t> Drain(ByteQueue* q) {
    std::vector<int16_t> out(q->stored.load() / 2);
    if (!out.empty()) ByteQueueGet(q, out.data(), static_cast<uint32_t>(out.size() * 2));
    return out;
  }

  // Frames 0, 1, 2, ... with left = n and right = -n.
  static std::vector<int16_t> Ramp(uint32_t frames, int16_t from) {
    std::vector<int16_t> v;
    for (uint32_t i = 0; i < frames; ++i) {
      v.push_back(static_cast<int16_t>(from + i));
      v.push_back(static_cast<int16_t>(-(from + i)));
    }
    return v;
  }
};

TEST_F(PcmDeliveryTest, StartFramesTruncateTowardZero) {
  EXPECT_EQ(AudioStartFrames(-9000, 48000), -4800);
  EXPECT_EQ(AudioStartFrames(9000, 48000), 4800);
  EXPECT_EQ(AudioStartFrames(7, 44100), 3);
  EXPECT_EQ(AudioStartFrames(-7, 44100), -3);
  EXPECT_EQ(AudioStartFrames(1, 48000), 0);
  EXPECT_EQ(AudioStartFrames(int64_t(90000) * 3600 * 10, 48000), 48000 * 3600 * 10);
}

TEST_F(PcmDeliveryTest, LateAudioGetsSilenceFirst) {
  ASSERT_EQ(CreatePcmQueues(2), 1);
  gReader.avStartOffset = -9000;
  PcmDelivery d{4, 0};
  ASSERT_TRUE(AlignAudioStart(d, 48000));
  std::vector<int16_t> block = Ramp(1152, 1);
  ASSERT_TRUE(DeliverPcm(d, reinterpret_cast<const uint8_t*>(block.data()), 1152));
  std::vector<int16_t> out = Drain(gPcmQueue);
  ASSERT_EQ(out.size(), 2u * (4800 + 1152));
  for (size_t i = 0; i < 2 * 4800; ++i) ASSERT_EQ(out[i], 0) << i;
  EXPECT_EQ(out[2 * 4800], 1);
  EXPECT_EQ(out[2 * 4800 + 1], -1);
  EXPECT_NE(gTexts.find("relAudPts = -9000 , relCnt = -4800\n"), std::string::npos) << gTexts;
}

TEST_F(PcmDeliveryTest, EarlyAudioDropsFramesAcrossBlocks) {
  struct Case {
    int64_t offset90k;
    uint32_t blockFrames;  // frames of each decoder call
    int64_t dropped;
  };
  const Case cases[] = {
      {9000, 1152, 4800},  // MPEG audio frames
      {3000, 1536, 1600},  // AC-3 frames: the whole first one, 64 of the next
      {3000, 100, 1600},   // short blocks: 16 whole ones dropped
      {30, 1536, 16},      // within the first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset90k);
    DestroyPcmQueues();
    ASSERT_EQ(CreatePcmQueues(2), 1);
    gReader.avStartOffset = c.offset90k;
    PcmDelivery d{4, 0};
    ASSERT_TRUE(AlignAudioStart(d, 48000));
    EXPECT_EQ(d.framesToDrop, c.dropped);
    const uint32_t total = 6912;
    int16_t next = 1;
    for (uint32_t sent = 0; sent < total; sent += c.blockFrames) {
      const uint32_t n = std::min(c.blockFrames, total - sent);
      std::vector<int16_t> block = Ramp(n, next);
      next = static_cast<int16_t>(next + n);
      ASSERT_TRUE(DeliverPcm(d, reinterpret_cast<const uint8_t*>(block.data()), n));
    }
    std::vector<int16_t> out = Drain(gPcmQueue);
    ASSERT_EQ(out.size(), 2u * (total - c.dropped));
    EXPECT_EQ(out[0], c.dropped + 1);
    EXPECT_EQ(out[1], -(c.dropped + 1));
    EXPECT_EQ(out.back(), -int32_t(total));
  }
}

// A decoder that never delivers the first frames after the first stamp
// (AAC's first block) has them counted as dropped already.
TEST_F(PcmDeliveryTest, HeldBackFramesCountAsDropped) {
  struct Case {
    int64_t offset90k;
    int32_t heldBack;
    int64_t dropped, silence;
  };
  const Case cases[] = {
      {9000, 1024, 3776, 0},  // early audio: fewer frames dropped
      {1920, 1024, 0, 0},     // exactly the held-back block
      {0, 1024, 0, 1024},     // together: the block's length of silence
      {-900, 1024, 0, 1504},  // late audio: more silence
      {-900, 0, 0, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset90k << " " << c.heldBack);
    DestroyPcmQueues();
    ASSERT_EQ(CreatePcmQueues(2), 1);
    gReader.avStartOffset = c.offset90k;
    PcmDelivery d{4, 0};
    ASSERT_TRUE(AlignAudioStart(d, 48000, c.heldBack));
    EXPECT_EQ(d.framesToDrop, c.dropped);
    EXPECT_EQ(int64_t(Drain(gPcmQueue).size()), 2 * c.silence);
  }
}

TEST_F(PcmDeliveryTest, SplitPairPutsLeftAndRightApart) {
  gDecodedAudio.pcmSplit = 1;
  ASSERT_EQ(CreatePcmQueues(2), 1);
  EXPECT_EQ(gPcmQueue->capacity, 96000u);
  EXPECT_EQ(gSecondPcmQueue->capacity, 96000u);
  gReader.avStartOffset = -90;  // 48 frames of silence
  PcmDelivery d{4, 0};
  ASSERT_TRUE(AlignAudioStart(d, 48000));
  std::vector<int16_t> block = Ramp(100, 1);
  ASSERT_TRUE(DeliverPcm(d, reinterpret_cast<const uint8_t*>(block.data()), 100));
  std::vector<int16_t> left = Drain(gPcmQueue), right = Drain(gSecondPcmQueue);
  ASSERT_EQ(left.size(), 148u);
  ASSERT_EQ(right.size(), 148u);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(left[i] | right[i], 0);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(left[48 + i], 1 + i);
    EXPECT_EQ(right[48 + i], -(1 + i));
  }
  // The planar form of a two-channel block goes the same way.
  const int16_t l[3] = {5, 6, 7}, r[3] = {-5, -6, -7};
  const int16_t* planes[2] = {l, r};
  ASSERT_TRUE(DeliverPcmPlanar(d, planes, 2, 3));
  EXPECT_EQ(Drain(gPcmQueue), (std::vector<int16_t>{5, 6, 7}));
  EXPECT_EQ(Drain(gSecondPcmQueue), (std::vector<int16_t>{-5, -6, -7}));
}

TEST_F(PcmDeliveryTest, EndsWithoutAnOffsetWhenTheInputEnds) {
  ASSERT_EQ(CreatePcmQueues(2), 1);
  gReader.avStartOffset = kUnknownStamp;
  gReaderEnded = 1;
  PcmDelivery d{4, 0};
  EXPECT_FALSE(AlignAudioStart(d, 48000));
  EXPECT_EQ(GetJobResult(), 1);
}

// A short source: the audio reader has queued all of its audio and ended
// while the main reader has yet to see the first video stamp. The offset
// still comes, and the audio must not be thrown away.
TEST_F(PcmDeliveryTest, WaitsForTheOffsetAfterTheAudioReaderEnded) {
  ASSERT_EQ(CreatePcmQueues(2), 1);
  gReader.avStartOffset = kUnknownStamp;
  gReader.audioReaderEnded = 1;
  gReaderEnded = 0;
  std::thread reader([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    gReader.avStartOffset = 9000;
    gReaderEnded = 1;
  });
  PcmDelivery d{4, 0};
  const bool aligned = AlignAudioStart(d, 48000);
  reader.join();
  EXPECT_TRUE(aligned);
  EXPECT_EQ(d.framesToDrop, 4800);
}

TEST_F(PcmDeliveryTest, StopsWhenTheJobStopsWhileTheQueueIsFull) {
  ASSERT_EQ(CreatePcmQueues(2), 1);
  gReader.avStartOffset = -90000 * 3;  // three seconds of silence, one fits
  gJobState = kJobStoppedByError;
  PcmDelivery d{4, 0};
  EXPECT_FALSE(AlignAudioStart(d, 48000));
}

}  // namespace
