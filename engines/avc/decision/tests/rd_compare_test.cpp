// The decision's cost function: distortion plus the exact bit count times
// lambda, truncated; a trial costing no more than the best replaces it
// (the later of two equal ones wins) and is saved whole; the coder state
// is untouched by the measurement.
#include "decision/rd_compare.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "cabac/cabac_contexts.h"
#include "decision/coder_state.h"
#include "decision/trial_coders.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "residual/coeff_area.h"
#include "residual/residual_coders.h"
#include "support/avce_routines.h"

namespace {

struct Fixture {
  std::unique_ptr<avce_picture_encoder> pe = std::make_unique<avce_picture_encoder>();
  std::vector<uint8_t> buf = std::vector<uint8_t>(1 << 16);
  avce_bit_writer w;
  Fixture() {
    avce_picture_encoder* p = pe.get();
    p->slice_type = 2;
    p->chroma_format_idc = 1;
    p->chroma_8x8_count = 1;
    p->mb_width_c = p->mb_height_c = 8;
    p->mb_record_size = 1292 + 136 * 8;
    p->kernels.chroma_copy = avce_rt().block.copy_blk_8x8;
    p->kernels.chroma_distortion = avce_rt().block.ssd_blk_8x8;
    p->sps.bit_depth_luma = p->sps.bit_depth_chroma = 8;
    p->raw_mb_bits = 3072;
    bs_init(&w, buf.data(), int32_t(buf.size()));
    bs_put(&w, 5, 3);
    p->slice.slice_writer = p->slice.writer_b = p->slice.writer_c = &w;
    p->rc.lambda_mode = 37.7;
    p->md_best_cost = INT_MAX;
    avce_macroblock& mb = p->mb;
    for (auto& plane : mb.nnz_cache) std::memset(plane, 0xFF, sizeof(plane));
    mb.mb_shape = avce_shape_i16x16;
    mb.intra16x16_mode = 2;
    for (int i = 0; i < 256; ++i) {
      p->src_y[i] = uint8_t(i);
      p->recon_y[i] = uint8_t(i + (i % 7) - 3);
      p->src_cb[i] = p->recon_cb[i] = uint8_t(100 + i % 8);
      p->src_cr[i] = uint8_t(90);
      p->recon_cr[i] = uint8_t(92);
    }
  }
  // Squared differences as the decision should take them.
  int32_t ssd() const {
    int32_t d = 0;
    for (int i = 0; i < 256; ++i)
      d += (pe->src_y[i] - pe->recon_y[i]) * (pe->src_y[i] - pe->recon_y[i]);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const int a = pe->src_cb[16 * y + x] - pe->recon_cb[16 * y + x];
        const int b = pe->src_cr[16 * y + x] - pe->recon_cr[16 * y + x];
        d += a * a + b * b;
      }
    return d;
  }
};

TEST(RdCompare, CostIsDistortionPlusTruncatedRate) {
  Fixture f;
  avce_picture_encoder* pe = f.pe.get();
  const int32_t pos = md_bit_position(pe);
  const int32_t bits = md_count_macroblock(pe);
  EXPECT_EQ(pos, md_bit_position(pe));
  ASSERT_GT(bits, 0);
  auto best = std::make_unique<avce_mb_trial>();
  pe->md_pending = 1;
  EXPECT_EQ(1, md_rd_compare(pe, best.get()));
  EXPECT_EQ(0, pe->md_pending);
  EXPECT_EQ(1, pe->md_evaluated);
  EXPECT_EQ(f.ssd() + int32_t(bits * 37.7), pe->md_best_cost);
  EXPECT_EQ(pos, md_bit_position(pe));
  EXPECT_EQ(0, std::memcmp(best->recon[0], pe->recon_y, 256));
  EXPECT_EQ(0, std::memcmp(best->record, &pe->mb, avce_mb_trial_bytes));
}

TEST(RdCompare, EqualCostReplacesHigherIsRejected) {
  Fixture f;
  avce_picture_encoder* pe = f.pe.get();
  auto best = std::make_unique<avce_mb_trial>();
  EXPECT_EQ(1, md_rd_compare(pe, best.get()));
  const int32_t cost = pe->md_best_cost;
  // The same cost again: the later trial is taken (without a buffer it is
  // accepted in the working record).
  EXPECT_EQ(0, md_rd_compare(pe, nullptr));
  EXPECT_EQ(cost, pe->md_best_cost);
  // One sample worse: rejected, the best stays.
  pe->recon_y[5] = uint8_t(pe->recon_y[5] + 20);
  best->recon[0][0] = 0xEE;
  EXPECT_EQ(1, md_rd_compare(pe, best.get()));
  EXPECT_EQ(cost, pe->md_best_cost);
  EXPECT_EQ(0xEE, best->recon[0][0]);
  EXPECT_EQ(3, pe->md_evaluated);
}

TEST(RdCompare, PcmHasNoDistortionAndKeepsNoCoefficients) {
  Fixture f;
  avce_picture_encoder* pe = f.pe.get();
  pe->mb.mb_shape = avce_shape_pcm;
  pe->mb.cbp = 0x2F;
  auto best = std::make_unique<avce_mb_trial>();
  std::memset(best->coeffs, 0xAB, sizeof(best->coeffs));
  const int32_t bits = md_count_macroblock(pe);
  EXPECT_EQ(1, md_rd_compare(pe, best.get()));
  EXPECT_EQ(int32_t(bits * 37.7), pe->md_best_cost);
  EXPECT_EQ(0xAB, best->coeffs[0]);
}

