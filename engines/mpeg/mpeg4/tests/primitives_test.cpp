// The IDCT, the half-sample predictor (plain and SSE2 members) and the
// integrity of the code tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mpeg4/data/v4d_tables.h"
#include "mpeg4/v4d_routines.h"

namespace {

// IEEE 1180 style generator of random spatial blocks in [-low, high].
struct ieee_rng {
  uint32_t randx = 1;
  long next(long low, long high) {
    randx = randx * 1103515245u + 12345u;
    long i = long(randx & 0x7ffffffe);
    double x = double(i) / double(0x7fffffff);
    x *= (low + high + 1);
    return long(x) - low;
  }
};

double cosine(int k, int n) { return std::cos((2 * n + 1) * k * M_PI / 16.0); }
double scale(int k) { return k == 0 ? std::sqrt(0.125) : 0.5; }

// c[k][n] = scale(k) cos((2n + 1) k pi / 16): the orthonormal basis.
struct basis {
  double c[8][8];
  basis() {
    for (int k = 0; k < 8; ++k)
      for (int n = 0; n < 8; ++n) c[k][n] = scale(k) * cosine(k, n);
  }
};

TEST(V4dIdct, AgainstADoubleIdctOnIeee1180Blocks) {
  static const basis B;
  struct range {
    long low, high;
  };
  for (range r : {range{256, 255}, range{5, 5}, range{300, 300}}) {
    ieee_rng rng;
    double sum_sq = 0, sum = 0;
    int peak = 0;
    const int blocks = 10000;
    for (int b = 0; b < blocks; ++b) {
      double spatial[8][8], tmp[8][8];
      for (auto& row : spatial)
        for (double& v : row) v = double(rng.next(r.low, r.high));
      // Forward transform (separable), rounded and clipped as the test does.
      for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
          double s = 0;
          for (int x = 0; x < 8; ++x) s += spatial[y][x] * B.c[u][x];
          tmp[y][u] = s;
        }
      int coef[8][8];
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
          double s = 0;
          for (int y = 0; y < 8; ++y) s += tmp[y][u] * B.c[v][y];
          coef[v][u] = std::clamp(int(std::lround(s)), -2048, 2047);
        }
      int16_t blk[64];
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) blk[v * 8 + u] = int16_t(coef[v][u]);
      v4d_idct(blk);
      // Inverse transform in double precision.
      for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) {
          double s = 0;
          for (int u = 0; u < 8; ++u) s += coef[v][u] * B.c[u][x];
          tmp[v][x] = s;
        }
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          double s = 0;
          for (int v = 0; v < 8; ++v) s += tmp[v][x] * B.c[v][y];
          int ref = std::clamp(int(std::lround(s)), -256, 255);
          int got = std::clamp(int(blk[y * 8 + x]), -256, 255);
          int e = got - ref;
          peak = std::max(peak, std::abs(e));
          sum_sq += double(e) * e;
          sum += e;
        }
    }
    const double mse = sum_sq / (64.0 * blocks), mean = sum / (64.0 * blocks);
    std::printf("range -%ld..%ld: peak %d, mse %.5f, mean %.5f\n", r.low, r.high, peak, mse, mean);
    // The arithmetic is the decoder's own; these bounds only catch a broken
    // transform, not a deviation from the usual accuracy figures.
    EXPECT_LE(peak, 2);
    EXPECT_LT(mse, 0.1);
  }
}

TEST(V4dIdct, DcOnlyBlocks) {
  const struct {
    int dc, sample;
  } cases[] = {{1024, 128}, {4, 1}, {3, 0}, {-4, 0}, {-5, -1}, {2047, 256}};
  for (auto c : cases) {
    int16_t blk[64] = {};
    blk[0] = int16_t(c.dc);
    v4d_idct(blk);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(blk[i], c.sample) << c.dc << " at " << i;
  }
}

