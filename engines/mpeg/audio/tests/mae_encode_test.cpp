// The layer I/II encoder: frame geometry, headers, set-up refusals, the
// filterbank members, and the quality of what ffmpeg decodes from it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "audio/mad.h"
#include "audio/mae.h"
#include "audio_test_util.h"

using namespace mpa_test;

namespace {

TEST(MaeEncode, HeaderOfLayer2At48kStereo192) {
  std::vector<int16_t> pcm = make_signal(kSine, 48000, 2, 0.1);
  Encoded enc = encode(params(2, 48000, 192, 0, false), pcm);
  ASSERT_GE(enc.bytes.size(), 4u);
  EXPECT_EQ(enc.bytes[0], 0xFF);
  EXPECT_EQ(enc.bytes[1], 0xFD);
  EXPECT_EQ(enc.bytes[2], 0xA4);
  EXPECT_EQ(enc.bytes[3], 0x00);
}

TEST(MaeEncode, FrameSizesPaddingAndTimes) {
  struct Case {
    int layer, rate, kbps;
    std::vector<int> first_sizes;
    int samples;
  } cases[] = {
      {2,
       44100,
       128,
       {418, 418, 418, 418, 418, 418, 418, 418, 418, 418, 418, 418,
        418, 418, 418, 418, 418, 418, 418, 418, 418, 418, 418, 417},
       1152},
      {2, 48000, 256, {768, 768, 768}, 1152},
      {2, 22050, 128, {836, 836}, 1152},
      {1, 44100, 192, {}, 384},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> pcm = make_signal(kSine, c.rate, 2, 1.0);
    Encoded enc = encode(params(c.layer, c.rate, c.kbps, 0, false), pcm);
    ASSERT_GE(enc.sizes.size(), c.first_sizes.size());
    for (size_t i = 0; i < c.first_sizes.size(); ++i)
      EXPECT_EQ(enc.sizes[i], c.first_sizes[i]) << c.rate << " " << i;
    // Every frame holds exactly the bits of its slots, and its time is that
    // of its first sample, rounded.
    long total_slots = 0;
    const int slot_bytes = c.layer == 1 ? 4 : 1;
    for (size_t i = 0; i < enc.sizes.size(); ++i) {
      const int64_t expect = (static_cast<int64_t>(i) * c.samples * 27000000 + c.rate / 2) / c.rate;
      EXPECT_EQ(enc.times[i], expect);
      EXPECT_EQ(enc.sizes[i] % slot_bytes, 0);
      total_slots += enc.sizes[i];
    }
    const double mean = static_cast<double>(total_slots) / enc.sizes.size();
    EXPECT_NEAR(mean, c.kbps * 1000.0 / 8 * c.samples / c.rate, slot_bytes) << c.rate;
    const size_t frames = (pcm.size() / 2 + c.samples - 1) / c.samples;
    EXPECT_EQ(enc.sizes.size(), frames);
    EXPECT_TRUE(enc.done);
  }
}

TEST(MaeEncode, VersionBitAndIndexAtLowerRates) {
  std::vector<int16_t> pcm = make_signal(kSine, 22050, 2, 0.2);
  Encoded enc = encode(params(2, 22050, 128, 0, false), pcm);
  ASSERT_GE(enc.bytes.size(), 4u);
  EXPECT_EQ(enc.bytes[1] & 0x08, 0);      // ID bit 0
  EXPECT_EQ(enc.bytes[2] >> 4, 12);       // 128 kbit/s in the lower-rate row
  EXPECT_EQ((enc.bytes[2] >> 2) & 3, 0);  // 22050 Hz
}

TEST(MaeEncode, EndOfSourceAndShortLastFrame) {
  std::vector<int16_t> none;
  Encoded empty = encode(params(2, 48000, 192, 0, false), none);
  EXPECT_TRUE(empty.done);
  EXPECT_TRUE(empty.sizes.empty());
  std::vector<int16_t> pcm = make_signal(kSine, 48000, 2, (1152 * 2 + 100) / 48000.0);
  Encoded enc = encode(params(2, 48000, 192, 0, false), pcm);
  EXPECT_EQ(enc.sizes.size(), 3u);
  EXPECT_TRUE(enc.done);
}

TEST(MaeEncode, SetUpRefusesWhatItCannotEncode) {
  mae_params bad_rate = params(2, 44000, 192, 0, false);
  EXPECT_EQ(mae_initialize(&bad_rate), nullptr);
  // Free format whose frames would not fit the frame buffer.
  mae_params huge = params(2, 32000, 500, 0, false);
  EXPECT_EQ(mae_initialize(&huge), nullptr);
  mae_params tiny = params(2, 48000, 1, 0, false);
  EXPECT_EQ(mae_initialize(&tiny), nullptr);
  mae_params layer3 = params(3, 48000, 128, 0, false);
  EXPECT_EQ(mae_initialize(&layer3), nullptr);
  // A free-format rate that fits is encoded with bit-rate index 0.
  mae_params free_rate = params(2, 48000, 200, 0, false);
  std::vector<int16_t> pcm = make_signal(kSine, 48000, 2, 0.1);
  Encoded enc = encode(free_rate, pcm);
  ASSERT_FALSE(enc.sizes.empty());
  EXPECT_EQ(enc.bytes[2] >> 4, 0);
  EXPECT_EQ(enc.sizes[0], 600);
}

TEST(MaeEncode, SourceDeliveringTooMuchIsBounded) {
  static int16_t big[4096 * 2];
  mae_params p = params(2, 48000, 192, 0, false);
  p.pcm_source = [](mae_instance* e, int16_t* buf) -> int32_t {
    static int calls;
    if (++calls > 3) return 0;
    std::memcpy(buf, big, 1152 * 2 * sizeof(int16_t));
    (void)e;
    return 5000;  // more than the buffer holds
  };
  mae_instance* e = mae_initialize(&p);
  ASSERT_NE(e, nullptr);
  int frames = 0;
  for (int i = 0; i < 10 && !(e->head.flags & mae_done); ++i)
    if (mae_encode(e), e->head.length) ++frames;
  EXPECT_EQ(frames, 3);
  mae_deinitialize(e);
}

TEST(MaeEncode, SilenceAllocatesNothing) {
  std::vector<int16_t> pcm(1152 * 4 * 2, 0);
  Encoded enc = encode(params(2, 48000, 192, 1, true), pcm);
  ASSERT_EQ(enc.sizes.size(), 4u);
  // Requested joint stereo stays stereo; after the header, the CRC and the
  // allocation fields (all zero) the frame is zero bits.
  EXPECT_EQ((enc.bytes[3] >> 6) & 3, 0);
  for (int i = 6; i < 576; ++i) ASSERT_EQ(enc.bytes[i], 0) << i;
}

TEST(MaeEncode, JointStereoNarrowsTheBoundWhenBitsRunShort) {
  // Different noise in the two channels at a low rate: frames that do not
  // fit as plain stereo are written as joint stereo, the others as stereo.
  std::vector<int16_t> pcm;
  std::mt19937 rng(9);
  std::normal_distribution<double> n(0, 6000);
  for (int i = 0; i < 1152 * 6 * 2; ++i)
    pcm.push_back(static_cast<int16_t>(std::max(-30000.0, std::min(30000.0, n(rng)))));
  Encoded enc = encode(params(2, 48000, 64, 1, true), pcm);
  ASSERT_EQ(enc.sizes.size(), 6u);
  size_t pos = 0;
  int joint = 0;
  for (int size : enc.sizes) {
    const int mode = (enc.bytes[pos + 3] >> 6) & 3;
    EXPECT_LE(mode, 1);
    joint += mode == 1;
    pos += static_cast<size_t>(size);
  }
  EXPECT_GT(joint, 0);
  Decoded d = decode(enc.bytes);
  EXPECT_EQ(d.crc_errors, 0u);
  EXPECT_EQ(d.frames, 6);
}

TEST(MaeEncode, QuantiserCodes) {
  struct Case {
    double x;
    int steps, bits;
    uint32_t code;
  } cases[] = {
      {-1.0, 3, 2, 0},
      {0.0, 3, 2, 1},
      {0.6, 3, 2, 2},
      // A sample equal to its scale factor: the formula gives the code 3,
      // forbidden in layer I and read as another value in layer II.
      {1.0, 3, 2, 2},
      {1.0, 5, 3, 4},
      {1.0, 65535, 16, 65534},
      {-1.0, 15, 4, 0},
      {0.0, 15, 4, 7},
      {0.999, 15, 4, 14},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mae_quantise(c.x, c.steps, c.bits), c.code) << c.x << " " << c.steps;
}

TEST(MaeFilterbank, VectorWindowingEqualsPlainBitForBit) {
  cpu_level levels[4];
  const int n = sys_available_levels(levels);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1, 1);
  alignas(16) float ring[2048];
  for (float& v : ring) v = u(rng);
  for (int li = 0; li < n; ++li) {
    mae_window_fn fn;
    mae_select_routines(levels[li], &fn);
    if (fn == mae_window_scalar) continue;
    for (uint32_t a = 0; a < 2048; a += 32) {
      alignas(16) float want[64 + 8], got[64 + 8];
      std::memset(want, 0xAB, sizeof want);
      std::memset(got, 0xAB, sizeof got);
      mae_window_scalar(ring, a, want + 4);
      fn(ring, a, got + 4);
      ASSERT_EQ(std::memcmp(want, got, sizeof want), 0)
          << "level " << levels[li] << " position " << a;
    }
  }
}

TEST(MaeFilterbank, ConstantInputGoesToSubbandZero) {
  alignas(16) float ring[2048];
  for (float& v : ring) v = 0.5f;
  float sb[32];
  mae_subband_block(ring, 1024, sb);
  EXPECT_GT(std::fabs(sb[0]), 0.4);
  for (int i = 1; i < 32; ++i) EXPECT_LT(std::fabs(sb[i]), 1e-3) << i;
}

}  // namespace
