// Every SIMD member against the plain member of the same slot, bit for bit:
// random inputs (full range and narrow range, so that ties occur), guard
// bytes around every output, a table of strides and offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "mve_block_pairs.h"
#include "mve_routines.h"
#include "test_buffers.h"
#include "video/common/pixel.h"

namespace {

using mve_test::fill_random;
using mve_test::Guarded;

struct Tables {
  mve_routines plain{}, simd{}, avx2{};
  bool have_simd = false, have_avx2 = false;
  Tables() {
    mve_select_routines(plat::CpuLevel::Plain, &plain);
    if (plat::detectedCpuLevel() >= plat::CpuLevel::SSE2) {
      mve_select_routines(plat::CpuLevel::SSE2, &simd);
      have_simd = true;
    }
    if (plat::detectedCpuLevel() >= plat::CpuLevel::AVX2) {
      mve_select_routines(plat::CpuLevel::AVX2, &avx2);
      have_avx2 = true;
    }
  }
  // The vector tables this processor runs, for the families with members
  // above SSE2.
  std::vector<const mve_routines*> vector_tables() const {
    std::vector<const mve_routines*> v{&simd};
    if (have_avx2) v.push_back(&avx2);
    return v;
  }
};

class MemberCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!t.have_simd) GTEST_SKIP() << "no SSE2";
  }
  Tables t;
  std::mt19937 rng{12345};
  // Narrow ranges make equal SADs common, which exercises the tie orders.
  int hi() { return (rng() & 3) == 0 ? 3 : 255; }
};

constexpr int kStrides[] = {16, 32, 48, 176};
constexpr int kOffsets[] = {0, 1, 7, 15};

TEST_F(MemberCheck, ForwardDctAndBlockFetches) {
  for (int iter = 0; iter < 2000; ++iter) {
    Guarded a(128), b(128);
    int16_t* pa = a.as<int16_t>();
    int16_t* pb = b.as<int16_t>();
    // Sample differences, then any 16-bit input, where every step wraps.
    const int range = iter % 4 == 0 ? 255 : iter % 4 == 1 ? 128 : iter % 4 == 2 ? 2000 : 32768;
    std::uniform_int_distribution<int> d(-range, range - 1);
    for (int i = 0; i < 64; ++i) pa[i] = pb[i] = int16_t(d(rng));
    const std::vector<int16_t> in(pa, pa + 64);
    t.plain.fdct(pa);
    for (const mve_routines* v : t.vector_tables()) {
      std::copy(in.begin(), in.end(), pb);
      v->fdct(pb);
      ASSERT_EQ(0, memcmp(pa, pb, 128))
          << "iteration " << iter << (v == &t.avx2 ? " avx2" : " sse2");
      ASSERT_TRUE(a.guards_intact() && b.guards_intact());
    }
  }
  for (int stride : kStrides)
    for (int off : kOffsets) {
      std::vector<uint8_t> src(8 * stride + 32), pred(8 * stride + 32);
      fill_random(src.data(), src.size(), rng);
      fill_random(pred.data(), pred.size(), rng);
      Guarded a(128), b(128);
      t.plain.fetch_intra_block(a.as<int16_t>(), src.data() + off, stride);
      t.simd.fetch_intra_block(b.as<int16_t>(), src.data() + off, stride);
      EXPECT_EQ(0, memcmp(a.data(), b.data(), 128));
      t.plain.fetch_diff_block(a.as<int16_t>(), src.data() + off, stride, pred.data() + off);
      t.simd.fetch_diff_block(b.as<int16_t>(), src.data() + off, stride, pred.data() + off);
      EXPECT_EQ(0, memcmp(a.data(), b.data(), 128));
      EXPECT_TRUE(a.guards_intact() && b.guards_intact());
    }
}

// The two-block members of each level against the plain fetch, transform
// and threshold test of each block: fetches at two pitches and offsets, so
// that a row of one block is never taken for the other's, and thresholds
// at, just below and far from each block's largest coefficient, so that
// each block's bit answers for that block alone.
TEST_F(MemberCheck, BlockPairs) {
  std::vector<std::pair<mve_block_pairs, const char*>> members;
  members.emplace_back(mve_block_pairs{}, "sse2");
  mve_select_block_pairs(plat::CpuLevel::SSE2, &members.back().first);
  if (t.have_avx2) {
    members.emplace_back(mve_block_pairs{}, "avx2");
    mve_select_block_pairs(plat::CpuLevel::AVX2, &members.back().first);
  }
  auto check = [&](const int16_t* want_a, const int16_t* want_b, Guarded& a, Guarded& b,
                   const char* what, const char* name, int iter) {
    ASSERT_EQ(0, memcmp(a.data(), want_a, 128)) << what << " " << name << " iteration " << iter;
    ASSERT_EQ(0, memcmp(b.data(), want_b, 128)) << what << " " << name << " iteration " << iter;
    ASSERT_TRUE(a.guards_intact() && b.guards_intact()) << what << " " << name;
  };
  auto largest = [](const int16_t* blk) {
    int top = 0;
    for (int i = 0; i < 64; ++i) top = std::max(top, std::abs(int(blk[i])));
    return top;
  };
  for (int iter = 0; iter < 400; ++iter) {
    const int pitch_a = kStrides[iter % 4], pitch_b = kStrides[(iter / 4) % 4];
    const int off_a = kOffsets[(iter / 16) % 4], off_b = kOffsets[(iter + 1) % 4];
    std::vector<uint8_t> sa(8 * pitch_a + 32), pa(sa.size()), sb(8 * pitch_b + 32), pb(sb.size());
    for (auto* v : {&sa, &pa, &sb, &pb}) fill_random(v->data(), v->size(), rng);
    // Predictions close to the source too, for small coefficients.
    if (iter & 1)
      for (size_t i = 0; i < pa.size(); ++i) pa[i] = uint8_t(sa[i] ^ (rng() & 3));
    alignas(32) int16_t want[4][64];
    t.plain.fetch_intra_block(want[0], sa.data() + off_a, pitch_a);
    t.plain.fetch_intra_block(want[1], sb.data() + off_b, pitch_b);
    t.plain.fetch_diff_block(want[2], sa.data() + off_a, pitch_a, pa.data() + off_a);
    t.plain.fetch_diff_block(want[3], sb.data() + off_b, pitch_b, pb.data() + off_b);
    for (auto& w : want) t.plain.fdct(w);
    const int tops[2] = {largest(want[2]), largest(want[3])};
    const int thresholds[] = {tops[0], tops[0] - 1, tops[1], tops[1] - 1, 1, 30000};
    for (const auto& [m, name] : members) {
      Guarded a(128), b(128);
      m.intra(a.as<int16_t>(), b.as<int16_t>(), sa.data() + off_a, pitch_a, sb.data() + off_b,
              pitch_b);
      check(want[0], want[1], a, b, "intra", name, iter);
      for (int th : thresholds) {
        if (th < 1) continue;
        const uint32_t e =
            m.diff(a.as<int16_t>(), b.as<int16_t>(), sa.data() + off_a, pa.data() + off_a, pitch_a,
                   sb.data() + off_b, pb.data() + off_b, pitch_b, th);
        check(want[2], want[3], a, b, "diff", name, iter);
        const uint32_t expect = uint32_t(t.plain.block_exceeds(want[2], th) != 0) |
                                uint32_t(t.plain.block_exceeds(want[3], th) != 0) << 1;
        ASSERT_EQ(e, expect) << name << " threshold " << th << " iteration " << iter;
      }
    }
  }
}

