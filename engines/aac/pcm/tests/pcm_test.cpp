// The PCM routines: the defining values in both forms, and the exports'
// refusal of arguments that would index past the table or the planes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "aac/aaccodec.h"
#include "pcm/pcm_routines.h"

namespace {

// One table of PCM routines with the label that failure messages print, so a mismatch shows which
// implementation produced it.
struct Form {
  const char* name;
  aac_pcm_routines t;
};

// The plain table always comes first. The SSE2 one joins only when the processor reports that
// level, so on a lesser machine the tests still pass through the plain routines alone. Its address
// is taken after push_back, since growing the vector may move the elements.
std::vector<Form> forms() {
  std::vector<Form> out(1);
  out[0].name = "plain";
  aacPcmInitPlain(&out[0].t);
  if (plat::detectedCpuLevel() >= plat::CpuLevel::SSE2) {
    out.push_back({"sse2", {}});
    aacPcmInit(plat::CpuLevel::SSE2, &out[1].t);
  }
  return out;
}

// Eight planes of 1024 samples lie back to back, so plane c starts at sample 1024 * c. The
// alignment is that of an SSE register. make_unique value-initialises it, so every sample starts
// at zero.
struct alignas(16) Frame {
  float s[8 * 1024];
  float* plane(int c) { return s + 1024 * c; }
};

// Expected values are rounded to the nearest integer with ties to even (2.5 gives 2, 3.5 gives 4)
// and then saturated. Format 1 clamps to 24 bits and scales by 256, so 40000 is clipped to 32767
// in format 0 but becomes 10240000 in format 1. NaN becomes 0, while infinities saturate.
TEST(Pcm, ConversionOfOneValueByFormat) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct {
    float v;
    int16_t s16;
    int32_t s24;
  } cases[] = {
      {40000.0f, 32767, 40000 * 256},
      {-40000.0f, -32768, -40000 * 256},
      {2.5f, 2, 2 * 256},
      {3.5f, 4, 4 * 256},
      {-2.5f, -2, -2 * 256},
      {1.0f, 1, 256},
      {1e30f, 32767, 8388607 * 256},
      {-1e30f, -32768, -8388608 * 256},
      {inf, 32767, 8388607 * 256},
      {-inf, -32768, -8388608 * 256},
      {nan, 0, 0},
      {9000000.0f, 32767, 8388607 * 256},
  };
  for (const Form& f : forms()) {
    for (const auto& c : cases) {
      // Sample 9 of a block of 16, so that the SSE2 blocks see it too.
      for (int32_t at : {3, 9}) {
        auto frame = std::make_unique<Frame>();
        frame->s[at] = c.v;
        alignas(16) int16_t r16[16] = {};
        alignas(16) int32_t r24[16] = {};
        alignas(16) float rf[16] = {};
        f.t.single_to_raw[0](frame->s, r16, 0, 16);
        f.t.single_to_raw[1](frame->s, r24, 0, 16);
        f.t.single_to_raw[2](frame->s, rf, 0, 16);
        EXPECT_EQ(r16[at], c.s16) << f.name << " " << c.v;
        EXPECT_EQ(r24[at], c.s24) << f.name << " " << c.v;
        // Compared as bytes because NaN is unequal to itself, so EXPECT_EQ on the floats would
        // fail even for a perfect copy.
        EXPECT_EQ(std::memcmp(&rf[at], &c.v, 4), 0) << f.name << " float copied unchanged";
      }
    }
    // Format 1 reads back the whole word: 256 v.
    alignas(16) int32_t word[16];
    for (int k = 0; k < 16; ++k) word[k] = 256 * (k - 8);
    auto frame = std::make_unique<Frame>();
    f.t.single_from_raw[1](frame->s, word, 0, 16);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(frame->s[k], 256.0f * (k - 8)) << f.name;
    alignas(16) float big[16];
    // Far above the 16-bit range, so a clamp in the float path would show.
    for (float& b : big) b = 1.0e6f;
    f.t.single_from_raw[2](frame->s, big, 0, 16);
    EXPECT_EQ(frame->s[10], 1.0e6f);
  }
}

// Reading format 1 does not undo the scaling by 256 that writing applies, so the round trip
// multiplies by 256.
TEST(Pcm, RoundTripThroughFormatOneGives256TimesTheValue) {
  for (const Form& f : forms()) {
    auto a = std::make_unique<Frame>(), b = std::make_unique<Frame>();
    // The product reaches at most 2047 * 7919 = 16210193, giving integers from -8388608 to
    // 7821585. All fit 24 bits, so nothing clamps, and floats hold them and their 256-fold
    // exactly, which allows an exact comparison.
    for (int i = 0; i < 2048; ++i) a->s[i] = float((i * 7919) % 16777216 - 8388608);
    std::vector<int32_t> raw(2048);
    f.t.pair_to_raw[1](a->s, raw.data(), 0, 1024);
    f.t.pair_from_raw[1](b->s, raw.data(), 0, 1024);
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(b->s[i], 256.0f * a->s[i]) << f.name << " " << i;
  }
}