// The intra path's shortcut for a lone DC equals the full transform for
// every 16-bit DC, wrapped products included.
TEST(V4dIdct, DcShortcutEqualsTheTransform) {
  for (int dc = -32768; dc <= 32767; ++dc) {
    int16_t want[64] = {}, got[64];
    want[0] = int16_t(dc);
    v4d_idct(want);
    v4d_idct_dc(got, int16_t(dc));
    ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << dc;
  }
}

TEST(V4dIdct, ExtremeBlocksAreDefined) {
  // Far outside valid streams; the point is defined arithmetic (the sanitizer
  // builds check it), and a deterministic result.
  std::mt19937 gen(7);
  for (int k = 0; k < 2000; ++k) {
    int16_t a[64], b[64];
    for (int i = 0; i < 64; ++i)
      a[i] = int16_t(k & 1 ? ((gen() & 1) ? 32767 : -32768) : int(gen() % 4096) - 2048);
    std::memcpy(b, a, sizeof a);
    v4d_idct(a);
    v4d_idct(b);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a));
  }
}

// The SSE2 (and, where the processor has it, AVX2) member against the
// plain one over every kind of block: sparse
// and dense real-range blocks, DC only, the first row or column only, the
// first two rows only, blocks whose row pass reaches past
// 16 bits (the second pass falls back) and blocks far outside valid
// streams (the first pass falls back).
TEST(V4dIdct, VectorMembersEqualPlain) {
  const bool avx2 = v4d_avx2_allowed(cpu_sse2);
  std::mt19937 gen(11);
  auto coef = [&](int kind) -> int {
    switch (kind) {
      case 0:
        return gen() % 4 ? 0 : int(gen() % 61) - 30;
      case 1:
        return int(gen() % 4096) - 2048;
      case 2:
        return gen() % 2 ? 2047 : -2048;
      case 3:
        return gen() % 3 ? 2047 : int(gen() % 200) - 100;
      default:
        return int(int16_t(gen()));
    }
  };
  for (int k = 0; k < 20000; ++k) {
    const int kind = k % 8;
    alignas(16) int16_t a[64] = {}, b[64], c[64];
    if (kind == 5) {
      a[0] = int16_t(int(gen() % 65536) - 32768);
    } else if (kind == 6) {  // the first row alone
      for (int i = 0; i < 8; ++i) a[i] = int16_t(coef(k % 2 ? 1 : 0));
    } else if (kind == 7) {  // the first column alone
      for (int i = 0; i < 8; ++i) a[i * 8] = int16_t(coef(k % 2 ? 1 : 2));
    } else {
      for (int i = 0; i < 64; ++i) a[i] = int16_t(coef(kind));
      if (kind == 0 && gen() % 2)
        for (int i = 16; i < 64; ++i) a[i] = 0;
    }
    std::memcpy(b, a, sizeof a);
    std::memcpy(c, a, sizeof a);
    v4d_idct(a);
    v4d_idct_sse2(b);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "kind " << kind << " block " << k;
    if (!avx2) continue;
    v4d_idct_avx2(c);
    ASSERT_EQ(0, std::memcmp(a, c, sizeof a)) << "avx2 kind " << kind << " block " << k;
  }
}

// The SSE2 and AVX2 H.263 inverse quantisers against the plain one: every
// small quantiser and some large ones,
// the sample depths' limits (past 16 bits it falls back), zeros, levels at
// and past the clamp and the 16-bit extremes.
TEST(V4dDequant, VectorMembersEqualPlain) {
  const bool avx2 = v4d_avx2_allowed(cpu_sse2);
  std::mt19937 gen(13);
  std::vector<int> quantisers;
  for (int q = 0; q <= 33; ++q) quantisers.push_back(q);
  for (int q : {255, 1000, 1023, 2047}) quantisers.push_back(q);
  for (int hi : {2047, 4095, 16383, 32767, 65535, 262143})
    for (int q : quantisers)
      for (int k = 0; k < 40; ++k) {
        alignas(16) int16_t a[64], b[64], c[64];
        for (int i = 0; i < 64; ++i) {
          const int kind = int(gen() % 5);
          a[i] = int16_t(kind == 0   ? 0
                         : kind == 1 ? int(gen() % 41) - 20
                         : kind == 2 ? int(gen() % 4200) - 2100
                         : kind == 3 ? (gen() % 2 ? 32767 : -32768)
                                     : int(int16_t(gen())));
        }
        std::memcpy(b, a, sizeof a);
        std::memcpy(c, a, sizeof a);
        v4d_dequant_h263_plain(a, q, hi);
        v4d_dequant_h263_sse2(b, q, hi);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "q " << q << " hi " << hi;
        if (!avx2) continue;
        v4d_dequant_h263_avx2(c, q, hi);
        ASSERT_EQ(0, std::memcmp(a, c, sizeof a)) << "avx2 q " << q << " hi " << hi;
      }
}

