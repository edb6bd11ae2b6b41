/*
 * Checks how completed job settings become the output record, and how pulldown modes and HDV
 * presets then rewrite that record. BuildOutputStreamParams has to run first, since it converts
 * units, splits packed words and refuses combinations with -10. ApplyPulldownMode and
 * ApplyHdvOutputPreset change the finished record in place, so a test that tries another mode on
 * the same source builds it again. The helpers start from one valid job and vary a few words,
 * which ties a refusal to the words that were changed.
 */
#include "settings/output_stream_params.h"

#include <gtest/gtest.h>

namespace mp2 {
namespace {

// A completed 720x480 29.97i MPEG-2 program-stream job at 8 Mbit/s with
// Layer II stereo at 224 kbit/s.
Mp2JobSettings Settings() {
  Mp2JobSettings s{};
  int32_t* w = s.words;
  w[Mp2JobSettings::kContainer] = 5;
  w[Mp2JobSettings::kVideoKind] = 2;
  w[Mp2JobSettings::kDurationFrames] = 300;
  w[Mp2JobSettings::kWidth] = 720;
  w[Mp2JobSettings::kHeight] = 480;
  w[Mp2JobSettings::kAspectCode] = 2;
  w[Mp2JobSettings::kFrameRateCode] = 4;
  // In units of 400 bit/s: 20000 x 400 = 8000000.
  w[Mp2JobSettings::kBitRate400] = 20000;
  // The high digit is the profile (4) and the low digit the level (8); the record holds them
  // separately.
  w[Mp2JobSettings::kProfileLevel] = 0x48;
  w[Mp2JobSettings::kTopFieldFirst] = 1;
  w[Mp2JobSettings::kAudioLayer] = 2;
  // Index 11 is 224 kbit/s in Layer II, but another rate in the other layers, so it must be read
  // together with the layer code.
  w[Mp2JobSettings::kAudioBitRateIndex] = 11;
  w[Mp2JobSettings::kAudioSamplingCode] = 1;
  w[Mp2JobSettings::kIntraDcPrecision] = 9;
  w[Mp2JobSettings::kGopLength] = 15;
  w[Mp2JobSettings::kAnchorDistance] = 3;
  w[Mp2JobSettings::kEncoderPreset] = 2;
  // The four PIDs must differ once the container is a transport stream; the refusal cases below
  // make them collide one pair at a time.
  w[Mp2JobSettings::kPmtPid] = 0x100;
  w[Mp2JobSettings::kPcrPid] = 0x1001;
  w[Mp2JobSettings::kVideoPid] = 0x1011;
  w[Mp2JobSettings::kAudioPid] = 0x1100;
  w[Mp2JobSettings::kSeparatePcr] = 1;
  w[Mp2JobSettings::kMuxFactor] = 7;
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
  // Without pulldown each coded picture comes from one source picture, so both counts agree.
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

// The budget is in bytes at the average rate, which is two thirds of the peak. It covers 3 percent
// of the running time but at least five seconds: 5 x 10000000 / 8 = 6250000. An hour gives 108 x
// 10000000 / 8 = 135000000. The cap of 2000000000 keeps the result within 32 bits.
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
    s.words[Mp2JobSettings::kVariableRate] = kVariableRateMarker;
    s.words[Mp2JobSettings::kBitRate400] = 37500;
    // 107893 frames is the smallest count that fills 3600 whole seconds at 29.97; one frame fewer
    // lasts 3599.996 s.
    s.words[Mp2JobSettings::kDurationFrames] = c.frames;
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

// Each case changes one or two words of the valid job. Rate limits are inclusive: at level 10 the
// word 10000 (4000000 bit/s) passes and 10001 (4000400 bit/s) is refused. With the split switch
// on, the audio occupies its own PID and the next one, so 0x1101 collides with audio at 0x1100;
// without it the same PID is free.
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
      {"low level above 4 Mbit/s", Mp2JobSettings::kProfileLevel, 0x4A, Mp2JobSettings::kBitRate400,
       10001, 0, -10},
      {"low level at 4 Mbit/s", Mp2JobSettings::kProfileLevel, 0x4A, Mp2JobSettings::kBitRate400,
       10000, 0, 1},
      {"main level above 15 Mbit/s", Mp2JobSettings::kBitRate400, 37501, -1, 0, 0, -10},
      {"unknown level counts as main", Mp2JobSettings::kProfileLevel, 0x45,
       Mp2JobSettings::kBitRate400, 37500, 0, 1},
      {"high-1440 above 60 Mbit/s", Mp2JobSettings::kProfileLevel, 0x46,
       Mp2JobSettings::kBitRate400, 150001, 0, -10},
      {"high above 80 Mbit/s", Mp2JobSettings::kProfileLevel, 0x44, Mp2JobSettings::kBitRate400,
       200001, 0, -10},
      {"MPEG-1 in a transport stream", Mp2JobSettings::kVideoKind, 1, Mp2JobSettings::kContainer, 6,
       0, -10},
      {"Layer II stereo at index 1", Mp2JobSettings::kAudioBitRateIndex, 1, -1, 0, 0, -10},
      {"Layer II mono at index 14", Mp2JobSettings::kAudioBitRateIndex, 14,
       Mp2JobSettings::kAudioChannelMode, 3, 0, -10},
      {"Layer II mono at index 5", Mp2JobSettings::kAudioBitRateIndex, 5,
       Mp2JobSettings::kAudioChannelMode, 3, 0, 1},
      {"bit-rate index 15", Mp2JobSettings::kAudioBitRateIndex, 15, Mp2JobSettings::kAudioLayer, 1,
       0, -10},
      {"layer code 0", Mp2JobSettings::kAudioLayer, 0, -1, 0, 0, -10},
      {"video PID = audio PID", Mp2JobSettings::kContainer, 6, Mp2JobSettings::kAudioPid, 0x1011, 0,
       -10},
      {"PMT PID = video PID", Mp2JobSettings::kContainer, 6, Mp2JobSettings::kPmtPid, 0x1011, 0,
       -10},
      {"PMT PID = audio PID", Mp2JobSettings::kContainer, 6, Mp2JobSettings::kPmtPid, 0x1100, 0,
       -10},
      {"PCR PID = PMT PID", Mp2JobSettings::kContainer, 6, Mp2JobSettings::kPcrPid, 0x100, 0, -10},
      {"split pair onto the video PID", Mp2JobSettings::kContainer, 6, Mp2JobSettings::kVideoPid,
       0x1101, 1, -10},
      {"split pair onto the PMT PID", Mp2JobSettings::kContainer, 6, Mp2JobSettings::kPmtPid,
       0x1101, 1, -10},
      {"no split, neighbouring PIDs", Mp2JobSettings::kContainer, 6, Mp2JobSettings::kVideoPid,
       0x1101, 0, 1},
  };
  for (const Case& c : cases) {
    Mp2JobSettings s = Settings();
    s.words[c.word] = c.value;
    // A word2 of -1 means the case changes only one word, and it must not be used as an index.
    if (c.word2 >= 0) s.words[c.word2] = c.value2;
    OutputStreamParams r;
    EXPECT_EQ(BuildOutputStreamParams(r, s, nullptr, 1, 1, c.split), c.result) << c.name;
  }
}

// Container 6 brings the PIDs into the record, which a program stream leaves at 0.
TEST(BuildOutputStreamParams, TransportStreamWords) {
  Mp2JobSettings s = Settings();
  s.words[Mp2JobSettings::kContainer] = 6;
  s.words[Mp2JobSettings::kAudioProtection] = 1;
  s.words[Mp2JobSettings::kAudioSamplingCode] = 0;
  s.words[Mp2JobSettings::kAudioLayer] = 1;
  s.words[Mp2JobSettings::kAudioBitRateIndex] = 14;
  OutputStreamParams r;
  ASSERT_EQ(BuildOutputStreamParams(r, s, nullptr, 1, 1, 0), 1);
  EXPECT_EQ(r.muxMode, 5);
  EXPECT_EQ(r.pmtPid, 0x100);
  EXPECT_EQ(r.pcrPid, 0x1001);
  EXPECT_EQ(r.videoPid, 0x1011);
  EXPECT_EQ(r.audioPid, 0x1100);
  EXPECT_EQ(r.separatePcr, 1);
  EXPECT_EQ(r.muxFactor, 7);
  // The layer code counts backwards, as in the MPEG audio header: code 1 is Layer III, and index
  // 14 then means 320 kbit/s instead of the 384 of Layer II.
  EXPECT_EQ(r.layer, 3);
  EXPECT_EQ(r.audioBitRate, 320000);
  EXPECT_EQ(r.sampleRate, 44100);
  // The protection word has the opposite sense to the switch: 1 means no CRC, while 0 in the
  // program-stream test turns it on.
  EXPECT_EQ(r.crcSwitch, 0);
}

// Builds a progressive record for the pulldown tests. It uses EXPECT because a gtest ASSERT can
// only be used in a function returning void; a failed build is reported, but the record is still
// returned.
OutputStreamParams Progressive(int32_t code, int32_t gop, int32_t anchor) {
  Mp2JobSettings s = Settings();
  s.words[Mp2JobSettings::kProgressive] = 1;
  s.words[Mp2JobSettings::kFrameRateCode] = code;
  s.words[Mp2JobSettings::kGopLength] = gop;
  s.words[Mp2JobSettings::kAnchorDistance] = anchor;
  OutputStreamParams r;
  EXPECT_EQ(BuildOutputStreamParams(r, s, nullptr, 1, 1, 0), 1);
  return r;
}

// Mode 2 makes interlaced output. From 23.976 or 24 frames it turns four pictures into five
// frames, so 12 source pictures fill a group of 15. Mode 1 repeats whole frames up to 50 or 60 Hz:
// each source picture is shown twice, or 2.5 times on average from 24, so 6 pictures fill 12 or 15
// frames. Source rates of 50 Hz and above are refused in both modes.
TEST(ApplyPulldownMode, Table) {
  struct Case {
    int32_t mode, code, gop, anchor;
    int32_t result, newCode, newGop, sourcePictures, newAnchor, repeat, pulldown, period;
    uint8_t progressive;
  };
  // In mode 1 the source pictures are 6 per whole 12 or 15 pictures of the old group, and at least
  // 6: 30 / 15 = 2 gives 12. The anchor distance falls back to 3 if it does not divide that count.
  // The period is that of the source rate in 27 MHz ticks: 27000000 x 1001 / 24000 = 1126125.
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
    // Refused rows carry zeros as filler, so there is nothing further to compare.
    if (c.result != 1) continue;
    EXPECT_EQ(r.frameRateCode, c.newCode) << c.mode << " " << c.code;
    EXPECT_EQ(r.gopLength, c.newGop) << c.mode << " " << c.code;
    EXPECT_EQ(r.gopSourcePictures, c.sourcePictures) << c.mode << " " << c.code;
    EXPECT_EQ(r.anchorDistance, c.newAnchor) << c.mode << " " << c.code;
    EXPECT_EQ(r.repeatPattern, c.repeat);
    EXPECT_EQ(r.pulldownFlag, c.pulldown);
    EXPECT_EQ(r.sourceFramePeriod, c.period);
    EXPECT_EQ(r.progressive, c.progressive);
    // Only the interlaced mode keeps a field order; repeated whole frames are progressive and have
    // none.
    EXPECT_EQ(r.fieldOrder, c.progressive ? 0 : 1);
    EXPECT_EQ(r.frameRepeatSwitch, 1);
  }
}