TEST(Pcm, PairRangeWritesOnlyItsPairs) {
  for (const Form& f : forms()) {
    for (int format = 0; format < 3; ++format) {
      auto frame = std::make_unique<Frame>();
      // Sample i holds i + 1 in plane 0 and -(i + 1) in plane 1, so each output value reveals both
      // its source index and its plane.
      for (int i = 0; i < 2048; ++i) frame->s[i] = float(i % 1024 + 1) * (i < 1024 ? 1 : -1);
      alignas(16) uint8_t raw[64];
      std::memset(raw, 0xEE, sizeof raw);
      // The range is half open: samples 3 and 4 of both planes, interleaved. Output starts at the
      // beginning of raw, not at an offset matching sample 3.
      f.t.pair_to_raw[format](frame->s, raw, 3, 5);
      const int bytes = format == 0 ? 2 : 4;
      auto value = [&](int k) {
        if (format == 0) {
          int16_t v;
          std::memcpy(&v, raw + 2 * k, 2);
          return float(v);
        }
        int32_t v;
        float fv;
        std::memcpy(&v, raw + 4 * k, 4);
        std::memcpy(&fv, raw + 4 * k, 4);
        return format == 1 ? float(v) / 256 : fv;
      };
      EXPECT_EQ(value(0), 4.0f) << f.name;  // frame sample 3
      EXPECT_EQ(value(1), -4.0f);
      EXPECT_EQ(value(2), 5.0f);
      EXPECT_EQ(value(3), -5.0f);
      // Two pairs are four values, 8 bytes in format 0 and 16 in the others; the fill pattern must
      // survive beyond them.
      for (int k = 4 * bytes; k < 64; ++k) EXPECT_EQ(raw[k], 0xEE) << f.name << " byte " << k;
    }
  }
}

TEST(Pcm, DownmixSumsWithoutWeights) {
  for (const Form& f : forms()) {
    auto frame = std::make_unique<Frame>(), out = std::make_unique<Frame>();
    for (int i = 0; i < 1024; ++i) {
      frame->plane(0)[i] = 0.25f;  // centre
      frame->plane(1)[i] = 0.25f;  // left
      frame->plane(2)[i] = -1.0f;  // right
      frame->plane(3)[i] = 0.75f;  // left surround
      frame->plane(4)[i] = 40000;  // right surround
    }
    // The left output is 0.25 + 0.25 + 0.75 = 1.25, which rounds to 1. The right is 0.25 - 1 +
    // 40000 = 39999.25, which saturates in 16 bits but stays whole in the float pair.
    std::vector<int16_t> raw(2048);
    f.t.downmix_to_raw[0](frame->s, raw.data(), 0, 1024);
    EXPECT_EQ(raw[0], 1);      // 1.25
    EXPECT_EQ(raw[1], 32767);  // clamped
    EXPECT_EQ(raw[2 * 1000], 1);
    f.t.downmix_to_pair(frame->s, out->s);
    EXPECT_EQ(out->plane(0)[17], 1.25f);
    EXPECT_EQ(out->plane(1)[17], 0.25f - 1.0f + 40000.0f);  // unclamped
  }
}

