// The first frame header of the buffered audio fixes the decoded format.
#include <gtest/gtest.h>

#include <vector>

#include "audio/decoded_audio_format.h"
#include "audio/mpeg_audio_decoder.h"
#include "audio/mpeg_audio_wrapper_decoder.h"
#include "common/job_words.h"
#include "layer2_mc_writer.h"
#include "reader/reader_state.h"

namespace {

TEST(MpegAudioHeader, FieldsAndRefusals) {
  struct Case {
    uint8_t h[4];
    bool valid;
    int32_t layer, rate, bitRate, channels;
  } cases[] = {
      {{0xFF, 0xFD, 0xA4, 0x00}, true, 2, 48000, 192000, 2},
      {{0xFF, 0xFC, 0x34, 0xC0}, true, 2, 48000, 56000, 1},   // no CRC bit, mono
      {{0xFF, 0xFF, 0xE0, 0x80}, true, 1, 44100, 448000, 2},  // layer I, dual channel
      {{0xFF, 0xFB, 0x98, 0x40}, true, 3, 32000, 128000, 2},
      {{0xFF, 0xFD, 0x04, 0x00}, true, 2, 48000, 0, 2},  // free format
      // ID 0: the lower sampling rates and their own bit rates.
      {{0xFF, 0xF5, 0x80, 0x00}, true, 2, 22050, 64000, 2},
      {{0xFF, 0xF4, 0xD4, 0xC0}, true, 2, 24000, 144000, 1},
      {{0xFF, 0xF3, 0x58, 0x40}, true, 3, 16000, 40000, 2},
      {{0xFF, 0xF7, 0xD0, 0x00}, true, 1, 22050, 224000, 2},
      {{0xFF, 0xFD, 0xF4, 0x00}, false, 0, 0, 0, 0},  // bit-rate index 15
      {{0xFF, 0xFD, 0xAC, 0x00}, false, 0, 0, 0, 0},  // sampling index 3
      {{0xFF, 0xF9, 0xA4, 0x00}, false, 0, 0, 0, 0},  // layer bits 0
      {{0xFE, 0xFD, 0xA4, 0x00}, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    MpegAudioHeaderInfo info;
    ASSERT_EQ(ReadMpegAudioHeader(c.h, &info), c.valid) << int(c.h[1]) << " " << int(c.h[2]);
    if (!c.valid) continue;
    EXPECT_EQ(info.layer, c.layer);
    EXPECT_EQ(info.sampleRate, c.rate);
    EXPECT_EQ(info.bitRate, c.bitRate);
    EXPECT_EQ(info.channels, c.channels);
  }
}

class MpegAudioProbe : public testing::Test {
 protected:
  void SetUp() override {
    ResetJobWords();
    ResetDecodedAudioFormat();
    ASSERT_EQ(CreateByteQueue(&gReader.audioQueue, 192800), 1);
  }
  void TearDown() override { DestroyByteQueue(&gReader.audioQueue); }

  void Queue(std::vector<uint8_t> header, size_t bytes) {
    header.resize(bytes, 0x55);
    ByteQueuePut(gReader.audioQueue, header.data(), static_cast<uint32_t>(header.size()));
  }
};

TEST_F(MpegAudioProbe, StereoLayerTwoForAStereoRequest) {
  RequestAudioDecodeFormat(1);
  Queue({0xFF, 0xFD, 0xA4, 0x00}, 2000);
  EXPECT_EQ(ProbeMpegAudioFormat(), 1);
  EXPECT_EQ(gMpegOutputChannels, 2);
  EXPECT_EQ(gMpegSourceLayer, 2);
  const WaveFormatExtensible& w = gDecodedAudio.wave;
  EXPECT_EQ(w.formatTag, 1);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.blockAlign, 4);
  EXPECT_EQ(w.avgBytesPerSec, 192000u);
  EXPECT_EQ(gDecodedAudio.sourceBitRate, 192000);
  EXPECT_EQ(gDecodedAudio.channelCount, 2);
  EXPECT_EQ(gDecodedAudio.lfe, 0);
  // Nothing was taken out of the queue.
  EXPECT_EQ(gReader.audioQueue->stored.load(), 2000u);
}

TEST_F(MpegAudioProbe, MonoSourceClearsTheSplitPair) {
  RequestAudioDecodeFormat(1);
  gDecodedAudio.pcmSplit = 1;
  Queue({0xFF, 0xFD, 0xA4, 0xC0}, 2000);
  ProbeMpegAudioFormat();
  EXPECT_EQ(gMpegOutputChannels, 1);
  EXPECT_EQ(gDecodedAudio.pcmSplit, 0);
  EXPECT_EQ(gDecodedAudio.wave.channels, 1);
  EXPECT_EQ(gDecodedAudio.wave.blockAlign, 2);
}

TEST_F(MpegAudioProbe, FourChannelRequestOfAStereoSourceDeliversTwo) {
  RequestAudioDecodeFormat(3);
  Queue({0xFF, 0xFD, 0xA4, 0x00}, 2000);
  ProbeMpegAudioFormat();
  EXPECT_EQ(gMpegOutputChannels, 2);
  EXPECT_EQ(gDecodedAudio.wave.formatTag, 1);
}

TEST_F(MpegAudioProbe, HeadersItDoesNotTakeLeaveTheRequest) {
  struct Case {
    std::vector<uint8_t> bytes;
  } cases[] = {{{0xFF, 0xE5, 0x80, 0x00}},  // the 8-12 kHz extension's sync
               {{0xFF, 0xFD, 0xF4, 0x00}},
               {{0xFF, 0xFD}}};
  for (const Case& c : cases) {
    ResetDecodedAudioFormat();
    ByteQueueGet(gReader.audioQueue, nullptr, gReader.audioQueue->stored.load());
    RequestAudioDecodeFormat(1);
    Queue(c.bytes, c.bytes.size());
    EXPECT_EQ(ProbeMpegAudioFormat(), 1);
    EXPECT_EQ(gDecodedAudio.wave.samplesPerSec, 0u);
    EXPECT_EQ(gDecodedAudio.channelCount, 2);  // as requested
    EXPECT_EQ(gDecodedAudio.sourceChannelCount, 0);
  }
}

// Layer II frames whose extension carries a second stereo programme.
std::vector<uint8_t> SecondProgrammeFrames(int center, int surround) {
  McFrameLayout layout;
  layout.center = center;
  layout.surround = surround;
  layout.lfe = 0;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 3; ++i) {
    McFrame f = WriteMcFrame(layout);
    bytes.insert(bytes.end(), f.bytes.begin(), f.bytes.end());
  }
  return bytes;
}