// The SSE2 bidirectional average against the plain one, every width from
// 1 to 33 (16- and 8-wide steps, then single samples), guard bytes around.
TEST(V4dAverage, Sse2EqualsPlain) {
  std::mt19937 gen(17);
  std::vector<uint8_t> src(40 * 20);
  for (auto& v : src) v = uint8_t(gen());
  for (int w = 1; w <= 33; ++w)
    for (int h : {1, 4, 8, 16}) {
      std::vector<uint8_t> a(48 * 20);
      for (auto& v : a) v = uint8_t(gen());
      std::vector<uint8_t> b = a;
      v4d_average_block_plain(a.data() + 3, 48, src.data() + 1, 40, w, h);
      v4d_average_block_sse2(b.data() + 3, 48, src.data() + 1, 40, w, h);
      ASSERT_EQ(a, b) << w << "x" << h;
    }
}

// The SSE2 block writes against the plain ones over the whole 16-bit range
// (clamps at both ends), with guard bytes between the rows.
TEST(V4dBlockStore, Sse2EqualsPlain) {
  std::mt19937 gen(19);
  for (int k = 0; k < 2000; ++k) {
    int16_t block[64];
    for (auto& v : block) v = int16_t(k % 3 == 0 ? int(int16_t(gen())) : int(gen() % 700) - 350);
    std::vector<uint8_t> a(24 * 8);
    for (auto& v : a) v = uint8_t(gen());
    std::vector<uint8_t> b = a, c = a, d = a;
    v4d_add_block_plain(a.data() + 5, 24, block);
    v4d_add_block_sse2(b.data() + 5, 24, block);
    ASSERT_EQ(a, b) << "add, block " << k;
    v4d_put_block_plain(c.data() + 5, 24, block);
    v4d_put_block_sse2(d.data() + 5, 24, block);
    ASSERT_EQ(c, d) << "put, block " << k;
  }
}

using predict_fn = void (*)(uint8_t*, int, int, int, const uint8_t*, int, int, int, int);

uint8_t predictOne(predict_fn fn, std::initializer_list<uint8_t> abcd, int hx, int hy, int r) {
  // a b on the first row, c d on the second.
  uint8_t ref[4 * 32] = {};
  auto it = abcd.begin();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 17; ++x) ref[y * 32 + x] = it[y * 2 + (x ? 1 : 0)];
  uint8_t dst[16 * 2] = {};
  fn(dst, 16, 8, 2, ref, 32, hx, hy, r);
  return dst[0];
}

TEST(V4dPredict, HalfSampleCases) {
  for (predict_fn fn : {v4d_block_predict_plain, v4d_block_predict_sse2}) {
    EXPECT_EQ(predictOne(fn, {1, 1, 2, 2}, 1, 1, 0), 2);
    EXPECT_EQ(predictOne(fn, {1, 1, 2, 2}, 1, 1, 1), 1);
    EXPECT_EQ(predictOne(fn, {1, 1, 1, 2}, 1, 1, 0), 1);
    EXPECT_EQ(predictOne(fn, {1, 1, 1, 2}, 1, 1, 1), 1);
    EXPECT_EQ(predictOne(fn, {10, 13, 0, 0}, 1, 0, 0), 12);
    EXPECT_EQ(predictOne(fn, {10, 13, 0, 0}, 1, 0, 1), 11);
    EXPECT_EQ(predictOne(fn, {10, 0, 13, 0}, 0, 1, 0), 12);
    EXPECT_EQ(predictOne(fn, {10, 0, 13, 0}, 0, 1, 1), 11);
    EXPECT_EQ(predictOne(fn, {77, 0, 0, 0}, 0, 0, 1), 77);
  }
}

