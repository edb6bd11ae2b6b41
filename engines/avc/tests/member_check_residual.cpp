// The transform and quantiser members against the plain ones, bit for
// bit, with guard entries around every output: residuals of 8-bit
// samples, coefficients up to the bounds the inverse side meets and the
// saturation bounds of the 8x8 quantiser's halves, factors above 65534.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "plat/cpu.h"
#include "residual/dc_blocks.h"
#include "support/avce_routines.h"
#include "tests/routine_levels.h"

namespace {

constexpr int kGuard = 16;  // entries of guard before and after each block

// A block of n entries of T inside guards, 16-byte aligned.
template <class T>
struct Guarded {
  alignas(16) T data[kGuard + 256 + kGuard];
  T* at() { return data + kGuard; }
  void fill(uint8_t byte) { std::memset(data, byte, sizeof(data)); }
  bool operator==(const Guarded& o) const { return std::memcmp(data, o.data, sizeof(data)) == 0; }
};

struct Rng {
  std::mt19937 g{31};
  int32_t in(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(g); }
  // Mostly uniform, often a bound or zero.
  int32_t edge(int32_t lo, int32_t hi) {
    switch (in(0, 7)) {
      case 0:
        return lo;
      case 1:
        return hi;
      case 2:
        return 0;
      default:
        return in(lo, hi);
    }
  }
};

// Tables for n coefficients at QP period `per`: quantiser factors of every
// list and beyond what two 16-bit halves hold (every fourth trial up to the
// int32 bound), every fourth within 16 bits, every fourth small enough
// for residuals of a few units to quantise to nothing; rounding offsets
// and dequantiser factors.
struct QuantTables {
  std::vector<int32_t> q, round, d;
  QuantTables(Rng& rng, int n, int trial, int32_t per)
      : q(size_t(n)), round(size_t(n)), d(size_t(n)) {
    static constexpr int32_t bound[4] = {0x7FFFFFFF, 83888, 65535, 0};
    const int32_t range = trial % 4 ? rng.in(1, 3) : 0;
    const int32_t q_max = range == 3 ? 65535 >> rng.in(2, 9) : bound[range];
    for (size_t i = 0; i < size_t(n); ++i) {
      q[i] = rng.edge(0, q_max);
      round[i] = rng.edge(0, 682) << (per + 5);
      d[i] = rng.edge(0, 32767);
    }
  }
};

TEST(AvceMemberCheck, TransformKernelsEqualPlain) {
  const avce_test::RoutineLevels lv;
  const avce_routines& plain = lv.plain;
  Rng rng;
  for (const avce_routines& t : lv.others) {
    SCOPED_TRACE(plat::cpuLevelName(t.level));
    for (int trial = 0; trial < 2000; ++trial) {
      Guarded<int16_t> ra, rb;
      Guarded<int32_t> ca, cb;
      Guarded<uint8_t> pred, da, db;
      ca.fill(0x5A);
      cb.fill(0x5A);
      da.fill(0xA5);
      db.fill(0xA5);
      for (int i = 0; i < 256; ++i) {
        ra.at()[i] = int16_t(rng.edge(-255, 255));
        pred.at()[i] = uint8_t(rng.edge(0, 255));
      }
      std::memcpy(rb.data, ra.data, sizeof(ra.data));
      plain.tq.fdct4x4(ca.at(), ra.at());
      t.tq.fdct4x4(cb.at(), rb.at());
      ASSERT_TRUE(ca == cb) << "fdct4x4 " << trial;
      plain.tq.fdct8x8(ca.at(), ra.at());
      t.tq.fdct8x8(cb.at(), rb.at());
      ASSERT_TRUE(ca == cb) << "fdct8x8 " << trial;
      ASSERT_TRUE(ra == rb) << "fdct8x8 row pass " << trial;
      // Inverse: scaled coefficients up to 2^18 keep every sum in 32 bits;
      // every fifth trial stays at or just past the largest magnitude whose
      // 8x8 sums all fit 16 bits, or well within it.
      static constexpr int32_t narrow[5] = {527, 527, 528, 600, 200};
      const int32_t bound = trial % 5 == 4 ? narrow[(trial / 5) % 5] : trial % 3 ? 1 << 18 : 40000;
      for (int i = 0; i < 64; ++i) ca.at()[i] = rng.edge(-bound, bound);
      plain.tq.idct4x4_add(da.at(), pred.at(), ca.at(), 255);
      t.tq.idct4x4_add(db.at(), pred.at(), ca.at(), 255);
      ASSERT_TRUE(da == db) << "idct4x4_add " << trial;
      // A pair in place (the destination holding the prediction, as a
      // reconstruction that keeps its prediction calls it): the samples
      // written equal the plain member's out of place, the rest and the
      // guards stay as they were.
      auto in_place = [&](auto pair, int rows, int cols, const char* name) {
        Guarded<uint8_t> ip;
        ip.fill(0xA5);
        std::memcpy(ip.at(), pred.at(), 256);
        pair(ip.at(), ip.at(), ca.at(), 255);
        for (int y = 0; y < 16; ++y)
          ASSERT_EQ(0, std::memcmp(ip.at() + 16 * y, (y < rows ? da.at() : pred.at()) + 16 * y,
                                   y < rows ? cols : 16))
              << name << " in place, row " << y << ", trial " << trial;
        for (int i = 0; i < 16 - cols; ++i)
          for (int y = 0; y < rows; ++y)
            ASSERT_EQ(ip.at()[16 * y + cols + i], pred.at()[16 * y + cols + i]) << name;
        ASSERT_EQ(0, std::memcmp(ip.data, da.data, kGuard)) << name;
        ASSERT_EQ(0, std::memcmp(ip.at() + 256, da.at() + 256, kGuard)) << name;
      };
      plain.tq.idct4x4_add_pair(da.at(), pred.at(), ca.at(), 255);
      t.tq.idct4x4_add_pair(db.at(), pred.at(), ca.at(), 255);
      ASSERT_TRUE(da == db) << "idct4x4_add_pair " << trial;
      in_place(t.tq.idct4x4_add_pair, 4, 8, "idct4x4_add_pair");
      plain.tq.idct8x8_add(da.at(), pred.at(), ca.at(), 255);
      t.tq.idct8x8_add(db.at(), pred.at(), ca.at(), 255);
      ASSERT_TRUE(da == db) << "idct8x8_add " << trial;
      // The pair: the second block's coefficients by the same rule or
      // narrow, so that pairs with one narrow block and one not are met.
      const int32_t bound2 = trial % 2 ? bound : narrow[trial % 5];
      for (int i = 64; i < 128; ++i) ca.at()[i] = rng.edge(-bound2, bound2);
      plain.tq.idct8x8_add_pair(da.at(), pred.at(), ca.at(), 255);
      t.tq.idct8x8_add_pair(db.at(), pred.at(), ca.at(), 255);
      ASSERT_TRUE(da == db) << "idct8x8_add_pair " << trial;
      in_place(t.tq.idct8x8_add_pair, 8, 16, "idct8x8_add_pair");
      const int32_t dc = rng.edge(-(1 << 22), 1 << 22);
      plain.tq.add_dc4x4(da.at(), pred.at(), dc, 255);
      t.tq.add_dc4x4(db.at(), pred.at(), dc, 255);
      ASSERT_TRUE(da == db) << "add_dc4x4 " << dc;
    }
    // Signs in the pattern that drives the 8x8 inverse's sums furthest:
    // at the 16-bit bound they fit, at 700 they would not.
    for (const int32_t v : {527, -527, 528, 700, -700}) {
      static constexpr int32_t sign[8] = {1, 1, -1, -1, 1, 1, -1, -1};
      alignas(16) int32_t coef[64];
      alignas(16) uint8_t pred[128], da[128], db[128];
      for (int i = 0; i < 64; ++i) coef[i] = v * sign[i / 8] * sign[i % 8];
      std::memset(pred, 128, sizeof(pred));
      std::memset(da, 0xA5, sizeof(da));
      std::memset(db, 0xA5, sizeof(db));
      plain.tq.idct8x8_add(da, pred, coef, 255);
      t.tq.idct8x8_add(db, pred, coef, 255);
      ASSERT_EQ(0, std::memcmp(da, db, sizeof(da))) << "idct8x8_add pattern " << v;
      // Side by side with the other sign: both halves at the bound.
      alignas(16) int32_t pair[128];
      for (int i = 0; i < 64; ++i) pair[i] = coef[i], pair[64 + i] = -coef[i];
      std::memset(da, 0xA5, sizeof(da));
      std::memset(db, 0xA5, sizeof(db));
      plain.tq.idct8x8_add_pair(da, pred, pair, 255);
      t.tq.idct8x8_add_pair(db, pred, pair, 255);
      ASSERT_EQ(0, std::memcmp(da, db, sizeof(da))) << "idct8x8_add_pair pattern " << v;
    }
  }
}

TEST(AvceMemberCheck, QuantiserKernelsEqualPlain) {
  const avce_test::RoutineLevels lv;
  const avce_routines& plain = lv.plain;
  Rng rng;
  for (const avce_routines& t : lv.others) {
    SCOPED_TRACE(plat::cpuLevelName(t.level));
    for (int trial = 0; trial < 3000; ++trial) {
      const int32_t per = rng.in(0, 8);
      auto [q, round, d] = QuantTables(rng, 64, trial, per);
      // Some blocks quantise to nothing, which the 8x8 result tells.
      if (trial % 9 == 0)
        for (int i = 0; i < 64; ++i) q[size_t(i)] = round[size_t(i)] = 0;
      Guarded<int32_t> ca, cb, la, lb;
      la.fill(0x3C);
      lb.fill(0x3C);
      const int32_t span = trial % 5 == 0 ? 0x7FFFFFFF : 40000;
      for (int i = 0; i < 64; ++i) {
        ca.at()[i] = rng.edge(-span, span);
        if (trial % 7 == 0 && i % 3 == 0) ca.at()[i] = int32_t(0x80000000u);
      }
      std::memcpy(cb.data, ca.data, sizeof(ca.data));
      plain.tq.quant4x4(ca.at(), q.data(), la.at(), round.data(), per + 15, d.data(), per);
      t.tq.quant4x4(cb.at(), q.data(), lb.at(), round.data(), per + 15, d.data(), per);
      ASSERT_TRUE(ca == cb) << "quant4x4 coefficients " << trial;
      ASSERT_TRUE(la == lb) << "quant4x4 levels " << trial;
      const uint32_t fa = plain.tq.quant8x8(ca.at(), reinterpret_cast<uint32_t*>(la.at()), q.data(),
                                            round.data(), per + 16, d.data(), per);
      const uint32_t fb = t.tq.quant8x8(cb.at(), reinterpret_cast<uint32_t*>(lb.at()), q.data(),
                                        round.data(), per + 16, d.data(), per);
      ASSERT_TRUE(ca == cb) << "quant8x8 coefficients " << trial;
      ASSERT_TRUE(la == lb) << "quant8x8 levels " << trial;
      // The result tells whether any entry has a magnitude.
      uint32_t any = 0;
      for (int i = 0; i < 64; ++i) any |= uint32_t(la.at()[i]) & 0xFFFF;
      ASSERT_EQ(fa, any ? 1u : 0u) << trial;
      ASSERT_EQ(fa, fb) << trial;
    }
  }
}

TEST(AvceMemberCheck, FusedForwardKernelEqualsPlain) {
  const avce_test::RoutineLevels lv;
  const avce_routines& plain = lv.plain;
  Rng rng;
  for (const avce_routines& t : lv.others) {
    SCOPED_TRACE(plat::cpuLevelName(t.level));
    for (int trial = 0; trial < 3000; ++trial) {
      const int32_t per = rng.in(0, 8);
      auto [q, round, d] = QuantTables(rng, 16, trial, per);
      // Now and then a rounding term of 2^30 or more, past what lets the
      // quantiser work in 16-bit lanes.
      if (trial % 13 == 6) round[size_t(rng.in(0, 15))] = rng.edge(1 << 30, 0x7FFFFFFF);
      // Residual areas of 8-bit samples; some all zero, some with one
      // block or one coefficient alive, which the returned bits tell apart,
      // some of a few units, near the bound that shows an area to
      // quantise to nothing without the transform, some (mode 7) zero but
      // for one sample, which the bound must see in whichever row and
      // block it lies.
      Guarded<int16_t> resid;
      resid.fill(0x7F);
      const int mode = trial % 8;
      const int32_t small = rng.in(1, 6);
      for (int i = 0; i < 128; ++i) {
        int16_t v = int16_t(rng.edge(-255, 255));
        if (mode == 1 || mode == 7) v = 0;
        if (mode == 5) v = int16_t(rng.in(0, 3) ? 0 : rng.in(-small, small));
        if (mode == 2 && (i % 16 >= 4 || i / 16 >= 4)) v = 0;
        if (mode == 3 && i / 16 < 4) v = int16_t(trial % 2 ? 255 : -255);
        resid.at()[i] = v;
      }
      if (mode == 4) resid.at()[16 * rng.in(0, 7) + rng.in(0, 7)] = int16_t(rng.edge(-255, 255));
      if (mode == 7)
        resid.at()[16 * rng.in(0, 7) + rng.in(0, 7)] =
            int16_t(trial % 16 == 7 ? rng.edge(-255, 255) : rng.in(-31, 31));
      Guarded<int32_t> ca, cb, la, lb, da, db;
      for (auto* g : {&ca, &cb, &la, &lb, &da, &db}) g->fill(0x3C);
      const uint32_t ma = plain.tq.fquant4x4x4(ca.at(), la.at(), da.at(), resid.at(), q.data(),
                                               round.data(), per + 15, d.data(), per);
      const uint32_t mb = t.tq.fquant4x4x4(cb.at(), lb.at(), db.at(), resid.at(), q.data(),
                                           round.data(), per + 15, d.data(), per);
      ASSERT_EQ(ma, mb) << "fquant4x4x4 bits " << trial;
      ASSERT_TRUE(ca == cb) << "fquant4x4x4 coefficients " << trial;
      ASSERT_TRUE(la == lb) << "fquant4x4x4 levels " << trial;
      ASSERT_TRUE(da == db) << "fquant4x4x4 DC " << trial;
      // The plain member is the block kernels' composition; a block
      // without a level keeps what its outputs held.
      for (int b = 0; b < 4; ++b) {
        alignas(16) int32_t c[16], l[16];
        plain.tq.fdct4x4(c, resid.at() + 64 * (b / 2) + 4 * (b % 2));
        ASSERT_EQ(c[0], da.at()[b]);
        plain.tq.quant4x4(c, q.data(), l, round.data(), per + 15, d.data(), per);
        int32_t ac = 0;
        for (int i = 1; i < 16; ++i) ac |= l[i];
        ASSERT_EQ((ma >> b) & 1, uint32_t((ac | l[0]) != 0)) << b;
        ASSERT_EQ((ma >> (4 + b)) & 1, uint32_t(ac != 0)) << b;
        if (!((ma >> b) & 1)) {
          std::memset(c, 0x3C, sizeof(c));
          std::memset(l, 0x3C, sizeof(l));
        }
        ASSERT_EQ(0, std::memcmp(c, ca.at() + 16 * b, sizeof(c))) << b;
        ASSERT_EQ(0, std::memcmp(l, la.at() + 16 * b, sizeof(l))) << b;
      }
      ASSERT_EQ(ma >> 8, 0u);
    }
  }
}

TEST(AvceMemberCheck, FourQuartersOfFourByFourEqualPlain) {
  const avce_test::RoutineLevels lv;
  const avce_routines& plain = lv.plain;
  Rng rng;
  for (const avce_routines& t : lv.others) {
    SCOPED_TRACE(plat::cpuLevelName(t.level));
    for (int trial = 0; trial < 2000; ++trial) {
      const int32_t per = rng.in(0, 8);
      auto [q, round, d] = QuantTables(rng, 16, trial, per);
      if (trial % 13 == 6) round[size_t(rng.in(0, 15))] = rng.edge(1 << 30, 0x7FFFFFFF);
      // Each quarter of its own kind: noise, zero, one block alive, the
      // extremes, a few units near the bound of the early answer, zero but
      // for one sample of a few units.
      Guarded<int16_t> resid;
      resid.fill(0x7F);
      for (int b8 = 0; b8 < 4; ++b8) {
        const int mode = rng.in(0, 5);
        const int32_t small = rng.in(1, 6);
        for (int i = 0; i < 64; ++i) {
          const int y = i / 8, x = i % 8;
          int16_t v = int16_t(rng.edge(-255, 255));
          if (mode == 1 || mode == 5) v = 0;
          if (mode == 2 && (x >= 4 || y >= 4)) v = 0;
          if (mode == 3) v = int16_t((x ^ y) & 1 ? 255 : -255);
          if (mode == 4) v = int16_t(rng.in(0, 3) ? 0 : rng.in(-small, small));
          resid.at()[128 * (b8 / 2) + 8 * (b8 % 2) + 16 * y + x] = v;
        }
        if (mode == 5)
          resid.at()[128 * (b8 / 2) + 8 * (b8 % 2) + 16 * rng.in(0, 7) + rng.in(0, 7)] =
              int16_t(rng.in(-31, 31));
      }
      Guarded<int32_t> ca, cb, la, lb, da, db;
      for (auto* g : {&ca, &cb, &la, &lb, &da, &db}) g->fill(0x3C);
      const uint32_t ma = plain.tq.fquant4x4x16(ca.at(), la.at(), da.at(), resid.at(), q.data(),
                                                round.data(), per + 15, d.data(), per);
      const uint32_t mb = t.tq.fquant4x4x16(cb.at(), lb.at(), db.at(), resid.at(), q.data(),
                                            round.data(), per + 15, d.data(), per);
      ASSERT_EQ(ma, mb) << "fquant4x4x16 bits " << trial;
      ASSERT_TRUE(ca == cb) << "fquant4x4x16 coefficients " << trial;
      ASSERT_TRUE(la == lb) << "fquant4x4x16 levels " << trial;
      ASSERT_TRUE(da == db) << "fquant4x4x16 DC " << trial;
      // Each quarter as fquant4x4x4 gives it.
      for (int b8 = 0; b8 < 4; ++b8) {
        alignas(16) int32_t c[64], l[64], dc[4];
        std::memset(c, 0x3C, sizeof(c));
        std::memset(l, 0x3C, sizeof(l));
        const uint32_t m =
            plain.tq.fquant4x4x4(c, l, dc, resid.at() + 128 * (b8 / 2) + 8 * (b8 % 2), q.data(),
                                 round.data(), per + 15, d.data(), per);
        ASSERT_EQ(m & 15, (ma >> (4 * b8)) & 15) << b8;
        ASSERT_EQ(m >> 4, (ma >> (16 + 4 * b8)) & 15) << b8;
        ASSERT_EQ(0, std::memcmp(c, ca.at() + 64 * b8, sizeof(c))) << b8;
        ASSERT_EQ(0, std::memcmp(l, la.at() + 64 * b8, sizeof(l))) << b8;
        ASSERT_EQ(0, std::memcmp(dc, da.at() + 4 * b8, sizeof(dc))) << b8;
      }
    }
  }
}

TEST(AvceMemberCheck, FusedEightByEightKernelEqualsPlain) {
  const avce_test::RoutineLevels lv;
  const avce_routines& plain = lv.plain;
  Rng rng;
  for (const avce_routines& t : lv.others) {
    SCOPED_TRACE(plat::cpuLevelName(t.level));
    for (int trial = 0; trial < 3000; ++trial) {
      const int32_t per = rng.in(0, 8);
      auto [q, round, d] = QuantTables(rng, 64, trial, per);
      // Residuals of 8-bit samples: noise, all zero, one coefficient, the
      // extremes, whose coefficients reach the largest magnitudes, and a
      // few units, near the bound that shows a block to quantise to
      // nothing without the transform.
      Guarded<int16_t> resid;
      resid.fill(0x7F);
      const int mode = trial % 7;
      const int32_t small = rng.in(1, 4);
      for (int i = 0; i < 128; ++i) {
        int16_t v = int16_t(rng.edge(-255, 255));
        if (mode == 1 || mode == 6) v = 0;
        if (mode == 5) v = int16_t(rng.in(0, 5) ? 0 : rng.in(-small, small));
        if (mode == 3) v = int16_t(((i / 16) ^ (i % 16)) & 1 ? 255 : -255);
        if (mode == 4) v = int16_t(trial % 2 ? 255 : -255);
        resid.at()[i] = v;
      }
      // A single sample, of any size or (mode 6) within the few units the
      // bound takes, where it is tightest.
      if (mode == 2 || mode == 6)
        resid.at()[16 * rng.in(0, 7) + rng.in(0, 7)] =
            int16_t(mode == 2 ? rng.edge(-255, 255) : rng.in(-31, 31));
      Guarded<int16_t> kept = resid;
      Guarded<int32_t> ca, cb, la, lb;
      for (auto* g : {&ca, &cb, &la, &lb}) g->fill(0x3C);
      const uint32_t fa =
          plain.tq.fquant8x8(ca.at(), reinterpret_cast<uint32_t*>(la.at()), resid.at(), q.data(),
                             round.data(), per + 16, d.data(), per);
      const uint32_t fb = t.tq.fquant8x8(cb.at(), reinterpret_cast<uint32_t*>(lb.at()), resid.at(),
                                         q.data(), round.data(), per + 16, d.data(), per);
      ASSERT_EQ(fa, fb) << "fquant8x8 result " << trial;
      ASSERT_TRUE(ca == cb) << "fquant8x8 coefficients " << trial;
      ASSERT_TRUE(la == lb) << "fquant8x8 levels " << trial;
      ASSERT_TRUE(resid == kept) << "fquant8x8 residual " << trial;
      // The plain member is the transform then the quantiser; a block
      // without a level leaves the coefficients alone.
      alignas(16) int16_t rows[128];
      alignas(16) int32_t c[64];
      alignas(16) uint32_t l[64];
      std::memcpy(rows, resid.at(), sizeof(rows));
      plain.tq.fdct8x8(c, rows);
      const uint32_t f = plain.tq.quant8x8(c, l, q.data(), round.data(), per + 16, d.data(), per);
      ASSERT_EQ(f, fa) << trial;
      ASSERT_EQ(0, std::memcmp(l, la.at(), sizeof(l))) << trial;
      if (!f) std::memset(c, 0x3C, sizeof(c));
      ASSERT_EQ(0, std::memcmp(c, ca.at(), sizeof(c))) << trial;
    }
  }
}

TEST(AvceMemberCheck, FourEightByEightBlocksEqualPlain) {
  const avce_test::RoutineLevels lv;
  const avce_routines& plain = lv.plain;
  Rng rng;
  for (const avce_routines& t : lv.others) {
    SCOPED_TRACE(plat::cpuLevelName(t.level));
    for (int trial = 0; trial < 2000; ++trial) {
      const int32_t per = rng.in(0, 8);
      auto [q, round, d] = QuantTables(rng, 64, trial, per);
      // Now and then a rounding term of 2^30 or more, past what lets the
      // quantiser work in 16-bit lanes.
      if (trial % 11 == 5) round[size_t(rng.in(0, 63))] = rng.edge(1 << 30, 0x7FFFFFFF);
      // Each 8x8 block of its own kind: noise, zero, the extremes, one
      // sample, a few units near the bound that shows a block to quantise
      // to nothing.
      Guarded<int16_t> resid;
      resid.fill(0x7F);
      for (int b = 0; b < 4; ++b) {
        const int mode = rng.in(0, 4);
        const int32_t small = rng.in(1, 4);
        for (int i = 0; i < 64; ++i) {
          int16_t v = int16_t(rng.edge(-255, 255));
          if (mode == 1 || mode == 3) v = 0;
          if (mode == 2) v = int16_t(((i / 8) ^ (i % 8)) & 1 ? 255 : -255);
          if (mode == 4) v = int16_t(rng.in(0, 5) ? 0 : rng.in(-small, small));
          resid.at()[128 * (b / 2) + 8 * (b % 2) + 16 * (i / 8) + i % 8] = v;
        }
        if (mode == 3)
          resid.at()[128 * (b / 2) + 8 * (b % 2) + 16 * rng.in(0, 7) + rng.in(0, 7)] =
              int16_t(rng.edge(-255, 255));
      }
      Guarded<int16_t> kept = resid;
      Guarded<int32_t> ca, cb, la, lb;
      Guarded<uint64_t> ra, rb;
      for (auto* g : {&ca, &cb, &la, &lb}) g->fill(0x3C);
      ra.fill(0x3C);
      rb.fill(0x3C);
      const uint32_t fa =
          plain.tq.fquant8x8x4(ca.at(), reinterpret_cast<uint32_t*>(la.at()), ra.at(), resid.at(),
                               q.data(), round.data(), per + 16, d.data(), per);
      const uint32_t fb =
          t.tq.fquant8x8x4(cb.at(), reinterpret_cast<uint32_t*>(lb.at()), rb.at(), resid.at(),
                           q.data(), round.data(), per + 16, d.data(), per);
      ASSERT_EQ(fa, fb) << "fquant8x8x4 result " << trial;
      ASSERT_TRUE(ca == cb) << "fquant8x8x4 coefficients " << trial;
      ASSERT_TRUE(la == lb) << "fquant8x8x4 levels " << trial;
      ASSERT_TRUE(ra == rb) << "fquant8x8x4 positions " << trial;
      ASSERT_TRUE(resid == kept) << "fquant8x8x4 residual " << trial;
      // Each block as fquant8x8 gives it, its positions those of its
      // nonzero magnitudes.
      for (int b = 0; b < 4; ++b) {
        alignas(16) int32_t c[64];
        alignas(16) uint32_t l[64];
        std::memset(c, 0x3C, sizeof(c));
        const uint32_t f = plain.tq.fquant8x8(c, l, resid.at() + 128 * (b / 2) + 8 * (b % 2),
                                              q.data(), round.data(), per + 16, d.data(), per);
        ASSERT_EQ(f, (fa >> b) & 1) << b;
        ASSERT_EQ(0, std::memcmp(c, ca.at() + 64 * b, sizeof(c))) << b;
        ASSERT_EQ(0, std::memcmp(l, la.at() + 64 * b, sizeof(l))) << b;
        uint64_t r = 0;
        for (int p = 0; p < 64; ++p) r |= uint64_t((l[p] & 0xFFFF) != 0) << p;
        ASSERT_EQ(r, ra.at()[b]) << b;
      }
      ASSERT_EQ(fa >> 4, 0u);
    }
  }
}

TEST(AvceMemberCheck, DcPathsEqualPlain) {
  const avce_test::RoutineLevels lv;
  const avce_routines& plain = lv.plain;
  Rng rng;
  for (const avce_routines& t : lv.others) {
    SCOPED_TRACE(plat::cpuLevelName(t.level));
    for (int trial = 0; trial < 8000; ++trial) {
      // The luma DC (16 values) and the 4:2:0 chroma DC (4) in turn.
      // Coefficients 0 of blocks of 8-bit residuals, some all at a bound
      // (the largest DC sums), some zero but one; factors within and
      // beyond 16 bits, rounding terms of every QP period, with and
      // without the CAVLC cap.
      const bool luma = trial % 2 == 0;
      const int count = luma ? 16 : 4;
      alignas(16) int32_t dc[16];
      const int mode = trial / 2 % 4;
      for (int i = 0; i < count; ++i) {
        dc[i] = rng.edge(-4080, 4080);
        if (mode == 1) dc[i] = trial % 8 == 1 ? 4080 : -4080;
        if (mode == 2) dc[i] = 0;
      }
      if (mode == 2) dc[rng.in(0, count - 1)] = rng.edge(-4080, 4080);
      const int32_t per = rng.in(0, 8);
      const int32_t q = rng.edge(0, trial % 5 ? 65535 : 0x7FFFFFFF);
      const int32_t round = rng.edge(0, trial % 7 ? 1365 << (per + 4) : 0x7FFFFFFF);
      const int32_t limit = trial % 3 ? 0 : rng.edge(1, 2063);
      Guarded<int32_t> la, lb;
      la.fill(0x3C);
      lb.fill(0x3C);
      const auto member = [&](const avce_routines& r, int32_t* level) {
        return luma ? r.tq.dc4x4_quant(level, dc, q, round, per + 16, limit)
                    : r.tq.dc2x2_quant(level, dc, q, round, per + 16, limit);
      };
      const uint32_t fa = member(plain, la.at()), fb = member(t, lb.at());
      ASSERT_EQ(fa, fb) << trial;
      ASSERT_TRUE(la == lb) << trial;
      // The plain member is the transform, then the quantiser of every
      // value, in raster order; the luma DC comes in the fused kernel's
      // order, the four blocks of each 8x8 quarter in turn.
      int32_t c[16], f[16];
      if (luma) {
        for (int i = 0; i < 16; ++i)
          c[4 * (2 * (i / 8) + i % 4 / 2) + 2 * (i / 4 % 2) + i % 2] = dc[i];
        tq_dc4x4_forward(f, c);
      } else {
        tq_dc2x2(f, dc);
      }
      int32_t any = 0;
      for (int i = 0; i < count; ++i) {
        const int32_t l = tq_quant_dc(f[i], q, round, per + 16, limit);
        ASSERT_EQ(l, la.at()[i]) << trial << " " << i;
        any |= l;
      }
      ASSERT_EQ(fa, uint32_t(any != 0)) << trial;
    }
  }
}

TEST(AvceMemberCheck, FusedSingleFourByFourKernelEqualsPlain) {
  const avce_test::RoutineLevels lv;
  const avce_routines& plain = lv.plain;
  Rng rng;
  int zero_blocks = 0, coded_blocks = 0;
  for (const avce_routines& t : lv.others) {
    SCOPED_TRACE(plat::cpuLevelName(t.level));
    for (int trial = 0; trial < 6000; ++trial) {
      const int32_t per = rng.in(0, 8);
      auto [q, round, d] = QuantTables(rng, 16, trial, per);
      if (trial % 13 == 6) round[size_t(rng.in(0, 15))] = rng.edge(1 << 30, 0x7FFFFFFF);
      // Residuals of 8-bit samples beside guard values the kernel must not
      // read into the block: noise, zero, one sample, the extremes in the
      // pattern that feeds the highest frequencies, and a few units, where
      // the bound that answers without the transform is tightest.
      Guarded<int16_t> resid;
      resid.fill(0x7F);
      const int mode = trial % 6;
      const int32_t small = rng.in(1, 8);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          int16_t v = int16_t(rng.edge(-255, 255));
          if (mode == 1 || mode == 2) v = 0;
          if (mode == 3) v = int16_t((x ^ y) & 1 ? 255 : -255);
          if (mode == 4) v = int16_t(rng.in(0, 2) ? 0 : rng.in(-small, small));
          if (mode == 5) v = int16_t(((x + y) & 1 ? 1 : -1) * rng.in(0, small));
          resid.at()[16 * y + x] = v;
        }
      if (mode == 2) resid.at()[16 * rng.in(0, 3) + rng.in(0, 3)] = int16_t(rng.edge(-255, 255));
      Guarded<int32_t> ca, cb, la, lb;
      for (auto* g : {&ca, &cb, &la, &lb}) g->fill(0x3C);
      const uint32_t fa = plain.tq.fquant4x4(ca.at(), la.at(), resid.at(), q.data(), round.data(),
                                             per + 15, d.data(), per);
      const uint32_t fb = t.tq.fquant4x4(cb.at(), lb.at(), resid.at(), q.data(), round.data(),
                                         per + 15, d.data(), per);
      ASSERT_EQ(fa, fb) << "fquant4x4 result " << trial;
      ASSERT_TRUE(ca == cb) << "fquant4x4 coefficients " << trial;
      ASSERT_TRUE(la == lb) << "fquant4x4 levels " << trial;
      // The plain member is the block transform then the quantiser; a
      // block without a level leaves its outputs as they were.
      alignas(16) int32_t c[16], l[16];
      plain.tq.fdct4x4(c, resid.at());
      plain.tq.quant4x4(c, q.data(), l, round.data(), per + 15, d.data(), per);
      int32_t any = 0;
      for (int32_t v : l) any |= v;
      ASSERT_EQ(fa, any ? 1u : 0u) << trial;
      if (!any) {
        std::memset(c, 0x3C, sizeof(c));
        std::memset(l, 0x3C, sizeof(l));
      }
      ASSERT_EQ(0, std::memcmp(c, ca.at(), sizeof(c))) << trial;
      ASSERT_EQ(0, std::memcmp(l, la.at(), sizeof(l))) << trial;
      ++(any ? coded_blocks : zero_blocks);
    }
  }
  // Both answers are met often.
  EXPECT_GT(zero_blocks, 1000);
  EXPECT_GT(coded_blocks, 1000);
}

}  // namespace
