// The inter-prediction members against the plain ones, bit for bit, with
// guard bytes around every output block: copies and averages over source
// offsets and strides, the chroma filters (of one list, or the mean of
// two) at every fraction and row count, the weighted predictions.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "plat/cpu.h"
#include "support/avce_routines.h"
#include "tests/routine_levels.h"

namespace {

// Being a multiple of 16, the guard leaves at() on the same 16-byte alignment as data, while the
// sources are mostly given to the members unaligned.
constexpr int kGuard = 32;

// One output block of up to 256 bytes between its guards. Equality covers the whole array, so a
// stray write shows up whether it falls in a guard or in a part of the block that the plain member
// leaves alone.
struct Out {
  alignas(16) uint8_t data[kGuard + 256 + kGuard];
  uint8_t* at() { return data + kGuard; }
  // Both outputs of a comparison must start from the same bytes, or those that neither member
  // writes would already differ.
  void fill() { std::memset(data, 0xC3, sizeof data); }
  bool operator==(const Out& o) const { return std::memcmp(data, o.data, sizeof data) == 0; }
};

// Each level runs 4000 trials, and the trial number picks one of 24 slots in turn, so every slot
// is met at least 166 times a level. A slot draws one set of arguments and passes it to the plain
// member and to the tested one; the comparison after the switch then serves all slots.
TEST(AvceMemberCheck, MotionCompensationKernelsEqualPlain) {
  const avce_test::RoutineLevels levels;
  const avce_routines& plain = levels.plain;
  // With a fixed seed, the trial number in a failure message leads back to the same inputs on a
  // later run with the same build.
  std::mt19937 rng(77);
  auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // The room covers the largest strides and offsets drawn below: a 17th row at stride 40 from
  // offset 15 starts at byte 655 of 2560.
  std::vector<uint8_t> src(64 * 40), src2(64 * 40);
  for (const avce_routines& t : levels.others) {
    SCOPED_TRACE(plat::cpuLevelName(t.level));
    const avce_mc_kernels &p = plain.mc, &k = t.mc;
    for (int trial = 0; trial < 4000; ++trial) {
      // The contents serve sixteen trials before they are redrawn, while offsets and strides
      // change with each trial.
      if (trial % 16 == 0) {
        // About a quarter of the samples are pinned to 0 or 255, the rest are uniform.
        for (uint8_t& v : src) v = uint8_t(in(0, 3) ? in(0, 255) : in(0, 1) * 255);
        for (uint8_t& v : src2) v = uint8_t(in(0, 255));
      }
      // A stride of at least 17 keeps rows of 16 samples apart, and sixteen successive offsets
      // reach every alignment of the source within 16 bytes.
      const int stride = in(17, 40), off = in(0, 15);
      const uint8_t* a = src.data() + off;
      const uint8_t* b = src2.data() + in(0, 15);
      Out oa, ob;
      oa.fill(), ob.fill();
      const int slot = trial % 24;
      switch (slot) {
        case 0:
        case 1:
        case 2: {
          // The two tables must list their members in the same order, since one index picks the
          // plain member and its counterpart.
          const avce_mc_copy_fn fp[] = {p.copy_4x4, p.copy_8x8, p.copy_16x16};
          const avce_mc_copy_fn fk[] = {k.copy_4x4, k.copy_8x8, k.copy_16x16};
          fp[slot](oa.at(), a, stride), fk[slot](ob.at(), a, stride);
          break;
        }
        case 3:
        case 4:
        case 5: {
          const avce_mc_avg2_fn fp[] = {p.avg2_4x4, p.avg2_8x8, p.avg2_16x16};
          const avce_mc_avg2_fn fk[] = {k.avg2_4x4, k.avg2_8x8, k.avg2_16x16};
          // The second source has a stride of its own, so a member that used the first stride for
          // both would differ.
          const int bs = in(16, 40);
          fp[slot - 3](oa.at(), a, stride, b, bs), fk[slot - 3](ob.at(), a, stride, b, bs);
          break;
        }
        case 6:
        case 7:
        case 8:
        case 9:
        case 10: {
          // These members take no strides, only the two source pointers, which may both be
          // unaligned.
          const avce_mc_avg_fn fp[] = {p.avg_4x4, p.avg_8x8, p.avg_8x16, p.avg_16x8, p.avg_16x16};
          const avce_mc_avg_fn fk[] = {k.avg_4x4, k.avg_8x8, k.avg_8x16, k.avg_16x8, k.avg_16x16};
          fp[slot - 6](oa.at(), a, b), fk[slot - 6](ob.at(), a, b);
          break;
        }
        case 11:
        case 12: {
          // The 4-wide member gets even row counts up to 16, the 8-wide one multiples of 4. Both
          // include 0, where the outputs must still agree.
          const int rows = slot == 11 ? 2 * in(0, 8) : 4 * in(0, 4);
          (slot == 11 ? p.avg_4xn : p.avg_8xn)(oa.at(), a, b, rows);
          (slot == 11 ? k.avg_4xn : k.avg_8xn)(ob.at(), a, b, rows);
          break;
        }
        case 13:
        case 14:
        case 15:
        case 16: {
          const avce_mc_chroma1_fn fp[] = {p.chroma_v4, p.chroma_v8, p.chroma_h4, p.chroma_h8};
          const avce_mc_chroma1_fn fk[] = {k.chroma_v4, k.chroma_v8, k.chroma_h4, k.chroma_h8};
          // The fraction starts at 1 for these one-direction filters; zero fractions are left to
          // the two-direction slots. Odd row counts are drawn too.
          const int rows = in(1, 16), f = in(1, 7);
          fp[slot - 13](oa.at(), a, stride, rows, f), fk[slot - 13](ob.at(), a, stride, rows, f);
          break;
        }
        case 19: {
          const avce_mc_copy_fn fp[] = {p.copy_16x8, p.copy_8x16, p.copy_8x4, p.copy_4x8};
          const avce_mc_copy_fn fk[] = {k.copy_16x8, k.copy_8x16, k.copy_8x4, k.copy_4x8};
          // Four members share this slot, so the shape is drawn at random and not taken from the
          // slot number.
          const int s = in(0, 3);
          fp[s](oa.at(), a, stride), fk[s](ob.at(), a, stride);
          break;
        }
        case 20: {
          const avce_mc_avg2_fn fp[] = {p.avg2_16x8, p.avg2_8x16, p.avg2_8x4, p.avg2_4x8};
          const avce_mc_avg2_fn fk[] = {k.avg2_16x8, k.avg2_8x16, k.avg2_8x4, k.avg2_4x8};
          const int s = in(0, 3), bs = in(16, 40);
          fp[s](oa.at(), a, stride, b, bs), fk[s](ob.at(), a, stride, b, bs);
          break;
        }
        case 21: {
          // The second fetch's sources in the other buffer, at their own stride.
          const int s1 = in(16, 40), n8 = in(0, 1);
          // Half the time the offset is 0 and both pointers of a fetch are the same; otherwise the
          // second lies 1 to 40 bytes further on.
          const uint8_t* b0 = a + in(0, 1) * in(1, 40);
          const uint8_t* a1 = b + in(0, 1) * in(1, 40);
          (n8 ? p.bi_8x8 : p.bi_16x16)(oa.at(), a, b0, stride, a1, b, s1);
          (n8 ? k.bi_8x8 : k.bi_16x16)(ob.at(), a, b0, stride, a1, b, s1);
          break;
        }
        case 22: {
          const int fx = in(0, 7), fy = in(0, 7), rows = in(1, 16), s1 = in(17, 40);
          // The four weights always sum to 64. For fx = 3 and fy = 2 they are 30, 18, 10 and 6;
          // with both fractions 0 they are 64, 0, 0 and 0.
          const int32_t w[4] = {(8 - fx) * (8 - fy), fx * (8 - fy), (8 - fx) * fy, fx * fy};
          Out oc, od;
          oc.fill(), od.fill();
          p.chroma_2d8_pair(oa.at(), oc.at(), a, b, stride, s1, rows, w);
          k.chroma_2d8_pair(ob.at(), od.at(), a, b, stride, s1, rows, w);
          // The second plane is checked here because the comparison after the switch sees only oa
          // and ob.
          ASSERT_TRUE(oc == od) << "slot 22 second plane, trial " << trial;
          break;
        }
        case 23: {
          // Each list with fractions and strides of its own, its Cr in the
          // other buffer.
          auto source = [&](const uint8_t* cb, const uint8_t* cr, int32_t cb_stride) {
            const int fx = in(0, 7), fy = in(0, 7);
            return avce_chroma_source{
                cb,
                cr,
                cb_stride,
                in(17, 40),
                {(8 - fx) * (8 - fy), fx * (8 - fy), (8 - fx) * fy, fx * fy}};
          };
          const avce_chroma_source s0 = source(a, b, stride);
          const avce_chroma_source s1 =
              source(src2.data() + in(0, 15), src.data() + in(0, 15), in(17, 40));
          const int rows = in(1, 16);
          Out oc, od;
          oc.fill(), od.fill();
          p.chroma_bi8_pair(oa.at(), oc.at(), s0, s1, rows);
          k.chroma_bi8_pair(ob.at(), od.at(), s0, s1, rows);
          ASSERT_TRUE(oc == od) << "slot 23 second plane, trial " << trial;
          break;
        }
        // Slots 17 and 18 arrive here, the 4-wide and the 8-wide filter over both directions, zero
        // fractions included.
        default: {
          const int fx = in(0, 7), fy = in(0, 7), rows = in(1, 16);
          const int32_t w[4] = {(8 - fx) * (8 - fy), fx * (8 - fy), (8 - fx) * fy, fx * fy};
          (slot == 17 ? p.chroma_2d4 : p.chroma_2d8)(oa.at(), a, stride, rows, w);
          (slot == 17 ? k.chroma_2d4 : k.chroma_2d8)(ob.at(), a, stride, rows, w);
          break;
        }
      }
      ASSERT_TRUE(oa == ob) << "slot " << slot << " trial " << trial;
    }
  }
}

// The weighted members at every block width and height of luma and chroma,
// weights and offsets over their whole ranges (and beyond for the sums of
// two), every denominator, results below 0 and above the clip, and in place.
TEST(AvceMemberCheck, WeightedPredictionEqualsPlain) {
  const avce_test::RoutineLevels levels;
  const avce_routines& plain = levels.plain;
  std::mt19937 rng(78);
  auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int sizes[] = {2, 4, 8, 16};
  // Odd heights too: a member that takes rows in pairs has one left over.
  const int heights[] = {1, 2, 3, 4, 8, 16};
  for (const avce_routines& t : levels.others) {
    SCOPED_TRACE(plat::cpuLevelName(t.level));
    const avce_mc_kernels &p = plain.mc, &k = t.mc;
    // Even trials take the prediction from one list and odd trials that from two, 3000 of each per
    // level.
    for (int trial = 0; trial < 6000; ++trial) {
      Out s0, s1;
      for (uint8_t& v : s0.data) v = uint8_t(in(0, 3) ? in(0, 255) : in(0, 1) * 255);
      for (uint8_t& v : s1.data) v = uint8_t(in(0, 255));
      const int w = sizes[in(0, 3)], h = heights[in(0, 5)];
      // One trial in eight draws a lower clip than 255, so a member with 255 built in would be
      // found out.
      const int max = in(0, 7) ? 255 : in(0, 255);
      const bool in_place = in(0, 3) == 0;
      Out oa, ob;
      oa.fill(), ob.fill();
      // In place, each side works on its own copy of s0, since the first call overwrites its
      // source. The guards then hold the noise of s0, the same in both.
      if (in_place) oa = s0, ob = s0;
      uint8_t* da = oa.at();
      uint8_t* db = ob.at();
      const uint8_t* a = in_place ? da : s0.at();
      const uint8_t* b = in_place ? db : s0.at();
      if (trial % 2 == 0) {
        const int log_wd = in(0, 7), wt = in(-128, 127), o = in(-128, 127);
        // Half of the divisor, 16 for a log_wd of 5. The test for 0 avoids a shift by -1.
        const int rnd = log_wd ? 1 << (log_wd - 1) : 0;
        p.wp_uni(da, w, h, a, wt, rnd, log_wd, o, max);
        k.wp_uni(db, w, h, b, wt, rnd, log_wd, o, max);
      } else {
        const int log_wd = in(0, 7), w0 = in(-128, 127), w1 = in(-128, 127), o = in(-128, 127);
        // For a log_wd of 5 this gives 32 or 33, passed along with a shift of 6.
        const int rnd = 2 * (log_wd ? 1 << (log_wd - 1) : 0) + in(0, 1);
        p.wp_bi(da, w, h, a, w0, s1.at(), w1, rnd, log_wd + 1, o, max);
        k.wp_bi(db, w, h, b, w0, s1.at(), w1, rnd, log_wd + 1, o, max);
      }
      ASSERT_TRUE(oa == ob) << "trial " << trial << " " << w << "x" << h;
    }
  }
}

// The fused averages and SADs: the mean block equals avg_16x16's,
// avg_16x8's or avg2_16x16's (sources at their own strides) and the SAD
// the block kernel's of it, at every level, over blocks of extremes (sums
// reaching 255 x 256) and noise.
TEST(AvceMemberCheck, AverageWithSadEqualsAverageThenSad) {
  const avce_test::RoutineLevels levels;
  const avce_routines& plain = levels.plain;
  std::mt19937 rng(79);
  auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Modes 0 and 1 give noise and a random choice of 0 or 255; modes 2 and 3 give all 0 and all
  // 255.
  auto sample = [&](int mode) {
    return uint8_t(mode == 0 ? in(0, 255) : mode == 1 ? 255 * in(0, 1) : 255 * (mode - 2));
  };
  std::vector<uint8_t> wide_a(40 * 16), wide_b(40 * 16);
  std::vector<avce_routines> all = levels.others;
  // The plain level joins the list because its own fused members are also held against the
  // separate average and SAD.
  all.insert(all.begin(), plain);
  for (const avce_routines& t : all) {
    SCOPED_TRACE(plat::cpuLevelName(t.level));
    const avce_mc_kernels &p = plain.mc, &k = t.mc;
    for (int trial = 0; trial < 3000; ++trial) {
      Out a, b, src, want, got;
      const int ma = in(0, 3), mb = in(0, 3), ms = in(0, 3);
      for (int i = 0; i < 256; ++i)
        a.at()[i] = sample(ma), b.at()[i] = sample(mb), src.at()[i] = sample(ms);
      // Only these two are compared whole, so the guards of the three input blocks may stay unset.
      want.fill(), got.fill();
      const int shape = trial % 3;  // 16x16, 16x8, strided 16x16
      int32_t d;
      if (shape == 2) {
        const int as = in(16, 40), bs = in(16, 40);
        for (uint8_t& v : wide_a) v = sample(ma);
        for (uint8_t& v : wide_b) v = sample(mb);
        // The start offset shrinks as the stride grows, which keeps 16 rows inside the 640 bytes:
        // at stride 40 it is 0 and the last row ends at byte 616.
        const uint8_t* pa = wide_a.data() + in(0, 40 - as);
        const uint8_t* pb = wide_b.data() + in(0, 40 - bs);
        p.avg2_16x16(want.at(), pa, as, pb, bs);
        d = k.avg2_sad_16x16(got.at(), pa, as, pb, bs, src.at());
      } else if (shape == 0) {
        p.avg_16x16(want.at(), a.at(), b.at());
        d = k.avg_sad_16x16(got.at(), a.at(), b.at(), src.at());
      } else {
        p.avg_16x8(want.at(), a.at(), b.at());
        d = k.avg_sad_16x8(got.at(), a.at(), b.at(), src.at());
      }
      const avce_measure_blk_fn sad =
          shape == 1 ? plain.block.sad_blk_16x8 : plain.block.sad_blk_16x16;
      ASSERT_TRUE(want == got) << "trial " << trial;
      // The expected SAD is taken over the plain mean, which the line above has shown equal to the
      // fused one.
      ASSERT_EQ(d, sad(src.at(), want.at())) << "trial " << trial;
    }
  }
}

}  // namespace