TEST(V4dPredict, FieldBlockWithDoubledStrides) {
  // A 16-wide block of the bottom field: rows 1, 3, 5 ... of the frame.
  std::vector<uint8_t> ref(48 * 40);
  for (size_t i = 0; i < ref.size(); ++i) ref[i] = uint8_t(i * 7 + i / 48);
  for (predict_fn fn : {v4d_block_predict_plain, v4d_block_predict_sse2}) {
    std::vector<uint8_t> dst(32 * 16, 0xEE);
    fn(dst.data(), 64, 16, 8, ref.data() + 48, 96, 3, 2, 0);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        const uint8_t* s = ref.data() + 48 + (y + 1) * 96 + 1 + x;
        ASSERT_EQ(dst[y * 64 + x], (s[0] + s[1] + 1) >> 1) << x << "," << y;
      }
    for (int y = 0; y < 8; ++y)  // the other field's rows are untouched
      for (int x = 0; x < 16; ++x) ASSERT_EQ(dst[y * 64 + 32 + x], 0xEE);
  }
}

TEST(V4dPredict, VectorMembersEqualPlainOverEveryEntry) {
  std::vector<predict_fn> members = {v4d_block_predict_sse2};
  std::vector<v4d_predict_pair_fn> pairs = {v4d_predict_pair_plain, v4d_predict_pair_sse2};
  if (v4d_avx2_allowed(cpu_sse2)) {
    members.push_back(v4d_block_predict_avx2);
    pairs.push_back(v4d_predict_pair_avx2);
  }
  std::mt19937 gen(3);
  std::vector<uint8_t> ref(64 * 64), ref2(64 * 64);
  for (auto& v : ref) v = uint8_t(gen());
  for (auto& v : ref2) v = uint8_t(gen());
  for (int width : {8, 16})
    for (int rows : {4, 8, 16})
      for (int hy = 0; hy < 2; ++hy)
        for (int hx = 0; hx < 2; ++hx)
          for (int r = 0; r < 4; ++r)  // rounding 0 and 1, each also averaged in
            for (int align = 0; align < 16; align += 5)
              for (int stride : {32, 40, 64}) {
                // Guard bytes around the destination must stay as they are.
                std::vector<uint8_t> a(stride * 20 + 32);
                for (auto& v : a) v = uint8_t(gen());
                const std::vector<uint8_t> start = a;
                const uint8_t* src = ref.data() + align + 64;
                int px = 2 * 3 + hx, py = 2 * 1 + hy;
                uint8_t* at = a.data() + 16 + align;
                v4d_block_predict_plain(at, stride, width, rows, src, 64, px, py, r);
                for (predict_fn fn : members) {
                  std::vector<uint8_t> b = start;
                  fn(b.data() + 16 + align, stride, width, rows, src, 64, px, py, r);
                  ASSERT_EQ(a, b) << width << "x" << rows << " " << hx << hy << " r" << r
                                  << " align " << align << " stride " << stride;
                }
                if (width != 8) continue;
                // The pair: a second plane's block 8 samples to the right of
                // the first in the same destination rows.
                std::vector<uint8_t> want = start;
                const uint8_t* src2 = ref2.data() + align + 64;
                v4d_block_predict_plain(want.data() + 16 + align, stride, 8, rows, src, 64, px, py,
                                        r);
                v4d_block_predict_plain(want.data() + 24 + align, stride, 8, rows, src2, 64, px, py,
                                        r);
                for (v4d_predict_pair_fn fn : pairs) {
                  std::vector<uint8_t> b = start;
                  fn(b.data() + 16 + align, b.data() + 24 + align, stride, rows, src, src2, 64, px,
                     py, r);
                  ASSERT_EQ(want, b) << "pair " << rows << " " << hx << hy << " r" << r << " align "
                                     << align << " stride " << stride;
                }
              }
}

