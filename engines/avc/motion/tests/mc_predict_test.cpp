// Inter prediction of whole macroblocks against H.264's weighted sample
// prediction written here: default, explicit single and bi, implicit, over
// every partition shape (direct ones too, with one motion or several) with
// vectors reaching outside the references.
#include "motion/mc_predict.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>

#include "mc_fixture.h"
#include "motion/weighted_pred.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"

namespace {

using namespace avce_mc_test;

enum class Weights { none, explicit_, implicit };

struct Case {
  int32_t format;
  Weights weights;
};

int32_t clip(int32_t v) { return std::clamp(v, 0, 255); }

TEST(AvceInterPrediction, MacroblocksEqualTheStandardsWeightedPrediction) {
  const Case cases[] = {{1, Weights::none},     {1, Weights::explicit_}, {1, Weights::implicit},
                        {2, Weights::none},     {2, Weights::explicit_}, {3, Weights::none},
                        {3, Weights::explicit_}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.format);
    SCOPED_TRACE(int(cs.weights));
    std::vector<std::unique_ptr<StoreRef>> refs;
    for (int i = 0; i < 4; ++i)
      refs.push_back(
          std::make_unique<StoreRef>(random_plane(32, 32, 100 + 10 * i), cs.format, 100 + 10 * i));
    auto pe = std::make_unique<avce_picture_encoder>();
    pe->chroma_format_idc = cs.format;
    pe->chroma_mv_shift_x = cs.format == 3 ? 2 : 3;
    pe->chroma_mv_shift_y = cs.format == 1 ? 3 : 2;
    pe->mb_width_c = cs.format == 3 ? 16 : 8;
    pe->mb_height_c = cs.format == 1 ? 8 : 16;
    pe->max_sample = 255;
    avce_ref_lists lists{};
    for (int d = 0; d < 2; ++d) {
      lists.ref_count[d] = 2;
      for (int i = 0; i < 2; ++i) lists.ref_list[d][i] = refs[2 * d + i]->store.get();
    }
    pe->ref_lists = &lists;
    std::mt19937 rng(cs.format * 7 + int(cs.weights));
    auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    avce_wp_params& wp = pe->wp;
    wp.luma_log2_weight_denom = wp.chroma_log2_weight_denom = 5;
    wp.luma_round = wp.chroma_round = 16;
    pe->wp_active = cs.weights != Weights::none;
    for (int trial = 0; trial < 400; ++trial) {
      // Weights that also reach the clipping at both ends.
      for (int d = 0; d < 2; ++d)
        for (int r = 0; r < 2; ++r)
          for (int c = 0; c < 3; ++c) {
            const bool expl = cs.weights == Weights::explicit_;
            wp.weight[d][r][c] = expl ? in(-128, 127) : 32;
            wp.offset[d][r][c] = expl ? in(-128, 127) : 0;
          }
      for (int r0 = 0; r0 < 2; ++r0)
        for (int r1 = 0; r1 < 2; ++r1)
          for (int c = 0; c < 3; ++c) {
            if (cs.weights == Weights::implicit) {
              const int w1 = in(-64, 128);
              wp.pair[r0][r1][c][0] = 64 - w1, wp.pair[r0][r1][c][1] = w1;
            } else {
              wp.pair[r0][r1][c][0] = wp.weight[0][r0][c];
              wp.pair[r0][r1][c][1] = wp.weight[1][r1][c];
            }
          }
      avce_macroblock& mb = pe->mb;
      // 5: direct with one motion for the whole macroblock, 6: direct with
      // its own motion per 8x8 or per 4x4 block, 7: direct 8x8 blocks that
      // share one motion but for the direction, one reference or one
      // vector component of one block, which must not pass for one motion.
      const int shape = in(0, 7);
      static const uint8_t kShapes[] = {avce_shape_16x16,  avce_shape_16x8,  avce_shape_8x16,
                                        avce_shape_8x8,    avce_shape_8x8,   avce_shape_direct,
                                        avce_shape_direct, avce_shape_direct};
      const bool whole_direct = shape == 5 || shape == 7 || in(0, 1);
      mb.mb_shape = kShapes[shape];
      // One motion per 4x4 block, shared over each partition.
      int8_t dir[4];
      for (int b = 0; b < 4; ++b) {
        dir[b] = int8_t(in(0, 2));
        mb.sub_mb_code[b] = shape == 4 && in(0, 1) ? 0x00 : 0x54;
        if (shape >= 5) mb.sub_mb_code[b] = whole_direct ? 0x94 : 0x80;
      }
      // Direct blocks that differ in their vectors alone.
      if (shape == 0 || shape >= 5) dir[1] = dir[2] = dir[3] = dir[0];
      if (shape == 1) dir[1] = dir[0], dir[3] = dir[2];
      if (shape == 2) dir[2] = dir[0], dir[3] = dir[1];
      for (int b = 0; b < 4; ++b) mb.pred_dir[b] = dir[b];
      int8_t ri[2][16];
      int16_t mv[2][16][2];
      for (int k = 0; k < 16; ++k) {
        const int bx = k & 3, by = k >> 2, b = (bx >> 1) + 2 * (by >> 1);
        int lead = k;  // the block whose motion this one shares
        if (shape == 0 || shape == 5) lead = 0;
        if (shape == 1) lead = by < 2 ? 0 : 8;
        if (shape == 2) lead = bx < 2 ? 0 : 2;
        if (shape == 3 || (shape == 4 && mb.sub_mb_code[b] == 0x54) || (shape >= 6 && whole_direct))
          lead = 2 * (bx >> 1) + 8 * (by >> 1);
        for (int d = 0; d < 2; ++d) {
          if (lead == k) {
            ri[d][k] = shape == 6 && k ? ri[d][0] : int8_t(in(0, 1));
            mv[d][k][0] = int16_t(in(-300, 300)), mv[d][k][1] = int16_t(in(-300, 300));
          } else {
            ri[d][k] = ri[d][lead];
            mv[d][k][0] = mv[d][lead][0], mv[d][k][1] = mv[d][lead][1];
          }
          mb.ref_idx_cache[d][avce_grid(bx, by)] = ri[d][k];
          mb.mv_cache[d][avce_grid(bx, by)][0] = mv[d][k][0];
          mb.mv_cache[d][avce_grid(bx, by)][1] = mv[d][k][1];
        }
      }
      if (shape == 7) {
        // Block 0's motion everywhere, then one item of block `odd` apart,
        // in a list its direction uses.
        const int odd = in(1, 3), item = in(0, 3);
        const int d = dir[0] == 2 ? in(0, 1) : dir[0];
        for (int k = 0; k < 16; ++k) {
          const int bx = k & 3, by = k >> 2;
          for (int l = 0; l < 2; ++l) {
            ri[l][k] = ri[l][0];
            mv[l][k][0] = mv[l][0][0], mv[l][k][1] = mv[l][0][1];
            if (l == d && (bx >> 1) + 2 * (by >> 1) == odd) {
              if (item == 0) ri[l][k] = int8_t(1 - ri[l][k]);
              if (item == 1) mv[l][k][0] = int16_t(mv[l][k][0] + 1);
              if (item == 2) mv[l][k][1] = int16_t(mv[l][k][1] - 1);
            }
            mb.ref_idx_cache[l][avce_grid(bx, by)] = ri[l][k];
            mb.mv_cache[l][avce_grid(bx, by)][0] = mv[l][k][0];
            mb.mv_cache[l][avce_grid(bx, by)][1] = mv[l][k][1];
          }
        }
        if (item == 3) mb.pred_dir[odd] = dir[odd] = int8_t(dir[0] == 2 ? d : 2);
      }
      pe->mb_px = 16 * in(0, 1), pe->mb_py = 16 * in(0, 1);
      pe->mb_cx = pe->mb_px * pe->mb_width_c / 16, pe->mb_cy = pe->mb_py * pe->mb_height_c / 16;
      mc_predict_luma(pe.get());
      mc_predict_chroma(pe.get());
      // The standard's result per sample, from the 4x4 block's motion.
      auto weigh = [&](int k, int c, int32_t p0, int32_t p1) {
        const int b = ((k & 3) >> 1) + 2 * ((k >> 2) >> 1), d = dir[b];
        const int r0 = ri[0][k], r1 = ri[1][k];
        if (d != 2) {
          const int r = d ? r1 : r0, p = d ? p1 : p0;
          if (cs.weights != Weights::explicit_) return p;
          return clip(((p * wp.weight[d][r][c] + 16) >> 5) + wp.offset[d][r][c]);
        }
        if (cs.weights == Weights::none) return (p0 + p1 + 1) >> 1;
        const int o = cs.weights == Weights::explicit_
                          ? (wp.offset[0][r0][c] + wp.offset[1][r1][c] + 1) >> 1
                          : 0;
        return clip(((p0 * wp.pair[r0][r1][c][0] + p1 * wp.pair[r0][r1][c][1] + 32) >> 6) + o);
      };
      auto luma_is_standard = [&](const char* how) {
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x) {
            const int k = (x >> 2) + 4 * (y >> 2);
            int32_t p[2];
            for (int d = 0; d < 2; ++d)
              p[d] = luma_at(refs[2 * d + ri[d][k]]->y, 4 * (pe->mb_px + x) + mv[d][k][0],
                             4 * (pe->mb_py + y) + mv[d][k][1]);
            ASSERT_EQ(weigh(k, 0, p[0], p[1]), pe->pred_y[16 * y + x])
                << how << " shape " << shape << " luma " << x << "," << y << " trial " << trial;
          }
      };
      luma_is_standard("macroblock");
      // Block by block as four 4x4 blocks (one 8x8 prediction where they
      // share their motion): the same samples.
      std::memset(pe->pred_y, 0, sizeof pe->pred_y);
      for (int b = 0; b < 4; ++b) mc_predict_luma_4x4s(pe.get(), b, dir[b]);
      luma_is_standard("4x4s");
      if (HasFatalFailure()) return;
      for (int c = 0; c < 2; ++c)
        for (int y = 0; y < pe->mb_height_c; ++y)
          for (int x = 0; x < pe->mb_width_c; ++x) {
            const int k = (x * 16 / pe->mb_width_c >> 2) + 4 * (y * 16 / pe->mb_height_c >> 2);
            int32_t p[2];
            for (int d = 0; d < 2; ++d)
              p[d] = chroma_at(refs[2 * d + ri[d][k]]->c[c], cs.format, pe->mb_cx + x,
                               pe->mb_cy + y, mv[d][k][0], mv[d][k][1]);
            ASSERT_EQ(weigh(k, 1 + c, p[0], p[1]), (c ? pe->pred_cr : pe->pred_cb)[16 * y + x])
                << "shape " << shape << " chroma " << c << " " << x << "," << y;
          }
    }
  }
}

