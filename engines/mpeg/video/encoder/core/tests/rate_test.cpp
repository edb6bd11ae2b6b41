// Rate control: the macroblock quantiser with its non-linear codes and
// coefficient limit, the VBV model's size and start, the picture target's
// floor, adaptive-quantisation weights, the largest quantiser of a starved
// stream and the zero stuffing that keeps a constant-rate buffer full.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "enc_util.h"
#include "mb_parse.h"
#include "mve_rate_mb.h"
#include "mve_round.h"
#include "mve_state.h"
#include "stream_parse.h"
#include "stream_util.h"
#include "vbv_check.h"

namespace {

using namespace mvetest;

int32_t no_pictures(mve_instance*, mve_planes*) { return 0; }

// An instance set up from the record, with no pictures to pull.
struct Instance {
  mve_instance* inst = nullptr;
  mve::State* st = nullptr;
  explicit Instance(mve_params p) {
    p.source = no_pictures;
    inst = mve_initialize(&p);
    if (inst && !inst->head.error) st = mve::state_of(inst);
  }
  ~Instance() { mve_deinitialize(inst); }
};

// The quantiser of a macroblock whose wanted value is q (no adaptive
// quantisation, nothing wanted or used before it).
int quantise(mve::State* st, int q_scale_type, double q, int* used) {
  mve::Rate& rc = st->rc;
  rc.mode = 0;
  rc.q_scale_type = q_scale_type;
  rc.aq = false;
  rc.virtual_fullness = q;
  rc.reaction_param = 1;
  rc.mb_target = 0;
  rc.pace_limit = 1e12;
  rc.wanted_sum = 0;
  rc.used_sum = 0;
  rc.coeff_limit = 64;
  return mve::rate_mb_quant(st, 0, 0, true, used);
}

TEST(MveRate, MacroblockQuantiserScalesAndCoefficientLimit) {
  struct Case {
    bool mpeg2;
    int q_scale_type;
    double wanted;
    int scale, used, limit;
  };
  const Case cases[] = {
      // Non-linear scale: the code of each wanted range, its ends included.
      {true, 1, -3, 1, 1, 64},
      {true, 1, 0, 1, 1, 64},
      {true, 1, 1, 1, 1, 64},
      {true, 1, 7, 7, 7, 64},
      {true, 1, 8, 8, 8, 64},
      {true, 1, 9, 8, 8, 64},
      {true, 1, 10, 10, 10, 64},
      {true, 1, 11.4, 10, 10, 64},
      {true, 1, 23, 22, 22, 64},
      {true, 1, 24, 24, 24, 64},
      {true, 1, 26, 24, 24, 64},
      {true, 1, 27, 28, 28, 64},
      {true, 1, 33, 32, 32, 64},
      {true, 1, 54, 56, 56, 64},
      {true, 1, 60, 56, 56, 64},
      {true, 1, 61, 64, 64, 64},
      {true, 1, 100, 96, 96, 64},
      {true, 1, 101, 104, 104, 64},
      {true, 1, 107, 104, 104, 64},
      {true, 1, 108, 112, 112, 64},
      {true, 1, 112, 112, 112, 64},
      // Beyond the largest scale the coefficients are limited.
      {true, 1, 113, 112, 112, 45},
      {true, 1, 150, 112, 155, 2},
      {true, 1, 200, 112, 200, 1},
      {true, 1, 500, 112, 200, 1},
      // Linear scale: even values from 2 (MPEG-1 from 4) up to 62.
      {true, 0, 1, 2, 2, 64},
      {true, 0, 7, 6, 6, 64},
      {true, 0, 62, 62, 62, 64},
      {true, 0, 63, 62, 63, 38},
      {true, 0, 81, 62, 81, 2},
      {true, 0, 100, 62, 100, 1},
      {true, 0, 140, 62, 100, 1},
      {false, 0, 3, 4, 4, 64},
      {false, 0, 5, 4, 4, 64},
      {false, 0, 90, 62, 100, 1},
  };
  for (const bool mpeg2 : {true, false}) {
    mve_params p = base_params(352, 288, 4000000, 3, 12, 3);
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, true);
    if (mpeg2) p.ext = reinterpret_cast<ext_node*>(&m2);
    if (!mpeg2) p.aspect_ratio_code = 1;
    Instance in(p);
    ASSERT_NE(in.st, nullptr);
    for (const Case& c : cases) {
      if (c.mpeg2 != mpeg2) continue;
      SCOPED_TRACE(testing::Message() << "mpeg2 " << mpeg2 << " q_scale_type " << c.q_scale_type
                                      << " wanted " << c.wanted);
      int used = 0;
      EXPECT_EQ(quantise(in.st, c.q_scale_type, c.wanted, &used), c.scale);
      EXPECT_EQ(used, c.used);
      EXPECT_EQ(in.st->rc.coeff_limit, c.limit);
    }
  }
  // The codes written for the largest scales.
  EXPECT_EQ(mve::quant_code(1, 112), 31);
  EXPECT_EQ(mve::quant_code(1, 24), 16);
  EXPECT_EQ(mve::quant_code(0, 62), 31);
}

