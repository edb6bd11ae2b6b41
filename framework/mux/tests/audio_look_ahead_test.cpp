// The multiplexer's audio coded ahead: the pulls hand out the frames the
// encoder's own pulls would, in the same order and past the end, and a stop
// ends the thread even while it waits for PCM that does not come.
#include "mux/audio_look_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/mae.h"
#include "common/job_words.h"
#include "encode/mpeg_audio_pcm.h"

namespace {

constexpr uint32_t kRecordWord = 0x4D503258;

struct Source {
  ByteQueue* queue = nullptr;
  std::atomic<int32_t> done{0};
};
Source gFirst, gSecond;

int32_t FromFirst(mae_instance* e, int16_t* buffer) {
  return TakePcmFrames(gFirst.queue, &gFirst.done, e->samples_per_frame, 2, false, buffer);
}
int32_t FromSecond(mae_instance* e, int16_t* buffer) {
  return TakePcmFrames(gSecond.queue, &gSecond.done, e->samples_per_frame, 2, false, buffer);
}

mae_instance* Encoder(mae_pcm_source_fn source) {
  mae_params p{};
  p.reserved = kRecordWord;
  p.bit_rate = 384000;
  p.sample_rate = 48000;
  p.layout_hint = 2;
  p.layer = 2;
  p.mode = 0;
  p.pcm_source = source;
  return mae_initialize(&p);
}

// Stereo tones, the last frame short.
std::vector<int16_t> Tones(int frames) {
  std::vector<int16_t> pcm(size_t(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    pcm[2 * size_t(i)] = int16_t(9000 * std::sin(i * 0.0575));
    pcm[2 * size_t(i) + 1] = int16_t(7000 * std::sin(i * 0.131 + 1.0));
  }
  return pcm;
}

struct Unit {
  std::vector<uint8_t> bytes;
  int64_t pts, dts, end;
  bool operator==(const Unit& o) const {
    return bytes == o.bytes && pts == o.pts && dts == o.dts && end == o.end;
  }
};

Unit Pulled(void* context) {
  mxe_access_unit au{};
  AudioLookAhead::Pull(context, &au);
  Unit u{{}, au.pts, au.dts, au.end_time};
  if (au.length > 0 && au.data != nullptr) u.bytes.assign(au.data, au.data + au.length);
  EXPECT_EQ(au.flags, 0u);
  EXPECT_EQ(au.start_offset, 0);
  EXPECT_EQ(au.camera, nullptr);
  return u;
}

class AudioLookAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gJobState = kJobRunning;
    gCancelFlag = 0;
    for (Source* s : {&gFirst, &gSecond}) {
      ASSERT_EQ(CreateByteQueue(&s->queue, 1u << 22), 1);
      s->done = 0;
    }
  }
  void TearDown() override {
    for (Source* s : {&gFirst, &gSecond}) DestroyByteQueue(&s->queue);
    gJobState = kJobStarting;
  }
};

TEST_F(AudioLookAheadTest, TheFramesOfTheEncodersOwnPullsToTheEnd) {
  // Coded ahead from the start, and started only after the first pulls.
  for (const bool lateStart : {false, true}) {
    const std::vector<int16_t> pcm = Tones(48000 * 2 + 700);
    for (Source* s : {&gFirst, &gSecond}) {
      ASSERT_EQ(ByteQueuePut(s->queue, pcm.data(), uint32_t(pcm.size() * 2)), 1);
      s->done = 1;
    }
    mae_instance* own = Encoder(FromFirst);
    mae_instance* coded = Encoder(FromSecond);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(coded, nullptr);
    AudioLookAhead reference(own);  // never started: the encoder's own pulls
    AudioLookAhead ahead(coded);
    if (!lateStart) ahead.Start(gSecond.queue);
    int units = 0, ended = 0;
    while (ended < 3 && units < 400) {
      if (lateStart && units == 5) ahead.Start(gSecond.queue);
      const Unit a = Pulled(&reference), b = Pulled(&ahead);
      ASSERT_TRUE(a == b) << "unit " << units << (lateStart ? " late" : "");
      ++units;
      if (a.bytes.empty()) ++ended;  // and pulls after the end
    }
    EXPECT_GT(units, 80);
    EXPECT_EQ(ended, 3);
    ahead.Stop();
    reference.Stop();
    mae_deinitialize(own);
    mae_deinitialize(coded);
  }
}

TEST_F(AudioLookAheadTest, AStopEndsAThreadThatWaitsForPcm) {
  mae_instance* e = Encoder(FromSecond);
  ASSERT_NE(e, nullptr);
  const std::vector<int16_t> pcm = Tones(1152 * 3);
  ASSERT_EQ(ByteQueuePut(gSecond.queue, pcm.data(), uint32_t(pcm.size() * 2)), 1);
  {
    AudioLookAhead ahead(e);
    ahead.Start(gSecond.queue);
    // Three frames coded; the thread then waits for a fourth's PCM.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(Pulled(&ahead).bytes.empty());
    ahead.Stop();  // returns: the wait gave up
    ahead.Stop();  // a second stop does nothing
  }
  mae_deinitialize(e);
}

}  // namespace