// Unweighted bi-predicted 4:2:0 chroma of the 8-wide blocks (16x16 and
// both 16x8 partitions) at pairs of fractions covering all 64 of each list,
// each block inside its planes, with its last column or row on the planes'
// last (where a zero fraction reads no further and any other one reads the
// edge), one sample further, and outside, with the field references'
// vertical chroma offsets of each list apart: the mean of each list's
// block as the standard interpolates it.
TEST(AvceInterPrediction, BiPredictedChromaAtEveryFractionAndEdge) {
  StoreRef refs[2] = {{random_plane(64, 32, 7), 1, 7}, {random_plane(64, 32, 8), 1, 8}};
  auto pe = std::make_unique<avce_picture_encoder>();
  pe->chroma_format_idc = 1;
  pe->chroma_mv_shift_x = pe->chroma_mv_shift_y = 3;
  pe->mb_width_c = pe->mb_height_c = 8;
  pe->max_sample = 255;
  avce_ref_lists lists{};
  for (int d = 0; d < 2; ++d) lists.ref_count[d] = 1, lists.ref_list[d][0] = refs[d].store.get();
  pe->ref_lists = &lists;
  pe->mb_px = 16, pe->mb_py = 16, pe->mb_cx = 8, pe->mb_cy = 8;
  const int32_t cw = 32, ch = 16;  // the chroma planes
  // Block columns and rows in chroma samples: inside, last sample on the
  // planes' last, one further, outside on both sides.
  avce_macroblock& mb = pe->mb;
  for (int shape = 0; shape < 2; ++shape) {
    const int32_t rows = shape ? 4 : 8;
    const int32_t xs[] = {3, cw - 9, cw - 8, -1}, ys[] = {2, ch - 1 - rows, ch - rows, -3};
    mb.mb_shape = shape ? avce_shape_16x8 : avce_shape_16x16;
    for (int b = 0; b < 4; ++b) mb.pred_dir[b] = 2, mb.sub_mb_code[b] = 0x3F;
    for (const auto& off : {std::array<int8_t, 2>{0, 0}, {-2, 2}, {2, 0}, {0, -2}})
      for (int32_t f = 0; f < 64; ++f)
        for (int32_t g : {f, (7 * f + 3) & 63})
          for (int32_t at = 0; at < 16; ++at) {
            // Per list and partition the chroma vector, in eighths, that puts
            // the block at one of the places; the bottom partition elsewhere.
            int16_t mv[2][2][2];
            for (int d = 0; d < 2; ++d)
              for (int part = 0; part < 2; ++part) {
                const int32_t frac = d ? g : f, pick = (at + 5 * part + 3 * d) & 15;
                // The bottom partition's block starts 4 rows into the macroblock.
                const int32_t x = xs[pick & 3], y = ys[pick >> 2] - 4 * part;
                mv[d][part][0] = int16_t(8 * (x - pe->mb_cx) + (frac & 7));
                mv[d][part][1] = int16_t(8 * (y - pe->mb_cy) + (frac >> 3));
              }
            for (int d = 0; d < 2; ++d) lists.chroma_field_offset[d][0] = off[size_t(d)];
            for (int k = 0; k < 16; ++k)
              for (int d = 0; d < 2; ++d) {
                const int part = shape && k >= 8;
                mb.ref_idx_cache[d][avce_grid(k & 3, k >> 2)] = 0;
                mb.mv_cache[d][avce_grid(k & 3, k >> 2)][0] = mv[d][part][0];
                mb.mv_cache[d][avce_grid(k & 3, k >> 2)][1] = mv[d][part][1];
              }
            mc_predict_chroma(pe.get());
            for (int c = 0; c < 2; ++c)
              for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                  const int part = shape && y >= 4;
                  int32_t p[2];
                  for (int d = 0; d < 2; ++d)
                    p[d] = chroma_at(refs[d].c[c], 1, pe->mb_cx + x, pe->mb_cy + y, mv[d][part][0],
                                     mv[d][part][1] + off[size_t(d)]);
                  ASSERT_EQ((p[0] + p[1] + 1) >> 1, (c ? pe->pred_cr : pe->pred_cb)[16 * y + x])
                      << "shape " << shape << " offsets " << int(off[0]) << "," << int(off[1])
                      << " fractions " << f << "," << g << " place " << at << " component " << c
                      << " sample " << x << "," << y;
                }
          }
  }
}