// The chroma distortion is measured once per chroma coding and shared by
// the luma codings compared over it: every rewrite of the working chroma
// must be seen by the next comparison.
TEST(RdCompare, ChromaRewritesReachTheNextComparison) {
  struct Case {
    const char* name;
    void (*rewrite)(avce_picture_encoder* pe);
  };
  const Case cases[] = {
      {"uncoded", [](avce_picture_encoder* pe) { md_make_uncoded(pe); }},
      {"chroma coding", [](avce_picture_encoder* pe) { tq_code_chroma(pe); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    avce_picture_encoder* pe = f.pe.get();
    pe->kernels.chroma_diff = avce_rt().block.diff_blk_8x8;
    const int32_t bits = md_count_macroblock(pe);
    EXPECT_EQ(0, md_rd_compare(pe, nullptr));
    EXPECT_EQ(f.ssd() + int32_t(bits * 37.7), pe->md_best_cost);
    // A prediction far from the source that the rewrite takes as the new
    // chroma (no level survives the empty quantiser tables).
    std::memset(pe->pred_cb, 30, sizeof(pe->pred_cb));
    std::memset(pe->pred_cr, 200, sizeof(pe->pred_cr));
    std::memcpy(pe->pred_y, pe->recon_y, sizeof(pe->pred_y));
    c.rewrite(pe);
    ASSERT_EQ(30, pe->recon_cb[0]);
    pe->md_best_cost = INT_MAX;
    const int32_t again = md_count_macroblock(pe);
    EXPECT_EQ(0, md_rd_compare(pe, nullptr));
    EXPECT_EQ(f.ssd() + int32_t(again * 37.7), pe->md_best_cost);
  }
}

// A CABAC slice and an intra 16x16 macroblock with levels in every block,
// so that its count is long and a budget can end it early.
void make_cabac_with_levels(Fixture* f) {
  avce_picture_encoder* pe = f->pe.get();
  pe->pps.entropy_coding_mode_flag = 1;
  cabac_select_chroma_dc_table(pe);
  cabac_init_context_states(pe->cabac_ctx, 2, 0, 28);
  cabac_attach(&pe->slice_writer, f->buf.data(), int32_t(f->buf.size()) - bs_spare_bytes);
  cabac_init_engine(&pe->slice_writer);
  pe->slice.slice_writer = pe->slice.writer_b = pe->slice.writer_c = &pe->slice_writer.bw;
  avce_macroblock& mb = pe->mb;
  mb.cbp = 0x2F;
  avce_coeffs* co = tq_mb_coeffs(&mb);
  for (int32_t k = 0; k < 3; ++k) {
    co->dc_count[k] = 3;
    for (uint32_t i = 0; i < 3; ++i) co->dc_list[k][i] = tq_entry(1 + i + k, i & 1, i);
  }
  for (int32_t rec = 0; rec < 24; ++rec) {
    const uint32_t n = 1 + uint32_t(rec % 5);
    tq_count(co, rec) = n;
    for (uint32_t i = 0; i < n; ++i) tq_entries(co, rec)[i] = tq_entry(1 + (i * rec) % 4, i & 1, 1);
  }
}

// A count that need not finish (its trial cannot win) may stop early, but
// the comparison must decide exactly as on the whole count, at the margin
// of every lambda, and leave the slice's coder and contexts as they were.
TEST(RdCompare, StoppedCountsDecideAsWholeCounts) {
  for (double lambda : {0.37, 1.0, 4.5, 37.7, 311.3}) {
    SCOPED_TRACE(lambda);
    Fixture f;
    make_cabac_with_levels(&f);
    avce_picture_encoder* pe = f.pe.get();
    pe->rc.lambda_mode = lambda;
    uint8_t ctx[479];
    std::memcpy(ctx, pe->cabac_ctx, sizeof(ctx));
    const avce_cabac coder = pe->slice_writer;
    const int32_t whole = md_count_macroblock(pe);
    ASSERT_GT(whole, 100);
    const int32_t d = f.ssd();
    const int32_t cost = int32_t(double(whole) * lambda) + d;
    // Bests from far below the trial's cost to just above it.
    std::vector<int32_t> bests;
    for (int32_t b = 0; b <= whole + 2; ++b) bests.push_back(int32_t(double(b) * lambda) + d);
    for (int32_t k = -3; k <= 3; ++k) bests.push_back(cost + k);
    for (int32_t best : bests) {
      if (best < d) continue;  // turned away on its distortion, uncounted
      pe->md_best_cost = best;
      pe->md_pending = 1;
      const int32_t kept = md_rd_compare(pe, nullptr) == 0;
      ASSERT_EQ(cost <= best, kept) << "best " << best << " cost " << cost;
      ASSERT_EQ(kept ? cost : best, pe->md_best_cost);
      ASSERT_EQ(0, std::memcmp(ctx, pe->cabac_ctx, sizeof(ctx))) << best;
      ASSERT_EQ(coder.range, pe->slice_writer.range) << best;
      ASSERT_EQ(coder.bits_left, pe->slice_writer.bits_left) << best;
      ASSERT_EQ(coder.bw.byte_pos, pe->slice_writer.bw.byte_pos) << best;
    }
  }
}

}  // namespace