// The AVX2 warped block against the plain one: affine warps of every
// accuracy and rounding, both block sizes, and positions that need more
// than 32 bits (the plain member's way).
TEST(V4dWarp, Avx2EqualsPlain) {
  if (!v4d_avx2_allowed(cpu_sse2)) GTEST_SKIP() << "no AVX2";
  std::mt19937_64 gen(29);
  const int w = 64, stride = 96;
  std::vector<uint8_t> plane(size_t(stride) * 70);
  for (auto& v : plane) v = uint8_t(gen());
  const uint8_t* origin = plane.data() + 2 * stride + 8;
  for (int k = 0; k < 4000; ++k) {
    const int size = k % 2 ? 16 : 8, a = 1 + int(gen() % 4), rounding = int(gen() % 2);
    const int shift = k % 7 == 6 ? 30 : int(gen() % 17);
    const int64_t unit = int64_t(1) << (a + shift);  // one sample
    auto spread = [&](int64_t lo, int64_t hi) {
      return hi > lo ? lo + int64_t(gen() % uint64_t(hi - lo)) : lo;
    };
    const int64_t dx[2] = {spread(unit / 2, 3 * unit / 2), spread(-unit / 4, unit / 4)};
    const int64_t dy[2] = {spread(-unit / 4, unit / 4), spread(unit / 2, 3 * unit / 2)};
    const int64_t o[2] = {(w / 2) * unit - (dx[0] + dy[0]) * size / 2 + spread(0, unit),
                          (w / 2) * unit - (dx[1] + dy[1]) * size / 2 + spread(0, unit)};
    uint8_t want[16 * 24], got[16 * 24];
    std::memset(want, 0xA5, sizeof want);
    std::memset(got, 0xA5, sizeof got);
    v4d_warp_block_plain(want, 24, size, o, dx, dy, shift, origin, stride, a, rounding);
    v4d_warp_block_avx2(got, 24, size, o, dx, dy, shift, origin, stride, a, rounding);
    ASSERT_EQ(0, std::memcmp(want, got, sizeof want))
        << "block " << k << " size " << size << " a " << a << " shift " << shift;
  }
}

TEST(V4dPredict, SelectionByLevel) {
  v4d_select_routines(cpu_sse2);
  EXPECT_EQ(v4d_slots.block_predict,
            v4d_avx2_allowed(cpu_sse2) ? v4d_block_predict_avx2 : v4d_block_predict_sse2);
  EXPECT_EQ(v4d_slots.chroma_predict,
            v4d_avx2_allowed(cpu_sse2) ? v4d_predict_pair_avx2 : v4d_predict_pair_sse2);
  EXPECT_EQ(v4d_slots.idct, v4d_avx2_allowed(cpu_sse2) ? v4d_idct_avx2 : v4d_idct_sse2);
  EXPECT_EQ(v4d_slots.dequant_h263,
            v4d_avx2_allowed(cpu_sse2) ? v4d_dequant_h263_avx2 : v4d_dequant_h263_sse2);
  EXPECT_EQ(v4d_slots.average, v4d_average_block_sse2);
  EXPECT_EQ(v4d_slots.put_block, v4d_put_block_sse2);
  EXPECT_EQ(v4d_slots.add_block, v4d_add_block_sse2);
  EXPECT_EQ(v4d_slots.qpel, v4d_avx2_allowed(cpu_sse2) ? v4d_qpel_block_avx2 : v4d_qpel_block_sse2);
  for (cpu_level l : {cpu_plain, cpu_mmx, cpu_sse}) {
    v4d_select_routines(l);
    EXPECT_FALSE(v4d_avx2_allowed(l));
    EXPECT_EQ(v4d_slots.block_predict, v4d_block_predict_plain);
    EXPECT_EQ(v4d_slots.chroma_predict, v4d_predict_pair_plain);
    EXPECT_EQ(v4d_slots.qpel, v4d_qpel_block_plain);
    EXPECT_EQ(v4d_slots.idct, v4d_idct);
    EXPECT_EQ(v4d_slots.dequant_h263, v4d_dequant_h263_plain);
    EXPECT_EQ(v4d_slots.average, v4d_average_block_plain);
    EXPECT_EQ(v4d_slots.put_block, v4d_put_block_plain);
    EXPECT_EQ(v4d_slots.add_block, v4d_add_block_plain);
    EXPECT_EQ(v4d_slots.warp_block, v4d_warp_block_plain);
  }
  v4d_select_routines(cpu_sse2);
}

