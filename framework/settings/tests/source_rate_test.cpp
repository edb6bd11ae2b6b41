// The automatic rate of sources whose header carries no rate: the parameter
// callback and the completion in the job driver's order.
#include "settings/source_rate.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "settings/encoder_param_callback.h"
#include "settings/settings_completion.h"

namespace mp2 {
namespace {

// Words count 400 bit/s, so the pairs of rows sit right at a limit: 37500 is exactly main level's
// 15 Mbit/s and still counts as known, 37501 does not.
TEST(HeaderRateUnknown, MarkerAndLevelCeilings) {
  struct Case {
    uint32_t kind, word, profileAndLevel;
    bool unknown;
  };
  const Case cases[] = {
      {1, 0x3FFFF, 0x00, true},  // MPEG-1 "variable bit rate"
      {1, 200000, 0x00, false},  // 80 Mbit/s: an MPEG-2 output can carry it
      {1, 200001, 0x00, true},   // beyond any level
      {1, 2875, 0x00, false},    // 1.15 Mbit/s
      {2, 0x3FFFF, 0x48, true},  // MPEG-2 "variable bit rate"
      {2, 37500, 0x48, false},   // main level at its 15 Mbit/s
      {2, 37501, 0x48, true},    // above main level
      {2, 10001, 0x4A, true},    // above low level
      {2, 150001, 0x46, true},   // above high-1440
      {2, 200000, 0x44, false},  // high at its 80 Mbit/s
      {2, 37501, 0x58, true},    // simple profile, main level
      {2, 50000, 0x18, false},   // high profile allows 20 Mbit/s at main level
      {2, 125000, 0x82, false},  // 4:2:2 profile, escaped code
      {2, 0x3FFFF, 0x82, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HeaderRateUnknown(c.kind, c.word, c.profileAndLevel), c.unknown)
        << c.kind << " " << c.word << " " << std::hex << c.profileAndLevel;
}

// The first row works out as 5000000 x 8 x 0.95 / 4 s = 9500000. Several programs share the size
// evenly, audio is taken off at the end, and 0 means that no usable rate was found.
TEST(MeasuredVideoRate, SizeOverDurationLessAudio) {
  EXPECT_EQ(MeasuredVideoRate(5000000, 1, 4 * 90000, 0), 9500000);
  EXPECT_EQ(MeasuredVideoRate(5000000, 1, 4 * 90000, 192000), 9308000);
  EXPECT_EQ(MeasuredVideoRate(10000000, 2, 4 * 90000, 0), 9500000);
  EXPECT_EQ(MeasuredVideoRate(10000000, 0, 4 * 90000, 0), 19000000);  // no PAT: one program
  EXPECT_EQ(MeasuredVideoRate(5000000, 1, 90000, 0), 0);              // one second: too short
  EXPECT_EQ(MeasuredVideoRate(1000, 1, 4 * 90000, 384000), 0);        // nothing left for video
}

struct RateCase {
  const char* name;
  uint32_t kind, word, profileAndLevel;
  bool vbvMarker;  // vbv_delay 0xFFFF
  int32_t width, height, num, progressive;
  int64_t bytes;
  int64_t duration;  // 90 kHz ticks
  int32_t audioBitRate;
  int32_t entryRate;  // entry word 7
  int32_t entryLevel, rateControl;
  int64_t rate;  // bit/s the output gets (the average)
  int32_t level;
};

// At four seconds the measured rate is simply bytes x 1.9, which makes new rows easy to work out:
// 2000000 bytes give 3800000 bit/s.
constexpr int64_t k4s = 4 * 90000;

// Measured rates: 8 x 0.95 x bytes / 4 s, less the audio.
const RateCase kCases[] = {
    // The MPEG-1 source: 1.68 Mbit/s measured, to the SD floor.
    {"mpeg1 marker", 1, 0x3FFFF, 0x00, true, 352, 288, 25, 1, 882631, k4s, 0, 0, 0, 0, 2000000, 8},
    {"mpeg1 marker, constant delay", 1, 0x3FFFF, 0x00, false, 352, 288, 25, 1, 2000000, k4s, 0, 0,
     0, 0, 3800000, 8},
    {"mpeg1 beyond any level", 1, 0x3FFF0, 0x00, false, 720, 576, 25, 1, 4000000, k4s, 0, 0, 0, 0,
     7600000, 8},
    {"mpeg1 real rate", 1, 12500, 0x00, false, 352, 288, 25, 1, 2000000, k4s, 0, 0, 0, 0, 5000000,
     8},
    {"mpeg2 SD marker", 2, 0x3FFFF, 0x48, true, 720, 576, 25, 0, 3078664, k4s, 0, 0, 0, 0, 5800000,
     8},
    {"mpeg2 SD above main level", 2, 50000, 0x48, false, 720, 576, 25, 0, 5000000, k4s, 0, 0, 0, 0,
     9500000, 8},
    {"mpeg2 SD real rate", 2, 24500, 0x48, false, 720, 576, 25, 0, 2000000, k4s, 0, 0, 0, 0,
     9800000, 8},
    {"mpeg2 SD marker with audio", 2, 0x3FFFF, 0x48, true, 720, 576, 25, 0, 5000000, k4s, 192000, 0,
     0, 0, 9300000, 8},
    {"mpeg2 SD marker, not measured", 2, 0x3FFFF, 0x48, true, 720, 576, 25, 0, 5000000, 0, 0, 0, 0,
     0, 2000000, 8},
    {"mpeg2 SD marker, scaling word", 2, 0x3FFFF, 0x48, true, 720, 576, 25, 0, 3078664, k4s, 0,
     40000, 0, 0, 11700000, 8},
    {"mpeg2 SD marker, main level asked", 2, 0x3FFFF, 0x48, true, 720, 576, 25, 0, 12000000, k4s, 0,
     0, 2, 0, 15000000, 8},
    {"mpeg2 SD marker, main level asked, variable", 2, 0x3FFFF, 0x48, true, 720, 576, 25, 0,
     12000000, k4s, 0, 0, 2, 2, 10000000, 8},
    // A real rate keeps the caller's level, and the output checks refuse it.
    {"mpeg2 SD real rate, main level asked", 2, 50000, 0x46, false, 720, 576, 25, 0, 12000000, k4s,
     0, 0, 2, 0, 20000000, 8},
    {"mpeg2 SD marker, rate steps the level", 2, 0x3FFFF, 0x48, true, 720, 576, 25, 0, 12000000,
     k4s, 0, 0, 0, 0, 22800000, 6},
    {"mpeg2 720p50 marker, floor", 2, 0x3FFFF, 0x46, true, 1280, 720, 50, 1, 1000000, k4s, 0, 0, 0,
     0, 9000000, 6},
    {"mpeg2 1440 marker", 2, 0x3FFFF, 0x46, true, 1440, 1080, 25, 0, 13000000, k4s, 0, 0, 0, 0,
     24700000, 6},
    {"mpeg2 1440 real rate", 2, 62500, 0x46, false, 1440, 1080, 25, 0, 2000000, k4s, 0, 0, 0, 0,
     25000000, 6},
    {"mpeg2 1080 marker, floor", 2, 0x3FFFF, 0x44, true, 1920, 1080, 25, 0, 2000000, k4s, 0, 0, 0,
     0, 10000000, 4},
    {"mpeg2 1080 beyond high level", 2, 0x3FFF0, 0x44, false, 1920, 1080, 25, 0, 20000000, k4s, 0,
     0, 0, 0, 38000000, 4},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RateCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class AutomaticRate : public ::testing::TestWithParam<RateCase> {};

// Follows one source through the callback, the picture step and the rate step. The callback fills
// both the first record and the SourceRate, and the rate step chooses between header and
// measurement by the latter.
TEST_P(AutomaticRate, FromTheHeaderOrMeasured) {
  const RateCase& c = GetParam();
  StreamProbeInfo probe{};
  probe.video_kind = c.kind;
  probe.horizontal_size = static_cast<uint32_t>(c.width);
  probe.vertical_size = static_cast<uint32_t>(c.height);
  probe.bit_rate = c.word;
  probe.profile_and_level = c.profileAndLevel;
  probe.progressive_sequence = static_cast<uint32_t>(c.progressive);
  // Any value but 0xFFFF will do for the other rows. A rate word that is itself the marker or
  // above the level's limit is treated as unknown without this sign too.
  probe.vbv_delay = c.vbvMarker ? 0xFFFF : 0x1234;
  probe.picture_structure = 3;
  SourceStreamInfo info{};
  info.size = sizeof info;
  info.width = c.width;
  info.height = c.height;
  info.frameRateNum = c.num;
  info.frameRateDen = 1;
  // 1280x720 and 1920x1080 pass the 16:9 test by their size. 1440x1080 has pixels that are not
  // square and would come out as 4:3, so it is picked by width.
  info.aspectX = c.width * 9 == c.height * 16 || c.width == 1440 ? 16 : 4;
  info.aspectY = info.aspectX == 16 ? 9 : 3;
  info.progressive = c.progressive;
  info.fieldOrder = c.progressive ? 2 : 0;
  info.duration = c.duration;
  info.audioChannels = c.audioBitRate != 0 ? 2 : 0;
  info.audioSampleRate = 48000;
  info.audioBitRate = c.audioBitRate;

  Mp2JobSettings first{};
  // Stored before the callback runs, as the caller's own wish in units of 400 bit/s; the same
  // number goes into args below in bit/s.
  first.words[Mp2JobSettings::kBitRate400] = c.entryRate / 400;
  HostCallback hook = nullptr;
  void* hookContext = nullptr;
  SourceRate found;
  EncoderParamContext context{};
  context.settings = &first;
  context.probeInfo = &probe;
  context.aspectX = info.aspectX;
  context.aspectY = info.aspectY;
  context.sourceBytes = c.bytes;
  // With one program the whole file size counts towards this source's rate.
  context.patPrograms = 1;
  context.hookFunction = &hook;
  context.hookContext = &hookContext;
  context.sourceRate = &found;
  int32_t one = 1;
  ASSERT_EQ(EncoderParamCallback(1, &info, &one, &context), 1);
  EXPECT_EQ(found.headerUnknown, HeaderRateUnknown(c.kind, c.word, c.profileAndLevel));

  ClearJobError();
  // Must follow the callback, which fills first from the probe and stream info; an earlier copy
  // would leave the output record without the source's values.
  Mp2JobSettings second = first;
  CompletionArgs args{};
  args.outputPreset = 2;
  args.audioMode = 1;
  // A level asked for limits a measured rate: 12000000 bytes measure 22.8 Mbit/s, cut to 15 at
  // main level. With no level given, the rate stays and the level moves to 6.
  args.level = c.entryLevel;
  args.rateControl = c.rateControl;
  args.videoBitRate = c.entryRate;
  PictureFormatTable formats;
  PicturePlan plan{};
  PictureDecision decision{};
  const CompletionRecords records{first, second};
  ASSERT_EQ(CompletePictureSettings(args, records, formats, plan, decision), 1);
  ASSERT_EQ(CompleteRateAndLevel(args, records, decision, found), 1);
  const int64_t word = second.words[Mp2JobSettings::kBitRate400];
  // Under variable rate the word holds the peak, so two thirds of it is the average. At main level
  // the peak of 37500 x 400 = 15000000 gives 10000000.
  const int64_t rate = c.rateControl == 2 ? word * 400 * 2 / 3 : word * 400;
  EXPECT_EQ(rate, c.rate);
  EXPECT_EQ(second.words[Mp2JobSettings::kProfileLevel] & 15, c.level);
}

INSTANTIATE_TEST_SUITE_P(Sources, AutomaticRate, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  // Test names allow only letters, digits and underscores, so spaces and commas are replaced. Two
  // rows that differ only in such characters would end up with the same name and clash.
  for (const char* p = info.param.name; *p != 0; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

}  // namespace
}  // namespace mp2
