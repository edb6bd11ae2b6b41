// Every member of the engine's routine table against the plain member, bit
// for bit, at each level this processor runs. The families add their cases
// here as they join the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "input/planes.h"
#include "plat/cpu.h"
#include "support/avce_routines.h"
#include "tests/routine_levels.h"

namespace {

// Runs the processor-specific kernels and the plain ones on the same input and demands the same
// results. The first test only checks that a table filled for a level carries that level, and that
// the table in use matches the detected one. The others take a plain table and a list of tables to
// compare, draw input from a generator with a fixed seed, give each side its own copy and compare
// return values and whole buffers, guard bytes included. Where one kernel does the work of
// several, the plain single kernels supply the expected values. The tests share no generator, so
// they can run in any order.
TEST(AvceMemberCheck, TablesFillForEveryLevel) {
  plat::CpuLevel levels[5];
  int n = plat::availableCpuLevels(levels);
  ASSERT_GT(n, 0);
  for (int i = 0; i < n; ++i) {
    avce_routines t;
    avce_select_routines(levels[i], &t);
    EXPECT_EQ(levels[i], t.level);
  }
  EXPECT_EQ(plat::cpuLevel(), avce_rt().level);
}

}  // namespace

namespace {

// The deblocking kernels on random rows around their thresholds, with
// guard bytes on every side and strides of several widths.
TEST(AvceMemberCheck, DeblockKernelsEqualPlain) {
  // plain is the reference and others holds the tables measured against it. With nothing in others
  // the loop below does not run, and the test passes without a comparison.
  const avce_test::RoutineLevels levels;
  const avce_routines& plain = levels.plain;
  std::mt19937 rng(11);
  // Both ends are included. The engine's raw sequence is fixed by the standard, but the
  // distribution's mapping is left to the library, so a trial number from a failure leads back to
  // the same data only with the same toolchain.
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (const avce_routines& t : levels.others) {
    SCOPED_TRACE(plat::cpuLevelName(t.level));
    for (int trial = 0; trial < 3000; ++trial) {
      // Gives 16 to 55, so odd strides and ones that are no multiple of 8 occur as well as round
      // ones.
      const int stride = 16 + 8 * rnd(0, 4) + rnd(0, 7);
      const int offset = rnd(0, 7);
      const int alpha = rnd(0, 255), beta = rnd(0, 18);
      int8_t tc[4];
      // About one value in four is -1 and the others run from 0 to 26, so a single call usually
      // mixes negative and non-negative entries across its four positions.
      for (int8_t& v : tc) v = int8_t(rnd(0, 3) == 0 ? -1 : rnd(0, 26));
      std::vector<uint8_t> a(size_t(stride) * 16 + 64);
      const int base = rnd(0, 255);
      for (uint8_t& v : a) {
        // Picking either threshold as the spread puts neighbour differences on both sides of both
        // tests. With base 100, alpha 40 and beta 6, a sample falls in 60 to 140 or in 94 to 106.
        // Samples spread over the full range would nearly always exceed beta, and the filters
        // would have little to do.
        const int spread = rnd(0, 1) ? alpha : beta;
        v = uint8_t(std::clamp(base + rnd(-spread, spread), 0, 255));
      }
      std::vector<uint8_t> b = a;
      // The horizontal edge lies on row 4, which leaves four whole rows above it for the samples
      // on the far side. The offset moves the start through eight alignments.
      uint8_t* qa = a.data() + 4 * stride + offset + 8;
      uint8_t* qb = b.data() + 4 * stride + offset + 8;
      uint8_t* va = a.data() + 8 + offset;  // vertical edges: 16 rows of 8
      uint8_t* vb = b.data() + 8 + offset;
      // Each kernel gets 375 of the 3000 trials at a level, with remainder 2 going to the default.
      // The horizontal-edge calls use stride as it is. The vertical-edge calls use stride / 2 + 8,
      // which is 16 to 35, so that their 16 rows stay inside the buffer: at stride 16 they span
      // 256 of its 320 bytes.
      switch (trial % 8) {
        case 7:
          plain.deblock.chroma_h_intra(qa, stride, alpha, beta);
          t.deblock.chroma_h_intra(qb, stride, alpha, beta);
          break;
        case 5:
          plain.deblock.chroma_v(va, stride / 2 + 8, alpha, beta, tc);
          t.deblock.chroma_v(vb, stride / 2 + 8, alpha, beta, tc);
          break;
        case 6:
          plain.deblock.chroma_v_intra(va, stride / 2 + 8, alpha, beta);
          t.deblock.chroma_v_intra(vb, stride / 2 + 8, alpha, beta);
          break;
        case 3:
          plain.deblock.luma_v(va, stride / 2 + 8, alpha, beta, tc);
          t.deblock.luma_v(vb, stride / 2 + 8, alpha, beta, tc);
          break;
        case 4:
          plain.deblock.luma_v_intra(va, stride / 2 + 8, alpha, beta);
          t.deblock.luma_v_intra(vb, stride / 2 + 8, alpha, beta);
          break;
        case 0:
          plain.deblock.luma_h(qa, stride, alpha, beta, tc);
          t.deblock.luma_h(qb, stride, alpha, beta, tc);
          break;
        case 1:
          plain.deblock.luma_h_intra(qa, stride, alpha, beta);
          t.deblock.luma_h_intra(qb, stride, alpha, beta);
          break;
        default:
          plain.deblock.chroma_h(qa, stride, alpha, beta, tc);
          t.deblock.chroma_h(qb, stride, alpha, beta, tc);
          break;
      }
      // Compares the whole buffers, so a write outside the filtered samples fails just as a wrong
      // sample does.
      ASSERT_EQ(a, b) << "trial " << trial;
    }
  }
}

// The macroblock pass of the vertical luma edges: each edge left alone,
// filtered normally or strongly, over a macroblock and the four samples
// left of it, with guard bytes round it.
TEST(AvceMemberCheck, DeblockMacroblockVerticalLumaEqualsPlain) {
  const avce_test::RoutineLevels levels;
  const avce_routines& plain = levels.plain;
  std::mt19937 rng(12);
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (const avce_routines& t : levels.others) {
    SCOPED_TRACE(plat::cpuLevelName(t.level));
    for (int trial = 0; trial < 3000; ++trial) {
      // The samples in play run from x - 4 to x + 15. With x at most 16 the last column is 31, so
      // a stride of at least 40 keeps eight or more untouched bytes on the right of each row, and
      // x of at least 8 keeps four on the left.
      const int stride = 40 + rnd(0, 40);
      deblock_v_edge e[4] = {};
      for (deblock_v_edge& edge : e) {
        // The two draws make the three kinds equally likely: 0 in a third of cases, otherwise 1 or
        // 2 with even chances. The four edges are drawn separately, so one macroblock mixes them.
        edge.kind = rnd(0, 2) == 0 ? 0 : rnd(1, 2);
        edge.alpha = rnd(0, 255);
        edge.beta = rnd(0, 18);
        for (int8_t& v : edge.tc0) v = int8_t(rnd(0, 3) == 0 ? -1 : rnd(0, 26));
      }
      // Eighteen rows are the macroblock's sixteen plus one spare above and one below. The calls
      // start at row 1 for that reason.
      std::vector<uint8_t> a(size_t(stride) * 18);
      const int base = rnd(0, 255);
      for (uint8_t& v : a) {
        // The spread follows the first edge's thresholds only. The other three edges meet the same
        // samples with thresholds of their own, so one picture can be smooth for one edge and
        // rough for the next.
        const int spread = rnd(0, 1) ? e[0].alpha : e[0].beta;
        v = uint8_t(std::clamp(base + rnd(-spread, spread), 0, 255));
      }
      std::vector<uint8_t> b = a;
      const int x = 8 + rnd(0, 8);
      plain.deblock.luma_v_mb(a.data() + stride + x, stride, e);
      t.deblock.luma_v_mb(b.data() + stride + x, stride, e);
      ASSERT_EQ(a, b) << "trial " << trial;
    }
  }
}

// Both chroma planes at once, each with its own thresholds (alpha 0: the
// plane stays) and strides of their own.
TEST(AvceMemberCheck, DeblockBothChromaPlanesEqualPlain) {
  const avce_test::RoutineLevels levels;
  const avce_routines& plain = levels.plain;
  std::mt19937 rng(13);
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  using Kernel = deblock_chroma2_fn avce_deblock_kernels::*;
  // Held as pointers to members so that one index picks the same kernel from both tables. With
  // trial % 4 each gets 1000 of the 4000 trials at a level.
  const Kernel kKernels[] = {
      &avce_deblock_kernels::chroma2_h, &avce_deblock_kernels::chroma2_h_intra,
      &avce_deblock_kernels::chroma2_v, &avce_deblock_kernels::chroma2_v_intra};
  for (const avce_routines& t : levels.others) {
    SCOPED_TRACE(plat::cpuLevelName(t.level));
    for (int trial = 0; trial < 4000; ++trial) {
      const Kernel kernel = kKernels[trial % 4];
      deblock_chroma_edge e;
      for (int p = 0; p < 2; ++p) {
        // One plane in five gets alpha 0, drawn separately for the two planes, so cases with one
        // plane filtered and the other left alone come up often.
        e.alpha[p] = rnd(0, 4) == 0 ? 0 : rnd(1, 255);
        e.beta[p] = rnd(0, 18);
        // Unlike the luma tests, this one draws no zero: an entry is -1 or lies between 1 and 26.
        for (int8_t& v : e.tc[p]) v = int8_t(rnd(0, 3) == 0 ? -1 : rnd(1, 26));
      }
      // The strides are drawn separately, which exposes a kernel that uses one plane's stride for
      // the other.
      const int stride[2] = {12 + rnd(0, 20), 12 + rnd(0, 20)};
      std::vector<uint8_t> a[2], b[2];
      for (int p = 0; p < 2; ++p) {
        // Twelve rows let an eight-row vertical edge starting on row 4 end on the last row, and
        // leave four rows above a horizontal edge.
        a[p].resize(size_t(stride[p]) * 12);
        const int base = rnd(0, 255);
        for (uint8_t& v : a[p]) {
          const int spread = rnd(0, 1) ? e.alpha[p] : e.beta[p];
          v = uint8_t(std::clamp(base + rnd(-spread, spread), 0, 255));
        }
        b[p] = a[p];
      }
      // Horizontal edges: row 4 of 8 columns; vertical: column 4 of 8 rows.
      const int at[2] = {4 * stride[0] + 4 + rnd(0, 2), 4 * stride[1] + 4 + rnd(0, 2)};
      (plain.deblock.*kernel)(a[0].data() + at[0], a[1].data() + at[1], stride[0], stride[1], &e);
      (t.deblock.*kernel)(b[0].data() + at[0], b[1].data() + at[1], stride[0], stride[1], &e);
      // Both planes are compared after every call, including the one whose alpha was 0, so a
      // change to a plane that should stay is caught too.
      ASSERT_EQ(a[0], b[0]) << "trial " << trial;
      ASSERT_EQ(a[1], b[1]) << "trial " << trial;
    }
  }
}

}  // namespace

