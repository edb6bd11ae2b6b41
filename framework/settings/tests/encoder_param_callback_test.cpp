/*
 * Checks how EncoderParamCallback turns a report about the source into settings words, and how the
 * header's bit rate is scaled, estimated or capped on the way. A callback test builds a Job, may
 * change its probe, stream info or context, and only then sends the report, because the callback
 * works from what those hold at that moment. The results are read back from the settings words and
 * from the log of calls that reached the host. AudioBitRateIndexFor is also tested directly, with
 * values on both sides of its steps.
 */
#include "settings/encoder_param_callback.h"

#include <gtest/gtest.h>

#include <vector>

namespace mp2 {
namespace {

// Stands in for the host and records the kind of each call in order. The callback is static so
// that it fits a plain function pointer, and it finds its log again through the context pointer.
struct HostLog {
  std::vector<int32_t> kinds;
  static int32_t Callback(int32_t kind, void*, void*, void* context) {
    static_cast<HostLog*>(context)->kinds.push_back(kind);
    return 0;
  }
};

// A job whose probe saw a 720x480 MPEG-2 source at 10 Mbit/s.
struct Job {
  // The context built in the constructor points at these members, so a Job must stay where it was
  // built; a copy would still write into the settings of the first one.
  StreamProbeInfo probe{};
  Mp2JobSettings settings{};
  SourceStreamInfo info{};
  HostLog host;
  HostCallback hook = nullptr;
  void* hookContext = nullptr;
  EncoderParamContext context{};
  // Passed by address as the third argument of a report. The value 1 marks stream info; the test
  // below shows that 2 or a null pointer leaves the settings alone.
  int32_t one = 1;

