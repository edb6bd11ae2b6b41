/*
 * Checks the steps that complete an output's settings: picture format and field mode, video rate
 * and level, audio rate and container word. A Job describes one source in two settings records;
 * the steps take the caller's wishes from CompletionArgs, write resolved choices back there and
 * put the output's values in the second record, where the tests read them. The picture step has to
 * run before the rate step, which takes over its PictureDecision and the completed records. Tables
 * hold one source and request per row, and a new Job is built for each row so that no result
 * carries over.
 */
#include "settings/settings_completion.h"

#include <gtest/gtest.h>

namespace mp2 {
namespace {

// The defaults form a complete source, so a test sets only what it is about: 720x480 interlaced at
// 29.97 frames (code 4), top field first.
struct Source {
  int32_t width = 720, height = 480, aspect = 2, code = 4;
  int32_t progressive = 0, topFirst = 1, videoKind = 2;
  // The rate is in units of 400 bit/s, so 20000 means 8 Mbit/s. Level codes run backwards: 10 is
  // low, 8 main, 6 high-1440 and 4 high.
  int32_t rateWord = 20000, level = 8;
};

// A job after the parameter callback: both records hold the source.
struct Job {
  Mp2JobSettings first{};
  Mp2JobSettings second{};
  CompletionArgs args{};
  PictureFormatTable formats;
  PicturePlan plan{};
  PictureDecision decision{};