// The weighting kernels' identities and clipping.
TEST(AvceInterPrediction, WeightingEdgeCases) {
  alignas(16) uint8_t a[256], b[256], out[256];
  for (int i = 0; i < 256; ++i) a[i] = uint8_t(i), b[i] = uint8_t(255 - (i * 7 & 255));
  wp_apply_uni(out, 16, 16, a, 32, 16, 5, 0, 255);
  EXPECT_EQ(0, std::memcmp(out, a, 256));
  wp_apply_bi(out, 16, 16, a, 32, b, 32, 32, 6, 0, 255);
  for (int i = 0; i < 256; ++i) EXPECT_EQ((a[i] + b[i] + 1) >> 1, out[i]);
  wp_apply_uni(out, 16, 16, a, 127, 16, 5, 127, 255);
  for (int i = 40; i < 256; ++i) EXPECT_EQ(255, out[i]);
  wp_apply_uni(out, 16, 16, a, -128, 16, 5, -20, 255);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(0, out[i]);
  // In place, over part of the block only.
  std::memcpy(out, a, 256);
  wp_apply_uni(out + 4, 4, 2, out + 4, 64, 16, 5, 1, 255);
  EXPECT_EQ(std::min(255, 2 * a[4] + 1), out[4]);
  EXPECT_EQ(a[8], out[8]);
  EXPECT_EQ(a[32 + 4], out[32 + 4]);
}

}  // namespace