// The two-block inverse transforms of each level, the plain one included,
// against the pixel primitives' plain transform, store and add on each
// block: both blocks in one area (a's rows between b's at some pitches, so
// that a half's rows landing in the other block show), predictions of every
// value, coefficients of the coded range, of the whole 16-bit range (the
// arithmetic wraps the same way in every member) and sparse ones.
TEST_F(MemberCheck, InverseTransformPairs) {
  std::vector<std::pair<mve_block_pairs, const char*>> members;
  members.emplace_back(mve_block_pairs{}, "plain");
  mve_select_block_pairs(plat::CpuLevel::Plain, &members.back().first);
  members.emplace_back(mve_block_pairs{}, "sse2");
  mve_select_block_pairs(plat::CpuLevel::SSE2, &members.back().first);
  if (t.have_avx2) {
    members.emplace_back(mve_block_pairs{}, "avx2");
    mve_select_block_pairs(plat::CpuLevel::AVX2, &members.back().first);
  }
  for (int iter = 0; iter < 3000; ++iter) {
    const int pitch = kStrides[iter % 4];
    // b 8 columns right of a, one row below it (a pitch of twice the
    // plane's, as field blocks interleave), or below a's rows at half its
    // pitch (a chroma block paired with a luma one, so a member taking one
    // block's pitch for the other's shows).
    const bool interleaved = iter % 3 == 0, chroma = !interleaved && iter % 5 == 4;
    const int pa = interleaved ? 2 * pitch : pitch, pb = chroma ? pitch / 2 : pa;
    const int off_b = interleaved ? pitch
                      : chroma    ? 8 * pitch
                                  : 8 + (pitch > 16 ? kOffsets[(iter / 4) % 4] : 0);
    const size_t size = size_t(16 * pitch + 64);
    std::vector<uint8_t> pred(size);
    fill_random(pred.data(), size, rng, 0, iter % 5 == 0 ? 3 : 255);
    if (iter % 7 == 1) std::fill(pred.begin(), pred.end(), uint8_t(iter % 2 ? 255 : 0));
    alignas(32) int16_t coef[2][64];
    const int range = iter % 4 == 1 ? 32768 : iter % 4 == 2 ? 256 : 2048;
    std::uniform_int_distribution<int> d(-range, range - 1);
    for (auto& c : coef)
      for (int16_t& v : c) v = int16_t(iter % 3 == 2 && rng() % 8 ? 0 : d(rng));
    for (int add = 0; add < 2; ++add) {
      std::vector<uint8_t> want = pred;
      alignas(32) int16_t w[2][64];
      std::memcpy(w, coef, sizeof w);
      for (int k = 0; k < 2; ++k) {
        mpv_idct_c(w[k]);
        uint8_t* at = want.data() + 16 + (k ? off_b : 0);
        (add ? mpv_add_block_c : mpv_put_block_c)(at, k ? pb : pa, w[k]);
      }
      for (const auto& [m, name] : members) {
        Guarded area(size);
        std::memcpy(area.data(), pred.data(), size);
        alignas(32) int16_t c[2][64];
        std::memcpy(c, coef, sizeof c);
        (add ? m.idct_add : m.idct_put)(c[0], c[1], area.data() + 16, pa, area.data() + 16 + off_b,
                                        pb);
        ASSERT_EQ(0, memcmp(area.data(), want.data(), size))
            << (add ? "add " : "put ") << name << " iteration " << iter << " pitch " << pitch;
        ASSERT_TRUE(area.guards_intact()) << name;
      }
    }
  }
}

// The exact-prediction test of each level, the plain one included, against
// the blocks made unequal: each unequal block differs from its prediction
// in one sample (any row, any column, the last ones too), and every sample
// outside the six blocks differs, so that a row or a column read from
// beside a block (the other field of field-ordered rows, the next block's
// columns) shows. Frame order (lower blocks eight rows down) and field
// order (one row down, every second row).
TEST_F(MemberCheck, ExactBlocks) {
  std::vector<std::pair<mve_block_pairs, const char*>> members;
  for (auto [level, name] :
       {std::pair{plat::CpuLevel::Plain, "plain"}, std::pair{plat::CpuLevel::SSE2, "sse2"},
        std::pair{plat::CpuLevel::AVX2, "avx2"}}) {
    if (level == plat::CpuLevel::AVX2 && !t.have_avx2) continue;
    members.emplace_back(mve_block_pairs{}, name);
    mve_select_block_pairs(level, &members.back().first);
  }
  for (int iter = 0; iter < 3000; ++iter) {
    const int stride = kStrides[iter % 4], cstride = kStrides[(iter / 4) % 4] / 2 + 8;
    const int off = kOffsets[(iter / 16) % 4], coff = kOffsets[(iter / 64) % 4];
    const bool field = iter & 1;
    const int lpitch = field ? 2 * stride : stride, lower = field ? stride : 8 * stride;
    std::vector<uint8_t> luma(16 * stride + 32), cb(8 * cstride + 16), cr(cb.size());
    std::vector<uint8_t> pluma(luma.size()), pcb(cb.size()), pcr(cb.size());
    std::vector<bool> inside(luma.size()), cinside(cb.size());
    fill_random(luma.data(), luma.size(), rng);
    fill_random(cb.data(), cb.size(), rng);
    fill_random(cr.data(), cr.size(), rng);
    for (int j = 0; j < 4; ++j)
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
          inside[size_t(off + (j >> 1) * lower + (j & 1) * 8 + r * lpitch + c)] = true;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) cinside[size_t(coff + r * cstride + c)] = true;
    auto predict = [&](const std::vector<uint8_t>& s, const std::vector<bool>& in,
                       std::vector<uint8_t>& p) {
      for (size_t i = 0; i < s.size(); ++i) p[i] = in[i] ? s[i] : uint8_t(s[i] ^ (1 + rng() % 255));
    };
    predict(luma, inside, pluma);
    predict(cb, cinside, pcb);
    predict(cr, cinside, pcr);
    // Each block unequal with probability one half, at a random sample,
    // the corners of the last row and column as often as the others.
    uint32_t want = 0;
    for (int j = 0; j < 6; ++j) {
      if (rng() & 1) {
        want |= 1u << j;
        continue;
      }
      const int r = (rng() & 3) == 0 ? 7 : int(rng() % 8),
                c = (rng() & 3) == 0 ? 7 : int(rng() % 8);
      if (j < 4)
        pluma[size_t(off + (j >> 1) * lower + (j & 1) * 8 + r * lpitch + c)] ^= 0x80;
      else
        (j == 4 ? pcb : pcr)[size_t(coff + r * cstride + c)] ^= 0x01;
    }
    const uint8_t* const src[3] = {luma.data() + off, cb.data() + coff, cr.data() + coff};
    const uint8_t* const pred[3] = {pluma.data() + off, pcb.data() + coff, pcr.data() + coff};
    for (const auto& [m, name] : members)
      ASSERT_EQ(m.exact(src, pred, lower, lpitch, cstride), want)
          << name << " iteration " << iter << (field ? " field" : " frame");
  }
}

TEST_F(MemberCheck, BlockExceedsAgreesOnZeroOrNot) {
  for (int iter = 0; iter < 5000; ++iter) {
    Guarded a(128);
    int16_t* p = a.as<int16_t>();
    int t_ = int(rng() % 40);
    std::uniform_int_distribution<int> d(-t_, t_);
    for (int i = 0; i < 64; ++i) p[i] = int16_t(d(rng));
    if (iter & 1) p[rng() % 64] = int16_t((rng() & 1) ? t_ + 1 : -t_ - 1);
    EXPECT_EQ(t.plain.block_exceeds(p, t_) != 0, t.simd.block_exceeds(p, t_) != 0);
  }
}