namespace {

// Random samples with the extremes well represented.
void fill_samples(std::vector<uint8_t>& v, std::mt19937& rng) {
  // One sample in eight is forced to 0 and one in eight to 255; the rest are uniform. A forced
  // sample takes one draw from the generator and the others two, so changing these odds shifts all
  // data drawn afterwards in the same test.
  for (uint8_t& s : v) {
    const unsigned r = rng() % 8;
    s = uint8_t(r == 0 ? 0 : r == 1 ? 255 : rng() % 256);
  }
}

using Levels = avce_test::RoutineLevels;

// Outputs puts this many guard bytes before its elements, and the plane test puts them at both
// ends of its buffers. A stray write further out than the guard leaves the buffer altogether, and
// the comparison cannot see it.
constexpr int kGuard = 32;
constexpr uint8_t kGuardByte = 0xA5;

// Output buffers of n elements of T with guard bytes on both sides, for
// the plain member and the one under test.
template <typename T>
struct Outputs {
  // The order of declaration matters: b is initialised as a copy of a, so a must come first. Both
  // start as nothing but guard bytes, which means an element that one side fails to write also
  // shows as a difference.
  std::vector<uint8_t> a, b;
  explicit Outputs(int n, int offset)
      : a(size_t(n) * sizeof(T) + 2 * kGuard + 16, kGuardByte), b(a), offset_(offset) {}
  // offset_ counts bytes, not elements, so callers with 16-bit elements pass an even number. The
  // 16 spare bytes in the allocation absorb it: with the largest offset used, 14, there are still
  // 34 bytes behind the last element.
  T* pa() { return reinterpret_cast<T*>(a.data() + kGuard + offset_); }
  T* pb() { return reinterpret_cast<T*>(b.data() + kGuard + offset_); }
  int offset_;
};

TEST(AvceMemberCheck, HalfSampleRowsEqualPlain) {
  Levels lv;
  std::mt19937 rng(3);
  for (const avce_routines& t : lv.others) {
    SCOPED_TRACE(plat::cpuLevelName(t.level));
    for (int trial = 0; trial < 600; ++trial) {
      // Now and then a row of many wide steps and a tail.
      const int n = trial % 7 < 2 ? 100 + int(rng() % 300) : 1 + int(rng() % 80);
      // The pitch exceeds n by at least 8, enough for the n + 5 columns that the centre case below
      // takes from one row.
      const int pitch = n + 8 + int(rng() % 40), off = int(rng() % 8);
      std::vector<uint8_t> src(size_t(pitch) * 8 + 64);
      fill_samples(src, rng);
      // Two whole rows and at least eight samples lie before s, because the filters reach back
      // above and to the left of the sample they produce.
      const uint8_t* s = src.data() + 2 * pitch + 8 + off;
      Outputs<uint8_t> o(n, off);
      // Only the vertical case writes here. In the other two cases both copies keep their guard
      // bytes and the last comparison holds of itself.
      Outputs<int16_t> sums(n, 2 * off);
      switch (trial % 3) {
        case 0:
          lv.plain.hpel.h(o.pa(), s, n);
          t.hpel.h(o.pb(), s, n);
          break;
        case 1:
          lv.plain.hpel.v(o.pa(), sums.pa(), s, pitch, n);
          t.hpel.v(o.pb(), sums.pb(), s, pitch, n);
          break;
        default: {
          // Vertical sums of real rows, so that the centre pass sees its
          // true range.
          std::vector<int16_t> v(size_t(n) + 8);
          // Takes the finished samples of the vertical pass, which this case has no use for; only
          // the sums in v matter.
          std::vector<uint8_t> dummy(size_t(n) + 8);
          // The centre pass needs two sums before the first position and three after the last,
          // hence n + 5 sums here and the start at v + 2 below. For n = 1 that is six sums for one
          // output. Both centre calls read the plain sums, so an error in a wide vertical pass
          // cannot be mistaken for one in the centre pass.
          lv.plain.hpel.v(dummy.data(), v.data(), src.data() + 2 * pitch, pitch, n + 5);
          lv.plain.hpel.c(o.pa(), v.data() + 2, n);
          t.hpel.c(o.pb(), v.data() + 2, n);
        }
      }
      ASSERT_EQ(o.a, o.b) << "trial " << trial << " n " << n;
      ASSERT_EQ(sums.a, sums.b) << "trial " << trial;
    }
  }
}

// The whole-plane members: random pictures from one sample wide up to rows
// of many wide steps, every border the planes accept, each plane with its
// own pitch and guard bytes around it. The luma comes with its border made
// or, for the members that make it, with random bytes there; either way it
// must come back extended and otherwise untouched.
TEST(AvceMemberCheck, HalfSamplePlanesEqualPlain) {
  Levels lv;
  std::mt19937 rng(13);
  struct Plane {
    // ref points into bytes, so copying a Plane leaves the copy's ref aimed at the original's
    // buffer until it is set again. Moving one, as when make returns it, carries the storage along
    // and ref stays good.
    std::vector<uint8_t> bytes;
    avce_plane_ref ref;
  };
  auto make = [&](int w, int h, int pad) {
    const int pitch = w + 2 * pad + int(rng() % 40);
    Plane p;
    // One row more than the border needs is added above and below, and kGuard bytes at both ends.
    // The bytes between the end of a bordered row and the next pitch also keep the guard value.
    p.bytes.assign(size_t(pitch) * size_t(h + 2 * pad + 2) + 2 * kGuard, kGuardByte);
    // ref.data is the first sample of the picture proper, not of its border. With w = 1, pad = 4
    // and a pitch of 9 it lies at 32 + 5 * 9 + 4 = 81.
    p.ref = {p.bytes.data() + kGuard + (pad + 1) * pitch + pad, pitch};
    return p;
  };
  for (const avce_routines& t : lv.others) {
    SCOPED_TRACE(plat::cpuLevelName(t.level));
    for (int trial = 0; trial < 400; ++trial) {
      const int w = trial % 5 == 0 ? 100 + int(rng() % 600) : 1 + int(rng() % 80);
      const int h = 1 + int(rng() % (trial % 3 ? 10 : 24));
      const int pad = 4 + int(rng() % 13);
      // Odd trials ask the member to make the luma border itself; even trials hand it over ready
      // made.
      const int extend = trial % 2;
      Plane a[4], b[4];
      for (int i = 0; i < 4; ++i) a[i] = make(w, h, pad);
      const int lp = a[0].ref.pitch;
      std::vector<uint8_t> samples(size_t(lp) * size_t(h + 2 * pad));
      fill_samples(samples, rng);
      // The top left corner of the border. The copy below fills w + 2 * pad samples a row from
      // here, border included, and leaves the guard bytes between rows as they are.
      uint8_t* first = a[0].ref.data - pad * lp - pad;
      for (int y = 0; y < h + 2 * pad; ++y)
        std::memcpy(first + y * lp, &samples[size_t(y) * lp], size_t(w + 2 * pad));
      // luma becomes the expected state of plane 0: the same picture with its border made by
      // avce_pad_plane. The offset is worked out from a[0] because luma is a separate buffer of
      // the same layout.
      std::vector<uint8_t> luma = a[0].bytes;
      avce_pad_plane(luma.data() + (a[0].ref.data - a[0].bytes.data()), lp, w, h, pad);
      // Without extend the members must be given a finished border. a[0].ref still points into
      // a[0].bytes, so this relies on assignment between vectors of equal length keeping the
      // storage in place.
      if (!extend) a[0].bytes = luma;
      for (int i = 0; i < 4; ++i) {
        b[i] = a[i];
        // The copy above took over a pointer into a's buffer. Without this step both members would
        // write to the same planes and every comparison would hold.
        b[i].ref.data = b[i].bytes.data() + (a[i].ref.data - a[i].bytes.data());
      }
      const avce_plane_ref ra[4] = {a[0].ref, a[1].ref, a[2].ref, a[3].ref};
      const avce_plane_ref rb[4] = {b[0].ref, b[1].ref, b[2].ref, b[3].ref};
      // The members report success with 0, and both must do so before their planes are worth
      // comparing. Plane 0 is the luma and planes 1 to 3 are compared as results.
      ASSERT_EQ(0, lv.plain.hpel.planes(ra, w, h, pad, extend));
      ASSERT_EQ(0, t.hpel.planes(rb, w, h, pad, extend));
      // Plane 0 must end as luma in both modes: with extend the random border has been replaced,
      // without it nothing has changed. Comparing against luma, and not just a with b, also holds
      // the plain member to this.
      ASSERT_EQ(luma, a[0].bytes) << "trial " << trial;
      ASSERT_EQ(luma, b[0].bytes) << "trial " << trial;
      for (int i = 1; i < 4; ++i)
        ASSERT_EQ(a[i].bytes, b[i].bytes)
            << "plane " << i << " trial " << trial << " " << w << "x" << h << " pad " << pad;
    }
  }
}

TEST(AvceMemberCheck, ReducedPlaneRowsEqualPlain) {
  Levels lv;
  std::mt19937 rng(4);
  for (const avce_routines& t : lv.others) {
    SCOPED_TRACE(plat::cpuLevelName(t.level));
    for (int trial = 0; trial < 800; ++trial) {
      // Now and then a row longer than the members' inner chunks.
      const int n = trial % 9 < 2 ? 250 + int(rng() % 400) : 1 + int(rng() % 70);
      // Leaves room for two source samples per output, as the box case needs, with at least 32 to
      // spare for the start offset.
      const int pitch = 2 * n + 32 + int(rng() % 30), off = int(rng() % 8);
      std::vector<uint8_t> src(size_t(pitch) * 3 + 64);
      fill_samples(src, rng);
      const uint8_t* s = src.data() + 16 + off;
      switch (trial % 4) {
        case 0: {
          Outputs<uint8_t> o(n, off);
          lv.plain.reduce.box(o.pa(), s, pitch, n);
          t.reduce.box(o.pb(), s, pitch, n);
          ASSERT_EQ(o.a, o.b) << "box trial " << trial;
          break;
        }
        case 1: {
          // The elements are 16 bits wide, so the byte offset is doubled to keep them on an even
          // address.
          Outputs<uint16_t> o(n, 2 * off);
          lv.plain.reduce.window(o.pa(), s, n);
          t.reduce.window(o.pb(), s, n);
          ASSERT_EQ(o.a, o.b) << "window trial " << trial;
          break;
        }
        case 2: {
          Outputs<uint16_t> o(n, 2 * off);
          std::vector<uint16_t> add(static_cast<size_t>(n)), sub(static_cast<size_t>(n));
          for (int i = 0; i < n; ++i) {
            // These buffers are both input and output, so the two sides must start from the same
            // totals. The totals cover all 16-bit values, and the members have to agree at both
            // ends of that range too.
            o.pa()[i] = o.pb()[i] = uint16_t(rng() % 65536);
            // The added and subtracted values run from 0 to 4080, which is 16 times 255.
            add[size_t(i)] = uint16_t(rng() % 4081);
            sub[size_t(i)] = uint16_t(rng() % 4081);
          }
          lv.plain.reduce.running(o.pa(), add.data(), sub.data(), n);
          t.reduce.running(o.pb(), add.data(), sub.data(), n);
          ASSERT_EQ(o.a, o.b) << "running trial " << trial;
          break;
        }
        default: {
          Outputs<uint8_t> o(n, off);
          std::vector<uint16_t> sums(static_cast<size_t>(n));
          // Limits the sums to 65280, which is 256 times 255 and still fits 16 bits.
          for (uint16_t& v : sums) v = uint16_t(rng() % 65281);
          lv.plain.reduce.demean(o.pa(), s, sums.data(), n);
          t.reduce.demean(o.pb(), s, sums.data(), n);
          ASSERT_EQ(o.a, o.b) << "demean trial " << trial;
        }
      }
    }
  }
}

TEST(AvceMemberCheck, AnalysisBlocksEqualPlain) {
  Levels lv;
  std::mt19937 rng(6);
  for (const avce_routines& t : lv.others) {
    SCOPED_TRACE(plat::cpuLevelName(t.level));
    for (int trial = 0; trial < 600; ++trial) {
      // Multiples of 16 keep each row of a + 16 on a 16-byte boundary, given the aligned arrays
      // below.
      const int pitch = 16 * (1 + int(rng() % 6));
      // Static arrays keep their contents from one trial to the next, so both are filled again in
      // full each time. The vectors are there because fill_samples works on a vector.
      alignas(16) static uint8_t a[96 * 40 + 64], b[96 * 40 + 64];
      std::vector<uint8_t> va(sizeof(a)), vb(sizeof(b));
      fill_samples(va, rng);
      fill_samples(vb, rng);
      // Every fifth trial makes the second block flat: all 0 in trial 0, all 255 in trial 5, and
      // so on in turn. Only the SAD sees it, as the activity call reads a alone.
      if (trial % 5 == 0) std::fill(vb.begin(), vb.end(), uint8_t(trial % 2 ? 255 : 0));
      std::copy(va.begin(), va.end(), a);
      std::copy(vb.begin(), vb.end(), b);
      Outputs<uint16_t> o(8, 0);
      lv.plain.analysis.mb_activity(o.pa(), a + 16, pitch);
      t.analysis.mb_activity(o.pb(), a + 16, pitch);
      ASSERT_EQ(o.a, o.b) << "activity trial " << trial;
      const int w = 8 * (1 + int(rng() % 12)), rows = 1 + int(rng() % 30);  // to 96 wide
      // The two pitches are drawn apart from each other. At the largest values the SAD reaches
      // byte 15 + 29 * 115 + 96 = 3446, within the 3904 of each array.
      const int ap = w + int(rng() % 20), bp = w + int(rng() % 20);
      const int oa = int(rng() % 16), ob = int(rng() % 16);
      ASSERT_EQ(lv.plain.analysis.sad(a + oa, ap, b + ob, bp, w, rows),
                t.analysis.sad(a + oa, ap, b + ob, bp, w, rows))
          << "sad trial " << trial;
    }
  }
}

// One round of the block-matching member check over the given planes.
void check_match_kernels(const Levels& lv, std::vector<uint8_t> (&planes)[4],
                         std::vector<uint8_t>& cur_v, int kPitch, int kBorder, std::mt19937& rng) {
  // Moves to the next 16-byte boundary: an address ending in 8 advances by 8, and one already
  // aligned stays, because the outer % 16 turns 16 into 0. The caller allocates 16 spare bytes for
  // this.
  uint8_t* cur = cur_v.data() + (16 - reinterpret_cast<uintptr_t>(cur_v.data()) % 16) % 16;
  avce_subpel_planes sp{};
  // Each plane pointer is moved in by the border, so coordinates count from there and negative
  // ones down to -kBorder stay inside the plane.
  for (int i = 0; i < 4; ++i) sp.plane[i] = planes[i].data() + kBorder * kPitch + kBorder;
  sp.stride = kPitch;
  const uint8_t* ref = sp.plane[0];
  // Position is compared as well as cost. Two kernels that find the same cost at different
  // positions therefore fail, which fixes the order in which ties are settled.
  auto same = [](avce_match a, avce_match b) {
    return a.x == b.x && a.y == b.y && a.cost == b.cost;
  };
  for (const avce_routines& t : lv.others) {
    SCOPED_TRACE(plat::cpuLevelName(t.level));
    const avce_match_kernels &a = lv.plain.match, &b = t.match;
    for (int trial = 0; trial < 300; ++trial) {
      // Both coordinates run from -16 to 7. Sharing one range is what allows the blocks below to
      // swap x and y for a second, unrelated position that is still inside the planes.
      const int x = int(rng() % 24) - 16, y = int(rng() % 24) - 16;  // samples
      // From an empty window (x1 = x - 1) to five positions a side.
      const int x1 = x + int(rng() % 6) - 1, y1 = y + int(rng() % 6) - 1;
      // 16, 32 or 48. The current block's sixteen rows then take at most 768 bytes, which is what
      // the caller provides apart from the alignment spare.
      const int cs = 16 * (1 + int(rng() % 3));
      ASSERT_EQ(a.sad_8x8(ref + y * kPitch + x, kPitch, cur, cs),
                b.sad_8x8(ref + y * kPitch + x, kPitch, cur, cs));
      // The arguments come in the opposite order to sad_8x8: the current block goes first here,
      // and it is the one that must be aligned.
      ASSERT_EQ(a.sad_16x16(cur, cs, ref + y * kPitch + x, kPitch),
                b.sad_16x16(cur, cs, ref + y * kPitch + x, kPitch));
      ASSERT_EQ(a.sad_8x8_at(ref, kPitch, x, y, cur, cs), b.sad_8x8_at(ref, kPitch, x, y, cur, cs));
      ASSERT_EQ(a.sad_16x16_at(ref, kPitch, x, y, cur, cs),
                b.sad_16x16_at(ref, kPitch, x, y, cur, cs));
      // Both arrays list the sizes in the same order, as k picks the pair to compare. A change to
      // one needs the same change to the other.
      const avce_search_fn sa[] = {a.sad_search_2x2, a.sad_search_4x4, a.sad_search_8x8,
                                   a.sad_search_16x16};
      const avce_search_fn sb[] = {b.sad_search_2x2, b.sad_search_4x4, b.sad_search_8x8,
                                   b.sad_search_16x16};
      for (int k = 0; k < 4; ++k)
        ASSERT_TRUE(same(sa[k](ref, kPitch, x, y, x1, y1, cur, cs),
                         sb[k](ref, kPitch, x, y, x1, y1, cur, cs)));
      ASSERT_TRUE(same(a.sad_search9_8x8(ref, kPitch, x, y, cur, cs),
                       b.sad_search9_8x8(ref, kPitch, x, y, cur, cs)));
      ASSERT_TRUE(same(a.sad_search9_16x16(ref, kPitch, x, y, cur, cs),
                       b.sad_search9_16x16(ref, kPitch, x, y, cur, cs)));
      ASSERT_EQ(a.sad_avg_8x8(ref, kPitch, sp.plane[1], kPitch, cur, cs),
                b.sad_avg_8x8(ref, kPitch, sp.plane[1], kPitch, cur, cs));
      // The two blocks of a mean need not share a stride.
      ASSERT_EQ(a.sad_avg_8x8(ref, kPitch, sp.plane[3], 2 * kPitch, cur, cs),
                b.sad_avg_8x8(ref, kPitch, sp.plane[3], 2 * kPitch, cur, cs));
      {
        // Two neighbouring blocks at once, each against its own pair of
        // blocks: the two single costs.
        const uint8_t* a1 = sp.plane[2] + y * kPitch + x;
        const uint8_t* b1 = sp.plane[3] + x * kPitch + y;
        // The expected values come from the plain single-block kernel. The loop then runs over
        // both tables, so the plain pair member is checked against it as well as the wide one.
        const avce_sad_pair want = {a.sad_avg_8x8(ref, kPitch, sp.plane[1], kPitch, cur, cs),
                                    a.sad_avg_8x8(a1, kPitch, b1, kPitch, cur + 8, cs)};
        for (const avce_match_kernels* k : {&a, &b}) {
          const avce_sad_pair got = k->sad_avg_8x8_pair(ref, sp.plane[1], a1, b1, kPitch, cur, cs);
          ASSERT_EQ(got.left, want.left);
          ASSERT_EQ(got.right, want.right);
        }
      }
      {
        // Two neighbouring blocks at one motion: the plain single costs of
        // the left block and of the right one eight samples on.
        const uint8_t* a0 = sp.plane[2] + y * kPitch + x;
        const uint8_t* b0 = sp.plane[3] + x * kPitch + y;
        const avce_sad_pair want = {a.sad_avg_8x8(a0, kPitch, b0, kPitch, cur, cs),
                                    a.sad_avg_8x8(a0 + 8, kPitch, b0 + 8, kPitch, cur + 8, cs)};
        for (const avce_match_kernels* k : {&a, &b}) {
          const avce_sad_pair got = k->sad_avg_8x8_twin(a0, b0, kPitch, cur, cs);
          ASSERT_EQ(got.left, want.left);
          ASSERT_EQ(got.right, want.right);
        }
      }
      {
        // Two blocks one above the other at one motion: the upper block's
        // plain cost and the lower one's eight rows down.
        const uint8_t* a0 = sp.plane[1] + y * kPitch + x;
        const uint8_t* b0 = sp.plane[3] + x * kPitch + y;
        // The pair type has only left and right, so for stacked blocks left holds the upper cost
        // and right the lower one.
        const avce_sad_pair want = {
            a.sad_avg_8x8(a0, kPitch, b0, kPitch, cur, cs),
            a.sad_avg_8x8(a0 + 8 * kPitch, kPitch, b0 + 8 * kPitch, kPitch, cur + 8 * cs, cs)};
        for (const avce_match_kernels* k : {&a, &b}) {
          const avce_sad_pair got = k->sad_avg_8x8_stacked(a0, b0, kPitch, cur, cs);
          ASSERT_EQ(got.left, want.left);
          ASSERT_EQ(got.right, want.right);
        }
      }
      {
        // The same with plain SADs against one block.
        const uint8_t* a0 = sp.plane[2] + y * kPitch + x;
        const avce_sad_pair want = {a.sad_8x8(a0, kPitch, cur, cs),
                                    a.sad_8x8(a0 + 8 * kPitch, kPitch, cur + 8 * cs, cs)};
        for (const avce_match_kernels* k : {&a, &b}) {
          const avce_sad_pair got = k->sad_8x8_stacked(a0, kPitch, cur, cs);
          ASSERT_EQ(got.left, want.left);
          ASSERT_EQ(got.right, want.right);
        }
      }
      {
        // Side by side at two positions, with plain SADs: the single costs.
        const uint8_t* a0 = sp.plane[2] + y * kPitch + x;
        const uint8_t* a1 = sp.plane[3] + x * kPitch + y;
        const avce_sad_pair want = {a.sad_8x8(a0, kPitch, cur, cs),
                                    a.sad_8x8(a1, kPitch, cur + 8, cs)};
        for (const avce_match_kernels* k : {&a, &b}) {
          const avce_sad_pair got = k->sad_8x8_pair(a0, a1, kPitch, cur, cs);
          ASSERT_EQ(got.left, want.left);
          ASSERT_EQ(got.right, want.right);
        }
      }
      {
        // Side by side, and all four, with plain SADs against one block.
        const uint8_t* a0 = sp.plane[3] + y * kPitch + x;
        const avce_sad_quad want = {a.sad_8x8(a0, kPitch, cur, cs),
                                    a.sad_8x8(a0 + 8, kPitch, cur + 8, cs),
                                    a.sad_8x8(a0 + 8 * kPitch, kPitch, cur + 8 * cs, cs),
                                    a.sad_8x8(a0 + 8 * kPitch + 8, kPitch, cur + 8 * cs + 8, cs)};
        for (const avce_match_kernels* k : {&a, &b}) {
          const avce_sad_pair twin = k->sad_8x8_twin(a0, kPitch, cur, cs);
          // The twin result is the top row of the quad's, so the four costs serve both members.
          ASSERT_EQ(twin.left, want.top_left);
          ASSERT_EQ(twin.right, want.top_right);
          const avce_sad_quad got = k->sad_8x8_quad(a0, kPitch, cur, cs);
          ASSERT_EQ(got.top_left, want.top_left);
          ASSERT_EQ(got.top_right, want.top_right);
          ASSERT_EQ(got.bottom_left, want.bottom_left);
          ASSERT_EQ(got.bottom_right, want.bottom_right);
        }
      }
      // A second macroblock sixteen samples to the right needs 32 samples in a row. With a stride
      // of 16 its rows would be the first macroblock's next ones.
      if (cs >= 32) {
        // Two macroblocks side by side at one motion, with plain SADs: the
        // single costs of the left macroblock and of the right one sixteen
        // samples on.
        const uint8_t* a0 = sp.plane[1] + y * kPitch + x;
        const avce_sad_pair want = {a.sad_16x16(cur, cs, a0, kPitch),
                                    a.sad_16x16(cur + 16, cs, a0 + 16, kPitch)};
        for (const avce_match_kernels* k : {&a, &b}) {
          const avce_sad_pair got = k->sad_16x16_twin(a0, kPitch, cur, cs);
          ASSERT_EQ(got.left, want.left);
          ASSERT_EQ(got.right, want.right);
        }
        // The same against the means of a pair of blocks.
        const uint8_t* b0 = sp.plane[3] + x * kPitch + y;
        const avce_sad_pair mean = {a.sad_avg_16x16(a0, kPitch, b0, kPitch, cur, cs),
                                    a.sad_avg_16x16(a0 + 16, kPitch, b0 + 16, kPitch, cur + 16, cs)};
        for (const avce_match_kernels* k : {&a, &b}) {
          const avce_sad_pair got = k->sad_avg_16x16_twin(a0, b0, kPitch, cur, cs);
          ASSERT_EQ(got.left, mean.left);
          ASSERT_EQ(got.right, mean.right);
        }
      }
      {
        // A macroblock's four blocks at one motion: the four plain costs.
        const uint8_t* a0 = sp.plane[2] + y * kPitch + x;
        const uint8_t* b0 = sp.plane[3] + x * kPitch + y;
        // Eight rows down in the reference planes. The current block has its own stride and moves
        // by 8 * cs.
        const ptrdiff_t down = 8 * kPitch;
        const avce_sad_quad want = {
            a.sad_avg_8x8(a0, kPitch, b0, kPitch, cur, cs),
            a.sad_avg_8x8(a0 + 8, kPitch, b0 + 8, kPitch, cur + 8, cs),
            a.sad_avg_8x8(a0 + down, kPitch, b0 + down, kPitch, cur + 8 * cs, cs),
            a.sad_avg_8x8(a0 + down + 8, kPitch, b0 + down + 8, kPitch, cur + 8 * cs + 8, cs)};
        for (const avce_match_kernels* k : {&a, &b}) {
          const avce_sad_quad got = k->sad_avg_8x8_quad(a0, b0, kPitch, cur, cs);
          ASSERT_EQ(got.top_left, want.top_left);
          ASSERT_EQ(got.top_right, want.top_right);
          ASSERT_EQ(got.bottom_left, want.bottom_left);
          ASSERT_EQ(got.bottom_right, want.bottom_right);
        }
      }
      ASSERT_EQ(a.sad_avg_16x16(ref, kPitch, sp.plane[2], kPitch, cur, cs),
                b.sad_avg_16x16(ref, kPitch, sp.plane[2], kPitch, cur, cs));
      // Quarter-sample positions: 4 * x plus a phase of 0 to 3. For x = -16 that gives -64 to -61.
      const int qx = 4 * x + int(rng() % 4), qy = 4 * y + int(rng() % 4);
      ASSERT_EQ(a.sad_qpel_8x8(&sp, qx, qy, cur, cs), b.sad_qpel_8x8(&sp, qx, qy, cur, cs));
      ASSERT_EQ(a.sad_qpel_16x16(&sp, qx, qy, cur, cs), b.sad_qpel_16x16(&sp, qx, qy, cur, cs));
      // Half-sample coordinates are twice the whole ones. When x1 is x - 1 the window stays empty
      // after doubling, so this case is covered here too.
      ASSERT_TRUE(same(a.sad_hpel_search_8x8(&sp, 2 * x, 2 * y, 2 * x1, 2 * y1, cur, cs),
                       b.sad_hpel_search_8x8(&sp, 2 * x, 2 * y, 2 * x1, 2 * y1, cur, cs)));
      ASSERT_TRUE(same(a.sad_hpel_search_16x16(&sp, 2 * x, 2 * y, 2 * x1, 2 * y1, cur, cs),
                       b.sad_hpel_search_16x16(&sp, 2 * x, 2 * y, 2 * x1, 2 * y1, cur, cs)));
      // The window is four positions by three, starting at a random phase. The 16x16 call uses
      // three by four, so between them neither side is always the longer.
      ASSERT_TRUE(same(a.sad_qpel_search_8x8(&sp, qx, qy, qx + 3, qy + 2, cur, cs),
                       b.sad_qpel_search_8x8(&sp, qx, qy, qx + 3, qy + 2, cur, cs)));
      ASSERT_TRUE(same(a.sad_qpel_search_16x16(&sp, qx, qy, qx + 2, qy + 3, cur, cs),
                       b.sad_qpel_search_16x16(&sp, qx, qy, qx + 2, qy + 3, cur, cs)));
      // A random number, not a cost measured from these blocks. The members must agree whatever
      // value they are handed.
      const int centre = int(rng() % 9000);
      // These starting coordinates are odd in either unit. Setting the lowest bit also works for
      // negative values: -64 becomes -63 and -62 becomes -61.
      const int hx = 2 * x - 1, hy = 2 * y - 1, ox = qx | 1, oy = qy | 1;
      ASSERT_TRUE(same(a.sad_hpel_refine_8x8(&sp, hx, hy, cur, cs, centre),
                       b.sad_hpel_refine_8x8(&sp, hx, hy, cur, cs, centre)));
      ASSERT_TRUE(same(a.sad_hpel_refine_16x16(&sp, hx, hy, cur, cs, centre),
                       b.sad_hpel_refine_16x16(&sp, hx, hy, cur, cs, centre)));
      ASSERT_TRUE(same(a.sad_qpel_refine_8x8(&sp, ox, oy, cur, cs, centre),
                       b.sad_qpel_refine_8x8(&sp, ox, oy, cur, cs, centre)));
      ASSERT_TRUE(same(a.sad_qpel_refine_16x16(&sp, ox, oy, cur, cs, centre),
                       b.sad_qpel_refine_16x16(&sp, ox, oy, cur, cs, centre)));
      // Centres of any phase (the searches give half-sample ones).
      ASSERT_TRUE(same(a.sad_qpel_refine_8x8(&sp, qx, qy, cur, cs, centre),
                       b.sad_qpel_refine_8x8(&sp, qx, qy, cur, cs, centre)));
      ASSERT_TRUE(same(a.sad_qpel_refine_16x16(&sp, qy, qx, cur, cs, centre),
                       b.sad_qpel_refine_16x16(&sp, qy, qx, cur, cs, centre)));
      // Parts of those windows: every rectangle holding the centre.
      for (const uint32_t cols : {7u, 3u, 6u, 2u})
        for (const uint32_t rows : {73u, 9u, 72u, 8u}) {
          // The product is a nine-bit mask of the 3 x 3 window, three bits to a row. cols picks
          // columns and rows repeats them: 3 * 9 = 27, bits 0, 1, 3 and 4, is the upper left 2 x
          // 2. cols stays below 8, so the rows never carry into one another. Each cols value has
          // bit 1 and each rows value bit 3, so bit 4, the centre, is set in all sixteen masks.
          const uint32_t v = cols * rows;
          ASSERT_TRUE(same(a.sad_hpel_refine_part_8x8(&sp, hx, hy, cur, cs, centre, v),
                           b.sad_hpel_refine_part_8x8(&sp, hx, hy, cur, cs, centre, v)));
          ASSERT_TRUE(same(a.sad_hpel_refine_part_16x16(&sp, hx, hy, cur, cs, centre, v),
                           b.sad_hpel_refine_part_16x16(&sp, hx, hy, cur, cs, centre, v)));
          ASSERT_TRUE(same(a.sad_qpel_refine_part_8x8(&sp, ox, oy, cur, cs, centre, v),
                           b.sad_qpel_refine_part_8x8(&sp, ox, oy, cur, cs, centre, v)));
          ASSERT_TRUE(same(a.sad_qpel_refine_part_16x16(&sp, ox, oy, cur, cs, centre, v),
                           b.sad_qpel_refine_part_16x16(&sp, ox, oy, cur, cs, centre, v)));
          ASSERT_TRUE(same(a.sad_qpel_refine_part_8x8(&sp, qx, qy, cur, cs, centre, v),
                           b.sad_qpel_refine_part_8x8(&sp, qx, qy, cur, cs, centre, v)));
          ASSERT_TRUE(same(a.sad_qpel_refine_part_16x16(&sp, qy, qx, cur, cs, centre, v),
                           b.sad_qpel_refine_part_16x16(&sp, qy, qx, cur, cs, centre, v)));
        }
    }
  }
}

// The block-matching kernels over random planes with a border, at
// positions and windows that reach into it (negative bounds), empty and
// one-position windows among them, the current block aligned for the 16x16
// members; the second round uses four sample values only, so that ties
// decide the results.
TEST(AvceMemberCheck, MatchKernelsEqualPlain) {
  Levels lv;
  std::mt19937 rng(12);
  // The border must exceed the 16 samples by which positions go negative, since the refinement
  // windows start a little before them.
  constexpr int kPitch = 96, kRows = 72, kBorder = 20;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "coarse samples" : "random samples");
    std::vector<uint8_t> planes[4], cur_v(16 * 48 + 16);
    for (auto& p : planes) {
      p.resize(size_t(kPitch) * kRows);
      fill_samples(p, rng);
    }
    fill_samples(cur_v, rng);
    // Dividing and multiplying by 64 leaves 0, 64, 128 and 192; 200 becomes 192, for instance.
    // Costs are then multiples of 64 and equal ones are common.
    if (round == 1) {
      for (auto& p : planes)
        for (uint8_t& v : p) v = uint8_t(v / 64 * 64);
      for (uint8_t& v : cur_v) v = uint8_t(v / 64 * 64);
    }
    check_match_kernels(lv, planes, cur_v, kPitch, kBorder, rng);
  }
}

