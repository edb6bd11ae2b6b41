/*
 * Feeds made-up source records through the callback and checks the settings words it writes, the
 * calls it hands on and the hook it leaves behind. Job wires settings, host and hook words
 * together, and its Report goes through the hook rather than naming the callback. The first
 * accepted report points that hook at the host, so a second one on the same Job would never reach
 * the callback; the table tests therefore build a new Job for each row. The rate, level and
 * bit-rate index functions need no job and are called directly.
 */
#include "mpeg2target/mpeg2_param_callback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mp2::Mpeg2ParamCallback;
using mp2::Mpeg2ParamContext;
using W = Mp2JobSettings;

// A 1440x1080i25 16:9 camcorder clip at a constant 24 Mbit/s with 48 kHz
// stereo audio at 256 kbit/s, one minute long.
SourceStreamInfo Camcorder() {
  // The coded fields repeat the reported ones, so the base clip shows no rate difference; a test
  // that wants one changes a single side.
  SourceStreamInfo s{};
  s.size = sizeof s;
  s.width = 1440;
  s.height = 1080;
  s.frameRateNum = s.codedFrameRateNum = 25;
  s.frameRateDen = s.codedFrameRateDen = 1;
  s.aspectX = 16;
  s.aspectY = 9;
  s.progressive = s.codedProgressive = 0;
  s.fieldOrder = s.codedFieldOrder = 0;
  s.videoBitRate = 24000000;
  s.rateKind = 1;
  s.frameCount = 1500;
  // Durations count 90,000 units to the second.
  s.duration = 60 * 90000;
  s.audioChannels = 2;
  s.audioSampleRate = 48000;
  s.audioBitRate = 256000;
  return s;
}

// Records what got through to the host: the texts in order, and the number of calls that carried
// an info pointer.
struct Host {
  std::vector<std::string> texts;
  int reports = 0;
};

// A call of kind 1 without info carries a C string, which is copied, so the caller's buffer need
// not outlive the call. With info the value is a record, which is counted but not read.
int32_t HostCall(int32_t kind, void* value, void* info, void* context) {
  auto* host = static_cast<Host*>(context);
  if (kind == 1 && info == nullptr) host->texts.emplace_back(static_cast<const char*>(value));
  if (kind == 1 && info != nullptr) ++host->reports;
  return 1;
}

// The context and the hook words point into the object itself, so a Job must stay where it was
// built: a copy would still refer to the first one's settings and host.
struct Job {
  Mp2JobSettings settings;
  Host host;
  HostCallback hook = nullptr;
  void* hookContext = nullptr;
  Mpeg2ParamContext context{};

  explicit Job(int32_t entryRate = 0, int64_t sourceBytes = 0) {
    // The factor word travels in the bit-rate word, which the callback reads before overwriting it
    // with the output rate. The default of 0 lies outside 25..250 and so means twice the source's
    // rate.
    settings[W::kBitRate400] = entryRate / 400;
    context.settings = &settings;
    context.sourceBytes = sourceBytes;
    context.forwardFunction = HostCall;
    context.forwardContext = &host;
    context.hookFunction = &hook;
    context.hookContext = &hookContext;
    hook = Mpeg2ParamCallback;
    hookContext = &context;
  }
  // The info value must be 1 for the callback to act on the record. Afterwards hook and
  // hookContext hold the host's pair.
  void Report(SourceStreamInfo s) {
    int32_t one = 1;
    EXPECT_EQ(hook(1, &s, &one, hookContext), 1);
  }
};