// Repeating frames up to 50 Hz exceeds what level 8 allows, so the level becomes 6. The VBV size
// stays at the limit of the level the record came from: 229376 bytes are the 1835008 bits of level
// 8.
TEST(ApplyPulldownMode, LevelsAndRefusals) {
  OutputStreamParams r = Progressive(3, 12, 3);
  ASSERT_EQ(ApplyPulldownMode(r, 1), 1);
  EXPECT_EQ(r.level, 6);
  EXPECT_EQ(r.vbvSize, 229376);

  Mp2JobSettings low = Settings();
  low.words[Mp2JobSettings::kProgressive] = 1;
  low.words[Mp2JobSettings::kFrameRateCode] = 3;
  low.words[Mp2JobSettings::kProfileLevel] = 0x4A;
  low.words[Mp2JobSettings::kBitRate400] = 5000;
  // The record is filled afresh because the mode above has already changed its frame rate and
  // level.
  ASSERT_EQ(BuildOutputStreamParams(r, low, nullptr, 1, 1, 0), 1);
  ASSERT_EQ(ApplyPulldownMode(r, 1), 1);
  EXPECT_EQ(r.level, 6);
  // Again the limit of the original level: 59392 x 8 = 475136 bits, which belongs to level 10.
  EXPECT_EQ(r.vbvSize, 59392);
  // Interlaced pulldown steps a low level up by picture height.
  ASSERT_EQ(BuildOutputStreamParams(r, low, nullptr, 1, 1, 0), 1);
  ASSERT_EQ(ApplyPulldownMode(r, 2), 1);
  // 480 lines are more than the 288 of level 10, while the output rate of 25 Hz still fits level
  // 8.
  EXPECT_EQ(r.level, 8);

  Mp2JobSettings interlaced = Settings();
  ASSERT_EQ(BuildOutputStreamParams(r, interlaced, nullptr, 1, 1, 0), 1);
  EXPECT_EQ(ApplyPulldownMode(r, 1), -10);
  EXPECT_EQ(ApplyPulldownMode(r, 2), -10);
  // Modes 0 and 3 ask for no pulldown, so an interlaced record is accepted here although modes 1
  // and 2 have just refused it.
  EXPECT_EQ(ApplyPulldownMode(r, 0), 1);
  EXPECT_EQ(ApplyPulldownMode(r, 3), 1);
}