// The window searches over windows one to 24 positions wide and one to
// five high (and the nine-position searches over 3 x 3), each in a reference that ends with the
// last sample of the window's last block (so the asan build catches a read past it), the current
// block just as tight; a second round of four sample values makes ties decide.
TEST(AvceMemberCheck, WindowSearchesOfEveryWidthEqualPlain) {
  Levels lv;
  std::mt19937 rng(31);
  const int sizes[] = {2, 4, 8, 16};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "coarse samples" : "random samples");
    for (int k = 0; k < 4; ++k) {
      const int n = sizes[k];
      for (int w = 1; w <= 24; ++w)
        for (int h = 1; h <= 5; ++h) {
          SCOPED_TRACE(testing::Message() << n << "x" << n << " window " << w << "x" << h);
          // With x0 at most 7, the last block's row ends at column w + n + 6 at most, which is the
          // pitch, so no block runs on into the next row. One-row windows start at column 0.
          const int pitch = w + n + 7, x0 = h == 1 ? 0 : int(rng() % 8);
          const int x1 = x0 + w - 1, y1 = h - 1;
          // Ends exactly at the last sample of the last block. For n = 4, w = 3, h = 2 and x0 = 1
          // the pitch is 14, x1 is 3 and y1 is 1: the size is 4 * 14 + 7 = 63, and the last sample
          // is at 4 * 14 + 6 = 62.
          std::vector<uint8_t> ref(size_t(y1 + n - 1) * pitch + x1 + n);
          std::vector<uint8_t> cur(size_t(n - 1) * 16 + n);
          fill_samples(ref, rng);
          fill_samples(cur, rng);
          if (round == 1) {
            for (uint8_t& v : ref) v = uint8_t(v / 64 * 64);
            for (uint8_t& v : cur) v = uint8_t(v / 64 * 64);
          }
          // The 16x16 members take an aligned current block.
          std::vector<uint8_t> cur16(16 * 16 + 16);
          uint8_t* c16 = cur16.data() + (16 - reinterpret_cast<uintptr_t>(cur16.data()) % 16) % 16;
          // Copies sample by sample because cur may start anywhere. The copy is used for n = 16
          // only; the smaller sizes read cur itself and keep its tight end.
          for (int r = 0; r < n; ++r)
            for (int i = 0; i < n; ++i) c16[16 * r + i] = cur[size_t(16) * r + i];
          const uint8_t* c = n == 16 ? c16 : cur.data();
          // Must stay in the order of sizes, as k indexes both.
          const avce_search_fn avce_match_kernels::*slot[] = {
              &avce_match_kernels::sad_search_2x2, &avce_match_kernels::sad_search_4x4,
              &avce_match_kernels::sad_search_8x8, &avce_match_kernels::sad_search_16x16};
          const avce_match want =
              (lv.plain.match.*slot[k])(ref.data(), pitch, x0, 0, x1, y1, c, 16);
          for (const avce_routines& t : lv.others) {
            SCOPED_TRACE(plat::cpuLevelName(t.level));
            const avce_match got = (t.match.*slot[k])(ref.data(), pitch, x0, 0, x1, y1, c, 16);
            ASSERT_EQ(want.x, got.x);
            ASSERT_EQ(want.y, got.y);
            ASSERT_EQ(want.cost, got.cost);
            // The nine-position searches take only the window's first corner, so they can be run
            // just where the window is 3 x 3. The reference ends as tightly for them as for the
            // general searches.
            if (w == 3 && h == 3 && n >= 8) {  // the nine-position members
              const auto nine = n == 8 ? &avce_match_kernels::sad_search9_8x8
                                       : &avce_match_kernels::sad_search9_16x16;
              const avce_match a = (lv.plain.match.*nine)(ref.data(), pitch, x0, 0, c, 16);
              const avce_match b = (t.match.*nine)(ref.data(), pitch, x0, 0, c, 16);
              ASSERT_TRUE(a.x == b.x && a.y == b.y && a.cost == b.cost);
            }
          }
        }
    }
  }
}

}  // namespace