TEST(Mpeg2ParamCallback, FillsTheSequenceWordsOfACamcorderClip) {
  Job job;
  job.context.pidsFound = true;
  job.context.foundPids[0] = 0x100;
  job.context.foundPids[1] = 0x1001;
  job.context.foundPids[2] = 0x1011;
  job.context.foundPids[3] = 0x1100;
  SourceStreamInfo s = Camcorder();
  s.sourceFlags = 77;
  job.Report(s);
  const Mp2JobSettings& w = job.settings;
  EXPECT_EQ(w[W::kContainer], 5);
  EXPECT_EQ(w[W::kVideoKind], 2);
  EXPECT_EQ(w[W::kDurationFrames], 1500);
  EXPECT_EQ(w[W::kWidth], 1440);
  EXPECT_EQ(w[W::kHeight], 1080);
  EXPECT_EQ(w[W::kAspectCode], 3);
  EXPECT_EQ(w[W::kFrameRateCode], 3);
  // Twice a constant rate, not rounded, at High-1440.
  EXPECT_EQ(w[W::kBitRate400], 48000000 / 400);
  // 0x40 joined with level 6: a width of 1440 is not above 1440, and 48,000,000 stays below the
  // 60,000,000 that would force level 4.
  EXPECT_EQ(w[W::kProfileLevel], 0x46);
  EXPECT_EQ(w[W::kProgressive], 0);
  EXPECT_EQ(w[W::kTopFieldFirst], 1);
  EXPECT_EQ(w[W::kRateDiffers], 0);
  EXPECT_EQ(w[W::kVariableRate], 0);
  EXPECT_EQ(w[W::kPictureStructure], 3);
  EXPECT_EQ(w[W::kAudioBitRateIndex], 12);
  EXPECT_EQ(w[W::kAudioSamplingCode], 1);
  EXPECT_EQ(w[W::kAudioChannelMode], 0);
  EXPECT_EQ(w[W::kAudioLayer], 2);
  EXPECT_EQ(w[W::kIntraDcPrecision], 9);
  EXPECT_EQ(w[W::kGopLength], 12);
  EXPECT_EQ(w[W::kAnchorDistance], 3);
  EXPECT_EQ(w[W::kEncoderPreset], 2);
  EXPECT_EQ(w[W::kPmtPid], 0x100);
  EXPECT_EQ(w[W::kPcrPid], 0x1001);
  EXPECT_EQ(w[W::kVideoPid], 0x1011);
  EXPECT_EQ(w[W::kAudioPid], 0x1100);
  EXPECT_EQ(w[W::kSourceTailWord], 77);
}

// A clip without a transport stream (MP4/MOV) takes the default PIDs: left
// at 0 they would all be equal, and the output settings refuse that.
TEST(Mpeg2ParamCallback, ClipWithoutPidsTakesTheDefaults) {
  // The context starts zeroed, so pidsFound is false and the zeros in foundPids must not be used.
  Job job;
  job.Report(Camcorder());
  const int32_t want[4] = {0x100, 0x1001, 0x1011, 0x1100};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(job.settings[W::kPmtPid + i], want[i]) << i;
}

// Top field first needs an interlaced clip whose field order is not 1, so the progressive rows
// expect 0. A difference is stored as -1, not 1.
TEST(Mpeg2ParamCallback, ScanWordsAndRateDifferences) {
  struct Case {
    int32_t progressive, fieldOrder, codedProgressive, codedRateNum;
    int32_t topFirst, differs;
  } cases[] = {
      {0, 0, 0, 25, 1, 0},   // top first
      {0, 1, 0, 25, 0, 0},   // bottom first
      {1, 2, 1, 25, 0, 0},   // progressive
      {1, 2, 0, 25, 0, -1},  // the host made it progressive
      {0, 0, 0, 50, 1, -1},  // the coded rate differs
  };
  for (const Case& c : cases) {
    Job job;
    SourceStreamInfo s = Camcorder();
    s.progressive = c.progressive;
    s.fieldOrder = c.fieldOrder;
    s.codedProgressive = c.codedProgressive;
    // The coded field order follows the reported one, which leaves the scan type and the frame
    // rate as the only sources of a difference.
    s.codedFieldOrder = c.fieldOrder;
    s.codedFrameRateNum = c.codedRateNum;
    job.Report(s);
    EXPECT_EQ(job.settings[W::kProgressive], c.progressive);
    EXPECT_EQ(job.settings[W::kTopFieldFirst], c.topFirst) << c.fieldOrder;
    EXPECT_EQ(job.settings[W::kRateDiffers], c.differs) << c.codedRateNum;
  }
}