// The rounding error is carried on: wanted 3.4 three times is used as
// 3, 4, 3 (sums of wanted 3.4, 6.8, 10.2 against the used 3, 7, 10).
TEST(MveRate, QuantiserRoundingErrorIsCarried) {
  mve_params p = base_params(352, 288, 4000000, 3, 12, 3);
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, true);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  Instance in(p);
  ASSERT_NE(in.st, nullptr);
  int used = 0;
  quantise(in.st, 1, 3.4, &used);
  std::vector<int> seen{used};
  for (int j = 1; j < 3; ++j) {
    mve::rate_mb_quant(in.st, 0, 0, true, &used);
    seen.push_back(used);
  }
  EXPECT_EQ(seen, (std::vector<int>{3, 4, 3}));
}

// The quantiser's rounding equals std::lround everywhere: halves of
// either sign, the neighbours of halves, values the truncation cannot hold
// exactly, and those the fast way leaves to the library.
TEST(MveRate, RoundingMatchesTheLibrary) {
  const double halfway = 0.5, below = std::nextafter(0.5, 0.0), above = std::nextafter(0.5, 1.0);
  std::vector<double> cases;
  for (double base : {0.0, 1.0, 2.0, 7.0, 62.0, 111.0, 112.0, 1e6, 4503599627370495.0})
    for (double frac : {0.0, below, halfway, above, 0.25, 0.75, 0.999999})
      for (double sign : {1.0, -1.0}) cases.push_back(sign * (base + frac));
  for (double big : {4503599627370496.0, 4503599627370497.0, 9.2e18, 1e300})
    for (double sign : {1.0, -1.0}) cases.push_back(sign * big);
  for (double x : cases) EXPECT_EQ(mve::round_half_away(x), std::lround(x)) << x;
}

TEST(MveRate, ConstantRateBufferSizeAndStart) {
  // 4 000 000 bit/s at 29.97 Hz with a VBV of 1 835 008 bits (112 units):
  // the buffer is the VBV size (below the rate's 2 912 622) and the first
  // picture starts with 7/8 of it.
  mve_params p = base_params(720, 480, 4000000, 4, 15, 3);
  p.vbv_buffer_bytes = 1835008 / 8;
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  Instance in(p);
  ASSERT_NE(in.st, nullptr);
  mve::rate_start_pass(in.st);
  EXPECT_EQ(in.st->rc.vbv_size, 1835008);
  EXPECT_EQ(in.st->rc.vbv_initial, 1835008 * 7 / 8);
  EXPECT_EQ(in.st->rc.vbv_fullness, 1835008 * 7 / 8);
  // A low rate: the buffer holds what arrives in 65 534 ticks of 90 kHz.
  mve_params low = p;
  low.bit_rate = 1000000;
  Instance in2(low);
  ASSERT_NE(in2.st, nullptr);
  mve::rate_start_pass(in2.st);
  EXPECT_NEAR(in2.st->rc.vbv_size, 1000000.0 * 65534 / 90000, 1e-6);
}