// Builds the input for the preset tests at level 6. The build itself must succeed, even for
// 1920x1080, so a -10 in the tables below comes from the preset and not from this step.
OutputStreamParams Record(int32_t w, int32_t h, int32_t aspect, int32_t code, bool progressive) {
  Mp2JobSettings s = Settings();
  s.words[Mp2JobSettings::kWidth] = w;
  s.words[Mp2JobSettings::kHeight] = h;
  s.words[Mp2JobSettings::kAspectCode] = aspect;
  s.words[Mp2JobSettings::kFrameRateCode] = code;
  s.words[Mp2JobSettings::kProgressive] = progressive ? 1 : 0;
  s.words[Mp2JobSettings::kProfileLevel] = 0x46;
  OutputStreamParams r;
  EXPECT_EQ(BuildOutputStreamParams(r, s, nullptr, 1, 1, 0), 1);
  return r;
}

// Preset 1 accepts progressive 480, 576 and 720 line pictures and replaces the job's rate, VBV
// size, group and audio rate with its own. Sources at 24 or 25 Hz are repeated up: code 3 becomes
// 6 with 6 source pictures in a group of 12. The level follows the source rate too, since 1280x720
// at a native 50 Hz gets level 4, but 25 Hz repeated to 50 gets level 6.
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
    // Under this preset the switch is set only when repetition changes the frame-rate code, unlike
    // preset 2 below, where it follows the progressive source.
    EXPECT_EQ(r.frameRepeatSwitch, c.newCode != c.code ? 1 : 0);
    EXPECT_EQ(r.anchorDistance, 3);
    EXPECT_EQ(r.encoderFlags, 368);
    EXPECT_EQ(r.muxMode, 6);
    EXPECT_EQ(r.muxFlagByte, 1);
    EXPECT_EQ(r.intraDcPrecision, 8);
    EXPECT_EQ(r.audioBitRate, 384000);
    EXPECT_EQ(r.crcSwitch, 1);
  }
  // The same words as the first accepted row except for the scan, so interlacing alone causes the
  // refusal.
  OutputStreamParams interlaced = Record(720, 480, 2, 7, false);
  EXPECT_EQ(ApplyHdvOutputPreset(interlaced, 1), -10);
}