TEST_F(MemberCheck, FrameAndFieldMeasures) {
  for (int stride : kStrides)
    for (int off : kOffsets)
      for (int iter = 0; iter < 50; ++iter) {
        std::vector<uint8_t> src(16 * stride + 32), pred(16 * stride + 32);
        fill_random(src.data(), src.size(), rng, 0, hi());
        // Half the cases correlated fields (repeat lines), half noise.
        if (iter & 1)
          for (int r = 1; r < 16; r += 2)
            for (int c = 0; c < 16; ++c)
              src[r * stride + c + off] = uint8_t(src[(r - 1) * stride + c + off] ^ (rng() & 7));
        fill_random(pred.data(), pred.size(), rng);
        Guarded a(16);
        t.plain.block_parity_moments(a.as<mve_parity_moments>(), src.data() + off, stride);
        for (const mve_routines* v : t.vector_tables()) {
          Guarded b(16);
          v->block_parity_moments(b.as<mve_parity_moments>(), src.data() + off, stride);
          ASSERT_EQ(0, memcmp(a.data(), b.data(), 16)) << (v == &t.avx2 ? "avx2" : "sse2");
          ASSERT_TRUE(b.guards_intact());
        }
        ASSERT_TRUE(a.guards_intact());
        ASSERT_EQ(t.plain.field_dct_test(src.data() + off, stride),
                  t.simd.field_dct_test(src.data() + off, stride));
        ASSERT_EQ(t.plain.field_dct_test_diff(src.data() + off, pred.data() + off, stride),
                  t.simd.field_dct_test_diff(src.data() + off, pred.data() + off, stride));
      }
}

TEST_F(MemberCheck, DecimationAndMeanRemoval) {
  for (int stride : {16, 32, 64, 96, 112, 720, 1440}) {
    const int rows = 32;
    Guarded src(size_t(stride) * rows);
    fill_random(src.data(), src.size(), rng, 0, hi());
    const int dstride = ((stride / 2) + 15) & ~15;
    for (const mve_routines* v : t.vector_tables()) {
      const char* name = v == &t.avx2 ? "avx2" : "sse2";
      Guarded a(size_t(dstride) * rows), b(size_t(dstride) * rows);
      memset(a.data(), 0, a.size());
      memset(b.data(), 0, b.size());
      t.plain.decimate_half(src.data(), stride, a.data(), dstride, rows / 4);
      v->decimate_half(src.data(), stride, b.data(), dstride, rows / 4);
      EXPECT_EQ(0, memcmp(a.data(), b.data(), a.size())) << name << " " << stride;
      t.plain.decimate_quarter(src.data(), stride, a.data(), dstride, rows / 8);
      v->decimate_quarter(src.data(), stride, b.data(), dstride, rows / 8);
      EXPECT_EQ(0, memcmp(a.data(), b.data(), a.size())) << name << " " << stride;
      EXPECT_TRUE(a.guards_intact() && b.guards_intact()) << name;
    }
  }
  // Mean removal: the box reaches 8 rows and columns before each sample
  // and 7 after; the plane is sized so that a stray read leaves it.
  for (int stride : {48, 64, 96})
    for (int col : {8, 9, 24})
      for (int last_row : {-1, 0, 1, 7, 15}) {
        const int rows = 8 + last_row + 1 + 7;
        Guarded plane(size_t(stride) * rows);
        fill_random(plane.data(), plane.size(), rng, 0, hi());
        // Sparse spots on dark or bright ground drive the result to both clamps.
        if (last_row & 1)
          for (size_t i = 0; i < plane.size(); ++i)
            plane.data()[i] =
                (rng() % 8 == 0) ? uint8_t(255 - (stride & 1) * 255) : uint8_t(rng() % 20);
        if (col == 9)
          for (size_t i = 0; i < plane.size(); ++i)
            plane.data()[i] = (rng() % 8 == 0) ? uint8_t(rng() % 10) : uint8_t(240 + rng() % 16);
        const uint8_t* src = plane.data() + 8 * stride + col;
        for (int w : {8, 16}) {
          if (col + w + 7 > stride) continue;
          Guarded a(size_t(stride) * rows);
          memset(a.data(), 0x5A, a.size());
          auto fa = w == 8 ? t.plain.mean_removal_8 : t.plain.mean_removal_16;
          fa(a.data() + 8 * stride + col, src, src - 8 * stride - 8, stride, last_row);
          ASSERT_TRUE(a.guards_intact());
          for (const mve_routines* v : t.vector_tables()) {
            Guarded b(size_t(stride) * rows);
            memset(b.data(), 0x5A, b.size());
            auto fb = w == 8 ? v->mean_removal_8 : v->mean_removal_16;
            fb(b.data() + 8 * stride + col, src, src - 8 * stride - 8, stride, last_row);
            ASSERT_EQ(0, memcmp(a.data(), b.data(), a.size()))
                << (v == &t.avx2 ? "avx2" : "sse2") << " stride " << stride << " col " << col
                << " last " << last_row << " w " << w;
            ASSERT_TRUE(b.guards_intact());
          }
        }
      }
}

