// Quantisers against hand-worked values of their forms and against the
// reconstruction they invert; inverse quantisers against the ISO/IEC
// 11172-2 and 13818-2 reconstruction rules over run-level lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "mve_routines.h"

namespace {

uint16_t recip_of(int m) { return uint16_t(((1 << 18) + m / 2) / m); }
int scale_recip(int q) { return (16384 + q / 2) / q; }

mve_routines table(plat::CpuLevel level) {
  mve_routines t{};
  mve_select_routines(level, &t);
  return t;
}

// The block's own order: the nonzero bits come back by block index.
const mve_scan_order* natural() {
  static const mve_scan_order order = [] {
    uint8_t id[64];
    for (int i = 0; i < 64; ++i) id[i] = uint8_t(i);
    mve_scan_order o;
    mve_make_scan_order(id, &o);
    return o;
  }();
  return &order;
}

// One coefficient at entry 5 of an otherwise zero block, matrix entry m.
int quant_one(mve_quant_fn fn, int m, int q, int c) {
  alignas(16) uint16_t recip[64];
  alignas(16) int16_t block[64] = {};
  std::fill(recip, recip + 64, recip_of(m));
  block[5] = int16_t(c);
  fn(recip, block, scale_recip(q), natural());
  return block[5];
}

struct QuantCase {
  int m, q, c;
  int intra_b, intra_a, intra_c, inter, flat;
};
// Worked by hand from the forms: B = (hi(2R*2a) -> t, hi(2|C|*2t) -> v,
// (v+5)>>4); A = (|C|*(aR>>16) + 20480) >> 16; C = (|C>>1|*(Ra>>16) +
// 10240) >> 15; non-intra = |C|*(Ra>>16) >> 16; flat = |C>>2|*a >> 16.
const QuantCase kQuantCases[] = {
    {16, 2, 1000, 31, 31, 31, 31, 31}, {16, 2, -1000, -31, -31, -31, -31, -31},
    {19, 8, 3333, 22, 22, 22, 21, 26}, {83, 62, 32000, 6, 6, 6, 5, 32},
    {9, 112, -515, 0, 0, 0, 0, 0},     {174, 29, -3606, -1, 0, 0, 0, -7},
    {62, 74, 3200, 1, 0, 0, 0, 2},
};

TEST(Quantisers, FormsMatchWorkedValues) {
  const auto plain = table(plat::CpuLevel::Plain), mmx = table(plat::CpuLevel::MMX);
  for (const auto& k : kQuantCases) {
    SCOPED_TRACE(testing::Message() << "m " << k.m << " q " << k.q << " C " << k.c);
    EXPECT_EQ(quant_one(plain.quant_intra_mpeg1, k.m, k.q, k.c), k.intra_b);
    EXPECT_EQ(quant_one(plain.quant_intra, k.m, k.q, k.c), k.intra_b);
    EXPECT_EQ(quant_one(mmx.quant_intra_mpeg1, k.m, k.q, k.c), k.intra_a);
    EXPECT_EQ(quant_one(mmx.quant_intra, k.m, k.q, k.c), k.intra_c);
    for (auto fn : {plain.quant_inter_mpeg1, plain.quant_inter, plain.quant_inter_m16})
      EXPECT_EQ(quant_one(fn, k.m, k.q, k.c), k.inter);
    EXPECT_EQ(quant_one(plain.quant_inter_flat, k.m, k.q, k.c), k.flat);
  }
}

TEST(Quantisers, ClampsPerRow) {
  const auto plain = table(plat::CpuLevel::Plain), mmx = table(plat::CpuLevel::MMX);
  // A large coefficient with the finest step: the level is far above 2047.
  EXPECT_EQ(quant_one(plain.quant_intra_mpeg1, 9, 1, 30000), 255);
  EXPECT_EQ(quant_one(mmx.quant_intra_mpeg1, 9, 1, -30000), -255);
  EXPECT_EQ(quant_one(plain.quant_inter_mpeg1, 9, 1, -30000), -255);
  EXPECT_EQ(quant_one(plain.quant_inter, 9, 1, 30000), 2047);
  EXPECT_GT(quant_one(plain.quant_intra, 9, 1, 30000), 2047);
  EXPECT_GT(quant_one(plain.quant_inter_m16, 9, 1, 30000), 2047);
}

// The bits a quantiser returns are the coder's only view of where its
// levels are nonzero: at the lower levels' own forms too (the vector levels
// are checked against the plain members), the DC entry included where a
// form leaves it as it was.
TEST(Quantisers, NonzeroBitsMatchLevels) {
  std::mt19937 rng(7);
  alignas(16) uint16_t recip[64];
  std::fill(recip, recip + 64, recip_of(16));
  for (plat::CpuLevel level : {plat::CpuLevel::Plain, plat::CpuLevel::MMX, plat::CpuLevel::SSE}) {
    const auto t = table(level);
    for (auto fn : {t.quant_intra_mpeg1, t.quant_inter_mpeg1, t.quant_intra, t.quant_inter,
                    t.quant_inter_m16, t.quant_inter_flat})
      for (int iter = 0; iter < 200; ++iter) {
        alignas(16) int16_t block[64];
        // Mostly levels near the dead zone's edge, some far beyond it.
        for (int16_t& c : block)
          c = int16_t(rng() % 4 ? int(rng() % 161) - 80 : int(rng() % 8001) - 4000);
        if (iter % 2) block[0] = 0;
        const uint64_t bits = fn(recip, block, scale_recip(1 + iter % 31), natural());
        uint64_t expect = 0;
        for (int i = 0; i < 64; ++i) expect |= uint64_t(block[i] != 0) << i;
        ASSERT_EQ(expect, bits) << "level " << int(level) << " case " << iter;
      }
  }
}

TEST(Quantisers, MpegOneIntraLowerFormKeepsDcEntry) {
  const auto mmx = table(plat::CpuLevel::MMX);
  alignas(16) uint16_t recip[64];
  alignas(16) int16_t block[64];
  std::fill(recip, recip + 64, recip_of(16));
  std::fill(block, block + 64, int16_t(1234));
  mmx.quant_intra_mpeg1(recip, block, scale_recip(4), natural());
  EXPECT_EQ(block[0], 1234);
  EXPECT_NE(block[1], 1234);
}

// The level approximates 16F/(q m) = C/(q m): non-intra truncates (dead
// zone), intra adds 5/16 of a step; the lower-level forms stay within one.
TEST(Quantisers, LevelsApproximateTheStep) {
  std::mt19937 rng(3);
  const auto plain = table(plat::CpuLevel::Plain), mmx = table(plat::CpuLevel::MMX);
  int differ_a = 0, differ_c = 0, n = 0;
  for (int iter = 0; iter < 20000; ++iter) {
    int m = 9 + int(rng() % 247), q = 1 + int(rng() % 112);
    int c = int(rng() % 8001) - 4000;
    double x = std::abs(c) / double(q * m);
    int inter = std::abs(quant_one(plain.quant_inter, m, q, c));
    ASSERT_LE(std::abs(inter - int(x)), 1) << m << " " << q << " " << c;
    int b = std::abs(quant_one(plain.quant_intra, m, q, c));
    ASSERT_LE(std::abs(b - int(x + 5.0 / 16)), 1);
    int a = std::abs(quant_one(mmx.quant_intra_mpeg1, m, q, c));
    int cc = std::abs(quant_one(mmx.quant_intra, m, q, c));
    ASSERT_LE(std::abs(a - std::min(b, 255)), 1);
    ASSERT_LE(std::abs(cc - b), 1);
    differ_a += a != std::min(b, 255);
    differ_c += cc != b;
    ++n;
  }
  // The lower-level forms do round differently now and then.
  EXPECT_GT(differ_a, 0);
  EXPECT_GT(differ_c, 0);
  EXPECT_LT(differ_a, n / 10);
}

TEST(Quantisers, DeadZone) {
  const auto plain = table(plat::CpuLevel::Plain);
  // |C| * t below 65536 gives 0; intra rounds up from 11/16 of a step.
  EXPECT_EQ(quant_one(plain.quant_inter, 16, 4, 63), 0);
  EXPECT_EQ(quant_one(plain.quant_inter, 16, 4, 64), 1);
  EXPECT_EQ(quant_one(plain.quant_intra, 16, 4, 42), 0);
  EXPECT_EQ(quant_one(plain.quant_intra, 16, 4, 45), 1);
}

// ---- inverse quantisers ----

struct ListBuilder {
  std::vector<uint8_t> bytes;
  ListBuilder& dc(int v) { return rec(0, 0, v); }
  ListBuilder& coef(int pos, int level) { return rec(pos, 0x33, level); }
  ListBuilder& end() { return rec(64, 0x77, 0x5555); }
  // The second byte is not read: filled, so that a reader taking it shows.
  ListBuilder& rec(int pos, int spare, int v) {
    bytes.insert(bytes.end(),
                 {uint8_t(pos), uint8_t(spare), uint8_t(v & 0xFF), uint8_t((v >> 8) & 0xFF)});
    return *this;
  }
};

TEST(InverseQuantisers, IntraWithoutAcCoefficients) {
  const auto t = table(plat::CpuLevel::Plain);
  alignas(16) uint8_t m[64];
  std::fill(m, m + 64, uint8_t(16));
  alignas(16) int16_t blk[64];
  ListBuilder l;
  l.dc(100).end();
  EXPECT_EQ(t.dequant_intra_mpeg1(m, blk, l.bytes.data(), 8, 0), l.bytes.data() + 8);
  EXPECT_EQ(blk[0], 800);
  for (int i = 1; i < 64; ++i) ASSERT_EQ(blk[i], 0);
  t.dequant_intra(m, blk, l.bytes.data(), 8, 1);  // intra_dc_precision 2
  EXPECT_EQ(blk[0], 200);
  EXPECT_EQ(blk[63], 1);  // even sum: mismatch control
  ListBuilder odd;
  odd.dc(33).end();
  t.dequant_intra(m, blk, odd.bytes.data(), 8, 0);
  EXPECT_EQ(blk[0], 33);
  EXPECT_EQ(blk[63], 0);
}

struct DequantCase {
  bool mpeg2, intra;
  int q, m, level, expect;
};
// Hand values: MPEG-1 intra q*l*m/16 oddified towards zero; non-intra
// ((2l+-1) q m)/32 oddified; MPEG-2 stored as is.
const DequantCase kDequantCases[] = {
    {false, true, 2, 16, 1, 1},    {false, true, 2, 16, -1, -1}, {false, true, 6, 20, 3, 21},
    {false, true, 4, 16, 3, 11},   {false, false, 2, 16, 1, 3},  {false, false, 4, 16, 1, 5},
    {false, false, 4, 16, -1, -5}, {true, true, 4, 16, 3, 12},   {true, false, 4, 16, 1, 6},
    {true, false, 4, 16, -2, -10}, {true, false, 3, 19, 2, 8},
};

TEST(InverseQuantisers, MatchWorkedValues) {
  const auto t = table(plat::CpuLevel::Plain);
  for (const auto& k : kDequantCases) {
    SCOPED_TRACE(testing::Message() << k.mpeg2 << k.intra << " q " << k.q << " l " << k.level);
    alignas(16) uint8_t m[64];
    std::fill(m, m + 64, uint8_t(k.m));
    alignas(16) int16_t blk[64];
    ListBuilder l;
    if (k.intra) l.dc(1);
    l.coef(9, k.level).coef(10, 1).end();  // entry 10 makes the parity odd or even
    if (k.intra)
      (k.mpeg2 ? t.dequant_intra : t.dequant_intra_mpeg1)(m, blk, l.bytes.data(), k.q, 3);
    else
      (k.mpeg2 ? t.dequant_inter : t.dequant_inter_mpeg1)(m, blk, l.bytes.data(), k.q);
    EXPECT_EQ(blk[9], k.expect);
  }
}

// Reference reconstruction in the ISO form, with saturation to
// [-2048, 2047]; MPEG-2 mismatch control on the sum.
std::vector<int> iso_reconstruct(bool mpeg2, bool intra, const uint8_t* m, int q,
                                 const std::vector<std::pair<int, int>>& coefs, int dc,
                                 int dc_mul) {
  std::vector<int> f(64, 0);
  if (intra) f[0] = dc * dc_mul;
  for (auto [pos, level] : coefs) {
    int v;
    if (intra) {
      v = (2 * level * q * m[pos]) / 32;  // q is twice the scale code
    } else {
      int sign = level > 0 ? 1 : -1;
      v = ((2 * level + sign) * q * m[pos]) / 32;
    }
    if (!mpeg2 && v != 0 && (v & 1) == 0) v -= v > 0 ? 1 : -1;
    f[pos] = std::clamp(v, -2048, 2047);
  }
  if (mpeg2) {
    int sum = 0;
    for (int v : f) sum += v;
    if ((sum & 1) == 0) f[63] ^= 1;
  }
  return f;
}

TEST(InverseQuantisers, AgreeWithIsoRulesOnRandomLists) {
  std::mt19937 rng(11);
  const auto t = table(plat::CpuLevel::Plain);
  for (int iter = 0; iter < 4000; ++iter) {
    const bool mpeg2 = iter & 1, intra = iter & 2, flat = mpeg2 && !intra && (iter & 4);
    alignas(16) uint8_t m[64];
    for (auto& e : m) e = flat ? 16 : uint8_t(9 + rng() % 247);
    const int q = 2 * (1 + int(rng() % 31));
    std::vector<std::pair<int, int>> coefs;
    ListBuilder l;
    const int dc = int(rng() % 256);
    if (intra) l.dc(dc);
    int pos = intra ? 1 : 0, n = 1 + int(rng() % 12);
    for (int i = 0; i < n && pos < 64; ++i, pos += 1 + int(rng() % 6)) {
      // Within the range the encoder's own quantisers produce (|F| < 2048).
      int level = 1 + int(rng() % std::max(1, 2000 * 16 / (q * m[pos]) - 1));
      if (rng() & 1) level = -level;
      coefs.emplace_back(pos, level);
      l.coef(pos, level);
    }
    l.end();
    alignas(16) int16_t blk[64];
    std::memset(blk, 0x33, sizeof blk);
    const uint8_t* next;
    if (intra)
      next = (mpeg2 ? t.dequant_intra : t.dequant_intra_mpeg1)(m, blk, l.bytes.data(), q, 3);
    else if (flat)
      next = t.dequant_inter_flat(nullptr, blk, l.bytes.data(), q);
    else
      next = (mpeg2 ? t.dequant_inter : t.dequant_inter_mpeg1)(m, blk, l.bytes.data(), q);
    ASSERT_EQ(next, l.bytes.data() + l.bytes.size());
    auto ref = iso_reconstruct(mpeg2, intra, m, q, coefs, dc, 8);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(blk[i], ref[i]) << "iter " << iter << " entry " << i;
  }
}

// Values are stored without a saturation step (the encoder's levels keep
// them in range; the reconstruction keeps the engine's arithmetic).
TEST(InverseQuantisers, NoSaturationStep) {
  const auto t = table(plat::CpuLevel::Plain);
  alignas(16) uint8_t m[64];
  std::fill(m, m + 64, uint8_t(16));
  alignas(16) int16_t blk[64];
  ListBuilder l;
  l.dc(0).coef(1, 1500).end();
  t.dequant_intra(m, blk, l.bytes.data(), 2, 0);
  EXPECT_EQ(blk[1], 3000);
}

TEST(InverseQuantisers, InterMismatchTogglesEntry63EvenWhenCoded) {
  const auto t = table(plat::CpuLevel::Plain);
  alignas(16) uint8_t m[64];
  std::fill(m, m + 64, uint8_t(16));
  alignas(16) int16_t blk[64];
  ListBuilder a;  // 6 + 6: even sum, entry 63 uncoded
  a.coef(0, 1).coef(1, 1).end();
  t.dequant_inter(m, blk, a.bytes.data(), 4);
  EXPECT_EQ(blk[63], 1);
  ListBuilder b;  // 6 + 6 at entry 63: even sum, 6 becomes 7
  b.coef(0, 1).coef(63, 1).end();
  t.dequant_inter(m, blk, b.bytes.data(), 4);
  EXPECT_EQ(blk[63], 7);
  ListBuilder c;  // consecutive lists walk without an index
  c.coef(3, 1).end().coef(4, 2).end();
  const uint8_t* next = t.dequant_inter_mpeg1(m, blk, c.bytes.data(), 4);
  EXPECT_EQ(blk[3], 5);
  t.dequant_inter_mpeg1(m, blk, next, 4);
  EXPECT_EQ(blk[4], 9);  // (5 * 4 * 16) / 32 = 10 -> 9
}

}  // namespace