// Preset 2 accepts only 1440x1080 at 16:9 and always writes an interlaced record with the top
// field first. Progressive 23.976 goes through pulldown, 12 pictures into a group of 15, while
// interlaced material at that rate is refused. Progressive 25 and 29.97 keep their rate and only
// set the repeat switch.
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
    // 917504 x 8 = 7340032 bits, the full VBV limit of level 6.
    EXPECT_EQ(r.vbvSize, 917504);
    EXPECT_EQ(r.level, 6);
    EXPECT_EQ(r.encoderFlags, 352);
    EXPECT_EQ(r.intraDcPrecision, 10);
    EXPECT_EQ(r.displayExtensionSwitch, 1);
    EXPECT_EQ(r.displayExtension[4], 1440);
    EXPECT_EQ(r.displayExtension[5], 1080);
    EXPECT_EQ(r.muxMode, 7);
  }
  // Preset 0 means no preset: it succeeds even for a size and scan the others refuse, and the
  // program-stream multiplex and audio rate stay as built.
  OutputStreamParams untouched = Record(720, 480, 2, 4, false);
  ASSERT_EQ(ApplyHdvOutputPreset(untouched, 0), 1);
  EXPECT_EQ(untouched.muxMode, 0);
  EXPECT_EQ(untouched.audioBitRate, 224000);
}

}  // namespace
}  // namespace mp2