// Reference plane with margin, current block aligned inside another plane.
struct Planes {
  int stride;
  std::vector<uint8_t> storage;
  uint8_t* ref;
  Guarded cur;
  Planes(int s, int rows, std::mt19937& rng, int hi)
      : stride(s), storage(size_t(s) * rows + 64), cur(size_t(s) * 16) {
    ref = storage.data() + (16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16;
    fill_random(storage.data(), storage.size(), rng, 0, hi);
    fill_random(cur.data(), cur.size(), rng, 0, hi);
  }
};

TEST_F(MemberCheck, BlockMatching) {
  for (int stride : {32, 48, 176})
    for (int iter = 0; iter < 300; ++iter) {
      Planes p(stride, 40, rng, hi());
      int rows = (iter & 1) ? 8 : 16;
      int maxx = 2 * (stride - 17), maxy = 2 * (40 - rows - 1);
      int x1 = int(rng() % maxx), y1 = int(rng() % maxy);
      int x2 = int(rng() % maxx), y2 = int(rng() % maxy);
      int co = 16 * int(rng() % (stride / 16));
      const uint8_t* cur = p.cur.data() + co;
      for (const mve_routines* v : t.vector_tables()) {
        EXPECT_EQ(t.plain.sad_16x16(p.ref + x1 / 2, cur, stride),
                  v->sad_16x16(p.ref + x1 / 2, cur, stride));
        EXPECT_EQ(t.plain.sad_16x8(p.ref + x1 / 2, cur, stride),
                  v->sad_16x8(p.ref + x1 / 2, cur, stride));
      }
      EXPECT_EQ(t.plain.sad_halfpel(p.ref, x1, y1, cur, stride, rows),
                t.simd.sad_halfpel(p.ref, x1, y1, cur, stride, rows));
      EXPECT_EQ(t.plain.ssd_halfpel(p.ref, x1, y1, cur, stride, rows),
                t.simd.ssd_halfpel(p.ref, x1, y1, cur, stride, rows));
      EXPECT_EQ(t.plain.sad_bidir_halfpel(p.ref, x1, y1, p.ref, x2, y2, cur, stride, rows),
                t.simd.sad_bidir_halfpel(p.ref, x1, y1, p.ref, x2, y2, cur, stride, rows));
      EXPECT_EQ(t.plain.ssd_bidir_halfpel(p.ref, x1, y1, p.ref, x2, y2, cur, stride, rows),
                t.simd.ssd_bidir_halfpel(p.ref, x1, y1, p.ref, x2, y2, cur, stride, rows));
      Guarded a(256), b(256);
      memset(a.data(), 0, 256);
      memset(b.data(), 0, 256);
      t.plain.fetch_halfpel_pred(a.data(), p.ref, x1, y1, stride, rows);
      t.simd.fetch_halfpel_pred(b.data(), p.ref, x1, y1, stride, rows);
      ASSERT_EQ(0, memcmp(a.data(), b.data(), 256));
      ASSERT_TRUE(a.guards_intact() && b.guards_intact());
    }
}

// Rows of side-by-side blocks' SADs, of every count from one to the row's
// width (odd counts end on a block alone), at each of the row's blocks;
// the members write out[0, count) and nothing after.
TEST_F(MemberCheck, BlockRowSads) {
  for (int stride : {32, 48, 176})
    for (int iter = 0; iter < 40; ++iter) {
      Planes p(stride, 40, rng, hi());
      const int blocks = stride / 16, y = int(rng() % 24);
      for (int first = 0; first < blocks; ++first)
        for (int count = 1; first + count <= blocks; ++count) {
          const uint8_t* a = p.ref + y * stride + 16 * first;
          const uint8_t* b = p.cur.data() + 16 * first;
          std::vector<int32_t> want(size_t(count) + 1, -7);
          t.plain.sad_16x16_row(a, b, stride, count, want.data());
          for (int k = 0; k < count; ++k)
            ASSERT_EQ(want[size_t(k)], t.plain.sad_16x16(a + 16 * k, b + 16 * k, stride));
          for (const mve_routines* v : t.vector_tables()) {
            std::vector<int32_t> got(size_t(count) + 1, -7);
            v->sad_16x16_row(a, b, stride, count, got.data());
            EXPECT_EQ(want, got) << "stride " << stride << " first " << first << " count " << count;
          }
        }
    }
}

// Full-sample windows from one position to wider than the block, odd and
// even widths (the two-position members pair columns and take an odd last
// one alone), every vector table; half the windows end at the row's last
// column.
TEST_F(MemberCheck, FullSampleWindowsOfEveryWidth) {
  for (int stride : {64, 96})
    for (int iter = 0; iter < 400; ++iter) {
      const int plane_rows = 56;
      Planes p(stride, plane_rows, rng, hi());
      const int rows = (iter & 1) ? 8 : 16;
      const uint8_t* cur = p.cur.data() + 16 * int(rng() % (stride / 16));
      const int w = 1 + int(rng() % 33), h = 1 + int(rng() % 9);
      const int x1 = (iter & 2) ? stride - 16 : w - 1 + int(rng() % (stride - 16 - w + 1));
      const int x0 = x1 - (w - 1), y0 = int(rng() % (plane_rows - rows - h + 1)), y1 = y0 + h - 1;
      const uint8_t* r0 = p.ref + y0 * stride + x0;
      auto full = rows == 16 ? &mve_routines::search_16x16 : &mve_routines::search_16x8;
      int32_t va[2];
      const int e = (t.plain.*full)(r0, cur, x0, y0, x1, y1, stride, va);
      for (const mve_routines* v : t.vector_tables()) {
        int32_t vb[2] = {-1, -1};
        EXPECT_EQ(e, (v->*full)(r0, cur, x0, y0, x1, y1, stride, vb)) << w << "x" << h;
        EXPECT_TRUE(va[0] == vb[0] && va[1] == vb[1]) << w << "x" << h;
      }
    }
}

TEST_F(MemberCheck, WindowSearches) {
  for (int stride : {64, 96})
    for (int iter = 0; iter < 200; ++iter) {
      const int plane_rows = 48;
      Planes p(stride, plane_rows, rng, hi());
      int rows = (iter & 1) ? 8 : 16;
      const uint8_t* cur = p.cur.data() + 16 * int(rng() % (stride / 16));
      // Full-sample windows.
      int x0 = int(rng() % (stride - 17 - 6)), y0 = int(rng() % (plane_rows - rows - 6));
      int x1 = x0 + int(rng() % 6), y1 = y0 + int(rng() % 6);
      const uint8_t* r0 = p.ref + y0 * stride + x0;
      auto full = rows == 16 ? &mve_routines::search_16x16 : &mve_routines::search_16x8;
      for (const mve_routines* v : t.vector_tables()) {
        int32_t va[2], vb[2];
        EXPECT_EQ((t.plain.*full)(r0, cur, x0, y0, x1, y1, stride, va),
                  (v->*full)(r0, cur, x0, y0, x1, y1, stride, vb));
        EXPECT_TRUE(va[0] == vb[0] && va[1] == vb[1]);
        EXPECT_EQ(t.plain.search_fullpel_3x3(r0, cur, x0, y0, rows, stride, va),
                  v->search_fullpel_3x3(r0, cur, x0, y0, rows, stride, vb));
        EXPECT_TRUE(va[0] == vb[0] && va[1] == vb[1]);
      }
      // Half-sample windows (in half-sample units, plane origin).
      int hx0 = int(rng() % (2 * (stride - 18) - 6)),
          hy0 = int(rng() % (2 * (plane_rows - rows - 2) - 6));
      int hx1 = hx0 + int(rng() % 6), hy1 = hy0 + int(rng() % 6);
      int32_t sa[2] = {hx0 + (hx1 - hx0) / 2, hy0 + (hy1 - hy0) / 2}, sb[2] = {sa[0], sa[1]};
      int best = t.plain.sad_halfpel(p.ref, sa[0], sa[1], cur, stride, rows);
      EXPECT_EQ(t.plain.search_halfpel(p.ref, cur, hx0, hy0, hx1, hy1, stride, rows, sa, best),
                t.simd.search_halfpel(p.ref, cur, hx0, hy0, hx1, hy1, stride, rows, sb, best));
      EXPECT_TRUE(sa[0] == sb[0] && sa[1] == sb[1]);
      // 3x3 around a vector: any phase for the refinement, even for row 18.
      int vx = hx0 + 1, vy = hy0 + 1;
      for (const mve_routines* v : t.vector_tables()) {
        int32_t ra[2] = {vx, vy}, rb[2] = {vx, vy};
        EXPECT_EQ(
            t.plain.refine_halfpel(p.ref, cur, vx - 1, vy - 1, vx + 1, vy + 1, stride, rows, ra),
            v->refine_halfpel(p.ref, cur, vx - 1, vy - 1, vx + 1, vy + 1, stride, rows, rb));
        EXPECT_TRUE(ra[0] == rb[0] && ra[1] == rb[1]);
      }
      // The eight neighbours of a full-sample centre, and of the other
      // phases (the nine share their rows, so each phase has its own path).
      vx = (vx & ~1) + 2;
      vy = (vy & ~1) + 2;
      for (int ph = 0; ph < 4; ++ph) {
        const int cx = vx + (ph & 1), cy = vy + (ph >> 1);
        best = t.plain.sad_halfpel(p.ref, cx, cy, cur, stride, rows);
        for (const mve_routines* v : t.vector_tables()) {
          int32_t ea[2] = {cx, cy}, eb[2] = {cx, cy};
          EXPECT_EQ(t.plain.search_halfpel_3x3(p.ref, cur, cx - 1, cy - 1, cx + 1, cy + 1, stride,
                                               rows, ea, best),
                    v->search_halfpel_3x3(p.ref, cur, cx - 1, cy - 1, cx + 1, cy + 1, stride, rows,
                                          eb, best));
          EXPECT_TRUE(ea[0] == eb[0] && ea[1] == eb[1]) << ph;
        }
      }
      // Nine bidirectional errors.
      Guarded fixed(256);
      fill_random(fixed.data(), 256, rng);
      Guarded oa(24), ob(24);
      memset(oa.data(), 0, 24);
      memset(ob.data(), 0, 24);
      t.plain.sad_bidir_3x3(fixed.data(), p.ref, hx0, hy0, cur, stride, rows, oa.as<uint16_t>());
      t.simd.sad_bidir_3x3(fixed.data(), p.ref, hx0, hy0, cur, stride, rows, ob.as<uint16_t>());
      ASSERT_EQ(0, memcmp(oa.data(), ob.data(), 24));
      ASSERT_TRUE(oa.guards_intact() && ob.guards_intact());
    }
}

// The largest errors the nine-position members can meet: every sample of
// the block 255 against a black reference (and a black fixed block), at
// every phase of the top-left position.
TEST_F(MemberCheck, WindowSearchesAtLargestErrors) {
  const int stride = 64;
  std::vector<uint8_t> ref(size_t(stride) * 48 + 16, 0);
  alignas(16) uint8_t cur[16 * 64];
  alignas(16) uint8_t fixed[256] = {};
  memset(cur, 255, sizeof cur);
  for (const mve_routines* v : t.vector_tables())
    for (int rows : {8, 16})
      for (int ph = 0; ph < 4; ++ph) {
        const int x0 = 8 + (ph & 1), y0 = 8 + (ph >> 1);
        int32_t ra[2] = {x0 + 1, y0 + 1}, rb[2] = {ra[0], ra[1]};
        EXPECT_EQ(t.plain.refine_halfpel(ref.data(), cur, x0, y0, x0 + 2, y0 + 2, stride, rows, ra),
                  v->refine_halfpel(ref.data(), cur, x0, y0, x0 + 2, y0 + 2, stride, rows, rb));
        EXPECT_TRUE(ra[0] == rb[0] && ra[1] == rb[1]);
        EXPECT_EQ(t.plain.search_halfpel_3x3(ref.data(), cur, x0, y0, x0 + 2, y0 + 2, stride, rows,
                                             ra, 65536),
                  v->search_halfpel_3x3(ref.data(), cur, x0, y0, x0 + 2, y0 + 2, stride, rows, rb,
                                        65536));
        EXPECT_TRUE(ra[0] == rb[0] && ra[1] == rb[1]);
        Guarded oa(24), ob(24);
        memset(oa.data(), 0, 24);
        memset(ob.data(), 0, 24);
        t.plain.sad_bidir_3x3(fixed, ref.data(), x0, y0, cur, stride, rows, oa.as<uint16_t>());
        v->sad_bidir_3x3(fixed, ref.data(), x0, y0, cur, stride, rows, ob.as<uint16_t>());
        EXPECT_EQ(255 * 16 * rows, int(oa.as<uint16_t>()[0]));
        EXPECT_EQ(0, memcmp(oa.data(), ob.data(), 24)) << rows << " " << ph;
        EXPECT_TRUE(oa.guards_intact() && ob.guards_intact());
      }
}

// The coarse-search rows: block size and the steps between positions.
struct CoarseRow {
  mve_search_coarse_fn mve_routines::*fn;
  int w, h, sx, sy;
};
const CoarseRow kCoarseRows[] = {
    {&mve_routines::search_8x8, 8, 8, 1, 1},
    {&mve_routines::search_8x8_step2, 8, 8, 2, 2},
    {&mve_routines::search_8x8_3x3, 8, 8, 1, 1},
    {&mve_routines::search_8x4, 8, 4, 1, 1},
    {&mve_routines::search_4x4, 4, 4, 1, 1},
    {&mve_routines::search_4x4_step2, 4, 4, 2, 2},
    {&mve_routines::search_4x4_step4, 4, 4, 4, 4},
    {&mve_routines::search_4x2, 4, 2, 1, 1},
    {&mve_routines::search_4x2_step2x1, 4, 2, 2, 1},
    {&mve_routines::search_4x2_step4x2, 4, 2, 4, 2},
};

TEST_F(MemberCheck, CoarseSearches) {
  for (const CoarseRow& row : kCoarseRows)
    for (int stride : {32, 48, 360})
      for (int iter = 0; iter < 100; ++iter) {
        const int plane_rows = 40;
        std::vector<uint8_t> plane(size_t(stride) * plane_rows);
        fill_random(plane.data(), plane.size(), rng, 0, hi());
        int nx = row.fn == &mve_routines::search_8x8_3x3 ? 2 : int(rng() % 5) * row.sx;
        int ny = row.fn == &mve_routines::search_8x8_3x3 ? 2 : int(rng() % 5) * row.sy;
        int x0 = int(rng() % (stride - row.w - nx)), y0 = int(rng() % (plane_rows - row.h - ny));
        const uint8_t* cur = plane.data() + int(rng() % (plane_rows - row.h)) * stride +
                             int(rng() % (stride - row.w));
        const uint8_t* r0 = plane.data() + y0 * stride + x0;
        for (const mve_routines* v : t.vector_tables())
          ASSERT_EQ((t.plain.*row.fn)(r0, cur, x0, y0, x0 + nx, y0 + ny, stride),
                    (v->*row.fn)(r0, cur, x0, y0, x0 + nx, y0 + ny, stride))
              << row.w << "x" << row.h << " step " << row.sx;
      }
  for (int iter = 0; iter < 500; ++iter) {
    const int stride = 64, plane_rows = 24;
    std::vector<uint8_t> plane(size_t(stride) * plane_rows);
    fill_random(plane.data(), plane.size(), rng, 0, hi());
    int x0 = int(rng() % 50), y0 = int(rng() % 16);
    int x1 = x0 + int(rng() % 8), y1 = y0 + int(rng() % 5);
    int px = int(rng() % 64), py = int(rng() % 24);
    const uint8_t* cur = plane.data() + 3 * stride + 5;
    int32_t a[2], b[2];
    ASSERT_EQ(t.plain.search_4x2_cost(plane.data() + y0 * stride + x0, cur, x0, y0, x1, y1, px, py,
                                      stride, a),
              t.simd.search_4x2_cost(plane.data() + y0 * stride + x0, cur, x0, y0, x1, y1, px, py,
                                     stride, b));
    ASSERT_TRUE(a[0] == b[0] && a[1] == b[1]);
  }
}

// Windows as wide as the picture, as the range estimate searches: the SIMD
// members take the positions of a row in runs, and the plane ends exactly
// at the last block of the window so that any read past what the plain
// member touches is out of bounds. Copies of the current block planted on
// the window's grid make exact matches, the first of which must win.
TEST_F(MemberCheck, CoarseSearchesWideWindows) {
  // The fixed 3x3 search has no wide window.
  for (const CoarseRow& row : kCoarseRows) {
    if (row.fn == &mve_routines::search_8x8_3x3) continue;
    for (int stride : {24, 40, 97, 200})
      for (int iter = 0; iter < 60; ++iter) {
        const int plane_rows = 20;
        const int last_x = stride - row.w, last_y = plane_rows - row.h;
        std::vector<uint8_t> plane(size_t(stride) * plane_rows), blk(plane.size());
        const int top = hi();
        fill_random(plane.data(), plane.size(), rng, 0, top);
        fill_random(blk.data(), blk.size(), rng, 0, top);
        const int x1 = iter % 2 ? last_x : int(rng() % (last_x + 1));
        const int y1 = iter % 3 ? last_y : int(rng() % (last_y + 1));
        const int x0 = int(rng() % (x1 + 1)), y0 = int(rng() % (y1 + 1));
        const uint8_t* cur =
            blk.data() + int(rng() % (last_y + 1)) * stride + int(rng() % (last_x + 1));
        for (int copies = int(rng() % 4); copies > 0; --copies) {
          const int px = x0 + int(rng() % ((x1 - x0) / row.sx + 1)) * row.sx;
          const int py = y0 + int(rng() % ((y1 - y0) / row.sy + 1)) * row.sy;
          for (int r = 0; r < row.h; ++r)
            memcpy(plane.data() + (py + r) * stride + px, cur + r * stride, size_t(row.w));
        }
        const uint8_t* r0 = plane.data() + y0 * stride + x0;
        for (const mve_routines* v : t.vector_tables())
          ASSERT_EQ((t.plain.*row.fn)(r0, cur, x0, y0, x1, y1, stride),
                    (v->*row.fn)(r0, cur, x0, y0, x1, y1, stride))
              << row.w << "x" << row.h << " window " << x0 << "," << y0 << " " << x1 << "," << y1
              << " stride " << stride << (v == &t.avx2 ? " avx2" : " sse2");
      }
  }
}

// A window holding two positions of the same small error: one at the
// window's middle, the other earlier in raster order, each a copy of the
// current block with one sample off by d (0: both exact). The earlier one
// must win at every level. Its changed sample lies in one row of the block
// and the middle's in its last row, so a member that starts from the
// middle's error or leaves a position after part of its rows must compare
// both exactly as the plain loop does; everything else in the window is
// far from the block.
TEST_F(MemberCheck, WindowSearchesKeepTheFirstOfEqualErrors) {
  struct Form {
    const char* name;
    int w, h, sx, sy;
    mve_search_coarse_fn mve_routines::*coarse;  // else a full-sample window
  };
  const Form forms[] = {
      {"16x16", 16, 16, 1, 1, nullptr},
      {"16x8", 16, 8, 1, 1, nullptr},
      {"8x8", 8, 8, 1, 1, &mve_routines::search_8x8},
      {"8x8 step 2", 8, 8, 2, 2, &mve_routines::search_8x8_step2},
      {"8x4", 8, 4, 1, 1, &mve_routines::search_8x4},
      {"4x4", 4, 4, 1, 1, &mve_routines::search_4x4},
      {"4x4 step 2", 4, 4, 2, 2, &mve_routines::search_4x4_step2},
      {"4x4 step 4", 4, 4, 4, 4, &mve_routines::search_4x4_step4},
  };
  const int stride = 96, plane_rows = 48, x0 = 8, y0 = 4, y1 = 12;
  for (const Form& f : forms) {
    // 33 full-sample positions across (pairs and a last single column); 41,
    // 21 or 11 coarse ones (whole runs of 16 or 32 and an overlapping last,
    // or whole groups of eight columns and a last of one).
    const int x1 = f.coarse ? 48 : 40;
    const int mx = x0 + ((x1 - x0) / f.sx) / 2 * f.sx, my = y0 + ((y1 - y0) / f.sy) / 2 * f.sy;
    const int earlier[][2] = {{x0, my}, {x1, y0}, {x0, y0}};
    for (const auto& at : earlier)
      for (int row = 0; row < f.h; ++row)
        for (int d : {0, 1, 3}) {
          std::vector<uint8_t> plane(size_t(stride) * plane_rows), cur(size_t(stride) * f.h);
          fill_random(plane.data(), plane.size(), rng, 0, 255);
          fill_random(cur.data(), cur.size(), rng, 16, 239);
          auto plant = [&](int px, int py, int off_row) {
            for (int r = 0; r < f.h; ++r)
              memcpy(plane.data() + (py + r) * stride + px, cur.data() + r * stride, size_t(f.w));
            plane[size_t((py + off_row) * stride + px + 3)] += uint8_t(d);
          };
          plant(mx, my, f.h - 1);
          plant(at[0], at[1], row);
          const uint8_t* r0 = plane.data() + y0 * stride + x0;
          std::vector<const mve_routines*> tables{&t.plain};
          for (const mve_routines* v : t.vector_tables()) tables.push_back(v);
          for (const mve_routines* v : tables) {
            int gx, gy;
            if (f.coarse) {
              const uint64_t got = (v->*f.coarse)(r0, cur.data(), x0, y0, x1, y1, stride);
              gx = int(uint32_t(got)), gy = int(uint32_t(got >> 32));
            } else {
              int32_t out[2];
              auto fn = f.h == 16 ? v->search_16x16 : v->search_16x8;
              EXPECT_EQ(d, fn(r0, cur.data(), x0, y0, x1, y1, stride, out));
              gx = out[0] / 2, gy = out[1] / 2;
            }
            EXPECT_TRUE(gx == at[0] && gy == at[1])
                << f.name << " earlier " << at[0] << "," << at[1] << " row " << row << " d " << d
                << (v == &t.plain  ? " plain"
                    : v == &t.simd ? " sse2"
                                   : " avx2")
                << ": got " << gx << "," << gy;
          }
        }
  }
}

// Coarse windows whose rows end one or two positions past a whole number
// of a member's runs or groups, with two copies of the current block (each
// one sample off by d) at the end of a row and earlier in raster order:
// the earlier must win, however the last positions of a row are measured.
TEST_F(MemberCheck, CoarseSearchesKeepTheFirstOfEqualErrorsAtRowEnds) {
  const int stride = 300, plane_rows = 48, x0 = 8, y0 = 4;
  for (const CoarseRow& row : kCoarseRows) {
    if (row.fn == &mve_routines::search_8x8_3x3) continue;
    for (int width : {32, 64})
      for (int extra : {0, 1}) {
        // Rows a block apart (on the grid: the height is a whole number of
        // steps), so that the copies do not overlap.
        const int h = row.h, x1 = x0 + (width + extra) * row.sx, y1 = y0 + 3 * h;
        const int last = x1, before = x1 - row.sx;
        // Earlier and later positions: the row's first and its last; the
        // last of one row and of a row below; the last but one of a row and
        // the last of a row below.
        const int pairs[][4] = {
            {x0, y0 + h, last, y0 + h}, {last, y0, last, y0 + h}, {before, y0, last, y0 + 2 * h}};
        for (const auto& at : pairs)
          for (int d : {0, 2}) {
            std::vector<uint8_t> plane(size_t(stride) * plane_rows), cur(size_t(stride) * row.h);
            fill_random(plane.data(), plane.size(), rng, 0, 255);
            fill_random(cur.data(), cur.size(), rng, 16, 239);
            for (int k = 0; k < 2; ++k) {
              const int px = at[2 * k], py = at[2 * k + 1];
              for (int r = 0; r < row.h; ++r)
                memcpy(plane.data() + (py + r) * stride + px, cur.data() + r * stride,
                       size_t(row.w));
              // The later copy's changed sample in its last row, so that a
              // member leaving a position after its first rows must still
              // compare the later copy in full.
              plane[size_t((py + k * (row.h - 1)) * stride + px + 1)] += uint8_t(d);
            }
            const uint8_t* r0 = plane.data() + y0 * stride + x0;
            std::vector<const mve_routines*> tables{&t.plain};
            for (const mve_routines* v : t.vector_tables()) tables.push_back(v);
            for (const mve_routines* v : tables) {
              const uint64_t got = (v->*row.fn)(r0, cur.data(), x0, y0, x1, y1, stride);
              EXPECT_TRUE(int(uint32_t(got)) == at[0] && int(uint32_t(got >> 32)) == at[1])
                  << row.w << "x" << row.h << " step " << row.sx << " window to " << x1
                  << " earlier " << at[0] << "," << at[1] << " d " << d
                  << (v == &t.plain  ? " plain"
                      : v == &t.simd ? " sse2"
                                     : " avx2")
                  << ": got " << uint32_t(got) << "," << uint32_t(got >> 32);
            }
          }
      }
  }
}

// On a flat picture every position of a full-sample window ties: the
// first one, top left, must win whatever the window's width (each width
// takes its own path through the members) and height.
TEST_F(MemberCheck, FullSampleWindowsKeepTheFirstOnAFlatPicture) {
  const int stride = 64;
  std::vector<uint8_t> flat(size_t(stride) * 48, 91);
  alignas(16) uint8_t cur[16 * 64];
  memset(cur, 91, sizeof cur);
  std::vector<const mve_routines*> tables{&t.plain};
  for (const mve_routines* v : t.vector_tables()) tables.push_back(v);
  for (const mve_routines* v : tables)
    for (int rows : {8, 16})
      for (int w = 1; w <= 9; ++w)
        for (int h = 1; h <= 5; ++h) {
          const int x0 = 5, y0 = 3;
          int32_t out[2] = {-1, -1};
          auto fn = rows == 16 ? v->search_16x16 : v->search_16x8;
          EXPECT_EQ(0, fn(flat.data() + y0 * stride + x0, cur, x0, y0, x0 + w - 1, y0 + h - 1,
                          stride, out));
          EXPECT_TRUE(out[0] == 2 * x0 && out[1] == 2 * y0)
              << rows << " rows, " << w << "x" << h << ": " << out[0] << "," << out[1];
        }
}

// Against a black current block a position's error is the sum of the
// reference samples inside it. A five-wide window (the refinement's) on a
// black reference with a few samples set: the first row's least error, 5,
// is at its first position; the second row's first position errs 4, all
// of it in its upper rows, and every other position takes a large sample
// (in the second row in its upper rows too). A member that leaves a window
// row after its upper rows once these reach one below the best so far,
// rather than the best itself, misses it.
TEST_F(MemberCheck, FiveWideWindowsMeasureEveryRowThatMayHoldTheBest) {
  const int stride = 64, x0 = 6, y0 = 4;
  alignas(16) uint8_t cur[16 * 64] = {};
  std::vector<const mve_routines*> tables{&t.plain};
  for (const mve_routines* v : t.vector_tables()) tables.push_back(v);
  for (int rows : {8, 16}) {
    std::vector<uint8_t> ref(size_t(stride) * 48, 0);
    auto at = [&](int x, int y) -> uint8_t& { return ref[size_t(y * stride + x)]; };
    at(x0 + 15, y0) = 1;          // every block of the first row
    at(x0, y0 + 1) = 4;           // column x0, the first two rows
    at(x0 + 16, y0 + 1) = 200;    // columns x0 + 1 on, the first two rows
    at(x0, y0 + rows + 1) = 200;  // the rest of the window
    at(x0 + 16, y0 + rows + 1) = 200;
    for (const mve_routines* v : tables) {
      int32_t out[2] = {-1, -1};
      auto fn = rows == 16 ? v->search_16x16 : v->search_16x8;
      EXPECT_EQ(4, fn(ref.data() + y0 * stride + x0, cur, x0, y0, x0 + 4, y0 + 4, stride, out));
      EXPECT_TRUE(out[0] == 2 * x0 && out[1] == 2 * (y0 + 1))
          << rows << " rows: " << out[0] << "," << out[1];
    }
  }
}

// Five-wide windows of one to five rows (the refinement's, whole or cut
// by the plane's edge): a flat current block and a random reference with
// two flat patches where the block matches exactly, at every pair of
// positions of the window. Every position before the first in raster order
// reaches outside both patches (where no sample equals the block's), so
// the first must win, with no error, however the members measure and
// compare the window's rows.
TEST_F(MemberCheck, FiveWideWindowsKeepTheFirstOfTwoExactMatches) {
  const int stride = 64, x0 = 7, y0 = 5;
  alignas(16) uint8_t cur[16 * 64];
  memset(cur, 100, sizeof cur);
  std::vector<const mve_routines*> tables{&t.plain};
  for (const mve_routines* v : t.vector_tables()) tables.push_back(v);
  for (int rows : {8, 16})
    for (int h = 1; h <= 5; ++h)
      for (int first = 0; first < 5 * h; ++first)
        for (int second = first + 1; second < 5 * h; ++second) {
          std::vector<uint8_t> ref(size_t(stride) * 40);
          fill_random(ref.data(), ref.size(), rng, 0, 255);
          std::replace(ref.begin(), ref.end(), uint8_t(100), uint8_t(101));
          for (int k : {first, second})
            for (int r = 0; r < rows; ++r)
              memset(ref.data() + (y0 + k / 5 + r) * stride + x0 + k % 5, 100, 16);
          for (const mve_routines* v : tables) {
            int32_t out[2] = {-1, -1};
            auto fn = rows == 16 ? v->search_16x16 : v->search_16x8;
            EXPECT_EQ(
                0, fn(ref.data() + y0 * stride + x0, cur, x0, y0, x0 + 4, y0 + h - 1, stride, out));
            EXPECT_TRUE(out[0] == 2 * (x0 + first % 5) && out[1] == 2 * (y0 + first / 5))
                << rows << " rows, height " << h << ", matches at " << first << " and " << second
                << ": got " << out[0] / 2 << "," << out[1] / 2;
          }
        }
}

// Five-wide windows of every height on low-contrast planes, where many
// positions tie: every member finds the plain one's error and position.
TEST_F(MemberCheck, FiveWideWindowsOnLowContrastPlanes) {
  const int stride = 64, plane_rows = 40;
  for (int iter = 0; iter < 600; ++iter) {
    const int rows = (iter & 1) ? 8 : 16, h = 1 + (iter / 2) % 5;
    std::vector<uint8_t> ref(size_t(stride) * plane_rows), cur(size_t(stride) * 16);
    const int top = iter % 3;
    fill_random(ref.data(), ref.size(), rng, 0, top);
    fill_random(cur.data(), cur.size(), rng, 0, top);
    const int x0 = int(rng() % (stride - 20 + 1)), y0 = int(rng() % (plane_rows - rows - h + 2));
    const uint8_t* r0 = ref.data() + y0 * stride + x0;
    auto full = rows == 16 ? &mve_routines::search_16x16 : &mve_routines::search_16x8;
    int32_t va[2];
    const int e = (t.plain.*full)(r0, cur.data(), x0, y0, x0 + 4, y0 + h - 1, stride, va);
    for (const mve_routines* v : t.vector_tables()) {
      int32_t vb[2] = {-1, -1};
      EXPECT_EQ(e, (v->*full)(r0, cur.data(), x0, y0, x0 + 4, y0 + h - 1, stride, vb))
          << rows << " rows, height " << h;
      EXPECT_TRUE(va[0] == vb[0] && va[1] == vb[1])
          << rows << " rows, height " << h << ": " << vb[0] / 2 << "," << vb[1] / 2 << " against "
          << va[0] / 2 << "," << va[1] / 2;
    }
  }
}

// Narrow coarse windows (two to eight positions across, one to six rows:
// the refinements' after a coarse step) with two exact matches of a flat
// block at every pair of positions: as above, the first in raster order
// must win, with no error.
TEST_F(MemberCheck, NarrowCoarseWindowsKeepTheFirstOfTwoExactMatches) {
  const int stride = 64, x0 = 5, y0 = 3;
  alignas(16) uint8_t cur[8 * 64];
  memset(cur, 100, sizeof cur);
  std::vector<const mve_routines*> tables{&t.plain};
  for (const mve_routines* v : t.vector_tables()) tables.push_back(v);
  for (int bh : {8, 4})
    for (int w = 2; w <= 8; ++w)
      for (int h = 1; h <= 6; ++h)
        for (int first = 0; first < w * h; ++first)
          for (int second = first + 1; second < w * h; second += 1 + (w * h) / 9) {
            std::vector<uint8_t> ref(size_t(stride) * 24);
            fill_random(ref.data(), ref.size(), rng, 0, 255);
            std::replace(ref.begin(), ref.end(), uint8_t(100), uint8_t(101));
            for (int k : {first, second})
              for (int r = 0; r < bh; ++r)
                memset(ref.data() + (y0 + k / w + r) * stride + x0 + k % w, 100, 8);
            for (const mve_routines* v : tables) {
              auto fn = bh == 8 ? v->search_8x8 : v->search_8x4;
              const uint64_t got =
                  fn(ref.data() + y0 * stride + x0, cur, x0, y0, x0 + w - 1, y0 + h - 1, stride);
              EXPECT_TRUE(int(uint32_t(got)) == x0 + first % w &&
                          int(uint32_t(got >> 32)) == y0 + first / w)
                  << "8x" << bh << ", " << w << "x" << h << " window, matches at " << first
                  << " and " << second << ": got " << uint32_t(got) << "," << uint32_t(got >> 32);
            }
          }
}

TEST_F(MemberCheck, Quantisers) {
  struct Row {
    mve_quant_fn mve_routines::*fn;
    const char* name;
  };
  const Row rows[] = {{&mve_routines::quant_intra_mpeg1, "intra_mpeg1"},
                      {&mve_routines::quant_inter_mpeg1, "inter_mpeg1"},
                      {&mve_routines::quant_intra, "intra"},
                      {&mve_routines::quant_inter, "inter"},
                      {&mve_routines::quant_inter_m16, "inter_m16"},
                      {&mve_routines::quant_inter_flat, "inter_flat"}};
  alignas(16) uint16_t recip[64];
  // The nonzero bits come in the order asked: the block's own, its reverse
  // (the last place of the order holds block index 0) and a new shuffle of
  // the indices at every block.
  std::array<uint8_t, 64> order;
  mve_scan_order scan;
  for (const Row& row : rows)
    for (int iter = 0; iter < 3000; ++iter) {
      for (int i = 0; i < 64; ++i) order[size_t(i)] = uint8_t(iter % 5 == 1 ? 63 - i : i);
      if (iter % 5 > 1) std::shuffle(order.begin(), order.end(), rng);
      mve_make_scan_order(order.data(), &scan);
      for (int i = 0; i < 64; ++i) {
        int m = 9 + int(rng() % 247);
        recip[i] = uint16_t(((1 << 18) + m / 2) / m);
      }
      if (iter % 7 == 0) recip[0] = 32768;  // intra DC entry of 8
      int q = 1 + int(rng() % 112);
      int a = (16384 + q / 2) / q;
      Guarded x(128);
      std::uniform_int_distribution<int> d(iter % 2 ? -32768 : -4080, iter % 2 ? 32767 : 4080);
      std::array<int16_t, 64> src;
      for (int16_t& c : src) c = int16_t(d(rng));
      // Every third block mostly zero, as most coded blocks are, so that
      // the nonzero bits are sparse as well as dense; every eleventh with
      // one coefficient only, at the last place of the order.
      if (iter % 3 == 0)
        for (int16_t& c : src)
          if (rng() % 8) c = int16_t(rng() % 3) - 1;
      if (iter % 11 == 0) {
        src.fill(0);
        src[order[63]] = int16_t(iter % 2 ? -30000 : 30000);
      }
      std::memcpy(x.data(), src.data(), 128);
      const uint64_t bits = (t.plain.*row.fn)(recip, x.as<int16_t>(), a, &scan);
      ASSERT_TRUE(x.guards_intact());
      // The plain member's bits say where its levels are nonzero.
      uint64_t expect = 0;
      for (int i = 0; i < 64; ++i) expect |= uint64_t(x.as<int16_t>()[order[size_t(i)]] != 0) << i;
      ASSERT_EQ(expect, bits) << row.name << " q " << q << " plain";
      for (const mve_routines* v : t.vector_tables()) {
        Guarded y(128);
        std::memcpy(y.data(), src.data(), 128);
        const uint64_t vbits = (v->*row.fn)(recip, y.as<int16_t>(), a, &scan);
        ASSERT_EQ(0, memcmp(x.data(), y.data(), 128))
            << row.name << " q " << q << (v == &t.avx2 ? " avx2" : " sse2");
        ASSERT_EQ(bits, vbits) << row.name << " q " << q << (v == &t.avx2 ? " avx2" : " sse2");
        ASSERT_TRUE(y.guards_intact());
      }
    }
}

// The MPEG-2 inverse quantisers of each level against the plain ones on
// lists as the coder writes them (records of position and level, an end
// record whose other bytes are filled so that a reader taking them shows;
// non-intra lists hold nonzero levels only, as the coder writes them):
// sparse and dense lists, levels of the coded range and of the whole 16-bit
// range, repeated positions, entry 63 coded or not, every DC shift, the
// largest q and matrix entries, and consecutive lists walked by the
// returned address.
TEST_F(MemberCheck, InverseQuantisers) {
  struct Row {
    bool intra, flat;
    const char* name;
  };
  const Row rows[] = {{true, false, "intra"}, {false, false, "inter"}, {false, true, "inter_flat"}};
  auto call = [](const mve_routines& r, const Row& row, const uint8_t* m, int16_t* blk,
                 const uint8_t* list, int q, int shift) {
    if (row.intra) return r.dequant_intra(m, blk, list, q, shift);
    return (row.flat ? r.dequant_inter_flat : r.dequant_inter)(m, blk, list, q);
  };
  alignas(16) uint8_t m[64];
  for (const Row& row : rows)
    for (int iter = 0; iter < 4000; ++iter) {
      for (uint8_t& e : m) e = uint8_t(iter % 9 == 0 ? 255 : 1 + rng() % 255);
      const int q = iter % 13 == 0 ? 112 : 1 + int(rng() % 112);
      const int shift = int(rng() % 4);
      // Two lists one after the other.
      std::vector<uint8_t> lists;
      auto rec = [&](int pos, int level) {
        lists.insert(lists.end(),
                     {uint8_t(pos), 0, uint8_t(level & 0xFF), uint8_t(level >> 8 & 0xFF)});
      };
      for (int b = 0; b < 2; ++b) {
        const int wide = iter % 4 == 1;
        std::uniform_int_distribution<int> lv(wide ? -32768 : -2047, wide ? 32767 : 2047);
        if (row.intra) rec(0, iter % 5 == 0 ? int16_t(rng()) : lv(rng) >> 1);
        const int n = iter % 3 == 0 ? int(rng() % 4) : int(rng() % 64) + (row.intra ? 0 : 1);
        const int first = row.intra ? 1 : 0;
        for (int k = 0; k < n; ++k) {
          const int pos =
              iter % 7 == 3 && k == n - 1 ? 63 : first + int(rng() % unsigned(64 - first));
          int level = lv(rng);
          if (iter % 6 == 0) level = int(rng() % 3) - 1;  // small levels, as most are
          // The coder lists nonzero levels only (a zero is harmless in an
          // intra list, which may keep it).
          if (level == 0 && (!row.intra || iter % 2)) level = iter % 4 ? 1 : -1;
          rec(pos, level);
        }
        lists.insert(lists.end(), {64, 0x77, 0x55, 0x55});
      }
      Guarded x(128);
      const uint8_t* list = lists.data();
      const uint8_t* mid = call(t.plain, row, m, x.as<int16_t>(), list, q, shift);
      std::vector<int16_t> second(64);
      const uint8_t* end = call(t.plain, row, m, second.data(), mid, q, shift);
      ASSERT_EQ(lists.data() + lists.size(), end);
      for (const mve_routines* v : t.vector_tables()) {
        const char* level = v == &t.avx2 ? " avx2" : " sse2";
        Guarded y(128);
        std::memset(y.data(), 0x5A, 128);  // every entry must be written
        ASSERT_EQ(mid, call(*v, row, m, y.as<int16_t>(), list, q, shift)) << row.name << level;
        ASSERT_EQ(0, memcmp(x.data(), y.data(), 128))
            << row.name << " q " << q << " iter " << iter << level;
        ASSERT_TRUE(y.guards_intact());
        Guarded z(128);
        ASSERT_EQ(end, call(*v, row, m, z.as<int16_t>(), mid, q, shift)) << row.name << level;
        ASSERT_EQ(0, memcmp(second.data(), z.data(), 128)) << row.name << " second" << level;
      }
    }
}

}  // namespace
