#include "settings/output_stream_params.h"

#include <gtest/gtest.h>

namespace mp2 {
namespace {

// A completed 720x480 29.97i MPEG-2 program-stream job at 8 Mbit/s with
// Layer II stereo at 224 kbit/s.
Mp2JobSettings Settings() {
  Mp2JobSettings s{};
  int32_t* w = s.w;
  w[jsw::kContainer] = 5;
  w[jsw::kVideoKind] = 2;
  w[jsw::kDurationFrames] = 300;
  w[jsw::kWidth] = 720;
  w[jsw::kHeight] = 480;
  w[jsw::kAspect] = 2;
  w[jsw::kFrameRateCode] = 4;
  w[jsw::kBitRate] = 20000;
  w[jsw::kProfileLevel] = 0x48;
  w[jsw::kTopFieldFirst] = 1;
  w[jsw::kLayerCode] = 2;
  w[jsw::kBitRateIndex] = 11;
  w[jsw::kSamplingCode] = 1;
  w[jsw::kIntraDc] = 9;
  w[jsw::kGopLength] = 15;
  w[jsw::kAnchorDistance] = 3;
  w[jsw::kEncoderPreset] = 2;
  w[jsw::kPmtPid] = 0x100;
  w[jsw::kPcrPid] = 0x1001;
  w[jsw::kVideoPid] = 0x1011;
  w[jsw::kAudioPid] = 0x1100;
  w[jsw::kSeparatePcr] = 1;
  w[jsw::kMuxFactor] = 7;
  return s;
}

TEST(BuildOutputStreamParams, ConstantRateProgramStream) {
  OutputStreamParams r;
  const char path[] = "/tmp/out.mpg";
  ASSERT_EQ(BuildOutputStreamParams(r, Settings(), path, 1, 1, 0), 1);
  EXPECT_EQ(r.outputPath, path);
  EXPECT_EQ(r.mpeg2Switch, 1);
  EXPECT_EQ(r.rateControlSwitch, 0);
  EXPECT_EQ(r.bitRate, 8000000);
  EXPECT_EQ(r.profile, 4);
  EXPECT_EQ(r.level, 8);
  EXPECT_EQ(r.fieldOrder, 1);
  EXPECT_EQ(r.intraDcPrecision, 9);
  EXPECT_EQ(r.gopLength, 15);
  EXPECT_EQ(r.gopSourcePictures, 15);
  EXPECT_EQ(r.encoderFlags, 256);
  EXPECT_EQ(r.audioBitRate, 224000);
  EXPECT_EQ(r.sampleRate, 48000);
  EXPECT_EQ(r.layer, 2);
  EXPECT_EQ(r.crcSwitch, 1);
  EXPECT_EQ(r.muxMode, 0);
  EXPECT_EQ(r.packSize, 2048);
  EXPECT_EQ(r.muxFlagByte, 1);
  EXPECT_EQ(r.pmtPid, 0);  // PIDs only for a transport stream
}

TEST(BuildOutputStreamParams, VariableRateBudget) {
  struct Case {
    int32_t frames;
    int32_t budget;
  };
  // Peak 15 Mbit/s, average 10 Mbit/s at 29.97 frames.
  const Case cases[] = {
      {10, 6250000},             // under the five-second floor
      {107893, 135000000},       // one hour: 3600 s x 3 / 100 = 108
      {1078920000, 2000000000},  // capped
  };
  for (const Case& c : cases) {
    Mp2JobSettings s = Settings();
    s.w[jsw::kVariableRate] = kVariableRateMarker;
    s.w[jsw::kBitRate] = 37500;
    s.w[jsw::kDurationFrames] = c.frames;
    OutputStreamParams r;
    ASSERT_EQ(BuildOutputStreamParams(r, s, nullptr, 1, 0, 0), 1);
    EXPECT_EQ(r.bitRate, 10000000);
    EXPECT_EQ(r.rateControl[0], 10);
    EXPECT_EQ(r.rateControl[1], 15000000);
    EXPECT_EQ(r.rateControl[3], c.budget) << c.frames;
    EXPECT_EQ(r.rateControl[4], c.budget);
    EXPECT_EQ(r.muxFlagByte, 0);  // variable-rate program stream
  }
}

TEST(BuildOutputStreamParams, Refusals) {
  struct Case {
    const char* name;
    int word;
    int32_t value;
    int word2;
    int32_t value2;
    int32_t split;
    int32_t result;
  };
  const Case cases[] = {
      {"low level above 4 Mbit/s", jsw::kProfileLevel, 0x4A, jsw::kBitRate, 10001, 0, -10},
      {"low level at 4 Mbit/s", jsw::kProfileLevel, 0x4A, jsw::kBitRate, 10000, 0, 1},
      {"main level above 15 Mbit/s", jsw::kBitRate, 37501, -1, 0, 0, -10},
      {"unknown level counts as main", jsw::kProfileLevel, 0x45, jsw::kBitRate, 37500, 0, 1},
      {"high-1440 above 60 Mbit/s", jsw::kProfileLevel, 0x46, jsw::kBitRate, 150001, 0, -10},
      {"high above 80 Mbit/s", jsw::kProfileLevel, 0x44, jsw::kBitRate, 200001, 0, -10},
      {"MPEG-1 in a transport stream", jsw::kVideoKind, 1, jsw::kContainer, 6, 0, -10},
      {"Layer II stereo at index 1", jsw::kBitRateIndex, 1, -1, 0, 0, -10},
      {"Layer II mono at index 14", jsw::kBitRateIndex, 14, jsw::kMode, 3, 0, -10},
      {"Layer II mono at index 5", jsw::kBitRateIndex, 5, jsw::kMode, 3, 0, 1},
      {"bit-rate index 15", jsw::kBitRateIndex, 15, jsw::kLayerCode, 1, 0, -10},
      {"layer code 0", jsw::kLayerCode, 0, -1, 0, 0, -10},
      {"video PID = audio PID", jsw::kContainer, 6, jsw::kAudioPid, 0x1011, 0, -10},
      {"PMT PID = video PID", jsw::kContainer, 6, jsw::kPmtPid, 0x1011, 0, -10},
      {"PMT PID = audio PID", jsw::kContainer, 6, jsw::kPmtPid, 0x1100, 0, -10},
      {"PCR PID = PMT PID", jsw::kContainer, 6, jsw::kPcrPid, 0x100, 0, -10},
      {"split pair onto the video PID", jsw::kContainer, 6, jsw::kVideoPid, 0x1101, 1, -10},
      {"split pair onto the PMT PID", jsw::kContainer, 6, jsw::kPmtPid, 0x1101, 1, -10},
      {"no split, neighbouring PIDs", jsw::kContainer, 6, jsw::kVideoPid, 0x1101, 0, 1},
  };
  for (const Case& c : cases) {
    Mp2JobSettings s = Settings();
    s.w[c.word] = c.value;
    if (c.word2 >= 0) s.w[c.word2] = c.value2;
    OutputStreamParams r;
    EXPECT_EQ(BuildOutputStreamParams(r, s, nullptr, 1, 1, c.split), c.result) << c.name;
  }
}

TEST(BuildOutputStreamParams, TransportStreamWords) {
  Mp2JobSettings s = Settings();
  s.w[jsw::kContainer] = 6;
  s.w[jsw::kProtection] = 1;
  s.w[jsw::kSamplingCode] = 0;
  s.w[jsw::kLayerCode] = 1;
  s.w[jsw::kBitRateIndex] = 14;
  OutputStreamParams r;
  ASSERT_EQ(BuildOutputStreamParams(r, s, nullptr, 1, 1, 0), 1);
  EXPECT_EQ(r.muxMode, 5);
  EXPECT_EQ(r.pmtPid, 0x100);
  EXPECT_EQ(r.pcrPid, 0x1001);
  EXPECT_EQ(r.videoPid, 0x1011);
  EXPECT_EQ(r.audioPid, 0x1100);
  EXPECT_EQ(r.separatePcr, 1);
  EXPECT_EQ(r.muxFactor, 7);
  EXPECT_EQ(r.layer, 3);
  EXPECT_EQ(r.audioBitRate, 320000);
  EXPECT_EQ(r.sampleRate, 44100);
  EXPECT_EQ(r.crcSwitch, 0);
}

OutputStreamParams Progressive(int32_t code, int32_t gop, int32_t anchor) {
  Mp2JobSettings s = Settings();
  s.w[jsw::kProgressive] = 1;
  s.w[jsw::kFrameRateCode] = code;
  s.w[jsw::kGopLength] = gop;
  s.w[jsw::kAnchorDistance] = anchor;
  OutputStreamParams r;
  EXPECT_EQ(BuildOutputStreamParams(r, s, nullptr, 1, 1, 0), 1);
  return r;
}

TEST(ApplyPulldownMode, Table) {
  struct Case {
    int32_t mode, code, gop, anchor;
    int32_t result, newCode, newGop, sourcePictures, newAnchor, repeat, pulldown, period;
    uint8_t progressive;
  };
  const Case cases[] = {
      // Interlaced pulldown of 23.976 with N 12.
      {2, 1, 12, 3, 1, 4, 15, 12, 3, 3, 1, 1126125, 0},
      {2, 2, 24, 3, 1, 5, 30, 24, 3, 3, 1, 1125000, 0},
      {2, 3, 12, 3, 1, 3, 12, 12, 3, 0, 0, 1080000, 0},
      {2, 4, 12, 3, 1, 4, 15, 15, 3, 0, 0, 900900, 0},  // 12 / 15 is 0: 15
      {2, 5, 30, 3, 1, 5, 30, 30, 3, 0, 0, 900000, 0},
      // Frame repetition; M 4 does not divide six source pictures.
      {1, 3, 12, 4, 1, 6, 12, 6, 3, 4, 0, 1080000, 1},
      {1, 1, 12, 3, 1, 7, 15, 6, 3, 6, 1, 1126125, 1},
      {1, 2, 24, 2, 1, 8, 30, 12, 2, 6, 1, 1125000, 1},
      {1, 4, 30, 3, 1, 7, 24, 12, 3, 4, 0, 900900, 1},
      {1, 5, 10, 3, 1, 8, 12, 6, 3, 4, 0, 900000, 1},  // 10 / 15 is 0: 6
      {1, 6, 12, 3, -10, 0, 0, 0, 0, 0, 0, 0, 0},
      {2, 7, 12, 3, -10, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    OutputStreamParams r = Progressive(c.code, c.gop, c.anchor);
    ASSERT_EQ(ApplyPulldownMode(r, c.mode), c.result) << c.mode << " " << c.code;
    if (c.result != 1) continue;
    EXPECT_EQ(r.frameRateCode, c.newCode) << c.mode << " " << c.code;
    EXPECT_EQ(r.gopLength, c.newGop) << c.mode << " " << c.code;
    EXPECT_EQ(r.gopSourcePictures, c.sourcePictures) << c.mode << " " << c.code;
    EXPECT_EQ(r.anchorDistance, c.newAnchor) << c.mode << " " << c.code;
    EXPECT_EQ(r.repeatPattern, c.repeat);
    EXPECT_EQ(r.pulldownFlag, c.pulldown);
    EXPECT_EQ(r.sourceFramePeriod, c.period);
    EXPECT_EQ(r.progressive, c.progressive);
    EXPECT_EQ(r.fieldOrder, c.progressive ? 0 : 1);
    EXPECT_EQ(r.frameRepeatSwitch, 1);
  }
}

TEST(ApplyPulldownMode, LevelsAndRefusals) {
  OutputStreamParams r = Progressive(3, 12, 3);
  ASSERT_EQ(ApplyPulldownMode(r, 1), 1);
  EXPECT_EQ(r.level, 6);
  EXPECT_EQ(r.vbvSize, 229376);

  Mp2JobSettings low = Settings();
  low.w[jsw::kProgressive] = 1;
  low.w[jsw::kFrameRateCode] = 3;
  low.w[jsw::kProfileLevel] = 0x4A;
  low.w[jsw::kBitRate] = 5000;
  ASSERT_EQ(BuildOutputStreamParams(r, low, nullptr, 1, 1, 0), 1);
  ASSERT_EQ(ApplyPulldownMode(r, 1), 1);
  EXPECT_EQ(r.level, 6);
  EXPECT_EQ(r.vbvSize, 59392);
  // Interlaced pulldown steps a low level up by picture height.
  ASSERT_EQ(BuildOutputStreamParams(r, low, nullptr, 1, 1, 0), 1);
  ASSERT_EQ(ApplyPulldownMode(r, 2), 1);
  EXPECT_EQ(r.level, 8);

  Mp2JobSettings interlaced = Settings();
  ASSERT_EQ(BuildOutputStreamParams(r, interlaced, nullptr, 1, 1, 0), 1);
  EXPECT_EQ(ApplyPulldownMode(r, 1), -10);
  EXPECT_EQ(ApplyPulldownMode(r, 2), -10);
  EXPECT_EQ(ApplyPulldownMode(r, 0), 1);
  EXPECT_EQ(ApplyPulldownMode(r, 3), 1);
}

OutputStreamParams Record(int32_t w, int32_t h, int32_t aspect, int32_t code, bool progressive) {
  Mp2JobSettings s = Settings();
  s.w[jsw::kWidth] = w;
  s.w[jsw::kHeight] = h;
  s.w[jsw::kAspect] = aspect;
  s.w[jsw::kFrameRateCode] = code;
  s.w[jsw::kProgressive] = progressive ? 1 : 0;
  s.w[jsw::kProfileLevel] = 0x46;
  OutputStreamParams r;
  EXPECT_EQ(BuildOutputStreamParams(r, s, nullptr, 1, 1, 0), 1);
  return r;
}

TEST(ApplyHdvOutputPreset, SmallPresetRows) {
  struct Case {
    int32_t w, h, aspect, code;
    int32_t result, newCode, rate, vbv, gop, sourcePictures, level, repeat, pulldown;
  };
  const Case cases[] = {
      {720, 480, 2, 7, 1, 7, 18000000, 225280, 12, 12, 6, 0, 0},
      {720, 480, 2, 4, -10, 0, 0, 0, 0, 0, 0, 0, 0},
      {720, 576, 2, 6, 1, 6, 18000000, 225280, 12, 12, 6, 0, 0},
      {720, 576, 3, 3, 1, 6, 18000000, 538624, 12, 6, 6, 4, 0},
      {1280, 720, 3, 4, 1, 4, 18300000, 458752, 6, 6, 6, 0, 0},
      {1280, 720, 3, 1, 1, 7, 18300000, 573440, 15, 6, 6, 6, 1},
      {1280, 720, 3, 3, 1, 6, 18300000, 550912, 12, 6, 6, 4, 0},
      {1280, 720, 3, 6, 1, 6, 18300000, 739328, 12, 12, 4, 0, 0},
      {1280, 720, 3, 7, 1, 7, 18300000, 616448, 12, 12, 4, 0, 0},
      {1280, 720, 2, 7, -10, 0, 0, 0, 0, 0, 0, 0, 0},
      {1280, 720, 3, 8, -10, 0, 0, 0, 0, 0, 0, 0, 0},
      {1440, 1080, 3, 4, -10, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    OutputStreamParams r = Record(c.w, c.h, c.aspect, c.code, true);
    ASSERT_EQ(ApplyHdvOutputPreset(r, 1), c.result) << c.w << "x" << c.h << " code " << c.code;
    if (c.result != 1) continue;
    EXPECT_EQ(r.frameRateCode, c.newCode);
    EXPECT_EQ(r.bitRate, c.rate);
    EXPECT_EQ(r.vbvSize, c.vbv);
    EXPECT_EQ(r.gopLength, c.gop);
    EXPECT_EQ(r.gopSourcePictures, c.sourcePictures);
    EXPECT_EQ(r.level, c.level);
    EXPECT_EQ(r.repeatPattern, c.repeat);
    EXPECT_EQ(r.pulldownFlag, c.pulldown);
    EXPECT_EQ(r.frameRepeatSwitch, c.newCode != c.code ? 1 : 0);
    EXPECT_EQ(r.anchorDistance, 3);
    EXPECT_EQ(r.encoderFlags, 368);
    EXPECT_EQ(r.muxMode, 6);
    EXPECT_EQ(r.muxFlagByte, 1);
    EXPECT_EQ(r.intraDcPrecision, 8);
    EXPECT_EQ(r.audioBitRate, 384000);
    EXPECT_EQ(r.crcSwitch, 1);
  }
  OutputStreamParams interlaced = Record(720, 480, 2, 7, false);
  EXPECT_EQ(ApplyHdvOutputPreset(interlaced, 1), -10);
}

TEST(ApplyHdvOutputPreset, Preset1080) {
  struct Case {
    int32_t w, h, aspect, code;
    bool progressive;
    int32_t result, newCode, gop, sourcePictures, repeat, pulldown, frameRepeat;
  };
  const Case cases[] = {
      {1440, 1080, 3, 4, false, 1, 4, 15, 15, 0, 0, 0},
      {1440, 1080, 3, 3, false, 1, 3, 12, 12, 0, 0, 0},
      {1440, 1080, 3, 1, false, -10, 0, 0, 0, 0, 0, 0},
      {1440, 1080, 3, 1, true, 1, 4, 15, 12, 3, 1, 1},
      {1440, 1080, 3, 3, true, 1, 3, 12, 12, 0, 0, 1},
      {1440, 1080, 3, 4, true, 1, 4, 15, 15, 0, 0, 1},
      {1440, 1080, 3, 7, true, -10, 0, 0, 0, 0, 0, 0},
      {1440, 1080, 2, 4, false, -10, 0, 0, 0, 0, 0, 0},
      {1920, 1080, 3, 4, false, -10, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    OutputStreamParams r = Record(c.w, c.h, c.aspect, c.code, c.progressive);
    ASSERT_EQ(ApplyHdvOutputPreset(r, 2), c.result) << c.code << " " << c.progressive;
    if (c.result != 1) continue;
    EXPECT_EQ(r.frameRateCode, c.newCode);
    EXPECT_EQ(r.gopLength, c.gop);
    EXPECT_EQ(r.gopSourcePictures, c.sourcePictures);
    EXPECT_EQ(r.repeatPattern, c.repeat);
    EXPECT_EQ(r.pulldownFlag, c.pulldown);
    EXPECT_EQ(r.frameRepeatSwitch, c.frameRepeat);
    EXPECT_EQ(r.progressive, 0);
    EXPECT_EQ(r.fieldOrder, 1);
    EXPECT_EQ(r.bitRate, 25000000);
    EXPECT_EQ(r.vbvSize, 917504);
    EXPECT_EQ(r.level, 6);
    EXPECT_EQ(r.encoderFlags, 352);
    EXPECT_EQ(r.intraDcPrecision, 10);
    EXPECT_EQ(r.displayExtensionSwitch, 1);
    EXPECT_EQ(r.displayExtension[4], 1440);
    EXPECT_EQ(r.displayExtension[5], 1080);
    EXPECT_EQ(r.muxMode, 7);
  }
  OutputStreamParams untouched = Record(720, 480, 2, 4, false);
  ASSERT_EQ(ApplyHdvOutputPreset(untouched, 0), 1);
  EXPECT_EQ(untouched.muxMode, 0);
  EXPECT_EQ(untouched.audioBitRate, 224000);
}

}  // namespace
}  // namespace mp2