TEST(Mpeg2OutputRate, FactorMeasureRoundingAndCap) {
  // 95 % of this many bytes over one minute, less the audio, is 20 Mbit/s.
  const int64_t bytes20M = (20000000LL + 256000) / 8 * 60 * 100 / 95;
  // In the row below the window, the peak of 54 Mbit/s gives a mean of 36, whose window starts at
  // 24; the measured 20 is refused and twice 36 is expected. A peak of 30 gives a mean of 20,
  // which the measure confirms.
  struct Case {
    const char* name;
    int32_t rateKind;
    int32_t videoBitRate;
    int64_t duration;
    int32_t entryRate;
    int64_t bytes;
    int64_t expected;
  } cases[] = {
      {"constant, default factor: unrounded", 1, 24000123, 5400000, 0, 0, 48000246},
      {"constant, factor 3.0: rounded", 1, 24000123, 5400000, 30000, 0, 72000000},
      {"factor word outside 25..250 is the default", 1, 10000000, 5400000, 9600, 0, 20000000},
      {"constant 50 Mbit/s is capped", 1, 50000000, 5400000, 0, 0, 80000000},
      {"variable, measure inside the window", 2, 30000000, 5400000, 0, bytes20M, 40000000},
      {"variable, measure below the window", 2, 54000000, 5400000, 0, bytes20M, 72000000},
      {"variable, no measure: two thirds", 2, 18000000, 5400000, 0, 0, 24000000},
      {"variable, factor 1.0", 2, 18000000, 5400000, 10000, 0, 12000000},
      {"no rate: measured", 0, 0, 5400000, 0, bytes20M, 40000000},
      // One second or less is still measured when there is nothing else.
      {"no rate, short clip: measured", 0, 0, 45000, 0, bytes20M / 120, 40000000},
      {"no rate, no duration: none", 0, 0, 0, 0, bytes20M, 0},
  };
  for (const Case& c : cases) {
    SourceStreamInfo s = Camcorder();
    s.rateKind = c.rateKind;
    s.videoBitRate = c.videoBitRate;
    s.duration = c.duration;
    // The same division by 400 as in Job: 30000 becomes 75, or 30 tenths, while 9600 becomes 24,
    // one short of the accepted range, and falls back to 20 tenths.
    const int64_t rate = mp2::Mpeg2OutputRate(s, c.entryRate / 400, c.bytes);
    // The measured rows land within the rounding of the rate.
    if (c.bytes != 0)
      EXPECT_NEAR(rate, c.expected, 100000) << c.name;
    else
      EXPECT_EQ(rate, c.expected) << c.name;
  }
}

// The byte count alone does not fit in 32 bits, so the measurement has to be carried out in 64.
TEST(Mpeg2OutputRate, LargeSourcesMeasureWithoutOverflow) {
  SourceStreamInfo s = Camcorder();
  s.rateKind = 0;
  s.videoBitRate = 0;
  s.duration = int64_t(3600) * 90000;
  // 10 GB over an hour: about 21 Mbit/s of video, twice that out.
  const int64_t rate = mp2::Mpeg2OutputRate(s, 0, 10000000000LL);
  // 95 % of the bytes is 76,000,000,000 bits, or 21,111,111 a second; less the audio and doubled
  // that is 41,710,222. The tolerance takes in the rounding to 100,000.
  EXPECT_NEAR(rate, 2 * (10000000000LL * 95 / 100 * 8 / 3600 - 256000), 100000);
}

