// The pieces of the MP4/MOV source that need no file: the access unit made
// of a sample (delimiter, parameter sets, stamps, start codes), the ADTS and
// LPCM headers, the descriptor block's words and the start sample.
#include <gtest/gtest.h>

#include "avcsource/mp4_audio_units.h"
#include "avcsource/mp4_source.h"
#include "avcsource/mp4_video_description.h"
#include "avcsource/mp4_video_unit.h"
#include "nal_builder.h"
#include "probecommon/es_buffer.h"

namespace {

using nal_builder::Bits;
using nal_builder::Bytes;

// A slice NAL (without start code): first_mb_in_slice, slice_type, then
// some payload.
Bytes Slice(uint8_t header, uint32_t type, uint32_t firstMb = 0) {
  // The fields are first_mb_in_slice, slice_type, one more ue of 0 and 16 filler bits. Slice(0x65,
  // 7) comes out as 65 88 AD 2D 40.
  Bits b;
  b.ue(firstMb);
  b.ue(type);
  b.ue(0);
  b.put(0x5A5A, 16);
  Bytes rbsp = b.finish();
  Bytes nal = nal_builder::Nal(header, rbsp);
  // Nal() puts four start code bytes in front. Without them the header byte and the escaped
  // payload remain, which is what a length-prefixed sample holds.
  return Bytes(nal.begin() + 4, nal.end());
}

// NAL units behind 4-byte (or size-byte) length prefixes.
Bytes Sample(std::initializer_list<Bytes> nals, int size = 4) {
  Bytes out;
  for (const Bytes& n : nals) {
    // The length goes out most significant byte first. Upper bits that do not fit are lost, so
    // with size 1 a NAL has to stay below 256 bytes.
    for (int i = size - 1; i >= 0; --i) out.push_back(uint8_t(n.size() >> (8 * i)));
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

const Bytes kSps = {0x67, 0x64, 0x00, 0x28, 0xAC};
const Bytes kPps = {0x68, 0xEE, 0x3C, 0x80};

Mp4AvcConfig Config(int lengthSize = 4) {
  Mp4AvcConfig c;
  c.lengthSizeMinusOne = uint8_t(lengthSize - 1);
  c.sps = {kSps};
  c.pps = {kPps};
  return c;
}

struct Built {
  int32_t rc = 0;
  Bytes pes;
  Mp4UnitResult result;
};

// Runs one sample through BuildMp4VideoUnit in a new buffer and hands back status, bytes and
// result together. Tests that expect a failure look at rc alone.
Built Build(const Bytes& sample, Mp4UnitStamps stamps = {}, int lengthSize = 4) {
  Built b;
  AvcEsBuffer* unit = nullptr;
  // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
  EXPECT_EQ(CreateAvcEsBuffer(&unit), 1);
  b.rc = BuildMp4VideoUnit(sample.data(), uint32_t(sample.size()), Config(lengthSize), stamps, unit,
                           &b.result);
  // Copied before the release, so that Built does not depend on the buffer's storage.
  b.pes.assign(unit->data, unit->data + unit->used);
  ReleaseEsUnit(unit);
  return b;
}

// The NAL units behind the PES header, split at the 4-byte start codes.
std::vector<Bytes> Nals(const Bytes& pes) {
  std::vector<Bytes> out;
  // Byte 8 counts the header bytes behind the fixed nine. With PTS and DTS it is 10, so the first
  // NAL's start code is at 19. The unit must hold at least nine bytes for this read.
  const size_t header = 9 + pes[8];
  for (size_t i = header; i + 4 <= pes.size();) {
    EXPECT_TRUE(pes[i] == 0 && pes[i + 1] == 0 && pes[i + 2] == 0 && pes[i + 3] == 1);
    size_t j = i + 4;
    while (j + 4 <= pes.size() &&
           !(pes[j] == 0 && pes[j + 1] == 0 && pes[j + 2] == 0 && pes[j + 3] == 1))
      ++j;
    // When no further start code follows, the search gives up with at most three bytes left; they
    // still belong to the last NAL.
    if (j + 4 > pes.size()) j = pes.size();
    out.emplace_back(pes.begin() + i + 4, pes.begin() + j);
    i = j;
  }
  return out;
}

struct TypeCase {
  const char* name;
  std::vector<Bytes> slices;
  uint32_t type;
};

class Mp4InsertedDelimiter : public testing::TestWithParam<TypeCase> {};

TEST_P(Mp4InsertedDelimiter, CarriesThePictureType) {
  const TypeCase& c = GetParam();
  Bytes sample;
  for (const Bytes& s : c.slices) {
    Bytes one = Sample({s});
    sample.insert(sample.end(), one.begin(), one.end());
  }
  const Built b = Build(sample);
  ASSERT_EQ(b.rc, 1);
  const auto nals = Nals(b.pes);
  ASSERT_GE(nals.size(), 2u);
  ASSERT_EQ(nals[0].size(), 2u);
  EXPECT_EQ(nals[0][0], 0x09);
  EXPECT_EQ(nals[0][1] >> 5, c.type);
  EXPECT_EQ(b.result.pictureType, c.type);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Mp4InsertedDelimiter,
    testing::Values(TypeCase{"idr", {Slice(0x65, 7)}, 0},
                    TypeCase{"all_p_typed", {Slice(0x41, 5)}, 1},
                    TypeCase{"all_b_typed", {Slice(0x01, 6)}, 2},
                    TypeCase{"all_i_typed", {Slice(0x21, 7)}, 0},
                    TypeCase{"p_slices_only", {Slice(0x41, 0), Slice(0x41, 0, 10)}, 1},
                    TypeCase{"i_slices_only", {Slice(0x41, 2), Slice(0x41, 2, 10)}, 0},
                    TypeCase{"p_and_i", {Slice(0x41, 2), Slice(0x41, 0, 10)}, 1},
                    TypeCase{"b_among_p", {Slice(0x41, 0), Slice(0x01, 1, 10)}, 2},
                    TypeCase{"first_typed_slice_decides", {Slice(0x41, 0), Slice(0x41, 6, 10)}, 2}),
    [](const testing::TestParamInfo<TypeCase>& i) { return std::string(i.param.name); });

TEST(Mp4VideoUnit, ParameterSetsGoBehindTheDelimiterOfAnIPictureWithoutThem) {
  const Bytes idr = Slice(0x65, 7);
  const auto nals = Nals(Build(Sample({idr})).pes);
  // Delimiter, SPS, PPS and slice, in that order.
  ASSERT_EQ(nals.size(), 4u);
  EXPECT_EQ(nals[1], kSps);
  EXPECT_EQ(nals[2], kPps);
  EXPECT_EQ(nals[3], idr);
  // An I picture with its own sets and a P picture get none.
  EXPECT_EQ(Nals(Build(Sample({kSps, kPps, idr})).pes).size(), 4u);
  EXPECT_EQ(Nals(Build(Sample({Slice(0x41, 5)})).pes).size(), 2u);
}

TEST(Mp4VideoUnit, DelimiterOfTypePBeforeAnIPictureBecomesTypeI) {
  const Bytes p_aud = {0x09, 0x30};
  for (const auto& [slice, want] : std::vector<std::pair<Bytes, int>>{
           {Slice(0x65, 7), 0}, {Slice(0x21, 7), 0}, {Slice(0x41, 5), 1}, {Slice(0x41, 0), 1}}) {
    const auto nals = Nals(Build(Sample({p_aud, slice})).pes);
    ASSERT_GE(nals.size(), 2u);
    EXPECT_EQ(nals[0][1] >> 5, want);
    // Rewriting the type must leave the stop bit and the zeros behind it as they were.
    EXPECT_EQ(nals[0][1] & 0x1F, 0x10);
    EXPECT_EQ(nals.back(), slice);
  }
}

TEST(Mp4VideoUnit, PesHeaderCarriesPtsAndDtsOrPtsAlone) {
  Mp4UnitStamps both{7200, 3600, false};
  Bytes pes = Build(Sample({Slice(0x41, 5)}), both).pes;
  ASSERT_GE(pes.size(), 19u);
  // 0xC0 flags both stamps and 10 is their size, five bytes each. The packet length stays 0, which
  // the standard allows for video. The stamps then start at 9 and 14, with the prefixes 3 for this
  // PTS and 1 for the DTS.
  EXPECT_EQ(Bytes(pes.begin(), pes.begin() + 9), (Bytes{0, 0, 1, 0xE0, 0, 0, 0x80, 0xC0, 10}));
  EXPECT_EQ(pes[9] >> 4, 3);
  EXPECT_EQ(pes[14] >> 4, 1);
  EXPECT_EQ(ReadPesTimestamp(pes.data() + 9), 7200u);
  EXPECT_EQ(ReadPesTimestamp(pes.data() + 14), 3600u);
  Mp4UnitStamps alone{900, 0, true};
  pes = Build(Sample({Slice(0x41, 5)}), alone).pes;
  EXPECT_EQ(Bytes(pes.begin(), pes.begin() + 9), (Bytes{0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5}));
  // A PTS without a DTS has the prefix 2 instead of 3.
  EXPECT_EQ(pes[9] >> 4, 2);
  EXPECT_EQ(ReadPesTimestamp(pes.data() + 9), 900u);
}

TEST(Mp4VideoUnit, LengthSizesAndNalLengthsPastTheSample) {
  const Bytes p = Slice(0x41, 5);
  for (int size : {1, 2, 4}) {
    // The second NAL is found only if the first prefix was read with the right width, so checking
    // the last unit covers both.
    const Built b = Build(Sample({p, {0x0C, 0xFF}}, size), {}, size);
    ASSERT_EQ(b.rc, 1) << size;
    EXPECT_EQ(Nals(b.pes).back(), (Bytes{0x0C, 0xFF})) << size;
  }
  Bytes cut = Sample({p});
  cut.pop_back();
  // A complete delimiter goes in front, so the error sits in the second NAL, whose prefix promises
  // one byte more than is left.
  cut.insert(cut.begin(), {0, 0, 0, 2, 0x09, 0x30});
  EXPECT_EQ(Build(cut).rc, -8);
  EXPECT_EQ(Build(Bytes{0, 0, 0}).rc, -8);  // a prefix cut short
  EXPECT_EQ(Build(Sample({p}), {}, 3).rc, -8);
}

TEST(Mp4VideoUnit, MvcSliceAndSliceCount) {
  // Header 0x14 is NAL type 20, the coded slice extension that MVC uses.
  EXPECT_TRUE(Build(Sample({Slice(0x65, 7), {0x14, 0x80, 0x00}})).result.mvcSlice);
  std::vector<Mp4Nal> nals;
  const Bytes four =
      Sample({Slice(0x65, 7), Slice(0x65, 7, 30), Slice(0x65, 7, 60), Slice(0x65, 7, 90)});
  ASSERT_EQ(SplitMp4Sample(four.data(), uint32_t(four.size()), 4, &nals), 1);
  // The slices start at macroblocks 0, 30, 60 and 90, so they form one picture. In the field pair
  // below, the second slice starts at 0 again and ends the count at 1.
  EXPECT_EQ(Mp4FirstPictureSlices(four.data(), nals), 4u);
  // Two fields of one slice each are one slice per picture.
  const Bytes fields = Sample({Slice(0x65, 7), Slice(0x41, 5)});
  ASSERT_EQ(SplitMp4Sample(fields.data(), uint32_t(fields.size()), 4, &nals), 1);
  EXPECT_EQ(Mp4FirstPictureSlices(fields.data(), nals), 1u);
}

TEST(Mp4AudioUnits, AdtsHeaderAndItsLengthLimit) {
  Mp4AudioEntry s;
  s.type = 0x6D703461;  // mp4a
  s.channels = 2;
  s.sampleRate = 48000;
  s.objectType = 0x40;
  uint8_t h[7];
  ASSERT_EQ(WriteAdtsHeader(h, Mp4AdtsFields(s), 300), 1);
  // The length field includes the seven header bytes: 300 + 7 = 307. Its 13 bits are spread over
  // three bytes as 0, 0x26 and 3, and the 3 ends up in the top bits of 0x7F.
  EXPECT_EQ(Bytes(h, h + 7), (Bytes{0xFF, 0xF1, 0x4C, 0x80, 0x26, 0x7F, 0xFC}));
  // 8184 + 7 = 8191 is the largest value 13 bits can hold; one byte more has to be refused.
  EXPECT_EQ(WriteAdtsHeader(h, Mp4AdtsFields(s), 8184), 1);
  EXPECT_EQ((h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5, 8191);
  EXPECT_EQ(WriteAdtsHeader(h, Mp4AdtsFields(s), 8185), -8);

  struct FieldCase {
    uint8_t object;
    uint32_t rate;
    uint16_t channels;
    AdtsFields want;
  };
  // Channel counts and configurations part ways above 6: eight channels are configuration 7, and
  // seven channels have none, so 0 is written.
  for (const FieldCase& c :
       {FieldCase{0x66, 44100, 1, {0, 4, 1}}, FieldCase{0x68, 8000, 6, {2, 11, 6}},
        FieldCase{0x67, 96000, 8, {1, 3, 7}}, FieldCase{0x40, 64000, 7, {1, 2, 0}}}) {
    s.objectType = c.object;
    s.sampleRate = c.rate;
    s.channels = c.channels;
    const AdtsFields f = Mp4AdtsFields(s);
    EXPECT_EQ(f.profile, c.want.profile) << c.rate;
    EXPECT_EQ(f.rateIndex, c.want.rateIndex) << c.rate;
    EXPECT_EQ(f.channelConfig, c.want.channelConfig) << c.rate;
  }
  // The decoder configuration's layout wins over the entry's fixed 2.
  s.channels = 2;
  for (const auto& [config, want] :
       std::vector<std::pair<uint8_t, uint8_t>>{{1, 1}, {6, 6}, {7, 7}}) {
    // Until here configChannels was left at its default, and the entry's own channel count was
    // used.
    s.configChannels = config;
    EXPECT_EQ(Mp4AdtsFields(s).channelConfig, want);
  }
}

TEST(Mp4AudioUnits, LpcmHeader) {
  Mp4AudioEntry s;
  s.type = 0x736F7774;  // sowt
  s.channels = 2;
  s.bits = 16;
  s.sampleRate = 48000;
  uint8_t h[4];
  WriteMp4LpcmHeader(h, s, 7680);
  // The first two bytes are the payload size, high byte first: 7680 is 0x1E00, and the 300 further
  // down is 0x012C.
  EXPECT_EQ(Bytes(h, h + 4), (Bytes{0x1E, 0x00, 0x31, 0x61}));
  s.type = 0x74776F73;  // twos
  s.channels = 1;
  s.bits = 24;
  s.sampleRate = 44100;
  WriteMp4LpcmHeader(h, s, 300);
  EXPECT_EQ(Bytes(h, h + 4), (Bytes{0x01, 0x2C, 0x22, 0x20}));
}

TEST(Mp4VideoDescription, FrameRateCodes) {
  struct Case {
    uint32_t timescale, delta;
    int32_t code;
  };
  // The ratio counts, not the exact pair: 90000/3003 reduces to 30000/1001 and gets the same code
  // 4. A rate without a code, such as 15, and a zero delta both give -8.
  for (const Case& c :
       {Case{24000, 1001, 1}, Case{24, 1, 2}, Case{12800, 512, 3}, Case{30000, 1001, 4},
        Case{90000, 3003, 4}, Case{30, 1, 5}, Case{12800, 256, 6}, Case{60000, 1001, 7},
        Case{60, 1, 8}, Case{15, 1, -8}, Case{12800, 0, -8}}) {
    EXPECT_EQ(Mp4FrameRateCode(c.timescale, c.delta), c.code) << c.timescale << "/" << c.delta;
  }
}

TEST(Mp4VideoDescription, AspectDividedRegionAndBlock) {
  Mp4VisualEntry v{0, 1440, 1080, 72u << 16, 72u << 16};
  // With equal resolutions the pixels are square, so 1440x1080 is a 4:3 picture.
  EXPECT_EQ(Mp4AspectByte(v), 0x2F);
  // The pixel aspect is now 96/72 = 4/3, and 1440 * 4/3 = 1920 makes the picture 16:9.
  v.verticalResolution = 96u << 16;
  EXPECT_EQ(Mp4AspectByte(v), 0x3F);
  EXPECT_EQ(Mp4AspectByte({0, 1920, 1080, 72u << 16, 72u << 16}), 0x3F);
  EXPECT_EQ(Mp4AspectByte({0, 1920, 0, 0, 0}), 0x3F);  // no division by zero

  struct Region {
    uint16_t h, v;
    uint8_t overlap, want;
  };
  // The results fit 1, plus 1 for a nonzero h, 2 for a nonzero v and 8 for overlap: {0, 5, 1}
  // gives 1 + 2 + 8 = 11.
  for (const Region& r :
       {Region{0, 0, 0, 1}, Region{5, 0, 0, 2}, Region{0, 5, 1, 11}, Region{5, 5, 0, 4}}) {
    Mp4CamcorderRecords c{1, r.h, r.v, r.overlap, 0};
    EXPECT_EQ(Mp4DividedByte(c), r.want);
  }
  // With the first field 0 the other values are ignored and the byte is 0.
  EXPECT_EQ(Mp4DividedByte({0, 5, 5, 1, 0}), 0);

  Mp4ParseState clip;
  clip.visual = {0, 1920, 1080, 72u << 16, 72u << 16};
  clip.camcorder = {1, 0, 3, 0, 0x1234};
  uint8_t store[20] = {};
  WriteMp4VideoDescriptors(store, 4, clip);
  // Both counts leave out the bytes up to and including themselves: 17 - 1 = 16 and 17 - 3 = 14.
  // 0x04 0x38 is the height 1080. The 0 behind it is the byte at kMp4MultiSliceAt, followed by the
  // divided byte.
  EXPECT_EQ(Bytes(store, store + 17), (Bytes{16, 5, 14, 'A', 'V', 'C', '1', 0xFF, 0x1B, 4, 0x3F,
                                             0x04, 0x38, 0, 3, 0x12, 0x34}));
  EXPECT_EQ(kMp4MultiSliceAt, 13u);
}

TEST(Mp4Start, SampleRules) {
  struct Case {
    int64_t start;
    uint32_t count;
    uint64_t size;
    uint32_t want;
  };
  // A negative start fits the sample -start - 1, rounded down to even: -8 gives 7, then 6. The
  // result stays 60 samples before the end, so -1000 of 1000 becomes 940, and with 61 samples the
  // limit 1 rounds to 0. Fewer than 60 samples start at 0. INT64_MIN cannot be negated in 64 bits,
  // yet must end at 100 - 60 = 40.
  for (const Case& c :
       {Case{-501, 59, 1000, 0}, Case{-501, 1000, 1000, 500}, Case{-501, 1001, 1, 500},
        Case{-1000, 1000, 1, 940}, Case{-1, 1000, 1, 0}, Case{-8, 1000, 1, 6},
        Case{500, 1001, 1000, 500}, Case{5000, 1000, 1000, 940}, Case{INT64_MIN, 100, 1, 40},
        Case{0, 61, 1000, 0}, Case{-1001, 61, 1, 0}}) {
    EXPECT_EQ(Mp4StartSample(c.start, c.count, c.size), c.want) << c.start << " of " << c.count;
  }
}

}  // namespace