TEST(MveRate, PictureTargetIsAtLeast32Bits) {
  // 400 bit/s at 25 Hz: the rate's share per picture is 2 bits, the
  // group's remaining bits give 10.
  mve_params p = base_params(352, 288, 400, 3, 12, 3);
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, true);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  Instance in(p);
  ASSERT_NE(in.st, nullptr);
  mve::State* st = in.st;
  mve::rate_start_pass(st);
  for (int t = 1; t <= 3; ++t) st->rc.reaction[t] = 1, st->rc.mean_quant[t] = 4;
  st->pic_mbs = st->mb_count;
  mve::GroupPic gp;
  gp.weight[0] = 1;
  st->rc.weight_remaining = 1;
  st->rc.gop_remaining = 10;
  mve::rate_start_picture(st, &gp, 0, mve::kP, nullptr);
  EXPECT_EQ(st->rc.pic_target, 32);
  // Also when the buffer allows fewer.
  st->rc.vbv_fullness = 0;
  mve::rate_start_picture(st, &gp, 0, mve::kP, nullptr);
  EXPECT_LT(st->rc.pic_max_bits, 32);
  EXPECT_EQ(st->rc.pic_target, 32);
}

// Adaptive-quantisation weights of the picture in slot 0 as it is coded:
// parity -1 a frame picture, else the field; fpfd the picture's
// frame_pred_frame_dct.
std::vector<double> weights_of(mve::State* st, int parity, int fpfd) {
  const mve::Slot& s = st->slots[0];
  st->pic_mbs = parity < 0 ? st->mb_count : st->mb_count / 2;
  st->rc.aq = true;
  st->rc.aq_strength = 2;
  std::vector<double> w;
  mve::aq_weights(st, &s, parity, fpfd, &w);
  return w;
}

TEST(MveRate, FlatPictureGivesEveryMacroblockWeightOne) {
  mve_params p = base_params(176, 144, 1500000, 3, 12, 3);
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  Instance in(p);
  ASSERT_NE(in.st, nullptr);
  mve::Slot& s = in.st->slots[0];
  std::fill(s.src.y, s.src.y + in.inst->luma_stride * in.inst->luma_rows, uint8_t(90));
  mve::measure_interlace(in.st, &s);
  for (int parity : {-1, 0, 1})
    for (int fpfd : {0, 1})
      for (double w : weights_of(in.st, parity, fpfd)) EXPECT_DOUBLE_EQ(w, 1.0) << parity;
}

// Every mean from 0 to 255, one macroblock each, as columns alternating two
// levels 6 apart: each block's variance (64 sum of squares - sum^2) is
// weighted by (d^4 + 11111111) / 11111111 in whole numbers, d its mean
// (sum / 64, rounded down) less 140, which steps up where d^4 passes a
// multiple of 11111111 (|d| = 58, 69, 76, ...): a weight read off by one
// mean moves some of them.
TEST(MveRate, BlockVariancesAreWeightedByTheirMean) {
  mve_params p = base_params(256, 256, 1500000, 3, 12, 3);
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  Instance in(p);
  ASSERT_NE(in.st, nullptr);
  mve::State* st = in.st;
  ASSERT_EQ(st->mb_count, 256);
  mve::Slot& s = st->slots[0];
  const int ls = in.inst->luma_stride;
  auto levels = [](int m) { return std::pair{std::max(0, m - 3), std::min(255, m + 3)}; };
  for (int i = 0; i < 256; ++i) {
    const auto [lo, hi] = levels(i);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        s.src.y[((i / 16) * 16 + y) * ls + (i % 16) * 16 + x] = uint8_t(x % 2 ? hi : lo);
  }
  mve::measure_interlace(st, &s);
  for (int i = 0; i < 256; ++i) {
    const auto [lo, hi] = levels(i);
    const long long sum = 32LL * (lo + hi), sq = 32LL * (lo * lo + hi * hi);
    const long long d = sum / 64 - 140, d4 = d * d * d * d;
    const double want = double(64 * sq - sum * sum) * double((d4 + 11111111) / 11111111);
    EXPECT_EQ(s.mb_var[size_t(i)], want) << "mean " << i;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s.mb_field_var[size_t(4 * i + k)], want) << "mean " << i;
  }
}