TEST_F(MpegAudioProbe, SecondStereoProgrammeByRequest) {
  struct Case {
    int32_t audioMode;
    int center, surround;
    int32_t source, delivered;
    uint16_t tag;
    uint32_t mask;
  } cases[] = {
      {3, 0, 3, 4, 4, 0xFFFE, 51},  // 2/2 asked for, four channels to the wrapper
      {3, 1, 3, 4, 4, 0xFFFE, 51}, {1, 0, 3, 4, 2, 1, 0},  // 2/0: the first programme alone
      {4, 0, 3, 4, 2, 1, 0},                               // AC-3 layouts: capped at two
      {3, 2, 3, 2, 2, 1, 0},  // a centre channel: not a second programme
      {3, 0, 2, 2, 2, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "mode " << c.audioMode << " centre " << c.center << " surround " << c.surround);
    ResetDecodedAudioFormat();
    ByteQueueGet(gReader.audioQueue, nullptr, gReader.audioQueue->stored.load());
    RequestAudioDecodeFormat(c.audioMode);
    std::vector<uint8_t> frames = SecondProgrammeFrames(c.center, c.surround);
    ASSERT_GE(frames.size(), 1728u);
    ByteQueuePut(gReader.audioQueue, frames.data(), static_cast<uint32_t>(frames.size()));
    ProbeMpegAudioFormat();
    EXPECT_EQ(gDecodedAudio.sourceChannelCount, c.source);
    EXPECT_EQ(gMpegOutputChannels, c.delivered);
    EXPECT_EQ(gDecodedAudio.wave.formatTag, c.tag);
    EXPECT_EQ(gDecodedAudio.wave.channels, c.delivered);
    EXPECT_EQ(gDecodedAudio.wave.channelMask, c.mask);
  }
}

// Four delivered channels need the MPEG audio wrapper: without it the start
// refuses with the missing library's code and leaves no queue behind.
TEST_F(MpegAudioProbe, FourChannelDeliveryWithoutTheWrapperIsRefused) {
  RequestAudioDecodeFormat(3);
  std::vector<uint8_t> frames = SecondProgrammeFrames(0, 3);
  ByteQueuePut(gReader.audioQueue, frames.data(), static_cast<uint32_t>(frames.size()));
  ProbeMpegAudioFormat();
  ASSERT_EQ(gMpegOutputChannels, 4);
  const char* name = gMpegAudioDecoderWrapperName;
  gMpegAudioDecoderWrapperName = "no_such_wrapper.dll";
  EXPECT_EQ(StartMpegAudioDecoder(), -15);
  gMpegAudioDecoderWrapperName = name;
  EXPECT_EQ(GetJobResult(), -15);
  StopMpegAudioDecoder();
  EXPECT_EQ(gPcmQueue, nullptr);
}

// The wrapper thread's input buffer: a quarter of a second of the stream,
// but never too small for a whole frame (free format, a variable-rate
// stream that starts low).
TEST(MpegAudioWrapperBuffers, InputHoldsTwoOfTheLongestFrames) {
  EXPECT_EQ(WrapperInputBufferBytes(0), 4096u);
  EXPECT_EQ(WrapperInputBufferBytes(32000), 4096u);
  EXPECT_EQ(WrapperInputBufferBytes(384000), 12000u);
}

}  // namespace