// Rates on both sides of a limit show that the limit itself still fits: 15,000,000 keeps level 8
// and 15,000,001 moves to 6. At 60,000,001 a 720x576 picture drops through both steps to 4. The
// 720x480 row moves up on its frame rate code alone, and 704x640 on its height.
TEST(Mpeg2OutputLevel, StepsBySizeRateAndFrameRate) {
  struct Case {
    int32_t width, height, code;
    int64_t rate;
    int32_t level;
  } cases[] = {
      {1920, 1080, 4, 20000000, 4}, {1440, 1080, 3, 48000000, 6}, {1440, 1080, 3, 60000001, 4},
      {1280, 720, 7, 20000000, 6},  {720, 576, 3, 8000000, 8},    {720, 576, 3, 15000000, 8},
      {720, 576, 3, 15000001, 6},   {720, 576, 3, 60000001, 4},   {720, 480, 7, 8000000, 6},
      {704, 640, 3, 8000000, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mp2::Mpeg2OutputLevel(c.width, c.height, c.code, c.rate), c.level)
        << c.width << "x" << c.height << " code " << c.code << " " << c.rate;
  }
}

// 48, 15 and 48000/1001 have no code of their own and take code 4 with groups of 15. Groups are 12
// long at the 24, 25 and 50 rates and 15 at the 30 and 60 ones.
TEST(Mpeg2ParamCallback, FrameRateCodesAndGroupLengths) {
  struct Case {
    int32_t num, den, code, gop;
  } cases[] = {{24000, 1001, 1, 12}, {24, 1, 2, 12}, {25, 1, 3, 12},       {30000, 1001, 4, 15},
               {30, 1, 5, 15},       {50, 1, 6, 12}, {60000, 1001, 7, 15}, {60, 1, 8, 15},
               {48, 1, 4, 15},       {15, 1, 4, 15}, {48000, 1001, 4, 15}};
  for (const Case& c : cases) {
    Job job;
    SourceStreamInfo s = Camcorder();
    s.frameRateNum = c.num;
    s.frameRateDen = c.den;
    job.Report(s);
    EXPECT_EQ(job.settings[W::kFrameRateCode], c.code) << c.num << "/" << c.den;
    EXPECT_EQ(job.settings[W::kGopLength], c.gop) << c.num << "/" << c.den;
  }
}

// Rates outside the list take the default, 10 for mono and 14 otherwise, rather than the nearest
// entry: 33 mono gives 10 and 100 stereo gives 14. Six channels follow the stereo table. At 80 the
// tables part, with 5 for mono and 6 for stereo.
TEST(Mpeg2AudioBitRateIndex, ExactRatesOnly) {
  struct Case {
    int32_t kbps, channels, index;
  } cases[] = {
      {32, 1, 1},   {40, 1, 2},   {48, 1, 2},   {56, 1, 3},   {64, 1, 4},   {80, 1, 5},
      {96, 1, 6},   {112, 1, 7},  {128, 1, 8},  {160, 1, 9},  {192, 1, 10}, {33, 1, 10},
      {0, 1, 10},   {32, 2, 4},   {48, 2, 4},   {64, 2, 4},   {80, 2, 6},   {96, 2, 6},
      {112, 2, 7},  {128, 2, 8},  {160, 2, 9},  {192, 2, 10}, {224, 2, 11}, {256, 2, 12},
      {320, 2, 13}, {384, 2, 14}, {100, 2, 14}, {31, 2, 14},  {0, 6, 14},   {448, 6, 14},
      {256, 6, 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mp2::Mpeg2AudioBitRateIndex(c.kbps, c.channels), c.index)
        << c.kbps << " kbit/s, " << c.channels << " channels";
  }
}