TEST(Pcm, FadesAndMutes) {
  for (const Form& f : forms()) {
    for (int channels = 1; channels <= 8; ++channels) {
      auto frame = std::make_unique<Frame>();
      for (float& s : frame->s) s = 1.0f;
      // The tables are indexed by channel count less one. The ramp fills the second half of each
      // plane, (i - 512 + 0.5) / 512, after a silent first half.
      f.t.fade_in[channels - 1](frame->s);
      for (int c = 0; c < 8; ++c) {
        const float* p = frame->plane(c);
        if (c < channels) {
          EXPECT_EQ(p[511], 0.0f);
          EXPECT_EQ(p[512], 0.5f / 512) << f.name;
          EXPECT_EQ(p[1023], 511.5f / 512);
        } else {
          EXPECT_EQ(p[0], 1.0f);
          EXPECT_EQ(p[1023], 1.0f);
        }
      }
      for (float& s : frame->s) s = 1.0f;
      // The mirror image: the first half falls from 511.5 / 512 to 0.5 / 512 and the second is
      // silent.
      f.t.fade_out[channels - 1](frame->s);
      EXPECT_EQ(frame->plane(channels - 1)[0], 511.5f / 512);
      EXPECT_EQ(frame->plane(channels - 1)[511], 0.5f / 512);
      EXPECT_EQ(frame->plane(channels - 1)[512], 0.0f);
      // With eight channels there is no following plane to check for stray writes.
      if (channels < 8) {
        EXPECT_EQ(frame->plane(channels)[512], 1.0f);
      }
      for (float& s : frame->s) s = 1.0f;
      // Start is included and end excluded; starting at 5 puts the first muted sample off a
      // four-sample boundary.
      f.t.mute[channels - 1](frame->s, 5, 21);
      EXPECT_EQ(frame->plane(channels - 1)[4], 1.0f);
      EXPECT_EQ(frame->plane(channels - 1)[5], 0.0f);
      EXPECT_EQ(frame->plane(channels - 1)[20], 0.0f);
      EXPECT_EQ(frame->plane(channels - 1)[21], 1.0f);
      if (channels < 8) {
        EXPECT_EQ(frame->plane(channels)[10], 1.0f);
      }
    }
  }
}

// Arguments outside the table or the planes: the exports do nothing.
TEST(PcmExports, ArgumentsOutsideTheTableOrThePlanesDoNothing) {
  auto frame = std::make_unique<Frame>();
  for (float& s : frame->s) s = 3.0f;
  // Room for a full pair of planes at four bytes a sample, plus 64 bytes to catch an overrun.
  std::vector<uint8_t> raw(2 * 1024 * 4 + 64, 0xEE);
  const std::vector<uint8_t> rawBefore = raw;
  for (int32_t format : {-1, 3, 40, INT32_MIN}) {
    aac_convert_single_to_raw(frame->s, raw.data(), format);
    aac_convert_pair_to_raw(frame->s, raw.data(), format);
    aac_downmix_3_2_to_pair_raw(frame->s, raw.data(), format);
    aac_convert_single_from_raw(frame->s, raw.data(), format);
    aac_convert_pair_from_raw(frame->s, raw.data(), format);
  }
  struct {
    int32_t start, end;
  } ranges[] = {{-1, 4}, {5, 4}, {0, 1025}, {1024, 1025}, {INT32_MIN, 0}, {0, INT32_MAX}};
  // Formats and channel count are valid here, so only the range can cause the refusal: negative,
  // reversed or ending past 1024.
  for (const auto& r : ranges) {
    aac_convert_single_to_raw_range(frame->s, raw.data(), 0, r.start, r.end);
    aac_convert_pair_to_raw_range(frame->s, raw.data(), 1, r.start, r.end);
    aac_downmix_3_2_to_pair_raw_range(frame->s, raw.data(), 2, r.start, r.end);
    aac_convert_single_from_raw_range(frame->s, raw.data(), 0, r.start, r.end);
    aac_convert_pair_from_raw_range(frame->s, raw.data(), 2, r.start, r.end);
    aac_mute_channels_range(frame->s, 2, r.start, r.end);
  }
  for (int32_t channels : {0, -1, 9, 100}) {
    aac_fade_in_channels(frame->s, channels);
    aac_fade_out_channels(frame->s, channels);
    aac_mute_channels(frame->s, channels);
    aac_mute_channels_range(frame->s, channels, 0, 10);
  }
  aac_convert_single_to_raw(nullptr, raw.data(), 0);
  aac_convert_single_to_raw(frame->s, nullptr, 0);
  aac_downmix_3_2_to_pair(frame->s, nullptr);
  // One check after all the calls suffices, since a stray write to either buffer would remain
  // visible.
  EXPECT_EQ(raw, rawBefore);
  for (float s : frame->s) ASSERT_EQ(s, 3.0f);

  // The edges of the valid ranges work.
  aac_convert_single_to_raw_range(frame->s, raw.data(), 0, 1024, 1024);
  // An empty range at the very end is accepted and writes nothing.
  EXPECT_EQ(raw, rawBefore);
  aac_mute_channels_range(frame->s, 8, 1023, 1024);
  EXPECT_EQ(frame->s[8 * 1024 - 1], 0.0f);
  EXPECT_EQ(frame->s[8 * 1024 - 2], 3.0f);
  // Two channels cover samples 0 to 2047, so sample 2048, the first of plane 2, keeps its value.
  aac_mute_channels(frame->s, 2);
  EXPECT_EQ(frame->s[2047], 0.0f);
  EXPECT_EQ(frame->s[2048], 3.0f);
}

}  // namespace