namespace {

// The macroblock block kernels on random and extreme blocks at aligned and
// unaligned addresses; outputs sit between guard bytes that must survive.
TEST(AvceMemberCheck, BlockKernelsEqualPlain) {
  const avce_test::RoutineLevels levels;
  const avce_routines& plain = levels.plain;
  std::mt19937 rng(23);
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // aligned marks the members that get the aligned arrays from their first byte. The others are
  // given random offsets of 0 to 15 in each array.
  struct Measure {
    avce_measure_blk_fn avce_block_kernels::*fn;
    bool aligned;
  };
  const Measure measures[] = {
      {&avce_block_kernels::sad_blk_4x4, false},        {&avce_block_kernels::sad_blk_8x4, false},
      {&avce_block_kernels::sad_blk_4x8, false},        {&avce_block_kernels::sad_blk_8x8, false},
      {&avce_block_kernels::sad_blk_8x16, false},       {&avce_block_kernels::sad_blk_16x8, true},
      {&avce_block_kernels::sad_blk_16x16, true},       {&avce_block_kernels::ssd_blk_4x4, false},
      {&avce_block_kernels::ssd_blk_8x8, false},        {&avce_block_kernels::ssd_blk_8x16, false},
      {&avce_block_kernels::ssd_blk_16x16, false},      {&avce_block_kernels::satd_blk_4x4, false},
      {&avce_block_kernels::satd_blk_8x8, false},       {&avce_block_kernels::satd_blk_8x16, false},
      {&avce_block_kernels::satd8_blk_8x8, false},      {&avce_block_kernels::ssd_blk_16x8, false},
      {&avce_block_kernels::hadamard_cost_16x16, false}};
  // w and h serve only to name the size when a check fails.
  struct Copy {
    avce_copy_blk_fn avce_block_kernels::*fn;
    int w, h;
  };
  const Copy copies[] = {
      {&avce_block_kernels::copy_blk_4x4, 4, 4},    {&avce_block_kernels::copy_blk_4x8, 4, 8},
      {&avce_block_kernels::copy_blk_8x4, 8, 4},    {&avce_block_kernels::copy_blk_8x8, 8, 8},
      {&avce_block_kernels::copy_blk_8x16, 8, 16},  {&avce_block_kernels::copy_blk_16x8, 16, 8},
      {&avce_block_kernels::copy_blk_16x16, 16, 16}};
  // aligned describes the destination here. The sources are chosen by width further down.
  struct Diff {
    avce_diff_blk_fn avce_block_kernels::*fn;
    int w, h;
    bool aligned;
  };
  const Diff diffs[] = {{&avce_block_kernels::diff_blk_4x4, 4, 4, false},
                        {&avce_block_kernels::diff_blk_8x8, 8, 8, true},
                        {&avce_block_kernels::diff_blk_8x16, 8, 16, false},
                        {&avce_block_kernels::diff_blk_16x16, 16, 16, true}};
  // Blocks lie in rows of 16 bytes. A 16x16 block at the largest offset ends at byte 15 + 256 =
  // 271, inside the 304.
  alignas(16) uint8_t a[16 * 17 + 32], b[16 * 17 + 32];
  for (const avce_routines& t : levels.others) {
    SCOPED_TRACE(plat::cpuLevelName(t.level));
    for (int trial = 0; trial < 600; ++trial) {
      const int style = trial % 4;  // random, 0 against 255, near-equal, random extremes
      for (size_t i = 0; i < sizeof(a); ++i) {
        if (style == 0) a[i] = uint8_t(rnd(0, 255)), b[i] = uint8_t(rnd(0, 255));
        if (style == 1) a[i] = 0, b[i] = 255;
        if (style == 2) a[i] = uint8_t(rnd(100, 104)), b[i] = uint8_t(rnd(100, 104));
        if (style == 3) a[i] = uint8_t(rnd(0, 1) * 255), b[i] = uint8_t(rnd(0, 1) * 255);
      }
      // Half of the trials exchange the first samples. In the 0 against 255 style this leaves one
      // difference with the opposite sign among otherwise equal ones, for the members that start
      // at index 0.
      if (trial & 4) std::swap(a[0], b[0]);
      const int oa = rnd(0, 15), ob = rnd(0, 15);
      for (const Measure& m : measures) {
        const uint8_t* pa = m.aligned ? a : a + oa;
        const uint8_t* pb = m.aligned ? b : b + ob;
        // A failure prints the entry's index in measures, as the table holds no names.
        ASSERT_EQ((plain.block.*m.fn)(pa, pb), (t.block.*m.fn)(pa, pb)) << &m - measures;
      }
      for (const Copy& c : copies) {
        // The destination starts 16 to 31 bytes in, so at least 16 guard bytes precede it and 17
        // follow a 16x16 block. For narrower blocks the gaps between rows are compared as well.
        alignas(16) uint8_t d1[16 * 17 + 32], d2[16 * 17 + 32];
        std::memset(d1, 0xA5, sizeof(d1));
        std::memset(d2, 0xA5, sizeof(d2));
        (plain.block.*c.fn)(d1 + 16 + ob, a + oa);
        (t.block.*c.fn)(d2 + 16 + ob, a + oa);
        ASSERT_EQ(0, std::memcmp(d1, d2, sizeof(d1))) << c.w << "x" << c.h;
      }
      for (const Diff& d : diffs) {
        alignas(16) int16_t r1[16 * 17 + 16], r2[16 * 17 + 16];
        std::fill(std::begin(r1), std::end(r1), int16_t(0x5A5A));
        std::fill(std::begin(r2), std::end(r2), int16_t(0x5A5A));
        // Aligned members write at element 16, which is 32 bytes in and so on a 16-byte boundary.
        // The others start at element 8 to 15.
        const int orr = d.aligned ? 0 : rnd(0, 7);
        // Only the 16-wide member gets aligned sources. The 8x8 one has an aligned destination but
        // still reads from random offsets.
        const uint8_t* pa = d.w == 16 ? a : a + oa;
        const uint8_t* pb = d.w == 16 ? b : b + ob;
        (plain.block.*d.fn)(r1 + 8 + orr + (d.aligned ? 8 : 0), pa, pb);
        (t.block.*d.fn)(r2 + 8 + orr + (d.aligned ? 8 : 0), pa, pb);
        ASSERT_EQ(0, std::memcmp(r1, r2, sizeof(r1))) << d.w << "x" << d.h;
      }
      alignas(16) int16_t res[64];
      // Covers -255 to 255, all that the difference of two samples can be. Style 3 uses the two
      // ends only, which drives the transform to its largest sums.
      for (int16_t& v : res) v = int16_t(style == 3 ? rnd(0, 1) * 510 - 255 : rnd(-255, 255));
      alignas(16) int32_t h1[64 + 8], h2[64 + 8];
      std::fill(std::begin(h1), std::end(h1), 0x5A5A5A5A);
      std::fill(std::begin(h2), std::end(h2), 0x5A5A5A5A);
      // The output starts four 32-bit elements in: guards on both sides, and still on a 16-byte
      // boundary.
      plain.block.hadamard_4x4(h1 + 4, res);
      t.block.hadamard_4x4(h2 + 4, res);
      ASSERT_EQ(0, std::memcmp(h1, h2, sizeof(h1)));
      // Both sums read the plain coefficients in h1, so this compares the summing alone.
      ASSERT_EQ(plain.block.sum_abs_4x4(h1 + 4), t.block.sum_abs_4x4(h1 + 4));
    }
  }
}

}  // namespace