// Every code table is prefix-free: one wrong length makes two codes collide.
TEST(V4dTables, CodesArePrefixFree) {
  struct code {
    uint32_t bits;
    int len;
  };
  auto check = [](const char* name, std::vector<code> codes) {
    for (size_t i = 0; i < codes.size(); ++i)
      for (size_t j = 0; j < codes.size(); ++j) {
        if (i == j) continue;
        const code& a = codes[i];
        const code& b = codes[j];
        if (a.len > b.len) continue;
        ASSERT_NE(b.bits >> (b.len - a.len), a.bits) << name << ": code " << i << " prefixes " << j;
      }
  };
  for (const v4d_tcoef_code* t : {v4d_tcoef_intra, v4d_tcoef_inter}) {
    std::vector<code> c;
    for (int i = 0; i < v4d_tcoef_count; ++i) c.push_back({t[i].code, t[i].len});
    c.push_back({v4d_tcoef_escape, v4d_tcoef_escape_len});
    check("tcoef", c);
  }
  auto plain = [&](const char* name, const v4d_code* t, int n) {
    std::vector<code> c;
    for (int i = 0; i < n; ++i) c.push_back({t[i].code, t[i].len});
    check(name, c);
  };
  plain("dc luma", v4d_dc_size_luma, 13);
  plain("dc chroma", v4d_dc_size_chroma, 13);
  plain("mcbpc intra", v4d_mcbpc_intra, 9);
  plain("mcbpc inter", v4d_mcbpc_inter, 21);
  plain("cbpy", v4d_cbpy, 16);
  plain("motion", v4d_motion_code, 33);
  plain("b mb_type", v4d_b_mb_type, 4);
  // Reversible codes: prefix-free both ways, every (last, run, level) once,
  // and the intra and inter tables one code set.
  auto reversed = [](code c) {
    uint32_t r = 0;
    for (int i = 0; i < c.len; ++i) r |= ((c.bits >> i) & 1) << (c.len - 1 - i);
    return code{r, c.len};
  };
  std::vector<std::vector<code>> sets;
  for (const v4d_tcoef_code* t : {v4d_rvlc_intra, v4d_rvlc_inter}) {
    std::vector<code> c, r;
    std::set<int> events;
    for (int i = 0; i < v4d_rvlc_count; ++i) {
      c.push_back({t[i].code, t[i].len});
      events.insert(t[i].last * 4096 + t[i].run * 64 + t[i].level);
    }
    c.push_back({v4d_rvlc_escape, v4d_rvlc_escape_len});
    for (const code& x : c) r.push_back(reversed(x));
    check("rvlc", c);
    check("rvlc backward", r);
    EXPECT_EQ(events.size(), size_t(v4d_rvlc_count));
    std::sort(c.begin(), c.end(),
              [](code a, code b) { return a.len != b.len ? a.len < b.len : a.bits < b.bits; });
    sets.push_back(c);
  }
  ASSERT_EQ(sets[0].size(), sets[1].size());
  for (size_t i = 0; i < sets[0].size(); ++i) {
    EXPECT_EQ(sets[0][i].bits, sets[1][i].bits);
    EXPECT_EQ(sets[0][i].len, sets[1][i].len);
  }
  for (const uint8_t* s : {v4d_scan_zigzag, v4d_scan_alt_horizontal, v4d_scan_alt_vertical}) {
    std::vector<int> seen(64, 0);
    for (int i = 0; i < 64; ++i) ++seen[s[i]];
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 64);
  }
}

}  // namespace