// The picture measures against sums taken sample by sample in doubles:
// macroblocks whose two fields differ in level by a little, with noise (so
// that some count as interlaced and some not), textured ones with the
// fields alike, flat ones, dark and bright ones (weights above 1), at
// random. Each macroblock's variances, its spread as a frame and as a
// field macroblock, the interlaced count (64 macroblocks: each counts) and
// the field means must come out exactly so.
TEST(MveRate, PictureMeasuresEqualSampleSums) {
  mve_params p = base_params(128, 128, 1500000, 3, 12, 3);
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  Instance in(p);
  ASSERT_NE(in.st, nullptr);
  mve::State* st = in.st;
  mve::Slot& s = st->slots[0];
  const int ls = in.inst->luma_stride, w = st->mb_w, h = st->mb_h;
  ASSERT_EQ(w * h, 64);
  std::mt19937 rng(5);
  for (int i = 0; i < w * h; ++i) {
    const int kind = int(rng() % 4), base = int(rng() % 256);
    const int apart = int(rng() % 3), noise = 1 + int(rng() % (kind == 1 ? 60 : 3));
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        int v = base + int(rng() % unsigned(2 * noise + 1)) - noise;
        if (kind == 0) v += (y & 1) ? apart : -apart;
        if (kind == 3) v = base;
        s.src.y[((i / w) * 16 + y) * ls + (i % w) * 16 + x] = uint8_t(std::clamp(v, 0, 255));
      }
  }
  mve::measure_interlace(st, &s);
  // Sum and sum of squares of the samples (x0..x0+15 or 8 wide, rows y0,
  // y0 + dy, ... n rows), in doubles.
  auto sums = [&](int x0, int y0, int cols, int n, int dy, double* sum, double* sq) {
    *sum = *sq = 0;
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < cols; ++c) {
        const double v = s.src.y[(y0 + r * dy) * ls + x0 + c];
        *sum += v, *sq += v * v;
      }
  };
  auto weighted = [](double sum, double sq) {
    const long long d = (long long)(sum) / 64 - 140, d4 = d * d * d * d;
    return (64.0 * sq - sum * sum) * double((d4 + 11111111) / 11111111);
  };
  int inter = 0;
  double field_luma[2] = {0, 0};
  for (int i = 0; i < w * h; ++i) {
    const int x = (i % w) * 16, y = (i / w) * 16;
    double fr = 0, fi = 0, sum, sq;
    for (int half = 0; half < 2; ++half) {
      sums(x, y + 8 * half, 16, 8, 1, &sum, &sq);
      fr += sq - sum * sum / 128.0;
      sums(x, y + half, 16, 8, 2, &sum, &sq);
      fi += sq - sum * sum / 128.0;
      field_luma[half] += sum;
    }
    inter += fi + 10 < fr;
    double vmin = 1e300;
    for (int b = 0; b < 4; ++b) {
      sums(x + (b & 1) * 8, y + (b >> 1) * 8, 8, 8, 1, &sum, &sq);
      vmin = std::min(vmin, weighted(sum, sq));
    }
    EXPECT_EQ(s.mb_var[size_t(i)], vmin) << i;
    for (int par = 0; par < 2; ++par)
      for (int c = 0; c < 2; ++c) {
        sums(x + 8 * c, y + par, 8, 8, 2, &sum, &sq);
        EXPECT_EQ(s.mb_field_var[size_t(4 * i + 2 * par + c)], weighted(sum, sq)) << i;
      }
  }
  // The spread of each frame macroblock and of each field macroblock of
  // either parity (16 lines of one parity, two frame macroblocks tall) as
  // the prediction choice's intra checks read it.
  for (int parity : {-1, 0, 1})
    for (int my = 0; my < (parity < 0 ? h : h / 2); ++my)
      for (int mx = 0; mx < w; ++mx) {
        double sum, sq;
        if (parity < 0)
          sums(16 * mx, 16 * my, 16, 16, 1, &sum, &sq);
        else
          sums(16 * mx, 32 * my + parity, 16, 16, 2, &sum, &sq);
        EXPECT_EQ(mve::mb_energy(st, &s, parity, mx, my), sq - sum * sum / 256.0)
            << parity << " " << mx << " " << my;
      }
  EXPECT_GT(inter, 0);
  EXPECT_LT(inter, w * h);
  EXPECT_EQ(s.interlace, inter * 64 / (w * h));
  for (int f = 0; f < 2; ++f) EXPECT_EQ(s.luma_field[f], int(field_luma[f]) / (w * h)) << f;
  EXPECT_EQ(s.luma, int(field_luma[0] + field_luma[1]) / (w * h));
}

