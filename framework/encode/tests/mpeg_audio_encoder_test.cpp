// The MPEG audio encoder stage's rate choice, buffer sizes and a missing
// wrapper.
#include "encode/mpeg_audio_encoder.h"

#include <gtest/gtest.h>

#include "common/job_words.h"
#include "encode/ac3_encoder.h"
#include "probecommon/job_error.h"

namespace {

// The expected rates show the request being cut to whole kbit/s before the table is searched:
// 160500 counts as 160 and stays there, while 100000 moves up to 112. Requests above the table end
// at 384, and 0 takes the lowest entry, 32.
TEST(MpegAudioEncoderRates, TableRateAndChannelLimits) {
  const struct {
    int32_t bitRate, kbps;
  } table[] = {{100000, 112}, {500000, 384}, {32000, 32}, {0, 32}, {384999, 384}, {160500, 160}};
  for (const auto& c : table) {
    SetMpegAudioBitRate(c.bitRate);
    EXPECT_EQ(gMpegAudioBitRate, c.kbps) << c.bitRate;
  }
  // Some rates move up for two channels (80 to 96), one channel comes down from 256 to 192, and
  // count 6 leaves 32 alone.
  const struct {
    int32_t channels, in, out;
  } clamps[] = {{4, 96, 128}, {4, 160, 192}, {3, 112, 128}, {4, 384, 384}, {2, 80, 96},
                {2, 48, 64},  {1, 256, 192}, {1, 32, 32},   {6, 32, 32}};
  for (const auto& c : clamps) {
    int32_t kbps = c.in;
    ClampMpegAudioBitRate(c.channels, &kbps);
    EXPECT_EQ(kbps, c.out) << c.channels << " " << c.in;
  }
  // The rate is a global that outlives this test, so 384 is put back.
  SetMpegAudioBitRate(384000);
}

TEST(MpegAudioEncoderBuffers, TwoFramesEachWay) {
  // A frame of 1,152 samples lasts 24 ms at 48 kHz; 384 kbit/s makes that 1,152 bytes, and two
  // frames 2,304.
  EXPECT_EQ(MpegAudioOutputBufferBytes(384, 48000), 2304u);
  EXPECT_EQ(MpegAudioOutputBufferBytes(256, 44100), (256 * 1152000 / 44100) / 8 * 2u);
  // Two frames of 1,152 samples at 8 bytes each.
  EXPECT_EQ(MpegAudioInputBufferBytes(8), 18432u);
}

TEST(MpegAudioEncoderLibrary, MissingWrapperIsADllLoadError) {
  const char* name = gMpegAudioEncoderLibraryName;
  gMpegAudioEncoderLibraryName = "no_such_encoder.dll";
  ClearJobError();
  EXPECT_EQ(StartMpegAudioEncoder(4, 48000), -15);
  gMpegAudioEncoderLibraryName = name;
  // A failed start must still leave the done word at 1.
  EXPECT_EQ(gAudioEncoderDone.load(), 1);
  ClearJobError();
}

}  // namespace