  // Also clears the job error, which is not part of this struct, so a refusal in one table row
  // does not show up in the next.
  explicit Job(const Source& s) {
    ClearJobError();
    int32_t* w = first.words;
    w[Mp2JobSettings::kVideoKind] = s.videoKind;
    w[Mp2JobSettings::kWidth] = s.width;
    w[Mp2JobSettings::kHeight] = s.height;
    w[Mp2JobSettings::kAspectCode] = s.aspect;
    w[Mp2JobSettings::kFrameRateCode] = s.code;
    w[Mp2JobSettings::kBitRate400] = s.rateWord;
    // 0x40 is main profile and the low four bits are the level, so the default gives 0x48, main
    // profile at main level.
    w[Mp2JobSettings::kProfileLevel] = 0x40 + s.level;
    w[Mp2JobSettings::kProgressive] = s.progressive;
    w[Mp2JobSettings::kPictureStructure] = 3;
    w[Mp2JobSettings::kTopFieldFirst] = s.topFirst;
    w[Mp2JobSettings::kAudioLayer] = 2;
    w[Mp2JobSettings::kAudioBitRateIndex] = 10;
    // Codes 1, 2, 3 and 6 get 12 pictures and the others 15. The completion uses the same lengths
    // when it changes the frame rate: 12 after 50 to 25 frames, 15 after 29.97 to 59.94.
    w[Mp2JobSettings::kGopLength] =
        (s.code == 1 || s.code == 2 || s.code == 3 || s.code == 6) ? 12 : 15;
    // The copy comes after all writes to first. A test that changes a source word later has to
    // change it in both records.
    second = first;
    args.outputPreset = 1;
    args.audioMode = 1;
  }
  // The pair refers to this Job's own records, so what a step writes can be read from second after
  // the call.
  CompletionRecords records() { return {first, second}; }
  int32_t pictures() { return CompletePictureSettings(args, records(), formats, plan, decision); }
  // Needs pictures() to have run, because it reads the decision made there. The empty SourceRate
  // brings no measured rate, so the result comes from the record's rate word or from the caller's
  // args.
  int32_t rate() { return CompleteRateAndLevel(args, records(), decision, SourceRate{}); }
  int32_t levelCode() const { return second.words[Mp2JobSettings::kProfileLevel] & 15; }
};

TEST(CompletePictureSettings, SameFormatNeedsNoConversion) {
  Source s;
  s.aspect = 3;
  Job job(s);
  // No format or field mode was asked for, so the step picks them and writes them back to args.
  // Aspect code 3 at 720x480 gives format 3 on both sides.
  ASSERT_EQ(job.pictures(), 1);
  EXPECT_EQ(job.args.sourceFormat, 3);
  EXPECT_EQ(job.args.targetFormat, 3);
  EXPECT_EQ(job.args.sourceField, 1);
  EXPECT_EQ(job.args.targetField, 1);
  EXPECT_FALSE(job.decision.conversionNeeded);
}

TEST(CompletePictureSettings, HdvSmallPresetDoublesAnInterlacedSource) {
  Source s;
  s.aspect = 3;
  Job job(s);
  // The constructor already stored 15 for this source. Setting 12 first proves that the 15
  // expected below is written by the step and not left over.
  job.second.words[Mp2JobSettings::kGopLength] = 12;
  job.args.outputPreset = 3;
  ASSERT_EQ(job.pictures(), 1);
  EXPECT_EQ(job.args.targetFormat, 3);
  EXPECT_EQ(job.args.targetField, 3);
  EXPECT_TRUE(job.decision.conversionNeeded);
  // Flag value 2 means the doubling is on: 29.97 interlaced frames become 59.94 progressive ones,
  // so the frame rate code goes from 4 to 7.
  EXPECT_EQ(job.decision.doublingFlag, 2);
  EXPECT_EQ(job.second.words[Mp2JobSettings::kFrameRateCode], 7);
  EXPECT_EQ(job.second.words[Mp2JobSettings::kGopLength], 15);
  EXPECT_EQ(job.second.words[Mp2JobSettings::kProgressive], 1);
  EXPECT_EQ(job.second.words[Mp2JobSettings::kAspectCode], 3);
}

TEST(CompletePictureSettings, SourceFormatRules) {
  struct Case {
    // A given source format is only a hint. The size decides, so 1 for a 1920x1080 source becomes
    // 4, while the hint can still settle the aspect: 720x486 becomes 15 without a hint and 16 with
    // hint 2.
    int32_t width, height, aspect, code, given, format;
  };
  const Case cases[] = {
      {720, 576, 2, 3, 1, 21},  // a 525-line code given for a 25-frame source
      {704, 576, 2, 3, 8, 26},   {720, 486, 2, 4, 0, 15},   {720, 486, 2, 4, 2, 16},
      {1920, 1080, 2, 4, 1, 4},  // the size decides
      {1440, 1080, 3, 4, 0, 5},  {1280, 1080, 3, 4, 0, 20}, {960, 720, 3, 7, 0, 19},
      {1280, 1088, 2, 4, 0, 33}, {1280, 1088, 3, 4, 0, 35}, {352, 240, 3, 4, 0, 14},
      {352, 288, 2, 3, 0, 30},
  };
  for (const Case& c : cases) {
    Source s;
    s.width = c.width;
    s.height = c.height;
    s.aspect = c.aspect;
    s.code = c.code;
    Job job(s);
    job.args.sourceFormat = c.given;
    // The return value is not looked at, since a row only states which source format is written
    // back to args.
    job.pictures();
    EXPECT_EQ(job.args.sourceFormat, c.format) << c.width << "x" << c.height << " " << c.given;
    // A free format has no size of its own, so the step must have entered the source's size in the
    // job's table.
    if (IsFreeFormat(c.format)) {
      EXPECT_EQ(job.formats.width(c.format), c.width);
      EXPECT_EQ(job.formats.height(c.format), c.height);
    }
  }
}

TEST(CompletePictureSettings, TargetAndFieldModes) {
  struct Case {
    const char* name;
    int32_t width, height, code, progressive, preset, option, target, targetField;
    // Refused rows leave the last three at 0, because the loop moves on before comparing them.
    int32_t result, format, field, newCode;
  };
  const Case cases[] = {
      {"caller target moved to 625 lines", 720, 576, 3, 0, 1, 0, 6, 0, 1, 24, 1, 3},
      {"to SIF is progressive", 720, 480, 4, 0, 1, 0, 12, 0, 1, 12, 3, 4},
      {"to 720 lines is progressive and doubled", 720, 480, 4, 0, 1, 0, 18, 0, 1, 18, 3, 7},
      {"to 1080 lines is top first", 720, 480, 4, 0, 1, 0, 4, 0, 1, 4, 1, 4},
      {"50p into 1080i is halved", 1280, 720, 6, 1, 1, 0, 5, 1, 1, 5, 1, 3},
      {"59.94p into 1440x1080i is halved", 1280, 720, 7, 1, 1, 0, 5, 1, 1, 5, 1, 4},
      {"59.94p to 1440x1080 stays progressive", 1280, 720, 7, 1, 1, 0, 5, 0, 1, 5, 3, 7},
      {"preset 4", 720, 480, 4, 0, 4, 0, 0, 0, 1, 18, 3, 7},
      {"preset 3 with 23.976 and option bit", 720, 480, 1, 1, 3, 1, 0, 0, 1, 18, 3, 1},
      {"preset 3 with 29.97p and option bit", 720, 480, 4, 1, 3, 1, 0, 0, 1, 18, 3, 4},
      {"preset 3 with 29.97i and option bit", 720, 480, 4, 0, 3, 1, 0, 0, 1, 1, 3, 7},
      {"preset 5 from 25p stays progressive", 720, 576, 3, 1, 5, 0, 0, 0, 1, 5, 3, 3},
      {"preset 5 from 50p is halved", 1280, 720, 6, 1, 5, 0, 0, 0, 1, 5, 1, 3},
      {"preset 5 from 29.97i", 720, 480, 4, 0, 5, 0, 0, 0, 1, 5, 1, 4},
      {"486 source copies to 480", 720, 486, 4, 0, 1, 0, 0, 0, 1, 1, 1, 4},
      {"23.976p into interlaced 480", 1280, 720, 1, 1, 1, 0, 1, 1, -10, 0, 0, 0},
      {"24p into interlaced 1080", 1920, 1080, 2, 1, 1, 0, 5, 1, -10, 0, 0, 0},
      {"target 16", 720, 480, 4, 0, 1, 0, 16, 0, -10, 0, 0, 0},
      {"target 36", 720, 480, 4, 0, 1, 0, 36, 0, -10, 0, 0, 0},
      {"target -1", 720, 480, 4, 0, 1, 0, -1, 0, -10, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Source s;
    s.width = c.width;
    s.height = c.height;
    s.code = c.code;
    s.progressive = c.progressive;
    Job job(s);
    job.args.outputPreset = c.preset;
    // With the option bit set, preset 3 turns 23.976 and 29.97 progressive sources into format 18,
    // but an interlaced 29.97 source stays at format 1 and is doubled to code 7.
    job.args.optionWord = c.option;
    job.args.targetFormat = c.target;
    job.args.targetField = c.targetField;
    ASSERT_EQ(job.pictures(), c.result) << c.name;
    if (c.result != 1) {
      EXPECT_EQ(GetJobResult(), -10) << c.name;
      continue;
    }
    EXPECT_EQ(job.args.targetFormat, c.format) << c.name;
    EXPECT_EQ(job.args.targetField, c.field) << c.name;
    EXPECT_EQ(job.second.words[Mp2JobSettings::kFrameRateCode], c.newCode) << c.name;
    EXPECT_EQ(job.second.words[Mp2JobSettings::kWidth], job.formats.width(c.format)) << c.name;
    // Only an interlaced target (field mode 1) has a first field; a progressive one (3) must have
    // the word at 0 even when the source had it at 1.
    EXPECT_EQ(job.second.words[Mp2JobSettings::kTopFieldFirst], c.field == 1 ? 1 : 0) << c.name;
  }
}

TEST(CompletePictureSettings, HalvingRaisesHighLevelSourceToMain) {
  Source s;
  s.width = 720;
  s.height = 576;
  s.code = 6;
  s.progressive = 1;
  s.level = 6;
  Job job(s);
  // Asking for an interlaced target from a 50 frame progressive source is what starts the halving
  // to 25.
  job.args.targetField = 1;
  ASSERT_EQ(job.pictures(), 1);
  EXPECT_EQ(job.decision.halvingFlag, 2);
  // The code goes up from 6 to 8, which is a step down from high-1440 to main level: 720x576 at 25
  // frames fits there.
  EXPECT_EQ(job.second.words[Mp2JobSettings::kProfileLevel], 0x48);
  EXPECT_EQ(job.second.words[Mp2JobSettings::kGopLength], 12);

  Job given(s);
  given.args.targetField = 1;
  // A length in args marks it as the caller's own, so halving keeps the 9 and does not put 12 in
  // its place.
  given.args.gopLength = 9;
  given.second.words[Mp2JobSettings::kGopLength] = 9;
  ASSERT_EQ(given.pictures(), 1);
  EXPECT_EQ(given.second.words[Mp2JobSettings::kGopLength], 9);
}

TEST(CompleteRateAndLevel, AutomaticRateScalesWithSize) {
  Source s;
  s.width = 1920;
  s.height = 1080;
  s.rateWord = 62500;  // 25 Mbit/s
  s.level = 4;
  Job job(s);
  job.args.targetFormat = 1;
  ASSERT_EQ(job.pictures(), 1);
  ASSERT_EQ(job.rate(), 1);
  // The rate follows the picture area: 720x480 is a sixth of 1920x1080, so 25 Mbit/s becomes
  // 4166667, rounded to the nearest 100000.
  EXPECT_EQ(job.second.words[Mp2JobSettings::kBitRate400] * 400, 4200000);
  EXPECT_EQ(job.args.rateControl, 1);
  EXPECT_EQ(job.levelCode(), 8);
}

TEST(CompleteRateAndLevel, ExplicitRateAndLevelWords) {
  Source s;
  s.width = 1920;
  s.height = 1080;
  s.rateWord = 62500;
  s.level = 4;
  Job job(s);
  job.args.targetFormat = 5;
  job.args.videoBitRate = 25000000;
  ASSERT_EQ(job.pictures(), 1);
  ASSERT_EQ(job.rate(), 1);
  // A rate from the caller is not scaled to the smaller picture: 25000000 / 400 = 62500.
  EXPECT_EQ(job.second.words[Mp2JobSettings::kBitRate400], 62500);
  EXPECT_EQ(job.levelCode(), 6);

  struct Case {
    int32_t level, result, code;
  };
  for (const Case& c :
       {Case{1, 1, 10}, Case{2, 1, 8}, Case{4, 1, 4}, Case{5, -10, 0}, Case{-1, -10, 0}}) {
    // The level asked for is taken as it is, even low level (code 10) for this 1920x1080 source.
    // Numbers outside the list, such as 5 and -1, are refused.
    Job j(s);
    j.args.level = c.level;
    j.pictures();
    EXPECT_EQ(j.rate(), c.result) << c.level;
    if (c.result == 1) {
      EXPECT_EQ(j.levelCode(), c.code) << c.level;
    }
  }
}

TEST(CompleteRateAndLevel, LimitsBySizeAndRate) {
  struct Case {
    const char* name;
    int32_t width, height, code, progressive, rateWord, target;
    // The expected rate is in bit/s. In the cap row 15 Mbit/s grows sixfold with the area to 90
    // and is cut to 80; in the SD floor row 400000 is raised to 2000000.
    int32_t rate, level;
  };
  const Case cases[] = {
      {"SD floor", 720, 480, 4, 0, 1000, 0, 2000000, 8},
      {"SD above 30 frames", 720, 576, 3, 0, 1000, 0, 8000000, 6},  // doubled to 50p
      {"1080 floor", 720, 480, 4, 0, 1000, 4, 10000000, 4},
      {"1080 cap", 720, 480, 4, 0, 37500, 4, 80000000, 4},
      {"other size floor", 720, 480, 4, 0, 1000, 5, 8000000, 6},
      {"other size above 30", 720, 480, 4, 0, 1000, 18, 9000000, 6},
      {"same size low level", 352, 288, 3, 0, 2500, 0, 2000000, 10},
      {"same size low level stepped by rate", 352, 288, 3, 0, 15000, 0, 6000000, 8},
      {"same size high-1440 stepped to high", 1440, 1080, 4, 0, 162500, 0, 65000000, 4},
  };
  for (const Case& c : cases) {
    Source s;
    s.width = c.width;
    s.height = c.height;
    s.code = c.code;
    s.progressive = c.progressive;
    s.rateWord = c.rateWord;
    // Rows that keep their size start from this level and leave it only if the rate is too high
    // for it: 6 Mbit/s is over low level's 4, so 10 becomes 8.
    s.level = c.width <= 352 ? 10 : c.width <= 720 ? 8 : 6;
    Job job(s);
    job.args.targetFormat = c.target;
    // Only the 720x576 row gets here. The progressive target doubles its 25 frames to 50, which
    // brings the higher floor of 8 Mbit/s and level 6.
    if (c.target == 0 && c.code == 3 && c.width == 720) job.args.targetField = 3;
    ASSERT_EQ(job.pictures(), 1) << c.name;
    ASSERT_EQ(job.rate(), 1) << c.name;
    EXPECT_EQ(job.second.words[Mp2JobSettings::kBitRate400] * 400, c.rate) << c.name;
    EXPECT_EQ(job.levelCode(), c.level) << c.name;
  }
}

// A same-size source whose header level is not one the encoder codes (a
// 4:2:2 profile level, or none at all) takes its level from the size.
TEST(CompleteRateAndLevel, UncodedSourceLevelFollowsTheSize) {
  struct Case {
    int32_t width, height, code, progressive, profileLevel, rateWord, targetField;
    int32_t level;
  };
  const Case cases[] = {
      {1920, 1080, 4, 0, 0x82, 125000, 0, 4},  // 4:2:2 high level, 50 Mbit/s
      {1440, 1080, 4, 0, 0x82, 62500, 0, 6},
      {1280, 720, 6, 1, 0x85, 62500, 1, 6},  // halved to 25 frames
      {720, 480, 4, 0, 0x85, 20000, 0, 8},
      {352, 240, 4, 0, 0x00, 2500, 0, 8},  // MPEG-1 header: no level
  };
  for (const Case& c : cases) {
    Source s;
    s.width = c.width;
    s.height = c.height;
    s.code = c.code;
    s.progressive = c.progressive;
    s.rateWord = c.rateWord;
    Job job(s);
    // Both records are overwritten, since the constructor has already copied a main profile value
    // into second.
    job.first.words[Mp2JobSettings::kProfileLevel] = c.profileLevel;
    job.second.words[Mp2JobSettings::kProfileLevel] = c.profileLevel;
    job.args.targetField = c.targetField;
    ASSERT_EQ(job.pictures(), 1);
    ASSERT_EQ(job.rate(), 1);
    // With no usable level even 352x240 gets main level (8), whereas a source that states low
    // level keeps 10.
    EXPECT_EQ(job.levelCode(), c.level) << c.width << "x" << c.height;
  }
}

TEST(CompleteRateAndLevel, VariableRateStoresThePeak) {
  Source s;
  Job job(s);
  job.args.rateControl = 2;
  job.args.videoBitRate = 6000000;
  ASSERT_EQ(job.pictures(), 1);
  ASSERT_EQ(job.rate(), 1);
  // The caller's 6 Mbit/s is the average and the word holds one and a half times that: 9000000 /
  // 400 = 22500.
  EXPECT_EQ(job.second.words[Mp2JobSettings::kBitRate400], 22500);
  EXPECT_EQ(job.second.words[Mp2JobSettings::kVariableRate], kVariableRateMarker);
}

TEST(CompleteAudioSettings, Cases) {
  struct Case {
    const char* name;
    int32_t audioMode, kbps, index, mode, sourceRate, split;
    // The index points into the Layer II rate table, where 2 is 48, 4 is 64, 10 is 192 and 14 is
    // 384 kbit/s. Mono stops at 192, and stereo has no 48, so 40 moves up to 64.
    int32_t outKbps, outIndex, outMode;
  };
  const Case cases[] = {
      {"MP2 mono 48k", 1, 0, 2, 3, 48000, 0, 48, 2, 3},
      {"AC-3 448k stereo into Layer II", 1, 0, 14, 0, 448000, 0, 384, 14, 0},
      {"AC-3 output keeps the source rate", 2, 0, 14, 0, 448000, 0, 448, 14, 0},
      {"AC-3 output of a 5.1 LPCM source", 2, 0, 14, 0, 4608000, 0, 384, 14, 0},
      {"split pair halves the rate", 1, 0, 14, 0, 384000, 1, 192, 10, 3},
      {"caller's stereo 40k steps up", 1, 40, 10, 0, 0, 0, 40, 4, 0},
      {"caller's mono 320k steps down", 1, 320, 10, 3, 0, 0, 320, 10, 3},
      {"above the table", 1, 500, 10, 0, 0, 0, 500, 14, 0},
  };
  for (const Case& c : cases) {
    Job job{Source{}};
    job.second.words[Mp2JobSettings::kAudioBitRateIndex] = c.index;
    job.second.words[Mp2JobSettings::kAudioChannelMode] = c.mode;
    job.args.audioMode = c.audioMode;
    job.args.audioKbps = c.kbps;
    // A split pair carries two mono programmes, so its 384 kbit/s is halved to 192 and the mode
    // becomes 3.
    DecodedAudioFormat audio{c.split, c.sourceRate, 2};
    CompleteAudioSettings(job.args, job.records(), audio);
    // A caller's number stays in args as given even when the index had to move, so the two can
    // differ: 40 here against 64 in the table.
    EXPECT_EQ(job.args.audioKbps, c.outKbps) << c.name;
    EXPECT_EQ(job.second.words[Mp2JobSettings::kAudioBitRateIndex], c.outIndex) << c.name;
    EXPECT_EQ(job.second.words[Mp2JobSettings::kAudioChannelMode], c.outMode) << c.name;
  }
}

TEST(CompleteContainerWords, ByPreset) {
  Job job{Source{}};
  job.args.outputPreset = 1;
  CompleteContainerWords(job.args, job.second);
  EXPECT_EQ(job.second.words[Mp2JobSettings::kContainer], 5);
  // The same record is completed twice, which shows that the container word is replaced, 5 by 6.
  job.args.outputPreset = 2;
  CompleteContainerWords(job.args, job.second);
  EXPECT_EQ(job.second.words[Mp2JobSettings::kContainer], 6);
  EXPECT_EQ(job.second.words[Mp2JobSettings::kVideoKind], 2);
}

TEST(NeedsBackgroundPicture, ClassPairs) {
  for (int s = 1; s <= 3; ++s)
    for (int t = 1; t <= 3; ++t) {
      // Target class 2 needs a background from any source, even from class 2 itself. Otherwise
      // only class 1 going into class 3 needs one.
      const bool expected = (s == 1 && t != 1) || t == 2;
      // Formats 1, 2, 3 have the aspect classes 1, 2, 3.
      EXPECT_EQ(NeedsBackgroundPicture(s, t), expected) << s << " " << t;
    }
}

}  // namespace
}  // namespace mp2