namespace {

// The intra builders on random and extreme edges; outputs between guard
// bytes. Plane fills over the whole range their callers can pass.
TEST(AvceMemberCheck, IntraBuildersEqualPlain) {
  const avce_test::RoutineLevels levels;
  const avce_routines& plain = levels.plain;
  std::mt19937 rng(29);
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (const avce_routines& t : levels.others) {
    SCOPED_TRACE(plat::cpuLevelName(t.level));
    for (int trial = 0; trial < 2000; ++trial) {
      uint8_t edge[32];
      for (uint8_t& v : edge) v = uint8_t(trial % 3 == 0 ? rnd(0, 1) * 255 : rnd(0, 255));
      // Holds nine predictions of 8 rows by 16 bytes, with 32 bytes more for the offset and a
      // guard. Neither array is reset within a trial, so each later comparison also covers what
      // the earlier builders left behind.
      alignas(16) uint8_t a[9 * 128 + 32], b[9 * 128 + 32];
      std::memset(a, 0xA5, sizeof(a));
      std::memset(b, 0xA5, sizeof(b));
      const int off = rnd(0, 15);
      plain.intra.pred4x4_dir(a + off, edge);
      t.intra.pred4x4_dir(b + off, edge);
      ASSERT_EQ(0, std::memcmp(a, b, sizeof(a)));
      plain.intra.pred8x8_dir(a + off, edge);
      t.intra.pred8x8_dir(b + off, edge);
      ASSERT_EQ(0, std::memcmp(a, b, sizeof(a)));
      // Mode SADs without the predictions: equal to the plain member, and
      // the plain member equal to the builders' predictions measured.
      uint8_t src[16 * 8];
      for (uint8_t& v : src) v = uint8_t(trial % 5 == 0 ? rnd(0, 1) * 255 : rnd(0, 255));
      const int dc = rnd(0, 255);
      int32_t s1[9], s2[9];
      // Keeps the plain predictions as the reference for the checks below: mode m starts at 64 * m
      // for 4x4 and at 128 * m for 8x8.
      alignas(16) uint8_t c[9 * 128];
      plain.intra.pred4x4_dir(c, edge);
      plain.intra.sad4x4_all(src, edge, dc, s1);
      t.intra.sad4x4_all(src, edge, dc, s2);
      for (int m = 0; m < 9; ++m) {
        ASSERT_EQ(s1[m], s2[m]) << "4x4 mode " << m;
        // Mode 2 is the flat one, whose value the caller passes as dc. Its slot is overwritten
        // with that value before it is measured.
        if (m == 2) std::memset(c + 64 * m, dc, 64);
        ASSERT_EQ(s1[m], plain.block.sad_blk_4x4(src, c + 64 * m)) << "4x4 mode " << m;
      }
      plain.intra.pred8x8_dir(c, edge);
      plain.intra.sad8x8_all(src, edge, dc, s1);
      t.intra.sad8x8_all(src, edge, dc, s2);
      for (int m = 0; m < 9; ++m) {
        ASSERT_EQ(s1[m], s2[m]) << "8x8 mode " << m;
        if (m == 2) std::memset(c + 128 * m, dc, 128);
        ASSERT_EQ(s1[m], plain.block.sad_blk_8x8(src, c + 128 * m)) << "8x8 mode " << m;
      }
      // The cheapest mode with the SADs left in registers: the plain
      // member's mode and cost over random allowed sets, predicted modes
      // and penalties, and over flat blocks where every mode ties (at the
      // largest SADs too, where the costs come nearest the lanes' limit).
      {
        uint8_t flat_edge[32], flat_src[16 * 8];
        // Every far trial is also a flat one, since 14 is a multiple of 7. Edges of 0 against a
        // source of 255 give 64 * 255 = 16320 for each 8x8 mode. Other flat trials differ by 0 or
        // 1 per sample.
        const bool far = trial % 14 == 0;
        const int v = far ? 0 : rnd(0, 255);
        std::memset(flat_edge, v, sizeof(flat_edge));
        std::memset(flat_src, far ? 255 : v + (rnd(0, 1) && v < 255), sizeof(flat_src));
        const bool flat = trial % 7 == 0;
        const uint8_t* e = flat ? flat_edge : edge;
        const uint8_t* x = flat ? flat_src : src;
        const int fdc = flat ? v : dc;
        for (int k = 0; k < 4; ++k) {
          // A random set of the nine modes. Setting bit 2 always allows mode 2, so the set is
          // never empty.
          const uint32_t allowed = uint32_t(rnd(0, 511)) | 4u;
          // Small penalties as the pre-analysis uses, large ones up to the
          // limit as the mode choice at high QP does.
          const int predicted = rnd(0, 8),
                    penalty = k == 0   ? 0
                              : k == 3 ? (far ? avce_intra_best_penalty_limit - 1
                                              : rnd(1000, avce_intra_best_penalty_limit - 1))
                                       : rnd(1, 999);
          // The two start out different, so a 4x4 member that does not store its cost fails the
          // comparison after it.
          int32_t c1 = -1, c2 = -2;
          ASSERT_EQ(plain.intra.best4x4(x, e, fdc, allowed, predicted, penalty, &c1),
                    t.intra.best4x4(x, e, fdc, allowed, predicted, penalty, &c2))
              << "4x4 allowed " << allowed << " predicted " << predicted;
          ASSERT_EQ(c1, c2);
          ASSERT_EQ(plain.intra.best8x8(x, e, fdc, allowed, predicted, penalty, &c1),
                    t.intra.best8x8(x, e, fdc, allowed, predicted, penalty, &c2))
              << "8x8 allowed " << allowed << " predicted " << predicted;
          ASSERT_EQ(c1, c2);
        }
      }
      // One mode built alone: the builders' block, from plain and wide alike.
      auto built_alone = [&](auto size, avce_intra_build_fn p_build, avce_intra_build_fn t_build) {
        // The size arrives as a type, because the arrays below need a constant length and a plain
        // parameter of the lambda would not be one.
        constexpr int n = decltype(size)::value;
        for (int m = 0; m < 9; ++m) {
          alignas(16) uint8_t p1[16 * n], p2[16 * n];
          std::memset(p1, 0x5A, sizeof(p1));
          std::memset(p2, 0x5A, sizeof(p2));
          p_build(p1, edge, dc, m);
          t_build(p2, edge, dc, m);
          ASSERT_EQ(0, std::memcmp(p1, p2, sizeof(p1))) << n << "x" << n << " mode " << m;
          // Only the first n bytes of each row belong to the prediction. The rest is 0x5A in p1
          // but whatever the builders left in c, so whole rows cannot be compared.
          for (int r = 0; r < n; ++r)
            ASSERT_EQ(0, std::memcmp(p1 + 16 * r, c + 16 * n * m + 16 * r, n));
        }
      };
      // The 8x8 check has to come first: c still holds the 8x8 predictions, with mode 2 already
      // filled. The next lines rebuild c for 4x4 and put dc in its mode 2 slot at 64 * 2 = 128.
      built_alone(std::integral_constant<int, 8>{}, plain.intra.build8x8, t.intra.build8x8);
      plain.intra.pred4x4_dir(c, edge);
      std::memset(c + 128, dc, 64);
      built_alone(std::integral_constant<int, 4>{}, plain.intra.build4x4, t.intra.build4x4);
      // The flat modes' SADs without their blocks: wide equal to plain, and
      // plain equal to the blocks built and measured. The left column and
      // the chroma DC values from the edge, the source of two rows of 16.
      {
        uint8_t big[256];
        for (uint8_t& v : big) v = uint8_t(trial % 5 == 1 ? rnd(0, 1) * 255 : rnd(0, 255));
        // The 32 edge bytes are split in two: the first 16 serve as the row above and the last 16
        // as the left column.
        const uint8_t* left = edge + 16;
        int32_t v1[3], v2[3];
        plain.intra.sad16x16_vhd(big, edge, left, dc, v1);
        t.intra.sad16x16_vhd(big, edge, left, dc, v2);
        // The reference blocks, in the order of the three results: vertical, horizontal and flat
        // at dc. The chroma checks below reuse the first eight columns of the first two.
        alignas(16) uint8_t blk[3][256];
        plain.intra.vertical16(blk[0], edge);
        for (int y = 0; y < 16; ++y) std::memset(blk[1] + 16 * y, left[y], 16);
        std::memset(blk[2], dc, 256);
        for (int m = 0; m < 3; ++m) {
          ASSERT_EQ(v1[m], v2[m]) << "16x16 flat mode " << m;
          ASSERT_EQ(v1[m], plain.block.sad_blk_16x16(big, blk[m])) << "16x16 flat mode " << m;
        }
        // Eight values for sixteen rows, or the first four for eight rows. They overlap the row
        // above, which does no harm as the edge is only read.
        const uint8_t* cdc = edge + 8;
        for (int rows : {8, 16}) {
          auto sad = rows == 8 ? plain.block.sad_blk_8x8 : plain.block.sad_blk_8x16;
          plain.intra.sad_chroma_vhd(big, edge, left, cdc, rows, v1);
          t.intra.sad_chroma_vhd(big, edge, left, cdc, rows, v2);
          alignas(16) uint8_t d1[256], d2[256];
          std::memset(d1, 0x5A, sizeof(d1));
          std::memset(d2, 0x5A, sizeof(d2));
          plain.intra.chroma_dc(d1, cdc, rows);
          t.intra.chroma_dc(d2, cdc, rows);
          ASSERT_EQ(0, std::memcmp(d1, d2, sizeof(d1))) << "chroma DC rows " << rows;
          // Each 4x4 square has its own value, numbered left to right and then down. The sample at
          // x = 5, y = 9 takes cdc[2 * 2 + 1], the sixth.
          for (int y = 0; y < rows; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(cdc[2 * (y / 4) + x / 4], d1[16 * y + x]);
          // The first byte right of the block in its last row must still hold the fill value, so
          // the builder writes eight columns and not the full row of 16.
          ASSERT_EQ(0x5A, d1[16 * (rows - 1) + 8]);
          const int32_t want[3] = {sad(big, blk[0]), sad(big, blk[1]), sad(big, d1)};
          for (int m = 0; m < 3; ++m) {
            ASSERT_EQ(v1[m], v2[m]) << "chroma flat mode " << m << " rows " << rows;
            ASSERT_EQ(want[m], v1[m]) << "chroma flat mode " << m << " rows " << rows;
          }
        }
      }
      uint8_t f1[32], f2[32];
      plain.intra.filter8x8(f1, edge);
      t.intra.filter8x8(f2, edge);
      ASSERT_EQ(0, std::memcmp(f1, f2, 32));
      // The return values are compared as well as the blocks.
      ASSERT_EQ(plain.intra.vertical16(a + off, edge), t.intra.vertical16(b + off, edge));
      ASSERT_EQ(0, std::memcmp(a, b, sizeof(a)));
      // b and c within what a 16x16 or chroma plane can give, base around them.
      const int pb = rnd(-720, 720), pc = rnd(-720, 720);
      // Chosen so that base + 7 * (pb + pc) is 16 to 8176, a multiple of 16. With pb = 10, pc = -4
      // and a draw of 100, base is 1600 - 42 = 1558. Steep slopes then pass both ends of the
      // sample range within the block, which exercises the clipping.
      const int base = 16 * rnd(1, 511) - 7 * (pb + pc);
      plain.intra.plane16(a + off, base, pb, pc);
      t.intra.plane16(b + off, base, pb, pc);
      ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << base << " " << pb << " " << pc;
      const int cb = rnd(-1100, 1100), cc = rnd(-1100, 1100);
      // Starts from 16 to 8176 and moves by up to seven steps of cb and eleven of cc backwards, or
      // one forwards. The three draws sit in one expression whose order of evaluation the language
      // leaves open, so the same seed may give other values with another compiler.
      const int ca = 16 * rnd(0, 510) + 16 + cb * rnd(-7, 1) + cc * rnd(-11, 1);
      plain.intra.plane8(a + off, ca, cb, cc);
      t.intra.plane8(b + off, ca, cb, cc);
      ASSERT_EQ(0, std::memcmp(a, b, sizeof(a)));
    }
  }
}

}  // namespace