// Three bands of 32 lines: the first with texture on its even lines only,
// the second flat, the third textured throughout. A field picture's
// macroblock row k covers band k of its own field: the top field sees
// texture, flat, texture, the bottom field flat, flat, texture. A frame
// picture with a DCT-type choice counts the flat field of the first band,
// without one only its frame blocks.
TEST(MveRate, FieldPictureWeightsComeFromItsOwnField) {
  mve_params p = base_params(64, 96, 1500000, 3, 12, 3);
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  Instance in(p);
  ASSERT_NE(in.st, nullptr);
  mve::State* st = in.st;
  ASSERT_EQ(st->mb_w, 4);
  ASSERT_EQ(st->mb_h, 6);
  mve::Slot& s = st->slots[0];
  const int ls = in.inst->luma_stride;
  uint32_t x = 99;
  for (int y = 0; y < 96; ++y)
    for (int c = 0; c < ls; ++c) {
      const bool textured = y < 32 ? y % 2 == 0 : y >= 64;
      x = x * 1103515245u + 12345u;
      s.src.y[y * ls + c] = textured ? uint8_t(x >> 24) : uint8_t(128);
    }
  mve::measure_interlace(st, &s);
  // Per macroblock row: whether its weights are above 1 (busy); every
  // macroblock of a row is on the same side, the flat ones well below.
  auto rows = [&](const std::vector<double>& w) {
    std::vector<bool> busy;
    for (size_t r = 0; r < w.size() / 4; ++r) {
      busy.push_back(w[r * 4] > 1);
      for (size_t c = 0; c < 4; ++c)
        EXPECT_TRUE(busy.back() ? w[r * 4 + c] > 1 : w[r * 4 + c] < 0.8)
            << "row " << r << " column " << c << " weight " << w[r * 4 + c];
    }
    return busy;
  };
  EXPECT_EQ(rows(weights_of(st, 0, 0)), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(rows(weights_of(st, 1, 0)), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(rows(weights_of(st, -1, 0)),
            (std::vector<bool>{false, false, false, false, true, true}));
  EXPECT_EQ(rows(weights_of(st, -1, 1)), (std::vector<bool>{true, true, false, false, true, true}));
}

// Noise pictures, intra only, at rates far below what they need: the last
// group, coded to a final occupancy, runs into the coefficient limit. At
// 900 kbit/s that meets the size; at 700 kbit/s the group ends missing it
// only once every macroblock ran at the largest used value (a single
// coefficient per block).
TEST(MveRate, StarvedGroupUsesTheCoefficientLimitBeforeGivingUp) {
  struct Case {
    uint32_t rate;
    bool missed;
  };
  for (const Case& c : {Case{900000, false}, Case{700000, true}}) {
    SCOPED_TRACE(c.rate);
    Source src;
    src.next = [](int n, Picture* p) {
      if (n >= 12) return false;
      synthetic(352, 288, 1, n, p);
      uint32_t x = 777u + uint32_t(n) * 31u;
      for (auto& v : p->y) v = uint8_t((x = x * 1103515245u + 12345u) >> 24);
      return true;
    };
    mve_params p = base_params(352, 288, c.rate, 3, 6, 0);
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, true);
    const int32_t final_bits = 400000;
    mve_splice_ext splice{mve_tag_splice, nullptr, 0, final_bits};
    m2.next = reinterpret_cast<ext_node*>(&splice);
    p.ext = reinterpret_cast<ext_node*>(&m2);
    RunResult run = encode(p, src);
    ASSERT_EQ(run.error, 0);
    ASSERT_EQ(run.pictures.size(), 12u);
    EXPECT_EQ((run.flags & mve_io_size_missed) != 0, c.missed);
    const std::vector<MbPicture> pics = parse_macroblocks(run.stream);
    ASSERT_EQ(pics.size(), 12u);
    int most = 0;
    for (size_t i = 6; i < 12; ++i) {
      EXPECT_TRUE(pics[i].ok) << i;
      for (const ParsedMb& m : pics[i].mbs) most = std::max(most, m.coeffs);
    }
    if (c.missed) {
      EXPECT_EQ(most, 1);
    } else {
      EXPECT_GT(most, 1);
      // The occupancy after the last picture is not below the one asked for.
      const std::vector<double> occ = cbr_occupancy_at_decode(run.stream, c.rate);
      const ParsedStream ps = parse_stream(run.stream);
      const double end = occ.back() - double(ps.pictures.back().bytes) * 8 + c.rate / 25.0;
      EXPECT_GE(end, final_bits - c.rate / 90000.0 - 64);
    }
    EXPECT_EQ(mvdtest::decode(run.stream).pictures.size(), 12u);
  }
}

// Whether the picture carries stuffing: user data of filler bytes.
bool has_stuffing(const std::vector<uint8_t>& s, const ParsedPicture& p) {
  for (size_t i = p.code; i + 5 < p.start + p.bytes; ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB2 && s[i + 4] == 0xFF)
      return true;
  return false;
}

// A still, smooth picture at a high constant rate: every picture is far
// smaller than what arrives while it is shown, and zero stuffing keeps the
// buffer from overflowing. Each picture is stuffed up to what the buffer
// holds when the decoder takes the next one, by the fields the coded
// position really moves: one for a first field, the previous reference
// picture's count for an I or P frame under 3:2 pulldown.
TEST(MveRate, StuffingFillsTheBufferUpToTheNextPicture) {
  struct Case {
    const char* name;
    int w, h, frc, M;
    int structure;      // 1: field pictures
    int source_period;  // pulldown from this source period (0: none)
  };
  const Case cases[] = {
      {"field pictures", 352, 288, 3, 3, 1, 0},
      {"field pictures, I and P", 352, 288, 3, 1, 1, 0},
      {"3:2 pulldown, I and P", 352, 240, 4, 1, 0, 1126125},
      {"3:2 pulldown", 352, 240, 4, 3, 0, 1126125},
  };
  const uint32_t rate = 8000000;
  const double vbv = 112 * 16384;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = c.w, h = c.h;
    Source src;
    src.next = [w, h](int n, Picture* p) {
      if (n >= 10) return false;
      synthetic(w, h, 1, 0, p);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p->y[size_t(y * w + x)] = uint8_t(60 + x / 4 + y / 8);
      return true;
    };
    mve_params p = base_params(w, h, rate, c.frc, 12, c.M);
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
    m2.structure_mode = c.structure;
    mve_pulldown_ext pd{mve_tag_pulldown, nullptr, c.source_period};
    if (c.source_period) m2.next = reinterpret_cast<ext_node*>(&pd);
    p.ext = reinterpret_cast<ext_node*>(&m2);
    RunResult run = encode(p, src);
    ASSERT_EQ(run.error, 0);
    for (const Delivered& d : run.pictures)
      EXPECT_FALSE(d.flags & (mve_io_vbv_underflow | mve_io_vbv_overflow | mve_io_delay_overflow));
    check_cbr_vbv(run.stream, rate, vbv, c.name);
    const std::vector<double> occ = cbr_occupancy_at_decode(run.stream, rate);
    const ParsedStream ps = parse_stream(run.stream);
    ASSERT_EQ(occ.size(), run.pictures.size());
    // A stuffed picture leaves the buffer full when the decoder takes the
    // next one, but for the rounding of the stuffing to whole bytes and of
    // vbv_delay to whole ticks.
    const double slack = 2 * (rate / 90000.0 + 8) + 40;
    size_t stuffed = 0;
    for (size_t i = 0; i + 1 < occ.size(); ++i) {
      EXPECT_LE(occ[i + 1], vbv + slack) << i;
      if (!has_stuffing(run.stream, ps.pictures[i])) continue;
      ++stuffed;
      EXPECT_GE(occ[i + 1], vbv - slack) << i;
    }
    EXPECT_GE(stuffed + 3, occ.size());
    mvdtest::decoded d = mvdtest::decode(run.stream);
    EXPECT_EQ(d.error, 0);
    EXPECT_EQ(d.pictures.size(), 10u);
  }
}

