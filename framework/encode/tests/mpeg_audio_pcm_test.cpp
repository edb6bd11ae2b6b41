// The PCM sources of the multiplexer's audio encoders.
#include "encode/mpeg_audio_pcm.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/job_words.h"
#include "video/picture_stage.h"

namespace {

// The PCM sources read the job's global words, so each test begins with a running job, no pictures
// taken and a fresh silent track.
class Pcm : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetJobWords();
    gJobState = kJobRunning;
    gPicturesEnded = 0;
    gSourcePicturesTaken = 0;
    gSilentTrack = SilentTrack{};
  }
};

TEST_F(Pcm, SilenceCoversThePicturesAndEndsOneFrameLater) {
  // 25 pictures a second at 48 kHz: 10 pictures are 19,200 frames, 16.7
  // frames of 1,152.
  gSourcePicturesTaken = 10;
  gPicturesEnded = 1;  // the encoder has read every picture already
  // The fill of 7 makes the later zero check prove that the silence was really written.
  std::vector<int16_t> buffer(1152 * 2, 7);
  int frames = 0;
  while (SilentPcmFrames(1152, 2, buffer.data()) == 1152) {
    ++frames;
    // Stops the test if the silence never ends.
    ASSERT_LT(frames, 100);
  }
  EXPECT_EQ(frames, 18);  // 17 frames cover 19,200 samples, then one more
  for (int16_t s : buffer) ASSERT_EQ(s, 0);
  // Once ended, the source keeps answering 0 instead of starting over.
  EXPECT_EQ(SilentPcmFrames(1152, 2, buffer.data()), 0);
}

TEST_F(Pcm, SilenceByChannelWord) {
  // Pairs a channel word with the bytes written per frame. Word 3 writes nothing, yet the call
  // still counts 1,152 frames.
  for (auto [word, bytes] : {std::pair{0, 4}, {1, 2}, {2, 4}, {3, 0}}) {
    // Eight bytes more than the largest case needs; the 0xAB pattern there shows a write past the
    // end.
    std::vector<uint8_t> buffer(1152 * 4 + 8, 0xAB);
    EXPECT_EQ(SilentPcmFrames(1152, word, reinterpret_cast<int16_t*>(buffer.data())), 1152);
    for (size_t i = 0; i < buffer.size(); ++i)
      ASSERT_EQ(buffer[i], i < size_t(1152 * bytes) ? 0 : 0xAB) << word << " " << i;
  }
  // Cancelling ends the silence at once, even though the pictures have not ended.
  gCancelFlag = 1;
  int16_t b[4];
  EXPECT_EQ(SilentPcmFrames(2, 2, b), 0);
}

TEST_F(Pcm, TakesWholeFramesAndTheRestAtTheEnd) {
  ByteQueue* q = nullptr;
  ASSERT_EQ(CreateByteQueue(&q, 4096), 1);
  std::atomic<int32_t> done{0};
  // 700 stereo frames and one extra sample: 1,401 samples or 2,802 bytes, which fit the queue of
  // 4,096.
  std::vector<int16_t> in(700 * 2 + 1);
  for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t(i);
  ByteQueuePut(q, in.data(), uint32_t(in.size() * 2));
  std::vector<int16_t> out(600 * 2);
  EXPECT_EQ(TakePcmFrames(q, &done, 600, 2, false, out.data()), 600);
  EXPECT_EQ(out[1199], 1199);
  // 100 frames and a stray sample are left: the producer ends, the whole
  // frames come, the stray bytes do not.
  done = 1;
  EXPECT_EQ(TakePcmFrames(q, &done, 600, 2, false, out.data()), 100);
  // Sample 1200 opens frame 600, so the second take goes on exactly where the first stopped.
  EXPECT_EQ(out[0], 1200);
  // Two bytes remain, less than a stereo frame of four; with the producer done the answer is 0 and
  // not a wait.
  EXPECT_EQ(TakePcmFrames(q, &done, 600, 2, false, out.data()), 0);
  DestroyByteQueue(&q);
}

TEST_F(Pcm, SingleChannelSourceFeedsBothChannels) {
  ByteQueue* q = nullptr;
  ASSERT_EQ(CreateByteQueue(&q, 4096), 1);
  std::atomic<int32_t> done{0};
  std::vector<int16_t> in(8);
  for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t(100 + i);
  ByteQueuePut(q, in.data(), 16);
  // Eight single samples must fill all sixteen places; a -1 left over would show a channel that
  // was skipped.
  std::vector<int16_t> out(16, -1);
  EXPECT_EQ(TakePcmFrames(q, &done, 8, 2, true, out.data()), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(out[2 * i], 100 + i);
    EXPECT_EQ(out[2 * i + 1], 100 + i);
  }
  DestroyByteQueue(&q);
}

// The queue is empty and its producer never reports done, so the cancel flag, raised by the thread
// after 50 ms, is what lets the take return 0.
TEST_F(Pcm, AStoppedJobEndsTheWait) {
  ByteQueue* q = nullptr;
  ASSERT_EQ(CreateByteQueue(&q, 4096), 1);
  std::atomic<int32_t> done{0};
  std::thread stop([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gCancelFlag = 1;
  });
  int16_t out[8];
  EXPECT_EQ(TakePcmFrames(q, &done, 4, 2, false, out), 0);
  stop.join();
  DestroyByteQueue(&q);
}

}  // namespace