  explicit Job(int32_t entryWord7) {
    probe.video_kind = 2;
    probe.horizontal_size = 720;
    probe.vertical_size = 480;
    probe.bit_rate = 25000;
    probe.profile_and_level = 0x48;
    probe.ac3[20] = 0x1234;  // word 100, carried along unread
    // The settings hold rates in units of 400 bit/s, and the division drops the remainder: 9999
    // becomes 24, while 10000 becomes 25.
    settings.words[Mp2JobSettings::kBitRate400] = entryWord7 / 400;
    info.size = sizeof info;
    info.width = 720;
    info.height = 480;
    info.frameRateNum = 30000;
    info.frameRateDen = 1001;
    info.fieldOrder = 0;
    info.audioChannels = 2;
    info.audioSampleRate = 48000;
    info.audioBitRate = 192000;
    context.settings = &settings;
    context.probeInfo = &probe;
    context.aspectX = 4;
    context.aspectY = 3;
    context.hostFunction = &HostLog::Callback;
    context.hostContext = &host;
    context.hookFunction = &hook;
    context.hookContext = &hookContext;
  }
  int32_t report() { return EncoderParamCallback(1, &info, &one, &context); }
  // Converts back to bit/s, so the header word 25000 reads as 10000000.
  int32_t rate() const { return settings.words[Mp2JobSettings::kBitRate400] * 400; }
};

// With entry word 0 the header rate is taken as it is. The report goes to the host once and also
// leaves the host's function and context in the hook slots.
TEST(EncoderParamCallback, FillsSettingsAndInstallsTheHost) {
  Job job(0);
  ASSERT_EQ(job.report(), 1);
  const int32_t* w = job.settings.words;
  EXPECT_EQ(job.host.kinds, std::vector<int32_t>{1});
  EXPECT_EQ(job.hook, &HostLog::Callback);
  EXPECT_EQ(job.hookContext, &job.host);
  // The probe's words are carried over into the settings, including this one, which the callback
  // does not interpret.
  EXPECT_EQ(w[100], 0x1234);
  EXPECT_EQ(w[Mp2JobSettings::kFrameRateCode], 4);
  EXPECT_EQ(w[Mp2JobSettings::kGopLength], 15);
  EXPECT_EQ(w[Mp2JobSettings::kAspectCode], 2);
  EXPECT_EQ(job.rate(), 10000000);
  EXPECT_EQ(w[Mp2JobSettings::kProfileLevel], 0x48);
  EXPECT_EQ(w[Mp2JobSettings::kTopFieldFirst], 1);
  // Index 10 is 192 kbit/s in the Layer II table, matching the 192000 bit/s of the stream info.
  EXPECT_EQ(w[Mp2JobSettings::kAudioBitRateIndex], 10);
  EXPECT_EQ(w[Mp2JobSettings::kAudioChannelMode], 0);
  EXPECT_EQ(w[Mp2JobSettings::kAudioLayer], 2);
  EXPECT_EQ(w[Mp2JobSettings::kIntraDcPrecision], 9);
  EXPECT_EQ(w[Mp2JobSettings::kAnchorDistance], 3);
  EXPECT_EQ(w[Mp2JobSettings::kEncoderPreset], 2);
  EXPECT_EQ(w[Mp2JobSettings::kPmtPid], 0x100);
  EXPECT_EQ(w[Mp2JobSettings::kAudioPid], 0x1100);
}

// A null third argument means text, and neither it, a value of 2 nor kind 0 may touch the settings
// or install the hook. The result is 1 even though the host returns 0, so the host's answer is not
// passed on.
TEST(EncoderParamCallback, TextsAndOtherKindsOnlyReachTheHost) {
  Job job(0);
  char text[] = "hello\n";
  EXPECT_EQ(EncoderParamCallback(1, text, nullptr, &job.context), 1);
  int32_t two = 2;
  EXPECT_EQ(EncoderParamCallback(1, &job.info, &two, &job.context), 1);
  EXPECT_EQ(EncoderParamCallback(0, nullptr, nullptr, &job.context), 1);
  EXPECT_EQ(job.host.kinds, (std::vector<int32_t>{1, 1, 0}));
  EXPECT_EQ(job.settings.words[Mp2JobSettings::kWidth], 0);
  EXPECT_EQ(job.hook, nullptr);
}

// The entry word, once divided by 400, acts as a factor in fiftieths. For 30000 that is 75, so 10
// Mbit/s becomes 15 Mbit/s. Factors from 25 to 250 apply; 24 and 251 fall outside and leave the
// header rate unchanged.
TEST(EncoderParamCallback, RateFactorFromEntryWord) {
  struct Case {
    int32_t word7;
    int32_t rate;
  };
  const Case cases[] = {
      {0, 10000000},
      {20000, 10000000},
      {30000, 15000000},
      {40000, 20000000},
      {10000, 5000000},
      {9999, 10000000},
      {100400, 10000000},  // F0 251: outside the factor
                           // range
      {100000, 50000000},
  };
  for (const Case& c : cases) {
    Job job(c.word7);
    ASSERT_EQ(job.report(), 1);
    EXPECT_EQ(job.rate(), c.rate) << c.word7;
  }
  // The factor of 5 would give 100 Mbit/s, which is cut to 80 Mbit/s, the highest rate of any Main
  // profile level.
  Job capped(100000);
  capped.probe.bit_rate = 50000;  // 20 Mbit/s x 5, at high-1440 level
  capped.probe.profile_and_level = 0x46;
  ASSERT_EQ(capped.report(), 1);
  EXPECT_EQ(capped.rate(), 80000000);
}

// The estimate takes 95 percent of the source bytes per second, times 8, less the audio rate. For
// 4500000000 bytes over 3600 s that is 9500000 - 384000 = 9116000. It replaces the nominal rate
// only when it lies between two thirds of it and the nominal rate itself.
TEST(EncoderParamCallback, VariableRateEstimate) {
  struct Case {
    int64_t bytes;
    int32_t rate;
  };
  const Case cases[] = {
      {2700000000LL, 10000000},  // estimate 5,316,000: below two thirds, nominal kept
      {4500000000LL, 9100000},   // estimate 9,116,000 replaces it, rounded
      {9000000000LL, 10000000},  // estimate far above: nominal kept
  };
  for (const Case& c : cases) {
    Job job(0);
    job.probe.vbv_delay = kVariableRateMarker;
    // The header word gives a peak of 15 Mbit/s; the nominal rate is two thirds of that, 10
    // Mbit/s.
    job.probe.bit_rate = 37500;
    job.info.duration = 3600LL * 90000;
    job.info.audioBitRate = 384000;
    job.context.sourceBytes = c.bytes;
    job.context.patPrograms = 0;  // counts as one
    ASSERT_EQ(job.report(), 1);
    EXPECT_EQ(job.rate(), c.rate) << c.bytes;
    // The job ends up at constant rate although the probe carried the variable-rate marker.
    EXPECT_EQ(job.settings.words[Mp2JobSettings::kVariableRate], 0);
  }
}

// Rates without an MPEG-2 code, such as 15/1 and 12000/1001, fall back to code 4. The group length
// is 12 for the 24, 25 and 50 Hz families and 15 for the 30 and 60 Hz ones.
TEST(EncoderParamCallback, FrameRateCodes) {
  struct Case {
    int32_t num, den, code, gop;
  };
  const Case cases[] = {{24000, 1001, 1, 12}, {30000, 1001, 4, 15}, {60000, 1001, 7, 15},
                        {24, 1, 2, 12},       {25, 1, 3, 12},       {30, 1, 5, 15},
                        {50, 1, 6, 12},       {60, 1, 8, 15},       {15, 1, 4, 15},
                        {12000, 1001, 4, 15}};
  for (const Case& c : cases) {
    Job job(0);
    job.info.frameRateNum = c.num;
    job.info.frameRateDen = c.den;
    ASSERT_EQ(job.report(), 1);
    EXPECT_EQ(job.settings.words[Mp2JobSettings::kFrameRateCode], c.code) << c.num << "/" << c.den;
    EXPECT_EQ(job.settings.words[Mp2JobSettings::kGopLength], c.gop);
  }
}

// A complete display size outranks the aspect pair: 853x480 is about 1.78 and gives code 3 despite
// 4:3. A zero height makes the size unusable, so the pair decides. 221:100 has no match here and
// gives code 2.
TEST(EncoderParamCallback, AspectFromPairOrDisplayExtension) {
  struct Case {
    int32_t x, y, displayW, displayH, aspect;
  };
  const Case cases[] = {
      {16, 9, 0, 0, 3},  {4, 3, 0, 0, 2},     {4, 3, 853, 480, 3},
      {4, 3, 853, 0, 2}, {4, 3, 720, 480, 2}, {221, 100, 0, 0, 2},
  };
  for (const Case& c : cases) {
    Job job(0);
    job.context.aspectX = c.x;
    job.context.aspectY = c.y;
    job.context.displayWidth = c.displayW;
    job.context.displayHeight = c.displayH;
    ASSERT_EQ(job.report(), 1);
    EXPECT_EQ(job.settings.words[Mp2JobSettings::kAspectCode], c.aspect) << c.x << ":" << c.y;
  }
}

// A level is raised when the picture size or the scaled rate exceeds it. Entry word 21200 gives
// factor 53, so 4 Mbit/s becomes 4.24 Mbit/s and leaves level 10 for level 8. Levels 4 and 0 stay
// as they are.
TEST(EncoderParamCallback, LevelSteps) {
  // The entry word's factor takes a header rate within its level beyond it.
  struct Case {
    int32_t level, width, height, rateWord, word7, result;
  };
  const Case cases[] = {
      {10, 352, 288, 10000, 0, 0x4A},       {10, 352, 480, 5000, 0, 0x48},
      {10, 352, 288, 10000, 21200, 0x48},  // 4.2 Mbit/s
      {10, 720, 576, 10000, 76000, 0x46},  // 15.2 Mbit/s
      {8, 1920, 1080, 5000, 0, 0x44},       {8, 1440, 1080, 5000, 0, 0x46},
      {6, 1440, 1080, 150000, 21200, 0x44},  // 63 Mbit/s
      {4, 720, 480, 5000, 0, 0x44},         {0, 720, 480, 5000, 0, 0x40},
  };
  for (const Case& c : cases) {
    Job job(c.word7);
    job.probe.profile_and_level = 0x40 | c.level;
    job.probe.bit_rate = c.rateWord;
    job.info.width = c.width;
    job.info.height = c.height;
    ASSERT_EQ(job.report(), 1);
    EXPECT_EQ(job.settings.words[Mp2JobSettings::kProfileLevel], c.result)
        << c.level << " " << c.width;
  }
}

// Top field first is set only for interlaced sources with field order 0; order 1 and progressive
// material with order 2 both clear it.
TEST(EncoderParamCallback, ScanAndAudioWords) {
  Job progressive(0);
  progressive.info.progressive = 1;
  progressive.info.fieldOrder = 2;
  ASSERT_EQ(progressive.report(), 1);
  EXPECT_EQ(progressive.settings.words[Mp2JobSettings::kProgressive], 1);
  EXPECT_EQ(progressive.settings.words[Mp2JobSettings::kTopFieldFirst], 0);

  Job bottom(0);
  bottom.info.fieldOrder = 1;
  ASSERT_EQ(bottom.report(), 1);
  EXPECT_EQ(bottom.settings.words[Mp2JobSettings::kTopFieldFirst], 0);

  // Without audio channels the index is 14, although the stream info still says 192000 bit/s,
  // which gives 10 for stereo.
  Job silent(0);
  silent.info.audioChannels = 0;
  ASSERT_EQ(silent.report(), 1);
  EXPECT_EQ(silent.settings.words[Mp2JobSettings::kAudioBitRateIndex], 14);
  EXPECT_EQ(silent.settings.words[Mp2JobSettings::kAudioSamplingCode], 1);

  Job mono(0);
  mono.info.audioChannels = 1;
  mono.info.audioBitRate = 48000;
  mono.info.audioSampleRate = 44100;
  ASSERT_EQ(mono.report(), 1);
  EXPECT_EQ(mono.settings.words[Mp2JobSettings::kAudioBitRateIndex], 2);
  EXPECT_EQ(mono.settings.words[Mp2JobSettings::kAudioChannelMode], 3);
  EXPECT_EQ(mono.settings.words[Mp2JobSettings::kAudioSamplingCode], 0);
}

// For a transport source the PMT and audio PIDs come from the first and fourth found PIDs instead
// of the defaults 0x100 and 0x1100.
TEST(EncoderParamCallback, TransportSourceKeepsItsPids) {
  Job job(0);
  job.context.transportSource = true;
  job.context.foundPids[0] = 0x20;
  job.context.foundPids[1] = 0x21;
  job.context.foundPids[2] = 0x22;
  job.context.foundPids[3] = 0x23;
  ASSERT_EQ(job.report(), 1);
  EXPECT_EQ(job.settings.words[Mp2JobSettings::kPmtPid], 0x20);
  EXPECT_EQ(job.settings.words[Mp2JobSettings::kAudioPid], 0x23);
}

// Mono takes the lowest Layer II index that holds the rate, up to 10 (192 kbit/s): 49 needs 56
// kbit/s, index 3. Stereo skips the indexes Layer II forbids for two channels, so 65 goes to index
// 6, not 5. A rate of 0 gives the top index of each mode, and six channels count as stereo.
TEST(AudioBitRateIndexFor, TableEdges) {
  struct Case {
    int32_t kbps, stereo, mono;
  };
  const Case cases[] = {{0, 14, 10},   {1, 4, 1},     {32, 4, 1},    {33, 6, 2},    {48, 6, 2},
                        {49, 6, 3},    {57, 6, 4},    {65, 6, 5},    {80, 6, 5},    {81, 6, 6},
                        {97, 7, 7},    {113, 8, 8},   {129, 9, 9},   {160, 9, 9},   {161, 10, 10},
                        {193, 11, 10}, {225, 12, 10}, {257, 13, 10}, {320, 13, 10}, {321, 14, 10},
                        {448, 14, 10}};
  for (const Case& c : cases) {
    EXPECT_EQ(AudioBitRateIndexFor(c.kbps, 2), c.stereo) << c.kbps;
    EXPECT_EQ(AudioBitRateIndexFor(c.kbps, 6), c.stereo) << c.kbps;
    EXPECT_EQ(AudioBitRateIndexFor(c.kbps, 1), c.mono) << c.kbps;
  }
}

}  // namespace
}  // namespace mp2
