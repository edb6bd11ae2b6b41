// Edge cases of the trial coders: the 8x8 trial's small-residual drop at
// its threshold, and the chroma QPs the macroblock QP gives at the ends of
// the range.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "decision/inter_trials.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"

namespace {

// Each cost runs on freshly filled buffers, because a drop rewrites the reconstruction, the
// pattern and the counts that the next cost needs intact.
TEST(SmallLumaDrop, CostFiveDropsTheLumaResidualAndSixKeepsIt) {
  auto pe = std::make_unique<avce_picture_encoder>();
  for (int32_t cost : {0, 5, 6, 40}) {
    for (int i = 0; i < 256; ++i) {
      // The reconstruction is one above the prediction, with 255 wrapping to 0, so every sample
      // differs until a drop copies the prediction over.
      pe->pred_y[i] = uint8_t(i);
      pe->recon_y[i] = uint8_t(i + 1);
    }
    avce_macroblock& mb = pe->mb;
    // 0x2B is luma bits 0xB plus chroma 0x20; a drop clears the low four bits only, leaving 0x20.
    mb.cbp = 0x2B;
    for (int32_t e = 0; e < avce_grid_entries; ++e) mb.nnz_cache[0][e] = 2;
    const int32_t dropped = md_drop_small_luma(pe.get(), cost);
    EXPECT_EQ(cost <= 5, dropped != 0) << cost;
    EXPECT_EQ(cost <= 5 ? 0x20 : 0x2B, mb.cbp) << cost;
    EXPECT_EQ(cost <= 5, std::memcmp(pe->recon_y, pe->pred_y, 256) == 0) << cost;
    EXPECT_EQ(cost <= 5 ? 0 : 2, mb.nnz_cache[0][avce_grid(3, 3)]) << cost;
    // The neighbours' entries stay.
    EXPECT_EQ(2, mb.nnz_cache[0][avce_grid(-1, 0)]) << cost;
  }
}

TEST(MacroblockQp, ChromaQpsAtTheEndsOfTheRange) {
  auto pe = std::make_unique<avce_picture_encoder>();
  struct Row {
    int32_t qp, cb_offset, cr_offset, bd_offset_c, qp_cb, qp_cr;
  };
  // QP plus offset is clamped before the mapping: 40 + 12 gives 52, held to 51, which maps to 39;
  // -6 - 12 gives -18, held to -12 by the depth offset of 12.
  const Row rows[] = {
      {51, 0, 0, 0, 39, 39},       {51, 12, -12, 0, 39, 35},  {40, 12, 0, 0, 39, 36},
      {29, 0, 1, 0, 29, 29},       {30, 0, 0, 0, 29, 29},     {0, -12, 0, 0, 0, 0},
      {-12, -12, 0, 12, -12, -12}, {-6, 3, -12, 12, -3, -12},
  };
  for (const Row& r : rows) {
    pe->pps.chroma_qp_index_offset = r.cb_offset;
    pe->pps.second_chroma_qp_index_offset = r.cr_offset;
    pe->qp_bd_offset_c = r.bd_offset_c;
    mb_set_qp(pe.get(), r.qp);
    EXPECT_EQ(r.qp, pe->mb.qp);
    EXPECT_EQ(r.qp_cb, pe->mb.qp_cb) << r.qp << " " << r.cb_offset;
    EXPECT_EQ(r.qp_cr, pe->mb.qp_cr) << r.qp << " " << r.cr_offset;
  }
}

}  // namespace