// Without audio channels the source's rates are ignored and fixed words are written, hence 14
// despite 256000. A sample rate other than 32000 or 44100 gets code 1, as the 96000 row shows, and
// only one channel gives mode 3.
TEST(Mpeg2ParamCallback, AudioWords) {
  struct Case {
    int32_t channels, sampleRate, bitRate;
    int32_t index, samplingCode, mode;
  } cases[] = {
      {0, 48000, 256000, 14, 1, 0}, {1, 48000, 96000, 6, 1, 3},   {2, 44100, 192000, 10, 0, 0},
      {2, 32000, 128000, 8, 2, 0},  {6, 48000, 448000, 14, 1, 0}, {2, 96000, 1536000, 14, 1, 0},
  };
  for (const Case& c : cases) {
    Job job;
    SourceStreamInfo s = Camcorder();
    s.audioChannels = c.channels;
    s.audioSampleRate = c.sampleRate;
    s.audioBitRate = c.bitRate;
    job.Report(s);
    EXPECT_EQ(job.settings[W::kAudioBitRateIndex], c.index) << c.channels << " " << c.bitRate;
    EXPECT_EQ(job.settings[W::kAudioSamplingCode], c.samplingCode) << c.sampleRate;
    EXPECT_EQ(job.settings[W::kAudioChannelMode], c.mode) << c.channels;
  }
}

// A usable pair outranks the picture's own aspect: 1440:810 is exactly 16:9 and turns a 4:3 clip
// into code 3. One line more, 1440:811, or a zero in the pair leaves the 4:3 answer, and a clip
// with no aspect at all gets 3.
TEST(Mpeg2ParamCallback, AspectClasses) {
  struct Case {
    int32_t x, y, pairX, pairY, code;
  } cases[] = {
      {16, 9, 0, 0, 3},      {4, 3, 0, 0, 2},   {32, 18, 0, 0, 3},
      {1920, 1080, 0, 0, 3}, {4, 3, 4, 3, 2},   {4, 3, 1440, 810, 3},
      {4, 3, 1440, 811, 2},  {4, 3, 0, 810, 2}, {0, 0, 0, 0, 3},
  };
  for (const Case& c : cases) {
    Job job;
    job.context.sampleAspectX = c.pairX;
    job.context.sampleAspectY = c.pairY;
    SourceStreamInfo s = Camcorder();
    s.aspectX = c.x;
    s.aspectY = c.y;
    job.Report(s);
    EXPECT_EQ(job.settings[W::kAspectCode], c.code)
        << c.x << ":" << c.y << " pair " << c.pairX << ":" << c.pairY;
  }
}

// Each call misses one condition: no info, an info value other than 1, or a kind other than 1. The
// width still at 0 and the unchanged hook show that the callback stopped after forwarding.
TEST(Mpeg2ParamCallback, OtherCallsAreOnlyForwarded) {
  int32_t two = 2;
  int32_t one = 1;
  SourceStreamInfo s = Camcorder();
  struct Call {
    int32_t kind;
    void* info;
  } calls[] = {{1, nullptr}, {1, &two}, {0, &one}, {2, &one}};
  for (const Call& c : calls) {
    Job job;
    char text[] = "reading";
    // HostCall reads the value as a string when info is null, so that call must carry text.
    void* value = c.info == nullptr ? static_cast<void*>(text) : static_cast<void*>(&s);
    EXPECT_EQ(job.hook(c.kind, value, c.info, job.hookContext), 1);
    EXPECT_EQ(job.settings[W::kWidth], 0) << c.kind;
    EXPECT_EQ(job.hook, &Mpeg2ParamCallback) << c.kind;
  }
}

// The first text passes through the callback, the second goes straight to the host; a callback
// still in the chain or a double forward would show in the counts.
TEST(Mpeg2ParamCallback, LaterTextsReachTheHostOnce) {
  Job job;
  char before[] = "before";
  job.hook(1, before, nullptr, job.hookContext);
  job.Report(Camcorder());
  EXPECT_EQ(job.host.reports, 1);
  EXPECT_EQ(job.hook, &HostCall);
  // The context has to change along with the function, because HostCall casts whatever it receives
  // to a Host.
  EXPECT_EQ(job.hookContext, &job.host);
  char after[] = "after";
  job.hook(1, after, nullptr, job.hookContext);
  EXPECT_EQ(job.host.texts, (std::vector<std::string>{"before", "after"}));
}

}  // namespace