// The ratio check: each pass's P/I and B/I complexity ratios against those
// of the pass before, the first pass of a group against the last pass of
// the group before it (preset 2: tolerance 340, so a ratio may move by a
// factor of 1.34 either way).
TEST(MveRate, RatioAlarmComparesWithThePassBefore) {
  struct Case {
    const char* name;
    int pass;
    double before_p, before_b;  // sums of the pass before (I = 1000), 0: none
    double p, b;                // sums of this pass (I = 1000), 0: the type not coded
    bool alarm;
  };
  const Case cases[] = {
      {"first pass of a group, P moved", 0, 500, 200, 800, 200, true},
      {"first pass of a group, B moved", 0, 500, 200, 500, 100, true},
      {"first pass of a group, steady", 0, 500, 200, 600, 180, false},
      {"later pass, P moved", 1, 500, 200, 300, 200, true},
      // Planned from the rate's guesses alone: coded again from what it
      // measured.
      {"first group of the pass", 0, 0, 0, 800, 100, true},
      {"first group of the pass, I only", 0, 0, 0, 0, 0, false},
      {"steady P, no B this pass", 0, 500, 200, 520, 0, false},
      {"eighth pass: no more checks", 7, 500, 200, 800, 200, false},
  };
  mve_params p = base_params(352, 288, 4000000, 3, 12, 3);
  p.preset = 2;
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  Instance in(p);
  ASSERT_NE(in.st, nullptr);
  mve::State* st = in.st;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mve::rate_start_pass(st);
    mve::Rate& rc = st->rc;
    // What the pass before coded.
    if (c.before_p > 0) {
      rc.complexity_sum[1] = 1000, rc.complexity_sum[2] = c.before_p;
      rc.complexity_sum[3] = c.before_b;
      for (int t = 1; t <= 3; ++t) rc.mb_count[t] = 396;
    }
    mve::rate_start_group_pass(st, c.pass);
    rc.complexity_sum[1] = 1000, rc.complexity_sum[2] = c.p, rc.complexity_sum[3] = c.b;
    rc.mb_count[1] = 396;
    rc.mb_count[2] = c.p > 0 ? 396 : 0;
    rc.mb_count[3] = c.b > 0 ? 396 : 0;
    mve::rate_end_group_pass(st, c.pass);
    EXPECT_EQ(rc.ratio_alarm, c.alarm);
  }
}

}  // namespace
